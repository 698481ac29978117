/*
 * Formats the application's events as single lines in one logging category, whose info threshold
 * lets them through by default. The functions keep no state between calls.
 */
#include "system/AppLog.h"

#include <QLoggingCategory>
#include <QString>

namespace nuvra::app::AppLog {

namespace {
Q_LOGGING_CATEGORY(category, "com.brindle.nuvra.app", QtInfoMsg)

const char* flag(bool value) { return value ? "true" : "false"; }
}  // namespace

void launch(bool hotKeyRegistered, bool granted, bool welcome) {
    qCInfo(category, "launch hotkeyRegistered=%s granted=%s welcome=%s", flag(hotKeyRegistered), flag(granted),
           flag(welcome));
}

void reopenRequested() { qCInfo(category, "reopen requested"); }

void panelShown(std::string_view source) {
    // A string_view need not end in a zero byte, so its length goes along as the precision, which
    // printf formats expect as an int.
    qCInfo(category, "panel show source=%.*s", static_cast<int>(source.size()), source.data());
}

void panelHidden(std::string_view source) {
    qCInfo(category, "panel hide source=%.*s", static_cast<int>(source.size()), source.data());
}

void indexState(std::string_view state, int64_t entries, double elapsedSeconds) {
    // The cast makes the argument match %lld on platforms where int64_t is long.
    qCInfo(category, "index state=%.*s entries=%lld elapsed=%fs", static_cast<int>(state.size()), state.data(),
           static_cast<long long>(entries), elapsedSeconds);
}

void rescanFinished(int64_t entries) {
    qCInfo(category, "index rescan finished entries=%lld", static_cast<long long>(entries));
}

// The text is an argument and not the format, so a "%" in it prints as it stands.
void note(std::string_view text) { qCInfo(category, "%.*s", static_cast<int>(text.size()), text.data()); }

}  // namespace nuvra::app::AppLog
