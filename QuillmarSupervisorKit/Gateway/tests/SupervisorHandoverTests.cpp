// The hand-over rules over a real identity and real keys: the plan's target lookup and its
// refusals, the endorsement checked by the grant verifier every machine runs, and the
// break-glass take against delegations signed by a real (or a wrong) account root.

#include "QuillmarSupervisorKit/Gateway/SupervisorHandover.h"

#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Foundation/Error.h"
#include "models/Workers/RuntimeManifest.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::tests::handover {
namespace {

using namespace Qt::StringLiterals;

namespace Handover = supervisor::SupervisorHandover;
namespace Verification = authority::AuthorityGrantVerification;
using Refusal = Handover::HandoverRefusal;
using authority::AuthorityRootDelegation;

// The tests hand this id over in lower case as a target, so plan has to match it whatever its
// case.
const QUuid kSelf = QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
const QUuid kMac = QUuid::fromString(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
const QUuid kTenure = QUuid::fromString(u"00000000-0000-4000-8000-000000000003");
const WorkerID kWorker = *WorkerID::fromString(u"5F0C2E3A-9B1D-4C6E-8A7F-0123456789AB");
const QString kChannel = QStringLiteral("w-5f0c2e3a");

// Raw Ed25519 and X25519 keys are 32 bytes long, hence the default size. The fill character tells
// one key from another.
QByteArray bytes(char fill, qsizetype size = 32) { return QByteArray(size, fill); }

// The two keys get neighbouring fills, such as 'm' and 'n', so a plan that mixed them up would not
// equal the expected one.
SupervisorPeer peer(const QString& name, char keyFill, std::optional<QUuid> machine)
{
    return SupervisorPeer{QUuid::createUuid(), name, bytes(keyFill), bytes(char(keyFill + 1)), machine};
}

// The private keys are the fills 's' and 'a'. The take test derives this supervisor's public keys
// from the same two fills, so they must change together. Without a root key the identity has none
// pinned.
SupervisorIdentity identity(QList<SupervisorPeer> peers, std::optional<QByteArray> rootKey = std::nullopt)
{
    return SupervisorIdentity(kSelf, QStringLiteral("box"), DeviceID(QUuid::createUuid()),
                              crypto::SecureBytes(bytes('s')), crypto::SecureBytes(bytes('a')), QStringLiteral("token"),
                              std::nullopt, std::move(peers), {}, std::move(rootKey));
}

// The version is the only field set, as the cases here vary nothing else in the manifest.
RuntimeManifest runtime(qint64 sdkVersion)
{
    RuntimeManifest manifest;
    manifest.sdkVersion = sdkVersion;
    return manifest;
}

TEST(SupervisorHandoverTests, PlanFindsTheFirstPinnedMachineByIdOrRefusesInOrder)
{
    const SupervisorPeer mac = peer(QStringLiteral("Mac"), 'm', kMac);
    // It shares the machine id of the first peer but not its keys, so the keys in the plan show
    // which of the two was picked.
    const SupervisorPeer twin = peer(QStringLiteral("Twin"), 't', kMac);
    // A peer without a machine id is never a target, whatever it is called.
    const SupervisorPeer phone = peer(kMac.toString(QUuid::WithoutBraces), 'p', std::nullopt);
    // The phone comes first and has the machine's id as its name, so a search that matched names
    // would stop at the wrong peer.
    const SupervisorIdentity box = identity({phone, mac, twin});
    const QString lowerMac = kMac.toString(QUuid::WithoutBraces).toLower();
    const QString lowerSelf = kSelf.toString(QUuid::WithoutBraces).toLower();
    struct Case {
        const char* name;
        SupervisorIdentity identity;
        QString target;
        qint64 sdk;
        std::variant<Handover::Plan, Refusal> expected;
    };
    // The keys and the machine id come from the pinned peer, not from the typed target, which may
    // differ in case and blanks.
    const Handover::Plan toMac{kChannel, kWorker, kTenure, mac.agreementKey, mac.signingKey, kMac};
    // The cases fix the order of the checks by failing several at once. Self with version 2 and no
    // peers still gives targetIsSelf, and an unknown target with version 2 gives unknownTarget.
    // Only a known machine gets as far as the version refusal. The unknown name is reported
    // without its surrounding blanks.
    const Case cases[] = {
        {"self in lower case with blanks, before any peer or runtime check", identity({}), u"  "_s + lowerSelf + u"\n"_s,
         2, Refusal::targetIsSelf()},
        {"a pinned machine in lower case, the first of two with its id", box, lowerMac, 3, toMac},
        {"a trailing line feed", box, lowerMac + u"\r\n"_s, 3, toMac},
        {"unknown, even with a runtime too old", box, u" mac.local "_s, 2, Refusal::unknownTarget(u"mac.local"_s)},
        {"the device id of a peer without a machine id", identity({phone}), lowerMac, 3,
         Refusal::unknownTarget(lowerMac)},
        {"a runtime that cannot be re-pinned", box, lowerMac, 2, Refusal::shimCannotRepin(2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Handover::plan(c.target, kChannel, kWorker, runtime(c.sdk), c.identity, kTenure), c.expected);
    }
}

TEST(SupervisorHandoverTests, EndorsementVerifiesAsTheHoldersTenureSignature)
{
    const crypto::Ed25519PrivateKey holder = crypto::Ed25519PrivateKey::fromRaw(bytes('h'));
    const crypto::X25519PrivateKey target = crypto::X25519PrivateKey::fromRaw(bytes('x'));
    // The plan is built by hand, since endorsing needs no lookup. Its keys are real public keys of
    // a target that is not the holder.
    const Handover::Plan plan{kChannel, kWorker, kTenure, target.publicKey().rawRepresentation(),
                              crypto::Ed25519PrivateKey::fromRaw(bytes('y')).publicKey(), kMac};
    // This takes the holder's raw private key, the same 'h' bytes whose public half is given to
    // the verifier below.
    const QByteArray endorsement = plan.endorse(bytes('h'));
    ASSERT_EQ(endorsement.size(), 64);
    // No root key is passed, so the signature has to stand on the holder's key alone.
    EXPECT_EQ(Verification::verify(kChannel, kTenure, kWorker, plan.agreementKey, plan.signingKey, endorsement,
                                   holder.publicKey(), std::nullopt),
              Verification::Outcome::tenureEndorsed());
    // The signature covers the channel: on another it verifies as nothing.
    EXPECT_EQ(Verification::verify(u"w-other"_s, kTenure, kWorker, plan.agreementKey, plan.signingKey, endorsement,
                                   holder.publicKey(), std::nullopt),
              Verification::Outcome::refused(Verification::Refusal::badTenureSignature));
    // A private key one byte short throws instead of giving a signature.
    EXPECT_THROW((void)plan.endorse(bytes('h', 31)), Error);
    // A lone surrogate has no valid UTF-8 form, so this channel name cannot be written into the
    // signed bytes, and endorse has to throw.
    Handover::Plan unwritable = plan;
    unwritable.channel = QString(QChar(0xd800));
    EXPECT_THROW((void)unwritable.endorse(bytes('h')), Error);
}

TEST(SupervisorHandoverTests, TakeNeedsADelegationOfTheRootForThisSupervisorsOwnKeys)
{
    const crypto::Ed25519PrivateKey root = crypto::Ed25519PrivateKey::fromRaw(bytes('r'));
    const crypto::Ed25519PrivateKey impostor = crypto::Ed25519PrivateKey::fromRaw(bytes('i'));
    // These are the public halves of the private keys that identity() gives every supervisor here.
    const QByteArray ownSigning = crypto::Ed25519PrivateKey::fromRaw(bytes('s')).publicKey();
    const QByteArray ownAgreement = crypto::X25519PrivateKey::fromRaw(bytes('a')).publicKey().rawRepresentation();
    // The signature field starts empty and is filled in last, because it covers the bytes made
    // from the other fields. Passing another signer or another key gives a delegation that is well
    // formed but should be refused.
    const auto delegation = [&](const crypto::Ed25519PrivateKey& signer, QByteArray signingKey, QByteArray agreementKey) {
        AuthorityRootDelegation made{kTenure, kWorker, std::move(agreementKey), std::move(signingKey), 1'767'225'600'000, {}};
        made.signature = signer.sign(*made.signingBytes());
        return made;
    };
    const AuthorityRootDelegation good = delegation(root, ownSigning, ownAgreement);
    const SupervisorIdentity rooted = identity({}, root.publicKey());
    const SupervisorIdentity rootless = identity({});
    using Take = std::variant<AuthorityRootDelegation, Handover::TakeRefusal>;
    // An empty sentence means that the row checks only the result and not its wording.
    struct Case {
        const char* name;
        std::optional<QByteArray> delegation;
        const SupervisorIdentity* identity;
        Take expected;
        QString sentence;
    };
    // The order of the checks shows here too. A missing delegation is reported even without a
    // root, and a missing root is reported before the bytes are read, so "not json" is called
    // malformed only when a root is pinned. Zero bytes count as no delegation. Both rows with
    // foreign keys are signed by the real root, so a valid signature does not make up for keys
    // that are not this supervisor's.
    const Case cases[] = {
        {"a valid delegation", good.encode(), &rooted, good, {}},
        {"none, even without a root", std::nullopt, &rootless, Handover::TakeRefusal::noDelegation(),
         u"A supervisor cannot take authority because it was asked to (\u00a76.3.3). Only an endorsement moves "
         u"authority: the current holder's, or the account root's."_s},
        {"zero bytes", QByteArray(), &rooted, Handover::TakeRefusal::noDelegation(), {}},
        {"no root, not even read", QByteArray("not json"), &rootless, Handover::TakeRefusal::noRootPinned(), {}},
        {"not a delegation", QByteArray("not json"), &rooted,
         Handover::TakeRefusal::rejected(Verification::Refusal::malformedEndorsement),
         u"Refused a break-glass delegation: the endorsement is neither a 64-byte signature nor a root delegation"_s},
        {"another machine's signing key, whatever its signature",
         delegation(root, crypto::Ed25519PrivateKey::fromRaw(bytes('o')).publicKey(), ownAgreement).encode(), &rooted,
         Handover::TakeRefusal::delegatedElsewhere(),
         u"That delegation authorizes a different machine to take the worker."_s},
        {"another machine's agreement key", delegation(root, ownSigning, bytes('o')).encode(), &rooted,
         Handover::TakeRefusal::delegatedElsewhere(), {}},
        {"signed by another key than the root", delegation(impostor, ownSigning, ownAgreement).encode(), &rooted,
         Handover::TakeRefusal::rejected(Verification::Refusal::badRootSignature),
         u"Refused a break-glass delegation: the delegation was not signed by the account root"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Take taken = Handover::take(c.delegation, *c.identity, kChannel);
        EXPECT_EQ(taken, c.expected);
        if (!c.sentence.isEmpty()) {
            // This stops the test before std::get would throw on a row that was taken after all.
            ASSERT_TRUE(std::holds_alternative<Handover::TakeRefusal>(taken));
            EXPECT_EQ(std::get<Handover::TakeRefusal>(taken).description(), c.sentence);
        }
    }
    // The table leaves this refusal's wording out, so it is checked here on its own.
    EXPECT_EQ(Handover::TakeRefusal::noRootPinned().description(),
              u"This supervisor was created without an account root, so there is nothing to check a break-glass "
              u"delegation against. Authority stays where it is."_s);
}

} // namespace
} // namespace quillmar::tests::handover
