#pragma once

#include <string>

namespace nuvra::app {

// Launch at login through XDG autostart: the desktop starts every entry of
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) when the user logs in.
class LoginItem {
public:
    // `autostartFolder` and `program` empty mean the user's autostart folder and the running program.
    explicit LoginItem(std::string autostartFolder = {}, std::string program = {});

    // Enabled when our entry exists and is not switched off with Hidden=true (which is how desktops
    // and users disable an autostart entry without deleting it).
    bool enabled() const;

    // Writes or removes the entry; false with `error` set when the file system refuses.
    bool setEnabled(bool enable, std::string* error = nullptr);

    const std::string& entryPath() const { return entryPath_; }

    // The entry's text: Exec= holds the program's absolute path, quoted as the desktop entry format
    // asks, so a path with spaces or quotes starts that program and nothing else.
    static std::string entryText(const std::string& program);

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset, empty or relative.
    static std::string userAutostartFolder();

private:
    std::string entryPath_;
    std::string program_;
};

}  // namespace nuvra::app
