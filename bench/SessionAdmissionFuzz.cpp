// Bad input for the local link's session server, for a bounded time: signed frames of a
// paired phone mutated (bytes flipped, inserted, deleted, cut, the length prefix changed,
// JSON members swapped) and judged by `admit`, and random bytes written to a live server
// over plain TCP, half of them after a real WebSocket handshake. Nothing may crash, and no
// mutated frame may be admitted unless it still carries a valid signature of the phone.
// Not a test: run by hand, bounded in time; clean under -DQUILLMAR_SANITIZE=ON.
//
//   quillmar_sessionadmissionfuzz [--seconds N] [--seed S]
//
// Prints the number of frames judged and connections fed; exits 1 on a frame admitted that
// should not have been.

#include "ByteMutator.h"
#include "FuzzOptions.h"

#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include "LinkBenchEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpSocket>

#include <cstdio>
#include <utility>

using namespace quillmar;
using namespace quillmar::transport;

namespace {

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    using ByteMutator::ByteMutator;

    QByteArray mutate(QByteArray frame)
    {
        return ByteMutator::mutate(std::move(frame), 1 + pick(4), 7, [this](QByteArray& frame, int at, int choice) {
            switch (choice) {
            case 4:
                frame.replace(0, std::min<qsizetype>(4, frame.size()), bytes(4));
                break;
            case 5: {
                // Swap two quoted words of the JSON (member names or values).
                const int a = int(frame.indexOf('"', at));
                const int b = a >= 0 ? int(frame.indexOf('"', a + 1)) : -1;
                if (b > a && a >= 0)
                    frame.replace(a, b - a, QByteArray("\"sequence"));
                break;
            }
            default:
                frame.append(bytes(pick(16)));
                break;
            }
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    const int seconds = options.seconds;
    const quint64 seed = options.seed;
    Mutator mutator(seed);

    ManualClock clock(Date::fromUnixMilliseconds(1'765'000'000'000));
    const auto key = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, 'k'));
    const DeviceID phone = DeviceID::random();
    networking::PairingTrustStore trust;
    networking::PairingPeer peer;
    peer.deviceID = phone;
    peer.signingKey = key.publicKey();
    trust.upsert(peer);
    link::ReplayGuard guard(clock);
    SessionServer server(trust, guard, nullptr, clock);

    QList<QByteArray> seeds;
    for (int i = 0; i < 16; ++i) {
        link::Envelope envelope{randomUuid(), quint64(i + 1), clock.now(), phone, bench::toolCallEvent(), std::nullopt, {}};
        seeds.append(link::EnvelopeCodec::encodeFrame(envelope.sign(key)));
    }

    bool started = false;
    [](SessionServer& server, bool& started) -> QCoro::Task<void> {
        co_await server.start(QStringLiteral("fuzz"), 0, false);
        started = true;
    }(server, started);
    while (!started)
        QCoreApplication::processEvents();
    const quint16 port = *server.boundPort();

    QElapsedTimer timer;
    timer.start();
    quint64 judged = 0;
    quint64 fed = 0;
    int failures = 0;
    while (timer.elapsed() < seconds * 1000LL) {
        for (int i = 0; i < 200; ++i) {
            const QByteArray frame = mutator.mutate(seeds[mutator.pick(int(seeds.size()))]);
            const Admission admission = server.admit(frame);
            ++judged;
            if (admission.kind == Admission::Kind::accepted) {
                // Only a frame that still verifies under the phone's key may pass.
                try {
                    (void)link::EnvelopeCodec::decodeHeader(frame).verify(key.publicKey());
                } catch (const std::exception&) {
                    ++failures;
                    std::printf("admitted a frame that does not verify\n");
                }
            }
            guard.forget(phone);
        }
        // Raw bytes at the listener: as a bare TCP client, or after a WebSocket upgrade.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(1000)) {
            if (mutator.pick(2) == 0)
                socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            socket.write(mutator.bytes(1 + mutator.pick(2048)));
            socket.flush();
            QElapsedTimer spin;
            spin.start();
            while (spin.elapsed() < 5)
                QCoreApplication::processEvents();
            socket.abort();
            ++fed;
        }
        QCoreApplication::processEvents();
    }
    // Let the server see the last clients go.
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 1000)
        QCoreApplication::processEvents();
    std::printf("frames judged: %llu, connections fed: %llu, open now: %d\n", static_cast<unsigned long long>(judged),
                static_cast<unsigned long long>(fed), server.openConnectionCount());
    return failures == 0 ? 0 : 1;
}
