// A key saved after the model server refused a worker's reaches that worker when its failed
// step is run again: a real claude against the scripted model server, the key in the private
// keyring of scripts/with-keyring. The step fails on the key the worker started with; once
// the right key is saved in Settings, the worker's line says to retry, Retry starts the
// worker's agent again, and every request the server sees from then on carries the saved key.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Workers/ModelCallTrouble.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmar::runtime::tests {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The program's own keyring vault, which the test can make fall silent as a keyring that does
// not answer does: no keys read, and the keyring's trouble told.
class SilenceableVault final : public ICredentialVault {
public:
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override
    {
        if (silent)
            co_return QMap<QString, QString>{};
        co_return co_await own.byokEnvironment();
    }
    [[nodiscard]] std::optional<QString> keyringTrouble() const override
    {
        return silent ? std::optional<QString>(u"The keyring did not answer."_s) : own.keyringTrouble();
    }
    QCoro::Task<VaultWrite> setBYOKSecret(QString value, QString name) override
    {
        co_return co_await own.setBYOKSecret(std::move(value), std::move(name));
    }
    QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) override
    {
        co_return co_await own.validAccessToken(std::move(connectorID));
    }

    CredentialVault own;
    bool silent = false;
};

class TaskRetryKeyTest : public ScriptedClaudeTest<OwnConversationsBase> {
protected:
    TaskRetryKeyTest()
    {
        adjustEnvironment = [this, inner = adjustEnvironment](Environment& environment) {
            inner(environment);
            environment.credentialVault = vault;
        };
    }
    const std::shared_ptr<SilenceableVault> vault = std::make_shared<SilenceableVault>();
};

