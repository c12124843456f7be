/*
 * Checks the DER encoders against fixed bytes, then checks whole generated identities with
 * independent readers: the openssl program, the OpenSSL library and GnuTLS. The encoder cases use
 * fixed inputs, so any changed byte shows. The identity cases generate real keys at a fixed time
 * and pass certificates to the program through files in a temporary directory. The last case feeds
 * the decoder items that parse in part or mix two identities, and expects each to be refused.
 */
#include "QuillmarNetworking/Transport/TransportCertificate.h"
#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gnutls/gnutls.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>

#include <thread>

namespace quillmar::transport {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// `openssl` with `arguments`; its standard output, or a failed test.
QByteArray openssl(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        ADD_FAILURE() << "openssl is not installed";
        return {};
    }
    // A run gets 30 seconds. Timeouts and non-zero exits are recorded as failures but do not stop
    // the caller, which still receives whatever was printed. The error output goes into the
    // failure message.
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

TEST(TransportCertificate, ObjectIdentifiersAreTheTabledBytesMadeOnce)
{
    const std::pair<const QByteArray& (*)(), const char*> table[] = {
        {oid::ecPublicKey, "06072A8648CE3D0201"},        {oid::prime256v1, "06082A8648CE3D030107"},
        {oid::ecdsaWithSHA256, "06082A8648CE3D040302"},  {oid::commonName, "0603550403"},
        {oid::basicConstraints, "0603551D13"},           {oid::keyUsage, "0603551D0F"},
        {oid::extKeyUsage, "0603551D25"},                {oid::serverAuth, "06082B06010505070301"},
        {oid::subjectAltName, "0603551D11"},
    };
    // Two threads race to the first reads; every read answers the same object.
    const QByteArray* seen[2][9] = {};
    std::thread racers[2];
    // The index t is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own row of seen, so no lock is needed, and the rows are compared
    // after both joins.
    for (int t = 0; t < 2; ++t)
        racers[t] = std::thread([&, t] {
            for (int i = 0; i < 9; ++i)
                seen[t][i] = &table[i].first();
        });
    for (auto& racer : racers)
        racer.join();
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(table[i].first(), hex(table[i].second)) << table[i].second;
        EXPECT_EQ(seen[0][i], seen[1][i]);
    }
    EXPECT_EQ(der::firstByte(QByteArray()), std::nullopt);
    EXPECT_EQ(der::firstByte(QByteArray(QByteArray(1, '\x04') + QByteArray(64, 'x'))), quint8(0x04));
    // Lengths up to 0x7F take one byte. From 0x80 on, the first byte is 0x80 plus the number of
    // length bytes that follow: 0x80 becomes 81 80, and 0x1234 becomes 82 12 34.
    EXPECT_EQ(der::encodeLength(0x7F), hex("7F"));
    EXPECT_EQ(der::encodeLength(0x80), hex("8180"));
    EXPECT_EQ(der::encodeLength(0x1234), hex("821234"));
}

