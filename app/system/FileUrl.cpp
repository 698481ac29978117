#include "system/FileUrl.h"

namespace nuvra::app {

QByteArray FileUrl::encoded(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return "file://" + bytes.toPercentEncoding("/");
}

}  // namespace nuvra::app
