// The knowledge curation service over a scripted model server, on a manual clock and real
// page files: what each exchange leaves in the buffer and the notebooks, the log lines of each
// path, the quiet timers, forgetting, the memory text, and the stop's flush within its limit.

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeCurationService.h"

#include "QuillmarCore/Async/NextSignal.h"
#include "QuillmarLLM/OpenAICompatibleClient.h"
#include "QuillmarLLM/LLMProviderSettings.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Knowledge/MemoryNotebook.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace quillmar::runtime;
using namespace quillmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QStringList g_lines;

void captureLine(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "com.quillmar.companion.knowledge-curation")
        g_lines.append(message);
}

QCoro::Task<QString> complete(llm::OpenAICompatibleClient client, QString system, QString user)
{
    const QList<llm::LLMMessage> messages{llm::LLMMessage{llm::LLMRole::system, std::move(system), {}, {}, {}},
                                          llm::LLMMessage{llm::LLMRole::user, std::move(user), {}, {}, {}}};
    co_return co_await client.completeByStreaming(messages, u"curator"_s);
}

ModelRule answer(const QString& holds, const QString& text)
{
    ModelRule rule;
    rule.userTextHolds = holds;
    rule.text = text;
    return rule;
}

template <typename T>
T run(QCoro::Task<T> task)
{
    return quillmar::tests::runTask(task, 20s);
}

class KnowledgeCurationServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        m_previous = qInstallMessageHandler(captureLine);
        server.start();
        server.setDefaultText(u"NONE"_s);
        setup.storeParent = folder.path() + u"/SolutionKnowledge"_s;
    }
    void TearDown() override { qInstallMessageHandler(m_previous); }

    CurationLLMResolver scriptedModel()
    {
        const llm::OpenAICompatibleClient client(server.url(u"/v1"_s).toString(), std::nullopt, {}, {}, std::nullopt,
                                                 256, {});
        return [client]() -> QCoro::Task<std::optional<MemoryCurator::LLM>> {
            MemoryCurator::LLM llm = [client](QString system, QString user) {
                return complete(client, std::move(system), std::move(user));
            };
            co_return llm;
        };
    }

    std::unique_ptr<KnowledgeCurationService> service(CurationLLMResolver resolve)
    {
        return std::make_unique<KnowledgeCurationService>(clock, setup, std::move(resolve));
    }

    // The system and user texts the model was sent, in order.
    QList<std::pair<QString, QString>> sent() const
    {
        QList<std::pair<QString, QString>> out;
        for (const RecordedRequest& request : server.requests("/v1/chat/completions")) {
            const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(u"messages").toArray();
            out.append({messages.at(0).toObject().value(u"content").toString(),
                        messages.at(1).toObject().value(u"content").toString()});
        }
        return out;
    }

    static void pumpUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(60s);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    QStringList facts(KnowledgeCurationService& curation, const MemoryScope& scope)
    {
        return run(curation.notebookEntries({scope})).value(0).second;
    }

    QTemporaryDir folder;
    ManualClock clock;
    ScriptedModelServer server;
    KnowledgeCurationSetup setup;
    const MemoryScope caseScope = MemoryScope::session(u"case-1"_s);
    const MemoryScope workScope = MemoryScope::solution(u"sol-1"_s);

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(KnowledgeCurationServiceTest, QuietScopesAreCuratedWhenTheirTimerFires)
{
    server.addRule(answer(u"staging host"_s, u"- The staging host is blue-7"_s));
    server.addRule(answer(u"nightly"_s, u"- The nightly build runs at 02:00"_s));
    auto curation = service(scriptedModel());

    // A blank reply is no turn and starts no timer.
    curation->record(caseScope, u"  \n"_s, u"remember this"_s, false);
    curation->record(caseScope, u"Noted: the staging host is blue-7."_s, u"  remember the staging host  "_s, false);
    curation->record(caseScope, u"The nightly build ran."_s, u"ignored"_s, true);
    clock.advanceSeconds(90);
    curation->record(workScope, u"Done."_s, u"use the key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"_s, false);
    clock.advanceSeconds(90);
    // The case's quiet time is over; the solution's (restarted 90 s ago) is not.
    pumpUntil([&] { return server.requests("/v1/chat/completions").size() >= 2 && curation->flushesInFlight() == 0; });

    const auto asked = sent();
    ASSERT_EQ(asked.size(), 2);
    // Autonomous and interactive turns of one scope are separate bursts, the autonomous one
    // read strictly; both are released by the case's timer.
    EXPECT_EQ(asked[0].second, u"User said:\nremember the staging host\n\nAssistant replied:\nNoted: the staging host is blue-7."_s);
    EXPECT_FALSE(asked[0].first.contains(MemoryCurator::autonomousAddendum()));
    EXPECT_EQ(asked[1].second, u"User said:\n(autonomous run completed)\n\nAssistant replied:\nThe nightly build ran."_s);
    EXPECT_TRUE(asked[1].first.contains(MemoryCurator::autonomousAddendum()));
    EXPECT_EQ(facts(*curation, caseScope),
              QStringList({u"(2023-11-14) The staging host is blue-7"_s, u"(2023-11-14) The nightly build runs at 02:00"_s}));

    run(curation->flushAll());
    // Credentials never reach the provider.
    EXPECT_TRUE(sent().last().second.startsWith(u"User said:\nuse the key "_s));
    EXPECT_FALSE(sent().last().second.contains(u"abcdefghijklmnopqrstuvwxyz0123456789"_s));
    EXPECT_EQ(g_lines, QStringList({u"curated 1 memory fact(s) into session:case-1"_s,
                                    u"curated 1 memory fact(s) into session:case-1"_s,
                                    u"memory flush produced 0 facts for solution:sol-1 — nothing durable in the summary"_s}));
}

