// Decoding and re-encoding a realistic worker event through the wire form, against Node's
// JSON.parse + JSON.stringify of the same bytes measured in the same run (the `node` on PATH,
// or QUILLMAR_NODE; without one the benchmark says so and gives only its own figure).
#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <optional>

using namespace quillmar;

namespace {

struct ToolPayload {
    static constexpr std::u16string_view kCaseName = u"toolCompleted";
    QString tool;
    QString summary;
    std::optional<QString> file;
    qint64 durationMs = 0;
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"tool", tool);
        out.write(u"summary", summary);
        out.write(u"file", file);
        out.write(u"durationMs", durationMs);
    }
    static ToolPayload decode(const JsonObjectReader& in)
    {
        return {in.required<QString>(u"tool"), in.required<QString>(u"summary"), in.optional<QString>(u"file"),
                in.required<qint64>(u"durationMs")};
    }
};

struct Progress {
    static constexpr std::u16string_view kCaseName = u"progress";
    double percent = 0;
    void encode(JsonObjectWriter& out) const { out.write(u"percent", percent); }
    static Progress decode(const JsonObjectReader& in) { return {in.required<double>(u"percent")}; }
};

struct Event {
    QUuid id;
    WorkerID workerID;
    std::optional<TaskID> taskID;
    std::variant<ToolPayload, Progress> kind;
    Date timestamp;
    std::optional<quint64> ordinal;
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"id", id);
        out.write(u"workerID", workerID);
        out.write(u"taskID", taskID);
        out.write(u"kind", kind);
        out.write(u"timestamp", timestamp);
        out.write(u"ordinal", ordinal);
    }
    static Event decode(const JsonObjectReader& in)
    {
        return {in.required<QUuid>(u"id"), in.required<WorkerID>(u"workerID"), in.optional<TaskID>(u"taskID"),
                in.required<std::variant<ToolPayload, Progress>>(u"kind"), in.required<Date>(u"timestamp"),
                in.optional<quint64>(u"ordinal")};
    }
};

constexpr int kIterations = 100000;

QByteArray workerEventBytes()
{
    const Event event{randomUuid(), WorkerID::random(), TaskID::random(),
                      ToolPayload{QStringLiteral("Edit"), QStringLiteral("Updated the parser to handle quoted paths"),
                                  QStringLiteral("/home/user/src/project/parser.cpp"), 1234},
                      Date::fromUnixSeconds(1700000000.123), 42};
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

void decodeAndEncodeWorkerEvent(benchmark::State& state)
{
    const QByteArray bytes = workerEventBytes();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Event decoded = decodeJson<Event>(bytes);
        benchmark::DoNotOptimize(encodeJson(decoded));
    }
    const double ours = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count()
        / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["us"] = ours;
    if (const auto node = nodeMicroseconds(bytes)) {
        state.counters["node us"] = *node;
        state.counters["x node"] = ours / *node;
    } else {
        state.SetLabel("node not found: own figure only");
    }
}
BENCHMARK(decodeAndEncodeWorkerEvent)->Iterations(kIterations)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
