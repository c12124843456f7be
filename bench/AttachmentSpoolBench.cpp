// The attachment spool's copy of a large file: a 256 MiB file (the per-file limit) of random
// bytes copied into a spool, the peak memory growth of the copy (peak resident size less the
// resident size before it; the aim is at most 8 MiB, a whole-file copy would hold the file)
// and its rate. The page cache the copy fills is the kernel's, not this process's. Not a Google
// Benchmark: each round is one real copy, the best of the rounds counts.
//
// Run from a Release build: build-bench/bench/quillmar_attachmentspoolbench [--mib N] [--rounds N]

#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"

#include "models/Foundation/Clock.h"

#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace quillmar;

namespace {

using bench::resetPeak;
using bench::statusKiB;

constexpr qint64 kMiB = 1'048'576;
constexpr qint64 kTargetPeakKiB = 8 * 1024;

qint64 option(const QStringList& arguments, const QString& name, qint64 fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toLongLong() : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qint64 mib = std::clamp<qint64>(option(arguments, QStringLiteral("--mib"), 256), 1, 256);
    const qint64 rounds = std::max<qint64>(option(arguments, QStringLiteral("--rounds"), 3), 1);

    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("large.bin"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(kMiB, Qt::Uninitialized);
        for (qint64 written = 0; written < mib; ++written) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    const SystemClock clock;
    automationsources::AttachmentSpool spool(folder.filePath(QStringLiteral("spool")), clock);

    double bestRate = 0;
    qint64 worstPeakKiB = 0;
    for (qint64 round = 0; round < rounds; ++round) {
        resetPeak();
        const qint64 before = statusKiB("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        const EventAttachment copy = spool.spool(source);
        const double seconds = std::max(timer.nsecsElapsed() / 1e9, 1e-9);
        const qint64 peak = statusKiB("VmHWM:") - before;
        if (copy.bytes != mib * kMiB || QFile(copy.spoolPath).size() != mib * kMiB) {
            std::printf("the copy is not whole\n");
            return 1;
        }
        QFile::remove(copy.spoolPath);
        bestRate = std::max(bestRate, double(mib) / seconds);
        worstPeakKiB = std::max(worstPeakKiB, peak);
    }
    std::printf("spool copy of %lld MiB: %.0f MiB/s; peak growth %lld KiB (aim at most %lld KiB) %s\n",
                static_cast<long long>(mib), bestRate, static_cast<long long>(worstPeakKiB),
                static_cast<long long>(kTargetPeakKiB), worstPeakKiB <= kTargetPeakKiB ? "ok" : "OVER");
    return worstPeakKiB <= kTargetPeakKiB ? 0 : 2;
}
