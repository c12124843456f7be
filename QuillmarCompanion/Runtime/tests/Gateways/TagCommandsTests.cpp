// The /tag chat commands over a started runtime with real stores and the real tag gateway,
// each command posted to the gateway's command route as the agent-side script does: the
// start-up guard, the fleet list, the session's worker, the phone verbs and the held ask, the
// case's memory, name, calendar and catalog runs, and the hand-off to another agent, with the
// catalog, vault, recipes and container start as recording fakes.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Sandbox/SandboxCredentials.h"
#include "models/Catalog/AgentCatalog.h"
#include "models/Listening/ScheduleSpeech.h"

#include "QtPrinters.h"
#include "StartupFixture.h"
#include "support/RecordingCatalogRecipes.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingCredentialVault.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::runtime {
inline void PrintTo(const GatewayService::TagCommandReply& reply, std::ostream* out)
{
    *out << (reply.ok ? "ok " : "refused ") << '"' << reply.text.toStdString() << '"';
}
} // namespace quillmar::runtime

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using Reply = GatewayService::TagCommandReply;

struct CommandFixture : StartupFixture {
    QString home = folder.filePath(u"home"_s);
    std::shared_ptr<RecordingCatalogMirrorFactory> mirrors = std::make_shared<RecordingCatalogMirrorFactory>();
    std::shared_ptr<RecordingCredentialVault> vault = std::make_shared<RecordingCredentialVault>();
    std::shared_ptr<RecordingCatalogRecipes> recipes = std::make_shared<RecordingCatalogRecipes>();
    std::shared_ptr<RecordingSandboxSpawn> spawn = std::make_shared<RecordingSandboxSpawn>();
    std::unique_ptr<CompanionRuntime> hub;

    CommandFixture()
    {
        QDir().mkpath(home);
        adjustEnvironment = [this](Environment& environment) {
            environment.tagHome = home;
            // The real approval steps, ending with the tag gateway's start.
            environment.startup.owners.approvals = nullptr;
            environment.catalogMirrors = mirrors;
            environment.credentialVault = vault;
            environment.catalogRecipes = recipes;
            environment.sandboxSpawn = spawn;
            adapters::HostEnvironment::Setup host;
            host.processEnvironment = [] {
                return adapters::Environment{{u"PATH"_s, u"/usr/bin"_s}, {u"LANG"_s, u"C"_s}};
            };
            environment.hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(host));
        };
    }
    ~CommandFixture()
    {
        if (hub && hub->stores().registry())
            runWithin(hub->startup().shutDown());
    }
    bool startHub()
    {
        hub = composeStartup();
        gateways().tagCommandPorts().calendar = [] { return *Calendar::forTimeZoneID(u"Europe/Berlin"_s); };
        return startAndSettle(*hub);
    }
    GatewayService& gateways() const { return hub->gateways(); }
    sessions::SessionManager& cases() const { return *hub->stores().sessions(); }

    [[nodiscard]] QByteArray post(const QString& verb, const QString& args, const QString& session,
                                  const QString& cwd) const
    {
        const QByteArray body = QJsonDocument(QJsonObject{{u"command"_s, verb},
                                                          {u"args"_s, args},
                                                          {u"session_id"_s, session},
                                                          {u"cwd"_s, cwd}})
                                    .toJson(QJsonDocument::Compact);
        return "POST /v1/command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-quillmar-token: "
               + gateways().tagGatewayToken().toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size())
               + "\r\n\r\n" + body;
    }
    // The reply the command gets through the gateway.
    Reply command(const QString& verb, const QString& args = {}, const QString& session = u"s1"_s,
                  const QString& cwd = u"/work/app"_s) const
    {
        const quillmar::testing::RawExchange answer =
            quillmar::testing::exchangeRaw(*gateways().tagGateway()->port(), post(verb, args, session, cwd));
        return Reply{answer.json.value(u"text").toString(), answer.json.value(u"ok").toBool()};
    }
    // The worker of session "s1" (made by its first command).
    [[nodiscard]] Worker sessionWorker() const
    {
        const WorkerID id = gateways().tagWorkers().value(u"s1"_s);
        for (const Worker& worker : hub->fleet().directory().workers()) {
            if (worker.id == id)
                return worker;
        }
        ADD_FAILURE() << "no worker for the session";
        return {};
    }
    // A worker the companion opened in `cwd`, listed without a case.
    WorkerID caselessWorker(const QString& cwd)
    {
        Worker worker = makeWorker(u"loose"_s);
        FleetService::RegistryChange add = [worker](registry::WorkerRegistry& registry) {
            registry.upsertWorker(worker);
            return true;
        };
        EXPECT_TRUE(runWithin(hub->fleet().updateRegistry(true, std::move(add))));
        gateways().setTagLaunchedWorker(cwd, worker.id);
        return worker.id;
    }
    void userSays(const WorkerID& worker, const QString& text) const
    {
        ChatMessage message{.id = QUuid::createUuid(),
                            .conversationID = worker.rawValue(),
                            .author = ChatMessage::Author::user(identity->id),
                            .body = ChatMessage::Body::text(text),
                            .sentAt = clock.now(),
                            .citations = std::nullopt,
                            .affordances = std::nullopt,
                            .portability = std::nullopt};
        runWithin(hub->messaging().sendToWorker(std::move(message)));
    }
    [[nodiscard]] QList<WorkTask> tasksOfCase() const
    {
        QList<WorkTask> tasks;
        const WorkSessionID session = *sessionWorker().sessionID();
        for (const WorkTask& task : cases().taskIndex()) {
            if (task.sessionID == session)
                tasks.append(task);
        }
        return tasks;
    }
};

