#pragma once
// What the tray item reads and asks for, and nothing else: the Fleet's port (the workers, the
// approvals waiting on the user, the connected devices), the status line and the runtime's
// last word, each announced when it changes; and that filed browser captures and finished
// automation runs be shown through it. `traySurface` is the hub's forwarder. Main thread only.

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

Q_SIGNALS:
    void statusTextChanged();
    void statusMessageChanged();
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
