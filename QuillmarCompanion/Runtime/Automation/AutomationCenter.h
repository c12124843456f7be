#pragma once
// The application's front of the automation engine, one per process. Once configured it owns
// the engine (over the store "Quillmar/Automation/automation.db" under the data home) and the
// source coordinator that feeds it events; it relays the engine's automation list and run
// records to the paired phones, carries out the phone's automation changes, takes webhook
// posts, reads the structured result a worker leaves, and is the engine's result handler
// (notification and knowledge note) and job dispatcher.
//
// It holds the approval gates (a result gate or a machine state's gate is put before the
// phones through `gatePresenter`; without one every gate fails closed), the workflow machine
// index (filled from the catalog mirror and refreshed from it) and the job dispatch centre:
// deterministic machine steps run here as local programs, while a run or step that needs a
// worker fails with "automation dispatch is not wired yet" unless a job starter was configured.
// A configured workflow task projector mirrors every machine run as tasks and steers it.
//
// Threads: main thread only. The engine's callbacks arrive on the main thread's event loop;
// the tasks the centre starts hold it weakly and do nothing once it is gone.

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationSources.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/AutomationKit/RuntimeAvailability.h"
#include "QuillmarCore/AutomationKit/RuntimeSelector.h"

#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/JobResult.h"
#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
class UserDefaults;
}

namespace quillmar::automation {
class AutomationEngine;
}

namespace quillmar::workflow {
class WorkflowMachineRunner;
class WorkflowTaskProjector;
}

