// The keyword test that tells whether a sentence may ask for an action, over prose of 1 KiB
// and 1 MiB without a trigger word (the whole text is read). `perByteRatio` reports the 1 MiB
// run's time per byte over the 1 KiB run's, which should stay at most 2 (one pass, no
// back-tracking).
#include "models/Listening/QuillmarActionIntent.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

using namespace quillmar;

namespace {

// Chat-like prose with digits, punctuation, a question and a non-Latin word, but no trigger.
QString chatLikeProse(qsizetype bytes)
{
    static const QString block = QStringLiteral(
        "Why did the build on host-7 fail twice? The log shows 3 errors in parser.cpp, "
        "then a timeout after 120s; naïve retries won't help. Résumé: überprüfen, 検査. ");
    QString text;
    text.reserve(bytes + block.size());
    while (text.size() < bytes)
        text += block;
    text.truncate(bytes);
    return text;
}

void keywordTest(benchmark::State& state)
{
    const QString sentence = chatLikeProse(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(QuillmarActionIntent::mightBeAction(sentence));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void perByteRatio(benchmark::State& state)
{
    const QString small = chatLikeProse(1024);
    const QString large = chatLikeProse(1024 * 1024);
    double ratio = 0;
    for (auto _ : state) {
        const auto smallStart = bench::SteadyClock::now();
        for (int i = 0; i < 1024; ++i)
            benchmark::DoNotOptimize(QuillmarActionIntent::mightBeAction(small));
        const double smallPerByte = bench::millisecondsSince(smallStart) / (1024.0 * small.size());
        const auto largeStart = bench::SteadyClock::now();
        benchmark::DoNotOptimize(QuillmarActionIntent::mightBeAction(large));
        const double largePerByte = bench::millisecondsSince(largeStart) / double(large.size());
        ratio = largePerByte / smallPerByte;
    }
    state.counters["ratio"] = ratio;
}

} // namespace

BENCHMARK(keywordTest)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(perByteRatio)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
