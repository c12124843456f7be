// The Audit panel's verification against the store's own: on one event store file of 100,000
// chained events, `EventStore::verifyChain` awaited alone, and a press of the panel's Verify
// chain (over a runtime hub holding that store, offscreen) until its verdict is shown. Median
// of 5 each; the target is a panel at least 0.8 of the store's speed (its median at most
// 1.25 × the store's), printed after the runs. Run from a Release build.
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelParts.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelView.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "MedianRatios.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QEventLoop>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>
#include <stdexcept>

namespace {

using namespace quillmar;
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

void BM_StoreVerifyChain(benchmark::State& state)
{
    const eventstore::EventStore store = runTask(eventstore::EventStore::open(chainFile().path));
    for (auto _ : state) {
        const eventstore::ChainVerification verified = runTask(store.verifyChain());
        if (!verified.isIntact())
            state.SkipWithError("the chain is not intact");
    }
    store.close();
}
BENCHMARK(BM_StoreVerifyChain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PanelVerifyChain(benchmark::State& state)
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
    ui::QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock);
    environment.setAnimationScale(0);
    auditviews::AuditPanelView panel(std::make_shared<auditviews::RuntimeAuditRecords>(*hub), environment, defaults,
                                     ui::PanelChrome::window);
    panel.resize(900, 1200);
    panel.show();
    while (!panel.hasLoaded())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto _ : state) {
        // The main thread sleeps in its event loop while the walk runs, as the program's does
        // (a polling loop would take a core from the walk).
        bool shown = false;
        QEventLoop waiting;
        const QMetaObject::Connection done =
            QObject::connect(&panel, &auditviews::AuditPanelView::verified, &waiting, [&shown, &waiting] {
                shown = true;
                waiting.quit();
            });
        panel.verifyButton()->click();
        if (!shown)
            waiting.exec();
        // The verdict's repaint belongs to "shown".
        QApplication::processEvents();
        QObject::disconnect(done);
        if (panel.state().tone != auditviews::AuditPanelView::Tone::intact)
            state.SkipWithError("the panel did not show an intact chain");
    }
    hub->stores().store()->close();
}
BENCHMARK(BM_PanelVerifyChain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    quillmar::bench::MedianRatios ratios({{"BM_PanelVerifyChain", "BM_StoreVerifyChain", 1.25, "at most 1.25"}});
    return runQuietBenchmarks<QApplication>(argc, argv, &ratios);
}
