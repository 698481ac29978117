#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nuvra::app {

// The application's log lines, at the info level of the Qt logging category "com.brindle.nuvra.app"
// (standard error unless the user routes Qt's logging elsewhere).
namespace AppLog {

void launch(bool hotKeyRegistered, bool granted, bool welcome);
void reopenRequested();
void panelShown(std::string_view source);
void panelHidden(std::string_view source);
void indexState(std::string_view state, int64_t entries, double elapsedSeconds);
// A rescan ends quietly for the user (the index stays ready throughout), so the log is where it shows.
void rescanFinished(int64_t entries);
// A line of the shell's own: no tray host, no hot key and why, a setting that could not be written.
void note(std::string_view text);

}  // namespace AppLog
}  // namespace nuvra::app
