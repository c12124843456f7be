#pragma once
// A session server on a loopback-reachable port with a trust store, the link's replay guard,
// a marks file in a temporary folder and a delegate that records what it hears; phones are
// `PhonePeer`s with real Ed25519 keys.

#include "QuillmarNetworking/Transport/PairingChannel.h"
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"
#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include "TaskWait.h"

#include <qcorosignal.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <gmock/gmock.h>

#include <memory>

namespace quillmar::transport::tests {

using quillmar::testing::PhonePeer;
using quillmar::testing::waitUntil;
using quillmar::tests::runWithin;

// What the server told its delegate, one line per call, and the envelopes it handed over.
class RecordingDelegate final : public SessionServerDelegate {
public:
    QCoro::Task<void> didReceive(SessionServer&, link::Envelope envelope, DeviceID sender, TransportRoute route) override
    {
        calls << QStringLiteral("receive %1 %2 %3").arg(name(sender)).arg(envelope.sequence).arg(rawValue(route));
        received.append(envelope);
        if (holdReceives)
            co_await qCoro(&release, &QTimer::timeout);
        ++receivesDone;
    }
    QCoro::Task<void> didReceivePairing(SessionServer&, link::Envelope envelope,
                                        std::shared_ptr<PairingChannel> channel) override
    {
        calls << QStringLiteral("pairing %1 %2").arg(name(envelope.sender)).arg(envelope.sequence);
        received.append(envelope);
        channels.append(std::move(channel));
        co_return;
    }
    QCoro::Task<void> didConnect(SessionServer&, DeviceID device) override
    {
        calls << QStringLiteral("connect %1").arg(name(device));
        co_return;
    }
    QCoro::Task<void> didDisconnect(SessionServer&, DeviceID device) override
    {
        calls << QStringLiteral("disconnect %1").arg(name(device));
        co_return;
    }

    // Short names for the devices tests use.
    QHash<DeviceID, QString> names;
    QStringList calls;
    QList<link::Envelope> received;
    QList<std::shared_ptr<PairingChannel>> channels;
    // While set, each didReceive waits until `release` fires.
    bool holdReceives = false;
    QTimer release;
    int receivesDone = 0;

private:
    QString name(const DeviceID& device) const { return names.value(device, device.description()); }
};

// A phone: its id and the raw bytes of its signing key.
struct Phone {
    DeviceID id = DeviceID::random();
    QByteArray raw = randomKey();

    [[nodiscard]] crypto::Ed25519PrivateKey key() const { return crypto::Ed25519PrivateKey::fromRaw(raw); }
    [[nodiscard]] QByteArray publicKey() const { return key().publicKey(); }

    static QByteArray randomKey()
    {
        QByteArray raw(32, Qt::Uninitialized);
        for (auto& byte : raw)
            byte = char(QRandomGenerator::global()->bounded(256));
        return raw;
    }
};

inline QCoro::Task<std::optional<link::Envelope>> nextOf(async::Stream<link::Envelope>& stream)
{
    co_return co_await stream.next();
}
// The peer's next accepted envelope; none once its inbound stream has ended.
inline std::optional<link::Envelope> nextInbound(PhonePeer& peer) { return runWithin(nextOf(peer.inbound())); }

// For comparing recorded lines with gmock's matchers.
inline std::vector<std::string> toStd(const QStringList& lines)
{
    std::vector<std::string> out;
    for (const QString& line : lines)
        out.push_back(line.toStdString());
    return out;
}

// An envelope from `sender`, stamped `at` and signed with `key`.
inline link::Envelope signedEnvelope(const DeviceID& sender, quint64 sequence, Payload payload,
                                     const crypto::Ed25519PrivateKey& key, Date at)
{
    link::Envelope envelope;
    envelope.id = QUuid::createUuid();
    envelope.sequence = sequence;
    envelope.timestamp = at;
    envelope.sender = sender;
    envelope.payload = std::move(payload);
    return envelope.sign(key);
}

// Starts `server` on the number of a UDP port that is already taken, so QUIC has to move.
// The kernel picks the UDP port without looking at TCP, and other tests' connections can
// hold the TCP port of that number; such a number is given back and another one tried.
// Returns the socket holding the UDP port (null if no free pair turned up).
inline std::unique_ptr<QUdpSocket> startOnATakenUDPPort(SessionServer& server, const QString& name, bool advertise)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto taken = std::make_unique<QUdpSocket>();
        if (!taken->bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress))
            continue;
        runWithin(server.start(name, taken->localPort(), advertise));
        if (server.boundPort() == taken->localPort())
            return taken;
        runWithin(server.stop());
    }
    return nullptr;
}

inline Payload syncRequest(quint64 ordinal = 0) { return Payload::SyncRequestCase{ordinal}; }

