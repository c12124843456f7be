#pragma once
// A started runtime over real stores for the attach step and the event pumps, with
// recording fakes for the owners the attach step hands a worker to (folder preparation,
// session filing, chat, approvals), workers that are real command jobs or a scripted agent,
// and git work trees to run them in. Whatever is still attached is stopped with the runtime.

#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "adapters/Deterministic/DeterministicAdapter.h"
#include "adapters/Framework/AgentAdapterBase.h"

#include "StartupFixture.h"
#include "support/LaunchOwnerFakes.h"

// Its wait is the one the adapter tests share, so the tests of real agents can include both.
#include "adapters/Framework/tests/ScriptFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <csignal>
#include <cerrno>

namespace quillmar::runtime::tests {

// Runs the event loop until the condition holds or the limit passes; whether it held.
bool waitUntil(const std::function<bool()>& condition, int limitMs = 60000);

// The process groups of the processes working in the folder.
QSet<qint64> groupsWorkingIn(const QString& folder);

class RecordingSessionFiling final : public IWorkerSessionFiling {
public:
    explicit RecordingSessionFiling(CallLog log);
    QCoro::Task<Worker> fileWorkerIntoSession(Worker worker, std::optional<QString> name,
                                              std::optional<QString>) override;
    void settleStart(const Worker& filed, const std::optional<QString>& failure, bool programMissing) override;
    CallLog log;
};

class RecordingApprovalIntake final : public IApprovalIntake {
public:
    explicit RecordingApprovalIntake(CallLog log);
    ~RecordingApprovalIntake() override;
    QCoro::Task<void> handleAdapterApproval(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter) override;
    QCoro::Task<void> withdrawWorkerApprovals(WorkerID worker, QList<QUuid> requestIDs) override;
    CallLog log;
    QList<ApprovalRequest> requests;
    QList<std::optional<adapters::PolicyInput>> inputs;
};

// An agent whose manifest, start and stream the test decides.
class ScriptedAgent final : public adapters::AgentAdapterBase {
public:
    explicit ScriptedAgent(QString name = QStringLiteral("Scripted"), AgentProvider provider = AgentProvider::claudeCode);
    ~ScriptedAgent() override;
    AgentProvider provider() const override;
    RuntimeManifest manifest() const override;
    QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> start(Worker worker, QString) override;
    QCoro::Task<> handle(WorkerCommand) override;
    QCoro::Task<> send(QString) override;
    QCoro::Task<> resolveApproval(ApprovalDecision) override;
    QCoro::Task<> stop() override;
    // An event of `kind` for the worker on the stream.
    void emitFor(const WorkerID& worker, WorkerEventKind kind);

    RuntimeManifest declared;
    std::optional<QString> failure;
    // The start fails as an adapter whose program is not installed.
    bool programMissing = false;
    QList<WorkerID> started;
    int stops = 0;
};

// The attach step's side of a started runtime fixture: the recording owners it hands a worker
// to, the runtime started with them, and the workers and work trees to run. A fixture that
// attaches workers derives from `HubFixture`, `StartupPieces` and this, in that order.
struct AttachPieces {
    AttachPieces(HubFixture& fixture, StartupPieces& startup);
    // Whatever is still attached is stopped with the runtime.
    ~AttachPieces();
    AttachPieces(const AttachPieces&) = delete;
    AttachPieces& operator=(const AttachPieces&) = delete;

    std::shared_ptr<RecordingFolderPrep> folderPrep;
    std::shared_ptr<RecordingSessionFiling> filing;
    std::shared_ptr<FakeWorkerMessaging> messaging;
    // Empty: the runtime's own stand-in.
    std::shared_ptr<IApprovalIntake> intake;
    std::unique_ptr<CompanionRuntime> hub;

    // Composes and starts the runtime; the call log starts empty after it.
    bool startHub();

    std::optional<WorkerID> launch(std::shared_ptr<adapters::AgentAdapter> adapter, AttachRequest request);

    // A folder of the test's own with one commit.
    QString gitWorkTree(const QString& name = QStringLiteral("tree"));

    // A command job in /bin/sh.
    static std::shared_ptr<deterministic::DeterministicAdapter> job(const QString& script);
    // A job that writes its process group's id into "pgid" of its folder and sleeps.
    static std::shared_ptr<deterministic::DeterministicAdapter> sleepingJob();
    static qint64 waitForGroup(const QString& tree);
    static bool groupGone(qint64 group);

    // The stored events of one worker, oldest first, by kind.
    QStringList storedKinds(const WorkerID& worker) const;

    [[nodiscard]] qsizetype snapshotsSent() const;
    [[nodiscard]] bool listed(const WorkerID& worker) const;

private:
    HubFixture& m_fixture;
    StartupPieces& m_startup;
};

struct AttachFixture : HubFixture, StartupPieces, AttachPieces {
    AttachFixture();
    ~AttachFixture();
};

} // namespace quillmar::runtime::tests
