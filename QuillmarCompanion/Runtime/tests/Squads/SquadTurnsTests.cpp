// A crew's turns in the runtime, over the real session manager, worker directory and launch
// notes with folders in the test's own temporary folder: a member's work delivered into its
// planner's inbox, the wave check with its offer or synthesis request, a planner's answer to
// an invitation, queued members started as seats free up, the release at a member's turn end
// and the resume after a restart. The planners are recording adapters; members start into a
// recording sandboxed start.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/LocalWorkerRequest.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"
#include "QuillmarCompanion/Runtime/Hub/SquadLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadTurnEndStep.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadBriefing.h"
#include "QuillmarCore/Tasks/SquadHandoff.h"

#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "SessionFixture.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingEventFollowUp.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingSquadCards.h"
#include "support/RecordingSkillCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// These keys go on steps, not on workers. The seat number is written only from 2 up, and the wave
// key sits on the planner's own step and holds the number of the last wave offered; a step without
// it has had no offer yet.
const QString kSquadRole = u"squadRole"_s;
const QString kSquadOrdinal = u"squadOrdinal"_s;
const QString kSquadWave = u"squadWave"_s;

// A planner's runtime: every prompt recorded; the send fails while `fails` is set.
struct PlannerAdapter final : StubAgent {
    // Holds the prompts in the order they came, failed ones included, because the text is appended
    // before the failure is raised. A size of 1 with `fails` set therefore means one attempt, not
    // one delivery.
    QStringList sent;
    bool fails = false;
    QCoro::Task<> send(QString text) override
    {
        sent.append(text);
        if (fails)
            throw std::runtime_error("the agent has gone away");
        // Makes this function a coroutine although it awaits nothing, so the exception above is
        // kept in the task and comes out where the sender awaits it, not at the plain call.
        co_return;
    }
};

// Answers the service's dispatch questions without a user: every approval is granted and no member
// is spawned here. The member starts that the tests count are those recorded by the fixture's
// `sandbox`.
struct NoDispatch final : tasks::SquadDispatch {
    QCoro::Task<tasks::SquadApproval> requireSquadApproval(QString, QString, RiskLevel, WorkSessionID) override
    {
        co_return tasks::SquadApproval::approved;
    }
    QCoro::Task<bool> spawnMember(SquadMemberLaunch) override { co_return false; }
    QCoro::Task<void> log(QString) override { co_return; }
};

// The id doubles as the display name, and the work text is built from it: "dev" gives "Does the
// dev work.". Two calls with the same arguments give equal roles, which the tests use to look a
// role up in a roster and to rebuild the brief they expect.
Squad::Role crewRole(const QString& id, int instances = 4, bool plans = false)
{
    return Squad::Role(id, id, u"Does the "_s + id + u" work."_s, std::nullopt, {}, instances, plans);
}

