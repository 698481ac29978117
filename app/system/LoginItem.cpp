#include "system/LoginItem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Writes `text` to a file created at `path` by this call, so neither a link planted there nor a file
// somebody else opened beforehand receives the entry. The name is ours alone: whatever sits at it (a
// temporary left by a crash, a planted link) is unlinked, which never touches what a link points to.
// Returns 0 or the errno of the step that failed, with nothing left at `path`.
int writeNewFile(const std::string& path, const std::string& text) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags, 0644);
    if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags, 0644);
    if (fd < 0) return errno;
    int code = 0;
    for (size_t done = 0; done < text.size() && code == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            code = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) ::unlink(path.c_str());
    return code;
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
        if (inMainGroup && equals != std::string::npos && trimmed(line.substr(0, equals)) == "Hidden")
            return trimmed(line.substr(equals + 1)) != "true";
    }
    return true;
}

bool LoginItem::setEnabled(bool enable, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    if (!enable) {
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
    if (failure) {
        if (error) *error = entryPath_ + ": " + failure.message();
        return false;
    }
    const std::string temporary = entryPath_ + ".tmp";
    if (const int code = writeNewFile(temporary, entryText(program_)); code != 0) {
        if (error) *error = entryPath_ + ": " + std::generic_category().message(code);
        return false;
    }
    if (::rename(temporary.c_str(), entryPath_.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        if (error) *error = entryPath_ + ": " + std::generic_category().message(code);
        return false;
    }
    return true;
}

}  // namespace nuvra::app
