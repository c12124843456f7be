// Translating the recorded events of the pinned OpenCode server against parsing the same
// data alone: the translator parses each event once, so it should stay within about twice
// the bare parse. Both go over 100 000 events (the recorded run, repeated).
#include "adapters/OpenCode/OpenCodeStreamTranslator.h"
#include "models/Coding/Coding.h"

#include <benchmark/benchmark.h>

#include <QFile>

using namespace quillmar;
using Translator = quillmar::opencode::OpenCodeStreamTranslator;

namespace {

constexpr qsizetype kEvents = 100000;

QList<QByteArray> repeatedEvents()
{
    QFile file(QStringLiteral(QUILLMAR_OPENCODE_TEST_DATA "/opencode-serve-turn.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the recorded events");
    QList<QByteArray> recorded = file.readAll().split('\n');
    recorded.removeAll(QByteArray());
    QList<QByteArray> events;
    events.reserve(kEvents);
    for (qsizetype i = 0; i < kEvents; ++i)
        events.append(recorded.at(i % recorded.size()));
    return events;
}

const QList<QByteArray>& events()
{
    static const QList<QByteArray> repeated = repeatedEvents();
    return repeated;
}

void translateEvents(benchmark::State& state)
{
    const Translator::Context context{WorkerID::random(), TaskID::random()};
    const Date now = Date::fromUnixSeconds(1'750'000'000.0);
    for (auto _ : state) {
        Translator::SessionState session;
        qsizetype outputs = 0;
        for (const QByteArray& data : events())
            outputs += Translator::translate(data, context, session, now).size();
        benchmark::DoNotOptimize(outputs);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void parseEvents(benchmark::State& state)
{
    for (auto _ : state) {
        qsizetype parsed = 0;
        for (const QByteArray& data : events())
            parsed += parseJson(data).isObject() ? 1 : 0;
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

} // namespace

BENCHMARK(translateEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(parseEvents)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
