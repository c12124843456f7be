// The supervisor's side of its gateway's effects: worker records and the bounded ring of
// events, the journal entries of adoption, release and activity, the state file written after
// each change (a failed write retried at the next), what the phone is told, worker texts
// cleaned on the way, and the adoptions resumed from disk at start.

#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include "SupervisorHoldingFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quillmar::tests {
namespace effects_tests {

using namespace holding;
using supervisor::SupervisorState;
using supervisor::SupervisorWorkerEffects;
using Effect = SupervisorGateway::Effect;

// Feeds SupervisorWorkerEffects with effects, some produced by the fixture's gateway and some
// built by hand, and checks the worker records, event ring, journal, saved state and phone
// broadcasts that result. The constructor points the log, broadcast and snapshot hooks at the
// fixture and turns the other hooks into coroutines that only note their arguments. A test that
// needs a worker usually calls adoption(), which registers it with the gateway, and then applies
// the returned effect, since the record comes from the apply and not from the registration. The
// test and the effects object share one SupervisorState, so an entry planted or changed in memory
// shows up in the next save.
class WorkerEffectsTest : public ::testing::Test {
protected:
    WorkerEffectsTest()
    {
        // All hooks are filled before effects is built at the end of this constructor, so the
        // object under test starts with the complete set.
        hooks.log = h.logHook();
        hooks.broadcast = h.broadcastHook();
        hooks.publishSnapshot = h.snapshotHook();
        // The bare co_return is what makes this lambda a coroutine; without it the body would run
        // off its end without returning the Task it declares. The same holds for the hooks below.
        hooks.ensureTenure = [this](WorkSessionID session) -> QCoro::Task<void> {
            tenures.append(session);
            co_return;
        };
        // The worker's description and the reason are joined by one space, so a single string
        // comparison checks both.
        hooks.releaseWorkerStep = [this](WorkerID worker, QString reason) -> QCoro::Task<void> {
            steps.append(worker.description() + u' ' + reason);
            co_return;
        };
        hooks.endApprovalsOf = [this](WorkerID worker) -> QCoro::Task<void> {
            endedApprovals.append(worker);
            co_return;
        };
        hooks.decideApproval = [this](ApprovalRequest request) -> QCoro::Task<void> {
            decided.append(request);
            co_return;
        };
        // The success flag is written as a number, so a failed task with the summary "x" is noted
        // as "finish 0 x". A missing summary leaves the trailing space.
        hooks.finishWorkerTask = [this](WorkerID, WorkSessionID, bool success, std::optional<QString> summary)
            -> QCoro::Task<void> {
            followUps.append(u"finish " + QString::number(success) + u' ' + summary.value_or(QString()));
            co_return;
        };
        // Only the worker's name and the kind are kept, as in "handoff alpha usageLimit"; the
        // other arguments do not take part in any comparison.
        hooks.considerAutoHandoff = [this](WorkerID, QString name, WorkSessionID, bool, std::optional<QString> kind,
                                           std::optional<QString>, Date) -> QCoro::Task<void> {
            followUps.append(u"handoff " + name + u' ' + kind.value_or(QString()));
            co_return;
        };
        hooks.noteWorkerSignal = [this](QString label, WorkerID, WorkSessionID) -> QCoro::Task<void> {
            followUps.append(u"signal " + label);
            co_return;
        };
        effects.emplace(state, root.path(), h.family.identity.machineID, h.store, h.clock, hooks);
    }

    // Registers the worker through the real gateway and picks the Adopted effect out of the
    // outcome without applying it. The caller can therefore prepare state first, apply the effect
    // through another object, or apply it twice.
    Effect::Adopted adoption(const QString& channel, const QString& name)
    {
        const SupervisorGateway::Outcome outcome = h.gateway.registerWorker(name, probeManifest(), channel);
        for (const Effect& effect : outcome.effects)
            if (const auto* adopted = std::get_if<Effect::Adopted>(&effect.value))
                return *adopted;
        // ADD_FAILURE is used because the fatal ASSERT macros only work in functions returning
        // void. The test is marked as failed but goes on with a default-constructed effect.
        ADD_FAILURE() << "not adopted";
        return {};
    }
    // Runs the coroutine to its end before returning, so the checks that follow an apply see its
    // finished results.
    void apply(Effect::Value value, const QString& channel)
    {
        runWithin(effects->apply(Effect{std::move(value)}, channel));
    }
    // Each event gets a new random ID, which lets the ring and broadcast checks tell apart events
    // of the same kind. The timestamp comes from the fixture's clock, so two events carry the same
    // time unless the test advances it.
    WorkerEvent eventOf(const WorkerID& worker, WorkerEventKind kind)
    {
        WorkerEvent event;
        event.id = QUuid::createUuid();
        event.workerID = worker;
        event.kind = std::move(kind);
        event.timestamp = h.clock.now();
        return event;
    }
    // An ID without a record gives a default-constructed Worker, not a failure, so a check through
    // held() means something only when it expects a value the default would not have.
    Worker held(const WorkerID& worker) const { return effects->workers().value(worker); }