namespace quillmar::runtime {

class ICatalogMirror;
class AutomationGates;
class IAutomationGatePresenter;
class JobDispatchCentre;
class WorkflowMachineIndex;

class AutomationCenter final : public QObject,
                               public IAutomationCentre,
                               public IAutomationIntake,
                               public IAutomationHistory,
                               public IStartupAutomation {
    Q_OBJECT
public:
    using SendPayload = std::function<QCoro::Task<void>(Payload)>;
    using StatusLine = std::function<void(QString)>;
    using AvailabilityProbe = std::function<QCoro::Task<automationkit::RuntimeAvailability>(Automation)>;
    using SpawnJob = std::function<QCoro::Task<WorkerID>(Automation, AutomationEvent, QString runID,
                                                         std::optional<QString> prompt, automationkit::SelectedRuntime)>;
    // Solution id, title, body.
    using NoteWriter = std::function<void(QString, QString, QString)>;
    // Title, body: shown at once to the user.
    using UserNotification = std::function<void(QString, QString)>;

    // What `configure` is given.
    struct Configuration {
        AvailabilityProbe availabilityProbe = nullptr;
        SpawnJob spawnJob = nullptr;
        NoteWriter writeSolutionNote = nullptr;
        double gateTTLSeconds = 3600.0;
        AutomationSourceCoordinator::CredentialHook sourceCredential = nullptr;
        std::shared_ptr<ICatalogMirror> machineCatalog = nullptr;
        AutomationSourceCoordinator::FolderPathHook tossbinFolderPath = nullptr;
        // The session service's workflow projector, asked once when the engine is made: it is
        // given the runner and becomes the engine's machine observer before the engine starts,
        // so a machine run's states show as tasks of its case. None: no run is mirrored.
        std::function<std::shared_ptr<workflow::WorkflowTaskProjector>()> machineProjector = nullptr;
    };

    struct Deps {
        const Clock& clock;
        // The data home; the store and the spool lie in "Quillmar/Automation" under it.
        QString applicationSupport;
        // Where the approvals of catalog machines' commands are kept; none: a defaults file
        // of the centre's own in the store folder.
        UserDefaults* defaults = nullptr;
    };

    static constexpr QStringView kStoreFolder = u"Quillmar/Automation";
    static constexpr QStringView kStoreFile = u"automation.db";
    static constexpr qint64 kHistoryLimit = 200;
    // The run records the start-up's sweep of run folders reads; a folder of no record goes
    // once it is a day old.
    static constexpr qint64 kSweptRunsLimit = 10'000;
    static constexpr double kUnknownRunFolderAge = 86'400.0;
    static constexpr qsizetype kMaxWebhookBodyBytes = 262'144;
    static constexpr qsizetype kMaxWebhookPostsPerMinute = 30;
    // A worker's output is decoded only up to the runtime's output cap.
    static constexpr qsizetype kMaxStructuredOutputBytes = 1024 * 1024;
    static constexpr QStringView kWebhookEventType = u"webhook.received";
    static constexpr QStringView kNotWired = u"automation dispatch is not wired yet";
    static constexpr QStringView kReleased = u"automation center was released";
    static constexpr QStringView kInvalidResultBlock =
        u"An automation worker's result block wasn't valid JSON; continuing without structured output.";

    explicit AutomationCenter(Deps deps, QObject* parent = nullptr);
    ~AutomationCenter() override;

    // -- Set by the runtime hub before start-up.
    SendPayload sendPayload;
    StatusLine statusLine;
    // The desktop notification of a finished run; without one the run's line goes to the
    // status line.
    UserNotification userNotification;
    // Puts the gates' approval requests before the paired devices; read by `configure`.
    std::shared_ptr<IAutomationGatePresenter> gatePresenter;
    // The runtime's hooks `configureAutomation` configures the centre with.
    void setRuntimeHooks(Configuration hooks) { m_hooks = std::move(hooks); }
    // The same, to fill in once the hooks' owners exist.
    [[nodiscard]] Configuration& runtimeHooks() { return m_hooks; }

    // Only the first successful call has any effect; a call while one is under way is refused.
    [[nodiscard]] QCoro::Task<void> configure(Configuration configuration);
    // The store file, its folder created. Throws `PathError`.
    [[nodiscard]] QString automationStoreURL() const;

    // -- The phone's changes; each does nothing before the engine exists. A folder trigger
    // whose path steps out with ".." is refused before it reaches the engine.
    static constexpr QStringView kStepOutGlob = u"A folder trigger's path can't step out of its folder with \"..\".";
    [[nodiscard]] static std::optional<QString> globRefusal(const Automation& automation);
    QCoro::Task<void> save(Automation automation);
    QCoro::Task<void> update(Automation automation) override;
    QCoro::Task<void> setEnabled(QString id, bool enabled) override;
    QCoro::Task<void> deleteAutomation(QString id) override;
    QCoro::Task<void> runNow(QString id) override;
    QCoro::Task<void> create(Automation automation) override { return save(std::move(automation)); }
    QCoro::Task<QList<Automation>> automationList() override;
    QCoro::Task<bool> resolveApproval(ApprovalDecision decision) override;
    [[nodiscard]] QCoro::Task<void> sendHistory(std::optional<QString> automationID, DeviceReply reply);
    void reportChangeError(const std::exception& error);

    // -- Webhook intake: the HTTP status code of a post.
    [[nodiscard]] QCoro::Task<int> handleWebhook(QString automationID, QString presentedToken,
                                           QByteArray body) override;
    [[nodiscard]] bool admitWebhookPost(const QString& automationID, Date now);
    [[nodiscard]] static bool tokensMatch(const QString& stored, const QString& presented);

    // -- Run results
    // The worker's result block decoded as JSON; not JSON gives none and one status line.
    [[nodiscard]] std::optional<JSONValue> parseResultBlock(const std::optional<QString>& text);
    // Pretty-printed with sorted keys and slashes left alone; none when it cannot be encoded.
    [[nodiscard]] static std::optional<QString> prettyJSON(const JSONValue& value);
    [[nodiscard]] QCoro::Task<void> notifyRunFinished(Automation automation, ExecutionRecord record,
                                                      std::optional<QString> title);
    [[nodiscard]] QCoro::Task<void> writeKnowledge(Automation automation, ExecutionRecord record, JobResult result);
    // The knowledge note's date: medium date and short time of the user's locale.
    [[nodiscard]] static QString noteDate(Date date);

    // -- IAutomationCentre's turn-end reports
    [[nodiscard]] QSet<WorkerID> inFlightAutomationWorkers() const override;
    void removeInFlightAutomationWorker(const WorkerID& workerID) override;
    [[nodiscard]] bool hasEngine() const override { return m_engine != nullptr; }
    // Over `kMaxStructuredOutputBytes` or not JSON: none (the caller tells the status line).
    [[nodiscard]] std::optional<JSONValue> structuredOutput(const QString& output) const override;
    void onStatus(const QString& line) override;
    void collectStepOutput(const WorkerID& workerID, const QString& outbox) override;
    QCoro::Task<std::optional<Date>> deadlineForWorker(WorkerID workerID) override;
    QCoro::Task<void> workerFinished(WorkerTurnEnd turnEnd) override;

    // -- IAutomationIntake
    QCoro::Task<void> submitEvent(AutomationEvent event) override;
    [[nodiscard]] bool hasAttachmentSpool() const override { return m_sources->spool() != nullptr; }
    QCoro::Task<EventAttachment> spool(QString filePath) override;

    // -- IAutomationHistory
    QCoro::Task<void> history(std::optional<QString> automationID, DeviceReply reply) override
    {
        return sendHistory(std::move(automationID), std::move(reply));
    }

    // -- IStartupAutomation: configures with the runtime hooks, the time-to-live and the catalog.
    void configureAutomation(AutomationSetup setup) override;

    // -- For the runtime hub and tests
    [[nodiscard]] automation::AutomationEngine* engine() const { return m_engine.get(); }
    [[nodiscard]] AutomationSourceCoordinator& sources() { return *m_sources; }
    [[nodiscard]] double gateTTLSeconds() const { return m_configuration.gateTTLSeconds; }
    [[nodiscard]] AutomationGates& gates() { return *m_gates; }
    [[nodiscard]] const std::shared_ptr<WorkflowMachineIndex>& machineIndex() const { return m_machineIndex; }
    // The engine's gates, failing closed once the gates are gone.
    [[nodiscard]] QCoro::Task<bool> requireApproval(Automation automation, ExecutionRecord record, JobResult result);
    [[nodiscard]] QCoro::Task<WorkflowEvent> machineApproval(Automation automation, ExecutionRecord record,
                                                             QString stateID, std::optional<QString> prompt);
    // Waits until no task the centre started is running (tests).
    [[nodiscard]] QCoro::Task<void> settled() { return m_tasks.settled(); }

private:
    void automationsChanged(QList<Automation> automations);
    void runUpdated(ExecutionRecord record);
    [[nodiscard]] QCoro::Task<void> broadcastAutomations(QList<Automation> automations);
    [[nodiscard]] QCoro::Task<void> broadcastRunUpdate(ExecutionRecord record);
    // A finished run's command-step folder goes once its record reads back finished; at
    // start-up every folder of a finished run goes, and one no record names once it is old.
    [[nodiscard]] QCoro::Task<void> clearRunFolder(QString automationID, QString runID);
    [[nodiscard]] QCoro::Task<void> sweepRunFolders();

    Deps m_deps;
    Configuration m_hooks;
    Configuration m_configuration;
    std::unique_ptr<UserDefaults> m_ownDefaults;
    std::unique_ptr<automation::AutomationEngine> m_engine;
    std::shared_ptr<workflow::WorkflowMachineRunner> m_runner;
    std::unique_ptr<AutomationSourceCoordinator> m_sources;
    // Declared after the engine so they go first; the dispatch centre holds the gates.
    std::unique_ptr<AutomationGates> m_gates;
    std::shared_ptr<WorkflowMachineIndex> m_machineIndex;
    std::shared_ptr<JobDispatchCentre> m_dispatch;
    async::CancellationSource m_stopRefresh;
    std::optional<QCoro::Task<void>> m_machineRefresh;
    QHash<QString, QList<Date>> m_webhookPostTimes;
    bool m_configuring = false;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
