// Owners the composition binds of its own: the cloud sandbox bridge's settings at the end of
// the runtime facts, the conversations in memory behind a session command's message
// portability, and the workers behind the ingest gateway, prompted as a chat turn when a
// Tossbin file is handed to one.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "QtPrinters.h"
#include "support/FakeBroadcaster.h"
#include "support/RecordingAgents.h"
#include "support/RecordingCredentialVault.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

const QString kBridgeURL = u"CLOUDFLARE_SANDBOX_BRIDGE_URL"_s;
const QString kBridgeKey = u"CLOUDFLARE_SANDBOX_API_KEY"_s;

class ComposedOwnersTest : public ::testing::Test, protected HubFixture {
protected:
    void SetUp() override
    {
        Environment environment = hubEnvironment();
        // The composition's own facts, tossbin and workers behind the gateway.
        environment.runtimeFacts = nullptr;
        environment.credentialVault = vault;
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    MessagingService& messaging() const { return runtime->messaging(); }

    ChatMessage message(const WorkerID& worker, const QString& text) const
    {
        ChatMessage out;
        out.id = randomUuid();
        out.conversationID = worker.rawValue();
        out.author = ChatMessage::Author::worker(worker);
        out.body = ChatMessage::Body::text(text);
        out.sentAt = clock.now();
        return out;
    }

    std::optional<ChatMessage::Portability> portabilityOf(const WorkerID& worker, const QUuid& id) const
    {
        for (const ChatMessage& held : messaging().chatByWorker().value(worker)) {
            if (held.id == id)
                return held.portability;
        }
        ADD_FAILURE() << "no message " << id.toString().toStdString();
        return std::nullopt;
    }

    // Asks for the status, which loads the bridge settings again, and waits for the load.
    void load()
    {
        const qsizetype asked = vault->secretsAsked.size();
        (void)status().macRuntimeStatus();
        ASSERT_TRUE(waitUntil([&] { return vault->secretsAsked.size() > asked; }));
    }

    // The fact the phones are told once a load finds it changed.
    std::optional<bool> reportedChange()
    {
        const qsizetype before = broadcaster->statuses.size();
        load();
        if (!waitUntil([&] { return broadcaster->statuses.size() > before; }))
            return std::nullopt;
        return broadcaster->statuses.last().cloudRuntimeConnected;
    }

    std::shared_ptr<RecordingCredentialVault> vault = std::make_shared<RecordingCredentialVault>();
};

TEST_F(ComposedOwnersTest, TheCloudRuntimeCountsAsConnectedWhileItsBridgeSettingsLoad)
{
    // Nothing stored: not connected, and nothing changed to report.
    EXPECT_EQ(status().macRuntimeStatus().cloudRuntimeConnected, false);
    load();
    EXPECT_TRUE(broadcaster->statuses.isEmpty());
    EXPECT_EQ(status().macRuntimeStatus().cloudRuntimeConnected, false);

    // Each change of the settings is reported once a report has loaded them.
    vault->keys.insert(kBridgeURL, u" https://bridge.example.com \n"_s);
    vault->keys.insert(kBridgeKey, u"cf-key"_s);
    EXPECT_EQ(reportedChange(), true);
    EXPECT_EQ(status().macRuntimeStatus().cloudRuntimeConnected, true);
    vault->keys.insert(kBridgeURL, u"http://bridge.example.com"_s);
    EXPECT_EQ(reportedChange(), false) << "a bridge that is not https";
    vault->keys.insert(kBridgeURL, u"https://bridge.example.com"_s);
    EXPECT_EQ(reportedChange(), true);
    vault->keys.remove(kBridgeKey);
    EXPECT_EQ(reportedChange(), false) << "no key";
}

TEST_F(ComposedOwnersTest, ASessionCommandsPortabilityReachesTheConversationsInMemory)
{
    const WorkerID first = WorkerID::random();
    const WorkerID second = WorkerID::random();
    const ChatMessage kept = message(first, u"kept here"_s);
    const ChatMessage untouched = message(first, u"as it was"_s);
    const ChatMessage other = message(second, u"elsewhere too"_s);
    messaging().restoreChat(first, {kept, untouched});
    messaging().restoreChat(second, {other});

    // Through the knowledge service, as the session command's capability hands it on.
    runWithin(runtime->knowledge().applyMessagePortability({kept.id, other.id}, false));
    EXPECT_EQ(portabilityOf(first, kept.id), ChatMessage::Portability::localOnly);
    EXPECT_EQ(portabilityOf(second, other.id), ChatMessage::Portability::localOnly);
    EXPECT_EQ(portabilityOf(first, untouched.id), std::nullopt);

    runWithin(runtime->knowledge().applyMessagePortability({kept.id}, true));
    EXPECT_EQ(portabilityOf(first, kept.id), ChatMessage::Portability::portable);

    // An id no message carries changes nothing.
    const MessagingService::ChatByWorker before = messaging().chatByWorker();
    runWithin(runtime->knowledge().applyMessagePortability({randomUuid()}, false));
    EXPECT_EQ(messaging().chatByWorker(), before);
}

TEST_F(ComposedOwnersTest, ATossbinFileHandedToAWorkerBehindTheGatewayIsAnnouncedAsAChatTurn)
{
    // A box's worker, registered through the gateway's registration with its staging folder
    // as its inbox.
    const QString name = u"scanner-1a2b3"_s;
    const QString inbox = SandboxPaths::stagingRoot(folder.filePath(u"support"_s)) + u'/' + name;
    ASSERT_TRUE(QDir().mkpath(inbox));
    auto agent = std::make_shared<GatewayWorker>(WorkerID::random());
    runWithin(runtime->externalRegistration().registerExternalWorker(agent, name));
    std::optional<WorkerID> worker;
    for (const Worker& listed : fleet().directory().workers()) {
        if (listed.name == name)
            worker = listed.id;
    }
    ASSERT_TRUE(worker);

    TossbinCenter& tossbin = *runtime->tossbin();
    ASSERT_TRUE(QDir().mkpath(tossbin.folder()));
    QFile file(tossbin.folder() + u"/notes.txt"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the notes");
    file.close();
    tossbin.rescan();
    ASSERT_EQ(tossbin.macItems().size(), 1);

    runWithin(tossbin.useTossbinItemInWorker(tossbin.macItems().first().id, *worker));
    ASSERT_TRUE(waitUntil([&] { return agent->prompts.size() == 1; }));
    EXPECT_EQ(agent->prompts.first(), u"A file was added to your workspace inbox: /app/inbox/notes.txt"_s);
    EXPECT_TRUE(QFileInfo::exists(inbox + u"/notes.txt"_s));
    // Its answer is the conversation's.
    EXPECT_EQ(sessions->takeExpectedTurn(*worker), sessions::SessionManager::ExpectedTurn::chat());
}

} // namespace
} // namespace quillmar::runtime::tests
