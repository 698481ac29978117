#pragma once

#include <functional>
#include <string>

namespace nuvra::app {

class DBusReceiver;

// GNOME's file previewer (org.gnome.NautilusPreviewer on the session bus), used only when it is already
// running there: the call never starts it, and the preview window of our own stands in otherwise.
namespace GnomePreviewer {

inline constexpr int answerTimeoutMs = 2000;

// Shows `path`; `done(true)` once the previewer accepted it, `done(false)` when it is not on the bus
// (or there is no bus). `done` runs on the main thread, never before this returns.
void show(const std::string& path, std::function<void(bool)> done);
// Closes the previewer's window; no answer is awaited.
void close();
// Calls `closed` on the main thread each time the previewer's window goes, however it was closed: the
// previewer's second interface turns its "Visible" property false. The receiver is the caller's to
// dispose(); null without a bus. A previewer without that interface never calls.
DBusReceiver* watchClosed(std::function<void()> closed);

}  // namespace GnomePreviewer

}  // namespace nuvra::app
