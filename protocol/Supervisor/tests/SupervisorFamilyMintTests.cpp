// The family mint: what a family holds, how its tokens are drawn, and a worker minted for a
// supervisor whose frames open with that supervisor's keys.

#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace {

// Derives the public half of a raw X25519 private key, so a test can match a private key held on
// one side with the public key handed to the other.
QByteArray agreementPublic(QByteArrayView privateKey)
{
    return crypto::X25519PrivateKey::fromRaw(privateKey).publicKey().rawRepresentation();
}
QByteArray signingPublic(QByteArrayView privateKey) { return crypto::Ed25519PrivateKey::fromRaw(privateKey).publicKey(); }

// Accepts exactly 43 characters of the URL-safe base64 alphabet; the anchors make a longer token
// or one with "=" padding fail.
bool isToken(const QString& token)
{
    return QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch();
}

TEST(SupervisorFamilyMint, FamilyHoldsOneWorkerUnderItsKeys)
{
    const QList<SupervisorPeer> peers{{QUuid::createUuid(), QStringLiteral("Phone"), QByteArray(32, 1),
                                       QByteArray(32, 2), std::nullopt}};
    // Root key absent or given, crossed with relay token absent or given: four families, each put
    // through the same checks.
    for (const std::optional<QByteArray>& root : {std::optional<QByteArray>(), std::optional(QByteArray(32, 9))}) {
        for (const std::optional<QString>& token : {std::optional<QString>(), std::optional(QStringLiteral("given"))}) {
            const SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), peers,
                                                                                   root, token);
            const SupervisorIdentity& identity = family.identity;
            // A given relay token is kept as it is; without one, the mint draws its own.
            if (token)
                EXPECT_EQ(identity.relayToken, *token);
            else
                EXPECT_TRUE(isToken(identity.relayToken));
            // The pairing token is drawn even when the relay token is given, and it must not fall
            // back to the relay token.
            EXPECT_TRUE(isToken(identity.pairingToken));
            EXPECT_NE(identity.pairingToken, identity.relayToken);
            EXPECT_EQ(identity.machineName, QStringLiteral("beta-box"));
            EXPECT_EQ(identity.peers, peers);
            // The grant returned beside the identity is the same one the identity lists, and the
            // list holds nothing else.
            EXPECT_EQ(identity.workers, QList<SupervisorWorkerGrant>{family.workerGrant});
            EXPECT_EQ(identity.rootSigningKey, root);
            EXPECT_EQ(SupervisorIdentity::fromEnvValue(family.identityEnvValue), identity);

            // Two characters for "w-" plus 36 for a hyphenated UUID make 38, the shape
            // makeChannelId gives.
            EXPECT_EQ(family.workerChannel.size(), 38);
            EXPECT_TRUE(family.workerChannel.startsWith(QStringLiteral("w-")));
            EXPECT_EQ(family.workerChannel, family.workerChannel.toLower());
            EXPECT_EQ(family.workerGrant.channel, family.workerChannel);
            // Fatal, because the key is dereferenced further down.
            ASSERT_TRUE(family.workerGrant.breakGlassKey);

            const RelayIdentity relay = RelayIdentity::read(family.workerRelayIdentityEnvValue);
            EXPECT_EQ(relay.channel, family.workerChannel);
            // The worker's pairing token is not the supervisor's: it is the sealing context of its
            // channel. With relay token "given" it reads "given:worker:w-...".
            EXPECT_EQ(relay.pairingToken, identity.relayToken + QStringLiteral(":worker:") + family.workerChannel);
            EXPECT_EQ(relay.rootSigningKey, root);
            // The worker's private keys travel in its blob and the grant carries only their public
            // halves, so each pair must belong together.
            EXPECT_EQ(agreementPublic(relay.workerAgreementKey.view()), family.workerGrant.workerAgreementKey);
            EXPECT_EQ(signingPublic(relay.workerSigningKey.view()), family.workerGrant.workerSigningKey);
            // In the other direction the worker gets the supervisor's public keys, derived here
            // from the private ones in the identity.
            EXPECT_EQ(relay.macAgreementKey, agreementPublic(identity.agreementPrivateKey.view()));
            EXPECT_EQ(relay.macSigningKey, signingPublic(identity.signingPrivateKey.view()));
            ASSERT_TRUE(relay.breakGlassKey);
            EXPECT_EQ(relay.breakGlassKey->toByteArray(), *family.workerGrant.breakGlassKey);
        }
    }
}

