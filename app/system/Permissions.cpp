#include "system/Permissions.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace nuvra::app::Permissions {

namespace {

// Flatpak writes this file into every sandbox it starts; it is absent everywhere else.
constexpr const char* flatpakInfoPath = "/.flatpak-info";

std::optional<std::string> fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value of `key` in `[group]` of a key file; the last one wins, as GLib's reader has it.
std::optional<std::string_view> keyFileValue(std::string_view text, std::string_view group, std::string_view key) {
    std::optional<std::string_view> value;
    bool inGroup = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
            continue;
        }
        const size_t equals = line.find('=');
        if (inGroup && equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key)
            value = trimmed(line.substr(equals + 1));
    }
    return value;
}

// Quoted for a POSIX shell only when it holds more than an id's usual characters.
std::string shellQuoted(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == ':';
    });
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A snap's own description says how it is confined; strict is the default when it says nothing.
bool snapStrictlyConfined(const char* snap) {
    const std::optional<std::string> yaml = fileText((std::string(snap) + "/meta/snap.yaml").c_str());
    if (!yaml) return true;
    return yaml->find("confinement: classic") == std::string::npos &&
           yaml->find("confinement: devmode") == std::string::npos;
}

// Under strict confinement the home interface is what lets the snap open the user's real home (its own
// HOME points into the snap's data instead), so trying to open that folder answers the question.
bool opensUserHome() {
    const passwd* user = getpwuid(getuid());
    if (user == nullptr || user->pw_dir == nullptr) return false;
    DIR* home = opendir(user->pw_dir);
    if (home == nullptr) return false;
    closedir(home);
    return true;
}

}  // namespace

bool flatpakReachesUserFiles(std::string_view flatpakInfo) {
    const std::optional<std::string_view> list = keyFileValue(flatpakInfo, "Context", "filesystems");
    if (!list) return false;
    bool host = false, home = false;
    std::string_view rest = *list;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        std::string_view entry = trimmed(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const bool negated = !entry.empty() && entry.front() == '!';
        if (negated) entry.remove_prefix(1);
        // "host:ro" reads everything, which is all an index needs; "host-os" and "host-etc" are not the user's.
        entry = entry.substr(0, entry.find(':'));
        if (entry == "host") host = !negated;
        if (entry == "home" || entry == "~") home = !negated;
    }
    return host || home;
}

std::string flatpakAppId(std::string_view flatpakInfo) {
    return std::string(keyFileValue(flatpakInfo, "Application", "name").value_or(std::string_view()));
}

bool hasFullDiskAccess() {
    if (const std::optional<std::string> info = fileText(flatpakInfoPath)) return flatpakReachesUserFiles(*info);
    const char* snap = std::getenv("SNAP");
    if (snap != nullptr && snap[0] != '\0' && std::getenv("SNAP_NAME") != nullptr && snapStrictlyConfined(snap))
        return opensUserHome();
    return true;
}

std::string flatpakGrantCommand(std::string_view appId) {
    return "flatpak override --user --filesystem=host " + shellQuoted(appId);
}

std::string grantCommand() {
    if (const std::optional<std::string> info = fileText(flatpakInfoPath))
        return flatpakGrantCommand(flatpakAppId(*info));
    const char* name = std::getenv("SNAP_NAME");
    if (std::getenv("SNAP") != nullptr && name != nullptr && name[0] != '\0')
        return "snap connect " + shellQuoted(std::string(name) + ":home");
    return {};
}

std::string runningProgramPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace nuvra::app::Permissions
