/*
 * Runs the grant check against real Ed25519 signatures made by the openssl program and pins the
 * outcome for each input. The fixture holds two signers, one standing for the current tenure and
 * one for the account root, and signs the grant bytes before each test; its helper builds root
 * delegations that can be altered before or after signing. Two tables then vary the pinned keys,
 * incoming keys and endorsement. The remaining tests compare the project's own signer with openssl
 * and fix the refusal names and sentences that callers see.
 */
#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Authority/AuthorityGrantVerification.h"
#include "protocol/Authority/AuthorityRootDelegation.h"
#include "protocol/Authority/tests/OpensslSigner.h"
#include "protocol/Crypto/Ed25519.h"

#include <QSet>

#include <functional>

#include <gtest/gtest.h>

namespace quillmar::authority {
namespace {

namespace V = AuthorityGrantVerification;
using V::Outcome;
using V::Refusal;

const QString kChannel = QStringLiteral("chan-7f3a");
const QUuid kGrantTenure = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
// Differs from the grant's tenure in the first digit alone, as the other worker below does from
// the grant's worker.
const QUuid kOtherTenure = QUuid::fromString(QStringLiteral("1f8fad5b-d9cb-469f-a165-70867728950e"));
const WorkerID kGrantWorker(QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")));
const WorkerID kOtherWorker(QUuid::fromString(QStringLiteral("7ba7b810-9dad-11d1-80b4-00c04fd430c8")));
// The two halves have different filler, so a case that swaps them is a real change to the signed
// bytes.
const QByteArray kIncomingAgreement(32, '\xa1');
const QByteArray kIncomingSigning(32, '\x5b');

// Keys and signatures made by the openssl program over the bytes this unit produces.
class AuthorityGrantVerificationTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on the
        // keys and signature being present.
        ASSERT_TRUE(m_tenureSigner.isValid() && m_rootSigner.isValid());
        tenureKey = m_tenureSigner.publicKey();
        rootKey = m_rootSigner.publicKey();
        ASSERT_EQ(tenureKey.size(), 32);
        ASSERT_EQ(rootKey.size(), 32);
        // Covers the channel, the tenure and both incoming keys. The check has to rebuild these
        // same bytes from its own arguments, so a difference in one of them breaks the signature.
        tenureSignature = m_tenureSigner.sign(*AuthorityEndorsement::grantSigningBytes(kChannel, kGrantTenure, kIncomingAgreement, kIncomingSigning));
        ASSERT_EQ(tenureSignature.size(), 64);
    }

    // A delegation signed by the root, then altered by `change` (after signing).
    QByteArray delegation(const std::function<void(AuthorityRootDelegation&)>& before = {},
                          const std::function<void(AuthorityRootDelegation&)>& after = {})
    {
        // The signature starts empty, which does not matter to signing because the signed bytes
        // leave it out.
        AuthorityRootDelegation d{kGrantTenure, kGrantWorker, kIncomingAgreement, kIncomingSigning, 1'767'000'000'000, {}};
        if (before)
            before(d);
        // Edits made by the first callback are already in the signed bytes, so such a delegation
        // is truly signed but about something else. Edits by the second are not, so they break the
        // signature or replace it.
        d.signature = m_rootSigner.sign(*d.signingBytes());
        if (after)
            after(d);
        return *d.encode();
    }

