// A phone's catch-up over the local link: a paired phone peer on loopback sends a sealed
// `syncRequest` naming the ordinal just before the newest 500 stored events, and the runtime
// answers through its own intake, router and `PhoneRequests`: 500 events read from the file
// event store, then the snapshot (20 workers), each sealed for the phone, signed and sent; the
// pass ends when the phone has checked and taken all 501 envelopes. Against that, the bare
// work: sealing the same 501 payloads with the phone's sealer and signing each envelope, with
// no socket ("ratio" = catch-up rate / bare rate; the aim is at least 0.5); for reference also
// that work with the framing, check and opening the phone does. Not a Google
// Benchmark: each pass is one timed exchange; the median of the passes is printed.
//
// The phone peer runs on the runtime's thread, so the loopback figure carries the phone's own
// framing, checks and opening too; the runtime's side alone is printed beside it: from the
// request leaving the phone until the runtime has queued its last answer on the socket (the
// moment it stamps the sync), the request's own intake and the event store read included.
//
// Run from a Release build: build-bench/bench/quillmar_phonesyncbench [--passes N]

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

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
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;

constexpr int kStoredEvents = 501;
constexpr int kWorkers = 20;
constexpr int kAnswers = 501;

using bench::median;
using bench::sendOn;

// The runtime on loopback with its stores filled and one classic phone bound to it.
struct Setup : bench::PairedPhoneRig {
    QList<Payload> answers;

    bool start()
    {
        composeRuntime();
        harness.openStores(runtime->stores(), {.sessions = false});
        const eventstore::EventStore store = *harness.store;
        const std::shared_ptr<registry::WorkerRegistry> registry = harness.registry;
        QList<WorkerID> workers;
        for (int i = 0; i < kWorkers; ++i) {
            Worker worker;
            worker.id = WorkerID::random();
            worker.name = QStringLiteral("worker-%1").arg(i);
            worker.runtime = QStringLiteral("claude");
            registry->upsertWorker(worker);
            workers.append(worker.id);
        }
        for (int i = 0; i < kStoredEvents; ++i) {
            const WorkerEvent event{randomUuid(), workers[i % kWorkers], std::nullopt,
                                    WorkerEventKind::progress(i % 100, QStringLiteral("step %1 of the build").arg(i)),
                                    clock.now(), 0};
            answers.append(Payload::EventCase{._0 = runTask(store.append(event))});
        }
        answers.removeFirst();
        answers.append(Payload::SnapshotCase{._0 = *runTask(runtime->fleet().currentSnapshot())});

        if (!connectPhone())
            return false;
        // The first envelope binds the phone: its catch-up is the snapshot and the automations.
        runTask(sendOn(*phone, Payload::VisionPinRequestCase{}));
        return runTask(bench::drainEnvelopes(phone->inbound(), 3)) == 3;
    }

    struct SyncTimes {
        // Until the phone has checked and taken all 501 envelopes.
        double whole = -1;
        // Until the runtime has handed the last answer to the socket (it stamps the sync then).
        double serverSide = -1;
    };

    // One catch-up of the 500 newest events and the snapshot, in seconds; negative when the
    // phone did not get all of it or the runtime did not finish it.
    SyncTimes syncPass()
    {
        // A new stamp each pass, so that its change marks the end of the runtime's side.
        clock.advanceSeconds(1);
        QElapsedTimer timer;
        SyncTimes times;
        const QMetaObject::Connection stamped =
            QObject::connect(&runtime->fleet(), &runtime::FleetService::lastSyncAtChanged, [&] {
                if (times.serverSide < 0)
                    times.serverSide = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            });
        timer.start();
        runTask(sendOn(*phone, sealer->seal(Payload::SyncRequestCase{1})));
        const int taken = runTask(bench::drainEnvelopes(phone->inbound(), kAnswers));
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        QObject::disconnect(stamped);
        if (taken == kAnswers)
            times.whole = seconds;
        return times;
    }

    // The same answers sealed and signed as the runtime does it, with no socket, in seconds;
    // with `checked`, each also framed, read back, verified and opened as the phone does.
    double barePass(bool checked) const
    {
        const crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::fromRaw(mac.signer.rawRepresentation);
        QElapsedTimer timer;
        timer.start();
        quint64 sequence = 0;
        qsizetype bytes = 0;
        for (const Payload& answer : answers) {
            link::Envelope envelope;
            envelope.id = randomUuid();
            envelope.sequence = ++sequence;
            envelope.timestamp = clock.now();
            envelope.sender = mac.deviceID;
            envelope.payload = sealer->seal(answer);
            const link::Envelope signedEnvelope = envelope.sign(key);
            bytes += signedEnvelope.signature.size();
            if (checked) {
                const link::Envelope received = link::EnvelopeCodec::decodeFrame(link::EnvelopeCodec::encodeFrame(signedEnvelope));
                received.verify(mac.signingPublicKey);
                bytes += encodeJson(sealer->open(received.payload)).size();
            }
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return bytes > 0 ? seconds : -1;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    int passes = 9;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--passes")); at >= 0 && at + 1 < arguments.size())
        passes = std::max(1, arguments.at(at + 1).toInt());

    Setup setup;
    if (!setup.start()) {
        std::fprintf(stderr, "the phone did not bind to the local link\n");
        return 1;
    }
    std::vector<double> sync;
    std::vector<double> serverSide;
    std::vector<double> bare;
    std::vector<double> checked;
    for (int pass = 0; pass < passes; ++pass) {
        const Setup::SyncTimes synced = setup.syncPass();
        if (synced.whole < 0 || synced.serverSide < 0) {
            std::fprintf(stderr, "the phone did not get the whole catch-up\n");
            return 1;
        }
        sync.push_back(synced.whole);
        serverSide.push_back(synced.serverSide);
        bare.push_back(setup.barePass(false));
        checked.push_back(setup.barePass(true));
    }
    const double syncRate = kAnswers / median(sync);
    const double bareRate = kAnswers / median(bare);
    std::printf("answers per pass: %d (500 events and the snapshot of %d workers), %d passes\n", kAnswers, kWorkers,
                passes);
    std::printf("bare seal + sign:          %.0f payloads/s (%.2f ms a pass)\n", bareRate, median(bare) * 1000);
    std::printf("the same, framed, verified and opened: %.0f payloads/s (%.2f ms a pass)\n", kAnswers / median(checked),
                median(checked) * 1000);
    std::printf("catch-up over loopback:    %.0f payloads/s (%.2f ms a pass, ratio %.2f)\n", syncRate,
                median(sync) * 1000, syncRate / bareRate);
    const double serverRate = kAnswers / median(serverSide);
    std::printf("  of which the runtime's side (request to last answer queued): %.0f payloads/s (%.2f ms, ratio %.2f)\n",
                serverRate, median(serverSide) * 1000, serverRate / bareRate);
    return 0;
}
