// The install check runner in the composed runtime, with a recording sandboxed spawn and the
// fixture's manual clock: the start the phone's spawn request reaches through the launch
// service, the end of the check's worker through the end-of-turn chain with its pending
// output, the ten-minute watchdog, and one settlement whichever of them comes first. Then the
// whole road with a phone on the real local link: its spawn request starts the check, the check
// worker's end comes through the real event pump, and the phone is told the result.

#include "QuillmarCompanion/Runtime/Capture/InstallEvalRunner.h"
#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"
#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Ports/RegistrationNotes.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "DeliverFixture.h"
#include "HubFixture.h"
#include "TrustedPhone.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "support/RecordingSandboxSpawn.h"

#include <QElapsedTimer>

#include "adapters/Framework/ExternalWorker.h"
#include "adapters/Framework/WorkerEventStream.h"

#include "models/Capture/InstallEval.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// Lets the timers a clock move woke run.
void drainEvents()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

class ResultSkillOnly final : public IBuiltInSkills {
public:
    std::optional<Skill> builtInSkill(const QString& id) const override
    {
        if (id != u"quillmar-result")
            return std::nullopt;
        Skill skill;
        skill.id = id;
        skill.name = u"Result block"_s;
        return skill;
    }
};

class EvalOutputAgent final : public StubAgent, public AutomationOutputSource {
public:
    std::optional<QString> takePendingAutomationOutput() override { return std::exchange(output, std::nullopt); }
    std::optional<QString> output;
};

QString block(double accuracy)
{
    return uR"({"schema":"install-eval@1","record":{"overallAccuracy":)"_s + QString::number(accuracy) + u"}}";
}

class InstallEvalRunnerTest : public ::testing::Test, protected DeliverFixture {
protected:
    std::shared_ptr<RecordingSandboxSpawn> spawner = std::make_shared<RecordingSandboxSpawn>();

    InstallEvalRunnerTest()
    {
        openStores();
        Environment environment = deliverEnvironment();
        environment.sandboxSpawn = spawner;
        environment.builtInSkills = std::make_shared<ResultSkillOnly>();
        runtime = composeRuntime(std::move(environment));
    }

    static InstallEvalStart request(const QString& name, std::optional<QString> prompt = std::nullopt)
    {
        InstallEvalStart start;
        start.recipe.id = u"recipe-docs"_s;
        start.recipe.runtime = u"codex"_s;
        start.name = name;
        start.solutionID = u"invoices"_s;
        start.prompt = std::move(prompt);
        return start;
    }
    // As the phone asks for it: a spawn whose name marks an install check and names a solution.
    void start(const QString& name, std::optional<QString> solution = u"invoices"_s)
    {
        Payload::SpawnWorkerCase spawn;
        spawn.recipe.id = u"recipe-docs"_s;
        spawn.recipe.runtime = u"codex"_s;
        spawn.name = name;
        spawn.solutionID = std::move(solution);
        runWithin(runtime->spawnRequests().spawnWorker(std::move(spawn), DeviceID::random()));
    }
    // The worker registered for the check, as the registration records it, with its output.
    WorkerID registered(const QString& name, std::optional<QString> output)
    {
        const WorkerID worker = WorkerID::random();
        runtime->launch().registrationNotes().installEvalNameByWorker.insert(worker, name);
        auto agent = std::make_shared<EvalOutputAgent>();
        agent->output = std::move(output);
        IFleet::Adapters adapters = fleet().adapters();
        adapters.insert(worker, AttachedRuntime{agent});
        fleet().setAdapters(adapters);
        return worker;
    }
    void end(const WorkerID& worker, bool success, std::optional<QString> message = std::nullopt)
    {
        WorkerEvent event;
        event.workerID = worker;
        event.kind = WorkerEventKind::finishedTask(success, std::move(message));
        const std::shared_ptr<ITurnEndStep> step = runtime->supervision().turnEnd().step(TurnEndSlot::completeInstallEval);
        EXPECT_FALSE(runWithin(step->run(worker, event)));
    }
    [[nodiscard]] const QList<InstallEvalResult>& results() const { return broadcaster->installEvalResults; }
};

