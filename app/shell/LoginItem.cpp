/*
 * Turns launching at login on and off through one desktop entry in the autostart folder. The entry
 * on disk is the only record of the choice: enabled() reads it afresh and setEnabled() writes or
 * deletes it, so a change made by another program shows at the next call. A new entry is written
 * beside the old one and renamed over it, so a reader finds either the old text or the whole new
 * one.
 */
#include "shell/LoginItem.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "system/Permissions.h"

namespace nuvra::app {

namespace {

// The desktop entry format's Exec quoting: the argument in double quotes with ", `, $ and \ escaped by
// a backslash; the format's own string escaping then doubles every backslash.
std::string execArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Second pass, over the quoted text: /opt/a$b is "/opt/a\$b" after the first pass and
    // "/opt/a\\$b" after this one.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '%')
            escaped += "%%";  // a field code otherwise
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace

std::string LoginItem::userAutostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}

LoginItem::LoginItem(std::string autostartFolder, std::string program)
    : entryPath_((autostartFolder.empty() ? userAutostartFolder() : autostartFolder) + "/nuvra.desktop"),
      program_(program.empty() ? Permissions::runningProgramPath() : std::move(program)) {}

std::string LoginItem::entryText(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Nuvra\n"
           "Comment=Instant file-name search\n"
           "Exec=" +
           execArgument(program) +
           "\n"
           "Icon=nuvra\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool LoginItem::enabled() const {
    std::ifstream in(entryPath_);
    if (!in) return false;
    auto trimmed = [](std::string text) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        while (!text.empty() && text.front() == ' ') text.erase(text.begin());
        return text;
    };
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            inMainGroup = trimmed(line) == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        // The first Hidden key of the main group decides; the same key in another group is
        // skipped. Trimming lets "Hidden = true" count as off.
        if (inMainGroup && equals != std::string::npos && trimmed(line.substr(0, equals)) == "Hidden")
            return trimmed(line.substr(equals + 1)) != "true";
    }
    return true;
}

bool LoginItem::setEnabled(bool enable, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    if (!enable) {
        // Removing an entry that is not there sets no error, so turning it off twice succeeds.
        fs::remove(entryPath_, failure);
        if (failure && error) *error = entryPath_ + ": " + failure.message();
        return !failure;
    }
    if (program_.empty() || program_.front() != '/') {
        if (error) *error = "the running program's path is unknown";
        return false;
    }
    const fs::path path(entryPath_);
    fs::create_directories(path.parent_path(), failure);
    const fs::path temporary = path.string() + ".tmp";
    if (!failure) {
        std::ofstream out(temporary, std::ios::trunc);
        out << entryText(program_);
        // Closing flushes the buffer, so a full disk shows in the stream's state here, before the
        // rename could replace a good entry.
        out.close();
        if (!out) failure = std::error_code(errno ? errno : EIO, std::generic_category());
    }
    if (!failure) fs::rename(temporary, path, failure);
    if (failure) {
        // A separate code, so the cleanup cannot overwrite the cause reported below.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        if (error) *error = entryPath_ + ": " + failure.message();
        return false;
    }
    return true;
}

}  // namespace nuvra::app
