// Decoding and re-encoding a realistic worker event through the wire form.
#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"

#include <benchmark/benchmark.h>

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

void decodeAndEncodeWorkerEvent(benchmark::State& state)
{
    const Event event{randomUuid(), WorkerID::random(), TaskID::random(),
                      ToolPayload{QStringLiteral("Edit"), QStringLiteral("Updated the parser to handle quoted paths"),
                                  QStringLiteral("/home/user/src/project/parser.cpp"), 1234},
                      Date::fromUnixSeconds(1700000000.123), 42};
    const QByteArray bytes = encodeJson(event);
    for (auto _ : state) {
        const Event decoded = decodeJson<Event>(bytes);
        benchmark::DoNotOptimize(encodeJson(decoded));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decodeAndEncodeWorkerEvent)->Iterations(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
