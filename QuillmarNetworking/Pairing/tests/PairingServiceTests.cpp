/*
 * Drives the machine's side of a pairing handshake with a simulated phone. The service issues a
 * one-time token, the phone returns it in a signed hello, and the answer is an accept that stores
 * a peer or a reject that names a reason. With X-Wing both ends also derive a root key bound to a
 * transcript hash, and a later confirm carrying that hash marks the peer as confirmed. Tokens,
 * stored peers and a hand-driven clock are shared state, so the tests look at the trust store as
 * well as the reply.
 */
#include "QuillmarNetworking/Pairing/PairingService.h"

#include "PairingPhone.h"

#include "protocol/Link/PayloadSealer.h"

#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::networking;
using quillmar::testing::PairingPhone;

namespace {

const QUuid kMachine = QUuid::fromString(QStringLiteral("6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B"));

// GoogleTest builds a new fixture for each test, so no token, peer or clock time carries over
// between tests. Within one test, a loop over cases shares them all.
class PairingServiceTest : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so the clock and the trust store must
    // stay above the service that is given them, and macSigning above the public key taken from
    // it.
    ManualClock clock;
    PairingTrustStore trust;
    PairingService service{trust, kMachine, QStringLiteral("Studio"), clock};
    crypto::Ed25519PrivateKey macSigning = crypto::Ed25519PrivateKey::generate();
    QByteArray macSigningKey = macSigning.publicKey();
    QByteArray macAgreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
    PairingPhone phone;

    QString token() { return service.issuePairingPayload(QString(), QByteArray()).token; }

    // The envelope is made and signed at the moment of the call, so changes made to the hello
    // beforehand are covered by the signature and the two do not disagree.
    PairingMessage answer(const PairingMessage& hello)
    {
        return service.handleHello(hello, phone.envelope(hello), macSigningKey, macAgreementKey);
    }

    static std::optional<QString> rejection(const PairingMessage& answer)
    {
        const auto* reject = std::get_if<PairingMessage::Reject>(&answer.message);
        return reject ? std::optional(reject->reason) : std::nullopt;
    }

    // Returns a reference into the message, so writes through it change what is sent. std::get
    // throws if the message is not a hello.
    static PairingMessage::Hello& helloOf(PairingMessage& message) { return std::get<PairingMessage::Hello>(message.message); }
};

TEST_F(PairingServiceTest, IssuedPayloadCarriesAFreshTokenAndBothSuites)
{
    const PairingQRPayload payload = service.issuePairingPayload(QStringLiteral("studio.local:7420"), "hash");
    EXPECT_EQ(payload.machineID, kMachine);
    EXPECT_EQ(payload.machineName, QStringLiteral("Studio"));
    EXPECT_EQ(payload.token.size(), 43);
    EXPECT_EQ(payload.endpointHint, QStringLiteral("studio.local:7420"));
    EXPECT_EQ(payload.tlsCertificateHash, "hash");
    EXPECT_FALSE(payload.relayPairingKey);
    EXPECT_EQ(payload.supportedSuites, (QList<quint16>{1, 2}));
    EXPECT_NE(service.issuePairingPayload(QString(), QByteArray()).token, payload.token);
}

TEST_F(PairingServiceTest, TokenIsValidStrictlyBeforeItsLifetimeEnds)
{
    struct Case {
        double age;
        bool accepted;
    };
    // The limit itself is outside: 119.999 seconds passes and 120 does not. The clock runs on from
    // case to case, but each token is issued just before its own advance, so the ages do not add
    // up.
    for (const Case each : {Case{0, true}, Case{119, true}, Case{119.999, true}, Case{120, false}, Case{121, false}}) {
        SCOPED_TRACE(each.age);
        const QString issued = token();
        clock.advanceSeconds(each.age);
        const auto reason = rejection(answer(phone.hello(issued, false)));
        EXPECT_EQ(!reason, each.accepted);
        if (reason) {
            EXPECT_EQ(*reason, PairingService::kInvalidToken);
        }
    }
}

