#pragma once

#include <functional>
#include <string>

namespace nuvra::app {

// Shows a file selected in the desktop's file manager (org.freedesktop.FileManager1 on the session
// bus). The call is asynchronous: the panel hides at once and never waits for the file manager.
namespace Reveal {

// How long a file manager may take to answer; one that is started by the call (D-Bus activation)
// needs this much on a loaded machine, and after it the parent folder is opened instead.
inline constexpr int answerTimeoutMs = 5000;

// Asks the file manager to show `path` selected. When no one answers, or there is no session bus,
// `fallback` runs on the main thread (by default: open the parent folder).
void show(const std::string& path, std::function<void()> fallback = {});

}  // namespace Reveal

}  // namespace nuvra::app