// The tasks of `after` that `before` does not hold.
QList<WorkTask> newTasks(const QList<WorkTask>& before, const QList<WorkTask>& after)
{
    QList<WorkTask> made;
    for (const WorkTask& task : after) {
        if (std::none_of(before.cbegin(), before.cend(), [&](const WorkTask& old) { return old.id == task.id; }))
            made.append(task);
    }
    return made;
}

TEST(TagCommands, BeforeTheRegistryEveryVerbGetsTheStartUpText)
{
    CommandFixture f;
    f.hub = f.composeStartup();
    runWithin(f.gateways().startTagGateway());
    ASSERT_TRUE(f.gateways().tagGateway() && f.gateways().tagGateway()->isListening());
    for (const QString& verb : {u"fleet"_s, u"ping"_s, u"help"_s}) {
        SCOPED_TRACE(verb.toStdString());
        EXPECT_EQ(f.command(verb, u"hi"_s), (Reply{GatewayService::kStartingUpText, false}));
    }
    EXPECT_TRUE(f.gateways().tagWorkers().isEmpty());
}

TEST(TagCommands, TheFleetAndTheWorkerOfTheSession)
{
    CommandFixture f;
    ASSERT_TRUE(f.startHub());
    EXPECT_EQ(f.command(u"fleet"_s), (Reply{u"No workers running."_s, true}));

    // An unknown verb from a new session: the worker is made first, and shows in the fleet
    // with its case.
    EXPECT_EQ(f.command(u"help"_s), (Reply{u"Unknown verb \u201Chelp\u201D. Try /tag help."_s, false}));
    const Worker tagged = f.sessionWorker();
    ASSERT_TRUE(tagged.sessionName());
    f.caselessWorker(u"/work/other"_s);
    // One line a worker (in the directory's order, which its own refreshes set).
    const Reply listed = f.command(u"fleet"_s);
    EXPECT_TRUE(listed.ok);
    QStringList lines = listed.text.split(u'\n');
    lines.sort();
    EXPECT_EQ(lines, (QStringList{u"\u2022 app \u2014 idle \u00B7 "_s + *tagged.sessionName(), u"\u2022 loose \u2014 idle"_s}));

    // A folder whose companion-opened worker has left: no worker, and none is made.
    f.gateways().setTagLaunchedWorker(u"/work/gone"_s, WorkerID::random());
    EXPECT_EQ(f.command(u"ping"_s, u"hi"_s, u"s2"_s, u"/work/gone"_s), (Reply{u"This session has no worker yet."_s, false}));
    EXPECT_EQ(f.hub->fleet().directory().workers().size(), 2);
}

