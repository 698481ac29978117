#include "system/MemoryTrim.h"

#include <malloc.h>

#include <QThreadPool>
#include <QTimer>
#include <climits>

namespace nuvra::app {

namespace {

// Larger blocks than this are rare (a store's columns past about 1,300,000 entries); they keep their
// own mappings and go back when freed.
constexpr int mappedFrom = 32 << 20;

}  // namespace

MemoryTrim::MemoryTrim(int delayMs) : timer_(std::make_unique<QTimer>()) {
    mallopt(M_MMAP_THRESHOLD, mappedFrom);
    // Only the trim below gives freed pages back.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    timer_->setSingleShot(true);
    timer_->setInterval(delayMs);
    QObject::connect(timer_.get(), &QTimer::timeout,
                     [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
}

MemoryTrim::~MemoryTrim() = default;

void MemoryTrim::soon() { timer_->start(); }

}  // namespace nuvra::app