// The lead is the same in every crew, so crews differ only in roster and bounds. `maxWaves` of 0
// means the job plans once and is offered no further wave; leaving out `maxConcurrent` sets no
// crew bound of the test's own.
Squad crewOf(QList<Squad::Role> members, int maxWaves, std::optional<int> maxConcurrent = std::nullopt)
{
    return Squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans."_s), std::move(members), maxConcurrent,
                 maxWaves);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The ASSERT macros leave the function with a plain return, which is why this helper must
    // return void. A failure here marks the test as failed but does not stop the caller, which
    // goes on to its next line.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList entries(const QString& folder)
{
    // Hidden and system entries are listed too, so a dotfile or a dangling link that was wrongly
    // copied shows up in a comparison. Sorting is case-sensitive, which puts "HANDOFF.md" before
    // "b.md". A folder that does not exist gives an empty list, the same as an empty folder.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

QString firstLine(const QString& text)
{
    // A text without a line break comes back whole, so this also works on one-line prompts.
    return text.section(u'\n', 0, 0);
}

// Fixture for the crew service on its own. It makes a `SquadService` by hand over the session
// fixture's runtime, so a test can replace the service while registry, sessions and folders live
// on. Tests build a case from workers, steps and folders with the helpers, call one service method
// to its end, then look at the files, the adapter's prompts, the step states and the log.
class SquadTurnsTest : public ::testing::Test, protected SessionFixture {
protected:
    SquadTurnsTest()
    {
        // Has to come first: makeService() below binds the fleet, the stores and the launch and
        // messaging services that belong to the opened runtime.
        openStores();
        EXPECT_TRUE(QDir().mkpath(support));
        // The planners' inboxes below are made where native workers' folders are.
        defaults->setString(LaunchService::kNativeWorkspaceBaseKey.toString(), folder.filePath(u"inboxes"_s));
        service = makeService();
    }

    // The crews' service over the fixture's stores and folders; a second one is what a restart
    // leaves: the same records on disk, nothing of the last run's memory.
    std::unique_ptr<SquadService> makeService()
    {
        // The catalogue and sandbox lambdas capture `this` and read the fixture's members when
        // they are called, so a service must not outlive the fixture. The host is reported as
        // unmeasured, which keeps the seat counts independent of the machine the tests run on.
        SquadService::Deps deps{
            .basics = {clock, *defaults},
            .applicationSupport = support,
            .catalog = [this]() -> std::shared_ptr<ICatalogMirror> { return catalog; },
            .measureHost = [] { return tasks::SquadCapacity::HostResources::unmeasured(); },
            .sandbox = [this]() -> std::shared_ptr<ISandboxSpawn> { return sandbox; },
            // No git runs here: every crew shares the lead's tree.
            .gitExecutable = folder.filePath(u"no-git"_s),
        };
        // The ports are bound after construction and before anyone uses the service. Cards,
        // dispatch and skills are new for each service, while fleet, stores and launch service are
        // shared with the one before it.
        auto made = std::make_unique<SquadService>(std::move(deps));
        made->ports().fleet.bind(fleet());
        made->ports().stores.bind(stores());
        made->ports().cards.bind(std::make_shared<RecordingSquadCards>());
        made->ports().dispatch.bind(std::make_shared<NoDispatch>());
        made->ports().skills.bind(std::make_shared<RecordingSkillCatalog>());
        // The notes hold the launch and messaging services through QPointer, which does not own
        // them and turns null if they are deleted; the runtime stays their owner.
        made->ports().notes.bind(std::make_shared<SquadLaunchNotes>(QPointer<LaunchService>(&runtime->launch()),
                                                                    QPointer<MessagingService>(&runtime->messaging())));
        return made;
    }

    // A case with the lead first, then the others, in the directory and the session.
    WorkSessionID newCase(const QList<Worker>& workers)
    {
        // The workers are listed here without a session on their records, since the session's id
        // is made only further down. Members get it afterwards through inCase() and must then be
        // listed once more.
        listWorkers(workers);
        QList<WorkerID> ids;
        for (const Worker& worker : workers)
            ids.append(worker.id);
        const WorkSessionID id = WorkSessionID::random();
        sessions->sessionOrCreate(id, u"Crew case"_s, identity->id, std::nullopt, ids, clock.now());
        return id;
    }
    // A plain worker with no crew metadata at all. The explicit lead mark is added by queueCase(),
    // so the delivery and wave tests run with a planner that carries none.
    Worker lead(const QString& name = u"lead"_s) const { return makeWorker(name); }
    Worker member(const QString& name, const QString& role, const Worker& planner, qint64 ordinal = 1) const
    {
        // The three marks tie a worker to its crew: that it is a member, which role it has, and
        // its planner's id as text. The ordinal is left out for seat 1, which is why such a member
        // is labelled "reviewer" and its second seat "reviewer#2".
        Worker made = withMetadata(withMetadata(makeWorker(name), Worker::SquadKey::member, u"1"_s),
                                   Worker::SquadKey::role, role);
        made = withMetadata(made, Worker::SquadKey::parent, uuidText(planner.id.rawValue()));
        if (ordinal >= 2)
            made = withMetadata(made, Worker::SquadKey::ordinal, QString::number(ordinal));
        return made;
    }
    Worker inCase(Worker worker, const WorkSessionID& session) const
    {
        // Returns a changed copy and touches no store. The registry keeps the old record until the
        // caller passes the result to listWorkers().
        return withMetadata(std::move(worker), u"sessionID"_s, uuidText(session.rawValue()));
    }
    // Makes a worker live: a planner with an adapter can be prompted, one without it is merely
    // listed. The returned adapter is the same object the fleet holds, so the test reads the
    // prompts from it directly.
    std::shared_ptr<PlannerAdapter> attach(const Worker& worker)
    {
        auto adapter = std::make_shared<PlannerAdapter>();
        fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker.id, AttachedRuntime{.adapter = adapter});
        });
        return adapter;
    }
    void detach(const Worker& worker)
    {
        // Takes away the adapter only. The worker's record and the folders in the directory stay,
        // so a detached planner still has an inbox; a test that plays a restart clears the folders
        // as a separate step.
        fleet().editAdapters([&](FleetService::Adapters& adapters) { adapters.remove(worker.id); });
    }
    QString inboxOf(const Worker& worker)
    {
        // The folder goes by the worker's name, not its id. Two leads both called "lead" in one
        // test therefore share one inbox folder on disk, though each has its own entry in the
        // directory.
        const QString path = folder.filePath(u"inboxes/"_s + worker.name);
        EXPECT_TRUE(QDir().mkpath(path));
        fleet().directory().setInbox(path, worker.id);
        return path;
    }
    QString outboxOf(const Worker& worker)
    {
        // Made on disk but not registered in the directory: most tests hand the path straight to
        // the delivery call. Tests where the service must find the outbox by itself call
        // setOutbox() as well. Calling this twice for one worker gives the same folder with its
        // files kept.
        const QString path = folder.filePath(u"outboxes/"_s + worker.name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    WorkTask step(const WorkSessionID& session, const QString& name, StringMap metadata = {},
                  WorkTaskStatus status = WorkTaskStatus::draft, std::optional<WorkTaskID> parent = std::nullopt,
                  std::optional<WorkerID> holder = std::nullopt)
    {
        // Moves the clock before each creation so that no two steps share a timestamp. The queue's
        // order and the choice of a worker's newest step would otherwise be left to chance.
        clock.advanceSeconds(0.01);
        std::optional<WorkTask> made =
            sessions->createTask(WorkTaskID::random(), session, parent, name, u"Do "_s + name, {}, std::nullopt,
                                 status, std::nullopt, std::nullopt,
                                 metadata.isEmpty() ? std::nullopt : std::optional(metadata), clock.now());
        EXPECT_TRUE(made);
        // The creation call is given no worker, so the holder is set by a second write. Without a
        // holder the step stays unassigned, which is what a queued crew step looks like.
        if (made && holder)
            made = sessions->updateTask(made->id, clock.now(), [&](WorkTask& t) { t.workerID = *holder; });
        // If the creation failed, the EXPECT above has recorded it and an empty step is returned,
        // so the test goes on without reading an empty optional.
        return made.value_or(WorkTask{});
    }
    // Reads the step anew. The WorkTask values kept by the tests are copies from the time of
    // creation and do not follow later changes, so every check of a status or of metadata has to
    // pass through here or the session manager.
    WorkTask task(const WorkTask& t) const { return sessions->task(t.id).value_or(WorkTask{}); }
    void setStatus(const WorkTask& t, WorkTaskStatus status)
    {
        // Gives the change a later time than the step's last one, as in step().
        clock.advanceSeconds(0.01);
        sessions->setTaskStatus(t.id, status, std::nullopt, clock.now());
    }
    // The crew's root step, the lead's, bound to a contract whose crew is `squad`.
    WorkTask crewJob(const WorkSessionID& session, const Worker& holder, const Squad& squad,
                     StringMap more = {}, WorkTaskStatus status = WorkTaskStatus::draft)
    {
        // The roster reaches the service by a detour: the contract goes into the catalogue and the
        // step carries only its id under "contractID". The service looks the crew up there when it
        // needs it.
        JobContract contract;
        contract.squad = squad;
        // The number of contracts before the insert makes the id, "crew-0" and then "crew-1", so
        // each job of a test gets its own roster. A "contractID" passed in `more` would be
        // replaced.
        const QString id = u"crew-"_s + QString::number(catalog->contracts.size());
        catalog->contracts.insert(id, contract);
        more.insert(u"contractID"_s, id);
        return step(session, u"Plan"_s, more, status, std::nullopt, holder.id);
    }

    // `folder` belongs to the fixture base, which is built before this member, so the path can be
    // formed in the initialiser.
    QString support = folder.filePath(u"support"_s);
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    std::shared_ptr<RecordingSandboxSpawn> sandbox = std::make_shared<RecordingSandboxSpawn>();
    // Declared last among the members. Members are destroyed in reverse order, so the service goes
    // before `catalog` and `sandbox`, which its lambdas read.
    std::unique_ptr<SquadService> service;
};

// --- Delivery of a member's work.

TEST_F(SquadTurnsTest, aMembersRegularFilesReachItsPlannersInboxUnderItsSeatAndThePlannerIsToldOnce)
{
    // One planner and one inbox serve both passes of the loop below, which is what makes the seat
    // folders and the turn count of the two members comparable.
    const Worker planner = lead();
    const std::shared_ptr<PlannerAdapter> adapter = attach(planner);
    const QString inbox = inboxOf(planner);
    // Something the member must not reach through its outbox.
    const QString secret = folder.filePath(u"dot-ssh"_s);
    writeFile(secret + u"/id_ed25519"_s, "private key");
    struct Case {
        qint64 ordinal;
        QString key;
        QString label;
    };
    // Seat 2 runs before seat 1. The first must land in "squad/reviewer-2" and the second in
    // "squad/reviewer", so the seat number shows in the folder name from 2 up only.
    for (const Case& c : QList<Case>{{2, u"squad/reviewer-2"_s, u"reviewer#2"_s}, {1, u"squad/reviewer"_s, u"reviewer"_s}}) {
        SCOPED_TRACE(c.key.toStdString());
        const Worker sent = member(u"reviewer-"_s + QString::number(c.ordinal), u"reviewer"_s, planner, c.ordinal);
        const WorkSessionID session = newCase({planner, sent});
        const Worker listed = inCase(sent, session);
        listWorkers({listed});
        // The outbox gets eight entries, of which four may go: the three .md files and the
        // handoff. The dotfile, the sub-folder and the two links must stay behind.
        const QString outbox = outboxOf(sent);
        writeFile(outbox + u"/c.md"_s, "c");
        writeFile(outbox + u"/A.md"_s, "a");
        writeFile(outbox + u"/b.md"_s, "b");
        writeFile(outbox + u"/.draft"_s, "hidden");
        writeFile(outbox + u"/HANDOFF.md"_s, "## Done\nReviewed the routes.\n## Concerns:\nNone.\n");
        writeFile(outbox + u"/notes/inner.md"_s, "nested");
        // One link leads to a folder and the other to a file. A copy that followed either would
        // put the key's content into the planner's inbox.
        ASSERT_TRUE(QFile::link(secret, outbox + u"/ssh"_s));
        ASSERT_TRUE(QFile::link(secret + u"/id_ed25519"_s, outbox + u"/key"_s));
        // An earlier delivery of the same member goes as a whole.
        writeFile(inbox + u'/' + c.key + u"/old.md"_s, "from the first turn");
        // The adapter is shared by both passes, so without this the second pass would count the
        // first pass's prompt too.
        adapter->sent.clear();
        RuntimeLogCapture log;

        runWithin(service->deliverSquadMemberOutbox(sent.id, outbox), std::chrono::seconds(30));

        // The exact list also proves that "old.md" is gone: the seat folder is replaced as a whole
        // and not merged with the earlier delivery.
        EXPECT_EQ(entries(inbox + u'/' + c.key), (QStringList{u"A.md"_s, u"HANDOFF.md"_s, u"b.md"_s, u"c.md"_s}));
        EXPECT_TRUE(log.lines.contains(u"info squad: delivered 4 file(s) from "_s + c.label + u" to its planner"_s))
            << log.lines.join(u'\n').toStdString();
        ASSERT_EQ(adapter->sent.size(), 1);
        // The report names the seat, the delivered files and the handoff's sections. The heading
        // "## Concerns:" is written with a colon in the file and still comes out as
        // "**Concerns:**" with a single one. The last line gives the folder relative to the
        // planner's inbox.
        EXPECT_EQ(adapter->sent.first(), u"### reviewer"_s + (c.ordinal >= 2 ? u"#2"_s : QString())
                                             + u"\nDelivered: A.md, HANDOFF.md, b.md, c.md\n**Done:** Reviewed the "
                                               u"routes.\n**Concerns:** None.\n\nIts files are in ./"_s
                                             + c.key + u"/."_s);
        // The count adds up over the loop because the planner stays the same: seat 2 runs first
        // and leaves 1, seat 1 runs second and leaves 2.
        EXPECT_EQ(sessions->expectedTurnCount(planner.id), c.ordinal >= 2 ? 1 : 2);
    }
    // Removing or replacing entries must act on the links themselves, never on what they lead to.
    EXPECT_TRUE(QFileInfo::exists(secret + u"/id_ed25519"_s));
}

// Five deliveries in a row, each with a different thing absent or broken: no planner, no files, no
// live planner, a failing prompt, a link in the way. The last four reuse one member and one
// outbox, which works because a delivery copies files and leaves the outbox as it was.
TEST_F(SquadTurnsTest, aDeliveryWithoutPlannerFilesOrLivePlannerSaysSoAndCopiesOnlyWhatIt)
{
    const Worker planner = lead();
    const QString inbox = inboxOf(planner);
    RuntimeLogCapture log;

    // "squadParent" names a worker nobody knows, and every other worker is a member: no planner.
    Worker orphan = member(u"orphan"_s, u"writer"_s, makeWorker(u"gone"_s));
    // The planner is not put into this case on purpose. With it as a non-member in the case, the
    // orphan could still be matched to it.
    const Worker otherMember = member(u"other"_s, u"writer"_s, planner, 2);
    const WorkSessionID lonely = newCase({orphan, otherMember});
    orphan = inCase(orphan, lonely);
    listWorkers({orphan});
    const QString orphanOutbox = outboxOf(orphan);
    writeFile(orphanOutbox + u"/draft.md"_s, "x");
    runWithin(service->deliverSquadMemberOutbox(orphan.id, orphanOutbox));
    EXPECT_TRUE(log.lines.contains(
        u"critical squad: writer finished but its planner has no inbox — its files stay in its own outbox"_s));
    // Without an inbox to write to, the outbox is the only place that holds the work, so it must
    // be left untouched.
    EXPECT_EQ(entries(orphanOutbox), QStringList{u"draft.md"_s});

    // A sub-folder only: nothing delivered, the planner not told.
    const std::shared_ptr<PlannerAdapter> adapter = attach(planner);
    Worker foldersOnly = member(u"folders"_s, u"tester"_s, planner);
    const WorkSessionID session = newCase({planner, foldersOnly});
    foldersOnly = inCase(foldersOnly, session);
    listWorkers({foldersOnly});
    const QString outbox = outboxOf(foldersOnly);
    // Only files directly in the outbox are delivered. This one lies a level down, so the delivery
    // counts as empty.
    writeFile(outbox + u"/results/report.md"_s, "inside a folder");
    runWithin(service->deliverSquadMemberOutbox(foldersOnly.id, outbox));
    EXPECT_TRUE(log.lines.contains(u"info squad: tester finished with nothing in its outbox"_s));
    EXPECT_TRUE(adapter->sent.isEmpty());
    EXPECT_EQ(sessions->expectedTurnCount(planner.id), 0);
    // An empty list is accepted whether the seat folder was made empty or not made at all.
    EXPECT_EQ(entries(inbox + u"/squad/tester"_s), QStringList{});

    // Listed but not live: the copies wait, no message and no expected turn.
    detach(planner);
    writeFile(outbox + u"/found.md"_s, "found");
    runWithin(service->deliverSquadMemberOutbox(foldersOnly.id, outbox));
    // The inbox is still known after the detach, so the file is copied even though nobody can be
    // prompted. The planner finds it there once it is live again.
    EXPECT_EQ(entries(inbox + u"/squad/tester"_s), QStringList{u"found.md"_s});
    EXPECT_EQ(sessions->expectedTurnCount(planner.id), 0);

    // A failing send takes its expected turn back and says the report did not go.
    const std::shared_ptr<PlannerAdapter> failing = attach(planner);
    failing->fails = true;
    runWithin(service->deliverSquadMemberOutbox(foldersOnly.id, outbox));
    // The attempt is recorded because the adapter appends before it throws.
    EXPECT_EQ(failing->sent.size(), 1);
    // A turn is expected before the prompt goes out and taken back when it fails. Left at 1, the
    // count would wait for a turn that no prompt can bring about.
    EXPECT_EQ(sessions->expectedTurnCount(planner.id), 0);
    EXPECT_TRUE(log.lines.contains(
        u"warning squad: the report of tester was not delivered to its planner: the agent has gone away"_s));

    // A "squad" in the planner's inbox that is a link is never written through.
    const QString elsewhere = folder.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The real folder from the deliveries above has to go first, since a link cannot be made over
    // an existing entry.
    ASSERT_TRUE(QDir(inbox + u"/squad"_s).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, inbox + u"/squad"_s));
    runWithin(service->deliverSquadMemberOutbox(foldersOnly.id, outbox));
    // The target of the link stays empty: the delivery stops at the link and does not write
    // through it.
    EXPECT_EQ(entries(elsewhere), QStringList{});
    // "Not a directory" is the system's own text for ENOTDIR, so the link is refused by the file
    // system call that opens the folder and the error is passed on as it is.
    EXPECT_TRUE(log.lines.contains(u"critical squad: couldn't deliver tester's work: Not a directory"_s))
        << log.lines.join(u'\n').toStdString();
}

// Two limits of a delivery: what counts as a readable handoff, and what happens when some files
// cannot be copied or there are very many. In each of them the member's delivery still goes
// through and the report tells what is lacking.
TEST_F(SquadTurnsTest, aCopyThatFailsIsReportedNotListedAndAHandoverThatIsNoSmallTextIsNone)
{
    const Worker planner = lead();
    const std::shared_ptr<PlannerAdapter> adapter = attach(planner);
    const QString inbox = inboxOf(planner);
    Worker writer = member(u"writer"_s, u"writer"_s, planner);
    const WorkSessionID session = newCase({planner, writer});
    writer = inCase(writer, session);
    listWorkers({writer});
    const QString outbox = outboxOf(writer);
    struct Case {
        QByteArray handoff;
        QString logged;
    };
    // The first case is one byte over the limit. The second holds two bytes that never occur in
    // UTF-8. The third is given with an explicit length, because a C string would end at the NUL;
    // a NUL byte alone is enough for the file to be refused as text.
    for (const Case& c : QList<Case>{
             {QByteArray(tasks::SquadHandoff::maxFileBytes + 1, 'a'), u"is larger than 256 KiB"_s},
             {QByteArray("## Done\n\xff\xfe not text"), u"is not UTF-8 text"_s},
             {QByteArray("## Done\nall\0 of it", 17), u"is not UTF-8 text"_s}}) {
        SCOPED_TRACE(c.logged.toStdString());
        writeFile(outbox + u"/HANDOFF.md"_s, c.handoff);
        adapter->sent.clear();
        RuntimeLogCapture log;
        runWithin(service->deliverSquadMemberOutbox(writer.id, outbox));
        ASSERT_EQ(adapter->sent.size(), 1);
        // The third line of the report, after the heading and the line of delivered files. The
        // file is still passed on; only its text is not quoted.
        EXPECT_EQ(adapter->sent.first().section(u'\n', 2, 2), u"Wrote no handoff."_s);
        EXPECT_TRUE(log.lines.contains(u"warning squad: writer's HANDOFF.md "_s + c.logged
                                       + u" — its report says it wrote no handoff"_s))
            << log.lines.join(u'\n').toStdString();
    }

    // A file too large for the process's file size limit cannot be copied: it is counted,
    // never listed, and the files beside it still go.
    QFile::remove(outbox + u"/HANDOFF.md"_s);
    writeFile(outbox + u"/small.md"_s, "small");
    // Written before the limit is lowered further down, as the test itself could not write eight
    // MiB afterwards.
    writeFile(outbox + u"/large.bin"_s, QByteArray(8 * 1024 * 1024, 'x'));
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and that is the failure the delivery has to
    // handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    // Lowers the soft limit only, so the process may raise it back without special rights. Four
    // MiB lies between "small.md" and the eight MiB of "large.bin".
    limited.rlim_cur = 4 * 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    adapter->sent.clear();
    RuntimeLogCapture log;
    // The delivery alone runs under the lowered limit. The limit and the signal handler hold for
    // the whole process, so both are put back before the ASSERT further down, which could leave
    // the test early.
    runWithin(service->deliverSquadMemberOutbox(writer.id, outbox), std::chrono::seconds(30));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    // The cut-off copy of "large.bin" must not remain: a planner could take a partial file for the
    // whole one.
    EXPECT_EQ(entries(inbox + u"/squad/writer"_s), QStringList{u"small.md"_s});
    EXPECT_TRUE(log.lines.contains(u"info squad: delivered 1 file(s) from writer to its planner"_s));
    EXPECT_TRUE(log.lines.contains(
        u"critical squad: 1 file(s) of writer could not be copied to its planner — they stay in its own outbox"_s));
    ASSERT_EQ(adapter->sent.size(), 1);
    EXPECT_EQ(adapter->sent.first(), u"### writer\nDelivered: small.md\n1 file(s) could not be copied.\nWrote no "
                                     u"handoff.\n\nIts files are in ./squad/writer/."_s);

    // Two thousand files all go; the report names the first eight.
    QFile::remove(outbox + u"/small.md"_s);
    QFile::remove(outbox + u"/large.bin"_s);
    // The numbers are padded to four digits, "f0000" to "f1999", so that sorting by name gives the
    // same order as counting. Without the padding "f10" would come before "f2" and the first eight
    // names would differ.
    for (int i = 0; i < 2000; ++i)
        writeFile(outbox + u"/f"_s + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) + u".txt"_s, "x");
    adapter->sent.clear();
    runWithin(service->deliverSquadMemberOutbox(writer.id, outbox), std::chrono::seconds(60));
    // Exactly 2000, so "small.md" from the delivery before is gone from the seat folder as well.
    EXPECT_EQ(entries(inbox + u"/squad/writer"_s).size(), 2000);
    ASSERT_EQ(adapter->sent.size(), 1);
    // Eight names are spelled out and the rest counted: 2000 - 8 = 1992.
    EXPECT_EQ(adapter->sent.first().section(u'\n', 1, 1),
              u"Delivered: f0000.txt, f0001.txt, f0002.txt, f0003.txt, f0004.txt, f0005.txt, f0006.txt, f0007.txt and "
              u"1992 more"_s);
}

