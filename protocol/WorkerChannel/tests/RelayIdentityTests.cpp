// The worker's relay identity: the blob, the channel id and context, and the channel key.

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace {

QByteArray key(char fill) { return QByteArray(32, fill); }

QJsonObject blobObject(const QString& blob)
{
    return QJsonDocument::fromJson(QByteArray::fromBase64(blob.toLatin1())).object();
}

QString blobOf(const QByteArray& json) { return QString::fromLatin1(json.toBase64()); }

TEST(RelayIdentity, BlobHoldsItsMembersAndReadsBack)
{
    const QString plain = WorkerChannelCodec::relayIdentityEnvValue(QStringLiteral("w-a"), key(1), key(2),
                                                                    QStringLiteral("tok:worker:w-a"), key(3), key(4),
                                                                    std::nullopt, std::nullopt);
    EXPECT_EQ(blobObject(plain).size(), 6);
    const QString full = WorkerChannelCodec::relayIdentityEnvValue(QStringLiteral("w-a"), key(1), key(2),
                                                                   QStringLiteral("tok:worker:w-a"), key(3), key(4),
                                                                   key(5), QByteArrayView(key(6)));
    const QJsonObject object = blobObject(full);
    EXPECT_EQ(object.size(), 8);
    EXPECT_FALSE(full.contains(u'\n'));
    const QList<std::pair<QStringView, char>> keys{
        {RelayIdentityField::workerAgreementKey, 1}, {RelayIdentityField::macAgreementKey, 2},
        {RelayIdentityField::workerSigningKey, 3},   {RelayIdentityField::macSigningKey, 4},
        {RelayIdentityField::rootSigningKey, 5},     {RelayIdentityField::breakGlassKey, 6}};
    for (const auto& [name, fill] : keys) {
        const QString text = object.value(name).toString();
        EXPECT_EQ(text.size(), 44) << name.toString().toStdString();
        EXPECT_TRUE(text.endsWith(u'='));
        EXPECT_EQ(QByteArray::fromBase64(text.toLatin1()), key(fill));
    }

    const RelayIdentity read = RelayIdentity::read(full);
    EXPECT_EQ(read.channel, QStringLiteral("w-a"));
    EXPECT_EQ(read.pairingToken, QStringLiteral("tok:worker:w-a"));
    EXPECT_EQ(read.workerAgreementKey.toByteArray(), key(1));
    EXPECT_EQ(read.macSigningKey, key(4));
    EXPECT_EQ(read.rootSigningKey, key(5));
    ASSERT_TRUE(read.breakGlassKey);
    EXPECT_EQ(read.breakGlassKey->toByteArray(), key(6));
    EXPECT_FALSE(RelayIdentity::read(plain).breakGlassKey);
}

TEST(RelayIdentity, StrictReadRefusesWhatIsNotABlob)
{
    const QString tokenWithSlash = QStringLiteral("a/b:worker:w-a");
    const QString good = WorkerChannelCodec::relayIdentityEnvValue(QStringLiteral("w-a"), key(1), key(2), tokenWithSlash,
                                                                   key(3), key(4), std::nullopt, QByteArrayView(key(6)));
    const QByteArray json = QByteArray::fromBase64(good.toLatin1());
    QByteArray escaped = json;
    escaped.replace("/", "\\/");
    EXPECT_EQ(RelayIdentity::read(blobOf(escaped)).pairingToken, tokenWithSlash);
    EXPECT_EQ(RelayIdentity::read(good).pairingToken, tokenWithSlash);

    const auto replaced = [&json](const QByteArray& from, const QByteArray& to) {
        QByteArray changed = json;
        changed.replace(from, to);
        return blobOf(changed);
    };
    const QByteArray shortKey = QByteArray(31, 6).toBase64();
    const QList<std::pair<const char*, QString>> cases{
        {"line break inside", good.left(20) + u'\n' + good.mid(20)},
        {"padded with a space", good + u' '},
        {"unpadded", QString(good).remove(u'=')},
        {"a JSON list", blobOf("[\"w-a\"]")},
        {"an extra key", replaced("{", "{\"extra\":\"x\",")},
        {"a 31-byte break-glass key", replaced(key(6).toBase64(), shortKey)},
        {"a blank pairing token", replaced("a/b:worker:w-a", "  ")},
        {"a key that is not a text", replaced(QByteArray("\"") + key(2).toBase64() + '"', "7")},
        {"a missing member", blobOf(QByteArray(json).replace("\"channel\":\"w-a\",", ""))},
        {"not JSON", blobOf("{\"channel\":")},
    };
    for (const auto& [name, blob] : cases)
        EXPECT_THROW((void)RelayIdentity::read(blob), Error) << name;
}

TEST(RelayIdentity, ChannelIdAndContext)
{
    const QString channel = WorkerChannelCodec::makeChannelId();
    EXPECT_EQ(channel.size(), 38);
    EXPECT_TRUE(channel.startsWith(QStringLiteral("w-")));
    EXPECT_EQ(channel, channel.toLower());
    EXPECT_NE(channel, WorkerChannelCodec::makeChannelId());
    EXPECT_EQ(WorkerChannelCodec::sealingContext(QStringLiteral("T"), QStringLiteral("C")), QStringLiteral("T:worker:C"));
    EXPECT_EQ(WorkerChannelCodec::makeBreakGlassKey().size(), 32);
}

TEST(RelayIdentity, BothEndsOfAMintedWorkerShareOneKey)
{
    const crypto::X25519PrivateKey holderAgreement = crypto::X25519PrivateKey::fromRaw(key(21));
    const crypto::Ed25519PrivateKey holderSigning = crypto::Ed25519PrivateKey::fromRaw(key(22));
    const QByteArray holderAgreementPublic = holderAgreement.publicKey().rawRepresentation();
    const MintedRelayWorker minted = WorkerChannelCodec::mintRelayWorker(
        holderAgreementPublic, holderSigning.publicKey(), QStringLiteral("relay-token"), key(23));
    EXPECT_EQ(minted.sealingContext, QStringLiteral("relay-token:worker:") + minted.channel);

    const RelayIdentity worker = RelayIdentity::read(minted.identityBlob);
    EXPECT_EQ(worker.channel, minted.channel);
    EXPECT_EQ(worker.pairingToken, minted.sealingContext);
    EXPECT_EQ(crypto::Ed25519PrivateKey::fromRaw(worker.workerSigningKey.view()).publicKey(),
              minted.workerSigningPublicKey);
    ASSERT_TRUE(worker.breakGlassKey);
    EXPECT_TRUE(*worker.breakGlassKey == minted.breakGlassKey);

    // The holder derives its sealer from its own private key and what it kept of the worker.
    const link::PayloadSealer holderSealer = link::PayloadSealer::initAgreementKeys(
        holderAgreement, crypto::X25519PublicKey::fromRaw(minted.workerAgreementPublicKey), minted.sealingContext);
    const SealedWorkerFrame up = WorkerChannelCodec::seal(
        "report", worker.channel, WorkerChannelRole::worker, 1, Date::fromUnixSeconds(1'700'000'000),
        worker.channelSealer(), crypto::Ed25519PrivateKey::fromRaw(worker.workerSigningKey.view()));
    EXPECT_EQ(WorkerChannelCodec::open(up, holderSealer, minted.workerSigningPublicKey, WorkerChannelRole::worker,
                                       minted.channel, 0),
              WorkerChannelCodec::Opened(QByteArray("report")));
    const SealedWorkerFrame down = WorkerChannelCodec::seal("command", minted.channel, WorkerChannelRole::mac, 1,
                                                            Date::fromUnixSeconds(1'700'000'001), holderSealer, holderSigning);
    EXPECT_EQ(WorkerChannelCodec::open(down, worker.channelSealer(), worker.macSigningKey, WorkerChannelRole::mac,
                                       worker.channel, 0),
              WorkerChannelCodec::Opened(QByteArray("command")));

    // The break-glass sealer reaches the worker without the agreement keys.
    const link::PayloadSealer glass = WorkerChannelCodec::breakGlassSealer(minted.breakGlassKey.view());
    const SealedWorkerFrame rescue = WorkerChannelCodec::seal("hi", minted.channel, WorkerChannelRole::supervisor, 2,
                                                              Date::fromUnixSeconds(1'700'000'002), glass, holderSigning);
    EXPECT_EQ(WorkerChannelCodec::open(rescue, WorkerChannelCodec::breakGlassSealer(worker.breakGlassKey->view()),
                                       holderSigning.publicKey(), WorkerChannelRole::supervisor, worker.channel, 0),
              WorkerChannelCodec::Opened(QByteArray("hi")));
    EXPECT_THROW((void)WorkerChannelCodec::breakGlassSealer(QByteArray(31, 1)), link::ProtocolError);

    // A second worker of the same holder shares only the holder's members.
    const MintedRelayWorker second = WorkerChannelCodec::mintRelayWorker(
        holderAgreementPublic, holderSigning.publicKey(), QStringLiteral("relay-token"), key(23));
    const QJsonObject a = blobObject(minted.identityBlob);
    const QJsonObject b = blobObject(second.identityBlob);
    for (const QString& name : a.keys()) {
        const bool shared = name == RelayIdentityField::macAgreementKey || name == RelayIdentityField::macSigningKey ||
                            name == RelayIdentityField::rootSigningKey;
        EXPECT_EQ(a.value(name) == b.value(name), shared) << name.toStdString();
    }
}

} // namespace
} // namespace quillmar::tests