    QByteArray tenureKey;
    QByteArray rootKey;
    QByteArray tenureSignature;

private:
    // GoogleTest builds a new fixture for each test, so the signers are not shared between tests.
    tests::OpensslSigner m_tenureSigner;
    tests::OpensslSigner m_rootSigner;
};

TEST_F(AuthorityGrantVerificationTests, ChecksRunInTheirOrder)
{
    const std::nullopt_t none = std::nullopt;
    // The right message signed by a signer whose key is not pinned: a sound signature from the
    // wrong party.
    const QByteArray channelSignature =
        tests::OpensslSigner().sign(*AuthorityEndorsement::grantSigningBytes(kChannel, kGrantTenure, kIncomingAgreement, kIncomingSigning));
    const QByteArray valid = delegation();
    // Worker and tenure are both wrong, so the refusal reveals which is compared first.
    const QByteArray elsewhere = delegation([](auto& d) {
        d.workerID = kOtherWorker;
        d.tenure = kOtherTenure;
    });
    // This one and the next two are signed after the change. The root signature holds, so the
    // refusal has to come from comparing the named values with the grant.
    const QByteArray otherTenure = delegation([](auto& d) { d.tenure = kOtherTenure; });
    const QByteArray otherAgreement = delegation([](auto& d) { d.agreementKey = QByteArray(32, '\x01'); });
    const QByteArray otherSigning = delegation([](auto& d) { d.signingKey = QByteArray(32, '\x01'); });
    // The grant has no issue time to compare with, so the signature alone can catch this change.
    const QByteArray alteredAfterSigning = delegation({}, [](auto& d) { d.issuedAtMilliseconds += 1; });
    // 63 bytes still make strict base64, so the delegation decodes and is refused later, at its
    // signature.
    const QByteArray shortSignature = delegation({}, [](auto& d) { d.signature.chop(1); });
    // Travels as an empty text, which also decodes; the outcome is a bad root signature and not a
    // malformed endorsement.
    const QByteArray noSignature = delegation({}, [](auto& d) { d.signature.clear(); });
    // The same delegation as another writer might send it: other key order, blanks, upper case.
    const auto decoded = *AuthorityRootDelegation::decode(valid);
    // Endorsed all the same, because the signature covers bytes rebuilt from the decoded values
    // and not the text received. The issue time with ".0" reads as the same whole number, and the
    // upper-case UUIDs are written in lower case again.
    const QByteArray reordered = "{ \"workerID\": \"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\n \"issuedAtMilliseconds\": 1767000000000.0,"
                                 " \"signature\": \"" + decoded.signature.toBase64() + "\", \"tenure\": \"0F8FAD5B-D9CB-469F-A165-70867728950E\","
                                 " \"signingKey\": \"" + kIncomingSigning.toBase64() + "\", \"agreementKey\": \"" + kIncomingAgreement.toBase64() + "\" }";
    // A 64-byte endorsement is a signature whatever it holds, even JSON.
    const QByteArray sixtyFourBytesOfJson = "{\"tenure\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"x\":\"" + QByteArray(8, 'y') + "\"}";
    // 11 characters up to the UUID, 36 for it, 7 up to the filler, 8 of filler and 2 to close make
    // 64.
    ASSERT_EQ(sixtyFourBytesOfJson.size(), 64);

    struct Case {
        const char* name;
        std::optional<QByteArray> pinnedTenure;
        std::optional<QByteArray> pinnedRoot;
        QByteArray agreementKey;
        QByteArray signingKey;
        QByteArray endorsement;
        // Outcome has no default constructor, so a row that leaves this out does not compile.
        Outcome expected;
        // Last and with a default, so rows can omit it; two rows set it, one to a near miss and
        // one to a null string.
        QString channel = kChannel;
    };
    // Several rows are wrong in more than one way, and the expected refusal shows which check
    // wins. With nothing pinned, the short key and empty endorsement go unmentioned. Key lengths
    // come before the signature and before the delegation's contents. A delegation naming other
    // keys is refused for that even with no root pinned, so the names are compared before the root
    // signature. The 33-byte pinned keys begin with the right 32 bytes, so reading just those
    // would wrongly pass. The null channel still gives a root endorsement because a delegation
    // does not name a channel.
    const Case cases[] = {
        {"nothing pinned comes first", none, none, kIncomingAgreement.left(31), kIncomingSigning, {}, Outcome::refused(Refusal::noPinnedKeys)},
        {"short agreement half", tenureKey, none, kIncomingAgreement.left(31), kIncomingSigning, tenureSignature,
         Outcome::refused(Refusal::badKeyLength)},
        {"long signing half", none, rootKey, kIncomingAgreement, QByteArray(kIncomingSigning + 'x'), valid, Outcome::refused(Refusal::badKeyLength)},
        {"tenure signature", tenureKey, none, kIncomingAgreement, kIncomingSigning, tenureSignature, Outcome::tenureEndorsed()},
        {"tenure signature, both pinned", tenureKey, rootKey, kIncomingAgreement, kIncomingSigning, tenureSignature, Outcome::tenureEndorsed()},
        {"64 bytes with only the root pinned", none, rootKey, kIncomingAgreement, kIncomingSigning, tenureSignature,
         Outcome::refused(Refusal::badTenureSignature)},
        {"64 bytes of JSON is no delegation", tenureKey, rootKey, kIncomingAgreement, kIncomingSigning, sixtyFourBytesOfJson,
         Outcome::refused(Refusal::badTenureSignature)},
        {"33-byte tenure key", QByteArray(tenureKey + '\0'), none, kIncomingAgreement, kIncomingSigning, tenureSignature,
         Outcome::refused(Refusal::badTenureSignature)},
        {"31-byte tenure key", tenureKey.left(31), none, kIncomingAgreement, kIncomingSigning, tenureSignature,
         Outcome::refused(Refusal::badTenureSignature)},
        {"signed by another key", rootKey, none, kIncomingAgreement, kIncomingSigning, tenureSignature,
         Outcome::refused(Refusal::badTenureSignature)},
        {"signed by a stranger", tenureKey, none, kIncomingAgreement, kIncomingSigning, channelSignature,
         Outcome::refused(Refusal::badTenureSignature)},
        {"channel differs by one character", tenureKey, none, kIncomingAgreement, kIncomingSigning, tenureSignature,
         Outcome::refused(Refusal::badTenureSignature), QStringLiteral("chan-7f3b")},
        {"other incoming keys than signed", tenureKey, none, kIncomingSigning, kIncomingAgreement, tenureSignature,
         Outcome::refused(Refusal::badTenureSignature)},
        {"root delegation", none, rootKey, kIncomingAgreement, kIncomingSigning, valid, Outcome::rootEndorsed()},
        {"root delegation, both pinned", tenureKey, rootKey, kIncomingAgreement, kIncomingSigning, valid, Outcome::rootEndorsed()},
        {"root delegation on any channel", none, rootKey, kIncomingAgreement, kIncomingSigning, valid, Outcome::rootEndorsed(), QString()},
        {"re-encoded delegation", none, rootKey, kIncomingAgreement, kIncomingSigning, reordered, Outcome::rootEndorsed()},
        {"empty endorsement", tenureKey, none, kIncomingAgreement, kIncomingSigning, {}, Outcome::refused(Refusal::malformedEndorsement)},
        {"not a delegation", none, rootKey, kIncomingAgreement, kIncomingSigning, "{\"tenure\":1}",
         Outcome::refused(Refusal::malformedEndorsement)},
        {"worker compared first", none, rootKey, kIncomingAgreement, kIncomingSigning, elsewhere,
         Outcome::refused(Refusal::delegationNamesAnotherWorker)},
        {"another tenure", none, rootKey, kIncomingAgreement, kIncomingSigning, otherTenure,
         Outcome::refused(Refusal::delegationNamesAnotherTenure)},
        {"other agreement key, no root pinned", tenureKey, none, kIncomingAgreement, kIncomingSigning, otherAgreement,
         Outcome::refused(Refusal::delegationNamesOtherKeys)},
        {"other signing key", none, rootKey, kIncomingAgreement, kIncomingSigning, otherSigning,
         Outcome::refused(Refusal::delegationNamesOtherKeys)},
        {"matching keys, no root pinned", tenureKey, none, kIncomingAgreement, kIncomingSigning, valid,
         Outcome::refused(Refusal::badRootSignature)},
        {"33-byte root key", none, QByteArray(rootKey + '\0'), kIncomingAgreement, kIncomingSigning, valid, Outcome::refused(Refusal::badRootSignature)},
        {"signed by the tenure key", none, tenureKey, kIncomingAgreement, kIncomingSigning, valid,
         Outcome::refused(Refusal::badRootSignature)},
        {"altered after signing", none, rootKey, kIncomingAgreement, kIncomingSigning, alteredAfterSigning,
         Outcome::refused(Refusal::badRootSignature)},
        {"63-byte signature", none, rootKey, kIncomingAgreement, kIncomingSigning, shortSignature,
         Outcome::refused(Refusal::badRootSignature)},
        {"empty signature", none, rootKey, kIncomingAgreement, kIncomingSigning, noSignature, Outcome::refused(Refusal::badRootSignature)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tenure and worker are the same for all rows; where they must disagree, the
        // delegation is what varies.
        const Outcome outcome =
            V::verify(c.channel, kGrantTenure, kGrantWorker, c.agreementKey, c.signingKey, c.endorsement, c.pinnedTenure, c.pinnedRoot);
        EXPECT_EQ(outcome.kind(), c.expected.kind());
        EXPECT_EQ(outcome.refusal(), c.expected.refusal());
        // isEndorsed has to follow the kind, so that a caller testing it alone cannot take a
        // refusal for an endorsement.
        EXPECT_EQ(outcome.isEndorsed(), c.expected.kind() != Outcome::Kind::refused);
    }
}

TEST_F(AuthorityGrantVerificationTests, EndorsementLengthAloneChoosesTheRoute)
{
    // 64 is the one length treated as a bare signature. Its neighbours 63 and 65, and no bytes at
    // all, go to the delegation decoder.
    for (const qsizetype length : {0, 63, 64, 65}) {
        // The filler is neither JSON nor a valid signature, so both routes end in a refusal and
        // the reason tells which was taken.
        const QByteArray endorsement(length, '\x07');
        for (int pinning = 0; pinning < 4; ++pinning) {
            SCOPED_TRACE(testing::Message() << length << " bytes, pinning " << pinning);
            // Bit 0 pins the tenure key and bit 1 the root key: 0 is neither, 1 the tenure, 2 the
            // root and 3 both.
            const auto tenure = (pinning & 1) ? std::optional(tenureKey) : std::nullopt;
            const auto root = (pinning & 2) ? std::optional(rootKey) : std::nullopt;
            // Missing pins outrank the length. With pinning 2, 64 bytes still give
            // badTenureSignature although no tenure key is pinned: there is no falling back to the
            // root. 65 bytes with the same pinning give malformedEndorsement.
            const Refusal expected = pinning == 0 ? Refusal::noPinnedKeys
                                     : length == 64 ? Refusal::badTenureSignature
                                                    : Refusal::malformedEndorsement;
            EXPECT_EQ(V::verify(kChannel, kGrantTenure, kGrantWorker, kIncomingAgreement, kIncomingSigning, endorsement, tenure, root),
                      Outcome::refused(expected));
        }
    }
}

// RFC 8032's first test key: this project's signer and the openssl program make the same
// (deterministic) signature over the grant bytes, and both verify.
TEST(AuthorityGrantSignerTests, ProjectAndOpensslSignTheSameGrantBytes)
{
    const QByteArray seed = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const QByteArray publicKey = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto key = crypto::Ed25519PrivateKey::fromRaw(seed);
    // Both signers start from the same seed, so their public keys must agree before comparing
    // signatures means anything.
    ASSERT_EQ(key.publicKey(), publicKey);
    tests::OpensslSigner openssl(seed);
    ASSERT_EQ(openssl.publicKey(), publicKey);

    const QByteArray message = *AuthorityEndorsement::grantSigningBytes(kChannel, kGrantTenure, kIncomingAgreement, kIncomingSigning);
    const QByteArray ours = key.sign(message);
    EXPECT_EQ(ours, openssl.sign(message));
    // The raw public key is pinned as the tenure key, which ties the project's signer to the check
    // that will read its signatures.
    EXPECT_EQ(V::verify(kChannel, kGrantTenure, kGrantWorker, kIncomingAgreement, kIncomingSigning, ours, publicKey, std::nullopt),
              Outcome::tenureEndorsed());
    // RFC 8032 test 1 itself: the empty message.
    EXPECT_EQ(key.sign({}).toHex(), QByteArray("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a3"
                                               "3bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
}

TEST(AuthorityGrantRefusalTests, NamesAndSentencesAreFixed)
{
    const std::pair<Refusal, const char16_t*> sentences[] = {
        {Refusal::noPinnedKeys, u"no authority key is pinned on this channel \u2014 a grant cannot be checked against nothing"},
        {Refusal::badKeyLength, u"an incoming authority half is not 32 raw bytes"},
        {Refusal::badTenureSignature, u"the endorsement was not signed by the current tenure's key"},
        {Refusal::malformedEndorsement, u"the endorsement is neither a 64-byte signature nor a root delegation"},
        {Refusal::badRootSignature, u"the delegation was not signed by the account root"},
        {Refusal::delegationNamesAnotherWorker, u"the delegation is about a different worker"},
        {Refusal::delegationNamesAnotherTenure,
         u"the delegation is for a different tenure \u2014 a delegation is single-use by its tenure"},
        {Refusal::delegationNamesOtherKeys, u"the delegation names different incoming keys than the grant does"},
    };
    // Paired with the sentences by index, so the two arrays must keep the same order and length; a
    // shorter one here would be read past its end.
    const char* names[] = {"noPinnedKeys",         "badKeyLength",     "badTenureSignature",          "malformedEndorsement",
                           "badRootSignature",     "delegationNamesAnotherWorker", "delegationNamesAnotherTenure",
                           "delegationNamesOtherKeys"};
    QSet<Refusal> seen;
    for (std::size_t i = 0; i < std::size(sentences); ++i) {
        const Refusal refusal = sentences[i].first;
        EXPECT_EQ(V::description(refusal).toUtf8(), QString::fromUtf16(sentences[i].second).toUtf8());
        EXPECT_EQ(V::rawValue(refusal), QLatin1StringView(names[i]));
        EXPECT_EQ(V::refusalFromRawValue(QString::fromLatin1(names[i])), refusal);
        seen.insert(refusal);
    }
    // Eight distinct values in the set show that no refusal is listed twice in the table.
    EXPECT_EQ(seen.size(), 8);
    EXPECT_TRUE(V::description(Refusal::noPinnedKeys).toUtf8().contains(" \xe2\x80\x94 "));
    // Wrong case, empty text and a trailing blank: names are matched whole, with no trimming or
    // folding.
    for (const char* text : {"NoPinnedKeys", "nopinnedkeys", "", "noPinnedKeys "})
        EXPECT_FALSE(V::refusalFromRawValue(QString::fromLatin1(text))) << text;
    // Same kind but different reasons, so equality has to look at the refusal as well.
    EXPECT_NE(Outcome::refused(Refusal::badKeyLength), Outcome::refused(Refusal::badRootSignature));
    // Neither outcome carries a refusal, so here the kind alone must tell them apart.
    EXPECT_NE(Outcome::tenureEndorsed(), Outcome::rootEndorsed());
}

} // namespace
} // namespace quillmar::authority