// --- Waves.

struct WaveCrew {
    WorkSessionID session;
    Worker planner;
    std::shared_ptr<PlannerAdapter> adapter;
    QString inbox;
    // The planner's own root step. All of `steps` lie directly under it, and the wave number and
    // the planning state are kept on it.
    WorkTask job;
    // `members` and `steps` run in parallel: members[i] holds steps[i]. The planner is in neither
    // list. The steps are copies from the time of creation, so their state has to be read with
    // task().
    QList<Worker> members;
    QList<WorkTask> steps;
};

// Adds a ready-made crew whose steps are all running. A test then settles the steps one by one and
// calls the wave check or the planner's turn end, where the service decides whether the planner is
// prompted.
class SquadWavesTest : public SquadTurnsTest {
protected:
    // A lead planning `Plan`, and one member with its step under it for each role given.
    WaveCrew crew(int maxWaves, const QStringList& roles, StringMap jobMetadata = {})
    {
        WaveCrew made;
        made.planner = lead();
        made.adapter = attach(made.planner);
        made.inbox = inboxOf(made.planner);
        QList<Worker> workers{made.planner};
        QList<Squad::Role> roster;
        for (qsizetype i = 0; i < roles.size(); ++i) {
            workers.append(member(u"member-"_s + QString::number(i), roles[i], made.planner));
            // A role given twice brings two members but one roster entry, found by comparing whole
            // roles.
            if (!roster.contains(crewRole(roles[i])))
                roster.append(crewRole(roles[i]));
        }
        made.session = newCase(workers);
        made.job = crewJob(made.session, made.planner, crewOf(roster, maxWaves), jobMetadata);
        for (qsizetype i = 0; i < roles.size(); ++i) {
            // Index 0 of `workers` is the planner, so role i belongs to worker i + 1.
            const Worker listed = inCase(workers[i + 1], made.session);
            listWorkers({listed});
            made.members.append(listed);
            made.steps.append(step(made.session, u"Part "_s + QString::number(i), {{kSquadRole, roles[i]}},
                                   WorkTaskStatus::running, made.job.id, listed.id));
        }
        return made;
    }
    // The check is started from a member, as at its turn end. The service finds the crew's parent
    // step from there.
    void advance(const Worker& member) { runWithin(service->advanceSquadWave(member.id), std::chrono::seconds(30)); }
};

TEST_F(SquadWavesTest, theLastStepInOffersTheNextWaveOrAsksForTheSynthesisWithTheExactFirstLines)
{
    struct Case {
        int maxWaves;
        QString wave;
        QString firstLine;
        QString logged;
        QString waveAfter;
        WorkTaskStatus statusAfter;
    };
    // A missing wave with two allowed offers wave 1 and sets the step to planning. With none
    // allowed, or with wave 2 of 2 already recorded, the synthesis is asked for and the step keeps
    // its draft status. "abc" and "-1" are not usable wave numbers and count as none, so wave 1 is
    // offered and overwrites them.
    for (const Case& c : QList<Case>{
             {2, QString(), u"All 3 handoffs are in. This was wave 1 of 2."_s,
              u"info squad: crew under Plan is in — wave 1 of 2 offered"_s, u"1"_s, WorkTaskStatus::planning},
             {0, QString(), u"All 3 handoffs are in. This job plans once."_s,
              u"info squad: crew under Plan is in and its waves are spent — asked for the synthesis"_s, QString(),
              WorkTaskStatus::draft},
             {2, u"2"_s, u"All 3 handoffs are in. That was wave 2 of 2, the last one."_s,
              u"info squad: crew under Plan is in and its waves are spent — asked for the synthesis"_s, u"2"_s,
              WorkTaskStatus::draft},
             {1, u"abc"_s, u"All 3 handoffs are in. This was wave 1 of 1."_s,
              u"info squad: crew under Plan is in — wave 1 of 1 offered"_s, u"1"_s, WorkTaskStatus::planning},
             {1, u"-1"_s, u"All 3 handoffs are in. This was wave 1 of 1."_s,
              u"info squad: crew under Plan is in — wave 1 of 1 offered"_s, u"1"_s, WorkTaskStatus::planning}}) {
        SCOPED_TRACE(QString(QString::number(c.maxWaves) + u" / "_s + c.wave).toStdString());
        StringMap metadata;
        // An empty string in the table stands for no key at all on the step, not for a key with an
        // empty value.
        if (!c.wave.isEmpty())
            metadata.insert(kSquadWave, c.wave);
        const WaveCrew made = crew(c.maxWaves, {u"writer"_s, u"tester"_s, u"reviewer"_s}, metadata);
        RuntimeLogCapture log;
        // One still running: nothing happens, nothing is said.
        setStatus(made.steps[0], WorkTaskStatus::done);
        // A failed step is settled like a finished one. Two of three are in now, and the third,
        // still running, is what holds the check back.
        setStatus(made.steps[1], WorkTaskStatus::failed);
        advance(made.members[1]);
        EXPECT_TRUE(made.adapter->sent.isEmpty());
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
        // The last one in: failed and cancelled count as in.
        setStatus(made.steps[2], WorkTaskStatus::cancelled);
        // Counted just before the call, because the setup has caused snapshots of its own. The
        // comparison at the end then shows exactly one more.
        const qsizetype snapshots = broadcaster->snapshots.size();
        advance(made.members[2]);
        ASSERT_EQ(made.adapter->sent.size(), 1);
        EXPECT_EQ(firstLine(made.adapter->sent.first()), c.firstLine);
        EXPECT_TRUE(log.lines.contains(c.logged)) << log.lines.join(u'\n').toStdString();
        const WorkTask job = task(made.job);
        EXPECT_EQ(job.metadata.value_or(StringMap{}).value(kSquadWave), c.waveAfter);
        EXPECT_EQ(job.status, c.statusAfter);
        // The offer and the synthesis request are both prompts the planner will answer, so each
        // leaves one expected turn.
        EXPECT_EQ(sessions->expectedTurnCount(made.planner.id), 1);
        EXPECT_EQ(broadcaster->snapshots.size(), snapshots + 1) << "the registry is synced";
    }
}

// The whole crew has to be in, and "whole" means every step under the job, with or without a
// worker or a role. Who gets a section in the report is a separate question that depends on the
// role.
TEST_F(SquadWavesTest, unfinishedQueuedAndRolelessStepsHoldTheCrewAndOnlyRoledStepsReport)
{
    WaveCrew made = crew(2, {u"review"_s});
    setStatus(made.steps[0], WorkTaskStatus::done);
    // A second review seat, queued with no worker, and a step without a role.
    const WorkTask queued = step(made.session, u"Second look"_s, {{kSquadRole, u"review"_s}, {kSquadOrdinal, u"2"_s}},
                                 WorkTaskStatus::queued, made.job.id);
    // It has no role and no worker, so it will get no section in the report, and still the check
    // waits for it.
    const WorkTask plain = step(made.session, u"By hand"_s, {}, WorkTaskStatus::running, made.job.id);
    advance(made.members[0]);
    EXPECT_TRUE(made.adapter->sent.isEmpty()) << "a queued step no worker holds is not in";
    setStatus(queued, WorkTaskStatus::done);
    advance(made.members[0]);
    EXPECT_TRUE(made.adapter->sent.isEmpty()) << "a step without a role holds the crew back";
    setStatus(plain, WorkTaskStatus::done);
    // The folders the reports read: a hidden file is not named; ordinal 2 reads review-2.
    writeFile(made.inbox + u"/squad/review/notes.md"_s, "n");
    // Hidden files are passed over in the report's list even though this one was planted in the
    // inbox directly and not through a delivery.
    writeFile(made.inbox + u"/squad/review/.hidden"_s, "h");
    writeFile(made.inbox + u"/squad/review/HANDOFF.md"_s, "Looked at it all.");
    writeFile(made.inbox + u"/squad/review-2/second.md"_s, "s");
    advance(made.members[0]);
    ASSERT_EQ(made.adapter->sent.size(), 1);
    EXPECT_EQ(made.adapter->sent.first(),
              u"All 3 handoffs are in. This was wave 1 of 2.\n\n"
              u"### review\nDelivered: HANDOFF.md, notes.md\nLooked at it all.\n"
              u"### review#2\nDelivered: second.md\nWrote no handoff.\n\n"_s
                  + made.adapter->sent.first().section(u'\n', 9));
    EXPECT_TRUE(made.adapter->sent.first().endsWith(u"If nothing is missing, say so and finish."_s));

    // One step alone: "1 handoff is in."
    const WaveCrew single = crew(0, {u"solo"_s});
    // The wording changes for a single step: "1 handoff is" instead of "handoffs are".
    setStatus(single.steps[0], WorkTaskStatus::done);
    advance(single.members[0]);
    ASSERT_EQ(single.adapter->sent.size(), 1);
    EXPECT_EQ(firstLine(single.adapter->sent.first()), u"1 handoff is in. This job plans once."_s);
}