TEST_F(TaskRetryKeyTest, aKeySavedAfterARefusalIsTheKeyOfTheRetriedStep)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) << "run under scripts/with-keyring";
    const QByteArray wrong = "sk-ant-api03-the-wrong-one";
    const QString saved = u"sk-ant-api03-saved-after-the-refusal"_s;
    variables.set("ANTHROPIC_API_KEY", QString::fromUtf8(wrong));
    // One refusal ends the turn at once.
    variables.set("CLAUDE_CODE_MAX_RETRIES", u"0"_s);
    quillmar::testing::ModelRule refused;
    refused.userTextHolds = u"Tidy the release notes"_s;
    refused.fault = quillmar::testing::ModelFault::httpStatus(
        401, QJsonObject{{u"type"_s, u"error"_s},
                         {u"error"_s, QJsonObject{{u"type"_s, u"authentication_error"_s},
                                                  {u"message"_s, u"invalid x-api-key"_s}}}});
    server.addRule(refused);
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());
    ASSERT_EQ(hub->launch().ports().vault.shared(), vault);
    // Greeted first, so the step's run finds the worker between turns.
    server.addRule(quillmar::tests::textRule(u"Say hello"_s, u"Hello."_s));
    runWithin(starts().startWorkerInFolder(QString(), QString(), AgentProvider::claudeCode, tree, std::nullopt, {},
                                           std::nullopt, u"Say hello"_s),
              kStartLimit);
    ASSERT_EQ(hub->directory().workers().size(), 1) << statusLine().value_or(QString()).toStdString();
    const WorkerID worker = hub->directory().workers().first().id;
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkSessionID session = WorkSessionID::random();
    manager->sessionOrCreate(session, u"Case"_s, DeviceID::random(), std::nullopt, {worker}, clock.now());
    // The worker filed into the case, as a case's own start files it.
    Worker filed = hub->directory().workers().first();
    filed.setSessionID(session);
    FleetService::RegistryChange file = [filed](registry::WorkerRegistry& registry) {
        registry.upsertWorker(filed);
        return true;
    };
    ASSERT_TRUE(runWithin(hub->fleet().updateRegistry(true, std::move(file)), 30s));
    const WorkTaskID task = WorkTaskID::random();
    ASSERT_TRUE(manager->createTask(task, session, std::nullopt, u"Tidy the release notes"_s, std::nullopt, {},
                                    JobExecutor::agent(), WorkTaskStatus::draft, std::nullopt, std::nullopt,
                                    std::nullopt, clock.now()));
    const auto workerStatus = [&] {
        for (const Worker& listed : hub->directory().workers()) {
            if (listed.id == worker)
                return listed.status;
        }
        return WorkerStatus::offline;
    };

    ASSERT_TRUE(turnEnded(worker));
    ASSERT_TRUE(waitUntil([&] { return workerStatus() == WorkerStatus::idle; }, 30000))
        << rawValue(workerStatus()).toStdString();
    runWithin(hub->capabilityHost()->runTask(task, session, clock.now()), 30s);
    ASSERT_TRUE(waitUntil([&] { return workerStatus() == WorkerStatus::error; }, 90000))
        << modelUserTexts(server).join(u"\n---\n").toStdString();
    QList<quillmar::testing::RecordedRequest> before = server.requests("/v1/messages");
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(before.last().header("x-api-key"), std::optional<QByteArray>(wrong));

    // The worker's trouble leads to Agent keys; once the key is saved there (as the card saves
    // it), its line says how the key reaches it.
    const auto lastError = [&] {
        const QList<WorkerEvent>& recent = hub->fleet().recentEvents();
        for (auto at = recent.crbegin(); at != recent.crend(); ++at) {
            if (const auto* error = at->kind.as<WorkerEventKind::Error>(); error && at->workerID == worker)
                return error->message;
        }
        return QString();
    };
    RuntimeSettingsHub settings(*hub);
    ASSERT_TRUE(runWithin(settings.storeAgentKey(saved, *AgentCatalog::option(u"claude"_s)->credential()), 30s).stored);
    ASSERT_TRUE(waitUntil([&] { return lastError() == ModelCallTrouble::kKeySavedRetry; }, 30000))
        << lastError().toStdString();
    EXPECT_EQ(workerStatus(), WorkerStatus::error);
    const qsizetype seen = server.requests().size();
    runWithin(hub->capabilityHost()->runTask(task, session, clock.now()), kStartLimit);
    ASSERT_TRUE(waitUntil([&] { return !server.messagesHolding("Tidy the release notes", seen).isEmpty(); }, 90000))
        << statusLine().value_or(QString()).toStdString();
    for (const QByteArray& key : server.headerValues("x-api-key", seen))
        EXPECT_EQ(key, saved.toUtf8());
    EXPECT_EQ(hub->directory().workers().size(), 1);
    EXPECT_EQ(hub->directory().workers().first().id, worker);

    // A Retry runs on the agent as it is, no further start, when nothing was saved since, when
    // only another agent's key was, and when the keyring does not answer (which reads as no
    // keys at all, and so as every key removed).
    const struct {
        const char* what;
        std::function<void()> before;
        const char* logged;
    } unchanged[] = {
        {"nothing saved", [] {}, nullptr},
        {"another agent's key saved",
         [&] { ASSERT_TRUE(runWithin(vault->setBYOKSecret(u"sk-codex-only"_s, u"OPENAI_API_KEY"_s), 30s).stored); },
         nullptr},
        {"the keyring silent", [&] { vault->silent = true; }, "the keyring did not answer for worker"},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.what);
        RuntimeLogCapture log;
        ASSERT_TRUE(waitUntil([&] { return workerStatus() == WorkerStatus::error; }, 90000));
        c.before();
        const qsizetype asked = server.requests().size();
        runWithin(hub->capabilityHost()->runTask(task, session, clock.now()), kStartLimit);
        ASSERT_TRUE(waitUntil([&] { return !server.messagesHolding("Tidy the release notes", asked).isEmpty(); }, 90000));
        EXPECT_TRUE(log.lines.filter(u"its agent starts again"_s).isEmpty()) << log.lines.join(u'\n').toStdString();
        if (c.logged) {
            EXPECT_FALSE(log.lines.filter(QString::fromUtf8(c.logged)).isEmpty()) << log.lines.join(u'\n').toStdString();
        }
        // The agent kept the key it was started with.
        for (const QByteArray& key : server.headerValues("x-api-key", asked))
            EXPECT_EQ(key, saved.toUtf8());
    }
    vault->silent = false;
    runWithin(vault->setBYOKSecret(QString(), u"OPENAI_API_KEY"_s), 30s);
    runWithin(vault->setBYOKSecret(QString(), u"ANTHROPIC_API_KEY"_s), 30s);
}

} // namespace
} // namespace quillmar::runtime::tests
