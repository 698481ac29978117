#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace nuvra::app {

// One running application per user. The first instance listens on a local socket in the user's
// private runtime folder; a later one connects, writes the line "show" and quits, and the first
// instance shows its panel. Only processes of the same user are heard.
class SingleInstance {
public:
    enum class Role {
        primary,    // this process is the application; onShow fires for every "show" received
        secondary,  // another instance runs and has been asked to show its panel
    };

    // `socketPath` empty means defaultSocketPath().
    explicit SingleInstance(std::string socketPath = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Asks a running instance to show itself, else becomes the listener. A socket file left by a
    // crashed instance (nothing answers on it) is replaced. When no socket can be made at all the
    // process stays primary without the channel and listening() is false.
    Role claim();

    bool listening() const;
    const std::string& socketPath() const { return socketPath_; }

    // A "show" line arrived from another process of this user (a second instance, `nuvra --show`).
    std::function<void()> onShow;

    // Connects to the instance listening at `socketPath` and writes "show"; false when none answers.
    static bool sendShow(const std::string& socketPath, int timeoutMs = 1000);

    // The same request without Qt, for a process that has not made its application object yet: a
    // second instance that finds the first one this way never loads a window system. False when nothing
    // answers; claim() then decides, stale sockets and simultaneous starts included.
    static bool sendShowEarly(const std::string& socketPath);

    // $XDG_RUNTIME_DIR/nuvra.socket when that folder is the user's own and closed to others; otherwise a
    // folder nuvra-UID under the temporary folder, made 0700 and checked the same way. Empty when no
    // such folder can be had: listening in a folder others can write would let them take the name.
    static std::string defaultSocketPath();

    // How long a second instance stays before quitting, so its "show" is read before it disappears.
    static constexpr int secondaryQuitDelayMs = 500;

private:
    void accept();

    std::string socketPath_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace nuvra::app
