// The terminal byte rules against the plainest work that does the same amount of copying:
//   - cleaning 1 MiB of mixed text and escape sequences (a limit far above its length)
//     against a plain copy of its scalars into a new text: at most 3x;
//   - 64 MiB appended to a 256 KiB replay ring in 4 KiB chunks of terminal lines against
//     copying the same chunks into a fixed 256 KiB buffer: at most 2x.
// Run from a Release build: quillmar_terminalsignalbench

#include "adapters/Terminal/TerminalReplayRing.h"
#include "adapters/Terminal/TerminalSignalSanitizer.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <cstring>

using namespace quillmar::terminal;

namespace {

constexpr qsizetype kTextBytes = 1 << 20;
constexpr qsizetype kRingCapacity = 256 << 10;
constexpr qsizetype kChunk = 4 << 10;
constexpr qsizetype kRingTotal = 64 << 20;

// Build output as a terminal shows it: coloured words, titles, tabs, accents and emoji.
const QString& mixedText()
{
    static const QString text = [] {
        const QString pieces[] = {u"Compiling quillmar_core "_qs, u"\x1b[32m"_qs, u"ok"_qs, u"\x1b[0m"_qs,
                                  u"\t"_qs, u"caf\u00e9 "_qs, u"\U0001F680 "_qs, u"\x1b]0;make: building\x07"_qs,
                                  u"warning: unused variable\r\n"_qs, u"\x1b[1;31merror\x1b[0m: "_qs,
                                  u"   spaced   out   "_qs, u"[ 42%] Linking\n"_qs};
        QString out;
        out.reserve(kTextBytes / 2 + 64);
        for (qsizetype i = 0; out.size() * 2 < kTextBytes; ++i)
            out += pieces[i % std::size(pieces)];
        return out;
    }();
    return text;
}

void cleanMixedText(benchmark::State& state)
{
    const QString& text = mixedText();
    for (auto _ : state) {
        QString cleaned = TerminalSignalSanitizer::clean(text, 1 << 30);
        benchmark::DoNotOptimize(cleaned);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void copyScalars(benchmark::State& state)
{
    const QString& text = mixedText();
    for (auto _ : state) {
        QString copy;
        copy.reserve(text.size());
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            const QChar unit = text[i];
            if (unit.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
                copy.append(text.sliced(i, 2));
                ++i;
            } else {
                copy.append(unit);
            }
        }
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

const QByteArray& terminalChunk()
{
    static const QByteArray chunk = [] {
        QByteArray out;
        for (int line = 0; out.size() < kChunk; ++line)
            out += "[" + QByteArray::number(line) + "] \x1b[32mPASS\x1b[0m test case number " + QByteArray::number(line * 7)
                + " finished in 3 ms\n";
        out.truncate(kChunk);
        return out;
    }();
    return chunk;
}

void replayRingAppend(benchmark::State& state)
{
    const QByteArray& chunk = terminalChunk();
    for (auto _ : state) {
        TerminalReplayRing ring(kRingCapacity);
        for (qsizetype done = 0; done < kRingTotal; done += kChunk)
            ring.append(chunk);
        benchmark::DoNotOptimize(ring.bytes().data());
    }
    state.SetBytesProcessed(state.iterations() * kRingTotal);
}

// The chunk's size is read at run time, as the ring reads it: a size known when compiling
// would let the compiler put in a copy of its own that no stream of output gets.
void fixedBufferCopy(benchmark::State& state)
{
    const QByteArray& chunk = terminalChunk();
    for (auto _ : state) {
        QByteArray buffer(kRingCapacity, Qt::Uninitialized);
        qsizetype at = 0;
        for (qsizetype done = 0; done < kRingTotal; done += chunk.size()) {
            std::memcpy(buffer.data() + at, chunk.constData(), static_cast<size_t>(chunk.size()));
            at = (at + chunk.size()) % kRingCapacity;
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * kRingTotal);
}

} // namespace

BENCHMARK(cleanMixedText)->Unit(benchmark::kMillisecond);
BENCHMARK(copyScalars)->Unit(benchmark::kMillisecond);
BENCHMARK(replayRingAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(fixedBufferCopy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