    Holding h;
    QTemporaryDir root;
    SupervisorState state;
    SupervisorWorkerEffects::Hooks hooks;
    // Optional because it can be built only after the constructor body has filled the hooks.
    // Declared after h, root, state and hooks, it is destroyed before them.
    std::optional<SupervisorWorkerEffects> effects;
    QList<WorkSessionID> tenures;
    QStringList steps;
    QList<WorkerID> endedApprovals;
    QList<ApprovalRequest> decided;
    // Three hooks write into this one list, so comparing it whole also checks the order in which
    // they ran.
    QStringList followUps;
};

// Records 101 events against a limit of 100: one before the loop and 100 inside it. Exactly one
// must go, so the front of the ring has to be the first event of the loop.
TEST_F(WorkerEffectsTest, TheRingKeepsTheNewestHundredEvents)
{
    const WorkerID stranger = WorkerID::random();
    effects->recordWorkerEvent(eventOf(stranger, WorkerEventKind::idle()), stranger);
    EXPECT_EQ(effects->recentEvents().size(), 1);
    // Holds the loop's IDs only. The event recorded before the loop is left out, as it is the one
    // expected to drop off.
    QList<QUuid> ids;
    for (int i = 0; i < 100; ++i) {
        const WorkerEvent event = eventOf(stranger, WorkerEventKind::idle());
        ids.append(event.id);
        effects->recordWorkerEvent(event, stranger);
    }
    // Fatal on a mismatch, because front() and back() below must not be called on an empty list.
    ASSERT_EQ(effects->recentEvents().size(), SupervisorWorkerEffects::kRecentEventLimit);
    EXPECT_EQ(effects->recentEvents().front().id, ids.front()) << "only the very first went";
    EXPECT_EQ(effects->recentEvents().back().id, ids.back());
    EXPECT_TRUE(effects->workers().isEmpty()) << "a worker without a record gains none";
}

// Sends the kinds to one worker in table order, so each row starts from the status the row before
// it left.
TEST_F(WorkerEffectsTest, EventKindsMoveTheWorkersStatus)
{
    const Effect::Adopted adopted = adoption(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    apply(adopted, QStringLiteral("ch-1"));
    const WorkerID worker = adopted.session.workerID;
    // The order of the rows matters. Resumed follows paused, so its working is a real change,
    // while needsClarification starts from the waitingApproval of the row above and must find it
    // still there.
    const struct {
        WorkerEventKind kind;
        WorkerStatus status;
    } cases[] = {
        {WorkerEventKind::startedTask(QStringLiteral("build")), WorkerStatus::working},
        {WorkerEventKind::needsApproval(QUuid::createUuid()), WorkerStatus::waitingApproval},
        {WorkerEventKind::needsClarification(QStringLiteral("which?")), WorkerStatus::waitingApproval},
        {WorkerEventKind::paused(), WorkerStatus::paused},
        {WorkerEventKind::resumed(), WorkerStatus::working},
        {WorkerEventKind::progress(50), WorkerStatus::working},
        {WorkerEventKind::finishedTask(true), WorkerStatus::idle},
    };
    for (const auto& c : cases) {
        // Moves the clock for every row so that each event has its own timestamp. Otherwise
        // lastEventAt would still match if a row had failed to update it.
        h.clock.advanceSeconds(1);
        const WorkerEvent event = eventOf(worker, c.kind);
        effects->recordWorkerEvent(event, worker);
        EXPECT_EQ(held(worker).status, c.status) << c.kind.caseName().toStdString();
        EXPECT_EQ(held(worker).lastEventAt, event.timestamp);
    }
}

// Plants an older entry and stamps for the channel before the adoption is applied, to show what
// the adoption replaces, what it carries over and what it uses up.
TEST_F(WorkerEffectsTest, AdoptionRecordsJournalsSavesAndTellsThePhone)
{
    // Outbound sealing had already raised the channel's mark before this adoption.
    state.workers.insert(QStringLiteral("ch-1"),
                         SupervisorState::AdoptedWorker{QStringLiteral("ch-1"), QStringLiteral("old"), WorkerID::random(),
                                                        probeManifest(), 41, h.clock.now()});
    // The stamps are set before any worker is adopted on the channel and wait for the next
    // adoption there. One of them uses the key "channel", which the adoption also fills itself, so
    // the test can see which value wins.
    effects->stampChannel(QStringLiteral("ch-1"),
                          {{QStringLiteral("squadMember"), QStringLiteral("scout")},
                           {QStringLiteral("channel"), QStringLiteral("stamped")}});
    const Effect::Adopted adopted = adoption(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    apply(adopted, QStringLiteral("ch-1"));

    const Worker worker = held(adopted.session.workerID);
    EXPECT_EQ(worker.name, QStringLiteral("alpha"));
    EXPECT_EQ(worker.wakeName, QStringLiteral("alpha"));
    EXPECT_EQ(worker.avatarSymbol, QStringLiteral("person.crop.circle"));
    EXPECT_EQ(worker.status, WorkerStatus::idle);
    EXPECT_EQ(worker.runtime, QStringLiteral("Probe runtime"));
    EXPECT_EQ(worker.capabilities, QSet<QString>{QStringLiteral("approvals")});
    EXPECT_EQ(worker.machineID, h.family.identity.machineID);
    // The adoption's own authority and channel values are overlaid with the stamps: "channel"
    // would have been "ch-1" but the stamp's "stamped" wins, and "squadMember" is added.
    const StringMap expected{{QStringLiteral("authority"), QStringLiteral("supervisor")},
                             {QStringLiteral("channel"), QStringLiteral("stamped")},
                             {QStringLiteral("squadMember"), QStringLiteral("scout")}};
    EXPECT_EQ(worker.metadata, expected);
    // The tenure's session ID is built from the worker's own raw ID, not from a new random one.
    EXPECT_EQ(tenures, QList<WorkSessionID>{WorkSessionID(worker.id.rawValue())});
    EXPECT_EQ(h.journalKinds(worker.id), QStringList{QStringLiteral("adopted")});
    EXPECT_TRUE(h.journalBodies(worker.id).front().contains("\"workerName\":\"alpha\""));
    EXPECT_TRUE(h.logs.contains(QStringLiteral("adopted alpha over the relay as supervisor"))) << h.logs.join(u'\n').toStdString();
    EXPECT_EQ(h.snapshots, 1);

    // Reads the file back from disk instead of looking at the shared state, which would hold the
    // entry even if nothing had been written.
    const SupervisorState saved = SupervisorState::load(root.path());
    ASSERT_TRUE(saved.workers.contains(QStringLiteral("ch-1")));
    // The planted entry had another random worker ID, so a match shows that the adoption replaced
    // it.
    EXPECT_EQ(saved.workers.value(QStringLiteral("ch-1")).workerID, worker.id);
    // The mark is the one part of the planted entry that must survive. A new entry written without
    // looking at the old one would lose the 41.
    EXPECT_EQ(saved.workers.value(QStringLiteral("ch-1")).outboundHighWater, 41u);

    // The stamps were the first adoption's.
    apply(adopted, QStringLiteral("ch-1"));
    // With the stamps used up, the same effect applied again shows the adoption's own value for
    // the key, the plain channel name.
    EXPECT_EQ(stringmap::text(held(worker.id).metadata, QStringLiteral("channel")), QStringLiteral("ch-1"));
}

// A release changes the worker's record but leaves its entry in the state, so that the channel can
// be resumed later.
TEST_F(WorkerEffectsTest, ReleaseMarksOfflineKeepsTheStateEntryAndEndsWhatWaited)
{
    const Effect::Adopted adopted = adoption(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    apply(adopted, QStringLiteral("ch-1"));
    const WorkerID worker = adopted.session.workerID;
    // Changes only the memory; nothing is written here. The 77 can reach the disk only through the
    // save made by the release below.
    state.workers[QStringLiteral("ch-1")].outboundHighWater = 77;
    // Without this step lastEventAt would equal the clock already from the adoption, and the check
    // below could not show that the release moved it.
    h.clock.advanceSeconds(5);

    apply(Effect::Released{adopted.session, QStringLiteral("relay channel closed")}, QStringLiteral("ch-1"));
    EXPECT_EQ(held(worker).status, WorkerStatus::offline);
    EXPECT_EQ(held(worker).lastEventAt, h.clock.now());
    EXPECT_EQ(steps, QStringList{worker.description() + u" relay channel closed"});
    EXPECT_EQ(endedApprovals, QList<WorkerID>{worker});
    EXPECT_EQ(h.journalKinds(worker), (QStringList{QStringLiteral("adopted"), QStringLiteral("released")}));
    EXPECT_TRUE(h.logs.contains(QStringLiteral("released alpha: relay channel closed")));
    // One snapshot for the adoption and one for the release.
    EXPECT_EQ(h.snapshots, 2);
    // A restart still finds the channel, with the mark the entry held.
    const SupervisorState saved = SupervisorState::load(root.path());
    EXPECT_EQ(saved.workers.value(QStringLiteral("ch-1")).outboundHighWater, 77u);
}

// Sends four kinds of event through the whole path and follows each to the ring, the journal, the
// phone and the hooks.
TEST_F(WorkerEffectsTest, EventsAreCleanedJournaledBroadcastAndFollowedUp)
{
    const Effect::Adopted adopted = adoption(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    apply(adopted, QStringLiteral("ch-1"));
    const WorkerID worker = adopted.session.workerID;
    // Drops whatever the adoption sent, so that the count below covers the four events alone.
    h.broadcasts.clear();

    // The text holds two characters that can mislead a reader: a line break, which makes one
    // summary look like two lines, and U+202E, which makes the characters after it display from
    // right to left.
    const QString forged = QStringLiteral("done\nrm -rf /\u202Egnp.exe");
    apply(Effect::Event{eventOf(worker, WorkerEventKind::finishedTask(false, forged, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("usageLimit"))),
                        adopted.session},
          QStringLiteral("ch-1"));
    apply(Effect::Event{eventOf(worker, WorkerEventKind::screenshotAvailable(QStringLiteral("shot-1"))), adopted.session},
          QStringLiteral("ch-1"));
    apply(Effect::Event{eventOf(worker, WorkerEventKind::needsClarification(QStringLiteral("which?"))), adopted.session},
          QStringLiteral("ch-1"));
    apply(Effect::Event{eventOf(worker, WorkerEventKind::unknown(QStringLiteral("limit hit"))), adopted.session},
          QStringLiteral("ch-1"));

    // Each of the two characters is replaced by one U+FFFD, so the length stays the same. Spaces,
    // slashes and dashes are left as they were.
    const QString shown = QStringLiteral("done\uFFFDrm -rf /\uFFFDgnp.exe");
    QList<WorkerEvent> sent;
    for (const Payload::EventCase& event : h.broadcastsOf<Payload::EventCase>())
        sent.append(event._0);
    // Fatal, since the list is indexed up to 3 below.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].kind.as<WorkerEventKind::FinishedTask>()->summary, shown);
    EXPECT_EQ(effects->recentEvents().back().id, sent[3].id);
    // After the adoption the entries follow the order of the events: the finished task gives
    // taskStatus, the screenshot artifact, the clarification approval and the unknown kind
    // taskStatus again.
    EXPECT_EQ(h.journalKinds(worker), (QStringList{QStringLiteral("adopted"), QStringLiteral("taskStatus"),
                                                   QStringLiteral("artifact"), QStringLiteral("approval"),
                                                   QStringLiteral("taskStatus")}));
    // Index 1 is the finished task, as index 0 is the adoption. The pattern is a backslash
    // followed by n, the form a line break takes inside JSON, so its absence shows that the
    // journal received the cleaned text.
    EXPECT_FALSE(h.journalBodies(worker)[1].contains("\\n")) << h.journalBodies(worker)[1].toStdString();
    // The finished task leads to two follow-ups, first finish and then handoff, and the unknown
    // event to one signal. The screenshot and the clarification lead to none. The summary passed
    // on is the cleaned one.
    EXPECT_EQ(followUps, (QStringList{u"finish 0 " + shown, QStringLiteral("handoff alpha usageLimit"),
                                      QStringLiteral("signal limit hit")}));
    EXPECT_EQ(held(worker).status, WorkerStatus::idle) << "a clarification leaves the status";
}

TEST_F(WorkerEffectsTest, ChatApprovalAndRefusalTouchNoJournal)
{
    const Effect::Adopted adopted = adoption(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    apply(adopted, QStringLiteral("ch-1"));
    const WorkerID worker = adopted.session.workerID;
    // Counted after the adoption, so that the comparison at the end shows growth caused by the
    // three effects alone.
    const qsizetype events = effects->recentEvents().size();
    h.broadcasts.clear();

    ChatMessage message;
    message.body = ChatMessage::Body::text(QStringLiteral("hello"));
    apply(Effect::Chat{message, adopted.session}, QStringLiteral("ch-1"));
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    apply(Effect::Approval{request, adopted.session}, QStringLiteral("ch-1"));
    apply(Effect::Refused{QStringLiteral("a worker of SDK 9 is too new")}, QStringLiteral("ch-1"));

    ASSERT_EQ(h.broadcastsOf<Payload::ChatMessageCase>().size(), 1);
    // The total equals the one chat message, so neither the approval nor the refusal sent anything
    // by itself. The approval goes to the decideApproval hook and the refusal only to the log.
    EXPECT_EQ(h.broadcasts.size(), 1);
    EXPECT_EQ(decided.size(), 1);
    EXPECT_EQ(h.logs.back(), QStringLiteral("a worker of SDK 9 is too new"));
    EXPECT_EQ(effects->recentEvents().size(), events);
    EXPECT_EQ(h.journalKinds(worker), QStringList{QStringLiteral("adopted")});
}

TEST_F(WorkerEffectsTest, AFailedStateWriteIsLoggedAndTriedAgainAtTheNextChange)
{
    // A folder that does not exist makes the write fail without any need to change permissions.
    const QString gone = root.path() + u"/missing";
    // A second effects object over the same state, store and hooks. Only its folder differs, so
    // its log lines still arrive in the fixture.
    SupervisorWorkerEffects elsewhere(state, gone, h.family.identity.machineID, h.store, h.clock, hooks);
    const Effect::Adopted adopted = adoption(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    runWithin(elsewhere.apply(Effect{adopted}, QStringLiteral("ch-1")));
    EXPECT_EQ(h.logs.count(SupervisorWorkerEffects::kStateWriteFailure), 1);
    EXPECT_FALSE(elsewhere.stateSaved());
    EXPECT_TRUE(state.workers.contains(QStringLiteral("ch-1"))) << "memory keeps the change";

    // Removes the cause of the failure; the next change should then write without being asked to.
    ASSERT_TRUE(QDir().mkpath(gone));
    // An idle event does not alter the adoption's entry, so finding that entry on disk afterwards
    // shows that the earlier unsaved change was written along with it.
    runWithin(elsewhere.apply(Effect{Effect::Event{eventOf(adopted.session.workerID, WorkerEventKind::idle()),
                                                   adopted.session}},
                              QStringLiteral("ch-1")));
    EXPECT_TRUE(elsewhere.stateSaved());
    EXPECT_TRUE(SupervisorState::load(gone).workers.contains(QStringLiteral("ch-1")));
    // Still one: the retry succeeded and added no second failure line.
    EXPECT_EQ(h.logs.count(SupervisorWorkerEffects::kStateWriteFailure), 1);
}

// Of three saved channels, only the one that is granted and has no session yet is taken up again.
TEST_F(WorkerEffectsTest, ResumesOnlyGrantedChannelsWithoutASession)
{
    const WorkerID alpha = WorkerID::random();
    const WorkerID gamma = WorkerID::random();
    // Beta's ID is not kept in a variable, because the test only checks that its channel stays
    // without a session.
    for (const auto& [channel, name, id] : {std::tuple{QStringLiteral("ch-a"), QStringLiteral("alpha"), alpha},
                                            std::tuple{QStringLiteral("ch-b"), QStringLiteral("beta"), WorkerID::random()},
                                            std::tuple{QStringLiteral("ch-c"), QStringLiteral("gamma"), gamma}})
        state.workers.insert(channel, SupervisorState::AdoptedWorker{channel, name, id, probeManifest(), 9, h.clock.now()});
    // ch-c already holds a session; ch-b is no longer granted.
    (void)h.adopt(QStringLiteral("ch-c"), QStringLiteral("gamma"));
    SupervisorWorkerGrant a;
    a.channel = QStringLiteral("ch-a");
    SupervisorWorkerGrant c;
    c.channel = QStringLiteral("ch-c");

    // The result is the number of saved entries, not of those resumed: three are counted although
    // only ch-a is taken up.
    const qsizetype counted = runWithin(effects->resumeAdoptions(h.gateway, {a, c}));
    EXPECT_EQ(counted, 3);
    // The resumed session carries the worker ID from the saved entry, so records and journal
    // entries under that ID still belong to the same worker.
    EXPECT_EQ(h.gateway.adoptedSession(QStringLiteral("ch-a"))->workerID, alpha);
    EXPECT_FALSE(h.gateway.adoptedSession(QStringLiteral("ch-b")));
    EXPECT_TRUE(effects->workers().contains(alpha));
    // Filtering by the prefix and comparing the whole list also shows that ch-c, which already had
    // a session, was not resumed a second time.
    EXPECT_EQ(h.logs.filter(QStringLiteral("resumed ")),
              QStringList{QStringLiteral("resumed alpha from disk — the first replayed frame will be answered rather "
                                         "than refused")});
}

} // namespace effects_tests
} // namespace quillmar::tests
