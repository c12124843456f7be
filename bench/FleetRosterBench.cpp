// The fleet panel's roster at 1280 × 820 on the offscreen platform, over a runtime hub composed
// on empty stores whose directory lists 200 workers of mixed statuses and whose fleet holds 50
// pending approvals:
//   BM_StatusChangeRepaint: one worker's status changes in the directory (the panel re-sorts
//   the roster on the directory's signal and updates the rows in view), then the window
//   repaints.
//   BM_RepaintUnchanged, the bound: the same window repainted with nothing changed.
// Median of 50 each, in one run. The target: the change at most 1.5 times the bound.
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>

namespace {

using namespace quillmar;
using workerviews::FleetPanelView;

constexpr int kWorkers = 200;
constexpr int kApprovals = 50;

constexpr std::array kStatuses = {WorkerStatus::working, WorkerStatus::idle,    WorkerStatus::error,
                                  WorkerStatus::paused,  WorkerStatus::offline, WorkerStatus::waitingApproval,
                                  WorkerStatus::reviewing};

Worker rosterWorker(int index)
{
    Worker out;
    out.id = WorkerID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(index + 1, 12, 10, QChar(u'0'))));
    out.name = QStringLiteral("Worker %1").arg(index, 3, 10, QChar(u'0'));
    out.status = kStatuses[std::size_t(index) % kStatuses.size()];
    out.runtime = QStringLiteral("local");
    return out;
}

// One panel over the hub, kept for both benchmarks (same run, same rows).
struct Scene {
    Scene()
    {
        environment.setAnimationScale(0);
        QList<Worker> workers;
        for (int i = 0; i < kWorkers; ++i)
            workers.append(rosterWorker(i));
        runtime->directory().setWorkers(workers);
        QList<ApprovalRequest> pending;
        for (int i = 0; i < kApprovals; ++i) {
            ApprovalRequest request;
            request.id = QUuid::createUuid();
            request.workerID = workers[(i * 7) % kWorkers].id;
            request.title = QStringLiteral("Run step %1").arg(i);
            pending.append(request);
        }
        runtime->fleet().setPendingApprovals(pending);
        panel = std::make_unique<FleetPanelView>(FleetPanelView::Setup{
            .runtime = *runtime,
            .environment = environment,
            .defaults = defaults,
            .selection = {[this] { return picked; }, [this](std::optional<WorkerID> id) { picked = id; }},
        });
        panel->resize(1280, 820);
        panel->show();
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        panel->repaint();
    }

    // Moves one worker to the next status.
    void changeOne()
    {
        QList<Worker> workers = runtime->directory().workers();
        Worker& moved = workers[next % kWorkers];
        moved.status = kStatuses[std::size_t(++turn) % kStatuses.size()];
        next += 13;
        runtime->directory().setWorkers(std::move(workers));
    }

    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'773'230'400)};
    runtime::tests::HubHarness harness{folder.path(), clock};
    UserDefaults& defaults = *harness.defaults;
    std::unique_ptr<runtime::CompanionRuntime> runtime = [this] {
        harness.catalogEndpoint = QString();
        return harness.compose();
    }();
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock};
    std::optional<WorkerID> picked;
    std::unique_ptr<FleetPanelView> panel;
    int next = 0;
    int turn = 0;
};

// Never destroyed: its widgets must not outlive the application object, which goes first.
Scene& scene()
{
    static Scene* const shared = new Scene;
    return *shared;
}

void BM_StatusChangeRepaint(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        s.changeOne();
        QApplication::processEvents();
        s.panel->repaint();
    }
}
BENCHMARK(BM_StatusChangeRepaint)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

void BM_RepaintUnchanged(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        QApplication::processEvents();
        s.panel->repaint();
    }
}
BENCHMARK(BM_RepaintUnchanged)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
