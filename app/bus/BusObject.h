#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariant>
#include <functional>

#include "bus/BusHost.h"

namespace nuvra::app {

// One object of the bus service. Messages are taken apart by hand rather than through an adaptor
// class: the signatures are checked before any argument is read, so a malformed call gets an error
// and never reaches the engine, and the application keeps its one meta-object (see app/CMakeLists.txt).
class BusObject : public QDBusVirtualObject {
public:
    explicit BusObject(const BusHost& host) : host_(host) {}

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    static constexpr const char* errorPrefix = "com.brindle.Nuvra.Error.";

protected:
    // The interface's introspection XML (its <interface> element) and name.
    virtual QString interfaceXml() const = 0;
    virtual QString interfaceName() const = 0;
    // Handles one call of the object's interface whose member and signature are known; false for any
    // other member or signature.
    virtual bool handleCall(const QDBusMessage& message, const QDBusConnection& connection) = 0;

    bool answering() const { return host_.answering->load(); }
    // Runs `work` on the main thread after this call returns, unless the object is gone by then.
    void onMain(std::function<void()> work);

    static void reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& arguments);
    static void fail(const QDBusConnection& connection, const QDBusMessage& message, const char* name,
                     const QString& text);

    const BusHost& host_;
};

}  // namespace nuvra::app
