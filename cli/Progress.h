#pragma once

#include <atomic>
#include <functional>
#include <thread>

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

}  // namespace nuvra::cli