// Two ways in which the planner does not get the news. With no adapter nothing is changed on the
// job; with an adapter that fails, the wave is already recorded when the prompt goes out and stays
// so.
TEST_F(SquadWavesTest, aPlannerThatIsGoneIsOnlyLoggedAndAFailedOfferKeepsItsWaveButNotItsTurn)
{
    const WaveCrew gone = crew(2, {u"writer"_s});
    detach(gone.planner);
    setStatus(gone.steps[0], WorkTaskStatus::done);
    RuntimeLogCapture log;
    advance(gone.members[0]);
    EXPECT_EQ(log.lines, QStringList{u"info squad: the crew under Plan is in, but its planner is no longer here to be "
                                     u"told"_s});
    // No wave was spent on a planner that could not be asked: the key is still absent and the step
    // still a draft.
    EXPECT_EQ(task(gone.job).metadata.value_or(StringMap{}).value(kSquadWave), QString());
    EXPECT_EQ(task(gone.job).status, WorkTaskStatus::draft);

    // The log capture from the first half is still running, so the checks below look for single
    // lines and do not compare the whole log.
    const WaveCrew failing = crew(2, {u"writer"_s});
    failing.adapter->fails = true;
    setStatus(failing.steps[0], WorkTaskStatus::done);
    advance(failing.members[0]);
    // The expected turn is the one thing undone after the failure, since no turn can follow a
    // prompt that did not arrive.
    EXPECT_EQ(sessions->expectedTurnCount(failing.planner.id), 0);
    EXPECT_EQ(task(failing.job).metadata.value_or(StringMap{}).value(kSquadWave), u"1"_s);
    EXPECT_EQ(task(failing.job).status, WorkTaskStatus::planning);
    EXPECT_TRUE(log.lines.contains(
        u"warning squad: crew under Plan is in — the offer of wave 1 of 2 was not delivered: the agent has gone away"_s));
    // The success line must not appear beside the warning, so it may be written only after the
    // prompt has gone through.
    EXPECT_FALSE(log.lines.contains(u"info squad: crew under Plan is in — wave 1 of 2 offered"_s));
}

// --- A planner's turn end.

TEST_F(SquadWavesTest, anInvitedPlannerWithoutAPlanIsClosedAndAskedForItsSynthesis)
{
    struct Case {
        QString wave;
        WorkTaskStatus status;
        bool planApplied;
        bool closes;
    };
    // An invitation is open when the step is planning and has a wave number; it closes when the
    // turn then ends without a plan. The other three cases each change one of these conditions,
    // and any of them is enough to leave the step alone and say nothing.
    for (const Case& c : QList<Case>{{u"1"_s, WorkTaskStatus::planning, false, true},
                                     {u"1"_s, WorkTaskStatus::planning, true, false},
                                     {QString(), WorkTaskStatus::planning, false, false},
                                     {u"1"_s, WorkTaskStatus::running, false, false}}) {
        SCOPED_TRACE(QString(c.wave + u" "_s + rawValue(c.status) + (c.planApplied ? u" plan"_s : u""_s)).toStdString());
        StringMap metadata;
        if (!c.wave.isEmpty())
            metadata.insert(kSquadWave, c.wave);
        WaveCrew made = crew(2, {u"writer"_s}, metadata);
        setStatus(made.steps[0], WorkTaskStatus::done);
        setStatus(made.job, c.status);
        RuntimeLogCapture log;
        // Plays the end of the planner's turn. The flag tells whether a plan came out of that
        // turn.
        runWithin(service->squadPlannerTurnEnded(made.planner.id, c.planApplied), std::chrono::seconds(30));
        if (!c.closes) {
            EXPECT_EQ(task(made.job).status, c.status);
            EXPECT_TRUE(made.adapter->sent.isEmpty());
            EXPECT_TRUE(log.lines.isEmpty());
            continue;
        }
        EXPECT_EQ(task(made.job).status, WorkTaskStatus::draft);
        EXPECT_EQ(log.lines, QStringList{u"info squad: Plan was invited to amend and wrote no plan — the invitation "
                                         u"is closed"_s});
        ASSERT_EQ(made.adapter->sent.size(), 1);
        // The crew allows two waves, yet wave 1 is called the last one: a planner that declines
        // the invitation gives up the waves that are left.
        EXPECT_EQ(firstLine(made.adapter->sent.first()), u"1 handoff is in. That was wave 1 of 2, the last one."_s);
        EXPECT_EQ(sessions->expectedTurnCount(made.planner.id), 1);

        // Stopped before its invitation closes: draft and the line, but no message.
        WaveCrew stopped = crew(2, {u"writer"_s}, metadata);
        setStatus(stopped.job, WorkTaskStatus::planning);
        detach(stopped.planner);
        runWithin(service->squadPlannerTurnEnded(stopped.planner.id, false), std::chrono::seconds(30));
        // The step leaves planning even though nobody can be prompted. Otherwise a stopped planner
        // would keep an invitation open with no turn left to close it.
        EXPECT_EQ(task(stopped.job).status, WorkTaskStatus::draft);
        EXPECT_TRUE(stopped.adapter->sent.isEmpty());
    }
}

// A member may itself plan a slice of the work and lead members of its own. It is then a planner
// for its own step and a member for the lead's, and the two must not be mixed up.
TEST_F(SquadWavesTest, aPlanningMemberIsJudgedByItsOwnStepAndReportedFromItsOwnInbox)
{
    WaveCrew made = crew(2, {u"architect"_s});
    const Worker subLead = made.members[0];
    const std::shared_ptr<PlannerAdapter> subAdapter = attach(subLead);
    // A folder apart from the lead's inbox. The report below has to read from here, as that is
    // where the sub-member's file lies.
    const QString subInbox = inboxOf(subLead);
    // Its own slice, planning after an invitation, with one member of its own done.
    const WorkTask own = made.steps[0];
    ASSERT_TRUE(sessions->setTaskMetadata(own.id, kSquadWave, u"1"_s, clock.now()));
    setStatus(own, WorkTaskStatus::planning);
    step(made.session, u"Sub part"_s, {{kSquadRole, u"coder"_s}}, WorkTaskStatus::done, own.id);
    writeFile(subInbox + u"/squad/coder/code.md"_s, "c");
    // The lead's step is put into the same state as the member's, planning with wave 1, so a
    // service that judged the wrong step would close this one and be caught.
    setStatus(made.job, WorkTaskStatus::planning);
    ASSERT_TRUE(sessions->setTaskMetadata(made.job.id, kSquadWave, u"1"_s, clock.now()));

    runWithin(service->squadPlannerTurnEnded(subLead.id, false), std::chrono::seconds(30));
    EXPECT_EQ(task(own).status, WorkTaskStatus::draft);
    EXPECT_EQ(task(made.job).status, WorkTaskStatus::planning) << "the lead's step is not the member's";
    ASSERT_EQ(subAdapter->sent.size(), 1);
    // "code.md" exists in the sub-lead's inbox alone, so naming it proves which folder was read.
    EXPECT_TRUE(subAdapter->sent.first().contains(u"### coder\nDelivered: code.md\n"_s));
    EXPECT_TRUE(made.adapter->sent.isEmpty());
}

// --- Queued members.

class SquadQueueTest : public SquadTurnsTest {
protected:
    // What the queue helpers need to know of a crew. The planner's adapter is not kept, so a test
    // that wants to read prompts attaches a new one.
    struct QueueCase {
        WorkSessionID session;
        Worker planner;
        WorkTask job;
    };
    // A live lead and its crew job; the queued steps are added by each test.
    QueueCase queueCase(const Squad& squad)
    {
        QueueCase made;
        // Carries the explicit lead mark, unlike the planner of the wave tests; the resume looks
        // for it when no worker of the case is live.
        made.planner = withMetadata(lead(), Worker::SquadKey::lead, u"1"_s);
        attach(made.planner);
        made.session = newCase({made.planner});
        made.job = crewJob(made.session, made.planner, squad);
        return made;
    }
    WorkTask queued(const QueueCase& c, const QString& name, const QString& role, qint64 ordinal = 1)
    {
        // A queued seat is a step with a role and no worker. The ordinal is left out for seat 1,
        // as on the member's own record.
        StringMap seat{{kSquadRole, role}};
        if (ordinal >= 2)
            seat.insert(kSquadOrdinal, QString::number(ordinal));
        return step(c.session, name, seat, WorkTaskStatus::queued, c.job.id);
    }
    // A member running `role` on a step of its own.
    Worker running(const QueueCase& c, const QString& name, const QString& role,
                   WorkTaskStatus status = WorkTaskStatus::running)
    {
        // The worker is listed but not attached, so it counts as working through its unfinished
        // step alone. With `status` done, the same helper gives a member that has ended and left
        // its seat.
        const Worker made = inCase(member(name, role, c.planner), c.session);
        listWorkers({made});
        step(c.session, name + u" step"_s, {{kSquadRole, role}}, status, c.job.id, made.id);
        return made;
    }
    void startNext(const QueueCase& c, std::optional<WorkerID> released = std::nullopt)
    {
        // `released` names a member whose seat counts as free although its step is unfinished;
        // left out, all seats count as they stand.
        runWithin(service->startQueuedSquadMember(c.session, released), std::chrono::seconds(30));
    }
    QStringList spawnedNames() const
    {
        QStringList names;
        // A start without a display name is kept as an empty string, so the length of the list
        // always matches the number of starts.
        for (const SandboxedSpawn& spawn : sandbox->spawns)
            names.append(spawn.displayName.value_or(QString()));
        return names;
    }
};

// A start is held back by two bounds, the crew's limit and the role's instances, and a start under
// way counts before its worker exists. Being held back is normal and therefore not logged.
TEST_F(SquadQueueTest, theFirstWaitingStepStartsWhenTheCrewAndItsRoleHaveASeatAndNothingIsSaidWhenNot)
{
    struct Case {
        QString what;
        std::optional<int> maxConcurrent;
        int instances;
        int othersRunning;
        bool oneBeingStarted;
        QStringList started;
    };
    // First case: one of three is busy, so seat 2 of dev starts. Second: one running plus one
    // starting fills the bound of two. Third: dev has one instance and it is taken; the waiting qa
    // is not started in its stead. Fourth: the dev step is already on its way, so qa is the next
    // candidate and starts.
    for (const Case& c : QList<Case>{
             {u"bound 3, one running"_s, 3, 4, 1, false, {u"dev #2"_s}},
             {u"bound 2, one running, one starting"_s, 2, 4, 1, true, {}},
             {u"the role's one seat is taken"_s, 3, 1, 1, false, {}},
             {u"the first candidate is being started"_s, 3, 4, 0, true, {u"qa"_s}},
         }) {
        SCOPED_TRACE(c.what.toStdString());
        sandbox->spawns.clear();
        const QueueCase made =
            queueCase(crewOf({crewRole(u"dev"_s, c.instances), crewRole(u"qa"_s)}, 1, c.maxConcurrent));
        for (int i = 0; i < c.othersRunning; ++i)
            running(made, u"busy-"_s + QString::number(i), u"dev"_s);
        // Queued before the qa step and thus first in line, as step() gives it the earlier time.
        const WorkTask first = queued(made, u"Build"_s, u"dev"_s, 2);
        queued(made, u"Check"_s, u"qa"_s);
        // Plays a start under way: the launch notes tie a launch name to the step it is for. The
        // note is taken out again at the end of the pass so that the next case does not find it.
        if (c.oneBeingStarted)
            runtime->launch().registrationNotes().dispatchTask.set(u"starting-elsewhere"_s, first.id);
        RuntimeLogCapture log;
        startNext(made);
        EXPECT_EQ(spawnedNames(), c.started);
        if (c.started.isEmpty())
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
        else
            EXPECT_TRUE(log.lines.contains(u"info squad: started queued member "_s
                                           + (c.started.first() == u"qa" ? u"qa"_s : u"dev#2"_s)))
                << log.lines.join(u'\n').toStdString();
        (void)runtime->launch().registrationNotes().dispatchTask.take(u"starting-elsewhere"_s);
    }
}