TEST(SupervisorFamilyMint, TwoFamiliesShareNothing)
{
    const auto a = SupervisorFamilyMint::mint(QStringLiteral("a"), {});
    const auto b = SupervisorFamilyMint::mint(QStringLiteral("b"), {});
    EXPECT_NE(a.identity.machineID, b.identity.machineID);
    // Within one family, too, the machine and the device have separate ids.
    EXPECT_NE(a.identity.machineID, a.identity.deviceID.rawValue());
    EXPECT_NE(a.identity.deviceID, b.identity.deviceID);
    EXPECT_NE(a.identity.signingPrivateKey, b.identity.signingPrivateKey);
    EXPECT_NE(a.identity.agreementPrivateKey, b.identity.agreementPrivateKey);
    EXPECT_NE(a.identity.relayToken, b.identity.relayToken);
    EXPECT_NE(a.identity.pairingToken, b.identity.pairingToken);
    EXPECT_NE(a.workerChannel, b.workerChannel);
    // Two absent keys would compare equal, so this also fails if neither family has a break-glass
    // key.
    EXPECT_NE(a.workerGrant.breakGlassKey, b.workerGrant.breakGlassKey);
    EXPECT_NE(a.workerGrant.workerSigningKey, b.workerGrant.workerSigningKey);
}

TEST(SupervisorFamilyMint, WorkerOpensFramesWithTheSupervisorsKeys)
{
    const SupervisorIdentity identity = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {}).identity;
    // A key one byte short or one byte long yields no worker. The other key is valid each time, so
    // each length check is tested by itself.
    EXPECT_FALSE(SupervisorFamilyMint::mintWorker(identity.relayToken, QByteArray(31, 1),
                                                  identity.signingPrivateKey.view(), std::nullopt));
    EXPECT_FALSE(SupervisorFamilyMint::mintWorker(identity.relayToken, identity.agreementPrivateKey.view(),
                                                  QByteArray(33, 1), std::nullopt));

    // Mints a further worker for an identity that already exists, using that identity's own keys
    // and relay token.
    const auto minted = SupervisorFamilyMint::mintWorker(identity.relayToken, identity.agreementPrivateKey.view(),
                                                         identity.signingPrivateKey.view(), identity.rootSigningKey);
    ASSERT_TRUE(minted);
    const auto& [grant, blob] = *minted;
    const RelayIdentity relay = RelayIdentity::read(blob);
    EXPECT_EQ(relay.channel, grant.channel);
    EXPECT_EQ(relay.macAgreementKey, agreementPublic(identity.agreementPrivateKey.view()));
    EXPECT_EQ(relay.macSigningKey, signingPublic(identity.signingPrivateKey.view()));

    // The worker seals and signs; the supervisor opens with its own agreement key and the
    // grant's public keys.
    const SealedWorkerFrame frame = WorkerChannelCodec::seal(
        "hello", relay.channel, WorkerChannelRole::worker, 1, Date::fromUnixSeconds(1.7e9), relay.channelSealer(),
        crypto::Ed25519PrivateKey::fromRaw(relay.workerSigningKey.view()));
    // The mirror of relay.channelSealer(): own private key with the other side's public key. Both
    // ends must also use the same context, which the worker reads from its pairing token and the
    // supervisor rebuilds from relay token and channel.
    const link::PayloadSealer supervisorSealer = WorkerChannelCodec::channelSealer(
        identity.agreementPrivateKey.view(), grant.workerAgreementKey,
        WorkerChannelCodec::sealingContext(identity.relayToken, grant.channel));
    const WorkerChannelCodec::Opened opened = WorkerChannelCodec::open(
        frame, supervisorSealer, grant.workerSigningKey, WorkerChannelRole::worker, grant.channel, 0);
    // Fatal, since std::get would throw if the result held another alternative.
    ASSERT_TRUE(std::holds_alternative<QByteArray>(opened));
    EXPECT_EQ(std::get<QByteArray>(opened), "hello");
}

} // namespace
} // namespace quillmar::tests
