// The registration of workers behind the ingest gateway over a started runtime with real
// stores, registry, session manager and attach step: a handle on the scripted stub worker,
// the launch notes it takes, the owners beyond them as a recording fake whose call log is
// compared whole; and the gateway's callbacks.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "adapters/Framework/ExternalWorker.h"
#include "adapters/Framework/StubRuntimeAdapter.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Foundation/Error.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "support/RecordingAutomationCentre.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using ExpectedTurn = sessions::SessionManager::ExpectedTurn;

// A worker behind the gateway: the scripted stub worker behind the handle's seam, its start
// and its prompts failing when told.
class StubHandle final : public adapters::ExternalWorker {
public:
    // The wrapped stub has an empty script and no capabilities, so it does nothing unprompted. The
    // name Ingest given here is what the approval test later finds in the intake's log.
    StubHandle(const Clock& clock, WorkerID id)
        : m_stub(std::make_shared<adapters::StubRuntimeAdapter>(clock, u"Ingest"_s, AgentProvider::external,
                                                                 QSet<RuntimeCapability>{}, QList<adapters::StubBeat>{},
                                                                 true)),
          m_id(id)
    {
    }
    AgentProvider provider() const override { return AgentProvider::external; }
    RuntimeManifest manifest() const override { return m_stub->manifest(); }
    QCoro::Task<RuntimeHealth> health() override { return m_stub->health(); }
    // The co_await below makes this a coroutine, so the error is kept in the task and reaches
    // whoever awaits it, not the plain call. The stub is not started in that case.
    QCoro::Task<> start(Worker worker, QString folder) override
    {
        if (failStart)
            throw Error(0, u"the box went away"_s);
        co_await m_stub->start(std::move(worker), std::move(folder));
    }
    std::shared_ptr<adapters::WorkerEventStream> events() const override { return m_stub->events(); }
    QCoro::Task<> handle(WorkerCommand command) override { return m_stub->handle(std::move(command)); }
    QCoro::Task<> send(QString prompt) override { return sendPrompt(std::move(prompt)); }
    // Not a coroutine itself: it hands back the stub's own task, as the other plain forwards do.
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override
    {
        return m_stub->resolveApproval(std::move(decision));
    }
    QCoro::Task<> stop() override { return m_stub->stop(); }
    // The id is the one given at construction, so two handles can stand for the same worker, which
    // the rebinding test needs.
    WorkerID workerID() const override { return m_id; }
    // Prompts stop here and do not reach the stub. The text is noted before the failure check, so
    // a send that fails still shows in prompts and a test can tell "tried and failed" from "not
    // tried".
    QCoro::Task<> sendPrompt(QString text) override
    {
        prompts.append(text);
        if (failSend)
            throw Error(0, u"the session closed"_s);
        // Without this the function would not be a coroutine, and the error above would be thrown
        // at the call instead of at the await.
        co_return;
    }

    bool failStart = false;
    bool failSend = false;
    QStringList prompts;

private:
    std::shared_ptr<adapters::StubRuntimeAdapter> m_stub;
    WorkerID m_id;
};

// The owners beyond the notes, recording each call; the attach is the runtime's own.
class RecordingOwners final : public IRegistrationOwners {
public:
    // The runtime is passed as a function, so it is looked up at the moment of an attach and no
    // pointer to it is held here.
    RecordingOwners(CallLog log, std::function<CompanionRuntime*()> hub) : log(std::move(log)), hub(std::move(hub)) {}

