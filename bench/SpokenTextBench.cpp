// A streamed reply made ready for speech: model-like markdown fed in small chunks through the
// sentence buffer, which strips each sentence. Runs over 10 KiB and 1 MiB; `perByteRatio`
// reports the 1 MiB run's time per byte over the 10 KiB run's, which should stay at most 2
// (the work grows with the text, not faster).
#include "QuillmarVoice/Speech/SpokenText.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

using namespace quillmar;
using namespace quillmar::voice;

namespace {

constexpr qsizetype kChunk = 32;

// Headings, lists, links, emphasis, inline and fenced code, a table and plain sentences.
QString modelLikeMarkdown(qsizetype bytes)
{
    static const QString block = QStringLiteral(
        "## What changed\n\nThe build now runs **twice as fast**, e.g. on 3.14 and later. See "
        "[the notes](https://example.com/notes_(v2)) for `make check`.\n\n- First item with _emphasis_.\n"
        "  - A nested item, version 1.2.\n1. Numbered step! Then another? Yes.\n\n```sh\nmake -j3\nctest\n```\n"
        "| File | Lines |\n|---|---|\n| a.cpp | 12 |\n\n> A quoted remark. It ends here.\n");
    QString text;
    text.reserve(bytes + block.size());
    while (text.size() < bytes) {
        text += block;
    }
    text.truncate(bytes);
    return text;
}

qsizetype speak(const QString& reply)
{
    SentenceBuffer buffer(20);
    qsizetype sentences = 0;
    for (qsizetype at = 0; at < reply.size(); at += kChunk) {
        sentences += buffer.append(reply.mid(at, kChunk)).size();
    }
    return sentences + (buffer.flush() ? 1 : 0);
}

void speakReply(benchmark::State& state)
{
    const QString reply = modelLikeMarkdown(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(speak(reply));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void perByteRatio(benchmark::State& state)
{
    const QString small = modelLikeMarkdown(10 * 1024);
    const QString large = modelLikeMarkdown(1024 * 1024);
    double ratio = 0;
    for (auto _ : state) {
        const auto smallStart = bench::SteadyClock::now();
        for (int i = 0; i < 100; ++i) {
            benchmark::DoNotOptimize(speak(small));
        }
        const double smallPerByte = bench::millisecondsSince(smallStart) / (100.0 * small.size());
        const auto largeStart = bench::SteadyClock::now();
        benchmark::DoNotOptimize(speak(large));
        const double largePerByte = bench::millisecondsSince(largeStart) / double(large.size());
        ratio = largePerByte / smallPerByte;
    }
    state.counters["ratio"] = ratio;
}

} // namespace

BENCHMARK(speakReply)->Arg(10 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(perByteRatio)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
