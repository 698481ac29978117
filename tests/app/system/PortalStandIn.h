#pragma once

#include <QDBusConnection>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace nuvra::app::test {

// A Wayland session while it lives, so HotKey::create asks the portal.
struct WaylandSession {
    WaylandSession() { setenv("WAYLAND_DISPLAY", "wayland-test", 1); }
    ~WaylandSession() { unsetenv("WAYLAND_DISPLAY"); }
};

// The desktop's GlobalShortcuts portal, stood in by the test because xdg-desktop-portal 1.16 has none.
// It owns org.freedesktop.portal.Desktop on a connection of its own and keeps the portal's contract:
// the version property, CreateSession and BindShortcuts answered with a request handle and then a
// Response on that request's path, Activated on the portal's object, Close on sessions and requests.
// Its object runs on a thread of its own, since the client reads the version with a blocking call.
class PortalStandIn {
public:
    struct Behaviour {
        bool globalShortcuts = true;                 // false: a portal without the interface, as 1.16
        std::optional<uint32_t> createResponse = 0;  // nullopt: no Response, as with a dialog left open
        std::optional<uint32_t> bindResponse = 0;
        bool closeAfterBinding = false;        // the desktop ends the session once the shortcut is bound
        bool otherClientAnswersFirst = false;  // another client forges a successful CreateSession Response
    };
    struct Call {
        QString path;
        QString member;
        QVariantList arguments;
    };
    enum class From { portal, otherClient };

    explicit PortalStandIn(Behaviour behaviour);
    ~PortalStandIn();
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    bool running() const { return running_; }
    // The calls received so far with this member name, in order.
    std::vector<Call> calls(const QString& member) const;
    // The session the last CreateSession made; empty before.
    QString sessionPath() const;
    // The request path the last call of `member` was answered with.
    QString requestPath(const QString& member) const;

    // Emits Activated for `session` and `shortcutId`, from the portal or from another client on the bus,
    // and returns once the bus has routed it: signals sent one after the other reach the client in order,
    // whichever connection sent them.
    void activate(const QString& session, const QString& shortcutId, From from = From::portal);
    // Returns once every message the application's connection sent before has been handled here.
    void sync();

private:
    class Service;
    QThread thread_;
    std::unique_ptr<Service> service_;
    QDBusConnection connection_;
    QDBusConnection otherClient_;
    bool running_ = false;
};

}  // namespace nuvra::app::test
