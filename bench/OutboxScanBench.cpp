// The end-of-turn outbox scan against a bare walk of the same folder.
//
//   scan: one outbox of 1 000 files (text, JSON, CSV and PDF, a few kilobytes each);
//   `OutboxArtifactScan::scan` a pass.
//   bare_walk: the same folder listed with readdir and lstat alone, nothing kept.
//   Counters: scan_ms, bare_ms, ratio (target: at most 2).

#include "QuillmarCore/Outbox/OutboxFolder.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/stat.h>

using namespace quillmar;

namespace {

constexpr int kFiles = 1000;

struct Outbox {
    QTemporaryDir folder;

    Outbox()
    {
        static const char* const kExtensions[] = {"md", "json", "csv", "pdf"};
        for (int at = 0; at < kFiles; ++at) {
            QFile out(folder.path() + QStringLiteral("/deliverable-%1.%2").arg(at).arg(QLatin1StringView(kExtensions[at % 4])));
            if (out.open(QIODevice::WriteOnly))
                out.write(QByteArray(2048, 'x'));
        }
    }
};

qint64 bareWalk(const QByteArray& path)
{
    DIR* listing = ::opendir(path.constData());
    if (!listing)
        return 0;
    qint64 seen = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        const QByteArray child = path + '/' + entry->d_name;
        if (::lstat(child.constData(), &info) == 0 && S_ISREG(info.st_mode))
            ++seen;
    }
    ::closedir(listing);
    return seen;
}

void scan(benchmark::State& state)
{
    static Outbox outbox;
    const QString path = outbox.folder.path();
    const QByteArray native = QFile::encodeName(path);
    double scanTotal = 0;
    double bareTotal = 0;
    for (auto _ : state) {
        auto start = bench::SteadyClock::now();
        benchmark::DoNotOptimize(outbox::OutboxArtifactScan::scan(path));
        scanTotal += bench::millisecondsSince(start);
        start = bench::SteadyClock::now();
        benchmark::DoNotOptimize(bareWalk(native));
        bareTotal += bench::millisecondsSince(start);
    }
    const double passes = double(state.iterations());
    state.counters["scan_ms"] = scanTotal / passes;
    state.counters["bare_ms"] = bareTotal / passes;
    state.counters["ratio"] = bareTotal > 0 ? scanTotal / bareTotal : 0;
}

BENCHMARK(scan)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
