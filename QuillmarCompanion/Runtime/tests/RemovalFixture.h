#pragma once
// A started runtime over real stores whose removal owners are recording fakes: supervisors,
// gateways, tunnels, previews, terminals, outbox surfacing and listing, workspace leases,
// cloud servers, per-worker tables and the container engines' programs all write into the
// fixture's one call log, which the tests compare whole.

#include "AttachFixture.h"
#include "support/RecordingOutboxSurfacing.h"
#include "support/RecordingPreviewCentre.h"
#include "support/RecordingTerminals.h"
#include "support/RecordingSupervisors.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxListing.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerState.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"

#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {

// The container engines the removal and idle-park tests put into the sandbox service's picture.
inline const sandbox::ContainerEngineStatus kApple{sandbox::ContainerEngine::appleContainer,
                                                   QStringLiteral("/usr/local/bin/container")};
inline const sandbox::ContainerEngineStatus kDocker{sandbox::ContainerEngine::docker, QStringLiteral("/usr/bin/docker")};

class RemovalListing final : public IOutboxListing {
public:
    explicit RemovalListing(CallLog log);
    QCoro::Task<void> refreshSessionOutbox(WorkSessionID) override;
    CallLog log;
};

class RemovalMoves final : public IMoveActions {
public:
    explicit RemovalMoves(CallLog log);
    QCoro::Task<void> moveSession(WorkSessionID, QString, Date) override;
    QCoro::Task<void> handOverAuthority(WorkSessionID, QString, Date) override;
    QCoro::Task<std::optional<QString>> releaseWorkspaceLease(WorkSessionID, QString reason) override;
    CallLog log;
};

class RecordingCloud final : public IRemoteWorkers {
public:
    explicit RecordingCloud(CallLog log);
    QCoro::Task<std::optional<QString>> terminateCloudBox(QString provider, QString instanceID,
                                                          std::optional<QString> region,
                                                          std::optional<CloudBoxDoor> door) override;
    CallLog log;
    std::optional<QString> note;
};

class RecordingWorkerState final : public IWorkerState {
public:
    explicit RecordingWorkerState(CallLog log);
    void forget(const WorkerID&) override;
    QCoro::Task<void> releaseContainer(QString containerName) override;
    CallLog log;
};

// The engines' programs and ssh as they were asked, "run <program> <arguments…>"; each run
// answers `exitCode`, or the live runner's answer when `live`. The runners handed out share
// the recorder's state and keep it alive: the hub's shut-down, which may still run them, comes
// after the fixture's pieces are gone.
struct RecordingRunner {
    struct State {
        CallLog log;
        qint32 exitCode = 0;
        bool live = false;
    };

    explicit RecordingRunner(CallLog log);
    RecordingRunner(const RecordingRunner&) = delete;
    RecordingRunner& operator=(const RecordingRunner&) = delete;

    process::CommandRunner runner() const;

private:
    std::shared_ptr<State> m_state;

public:
    // The shared state's fields, as the tests set and read them.
    CallLog& log;
    qint32& exitCode;
    bool& live;
};

// The removal owners' side of a started runtime fixture, each a recording fake writing into the
// hub fixture's call log. A fixture that removes workers derives from `HubFixture`,
// `StartupPieces`, `AttachPieces` and this, in that order.
struct RemovalPieces {
    RemovalPieces(HubFixture& fixture, StartupPieces& startup, AttachPieces& attach);
    ~RemovalPieces();
    RemovalPieces(const RemovalPieces&) = delete;
    RemovalPieces& operator=(const RemovalPieces&) = delete;

    std::shared_ptr<RecordingSupervisors> supervisors;
    std::shared_ptr<RecordingGateways> gateways;
    std::shared_ptr<RecordingRemoteBoots> boots;
    std::shared_ptr<RecordingPreviewCentre> preview;
    // Writes the closes of terminals, as the runtime's terminal service makes them.
    std::shared_ptr<RecordingTerminals> terminals;
    std::shared_ptr<RecordingOutboxSurfacing> surfacing;
    std::shared_ptr<RemovalListing> listing;
    std::shared_ptr<RemovalMoves> moves;
    std::shared_ptr<RecordingCloud> cloud;
    std::shared_ptr<RecordingWorkerState> state;
    RecordingRunner engines;
    // Where the engines' programs are looked for; the test's own empty folder unless set.
    std::optional<QStringList> engineFolders = QStringList{};
    // The start-up's sandbox steps: the runtime's own detection unless a test records them.
    bool ownSandboxSteps = true;

    SupervisionService& supervision() const;

    // The worker listed in the registry and the directory.
    void list(const Worker& worker);

    static Worker workerWith(const QString& name, StringMap metadata);

    [[nodiscard]] QString outboxOf(const WorkSessionID& session) const;
    [[nodiscard]] QString dataSupport() const;

private:
    HubFixture& m_fixture;
    AttachPieces& m_attach;
};

struct RemovalFixture : HubFixture, StartupPieces, AttachPieces, RemovalPieces {
    RemovalFixture();
    ~RemovalFixture();
};

// A started runtime beside real Podman, whose engines' programs run for real (still
// recorded). Skips where Podman is missing.
class PodmanRuntimeTest : public quillmar::sandboxtest::PodmanFixture, protected RemovalFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        engines.live = true;
        ASSERT_TRUE(startHub());
    }
};

} // namespace quillmar::runtime::tests
