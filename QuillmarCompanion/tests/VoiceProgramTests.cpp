// The phone's spoken requests through the real program with --headless --pair under the
// private keyring: a paired phone starts a claude worker on this computer (its model the
// scripted server), asks it for its status by wake name, hands it a request whose answer
// arrives in the worker's chat, and asks for a worker nobody has.

#include "PairingLaunch.h"
#include "PhoneAgentProgram.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"

namespace quillmar::companion::tests {
namespace {
namespace voiceprogram {

using namespace Qt::StringLiterals;
using quillmar::testing::AgentProgram;
using quillmar::testing::AgentRun;
using quillmar::testing::PhonePairing;

const QString kPrompt = u"Read the notes"_s;
const QString kHello = u"say hello"_s;

// Asks aloud and waits for the reply to that request.
std::optional<VoiceReply> ask(PhonePairing& phone, const QString& transcript, std::optional<WorkerID> target,
                              std::optional<QString> wakeName)
{
    const VoiceRequest request{randomUuid(), transcript, std::move(target), std::move(wakeName)};
    sendSealed(phone, Payload::VoiceRequestCase{._0 = request});
    const std::optional<Payload> reply = awaitPayload(phone, [&](const Payload& payload) {
        const auto* voice = payload.as<Payload::VoiceReplyCase>();
        return voice && voice->_0.requestID == request.id;
    });
    if (!reply)
        return std::nullopt;
    return reply->as<Payload::VoiceReplyCase>()->_0;
}

class VoiceProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable());
        server.start();
        claudeRun.emplace(AgentProgram::claude, server);
    }

    ProgramHome home;
    quillmar::testing::ScriptedModelServer server;
    std::optional<AgentRun> claudeRun;
};

TEST_F(VoiceProgram, thePhonesSpokenRequestsAreAnsweredAndForwardedToTheWorker)
{
    server.addRule(answer(kPrompt, u"Read."_s));
    server.addRule(answer(kHello, u"Hello from Zedaz."_s));

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    // The runtime's info lines shown, so what they leave out can be checked.
    QProcessEnvironment environment = agentProgramEnvironment(home, {&*claudeRun});
    environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
    PairingRun running =
        launchWithPairingLink(std::make_unique<Program>(environment, QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    // A claude worker on this computer, its case of its own, answers its first task.
    spawnClaudeCaseHere(phone, u"Zedaz"_s, kPrompt);
    ASSERT_TRUE(awaitPayload(phone, [](const Payload& payload) { return chatText(payload) == u"Read."; }))
        << running.program->errors().toStdString();
    const std::optional<Worker> zedaz = awaitWorkerNamed(phone, u"Zedaz"_s, [](const Worker& worker) {
        return worker.status == WorkerStatus::idle;
    });
    ASSERT_TRUE(zedaz) << running.program->errors().toStdString();

    const std::optional<VoiceReply> status = ask(phone, u"Zedaz, what's your status?"_s, std::nullopt, u"zedaz"_s);
    ASSERT_TRUE(status) << running.program->errors().toStdString();
    EXPECT_EQ(status->workerID, zedaz->id);
    EXPECT_EQ(status->text, u"Zedaz is idle."_s);

    const std::optional<VoiceReply> hello = ask(phone, u"Zedaz, "_s + kHello, zedaz->id, std::nullopt);
    ASSERT_TRUE(hello) << running.program->errors().toStdString();
    EXPECT_EQ(hello->workerID, zedaz->id);
    EXPECT_EQ(hello->text, u"On it \u2014 the reply will arrive in the chat."_s);
    const std::optional<Payload> reply = awaitPayload(phone, [](const Payload& payload) {
        return chatText(payload) == u"Hello from Zedaz.";
    });
    ASSERT_TRUE(reply) << running.program->errors().toStdString();
    EXPECT_EQ(reply->as<Payload::ChatMessageCase>()->_0.conversationID, zedaz->id.rawValue());

    const std::optional<VoiceReply> nobody = ask(phone, u"Nobody, status"_s, std::nullopt, u"Nobody"_s);
    ASSERT_TRUE(nobody) << running.program->errors().toStdString();
    EXPECT_EQ(nobody->text, u"I couldn't find that worker."_s);
    EXPECT_NE(nobody->workerID, zedaz->id);

    // A device that never paired: the link refuses it, and its request reaches no router.
    PhonePairing stranger(SystemClock::shared(), u"Stranger"_s);
    ASSERT_TRUE(stranger.connectTo(running.payload));
    const VoiceRequest strangers{randomUuid(), u"Zedaz, status"_s, zedaz->id, u"zedaz"_s};
    try {
        quillmar::testing::runOwned(stranger.peer().send(Payload::VoiceRequestCase{._0 = strangers}),
                                    milliseconds(10'000));
    } catch (const std::exception&) {
        // Refused before it was sent: as good.
    }
    EXPECT_FALSE(stranger.nextEnvelope());

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    // The log names each request and its route; the user's words stay out of it.
    const QString errors = running.program->errors();
    EXPECT_EQ(errors.count(u"voice: request "_s), 3) << errors.toStdString();
    EXPECT_FALSE(errors.contains(uuidText(strangers.id)));
    EXPECT_TRUE(errors.contains(u"voice: request "_s + uuidText(hello->requestID) + u" routed forwardToAgent"_s));
    EXPECT_FALSE(errors.contains(kHello)) << errors.toStdString();
    EXPECT_FALSE(running.program->lines().join(u'\n').contains(kHello));
}

} // namespace voiceprogram
} // namespace
} // namespace quillmar::companion::tests
