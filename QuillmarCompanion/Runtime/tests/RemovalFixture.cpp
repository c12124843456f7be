/*
 * Supplies a started hub with fakes that write what the runtime asks of them as text lines into
 * one shared log. RemovalPieces builds the fakes from the hub fixture's log, then wraps
 * `startup.adjustEnvironment`, and the fakes reach the runtime only when that function is run.
 * Switches the function reads, such as `engineFolders`, therefore have to be set before it runs.
 * The helpers that go through `m_attach.hub` need the hub to exist already.
 */
#include "RemovalFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "TaskWait.h"

namespace quillmar::runtime::tests {

RemovalListing::RemovalListing(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> RemovalListing::refreshSessionOutbox(WorkSessionID)
{
    log->append(QStringLiteral("refreshSessionOutbox"));
    co_return;
}

RemovalMoves::RemovalMoves(CallLog log) : log(std::move(log)) {}

// Leaves no line, so a session move does not show when the log is compared; the same holds for
// handOverAuthority.
QCoro::Task<void> RemovalMoves::moveSession(WorkSessionID, QString, Date)
{
    co_return;
}

QCoro::Task<void> RemovalMoves::handOverAuthority(WorkSessionID, QString, Date)
{
    co_return;
}

QCoro::Task<std::optional<QString>> RemovalMoves::releaseWorkspaceLease(WorkSessionID, QString reason)
{
    log->append(u"releaseWorkspaceLease " + reason);
    co_return QStringLiteral("a note no one reads");
}

RecordingCloud::RecordingCloud(CallLog log) : log(std::move(log)) {}

QCoro::Task<std::optional<QString>> RecordingCloud::terminateCloudBox(QString provider, QString instanceID,
                                                                      std::optional<QString> region,
                                                                      std::optional<CloudBoxDoor> door)
{
    // With provider "p", instance "i1", no region and a door of g, n and r, the line reads
    // "terminateCloudBox p i1 region (none) door g/n/r".
    log->append(u"terminateCloudBox " + provider + u" " + instanceID + u" region " + region.value_or(QStringLiteral("(none)"))
                + u" door "
                + (door ? door->groupID + u"/" + door->groupName + u"/" + door->region : QStringLiteral("(none)")));
    // The copy is what gets handed back, so `note` stays set and answers later calls too.
    std::optional<QString> answer = note;
    co_return answer;
}

RecordingWorkerState::RecordingWorkerState(CallLog log) : log(std::move(log)) {}

void RecordingWorkerState::forget(const WorkerID&)
{
    log->append(QStringLiteral("state.forget"));
}

QCoro::Task<void> RecordingWorkerState::releaseContainer(QString containerName)
{
    log->append(u"state.releaseContainer " + containerName);
    co_return;
}

// `m_state` is declared before the three references, so it exists when they bind to its fields.
// Setting `exitCode` on the recorder thus changes what runners already handed out will answer.
RecordingRunner::RecordingRunner(CallLog log)
    : m_state(std::make_shared<State>(State{.log = std::move(log)}))
    , log(m_state->log)
    , exitCode(m_state->exitCode)
    , live(m_state->live)
{
}

process::CommandRunner RecordingRunner::runner() const
{
    // This lambda is not a coroutine itself: it writes the log line as soon as it is called, and
    // reads `live` and `exitCode` anew at each run.
    return process::CommandRunner([state = m_state](QString executable, QStringList arguments, double timeout,
                                                    async::CancellationToken cancellation)
                                      -> QCoro::Task<process::CommandResult> {
        // Only the file name is logged, so "/usr/bin/docker" with "rm" and "box" gives "run docker
        // rm box" wherever the program was found.
        state->log->append(u"run " + QFileInfo(executable).fileName() + u" " + arguments.join(u' '));
        if (state->live)
            return process::CommandRunner::live().run(executable, arguments, timeout, cancellation);
        // The code goes in as a parameter because a coroutine keeps its parameters in its own
        // frame, while a capture would sit in this temporary lambda, which is gone after the
        // return.
        return [](qint32 code) -> QCoro::Task<process::CommandResult> {
            process::CommandResult result;
            result.exitCode = code;
            if (code != 0)
                result.stderr = QStringLiteral("the engine refused");
            co_return result;
        }(state->exitCode);
    });
}

RemovalPieces::RemovalPieces(HubFixture& fixture, StartupPieces& startup, AttachPieces& attach)
    : supervisors(std::make_shared<RecordingSupervisors>(fixture.calls))
    , gateways(std::make_shared<RecordingGateways>(fixture.calls))
    , boots(std::make_shared<RecordingRemoteBoots>(fixture.calls))
    , preview(std::make_shared<RecordingPreviewCentre>(fixture.calls, RecordingPreviewCentre::Lines::forgets))
    , terminals(std::make_shared<RecordingTerminals>(fixture.calls, RecordingTerminals::Lines::terminalCloses))
    , surfacing(std::make_shared<RecordingOutboxSurfacing>(fixture.calls, RecordingOutboxSurfacing::Lines::forgets))
    , listing(std::make_shared<RemovalListing>(fixture.calls))
    , moves(std::make_shared<RemovalMoves>(fixture.calls))
    , cloud(std::make_shared<RecordingCloud>(fixture.calls))
    , state(std::make_shared<RecordingWorkerState>(fixture.calls))
    , engines{fixture.calls}
    , m_fixture(fixture)
    , m_attach(attach)
{
    // The earlier function is copied into the capture before the assignment replaces it. It runs
    // first, so the values set below win over its own. The lambda holds `this`, so these pieces
    // must still exist when it is called.
    startup.adjustEnvironment = [this, attachSetup = startup.adjustEnvironment](Environment& environment) {
        if (attachSetup)
            attachSetup(environment);
        environment.supervisedWorkers = supervisors;
        environment.gateways = gateways;
        environment.remoteBoots = boots;
        environment.preview = preview;
        environment.workerTerminals = terminals;
        environment.outboxSurfacing = surfacing;
        environment.outboxListing = listing;
        environment.moveActions = moves;
        environment.remoteWorkers = cloud;
        environment.workerState = {state};
        environment.engineRunner = engines.runner();
        environment.engineSearchFolders = engineFolders;
        environment.temporaryFolder = [this] { return m_fixture.folder.filePath(QStringLiteral("tmp")); };
        // The engine facts come from the runtime's own sandbox service.
        environment.runtimeFacts = nullptr;
        // When a test turns the flag off, whatever sandbox owner the earlier set-up put here stays
        // in place.
        if (ownSandboxSteps)
            environment.startup.owners.sandboxes = nullptr;
    };
}

RemovalPieces::~RemovalPieces() = default;

SupervisionService& RemovalPieces::supervision() const
{
    return m_attach.hub->supervision();
}

// The registry is written first, because the sync that follows has to find the worker there.
void RemovalPieces::list(const Worker& worker)
{
    m_attach.hub->stores().registry()->upsertWorker(worker);
    quillmar::tests::runWithin(m_attach.hub->fleet().syncRegistry(false));
}

Worker RemovalPieces::workerWith(const QString& name, StringMap metadata)
{
    Worker worker = makeWorker(name);
    worker.metadata = std::move(metadata);
    return worker;
}

// For a session described as "s1" this is "<fixture
// folder>/support/Quillmar/Workspaces/s1/outbox". The path is only put together, not created.
QString RemovalPieces::outboxOf(const WorkSessionID& session) const
{
    return dataSupport() + u"/Quillmar/Workspaces/" + session.description() + u"/outbox";
}

QString RemovalPieces::dataSupport() const
{
    return m_fixture.folder.filePath(QStringLiteral("support"));
}

// RemovalPieces comes last so that the `adjustEnvironment` it wraps is the one the other pieces
// have left. The cast picks the HubFixture base, since a plain `*this` would also match the copy
// constructor of StartupPieces.
RemovalFixture::RemovalFixture()
    : StartupPieces(static_cast<HubFixture&>(*this)), AttachPieces(*this, *this), RemovalPieces(*this, *this, *this)
{
}

RemovalFixture::~RemovalFixture() = default;

} // namespace quillmar::runtime::tests
