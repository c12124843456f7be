// The chat content parser on large messages: 1 MiB and 2 MiB of prose with 200 artifacts and
// 500 fenced blocks per MiB, each timed alone and then both in turn in one run with the ratio of
// their times (linear growth keeps it near 2), and a message of 10 000 opening tags that never
// close. Each benchmark makes its own message, so none runs over the heap another one left.
#include "QuillmarUI/Artifacts/ChatContentParser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace quillmar::ui;

namespace {

// About `mebibytes` MiB of prose with 200 artifacts and 500 fences in each MiB.
QString mixedMessage(int mebibytes)
{
    const qsizetype target = qsizetype(mebibytes) * 1024 * 1024 / 2;
    const int fences = 500 * mebibytes;
    const int stretches = fences * 7 / 5;
    const qsizetype stretch = target / stretches;
    const QString sentence = QStringLiteral("The worker explains what it changed and why it did so. ");
    QString out;
    out.reserve(target + 4096);
    for (int index = 0; index < stretches; ++index) {
        while (out.size() < qsizetype(index) * stretch)
            out += sentence;
        out += u'\n';
        // Two artifacts in every seven stretches, fences in the rest.
        if (index % 7 < 2)
            out += QStringLiteral("<artifact type=\"markdown\" title=\"Report %1\">\n## Summary\nAll good.\n</artifact>\n")
                       .arg(index);
        else
            out += QStringLiteral("```cpp\nint value = %1;\n```\n").arg(index);
    }
    return out;
}

QString unclosedTags()
{
    QString out;
    for (int index = 0; index < 10'000; ++index)
        out += QStringLiteral("<artifact type=\"markdown\" title=\"t%1\">\nline\n").arg(index);
    return out;
}

void parse(benchmark::State& state, const QString& message)
{
    qsizetype segments = 0;
    for (auto _ : state) {
        const QList<ChatSegment> parsed = ChatContentParser::parse(message);
        segments = parsed.size();
        benchmark::DoNotOptimize(parsed.constData());
    }
    state.counters["segments"] = double(segments);
    state.counters["MiB"] = double(message.size()) * 2 / (1024 * 1024);
}

void BM_Mixed1MiB(benchmark::State& state)
{
    parse(state, mixedMessage(1));
}

void BM_Mixed2MiB(benchmark::State& state)
{
    parse(state, mixedMessage(2));
}

void BM_Growth(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const QString one = mixedMessage(1);
    const QString two = mixedMessage(2);
    Clock::duration first{};
    Clock::duration second{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(ChatContentParser::parse(one).size());
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(ChatContentParser::parse(two).size());
        second += Clock::now() - middle;
        first += middle - start;
    }
    state.counters["ratio"] = double(second.count()) / double(std::max<Clock::rep>(1, first.count()));
}

void BM_UnclosedTags(benchmark::State& state)
{
    parse(state, unclosedTags());
}

} // namespace

BENCHMARK(BM_Mixed1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed2MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Growth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedTags)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
