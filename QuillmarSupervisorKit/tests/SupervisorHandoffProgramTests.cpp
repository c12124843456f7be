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
    PhonePairing phone{SystemClock::shared()};

    HandoffRun() { relay.start(); }

    QList<std::pair<QString, QString>> variables() const
    {
        return {{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, family.identityEnvValue},
                {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}};
    }
    void send(Payload payload) { runWithin(phone.peer().sendSealedThroughRelay(payload, *phone.sealer(), address)); }
    void command(const WorkSessionID& caseID, SessionCommand::Action action)
    {
        send(Payload::SessionCommandMessageCase{SessionCommand{caseID, std::move(action)}});
    }
    void answer(const ApprovalRequest& card, ApprovalDecision::Verdict verdict)
    {
        ApprovalDecision decision;
        decision.requestID = card.id;
        decision.verdict = verdict;
        decision.decidedBy = phone.id();
        decision.decidedAt = SystemClock::shared().now();
        send(Payload::ApprovalDecisionCase{decision});
    }
    // The user's prompt to a worker, as the phone's chat sends it.
    void prompt(const WorkerID& worker, const QString& text)
    {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.conversationID = worker.rawValue();
        message.author = ChatMessage::Author::user(phone.id());
        message.body = ChatMessage::Body::text(text);
        message.sentAt = SystemClock::shared().now();
        send(Payload::ChatMessageCase{._0 = message});
    }
    // The case as the phone's snapshots show it, once `holds` is true of it.
    std::optional<WorkSession> caseWhen(const WorkSessionID& caseID, const std::function<bool(const WorkSession&)>& holds)
    {
        std::optional<WorkSession> seen;
        hearUntil(phone, [&](const Payload& payload) {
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
        hearUntil(phone, [&](const Payload& payload) {
            const auto* event = payload.as<Payload::EventCase>();
            const auto* note = event ? event->_0.kind.as<WorkerEventKind::Unknown>() : nullptr;
            if (note && HandoffFunding::parse(note->label))
                label = note->label;
            return label.has_value();
        });
        return label;
    }
    // The next card the phone is asked.
    std::optional<ApprovalRequest> card()
    {
        std::optional<ApprovalRequest> asked;
        hearUntil(phone, [&](const Payload& payload) {
            if (const auto* request = payload.as<Payload::ApprovalRequestCase>())
                asked = request->_0;
            return asked.has_value();
        });
        return asked;
    }
};

// The worker id the probe registered with, once the program has adopted it.
std::optional<WorkerID> adopted(Probe& probe, Child& child)
{
    QString registered;
    const bool seen = TestRelay::waitFor(
        [&] {
            probe.transcript += QString::fromUtf8(probe.process.readAllStandardOutput());
            for (const QString& line : probe.transcript.split(u'\n')) {
                if (line.startsWith(u"registered "))
                    registered = line.mid(11);
            }
            return !registered.isEmpty() && child.errors.contains("[supervisor] adopted alpha");
        },
        30000);
    if (!seen)
        return std::nullopt;
    return WorkerID(QUuid::fromString(registered));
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
    startAndPair(run.child, run.relay, run.family, run.root, run.phone);
    if (HasFatalFailure())
        return;
    const QString ack = u"Handoff: now running codex \u2014 on the relay probe"_qs;
    Probe probe(run.relay, run.family.workerRelayIdentityEnvValue,
                {u"manifest=Claude Code"_qs, u"register=alpha"_qs, u"prompt"_qs, u"event=failed:capacity"_qs,
                 u"event=failed:capacity"_qs, u"swap"_qs, u"signal="_qs + ack, u"signal="_qs + ack});
    const std::optional<WorkerID> worker = adopted(probe, run.child);
    ASSERT_TRUE(worker) << probe.transcript.toStdString() << run.child.errors.toStdString();
    const WorkSessionID caseID(worker->rawValue());
    run.command(caseID, SessionCommand::Action::CreateSession{u"alpha's case"_qs});
    run.command(caseID, SessionCommand::Action::SetHandoffPolicy{u"auto"_qs, {u"codex"_qs}, false});
    ASSERT_TRUE(run.caseWhen(caseID, [](const WorkSession& session) {
        return entry(session, HandoffPolicy::modeKey) == u"auto";
    })) << run.child.errors.toStdString();

    // Two refused turns in a row: the first is a strike, the second asks the phone for the key.
    run.prompt(*worker, u"Fix the flaky build"_qs);
    const std::optional<QString> request = run.fundingRequest();
    ASSERT_TRUE(request) << probe.transcript.toStdString() << run.child.errors.toStdString();
    EXPECT_EQ(*request, u"Handoff funding: codex \u2014 alpha was rate-limited or refused 2 times in a row."_qs);
    EXPECT_TRUE(run.child.errors.contains(
        "[supervisor] asking the phone for Codex's key \u2014 alpha was rate-limited or refused 2 times in a row.\n"))
        << run.child.errors.toStdString();

    // The phone's key reaches the worker in its swap frame.
    const QString key = u"sk-probe-"_qs + QUuid::createUuid().toString(QUuid::Id128);
    run.command(caseID, SessionCommand::Action::Handoff{*worker, u"codex"_qs, StringMap{{kKeyName, key}}});
    ASSERT_TRUE(probe.says(u"swap codex {\""_qs + kKeyName + u"\":\""_qs + key + u"\"}"_qs))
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
    ASSERT_TRUE(TestRelay::waitFor([&] { return run.child.errors.contains(ignored); }, 20000))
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

} // namespace
} // namespace quillmar::tests