TEST_F(InstallEvalRunnerTest, TheStartRunsASandboxedWorkerWithTheResultSkillAndTheDefaultPrompt)
{
    start(u"__install_eval__-1a2b3c4d"_s);

    EXPECT_EQ(status().statusMessage(), u"Running install check for invoices\u2026"_s);
    ASSERT_EQ(spawner->spawns.size(), 1);
    const SandboxedSpawn& spawn = spawner->spawns.constFirst();
    EXPECT_EQ(spawn.name, u"__install_eval__-1a2b3c4d"_s);
    EXPECT_EQ(spawn.prompt, InstallEval::prompt(u"invoice@1"_s));
    EXPECT_EQ(spawn.metadata, (StringMap{{u"recipeID"_s, u"recipe-docs"_s}}));
    EXPECT_EQ(spawn.launchIntent, std::nullopt);
    ASSERT_EQ(spawn.skills.size(), 1);
    EXPECT_EQ(spawn.skills.constFirst().id, u"quillmar-result"_s);
    EXPECT_TRUE(runtime->launch().registrationNotes().installEval.contains(u"__install_eval__-1a2b3c4d"_s));

    // Without the prefix, or without a solution, it is an ordinary spawn.
    for (const auto& [name, solution] : {std::pair<QString, std::optional<QString>>{u"eval-1a2b3c4d"_s, u"invoices"_s},
                                         {u"__install_eval__-5e6f7a8b"_s, std::nullopt}}) {
        start(name, solution);
        EXPECT_FALSE(runtime->launch().registrationNotes().installEval.contains(name)) << name.toStdString();
    }
    EXPECT_EQ(spawner->spawns.size(), 1);

    // A prompt of the request stands, and a result skill already given is not added twice.
    InstallEvalStart own = request(u"__install_eval__-own"_s, u"Check these."_s);
    Skill given;
    given.id = u"quillmar-result"_s;
    own.skills = {given};
    runWithin(runtime->launch().startInstallEval(own));
    EXPECT_EQ(spawner->spawns.at(1).prompt, u"Check these."_s);
    EXPECT_EQ(spawner->spawns.at(1).skills.size(), 1);
}