// Three parts share one sandbox, so the number of starts runs on: 1 after the first, 2 after the
// second and still 2 after the third.
TEST_F(SquadQueueTest, theReleasedMembersSeatIsFreeABriefFitsTheRoleAndARemovedRoleIsSaidEachTime)
{
    // The released member still holds its unfinished step: its seat counts as free.
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s, 1), crewRole(u"arch"_s, 2, true)}, 1, 3));
    // Dev has a single instance and this member's step is still running. The start below can
    // succeed only because the member is passed as released.
    const Worker released = running(made, u"finishing"_s, u"dev"_s);
    queued(made, u"Next"_s, u"dev"_s, 2);
    startNext(made, released.id);
    ASSERT_EQ(sandbox->spawns.size(), 1);
    const Squad squad = crewOf({crewRole(u"dev"_s, 1), crewRole(u"arch"_s, 2, true)}, 1, 3);
    // The expected brief is built by the same function the service uses, so the check is on its
    // inputs: the role, the step's text "Do Next", the shared read-only tree and seat 2.
    EXPECT_EQ(sandbox->spawns.last().prompt,
              tasks::SquadBriefing::memberBrief(squad, crewRole(u"dev"_s, 1), u"Do Next"_s,
                                                tasks::MemberWorkspaceMode::sharedReadOnly, 2)
                  .text());
    EXPECT_EQ(sandbox->spawns.last().metadata.value(Worker::SquadKey::parent), uuidText(made.planner.id.rawValue()));
    // Registered as far as the crew bound is concerned: its start no longer counts.
    (void)runtime->launch().registrationNotes().dispatchTask.take(sandbox->spawns.last().name);

    // A planning role gets the sub-lead's brief one level below its planner, at least 2; a
    // step whose parent nobody knows is planned by the crew's lead.
    const QueueCase planning = queueCase(squad);
    // Has no parent step, so there is none whose holder could be taken as the planner. The
    // member's parent mark must then name the crew's lead.
    const WorkTask orphan = step(planning.session, u"Design"_s, {{kSquadRole, u"arch"_s}}, WorkTaskStatus::queued);
    Q_UNUSED(orphan);
    startNext(planning);
    ASSERT_EQ(sandbox->spawns.size(), 2);
    EXPECT_EQ(sandbox->spawns.last().prompt,
              tasks::SquadBriefing::subLeadBrief(squad, crewRole(u"arch"_s, 2, true), u"Do Design"_s,
                                                 tasks::MemberWorkspaceMode::sharedReadOnly, 1, 2, 1)
                  .text());
    EXPECT_EQ(sandbox->spawns.last().metadata.value(Worker::SquadKey::parent),
              uuidText(planning.planner.id.rawValue()));

    // A role the roster no longer has: said on every call, nothing started.
    const QueueCase removed = queueCase(squad);
    queued(removed, u"Old"_s, u"gone"_s);
    RuntimeLogCapture log;
    startNext(removed);
    startNext(removed);
    // Two calls, two lines: the complaint is repeated for as long as the step stays queued and is
    // not remembered as already said.
    EXPECT_EQ(log.lines.count(u"critical squad: a queued step names gone, which this job's roster no longer has — it "
                              u"stays on the tree to run by hand"_s),
              2);
    EXPECT_EQ(sandbox->spawns.size(), 2);
}

// Two releases can overlap because each one waits in between. The service has to reserve a step
// before its first wait, or both would pick "One".
TEST_F(SquadQueueTest, twoReleasesAtOnceNeverStartTheSameQueuedStepTwice)
{
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s)}, 1, 3));
    const WorkTask one = queued(made, u"One"_s, u"dev"_s);
    const WorkTask two = queued(made, u"Two"_s, u"dev"_s, 2);
    // Both starts wait on the crew job's contract, past their choice of a step.
    catalog->holding = true;
    // A QCoro task runs at its call until it first has to wait. With the catalogue holding back
    // the contract, both calls have made their choice before either one can finish.
    QCoro::Task<void> first = service->startQueuedSquadMember(made.session, std::nullopt);
    QCoro::Task<void> second = service->startQueuedSquadMember(made.session, std::nullopt);
    catalog->holding = false;
    runWithin(std::move(first), std::chrono::seconds(30));
    runWithin(std::move(second), std::chrono::seconds(30));
    // Sorted because the order in which the two starts end is not fixed.
    QStringList names = spawnedNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{u"dev"_s, u"dev #2"_s}));
    // A reservation lasts only as long as the start it belongs to. Left behind, it would keep the
    // step from being started again after a failed launch.
    EXPECT_FALSE(service->isStepReserved(one.id));
    EXPECT_FALSE(service->isStepReserved(two.id));
}

// --- A member's turn end.

TEST_F(SquadQueueTest, aFinishedMembersTurnEndReleasesItsSeatAndAnOpenOneSaysWhy)
{
    // One dev seat, held by a member whose step is done, and one dev step waiting for it.
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s, 1)}, 0, 3));
    const Worker done = running(made, u"done-dev"_s, u"dev"_s, WorkTaskStatus::done);
    const WorkTask waiting = queued(made, u"After"_s, u"dev"_s, 2);
    RuntimeLogCapture log;
    // Through the chain's step, which never ends the chain.
    SquadTurnEndStep turnEnd(std::shared_ptr<ISquads>(std::shared_ptr<ISquads>{}, service.get()), nullptr);
    EXPECT_EQ(turnEnd.name(), TurnEndChain::slotName(TurnEndSlot::squadMemberTurnEnded));
    // The result tells the chain whether to stop here. False lets the steps after this one run.
    EXPECT_FALSE(runWithin(turnEnd.run(done.id, WorkerEvent{}), std::chrono::seconds(30)));
    EXPECT_EQ(spawnedNames(), QStringList{u"dev #2"_s});
    EXPECT_TRUE(log.lines.contains(u"info squad: started queued member dev#2"_s));
    // The recorded start brings no worker that registers, so the step is still queued. The service
    // must know from its launch notes that a member is on the way.
    EXPECT_EQ(task(waiting).status, WorkTaskStatus::queued);

    // Another turn end with the step still done runs the release again; the step being
    // started is not started twice.
    runWithin(service->squadMemberTurnEnded(done.id), std::chrono::seconds(30));
    EXPECT_EQ(sandbox->spawns.size(), 1);

    struct Case {
        QString what;
        Worker worker;
        QString logged;
    };
    // Its step is still running, so the turn that ended was not its last and the seat stays taken.
    // The log names the step, "open-dev step", and not the worker.
    const Worker open = running(made, u"open-dev"_s, u"qa"_s);
    // The step is done, but the member mark is "0" instead of "1", so its turn end is none of the
    // crew's business and leaves no line.
    Worker notMember = withMetadata(running(made, u"not-member"_s, u"dev"_s, WorkTaskStatus::done),
                                    Worker::SquadKey::member, u"0"_s);
    listWorkers({notMember});
    // The worker's own record names the role dev; the blank role is on the step given to it below.
    // The step decides, and spaces alone count as no role.
    Worker roleless = inCase(member(u"roleless"_s, u"dev"_s, made.planner), made.session);
    listWorkers({roleless});
    step(made.session, u"roleless step"_s, {{kSquadRole, u"  "_s}}, WorkTaskStatus::done, made.job.id, roleless.id);
    // Has an older step that is done and a newer one that waits. The newest is judged, so the
    // finished one does not release the seat.
    Worker twoSteps = running(made, u"two-steps"_s, u"qa"_s, WorkTaskStatus::done);
    step(made.session, u"newer"_s, {{kSquadRole, u"qa"_s}}, WorkTaskStatus::waiting, made.job.id, twoSteps.id);
    for (const Case& c : QList<Case>{
             {u"running"_s, open, u"info squad: open-dev step finished a turn but its step is still running — nothing "
                                  u"released"_s},
             {u"not a member"_s, notMember, QString()},
             {u"no role"_s, roleless, QString()},
             {u"newest step waits"_s, twoSteps, u"info squad: newer finished a turn but its step is still waiting — "
                                               u"nothing released"_s}}) {
        SCOPED_TRACE(c.what.toStdString());
        RuntimeLogCapture lines;
        const qsizetype spawns = sandbox->spawns.size();
        runWithin(service->squadMemberTurnEnded(c.worker.id), std::chrono::seconds(30));
        EXPECT_EQ(lines.lines, c.logged.isEmpty() ? QStringList{} : QStringList{c.logged});
        EXPECT_EQ(sandbox->spawns.size(), spawns);
    }
}

// The event follow-up closes a member's step beside the chain: the chain's step waits for the
// finished turn to be recorded, then judges the step as that turn left it.
TEST_F(SquadQueueTest, theTurnEndJudgesTheStepOnceTheFollowUpHasRecordedTheFinishedTurn)
{
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s, 1)}, 0, 3));
    const Worker late = running(made, u"late-dev"_s, u"dev"_s);
    const WorkTask waiting = queued(made, u"After"_s, u"dev"_s, 2);
    // Read before the turn ends to show the starting point: at this moment the step would be
    // judged unfinished and nothing would be released.
    const std::optional<WorkTask> open = sessions->latestTaskOfWorker(late.id);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->status, WorkTaskStatus::running);
    auto followUp = std::make_shared<RecordingEventFollowUp>();
    // Closes the step while the turn-end step is waiting, as the follow-up does when it records
    // the turn. A judgement made before the wait would still see it running.
    followUp->onTurnRecorded = [&] { sessions->setTaskStatus(open->id, WorkTaskStatus::done, std::nullopt, clock.now()); };
    // The shared pointer is made with an empty owner, so it points at the service without owning
    // it. The fixture keeps the ownership and the service has to outlive this step.
    SquadTurnEndStep turnEnd(std::shared_ptr<ISquads>(std::shared_ptr<ISquads>{}, service.get()), followUp);
    WorkerEvent finished{.id = QUuid::createUuid(), .workerID = late.id, .taskID = std::nullopt,
                         .kind = WorkerEventKind::finishedTask(true, u"Done."_s), .timestamp = clock.now(),
                         .ordinal = 0};
    EXPECT_FALSE(runWithin(turnEnd.run(late.id, finished), std::chrono::seconds(30)));
    EXPECT_EQ(followUp->waited.first, finished.id);
    // The wait has an upper limit, so a turn that is never recorded cannot hold the chain up for
    // good.
    EXPECT_EQ(followUp->waited.second, SquadTurnEndStep::kTurnRecordedLimit);
    EXPECT_EQ(spawnedNames(), QStringList{u"dev #2"_s});
    EXPECT_EQ(task(waiting).status, WorkTaskStatus::queued);
}

// --- The resume after a restart.

TEST_F(SquadQueueTest, theResumeStartsOneMemberPerCaseWithALeadAndLeavesTheOthersSteps)
{
    RuntimeLogCapture log;
    runWithin(service->resumeSquadCrews());
    EXPECT_TRUE(log.lines.isEmpty()) << "nothing queued: nothing said";

    // Queued steps that carry a worker, or name no role, need no resume.
    const QueueCase held = queueCase(crewOf({crewRole(u"dev"_s)}, 0, 3));
    // Held by a worker, so it is not waiting for a start even though it is queued.
    step(held.session, u"Held"_s, {{kSquadRole, u"dev"_s}}, WorkTaskStatus::queued, held.job.id, held.planner.id);
    // A role of blanks is trimmed to nothing and counts as none.
    step(held.session, u"Blank"_s, {{kSquadRole, u" \n"_s}}, WorkTaskStatus::queued, held.job.id);
    runWithin(service->resumeSquadCrews());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();

    // A live lead: the line and one member, though two wait and the bound leaves room.
    const QueueCase live = queueCase(crewOf({crewRole(u"dev"_s)}, 0, 3));
    queued(live, u"One"_s, u"dev"_s);
    queued(live, u"Two"_s, u"dev"_s, 2);
    runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));
    const QString session = uuidText(live.session.rawValue());
    EXPECT_TRUE(log.lines.contains(u"info squad: resuming the crew in session "_s + session + u" after a restart"_s));
    // One start per case is enough to get the crew going; the second waiting step is left although
    // the bound of three has room.
    EXPECT_EQ(spawnedNames(), QStringList{u"dev"_s});

    // Every worker stopped: the steps stay and the case says so.
    Worker stoppedWorker = makeWorker(u"stopped"_s);
    const WorkSessionID unled = newCase({stoppedWorker});
    const WorkTask job = crewJob(unled, stoppedWorker, crewOf({crewRole(u"dev"_s)}, 0, 3));
    const WorkTask kept = step(unled, u"Kept"_s, {{kSquadRole, u"dev"_s}}, WorkTaskStatus::queued, job.id);
    log.lines.clear();
    // The cases made above are still in the store and are gone through again by this call. The
    // check therefore looks for this case's line and not at the whole log.
    runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));
    EXPECT_TRUE(log.lines.contains(u"info squad: session "_s + uuidText(unled.rawValue())
                                   + u" has members waiting but no lead is running — they stay on the case as steps "
                                     u"you can run yourself"_s));
    EXPECT_EQ(task(kept).status, WorkTaskStatus::queued);

    // A stopped worker still marked the lead counts as one.
    listWorkers({withMetadata(stoppedWorker, Worker::SquadKey::lead, u"1"_s)});
    log.lines.clear();
    runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));
    // The lead mark on the record is enough for the resume, with no adapter attached. This is how
    // a lead looks after a restart, before it has been started again.
    EXPECT_TRUE(log.lines.contains(u"info squad: resuming the crew in session "_s + uuidText(unled.rawValue())
                                   + u" after a restart"_s));
}

