#pragma once

#include <memory>
#include <optional>
#include <string>

namespace nuvra {
class IndexStore;
}

namespace nuvra::app::Snapshot {

// The settings window in snapshot mode (nothing of the system read or written), scrolled by
// `scroll` (0 the top, 1 the bottom of the form), written to `output`; returns the line to print.
// Throws SnapshotError "Invalid settings scroll fraction" for anything but a number from 0 to 1.
std::string writeSettings(std::shared_ptr<const IndexStore> store, const std::optional<std::string>& scroll,
                          const std::string& output);

// The fraction in `text`: a whole decimal number from 0 to 1 inclusive, else absent.
std::optional<double> scrollFraction(const std::string& text);

}  // namespace nuvra::app::Snapshot