TEST(TransportCertificate, FieldsAreWrittenByteForByte)
{
    // The lengths nest from the inside out: 5 bytes of identifier plus 2 + 8 of text make 0x0F,
    // the sequence around them makes 0x11, the set makes 0x13, and the outer header brings the
    // total to 21.
    EXPECT_EQ(encodeName(QStringLiteral("Quillmar")), hex("30133111300F060355040" "30C08") + QByteArray("Quillmar"));
    EXPECT_EQ(encodeName(QStringLiteral("Quillmar")).size(), 21);

    struct Serial {
        const char* random;
        const char* expected;
    };
    // The top bit of the 16 random bytes is cleared (FF becomes 7F), then leading zero bytes are
    // dropped. One zero stays when the next byte is 0x80 or more, as in the second row, because a
    // DER integer starting with a set bit would be negative. The last row shrinks to a single
    // byte.
    const Serial serials[] = {
        {"007F0102030405060708090A0B0C0D0E", "020F7F0102030405060708090A0B0C0D0E"},
        {"00807F02030405060708090A0B0C0D0E", "02100080" "7F02030405060708090A0B0C0D0E"},
        {"FF0102030405060708090A0B0C0D0E0F", "02107F0102030405060708090A0B0C0D0E0F"},
        {"0000000000000000000000000000007F", "02017F"},
    };
    for (const Serial& serial : serials)
        EXPECT_EQ(encodeSerial(hex(serial.random)), hex(serial.expected)) << serial.random;

    const Date created = Date::fromDateTime(QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3), Qt::UTC));
    // The literal is split after \x0F because a hex escape would otherwise swallow the digits of
    // the year. 0x18 is the time tag and 0x0F the 15 characters that follow.
    EXPECT_EQ(generalizedTime(created.addingSeconds(-3600)), QByteArray("\x18\x0F" "20261216000203Z"));
    // 315,360,000 seconds are 3650 days, not ten calendar years. The leap days of 2028, 2032 and
    // 2036 move the end from 16 to 13 December.
    EXPECT_EQ(generalizedTime(created.addingSeconds(315'360'000)), QByteArray("\x18\x0F" "20361213010203Z"));

    const QByteArray point = QByteArray(1, '\x04') + QByteArray(64, '\x11');
    const auto info = encodeSubjectPublicKeyInfo(point);
    ASSERT_TRUE(info);
    // 91 is a 2-byte header plus 0x59 (89): 21 bytes of algorithm and 68 of bit string. The bit
    // string holds a zero byte for unused bits and the 65-byte point.
    EXPECT_EQ(info->size(), 91);
    EXPECT_TRUE(info->startsWith(hex("3059301306072A8648CE3D020106082A8648CE3D030107034200")));
    EXPECT_EQ(spkiHashOfPoint(point), QCryptographicHash::hash(*info, QCryptographicHash::Sha256));
    // Each refused point breaks one rule only: the first has the right 65 bytes but starts with
    // 02, the second starts with 04 but has 33 bytes.
    EXPECT_FALSE(encodeSubjectPublicKeyInfo(QByteArray(QByteArray(1, '\x02') + QByteArray(64, '\x11'))));
    EXPECT_FALSE(encodeSubjectPublicKeyInfo(QByteArray(QByteArray(1, '\x04') + QByteArray(32, '\x11'))));

    const QByteArray tbs = buildTBSCertificate({QStringLiteral("Quillmar"), point, QByteArray(16, '\x01'), created});
    // The four extensions take 17 + 16 + 21 + 27 = 81 bytes, which is 0x51, and the wrapper around
    // that sequence is 0x53. Comparing the tail of the certificate body fixes their order and
    // shows that nothing follows them. Only the first two carry the critical marker 0101FF.
    const QByteArray extensions = hex("A3533051"
                                      "300F0603551D130101FF04053003010100"
                                      "300E0603551D0F0101FF0404030201A0"
                                      "30130603551D25040C300A06082B06010505070301"
                                      "30190603551D1104123010820E") +
                                  QByteArray("quillmar.local");
    EXPECT_TRUE(tbs.endsWith(extensions));
}

class TransportIdentityTest : public ::testing::Test {
protected:
    // Returns openssl's readable dump of the certificate, not an encoded form. The file is closed
    // before the program starts, so that the other process sees all the bytes. A second call in
    // one test overwrites the same file.
    QByteArray pem(const QByteArray& der)
    {
        const QString path = dir.filePath(QStringLiteral("cert.der"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(der);
        file.close();
        return openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), path,
                        QStringLiteral("-text"), QStringLiteral("-noout")});
    }
    QTemporaryDir dir;
};

TEST_F(TransportIdentityTest, AGeneratedCertificateIsAValidSelfSignedP256Certificate)
{
    const Date now = Date::fromUnixSeconds(1'765'000'000.0);
    const TransportIdentity identity = TransportIdentityStore::generate(QStringLiteral("Quillmar"), now);
    const QString text = QString::fromUtf8(pem(identity.certificateDer));
    // These strings follow the layout openssl prints, spacing included, so they depend on the
    // installed program as well as on the certificate.
    EXPECT_THAT(text.toStdString(), ::testing::HasSubstr("Version: 3 (0x2)"));
    EXPECT_THAT(text.toStdString(), ::testing::HasSubstr("Issuer: CN = Quillmar"));
    EXPECT_THAT(text.toStdString(), ::testing::HasSubstr("Subject: CN = Quillmar"));
    EXPECT_THAT(text.toStdString(), ::testing::HasSubstr("DNS:quillmar.local"));
    EXPECT_THAT(text.toStdString(), ::testing::HasSubstr("ASN1 OID: prime256v1"));
    const qsizetype basic = text.indexOf(u"X509v3 Basic Constraints: critical");
    const qsizetype usage = text.indexOf(u"X509v3 Key Usage: critical");
    const qsizetype extended = text.indexOf(u"X509v3 Extended Key Usage");
    const qsizetype alt = text.indexOf(u"X509v3 Subject Alternative Name");
    // indexOf gives -1 for a missing heading. Requiring the first above zero and each next one
    // larger therefore proves that all four are present and in order.
    EXPECT_TRUE(basic > 0 && basic < usage && usage < extended && extended < alt) << text.toStdString();

    // The signature verifies with the certificate's own key; the hash is over its SPKI.
    const auto* cursor = reinterpret_cast<const unsigned char*>(identity.certificateDer.constData());
    // d2i_X509 moves the pointer it is given, which is why it gets cursor and not the array's own
    // pointer. The unique_ptr frees the certificate even when the assertion below leaves the test
    // early.
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, long(identity.certificateDer.size())), &X509_free);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
    // Starting from null makes i2d_X509_PUBKEY allocate the buffer. The bytes are copied into
    // spkiBytes before OPENSSL_free releases it.
    unsigned char* spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
    const QByteArray spkiBytes(reinterpret_cast<const char*>(spki), length);
    OPENSSL_free(spki);
    EXPECT_EQ(identity.spkiHash, QCryptographicHash::hash(spkiBytes, QCryptographicHash::Sha256));
    EXPECT_EQ(spkiHash(identity.certificateDer), identity.spkiHash);

    // The stored item reads back to the same identity.
    const TransportIdentity back = TransportIdentityStore::decodeItem(TransportIdentityStore::encodeItem(identity));
    EXPECT_EQ(back.certificateDer, identity.certificateDer);
    EXPECT_EQ(back.spkiHash, identity.spkiHash);
    // A plain truth check keeps the private key bytes out of the failure message, where EXPECT_EQ
    // would print its operands.
    EXPECT_TRUE(back.privateKeyPkcs8 == identity.privateKeyPkcs8);
}

