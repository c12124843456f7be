// The one decoding every holder runs on a worker's frame against parsing the same bytes
// alone, and the writing of a holder's frame against the canonical text of the same object.
// The decoding reads the text once more for repeated member names and fills the records, so
// it should stay within 2.5 times the bare parse; writing goes straight from the values and
// should stay within 1.3 times the canonical text. Each pair runs over the same 100 000
// frames: event frames alternating a progress with a label and a finished task with a
// 2 KiB summary, and prompt frames.
#include "protocol/IngestFrames/IngestClientFrame.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <benchmark/benchmark.h>

using namespace quillmar;

namespace {

constexpr int kFrames = 100'000;
// Distinct frames, each used kFrames / kDistinct times.
constexpr int kDistinct = 1'000;

const QList<QByteArray>& eventFrames()
{
    static const QList<QByteArray> frames = [] {
        QList<QByteArray> out;
        const QString summary = QString(2048, QLatin1Char('s'));
        for (int i = 0; i < kDistinct; ++i) {
            const WorkerEventKind kind =
                i % 2 == 0 ? WorkerEventKind::progress(i / double(kDistinct), QStringLiteral("running the tests %1").arg(i))
                           : WorkerEventKind::finishedTask(true, QString::number(i) + summary);
            IngestEventBody body{kind, Date::fromUnixMilliseconds(1'740'820'500'250 + i), std::nullopt};
            out.append(encodeJson(IngestClientFrame{IngestClientFrame::Event{WorkerID::random(), body}}));
        }
        return out;
    }();
    return frames;
}

const QList<IngestServerFrame>& promptFrames()
{
    static const QList<IngestServerFrame> frames = [] {
        QList<IngestServerFrame> out;
        for (int i = 0; i < kDistinct; ++i)
            out.append({IngestServerFrame::Prompt{WorkerID::random(),
                                                  QStringLiteral("Run the tests again and fix the failing case %1 in src/parser.cpp").arg(i)}});
        return out;
    }();
    return frames;
}

void decodeEventFrames(benchmark::State& state)
{
    const auto& frames = eventFrames();
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            benchmark::DoNotOptimize(IngestClientFrame::decode(frames[i % kDistinct]));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void parseEventFrames(benchmark::State& state)
{
    const auto& frames = eventFrames();
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            benchmark::DoNotOptimize(parseJson(frames[i % kDistinct]));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void encodePromptFrames(benchmark::State& state)
{
    const auto& frames = promptFrames();
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            benchmark::DoNotOptimize(IngestServerFrame::encode(frames[i % kDistinct]));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void canonicalPromptFrames(benchmark::State& state)
{
    QList<QJsonValue> objects;
    for (const IngestServerFrame& frame : promptFrames())
        objects.append(toJson(frame));
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            benchmark::DoNotOptimize(canonicalJson(objects[i % kDistinct]));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(decodeEventFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(parseEventFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(encodePromptFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(canonicalPromptFrames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