// How far a run of awaited sends got: the envelopes sent and the error that ended it.
struct SendRun {
    int sent = 0;
    bool done = false;
    QString error;
};

// Sends the envelopes one by one, each awaited, as a file answer does.
inline QCoro::Task<void> sendEach(SessionServer& server, DeviceID device, QList<link::Envelope> envelopes,
                                  std::shared_ptr<SendRun> run)
{
    try {
        for (link::Envelope& envelope : envelopes) {
            QCoro::Task<void> sent = server.send(std::move(envelope), device);
            co_await sent;
            ++run->sent;
        }
    } catch (const std::exception& error) {
        run->error = QString::fromUtf8(error.what());
    }
    run->done = true;
}

// Waits until the run has sent nothing more for a while; whether it is still short of `total`.
inline bool stallsShortOf(const SendRun& run, int total)
{
    int seen = -1;
    for (int look = 0; look < 40 && seen != run.sent; ++look) {
        seen = run.sent;
        waitUntil([] { return false; }, 300);
    }
    return seen == run.sent && run.sent < total && !run.done;
}
inline Payload hello(const Phone& phone)
{
    PairingMessage::Hello hello;
    hello.deviceID = phone.id;
    hello.deviceName = QStringLiteral("Phone");
    hello.token = QStringLiteral("pairing-token");
    hello.signingKey = phone.publicKey();
    hello.agreementKey = QByteArray(32, 'a');
    return Payload::PairingCase{PairingMessage{hello}};
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        marks = std::make_unique<ReplayMarksFile>(dir.filePath(QString::fromLatin1(ReplayMarksFile::kFileName)));
        server = makeServer();
        runWithin(server->start(QStringLiteral("Test Mac"), 0, false));
        ASSERT_TRUE(server->boundPort());
    }

    std::unique_ptr<SessionServer> makeServer(SessionServer::Limits limits = {})
    {
        auto made = std::make_unique<SessionServer>(trust, guard, marks.get(), clock, limits);
        made->setDelegate(delegate);
        return made;
    }

    // Stores the phone as a trusted classic peer.
    void pair(const Phone& phone, const QString& name, std::optional<quint16> suite = std::nullopt)
    {
        networking::PairingPeer peer;
        peer.deviceID = phone.id;
        peer.name = name;
        peer.signingKey = phone.publicKey();
        peer.agreementKey = QByteArray(32, 'a');
        peer.pairedAt = clock.now();
        peer.negotiatedSuite = suite;
        if (suite)
            peer.transcriptHash = QByteArray(32, 't');
        trust.upsert(peer);
        delegate->names.insert(phone.id, name);
    }

    // A phone peer connected to the server (or to `port` on loopback); `start` is its sequence
    // start.
    std::unique_ptr<PhonePeer> connect(const Phone& phone, quint64 start = 0, std::optional<quint16> port = std::nullopt)
    {
        auto peer = std::make_unique<PhonePeer>(
            phone.id, std::make_shared<quillmar::testing::RawSigningKeyProvider>(phone.raw), start, clock);
        peer->connectTo(QStringLiteral("127.0.0.1"), port ? *port : *server->boundPort());
        EXPECT_TRUE(waitUntil([&] { return peer->state() != PhonePeer::State::connecting; }));
        EXPECT_EQ(peer->state(), PhonePeer::State::connected);
        return peer;
    }

    // An envelope from this computer to a phone, signed with `key`.
    link::Envelope fromMac(quint64 sequence, Payload payload, const crypto::Ed25519PrivateKey& key)
    {
        return signedEnvelope(macID, sequence, std::move(payload), key, clock.now());
    }

    bool waitCalls(qsizetype count) { return waitUntil([&] { return delegate->calls.size() >= count; }); }

    // `count` envelopes from this computer signed with `key`, each a 1 MiB chunk of a file.
    QList<link::Envelope> fileChunks(int count, const crypto::Ed25519PrivateKey& key)
    {
        QList<link::Envelope> envelopes;
        const QUuid request = QUuid::createUuid();
        for (int seq = 0; seq < count; ++seq) {
            Payload chunk = Payload::OutboxFileChunkCase{.requestID = request, .seq = quint64(seq),
                                                         .data = QByteArray(1 << 20, char('a' + seq % 26))};
            envelopes.append(fromMac(quint64(seq) + 1, std::move(chunk), key));
        }
        return envelopes;
    }

    QTemporaryDir dir;
    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    networking::PairingTrustStore trust;
    link::ReplayGuard guard{clock};
    std::unique_ptr<ReplayMarksFile> marks;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<SessionServer> server;
    const DeviceID macID = DeviceID::random();
};

} // namespace quillmar::transport::tests