TEST_F(KnowledgeCurationServiceTest, TheTenthTurnReleasesTheBurstAndAFullNotebookIsConsolidated)
{
    server.addRule(answer(u"Turn 0"_s, u"- Fact one\n- Fact two\n- Fact three\n- Fact one"_s));
    server.addRule(answer(u"1. "_s, u"DELETE 1\nADD: Merged fact"_s));
    auto curation = service(scriptedModel());
    // Nine facts already there: the merge reaches ten and is consolidated before it is written.
    QStringList lines{u"# Memory"_s, u""_s};
    for (int n = 1; n <= 8; ++n)
        lines.append(u"- (2023-11-01) Old fact %1"_s.arg(n));
    run(curation->memoryStore())->write(caseScope.storageKey(), lines.join(u'\n'), clock.now());

    for (int n = 0; n < 10; ++n)
        curation->record(caseScope, u"Reply %1"_s.arg(n), u"Turn %1"_s.arg(n), false);
    pumpUntil([&] { return sent().size() >= 2 && curation->flushesInFlight() == 0; });

    const auto asked = sent();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].second.count(u"User said:"_s), 10);
    EXPECT_EQ(asked[1].first, MemoryCurator::consolidationPrompt());
    const QString stored = run(curation->memoryStore())->read(caseScope.storageKey());
    EXPECT_FALSE(stored.contains(u"Old fact 1\n"_s));
    EXPECT_TRUE(stored.contains(u"Merged fact"_s));
    EXPECT_TRUE(stored.contains(u"<!-- consolidated: 2023-11-14 -->"_s));

    // The same facts again: nothing new, nothing written; the timer restarted by the tenth
    // turn finds nothing left.
    curation->record(caseScope, u"Reply again"_s, std::nullopt, false);
    g_lines.clear();
    server.addRule(answer(u"Reply again"_s, u"- Merged fact"_s));
    run(curation->flushAll());
    EXPECT_EQ(g_lines, QStringList({u"memory fold added 0 of 1 fact(s) to session:case-1 — already known or capped"_s}));
}