    // An entry dated exactly at the cutoff is dropped too, which puts a box removed exactly 60
    // seconds ago on the accepted side. The fake's own table shrinks with it, so a test can look
    // there for what was pruned.
    QHash<QString, Date> pruneRecentlyDeletedContainers(Date cutoff) override
    {
        deleted.removeIf([cutoff](QHash<QString, Date>::iterator entry) { return entry.value() <= cutoff; });
        return deleted;
    }
    // A missing backend is logged as "-", so the log line keeps its shape and can be compared as
    // plain text.
    QCoro::Task<void> tearDownWorker(QString containerName, std::optional<QString> backend) override
    {
        log->append(u"tearDownWorker " + containerName + u" " + backend.value_or(u"-"_s));
        co_return;
    }
    // Asking does not consume the name; removal is the separate call below. A refused registration
    // can thus learn the backend for the teardown and still leave the entry in place.
    std::optional<sandbox::ContainerEngine> pendingSandboxEngine(const QString& name) const override
    {
        return sandboxes.contains(name) ? std::optional(sandboxes.value(name)) : std::nullopt;
    }
    void removePendingSandboxName(const QString& name) override { sandboxes.remove(name); }
    // QSet::remove returns true if the name was there, so one call both answers and takes it.
    bool takePendingRemoteName(const QString& name) override { return remotes.remove(name); }
    std::optional<PendingCloudInstance> takePendingCloudInstance(const QString& name) override
    {
        const auto found = clouds.constFind(name);
        if (found == clouds.cend())
            return std::nullopt;
        // The value is copied out before the removal, because the iterator is no longer valid
        // afterwards.
        std::optional<PendingCloudInstance> taken = *found;
        clouds.remove(name);
        return taken;
    }
    void clearRemoteBoot(const QString& name) override { log->append(u"clearRemoteBoot " + name); }
    void recordHostTraffic(const QString& hostID, Date) override { log->append(u"recordHostTraffic " + hostID); }
    std::optional<QString> appleContainerExecutable() const override { return appleExecutable; }
    // Taking removes the entry, so a second question for the same name gets nothing. The plan step
    // and the digest below work the same way.
    std::optional<WorkSessionID> takePendingSession(const QString& name) override
    {
        return sessions.contains(name) ? std::optional(sessions.take(name)) : std::nullopt;
    }
    std::optional<QString> takePendingPlanStep(const QString& name) override
    {
        return steps.contains(name) ? std::optional(steps.take(name)) : std::nullopt;
    }
    std::optional<QString> takePendingPlanDigest(const QString& name) override
    {
        return digests.contains(name) ? std::optional(digests.take(name)) : std::nullopt;
    }
    // Unlike the pending names, a held workspace stays held after the question.
    bool holdsWorkspace(const QString& name) const override { return held.contains(name); }
    // Worker ids are random in these tests, so the log carries the name and leaves the id out. The
    // two methods after it do the same.
    void recordLeaseHolder(const WorkerID&, const QString& name) override { log->append(u"recordLeaseHolder " + name); }
    void setPreviewContainerName(const WorkerID&, const QString& containerName) override
    {
        log->append(u"setPreviewContainerName " + containerName);
    }
    // Logs the whole command line, the arguments joined by single spaces, then the word marker and
    // the container name, so one string comparison covers all of them.
    void addContainerTerminal(const WorkerID&, terminal::PTYWorkerHandle::Launch launch,
                              const QString& containerName) override
    {
        log->append(u"addContainerTerminal " + launch.executable + u" " + launch.args.join(u' ') + u" marker "
                    + containerName);
    }
    QCoro::Task<std::optional<WorkerID>> launchAdapter(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                       AttachRequest request) override
    {
        // Logged before either outcome, so the entry is there whether or not the attach succeeds.
        log->append(u"launchAdapter " + request.name + u" backend " + request.backend.value_or(u"-"_s) + u" as "
                    + request.preferredName.value_or(u"-"_s));
        // The hook runs while the registration is awaiting this call. Whatever it destroys is
        // already gone when the awaiting coroutine goes on.
        if (duringAttach) {
            // The runtime goes while the attach runs; nothing is attached.
            duringAttach();
            co_return std::nullopt;
        }
        // With no hook set the real attach runs, so the registry, session manager and event store
        // see what they would see outside a test.
        co_return co_await hub()->launchAdapter(std::move(adapter), std::move(request));
    }

    CallLog log;
    std::function<CompanionRuntime*()> hub;
    // Container name to the time of its removal; pruning changes it.
    QHash<QString, Date> deleted;
    QHash<QString, sandbox::ContainerEngine> sandboxes;
    QSet<QString> remotes;
    QHash<QString, PendingCloudInstance> clouds;
    // Set for a docker box as well as for an Apple one, to show that its presence alone does not
    // bring a terminal.
    std::optional<QString> appleExecutable;
    QHash<QString, WorkSessionID> sessions;
    QHash<QString, QString> steps;
    QHash<QString, QString> digests;
    QSet<QString> held;
    // Empty unless a test sets it, and then it replaces the real attach.
    std::function<void()> duringAttach;
};

// Joins a started runtime, the fake owners and a registration wired to both. The parts are rebuilt
// for each test but shared by the cases of one table, so tables use a fresh name per case and
// clear or reset what would carry over.
class ExternalRegistrationTest : public ::testing::Test, protected AttachFixture {
protected:
    void SetUp() override
    {
        // The intake is put in place before the runtime starts. The concrete pointer is kept
        // beside it because the tests read the requests it recorded.
        recordingIntake = std::make_shared<RecordingApprovalIntake>(calls);
        intake = recordingIntake;
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a
        // runtime that did not start.
        ASSERT_TRUE(startHub());
        owners = std::make_shared<RecordingOwners>(calls, [this] { return hub.get(); });
        registration = makeRegistration();
    }

    // The ports are bound after construction, through ports(). Owners, approvals and the
    // automation centre are fakes; the others are the started runtime's own parts, so a note
    // planted through the hub is the one the registration takes.
    std::unique_ptr<ExternalRegistration> makeRegistration()
    {
        auto made = std::make_unique<ExternalRegistration>(
            ExternalRegistration::Deps{.basics = {clock, *defaults}, .applicationSupport = support()});
        ExternalRegistration::Deps& ports = made->ports();
        ports.launch.bind(hub->launch());
        ports.automation.bind(hub->automation());
        ports.stores.bind(hub->stores());
        ports.fleet.bind(hub->fleet());
        ports.status.bind(hub->status());
        ports.owners.bind(owners);
        ports.approvals.bind(recordingIntake);
        ports.messaging.bind(hub->messaging());
        ports.automationCentre.bind(centre);
        ports.tasks.bind(hub->tasks());
        return made;
    }

    QString support() const { return folder.filePath(u"registration-support"_s); }
    // The folder in which a worker's staged files are expected. Tests that want an inbox, outbox
    // or contract create it before registering.
    QString staging(const QString& name) const { return SandboxPaths::stagingRoot(support()) + u'/' + name; }

    std::shared_ptr<StubHandle> handle(WorkerID id = WorkerID::random())
    {
        return std::make_shared<StubHandle>(clock, id);
    }

