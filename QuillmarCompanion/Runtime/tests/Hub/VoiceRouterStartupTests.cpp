// The voice router as the composed runtime makes it at start-up step 13 and the phone's
// requests reach it.

#include "StartupFixture.h"

#include "QuillmarCompanion/Runtime/Messaging/VoiceRouter.h"
#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "models/Coding/Uuid.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class VoiceRouterStartupTest : public ::testing::Test, protected StartupFixture {};

TEST_F(VoiceRouterStartupTest, StepThirteenMakesTheRouterThePhonesRequestsReach)
{
    // The messaging service owns step 13; every other step keeps its recording owner.
    adjustEnvironment = [](Environment& environment) { environment.startup.owners.messaging = nullptr; };
    // Capturing begins before the runtime is composed, so that lines logged during composition and
    // during start-up are both caught.
    RuntimeLogCapture log;
    auto hub = composeStartup();
    ASSERT_TRUE(startAndSettle(*hub));

    // With its owner null, step 13 goes to the runtime's own messaging service: no log line may
    // mention the voice router, and the recording owner must not have been asked to create it.
    EXPECT_TRUE(log.lines.filter(u"voice router"_s).isEmpty()) << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(calls->contains(u"createVoiceRouter"_s));

    Worker zedaz = makeWorker(u"Zedaz"_s);
    zedaz.status = WorkerStatus::idle;
    ASSERT_NE(hub->stores().registry(), nullptr);
    // The worker is registered only after start-up, so a correct answer shows that the router
    // finds workers added after it was made.
    hub->stores().registry()->upsertWorker(zedaz);

    QList<Payload> replies;
    // A coroutine lambda reaches its captures through the closure, so `reply` and `replies` must
    // both outlive each call; `runWithin` ends each request before they go.
    const DeviceReply reply = [&replies](Payload payload) -> QCoro::Task<void> {
        replies.append(std::move(payload));
        co_return;
    };
    const VoiceRequest status{randomUuid(), u"Zedaz, what's your status?"_s, std::nullopt, u"Zedaz"_s};
    // No registered worker bears this name, which leads to the not-found answer.
    const VoiceRequest nobody{randomUuid(), u"Nobody, status"_s, std::nullopt, u"Nobody"_s};
    runWithin(hub->deviceAnswers().voiceRequest({._0 = status}, identity->id, reply));
    runWithin(hub->deviceAnswers().voiceRequest({._0 = nobody}, identity->id, reply));

    ASSERT_EQ(replies.size(), 2);
    const auto* first = std::get_if<Payload::VoiceReplyCase>(&replies[0].value);
    const auto* second = std::get_if<Payload::VoiceReplyCase>(&replies[1].value);
    // Both replies must be voice replies before the pointers are followed below.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->_0, (VoiceReply{status.id, zedaz.id, u"Zedaz is idle."_s}));
    EXPECT_EQ(second->_0.requestID, nobody.id);
    EXPECT_EQ(second->_0.text, VoiceRouter::kNotFound);
    EXPECT_NE(second->_0.workerID, zedaz.id);
}

} // namespace
} // namespace quillmar::runtime::tests