TEST(TagCommands, PingAndAskReachThePhoneAndItsRepliesComeBackOnce)
{
    CommandFixture f;
    ASSERT_TRUE(f.startHub());
    // Agent text reaching the phone: a bidirectional override is made visible.
    EXPECT_EQ(f.command(u"ping"_s, u"  build \u202Edone\n  "_s),
              (Reply{u"Sent to your phone and watch. Replies land in `/tag inbox`."_s, true}));
    const Worker worker = f.sessionWorker();
    ASSERT_EQ(f.broadcaster->chatMessages.size(), 1);
    const ChatMessage& sent = f.broadcaster->chatMessages[0];
    EXPECT_EQ(sent.conversationID, worker.id.rawValue());
    EXPECT_EQ(sent.author, ChatMessage::Author::worker(worker.id));
    EXPECT_EQ(sent.body, ChatMessage::Body::text(u"build \uFFFDdone"_s));
    const QList<WorkerEvent> events = runWithin(f.hub->stores().store()->recentEvents(50));
    EXPECT_TRUE(std::any_of(events.cbegin(), events.cend(), [&](const WorkerEvent& event) {
        return event.workerID == worker.id && event.kind == WorkerEventKind::needsClarification(u"build \uFFFDdone"_s);
    }));

    // Two asks held: the user's next message answers only the second; the one after lands in
    // the inbox, read once.
    const quint16 port = *f.gateways().tagGateway()->port();
    quillmar::testing::RawHttpClient first(port);
    first.write(f.post(u"ask"_s, u"deploy?"_s, u"s1"_s, u"/work/app"_s));
    ASSERT_TRUE(quillmar::testing::waitUntil([&] { return f.gateways().pendingTagAsks().contains(worker.id); }));
    quillmar::testing::RawHttpClient second(port);
    second.write(f.post(u"ask"_s, u"really?"_s, u"s1"_s, u"/work/app"_s));
    const QUuid firstAsk = f.gateways().pendingTagAsks().value(worker.id);
    ASSERT_TRUE(quillmar::testing::waitUntil([&] { return f.gateways().pendingTagAsks().value(worker.id) != firstAsk; }));
    f.userSays(worker.id, u"yes, go"_s);
    ASSERT_TRUE(second.waitClosed());
    EXPECT_EQ(second.json(), (QJsonObject{{u"ok"_s, true}, {u"text"_s, u"yes, go"_s}}));
    EXPECT_FALSE(first.serverClosed());
    f.userSays(worker.id, u"and then stop"_s);
    EXPECT_EQ(f.command(u"inbox"_s), (Reply{u"\u2022 and then stop"_s, true}));
    EXPECT_EQ(f.command(u"inbox"_s), (Reply{u"Nothing new from your phone."_s, true}));

    // An ask whose agent has gone: the next message still takes it, not the inbox.
    {
        quillmar::testing::RawHttpClient gone(port);
        gone.write(f.post(u"ask"_s, u"still there?"_s, u"s1"_s, u"/work/app"_s));
        ASSERT_TRUE(quillmar::testing::waitUntil([&] { return f.gateways().pendingTagAsks().contains(worker.id); }));
    }
    f.userSays(worker.id, u"late"_s);
    EXPECT_FALSE(f.gateways().pendingTagAsks().contains(worker.id));
    EXPECT_EQ(f.command(u"inbox"_s), (Reply{u"Nothing new from your phone."_s, true}));
}

TEST(TagCommands, RememberIsRedactedAndNeedsACaseWithMemory)
{
    CommandFixture f;
    ASSERT_TRUE(f.startHub());
    const QString key = u"sk-ant-api03-"_s + QString(30, u'a');
    EXPECT_EQ(f.command(u"remember"_s, u"deploy with "_s + key + u" only"_s),
              (Reply{u"Noted for this case. It is curated into memory shortly and handed to every later worker here."_s,
                     true}));
    ASSERT_TRUE(f.knowledgeCuration->made);
    ASSERT_EQ(f.knowledgeCuration->made->exchanges.size(), 1);
    const QString recorded = f.knowledgeCuration->made->exchanges[0];
    EXPECT_FALSE(recorded.contains(key)) << recorded.toStdString();
    EXPECT_TRUE(recorded.contains(u"| Remember this: deploy with \u2039redacted: "_s)) << recorded.toStdString();
    EXPECT_TRUE(recorded.endsWith(u" only | autonomous 0"_s)) << recorded.toStdString();

    // Memory turned off for the case.
    const WorkSessionID session = *f.sessionWorker().sessionID();
    runWithin(f.hub->sessionService().performSessionCommand(
        {session, SessionCommand::Action::SetMemoryPreference{u"off"_s}}));
    EXPECT_EQ(f.command(u"remember"_s, u"x"_s), (Reply{u"This case has memory turned off."_s, false}));

    // A worker without a case: every case verb refuses.
    f.caselessWorker(u"/work/loose"_s);
    const QList<std::pair<QString, QString>> refusals{
        {u"remember"_s, u"This session has no case to remember into yet."_s},
        {u"case"_s, u"This session has no case yet."_s},
        {u"schedule"_s, u"This session has no case yet."_s},
        {u"run"_s, u"This session has no case yet."_s},
        {u"handoff"_s, u"This session has no case yet."_s},
    };
    for (const auto& [verb, text] : refusals) {
        SCOPED_TRACE(verb.toStdString());
        EXPECT_EQ(f.command(verb, u"tomorrow 9am"_s, u"s9"_s, u"/work/loose"_s), (Reply{text, false}));
    }
    EXPECT_EQ(f.knowledgeCuration->made->exchanges.size(), 1);
}

