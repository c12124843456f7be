// A 256 MiB Tossbin file sent inline to a paired phone over the local link: the runtime's own
// Tossbin centre reads it in 2 MiB chunks and hands each, as a begin, 128 chunks and an end,
// to the device link's broadcast, which seals, signs and sends it to the phone on loopback;
// the pass ends when the phone has taken all 130 envelopes. The phone
// (quillmar_tossbininlinephone) runs in a process of its own, so what it keeps while it reads
// is not counted here. Printed: the median rate, and the peak growth of this process's
// resident memory during a pass over its size at the pass's start (sampled every millisecond
// on a thread of its own): the sender's side alone. Compare the rate with
// quillmar_phonefilestreambench's "stream over loopback" (its 100 MiB in 1 MiB chunks); the
// aim is at least 0.8 of it, with under 8 MiB of growth. Not a Google Benchmark: each pass is
// one timed exchange.
//
// Run from a Release build: build-bench/bench/quillmar_tossbininlinebench [--passes N]

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Allocator.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "LinkPhoneBench.h"
#include "PairedPhoneRig.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace quillmar;

namespace {

constexpr double kGrowthAim = 8.0 * (1 << 20);

using quillmar::tests::runTask;

constexpr qint64 kFileSize = qint64(256) * 1024 * 1024;
constexpr qint64 kChunk = runtime::TossbinCenter::kChunkBytes;
constexpr int kEnvelopes = static_cast<int>(kFileSize / kChunk) + 2;

using bench::median;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// The highest resident size seen while it lives.
class PeakSampler {
public:
    PeakSampler() : m_peak(residentBytes()), m_thread([this] { sample(); }) {}
    ~PeakSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    [[nodiscard]] qint64 peak() const { return m_peak; }

private:
    void sample()
    {
        while (!m_stop) {
            const qint64 now = residentBytes();
            if (now > m_peak)
                m_peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak;
    std::thread m_thread;
};

struct Setup : bench::PairedPhoneRig {
    std::optional<TossbinItem> item;

    bool writeFile(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(kChunk, Qt::Uninitialized);
        for (qint64 written = 0; written < kFileSize; written += kChunk) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            if (file.write(block) != block.size())
                return false;
        }
        return true;
    }

    bool start()
    {
        composeRuntime();
        runtime::TossbinCenter* tossbin = runtime->tossbin();
        if (!tossbin || !writeFile(QDir(tossbin->folder()).filePath(QStringLiteral("movie.mov"))))
            return false;
        tossbin->rescan();
        if (tossbin->macItems().size() != 1)
            return false;
        item = tossbin->macItems().first();
        // What the runtime's start wires, without the rest of the start-up.
        tossbin->setSendPayload(runtime->devices().sendPayloadHook());

        listen();
        return startPhone();
    }

    // The phone, in its own process, dialled to the link and bound to it.
    QProcess phoneProcess;
    int passes = 1;

    bool startPhone()
    {
        phoneProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        phoneProcess.start(QStringLiteral(QUILLMAR_TOSSBIN_PHONE),
                           {QString::number(*link->boundPort()), phoneID.description(),
                            QString::fromLatin1(phoneKey.toHex()), QString::fromLatin1(mac.signingPublicKey.toHex()),
                            QString::fromLatin1(agreementRaw.toHex()),
                            QString::fromLatin1(mac.agreementPublicKey.toHex()), QString(runTask(relayToken())),
                            QString::number(kEnvelopes), QString::number(passes)});
        return phoneLine(std::chrono::milliseconds(20'000)) == "bound";
    }

    // The phone's next line while the runtime goes on; none when it ended or took too long.
    std::optional<QByteArray> phoneLine(std::chrono::milliseconds limit)
    {
        QElapsedTimer waited;
        waited.start();
        while (!phoneProcess.canReadLine()) {
            if (phoneProcess.state() == QProcess::NotRunning && !phoneProcess.canReadLine())
                return std::nullopt;
            if (waited.elapsed() > limit.count())
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return phoneProcess.readLine().trimmed();
    }

    ~Setup()
    {
        if (phoneProcess.state() != QProcess::NotRunning) {
            phoneProcess.kill();
            phoneProcess.waitForFinished(5'000);
        }
    }

    struct Pass {
        double seconds = -1;
        qint64 growth = 0;
    };

    // One whole file to the phone: its time, and the peak resident growth during it.
    Pass inlinePass()
    {
        runtime::TossbinCenter* tossbin = runtime->tossbin();
        const qint64 before = residentBytes();
        PeakSampler sampler;
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<void> sending = tossbin->sendInline(QDir(tossbin->folder()).filePath(item->name), *item);
        runTask(sending, std::chrono::milliseconds(300'000));
        const std::optional<QByteArray> took = phoneLine(std::chrono::milliseconds(120'000));
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (took != "took " + QByteArray::number(kEnvelopes)) {
            std::fprintf(stderr, "the phone did not take all %d envelopes: %s\n", kEnvelopes,
                         took ? took->constData() : "its link or process ended");
            return {};
        }
        return {seconds, sampler.peak() - before};
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The allocator set up as the program sets it up.
    (void)memory::tuneAllocator();
    QCoreApplication app(argc, argv);
    const int passes = bench::quietPasses(3);

    Setup setup;
    setup.passes = passes;
    if (!setup.start()) {
        std::fprintf(stderr, "the Tossbin file was not placed or the phone did not bind to the local link\n");
        return 1;
    }
    std::vector<double> seconds;
    std::vector<double> growth;
    for (int pass = 0; pass < passes; ++pass) {
        const Setup::Pass run = setup.inlinePass();
        if (run.seconds < 0)
            return 1;
        seconds.push_back(run.seconds);
        growth.push_back(static_cast<double>(run.growth));
    }
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    std::printf("file: %.0f MiB inline as a begin, %d chunks of 2 MiB and an end; %d passes\n", mib, kEnvelopes - 2,
                passes);
    std::printf("inline send over loopback: %.0f MiB/s (%.0f ms a pass)\n", mib / median(seconds),
                median(seconds) * 1000);
    std::printf("peak resident growth during a pass: median %.1f MiB, most %.1f MiB\n", median(growth) / (1 << 20),
                *std::max_element(growth.begin(), growth.end()) / (1 << 20));
    const double peakRatio = median(growth) / kGrowthAim;
    std::printf("peak growth / 8 MiB: %.2f; target under 1: %s\n", peakRatio, peakRatio < 1 ? "met" : "not met");
    return 0;
}
