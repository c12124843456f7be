#pragma once
// A phone trusted straight into a pairing centre's trust store (classic, or X-Wing with a root
// key) that talks to the runtime over the real local link and opens what it gets with its own
// sealer. Each wait is bounded.

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"

#include "QuillmarNetworking/Pairing/CompanionIdentity.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "EventWait.h"
#include "InboundFixture.h"
#include "TaskWait.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::runtime::tests {

inline constexpr std::chrono::milliseconds kPhoneWait{60000};

// The relay token the tests' pairing centres answer with.
inline QCoro::Task<QString> testRelayToken()
{
    co_return QStringLiteral("relay-token-for-intake");
}

inline QCoro::Task<void> sendOn(testing::PhonePeer& peer, Payload payload, std::optional<CryptoSuite> suite)
{
    co_await peer.send(std::move(payload), suite);
}

inline QCoro::Task<std::optional<link::Envelope>> nextOn(async::Stream<link::Envelope>& stream)
{
    co_return co_await stream.next();
}

// A computer's identity of its own for a test.
inline networking::CompanionIdentity testMacIdentity()
{
    return networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                             crypto::SecureRandom::bytes(32), QStringLiteral("desk"));
}

// A pairing centre over `mac` that keeps nothing in a keyring and answers the tests' relay token.
inline std::shared_ptr<PairingCenter> keyringlessCenter(const networking::CompanionIdentity& mac, const Clock& clock)
{
    return std::make_shared<PairingCenter>(PairingCenter::Deps{.identity = mac,
                                                               .clock = clock,
                                                               .status = nullptr,
                                                               .keychainService = {},
                                                               .relayToken = &testRelayToken,
                                                               .hostName = {}});
}

// The local link server of the device link on loopback, started on a port the kernel picks;
// its marks in `marksPath`.
inline std::shared_ptr<LocalLinkServer> startedLocalLink(PairingCenter& center, DeviceLinkService& devices,
                                                         const Clock& clock, QString marksPath,
                                                         std::optional<transport::TransportIdentity> identity)
{
    std::shared_ptr<LocalLinkServer> link = LocalLinkServer::make({.pairing = center,
                                                                   .devices = devices,
                                                                   .clock = clock,
                                                                   .marksPath = std::move(marksPath),
                                                                   .identity = std::move(identity)});
    devices.setServer(link);
    quillmar::tests::runWithin(link->start(QStringLiteral("desk"), 0, false));
    return link;
}

// A paired phone: its keys, its record in the trust store, its sealer and its link.
class TestPhone {
public:
    TestPhone(const Clock& clock, PairingCenter& center, const networking::CompanionIdentity& mac, QString name,
              bool xwing)
        : name(std::move(name))
    {
        const QByteArray raw = crypto::SecureRandom::bytes(32);
        const QString token = quillmar::tests::runWithin(testRelayToken());
        networking::PairingPeer record;
        record.deviceID = id;
        record.name = this->name;
        record.signingKey = crypto::Ed25519PrivateKey::fromRaw(raw).publicKey();
        record.agreementKey = agreement.publicKey().rawRepresentation();
        record.pairedAt = clock.now();
        if (xwing) {
            const QByteArray root = crypto::SecureRandom::bytes(32);
            const QByteArray transcript = crypto::SecureRandom::bytes(32);
            record.negotiatedSuite = 2;
            record.pairwiseRootKey = root;
            record.transcriptHash = transcript;
            record.confirmedAt = clock.now();
            sealer = link::PayloadSealer::initXWing(root, token, transcript);
        } else {
            sealer = link::PayloadSealer::initAgreementKeys(
                agreement, crypto::X25519PublicKey::fromRaw(mac.agreementPublicKey), token);
        }
        center.trust().upsert(record);
        peer = std::make_unique<testing::PhonePeer>(id, std::make_shared<testing::RawSigningKeyProvider>(raw), 0, clock);
        peer->setPeerSigningKey(mac.signingPublicKey);
    }

    bool connect(quint16 port)
    {
        peer->connectTo(QStringLiteral("127.0.0.1"), port);
        quillmar::tests::waitUntil([&] { return peer->state() != testing::PhonePeer::State::connecting; });
        return peer->state() == testing::PhonePeer::State::connected;
    }
    void send(const Payload& payload, std::optional<CryptoSuite> suite = std::nullopt)
    {
        quillmar::tests::runWithin(sendOn(*peer, payload, suite), kPhoneWait);
    }
    // Sealed with this phone's own sealer, the envelope stamped with `suite`.
    void sendSealed(const Payload& payload, std::optional<CryptoSuite> suite) { send(sealer->seal(payload), suite); }
    void askVisionPin() { send(Payload::VisionPinRequestCase{}); }

    // The next envelope, which must come sealed for this phone with its suite, opened.
    std::optional<Payload> nextOpened()
    {
        std::optional<link::Envelope> envelope;
        try {
            envelope = quillmar::tests::runWithin(nextOn(peer->inbound()), kPhoneWait);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!envelope || !envelope->payload.as<Payload::SealedCase>()
            || envelope->suite.value_or(CryptoSuite::classic) != sealer->suite())
            return std::nullopt;
        return sealer->open(envelope->payload);
    }
    // The cases of what arrives up to and with the vision pin (at most `limit` payloads); a
    // payload that is not sealed for this phone ends the list with "unreadable".
    QStringList roundTo(QList<Payload>* kept = nullptr, int limit = 20)
    {
        QStringList cases;
        while (cases.size() < limit) {
            const std::optional<Payload> payload = nextOpened();
            if (!payload) {
                cases.append(QStringLiteral("unreadable"));
                break;
            }
            cases.append(caseText(*payload));
            if (kept)
                kept->append(*payload);
            if (payload->as<Payload::VisionPinCase>())
                break;
        }
        return cases;
    }

    DeviceID id = DeviceID::random();
    QString name;
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::generate();
    std::optional<link::PayloadSealer> sealer;
    std::unique_ptr<testing::PhonePeer> peer;
};

} // namespace quillmar::runtime::tests
