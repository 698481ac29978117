#include "system/Trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QStandardPaths>
#include <thread>

#include "system/FileUrl.h"

namespace nuvra::app {

void Trash::move(const std::string& path, std::function<void(bool)> done) {
    std::thread([path, done = std::move(done)] {
        // Without the data folder Qt cannot find the trash, yet reports success and leaves the file
        // in "files/" under the working directory.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!data.isEmpty()) QDir().mkpath(data);
        // A name Qt cannot carry would reach the trash as another name, which may be another file.
        QString where;
        const bool moved = FileUrl::qtCanName(path) && QFile::moveToTrash(QFile::decodeName(path.c_str()), &where);
        const bool ok = moved && QDir::isAbsolutePath(where);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [done, ok] { done(ok); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace nuvra::app
