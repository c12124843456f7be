// The automatic hand-off through the real program with --headless --pair under the private
// keyring: a paired phone starts a claude worker on this computer, sets its session's hand-off
// policy (fallback codex) and sends the message whose turn the scripted model server refuses
// with Claude Code's usage-limit line. The turn ends as a quota failure; in mode auto the
// worker is switched to codex at once, in mode ask once the phone approves the card; codex
// answers the takeover brief and the phone's next message in the same folder.

#include "PairingLaunch.h"
#include "PhoneAgentProgram.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include "PrivateKeyring.h"

#include <QJsonObject>

#include <functional>

namespace quillmar::companion::tests {
namespace {
namespace handoffprogram {

using namespace Qt::StringLiterals;
using quillmar::testing::AgentProgram;
using quillmar::testing::AgentRun;
using quillmar::testing::ModelRule;
using quillmar::testing::PhonePairing;

const QString kPrompt = u"Read the notes"_s;
const QString kFailingAsk = u"Carry on with the importer"_s;
const QString kNextAsk = u"Which agent answers now?"_s;
// As Claude Code words a spent usage limit.
const QString kLimitLine = u"You've hit your limit \u00b7 resets 3pm (UTC)"_s;

enum class Mode { automatic, ask };

class HandoffProgram : public quillmar::tests::PrivateKeyringTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable());
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::codex)).isExecutable());
        server.start();
        claudeRun.emplace(AgentProgram::claude, server);
        codexRun.emplace(AgentProgram::codex, server);
    }

    // The private home with both agents' settings and a key for Codex (the scripted provider
    // takes none).
    [[nodiscard]] QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment environment = agentProgramEnvironment(home, {&*claudeRun, &*codexRun});
        environment.insert(u"OPENAI_API_KEY"_s, u"dummy-openai"_s);
        return environment;
    }

    static void send(PhonePairing& phone, Payload payload) { sendSealed(phone, std::move(payload)); }

    // The worker named "Scribe" as a snapshot lists it, once `accept` takes it.
    static std::optional<Worker> awaitScribe(PhonePairing& phone, const std::function<bool(const Worker&)>& accept)
    {
        return awaitWorkerNamed(phone, u"Scribe"_s, accept);
    }

    // Whether a request of claude's ("/v1/messages") or of codex's holds `text`.
    [[nodiscard]] bool requestHolds(bool claude, const QString& text) const
    {
        const QList<quillmar::testing::RecordedRequest> requests = server.requests();
        return std::any_of(requests.cbegin(), requests.cend(), [&](const quillmar::testing::RecordedRequest& request) {
            return request.target.startsWith("/v1/messages") == claude && QString::fromUtf8(request.body).contains(text);
        });
    }

    // The session's metadata as the stopped program left it.
    [[nodiscard]] StringMap storedMetadata(const WorkSessionID& session) const
    {
        const sessionstore::SessionStore store = quillmar::tests::runTask(
            sessionstore::SessionStore::open(home.dataFolder() + u"/sessions.sqlite", QUuid::createUuid()));
        StringMap metadata;
        for (const WorkSession& each : quillmar::tests::runTask(store.allSessions())) {
            if (each.id == session)
                metadata = each.metadata.value_or(StringMap{});
        }
        store.close();
        return metadata;
    }

    ProgramHome home;
    quillmar::testing::ScriptedModelServer server;
    std::optional<AgentRun> claudeRun;
    std::optional<AgentRun> codexRun;
};

