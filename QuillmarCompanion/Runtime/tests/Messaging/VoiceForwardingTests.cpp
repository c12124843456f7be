// Spoken requests handed to a worker's attached runtime, over the real session manager.

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "HubFixture.h"

#include "models/Coding/Uuid.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// Stands in for a worker's attached runtime. The prompt is appended before the throw, so a failed
// send still shows in `sent`, and the "send failed" row expects the text there together with
// `kVoiceNotSent`.
class FakeAgentAdapter final : public StubAgent {
public:
    QCoro::Task<> send(QString prompt) override
    {
        sent.append(prompt);
        if (fails)
            throw std::runtime_error("the agent is gone");
        co_return;
    }
    QStringList sent;
    bool fails = false;
};

class VoiceForwardingTest : public ::testing::Test, protected HubFixture {};

TEST_F(VoiceForwardingTest, ForwardsToTheAttachedRuntimeAndSaysWhatHappened)
{
    struct Case {
        const char* name;
        bool attached;
        bool fails;
        bool withSessions;
        std::optional<QString> reply;
        // Expected turns left once the forward has answered. A sent request leaves 1, a failed one
        // is back at 0, and without a session manager nothing is recorded, so it stays 0.
        qsizetype turns;
        QStringList sent;
    };
    const QString text = QStringLiteral("run the tests again");
    const QList<Case> cases{
        {"sent", true, false, true, MessagingService::kVoiceAcknowledgement, 1, {text}},
        {"sent without a session manager", true, false, false, MessagingService::kVoiceAcknowledgement, 0, {text}},
        {"send failed", true, true, true, MessagingService::kVoiceNotSent, 0, {text}},
        {"no attached runtime", false, false, true, std::nullopt, 0, {}},
    };
    openStores();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the stores lose the session manager in that row; the fixture's own `sessions` stays
        // usable for the count below.
        stores().setSessions(c.withSessions ? sessions : nullptr);
        // A fresh worker and adapter for each row, since the stores and the fleet are shared by
        // the whole loop and an earlier row's turn would spoil the count.
        const WorkerID worker = WorkerID::random();
        const auto adapter = std::make_shared<FakeAgentAdapter>();
        adapter->fails = c.fails;
        if (c.attached)
            fleet().editAdapters([&](FleetService::Adapters& adapters) { adapters.insert(worker, {adapter}); });
        RuntimeLogCapture log;

        EXPECT_EQ(runWithin(runtime->messaging().voiceForwarder()(worker, text)), c.reply);
        EXPECT_EQ(sessions->expectedTurnCount(worker), c.turns);
        EXPECT_EQ(adapter->sent, c.sent);
        if (c.fails) {
            // An assertion, not an expectation: reading `lines[0]` of an empty list would crash
            // the test.
            ASSERT_EQ(log.lines.size(), 1);
            EXPECT_EQ(log.lines[0], u"critical voice: the request could not be sent to worker "
                                        + uuidText(worker.rawValue()) + u" \u2014 its chat turn was dropped");
        } else {
            EXPECT_TRUE(log.lines.isEmpty());
        }
    }
}

TEST_F(VoiceForwardingTest, AnExpectedChatTurnIsRecordedBeforeTheSend)
{
    openStores();
    const WorkerID worker = WorkerID::random();
    class Checking final : public StubAgent {
    public:
        explicit Checking(std::function<void()> check) : check(std::move(check)) {}
        QCoro::Task<> send(QString) override
        {
            check();
            co_return;
        }
        std::function<void()> check;
    };
    std::optional<sessions::SessionManager::ExpectedTurn> seen;
    fleet().editAdapters([&](FleetService::Adapters& adapters) {
        // The check runs inside `send` and takes the turn out at that moment. Were the turn
        // recorded only after the send, `seen` would not hold the chat turn.
        adapters.insert(worker, {std::make_shared<Checking>([&] { seen = sessions->takeExpectedTurn(worker); })});
    });
    runWithin(runtime->messaging().voiceForwarder()(worker, QStringLiteral("hello")));
    EXPECT_EQ(seen, sessions::SessionManager::ExpectedTurn::chat());
}

TEST_F(VoiceForwardingTest, AGoneServiceAnswersNothing)
{
    // Called as a static function with an empty service handle. The answer is no reply at all,
    // unlike a failed send, which answers `kVoiceNotSent`.
    EXPECT_EQ(runWithin(MessagingService::forwardVoiceRequest({}, WorkerID::random(), QStringLiteral("x"))),
              std::nullopt);
}

} // namespace
} // namespace quillmar::runtime::tests
