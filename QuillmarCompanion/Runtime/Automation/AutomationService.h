#pragma once
// The runtime's half of an automation run that starts a container worker: the start itself,
// the 180 s wait for the worker to register, and the report of each of its turn ends to the
// automation engine (with the session variables its output asks for).
//
// Main thread only. The dispatch records a run under the worker's name in
// `pendingAutomationByName`, then suspends on a one-shot continuation that
// `installAutomationSpawn` keeps in `pendingAutomationWorkerID`; whoever takes the
// continuation out of the map answers it (the worker's registration, a failed start or the
// end of the wait), so it is answered exactly once. Tasks started here hold the service
// weakly and do nothing once it is gone.

#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationRuns.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "adapters/Sandbox/ContainerEngine.h"

#include "models/AutomationRules/Automation.h"
#include "models/Coding/StringMap.h"

#include <optional>
#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::runtime {

class IFleet;
class ISkillCatalog;
class RuntimeStores;

struct PendingAutomationRun {
    QString automationID;
    QString runID;
    // The SHA-256 (lower-case hex) of the plan the dispatch staged in the box's inbox, if any.
    std::optional<QString> planDigest = std::nullopt;

    friend bool operator==(const PendingAutomationRun&, const PendingAutomationRun&) = default;
};

class AutomationService final : public QObject, public IAutomationRuns {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<IFleet> fleet{QStringLiteral("AutomationService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("AutomationService.stores")};
        LateBound<ISkillCatalog> launch{QStringLiteral("AutomationService.launch")};
        LateBound<IAutomationCentre> centre{QStringLiteral("AutomationService.centre")};
        LateBound<ISandboxSpawn> sandbox{QStringLiteral("AutomationService.sandbox")};
        LateBound<IAutomationJobs> jobs{QStringLiteral("AutomationService.jobs")};
        // Where the spawn and wait tasks run; the stop cancels the wait.
        LateBound<async::LaunchedTasks> tasks{QStringLiteral("AutomationService.tasks")};
        // The text recognition of the triggering files a container worker is staged with.
        LateBound<IHostOCR> ocr{QStringLiteral("AutomationService.ocr")};
        // The automation centre, held here for the life of the runtime.
        std::shared_ptr<AutomationCenter> center = nullptr;
    };

    static constexpr std::chrono::seconds kRegistrationWait{180};
    // What the text recognition of one automation's files may take in all.
    static constexpr std::chrono::seconds kOCRLimit{10};
    static constexpr QStringView kAutomationIDKey = u"automationID";
    static constexpr QStringView kRecipeIDKey = u"recipeID";
    static constexpr QStringView kSpawnFailed = u"worker spawn failed (see status)";
    static constexpr QStringView kNeverRegistered = u"automation worker never registered";
    static constexpr QStringView kNotAttached = u"automation worker was not attached";
    static constexpr QStringView kRunIDKey = u"runID";
    static constexpr QStringView kDoubledResultBlock =
        u"The worker's reply holds more than one result block, so its result was not taken.";
    static constexpr QStringView kInvalidResultBlock = u"The worker's result block isn't valid JSON.";
    static constexpr QStringView kOversizedResultBlock = u"The worker's result block is over 1 MiB.";
    // Bounds on what a worker's output may set as session variables.
    static constexpr qsizetype kMaxOutputBytes = 1024 * 1024;
    static constexpr qsizetype kMaxVariables = 100;
    static constexpr qsizetype kMaxVariableBytes = 4096;

    using PendingRuns = QHash<QString, PendingAutomationRun>;
    using PendingContinuations = QHash<QString, std::shared_ptr<AutomationSpawnContinuation>>;

    explicit AutomationService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;
    // None only for a service composed without one (tests).
    [[nodiscard]] AutomationCenter* center() const { return m_deps.center.get(); }

    [[nodiscard]] const PendingRuns& pendingAutomationByName() const { return m_pendingRuns; }
    [[nodiscard]] const PendingContinuations& pendingAutomationWorkerID() const { return m_continuations; }
    // The dispatch's record of the run it starts a worker for, before it suspends.
    void recordPendingAutomation(const QString& name, PendingAutomationRun run);
    // Keeps the continuation under the name; an earlier one under that name is replaced.
    void storeAutomationContinuation(const QString& name, std::shared_ptr<AutomationSpawnContinuation> continuation);
    // Removes the name's continuation and hands it over; none when it was taken already.
    std::shared_ptr<AutomationSpawnContinuation> takeAutomationContinuation(const QString& name);

