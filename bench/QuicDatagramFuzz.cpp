// Bad input for the QUIC listener, seeded and bounded in time (run by hand, ideally from a
// sanitizer build). Two parts share the time:
//  - the datagrams of a real exchange (a phone's Initial, Handshake and 1-RTT packets to the
//    session server, recorded as they leave the phone) are mutated, replayed, cut and mixed
//    and fed into the listener's datagram entry from random ports, with a fresh exchange and
//    a fresh server every few thousand rounds; the server must keep serving a real phone;
//  - `EnvelopeFrameReader` is fed random cuttings of valid frame streams (some with a length
//    over the limit) and compared with a cutter that sees the whole buffer at once.
//
// Usage: quillmar_quicdatagramfuzz [--seconds N] [--seed S]

#include "QuillmarNetworking/Transport/QUICConnection.h"
#include "QuillmarNetworking/Transport/QUICSessionListener.h"
#include "QuillmarNetworking/Transport/QUICTransport.h"
#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"
#include "QuillmarNetworking/tests/support/PhonePeerQuic.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include "ByteMutator.h"
#include "FuzzOptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QUdpSocket>
#include <QtEndian>

#include <cstdio>
#include <QRandomGenerator>

using namespace quillmar;
using namespace quillmar::transport;

namespace {

using Mutator = bench::ByteMutator<QRandomGenerator64>;

bool spin(const std::function<bool()>& done, int milliseconds = 10'000)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class CountingDelegate final : public SessionServerDelegate {
public:
    QCoro::Task<void> didReceive(SessionServer&, link::Envelope, DeviceID, TransportRoute) override
    {
        ++received;
        co_return;
    }
    QCoro::Task<void> didReceivePairing(SessionServer&, link::Envelope, std::shared_ptr<PairingChannel>) override
    {
        ++received;
        co_return;
    }
    QCoro::Task<void> didConnect(SessionServer&, DeviceID) override { co_return; }
    QCoro::Task<void> didDisconnect(SessionServer&, DeviceID) override { co_return; }
    int received = 0;
};

struct Phone {
    DeviceID id = DeviceID::random();
    QByteArray raw = QByteArray(32, 'p');
};

struct Rig {
    ManualClock clock{Date::fromUnixMilliseconds(1'765'000'000'000)};
    networking::PairingTrustStore trust;
    link::ReplayGuard guard{clock};
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::unique_ptr<SessionServer> server;
    Phone phone;
    TransportIdentity identity = TransportIdentityStore::generate(QStringLiteral("fuzz"), clock.now());

    Rig()
    {
        networking::PairingPeer peer;
        peer.deviceID = phone.id;
        peer.signingKey = crypto::Ed25519PrivateKey::fromRaw(phone.raw).publicKey();
        trust.upsert(peer);
    }

    bool restart()
    {
        server = std::make_unique<SessionServer>(trust, guard, nullptr, clock);
        server->setDelegate(delegate);
        server->setQuicIdentity(identity);
        bool started = false;
        [](SessionServer& server, bool& started) -> QCoro::Task<void> {
            co_await server.start(QStringLiteral("fuzz"), 0, false);
            started = true;
        }(*server, started);
        return spin([&] { return started; }) && server->quicListener();
    }

    QByteArray frame(quint64 sequence)
    {
        link::Envelope envelope{randomUuid(), sequence, clock.now(), phone.id, Payload::SyncRequestCase{sequence}, std::nullopt, {}};
        return link::EnvelopeCodec::encodeFrame(envelope.sign(crypto::Ed25519PrivateKey::fromRaw(phone.raw)));
    }

    // The phone of the last recording, kept open so that the listener's end of it takes the
    // mutated Handshake and 1-RTT packets; muted once recorded.
    std::unique_ptr<QUdpSocket> socket;
    std::unique_ptr<QUICConnection> connection;
    QList<QByteArray> sent;
    bool muted = false;
    bool ready = false;

    // A real phone's exchange with the listener; the datagrams it sent, in order. Empty when
    // the exchange failed.
    QList<QByteArray> record(quint64 sequence)
    {
        connection.reset();
        sent.clear();
        muted = false;
        ready = false;
        socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(QHostAddress::LocalHost, 0))
            return {};
        QUICConnection::Handlers handlers;
        handlers.transmit = [this](QByteArrayView datagram, const QUICAddress&) {
            if (muted || !server || !server->quicListener())
                return;
            sent.append(datagram.toByteArray());
            server->quicListener()->receiveDatagram(datagram, QHostAddress(QHostAddress::LocalHost), socket->localPort());
        };
        handlers.handshakeCompleted = [this] { ready = true; };
        QUICTLSConfig tls;
        tls.pinnedSPKIHash = identity.spkiHash;
        const QHostAddress local(QHostAddress::LocalHost);
        connection = QUICConnection::connect(QUICAddress::from(local, socket->localPort()),
                                             QUICAddress::from(local, *server->quicBoundPort()), tls, std::move(handlers));
        if (!connection)
            return {};
        QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [this] {
            QByteArray buffer(65536, Qt::Uninitialized);
            while (socket->hasPendingDatagrams()) {
                QHostAddress from;
                quint16 fromPort = 0;
                const qint64 length = socket->readDatagram(buffer.data(), buffer.size(), &from, &fromPort);
                if (length > 0 && connection && !connection->isOver())
                    connection->receive(QByteArrayView(buffer.constData(), length), QUICAddress::from(from, fromPort));
            }
        });
        connection->start();
        if (!spin([&] { return ready; }))
            return {};
        const qint64 stream = connection->openStream();
        const int before = delegate->received;
        connection->write(stream, QByteArray(frame(sequence) + frame(sequence + 1)));
        if (!spin([&] { return delegate->received >= before + 2; }))
            return {};
        muted = true;
        return sent;
    }
};

