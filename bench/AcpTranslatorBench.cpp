// Translating recorded Agent Client Protocol lines against parsing the same lines alone.
// The translator parses each line once, so its cost should stay within about twice the
// bare parse. Both runs go over the same 100 000 lines (the recorded turns of the pinned
// agents, repeated).
#include "adapters/ACP/ACPStreamTranslator.h"
#include "models/Coding/Coding.h"

#include <benchmark/benchmark.h>

#include <QFile>

using namespace quillmar;
using namespace quillmar::acp;

namespace {

constexpr int kLines = 100000;

const QList<QByteArray>& recordedLines()
{
    static const QList<QByteArray> lines = [] {
        QList<QByteArray> recorded;
        for (const char* name : {"claude-agent-acp-turn.jsonl", "gemini-acp-turn.jsonl"}) {
            QFile file(QStringLiteral(QUILLMAR_ACP_TEST_DATA "/") + QString::fromLatin1(name));
            if (!file.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", name);
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    recorded.append(line);
            }
        }
        QList<QByteArray> lines;
        lines.reserve(kLines);
        while (lines.size() < kLines)
            lines.append(recorded.at(lines.size() % recorded.size()));
        return lines;
    }();
    return lines;
}

void translateLines(benchmark::State& state)
{
    const auto& lines = recordedLines();
    const ACPStreamTranslator::Context context{WorkerID::random(), TaskID::random()};
    const Date now = Date::fromUnixSeconds(1'750'000'000.0);
    for (auto _ : state) {
        ACPStreamTranslator::SessionState session;
        qsizetype outputs = 0;
        for (const QByteArray& line : lines)
            outputs += ACPStreamTranslator::translate(line, context, session, now).size();
        benchmark::DoNotOptimize(outputs);
    }
    state.SetItemsProcessed(state.iterations() * lines.size());
}

void parseLines(benchmark::State& state)
{
    const auto& lines = recordedLines();
    for (auto _ : state) {
        qsizetype objects = 0;
        for (const QByteArray& line : lines)
            objects += parseJson(line).isObject() ? 1 : 0;
        benchmark::DoNotOptimize(objects);
    }
    state.SetItemsProcessed(state.iterations() * lines.size());
}

} // namespace

BENCHMARK(translateLines)->Unit(benchmark::kMillisecond);
BENCHMARK(parseLines)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