TEST_F(InstallEvalRunnerTest, TheWorkersEndSettlesTheCheckFromItsPendingOutput)
{
    struct Row {
        const char* what;
        bool success;
        std::optional<QString> output;
        std::optional<QString> reason; // none: completed
    };
    const QList<Row> rows{
        {"a valid block", true, block(0.875), std::nullopt},
        {"no block", true, std::nullopt, u"The eval finished without a result block."_s},
        {"not a block", true, u"All done, see above."_s, u"The eval produced an unreadable result."_s},
        {"an error with an unreadable block", false, u"{broken"_s, u"The eval worker ended with an error."_s},
        {"an error without a block", false, std::nullopt, u"The eval worker ended with an error."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = InstallEval::makeWorkerName();
        const Date startedAt = clock.now();
        start(name);
        const WorkerID worker = registered(name, row.output);
        clock.advanceSeconds(42);
        const qsizetype before = results().size();

        end(worker, row.success);

        ASSERT_EQ(results().size(), before + 1);
        const InstallEvalResult& result = results().constLast();
        EXPECT_EQ(result.failureReason, row.reason);
        EXPECT_EQ(result.status,
                  row.reason ? InstallEvalResult::Status::failed : InstallEvalResult::Status::completed);
        EXPECT_EQ(result.solutionID, u"invoices"_s);
        EXPECT_EQ(result.runtime, u"codex"_s);
        EXPECT_EQ(result.startedAt, startedAt);
        EXPECT_DOUBLE_EQ(result.duration, 42);
        EXPECT_FALSE(runtime->launch().registrationNotes().installEvalNameByWorker.contains(worker));
        EXPECT_FALSE(runtime->launch().registrationNotes().installEval.contains(name));
        if (!row.reason)
            EXPECT_EQ(status().statusMessage(), u"Install check: 88% field accuracy on reference documents."_s);
        else
            EXPECT_EQ(status().statusMessage(), u"Install check failed: "_s + *row.reason + u'.');
    }
}

TEST_F(InstallEvalRunnerTest, ToolchainMessagesAndStrangersSettleNothing)
{
    const QString name = InstallEval::makeWorkerName();
    start(name);
    const WorkerID worker = registered(name, block(1));

    end(WorkerID::random(), true);
    end(worker, true, u"Toolchain ready (node 20, python 3.12)."_s);
    end(worker, false, u"Some tools failed to install: uv."_s);
    EXPECT_TRUE(results().isEmpty());

    end(worker, true, u"Done."_s);
    ASSERT_EQ(results().size(), 1);
    EXPECT_EQ(results().constFirst().status, InstallEvalResult::Status::completed);
}

TEST_F(InstallEvalRunnerTest, ACheckSettlesOnceWhicheverOfStartFailureEndAndWatchdogComesFirst)
{
    // The start fails: settled at once; the worker's end and the ten minutes change nothing.
    spawner->starts = false;
    const QString failed = InstallEval::makeWorkerName();
    start(failed);
    ASSERT_EQ(results().size(), 1);
    EXPECT_EQ(results().at(0).failureReason, u"Couldn't start the eval worker (sandboxing may be off)."_s);
    EXPECT_DOUBLE_EQ(results().at(0).duration, 0);
    end(registered(failed, block(1)), true);
    clock.advance(InstallEvalRunner::kWatchdog);
    EXPECT_EQ(results().size(), 1);

    // The worker ends first: its watchdog later finds nothing to do.
    spawner->starts = true;
    const QString ended = InstallEval::makeWorkerName();
    start(ended);
    const WorkerID endedWorker = registered(ended, block(0.5));
    end(endedWorker, true);
    ASSERT_EQ(results().size(), 2);
    end(endedWorker, true);
    clock.advance(InstallEvalRunner::kWatchdog);
    drainEvents();
    EXPECT_EQ(results().size(), 2);

    // The watchdog first, at ten minutes and not before; the late end changes nothing.
    const QString slow = InstallEval::makeWorkerName();
    start(slow);
    const WorkerID slowWorker = registered(slow, block(1));
    clock.advance(InstallEvalRunner::kWatchdog - std::chrono::seconds(1));
    drainEvents();
    EXPECT_EQ(results().size(), 2);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return results().size() == 3; }));
    EXPECT_EQ(results().at(2).failureReason, u"The install check timed out after 10 minutes."_s);
    EXPECT_DOUBLE_EQ(results().at(2).duration, 600);
    end(slowWorker, true);
    EXPECT_EQ(results().size(), 3);
}



// The runtime with the real pairing centre, device link and broadcaster, the local link server
// on loopback and one phone trusted into it; the sandboxed spawn records what it is asked.
class InstallEvalPhoneTest : public ::testing::Test, protected HubFixture {
protected:
    InstallEvalPhoneTest()
    {
        center = keyringlessCenter(mac, clock);
        Environment environment = hubEnvironment();
        environment.broadcaster = nullptr;
        environment.pairing = center;
        environment.sandboxSpawn = spawner;
        environment.builtInSkills = std::make_shared<ResultSkillOnly>();
        runtime = composeRuntime(std::move(environment));
        openStores();
        link = startedLocalLink(*center, runtime->devices(), clock, folder.filePath(QStringLiteral("marks.json")),
                                std::nullopt);
    }
    ~InstallEvalPhoneTest() override { link->stop(); }

