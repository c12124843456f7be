// The supervisor program hands a held worker to another agent: failed turns of the relay probe
// raise the key request on the phone, the phone's keys reach the worker inside its swap frame
// and nowhere else, the worker's acknowledgement counts once, and once the first agent's limit
// has reset the work is offered back to it.

#include "SupervisorProgramFixture.h"

#include "models/Coding/StringMap.h"
#include "models/Foundation/Clock.h"
#include "models/Workers/Handoff/HandoffFunding.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include <QDirIterator>
#include <QFile>

namespace quillmar::tests {
namespace {

using Policy = SessionCommand::Action::SetHandoffPolicy;

const QString kKeyName = QStringLiteral("OPENAI_API_KEY");
const QString kBackKeyName = QStringLiteral("ANTHROPIC_API_KEY");

// A phone paired with the supervisor program holding one probe worker: it sends the case's
// commands and answers cards and key requests.
struct HandoffRun {
    TestRelay relay;
    QTemporaryDir scratch;
    QString root = scratch.path() + QStringLiteral("/workspace");
    SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    QString address = family.identity.deviceID.description().toUpper();
    Child child;
    std::optional<PhonePairing> paired{std::in_place, SystemClock::shared()};

    HandoffRun() { relay.start(); }

    PhonePairing& phone() { return *paired; }
    // A new phone pairs with `next`, a new run of the program started with `--pairing-blob`
    // while the probe stays on the relay: a phone is paired for one run only.
    void pairAgain(Child& next)
    {
        paired.emplace(SystemClock::shared());
        const std::optional<networking::PairingQRPayload> payload = printedPayload(next);
        ASSERT_TRUE(payload) << next.errors.toStdString();
        pairFromBlob(next, relay, *paired, *payload, 4, family.identity.signingPrivateKey.view(), address);
    }

