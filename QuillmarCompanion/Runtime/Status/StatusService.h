#pragma once
// The runtime's run state and the one status line the user sees, with the storage problems
// found while the runtime runs; the schedule loop's health line; the runtime status this Mac
// reports to its phones with the remote boots under way; the usage rollups per solution.
// Main thread only; every property announces its changes.

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IListenState.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupStatus.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Foundation/Date.h"
#include "models/Runtime/MacRuntimeStatus.h"
#include "models/Runtime/RemoteBootProgress.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

class StatusService final : public QObject, public IStartupStatus {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<IListenState> listenState{QStringLiteral("StatusService.listenState")};
        LateBound<IRuntimeFacts> runtimeFacts{QStringLiteral("StatusService.runtimeFacts")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("StatusService.broadcaster")};
        LateBound<IUsageLedger> usageLedger{QStringLiteral("StatusService.usageLedger")};
    };

    // The user-defaults key that enables sandboxed runtimes.
    static constexpr QStringView kSandboxRuntimesEnabledKey = u"companion.sandboxRuntimesEnabled";
    // Past this many seconds since the last tick the health line warns.
    static constexpr double kScheduleTickWarnAfter = 180;

    using RemoteBoots = QMap<QString, RemoteBootProgress>;

    explicit StatusService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    [[nodiscard]] const std::optional<QString>& statusMessage() const override { return m_statusMessage.get(); }
    void setStatusMessage(std::optional<QString> message) override { m_statusMessage.set(std::move(message)); }
    // True from `start` until a fatal start-up failure.
    [[nodiscard]] bool isRunning() const override { return m_isRunning.get(); }
    void setRunning(bool running) override { m_isRunning.set(running); }
    // Guards `start` so that it runs once.
    [[nodiscard]] bool didStart() const override { return m_didStart.get(); }
    void setDidStart(bool started) override { m_didStart.set(started); }

    // Storage problems reported so far, oldest first; each is kept once.
    [[nodiscard]] const QStringList& storageWarnings() const { return m_storageWarnings.get(); }
    void addStorageWarning(const QString& warning) override;

    // "Listening on port <n>" once the device link has a port, else "Starting…" while the
    // runtime runs and "Stopped" when it does not.
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] std::optional<quint16> listeningPortValue() const { return m_deps.listenState->listeningPort(); }

    // When the schedule loop last ticked, and whether its task exists.
    [[nodiscard]] const std::optional<Date>& lastScheduleTickAt() const { return m_lastScheduleTickAt.get(); }
    void setLastScheduleTickAt(std::optional<Date> at) override { m_lastScheduleTickAt.set(at); }
    [[nodiscard]] bool scheduleLoopRunning() const { return m_scheduleLoopRunning.get(); }
    void setScheduleLoopRunning(bool running) override { m_scheduleLoopRunning.set(running); }
    // "ticking · last <age>", or a warning past three minutes; "starting…" or "not running"
    // before the first tick. A last tick in the future (the clock was set back) is 0 s old.
    [[nodiscard]] QString scheduleTickHealth() const;

    // Boots of remote workers under way, by worker name.
    [[nodiscard]] const RemoteBoots& remoteBootsByName() const { return m_remoteBootsByName.get(); }
    void setRemoteBootsByName(RemoteBoots boots) { m_remoteBootsByName.set(std::move(boots)); }
    [[nodiscard]] MacRuntimeStatus macRuntimeStatus() const override;
    [[nodiscard]] const IRuntimeFacts& runtimeFacts() const override { return *m_deps.runtimeFacts; }
    [[nodiscard]] QCoro::Task<void> broadcastRuntimeStatus() override;
    // Forgets the worker's boot; when there was one, the phones get the new runtime status.
    [[nodiscard]] QCoro::Task<void> clearRemoteBoot(QString workerName);

    // Keyed by solution id; empty without a usage ledger.
    [[nodiscard]] QCoro::Task<UsageRollups> usageRollups();

Q_SIGNALS:
    void statusMessageChanged();
    void isRunningChanged();
    void didStartChanged();
    void storageWarningsChanged();
    void lastScheduleTickAtChanged();
    void scheduleLoopRunningChanged();
    void remoteBootsByNameChanged();

private:
    Deps m_deps;
    Tracked<std::optional<QString>> m_statusMessage;
    Tracked<bool> m_isRunning;
    Tracked<bool> m_didStart;
    Tracked<QStringList> m_storageWarnings;
    Tracked<std::optional<Date>> m_lastScheduleTickAt;
    Tracked<bool> m_scheduleLoopRunning;
    Tracked<RemoteBoots> m_remoteBootsByName;
};

} // namespace quillmar::runtime
