/*
 * Pins how a machine's pairing identity is written, turned into keys and named. Identity records
 * go through encodeJson and decodeJson and are compared as exact text. Raw key bytes go through
 * makeCompanionIdentity, and the resulting keys are put to real use in signing and in agreeing on
 * a shared secret. Unusable signing bytes throw there, while unusable agreement bytes leave an
 * empty public key. The last tests follow the fallback from pretty host name to plain host name to
 * a fixed text.
 */
#include "QuillmarNetworking/Pairing/CompanionIdentity.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::networking;
using quillmar::crypto::Ed25519PrivateKey;
using quillmar::crypto::SecureRandom;
using quillmar::crypto::X25519PrivateKey;
using quillmar::crypto::X25519PublicKey;
using quillmar::crypto::verifyEd25519;

namespace {

const QUuid kIdentityMachine = QUuid::fromString(QStringLiteral("6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B"));
const QUuid kDevice = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3"));

QByteArray bytesOf(char value) { return QByteArray(32, value); }

TEST(IdentityRecordCoding, WritesSortedKeysUpperCaseUuidsAndStandardBase64)
{
    // 0xFB bytes make "+" and "/" in standard base64, which base64url would write otherwise.
    const IdentityRecord record{kIdentityMachine, kDevice, QByteArray(32, '\xfb'), QByteArray(32, '\xff')};
    // Three 0xFB bytes encode to "+/v7" and three 0xFF bytes to "////". 32 bytes leave two over
    // after ten groups of three, so each text also ends in one "=", which must be kept.
    const QByteArray signing = QByteArray(32, '\xfb').toBase64();
    const QByteArray agreement = QByteArray(32, '\xff').toBase64();
    EXPECT_EQ(encodeJson(record), "{\"agreementKeyRaw\":\"" + agreement
                                      + "\",\"deviceID\":\"0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3\","
                                        "\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\",\"signingKeyRaw\":\""
                                      + signing + "\"}");
    EXPECT_EQ(decodeJson<IdentityRecord>(encodeJson(record)), record);

    IdentityRecord older = record;
    older.agreementKeyRaw.reset();
    // An unset agreement key must leave the member out altogether, not write null, and the shorter
    // record must still decode to an equal one.
    EXPECT_FALSE(encodeJson(older).contains("agreementKeyRaw"));
    EXPECT_EQ(decodeJson<IdentityRecord>(encodeJson(older)), older);
}

TEST(IdentityRecordCoding, ReadsLowerCaseUuids)
{
    const QByteArray json = "{\"deviceID\":\"0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3\","
                            "\"machineID\":\"6f1c2b3a-1d2e-4f50-8a9b-0c1d2e3f4a5b\",\"signingKeyRaw\":\""
                            + bytesOf(1).toBase64() + "\"}";
    const auto record = decodeJson<IdentityRecord>(json);
    EXPECT_EQ(record.machineID, kIdentityMachine);
    EXPECT_EQ(record.deviceID, kDevice);
    EXPECT_EQ(record.agreementKeyRaw, std::nullopt);
}

TEST(IdentityRecordCoding, RefusesRecordsThatDoNotDecode)
{
    const QByteArray key = bytesOf(1).toBase64();
    // In order: no deviceID, no signingKeyRaw, a malformed UUID, text that is not base64, a number
    // where the optional agreement key belongs, and input that is not JSON. The optional member
    // may be absent, but when present it must have the right type.
    const QByteArray rows[] = {
        "{\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\",\"signingKeyRaw\":\"" + key + "\"}",
        "{\"deviceID\":\"0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3\",\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\"}",
        "{\"deviceID\":\"not-a-uuid\",\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\",\"signingKeyRaw\":\"" + key + "\"}",
        "{\"deviceID\":\"0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3\",\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\","
        "\"signingKeyRaw\":\"@@not base64@@\"}",
        "{\"deviceID\":\"0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3\",\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\","
        "\"signingKeyRaw\":\"" + key + "\",\"agreementKeyRaw\":7}",
        "not json",
    };
    for (const QByteArray& json : rows)
        EXPECT_THROW((void)decodeJson<IdentityRecord>(json), DecodingError) << json.toStdString();
}

TEST(CompanionKeys, SignaturesVerifyOnlyWithTheirKeyAndMessage)
{
    const Ed25519PrivateKey other = Ed25519PrivateKey::generate();
    const CompanionIdentity identity =
        makeCompanionIdentity(kIdentityMachine, kDevice, SecureRandom::bytes(32), SecureRandom::bytes(32), QStringLiteral("Mac"));
    ASSERT_EQ(identity.signer.rawRepresentation.size(), 32);
    ASSERT_EQ(identity.signingPublicKey.size(), 32);

    // signingKey() builds the key from the raw bytes and returns an optional, so it has to be
    // checked before the dereference below.
    const auto signer = identity.signer.signingKey();
    ASSERT_TRUE(signer.has_value());
    const QByteArray signature = signer->sign("envelope");
    EXPECT_EQ(signature.size(), 64);
    EXPECT_TRUE(verifyEd25519(identity.signingPublicKey, "envelope", signature));
    EXPECT_FALSE(verifyEd25519(identity.signingPublicKey, "envelopE", signature));
    EXPECT_FALSE(verifyEd25519(other.publicKey(), "envelope", signature));

    // Raw bytes one short or one long give no key instead of being padded or cut.
    EXPECT_FALSE(RawSigningKey{QByteArray(31, 'k')}.signingKey().has_value());
    EXPECT_FALSE(RawSigningKey{QByteArray(33, 'k')}.signingKey().has_value());
    EXPECT_EQ(identity.signer.signingKey()->publicKey(), identity.signingPublicKey);
    EXPECT_THROW((void)makeCompanionIdentity(kIdentityMachine, kDevice, bytesOf(9).left(31), bytesOf(1), QStringLiteral("Mac")),
                 crypto::CryptoError);
}

TEST(CompanionKeys, TwoIdentitiesAgreeOnOneSecret)
{
    const auto make = [] {
        return makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), SecureRandom::bytes(32),
                                     SecureRandom::bytes(32), QStringLiteral("Mac"));
    };
    const CompanionIdentity mine = make();
    const CompanionIdentity theirs = make();
    ASSERT_EQ(mine.agreementPublicKey.size(), 32);
    // Each side combines its own private key with the other's public key. X25519 gives both the
    // same 32 bytes, though neither private key is exchanged.
    const QByteArray ours = X25519PrivateKey::fromRaw(mine.agreementPrivateRaw)
                                .derive(X25519PublicKey::fromRaw(theirs.agreementPublicKey))
                                .toByteArray();
    const QByteArray theirsSecret = X25519PrivateKey::fromRaw(theirs.agreementPrivateRaw)
                                        .derive(X25519PublicKey::fromRaw(mine.agreementPublicKey))
                                        .toByteArray();
    EXPECT_EQ(ours.size(), 32);
    EXPECT_EQ(ours, theirsSecret);
    EXPECT_THROW((void)X25519PublicKey::fromRaw(QByteArray(5, 'x')), crypto::CryptoError);
}

