#include "system/Clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "system/FileUrl.h"

namespace nuvra::app {

void Clipboard::copyPath(const std::string& path) {
    auto* data = new QMimeData;
    const QByteArray url = FileUrl::encoded(path);
    data->setData(QStringLiteral("text/uri-list"), url + "\r\n");
    // Paths are bytes; a name that is not UTF-8 still reads back as text with replacement characters.
    data->setText(QString::fromStdString(path));
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url);
    QGuiApplication::clipboard()->setMimeData(data);
}

void Clipboard::copyName(const std::string& name) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(name));
}

}  // namespace nuvra::app