TEST_P(HandoffProgram, aQuotaFailureOfClaudesTurnHandsTheWorkerToCodex)
{
    // The first rule that fits answers: the brief names the session's tasks.
    server.addRule(answer(u"You are taking over this session from"_s, u"Taking over."_s));
    server.addRule(answer(kPrompt, u"Read."_s));
    ModelRule refused;
    refused.userTextHolds = kFailingAsk;
    refused.fault = quillmar::testing::ModelFault::httpStatus(
        429, QJsonObject{{u"type"_s, u"error"_s},
                         {u"error"_s, QJsonObject{{u"type"_s, u"rate_limit_error"_s}, {u"message"_s, kLimitLine}}}});
    server.addRule(refused);
    server.addRule(answer(kNextAsk, u"Codex answers."_s));

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(std::make_unique<Program>(
        programEnvironment(), QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    // A claude worker on this computer, filed into a case of its own, answers its task.
    spawnClaudeCaseHere(phone, u"Scribe"_s, kPrompt);
    ASSERT_TRUE(awaitPayload(phone, [](const Payload& payload) { return chatText(payload) == u"Read."; }))
        << running.program->errors().toStdString();
    const std::optional<Worker> scribe = awaitScribe(phone, [](const Worker& worker) {
        return worker.sessionID() && worker.status == WorkerStatus::idle;
    });
    ASSERT_TRUE(scribe) << running.program->errors().toStdString();
    const WorkSessionID session = *scribe->sessionID();

    // The session's policy, then the turn the provider refuses.
    const bool ask = GetParam() == Mode::ask;
    send(phone, Payload::SessionCommandMessageCase{._0 = SessionCommand{
                    .sessionID = session,
                    .action = SessionCommandAction::SetHandoffPolicy{ask ? u"ask"_s : u"auto"_s, {u"codex"_s}, false}}});
    sayTo(phone, scribe->id, kFailingAsk);

    if (ask) {
        const std::optional<Payload> card = awaitPayload(phone, [](const Payload& payload) {
            const auto* request = payload.as<Payload::ApprovalRequestCase>();
            return request && request->_0.title == u"Hand off to Codex?";
        });
        ASSERT_TRUE(card) << running.program->errors().toStdString();
        const ApprovalRequest& request = card->as<Payload::ApprovalRequestCase>()->_0;
        EXPECT_EQ(request.workerID, scribe->id);
        EXPECT_EQ(request.expiresAt, request.createdAt.addingSeconds(600));
        ApprovalDecision decision;
        decision.requestID = request.id;
        decision.verdict = ApprovalDecision::Verdict::approve;
        decision.decidedBy = phone.id();
        decision.decidedAt = SystemClock::shared().now();
        send(phone, Payload::ApprovalDecisionCase{decision});
    }

    // The same worker, now on codex, which answers the brief and the next message.
    const std::optional<Worker> switched = awaitScribe(phone, [](const Worker& worker) { return worker.runtime == u"codex"; });
    ASSERT_TRUE(switched) << running.program->errors().toStdString();
    EXPECT_EQ(switched->id, scribe->id);
    ASSERT_TRUE(awaitPayload(phone, [](const Payload& payload) { return chatText(payload) == u"Taking over."; }))
        << running.program->errors().toStdString();
    EXPECT_TRUE(requestHolds(false, u"You are taking over this session from "_s));
    EXPECT_TRUE(requestHolds(true, kFailingAsk));
    ASSERT_TRUE(awaitScribe(phone, [](const Worker& worker) { return worker.status == WorkerStatus::idle; }));
    sayTo(phone, scribe->id, kNextAsk);
    ASSERT_TRUE(awaitPayload(phone, [](const Payload& payload) { return chatText(payload) == u"Codex answers."; }))
        << running.program->errors().toStdString();
    EXPECT_FALSE(requestHolds(true, kNextAsk));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    // What the usage-limit return needs later: the agent the work came from and when.
    const StringMap marks = storedMetadata(session);
    EXPECT_EQ(marks.value(u"handoff.returnTo"_s), u"claude"_s);
    EXPECT_TRUE(marks.value(u"handoff.returnAt"_s).endsWith(u"T15:00:00Z"_s)) << marks.value(u"handoff.returnAt"_s).toStdString();
    EXPECT_EQ(marks.value(u"handoff.current"_s), u"codex"_s);
    EXPECT_FALSE(marks.contains(u"handoff.pendingTo"_s));
}

INSTANTIATE_TEST_SUITE_P(Modes, HandoffProgram, ::testing::Values(Mode::automatic, Mode::ask),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::ask ? std::string("Ask") : std::string("Auto");
                         });

} // namespace handoffprogram
} // namespace
} // namespace quillmar::companion::tests
