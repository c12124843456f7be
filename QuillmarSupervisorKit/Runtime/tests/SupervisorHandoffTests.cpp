// The hand-off units of the supervisor over a real session manager in memory: the agent
// switch and its refusals, the short takeover brief, the automatic hand-off after failed turns
// (strikes, fallback pick, key request, the approval card), the worker's acknowledgement and
// the hand-back once the limit has reset. Each row compares the case's metadata whole.

#include "QuillmarSupervisorKit/Runtime/SupervisorHandoff.h"

#include "QuillmarCore/Async/Wakeup.h"
#include "QuillmarCore/Sessions/AgentSwitch.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QObject>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace handoff_tests {

using namespace Qt::StringLiterals;
using supervisor::HandoffCard;
using supervisor::HandoffHost;
using AdoptedSession = supervisor::SupervisorGateway::AdoptedSession;

// The first id is the worker each Box holds. The second is not entered in a Box's tables, so those
// tests use it as a worker the box does not know.
const WorkerID kWorker(QUuid(u"6a1f3c2e-0000-4000-8000-000000000001"_s));
const WorkerID kStranger(QUuid(u"6a1f3c2e-0000-4000-8000-000000000002"_s));
const QString kChannel = u"channel-1"_s;

// One box: a case held by worker "Ada" on a channel, the runtime's records of what the units
// sent, and the answer the next approval card gets.
class Box {
public:
    Box()
        : sessions(sessions::SessionManager::memoryOnly(u"test"_s, clock)),
          caseID(WorkSessionID::random()), awaits(std::make_shared<supervisor::SwapAwaits>())
    {
        // The case lists the worker from the start. The test of listHeldWorker needs a case
        // without one and makes its own.
        sessions->sessionOrCreate(caseID, u"Case"_s, DeviceID::random(), std::nullopt, {kWorker}, clock->now());
        Worker ada;
        ada.id = kWorker;
        ada.name = u"Ada"_s;
        ada.runtime = u"claude-code"_s;
        workers.insert(kWorker, ada);
        // Holding a worker takes two records: the adopted session here and the channel's case
        // below. Emptying the adopted list is how the tests play a released channel.
        adopted.append(AdoptedSession{kChannel, kWorker, u"token"_s, u"Ada"_s});
        caseOfChannel.insert(kChannel, caseID);
    }

    // The callbacks capture this Box, so it has to outlive the unit built on them and any of its
    // unfinished tasks. They read the Box's fields when called, so a test may change workers,
    // channels or answers after the unit exists.
    HandoffHost host()
    {
        HandoffHost host;
        host.sessions = sessions;
        // Uses the real lookup over the Box's own tables, so the tests cover the way from channel
        // to case to worker as well.
        host.heldWorker = [this](const WorkSessionID& id) {
            return supervisor::heldWorkerOfCase(
                adopted,
                [this](const QString& channel) -> std::optional<WorkSessionID> {
                    const auto found = caseOfChannel.constFind(channel);
                    return found == caseOfChannel.cend() ? std::nullopt : std::optional(*found);
                },
                id);
        };
        host.worker = [this](const WorkerID& id) -> std::optional<Worker> {
            const auto found = workers.constFind(id);
            return found == workers.cend() ? std::nullopt : std::optional(*found);
        };
        // Indexing would add an empty worker for an id the table lacks, so this relies on being
        // called for a worker the Box holds.
        host.setWorkerRuntime = [this](const WorkerID& id, const QString& runtime) { workers[id].runtime = runtime; };
        host.sendFrame = [this](QString channel, IngestServerFrame frame) -> QCoro::Task<void> {
            frames.append({channel, frame});
            co_return;
        };
        host.publishSnapshot = [this]() -> QCoro::Task<void> {
            ++snapshots;
            co_return;
        };
        // Each notice is also checked for its sender, its missing task and its zero ordinal. An
        // event of another kind leaves a marker in the list, so that the comparison of notices
        // fails visibly.
        host.broadcastEvent = [this](WorkerEvent event) -> QCoro::Task<void> {
            EXPECT_EQ(event.workerID, kWorker);
            EXPECT_EQ(event.taskID, std::nullopt);
            EXPECT_EQ(event.ordinal, 0u);
            const auto* unknown = std::get_if<WorkerEventKind::Unknown>(&event.kind.value);
            notices.append(unknown ? unknown->label : u"(not a notice)"_s);
            co_return;
        };
        // The card is recorded before the wait, so a test can count it while it is still open. The
        // answer is read after the wait, so a test can also choose it while the card is open.
        host.requireApproval = [this](HandoffCard card) -> QCoro::Task<bool> {
            cards.append(card);
            if (holdCards)
                co_await cardAnswered.changed();
            co_return cardAnswer;
        };
        host.log = [this](const QString& line) { logs.append(line); };
        return host;
    }

    // Written through the session manager, which is where the units read the case from. It can be
    // called at any point of a test, as the restart test does after a swap is already expected.
    void given(const StringMap& metadata)
    {
        QList<std::pair<QString, std::optional<QString>>> entries;
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
            entries.append({it.key(), it.value()});
        sessions->setSessionMetadataEntries(entries, caseID, clock->now());
    }
    // A case without metadata reads as an empty map, so a row that wants {} accepts both forms.
    // The case itself must exist.
    [[nodiscard]] StringMap metadata() const { return sessions->session(caseID)->metadata.value_or(StringMap()); }

    // Has to stay above sessions: members are initialised in the order they are declared, and the
    // constructor passes this clock to the session manager.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<sessions::SessionManager> sessions;
    WorkSessionID caseID;
    std::shared_ptr<supervisor::SwapAwaits> awaits;
    QHash<WorkerID, Worker> workers;
    QList<AdoptedSession> adopted;
    QHash<QString, WorkSessionID> caseOfChannel;

