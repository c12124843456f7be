// Workspace reclamation over file stores and real folders.
//
//   reclamation: 200 workspace folders holding 50 000 files in all (250 each, in five
//   sub-folders, with an outbox), each the folder of a session deleted ten days before, so
//   that every pass measures every folder and removes none; `SessionService::reclaimWorkspaces`
//   run while a 5 ms timer ticks on the main thread.
//   Counters: the pass (pass_ms), the timer's longest gap between two ticks during it
//   (longest_gap_ms), and the bound: the same timer's longest gap over an idle stretch of the
//   same length (idle_gap_ms); gap_ratio is the one over the other (target: at most 3).

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "BenchTiming.h"
#include "TaskWait.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

using namespace quillmar;
using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;

namespace {

constexpr int kFolders = 200;
constexpr int kSubFolders = 5;
constexpr int kFilesPerSubFolder = 50;
constexpr int kTickMs = 5;

// A 5 ms timer on the main thread and the longest interval between two of its ticks.
class GapProbe {
public:
    GapProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const SteadyClock::time_point now = SteadyClock::now();
            m_longest = std::max(m_longest, std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = SteadyClock::now();
        m_timer.start(kTickMs);
    }
    // The longest gap, the one still open at the stop included.
    double stop()
    {
        m_timer.stop();
        return std::max(m_longest, millisecondsSince(m_last));
    }

private:
    QTimer m_timer;
    SteadyClock::time_point m_last;
    double m_longest = 0;
};

void writeFile(const QString& path, int index)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(QByteArray(64 + index % 512, 'w'));
}

void reclamation(benchmark::State& state)
{
    QTemporaryDir dir;
    // The hub over the tests' harness, given only a session manager of its own: one whose
    // clock stands ten days back, so every session it deletes is old enough to reclaim.
    runtime::tests::HubHarness harness(dir.path(), SystemClock::shared());
    const QString support = harness.filePath(QStringLiteral("support"));
    const auto deletedAt = std::make_shared<ManualClock>(SystemClock::shared().now().addingSeconds(-10 * 86400.0));
    const auto manager = quillmar::tests::runTask(
        sessions::SessionManager::open(harness.filePath(QStringLiteral("sessions.sqlite")), harness.sessionAuthority,
                                       deletedAt));
    const DeviceID owner = DeviceID::random();
    for (int f = 0; f < kFolders; ++f) {
        const WorkSessionID id = manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Case %1").arg(f), owner,
                                                          std::nullopt, {}, deletedAt->now())
                                     .id;
        manager->deleteSession(id);
        const QString root = support + u"/Quillmar/Workspaces/" + id.description();
        for (int s = 0; s < kSubFolders; ++s) {
            const QString sub = root + (s == 0 ? QStringLiteral("/outbox") : QStringLiteral("/work/part%1").arg(s));
            QDir().mkpath(sub);
            for (int i = 0; i < kFilesPerSubFolder; ++i)
                writeFile(sub + QStringLiteral("/file-%1.txt").arg(i), i);
        }
    }
    (void)quillmar::tests::runTask(manager->flushPending());
    const auto runtime = harness.compose();
    runtime->stores().setSessions(manager);
    runtime::SessionService& sessions = runtime->sessionService();

    GapProbe probe;
    double passMs = 0;
    double longestGap = 0;
    double idleGap = 0;
    for (auto _ : state) {
        probe.start();
        const auto started = SteadyClock::now();
        quillmar::tests::runTask(sessions.reclaimWorkspaces());
        const double pass = millisecondsSince(started);
        const double gap = probe.stop();
        state.PauseTiming();
        // The bound: the same timer over an idle stretch as long as the pass.
        probe.start();
        QEventLoop idle;
        QTimer::singleShot(std::max(1, static_cast<int>(pass)), Qt::PreciseTimer, &idle, &QEventLoop::quit);
        idle.exec();
        idleGap = std::max(idleGap, probe.stop());
        state.ResumeTiming();
        passMs = std::max(passMs, pass);
        longestGap = std::max(longestGap, gap);
    }
    state.counters["pass_ms"] = passMs;
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["idle_gap_ms"] = idleGap;
    state.counters["gap_ratio"] = idleGap > 0 ? longestGap / idleGap : 0;
}

BENCHMARK(reclamation)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
