#pragma once
// The runtime's side of a worker that registers through the ingest gateway (in a box on this
// computer, on a cloud box, on a runtime host): a container removed moments ago is refused and
// torn down again; otherwise the launch notes recorded under its name become its metadata, it
// is attached through the common attach step, and then wired up: the terminal and preview of a
// "sandbox:local" worker, the automation run waiting for it, the install-evaluation and lease
// books, its inbox and outbox, and its first prompt. A worker that does not attach is reported
// to the phones, unless an automation run or an install evaluation owns it.
//
// A worker this computer started under a supervisor is listed the same way once its start
// succeeded (`listHeldElsewhere`), with nothing attached: the supervisor holds it, so it shows
// offline in its case until this computer takes it back and it registers here.
//
// It also makes the gateway's callbacks (`ingestCallbacks`), each holding this weakly.
//
// Main thread only. Registration never throws; what it cannot do is logged or skipped.

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"
#include "QuillmarCompanion/Runtime/Ports/RegistrationNotes.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Terminal/PTYWorkerHandle.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Runtime/PendingCloudInstance.h"
#include "models/Sessions/Commands/LaunchIntent.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar::adapters {
class AgentAdapter;
class ExternalWorker;
} // namespace quillmar::adapters

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::runtime {

class AutomationService;
class IApprovalIntake;
class IAutomationCentre;
class IFleet;
class IStatusLine;
class IWorkerMessaging;
class LaunchService;
class RuntimeStores;

// The owners registration reaches beyond the launch notes, the automation runs and the
// stores. Each may be a stand-in; none throws.
class IRegistrationOwners {
public:
    virtual ~IRegistrationOwners() = default;
    // Forgets the removed containers whose removal is not later than `cutoff`; the rest, by
    // name, with the time of their removal.
    virtual QHash<QString, Date> pruneRecentlyDeletedContainers(Date cutoff) = 0;
    // Lets go of the container again (on this computer).
    virtual QCoro::Task<void> tearDownWorker(QString containerName, std::optional<QString> backend) = 0;
    // The engine a box of this name is being started in; none when it is no box here.
    [[nodiscard]] virtual std::optional<sandbox::ContainerEngine> pendingSandboxEngine(const QString& name) const = 0;
    virtual void removePendingSandboxName(const QString& name) = 0;
    // Removes the name from the remote workers booting; whether it was there.
    virtual bool takePendingRemoteName(const QString& name) = 0;
    // Removes and answers the cloud box the worker was started on; none when it was on none.
    virtual std::optional<PendingCloudInstance> takePendingCloudInstance(const QString& name) = 0;
    // Forgets the boot progress recorded for the remote worker.
    virtual void clearRemoteBoot(const QString& name) = 0;
    // A sign of life of the runtime host.
    virtual void recordHostTraffic(const QString& hostID, Date at) = 0;
    // The Apple container engine's program, when that is the engine found on this computer.
    [[nodiscard]] virtual std::optional<QString> appleContainerExecutable() const = 0;
    // The case, plan step and the SHA-256 of the plan staged for it that a launcher left for
    // the name (taken).
    virtual std::optional<WorkSessionID> takePendingSession(const QString& name) = 0;
    virtual std::optional<QString> takePendingPlanStep(const QString& name) = 0;
    virtual std::optional<QString> takePendingPlanDigest(const QString& name) = 0;
    // The name whose session workspace lease the worker holds.
    [[nodiscard]] virtual bool holdsWorkspace(const QString& name) const = 0;
    virtual void recordLeaseHolder(const WorkerID& worker, const QString& name) = 0;
    // The box the preview of the worker reaches, and a terminal of the worker in that box.
    virtual void setPreviewContainerName(const WorkerID& worker, const QString& containerName) = 0;
    virtual void addContainerTerminal(const WorkerID& worker, terminal::PTYWorkerHandle::Launch launch,
                                      const QString& containerName) = 0;
    // The common attach step.
    virtual QCoro::Task<std::optional<WorkerID>> launchAdapter(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                               AttachRequest request) = 0;
};

class ExternalRegistration final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        // Where the staging folders of boxes lie ("Quillmar/Sandbox/Staging" under it).
        QString applicationSupport;
        LateBound<LaunchService> launch{QStringLiteral("ExternalRegistration.launch")};
        LateBound<AutomationService> automation{QStringLiteral("ExternalRegistration.automation")};
        LateBound<RuntimeStores> stores{QStringLiteral("ExternalRegistration.stores")};
        LateBound<IFleet> fleet{QStringLiteral("ExternalRegistration.fleet")};
        LateBound<IStatusLine> status{QStringLiteral("ExternalRegistration.status")};
        LateBound<IRegistrationOwners> owners{QStringLiteral("ExternalRegistration.owners")};
        // What the gateway's callbacks hand on to.
        LateBound<IApprovalIntake> approvals{QStringLiteral("ExternalRegistration.approvals")};
        LateBound<IWorkerMessaging> messaging{QStringLiteral("ExternalRegistration.messaging")};
        LateBound<IAutomationCentre> automationCentre{QStringLiteral("ExternalRegistration.automationCentre")};
        LateBound<async::LaunchedTasks> tasks{QStringLiteral("ExternalRegistration.tasks")};
    };

    // How long a removed container's name is refused.
    static constexpr std::chrono::seconds kDeletedGuard{60};
    static constexpr QStringView kRole = u"External";
    static constexpr QStringView kSandboxLocal = u"sandbox:local";
    static constexpr QStringView kRemoteCloud = u"remote:cloud";
    static constexpr qsizetype kLabelCharacters = 200;
    // The status a webhook gets once the runtime is gone.
    static constexpr int kGoneStatus = 503;

    explicit ExternalRegistration(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // `name` is the one the worker's ingest token was minted for (see `IngestCallbacks`).
    QCoro::Task<void> registerExternalWorker(std::shared_ptr<adapters::ExternalWorker> handle, QString name);

    // The started worker `name` whose supervisor holds it: the launch notes under its name are
    // taken as its registration would take them, and it is listed under that name (its
    // container name too, so that its registration here later finds it again) on `machine`,
    // offline and attached to nothing, in the case its launch named or a fresh one. Its first
    // prompt is its supervisor's to send, so that note is dropped. None without a registry.
    QCoro::Task<std::optional<WorkerID>> listHeldElsewhere(QString name, QUuid machine);

    // The callbacks for the ingest gateway; each holds this weakly.
    [[nodiscard]] IngestCallbacks ingestCallbacks();

    // The metadata of a launch (the steps before the attach), from the notes taken for it.
    struct TakenNotes {
        StringMap spawnMetadata;
        std::optional<QString> solutionID;
        StringMap handoff;
        std::optional<LaunchIntent> intent;
        std::optional<QString> runtimeHostID;
        // The recipe's runtime; only a listing before registration shows it.
        std::optional<QString> runtime;
        std::optional<WorkSessionID> sessionID;
        bool conversational = false;
        std::optional<PendingCloudInstance> cloud;
        std::optional<QString> planStepID;
        std::optional<QString> planDigest;
        bool containerTerminal = false;
    };
    [[nodiscard]] static StringMap assembleMetadata(const TakenNotes& notes, const QString& name);
    // What a worker behind the gateway runs, as the user reads it: "Claude Code in a box" for the
    // runtime its start noted ("claude-code"); none without a note, so the worker's own name stands.
    [[nodiscard]] static std::optional<QString> boxRuntimeName(const std::optional<QString>& runtime);

private:
    QCoro::Task<void> announceFailure(QString label);
    // The notes of the name every registration takes, but those of a box on this computer.
    TakenNotes takeLaunchNotes(const QString& name, StringMap handoff, const std::optional<QString>& staging, Date now);

    Deps m_deps;
};

} // namespace quillmar::runtime
