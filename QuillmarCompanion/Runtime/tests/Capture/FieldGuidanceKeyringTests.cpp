// A phone's field session through the composed runtime, over a real Secret Service: the
// provider saved in the assistant settings, with its key read from the keyring, guides the
// session from the frame the phone sends.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Capture/Field/FieldCoordinator.h"

#include "QuillmarLLM/KeychainService.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "Capture/FieldFrames.h"
#include "protocol/Messages/Payload.h"
#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/HubHarness.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// The account name comes from the keychain service itself for the custom preset, so the test
// stores its key under the name that preset maps to, and teardown removes the same item. A key
// left behind could otherwise satisfy a later test that never saved one.
class FieldGuidanceThroughTheRuntime : public quillmar::tests::PrivateKeyringTest {
protected:
    // The result is dropped on purpose: a test that stops before saving its key has nothing to
    // delete, and that must not matter here.
    void TearDown() override { (void)QCoro::waitFor(llm::KeychainService::deleteItem(account)); }

    const QString account = *llm::KeychainService::llmAccount(llm::LLMProviderPreset::custom);
};

// Swallows whatever the runtime sends back to the phone; this test judges the session by the
// requests that reach the model server.
QCoro::Task<void> dropReply(Payload) { co_return; }

TEST_F(FieldGuidanceThroughTheRuntime, TheSavedProviderGuidesFromThePhonesFrameWithItsStoredKey)
{
    QTemporaryDir folder;
    ManualClock clock;
    HubHarness harness(folder.path(), clock);
    testing::ScriptedModelServer models;
    models.start();
    models.setDefaultText(u"{\"title\": \"Step back\", \"detail\": \"Show the whole panel.\"}"_s);

    llm::LLMProviderSettings settings;
    settings.preset = llm::LLMProviderPreset::custom;
    // The base address ends in /v1 and the request is later looked for at /v1/chat/completions, so
    // the client adds the rest of the path.
    settings.baseURL = models.url(u"/v1"_s).toString();
    settings.modelId = u"vision-1"_s;
    llm::LLMProviderSettingsNotifier notifier;
    settings.save(*harness.defaults, notifier);
    ASSERT_TRUE(QCoro::waitFor(llm::KeychainService::save(u"sk-field"_s, account)).isSuccess());

    const std::unique_ptr<CompanionRuntime> runtime = harness.compose();
    const QUuid session = QUuid::createUuid();
    const DeviceID phone = DeviceID::random();
    CaptureSessionStart start;
    start.sessionID = session;
    start.solutionID = u"panel-survey"_s;
    start.provider = u"mentra"_s;
    start.device = u"Live glasses"_s;
    start.capabilities = {u"hud"_s};
    runWithin(runtime->handleInbound(Payload(Payload::CaptureSessionStartMessageCase{._0 = start}), phone, dropReply));

    // The frame goes in before the clock moves, so the first turn already has a picture to work
    // from.
    runWithin(runtime->handleInbound(
        Payload(Payload::CaptureFrameMessageCase{._0 = CaptureFrame{session, 1, jpegFrame(), {}}}),
                                     phone, dropReply));
    const auto asked = [&models] { return models.requests("/v1/chat/completions"); };
    // The manual clock has not moved, so no turn can be due however long the real wait lasts.
    EXPECT_FALSE(waitUntil([&] { return !asked().isEmpty(); }, 300)) << "nothing before the first turn";
    clock.advance(FieldCoordinator::kTurnInterval);
    ASSERT_TRUE(waitUntil([&] { return asked().size() == 1; }));

    const testing::RecordedRequest request = asked().constFirst();
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer sk-field"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body[u"model"_s], u"vision-1"_s);
    const QString prompt = body[u"messages"_s].toArray().at(0)[u"content"_s].toString();
    EXPECT_TRUE(prompt.contains(u"wearing a Live glasses capture device"_s)) << prompt.toStdString();
    // The solution id "panel-survey" reaches the prompt as words, with the hyphen turned into a
    // space.
    EXPECT_TRUE(prompt.contains(u"Their task: panel survey."_s));

    runWithin(runtime->handleInbound(Payload(Payload::CaptureSessionEndCase{.sessionID = session, .reason = {}}), phone,
                                     dropReply));
    clock.advance(FieldCoordinator::kTurnInterval * 2);
    // The condition is never true, so this waits out its full time and gives a stray request the
    // chance to arrive before the count is checked.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(asked().size(), 1) << "the ended session asks nothing more";
}

} // namespace
} // namespace quillmar::runtime::tests
