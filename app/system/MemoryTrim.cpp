#include "system/MemoryTrim.h"

#include <malloc.h>

#include <QThreadPool>
#include <QTimer>

namespace nuvra::app {

MemoryTrim::MemoryTrim(int delayMs) : timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    timer_->setInterval(delayMs);
    QObject::connect(timer_.get(), &QTimer::timeout,
                     [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
}

MemoryTrim::~MemoryTrim() = default;

void MemoryTrim::soon() { timer_->start(); }

}  // namespace nuvra::app
