/*
 * Joins the tray item to the hub, its fleet, its devices and its pairing centre. The pairing
 * centre is looked up again at each read, but its signals are connected only at construction, so
 * it must be bound by then for its changes to be announced. When it is absent, reads give zero or
 * empty values and requests do nothing.
 */
#include "QuillmarCompanion/Runtime/Hub/TraySurface.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

class RuntimeTraySurface final : public TraySurface {
public:
    // The Fleet's forwarder is made as a child of this surface, so the reference in `m_fleet`
    // stays good as long as the surface lives and Qt deletes the forwarder with it.
    RuntimeTraySurface(CompanionRuntime& runtime, QObject* parent)
        : TraySurface(parent), m_runtime(&runtime), m_fleet(*fleetSurface(runtime, this))
    {
        // The status text depends on both whether the runtime runs and its port, so either change
        // announces it.
        connect(&runtime, &CompanionRuntime::isRunningChanged, this, &TraySurface::statusTextChanged);
        connect(&runtime, &CompanionRuntime::listeningPortChanged, this, &TraySurface::statusTextChanged);
        connect(&runtime, &CompanionRuntime::statusMessageChanged, this, &TraySurface::statusMessageChanged);
        connect(&runtime.fleet(), &FleetService::lastSyncAtChanged, this, &TraySurface::lastSyncAtChanged);
        if (PairingCenter* centre = pairing()) {
            // One loop can serve these because the three signals have the same member pointer
            // type; a signal with different parameters would need its own `connect`.
            for (auto signal : {&PairingCenter::pairedDeviceCountChanged, &PairingCenter::pairingPayloadJSONChanged,
                                &PairingCenter::pairingPayloadURLChanged})
                connect(centre, signal, this, &TraySurface::pairingChanged);
            connect(centre, &PairingCenter::relayURLStringChanged, this, &TraySurface::relayURLChanged);
        }
    }

    FleetSurface& fleet() override { return m_fleet; }
    QString statusText() const override { return m_runtime ? m_runtime->statusText() : QString(); }
    std::optional<QString> statusMessage() const override
    {
        return m_runtime ? m_runtime->statusMessage() : std::nullopt;
    }

    void setNotifier(Notify notify) override
    {
        if (!m_runtime)
            return;
        // A filed capture tells the user the same way.
        if (const std::shared_ptr<CaptureIngest>& ingest = m_runtime->captureIngest())
            ingest->ports().notify = [notify](const QString& title, const QString& body) { notify(title, body); };
        // Moved last, after the capture callback took its copy. Without an automation centre the
        // notifier serves captures alone.
        if (AutomationCenter* center = m_runtime->automation().center())
            center->userNotification = std::move(notify);
    }

    int pairedDeviceCount() const override
    {
        const PairingCenter* centre = pairing();
        return centre ? centre->pairedDeviceCount() : 0;
    }
    std::optional<QString> pairingPayloadJSON() const override
    {
        const PairingCenter* centre = pairing();
        return centre ? centre->pairingPayloadJSON() : std::nullopt;
    }
    std::optional<QString> pairingPayloadURL() const override
    {
        const PairingCenter* centre = pairing();
        return centre ? centre->pairingPayloadURL() : std::nullopt;
    }
    QString relayURLString() const override
    {
        const PairingCenter* centre = pairing();
        return centre ? centre->relayURLString() : QString();
    }
    void setRelayURLString(QString text) override
    {
        if (PairingCenter* centre = pairing())
            centre->setRelayURLString(std::move(text));
    }
    void preparePairing() override
    {
        // A pairing centre is only ever found through a living hub, so `m_runtime` needs no check
        // of its own here.
        if (PairingCenter* centre = pairing())
            m_runtime->tasks().launchAction(QStringLiteral("Preparing a pairing code"), centre->refreshPairingPayload());
    }
    std::optional<Date> lastSyncAt() const override
    {
        return m_runtime ? m_runtime->fleet().lastSyncAt() : std::nullopt;
    }

private:
    // The pairing centre bound to the hub's devices; none without one.
    PairingCenter* pairing() const
    {
        // The hub is tested first because the rest reaches through it, and the port must be bound
        // before `get` below.
        if (m_runtime.isNull() || !m_runtime->devices().ports().pairing.isBound())
            return nullptr;
        // Null when the port holds another kind of pairing centre; callers treat that as having
        // none, so the device count reads 0.
        return dynamic_cast<PairingCenter*>(&m_runtime->devices().ports().pairing.get());
    }

    QPointer<CompanionRuntime> m_runtime;
    FleetSurface& m_fleet;
};

} // namespace

TraySurface::~TraySurface() = default;

TraySurface* traySurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimeTraySurface(runtime, parent);
}

TraySurface& TrayPort::open(QObject* owner) const
{
    // A port built over a hub has no surface, so `m_runtime` is set whenever it is dereferenced.
    // Each such call makes a new forwarder, so the result should be kept rather than opened again.
    return m_surface ? *m_surface : *traySurface(*m_runtime, owner);
}

} // namespace quillmar::runtime

#include "moc_TraySurface.cpp"
