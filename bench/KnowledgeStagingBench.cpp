// A solution's knowledge copied into a box before its worker starts, which holds the main
// thread while it runs: a knowledge folder of 120 MiB in 3 000 files (2 880 pages, an index of
// 63 MiB, a sources manifest and 117 kept sources) staged into an empty box folder, then again
// over that first copy, each against a plain copy of the same files (read whole, written whole,
// replacing what is there). Target: each staging within 1.5x its plain copy. Not a Google
// Benchmark: each figure is the best of its rounds.
//
// Run from a Release build: build-bench/bench/quillmar_knowledgestagingbench [--rounds N]

#include "QuillmarCompanion/Runtime/Sandbox/BoxKnowledgeStaging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

#include "BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

constexpr qint64 kMiB = 1'048'576;
constexpr int kPages = 2880;
constexpr int kSources = 117;

qint64 option(const QStringList& arguments, const QString& name, qint64 fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toLongLong() : fallback;
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// 2 880 pages of 10 KiB, an index of two files, a manifest and 117 sources of 256 KiB: 3 000
// files, 120 MiB in all.
void produce(const QString& root)
{
    for (int i = 0; i < kPages; ++i) {
        QByteArray body = "---\ntype: note\ntitle: Page " + QByteArray::number(i) + "\n---\n\n";
        while (body.size() < 10 * 1024 - 100)
            body += "A line of knowledge about source " + QByteArray::number(i % kSources) + ", kept for later.\n";
        write(root + QStringLiteral("/knowledge/part-%1/page-%2.md").arg(i % 24).arg(i), body);
    }
    write(root + QStringLiteral("/index/vectors.bin"), randomBytes(63 * kMiB));
    write(root + QStringLiteral("/index/manifest.json"), R"({"builtAt": "2024-06-01T10:00:00Z", "sourceHashes": []})");
    write(root + QStringLiteral("/sources/manifest.json"), R"({"sources": []})");
    for (int i = 0; i < kSources; ++i)
        write(root + QStringLiteral("/sources/files/%1.pdf").arg(i, 64, 10, QLatin1Char('0')), randomBytes(256 * 1024));
}

QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

double plainCopy(const QStringList& files, const QString& source, const QString& into)
{
    const auto start = bench::SteadyClock::now();
    for (const QString& path : files) {
        const QString to = into + u'/' + QDir(source).relativeFilePath(path);
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile from(path);
        QFile target(to);
        if (from.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly | QIODevice::Truncate))
            target.write(from.readAll());
    }
    return bench::millisecondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qint64 rounds = std::max<qint64>(option(arguments, QStringLiteral("--rounds"), 3), 1);

    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("store/projects/sol"));
    produce(root);
    const QStringList files = filesBelow(root);

    BoxKnowledgeStaging staging;
    double copyEmpty = std::numeric_limits<double>::max();
    double copyOver = std::numeric_limits<double>::max();
    double first = std::numeric_limits<double>::max();
    double again = std::numeric_limits<double>::max();
    KnowledgeStageResult staged;
    for (qint64 round = 0; round < rounds; ++round) {
        const QString copyInto = folder.filePath(QStringLiteral("copy"));
        copyEmpty = std::min(copyEmpty, plainCopy(files, root, copyInto));
        copyOver = std::min(copyOver, plainCopy(files, root, copyInto));
        QDir(copyInto).removeRecursively();

        const std::optional<BoxFolder> box =
            BoxFolder::open(folder.path(), QStringLiteral("box/knowledge"), BoxFolder::Create::yes);
        if (!box)
            return 1;
        auto start = bench::SteadyClock::now();
        staged = staging.stage(root, *box);
        first = std::min(first, bench::millisecondsSince(start));
        start = bench::SteadyClock::now();
        const KnowledgeStageResult second = staging.stage(root, *box);
        again = std::min(again, bench::millisecondsSince(start));
        if (staged.filesStaged != files.size() || second != staged) {
            std::fprintf(stderr, "staged %lld of %lld files\n", static_cast<long long>(staged.filesStaged),
                         static_cast<long long>(files.size()));
            return 1;
        }
        QDir(folder.filePath(QStringLiteral("box"))).removeRecursively();
    }
    std::printf("files                      %9lld (%lld pages, %.1f MiB)\n", static_cast<long long>(staged.filesStaged),
                static_cast<long long>(staged.pagesStaged), double(staged.bytesStaged) / double(kMiB));
    std::printf("plain copy into empty      %9.1f ms\n", copyEmpty);
    std::printf("staging into empty         %9.1f ms  (%.2fx the copy; target at most 1.5x)\n", first, first / copyEmpty);
    std::printf("plain copy over the copy   %9.1f ms\n", copyOver);
    std::printf("staging over the copy      %9.1f ms  (%.2fx the copy; target at most 1.5x)\n", again, again / copyOver);
    return 0;
}
