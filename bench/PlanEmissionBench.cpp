// Reading a planner's plan file at the largest size the reader takes (1 MiB): prose with one
// fenced 40-step plan at the very end, and a file of unbalanced braces. Both must stay one pass
// over the text (under 20 ms each in Release); each is set against one QJsonDocument::fromJson
// of the same bytes measured in the same run. That parser gives up within the first bytes of
// either file, so a full parse of 1 MiB of valid JSON is measured beside it as the scale of a
// pass over the text.
//
// Run from a Release build: build-release/bench/quillmar_planemissionbench

#include "QuillmarCore/Tasks/TaskPlanEmission.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>

#include <chrono>

using quillmar::tasks::TaskPlanEmission::maxFileBytes;
using quillmar::tasks::TaskPlanEmission::parse;

namespace {

using Clock = std::chrono::steady_clock;

// 4 steps of 3 sub-steps of 2 leaves each: 40 steps on three levels.
QByteArray fortyStepPlan()
{
    QByteArray plan = "{\"steps\":[";
    for (int i = 0; i < 4; ++i) {
        plan += (i ? "," : "") + QByteArray("{\"name\":\"Step ") + QByteArray::number(i) + "\",\"steps\":[";
        for (int j = 0; j < 3; ++j) {
            plan += (j ? "," : "") + QByteArray("{\"name\":\"Part ") + QByteArray::number(j) + "\",\"steps\":[";
            for (int k = 0; k < 2; ++k)
                plan += (k ? "," : "") + QByteArray("{\"name\":\"Leaf ") + QByteArray::number(k) +
                        "\",\"intent\":\"Do the work\",\"job\":\"solution/job\"}";
            plan += "]}";
        }
        plan += "]}";
    }
    return plan + "]}";
}

QByteArray proseThenFencedPlan()
{
    const QByteArray fenced = "\n```json\n" + fortyStepPlan() + "\n```\n";
    const QByteArray sentence = "The planner thought about the goal for a while, weighing one approach "
                                "against another before settling on the steps below.\n";
    QByteArray file;
    file.reserve(maxFileBytes);
    while (file.size() + sentence.size() + fenced.size() <= maxFileBytes)
        file += sentence;
    return file + fenced;
}

QByteArray unbalancedBraces()
{
    QByteArray file;
    file.reserve(maxFileBytes);
    while (file.size() + 3 <= maxFileBytes)
        file += "{{}";
    return file;
}

// A JSON array of strings filling the cap.
QByteArray validJson()
{
    const QByteArray item = "\"The planner thought about the goal for a while.\"";
    QByteArray file = "[";
    file.reserve(maxFileBytes);
    while (file.size() + item.size() + 2 <= maxFileBytes)
        file += (file.size() > 1 ? "," : "") + item;
    return file + "]";
}

void measure(benchmark::State& state, const QByteArray& bytes, bool expectPlan)
{
    const QByteArray valid = validJson();
    double parseSeconds = 0;
    double fromJsonSeconds = 0;
    double validSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto steps = parse(bytes);
        parseSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (steps.has_value() != expectPlan || (expectPlan && steps->size() != 4))
            state.SkipWithError("the reader did not answer as expected");
        benchmark::DoNotOptimize(steps);

        start = Clock::now();
        QJsonParseError error{};
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes, &error));
        fromJsonSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        benchmark::DoNotOptimize(QJsonDocument::fromJson(valid, &error));
        validSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["file KiB"] = static_cast<double>(bytes.size()) / 1024;
    state.counters["parse ms"] = parseSeconds / runs * 1e3;
    state.counters["fromJson ms"] = fromJsonSeconds / runs * 1e3;
    state.counters["ratio"] = parseSeconds / fromJsonSeconds;
    state.counters["valid MiB fromJson ms"] = validSeconds / runs * 1e3;
    state.counters["ratio to valid"] = parseSeconds / validSeconds;
}

void proseWithFencedPlan(benchmark::State& state)
{
    measure(state, proseThenFencedPlan(), true);
}

void bracesUnbalanced(benchmark::State& state)
{
    measure(state, unbalancedBraces(), false);
}

} // namespace

BENCHMARK(proseWithFencedPlan)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(bracesUnbalanced)->Iterations(50)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