    // The body of the dispatch's suspension: keeps the continuation under the name, then
    // starts the spawn and the registration wait as two tasks. Returns at once; the tasks
    // start on the next turn of the event loop, so the continuation is never answered
    // before the dispatch has suspended.
    void installAutomationSpawn(std::shared_ptr<AutomationSpawnContinuation> continuation, Automation automation,
                                QString name, std::shared_ptr<const QString> prompt,
                                std::shared_ptr<const QStringList> stagedInputs, sandbox::ContainerEngine engine,
                                QStringList mounts = {});

    // Whether a triggering file is one the text recognition reads: its extension, in lower
    // case, is "pdf" or one of ten image types. `folder` is where it lies.
    [[nodiscard]] static bool isOCRCandidate(const QString& name, const QString& folder);
    // Recognises the text of the named files of `folder` before the worker starts, within
    // `kOCRLimit` for the whole batch on the injected clock: then (or at the stop) the
    // recognition is told to stop and the files it has not come to get no sidecar. Returns
    // once the recognition has ended. Never throws.
    QCoro::Task<void> ocrWithTimeLimit(QString folder, QStringList names, async::CancellationToken stop = {});

    // The registration's side, under the name the worker registers with: the run's entry,
    // taken, as the worker's "automationID" and "runID" metadata (empty when no run waits)...
    [[nodiscard]] StringMap takeAutomationRunMetadata(const QString& name) override;
    // ... and, once attached or not, the waiting dispatch answered with the worker's id, or
    // with "automation worker was not attached".
    void answerAutomationRegistration(const QString& name, const std::optional<WorkerID>& worker) override;

    // Starts the automation's worker in a container; a failed start answers the waiting
    // dispatch with "worker spawn failed (see status)". The prompt and staged inputs are read
    // when the worker is started; `mounts` (each a host path, ":" and a box path) are the
    // box's besides its own. Never throws.
    QCoro::Task<void> spawnAutomationWorker(Automation automation, QString name, std::shared_ptr<const QString> prompt,
                                            std::shared_ptr<const QStringList> stagedInputs,
                                            sandbox::ContainerEngine engine, QStringList mounts = {});
    // After the registration wait, answers a dispatch still waiting with "automation worker
    // never registered".
    // An interrupted wait (the stop cancels `stop`) checks all the same.
    QCoro::Task<void> expireAutomationSpawn(QString name, async::CancellationToken stop = {});
    // The end of a worker's task: for an automation worker, applies the session variables
    // its output sets and reports the turn to the engine. Never throws.
    QCoro::Task<void> finishAutomationTurn(WorkerID workerID, bool success, std::optional<QString> summary,
                                           std::optional<bool> retryable);
    // A worker's reply, whole: an automation worker's last one is kept here until its turn
    // ends, for the result block in it and the summary of its finish.
    void noteWorkerReply(const WorkerID& worker, const QString& reply);
    // The body of the last fenced "quillmar-result" block of a worker's final text: the result
    // a native worker reports its run with; none without a closed block.
    [[nodiscard]] static std::optional<QString> resultBlockOf(const QString& text);
    // How many closed "quillmar-result" blocks the text holds.
    [[nodiscard]] static qsizetype resultBlockCount(const QString& text);
    // The result a turn reports: its output text, or why it has none that counts (then the
    // run fails with that reason). A reply holding more than one result block, or a block
    // that is not JSON or is over the output cap, is such a failure; nothing of it is used.
    struct TurnResult {
        std::optional<QString> output;
        std::optional<JSONValue> structured;
        std::optional<QString> failure;
    };
    [[nodiscard]] static TurnResult turnResult(std::optional<QString> adapterOutput,
                                               const std::optional<QString>& summary,
                                               const std::optional<QString>& reply,
                                               const IAutomationCentre& centre);
    // A finished turn's summary when the agent gave none: the start of its reply, as the chat
    // shows it.
    static constexpr qsizetype kSummaryLimit = 4000;
    [[nodiscard]] bool automationWorkerProducedNothing(const WorkerID& workerID, bool success,
                                                       const std::optional<QString>& summary,
                                                       const std::optional<QString>& pendingOutput) const;

private:
    void failPendingSpawn(const QString& name, QStringView text);
    QCoro::Task<void> applySessionVariables(WorkerID workerID, QString output);

    Deps m_deps;
    // The last reply of each automation worker in its current turn, whole.
    QHash<WorkerID, QString> m_lastReply;
    PendingRuns m_pendingRuns;
    PendingContinuations m_continuations;
};

} // namespace quillmar::runtime