    QList<std::pair<QString, IngestServerFrame>> frames;
    int snapshots = 0;
    QStringList notices;
    QList<HandoffCard> cards;
    QStringList logs;
    bool cardAnswer = true;
    bool holdCards = false;
    // Declared before the wakeup that is given its address, so it is built first and destroyed
    // last.
    QObject context;
    async::Wakeup cardAnswered{&context};
};

// -- The switch

TEST(SupervisorAgentSwitch, theHeldWorkerIsToldToSwapWithTheKeysInTheFrameOnly)
{
    Box box;
    box.given({{u"handoff.mode"_s, u"auto"_s}});
    // The key may appear in the frame's environment and nowhere else. The log and the metadata are
    // compared whole below, so a copy in either would fail the test.
    const StringMap keys{{u"OPENAI_API_KEY"_s, u"sk-secret-123"_s}};
    supervisor::SupervisorAgentSwitch agentSwitch(box.host(), box.awaits);
    runTask(agentSwitch.handoffWorker(kWorker, u"codex"_s, keys, box.caseID, box.clock->now()));

    IngestServerFrame::SwapRuntime expected;
    expected.workerID = kWorker;
    expected.runtime = u"codex"_s;
    expected.environment = keys;
    // The case has no tasks, so the brief is the one for an empty list. It uses the display name
    // Codex, while the runtime above is the id codex.
    expected.brief = sessions::composeWorkingTreeBrief(u"Codex"_s, {});
    expected.handoffNote = true;
    ASSERT_EQ(box.frames.size(), 1);
    EXPECT_EQ(box.frames[0].first, kChannel);
    EXPECT_EQ(box.frames[0].second, IngestServerFrame{expected});
    EXPECT_EQ(box.logs, QStringList{u"asked Ada to switch to Codex"_s});
    // Sending the swap leaves the metadata as it was: the current agent is recorded later, when
    // the worker acknowledges.
    EXPECT_EQ(box.metadata(), (StringMap{{u"handoff.mode"_s, u"auto"_s}}));
    // This record is what lets the later acknowledgement count; receiveHandoffAck ignores a worker
    // that is not awaited.
    EXPECT_TRUE(box.awaits->awaits(kWorker));
}

TEST(SupervisorAgentSwitch, eachRefusalIsOneLineAndSendsNothing)
{
    const StringMap keys{{u"OPENAI_API_KEY"_s, u"sk-secret-123"_s}};
    struct Case {
        const char* what;
        StringMap keys;
        QString agent;
        WorkerID worker;
        bool held;
        QString line;
    };
    // The first row has a good agent and worker, so only the empty key map can stop it. The last
    // two share one line: a worker the case does not have and a worker no longer held are told
    // apart neither in the log nor in the effect.
    const QList<Case> cases{
        {"no keys, even for a valid agent and worker", {}, u"codex"_s, kWorker, true,
         u"not switching to codex \u2014 no key travelled with the request, and this box has no vault to look in"_s},
        {"an unknown agent is quoted", keys, u"co dex"_s, kWorker, true,
         u"not switching \u2014 no agent called \"co dex\""_s},
        {"another worker than the case's", keys, u"codex"_s, kStranger, true,
         u"not switching to codex \u2014 this supervisor holds no such worker for that case"_s},
        {"a case whose channel was released", keys, u"codex"_s, kWorker, false,
         u"not switching to codex \u2014 this supervisor holds no such worker for that case"_s},
    };
    for (const Case& c : cases) {
        Box box;
        if (!c.held)
            box.adopted.clear();
        supervisor::SupervisorAgentSwitch agentSwitch(box.host(), box.awaits);
        runTask(agentSwitch.handoffWorker(c.worker, c.agent, c.keys, box.caseID, box.clock->now()));
        EXPECT_TRUE(box.frames.isEmpty()) << c.what;
        EXPECT_EQ(box.logs, QStringList{c.line}) << c.what;
        // A refused switch must leave nothing awaited, or a later acknowledgement from that worker
        // would be taken as the answer to a swap that was not sent.
        EXPECT_FALSE(box.awaits->awaits(c.worker)) << c.what;
    }
}

// The executor refuses a hand-off for a worker its case does not list; the box lists only the
// worker it holds for that case, and makes no case.
TEST(SupervisorAgentSwitch, aHeldWorkerIsListedInItsCaseBeforeAHandoffNamesIt)
{
    Box box;
    const WorkSessionID bare = WorkSessionID::random();
    box.sessions->sessionOrCreate(bare, u"Bare"_s, DeviceID::random(), std::nullopt, {}, box.clock->now());
    // Moves the worker's channel to the bare case, so the worker is now held for a case that does
    // not list it.
    box.caseOfChannel[kChannel] = bare;
    supervisor::SupervisorAgentSwitch agentSwitch(box.host(), box.awaits);
    const DeviceID owner = DeviceID::random();
    const WorkSessionID nowhere = WorkSessionID::random();

    // Neither call may change anything: the first names a worker that is not held for the case,
    // the second a case that does not exist.
    agentSwitch.listHeldWorker(bare, kStranger, owner, box.clock->now());
    agentSwitch.listHeldWorker(nowhere, kWorker, owner, box.clock->now());
    EXPECT_EQ(box.sessions->session(bare)->workerIDs, QList<WorkerID>());
    EXPECT_EQ(box.sessions->session(nowhere), std::nullopt);
    agentSwitch.listHeldWorker(bare, kWorker, owner, box.clock->now());
    // Repeated on purpose: listing the worker twice must still leave one entry.
    agentSwitch.listHeldWorker(bare, kWorker, owner, box.clock->now());
    EXPECT_EQ(box.sessions->session(bare)->workerIDs, QList<WorkerID>{kWorker});
    EXPECT_EQ(box.sessions->session(bare)->name, u"Bare"_s);
}

