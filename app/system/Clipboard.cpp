#include "system/Clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "system/FileUrl.h"
#include "system/ShellQuote.h"

namespace nuvra::app {

void Clipboard::copyPath(const std::string& path) {
    auto* data = new QMimeData;
    const QByteArray url = FileUrl::encoded(path);
    data->setData(QStringLiteral("text/uri-list"), url + "\r\n");
    // Paths are bytes; a name that is not UTF-8 still reads back as text with replacement characters.
    // The URI list above carries the exact path whatever it holds.
    data->setText(QString::fromStdString(ShellQuote::pastable(path)));
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url);
    QGuiApplication::clipboard()->setMimeData(data);
}

void Clipboard::copyName(const std::string& name) {
    // A name lands in terminals as often as a path does, and runs what follows its newline just the same.
    QGuiApplication::clipboard()->setText(QString::fromStdString(ShellQuote::pastable(name)));
}

}  // namespace nuvra::app
