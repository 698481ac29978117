/*
 * Writes the live store to its file on the save queue, at timer ticks or on demand, skipping a
 * store whose current version is already saved.
 */
#include "index/IndexStore.h"
#include "live/IndexManager.h"

namespace nuvra {

// Saving.

void IndexManager::startTimer() {
    if (timer_) return;
    timer_ = std::make_unique<TimerSource>(eventQueue_, options_.saveIntervalSeconds, options_.saveIntervalSeconds,
                                           [this] { saveQueue_->async([this] { saveChanged(); }); });
}

void IndexManager::saveChanged() {
    if (dbPath_.empty()) return;
    std::shared_ptr<IndexStore> live = liveStore();
    if (!live) return;
    uint64_t version = live->read([&] { return live->version(); });
    if (savedStore_.lock() == live && savedVersion_ == version) return;
    try {
        // Searches go on while the file is written; changes wait for it.
        live->read([&] {
            live->saveLocked(dbPath_);
            // Read again under the lock that covers the write: if 7 was read above and a batch
            // then made it 8, the file holds 8, and recording 7 would cause a needless second
            // save.
            version = live->version();
        });
        savedStore_ = live;
        savedVersion_ = version;
    } catch (const std::exception& error) {
        std::string reason = std::string("save failed: ") + error.what();
        report([reason](IndexListener& listener) { listener.failed(IndexFailure::cannotSave, reason); });
    }
}

void IndexManager::saveNow() {
    // A sync onto the queue already running this code would wait for itself.
    if (saveQueue_->isCurrent()) {
        saveChanged();
    } else {
        saveQueue_->sync([this] { saveChanged(); });
    }
}

}  // namespace nuvra
