/*
 * Joins the Tossbin panel to two hub objects held separately: the Tossbin centre, for items,
 * sending and status, and the hub itself, for the workers and the task owner. Reads that need only
 * one of them check only that one, while work that waits needs both, since the centre makes the
 * task and the hub runs it. Changes in the centre, the directory and the devices are gathered into
 * the surface's five signals.
 */
#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QFile>
#include <QPointer>

#include <sys/stat.h>

namespace quillmar::runtime {

namespace {

class RuntimeTossbinSurface final : public TossbinSurface {
public:
    // The centre is looked up once, here. A surface built while the hub has none stays empty for
    // its whole life, though the workers and devices are still followed.
    RuntimeTossbinSurface(CompanionRuntime& runtime, QObject* parent)
        : TossbinSurface(parent), m_runtime(&runtime), m_centre(runtime.tossbin())
    {
        if (TossbinCenter* centre = m_centre.data()) {
            // `allItems` covers this computer's and the phone's files together, so a change in
            // either list is announced by the one signal; the name and the fraction of a sending
            // share one likewise.
            connect(centre, &TossbinCenter::macItemsChanged, this, &TossbinSurface::itemsChanged);
            connect(centre, &TossbinCenter::deviceItemsChanged, this, &TossbinSurface::itemsChanged);
            connect(centre, &TossbinCenter::sendingNameChanged, this, &TossbinSurface::sendingChanged);
            connect(centre, &TossbinCenter::sendingFractionChanged, this, &TossbinSurface::sendingChanged);
            connect(centre, &TossbinCenter::statusChanged, this, &TossbinSurface::statusChanged);
        }
        connect(&runtime.directory(), &WorkerDirectory::workersChanged, this, &TossbinSurface::workersChanged);
        // A phone connecting or going away turns the send entries on or off.
        connect(&runtime.devices(), &DeviceLinkService::connectedDeviceCountChanged, this,
                &TossbinSurface::pairedDevicesChanged);
        // The port must be bound before `get` is called, and it may hold another kind of pairing
        // centre. Then the cast gives null, and only the connected count announces changes to the
        // paired devices.
        const LateBound<IPairingCentre>& pairing = runtime.devices().ports().pairing;
        if (pairing.isBound()) {
            if (auto* centre = dynamic_cast<PairingCenter*>(&pairing.get()))
                connect(centre, &PairingCenter::pairedDevicesChanged, this, &TossbinSurface::pairedDevicesChanged);
        }
    }

    QList<TossbinItem> allItems() const override { return m_centre ? m_centre->allItems() : QList<TossbinItem>(); }
    std::optional<QString> sendingName() const override
    {
        return m_centre ? m_centre->sendingName() : std::nullopt;
    }
    double sendingFraction() const override { return m_centre ? m_centre->sendingFraction() : 0.0; }
    std::optional<QString> status() const override { return m_centre ? m_centre->status() : std::nullopt; }
    QString folder() const override { return m_centre ? m_centre->folder() : QString(); }
    // Filtered afresh from the directory at each call, keeping its order: of workers A, B and C
    // with only A and C in a terminal, the list is A, C. It needs the hub but not the centre.
    QList<Worker> terminalWorkers() const override
    {
        QList<Worker> workers;
        if (m_runtime)
            for (const Worker& worker : m_runtime->directory().workers())
                if (worker.isTerminalHosted())
                    workers.append(worker);
        return workers;
    }

    QStringList pairedDevices() const override
    {
        return m_centre ? m_centre->pairedDevices() : QStringList();
    }
    bool phoneConnected() const override { return m_centre && m_centre->isConnected(); }

    void rescan() override
    {
        if (m_centre)
            m_centre->rescan();
    }
    void announceCatalogue() override
    {
        // Both are tested before the task is made, so none is created without an owner to run it.
        if (m_centre && m_runtime)
            m_runtime->tasks().launchAction(QStringLiteral("The Tossbin's catalogue"), m_centre->announceCatalogue());
    }
    // Only a regular file is copied in: a folder is never walked and a link never followed.
    bool addFile(const QString& path) override
    {
        struct stat info {};
        // The order matters: `info` is read only after `lstat` succeeded. A missing or empty path
        // fails there, and a folder or a link fails the regular file test, because `lstat`
        // describes the link itself and not its target.
        if (!m_centre || ::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        // The centre's own copy can still fail, in which case it gives no value and the caller
        // gets false.
        return m_centre->addFile(path).has_value();
    }
    void remove(const TossbinItem& item) override
    {
        if (m_centre)
            m_centre->remove(item);
    }
    void sendToPhone(const TossbinItem& item) override
    {
        if (m_centre)
            m_centre->sendToPhone(item);
    }
    void requestPull(const TossbinItem& item) override
    {
        if (m_centre && m_runtime)
            m_runtime->tasks().launchAction(QStringLiteral("Bringing a Tossbin file"), m_centre->requestPull(item));
    }
    void cancelSend() override
    {
        if (m_centre)
            m_centre->cancelSend();
    }
    void useInWorker(const TossbinItem& item, const WorkerID& worker) override
    {
        // Only the item's id is handed on, so the centre finds the file by it and does not depend
        // on the panel's copy of the item.
        if (m_centre && m_runtime)
            m_runtime->tasks().launchAction(QStringLiteral("Handing a Tossbin file to a worker"),
                                            m_centre->useTossbinItemInWorker(item.id, worker));
    }

private:
    QPointer<CompanionRuntime> m_runtime;
    QPointer<TossbinCenter> m_centre;
};

} // namespace

TossbinSurface::~TossbinSurface() = default;

// The wording stays with the centre, so the panel's text and the centre's own status sentences
// cannot drift apart.
std::optional<QString> tossbinRecipient(const QStringList& pairedDevices)
{
    return TossbinCenter::recipientOf(pairedDevices);
}

QString tossbinNoPhonePaired() { return TossbinCenter::kNoPhonePaired.toString(); }

QString tossbinNotConnected(const QString& recipient) { return TossbinCenter::notConnected(recipient); }

TossbinSurface* tossbinSurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimeTossbinSurface(runtime, parent);
}

} // namespace quillmar::runtime

#include "moc_TossbinSurface.cpp"
