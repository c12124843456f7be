// The outbox centre's listing of the case workspaces against a bare walk of the same tree.
//
//   refresh: 500 case folders named by session ids, each with an outbox of 20 files (five of
//   them in a subfolder, one two levels down), titled from the name index; one
//   `OutboxCenter::refreshNow` a pass (target: under 150 ms in Release).
//   bare_walk: the same tree walked with readdir and lstat alone, nothing kept.
//   Counters: refresh_ms, bare_ms, ratio (target: at most 3).

#include "QuillmarCompanion/Runtime/Capture/OutboxCenter.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/stat.h>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

constexpr int kCases = 500;
constexpr int kFilesPerCase = 20;

struct Tree {
    QTemporaryDir folder;
    SessionNameIndex index;

    Tree()
    {
        const QString root = folder.path() + u"/Quillmar/Workspaces";
        for (int at = 0; at < kCases; ++at) {
            const WorkSessionID id = WorkSessionID::random();
            if (at % 2 == 0)
                index.names.insert(id, QStringLiteral("Case %1").arg(at));
            const QString outbox = root + u'/' + id.description() + u"/outbox";
            QDir().mkpath(outbox + u"/reports/2026");
            for (int file = 0; file < kFilesPerCase; ++file) {
                const QString sub = file == 0 ? QStringLiteral("/reports/2026/") : file < 5 ? QStringLiteral("/reports/") : QStringLiteral("/");
                QFile out(outbox + sub + QStringLiteral("deliverable-%1.pdf").arg(file));
                if (out.open(QIODevice::WriteOnly))
                    out.write("%PDF-1.7\n");
            }
        }
    }
};

Tree& tree()
{
    static Tree made;
    return made;
}

// Entries seen, so the walk is not optimised away.
qint64 bareWalk(const QByteArray& path)
{
    DIR* listing = ::opendir(path.constData());
    if (!listing)
        return 0;
    qint64 seen = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray child = path + '/' + entry->d_name;
        struct stat info {};
        if (::lstat(child.constData(), &info) != 0)
            continue;
        ++seen;
        if (S_ISDIR(info.st_mode))
            seen += bareWalk(child);
    }
    ::closedir(listing);
    return seen;
}

void refresh(benchmark::State& state)
{
    Tree& made = tree();
    OutboxCenter centre(made.folder.path());
    const QByteArray root = QFile::encodeName(made.folder.path() + u"/Quillmar/Workspaces");
    double refreshTotal = 0;
    double bareTotal = 0;
    for (auto _ : state) {
        auto start = bench::SteadyClock::now();
        centre.refreshNow(made.index);
        refreshTotal += bench::millisecondsSince(start);
        start = bench::SteadyClock::now();
        benchmark::DoNotOptimize(bareWalk(root));
        bareTotal += bench::millisecondsSince(start);
    }
    if (centre.totalFileCount() != qsizetype(kCases) * kFilesPerCase)
        state.SkipWithError("the listing missed files");
    const double passes = double(state.iterations());
    state.counters["refresh_ms"] = refreshTotal / passes;
    state.counters["bare_ms"] = bareTotal / passes;
    state.counters["ratio"] = bareTotal > 0 ? refreshTotal / bareTotal : 0;
}

BENCHMARK(refresh)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