    // The first payload the phone opens that `wanted` takes, within a minute.
    std::optional<Payload> awaitOpened(TestPhone& phone, const std::function<bool(const Payload&)>& wanted)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60'000) {
            if (std::optional<Payload> opened = phone.nextOpened(); opened && wanted(*opened))
                return opened;
        }
        return std::nullopt;
    }

    RuntimeLogCapture log;
    networking::CompanionIdentity mac = testMacIdentity();
    std::shared_ptr<RecordingSandboxSpawn> spawner = std::make_shared<RecordingSandboxSpawn>();
    std::shared_ptr<PairingCenter> center;
    std::shared_ptr<LocalLinkServer> link;
};

TEST_F(InstallEvalPhoneTest, APhonesCheckRunsInASandboxAndItsWorkersResultBlockReachesTheStatusLineAndThePhone)
{
    TestPhone phone(clock, *center, mac, QStringLiteral("Pocket phone"), false);
    ASSERT_TRUE(phone.connect(*link->boundPort()));
    phone.askVisionPin();
    ASSERT_EQ(phone.roundTo().last(), QStringLiteral("visionPin"));

    const QString name = InstallEval::makeWorkerName();
    Payload::SpawnWorkerCase spawn;
    spawn.recipe.id = u"recipe-docs"_s;
    spawn.recipe.runtime = u"codex"_s;
    spawn.name = name;
    spawn.solutionID = u"invoices"_s;
    phone.sendSealed(spawn, std::nullopt);

    ASSERT_TRUE(waitUntil([&] { return spawner->spawns.size() == 1; }, 60000));
    const SandboxedSpawn& started = spawner->spawns.constFirst();
    EXPECT_EQ(started.name, name);
    EXPECT_EQ(started.prompt, InstallEval::prompt(u"invoice@1"_s));
    ASSERT_EQ(started.skills.size(), 1);
    EXPECT_EQ(started.skills.constFirst().id, u"quillmar-result"_s);
    EXPECT_EQ(status().statusMessage(), u"Running install check for invoices\u2026"_s);

    // The check worker registers under the check's name through the ingest gateway's
    // registration, which attaches it with its pump running and notes it as the check's.
    auto agent = std::make_shared<GatewayWorker>(WorkerID::random());
    agent->output = block(0.875);
    runWithin(runtime->externalRegistration().registerExternalWorker(agent, name));
    const QList<Worker> listed = fleet().directory().workers();
    const auto registered = std::find_if(listed.cbegin(), listed.cend(), [&](const Worker& w) { return w.name == name; });
    ASSERT_NE(registered, listed.cend());
    const Worker worker = *registered;
    EXPECT_EQ(runtime->launch().registrationNotes().installEvalNameByWorker.value(worker.id), name);

    clock.advanceSeconds(30);
    ASSERT_TRUE(agent->stream->emit(worker.id, std::nullopt, WorkerEventKind::finishedTask(true, std::nullopt), clock.now()));

    ASSERT_TRUE(waitUntil([&] { return status().statusMessage().value_or(QString()).startsWith(u"Install check"); }, 60000))
        << status().statusMessage().value_or(QString()).toStdString();
    EXPECT_EQ(status().statusMessage(), u"Install check: 88% field accuracy on reference documents."_s);
    const std::optional<Payload> told =
        awaitOpened(phone, [](const Payload& payload) { return payload.as<Payload::InstallEvalResultMessageCase>(); });
    ASSERT_TRUE(told);
    const InstallEvalResult& result = told->as<Payload::InstallEvalResultMessageCase>()->_0;
    EXPECT_EQ(result.status, InstallEvalResult::Status::completed);
    EXPECT_EQ(result.solutionID, u"invoices"_s);
    EXPECT_EQ(result.runtime, u"codex"_s);
    EXPECT_DOUBLE_EQ(result.duration, 30);
    EXPECT_FALSE(runtime->launch().registrationNotes().installEvalNameByWorker.contains(worker.id));

    // Both owners are the runtime's own: no stand-in said it was missing.
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains(u"not present yet")
                     && (line.contains(u"outbox") || line.contains(u"install") || line.contains(u"launch paths")))
            << line.toStdString();
    }
}

} // namespace
} // namespace quillmar::runtime::tests
