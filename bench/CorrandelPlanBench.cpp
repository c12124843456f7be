// The Corrandel host report's pure part against reading the panes' labels alone. Classifying
// 5 000 panes against 2 000 subjects, planning and projecting the plan onto rows walks each
// list once with hash maps of the surfaces, so it should stay within three times parsing the
// same 5 000 labels, which classifying does once itself.
#include "adapters/Corrandel/CorrandelTopology.h"

#include <benchmark/benchmark.h>

using namespace quillmar;
using namespace quillmar::corrandel;

namespace {

constexpr int kSubjects = 2000;
// Of the subjects, this many have a pane; the rest are absent.
constexpr int kMatched = 1800;
constexpr int kOrphans = 1200;
constexpr int kOtherLabels = 1000;
constexpr int kUnlabelled = 1000;
// The sum has to equal the bound of the filling loop in host(). With fewer, that loop would never
// end, because a kind that is full adds no pane; with more, it would stop before the last kinds
// are filled.
static_assert(kMatched + kOrphans + kOtherLabels + kUnlabelled == 5000);

// The ID is derived from the name alone, so the same n gives the same worker on each call and both
// benchmarks build the same host. Subjects take 0 to 1999 and orphans 2000 upwards, which keeps
// the two groups apart.
WorkerID worker(int n)
{
    return WorkerID(QUuid::createUuidV5(QUuid(), QStringLiteral("bench-worker-%1").arg(n)));
}

// subjects[i] and surfaces[i] describe the same worker, so the two lists have to grow together.
// The liveness map is keyed by pane ID, not by worker.
struct Host {
    QList<HostWorkerSubject> subjects;
    QList<CorrandelSurfaceID> surfaces;
    QList<CorrandelPane> panes;
    CorrandelLivenessMap liveness;
};

Host host()
{
    Host made;
    for (int i = 0; i < kSubjects; ++i) {
        const QString tab = i % 4 == 0 ? QStringLiteral("logs") : QString();
        made.subjects.append(HostWorkerSubject{worker(i), QStringLiteral("worker %1").arg(i), QStringLiteral("claude"),
                                               QStringLiteral("/home/user/work/%1").arg(i), QStringLiteral("claude"), tab});
        made.surfaces.append(made.subjects.last().surface());
    }
    const auto pane = [&made](const QString& id, std::optional<QString> label) {
        CorrandelPane record;
        record.paneID = id;
        record.workspaceID = QStringLiteral("ws-quillmar");
        record.tabID = QStringLiteral("tab-") + id;
        record.label = std::move(label);
        record.cwd = QStringLiteral("/home/user/work/") + id;
        made.panes.append(record);
    };
    // Interleaved, as a server lists panes in the order they were made.
    int matched = 0, orphans = 0, others = 0, unlabelled = 0;
    // Each n adds one pane. Five steps give 2 matched, 1 orphaned, 1 with another label and 1
    // unlabelled, so after 900 rounds the 1800 matched are complete and the other kinds stand at
    // 900. From then on the first two slots fall through to the orphans: 100 more rounds add 300
    // orphans and 100 of each remaining kind, which ends the loop at n = 5000.
    for (int n = 0; made.panes.size() < 5000; ++n) {
        const QString id = QStringLiteral("pane-%1").arg(n);
        switch (n % 5) {
        case 0:
        case 1:
            if (matched < kMatched) {
                pane(id, CorrandelPaneLabel::make(made.surfaces[matched]));
                const CorrandelLiveness verdicts[] = {CorrandelLiveness::alive, CorrandelLiveness::dead,
                                                      CorrandelLiveness::unknown};
                // Every fourth matched pane, 450 of 1800, gets no entry, so the projection also
                // meets panes that the map does not know. The condition also keeps the index
                // within the three verdicts.
                if (matched % 4 != 3)
                    made.liveness.insert(id, verdicts[matched % 4]);
                ++matched;
                break;
            }
            [[fallthrough]];
        case 2:
            if (orphans < kOrphans) {
                pane(id, CorrandelPaneLabel::make(CorrandelSurfaceID(worker(kSubjects + orphans), QStringLiteral("old"))));
                ++orphans;
                break;
            }
            [[fallthrough]];
        case 3:
            if (others < kOtherLabels) {
                pane(id, QStringLiteral("otherprogram:%1").arg(others));
                ++others;
                break;
            }
            [[fallthrough]];
        default:
            if (unlabelled < kUnlabelled) {
                pane(id, std::nullopt);
                ++unlabelled;
            }
            break;
        }
    }
    return made;
}

void classifyPlanProject(benchmark::State& state)
{
    const Host made = host();
    // Checked once outside the timed loop: 1800 matched, 200 absent and 1200 orphaned. A mismatch
    // skips the benchmark instead of timing a different mix.
    const CorrandelTopologyReport check = CorrandelTopology::classify(made.panes, made.surfaces);
    if (check.matched.size() != kMatched || check.absentSurfaces.size() != kSubjects - kMatched
        || check.orphanedPanes.size() != kOrphans)
        state.SkipWithError("the generated host is not the one described");
    for (auto _ : state) {
        const CorrandelTopologyReport topology = CorrandelTopology::classify(made.panes, made.surfaces);
        benchmark::DoNotOptimize(CorrandelSurfaceProjection::report(made.subjects, topology.matched,
                                                                    topology.orphanedPanes, topology.foreignPanes,
                                                                    topology.absentSurfaces, made.liveness));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * made.panes.size());
}

void parseLabelsAlone(benchmark::State& state)
{
    const Host made = host();
    for (auto _ : state) {
        for (const CorrandelPane& pane : made.panes)
            benchmark::DoNotOptimize(CorrandelPaneLabel::parse(pane.label));
    }
    // Counted in panes, as in the other benchmark, so the two item rates compare directly; the
    // 1000 panes without a label count too.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * made.panes.size());
}

} // namespace

BENCHMARK(classifyPlanProject)->Unit(benchmark::kMillisecond);
BENCHMARK(parseLabelsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