// The whole-buffer cutter the reader is compared with: every whole frame, and whether a
// length over the limit comes before the buffer's end.
struct WholeCut {
    QList<QByteArray> frames;
    bool tooLarge = false;
    qsizetype rest = 0;
};

WholeCut cutWhole(const QByteArray& buffer)
{
    WholeCut cut;
    qsizetype at = 0;
    while (buffer.size() - at >= 4) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + at);
        if (length > QUICTransport::kMaxFrameBody) {
            cut.tooLarge = true;
            return cut;
        }
        if (buffer.size() - at < qsizetype(length) + 4)
            break;
        cut.frames.append(buffer.mid(at, qsizetype(length) + 4));
        at += qsizetype(length) + 4;
    }
    cut.rest = buffer.size() - at;
    return cut;
}

// One random stream cut at random places; false when the reader and the whole cutter differ.
bool readerRound(Mutator& random)
{
    QByteArray stream;
    const int frames = random.pick(12);
    for (int i = 0; i < frames; ++i) {
        const int length = random.pick(8) == 0 ? random.pick(70'000) : random.pick(300);
        QByteArray prefix(4, '\0');
        qToBigEndian<quint32>(quint32(length), prefix.data());
        stream += prefix + random.bytes(length);
    }
    if (random.pick(6) == 0) {
        QByteArray prefix(4, '\0');
        qToBigEndian<quint32>(QUICTransport::kMaxFrameBody + 1 + quint32(random.pick(1000)), prefix.data());
        stream += prefix + random.bytes(random.pick(50));
    }
    stream += random.bytes(random.pick(4)).left(random.pick(4));
    const WholeCut whole = cutWhole(stream);

    EnvelopeFrameReader reader;
    QList<QByteArray> got;
    bool threw = false;
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype length = std::min<qsizetype>(stream.size() - at, 1 + random.pick(random.pick(2) ? 16 : 100'000));
        try {
            got.append(reader.feed(QByteArrayView(stream.constData() + at, length)));
        } catch (const std::exception&) {
            threw = true;
            break;
        }
        at += length;
    }
    if (threw != whole.tooLarge)
        return false;
    if (threw)
        return reader.buffered() == 0 && got == whole.frames.mid(0, got.size());
    return got == whole.frames && reader.buffered() == whole.rest;
}

QByteArray mutateDatagram(Mutator& random, const QList<QByteArray>& recorded)
{
    QByteArray datagram = recorded.at(random.pick(int(recorded.size())));
    switch (random.pick(5)) {
    case 0:
        // Replayed as it was.
        return datagram;
    case 1:
        // Truncated.
        return datagram.left(random.pick(int(datagram.size()) + 1));
    case 2:
        // Another datagram's tail spliced on.
        return datagram.left(random.pick(int(datagram.size()) + 1)) + recorded.at(random.pick(int(recorded.size())));
    case 3:
        return random.bytes(random.pick(1500));
    default:
        return random.mutate(datagram, 1 + random.pick(6), 5, [&](QByteArray& text, int at, int) {
            // A header byte of its own: the packet type and flags live there.
            text[at] = char(random.pick(256));
        });
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false\n*.critical=false"));
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    Mutator random(options.seed);

    Rig rig;
    if (!rig.restart()) {
        std::printf("the listener did not start\n");
        return 1;
    }
    quint64 sequence = 1;
    QList<QByteArray> recorded = rig.record(sequence);
    sequence += 2;
    if (recorded.isEmpty()) {
        std::printf("the recorded exchange failed\n");
        return 1;
    }
    std::printf("recorded %lld datagrams of a real exchange\n", static_cast<long long>(recorded.size()));

    QElapsedTimer timer;
    timer.start();
    const qint64 budget = qint64(options.seconds) * 1000;
    quint64 datagrams = 0;
    quint64 readerRounds = 0;
    quint64 restarts = 0;
    while (timer.elapsed() < budget) {
        for (int i = 0; i < 500; ++i) {
            const QByteArray datagram = mutateDatagram(random, recorded);
            rig.server->quicListener()->receiveDatagram(datagram, QHostAddress(QHostAddress::LocalHost),
                                                        quint16(1024 + random.pick(60'000)));
            ++datagrams;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (int i = 0; i < 50; ++i) {
            if (!readerRound(random)) {
                std::printf("FAIL: the frame reader and the whole cutter differ (seed %llu, round %llu)\n",
                            static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(readerRounds));
                return 1;
            }
            ++readerRounds;
        }
        if (datagrams % 5000 == 0) {
            // The listener still serves a real phone; then a fresh server and a fresh recording.
            if (rig.record(sequence).isEmpty()) {
                std::printf("FAIL: the listener stopped serving after %llu datagrams\n", static_cast<unsigned long long>(datagrams));
                return 1;
            }
            sequence += 2;
            if (!rig.restart()) {
                std::printf("FAIL: the listener did not start again\n");
                return 1;
            }
            recorded = rig.record(sequence);
            sequence += 2;
            if (recorded.isEmpty()) {
                std::printf("FAIL: a fresh listener did not serve\n");
                return 1;
            }
            ++restarts;
        }
    }
    std::printf("%llu datagrams, %llu reader rounds, %llu fresh servers in %lld s: clean\n",
                static_cast<unsigned long long>(datagrams), static_cast<unsigned long long>(readerRounds),
                static_cast<unsigned long long>(restarts), static_cast<long long>(timer.elapsed() / 1000));
    return 0;
}
