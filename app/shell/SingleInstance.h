#pragma once

#include <functional>
#include <memory>
#include <string>

namespace nuvra::app {

class InstanceChannel;

// One running application per user. The first instance listens on a local socket in a folder no other
// user can take (see defaultSocketPath()); a later one connects, writes the line "show" and quits, and the
// first instance shows its panel. Only processes of the same user are heard, and no client can use up the
// listener (see InstanceChannel).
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

    // Connects to the instance listening at `socketPath` and writes "show"; false when none answers
    // within `timeoutMs`. Needs no Qt.
    static bool sendShow(const std::string& socketPath, int timeoutMs = 1000);

    // The same request from a process that has not made its application object yet: a second instance
    // that finds the first one this way never loads a window system. False when nothing answers;
    // claim() then decides, stale sockets and simultaneous starts included.
    static bool sendShowEarly(const std::string& socketPath);

    // Where the channel is, the same for every process of the user that sees the same environment:
    // - $XDG_RUNTIME_DIR/nuvra.socket when that folder is the user's own and closed to others;
    // - otherwise the folder .nuvra-runtime in the user's home (made 0700), when the home is the user's
    //   own and no one else may write in it, so no other user can make the folder first;
    // - otherwise the folder nuvra-UID under the temporary folder, made 0700, as a last resort.
    // Each folder is used only when it is then a real folder of the user's, closed to others. Empty when
    // none is: listening in a folder others can write would let them take the name. A path too long for
    // a socket address is fine (LocalSocket reaches it through its folder).
    static std::string defaultSocketPath();

    // How long a second instance stays before quitting, so its "show" is read before it disappears.
    static constexpr int secondaryQuitDelayMs = 500;

private:
    std::string socketPath_;
    // Why the default path is not in the runtime folder, for the log; empty when it is, or when the
    // path was given.
    std::string fallbackReason_;
    std::unique_ptr<InstanceChannel> channel_;
};

}  // namespace nuvra::app