// A restart forgets every worker's folders and leaves the lead stopped; the inbox its crew
// start saw is where the resumed member's work goes, and the lead is not told.
TEST_F(SquadQueueTest, afterARestartAResumedMemberDeliversIntoTheInboxItsLeadHadAtTheCrewStart)
{
    const Squad squad = crewOf({crewRole(u"dev"_s, 1)}, 0, 3);
    const QueueCase made = queueCase(squad);
    // Registered before the crew start, because that is the moment when the service records where
    // the planner's inbox is.
    const QString inbox = inboxOf(made.planner);
    const WorkTask later = step(made.session, u"Later"_s, {{kSquadRole, u"dev"_s}}, WorkTaskStatus::draft, made.job.id);
    // The assignment carries the name of the draft step made above. After the call that step is
    // queued, waiting for its turn.
    ASSERT_TRUE(runWithin(service->startSquadCrew({}, {tasks::SquadDelegation::Assignment(crewRole(u"dev"_s, 1),
                                                                                          u"Later"_s, std::nullopt, 1)},
                                                  {}, squad, made.session, made.job, clock.now()),
                          std::chrono::seconds(30)));
    ASSERT_EQ(task(later).status, WorkTaskStatus::queued);

    // Plays the restart for the fleet: no adapter and no folders. The steps, the worker records
    // and the crews' own record remain, and the inbox has to come from the last of these.
    detach(made.planner);
    fleet().directory().clearFolders(made.planner.id);
    runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));
    ASSERT_EQ(spawnedNames(), QStringList{u"dev"_s});
    // The member registers, takes its step and finishes it.
    const Worker resumed = inCase(member(u"dev-1"_s, u"dev"_s, made.planner), made.session);
    listWorkers({resumed});
    ASSERT_TRUE(sessions->updateTask(later.id, clock.now(), [&](WorkTask& t) {
        t.workerID = resumed.id;
        t.status = WorkTaskStatus::done;
    }));
    const QString outbox = outboxOf(resumed);
    writeFile(outbox + u"/notes.md"_s, "notes");
    RuntimeLogCapture log;
    runWithin(service->deliverSquadMemberOutbox(resumed.id, outbox), std::chrono::seconds(30));
    EXPECT_EQ(entries(inbox + u"/squad/dev"_s), QStringList{u"notes.md"_s});
    EXPECT_TRUE(log.lines.contains(u"info squad: delivered 1 file(s) from dev to its planner"_s))
        << log.lines.join(u'\n').toStdString();
    // The files are delivered, but with no adapter there is nobody to prompt and no turn to
    // expect.
    EXPECT_EQ(sessions->expectedTurnCount(made.planner.id), 0) << "a stopped lead is not told";

    // A lead whose crew start saw no inbox has none to deliver to: the files stay.
    const QueueCase unseen = queueCase(squad);
    // This lead never went through a crew start and has no folder in the directory. That a folder
    // for the name "lead" exists on disk must not help it.
    detach(unseen.planner);
    Worker orphan = inCase(member(u"dev-2"_s, u"dev"_s, unseen.planner), unseen.session);
    listWorkers({orphan});
    const QString kept = outboxOf(orphan);
    writeFile(kept + u"/draft.md"_s, "draft");
    runWithin(service->deliverSquadMemberOutbox(orphan.id, kept), std::chrono::seconds(30));
    EXPECT_TRUE(log.lines.contains(
        u"critical squad: dev finished but its planner has no inbox — its files stay in its own outbox"_s));
    EXPECT_EQ(entries(kept), QStringList{u"draft.md"_s});
}

// A member whose process died with the last run never ends its turn: the resume closes its
// step as failed, gives its seat back and lets the member waiting for it start. Members that
// are attached, or whose terminal pane is reattached after the resume, keep theirs.
TEST_F(SquadQueueTest, theResumeFailsTheStepOfAMemberThatEndedWithTheLastRunAndFreesItsSeat)
{
    // The bound of three is full at first: the crashed dev, the live qa and the pane qa. The
    // waiting dev needs both the crew's place and the one dev seat of the crashed member.
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s, 1), crewRole(u"qa"_s)}, 0, 3));
    // Listed with a running step but no adapter and no terminal, so there is nothing left that
    // could end its turn.
    const Worker crashed = running(made, u"crashed-dev"_s, u"dev"_s);
    const WorkTask crashedStep = sessions->latestTaskOfWorker(crashed.id).value_or(WorkTask{});
    const Worker live = running(made, u"live-qa"_s, u"qa"_s);
    attach(live);
    // The "terminal" mark says the worker runs in a pane that may be reattached later. Without an
    // adapter it looks like the crashed one otherwise, so this mark alone keeps its step from
    // being failed.
    const Worker pane = withMetadata(running(made, u"pane-qa"_s, u"qa"_s), u"terminal"_s, u"corrandel"_s);
    listWorkers({pane});
    const Worker finished = running(made, u"finished-qa"_s, u"qa"_s, WorkTaskStatus::done);
    const WorkTask waiting = queued(made, u"After"_s, u"dev"_s, 2);
    RuntimeLogCapture log;

    runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));

    EXPECT_EQ(task(crashedStep).status, WorkTaskStatus::failed);
    // The step carries the reason as its error, so the tree shows why it failed without the log.
    EXPECT_EQ(task(crashedStep).error, SquadService::kMemberEndedUnfinished.toString());
    EXPECT_TRUE(log.lines.contains(u"warning squad: dev ended with the last run before its step was finished — the "
                                   u"step is marked failed and its seat is free"_s))
        << log.lines.join(u'\n').toStdString();
    for (const Worker& kept : {live, pane})
        EXPECT_EQ(sessions->latestTaskOfWorker(kept.id)->status, WorkTaskStatus::running) << kept.name.toStdString();
    EXPECT_EQ(sessions->latestTaskOfWorker(finished.id)->status, WorkTaskStatus::done);
    // Seat 2 starts in the same call that failed the crashed step, so the dead members' steps have
    // to be settled before the queue is looked at.
    EXPECT_EQ(spawnedNames(), QStringList{u"dev #2"_s});
    EXPECT_EQ(task(waiting).status, WorkTaskStatus::queued);
}

// A member whose box finished while the companion was stopped is marked finished at its
// reattach: the resume does what its turn's end would have, its work delivered once and its
// step done; a member that died keeps the failure. Both seats are free again.
TEST_F(SquadQueueTest, theResumeDeliversAndClosesTheStepOfAMemberWhoseBoxFinishedWhileTheCompanionWasStopped)
{
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s, 1), crewRole(u"qa"_s), crewRole(u"ops"_s)}, 0, 3));
    // Replaces the adapter that queueCase() attached, so that the prompts can be read.
    const std::shared_ptr<PlannerAdapter> adapter = attach(made.planner);
    const QString inbox = inboxOf(made.planner);
    // Makes a member whose step still says running while its record says finished, as when the box
    // ended with nobody there to see it. The outbox goes into the directory because the resume has
    // to find it by itself.
    const auto finishedMember = [&](const QString& name, const QString& role) {
        Worker worker = running(made, name, role);
        worker.setFinished(true);
        listWorkers({worker});
        const QString outbox = outboxOf(worker);
        writeFile(outbox + u"/notes.md"_s, "notes of " + name.toUtf8());
        fleet().directory().setOutbox(outbox, worker.id);
        return worker;
    };
    const Worker dev = finishedMember(u"done-dev"_s, u"dev"_s);
    // Its outbox already reached the lead when its reattach surfaced it.
    const Worker qa = finishedMember(u"done-qa"_s, u"qa"_s);
    // Delivers qa before the resume, as its reattach would. The resume must then close its step
    // without delivering a second time.
    runWithin(service->deliverSquadMemberOutbox(qa.id, fleet().directory().outboxByID().value(qa.id)),
              std::chrono::seconds(30));
    // Neither finished nor attached, so it gets the failure, while the two finished members get
    // done.
    const Worker died = running(made, u"died-ops"_s, u"ops"_s);
    const WorkTask waiting = queued(made, u"After"_s, u"dev"_s, 2);
    RuntimeLogCapture log;

    runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));

    EXPECT_EQ(sessions->latestTaskOfWorker(dev.id)->status, WorkTaskStatus::done);
    EXPECT_EQ(sessions->latestTaskOfWorker(qa.id)->status, WorkTaskStatus::done);
    EXPECT_EQ(sessions->latestTaskOfWorker(died.id)->status, WorkTaskStatus::failed);
    EXPECT_EQ(sessions->latestTaskOfWorker(died.id)->error, SquadService::kMemberEndedUnfinished.toString());
    EXPECT_EQ(entries(inbox + u"/squad/dev"_s), QStringList{u"notes.md"_s});
    EXPECT_TRUE(log.lines.contains(u"info squad: dev finished while the companion was stopped — its step is done and "
                                   u"its seat is free"_s))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.contains(u"warning squad: ops ended with the last run before its step was finished — the "
                                   u"step is marked failed and its seat is free"_s));
    QStringList reports;
    for (const QString& sent : adapter->sent)
        reports.append(firstLine(sent));
    // Reports are counted by their first line, so prompts of another kind to the lead do not
    // disturb the numbers.
    EXPECT_EQ(reports.count(u"### dev"_s), 1) << reports.join(u'\n').toStdString();
    EXPECT_EQ(reports.count(u"### qa"_s), 1) << "delivered at the reattach, not again";
    EXPECT_EQ(spawnedNames(), QStringList{u"dev #2"_s});
    EXPECT_EQ(task(waiting).status, WorkTaskStatus::queued);
}

// Every start surfaces the outbox of a run left open, and a member whose box finished while
// the companion was stopped keeps its run open: over two restarts its work reaches the lead
// once. A member still at work when its outbox was delivered is delivered again once it has
// ended, and a copy that failed is tried again.
TEST_F(SquadQueueTest, workDeliveredAfterAMemberEndedIsNotDeliveredAgainByALaterStart)
{
    // Each role has one instance and nothing is queued, so the resumes below settle steps and
    // deliver work but start nobody.
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s, 1), crewRole(u"qa"_s, 1), crewRole(u"ops"_s, 1)}, 0, 3));
    const QString inbox = inboxOf(made.planner);
    const auto endedMember = [&](const QString& name, const QString& role, bool finished) {
        Worker worker = running(made, name, role);
        worker.setFinished(finished);
        listWorkers({worker});
        const QString outbox = outboxOf(worker);
        writeFile(outbox + u"/notes.md"_s, "notes of " + name.toUtf8());
        fleet().directory().setOutbox(outbox, worker.id);
        return worker;
    };
    // Finished while stopped (its step done by the resume), and died (its step failed).
    const Worker dev = endedMember(u"done-dev"_s, u"dev"_s, true);
    // Not marked finished, so the resume fails its step, but its files are delivered all the same.
    // Being on the record depends on having ended, not on having succeeded.
    const Worker qa = endedMember(u"died-qa"_s, u"qa"_s, false);
    // Delivered while it was still at work, before the first stop.
    const Worker ops = endedMember(u"late-ops"_s, u"ops"_s, true);
    // With an adapter attached ops counts as still at work, so this delivery must not be recorded
    // as its last one.
    attach(ops);
    runWithin(service->deliverSquadMemberOutbox(ops.id, outboxOf(ops)), std::chrono::seconds(30));
    detach(ops);
    // Added after that delivery. If the first start below took ops for done with, this file would
    // never reach the lead.
    writeFile(outboxOf(ops) + u"/final.md"_s, "written after the last turn the companion saw");

    std::shared_ptr<PlannerAdapter> adapter;
    RuntimeLogCapture log;
    // A start is a new service, a new adapter, the reattach deliveries and then the resume, in
    // this order. The new service has none of the old one's memory, so whatever keeps a second
    // delivery from happening must come from disk.
    const auto start = [&] {
        service = makeService();
        adapter = attach(made.planner);
        // The reattach, then the crews' resume.
        for (const Worker& worker : {dev, qa, ops})
            runWithin(service->deliverSquadMemberOutbox(worker.id, outboxOf(worker)), std::chrono::seconds(30));
        runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));
    };
    start();
    EXPECT_EQ(sessions->latestTaskOfWorker(dev.id)->status, WorkTaskStatus::done);
    EXPECT_EQ(sessions->latestTaskOfWorker(qa.id)->status, WorkTaskStatus::failed);
    // Both files arrive, the older one again and the late one for the first time.
    EXPECT_EQ(entries(inbox + u"/squad/ops"_s), (QStringList{u"final.md"_s, u"notes.md"_s}));
    const auto reports = [&] {
        QStringList lines;
        for (const QString& sent : adapter->sent) {
            // Reports begin with the seat's heading; other prompts the lead may get are left out.
            if (sent.startsWith(u"### "))
                lines.append(firstLine(sent));
        }
        return lines;
    };
    EXPECT_EQ(reports(), (QStringList{u"### dev"_s, u"### qa"_s, u"### ops"_s}));
    // The lead tidies its inbox; nothing is copied there again.
    for (const QString& key : {u"dev"_s, u"qa"_s, u"ops"_s})
        ASSERT_TRUE(QDir(inbox + u"/squad/"_s + key).removeRecursively());

    start();
    EXPECT_EQ(reports(), QStringList{}) << adapter->sent.join(u'\n').toStdString();
    EXPECT_EQ(entries(inbox + u"/squad"_s), QStringList{});
    // The capture runs over both starts, so the count of one covers them together: the first start
    // delivers dev, and the second says once that it does not.
    EXPECT_EQ(log.lines.filter(u"info squad: dev's work reached its planner after it ended — not delivered again"_s).size(), 1)
        << log.lines.join(u'\n').toStdString();
    // Reads the record from disk in a new object, apart from the service's own copy.
    const SquadEndedDeliveries reread(support);
    for (const Worker& worker : {dev, qa, ops})
        EXPECT_TRUE(reread.contains(worker.id)) << worker.name.toStdString();
    // Masks out reading and writing by the owner and expects nothing to be left, so the file has
    // no rights for group or others and is not executable.
    EXPECT_EQ(QFileInfo(reread.filePath()).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                             | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions{});

    // A member delivered while at work again is no longer on the record.
    attach(dev);
    runWithin(service->deliverSquadMemberOutbox(dev.id, outboxOf(dev)), std::chrono::seconds(30));
    // Working again means that new files may follow, so the member leaves the record and its next
    // end is delivered.
    EXPECT_FALSE(SquadEndedDeliveries(support).contains(dev.id));
}