TEST(SupervisorAgentSwitch, theCaseOfAWorkerIsItsChannelsElseItsOwnID)
{
    const AdoptedSession bound{kChannel, kWorker, u"t"_s, u"Ada"_s};
    const AdoptedSession unbound{u"channel-2"_s, kStranger, u"t"_s, u"Bo"_s};
    const WorkSessionID boundCase = WorkSessionID::random();
    // Only the first channel has a case, which leaves the other worker unbound.
    const supervisor::CaseOfChannel caseOf = [&](const QString& channel) -> std::optional<WorkSessionID> {
        return channel == kChannel ? std::optional(boundCase) : std::nullopt;
    };
    // The unbound session comes first in the list, so the match has to come from the channel's
    // case and not from the position.
    EXPECT_EQ(supervisor::heldWorkerOfCase({unbound, bound}, caseOf, boundCase), bound);
    // A worker whose channel has no case is found under its own id, read as a case id.
    EXPECT_EQ(supervisor::heldWorkerOfCase({unbound, bound}, caseOf, WorkSessionID(kStranger.rawValue())), unbound);
    // A bound worker's own id is no case of it.
    EXPECT_EQ(supervisor::heldWorkerOfCase({bound}, caseOf, WorkSessionID(kWorker.rawValue())), std::nullopt);
}

TEST(SupervisorAgentSwitch, theBriefNamesTheFirstRootAndTheOpenSteps)
{
    const QString opening = u"You are taking over this session from another agent. You are Codex."_s;
    const QString closing = u"You do not have the previous conversation \u2014 read the working tree rather than "
                            u"relying on memory. Continue from there."_s;
    using Step = std::tuple<QString, WorkTaskStatus, std::optional<int>>; // the parent by its place
    // Only the lines between the fixed opening and closing are given; an empty list means those
    // two stand alone.
    struct Case {
        const char* what;
        QList<Step> tasks;
        QStringList middle;
    };
    // In the example the first root becomes the goal, the finished step is left out and the queued
    // one is listed as open. In the last row the first root has no name: no goal line is written,
    // and the named root after it is used neither as the goal nor as an open step.
    const QList<Case> cases{
        {"the example",
         {{u"Ship the release"_s, WorkTaskStatus::running, std::nullopt},
          {u"Write tests"_s, WorkTaskStatus::done, 0},
          {u"Fix login"_s, WorkTaskStatus::queued, 0}},
         {u"The goal: Ship the release"_s, u"Still open: Fix login"_s}},
        {"no tasks", {}, {}},
        {"an unnamed root gives no goal and a later root is not used",
         {{QString(), WorkTaskStatus::running, std::nullopt}, {u"Later root"_s, WorkTaskStatus::queued, std::nullopt}},
         {}},
    };
    for (const Case& c : cases) {
        Box box;
        QList<WorkTaskID> made;
        for (const auto& [name, status, parent] : c.tasks) {
            // Each task gets a creation time of its own, so which root is the first is not left to
            // chance.
            box.clock->advanceSeconds(1);
            made.append(WorkTaskID::random());
            // A step names its parent by its place in the list, so the parent has to come earlier
            // in the row than its children.
            ASSERT_TRUE(box.sessions->createTask(made.last(), box.caseID,
                                                 parent ? std::optional(made[*parent]) : std::nullopt, name,
                                                 std::nullopt, {}, std::nullopt, status, std::nullopt, std::nullopt,
                                                 std::nullopt, box.clock->now()))
                << c.what;
        }
        supervisor::SupervisorAgentSwitch agentSwitch(box.host(), box.awaits);
        EXPECT_EQ(agentSwitch.takeoverBrief(box.caseID, u"Codex"_s),
                  (QStringList{opening} + c.middle + QStringList{closing}).join(u'\n'))
            << c.what;
    }
}

// -- The automatic hand-off

struct Turn {
    // By default a turn is a failure for which no kind was recognised, the case in which no
    // hand-off may start.
    bool succeeded = false;
    std::optional<QString> kind;
    std::optional<QString> hint;
};
const Turn kSuccess{true, std::nullopt, std::nullopt};
const Turn kCapacity{false, u"capacity"_s, std::nullopt};
const Turn kQuota{false, u"quota"_s, std::nullopt};

