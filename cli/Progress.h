#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "scan/ScanOutput.h"

namespace nuvra::cli {

// A line on standard error, redrawn a few times a second while long work runs, only when standard
// error is a terminal, so pipes and logs stay clean.
class Progress {
public:
    explicit Progress(std::function<long long()> scanned);
    ~Progress();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool shown_ = false;
};

// One line on standard error when the scan met entries it could not read, so an index that lacks
// part of the tree never passes for a complete one.
void reportUnreadable(const ScanOutput& scan);

}  // namespace nuvra::cli
