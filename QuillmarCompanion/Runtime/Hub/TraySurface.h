#pragma once
// What the tray item reads and asks for, and nothing else: the Fleet's port (the workers, the
// approvals waiting on the user, the connected devices), the status line and the runtime's
// last word, the pairing centre's side (the paired devices' count, the pairing code and its
// link, the relay address) and the last sync with the phones, each announced when it changes;
// a fresh pairing code and a new relay address; and that filed browser captures and finished
// automation runs be shown through it. `traySurface` is the hub's forwarder. Main thread only.
//
// The pairing code holds a one-time token and the relay token: it is shown and copied on the
// user's request only, never logged.

#include "models/Foundation/Date.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar::runtime {

class CompanionRuntime;
class FleetSurface;

class TraySurface : public QObject {
    Q_OBJECT
public:
    using Notify = std::function<void(QString title, QString body)>;

    using QObject::QObject;
    ~TraySurface() override;

    [[nodiscard]] virtual FleetSurface& fleet() = 0;
    // The status line: whether the runtime runs and where it listens.
    [[nodiscard]] virtual QString statusText() const = 0;
    // The runtime's last word (a refused start, a terminal that did not open); none before one.
    [[nodiscard]] virtual std::optional<QString> statusMessage() const = 0;
    // Filed browser captures and finished automation runs are shown through `notify` (title,
    // body), in place of any earlier one; the runs only while the hub has an automation centre.
    virtual void setNotifier(Notify notify) = 0;

    // The devices paired with this computer, connected or not; 0 without a pairing centre.
    [[nodiscard]] virtual int pairedDeviceCount() const = 0;
    [[nodiscard]] virtual std::optional<QString> pairingPayloadJSON() const = 0;
    [[nodiscard]] virtual std::optional<QString> pairingPayloadURL() const = 0;
    [[nodiscard]] virtual QString relayURLString() const = 0;
    // Kept (normalised) and applied at once, as the Settings panel's field does.
    virtual void setRelayURLString(QString text) = 0;
    // Mints a one-time pairing code and publishes it; with no listening port yet the status
    // line says so and the code stays unset. Unawaited, on the hub's task owner.
    virtual void preparePairing() = 0;
    [[nodiscard]] virtual std::optional<Date> lastSyncAt() const = 0;

Q_SIGNALS:
    void statusTextChanged();
    void statusMessageChanged();
    // The paired devices' count, the pairing code or its link changed.
    void pairingChanged();
    void relayURLChanged();
    void lastSyncAtChanged();
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly, and once the hub is gone
// reads an empty status and shows nothing.
[[nodiscard]] TraySurface* traySurface(CompanionRuntime& runtime, QObject* parent);

// What the tray item is handed: a surface (a test's recording one), or the hub itself, over
// which the item makes its own forwarder.
class TrayPort {
public:
    TrayPort(TraySurface& surface) : m_surface(&surface) {}
    TrayPort(CompanionRuntime& runtime) : m_runtime(&runtime) {}

    // The surface handed in; else the hub's forwarder, made now as a child of `owner`.
    [[nodiscard]] TraySurface& open(QObject* owner) const;

private:
    TraySurface* m_surface = nullptr;
    CompanionRuntime* m_runtime = nullptr;
};

} // namespace quillmar::runtime