TEST_F(KnowledgeCurationServiceTest, FlushesOfOneScopeRunInTheirOrderAndFlushAllAwaitsThoseRunning)
{
    // The first burst's answer comes late; were the second not chained behind it, its fact
    // would be written first.
    ModelRule slow = answer(u"First 0"_s, u"- The first fact"_s);
    slow.fault = ModelFault::slow(4096, 400ms);
    server.addRule(slow);
    server.addRule(answer(u"Second 0"_s, u"- The second fact"_s));
    auto curation = service(scriptedModel());
    for (const QString& burst : {u"First"_s, u"Second"_s}) {
        for (int n = 0; n < 10; ++n)
            curation->record(caseScope, u"Reply"_s, u"%1 %2"_s.arg(burst).arg(n), false);
    }
    EXPECT_EQ(curation->flushesInFlight(), 2);

    // Nothing is left in the buffer: flushAll waits for the chain already running.
    run(curation->flushAll());
    EXPECT_EQ(curation->flushesInFlight(), 0);
    EXPECT_EQ(facts(*curation, caseScope),
              QStringList({u"(2023-11-14) The first fact"_s, u"(2023-11-14) The second fact"_s}));
    EXPECT_EQ(g_lines, QStringList({u"curated 1 memory fact(s) into session:case-1"_s,
                                    u"curated 1 memory fact(s) into session:case-1"_s}));
}

TEST_F(KnowledgeCurationServiceTest, TwoConflictsWithAnotherWriterEndTheFlushSilently)
{
    // Nine facts: each merge reaches ten and waits on the model's consolidation, during which
    // another writer changes the notebook.
    const auto notebook = [](const QString& name) {
        QStringList lines{u"# Memory"_s, u""_s};
        for (int n = 1; n <= 9; ++n)
            lines.append(u"- (2023-11-01) %1 fact %2"_s.arg(name).arg(n));
        return lines.join(u'\n');
    };
    ModelRule consolidation = answer(u"1. "_s, u"ADD: Merged fact"_s);
    consolidation.fault = ModelFault::slow(4096, 1s);
    server.addRule(consolidation);
    server.addRule(answer(u"Assistant replied:"_s, u"- The race fact"_s));
    auto curation = service(scriptedModel());
    const QString key = caseScope.storageKey();
    run(curation->memoryStore())->write(key, notebook(u"Old"_s), clock.now());

    curation->record(caseScope, u"A reply"_s, std::nullopt, false);
    auto flushing = curation->flushAll();
    const auto consolidations = [this] {
        const auto asked = sent();
        return std::count_if(asked.cbegin(), asked.cend(),
                             [](const auto& each) { return each.first == MemoryCurator::consolidationPrompt(); });
    };
    // While each consolidation waits on the model, another writer's notebook.
    for (const QString& other : {u"Another"_s, u"Third"_s}) {
        const qsizetype asked = consolidations() + 1;
        pumpUntil([&] { return consolidations() >= asked; });
        ASSERT_EQ(consolidations(), asked);
        run(curation->memoryStore())->write(key, notebook(other), clock.now());
    }
    run(std::move(flushing));

    EXPECT_EQ(sent().size(), 3);
    EXPECT_EQ(facts(*curation, caseScope), MemoryNotebook::entries(notebook(u"Third"_s)));
    EXPECT_TRUE(g_lines.isEmpty()) << g_lines.join(u'\n').toStdString();
}

TEST_F(KnowledgeCurationServiceTest, WithoutAModelNothingIsWrittenAndTheLineComesOnce)
{
    int asked = 0;
    auto curation = service([&asked]() -> QCoro::Task<std::optional<MemoryCurator::LLM>> {
        ++asked;
        co_return std::nullopt;
    });
    curation->record(caseScope, u"One"_s, std::nullopt, false);
    curation->record(workScope, u"Two"_s, std::nullopt, true);
    run(curation->flushAll());
    curation->record(caseScope, u"Three"_s, std::nullopt, false);
    run(curation->flushAll());

    EXPECT_EQ(asked, 3);
    EXPECT_EQ(g_lines, QStringList({u"no LLM configured — knowledge curation is a no-op until a provider is set up"_s,
                                    u"memory flush skipped — curator=false store=false"_s,
                                    u"memory flush skipped — curator=false store=false"_s,
                                    u"memory flush skipped — curator=false store=false"_s}));
    EXPECT_FALSE(QFile::exists(setup.storeParent));
}

