/*
 * Starts a runtime whose launch-time owners are recording fakes, runs shell jobs or a scripted
 * agent in it, and reads back what happened from the call log, the event store and /proc. The
 * fakes go in through the start-up's environment hook, so a test sets what it wants to replace
 * before startHub and launches workers after it. The fakes share the hub fixture's call log, which
 * lets a test compare the order of calls across owners. Jobs report their process group through a
 * file in their work tree, so a test can later wait for the whole group to end.
 */
#include "AttachFixture.h"

#include "adapters/Framework/AdapterError.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "TaskWait.h"

#include <algorithm>

namespace quillmar::runtime::tests {

bool waitUntil(const std::function<bool()>& condition, int limitMs)
{
    return quillmar::tests::waitUntil(condition, limitMs);
}

QSet<qint64> groupsWorkingIn(const QString& folder)
{
    QSet<qint64> groups;
    // The cwd link in /proc names a resolved path, so the folder is resolved too; a path through a
    // symbolic link would otherwise never compare equal.
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        // Sorts out folders of /proc that are no process, such as "sys" or "self".
        pid.toLongLong(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/cwd")).symLinkTarget() != wanted)
            continue;
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // A process can end between the listing and this open; it is then skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp …": the name may hold spaces, so count from its end.
        const QByteArray line = stat.readAll();
        // The + 2 steps over the bracket and the space after it. From "42 (my job) S 1 40 40" this
        // keeps "S 1 40 40", so index 0 is the state, 1 the parent and 2 the group, 40.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2)
            groups.insert(fields.at(2).toLongLong());
    }
    return groups;
}

RecordingSessionFiling::RecordingSessionFiling(CallLog log) : log(std::move(log)) {}

QCoro::Task<Worker> RecordingSessionFiling::fileWorkerIntoSession(Worker worker, std::optional<QString> name,
                                                                 std::optional<QString>)
{
    log->append(u"fileWorkerIntoSession " + name.value_or(QStringLiteral("-")));
    co_return worker;
}

void RecordingSessionFiling::settleStart(const Worker& filed, const std::optional<QString>& failure, bool programMissing)
{
    // Without a failure the outcome is " started" whatever programMissing says; the flag only
    // chooses between the two failure words.
    const QString outcome = failure ? (programMissing ? u" missing: " : u" failed: ") + *failure
                                    : QStringLiteral(" started");
    // Both values go in with one arg call, so a "%2" inside a worker's name is not taken for a
    // place to fill.
    log->append(QStringLiteral("settleStart %1%2").arg(filed.name, outcome));
}

RecordingApprovalIntake::RecordingApprovalIntake(CallLog log) : log(std::move(log)) {}
RecordingApprovalIntake::~RecordingApprovalIntake() = default;

QCoro::Task<void> RecordingApprovalIntake::handleAdapterApproval(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter)
{
    log->append(u"handleAdapterApproval " + adapter->name());
    requests.append(request);
    // Asked for while the request is being handled and appended right after it, so requests and
    // inputs stay in step: the same index in both belongs to one call.
    inputs.append(adapter->policyInput(request.id));
    co_return;
}

QCoro::Task<void> RecordingApprovalIntake::withdrawWorkerApprovals(WorkerID worker, QList<QUuid> requestIDs)
{
    log->append(u"withdrawWorkerApprovals " + worker.description() + u' ' + QString::number(requestIDs.size()));
    co_return;
}

ScriptedAgent::ScriptedAgent(QString name, AgentProvider provider) : AgentAdapterBase(SystemClock::shared())
{
    declared.id = QStringLiteral("test.scripted");
    declared.name = std::move(name);
    declared.provider = provider;
    declared.capabilities = {RuntimeCapability::streaming};
}

ScriptedAgent::~ScriptedAgent() = default;

AgentProvider ScriptedAgent::provider() const
{
    return declared.provider;
}

RuntimeManifest ScriptedAgent::manifest() const
{
    return declared;
}

QCoro::Task<RuntimeHealth> ScriptedAgent::health()
{
    co_return RuntimeHealth::idle;
}

QCoro::Task<> ScriptedAgent::start(Worker worker, QString)
{
    // Recorded before either failure is thrown, so a refused start shows up here too. With both
    // failures set, the missing program wins.
    started.append(worker.id);
    if (programMissing)
        throw adapters::AdapterError::binaryNotFound(provider());
    if (failure)
        throw Error(0, *failure);
    co_return;
}

QCoro::Task<> ScriptedAgent::handle(WorkerCommand)
{
    co_return;
}

QCoro::Task<> ScriptedAgent::send(QString)
{
    co_return;
}

QCoro::Task<> ScriptedAgent::resolveApproval(ApprovalDecision)
{
    co_return;
}

QCoro::Task<> ScriptedAgent::stop()
{
    ++stops;
    // Ends the event stream, so a reader of it sees no further events after a stop.
    m_events->finish();
    co_return;
}

void ScriptedAgent::emitFor(const WorkerID& worker, WorkerEventKind kind)
{
    m_events->emit(worker, std::nullopt, std::move(kind), m_clock.now());
}

AttachPieces::AttachPieces(HubFixture& fixture, StartupPieces& startup)
    : folderPrep(std::make_shared<RecordingFolderPrep>(fixture.calls))
    , filing(std::make_shared<RecordingSessionFiling>(fixture.calls))
    , messaging(std::make_shared<FakeWorkerMessaging>(fixture.calls))
    , m_fixture(fixture)
    , m_startup(startup)
{
    // The lambda reads the members when the hook runs, not now. A test can therefore still set
    // `intake` after construction, as long as it does so before startHub. It also holds `this`, so
    // the object must stay where it is.
    startup.adjustEnvironment = [this](Environment& environment) {
        environment.workerFolderPrep = folderPrep;
        environment.sessionFiling = filing;
        environment.workerMessaging = messaging;
        environment.approvalIntake = intake;
    };
}

AttachPieces::~AttachPieces()
{
    // A test may end without a hub, or with one that has no registry; there is nothing to shut
    // down then. Otherwise the shutdown is waited for here, while the fakes and the hub are still
    // alive.
    if (hub && hub->stores().registry())
        quillmar::tests::runWithin(hub->startup().shutDown());
}

bool AttachPieces::startHub()
{
    hub = m_startup.composeStartup();
    // The start-up ends with the probes of the agent programs a test puts on its path, each a
    // program started and waited on until it answers: on a loaded machine they queue behind one
    // another, a real agent's first answer taking several seconds each.
    const bool started = StartupPieces::startAndSettle(*hub, std::chrono::seconds(120));
    // Drops what the start-up itself logged, so counts and orders in a test cover its own calls
    // only.
    m_fixture.calls->clear();
    return started;
}

std::optional<WorkerID> AttachPieces::launch(std::shared_ptr<adapters::AgentAdapter> adapter, AttachRequest request)
{
    return quillmar::tests::runWithin(hub->launchAdapter(std::move(adapter), std::move(request)));
}

QString AttachPieces::gitWorkTree(const QString& name)
{
    const QString path = m_fixture.folder.filePath(name);
    QDir().mkpath(path);
    QFile readme(path + u"/README");
    readme.open(QIODevice::WriteOnly);
    readme.write("a work tree\n");
    readme.close();
    // The three commands build on each other and run in this order. The identity is passed with -c
    // because a commit needs one and the machine may have none configured.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("init"), QStringLiteral("-q")}, QStringList{QStringLiteral("add"), QStringLiteral("README")},
          QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Test"), QStringLiteral("-c"),
                      QStringLiteral("user.email=test@example.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
                      QStringLiteral("-m"), QStringLiteral("first")}}) {
        QProcess git;
        git.setWorkingDirectory(path);
        git.start(QStringLiteral("git"), arguments);
        git.waitForFinished(10000);
    }
    return path;
}