// The record is read as strictly as the planners' inboxes: a file that is a link, too large
// or not JSON counts as empty and is logged; a malformed entry is passed over; workers no
// longer listed leave it when it is next written.
TEST_F(SquadTurnsTest, theRecordOfEndedDeliveriesReadsOnlyASmallRegularJsonFile)
{
    const WorkerID kept = WorkerID::random();
    const QString path = SquadEndedDeliveries(support).filePath();
    // One valid id between it and two entries that are none, a wrong string and a number. The
    // valid one has to be found, and the malformed ones neither spoil the file nor cause a log
    // line.
    const QByteArray good = "{\"members\":[\"" + uuidText(kept.rawValue()).toUtf8() + "\",\"not-a-uuid\",7]}";
    const QString elsewhere = folder.filePath(u"elsewhere.json"_s);
    writeFile(elsewhere, good);
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool read;
    };
    // Each case starts from content that would be read in a regular file. The oversized one is
    // padded with blanks and remains valid JSON, so nothing but its size can be the reason for
    // turning it away.
    const QList<Case> cases{
        {"a regular file", [&] { writeFile(path, good); }, true},
        {"a link", [&] { ASSERT_TRUE(QFile::link(elsewhere, path)); }, false},
        {"not JSON", [&] { writeFile(path, "members: " + good); }, false},
        {"too large", [&] { writeFile(path, good + QByteArray(SquadEndedDeliveries::kMaxFileBytes, ' ')); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away what the last case planted. Without it the link could not be made over the
        // regular file, and the case after the link would write through it into "elsewhere.json".
        QFile::remove(path);
        c.plant();
        RuntimeLogCapture log;
        const SquadEndedDeliveries record(support);
        EXPECT_EQ(record.contains(kept), c.read);
        // A refused file is reported and a readable one is not, so the empty filter and the
        // successful read go together.
        EXPECT_EQ(log.lines.filter(u"squad: the crews' record of work delivered after its member ended"_s).isEmpty(), c.read);
    }
    QFile::remove(path);
    writeFile(path, good);
    SquadEndedDeliveries record(support);
    const WorkerID added = WorkerID::random();
    // The second argument lists the workers still known. `kept` is not among them, so it falls out
    // of the file with this write, although nothing removed it by name.
    ASSERT_TRUE(record.record(added, {added}));
    const SquadEndedDeliveries reread(support);
    EXPECT_TRUE(reread.contains(added));
    EXPECT_FALSE(reread.contains(kept));
}

// A member that ended with its step finished no longer fills its seat: a queued step for
// that very seat starts a new member instead of saying it started one.
TEST_F(SquadQueueTest, aSeatWhoseMemberEndedWithItsStepFinishedIsTakenByTheQueuedStepSharingIt)
{
    // A single dev seat. The old member and the queued step below both stand for seat 1, so the
    // new one can start only if the old one no longer counts.
    const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s, 1)}, 0, 3));
    (void)running(made, u"old-dev"_s, u"dev"_s, WorkTaskStatus::done);
    (void)queued(made, u"Again"_s, u"dev"_s);
    RuntimeLogCapture log;
    startNext(made);
    EXPECT_EQ(spawnedNames(), QStringList{u"dev"_s});
    EXPECT_TRUE(log.lines.contains(u"info squad: started queued member dev"_s)) << log.lines.join(u'\n').toStdString();

    // A member still here holds its seat even with its step finished; one still at work too.
    sandbox->spawns.clear();
    // The two ways to hold a seat: done but attached, and unattached but with a running step.
    // Either one is enough, so the only member that gives up its seat is one that is both gone and
    // finished.
    for (const WorkTaskStatus status : {WorkTaskStatus::done, WorkTaskStatus::running}) {
        SCOPED_TRACE(rawValue(status).toStdString());
        const QueueCase other = queueCase(crewOf({crewRole(u"qa"_s, 1)}, 0, 3));
        const Worker holder = running(other, u"here-qa"_s, u"qa"_s, status);
        if (status == WorkTaskStatus::done)
            attach(holder);
        (void)queued(other, u"Again"_s, u"qa"_s);
        startNext(other);
        EXPECT_TRUE(sandbox->spawns.isEmpty());
    }
}

// The inbox a crew start saw is kept in the crews' own record, never on the planner's worker
// record (which the phones see), and read again by a later run.
TEST_F(SquadQueueTest, thePlannersInboxIsKeptInTheCrewsRecordAndNotOnItsWorker)
{
    const Squad squad = crewOf({crewRole(u"dev"_s, 1)}, 0, 3);
    const QueueCase made = queueCase(squad);
    const QString inbox = inboxOf(made.planner);
    step(made.session, u"Later"_s, {{kSquadRole, u"dev"_s}}, WorkTaskStatus::draft, made.job.id);
    // The call that records the inbox. The assignment only has to exist for the crew to start.
    ASSERT_TRUE(runWithin(service->startSquadCrew({}, {tasks::SquadDelegation::Assignment(crewRole(u"dev"_s, 1),
                                                                                          u"Later"_s, std::nullopt, 1)},
                                                  {}, squad, made.session, made.job, clock.now()),
                          std::chrono::seconds(30)));
    const std::optional<Worker> record = registry->worker(made.planner.id);
    ASSERT_TRUE(record);
    // The key used in the past must not be written any more; a record without any metadata passes
    // as well.
    EXPECT_FALSE(record->metadata && record->metadata->contains(SquadService::kLegacyPlannerInboxKey));
    EXPECT_EQ(service->plannerInboxes().inbox(made.planner.id), inbox);
    // A new object reads the file again, which shows that the inbox was written out and is not
    // only in the service's memory.
    const SquadPlannerInboxes reread(support);
    EXPECT_EQ(reread.inbox(made.planner.id), inbox);
    EXPECT_EQ(QFileInfo(reread.filePath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions{});

    // What a restart leaves: no folder in the directory, the record alone.
    fleet().directory().clearFolders(made.planner.id);
    // With nothing in the directory, plannerInbox() falls back on the crews' record.
    EXPECT_EQ(service->plannerInbox(made.planner.id), inbox);
}

// A crew started by an earlier version kept its planner's inbox as "squadInbox" on the
// planner's worker record: the resume takes it over once when it lies where inboxes are made,
// refuses it otherwise, and drops the key either way. A recorded inbox elsewhere is never
// delivered to.
TEST_F(SquadQueueTest, anInboxRecordedOnThePlannerIsTakenOverOnceAndOneOutsideTheInboxPlacesIsRefused)
{
    struct Case {
        QString what;
        QString recorded;
        bool trusted;
    };
    const QString base = folder.filePath(u"inboxes"_s);
    // The refused paths are picked to get past a plain comparison of text: "climbing out" begins
    // with the base and leaves it again, and the sibling "inboxes-other" shares the base's first
    // letters. The base itself is no inbox either, since it holds the folders of all the native
    // workers.
    for (const Case& c : QList<Case>{
             {u"a native worker's inbox"_s, base + u"/Scribe/inbox"_s, true},
             {u"a case's workspace inbox"_s, support + u"/Quillmar/Workspaces/case/inbox"_s, true},
             {u"relative"_s, u"inboxes/Scribe/inbox"_s, false},
             {u"elsewhere"_s, folder.filePath(u"elsewhere/inbox"_s), false},
             {u"climbing out"_s, base + u"/../elsewhere/inbox"_s, false},
             {u"a sibling of the base"_s, base + u"-other/inbox"_s, false},
             {u"the base itself"_s, base, false}}) {
        SCOPED_TRACE(c.what.toStdString());
        const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s)}, 0, 3));
        // The planner must not be live and has no folder in the directory, so the path on its
        // record is the only source.
        detach(made.planner);
        listWorkers({withMetadata(made.planner, SquadService::kLegacyPlannerInboxKey, c.recorded)});
        // The case's text goes into the name, which gives every pass an outbox folder of its own.
        const Worker dev = inCase(member(u"dev-"_s + c.what, u"dev"_s, made.planner), made.session);
        listWorkers({dev});
        const QString outbox = outboxOf(dev);
        writeFile(outbox + u"/notes.md"_s, "notes");
        RuntimeLogCapture log;

        // No step is queued in this case, so the taking over does not depend on a member waiting
        // for a start.
        runWithin(service->resumeSquadCrews(), std::chrono::seconds(30));
        const std::optional<Worker> record = registry->worker(made.planner.id);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->metadata && record->metadata->contains(SquadService::kLegacyPlannerInboxKey));
        // The path is taken over exactly as it was written, or not at all.
        EXPECT_EQ(SquadPlannerInboxes(support).inbox(made.planner.id),
                  c.trusted ? std::optional(c.recorded) : std::nullopt);
        EXPECT_EQ(log.lines.contains(u"critical squad: the inbox recorded on planner lead is not where planners' "
                                     u"inboxes are made — it is dropped"_s),
                  !c.trusted)
            << log.lines.join(u'\n').toStdString();

        runWithin(service->deliverSquadMemberOutbox(dev.id, outbox), std::chrono::seconds(30));
        // The test never made the recorded folder, so an accepted inbox is created on the way
        // during the delivery. For a refused one the list is empty because nothing was made or
        // written.
        EXPECT_EQ(entries(c.recorded + u"/squad/dev"_s), c.trusted ? QStringList{u"notes.md"_s} : QStringList{});
    }

    // A record that names a folder elsewhere (the directory's at the crew start, or a hand
    // edit) is refused at the delivery.
    const Squad squad = crewOf({crewRole(u"dev"_s, 1)}, 0, 3);
    const QueueCase made = queueCase(squad);
    const QString outside = folder.filePath(u"elsewhere/lead-inbox"_s);
    ASSERT_TRUE(QDir().mkpath(outside));
    // The directory's entry is outside the inbox places when the crew starts, and the crew start
    // itself still succeeds. The place is judged again when something is to be delivered.
    fleet().directory().setInbox(outside, made.planner.id);
    step(made.session, u"Later"_s, {{kSquadRole, u"dev"_s}}, WorkTaskStatus::draft, made.job.id);
    ASSERT_TRUE(runWithin(service->startSquadCrew({}, {tasks::SquadDelegation::Assignment(crewRole(u"dev"_s, 1),
                                                                                          u"Later"_s, std::nullopt, 1)},
                                                  {}, squad, made.session, made.job, clock.now()),
                          std::chrono::seconds(30)));
    // Leaves the crews' record as the only source, so the line below speaks of the recorded inbox
    // and not of the live one.
    fleet().directory().clearFolders(made.planner.id);
    const Worker dev = inCase(member(u"dev-outside"_s, u"dev"_s, made.planner), made.session);
    listWorkers({dev});
    const QString outbox = outboxOf(dev);
    writeFile(outbox + u"/notes.md"_s, "notes");
    RuntimeLogCapture log;
    runWithin(service->deliverSquadMemberOutbox(dev.id, outbox), std::chrono::seconds(30));
    EXPECT_TRUE(log.lines.contains(u"critical squad: the inbox recorded for planner "_s
                                   + uuidText(made.planner.id.rawValue())
                                   + u" is not where planners' inboxes are made — nothing is delivered there"_s))
        << log.lines.join(u'\n').toStdString();
    // After the refusal the planner counts as having no inbox, so the usual line follows and the
    // files stay where they are.
    EXPECT_TRUE(log.lines.contains(
        u"critical squad: dev finished but its planner has no inbox — its files stay in its own outbox"_s));
    EXPECT_EQ(entries(outside), QStringList{});
}

