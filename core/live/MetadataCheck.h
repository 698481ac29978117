#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "live/CatchUp.h"
#include "live/FSWatcher.h"

namespace nuvra {

class IndexStore;

// A file written in place changes no folder's status-change time, so after a catch-up the sizes and
// dates of files may be stale. This pass compares every file's size and modification time (and that it
// is still there, still a file) with the store and hands what differs on as changes, to be applied
// like any batch by the store's one writer: nothing here writes the store.
//
// It reads the store under the read lock in short pieces and looks at the disk with no lock held, so
// searches and batches never wait on it for long; the caller runs it at idle priority.
struct MetadataCheck {
    // Entries read per hold of the read lock: a tenth of a millisecond of path building, so that a
    // thread at idle priority, preempted while it holds the lock, keeps a batch waiting only briefly.
    int64_t pieceEntries = 1024;
    size_t batchChanges = 512;  // changes handed on together

    // Absent when isCancelled answered true (asked once a piece).
    std::optional<MetadataSummary> run(const IndexStore& store, const std::function<bool()>& isCancelled,
                                       const std::function<void(std::vector<FSChange>)>& submit) const;
};

}  // namespace nuvra