TEST_F(KnowledgeCurationServiceTest, TwoScopesWhoseFlushesEndTogetherEndTheWait)
{
    // Both flushes wait on one answer of the model's settings, so both chains go idle in one
    // turn of the event loop.
    QTimer settingsRead;
    settingsRead.setSingleShot(true);
    auto curation = service([&settingsRead]() -> QCoro::Task<std::optional<MemoryCurator::LLM>> {
        co_await async::nextSignal(&settingsRead, &QTimer::timeout);
        co_return std::nullopt;
    });
    curation->record(caseScope, u"One"_s, std::nullopt, false);
    curation->record(workScope, u"Two"_s, std::nullopt, false);
    auto flushing = curation->flushAll();
    settingsRead.start(20ms);
    run(std::move(flushing));
    // Anything the wait left behind would run now.
    QCoreApplication::processEvents();

    EXPECT_EQ(curation->flushesInFlight(), 0);
    EXPECT_EQ(g_lines, QStringList({u"no LLM configured — knowledge curation is a no-op until a provider is set up"_s,
                                    u"memory flush skipped — curator=false store=false"_s,
                                    u"memory flush skipped — curator=false store=false"_s}));
}

TEST_F(KnowledgeCurationServiceTest, AFailingModelLosesNoOtherBurst)
{
    ModelRule failing = answer(u"breaks"_s, u"- never"_s);
    failing.fault = ModelFault::httpStatus(500, QJsonObject{{u"error"_s, u"down"_s}});
    server.addRule(failing);
    server.addRule(answer(u"works"_s, u"- The deploy key rotates monthly"_s));
    auto curation = service(scriptedModel());
    curation->record(caseScope, u"this breaks"_s, std::nullopt, false);
    curation->record(workScope, u"this works"_s, std::nullopt, false);
    run(curation->flushAll());

    EXPECT_EQ(facts(*curation, workScope), QStringList({u"(2023-11-14) The deploy key rotates monthly"_s}));
    EXPECT_TRUE(facts(*curation, caseScope).isEmpty());
}

TEST_F(KnowledgeCurationServiceTest, ForgetRemovesEveryLineOfTheFact)
{
    auto curation = service(scriptedModel());
    run(curation->memoryStore())->write(
        caseScope.storageKey(),
        u"# Memory\n\n- (2023-11-01) Uses tabs\n- Prefers dark mode\n* (2023-11-02) uses TABS "_s, clock.now());

    EXPECT_TRUE(run(curation->forget(u"- uses tabs"_s, caseScope)));
    EXPECT_EQ(facts(*curation, caseScope), QStringList({u"Prefers dark mode"_s}));
    EXPECT_FALSE(run(curation->forget(u"Never said"_s, caseScope)));
    EXPECT_FALSE(run(curation->forget(u"Uses tabs"_s, workScope)));
    EXPECT_EQ(g_lines, QStringList({u"forgot 1 memory fact in session:case-1"_s}));
}

TEST_F(KnowledgeCurationServiceTest, TheMemoryTextHoldsTheNotebooksOfTheScopes)
{
    auto curation = service(scriptedModel());
    EXPECT_EQ(run(curation->memoryContext({})), std::nullopt);
    EXPECT_FALSE(QFile::exists(setup.storeParent)) << "an empty scope list opens no store";
    EXPECT_EQ(run(curation->memoryContext({workScope, caseScope})), std::nullopt);

    run(curation->memoryStore())->write(caseScope.storageKey(), u"# Memory\n\n- (2023-11-01) Uses tabs"_s, clock.now());
    const std::optional<QString> text = run(curation->memoryContext({workScope, caseScope}));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith(u"# Quillmar Memory"_s));
    EXPECT_TRUE(text->contains(u"## About this case\n"_s));
    EXPECT_TRUE(text->contains(u"Uses tabs"_s));
    EXPECT_FALSE(text->contains(u"About this kind of work"_s));
}