TEST(TagCommands, CaseScheduleAndRunEditTheCase)
{
    CommandFixture f;
    ASSERT_TRUE(f.startHub());
    EXPECT_EQ(f.command(u"case"_s, u"  Billing \u202Erewrite "_s), (Reply{u"Case renamed to \u201CBilling \uFFFDrewrite\u201D."_s, true}));
    const WorkSessionID session = *f.sessionWorker().sessionID();
    EXPECT_EQ(f.cases().session(session)->name, u"Billing \uFFFDrewrite"_s);

    const QList<WorkTask> before = f.tasksOfCase();
    EXPECT_EQ(f.command(u"schedule"_s, u"sometime"_s),
              (Reply{u"Say when: \u201Cschedule rerun the tests tomorrow 9am\u201D."_s, false}));
    EXPECT_EQ(f.tasksOfCase().size(), before.size());
    const QString long_ = u"rerun the tests tomorrow 9am "_s + QString(100, u'x');
    const Reply scheduled = f.command(u"schedule"_s, long_);
    QList<WorkTask> tasks = newTasks(before, f.tasksOfCase());
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0].name, long_.left(80));
    EXPECT_EQ(tasks[0].intent, long_);
    ASSERT_TRUE(tasks[0].schedule);
    const Calendar berlin = *Calendar::forTimeZoneID(u"Europe/Berlin"_s);
    EXPECT_EQ(tasks[0].schedule, ScheduleSpeech::parse(long_, f.clock.now(), berlin));
    EXPECT_EQ(scheduled, (Reply{u"On the calendar: "_s + ScheduleSpeech::phrase(*tasks[0].schedule, berlin)
                                    + u". It's in this case on your phone."_s,
                                true}));

    // The best-matching job of the catalog, with what follows its name as the intent. (The
    // job's binding goes through the catalog capability, which this build does not have.)
    SolutionJob weekly;
    weekly.id = u"job-weekly"_s;
    weekly.name = u"Weekly report"_s;
    weekly.contractID = u"contract-weekly"_s;
    SolutionJob daily;
    daily.id = u"job-daily"_s;
    daily.name = u"Daily digest"_s;
    Solution reports;
    reports.id = u"reports"_s;
    reports.name = u"Reports"_s;
    reports.jobs = {daily, weekly};
    f.mirrors->mirror->solutions = {reports};
    EXPECT_EQ(f.command(u"run"_s, u"sales figures"_s),
              (Reply{u"No installed Solution or job matches \u201Csales figures\u201D."_s, false}));
    struct Case {
        QString text;
        std::optional<QString> intent;
    };
    for (const Case& c : {Case{u"weekly report for Acme"_s, u"Acme"_s}, Case{u"Weekly Report"_s, std::nullopt}}) {
        SCOPED_TRACE(c.text.toStdString());
        const QList<WorkTask> earlier = f.tasksOfCase();
        EXPECT_EQ(f.command(u"run"_s, c.text),
                  (Reply{u"Running Weekly report (Reports) in this case. Watch it on your phone or in Fleet."_s, true}));
        tasks = newTasks(earlier, f.tasksOfCase());
        ASSERT_EQ(tasks.size(), 1);
        const auto made = tasks.cbegin();
        EXPECT_EQ(made->name, u"Weekly report"_s);
        EXPECT_EQ(made->intent, c.intent);
    }
}