// The directory's inbox of a live planner is held to the same places: an outside worker's
// registration names its own staging folder, climbing names and all.
TEST_F(SquadQueueTest, aLiveInboxOutsideTheInboxPlacesIsRefusedAtTheDelivery)
{
    struct Case {
        QString what;
        QString live;
        bool trusted;
    };
    const QString base = folder.filePath(u"inboxes"_s);
    const QString staging = SandboxPaths::stagingRoot(support);
    // A box's staging folder is accepted here for a live planner, in addition to the native and
    // workspace places. The climbing case starts with the staging root as text and then goes up by
    // "..", so it has to be judged by where it ends and not by how it begins.
    for (const Case& c : QList<Case>{
             {u"a native worker's inbox"_s, base + u"/Scribe/inbox"_s, true},
             {u"a box's staging"_s, staging + u"/scribe-1a2b3"_s, true},
             {u"a case's workspace inbox"_s, support + u"/Quillmar/Workspaces/case/inbox"_s, true},
             {u"a name climbing out of the staging"_s,
              staging + u'/' + QDir(staging).relativeFilePath(folder.filePath(u"climbed"_s)), false},
             {u"elsewhere"_s, folder.filePath(u"elsewhere/inbox"_s), false},
             {u"the base itself"_s, base, false}}) {
        SCOPED_TRACE(c.what.toStdString());
        const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s)}, 0, 3));
        const std::shared_ptr<PlannerAdapter> planner = attach(made.planner);
        // Makes the folder for refused cases too, so an empty result below comes from the refusal
        // and not from a folder that is not there.
        ASSERT_TRUE(QDir().mkpath(c.live));
        fleet().directory().setInbox(c.live, made.planner.id);
        const Worker dev = inCase(member(u"dev-"_s + c.what, u"dev"_s, made.planner), made.session);
        listWorkers({dev});
        const QString outbox = outboxOf(dev);
        writeFile(outbox + u"/notes.md"_s, "notes");
        RuntimeLogCapture log;

        runWithin(service->deliverSquadMemberOutbox(dev.id, outbox), std::chrono::seconds(30));
        EXPECT_EQ(entries(c.live + u"/squad/dev"_s), c.trusted ? QStringList{u"notes.md"_s} : QStringList{});
        EXPECT_EQ(log.lines.contains(u"critical squad: the live inbox of planner "_s
                                     + uuidText(made.planner.id.rawValue())
                                     + u" is not where planners' inboxes are made — nothing is delivered there"_s),
                  !c.trusted)
            << log.lines.join(u'\n').toStdString();
        // A refused inbox also means no report: the planner is not told of files it did not get.
        EXPECT_EQ(planner->sent.size(), c.trusted ? 1 : 0);
    }
}

// The native base as users write it, with a trailing or doubled slash: a native planner's
// inbox under it, and one recorded with doubled slashes by a crew started before, lie where
// planners' inboxes are made; a climbing, dotted or outside folder and the base itself are
// still refused.
TEST_F(SquadQueueTest, aNativeBaseWrittenWithATrailingOrDoubledSlashHoldsItsPlannersInbox)
{
    struct Case {
        QString what;
        QString base;
        // Empty: the inbox a native start makes under the base.
        QString live;
        bool trusted;
    };
    const QString base = folder.filePath(u"inboxes"_s);
    // Slashes too many are harmless, in the base as well as in the inbox. A "." piece is refused
    // although "./Scribe/inbox" leads to the very folder accepted above, so the spelling is judged
    // too and not just the target.
    for (const Case& c : QList<Case>{
             {u"the base as written by default"_s, base, {}, true},
             {u"a trailing slash"_s, base + u'/', {}, true},
             {u"doubled slashes"_s, folder.path() + u"//inboxes//"_s, {}, true},
             {u"an inbox written with doubled slashes"_s, base + u'/', base + u"//Scribe//inbox/"_s, true},
             {u"climbing out"_s, base + u'/', base + u"//../elsewhere/inbox"_s, false},
             {u"a dot piece"_s, base, base + u"/./Scribe/inbox"_s, false},
             {u"elsewhere"_s, base + u'/', folder.filePath(u"elsewhere/inbox"_s), false},
             {u"the base itself"_s, base + u"//"_s, base + u'/', false}}) {
        SCOPED_TRACE(c.what.toStdString());
        defaults->setString(LaunchService::kNativeWorkspaceBaseKey.toString(), c.base);
        // An empty `live` takes the path a native start would use, formed from the base as it was
        // written, so that both sides of the comparison come from the same setting.
        const QString live =
            c.live.isEmpty() ? nativeWorkspaceBase(c.base, QDir::homePath()) + u"/Scribe/inbox"_s : c.live;
        const QueueCase made = queueCase(crewOf({crewRole(u"dev"_s)}, 0, 3));
        const std::shared_ptr<PlannerAdapter> planner = attach(made.planner);
        ASSERT_TRUE(QDir().mkpath(live));
        fleet().directory().setInbox(live, made.planner.id);
        const Worker dev = inCase(member(u"dev-"_s + c.what, u"dev"_s, made.planner), made.session);
        listWorkers({dev});
        const QString outbox = outboxOf(dev);
        writeFile(outbox + u"/notes.md"_s, "notes");

        runWithin(service->deliverSquadMemberOutbox(dev.id, outbox), std::chrono::seconds(30));
        // The accepted path is returned as it was registered, doubled slashes included; they are
        // ignored for the comparison and not rewritten.
        EXPECT_EQ(service->plannerInbox(made.planner.id), c.trusted ? std::optional(live) : std::nullopt);
        EXPECT_EQ(entries(live + u"/squad/dev"_s), c.trusted ? QStringList{u"notes.md"_s} : QStringList{});
        EXPECT_EQ(planner->sent.size(), c.trusted ? 1 : 0);
        // Several cases name the same folder under different spellings. A "notes.md" left behind
        // would make the refused dot case look delivered.
        QDir(live).removeRecursively();
    }
}

// --- The composed runtime.

class ComposedCrewTurnsTest : public ::testing::Test, protected HubFixture {};

// The tests above call a service of their own. Here the runtime's own wiring is looked at: the
// slot in the turn-end chain and the port of the session service must both lead to the real crew
// classes.
TEST_F(ComposedCrewTurnsTest, theChainsSquadSlotAndEveryCrewCallReachTheCrewService)
{
    openStores();
    const std::shared_ptr<ITurnEndStep>& slot = runtime->supervision().turnEnd().step(TurnEndSlot::squadMemberTurnEnded);
    ASSERT_TRUE(slot);
    // The slot is filled behind an interface, so the cast is the way to tell which class sits in
    // it; the pointer check above would pass for any other step too.
    EXPECT_NE(dynamic_cast<SquadTurnEndStep*>(slot.get()), nullptr);
    const std::shared_ptr<ISquads> squads = runtime->sessionService().ports().squads.shared();
    EXPECT_NE(dynamic_cast<SquadService*>(squads.get()), nullptr);
    // A case left with a queued crew step and nobody to lead it keeps the step.
    const WorkSessionID session = WorkSessionID::random();
    // The case has no workers at all, so nobody can be found as its lead.
    sessions->sessionOrCreate(session, u"Crew case"_s, identity->id, std::nullopt, {}, clock.now());
    const std::optional<WorkTask> waiting =
        sessions->createTask(WorkTaskID::random(), session, std::nullopt, u"Waiting"_s, std::nullopt, {}, std::nullopt,
                             WorkTaskStatus::queued, std::nullopt, std::nullopt, StringMap{{kSquadRole, u"dev"_s}},
                             clock.now());
    ASSERT_TRUE(waiting);
    RuntimeLogCapture log;
    runWithin(squads->resumeSquadCrews(), std::chrono::seconds(30));
    // Compares the whole log: one line for the case, and no start or failure beside it.
    EXPECT_EQ(log.lines, QStringList{u"info squad: session "_s + uuidText(session.rawValue())
                                     + u" has members waiting but no lead is running — they stay on the case as steps "
                                       u"you can run yourself"_s});
    EXPECT_EQ(sessions->task(waiting->id)->status, WorkTaskStatus::queued);
}

// The same delivery as in the first tests, but set off by the chain's outbox slot with nothing
// passed except the member and its event.
TEST_F(ComposedCrewTurnsTest, theChainsOutboxScanDeliversACrewMembersFilesToItsLivePlanner)
{
    openStores();
    const Worker planner = makeWorker(u"planner"_s);
    // Has no parent mark, unlike the members of the other tests. The planner is found all the
    // same, as the worker of the case that is not a member.
    Worker member = withMetadata(withMetadata(makeWorker(u"member"_s), Worker::SquadKey::member, u"1"_s),
                                 Worker::SquadKey::role, u"writer"_s);
    const WorkSessionID session = WorkSessionID::random();
    member = withMetadata(member, u"sessionID"_s, uuidText(session.rawValue()));
    registry->upsertWorker(planner);
    registry->upsertWorker(member);
    // The workers were written to the registry directly, so the fleet has to read it before it
    // knows them.
    runWithin(fleet().syncRegistry(false));
    sessions->sessionOrCreate(session, u"Crew case"_s, identity->id, std::nullopt, {planner.id, member.id},
                              clock.now());
    // The planner's inbox where a case's workspace keeps it, in the runtime's Application Support.
    const QString inbox = folder.filePath(u"support/Quillmar/Workspaces/planner/inbox"_s);
    const QString outbox = folder.filePath(u"member-outbox"_s);
    writeFile(outbox + u"/draft.md"_s, "the draft");
    ASSERT_TRUE(QDir().mkpath(inbox));
    fleet().directory().setInbox(inbox, planner.id);
    // The scan gets no path from its caller and looks the member's outbox up here.
    fleet().directory().setOutbox(outbox, member.id);
    auto adapter = std::make_shared<PlannerAdapter>();
    fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(planner.id, AttachedRuntime{.adapter = adapter});
    });

    const std::shared_ptr<ITurnEndStep>& scan = runtime->supervision().turnEnd().step(TurnEndSlot::surfaceOutbox);
    const WorkerEvent finished{randomUuid(), member.id, std::nullopt, WorkerEventKind::finishedTask(true, u"ok"_s),
                               clock.now(), 0};
    // False again lets the chain go on, so delivering a crew member's files does not end it.
    EXPECT_FALSE(runWithin(scan->run(member.id, finished), std::chrono::seconds(30)));
    EXPECT_EQ(entries(inbox + u"/squad/writer"_s), QStringList{u"draft.md"_s});
    EXPECT_EQ(adapter->sent, QStringList{u"### writer\nDelivered: draft.md\nWrote no handoff.\n\nIts files are in "
                                         u"./squad/writer/."_s});
    EXPECT_EQ(sessions->expectedTurnCount(planner.id), 1);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
