// Run by hand, never by ctest: seeded mutations of relay texts into RelayClient::handleText
// (valid signed frames, pairing frames and junk as the seeds) and of worker channel texts
// into WorkerChannelCodec::decodeInbound, for a bounded time. Build with
// -DQUILLMAR_SANITIZE=ON to have the sanitizers watch. Arguments: [seconds (60)] [seed].

#include "QuillmarNetworking/Transport/Relay/RelayClient.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstdio>

using namespace quillmar;

namespace {

// Builds a small set of well-formed texts, then repeatedly picks one, damages it with `mutate` and
// hands the same result to both `RelayClient::handleText` and `WorkerChannelCodec::decodeInbound`
// until the time is up. `relayText` supplies the relay shape, a signed frame carried as base64 in
// a JSON object. One generator makes the random choices in the loop, so adding or removing a draw
// shifts those after it. Nothing inspects what the decoders return: a run succeeds by reaching the
// final line of output.
QString relayText(const link::Envelope& envelope)
{
    const QJsonObject object{{QStringLiteral("to"), QStringLiteral("MAC")},
                             {QStringLiteral("from"), QStringLiteral("PHONE")},
                             {QStringLiteral("envelope"), QString::fromLatin1(link::EnvelopeCodec::encodeFrame(envelope).toBase64())},
                             {QStringLiteral("expiresAt"), 1'900'000'000'000LL}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Applies one to seven edits in turn, each seeing the result of the one before. Takes the bytes by
// value, so the seed text stays intact for later picks.
QByteArray mutate(QByteArray bytes, QRandomGenerator& random)
{
    const int edits = static_cast<int>(random.bounded(1, 8));
    for (int edit = 0; edit < edits; ++edit) {
        // Drawn anew for each edit because the length changes. It always names an existing byte,
        // so inserts land before that byte; an empty array, possible after a truncation at 0,
        // gives position 0.
        const auto at = bytes.isEmpty() ? 0 : static_cast<qsizetype>(random.bounded(static_cast<int>(bytes.size())));
        switch (random.bounded(5)) {
        case 0:
            if (!bytes.isEmpty())
                bytes[at] = static_cast<char>(random.bounded(256));
            break;
        case 1:
            bytes.insert(at, static_cast<char>(random.bounded(256)));
            break;
        case 2:
            bytes.remove(at, static_cast<qsizetype>(random.bounded(1, 16)));
            break;
        // Repeats up to 63 bytes in place. `mid` stops at the end of the array, so a position near
        // the end copies less.
        case 3:
            bytes.insert(at, bytes.mid(at, static_cast<qsizetype>(random.bounded(1, 64))));
            break;
        default:
            bytes.truncate(at);
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // Fixes the draws of `random` alone; the key and the UUIDs below are new in each run.
    const quint32 seed = argc > 2 ? static_cast<quint32>(std::strtoul(argv[2], nullptr, 10)) : 20261217u;
    QRandomGenerator random(seed);

    const auto phoneKey = crypto::Ed25519PrivateKey::generate();
    const DeviceID phone(QUuid::createUuid());
    QList<QByteArray> seeds;
    for (quint64 sequence = 1; sequence <= 8; ++sequence) {
        link::Envelope envelope;
        envelope.id = QUuid::createUuid();
        envelope.sequence = sequence;
        envelope.timestamp = Date::fromUnixSeconds(1'700'000'000);
        envelope.sender = phone;
        // Even sequences carry a pairing message and odd ones a screenshot request, four of each
        // over the eight rounds.
        envelope.payload = sequence % 2 == 0
                               ? Payload(Payload::PairingCase{PairingMessage{PairingMessage::Reject{QStringLiteral("x")}}})
                               : Payload(Payload::ScreenshotRequestCase{QStringLiteral("ref")});
        seeds.append(relayText(envelope.sign(phoneKey)).toUtf8());
    }
    const SealedWorkerFrame frame{QStringLiteral("c"), QStringLiteral("worker"), 1, QStringLiteral("t"),
                                  QStringLiteral("c2VhbA=="), 1, QStringLiteral("c2ln")};
    seeds.append(encodeJson(WorkerChannelCodec::wrap(frame, 60, Date::fromUnixSeconds(1'700'000'000))));
    seeds.append(R"({"control":"status","buffered":4,"dropped":2})");

    const auto guard = std::make_shared<link::ReplayGuard>(SystemClock::shared());
    std::unique_ptr<relay::RelayClient> client;
    QElapsedTimer elapsed;
    elapsed.start();
    quint64 runs = 0;
    // The 64-bit factor keeps a large number of seconds from overflowing. An argument `atoi` can't
    // read gives 0, and the loop then does not run.
    while (elapsed.elapsed() < seconds * 1000LL) {
        // A full queue closes the client; a fresh one keeps every check reachable.
        if (runs % 512 == 0) {
            client = std::make_unique<relay::RelayClient>(QUrl(QStringLiteral("ws://127.0.0.1:9")), QStringLiteral("t"),
                                                          DeviceID(QUuid::createUuid()), QStringLiteral("mac"), guard, nullptr);
            // About half of the clients know the sender's key, so frames arrive both with and
            // without one set.
            if (random.bounded(2) == 0)
                client->setPeerSigningKey(phoneKey.publicKey());
        }
        const QByteArray text = mutate(seeds[static_cast<qsizetype>(random.bounded(static_cast<int>(seeds.size())))], random);
        // `fromUtf8` turns invalid byte sequences into replacement characters, so the decoders get
        // a valid string whatever the edits did.
        client->handleText(QString::fromUtf8(text));
        (void)WorkerChannelCodec::decodeInbound(QString::fromUtf8(text));
        ++runs;
    }
    std::printf("relay frame fuzz: %llu texts in %d s, seed %u, no crash\n", static_cast<unsigned long long>(runs),
                seconds, seed);
    return 0;
}