// The QUIC listener's TLS stack takes the certificate and the PKCS#8 key as they are stored,
// and `openssl verify` accepts the certificate as its own issuer.
TEST_F(TransportIdentityTest, GnuTLSLoadsTheIdentityAndOpenSSLVerifiesIt)
{
    const TransportIdentity identity =
        TransportIdentityStore::generate(QStringLiteral("Quillmar"), Date::fromUnixSeconds(1'765'000'000.0));
    gnutls_certificate_credentials_t credentials = nullptr;
    ASSERT_EQ(gnutls_certificate_allocate_credentials(&credentials), GNUTLS_E_SUCCESS);
    // gnutls_datum_t has a non-const pointer and owns nothing, hence the casts. Both datums point
    // into identity, which must outlive the load call.
    gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.certificateDer.constData())),
                               unsigned(identity.certificateDer.size())};
    gnutls_datum_t key{const_cast<unsigned char*>(identity.privateKeyPkcs8.data()), unsigned(identity.privateKeyPkcs8.size())};
    const int loaded = gnutls_certificate_set_x509_key_mem2(credentials, &certificate, &key, GNUTLS_X509_FMT_DER, nullptr, 0);
    // Errors are negative and success may be above zero, so the check is not for equality. It does
    // not stop the test, so the credentials are still freed.
    EXPECT_GE(loaded, 0) << gnutls_strerror(loaded);
    gnutls_certificate_free_credentials(credentials);

    const QString der = dir.filePath(QStringLiteral("verify.der"));
    const QString pemPath = dir.filePath(QStringLiteral("verify.pem"));
    QFile file(der);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(identity.certificateDer);
    file.close();
    // The certificate is rewritten as PEM, the form in which the verify step below reads it, both
    // as the authority and as the certificate to check.
    openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), der,
             QStringLiteral("-out"), pemPath});
    // Checked at the certificate's own time: it is valid from an hour before it was made.
    const QByteArray verdict = openssl({QStringLiteral("verify"), QStringLiteral("-attime"), QStringLiteral("1765000000"),
                                        QStringLiteral("-CAfile"), pemPath, pemPath});
    EXPECT_THAT(verdict.toStdString(), ::testing::HasSubstr(": OK"));
}

TEST_F(TransportIdentityTest, ItemsThatAreNoP256IdentityAreRefused)
{
    const QString key = dir.filePath(QStringLiteral("rsa.key"));
    const QString cert = dir.filePath(QStringLiteral("rsa.der"));
    // The -nodes option leaves the key unencrypted, so openssl asks for no passphrase, which would
    // stall this unattended run.
    openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=rsa"), QStringLiteral("-keyout"), key,
             QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), cert, QStringLiteral("-days"),
             QStringLiteral("1")});
    QFile file(cert);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rsa = file.readAll();
    // A well-formed certificate with another key type and bytes that are no certificate at all
    // give the same empty result, not an exception.
    EXPECT_EQ(spkiHash(rsa), std::nullopt);
    EXPECT_EQ(spkiHash(QByteArray("not a certificate")), std::nullopt);

    const Date now = Date::fromUnixSeconds(1'765'000'000.0);
    const TransportIdentity one = TransportIdentityStore::generate(QStringLiteral("Quillmar"), now);
    const TransportIdentity other = TransportIdentityStore::generate(QStringLiteral("Quillmar"), now);
    // Both halves of mixed are valid P-256 material, but from different key pairs. Refusing it
    // takes a comparison of the private key with the certificate, not just a parse of each.
    TransportIdentity mixed = one;
    mixed.privateKeyPkcs8 = other.privateKeyPkcs8;
    TransportIdentity rsaItem = one;
    rsaItem.certificateDer = rsa;
    const QByteArray items[] = {
        QByteArray("not json"),
        QByteArray(R"({"certificate":"AAAA"})"),
        TransportIdentityStore::encodeItem(rsaItem),
        TransportIdentityStore::encodeItem(mixed),
    };
    for (const QByteArray& item : items)
        EXPECT_THROW((void)TransportIdentityStore::decodeItem(item), Error) << item.left(40).toStdString();
}

} // namespace
} // namespace quillmar::transport