    // Runs the registration to its end and then judges by the registry, not by a returned value. A
    // failed start therefore reads as nullopt, while a worker that was already listed gives its id
    // whatever this call did.
    std::optional<WorkerID> registerWorker(const std::shared_ptr<StubHandle>& worker, const QString& name)
    {
        runWithin(registration->registerExternalWorker(worker, name));
        return listed(worker->workerID()) ? std::optional<WorkerID>(worker->workerID()) : std::nullopt;
    }

    // An unknown worker and a worker without metadata both read as an empty map.
    StringMap metadataOf(const WorkerID& worker) const
    {
        const std::optional<Worker> record = hub->stores().registry()->worker(worker);
        return record ? record->metadata.value_or(StringMap()) : StringMap();
    }

    // The launch failures reported to the phones, by summary, as the event store keeps them.
    QStringList launchFailures() const
    {
        QStringList summaries;
        // Reads at most the 200 latest events. Failures pile up over the cases of one test, so
        // callers compare with an earlier count or use a fresh fixture.
        for (const WorkerEvent& event : runWithin(hub->stores().store()->recentEvents(200))) {
            const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event.kind.value);
            // Other unsuccessful tasks may be in the store, so the wording of the summary is what
            // marks a launch failure.
            if (finished && !finished->success && finished->summary
                && finished->summary->startsWith(u"Couldn\u2019t launch"_s))
                summaries.append(*finished->summary);
        }
        return summaries;
    }

    // Only the calls of the registration's own fake.
    QStringList ownerCalls() const
    {
        // The approval intake writes to the same log, so entries are picked by method name. Their
        // order is kept, which lets tests compare the sequence as well as the content.
        QStringList own;
        for (const QString& call : *calls) {
            for (const char* prefix : {"tearDownWorker", "clearRemoteBoot", "recordHostTraffic", "recordLeaseHolder",
                                       "setPreviewContainerName", "addContainerTerminal", "launchAdapter"}) {
                if (call.startsWith(QString::fromLatin1(prefix)))
                    own.append(call);
            }
        }
        return own;
    }

    std::shared_ptr<RecordingApprovalIntake> recordingIntake;
    std::shared_ptr<RecordingOwners> owners;
    // Takes every webhook post it is given.
    std::shared_ptr<RecordingAutomationCentre> centre = [] {
        // The answer 202 is handed back through the webhook callback, and the last test looks for
        // that number.
        auto taking = std::make_shared<RecordingAutomationCentre>();
        taking->webhookAnswer = 202;
        return taking;
    }();
    // Declared last and so destroyed first, before the fakes and the base fixture it is bound to.
    // Tests also reset it early to play a runtime that has gone.
    std::unique_ptr<ExternalRegistration> registration;
};