TEST(TagCommands, AHandoffStartsTheChosenAgentWithItsOwnKeysOnly)
{
    CommandFixture f;
    ASSERT_TRUE(f.startHub());
    QStringList ids;
    for (const AgentOption& option : AgentCatalog::allOptions())
        ids.append(option.id);
    const Reply which{u"Which agent? One of: "_s + ids.join(u", "), false};
    EXPECT_EQ(f.command(u"handoff"_s), which);
    EXPECT_EQ(f.command(u"handoff"_s, u"nobody fix it"_s), which);
    EXPECT_EQ(f.command(u"handoff"_s, u"codex fix the flaky test"_s),
              (Reply{u"Codex has no key on this computer. Add one in Settings \u2192 Agent API keys, or on the phone."_s, false}));

    f.vault->keys = {{u"OPENAI_API_KEY"_s, u"sk-openai-stored"_s}, {u"ANTHROPIC_API_KEY"_s, u"sk-ant-stored"_s}};
    EXPECT_EQ(f.command(u"handoff"_s, u"codex fix the flaky test"_s),
              (Reply{u"The catalog has no general recipe to boot Codex with."_s, false}));
    EXPECT_TRUE(f.spawn->spawns.isEmpty());

    WorkerRecipe general;
    general.id = u"general"_s;
    general.runtime = u"claude-code"_s;
    general.aptPackages = {u"git"_s};
    f.recipes->add(general);
    f.spawn->starts = false;
    EXPECT_EQ(f.command(u"handoff"_s, u"Codex  fix the flaky test"_s),
              (Reply{u"Codex could not be started here \u2014 check Runtimes in the Companion."_s, false}));
    f.spawn->starts = true;
    EXPECT_EQ(f.command(u"handoff"_s, u"codex fix the flaky test"_s),
              (Reply{u"Codex is starting in this case with your brief. It shows up in Fleet and on your phone."_s, true}));

    ASSERT_EQ(f.spawn->spawns.size(), 2);
    const SandboxedSpawn& started = f.spawn->spawns[1];
    EXPECT_EQ(started.name, u"Codex \u00B7 app"_s);
    EXPECT_EQ(started.runtime, u"codex"_s);
    EXPECT_EQ(started.recipeID, u"general"_s);
    EXPECT_EQ(started.aptPackages, QStringList{u"git"_s});
    EXPECT_EQ(started.metadata, (StringMap{{u"recipeID"_s, u"general"_s}}));
    EXPECT_EQ(started.launchIntent, std::nullopt);
    EXPECT_EQ(started.prompt, u"You are taking over work from a Claude Code session in app.\n"
                              u"\nHandoff note: fix the flaky test\n"
                              u"\nContinue from here."_s);
    EXPECT_EQ(f.spawn->spawns[0].prompt->section(u'\n', 2, 2), u"Handoff note:  fix the flaky test"_s);
    // What the codex runtime takes of the host's variables and the stored keys, nothing more.
    const adapters::Environment layered{{u"PATH"_s, u"/usr/bin"_s}, {u"LANG"_s, u"C"_s},
                                        {u"OPENAI_API_KEY"_s, u"sk-openai-stored"_s},
                                        {u"ANTHROPIC_API_KEY"_s, u"sk-ant-stored"_s}};
    EXPECT_EQ(started.credentials, StringMap(sandbox::SandboxCredentials::environment(u"codex"_s, std::nullopt, layered)));
    EXPECT_EQ(started.credentials.value(u"OPENAI_API_KEY"_s), u"sk-openai-stored"_s);
    EXPECT_FALSE(started.credentials.contains(u"ANTHROPIC_API_KEY"_s));
    EXPECT_FALSE(started.credentials.contains(u"PATH"_s));

    // The new worker is filed into this case; its name is free again either way.
    EXPECT_EQ(f.hub->launch().pendingSessionHintByName().value(Worker::nameSlug(started.name)).sessionID,
              f.sessionWorker().sessionID());
    EXPECT_FALSE(f.hub->fleet().reservedWorkerNames().contains(started.name));
    EXPECT_FALSE(f.hub->fleet().reservedWorkerNames().contains(f.spawn->spawns[0].name));
}

} // namespace
} // namespace quillmar::runtime::tests
