/*
 * Queues work on the application object, so even a post from the main thread returns before the
 * work runs.
 */
#include "system/QtExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nuvra::app {

void QtExecutor::post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace nuvra::app
