// A captured page made text: a 4 MiB page (the capture server's cap) of mixed markup,
// scripts, styles, comments, references and whitespace, converted with the capture path's
// limit of 200 000 characters (target: at least 50 MB/s). The counters give the peak of the
// heap during one conversion above what was live before it, against the page's own size in
// memory (target: below twice it; the walk's output is reserved once, at a quarter of the
// page, and references and whitespace are decoded in place). Run from a Release build.

#include "QuillmarCore/Capture/CapturePageText.h"

#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include <malloc.h>

// The heap in use, counted by wrapping glibc's allocator (the sanitizers bring their own).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void counted(void* pointer, long long sign)
{
    if (!pointer)
        return;
    const long long now = liveBytes.fetch_add(sign * static_cast<long long>(malloc_usable_size(pointer))) +
                          sign * static_cast<long long>(malloc_usable_size(pointer));
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}
} // namespace

extern "C" {
void* malloc(size_t size) noexcept
{
    void* pointer = __libc_malloc(size);
    counted(pointer, 1);
    return pointer;
}

void* calloc(size_t count, size_t size) noexcept
{
    void* pointer = __libc_calloc(count, size);
    counted(pointer, 1);
    return pointer;
}

void* realloc(void* pointer, size_t size) noexcept
{
    counted(pointer, -1);
    void* moved = __libc_realloc(pointer, size);
    counted(moved ? moved : (size == 0 ? nullptr : pointer), 1);
    return moved;
}

void free(void* pointer) noexcept
{
    counted(pointer, -1);
    __libc_free(pointer);
}
}
constexpr bool kCountsHeap = true;
#else
namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};
} // namespace
constexpr bool kCountsHeap = false;
#endif

namespace {

using quillmar::CapturePageText;

constexpr qsizetype kPageBytes = 4 * 1024 * 1024;
constexpr qsizetype kLimit = 200'000;

const QString& page()
{
    static const QString html = [] {
        QRandomGenerator random(2718);
        static const char* const kWords[] = {"listing", "price", "bedroom", "the", "and", "market", "offer", "garden",
                                             "kitchen", "updated", "view", "school", "district", "tax", "open"};
        const auto words = [&random](int count) {
            QString text;
            for (int i = 0; i < count; ++i) {
                if (i)
                    text += random.bounded(6) ? u" " : u"  \n   ";
                text += QString::fromLatin1(kWords[random.bounded(int(std::size(kWords)))]);
            }
            return text;
        };
        QString out;
        out.reserve(kPageBytes + 4096);
        out += u"<!DOCTYPE html><html><head><title>Listing</title><style>body{margin:0}</style></head><body>";
        while (out.size() < kPageBytes) {
            switch (random.bounded(10)) {
            case 0:
                out += u"<script type=\"text/javascript\">var x = 1 < 2 && f('</div>');</script>";
                break;
            case 1:
                out += u"<!-- tracking pixel --><img src=\"/p.gif\" alt=\"\"/>";
                break;
            case 2:
                out += u"<p>" + words(8) + u" &amp; " + words(3) + u"&nbsp;&mdash; &#8217;s &#x2014; &lt;new&gt;</p>";
                break;
            case 3:
                out += u"<ul><li><a href=\"/home/" + QString::number(random.bounded(100000)) + u"\">" + words(4) +
                       u"</a></li><li>" + words(5) + u"</li></ul>";
                break;
            case 4:
                out += u"<svg viewBox=\"0 0 10 10\"><path d=\"M0 0L10 10\"/></svg>";
                break;
            default:
                out += u"<div class=\"card\"><span class=\"label\">" + words(3) + u"</span>\n\t<b>" + words(6) +
                       u"</b>\n\n\n</div>";
            }
        }
        out += u"</body></html>";
        return out;
    }();
    return html;
}

void BM_MarkdownOfAFullPage(benchmark::State& state)
{
    const QString& html = page();
    qsizetype outputSize = 0;
    long long peakGrowth = 0;
    for (auto _ : state) {
        const long long before = liveBytes.load();
        peakBytes.store(before);
        QString text = CapturePageText::markdown(html, QStringLiteral("Listing"),
                                                 QStringLiteral("https://www.example.com/home/1"), kLimit);
        peakGrowth = std::max(peakGrowth, peakBytes.load() - before);
        outputSize = text.size();
        benchmark::DoNotOptimize(text);
    }
    // The page arrives as UTF-8: one byte per character of this ASCII page.
    state.SetBytesProcessed(state.iterations() * html.size());
    state.counters["page_chars"] = double(html.size());
    state.counters["output_chars"] = double(outputSize);
    if (kCountsHeap) {
        const double pageInMemory = double(html.size()) * double(sizeof(QChar));
        state.counters["peak_heap_MiB"] = double(peakGrowth) / (1024.0 * 1024.0);
        state.counters["peak_vs_page"] = double(peakGrowth) / pageInMemory;
    }
}
BENCHMARK(BM_MarkdownOfAFullPage)->Unit(benchmark::kMillisecond);

void BM_PlainTextOfAFullPage(benchmark::State& state)
{
    const QString& html = page();
    long long peakGrowth = 0;
    for (auto _ : state) {
        const long long before = liveBytes.load();
        peakBytes.store(before);
        QString text = CapturePageText::plainText(html);
        peakGrowth = std::max(peakGrowth, peakBytes.load() - before);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * html.size());
    if (kCountsHeap)
        state.counters["peak_vs_page"] = double(peakGrowth) / (double(html.size()) * double(sizeof(QChar)));
}
BENCHMARK(BM_PlainTextOfAFullPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
