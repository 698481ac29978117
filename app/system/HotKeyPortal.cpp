#include "system/HotKeyPortal.h"

#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaObject>
#include <QMetaType>
#include <array>

#include "present/L10n.h"
#include "settings/Shortcut.h"
#include "system/DBusReceiver.h"
#include "system/PortalRequest.h"
#include "system/PortalShortcut.h"

namespace nuvra::app {

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The id the desktop files the binding under, so it must never change.
const QString shortcutId = QStringLiteral("open-search");
// The portal's front end answers the version from its own table, asking neither a back end nor the
// user; the limit is for a portal that hangs, and this is the only wait on the main thread.
constexpr int presenceTimeoutMs = 2000;

std::string reason(const PortalResponse& response, const char* step) {
    if (!response.error.isEmpty())
        return std::string("the global shortcuts portal could not ") + step + ": " + response.error.toStdString();
    if (response.code == PortalResponse::cancelled) return "the shortcut was declined in the desktop's dialog";
    return std::string("the global shortcuts portal could not ") + step + " (response " +
           std::to_string(response.code) + ")";
}

QString sessionHandle(const QVariant& handle) {
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>()) return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

// The Response lists the shortcuts the desktop bound: a list without ours means the user left it out.
// A desktop that sends no list at all has bound what it was given.
bool bindsOurs(const QVariantMap& results) {
    const auto list = results.constFind(QStringLiteral("shortcuts"));
    if (list == results.constEnd()) return true;
    for (const PortalShortcut& shortcut : qdbus_cast<PortalShortcuts>(*list))
        if (shortcut.id == shortcutId) return true;
    return false;
}

class PortalHotKey final : public HotKey {
public:
    PortalHotKey(QDBusConnection connection, QString owner, QString trigger, std::function<void()> handler)
        : connection_(std::move(connection)),
          owner_(std::move(owner)),
          trigger_(std::move(trigger)),
          handler_(std::move(handler)),
          alive_(std::make_shared<bool>(true)),
          receiver_(new DBusReceiver([this](const QDBusMessage& message) { received(message); })) {}

    ~PortalHotKey() override { unregister(); }

    void start() {
        receiver_->subscribe(connection_, Portal::service, Portal::path, shortcutsInterface,
                             QStringLiteral("Activated"), QStringLiteral("osta{sv}"));
        const QString token = Portal::newToken();
        watchSession(Portal::objectPath(connection_, QStringLiteral("session"), token));
        request_ =
            std::make_unique<PortalRequest>(connection_, owner_, method(QStringLiteral("CreateSession")),
                                            QVariantMap{{QStringLiteral("session_handle_token"), token}},
                                            [this](const PortalResponse& response) { sessionCreated(response); });
    }

    void unregister() override {
        if (state_ == State::closed) return;
        const bool sessionOpen = state_ != State::failed;
        state_ = State::closed;
        *alive_ = false;
        request_.reset();
        if (sessionOpen) closeSession();
        receiver_->dispose();
    }

    bool registered() const override {
        return state_ == State::creating || state_ == State::binding || state_ == State::bound;
    }

private:
    enum class State { creating, binding, bound, failed, closed };

    QDBusMessage method(const QString& name) const {
        return QDBusMessage::createMethodCall(Portal::service, Portal::path, shortcutsInterface, name);
    }

    void sessionCreated(const PortalResponse& response) {
        if (response.code != PortalResponse::success) {
            fail(reason(response, "open a session"));
            return;
        }
        const QString handle = sessionHandle(response.results.value(QStringLiteral("session_handle")));
        if (!handle.isEmpty() && handle != sessionPath_) watchSession(handle);
        state_ = State::binding;
        const PortalShortcut shortcut{
            .id = shortcutId,
            .properties = {{QStringLiteral("description"), QString::fromStdString(L10n::text("menu.open"))},
                           {QStringLiteral("preferred_trigger"), trigger_}}};
        QDBusMessage bind = method(QStringLiteral("BindShortcuts"));
        bind << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariant::fromValue(PortalShortcuts{shortcut})
             << QString();  // no parent window: the app runs through XWayland and has no Wayland handle to give
        request_ = std::make_unique<PortalRequest>(connection_, owner_, std::move(bind), QVariantMap(),
                                                   [this](const PortalResponse& response) { bound(response); });
    }