std::shared_ptr<deterministic::DeterministicAdapter> AttachPieces::job(const QString& script)
{
    return deterministic::DeterministicAdapter::create(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
}

std::shared_ptr<deterministic::DeterministicAdapter> AttachPieces::sleepingJob()
{
    // `$$` is the shell's own process id, and exec puts sleep in the shell's place under that same
    // id. The file name is relative, so it lands in the folder the job runs in.
    return job(QStringLiteral("echo $$ > pgid; exec sleep 30"));
}

qint64 AttachPieces::waitForGroup(const QString& tree)
{
    QFile file(tree + u"/pgid");
    // The redirection creates the file before echo fills it, so existing is not enough and the
    // size is checked too. If nothing arrives in time the result is 0.
    quillmar::tests::waitUntil([&] { return file.exists() && file.size() > 0; }, 60000);
    file.open(QIODevice::ReadOnly);
    return file.readAll().trimmed().toLongLong();
}

bool AttachPieces::groupGone(qint64 group)
{
    // Signal 0 delivers nothing and only asks whether the target exists; the negative id addresses
    // the whole group. ESRCH means no member is left, while any other error does not count as
    // gone. The group must be above 0, since kill takes 0 as the caller's own group.
    return quillmar::tests::waitUntil([group] { return ::kill(pid_t(-group), 0) == -1 && errno == ESRCH; }, 60000);
}

QStringList AttachPieces::storedKinds(const WorkerID& worker) const
{
    // The 300 events are asked for without naming a worker, so other workers' events use up part
    // of them; the filter comes afterwards.
    QList<WorkerEvent> events = quillmar::tests::runWithin(hub->stores().store()->recentEvents(300));
    std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
    QStringList kinds;
    for (const WorkerEvent& event : std::as_const(events)) {
        if (event.workerID == worker)
            kinds.append(event.kind.caseName());
    }
    return kinds;
}

qsizetype AttachPieces::snapshotsSent() const
{
    // Counts log entries containing this text since the log was last cleared, which startHub does.
    return m_fixture.calls->filter(QStringLiteral("snapshot v")).size();
}

bool AttachPieces::listed(const WorkerID& worker) const
{
    return hub->directory().contains(worker);
}

// The cast picks the constructor that takes a HubFixture; a bare *this would also fit
// StartupPieces' copy constructor. Bases are destroyed in reverse order, so AttachPieces shuts the
// runtime down while the other two still exist.
AttachFixture::AttachFixture() : StartupPieces(static_cast<HubFixture&>(*this)), AttachPieces(*this, *this) {}
AttachFixture::~AttachFixture() = default;

} // namespace quillmar::runtime::tests
