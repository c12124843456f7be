// Judging a realistic mix of 10 000 worker commands under the built-in rules and under the
// seeded Conservative policy: the time per verdict (median, 90th and 99th percentile, worst),
// the median and the 99th percentile printed after each run against their targets (under 5 us
// and under 40 us) with whether both are met.
#include "PolicyBenchMix.h"

#include "QuillmarCore/Policy/ApprovalFloor.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/Policy/RiskClassifier.h"

#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quillmar;
using namespace quillmar::policy;
using quillmar::policy::bench::kShapes;
using quillmar::policy::bench::realisticCommands;

namespace {




// Each call builds a new engine, so the benchmarks call it before their timing loops and its cost
// stays out of the figures.
PolicyEngine conservativeEngine()
{
    PolicyEngine engine = PolicyEngine::withDefaultRules();
    engine.replaceRules(bench::conservativeTemplateRules());
    return engine;
}

// Picks the nearest rank without interpolating. The values must be in ascending order and there
// must be at least one, since size() - 1 would wrap around on an empty vector. For 30 000 values
// and p = 0.99 the position is 29699.01 + 0.5, cut to index 29699.
double percentile(std::vector<double>& sorted, double p)
{
    const size_t index = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return sorted[index];
}

// Times every command on its own and pools the samples of all iterations, so that the slow tail
// shows up, which a mean over the mix would hide.
void judgeMix(benchmark::State& state, const PolicyEngine& engine, const char* name)
{
    const QList<QString> commands = realisticCommands(10'000);
    std::vector<double> micros;
    // Room for four iterations, 40 000 samples, against the three registered below, so the vector
    // does not grow during the run.
    micros.reserve(size_t(commands.size()) * 4);
    qint64 approved = 0;
    for (auto _ : state) {
        for (const QString& command : commands) {
            const auto start = std::chrono::steady_clock::now();
            // The family lookup sits between the two clock readings, so a sample covers both it
            // and the evaluation.
            const PolicyEngine::Evaluation e =
                engine.evaluate({WorkerID(), ApprovalTriage::commandFamily(command), command}, 0);
            const auto end = std::chrono::steady_clock::now();
            // Keeps the compiler from dropping the evaluation; it comes after the second clock
            // reading, as does the bookkeeping below.
            benchmark::DoNotOptimize(e);
            approved += e.verdict == PolicyVerdict::autoApprove;
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    // Has to come before the percentile calls, and makes back() the slowest sample.
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p90_us"] = percentile(micros, 0.9);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = micros.back();
    state.counters["approved_share"] = double(approved) / double(micros.size());
    // The rate the library derives from this uses the time of the whole loop, clock readings and
    // bookkeeping included, so it does not equal the inverse of the median.
    state.SetItemsProcessed(state.iterations() * commands.size());
    const double median = percentile(micros, 0.5);
    const double p99 = percentile(micros, 0.99);
    // Both limits are strict and both must hold: a median of 2.5 us prints as 0.500 of its target,
    // and one of exactly 5 us counts as not met.
    std::printf("%s: median %.2f us, %.3f of its 5 us target; 99th percentile %.2f us, %.3f of its 40 us target: %s\n",
                name, median, median / 5, p99, p99 / 40, median < 5 && p99 < 40 ? "met" : "not met");
    // Pushes the line out at once even when standard output is a pipe or a file and therefore
    // fully buffered.
    std::fflush(stdout);
}

void BM_VerdictsBuiltInRules(benchmark::State& state)
{
    judgeMix(state, PolicyEngine::withDefaultRules(), "verdicts under the built-in rules");
}
void BM_VerdictsConservativeTemplate(benchmark::State& state)
{
    judgeMix(state, conservativeEngine(), "verdicts under the conservative template");
}

// One iteration covers the whole mix, so a reported 20 ms would mean 2 us per command. The
// commands are built before the loop and are not timed.
void BM_FloorOnly(benchmark::State& state)
{
    const QList<QString> commands = realisticCommands(10'000);
    for (auto _ : state)
        for (const QString& command : commands)
            benchmark::DoNotOptimize(ApprovalFloor::blockReason(command));
    state.SetItemsProcessed(state.iterations() * commands.size());
}

// Uses the same commands as the verdict benchmarks, so its time can be set beside theirs as the
// share of classification alone.
void BM_ClassifierOnly(benchmark::State& state)
{
    const QList<QString> commands = realisticCommands(10'000);
    for (auto _ : state)
        for (const QString& command : commands)
            benchmark::DoNotOptimize(RiskClassifier::classifyCommand(command));
    state.SetItemsProcessed(state.iterations() * commands.size());
}

void BM_LongCommand(benchmark::State& state)
{
    const PolicyEngine engine = conservativeEngine();
    const QString command = QStringLiteral("cat > big.py <<'EOF'\n")
        + QStringLiteral("    value = compute(a, b) if a > b else other(a)  # keep\n").repeated(int(state.range(0)))
        + QStringLiteral("EOF");
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.evaluate({WorkerID(), QStringLiteral("shell"), command}, 0));
    state.SetLabel(QStringLiteral("%1 characters").arg(command.size()).toStdString());
}

// The here-document command of the mix (a ten-line file written with cat), judged alone.
void BM_HereDocumentCommand(benchmark::State& state)
{
    const PolicyEngine engine = state.range(0) == 0 ? PolicyEngine::withDefaultRules() : conservativeEngine();
    // Found by its <<'EOF' mark, so the shape table must keep one such entry: without it the
    // command stays empty, and with several the last one is judged.
    QString command;
    for (const char* shape : kShapes)
        if (QByteArray(shape).contains("<<'EOF'"))
            command = QString::fromUtf8(shape).replace(QStringLiteral("%1"), QStringLiteral("7"));
    // Built once ahead of the loop, so unlike in the mix the family lookup is not part of the
    // time.
    const PolicyEngine::Action action{WorkerID(), ApprovalTriage::commandFamily(command), command};
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.evaluate(action, 0));
    state.SetLabel(state.range(0) == 0 ? "built-in rules" : "conservative template");
}

} // namespace

// Three iterations give 30 000 samples. The fixed count also keeps the library from calling the
// function again with growing counts to find one, which would print the target line each time.
BENCHMARK(BM_VerdictsBuiltInRules)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerdictsConservativeTemplate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifierOnly)->Unit(benchmark::kMillisecond);
// Argument 0 selects the built-in rules and 1 the conservative template.
BENCHMARK(BM_HereDocumentCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongCommand)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