    void bound(const PortalResponse& response) {
        if (response.code != PortalResponse::success) {
            fail(reason(response, "bind the shortcut"));
            return;
        }
        if (!bindsOurs(response.results)) {
            fail("the desktop bound no trigger to the shortcut");
            return;
        }
        state_ = State::bound;
    }

    void fail(std::string why) {
        state_ = State::failed;
        request_.reset();
        closeSession();
        // Queued, so whoever hears it may replace this hot key at once; a hot key released meanwhile
        // reports nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive = alive_, why = std::move(why)] {
                if (*alive && onFailure) onFailure(why);
            },
            Qt::QueuedConnection);
    }

    // The desktop may end the session itself (the user revoked the shortcut, say); the binding goes
    // with it.
    void watchSession(const QString& path) {
        sessionPath_ = path;
        receiver_->subscribe(connection_, Portal::service, sessionPath_, Portal::sessionInterface,
                             QStringLiteral("Closed"), QStringLiteral("a{sv}"));
    }

    // Closing a session that does not exist yet (CreateSession still pending) or no longer exists is
    // an error the portal answers and nobody needs to hear.
    void closeSession() {
        connection_.send(QDBusMessage::createMethodCall(Portal::service, sessionPath_, Portal::sessionInterface,
                                                        QStringLiteral("Close")));
    }

    void received(const QDBusMessage& message) {
        // Only the portal speaks for the desktop, and only about our session and our shortcut.
        if (message.type() != QDBusMessage::SignalMessage || message.service() != owner_) return;
        if (message.member() == QLatin1String("Closed")) {
            if (message.path() == sessionPath_ && (state_ == State::binding || state_ == State::bound))
                fail("the desktop closed the shortcut's session");
            return;
        }
        if (state_ != State::bound) return;
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 4 || arguments[0].value<QDBusObjectPath>().path() != sessionPath_ ||
            arguments[1].toString() != shortcutId)
            return;
        // Called after the signal is handled, so the handler may show or hide windows or replace the
        // hot key freely.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive = alive_, handler = handler_] {
                if (*alive && handler) handler();
            },
            Qt::QueuedConnection);
    }

    QDBusConnection connection_;
    QString owner_;
    QString trigger_;
    std::function<void()> handler_;
    std::shared_ptr<bool> alive_;
    DBusReceiver* receiver_;
    std::unique_ptr<PortalRequest> request_;
    QString sessionPath_;
    State state_ = State::creating;
};

// The unique name of the portal when it offers the interface, else empty.
QString portalOwner(QDBusConnection& connection) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        Portal::service, Portal::path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    const QDBusMessage reply = connection.call(get, QDBus::Block, presenceTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.service() : QString();
}

}  // namespace

std::optional<std::string> portalTrigger(uint32_t keyCode, uint32_t modifiers) {
    const std::optional<uint32_t> keysym = Shortcut::keysymFor(keyCode);
    if (!keysym) return std::nullopt;
    std::array<char, 64> name{};
    if (xkb_keysym_get_name(*keysym, name.data(), name.size()) <= 0) return std::nullopt;
    std::string trigger;
    if (modifiers & Shortcut::super) trigger += "LOGO+";
    if (modifiers & Shortcut::alt) trigger += "ALT+";
    if (modifiers & Shortcut::shift) trigger += "SHIFT+";
    if (modifiers & Shortcut::ctrl) trigger += "CTRL+";
    return trigger + name.data();
}

std::unique_ptr<HotKey> createPortalHotKey(uint32_t keyCode, uint32_t modifiers, std::function<void()> handler,
                                           std::string* failure) {
    auto fail = [&](std::string why) -> std::unique_ptr<HotKey> {
        if (failure) *failure = std::move(why);
        return nullptr;
    };
    const std::optional<std::string> trigger = portalTrigger(keyCode, modifiers);
    if (!trigger) return fail("the key has no keysym");
    QDBusConnection connection = QDBusConnection::sessionBus();
    const QString owner = connection.isConnected() ? portalOwner(connection) : QString();
    if (owner.isEmpty())
        return fail(
            "the desktop offers no global shortcuts portal; bind `nuvra --show` in the desktop's keyboard settings");
    registerPortalShortcutTypes();
    auto hotKey =
        std::make_unique<PortalHotKey>(connection, owner, QString::fromStdString(*trigger), std::move(handler));
    hotKey->start();
    return hotKey;
}

}  // namespace nuvra::app
