/*
 * Works on a path's raw bytes, either percent-encoding them into a URL or testing whether they
 * survive Qt's name conversion.
 */
#include "system/FileUrl.h"

#include <QFile>

namespace nuvra::app {

QByteArray FileUrl::encoded(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return "file://" + bytes.toPercentEncoding("/");
}

bool FileUrl::qtCanName(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

}  // namespace nuvra::app