TEST(SupervisorAutoHandoff, theDecisionAfterEachFinishedTurn)
{
    const StringMap autoCodex{{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"codex"_s}};
    // Entries in the second map replace those of the same name in the first, so a row can override
    // one setting of its base.
    const auto with = [](StringMap base, const StringMap& more) {
        base.insert(more);
        return base;
    };
    const QString rateLimited = u"Ada was rate-limited or refused 2 times in a row."_s;
    const QString usageLimit = u"Ada hit its usage limit."_s;
    const QString toCodex = u"Handoff funding: codex \u2014 "_s;
    // The metadata is given and compared whole, so a key left behind or written by mistake fails
    // the row. The snapshot count is kept apart because not every change is published.
    struct Case {
        const char* what;
        StringMap given;
        QList<Turn> turns;
        StringMap want;
        QStringList notices;
        int snapshots;
        QStringList logs;
    };
    // The first capacity failure stores strikes 1; the second makes two in a row, so the strikes
    // are removed and pendingTo and returnTo are written. Each of these steps publishes a
    // snapshot. In the row with a success between, the count is still 2, so clearing the strikes
    // publishes none. A quota failure needs no strikes. The clock stands at 2023-11-14T22:13:20Z,
    // so the hint "in 2h" gives a return date of 2023-11-15T00:13:20Z.
    const QList<Case> cases{
        {"a first capacity failure is a strike", autoCodex, {kCapacity},
         with(autoCodex, {{u"handoff.strikes"_s, u"1"_s}}), {}, 1, {}},
        {"the second capacity failure hands off", autoCodex, {kCapacity, kCapacity},
         with(autoCodex, {{u"handoff.pendingTo"_s, u"codex"_s}, {u"handoff.returnTo"_s, u"claude"_s}}),
         {toCodex + rateLimited}, 2, {u"asking the phone for Codex's key \u2014 "_s + rateLimited}},
        {"a success between clears the count", autoCodex, {kCapacity, kSuccess, kCapacity},
         with(autoCodex, {{u"handoff.strikes"_s, u"1"_s}}), {}, 2, {}},
        {"a negative stored count starts over", with(autoCodex, {{u"handoff.strikes"_s, u"-4"_s}}), {kCapacity},
         with(autoCodex, {{u"handoff.strikes"_s, u"1"_s}}), {}, 1, {}},
        {"quota hands off at once, whatever the strikes", with(autoCodex, {{u"handoff.strikes"_s, u"1"_s}}), {kQuota},
         with(autoCodex, {{u"handoff.pendingTo"_s, u"codex"_s}, {u"handoff.returnTo"_s, u"claude"_s}}),
         {toCodex + usageLimit}, 1, {u"asking the phone for Codex's key \u2014 "_s + usageLimit}},
        {"mode off counts nothing", {{u"handoff.mode"_s, u"off"_s}, {u"handoff.fallback"_s, u"codex"_s}},
         {kCapacity, kQuota}, {{u"handoff.mode"_s, u"off"_s}, {u"handoff.fallback"_s, u"codex"_s}}, {}, 0, {}},
        {"no mode counts nothing", {{u"handoff.fallback"_s, u"codex"_s}}, {kCapacity},
         {{u"handoff.fallback"_s, u"codex"_s}}, {}, 0, {}},
        {"a pending switch stops every decision", with(autoCodex, {{u"handoff.pendingTo"_s, u"gemini"_s}}), {kQuota},
         with(autoCodex, {{u"handoff.pendingTo"_s, u"gemini"_s}}), {}, 0, {}},
        {"only the current agent listed is no fallback",
         {{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"claude"_s}, {u"handoff.strikes"_s, u"1"_s}},
         {kQuota}, {{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"claude"_s}, {u"handoff.strikes"_s, u"1"_s}},
         {u"Ada hit its usage limit, and no fallback agent is set for this case."_s}, 0, {}},
        {"an empty list is no fallback", {{u"handoff.mode"_s, u"auto"_s}}, {kQuota}, {{u"handoff.mode"_s, u"auto"_s}},
         {u"Ada hit its usage limit, and no fallback agent is set for this case."_s}, 0, {}},
        {"an id no option has is no fallback", {{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"nosuch"_s}},
         {kQuota}, {{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"nosuch"_s}},
         {u"Ada hit its usage limit, and no fallback agent is set for this case."_s}, 0, {}},
        {"the recorded current agent is passed over and the first return agent kept",
         {{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"codex, gemini"_s},
          {u"handoff.current"_s, u"codex"_s}, {u"handoff.returnTo"_s, u"claude"_s}},
         {kQuota},
         {{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"codex, gemini"_s},
          {u"handoff.current"_s, u"codex"_s}, {u"handoff.returnTo"_s, u"claude"_s},
          {u"handoff.pendingTo"_s, u"gemini"_s}},
         {u"Handoff funding: gemini \u2014 "_s + usageLimit}, 1,
         {u"asking the phone for Gemini's key \u2014 "_s + usageLimit}},
        {"a readable reset hint sets the return date", autoCodex, {{false, u"quota"_s, u"in 2h"_s}},
         with(autoCodex, {{u"handoff.pendingTo"_s, u"codex"_s}, {u"handoff.returnTo"_s, u"claude"_s},
                          {u"handoff.returnAt"_s, u"2023-11-15T00:13:20Z"_s}}),
         {toCodex + usageLimit}, 1, {u"asking the phone for Codex's key \u2014 "_s + usageLimit}},
        {"an unreadable hint sets none and the hand-off goes on", autoCodex, {{false, u"quota"_s, u"soonish"_s}},
         with(autoCodex, {{u"handoff.pendingTo"_s, u"codex"_s}, {u"handoff.returnTo"_s, u"claude"_s}}),
         {toCodex + usageLimit}, 1, {u"asking the phone for Codex's key \u2014 "_s + usageLimit}},
        {"a failure kind that follows the work logs why", autoCodex, {{false, u"auth"_s, std::nullopt}}, autoCodex, {},
         0, {u"auto-handoff: not for this failure \u2014 a auth failure follows the work to any agent"_s}},
        {"no failure kind is no trigger", autoCodex, {{false, std::nullopt, std::nullopt}}, autoCodex, {}, 0,
         {u"auto-handoff: not for this failure \u2014 the shim recognised no failure kind, and silence is not a "
          u"trigger"_s}},
    };
    for (const Case& c : cases) {
        Box box;
        box.given(c.given);
        supervisor::SupervisorAutoHandoff handoff(box.host(), box.awaits);
        // The turns of a row run on the same unit and the same case, so strikes left by one turn
        // are there for the next.
        for (const Turn& turn : c.turns)
            runTask(handoff.considerAutoHandoff(kWorker, u"Ada"_s, box.caseID, turn.succeeded, turn.kind, turn.hint,
                                                box.clock->now()));
        EXPECT_EQ(box.metadata(), c.want) << c.what;
        EXPECT_EQ(box.notices, c.notices) << c.what;
        EXPECT_EQ(box.snapshots, c.snapshots) << c.what;
        EXPECT_EQ(box.logs, c.logs) << c.what;
        // No row uses mode ask, so a card here would mean that a decision was handed to the user
        // by mistake.
        EXPECT_TRUE(box.cards.isEmpty()) << c.what;
    }
}

