#include "system/Launcher.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <optional>

#include "system/FileUrl.h"
#include "system/InstalledLauncher.h"

namespace nuvra::app {

namespace {

bool start(const QString& program, const QStringList& arguments) {
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) return false;
    return QProcess::startDetached(found, arguments);
}

QString url(const std::string& path) { return QString::fromLatin1(FileUrl::encoded(path)); }

}  // namespace

bool Launcher::open(const std::string& path) {
    if (InstalledLauncher::isLauncherName(path)) {
        // One that is not installed is not handed to the opener either: it may run it just the same.
        const std::optional<std::string> launcher = InstalledLauncher::resolve(path);
        if (!launcher) return false;
        // gio takes the launcher's file name as Qt passes it; a name Qt cannot carry goes as a URL instead.
        if (FileUrl::qtCanName(*launcher) &&
            start(QStringLiteral("gio"), {QStringLiteral("launch"), QString::fromStdString(*launcher)}))
            return true;
        return start(QStringLiteral("xdg-open"), {url(*launcher)});
    }
    return start(QStringLiteral("xdg-open"), {url(path)});
}

bool Launcher::reveal(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    return start(QStringLiteral("xdg-open"), {url(parent)});
}

}  // namespace nuvra::app
