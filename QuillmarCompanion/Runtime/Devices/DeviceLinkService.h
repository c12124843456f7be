#pragma once
// The device link's state as the rest of the runtime sees it: the bound listening port, the
// number of devices connected over the local link, and the payloads from newer peers this
// build could not handle. Main thread only; every property announces its changes.

#include "QuillmarCompanion/Runtime/Ports/IListenState.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

class DeviceLinkService final : public QObject, public IListenState {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
    };

    explicit DeviceLinkService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const { return {}; }

    // The session server's TCP port once bound.
    [[nodiscard]] std::optional<quint16> listeningPort() const override { return m_listeningPort.get(); }
    void setListeningPort(std::optional<quint16> port) { m_listeningPort.set(port); }

    [[nodiscard]] int connectedDeviceCount() const { return m_connectedDeviceCount.get(); }
    // One device more, when the session server reports a connection.
    void raiseConnectedDeviceCount();
    // One device fewer, never below 0, when it reports a disconnection.
    void lowerConnectedDeviceCount();

    [[nodiscard]] int unsupportedPayloadDrops() const { return m_unsupportedPayloadDrops.get(); }
    void countUnsupportedPayloadDrop();

Q_SIGNALS:
    void listeningPortChanged();
    void connectedDeviceCountChanged();
    void unsupportedPayloadDropsChanged();

private:
    Deps m_deps;
    Tracked<std::optional<quint16>> m_listeningPort{[this] { Q_EMIT listeningPortChanged(); }};
    Tracked<int> m_connectedDeviceCount{[this] { Q_EMIT connectedDeviceCountChanged(); }, 0};
    Tracked<int> m_unsupportedPayloadDrops{[this] { Q_EMIT unsupportedPayloadDropsChanged(); }, 0};
};

} // namespace quillmar::runtime