TEST_F(KnowledgeCurationServiceTest, AStoreThatCannotBeMadeSkipsEveryUse)
{
    QFile blocker(setup.storeParent);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto curation = service(scriptedModel());

    EXPECT_TRUE(run(curation->notebookEntries({caseScope})).isEmpty());
    EXPECT_FALSE(run(curation->forget(u"x"_s, caseScope)));
    EXPECT_EQ(run(curation->memoryContext({caseScope})), std::nullopt);
    ASSERT_EQ(g_lines.size(), 3);
    for (const QString& line : std::as_const(g_lines))
        EXPECT_TRUE(line.startsWith(u"memory store init failed: "_s)) << line.toStdString();
}

TEST_F(KnowledgeCurationServiceTest, TheStopFlushEndsAtItsLimitAndNamesWhatIsLeft)
{
    ModelRule slow = answer(u"slow"_s, u"- A fact that comes late"_s);
    slow.fault = ModelFault::slow(256, 500ms);
    server.addRule(slow);
    auto curation = service(scriptedModel());
    curation->record(caseScope, u"a slow one"_s, std::nullopt, false);

    auto stopping = curation->flushBeforeStop(5s);
    pumpUntil([&] { return !server.requests("/v1/chat/completions").isEmpty(); });
    clock.advanceSeconds(5);
    EXPECT_FALSE(run(std::move(stopping)));
    EXPECT_EQ(g_lines, QStringList({u"memory flush not finished at the stop — a burst of session:case-1 was not curated"_s}));

    // Nothing pending: the stop's flush ends at once.
    pumpUntil([&] { return curation->flushesInFlight() == 0; });
    EXPECT_TRUE(run(curation->flushBeforeStop(5s)));
}

TEST_F(KnowledgeCurationServiceTest, TheSavedCustomProviderCuratesAndThisComputersAgentDoesNot)
{
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    llm::LLMProviderSettingsNotifier notifier;
    const auto save = [&](llm::LLMProviderPreset preset, const QString& baseURL, const QString& model) {
        llm::LLMProviderSettings settings;
        settings.preset = preset;
        settings.modelId = model;
        settings.baseURL = baseURL;
        settings.save(defaults, notifier);
    };
    QStringList accounts;
    const auto noKey = [&accounts](QString account) -> QCoro::Task<std::optional<QString>> {
        accounts.append(account);
        co_return std::nullopt;
    };
    server.addRule(answer(u"staging host"_s, u"- The staging host is blue-7"_s));

    // No model: this computer's agent, a keyless preset that needs a key, a custom endpoint
    // without a base URL or without a model id.
    const QString base = server.url(u"/v1"_s).toString();
    for (const auto& [preset, baseURL, model] :
         {std::tuple{llm::LLMProviderPreset::thisMac, base, u"curator"_s},
          std::tuple{llm::LLMProviderPreset::openai, base, u"curator"_s},
          std::tuple{llm::LLMProviderPreset::custom, QString(), u"curator"_s},
          std::tuple{llm::LLMProviderPreset::custom, base, QString()}}) {
        SCOPED_TRACE(quillmar::rawValue(preset).toStdString() + " " + baseURL.toStdString() + " " + model.toStdString());
        save(preset, baseURL, model);
        EXPECT_EQ(run(makeSettingsLLM(defaults, noKey)()), std::nullopt);
    }
    EXPECT_EQ(accounts, QStringList({u"quillmar.llm.openai.apiKey"_s, u"quillmar.llm.custom.apiKey"_s,
                                     u"quillmar.llm.custom.apiKey"_s}));
    save(llm::LLMProviderPreset::custom, base, u"curator"_s);
    auto curation = service(makeSettingsLLM(defaults, noKey));
    curation->record(caseScope, u"The staging host is blue-7."_s, u"remember the staging host"_s, false);
    run(curation->flushAll());
    EXPECT_EQ(facts(*curation, caseScope), QStringList({u"(2023-11-14) The staging host is blue-7"_s}));
}

} // namespace
