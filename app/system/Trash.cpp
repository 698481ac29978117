#include "system/Trash.h"

// GIO's trash, not QFile::moveToTrash: Qt 6.4 writes the original path into the .trashinfo file
// unencoded, so a name with a line break in it breaks the restore information (and forges its lines).
// GLib is loaded with Qt already; GIO also creates the data folder, where Qt, without it, reported
// success and moved the file to "files/" under the working directory.
#include <gio/gio.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <thread>

namespace nuvra::app {

void Trash::move(const std::string& path, std::function<void(bool)> done) {
    std::thread([path, done = std::move(done)] {
        // The name's bytes as they are, whatever their encoding: no other file can be meant.
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        const bool ok = g_file_trash(file, nullptr, &error);
        if (error != nullptr) g_error_free(error);
        g_object_unref(file);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [done, ok] { done(ok); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace nuvra::app
