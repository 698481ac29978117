/*
 * Redraws a running count from a background thread until destruction, and reports unreadable
 * entries after a scan.
 */
#include "Progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace nuvra::cli {

Progress::Progress(std::function<long long()> scanned) {
    // Without a terminal no thread starts, and the destructor has nothing to join or clear.
    if (!isatty(STDERR_FILENO)) return;
    shown_ = true;
    thread_ = std::thread([this, scanned = std::move(scanned)] {
        while (!stop_.load()) {
            std::fprintf(stderr, "\rscanned %lld entries", scanned());
            std::fflush(stderr);
            // Five naps of 50 ms make a redraw about every 250 ms, while a stop is noticed after
            // one nap.
            for (int i = 0; i < 5 && !stop_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

Progress::~Progress() {
    stop_ = true;
    // Joined before the line is cleared, or a late redraw could bring it back.
    if (thread_.joinable()) thread_.join();
    if (shown_) std::fputs("\r\033[K", stderr);
}

void reportUnreadable(const ScanOutput& scan) {
    if (scan.unreadableCount == 0) return;
    std::fprintf(stderr, "nuvra-cli: %lld entries could not be read; the index lacks them or what lies below them\n",
                 static_cast<long long>(scan.unreadableCount));
}

}  // namespace nuvra::cli