// A held worker's runtime is the name its manifest gives ("Claude Code") until an
// acknowledgement names a catalogue runtime; either form finds the agent to return to.
TEST(SupervisorAutoHandoff, theReturnAgentIsFoundFromEitherFormOfTheWorkersRuntime)
{
    // The manifest's name and the catalogue's id both lead to claude. A runtime that matches no
    // agent gives no way back, yet the hand-off still goes ahead, just without a returnTo entry.
    const struct {
        QString runtime;
        std::optional<QString> returnTo;
    } cases[] = {
        {u"Claude Code"_s, u"claude"_s},
        {u"claude-code"_s, u"claude"_s},
        {u"Relay probe"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        Box box;
        box.workers[kWorker].runtime = c.runtime;
        box.given({{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"codex"_s}});
        supervisor::SupervisorAutoHandoff handoff(box.host(), box.awaits);
        runTask(handoff.considerAutoHandoff(kWorker, u"Ada"_s, box.caseID, false, u"quota"_s, std::nullopt,
                                            box.clock->now()));
        StringMap want{{u"handoff.mode"_s, u"auto"_s}, {u"handoff.fallback"_s, u"codex"_s},
                       {u"handoff.pendingTo"_s, u"codex"_s}};
        if (c.returnTo)
            want.insert(u"handoff.returnTo"_s, *c.returnTo);
        EXPECT_EQ(box.metadata(), want) << c.runtime.toStdString();
    }
}

TEST(SupervisorAutoHandoff, inModeAskTheCardDecides)
{
    const StringMap ask{{u"handoff.mode"_s, u"ask"_s}, {u"handoff.fallback"_s, u"codex"_s}};
    const QString line = u"Ada hit its usage limit."_s;
    for (const bool approved : {true, false}) {
        Box box;
        box.given(ask);
        box.cardAnswer = approved;
        supervisor::SupervisorAutoHandoff handoff(box.host(), box.awaits);
        // The hint "in 30m" counts from the clock's 22:13:20, which gives the 22:43:20 expected
        // below.
        runTask(handoff.considerAutoHandoff(kWorker, u"Ada"_s, box.caseID, false, u"quota"_s, u"in 30m"_s,
                                            box.clock->now()));
        ASSERT_EQ(box.cards.size(), 1);
        // Compared as a whole, including the risk, the worker, the case, the 600-second limit and
        // the time it was raised.
        EXPECT_EQ(box.cards[0],
                  (HandoffCard{u"Hand off to Codex?"_s,
                               line + u" Hand this case's work to Codex? Your phone will send Codex's key to this box "
                                      u"for the switch."_s,
                               RiskLevel::caution, kWorker, box.caseID, 600, box.clock->now()}));
        // Both answers leave the return agent and the return date in the metadata; only approval
        // adds the pending switch.
        StringMap want = ask;
        want.insert(u"handoff.returnTo"_s, u"claude"_s);
        want.insert(u"handoff.returnAt"_s, u"2023-11-14T22:43:20Z"_s);
        if (approved) {
            want.insert(u"handoff.pendingTo"_s, u"codex"_s);
            EXPECT_EQ(box.notices, QStringList{u"Handoff funding: codex \u2014 "_s + line});
        } else {
            EXPECT_EQ(box.notices,
                      QStringList{line + u" Not handed off \u2014 the card was declined or expired."_s});
        }
        EXPECT_EQ(box.metadata(), want) << approved;
        // After a declined card the return entries have changed, yet no snapshot is published.
        EXPECT_EQ(box.snapshots, approved ? 1 : 0);
    }
}

TEST(SupervisorAutoHandoff, anOpenCardTakesNoSecondDecision)
{
    Box box;
    box.given({{u"handoff.mode"_s, u"ask"_s}, {u"handoff.fallback"_s, u"codex"_s}});
    // Keeps the approval open until the test wakes it, so the second failure arrives while the
    // first is still undecided.
    box.holdCards = true;
    supervisor::SupervisorAutoHandoff handoff(box.host(), box.awaits);
    // The task is kept in a variable because it cannot finish yet: it runs as far as the open card
    // and waits there. Running it to its end here would block the test.
    QCoro::Task<void> first =
        handoff.considerAutoHandoff(kWorker, u"Ada"_s, box.caseID, false, u"quota"_s, std::nullopt, box.clock->now());
    // This one must return while the first card is open. The metadata shows no pending switch yet,
    // so the unit has to know for itself that a decision is under way.
    runTask(handoff.considerAutoHandoff(kWorker, u"Ada"_s, box.caseID, false, u"quota"_s, std::nullopt,
                                        box.clock->now()));
    EXPECT_EQ(box.cards.size(), 1);
    box.cardAnswered.wake();
    runTask(first);
    EXPECT_EQ(box.metadata().value(u"handoff.pendingTo"_s), u"codex"_s);
    EXPECT_EQ(box.cards.size(), 1);
}

// -- The acknowledgement

TEST(SupervisorAutoHandoff, anAcknowledgementCountsOnceForTheWorkerAsked)
{
    // The runtime follows "now running", and a note after a dash may come behind it. Both forms
    // must be read.
    const QString switchedCodex = u"Handoff: now running codex \u2014 ready"_s;
    const QString switchedClaude = u"Handoff: now running claude-code"_s;
    const StringMap pending{{u"handoff.pendingTo"_s, u"codex"_s}};
    // The field asked says whether a swap was sent to the box's own worker. The field from names
    // who answers, which may be someone else.
    struct Case {
        const char* what;
        StringMap given;
        bool asked;
        WorkerID from;
        QStringList labels;
        StringMap want;
        QString runtime;
        int snapshots;
        QStringList logs;
    };
    const QString ignored = u"handoff: ignored an acknowledgement from worker "_s;
    // Two agents, claude and glm, run on claude-code, so that runtime alone does not name the
    // agent. If glm is pending, glm is recorded. If codex is pending, the answer is neither claude
    // nor glm for certain, and an older current entry is removed rather than left wrong. A refusal
    // or a revert clears the pending switch, logs its reason and leaves the worker's runtime
    // alone. The prefix must match exactly, with its capital letter and its colon.
    const QList<Case> cases{
        {"a switch settles the pending agent", pending, true, kWorker, {switchedCodex},
         {{u"handoff.current"_s, u"codex"_s}}, u"codex"_s, 1, {}},
        {"a switch to another agent than the pending one records the agent it runs on",
         {{u"handoff.pendingTo"_s, u"codex"_s}, {u"handoff.current"_s, u"claude"_s}}, true, kWorker,
         {u"Handoff: now running gemini"_s}, {{u"handoff.current"_s, u"gemini"_s}}, u"gemini"_s, 1, {}},
        {"a pending agent that shares its runtime is the one it runs on", {{u"handoff.pendingTo"_s, u"glm"_s}}, true,
         kWorker, {switchedClaude}, {{u"handoff.current"_s, u"glm"_s}}, u"claude-code"_s, 1, {}},
        {"another agent's runtime that two agents share leaves no current agent",
         {{u"handoff.pendingTo"_s, u"codex"_s}, {u"handoff.current"_s, u"codex"_s}}, true, kWorker, {switchedClaude},
         {}, u"claude-code"_s, 1, {}},
        {"without a pending switch the one agent of the runtime", {}, true, kWorker, {switchedCodex},
         {{u"handoff.current"_s, u"codex"_s}}, u"codex"_s, 1, {}},
        {"a runtime two agents share names none", {}, true, kWorker, {switchedClaude}, {}, u"claude-code"_s, 1, {}},
        {"a refusal ends the pending switch", pending, true, kWorker, {u"Handoff refused: codex is not installed"_s},
         {}, u"claude-code"_s, 1, {u"handoff: codex is not installed"_s}},
        {"a revert ends it without a current agent", pending, true, kWorker,
         {u"Handoff reverted: back on claude-code \u2014 codex did not start"_s}, {}, u"claude-code"_s, 1,
         {u"handoff: codex did not start"_s}},
        {"a line that is no acknowledgement changes nothing", pending, true, kWorker,
         {u"handoff: now running codex"_s, u"Handoff now running codex"_s}, pending, u"claude-code"_s, 0, {}},
        {"a worker never asked is ignored", pending, false, kWorker, {switchedCodex}, pending, u"claude-code"_s, 0,
         {ignored + kWorker.description() + u" \u2014 no switch it was asked for waits on it"_s}},
        {"another worker than the one asked is ignored", pending, true, kStranger, {switchedCodex}, pending,
         u"claude-code"_s, 0,
         {ignored + kStranger.description() + u" \u2014 no switch it was asked for waits on it"_s}},
        {"a repeated line counts once", {}, true, kWorker,
         {switchedCodex, u"Handoff reverted: back on claude-code \u2014 again"_s},
         {{u"handoff.current"_s, u"codex"_s}}, u"codex"_s, 1,
         {ignored + kWorker.description() + u" \u2014 no switch it was asked for waits on it"_s}},
    };
    for (const Case& c : cases) {
        Box box;
        box.given(c.given);
        // The swap is expected from the box's own worker even in the row where the stranger
        // answers, so that row shows the sender is checked and not just that some swap is open.
        if (c.asked)
            box.awaits->expect(kWorker, box.caseID);
        supervisor::SupervisorAutoHandoff handoff(box.host(), box.awaits);
        // The labels go to the same unit in turn. The first acknowledgement uses up the expected
        // swap, so in the last row the revert that follows is ignored and codex stays recorded.
        for (const QString& label : c.labels)
            runTask(handoff.receiveHandoffAck(label, c.from, box.caseID, box.clock->now()));
        EXPECT_EQ(box.metadata(), c.want) << c.what;
        // The worker's runtime changes only with a successful switch; after a refusal, a revert or
        // an ignored line it is still claude-code.
        EXPECT_EQ(box.workers[kWorker].runtime, c.runtime) << c.what;
        EXPECT_EQ(box.snapshots, c.snapshots) << c.what;
        EXPECT_EQ(box.logs, c.logs) << c.what;
    }
}

TEST(SupervisorAutoHandoff, aSwapKeptAcrossARestartSettlesAndAPendingSwitchWithoutOneIsCleared)
{
    const StringMap pending{{u"handoff.pendingTo"_s, u"codex"_s}};
    // The run before the restart sent a swap: the saver is handed each change whole.
    supervisor::SwapAwaits::Awaiting saved;
    // Stands in for the storage that outlives a restart. It copies the whole map each time, so the
    // last call holds the complete state.
    const auto saver = [&saved](const supervisor::SwapAwaits::Awaiting& awaiting) { saved = awaiting; };
    {
        Box box;
        // Starts with nothing awaited, as on a first run, and hands the new entry to the saver as
        // soon as it is expected.
        supervisor::SwapAwaits before({}, saver);
        before.expect(kWorker, box.caseID);
        EXPECT_EQ(saved, (supervisor::SwapAwaits::Awaiting{{kWorker, box.caseID}}));

        // The next run begins with what was saved: the pending switch stays, and the worker's
        // acknowledgement settles it once.
        box.given(pending);
        // Built from the saved map alone, the way a new run would begin; the earlier object takes
        // no further part.
        const auto after = std::make_shared<supervisor::SwapAwaits>(saved, saver);
        supervisor::SupervisorAutoHandoff handoff(box.host(), after);
        // The return value is the number of switches cleared. It is 0 here because the saved swap
        // still stands behind the pending one.
        EXPECT_EQ(handoff.clearUnbackedPending(box.clock->now()), 0);
        EXPECT_EQ(box.metadata(), pending);
        runTask(handoff.receiveHandoffAck(u"Handoff: now running codex"_s, kWorker, box.caseID, box.clock->now()));
        EXPECT_EQ(box.metadata(), (StringMap{{u"handoff.current"_s, u"codex"_s}}));
        // Settling the swap must reach the saver too, or the next start would again wait for an
        // answer that has already come.
        EXPECT_TRUE(saved.isEmpty());
        EXPECT_TRUE(box.logs.isEmpty()) << box.logs.join(u'\n').toStdString();
    }
    // A pending switch no swap stands behind: cleared at start with one line.
    Box box;
    box.given({{u"handoff.pendingTo"_s, u"codex"_s}, {u"handoff.returnTo"_s, u"claude"_s}});
    supervisor::SupervisorAutoHandoff handoff(box.host(), box.awaits);
    // Nothing is awaited in this box, so the pending entry is dropped and counted. The return
    // agent is a separate entry and stays.
    EXPECT_EQ(handoff.clearUnbackedPending(box.clock->now()), 1);
    EXPECT_EQ(box.metadata(), (StringMap{{u"handoff.returnTo"_s, u"claude"_s}}));
    EXPECT_EQ(box.logs, QStringList{u"handoff: cleared the pending switch to codex of case "_s + box.caseID.description()
                                    + u" \u2014 no swap was sent for it before the restart"_s});
}

// -- The hand-back

TEST(SupervisorHandBack, aCaseIsOfferedBackOnceItsLimitHasReset)
{
    // Used both as the return date and as the clock's time, so a limit that resets at this very
    // moment already counts as reset.
    const Date start = Date::fromUnixSeconds(1'700'000'000.0);
    const QString returnAt = HandoffPolicy::encodeInstant(start);
    // Meets all the conditions for a hand-back without a card; the rows below each change one
    // thing about the case or its worker.
    const StringMap due{{u"handoff.mode"_s, u"auto"_s},      {u"handoff.return"_s, u"1"_s},
                        {u"handoff.returnTo"_s, u"claude"_s}, {u"handoff.returnAt"_s, returnAt},
                        {u"handoff.current"_s, u"codex"_s}};
    // Inserts first and removes afterwards, so a key named in both ends up removed.
    const auto with = [](StringMap base, const StringMap& more, const QStringList& removed = {}) {
        base.insert(more);
        for (const QString& key : removed)
            base.remove(key);
        return base;
    };
    const QStringList returnKeys{u"handoff.returnTo"_s, u"handoff.returnAt"_s};
    const QString funding = u"Handoff funding: claude \u2014 Claude's limit should have reset."_s;
    const QString asking = u"asking the phone for Claude's key \u2014 Claude's limit should have reset."_s;
    struct Case {
        const char* what;
        StringMap given;
        WorkerStatus status;
        bool held;
        std::optional<bool> card; // none: no card expected
        StringMap want;
        QStringList notices;
        QStringList logs;
    };
    // The return keys go once the matter is settled: handed back, declined, or already on the
    // return agent. They stay when the worker is busy, the channel is released or another switch
    // is pending, so a later tick can still act. Entries that cannot be read, such as the date
    // "tomorrow" or the agent "nosuch", are left as they are, without a notice or a log line.
    const QList<Case> cases{
        {"auto goes ahead without a card", due, WorkerStatus::idle, true, std::nullopt,
         with(due, {{u"handoff.pendingTo"_s, u"claude"_s}}, returnKeys), {funding}, {asking}},
        {"a worker in error counts as idle", due, WorkerStatus::error, true, std::nullopt,
         with(due, {{u"handoff.pendingTo"_s, u"claude"_s}}, returnKeys), {funding}, {asking}},
        {"ask approved goes ahead", with(due, {{u"handoff.mode"_s, u"ask"_s}}), WorkerStatus::idle, true, true,
         with(due, {{u"handoff.mode"_s, u"ask"_s}, {u"handoff.pendingTo"_s, u"claude"_s}}, returnKeys), {funding},
         {asking}},
        {"ask declined only drops the return keys", with(due, {{u"handoff.mode"_s, u"ask"_s}}), WorkerStatus::idle,
         true, false, with(due, {{u"handoff.mode"_s, u"ask"_s}}, returnKeys), {}, {}},
        {"already back on the return agent", with(due, {{u"handoff.current"_s, u"claude"_s}}), WorkerStatus::idle,
         true, std::nullopt, with(due, {{u"handoff.current"_s, u"claude"_s}}, returnKeys), {}, {}},
        {"no return flag", with(due, {}, {u"handoff.return"_s}), WorkerStatus::idle, true, std::nullopt,
         with(due, {}, {u"handoff.return"_s}), {}, {}},
        {"a return flag other than 1", with(due, {{u"handoff.return"_s, u"0"_s}}), WorkerStatus::idle, true,
         std::nullopt, with(due, {{u"handoff.return"_s, u"0"_s}}), {}, {}},
        {"mode off", with(due, {{u"handoff.mode"_s, u"off"_s}}), WorkerStatus::idle, true, std::nullopt,
         with(due, {{u"handoff.mode"_s, u"off"_s}}), {}, {}},
        {"a switch pending", with(due, {{u"handoff.pendingTo"_s, u"gemini"_s}}), WorkerStatus::idle, true,
         std::nullopt, with(due, {{u"handoff.pendingTo"_s, u"gemini"_s}}), {}, {}},
        {"a working worker is left for a later tick", due, WorkerStatus::working, true, std::nullopt, due, {}, {}},
        {"a released channel is left alone", due, WorkerStatus::idle, false, std::nullopt, due, {}, {}},
        {"a return date that is no date", with(due, {{u"handoff.returnAt"_s, u"tomorrow"_s}}), WorkerStatus::idle,
         true, std::nullopt, with(due, {{u"handoff.returnAt"_s, u"tomorrow"_s}}), {}, {}},
        {"a return agent no option has", with(due, {{u"handoff.returnTo"_s, u"nosuch"_s}}), WorkerStatus::idle, true,
         std::nullopt, with(due, {{u"handoff.returnTo"_s, u"nosuch"_s}}), {}, {}},
    };
    for (const Case& c : cases) {
        Box box;
        box.clock->set(start);
        box.given(c.given);
        box.workers[kWorker].status = c.status;
        if (!c.held)
            box.adopted.clear();
        // Where no card is expected the answer is a refusal, so a card raised by mistake could not
        // lead to the hand-back the row wants.
        box.cardAnswer = c.card.value_or(false);
        supervisor::SupervisorHandBack handBack(box.host());
        runTask(handBack.checkHandBacks(box.clock->now()));
        EXPECT_EQ(box.metadata(), c.want) << c.what;
        EXPECT_EQ(box.notices, c.notices) << c.what;
        EXPECT_EQ(box.logs, c.logs) << c.what;
        // A snapshot goes out with each hand-back and not otherwise: dropping the return keys
        // alone publishes none.
        EXPECT_EQ(box.snapshots, c.notices.size()) << c.what;
        // Fatal on a mismatch, because the next step reads the first card of the list.
        ASSERT_EQ(box.cards.size(), c.card ? 1 : 0) << c.what;
        if (c.card) {
            EXPECT_EQ(box.cards[0], (HandoffCard{u"Hand back to Claude?"_s,
                                                 u"Claude's limit should have reset by now. Hand this case's work "
                                                 u"back?"_s,
                                                 RiskLevel::caution, kWorker, box.caseID, 600, start}))
                << c.what;
        }
    }
}

TEST(SupervisorHandBack, aReturnDateAheadWaitsForTheFirstTickAfterIt)
{
    Box box;
    // One second ahead of the clock, the smallest step that still has to wait.
    const Date resetAt = box.clock->now().addingSeconds(1);
    box.given({{u"handoff.mode"_s, u"auto"_s},
               {u"handoff.return"_s, u"1"_s},
               {u"handoff.returnTo"_s, u"claude"_s},
               {u"handoff.returnAt"_s, HandoffPolicy::encodeInstant(resetAt)}});
    // The case has no handoff.current entry; that does not stop the hand-back.
    supervisor::SupervisorHandBack handBack(box.host());
    runTask(handBack.checkHandBacks(box.clock->now()));
    EXPECT_TRUE(box.metadata().contains(u"handoff.returnAt"_s));
    EXPECT_TRUE(box.notices.isEmpty());
    // The clock now stands exactly on the return date, and the same unit is asked again, as the
    // next tick would do.
    box.clock->advanceSeconds(1);
    runTask(handBack.checkHandBacks(box.clock->now()));
    EXPECT_EQ(box.metadata(), (StringMap{{u"handoff.mode"_s, u"auto"_s},
                                         {u"handoff.return"_s, u"1"_s},
                                         {u"handoff.pendingTo"_s, u"claude"_s}}));
    EXPECT_EQ(box.notices.size(), 1);
}

TEST(SupervisorHandBack, aTickWhileACardIsOpenRaisesNoSecondCard)
{
    Box box;
    box.given({{u"handoff.mode"_s, u"ask"_s},
               {u"handoff.return"_s, u"1"_s},
               {u"handoff.returnTo"_s, u"claude"_s},
               {u"handoff.returnAt"_s, HandoffPolicy::encodeInstant(box.clock->now())}});
    box.holdCards = true;
    supervisor::SupervisorHandBack handBack(box.host());
    // Runs until the card is open and waits there, so the task is kept and finished later.
    QCoro::Task<void> walk = handBack.checkHandBacks(box.clock->now());
    EXPECT_TRUE(handBack.walking());
    box.clock->advanceSeconds(30);
    // A tick during an open card has to return at once and leave the first walk alone, even though
    // the case still looks due.
    runTask(handBack.checkHandBacks(box.clock->now()));
    EXPECT_EQ(box.cards.size(), 1);
    // Set while the card is open; the Box reads it only after the wake below.
    box.cardAnswer = false;
    box.cardAnswered.wake();
    runTask(walk);
    EXPECT_FALSE(handBack.walking());
    // Declining removes both return keys, which also ends the offers: the tick below finds nothing
    // due and raises no new card.
    EXPECT_EQ(box.metadata(), (StringMap{{u"handoff.mode"_s, u"ask"_s}, {u"handoff.return"_s, u"1"_s}}));
    runTask(handBack.checkHandBacks(box.clock->now()));
    EXPECT_EQ(box.cards.size(), 1);
}

} // namespace handoff_tests
} // namespace quillmar::tests
