// The Audit panel's verification against the store's own: on one event store file of 100,000
// chained events held by a runtime hub (offscreen), `EventStore::verifyChain` of the hub's
// store awaited alone, and a press of the panel's Verify chain until its verdict is shown,
// taking turns 9 times, so that both walk on the same store's reader threads under the same
// conditions (threads placed apart in one process and together in another moved either figure
// by a fifth when each had a process of its own). Counters: the medians in milliseconds, and
// the panel's over the store's with its target, a panel at least 0.8 of the store's speed
// ("panel_over_store" at most 1.25). Run from a Release build.
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelParts.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelView.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QEventLoop>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <stdexcept>

namespace {

using namespace quillmar;
using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;
using quillmar::tests::runTask;

constexpr int kEvents = 100'000;
// Appends queued together commit together.
constexpr int kBatch = 2'000;

QCoro::Task<void> appendBatch(eventstore::EventStore store, int first, Date start)
{
    const WorkerID worker = WorkerID::random();
    std::vector<QCoro::Task<WorkerEvent>> queued;
    for (int i = first; i < first + kBatch; ++i)
        queued.push_back(store.append(WorkerEvent{QUuid::createUuid(), worker, std::nullopt,
                                               WorkerEventKind::progress(0.5, QStringLiteral("step %1").arg(i)),
                                               start.addingSeconds(i), 0}));
    for (auto& append : queued)
        co_await append;
}

struct ChainFile {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("quillmar.sqlite"));

    ChainFile()
    {
        const eventstore::EventStore store = runTask(eventstore::EventStore::open(path));
        const Date start = Date::fromUnixSeconds(1'700'000'000.0);
        for (int first = 0; first < kEvents; first += kBatch)
            runTask(appendBatch(store, first, start));
        if (runTask(store.verifyChain()) != eventstore::ChainVerification::intact(kEvents))
            throw std::runtime_error("the chain of the benchmark's store is not intact");
        store.close();
    }
};

ChainFile& chainFile()
{
    static ChainFile file;
    return file;
}

constexpr int kTurns = 9;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_VerifyChain(benchmark::State& state)
{
    QTemporaryDir folder;
    ManualClock clock;
    // The hub over the tests' harness, given the shared chain's store in place of one of its
    // own: the panel walks the same 100,000 events as the store's own verification.
    runtime::tests::HubHarness harness(folder.path(), clock);
    UserDefaults& defaults = *harness.defaults;
    harness.catalogEndpoint = QString();
    auto hub = harness.compose();
    hub->stores().setStore(runTask(eventstore::EventStore::open(chainFile().path)));
    const eventstore::EventStore store = *hub->stores().store();
    ui::QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock);
    environment.setAnimationScale(0);
    auditviews::AuditPanelView panel(std::make_shared<auditviews::RuntimeAuditRecords>(*hub), environment, defaults,
                                     ui::PanelChrome::window);
    panel.resize(900, 1200);
    panel.show();
    while (!panel.hasLoaded())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> storeTimes;
    std::vector<double> panelTimes;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            // The main thread sleeps in its event loop while either walk runs, as the program's
            // does (a polling loop would take a core from the walk).
            auto begin = SteadyClock::now();
            if (!runTask(store.verifyChain()).isIntact()) {
                state.SkipWithError("the chain is not intact");
                return;
            }
            storeTimes.push_back(millisecondsSince(begin));

            bool shown = false;
            QEventLoop waiting;
            const QMetaObject::Connection done =
                QObject::connect(&panel, &auditviews::AuditPanelView::verified, &waiting, [&shown, &waiting] {
                    shown = true;
                    waiting.quit();
                });
            begin = SteadyClock::now();
            panel.verifyButton()->click();
            if (!shown)
                waiting.exec();
            // The verdict's repaint belongs to "shown".
            QApplication::processEvents();
            panelTimes.push_back(millisecondsSince(begin));
            QObject::disconnect(done);
            if (panel.state().tone != auditviews::AuditPanelView::Tone::intact) {
                state.SkipWithError("the panel did not show an intact chain");
                return;
            }
        }
    }
    store.close();
    const double storeMedian = median(storeTimes);
    const double panelMedian = median(panelTimes);
    state.counters["store_median_ms"] = storeMedian;
    state.counters["panel_median_ms"] = panelMedian;
    state.counters["panel_over_store"] = panelMedian / storeMedian;
    state.counters["target"] = 1.25;
}
BENCHMARK(BM_VerifyChain)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
