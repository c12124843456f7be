// A 100 MiB file of a worker's outbox streamed to a paired phone over the local link: the phone
// peer on loopback sends a sealed `outboxFileRequest` and the runtime answers through its own
// intake, router and `PhoneFileRequests` with a head, 100 chunks of 1 MiB and an end, each
// sealed for the phone, signed and sent; the pass ends when the phone has taken all 102
// envelopes. Against that, the bare work: reading the same file and sealing, signing and
// framing the same 102 payloads with no socket ("ratio" = stream rate / bare rate; the aim is at
// least 0.5). Also the median time to draw a one-page PDF as the page answers do. Not a Google
// Benchmark: each pass is one timed exchange; the median of the passes is printed.
//
// Run from a Release build: build-bench/bench/quillmar_phonefilestreambench [--passes N]

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Support/PhoneFileRequests.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "QuillmarCore/Documents/DocumentPageRenderer.h"

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/PayloadSealer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "LinkPhoneBench.h"
#include "PairedPhoneRig.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;

constexpr qint64 kChunk = runtime::PhoneFileRequests::kChunkSize;
constexpr qint64 kFileSize = runtime::PhoneFileRequests::kLargestFile;
constexpr int kAnswers = static_cast<int>(kFileSize / kChunk) + 2;

using bench::drainToVisionPin;
using bench::median;
using bench::sendOn;

struct Setup : bench::PairedPhoneRig {
    WorkerID worker = WorkerID::random();
    QString outbox = dir.filePath(QStringLiteral("outbox"));
    QString pdf = dir.filePath(QStringLiteral("page.pdf"));

    bool writeFiles()
    {
        QDir().mkpath(outbox);
        QFile file(outbox + QStringLiteral("/deliverable.bin"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(kChunk, Qt::Uninitialized);
        for (qint64 written = 0; written < kFileSize; written += kChunk) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            if (file.write(block) != block.size())
                return false;
        }
        file.close();
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        for (int i = 0; i < 40; ++i)
            painter.fillRect(QRectF(100 + i * 100, 100 + i * 150, 800, 120), QColor::fromHsv(i * 9, 200, 200));
        return painter.end();
    }

    bool start()
    {
        if (!writeFiles())
            return false;
        composeRuntime();
        runtime->fleet().directory().setOutbox(outbox, worker);

        if (!connectPhone())
            return false;
        // The first envelope binds the phone; its catch-up comes before the vision pin.
        runTask(sendOn(*phone, Payload::VisionPinRequestCase{}));
        QCoro::Task<bool> bound = drainToVisionPin(phone->inbound(), *sealer);
        return runTask(bound, std::chrono::milliseconds(10'000));
    }

    // One whole file to the phone, in seconds; negative when the phone did not get all of it.
    double streamPass()
    {
        QElapsedTimer timer;
        timer.start();
        runTask(sendOn(*phone, sealer->seal(Payload::OutboxFileRequestCase{
                                   .requestID = randomUuid(), .workerID = worker,
                                   .filename = QStringLiteral("deliverable.bin")})));
        QCoro::Task<int> draining = bench::drainEnvelopes(phone->inbound(), kAnswers);
        const int taken = runTask(draining, std::chrono::milliseconds(120'000));
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (taken != kAnswers)
            std::fprintf(stderr, "the phone took %d of %d envelopes before its link ended\n", taken, kAnswers);
        return taken == kAnswers ? seconds : -1;
    }

    // The same file read, and its head, chunks and end sealed, signed and framed as the runtime
    // does it, with no socket, in seconds.
    double barePass() const
    {
        const crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::fromRaw(mac.signer.rawRepresentation);
        QElapsedTimer timer;
        timer.start();
        QFile file(outbox + QStringLiteral("/deliverable.bin"));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QUuid request = randomUuid();
        quint64 sequence = 0;
        qsizetype bytes = 0;
        const auto send = [&](Payload payload) {
            link::Envelope envelope;
            envelope.id = randomUuid();
            envelope.sequence = ++sequence;
            envelope.timestamp = clock.now();
            envelope.sender = mac.deviceID;
            envelope.payload = sealer->seal(payload);
            bytes += link::EnvelopeCodec::encodeFrame(envelope.sign(key)).size();
        };
        send(Payload::OutboxFileResponseHeadCase{.requestID = request, .status = QStringLiteral("ok"),
                                                 .byteSize = kFileSize, .error = std::nullopt});
        for (quint64 seq = 0;; ++seq) {
            QByteArray data = file.read(kChunk);
            if (data.isEmpty())
                break;
            send(Payload::OutboxFileChunkCase{.requestID = request, .seq = seq, .data = std::move(data)});
        }
        send(Payload::OutboxFileResponseEndCase{.requestID = request, .error = std::nullopt});
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return sequence == static_cast<quint64>(kAnswers) && bytes > kFileSize ? seconds : -1;
    }

    // One A4 page drawn as the page answers draw it, in seconds.
    double renderPass() const
    {
        QElapsedTimer timer;
        timer.start();
        const std::optional<documents::RenderedPage> page = documents::DocumentPageRenderer::render(pdf, 1);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return page ? seconds : -1;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int passes = bench::quietPasses(5);

    Setup setup;
    if (!setup.start()) {
        std::fprintf(stderr, "the phone did not bind to the local link\n");
        return 1;
    }
    std::vector<double> stream;
    std::vector<double> bare;
    std::vector<double> render;
    for (int pass = 0; pass < passes; ++pass) {
        const double streamed = setup.streamPass();
        const double alone = setup.barePass();
        if (streamed < 0 || alone < 0) {
            std::fprintf(stderr, "the phone did not get the whole file\n");
            return 1;
        }
        stream.push_back(streamed);
        bare.push_back(alone);
    }
    for (int pass = 0; pass < std::max(passes, 9); ++pass) {
        const double drawn = setup.renderPass();
        if (drawn < 0) {
            std::fprintf(stderr, "the page was not drawn\n");
            return 1;
        }
        render.push_back(drawn);
    }
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    const double streamRate = mib / median(stream);
    const double bareRate = mib / median(bare);
    std::printf("file: %.0f MiB as a head, %d chunks and an end; %d passes\n", mib, kAnswers - 2, passes);
    std::printf("bare read + seal + sign + frame: %.0f MiB/s (%.0f ms a pass)\n", bareRate, median(bare) * 1000);
    std::printf("stream over loopback:            %.0f MiB/s (%.0f ms a pass, ratio %.2f)\n", streamRate,
                median(stream) * 1000, streamRate / bareRate);
    std::printf("one-page PDF drawn as PNG: median %.1f ms\n", median(render) * 1000);
    return 0;
}
