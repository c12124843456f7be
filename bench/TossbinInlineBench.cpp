// A 256 MiB Tossbin file sent inline to a paired phone over the local link: the runtime's own
// Tossbin centre reads it in 2 MiB chunks and hands each, as a begin, 128 chunks and an end,
// to the device link's broadcast, which seals, signs and sends it to the phone peer on
// loopback; the pass ends when the phone has taken all 130 envelopes. Printed: the median
// rate, and the peak growth of the process's resident memory during a pass over its size at
// the pass's start (sampled every millisecond on a thread of its own; the phone's side of the
// socket is in the same process and counts too). Compare the rate with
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

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "LinkPhoneBench.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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

using quillmar::tests::runTask;

constexpr qint64 kFileSize = qint64(256) * 1024 * 1024;
constexpr qint64 kChunk = runtime::TossbinCenter::kChunkBytes;
constexpr int kEnvelopes = static_cast<int>(kFileSize / kChunk) + 2;

QCoro::Task<QString> relayToken()
{
    co_return QStringLiteral("relay-token-for-the-bench");
}

using bench::drainToVisionPin;
using bench::median;
using bench::sendOn;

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

// Takes `count` envelopes off the stream; the number taken before it ended.
QCoro::Task<int> drain(async::Stream<link::Envelope>& stream, int count)
{
    int taken = 0;
    while (taken < count) {
        std::optional<link::Envelope> envelope = co_await stream.next();
        if (!envelope)
            break;
        ++taken;
    }
    co_return taken;
}

struct Setup {
    QTemporaryDir dir;
    ManualClock clock;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    networking::CompanionIdentity mac = networking::makeCompanionIdentity(
        randomUuid(), randomUuid(), crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
        QStringLiteral("desk"));
    std::shared_ptr<runtime::PairingCenter> center = std::make_shared<runtime::PairingCenter>(
        runtime::PairingCenter::Deps{.identity = mac, .clock = clock, .status = nullptr, .keychainService = {},
                                     .relayToken = &relayToken, .hostName = {},
                                     .defaults = nullptr, .replayGuard = nullptr, .replayMarks = nullptr});
    std::unique_ptr<runtime::CompanionRuntime> runtime;
    std::shared_ptr<runtime::LocalLinkServer> link;
    DeviceID phoneID = DeviceID::random();
    QByteArray phoneKey = crypto::SecureRandom::bytes(32);
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::generate();
    std::optional<link::PayloadSealer> sealer;
    std::unique_ptr<testing::PhonePeer> phone;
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
        runtime = runtime::composeRuntime({.basics = {clock, defaults},
                                           .applicationSupport = dir.filePath(QStringLiteral("support")),
                                           .pairing = center});
        runtime::TossbinCenter* tossbin = runtime->tossbin();
        if (!tossbin || !writeFile(QDir(tossbin->folder()).filePath(QStringLiteral("movie.mov"))))
            return false;
        tossbin->rescan();
        if (tossbin->macItems().size() != 1)
            return false;
        item = tossbin->macItems().first();
        // What the runtime's start wires, without the rest of the start-up.
        tossbin->setSendPayload(runtime->devices().sendPayloadHook());

        networking::PairingPeer peer;
        peer.deviceID = phoneID;
        peer.name = QStringLiteral("Bench phone");
        peer.signingKey = crypto::Ed25519PrivateKey::fromRaw(phoneKey).publicKey();
        peer.agreementKey = agreement.publicKey().rawRepresentation();
        peer.pairedAt = clock.now();
        center->trust().upsert(peer);
        sealer = link::PayloadSealer::initAgreementKeys(agreement, crypto::X25519PublicKey::fromRaw(mac.agreementPublicKey),
                                                        runTask(relayToken()));
        link = runtime::LocalLinkServer::make({.pairing = *center,
                                               .devices = runtime->devices(),
                                               .clock = clock,
                                               .marksPath = dir.filePath(QStringLiteral("marks.json")),
                                               .identity = std::nullopt});
        runtime->devices().setServer(link);
        runTask(link->start(QStringLiteral("desk"), 0, false));
        phone = std::make_unique<testing::PhonePeer>(phoneID, std::make_shared<testing::RawSigningKeyProvider>(phoneKey),
                                                     0, clock);
        phone->setPeerSigningKey(mac.signingPublicKey);
        phone->connectTo(QStringLiteral("127.0.0.1"), *link->boundPort());
        QElapsedTimer limit;
        limit.start();
        while (phone->state() == testing::PhonePeer::State::connecting && limit.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (phone->state() != testing::PhonePeer::State::connected)
            return false;
        // The first envelope binds the phone; its catch-up comes before the vision pin.
        runTask(sendOn(*phone, Payload::VisionPinRequestCase{}));
        QCoro::Task<bool> bound = drainToVisionPin(phone->inbound(), *sealer);
        return runTask(bound, std::chrono::milliseconds(10'000));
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
        QCoro::Task<int> draining = drain(phone->inbound(), kEnvelopes);
        QCoro::Task<void> sending = tossbin->sendInline(QDir(tossbin->folder()).filePath(item->name), *item);
        runTask(sending, std::chrono::milliseconds(300'000));
        const int taken = runTask(draining, std::chrono::milliseconds(120'000));
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (taken != kEnvelopes) {
            std::fprintf(stderr, "the phone took %d of %d envelopes before its link ended\n", taken, kEnvelopes);
            return {};
        }
        return {seconds, sampler.peak() - before};
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int passes = bench::quietPasses(3);

    Setup setup;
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
    return 0;
}