TEST_F(PairingServiceTest, ATokenIsSpentByItsFirstHelloWhateverTheAnswer)
{
    struct Case {
        const char* name;
        double age;
        std::function<void(PairingMessage&)> spoil;
    };
    // The hello goes wrong at different stages or not at all, yet the token must be gone after
    // each. The 1216-byte KEM key has the right length and fails later, in encapsulation, while
    // the shortened signing key fails the key check.
    const std::vector<Case> cases{
        {"accepted", 0, [](PairingMessage&) {}},
        {"expired", 120, [](PairingMessage&) {}},
        {"encapsulation failed", 0, [](PairingMessage& m) { helloOf(m).kemPublicKey = QByteArray(1216, '\0'); }},
        {"invalid keys", 0, [](PairingMessage& m) { helloOf(m).signingKey.chop(1); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString issued = token();
        clock.advanceSeconds(each.age);
        PairingMessage first = phone.hello(issued);
        each.spoil(first);
        (void)answer(first);
        // The accepted case has stored this phone, so it is removed first; otherwise the last
        // check could not tell an old peer from one stored by the second hello.
        trust.remove(phone.id);
        EXPECT_EQ(rejection(answer(phone.hello(issued))), PairingService::kInvalidToken);
        EXPECT_FALSE(trust.peer(phone.id));
    }
    EXPECT_EQ(rejection(answer(phone.hello(QStringLiteral("never-issued")))), PairingService::kInvalidToken);
}

TEST_F(PairingServiceTest, EncapsulationFailureStoresNothing)
{
    PairingMessage hello = phone.hello(token());
    helloOf(hello).kemPublicKey = QByteArray(1216, '\0');
    EXPECT_EQ(rejection(answer(hello)), PairingService::kEncapsulationFailed);
    EXPECT_TRUE(trust.allPeers().isEmpty());
}

TEST_F(PairingServiceTest, ExpiredTokensAreDroppedWhenANewOneIsIssued)
{
    (void)token();
    (void)token();
    // Both earlier tokens reach the limit of 120 seconds here. Issuing the third drops them, so
    // the count is 1 and not 3.
    clock.advanceSeconds(120);
    (void)token();
    EXPECT_EQ(service.outstandingTokenCount(), 1);
}

TEST_F(PairingServiceTest, NegotiationPicksThePath)
{
    struct Case {
        const char* name;
        std::optional<QList<quint16>> suites;
        bool withKem;
        bool xwing;
    };
    // X-Wing needs both a 2 among the phone's suites and a KEM key; a 3 or 7 beside the 2 does not
    // prevent it. {7, 2} with a key takes X-Wing, while {1, 2} without a key falls back to the
    // classic path, as does a missing list.
    const std::vector<Case> cases{
        {"no suites", std::nullopt, true, false},      {"only 3", QList<quint16>{3}, true, false},
        {"2 and 3", QList<quint16>{2, 3}, true, true}, {"unknown 7 kept", QList<quint16>{7, 2}, true, true},
        {"no KEM key", QList<quint16>{1, 2}, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        PairingMessage message = phone.hello(token());
        PairingMessage::Hello& hello = helloOf(message);
        hello.supportedSuites = each.suites;
        hello.mlDSAPublicKey = QByteArray(1952, 'd');
        if (!each.withKem)
            hello.kemPublicKey.reset();
        const PairingMessage reply = answer(message);
        const auto& accept = std::get<PairingMessage::Accept>(reply.message);
        // The same phone pairs again in each case, so this shows the newest pairing. The last case
        // follows two X-Wing ones, so its empty X-Wing fields also prove that the old record was
        // replaced, not merged.
        const PairingPeer peer = *trust.peer(phone.id);
        EXPECT_EQ(accept.deviceID, phone.id);
        EXPECT_EQ(accept.macSigningKey, macSigningKey);
        EXPECT_EQ(accept.machineID, kMachine);
        EXPECT_FALSE(accept.macMLDSAPublicKey);
        EXPECT_EQ(peer.signingKey, hello.signingKey);
        EXPECT_FALSE(peer.confirmedAt);
        if (each.xwing) {
            EXPECT_EQ(accept.suite, 2);
            ASSERT_TRUE(accept.kemCiphertext);
            EXPECT_EQ(accept.kemCiphertext->size(), 1120);
            ASSERT_TRUE(accept.transcriptHash);
            EXPECT_EQ(accept.transcriptHash->size(), 32);
            EXPECT_EQ(peer.transcriptHash, accept.transcriptHash);
            EXPECT_EQ(peer.negotiatedSuite, 2);
            EXPECT_EQ(peer.kemPublicKey, hello.kemPublicKey);
            EXPECT_EQ(peer.mlDSAPublicKey, hello.mlDSAPublicKey);
            // The phone's own transcript (suites as sent) must give the same hash.
            EXPECT_TRUE(phone.rootKey(hello, accept));
        } else {
            // The empty members at the end are compared too, so a classic accept must carry no
            // suite, KEM ciphertext, ML-DSA key or transcript hash.
            EXPECT_EQ(accept, (PairingMessage::Accept{phone.id, macSigningKey, macAgreementKey, kMachine,
                                                      QStringLiteral("Studio"), {}, {}, {}, {}}));
            EXPECT_FALSE(peer.negotiatedSuite);
            EXPECT_FALSE(peer.kemPublicKey);
            EXPECT_FALSE(peer.mlDSAPublicKey);
            EXPECT_FALSE(peer.pairwiseRootKey);
            EXPECT_FALSE(peer.transcriptHash);
        }
    }
}

TEST_F(PairingServiceTest, BothEndsOfAnXWingPairingAgreeAndConfirm)
{
    const PairingMessage message = phone.hello(token());
    const auto& hello = std::get<PairingMessage::Hello>(message.message);
    // Copied by value, because the message returned by answer is a temporary that ends with this
    // statement.
    const auto accept = std::get<PairingMessage::Accept>(answer(message).message);
    const PairingPeer stored = *trust.peer(phone.id);

    const std::optional<crypto::SecureBytes> phoneKey = phone.rootKey(hello, accept);
    ASSERT_TRUE(phoneKey);
    EXPECT_EQ(phoneKey->size(), 32);
    EXPECT_EQ(phoneKey->toByteArray(), stored.pairwiseRootKey);

    // One changed transcript byte gives another key.
    PairingTranscript changed = PairingPhone::transcriptFor(hello, accept);
    changed.token[0] = changed.token[0] == u'A' ? u'B' : u'A';
    // The secret is the one both ends already share, so the different key below can come only from
    // the changed transcript.
    const crypto::SecureBytes secret = phone.kem->decapsulate(*accept.kemCiphertext);
    EXPECT_NE(link::XWingKEM::derivePairwiseRootKey(secret.view(), changed.transcriptHash()).toByteArray(),
              stored.pairwiseRootKey);

    const QString salt = QStringLiteral("pairing-test");
    const auto phoneSealer = link::PayloadSealer::initXWing(phoneKey->view(), salt, *accept.transcriptHash);
    const auto macSealer = link::PayloadSealer::initXWing(*stored.pairwiseRootKey, salt, *stored.transcriptHash);
    EXPECT_EQ(macSealer.openData(phoneSealer.sealData("from phone")), "from phone");
    EXPECT_EQ(phoneSealer.openData(macSealer.sealData("from mac")), "from mac");

    const PairingMessage confirm = phone.confirm(*accept.transcriptHash);
    // Moves time on after the hello, so that confirmedAt can match only the time of the confirm.
    clock.advanceSeconds(5);
    EXPECT_EQ(service.handleConfirm(confirm, phone.envelope(confirm)), PairingService::ConfirmOutcome::confirmed);
    EXPECT_EQ(trust.peer(phone.id)->confirmedAt, clock.now());
}

TEST_F(PairingServiceTest, HelloWithUnusableKeysIsRefusedAndNothingStored)
{
    const auto other = crypto::Ed25519PrivateKey::generate();
    const DeviceID stranger = DeviceID::random();
    struct Case {
        const char* name;
        std::function<void(PairingMessage&)> spoil;
        const crypto::Ed25519PrivateKey* signer = nullptr;
        std::optional<DeviceID> sender;
    };
    // The first three keys are each one byte short. The low-order key has the right length, so a
    // length check alone would let it through. In the last two the hello is intact and just the
    // envelope is wrong, by its signature or by its sender.
    const std::vector<Case> cases{
        {"31-byte signing key", [](PairingMessage& m) { helloOf(m).signingKey.chop(1); }, nullptr, std::nullopt},
        {"31-byte agreement key", [](PairingMessage& m) { helloOf(m).agreementKey.chop(1); }, nullptr, std::nullopt},
        {"1215-byte KEM key", [](PairingMessage& m) { helloOf(m).kemPublicKey->chop(1); }, nullptr, std::nullopt},
        {"low-order agreement key", [](PairingMessage& m) { helloOf(m).agreementKey = QByteArray(32, '\0'); },
         nullptr, std::nullopt},
        {"signed by another key", [](PairingMessage&) {}, &other, std::nullopt},
        {"sent by another device", [](PairingMessage&) {}, nullptr, stranger},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A new token for each case rules out a spent token as the cause of the refusal.
        PairingMessage hello = phone.hello(token());
        each.spoil(hello);
        const PairingMessage reply =
            service.handleHello(hello, phone.envelope(hello, each.signer, each.sender), macSigningKey, macAgreementKey);
        EXPECT_EQ(rejection(reply), PairingService::kInvalidKeys);
        EXPECT_TRUE(trust.allPeers().isEmpty());
    }

    // An envelope that carries another message does not vouch for this one.
    const PairingMessage hello = phone.hello(token());
    const PairingMessage otherHello = phone.hello(QStringLiteral("other"));
    EXPECT_EQ(rejection(service.handleHello(hello, phone.envelope(otherHello), macSigningKey, macAgreementKey)),
              PairingService::kInvalidKeys);
}

TEST_F(PairingServiceTest, EveryKeyThatGivesNoAgreementIsRefused)
{
    // Points of small order (some with the ignored top bit set, or as 0 and 1 plus p): a real
    // agreement with each fails, and the service must refuse each.
    const auto own = crypto::X25519PrivateKey::generate();
    for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000080",
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                            "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                            "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        SCOPED_TRACE(hex);
        const QByteArray key = QByteArray::fromHex(hex);
        // Checks the premise of each row first: building the key or deriving with it must throw,
        // and either step may be the one that does.
        EXPECT_ANY_THROW((void)own.derive(crypto::X25519PublicKey::fromRaw(key)));
        PairingMessage hello = phone.hello(token(), false);
        helloOf(hello).agreementKey = key;
        EXPECT_EQ(rejection(answer(hello)), PairingService::kInvalidKeys);
    }
    EXPECT_TRUE(trust.allPeers().isEmpty());
}

TEST_F(PairingServiceTest, MessagesOutOfPlaceAreRefusedOrIgnored)
{
    const std::vector<PairingMessage> notHellos{
        PairingMessage{PairingMessage::Accept{}},
        PairingMessage{PairingMessage::Reject{QStringLiteral("no")}},
        phone.confirm(QByteArray(32, 'h')),
    };
    for (const PairingMessage& each : notHellos)
        EXPECT_EQ(rejection(answer(each)), PairingService::kUnexpectedMessage);

    // A hello given to the confirm handler is ignored and does not spend its token, so the count
    // stays at 1.
    const PairingMessage hello = phone.hello(token());
    EXPECT_EQ(service.handleConfirm(hello, phone.envelope(hello)), PairingService::ConfirmOutcome::ignored);
    EXPECT_EQ(service.outstandingTokenCount(), 1);
}

TEST_F(PairingServiceTest, OnlyAVerifiedConfirmFromTheUnconfirmedXWingPeerCounts)
{
    const auto accept = std::get<PairingMessage::Accept>(answer(phone.hello(token())).message);
    const QByteArray hash = *accept.transcriptHash;
    const auto other = crypto::Ed25519PrivateKey::generate();

    // A second phone pairs without X-Wing, so the store holds one peer with a transcript hash to
    // confirm and one without.
    PairingPhone classicPhone;
    const PairingMessage classicHello = classicPhone.hello(token(), false);
    (void)service.handleHello(classicHello, classicPhone.envelope(classicHello), macSigningKey, macAgreementKey);
    const PairingMessage classicConfirm = classicPhone.confirm(QByteArray(32, 'h'));

    PairingMessage namingOther = phone.confirm(hash);
    std::get<PairingMessage::Confirm>(namingOther.message).deviceID = classicPhone.id;

    const QList<PairingPeer> before = trust.allPeers();
    using Outcome = PairingService::ConfirmOutcome;
    // In order: a signature by a foreign key, an id that is not the sender's, a sender and id that
    // match but name the classic peer, and the classic peer's own confirm. That peer has no stored
    // transcript hash, so there is nothing for its confirm to match.
    EXPECT_EQ(service.handleConfirm(phone.confirm(hash), phone.envelope(phone.confirm(hash), &other)), Outcome::ignored);
    EXPECT_EQ(service.handleConfirm(namingOther, phone.envelope(namingOther)), Outcome::ignored);
    EXPECT_EQ(service.handleConfirm(namingOther, classicPhone.envelope(namingOther)), Outcome::ignored);
    EXPECT_EQ(service.handleConfirm(classicConfirm, classicPhone.envelope(classicConfirm)), Outcome::ignored);
    EXPECT_EQ(trust.allPeers(), before);

    // A verified confirm with the wrong hash is reported as a mismatch, unlike the ignored ones,
    // and leaves the peer unconfirmed. The right hash still succeeds afterwards.
    const PairingMessage wrongHash = phone.confirm(QByteArray(32, 'x'));
    EXPECT_EQ(service.handleConfirm(wrongHash, phone.envelope(wrongHash)), Outcome::mismatch);
    EXPECT_EQ(trust.allPeers(), before);

    EXPECT_EQ(service.handleConfirm(phone.confirm(hash), phone.envelope(phone.confirm(hash))), Outcome::confirmed);
    const QList<PairingPeer> confirmed = trust.allPeers();
    // Once confirmed, neither a repeat nor another hash changes anything.
    EXPECT_EQ(service.handleConfirm(phone.confirm(hash), phone.envelope(phone.confirm(hash))), Outcome::ignored);
    EXPECT_EQ(service.handleConfirm(wrongHash, phone.envelope(wrongHash)), Outcome::ignored);
    EXPECT_EQ(trust.allPeers(), confirmed);
}

} // namespace
