// The knowledge fold at a turn's end, which holds the main thread while it runs: a produced
// folder of 60 MiB (2 000 pages, a 40 MiB index file, a manifest of 500 records) folded into an
// empty knowledge root, then again unchanged, against a plain copy of the same files and a plain
// read and digest of them; then the retention of one 1 GiB original, with the growth of this
// process's peak resident size. Targets: the first fold within 2x the copy, the unchanged one
// within 1.2x the read and digest, no page written by it, retention growing the peak by less
// than 64 MiB. The unchanged fold still replaces the index and rewrites the manifest, as every
// fold that brings them does. Not a Google Benchmark: each figure is the best of its rounds.
//
// Run from a Release build: build-bench/bench/quillmar_knowledgefoldbench [--rounds N] [--retain-mib N]

#include "QuillmarCore/Knowledge/KnowledgeFold.h"
#include "QuillmarCore/Knowledge/KnowledgeRetention.h"

#include "BenchTiming.h"
#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace quillmar;
using namespace quillmar::knowledge;

namespace {

constexpr qint64 kMiB = 1'048'576;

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

void produce(const QString& source)
{
    for (int i = 0; i < 2000; ++i) {
        QByteArray body = "---\ntype: note\ntitle: Page " + QByteArray::number(i) + "\n---\n\n";
        while (body.size() < 10 * 1024 - 100)
            body += "A line of knowledge about source " + QByteArray::number(i % 500) + ", kept for later.\n";
        write(source + QStringLiteral("/knowledge/part-%1/page-%2.md").arg(i % 20).arg(i), body);
    }
    write(source + QStringLiteral("/index/vectors.bin"), randomBytes(40 * kMiB));
    QJsonArray records;
    for (int i = 0; i < 500; ++i)
        records.append(QJsonObject{{QStringLiteral("file"), QStringLiteral("doc-%1.pdf").arg(i)},
                                   {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(
                                        QByteArray::number(i), QCryptographicHash::Sha256).toHex())},
                                   {QStringLiteral("pages"), i % 40}});
    write(source + QStringLiteral("/sources/manifest.json"),
          QJsonDocument(QJsonObject{{QStringLiteral("sources"), records}}).toJson());
}

QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

double plainCopy(const QString& source, const QString& into)
{
    const auto start = bench::SteadyClock::now();
    for (const QString& file : filesBelow(source)) {
        const QString to = into + u'/' + QDir(source).relativeFilePath(file);
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::copy(file, to);
    }
    return bench::millisecondsSince(start);
}

double readAndHash(const QString& source)
{
    const auto start = bench::SteadyClock::now();
    for (const QString& path : filesBelow(source)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            (void)QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    return bench::millisecondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qint64 rounds = std::max<qint64>(option(arguments, QStringLiteral("--rounds"), 3), 1);
    const qint64 retainMiB = std::clamp<qint64>(option(arguments, QStringLiteral("--retain-mib"), 1024), 1, 2048);

    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("outbox/knowledge"));
    produce(source);

    double copy = std::numeric_limits<double>::max();
    double hashed = std::numeric_limits<double>::max();
    double first = std::numeric_limits<double>::max();
    double unchanged = std::numeric_limits<double>::max();
    qint64 pagesWrittenUnchanged = 0;
    for (qint64 round = 0; round < rounds; ++round) {
        const QString copyInto = folder.filePath(QStringLiteral("copy-%1").arg(round));
        copy = std::min(copy, plainCopy(source, copyInto));
        QDir(copyInto).removeRecursively();
        hashed = std::min(hashed, readAndHash(source));

        const QString root = folder.filePath(QStringLiteral("root-%1").arg(round));
        auto start = bench::SteadyClock::now();
        const KnowledgeFold::Summary added = KnowledgeFold::fold(source, root);
        first = std::min(first, bench::millisecondsSince(start));
        start = bench::SteadyClock::now();
        const KnowledgeFold::Summary again = KnowledgeFold::fold(source, root);
        unchanged = std::min(unchanged, bench::millisecondsSince(start));
        pagesWrittenUnchanged = std::max(pagesWrittenUnchanged, again.pagesAdded + again.pagesUpdated);
        if (added.pagesAdded != 2000 || added.sourcesAdded != 500 || !added.skipped.isEmpty()) {
            std::fprintf(stderr, "the first fold took %lld pages and %lld sources\n",
                         static_cast<long long>(added.pagesAdded), static_cast<long long>(added.sourcesAdded));
            return 1;
        }
        QDir(root).removeRecursively();
    }
    std::printf("plain copy                 %9.1f ms\n", copy);
    std::printf("first fold                 %9.1f ms  (%.2fx the copy; target at most 2x)\n", first, first / copy);
    std::printf("read and digest            %9.1f ms\n", hashed);
    std::printf("unchanged fold             %9.1f ms  (%.2fx the read and digest; target at most 1.2x)\n", unchanged,
                unchanged / hashed);
    std::printf("pages written unchanged    %9lld\n", static_cast<long long>(pagesWrittenUnchanged));

    // One large original, retained from the search folder into a fresh store.
    const QString inbox = folder.filePath(QStringLiteral("inbox"));
    QDir().mkpath(inbox);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    {
        QFile original(inbox + QStringLiteral("/large.pdf"));
        if (!original.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray chunk = randomBytes(kMiB);
        for (qint64 i = 0; i < retainMiB; ++i) {
            original.write(chunk);
            digest.addData(chunk);
        }
    }
    const QString manifest = folder.filePath(QStringLiteral("manifest.json"));
    write(manifest, QJsonDocument(QJsonArray{QJsonObject{
                                      {QStringLiteral("file"), QStringLiteral("large.pdf")},
                                      {QStringLiteral("sha256"), QString::fromLatin1(digest.result().toHex())}}})
                        .toJson());
    bench::resetPeak();
    const qint64 before = bench::statusKiB("VmRSS:");
    const auto start = bench::SteadyClock::now();
    const KnowledgeRetention::Result kept =
        KnowledgeRetention::retain(manifest, inbox, folder.filePath(QStringLiteral("store")));
    const double retained = bench::millisecondsSince(start);
    const qint64 growth = bench::statusKiB("VmHWM:") - before;
    std::printf("retain %4lld MiB            %9.1f ms  (%lld file(s) kept; peak growth %lld KiB, target under %lld KiB)\n",
                static_cast<long long>(retainMiB), retained, static_cast<long long>(kept.filesRetained),
                static_cast<long long>(growth), 64LL * 1024);
    return kept.filesRetained == 1 ? 0 : 1;
}
