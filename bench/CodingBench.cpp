// Decoding and re-encoding a worker event (the real `WorkerEvent`, a 352-byte record as the
// store and the phone link carry it) through the wire form, against Node's JSON.parse +
// JSON.stringify of the same bytes measured in the same run (the `node` on PATH, or
// QUILLMAR_NODE; without one the benchmark says so and gives only its own figure).
// Target: "x node" at most 0.75.
#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/WorkerEvent.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

using namespace quillmar;

namespace {

using Event = WorkerEvent;

constexpr int kIterations = 100000;
constexpr double kTargetTimesNode = 0.75;

QByteArray workerEventBytes()
{
    const Event event{randomUuid(),
                      WorkerID::random(),
                      TaskID::random(),
                      WorkerEventKind::toolInvoked(QStringLiteral("toolu_01H8XQ4Z7M9V2K3L5N6P8RWT"), QStringLiteral("Edit"),
                                                   QStringLiteral("src/parser.cpp: handle quoted paths in `#include` lines")),
                      Date::fromUnixSeconds(1700000000.123),
                      42};
    return encodeJson(event);
}

// Node's microseconds per parse + stringify of `bytes`, after a warm-up; none without node.
std::optional<double> nodeMicroseconds(const QByteArray& bytes)
{
    QString node = qEnvironmentVariable("QUILLMAR_NODE");
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return std::nullopt;
    const QString script = QStringLiteral(
        "const s = require('fs').readFileSync(0, 'utf8'); const n = %1; let keep = 0;"
        "for (let i = 0; i < n; ++i) keep += JSON.stringify(JSON.parse(s)).length;"
        "const t = process.hrtime.bigint();"
        "for (let i = 0; i < n; ++i) keep += JSON.stringify(JSON.parse(s)).length;"
        "const ns = Number(process.hrtime.bigint() - t);"
        "console.log(keep > 0 ? ns / n / 1000 : 0);").arg(kIterations);
    QProcess process;
    process.start(node, {QStringLiteral("-e"), script});
    process.write(bytes);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double micros = process.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional(micros) : std::nullopt;
}

// Our microseconds per decode + encode of `bytes`, after a warm-up.
double ownMicroseconds(const QByteArray& bytes)
{
    for (int i = 0; i < kIterations / 10; ++i)
        benchmark::DoNotOptimize(encodeJson(decodeJson<Event>(bytes)));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kIterations; ++i) {
        const Event decoded = decodeJson<Event>(bytes);
        benchmark::DoNotOptimize(encodeJson(decoded));
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kIterations;
}

// The machine is shared: each side's figure is its best of several rounds, the two sides
// taking turns, so that a busy moment weighs on neither alone.
constexpr int kRounds = 5;

void decodeAndEncodeWorkerEvent(benchmark::State& state)
{
    const QByteArray bytes = workerEventBytes();
    double ours = std::numeric_limits<double>::infinity();
    std::optional<double> node;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            ours = std::min(ours, ownMicroseconds(bytes));
            if (const auto micros = nodeMicroseconds(bytes))
                node = std::min(node.value_or(*micros), *micros);
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["us"] = ours;
    if (node) {
        state.counters["node us"] = *node;
        state.counters["x node"] = ours / *node;
        state.counters["target x node"] = kTargetTimesNode;
    } else {
        state.SetLabel("node not found: own figure only");
    }
}
BENCHMARK(decodeAndEncodeWorkerEvent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each half on its own, for their shares.
void decodeWorkerEvent(benchmark::State& state)
{
    const QByteArray bytes = workerEventBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJson<Event>(bytes));
}
BENCHMARK(decodeWorkerEvent)->Iterations(kIterations)->Unit(benchmark::kMicrosecond)->UseRealTime();

void encodeWorkerEvent(benchmark::State& state)
{
    const Event event = decodeJson<Event>(workerEventBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJson(event));
}
BENCHMARK(encodeWorkerEvent)->Iterations(kIterations)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same through the event's QJsonValue both ways (the forms kept for callers that need
// them), for the direct coder's share.
void decodeAndEncodeThroughJsonValue(benchmark::State& state)
{
    const QByteArray bytes = workerEventBytes();
    for (auto _ : state) {
        const Event decoded = fromJson<Event>(parseJson(bytes));
        benchmark::DoNotOptimize(canonicalJson(toJson(decoded)));
    }
}
BENCHMARK(decodeAndEncodeThroughJsonValue)->Iterations(kIterations)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
