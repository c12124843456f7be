// A phone's run action through the real program with --headless --pair under the private
// keyring: a recorded worker's outbox holds a drafts file, the paired phone asks for it to go
// through Resend (a loopback stand-in at the address the user defaults give); the stand-in
// gets one request per draft with the phone's key, the phone "Sent 2 of 2 emails", and the
// same action asked again is answered from the receipt without another request.

#include "CompanionProgram.h"
#include "PairingLaunch.h"
#include "SeededWorkers.h"

#include "QuillmarCompanion/Runtime/Capture/RunActionExecutor.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "protocol/Messages/Payload.h"

#include "PrivateKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::companion::tests {
namespace {
namespace runactionprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

// The whole test stays within 60 s: each wait below is bounded.
constexpr milliseconds kSendWait{10'000};
constexpr milliseconds kAnswerWait{20'000};

std::optional<RunActionResult> awaitResult(PhonePairing& phone, const QUuid& id)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kAnswerWait.count()) {
        if (std::optional<Payload> opened = phone.nextOpened()) {
            if (const auto* answer = opened->as<Payload::RunActionResultMessageCase>(); answer && answer->result.id == id)
                return answer->result;
        }
    }
    return std::nullopt;
}

class RunActionProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(RunActionProgram, aPairedPhonesRunActionSendsAWorkersDraftsOnce)
{
    ProgramHome home;
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = u"drafter"_s;
    worker.wakeName = worker.name;
    worker.runtime = u"claude"_s;
    recordWorker(home, identity, worker);
    const QString outbox = home.path(u"data/Quillmar/Automation/staging/drafter-1a2b3__outbox"_s);
    ASSERT_TRUE(QDir().mkpath(outbox));
    writeFile(outbox + u"/notify.json"_s, R"({"emails":[{"to":"bob@example.org","subject":"Build is green"},
        {"to":["carol@example.org"],"subject":"Release notes","text":"Below."}]})");

    quillmar::testing::ScriptedHttpServer resend;
    const quint16 port = resend.start();
    ASSERT_NE(port, 0);
    resend.script("POST", "/emails", quillmar::testing::ScriptedReply::text(200, "{}", "application/json"));
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(runtime::RunActionEndpoints::kResendAPIBaseURLKey, u"http://127.0.0.1:"_s + QString::number(port));
    }

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const auto ask = [&] {
        const RunActionRequest request{.id = QUuid::createUuid(), .workerID = worker.id, .slotID = u"notify"_s,
                                       .connectorID = u"resend"_s, .title = u"Send"_s,
                                       .credentials = {{u"RESEND_API_KEY"_s, u"re_phone_key"_s}}};
        runOwned(phone.peer().send(phone.sealer()->seal(Payload::RunActionCase{.request = request}), phone.sealer()->suite()),
                 kSendWait);
        return awaitResult(phone, request.id);
    };
    const std::optional<RunActionResult> sent = ask();
    ASSERT_TRUE(sent) << running.program->errors().toStdString();
    EXPECT_TRUE(sent->success);
    EXPECT_EQ(sent->summary, u"Sent 2 of 2 emails"_s);
    const QList<quillmar::testing::RecordedRequest> requests = resend.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer re_phone_key"));
    EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object().value(u"subject"_s), u"Release notes"_s);

    const std::optional<RunActionResult> again = ask();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->summary.startsWith(u"Already sent sent 2 of 2 emails"_s)) << again->summary.toStdString();
    EXPECT_EQ(resend.requests().size(), 2);
    // Neither the key nor a recipient reaches the program's log.
    const QString log = running.program->errors();
    EXPECT_FALSE(log.contains(u"re_phone_key"_s));
    EXPECT_FALSE(log.contains(u"bob@example.org"_s));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(30s), 0) << running.program->errors().toStdString();
}

} // namespace runactionprogram
} // namespace
} // namespace quillmar::companion::tests
