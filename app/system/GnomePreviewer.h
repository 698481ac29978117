#pragma once

#include <functional>
#include <string>

namespace nuvra::app {

// GNOME's file previewer (org.gnome.NautilusPreviewer on the session bus), used only when it is already
// running there: the call never starts it, and the preview window of our own stands in otherwise.
namespace GnomePreviewer {

inline constexpr int answerTimeoutMs = 2000;

// Shows `path`; `done(true)` once the previewer accepted it, `done(false)` when it is not on the bus
// (or there is no bus). `done` runs on the main thread, never before this returns.
void show(const std::string& path, std::function<void(bool)> done);
// Closes the previewer's window; no answer is awaited.
void close();

}  // namespace GnomePreviewer

}  // namespace nuvra::app