TEST(CompanionKeys, AgreementBytesThatFormNoKeyGiveAnEmptyPublicKey)
{
    // Lengths 0, 31 and 33 all miss the required 32. Nothing is thrown here, so a caller has to
    // notice the empty public key; the private bytes are kept just as given.
    for (const QByteArray& raw : {QByteArray(), QByteArray(31, 'a'), QByteArray(33, 'a')}) {
        const CompanionIdentity identity =
            makeCompanionIdentity(kIdentityMachine, kDevice, SecureRandom::bytes(32), raw, QStringLiteral("Mac"));
        EXPECT_TRUE(identity.agreementPublicKey.isEmpty()) << raw.size();
        EXPECT_EQ(identity.agreementPrivateRaw, raw);
    }
}

TEST(MachineName, PrettyNameElseHostNameElseLinuxComputer)
{
    // The third row is the subtle one: a pretty name of two spaces counts as absent, so the host
    // name wins.
    const struct {
        QString pretty;
        QString host;
        QString expected;
    } rows[] = {
        {QStringLiteral("Ada's Workstation"), QStringLiteral("ada-ws"), QStringLiteral("Ada's Workstation")},
        {QString(), QStringLiteral("ada-ws"), QStringLiteral("ada-ws")},
        {QStringLiteral("  "), QStringLiteral("ada-ws"), QStringLiteral("ada-ws")},
        {QString(), QString(), QStringLiteral("Linux computer")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(machineNameFrom(row.pretty, row.host), row.expected);
}

TEST(MachineName, ReadsThePrettyNameOfAMachineInfoFile)
{
    QTemporaryDir dir;
    // The value may stand in double quotes with backslash escapes, in single quotes or bare. The
    // first row puts another key ahead of it, so the reader must look past the first line. A file
    // without the key gives an empty name.
    const struct {
        QByteArray contents;
        QString expected;
    } rows[] = {
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Blue\\\" Laptop\"\n", QStringLiteral("Ada's \"Blue\" Laptop")},
        {"PRETTY_HOSTNAME='Büro'\n", QStringLiteral("Büro")},
        {"PRETTY_HOSTNAME=plain\n", QStringLiteral("plain")},
        {"CHASSIS=desktop\n", QString()},
    };
    for (const auto& row : rows) {
        QFile file(dir.filePath(QStringLiteral("machine-info")));
        // The rows reuse one file name, so Truncate clears the former contents, and closing
        // flushes the bytes before prettyHostName opens the path itself.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.contents);
        file.close();
        EXPECT_EQ(prettyHostName(file.fileName()), row.expected) << row.contents.toStdString();
    }
    EXPECT_EQ(prettyHostName(dir.filePath(QStringLiteral("missing"))), QString());
    // The real name depends on the computer running the test, so the check is just that there is
    // one.
    EXPECT_FALSE(hostMachineName().isEmpty());
}

} // namespace
