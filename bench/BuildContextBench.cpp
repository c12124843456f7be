// The content version of an image build context, against the bare digest of its files.
//
//   contextHash: a context of 2 000 files of 10 000 bytes (20 MB) under the worker image's
//   two sub-paths, in a fresh temporary folder. Each round runs `folderContentHash` (the
//   shell pipeline through the command runner) and then `sha256sum` over the same files,
//   started directly with every path as an argument. Counters: both medians in milliseconds
//   and their ratio (the target is at most 2).

#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;
namespace BuildContext = quillmar::runtime::BuildContext;

constexpr int kFiles = 2000;
constexpr int kFileBytes = 10000;
constexpr int kRounds = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The files, spread over both sub-paths and a few folders each; their relative paths.
QStringList writeContext(const QString& root)
{
    QStringList paths;
    QRandomGenerator random(7);
    QByteArray content(kFileBytes, '\0');
    for (int index = 0; index < kFiles; ++index) {
        const QString subPath = BuildContext::workerImageSubPaths().at(index % 2);
        const QString relative = subPath + u"/src" + QString::number(index % 20) + u"/file-" + QString::number(index)
                                 + u".ts";
        QDir().mkpath(QDir(root).filePath(relative.section(u'/', 0, -2)));
        for (qsizetype at = 0; at < content.size(); ++at)
            content[at] = char(0x20 + random.bounded(0x5e));
        QFile file(QDir(root).filePath(relative));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("could not write the context");
        paths.append(relative);
    }
    return paths;
}

void contextHash(benchmark::State& state)
{
    QTemporaryDir root;
    const QStringList paths = writeContext(root.path());
    std::vector<double> pipeline;
    std::vector<double> bare;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto started = SteadyClock::now();
            const std::optional<QString> digest = quillmar::tests::runWithin(
                BuildContext::folderContentHash(root.path(), BuildContext::workerImageSubPaths()),
                std::chrono::seconds(120));
            pipeline.push_back(millisecondsSince(started));
            if (!digest) {
                state.SkipWithError("the context hash gave no version");
                return;
            }

            started = SteadyClock::now();
            QProcess sha;
            sha.setWorkingDirectory(root.path());
            sha.setStandardOutputFile(QProcess::nullDevice());
            sha.start(QStringLiteral("sha256sum"), paths);
            if (!sha.waitForFinished(120000) || sha.exitCode() != 0) {
                state.SkipWithError("sha256sum failed");
                return;
            }
            bare.push_back(millisecondsSince(started));
        }
    }
    const double pipelineMs = median(pipeline);
    const double bareMs = median(bare);
    state.counters["pipeline_ms"] = pipelineMs;
    state.counters["sha256sum_ms"] = bareMs;
    state.counters["ratio"] = pipelineMs / bareMs;
}

} // namespace

BENCHMARK(contextHash)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
