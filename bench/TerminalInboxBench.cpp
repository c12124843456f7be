// The terminal inbox against the plainest file work that does the same:
//   - a 256 MiB transfer in 64 KiB chunks through begin, append and finish (the file placed in
//     the staging folder) against writing the same chunks to a new file with QFile: at least
//     0.8 of its rate;
//   - the listing of a folder of 10 000 entries (1 000 folders, 9 000 files; folders first,
//     by name, case-insensitive, with each file's size) against QDir::entryInfoList of the
//     folder giving the same: at most 2x.
// The files go to a temporary folder, which the XDG folders (the scratch folder's) point into.
// Run from a Release build: quillmar_terminalinboxbench

#include "adapters/Terminal/TerminalDriver.h"
#include "adapters/Terminal/TerminalInbox.h"

#include "protocol/Messages/TerminalMessages.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>

using namespace quillmar;
using namespace quillmar::terminal;

namespace {

constexpr qsizetype kChunk = 64 << 10;
constexpr qsizetype kTransfer = qsizetype(256) << 20;
constexpr int kFolders = 1000;
constexpr int kFiles = 9000;

QTemporaryDir* benchFolder = nullptr;

const QByteArray& chunk()
{
    static const QByteArray bytes = [] {
        QByteArray out(kChunk, Qt::Uninitialized);
        for (qsizetype i = 0; i < out.size(); ++i)
            out[i] = char('a' + i % 26);
        return out;
    }();
    return bytes;
}

void transferThroughInbox(benchmark::State& state)
{
    const QString worker = benchFolder->filePath(QStringLiteral("transfer-worker"));
    QDir().mkpath(worker);
    const QString staging = worker + u"/quillmar-inbox";
    TerminalInbox inbox(TerminalInbox::Location{staging, QStringLiteral("quillmar-inbox"), false}, worker);
    for (auto _ : state) {
        const QUuid transfer = QUuid::createUuid();
        if (!inbox.beginFile(transfer, QStringLiteral("big.bin")))
            state.SkipWithError("the transfer did not open");
        for (qsizetype sent = 0; sent < kTransfer; sent += kChunk)
            inbox.appendFile(transfer, chunk(), TerminalFileHost::kMaximumTransferBytes);
        const std::optional<QString> typed = inbox.finishFile(transfer);
        if (typed != QStringLiteral("quillmar-inbox/big.bin"))
            state.SkipWithError("the file was not placed");
        state.PauseTiming();
        QFile::remove(staging + u"/big.bin");
        state.ResumeTiming();
    }
    inbox.removeAll();
    state.SetBytesProcessed(state.iterations() * kTransfer);
}

void writeWithQFile(benchmark::State& state)
{
    const QString path = benchFolder->filePath(QStringLiteral("qfile.bin"));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            state.SkipWithError("the file did not open");
        for (qsizetype sent = 0; sent < kTransfer; sent += kChunk)
            file.write(chunk());
        file.close();
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kTransfer);
}

const QString& listedFolder()
{
    static const QString folder = [] {
        const QString path = benchFolder->filePath(QStringLiteral("listed"));
        QDir().mkpath(path);
        for (int i = 0; i < kFolders; ++i)
            QDir().mkdir(path + QStringLiteral("/Folder %1").arg(i));
        for (int i = 0; i < kFiles; ++i) {
            QFile file(path + (i % 2 ? QStringLiteral("/file-%1.txt") : QStringLiteral("/File-%1.md")).arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(i % 100, 'x'));
        }
        return path;
    }();
    return folder;
}

void listThroughInbox(benchmark::State& state)
{
    const TerminalInbox inbox(std::nullopt, listedFolder());
    for (auto _ : state) {
        QList<TerminalTreeEntry> entries = inbox.listDirectory(QString());
        if (entries.size() != kFolders + kFiles)
            state.SkipWithError("the listing is incomplete");
        benchmark::DoNotOptimize(entries);
    }
}

void listWithQDir(benchmark::State& state)
{
    const QDir folder(listedFolder());
    for (auto _ : state) {
        const QFileInfoList infos =
            folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                 QDir::DirsFirst | QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
        QList<TerminalTreeEntry> entries;
        entries.reserve(infos.size());
        for (const QFileInfo& info : infos)
            entries.append(TerminalTreeEntry{info.fileName(), info.isDir(), info.isDir() ? 0 : info.size()});
        if (entries.size() != kFolders + kFiles)
            state.SkipWithError("the listing is incomplete");
        benchmark::DoNotOptimize(entries);
    }
}

} // namespace

BENCHMARK(transferThroughInbox)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(writeWithQFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(listThroughInbox)->Unit(benchmark::kMillisecond);
BENCHMARK(listWithQDir)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quillmar-inbox-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    benchFolder = &folder;
    // The scratch folder follows the cache folder: never the user's own.
    for (const char* variable : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const QString path = folder.filePath(QString::fromLatin1(variable));
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
