// The automation engine's intake over 200 automations with conditions, on a real run store
// file. Two passes of 10 000 events each:
// - intake without runs: every trigger matches and every automation's last condition fails,
//   so each event costs the matching and the conditions of all 200 automations;
// - intake with runs: each event's conditions pick one automation (serialize), whose first
//   event starts a run and the others queue; then the queues are drained by ending each
//   worker in turn, every end starting the next queued event, until the store has taken
//   every record.
//
// Run from a Release build: build-release/bench/quillmar_automationenginebench

#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/Automation/AutomationRunStore.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"
#include "QuillmarCore/AutomationKit/AutomationJobDispatching.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <chrono>
#include <deque>

using namespace quillmar;
using namespace quillmar::automation;

namespace {

using quillmar::tests::runTask;

constexpr int kAutomations = 200;
constexpr int kEvents = 10'000;

using Steady = std::chrono::steady_clock;

class InstantDispatcher final : public automationkit::AutomationJobDispatching {
public:
    std::deque<WorkerID> started;

    QCoro::Task<automationkit::RuntimeAvailability> runtimeAvailability(Automation) override
    {
        co_return automationkit::RuntimeAvailability{true, false, {}, {}, {}, {}};
    }
    QCoro::Task<WorkerID> dispatchRun(Automation, AutomationEvent, QString, std::optional<QString>,
                                      automationkit::SelectedRuntime) override
    {
        started.push_back(WorkerID::random());
        co_return started.back();
    }
    QCoro::Task<WorkerID> dispatchWorkflowStep(Automation, AutomationEvent, WorkflowStep, std::optional<QString>,
                                               automationkit::SelectedRuntime) override
    {
        co_return WorkerID::random();
    }
};

JSONValue eventData(int target, const QString& kind)
{
    JSONValue::Object data;
    data.insert(QStringLiteral("target"), JSONValue(double(target)));
    data.insert(QStringLiteral("kind"), JSONValue(kind));
    return JSONValue(std::move(data));
}

AutomationEvent event(int index, int target, const QString& kind)
{
    AutomationEvent e;
    e.id = uuidText(randomUuid());
    e.source = QStringLiteral("imap://inbox");
    e.type = QStringLiteral("mail.received");
    e.subject = QStringLiteral("mail %1").arg(index);
    e.data = eventData(target, kind);
    return e;
}

// Automation i takes mail whose "kind" is "bill" and whose "target" is i.
Automation automation(int index)
{
    Automation a;
    a.id = QStringLiteral("automation-%1").arg(index, 3, 10, QLatin1Char('0'));
    a.name = QStringLiteral("Bills %1").arg(index);
    a.trigger = Trigger(QStringLiteral("mail.received"), QStringLiteral("imap://*"), std::nullopt);
    a.conditions = {Condition::field(QStringLiteral("data.kind"), Condition::Op::eq, JSONValue(u"bill")),
                    Condition::field(QStringLiteral("data.target"), Condition::Op::eq, JSONValue(double(index)))};
    a.concurrency = Concurrency::serialize();
    a.rateLimit.dedupeWindowSeconds = 3600;
    a.rateLimit.dedupeKeyPath = QStringLiteral("id");
    a.action.promptTemplate = QStringLiteral("Pay {{subject}}");
    return a;
}

struct Rig {
    QTemporaryDir folder;
    ManualClock manual;
    std::shared_ptr<automationkit::SystemAutomationClock> clock =
        std::make_shared<automationkit::SystemAutomationClock>(manual);
    std::shared_ptr<InstantDispatcher> dispatcher = std::make_shared<InstantDispatcher>();
    AutomationRunStore store = runTask(AutomationRunStore::open(folder.filePath(QStringLiteral("automation.db"))));
    std::unique_ptr<AutomationEngine> engine = std::make_unique<AutomationEngine>(store, dispatcher, clock);

    Rig()
    {
        runTask(engine->start());
        for (int i = 0; i < kAutomations; ++i)
            runTask(engine->save(automation(i)));
    }
    ~Rig()
    {
        engine.reset();
        store.close();
    }
};

void intakeWithoutRuns(benchmark::State& state)
{
    Rig rig;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        // "note": the first condition of every automation fails.
        for (int i = 0; i < kEvents; ++i)
            runTask(rig.engine->ingest(event(i, i % kAutomations, QStringLiteral("note"))));
        seconds = std::chrono::duration<double>(Steady::now() - start).count();
    }
    state.counters["events/s"] = double(kEvents) / seconds;
    state.counters["us/event"] = seconds * 1e6 / double(kEvents);
    state.counters["us/event/automation"] = seconds * 1e6 / double(kEvents) / double(kAutomations);
    state.counters["runs"] = double(rig.dispatcher->started.size());
}

void intakeAndDrain(benchmark::State& state)
{
    Rig rig;
    double ingestSeconds = 0;
    double drainSeconds = 0;
    int ended = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        for (int i = 0; i < kEvents; ++i)
            runTask(rig.engine->ingest(event(i, i % kAutomations, QStringLiteral("bill"))));
        const auto ingested = Steady::now();
        while (!rig.dispatcher->started.empty()) {
            const WorkerID worker = rig.dispatcher->started.front();
            rig.dispatcher->started.pop_front();
            runTask(rig.engine->workerFinished(worker, {true, QStringLiteral("paid"), 0.01, {}, {}, false}));
            ++ended;
        }
        // Until the store holds every record.
        runTask(rig.store.settled());
        ingestSeconds = std::chrono::duration<double>(ingested - start).count();
        drainSeconds = std::chrono::duration<double>(Steady::now() - ingested).count();
    }
    state.counters["ingest events/s"] = double(kEvents) / ingestSeconds;
    state.counters["ingest us/event"] = ingestSeconds * 1e6 / double(kEvents);
    state.counters["drain s"] = drainSeconds;
    state.counters["drain runs/s"] = double(ended) / drainSeconds;
    state.counters["runs"] = double(ended);
}

BENCHMARK(intakeWithoutRuns)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(intakeAndDrain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The store's results and the engine's callbacks come back through the event loop.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.database.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
