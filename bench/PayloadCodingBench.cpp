// Reading a phone-link payload leniently and writing its canonical text again, against the
// floor of parsing and serialising the same text with QJsonDocument alone.
#include "protocol/Messages/LenientPayload.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace quillmar;

namespace {

// Times decoding a JSON text into typed values and encoding those values again, for a single event
// and for a larger registry snapshot. The builders fill the records with fixed strings and fresh
// random ids, and the text functions encode them once. Each benchmark then hands its text to a
// shared loop, either the typed one or the plain Qt one, and reports time and bytes per second.
Date at(int seconds)
{
    // The 123 gives every time a millisecond part, so the coder handles fractions of a second:
    // at(1) is 1700000001123.
    return Date::fromUnixMilliseconds((1'700'000'000LL + seconds) * 1000 + 123);
}

WorkerEvent toolEvent(int n)
{
    WorkerEvent event;
    event.id = randomUuid();
    event.workerID = WorkerID::random();
    event.taskID = TaskID::random();
    event.kind = WorkerEventKind::toolFinished(QStringLiteral("toolu_01ABCDEF%1").arg(n), QStringLiteral("Edit"), true,
                                               QStringLiteral("Updated the parser to handle quoted paths"));
    event.timestamp = at(n);
    event.ordinal = 1000 + static_cast<quint64>(n);
    return event;
}

Worker worker(int n)
{
    Worker w;
    w.id = WorkerID::random();
    w.name = QStringLiteral("Worker %1").arg(n);
    w.wakeName = QStringLiteral("worker%1").arg(n);
    w.avatarSymbol = QStringLiteral("hammer");
    w.role = QStringLiteral("Refactors the parser and keeps the tests green");
    w.personality = QStringLiteral("careful");
    // Every third worker is working; of the snapshot's 50 that is 17, from 0 to 48.
    w.status = n % 3 == 0 ? WorkerStatus::working : WorkerStatus::idle;
    w.capabilities = {QStringLiteral("edit"), QStringLiteral("shell"), QStringLiteral("git")};
    w.runtime = QStringLiteral("claude-code");
    w.machineID = randomUuid();
    w.lastEventAt = at(n);
    w.metadata = StringMap{{QStringLiteral("workspace"), QStringLiteral("/home/user/src/project-%1").arg(n)},
                           {QStringLiteral("branch"), QStringLiteral("quillmar/worker-%1").arg(n)}};
    return w;
}

QByteArray eventText()
{
    return encodeJson(Payload(Payload::EventCase{toolEvent(1)}));
}

QByteArray snapshotText()
{
    // The 50 workers and 20 events make the text long enough for the cost per record to outweigh
    // the outer object.
    RegistrySnapshot snapshot;
    snapshot.machine.id = randomUuid();
    snapshot.machine.name = QStringLiteral("Studio Mac");
    for (int i = 0; i < 50; ++i)
        snapshot.workers.append(worker(i));
    for (int i = 0; i < 20; ++i)
        snapshot.recentEvents.append(toolEvent(i));
    snapshot.generatedAt = at(0);
    snapshot.version = 7;
    return encodeJson(Payload(Payload::SnapshotCase{snapshot}));
}

void readAndWrite(benchmark::State& state, const QByteArray& text)
{
    for (auto _ : state) {
        // Decoding is repeated in each iteration, so the figure covers the full round trip and not
        // encoding alone.
        const LenientPayload read = decodeJson<LenientPayload>(text);
        // Keeps the compiler from dropping an encoding whose result is otherwise unused.
        benchmark::DoNotOptimize(encodeJson(read.payload));
    }
    // Counts the input text once per iteration; the bytes written back are not added.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void qtFloor(benchmark::State& state, const QByteArray& text)
{
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        // Compact leaves out indentation, which would add bytes and time to the floor.
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Compact));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// The same event through the coder without the message set around it: what the message set
// itself adds is the difference to eventPayload.
void eventRecordOnly(benchmark::State& state)
{
    // Built before the loop, so making and encoding the event is not timed. It has the same shape
    // as the event in eventText, though with its own random ids.
    const QByteArray text = encodeJson(toolEvent(1));
    for (auto _ : state) {
        const WorkerEvent read = decodeJson<WorkerEvent>(text);
        benchmark::DoNotOptimize(encodeJson(read));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// The argument is built before the call, outside the timed loop, and the temporary lives until the
// call returns, so the reference stays valid throughout.
void eventPayload(benchmark::State& state) { readAndWrite(state, eventText()); }
void eventQtFloor(benchmark::State& state) { qtFloor(state, eventText()); }
void snapshotPayload(benchmark::State& state) { readAndWrite(state, snapshotText()); }
void snapshotQtFloor(benchmark::State& state) { qtFloor(state, snapshotText()); }

// The unit affects only how times are printed, not how they are measured.
BENCHMARK(eventPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(eventQtFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(eventRecordOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(snapshotPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(snapshotQtFloor)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