    QList<std::pair<QString, QString>> variables() const
    {
        return {{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, family.identityEnvValue},
                {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}};
    }
    void send(Payload payload)
    {
        runWithin(phone().peer().sendSealedThroughRelay(payload, *phone().sealer(), address));
    }
    void command(const WorkSessionID& caseID, SessionCommand::Action action)
    {
        send(Payload::SessionCommandMessageCase{SessionCommand{caseID, std::move(action)}});
    }
    void answer(const ApprovalRequest& card, ApprovalDecision::Verdict verdict)
    {
        ApprovalDecision decision;
        decision.requestID = card.id;
        decision.verdict = verdict;
        decision.decidedBy = phone().id();
        decision.decidedAt = SystemClock::shared().now();
        send(Payload::ApprovalDecisionCase{decision});
    }
    // The probe's worker once adopted, its case (named by its id) made and given `policy`.
    std::optional<WorkerID> holdCase(Probe& probe, Policy policy)
    {
        const std::optional<WorkerID> worker = adoptedProbe(probe, child);
        if (!worker)
            return std::nullopt;
        const WorkSessionID caseID(worker->rawValue());
        const QString mode = policy.mode;
        command(caseID, SessionCommand::Action::CreateSession{u"alpha's case"_qs});
        command(caseID, std::move(policy));
        const bool set = caseWhen(caseID, [&mode](const WorkSession& session) {
            return stringmap::text(session.metadata, HandoffPolicy::modeKey) == mode;
        }).has_value();
        return set ? worker : std::nullopt;
    }
    // The user's prompt to a worker, as the phone's chat sends it.
    void prompt(const WorkerID& worker, const QString& text)
    {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.conversationID = worker.rawValue();
        message.author = ChatMessage::Author::user(phone().id());
        message.body = ChatMessage::Body::text(text);
        message.sentAt = SystemClock::shared().now();
        send(Payload::ChatMessageCase{._0 = message});
    }
    // The case as the phone's snapshots show it, once `holds` is true of it.
    std::optional<WorkSession> caseWhen(const WorkSessionID& caseID,
                                        const std::function<bool(const WorkSession&)>& holds)
    {
        std::optional<WorkSession> seen;
        hearUntil(phone(), [&](const Payload& payload) {
            const auto* snapshot = payload.as<Payload::SnapshotCase>();
            if (!snapshot || !snapshot->_0.sessions)
                return false;
            for (const WorkSession& session : *snapshot->_0.sessions) {
                if (session.id == caseID && holds(session))
                    seen = session;
            }
            return seen.has_value();
        });
        return seen;
    }
    // The label of the next key request the phone hears.
    std::optional<QString> fundingRequest()
    {
        std::optional<QString> label;
        hearUntil(phone(), [&](const Payload& payload) {
            const auto* event = payload.as<Payload::EventCase>();
            const auto* note = event ? event->_0.kind.as<WorkerEventKind::Unknown>() : nullptr;
            if (note && HandoffFunding::parse(note->label))
                label = note->label;
            return label.has_value();
        });
        return label;
    }
    // The next card the phone is asked, or finds waiting in a snapshot (a card raised before
    // the phone paired reaches it that way).
    std::optional<ApprovalRequest> card()
    {
        std::optional<ApprovalRequest> asked;
        hearUntil(phone(), [&](const Payload& payload) {
            if (const auto* request = payload.as<Payload::ApprovalRequestCase>())
                asked = request->_0;
            if (const auto* snapshot = payload.as<Payload::SnapshotCase>(); snapshot && !asked) {
                for (const ApprovalRequest& request : snapshot->_0.pendingApprovals)
                    asked = request;
            }
            return asked.has_value();
        });
        return asked;
    }
};


// An agent key no other run uses.
QString freshKey()
{
    return u"sk-probe-"_qs + QUuid::createUuid().toString(QUuid::Id128);
}

// What the probe writes for a swap to `runtime` with the one variable `name` = `value`.
QString swapLine(const QString& runtime, const QString& name, const QString& value)
{
    return u"swap "_qs + runtime + u" {\""_qs + name + u"\":\""_qs + value + u"\"}"_qs;
}

std::optional<QString> entry(const WorkSession& session, const QString& key)
{
    return stringmap::text(session.metadata, key);
}

// The files under `root` whose bytes hold `text`.
QStringList filesHolding(const QString& root, const QString& text)
{
    QStringList holding;
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        QFile file(walk.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
            holding.append(file.fileName());
    }
    return holding;
}

TEST(SupervisorHandoffProgram, TwoCapacityTurnsFundTheFallbackWhoseKeyGoesOnlyToTheWorker)
{
    HandoffRun run;
    startAndPair(run.child, run.relay, run.family, run.root, run.phone());
    if (HasFatalFailure())
        return;
    const QString ack = u"Handoff: now running codex \u2014 on the relay probe"_qs;
    Probe probe(run.relay, run.family.workerRelayIdentityEnvValue,
                {u"manifest=Claude Code"_qs, u"register=alpha"_qs, u"prompt"_qs, u"event=failed:capacity"_qs,
                 u"event=failed:capacity"_qs, u"swap"_qs, u"signal="_qs + ack, u"signal="_qs + ack});
    const std::optional<WorkerID> worker = run.holdCase(probe, Policy{u"auto"_qs, {u"codex"_qs}, false});
    ASSERT_TRUE(worker) << probe.transcript.toStdString() << run.child.errors.toStdString();
    const WorkSessionID caseID(worker->rawValue());

    // Two refused turns in a row: the first is a strike, the second asks the phone for the key.
    run.prompt(*worker, u"Fix the flaky build"_qs);
    const std::optional<QString> request = run.fundingRequest();
    ASSERT_TRUE(request) << probe.transcript.toStdString() << run.child.errors.toStdString();
    EXPECT_EQ(*request, u"Handoff funding: codex \u2014 alpha was rate-limited or refused 2 times in a row."_qs);
    EXPECT_TRUE(run.child.errors.contains(
        "[supervisor] asking the phone for Codex's key \u2014 alpha was rate-limited or refused 2 times in a row.\n"))
        << run.child.errors.toStdString();

    // Requests for another worker, without a key or for no known agent send nothing; the
    // phone's key then reaches the worker in its swap frame, the first the worker gets.
    const QString key = freshKey();
    const WorkerID stranger(QUuid::createUuid());
    const QList<std::pair<SessionCommand::Action::Handoff, QByteArray>> refused{
        {{stranger, u"codex"_qs, StringMap{{kKeyName, key}}},
         "[supervisor] refused handoff: worker " + stranger.description().toUtf8() + " is not in session "
             + caseID.description().toUtf8() + "\n"},
        {{*worker, u"codex"_qs, std::nullopt},
         "[supervisor] not switching to codex \u2014 no key travelled with the request, and this box has no vault "
         "to look in\n"},
        {{*worker, u"nosuch"_qs, StringMap{{kKeyName, key}}},
         "[supervisor] not switching \u2014 no agent called \"nosuch\"\n"},
    };
    for (const auto& [request, line] : refused) {
        run.command(caseID, request);
        EXPECT_TRUE(TestRelay::waitFor([&] { return run.child.errors.contains(line); }, 60000))
            << line.toStdString() << run.child.errors.toStdString();
    }
    run.command(caseID, SessionCommand::Action::Handoff{*worker, u"codex"_qs, StringMap{{kKeyName, key}}});
    ASSERT_TRUE(probe.says(swapLine(u"codex"_qs, kKeyName, key)))
        << probe.transcript.toStdString() << run.child.errors.toStdString();

    // The acknowledgement closes the pending switch once; its repeat is ignored.
    const std::optional<WorkSession> switched = run.caseWhen(caseID, [](const WorkSession& session) {
        return entry(session, HandoffPolicy::currentKey) == u"codex";
    });
    ASSERT_TRUE(switched) << probe.transcript.toStdString() << run.child.errors.toStdString();
    EXPECT_EQ(entry(*switched, HandoffPolicy::pendingToKey), std::nullopt);
    EXPECT_EQ(entry(*switched, HandoffPolicy::strikesKey), std::nullopt);
    EXPECT_EQ(entry(*switched, HandoffPolicy::returnToKey), QStringLiteral("claude"));
    const QByteArray ignored = "[supervisor] handoff: ignored an acknowledgement from worker "
                               + worker->description().toUtf8();
    ASSERT_TRUE(TestRelay::waitFor([&] { return run.child.errors.contains(ignored); }, 60000))
        << run.child.errors.toStdString();
    EXPECT_EQ(run.child.errors.count(ignored), 1) << run.child.errors.toStdString();
    EXPECT_TRUE(run.child.errors.contains("[supervisor] asked alpha to switch to Codex\n"))
        << run.child.errors.toStdString();

    stopCleanly(run.child);
    EXPECT_FALSE(QString::fromUtf8(run.child.errors).contains(key)) << run.child.errors.toStdString();
    EXPECT_EQ(filesHolding(run.root, key), QStringList());
    for (const QString& text : run.relay.texts())
        EXPECT_FALSE(text.contains(key)) << "the relay carried the key in the clear";
}

// The tick that offers a case back wakes at least every 300 seconds, and the first tick of a
// run comes at its start; so the program is restarted once the first agent's limit has reset,
// the worker staying on its channel and a phone pairing again. That tick offers the case back
// on the phone, and the phone's approval and key swap the worker back to its first agent.
TEST(SupervisorHandoffProgram, AnApprovedHandBackAfterTheLimitResetsSwapsTheWorkerBack)
{
    HandoffRun run;
    startAndPair(run.child, run.relay, run.family, run.root, run.phone());
    if (HasFatalFailure())
        return;
    Probe probe(run.relay, run.family.workerRelayIdentityEnvValue,
                {u"manifest=Claude Code"_qs, u"register=alpha"_qs, u"prompt"_qs, u"event=failed:quota:in 1s"_qs,
                 u"swap"_qs, u"signal=Handoff: now running codex \u2014 on the relay probe"_qs, u"swap"_qs,
                 u"signal=Handoff: now running claude-code \u2014 back on the relay probe"_qs});
    const std::optional<WorkerID> worker = run.holdCase(probe, Policy{u"ask"_qs, {u"codex"_qs}, true});
    ASSERT_TRUE(worker) << probe.transcript.toStdString() << run.child.errors.toStdString();
    const WorkSessionID caseID(worker->rawValue());

    // The usage limit: the card, then the key request, then the swap to the fallback.
    run.prompt(*worker, u"Fix the flaky build"_qs);
    const std::optional<ApprovalRequest> handOff = run.card();
    ASSERT_TRUE(handOff) << probe.transcript.toStdString() << run.child.errors.toStdString();
    EXPECT_EQ(handOff->title, u"Hand off to Codex?"_qs);
    run.answer(*handOff, ApprovalDecision::Verdict::approve);
    const std::optional<QString> request = run.fundingRequest();
    ASSERT_TRUE(request) << run.child.errors.toStdString();
    EXPECT_EQ(*request, u"Handoff funding: codex \u2014 alpha hit its usage limit."_qs);
    const QString key = freshKey();
    run.command(caseID, SessionCommand::Action::Handoff{*worker, u"codex"_qs, StringMap{{kKeyName, key}}});
    ASSERT_TRUE(probe.says(swapLine(u"codex"_qs, kKeyName, key)))
        << probe.transcript.toStdString() << run.child.errors.toStdString();
    const std::optional<WorkSession> away = run.caseWhen(caseID, [](const WorkSession& session) {
        return entry(session, HandoffPolicy::currentKey) == u"codex";
    });
    ASSERT_TRUE(away) << run.child.errors.toStdString();
    EXPECT_EQ(entry(*away, HandoffPolicy::returnToKey), QStringLiteral("claude"));
    const std::optional<Date> returnAt = HandoffPolicy::decodeInstant(entry(*away, HandoffPolicy::returnAtKey));
    ASSERT_TRUE(returnAt) << entry(*away, HandoffPolicy::returnAtKey).value_or(u"(none)"_qs).toStdString();

    // Once the limit has reset, a new run's first tick offers the case back.
    TestRelay::waitFor([&] { return SystemClock::shared().now() > *returnAt; }, 60000);
    stopCleanly(run.child);
    Child second;
    second.start(run.variables(), {QStringLiteral("--pairing-blob")});
    run.pairAgain(second);
    if (HasFatalFailure())
        return;
    const std::optional<ApprovalRequest> handBack = run.card();
    ASSERT_TRUE(handBack) << second.errors.toStdString();
    EXPECT_EQ(handBack->title, u"Hand back to Claude?"_qs);
    EXPECT_EQ(handBack->detail, u"Claude's limit should have reset by now. Hand this case's work back?"_qs);
    run.answer(*handBack, ApprovalDecision::Verdict::approve);
    const std::optional<QString> back = run.fundingRequest();
    ASSERT_TRUE(back) << second.errors.toStdString();
    EXPECT_EQ(*back, u"Handoff funding: claude \u2014 Claude's limit should have reset."_qs);
    const QString backKey = freshKey();
    run.command(caseID, SessionCommand::Action::Handoff{*worker, u"claude"_qs, StringMap{{kBackKeyName, backKey}}});
    ASSERT_TRUE(probe.says(swapLine(u"claude-code"_qs, kBackKeyName, backKey)))
        << probe.transcript.toStdString() << second.errors.toStdString();
    const std::optional<WorkSession> home = run.caseWhen(caseID, [](const WorkSession& session) {
        return entry(session, HandoffPolicy::currentKey) == u"claude";
    });
    ASSERT_TRUE(home) << second.errors.toStdString();
    EXPECT_EQ(entry(*home, HandoffPolicy::returnToKey), std::nullopt);
    EXPECT_EQ(entry(*home, HandoffPolicy::returnAtKey), std::nullopt);
    EXPECT_EQ(entry(*home, HandoffPolicy::pendingToKey), std::nullopt);

    stopCleanly(second);
    for (const QString& secret : {key, backKey}) {
        EXPECT_FALSE(QString::fromUtf8(run.child.errors + second.errors).contains(secret));
        EXPECT_EQ(filesHolding(run.root, secret), QStringList());
    }
}

// The swap sent before a restart is kept: the worker's acknowledgement after it settles the
// pending switch, which the start left in place because a swap stands behind it.
TEST(SupervisorHandoffProgram, ASwapAcknowledgedAfterARestartSettlesItsSwitch)
{
    HandoffRun run;
    startAndPair(run.child, run.relay, run.family, run.root, run.phone());
    if (HasFatalFailure())
        return;
    const QString ack = u"Handoff: now running codex \u2014 on the relay probe"_qs;
    Probe probe(run.relay, run.family.workerRelayIdentityEnvValue,
                {u"manifest=Claude Code"_qs, u"register=alpha"_qs, u"prompt"_qs, u"event=failed:quota"_qs, u"swap"_qs,
                 u"prompt"_qs, u"signal="_qs + ack});
    const std::optional<WorkerID> worker = run.holdCase(probe, Policy{u"auto"_qs, {u"codex"_qs}, false});
    ASSERT_TRUE(worker) << probe.transcript.toStdString() << run.child.errors.toStdString();
    const WorkSessionID caseID(worker->rawValue());
    run.prompt(*worker, u"Fix the flaky build"_qs);
    ASSERT_TRUE(run.fundingRequest()) << run.child.errors.toStdString();
    const QString key = freshKey();
    run.command(caseID, SessionCommand::Action::Handoff{*worker, u"codex"_qs, StringMap{{kKeyName, key}}});
    ASSERT_TRUE(probe.says(swapLine(u"codex"_qs, kKeyName, key)))
        << probe.transcript.toStdString() << run.child.errors.toStdString();
    stopCleanly(run.child);
    QFile state(run.root + u"/supervisor-state.json"_qs);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QByteArray kept = QByteArray("\"swaps\":[{\"caseID\":\"") + caseID.description().toUtf8() + '"';
    EXPECT_TRUE(state.readAll().contains(kept));

    Child second;
    second.start(run.variables(), {QStringLiteral("--pairing-blob")});
    run.pairAgain(second);
    if (HasFatalFailure())
        return;
    run.prompt(*worker, u"Carry on"_qs);
    const std::optional<WorkSession> switched = run.caseWhen(caseID, [](const WorkSession& session) {
        return entry(session, HandoffPolicy::currentKey) == u"codex";
    });
    ASSERT_TRUE(switched) << probe.transcript.toStdString() << second.errors.toStdString();
    EXPECT_EQ(entry(*switched, HandoffPolicy::pendingToKey), std::nullopt);
    EXPECT_FALSE(second.errors.contains("ignored an acknowledgement")) << second.errors.toStdString();
    EXPECT_FALSE(second.errors.contains("cleared the pending switch")) << second.errors.toStdString();
    stopCleanly(second);
    EXPECT_EQ(filesHolding(run.root, key), QStringList());
}

} // namespace
} // namespace quillmar::tests