TEST_F(ExternalRegistrationTest, aContainerRemovedInTheLastMinuteIsRefusedAndTornDownAgain)
{
    struct Case {
        const char* name;
        double secondsAgo;
        bool registers;
    };
    // With a cutoff 60 seconds back, 59 seconds ago lies after it and the entry stays, so the box
    // is refused. At 60 seconds the date equals the cutoff, the entry is pruned and the box
    // registers, as it does at 61.
    const QList<Case> cases{{"59 s ago", 59, false}, {"exactly 60 s ago", 60, true}, {"61 s ago", 61, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = u"box-" + QString::number(int(c.secondsAgo)) + u"-c0ffee";
        calls->clear();
        owners->deleted.insert(name, clock.now().addingSeconds(-c.secondsAgo));
        // Gives the refused box a known backend: docker becomes docker:local in the teardown
        // entry.
        owners->sandboxes.insert(name, sandbox::ContainerEngine::docker);
        hub->launch().registrationNotes().prompt.set(name, u"start"_s);
        const auto worker = handle();

        const std::optional<WorkerID> id = registerWorker(worker, name);

        if (c.registers) {
            EXPECT_EQ(id, worker->workerID());
            EXPECT_FALSE(owners->deleted.contains(name)) << "pruned to the last 60 seconds";
            EXPECT_EQ(worker->prompts, QStringList{u"start"_s});
            continue;
        }
        EXPECT_EQ(id, std::nullopt);
        // The complete list is compared, so this also shows that no attach was tried and no remote
        // boot was cleared.
        EXPECT_EQ(ownerCalls(), QStringList{u"tearDownWorker " + name + u" docker:local"});
        EXPECT_TRUE(owners->sandboxes.contains(name)) << "nothing is consumed";
        EXPECT_TRUE(hub->launch().registrationNotes().prompt.contains(name));
        EXPECT_TRUE(worker->prompts.isEmpty());
        // A refusal is not reported as a launch failure, unlike a start that throws.
        EXPECT_TRUE(launchFailures().isEmpty());
    }
}

TEST_F(ExternalRegistrationTest, theLaunchNotesBecomeTheWorkersMetadataAndPlacement)
{
    const QString executable = u"/usr/local/bin/container"_s;
    const WorkSessionID session = WorkSessionID::random();
    // One launch as a table row: record plants the notes, expected lists metadata that must be
    // present, and absent lists keys that must not be. Extra metadata is allowed, but the calls on
    // the owners must match exactly. In extraCalls, %1 stands for the worker's name.
    struct Case {
        const char* name;
        std::function<void(const QString& name)> record;
        std::optional<QString> backend;
        StringMap expected;
        QStringList absent;
        QStringList extraCalls;
    };
    const QStringList terminalKeys{u"terminal"_s, u"host"_s};
    const QList<Case> cases{
        {"a remote name runs on the cloud",
         [&](const QString& name) { owners->remotes.insert(name); },
         u"remote:cloud"_s,
         {},
         terminalKeys,
         {}},
        {"in neither pending set: no backend", [](const QString&) {}, std::nullopt, {}, terminalKeys, {}},
        {"a docker box gets no terminal",
         [&](const QString& name) {
             // The Apple executable is set here too, so the missing terminal is due to the engine
             // and not to a missing program.
             owners->sandboxes.insert(name, sandbox::ContainerEngine::docker);
             owners->appleExecutable = executable;
         },
         u"docker:local"_s,
         {},
         terminalKeys,
         {}},
        {"an Apple container box gets its terminal",
         [&](const QString& name) {
             owners->sandboxes.insert(name, sandbox::ContainerEngine::appleContainer);
             owners->appleExecutable = executable;
         },
         u"sandbox:local"_s,
         {{u"terminal"_s, u"pty"_s}, {u"host"_s, u"container"_s}},
         {},
         {u"setPreviewContainerName %1"_s,
          u"addContainerTerminal /usr/local/bin/container exec -i -t %1 bash -l marker %1"_s}},
        {"an unknown surface and an empty contract add nothing",
         [&](const QString& name) {
             LaunchIntent intent;
             // The contract id is set but empty, which is a different state from not set; both
             // must leave contractID out of the metadata.
             intent.contractID = QString();
             // Hints are keyed by the slug of the name, not by the name itself. A hint stored
             // under the raw name could be missed where the two differ.
             hub->launch().editPendingLaunchHintByName(
                 [&](LaunchService::LaunchHintsByName& hints) { hints.insert(Worker::nameSlug(name), intent); });
         },
         std::nullopt,
         {},
         {u"contractID"_s, u"launchSurface"_s},
         {}},
        {"a scheduled launch says so, with its crew size",
         [&](const QString& name) {
             LaunchIntent intent;
             intent.contractID = u"contract-9"_s;
             intent.sourceSurface = LaunchSurface::schedule;
             // Of the hint's spawn metadata the crew size is carried over and "other" is not. The
             // separate spawnMetadata note in the last row does pass its own keys on.
             intent.spawnMetadata = {{u"squadConcurrency"_s, u"3"_s}, {u"other"_s, u"x"_s}};
             hub->launch().editPendingLaunchHintByName(
                 [&](LaunchService::LaunchHintsByName& hints) { hints.insert(Worker::nameSlug(name), intent); });
         },
         std::nullopt,
         {{u"launchSurface"_s, u"schedule"_s}, {u"contractID"_s, u"contract-9"_s}, {u"squadConcurrency"_s, u"3"_s}},
         {u"other"_s},
         {}},
        {"a cloud box without a door",
         [&](const QString& name) {
             owners->clouds.insert(name, {u"hetzner"_s, u"i-42"_s, u"fsn1"_s, {}});
             owners->remotes.insert(name);
         },
         u"remote:cloud"_s,
         {{u"cloudProvider"_s, u"hetzner"_s}, {u"cloudInstanceID"_s, u"i-42"_s}, {u"cloudRegion"_s, u"fsn1"_s}},
         {u"cloudDoorGroup"_s, u"cloudDoorName"_s},
         {}},
        {"a cloud box with a door",
         [&](const QString& name) {
             CloudBoxDoor door;
             door.groupID = u"sg-1"_s;
             door.groupName = u"quillmar-door"_s;
             // The name is left out of the remotes on purpose: the cloud facts still reach the
             // metadata, yet no backend is set. The backend follows the pending names, not the
             // cloud record.
             owners->clouds.insert(name, {u"hetzner"_s, u"i-43"_s, u"fsn1"_s, door});
         },
         std::nullopt,
         {{u"cloudDoorGroup"_s, u"sg-1"_s}, {u"cloudDoorName"_s, u"quillmar-door"_s}},
         {},
         {}},
        {"every other note, a later step winning",
         [&](const QString& name) {
             RegistrationNotes& notes = hub->launch().registrationNotes();
             // solutionID is given twice, here as "base" and in its own note as "solution-5". The
             // later step must win, while recipe, given once, stays "r1".
             notes.spawnMetadata.set(name, {{u"solutionID"_s, u"base"_s}, {u"recipe"_s, u"r1"_s}});
             notes.solution.set(name, u"solution-5"_s);
             notes.runtimeHost.set(name, u"host-a"_s);
             owners->sessions.insert(name, session);
             owners->steps.insert(name, u"step-2"_s);
             QDir().mkpath(staging(name));
             QFile contract(staging(name) + u"/_contract.json");
             ASSERT_TRUE(contract.open(QIODevice::WriteOnly));
             // The file is closed when the lambda ends, so its content is on disk before the
             // registration looks for it.
             contract.write(R"({"definition": {"conversational": true}})");
         },
         std::nullopt,
         {{u"solutionID"_s, u"solution-5"_s},
          {u"recipe"_s, u"r1"_s},
          {u"runtimeHostID"_s, u"host-a"_s},
          {u"sessionID"_s, session.rawValue().toString(QUuid::WithoutBraces).toUpper()},
          {u"conversational"_s, u"true"_s},
          {u"planStepID"_s, u"step-2"_s}},
         {},
         {u"recordHostTraffic host-a"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to an element of the list, so the pointer difference is its index: the first
        // row is case-0-beef, the next case-1-beef.
        const QString name = u"case-" + QString::number(&c - cases.data()) + u"-beef";
        // The owners are shared by the rows, and an executable left from an earlier one would
        // change what this row tests.
        owners->appleExecutable.reset();
        c.record(name);
        calls->clear();
        const auto worker = handle();

        const std::optional<WorkerID> id = registerWorker(worker, name);

        ASSERT_EQ(id, worker->workerID());
        const StringMap metadata = metadataOf(*id);
        // Both sides turn a missing backend into "-", so one comparison covers the rows with and
        // without one.
        EXPECT_EQ(metadata.value(u"backend"_s, u"-"_s), c.backend.value_or(u"-"_s));
        for (auto entry = c.expected.cbegin(); entry != c.expected.cend(); ++entry)
            EXPECT_EQ(metadata.value(entry.key(), u"(none)"_s), entry.value()) << entry.key().toStdString();
        for (const QString& key : c.absent)
            EXPECT_FALSE(metadata.contains(key)) << key.toStdString();
        // One of the two handoff keys must be there whatever was planted, so it is checked for
        // every row and not listed in the table.
        EXPECT_TRUE(metadata.contains(u"handoffUnfunded"_s) || metadata.contains(u"handoffCandidates"_s));
        // The expected order is remote boot cleared, host traffic noted, attach, then preview and
        // terminal. The extra calls are therefore walked twice, once for what comes before the
        // attach and once for what follows it.
        QStringList expectedCalls{u"clearRemoteBoot " + name};
        for (const QString& call : c.extraCalls) {
            if (call.startsWith(u"recordHostTraffic"_s))
                expectedCalls.append(call);
        }
        expectedCalls.append(u"launchAdapter " + name + u" backend " + c.backend.value_or(u"-"_s) + u" as -");
        for (const QString& call : c.extraCalls) {
            // QString::arg replaces every %1 in the string, so a template may name the container
            // more than once.
            if (!call.startsWith(u"recordHostTraffic"_s))
                expectedCalls.append(call.arg(name));
        }
        EXPECT_EQ(ownerCalls(), expectedCalls);
        // The container name is checked for the box with a terminal, the one case where the
        // assembled metadata has to carry it.
        if (c.backend == u"sandbox:local"_s) {
            EXPECT_EQ(metadata.value(u"containerName"_s), name);
        }
        // Every taken note is gone: the next registration of the name carries none over.
        EXPECT_FALSE(owners->remotes.contains(name));
        EXPECT_FALSE(owners->sandboxes.contains(name));
        EXPECT_FALSE(hub->launch().pendingLaunchHintByName().contains(Worker::nameSlug(name)));
        EXPECT_FALSE(owners->clouds.contains(name));
        EXPECT_FALSE(hub->launch().registrationNotes().spawnMetadata.contains(name));
        EXPECT_TRUE(owners->sessions.isEmpty());
    }
}

// A box's worker reads as the agent the box runs, by the runtime its start noted; without a
// note the worker's own name stands.
TEST_F(ExternalRegistrationTest, aBoxsWorkerNamesTheAgentTheBoxRuns)
{
    const QList<std::pair<std::optional<QString>, QString>> cases{
        {u"claude-code"_s, u"Claude Code in a box"_s},
        {u"opencode"_s, u"OpenCode in a box"_s},
        {u"hermes"_s, u"Hermes in a box"_s},
        {u"some-agent"_s, u"some-agent in a box"_s},
        {std::nullopt, QString()},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const auto& [runtime, shown] = cases[i];
        SCOPED_TRACE(runtime.value_or(u"(none)"_s).toStdString());
        const QString name = u"box-" + QString::number(i) + u"-cafe";
        // The last row is a docker box as well, so it shows that being in a box does not change
        // the name without a runtime note.
        owners->sandboxes.insert(name, sandbox::ContainerEngine::docker);
        if (runtime)
            hub->launch().registrationNotes().runtime.set(name, *runtime);
        const auto worker = handle();
        const std::optional<WorkerID> id = registerWorker(worker, name);
        ASSERT_TRUE(id);
        const std::optional<Worker> record = hub->stores().registry()->worker(*id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->runtime, runtime ? shown : worker->manifest().name);
        EXPECT_FALSE(hub->launch().registrationNotes().runtime.contains(name));
    }
}

TEST_F(ExternalRegistrationTest, aWorkerThatDoesNotAttachIsReportedUnlessARunOrAnEvaluationOwnsIt)
{
    AutomationService& automation = hub->automation();
    struct Case {
        const char* name;
        bool automationRun;
        bool installEval;
        std::optional<QString> displayName;
    };
    // The first two rows must add one report each and the last two none, so the number of failures
    // goes 0, 1, 2, 2, 2 over the table.
    const QList<Case> cases{
        {"a plain worker, by its display name", false, false, u"Nova"_s},
        {"a plain worker, by its name", false, false, std::nullopt},
        {"an automation worker", true, false, std::nullopt},
        {"an install evaluation", false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = u"failing-" + QString::number(&c - cases.data()) + u"-d00d";
        const qsizetype failuresBefore = launchFailures().size();
        QStringList answers;
        if (c.automationRun) {
            automation.recordPendingAutomation(name, PendingAutomationRun{u"auto-1"_s, u"run-1"_s});
            // The waiting run is stored before the registration starts, and its answer is either a
            // worker id or an error. Collecting answers in a list shows a second answer as well as
            // a missing one.
            automation.storeAutomationContinuation(
                name, std::make_shared<AutomationSpawnContinuation>([&answers](AutomationSpawnContinuation::Answer answer) {
                    answers.append(std::holds_alternative<WorkerID>(answer)
                                       ? u"worker"_s
                                       : u"error " + std::get<AutomationEngineError>(answer).message());
                }));
        }
        if (c.installEval)
            hub->launch().registrationNotes().installEval.set(name, true);
        if (c.displayName)
            hub->launch().registrationNotes().displayName.set(name, *c.displayName);
        const auto worker = handle();
        worker->failStart = true;

        EXPECT_EQ(registerWorker(worker, name), std::nullopt);

        if (c.automationRun) {
            // Comparing the full list proves that the run was told exactly once.
            EXPECT_EQ(answers, QStringList{u"error automation worker was not attached"_s});
            EXPECT_FALSE(automation.pendingAutomationWorkerID().contains(name));
        }
        if (c.automationRun || c.installEval) {
            // The run or the evaluation deals with the failure itself, so no launch failure is
            // added for the phones.
            EXPECT_EQ(launchFailures().size(), failuresBefore);
            continue;
        }
        const QString label = c.displayName.value_or(name);
        // Read after the registration, since the failed attach may have set a status message. The
        // fixed sentence is expected when there is none.
        const QString detail = hub->statusMessage().value_or(u"The worker couldn\u2019t be started on your computer."_s);
        const QStringList failures = launchFailures();
        ASSERT_EQ(failures.size(), failuresBefore + 1);
        // Looks for the text anywhere in the list, so the test does not depend on the order in
        // which the store returns events. The label is Nova in the first row and failing-1-d00d in
        // the second.
        EXPECT_TRUE(failures.contains(u"Couldn\u2019t launch \u201c" + label + u"\u201d. " + detail));
    }
}

TEST_F(ExternalRegistrationTest, aLongLabelIsCutForThePhone)
{
    const QString name = u"long-label-f00d"_s;
    hub->launch().registrationNotes().displayName.set(name, QString(500, u'n'));
    const auto worker = handle();
    worker->failStart = true;
    (void)registerWorker(worker, name);
    const QStringList failures = launchFailures();
    ASSERT_EQ(failures.size(), 1);
    // The closing quote right after the 200th letter shows that 500 letters were cut to 200 with
    // nothing added in place of the rest.
    EXPECT_TRUE(failures[0].startsWith(u"Couldn\u2019t launch \u201c" + QString(200, u'n') + u"\u201d. "));
}

TEST_F(ExternalRegistrationTest, theFirstPromptIsExpectedAsItsTurnAndWithdrawnWhenItCannotBeSent)
{
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkTaskID task = WorkTaskID::random();
    struct Case {
        const char* name;
        std::optional<WorkTaskID> dispatch;
        bool failSend;
        std::optional<ExpectedTurn> turn;
    };
    // A missing turn in the last column means that nothing may be left expected for the worker
    // once the send has failed.
    const QList<Case> cases{
        {"no dispatch task: unattributed", std::nullopt, false, ExpectedTurn::unattributed()},
        {"a dispatch task", task, false, ExpectedTurn::dispatch(task)},
        {"a failing send withdraws the turn", std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = u"prompted-" + QString::number(&c - cases.data()) + u"-cafe";
        RegistrationNotes& notes = hub->launch().registrationNotes();
        notes.prompt.set(name, u"Summarise the inbox."_s);
        if (c.dispatch)
            notes.dispatchTask.set(name, *c.dispatch);
        const auto worker = handle();
        worker->failSend = c.failSend;

        const std::optional<WorkerID> id = registerWorker(worker, name);

        ASSERT_EQ(id, worker->workerID()) << "a failed send leaves the worker registered";
        // This holds for the failing row too, as the stub notes the text before it throws.
        EXPECT_EQ(worker->prompts, QStringList{u"Summarise the inbox."_s});
        EXPECT_EQ(manager->takeExpectedTurn(*id), c.turn);
        EXPECT_FALSE(notes.dispatchTask.contains(name));
    }
    // A registration without a prompt sends nothing and expects nothing.
    const auto silent = handle();
    const std::optional<WorkerID> id = registerWorker(silent, u"silent-cafe"_s);
    ASSERT_TRUE(id);
    EXPECT_TRUE(silent->prompts.isEmpty());
    // Asked by count, so a leftover turn of whatever kind would show.
    EXPECT_EQ(manager->expectedTurnCount(*id), 0);
}

// What a box's start could not give it is its own error in its conversation, beside its first
// prompt; the note is taken with the others.
TEST_F(ExternalRegistrationTest, whatTheStartCouldNotGiveIsTheWorkersOwnError)
{
    const QString name = u"keyless-cafe"_s;
    const QString trouble = u"The agent key could not be given to this box: see Settings \u25B8 Agent keys."_s;
    RegistrationNotes& notes = hub->launch().registrationNotes();
    notes.launchTrouble.set(name, trouble);
    notes.prompt.set(name, u"Summarise the inbox."_s);
    const auto worker = handle();
    const std::optional<WorkerID> id = registerWorker(worker, name);
    ASSERT_TRUE(id);
    EXPECT_FALSE(notes.launchTrouble.contains(name));
    EXPECT_EQ(worker->prompts, QStringList{u"Summarise the inbox."_s});
    // Filters by worker, so an error of another conversation is not taken for this one.
    const auto errorsOf = [&](const WorkerID& worker) {
        QStringList messages;
        for (const WorkerEvent& event : runWithin(hub->stores().store()->recentEvents(200))) {
            if (const auto* error = event.kind.as<WorkerEventKind::Error>(); error && event.workerID == worker)
                messages.append(error->message);
        }
        return messages;
    };
    // The error may reach the store after the registration has returned, so the test waits for it
    // first. The comparison after it then demands that it is there once and unchanged.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return !errorsOf(*id).isEmpty(); }));
    EXPECT_EQ(errorsOf(*id), QStringList{trouble});
}

TEST_F(ExternalRegistrationTest, aRegisteredWorkerGetsItsInboxOutboxAndBooks)
{
    const QString name = u"booked-abba"_s;
    QDir().mkpath(staging(name));
    // The outbox is a sibling of the inbox with a suffix, not a folder inside it. Both must exist
    // beforehand, since they are set for folders that are found.
    QDir().mkpath(staging(name) + u"__outbox");
    hub->launch().registrationNotes().installEval.set(name, true);
    owners->held.insert(name);
    calls->clear();

    const std::optional<WorkerID> id = registerWorker(handle(), name);

    ASSERT_TRUE(id);
    EXPECT_EQ(hub->directory().inboxByID().value(*id), staging(name));
    EXPECT_EQ(hub->directory().outboxByID().value(*id), staging(name) + u"__outbox");
    EXPECT_EQ(hub->launch().registrationNotes().installEvalNameByWorker.value(*id), name);
    // The one note here that survives: the worker is mapped to its name, and the entry under the
    // name stays as well.
    EXPECT_TRUE(hub->launch().registrationNotes().installEval.contains(name)) << "the evaluation keeps its entry";
    // Expected because the name was put among the held workspaces above.
    EXPECT_TRUE(ownerCalls().contains(u"recordLeaseHolder " + name));

    // Without the folders nothing is set.
    const std::optional<WorkerID> bare = registerWorker(handle(), u"bare-abba"_s);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(hub->directory().inboxByID().contains(*bare));
    EXPECT_FALSE(hub->directory().outboxByID().contains(*bare));

    // A registered name is the worker's own: one that is not a plain folder name gets no staging,
    // even where the folder it names exists.
    const QString outside = staging(u"climbed-abba"_s) + u"/../../outside-abba"_s; // beside the staging root
    QDir().mkpath(outside);
    QDir().mkpath(outside + u"__outbox");
    // "../outside-abba" leads to the folder just made, ".." to the parent of the staging root and
    // "." to the root itself. A check for existence alone would accept them, so the name has to be
    // judged first.
    for (const QString& climbing : {u"../outside-abba"_s, u".."_s, u"."_s}) {
        const std::optional<WorkerID> climber = registerWorker(handle(), climbing);
        // Such a name does not stop the registration; it costs the worker its staging and nothing
        // else.
        ASSERT_TRUE(climber) << climbing.toStdString();
        EXPECT_FALSE(hub->directory().inboxByID().contains(*climber)) << climbing.toStdString();
        EXPECT_FALSE(hub->directory().outboxByID().contains(*climber)) << climbing.toStdString();
    }
}

TEST_F(ExternalRegistrationTest, aListedWorkerIsReboundAndItsNotesAreStillTaken)
{
    const auto first = handle();
    const std::optional<WorkerID> id = registerWorker(first, u"rebound-1234"_s);
    ASSERT_TRUE(id);
    // Kept for comparison, because the name in the registry need not be the one passed in.
    const QString listedName = hub->stores().registry()->worker(*id)->name;

    const QString name = u"rebound-again-1234"_s;
    RegistrationNotes& notes = hub->launch().registrationNotes();
    notes.displayName.set(name, u"Renamed"_s);
    notes.solution.set(name, u"solution-x"_s);
    notes.prompt.set(name, u"carry on"_s);
    // A new handle object with the old id, like a worker that connects a second time.
    const auto again = handle(*id);

    // The id was listed before this call, so the result alone proves little. What the rebinding
    // did shows in the checks that follow.
    EXPECT_EQ(registerWorker(again, name), id);

    EXPECT_EQ(hub->stores().registry()->worker(*id)->name, listedName) << "the display name is not applied";
    EXPECT_FALSE(metadataOf(*id).contains(u"solutionID"_s)) << "nor the assembled metadata";
    EXPECT_FALSE(notes.displayName.contains(name));
    EXPECT_FALSE(notes.solution.contains(name));
    // The prompt goes out through the new handle.
    EXPECT_EQ(again->prompts, QStringList{u"carry on"_s});
}

TEST_F(ExternalRegistrationTest, theWaitingRunIsAnsweredOnceEvenWhenTheRuntimeGoesMeanwhile)
{
    const QString name = u"orphan-run-9999"_s;
    QStringList answers;
    AutomationService& automation = hub->automation();
    automation.recordPendingAutomation(name, PendingAutomationRun{u"auto-2"_s, u"run-2"_s});
    automation.storeAutomationContinuation(
        name, std::make_shared<AutomationSpawnContinuation>([&answers](AutomationSpawnContinuation::Answer answer) {
            answers.append(std::holds_alternative<WorkerID>(answer)
                               ? u"worker"_s
                               : u"error " + std::get<AutomationEngineError>(answer).message());
        }));
    // Destroys the registration in the middle of its own work. The fake owners outlive it, since
    // the fixture holds them too.
    owners->duringAttach = [this] { registration.reset(); };
    // Taken beforehand because the unique_ptr is empty once the hook has run. The pointer is used
    // for the one call below and must not be touched after it.
    ExternalRegistration* const doomed = registration.get();
    runWithin(doomed->registerExternalWorker(handle(), name));

    EXPECT_EQ(answers, QStringList{u"error automation worker was not attached"_s});
    // Whoever takes the continuation later finds it answered already.
    const std::shared_ptr<AutomationSpawnContinuation> left = automation.takeAutomationContinuation(name);
    // The answered continuation is still in the automation service here, so a later taker gets an
    // object and not null.
    ASSERT_TRUE(left);
    // Resuming returns false when an answer was already given, and the count below shows that the
    // callback did not run a second time.
    EXPECT_FALSE(left->resume(WorkerID::random()));
    EXPECT_EQ(answers.size(), 1);
}

TEST(ExternalRegistrationMetadata, anEmptyLaunchGivesNoMetadataAndLaterStepsWin)
{
    // Keys without a value are left out altogether, so a launch without notes gives an empty map
    // and not one with blank entries.
    EXPECT_TRUE(ExternalRegistration::assembleMetadata({}, u"box"_s).isEmpty());
    ExternalRegistration::TakenNotes notes;
    notes.spawnMetadata = {{u"solutionID"_s, u"base"_s}, {u"handoffCandidates"_s, u"base"_s}};
    notes.solutionID = u"mine"_s;
    notes.handoff = {{u"handoffCandidates"_s, u"claude"_s}};
    notes.containerTerminal = true;
    // The terminal flag writes the container name in a later step, so "other" from the spawn
    // metadata has to give way to "box".
    notes.spawnMetadata.insert(u"containerName"_s, u"other"_s);
    const StringMap metadata = ExternalRegistration::assembleMetadata(notes, u"box"_s);
    EXPECT_EQ(metadata.value(u"solutionID"_s), u"mine"_s);
    EXPECT_EQ(metadata.value(u"handoffCandidates"_s), u"claude"_s);
    EXPECT_EQ(metadata.value(u"containerName"_s), u"box"_s);
}

TEST_F(ExternalRegistrationTest, theGatewaysCallbacksReachTheRuntimeWhileItLives)
{
    // Fetched while the registration lives and used again after it is gone, so the callbacks must
    // cope with outliving it.
    IngestCallbacks callbacks = registration->ingestCallbacks();

    // A chat message of a worker not registered yet is kept and sent to the phones.
    const WorkerID stranger = WorkerID::random();
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.conversationID = stranger.rawValue();
    message.author = ChatMessage::Author::worker(stranger);
    message.body = ChatMessage::Body::text(u"hello from the box"_s);
    message.sentAt = clock.now();
    // Counted from here, so messages broadcast earlier do not matter.
    const qsizetype sentBefore = broadcaster->chatMessages.size();
    callbacks.onChat(message, nullptr);
    // The callback may return before its work is done, so the effects are waited for and not
    // checked at once.
    ASSERT_TRUE(waitUntil([&] { return hub->messaging().chatByWorker().value(stranger).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return broadcaster->chatMessages.size() == sentBefore + 1; }));
    EXPECT_EQ(broadcaster->chatMessages.last().id, message.id);
    EXPECT_EQ(hub->messaging().lastWorkerProseByID().value(stranger), u"hello from the box"_s);

    // An approval reaches the intake with the handle as the adapter.
    const auto worker = handle();
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    request.workerID = worker->workerID();
    callbacks.onApprovalRequest(request, worker);
    ASSERT_TRUE(waitUntil([&] { return recordingIntake->requests.size() == 1; }));
    EXPECT_EQ(recordingIntake->requests[0].id, request.id);
    EXPECT_TRUE(calls->contains(u"handleAdapterApproval Ingest"_s)) << "the handle is the adapter asked";

    // A registration runs on the main thread later.
    callbacks.onRuntimeRegistered(worker, u"called-back-4321"_s);
    ASSERT_TRUE(waitUntil([&] { return listed(worker->workerID()); }));

    // A webhook is the centre's to answer.
    EXPECT_EQ(runWithin(callbacks.onAutomationWebhook(u"auto-7"_s, u"tok"_s, "{}")), 202);
    // One post was made, recorded as its three arguments in order.
    EXPECT_EQ(centre->webhooks, QStringList{u"auto-7 tok {}"_s});

    // Once the runtime is gone nothing is reached and a webhook is answered 503.
    registration.reset();
    EXPECT_EQ(runWithin(callbacks.onAutomationWebhook(u"auto-7"_s, u"tok"_s, "{}")), 503);
    callbacks.onChat(message, nullptr);
    callbacks.onApprovalRequest(request, worker);
    callbacks.onRuntimeRegistered(handle(), u"too-late-4321"_s);
    // Gives anything the late callbacks may have queued a chance to run. Without it the counts
    // below could hold merely because that work was still waiting.
    QCoreApplication::processEvents();
    // Still the one post from before: the 503 was given without asking the centre.
    EXPECT_EQ(centre->webhooks.size(), 1);
    EXPECT_EQ(recordingIntake->requests.size(), 1);
    EXPECT_EQ(hub->messaging().chatByWorker().value(stranger).size(), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
