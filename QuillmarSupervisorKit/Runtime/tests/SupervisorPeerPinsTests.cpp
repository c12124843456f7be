// Peers pinned on the account root's endorsement and grants added on the box: every refusal
// one line with nothing changed, one entry and one trust record per device, the files read
// back strictly (a bad entry costs only itself, the first unreadable file kept aside), born
// grants never written, and which pinned devices count as machine peers.

#include "QuillmarSupervisorKit/Runtime/SupervisorPeerPins.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "models/Foundation/Clock.h"

#include "RootEndorsement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace peer_pins_tests {

using supervisor::SupervisorPeerPins;
namespace Inbound = supervisor::SupervisorInbound;

// A fixed seed gives the same root key on every run. It is also the default signer of
// endorsement() and the default root of a Rig, so a plain pin() is accepted by a plain Rig.
const auto kRoot = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, 'R'));

// Writes n as two decimal digits at the end of a fixed UUID, so id(7) ends in 07. Keep n between 0
// and 99: a third digit makes the text too long for a UUID. The digits are readable on purpose, as
// the JSON written by hand further down spells out id(20) and id(21).
QUuid id(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'))); }

// The root is the part that varies. The identity carries one grant, "born", which the grant tests
// reach as self.workers.
SupervisorIdentity identity(std::optional<QByteArray> root)
{
    return SupervisorIdentity(id(1), QStringLiteral("beta-box"), DeviceID(id(2)), crypto::SecureBytes(QByteArray(32, 1)),
                              crypto::SecureBytes(QByteArray(32, 2)), QStringLiteral("relay-token"), std::nullopt,
                              {}, {SupervisorWorkerGrant{QStringLiteral("born"), QByteArray(32, 3), QByteArray(32, 4), std::nullopt}},
                              std::move(root));
}

QByteArray endorsement(const QByteArray& signing, const QByteArray& agreement,
                       const crypto::Ed25519PrivateKey& root = kRoot)
{
    return rootEndorsement(root, signing, agreement);
}

// The endorsement is made from the same key bytes that go into the frame, so even a pin with a 31
// byte key is consistent with itself and can be refused for its size alone. Tests that need a
// mismatch replace the endorsement afterwards.
Inbound::PinPeer pin(QByteArray signing = QByteArray(32, 'S'), QByteArray agreement = QByteArray(32, 'A'))
{
    return Inbound::PinPeer{id(10), id(11), QStringLiteral("Office Mac"), signing, agreement,
                            endorsement(signing, agreement)};
}

// Members are initialised in the order they are declared, and inputs() hands pins the addresses of
// self, trust and clock and the path of dir. So pins must stay last: moved above dir, it would ask
// for the path of a folder object that does not exist yet.
struct Rig {
    QTemporaryDir dir;
    ManualClock clock;
    SupervisorIdentity self;
    networking::PairingTrustStore trust;
    QStringList lines;
    int snapshots = 0;
    SupervisorPeerPins pins;

    explicit Rig(std::optional<QByteArray> root = kRoot.publicKey())
        : self(identity(std::move(root))), pins(inputs())
    {
    }

    SupervisorPeerPins::Inputs inputs()
    {
        SupervisorPeerPins::Inputs in;
        in.identity = &self;
        in.workspaceRoot = dir.path();
        in.trust = &trust;
        in.clock = &clock;
        in.log = [this](const QString& line) { lines.append(line); };
        in.publishSnapshot = [this] { ++snapshots; };
        return in;
    }
};

TEST(SupervisorPeerPins, RefusalsChangeNothing)
{
    // A genuine endorsement by the right root, but for signing key 'O' while the frame offers 'S'.
    // The signature being good is not enough; both keys must be the ones offered.
    Inbound::PinPeer otherKeys = pin();
    otherKeys.endorsement = endorsement(QByteArray(32, 'O'), QByteArray(32, 'A'));
    Inbound::PinPeer otherRoot = pin();
    otherRoot.endorsement = endorsement(otherRoot.signingKey, otherRoot.agreementKey,
                                        crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, 'Q')));
    // The right root signed this, but it is a signature with no record around it, so it is refused
    // as unreadable before the question of who signed comes up.
    Inbound::PinPeer bareSignature = pin();
    bareSignature.endorsement = kRoot.sign(QByteArray("keys"));
    Inbound::PinPeer fieldMissing = pin();
    // Renaming the key leaves the required "tenure" field absent while the text around it stays as
    // it was.
    fieldMissing.endorsement.replace("\"tenure\"", "\"tenured\"");

    const QString prefix = QStringLiteral("refusing to pin Office Mac \u2014 ");
    struct Case {
        Inbound::PinPeer pin;
        QString line;
        bool rooted = true;
    };
    const QList<Case> cases{
        {pin(), QStringLiteral("this supervisor was born with no account root to check an endorsement against (\u00a76.3.7 stands)"),
         false},
        {pin(QByteArray(31, 'S')), QStringLiteral("the keys offered are not the right size")},
        {pin(QByteArray(32, 'S'), QByteArray(33, 'A')), QStringLiteral("the keys offered are not the right size")},
        {bareSignature, QStringLiteral("its endorsement could not be read")},
        {fieldMissing, QStringLiteral("its endorsement could not be read")},
        {otherKeys, QStringLiteral("its endorsement names different keys than the frame does")},
        {otherRoot, QStringLiteral("the account root did not endorse it (")},
    };
    for (const Case& c : cases) {
        // An unset optional makes a supervisor born without a root. That case offers a perfectly
        // good pin, so its refusal can come only from the missing root.
        Rig rig(c.rooted ? std::optional(kRoot.publicKey()) : std::nullopt);
        rig.pins.pinIntroducedPeer(c.pin);
        ASSERT_EQ(rig.lines.size(), 1) << c.line.toStdString();
        // Compared by prefix because the last case goes on with a reason in brackets whose wording
        // is not fixed here.
        EXPECT_TRUE(rig.lines[0].startsWith(prefix + c.line)) << rig.lines[0].toStdString();
        EXPECT_TRUE(rig.trust.allPeers().isEmpty());
        EXPECT_TRUE(rig.pins.introducedPeers().isEmpty());
        EXPECT_FALSE(QFile::exists(SupervisorPeerPins::introducedPeersPath(rig.dir.path())));
        EXPECT_EQ(rig.snapshots, 0);
    }
}

TEST(SupervisorPeerPins, PinningTwiceKeepsTheNewerEntryOnceInTrustAndFile)
{
    Rig rig;
    rig.pins.pinIntroducedPeer(pin());
    // Moves the clock between the two pins so that pairedAt tells them apart: it equals the
    // present time only if the second pin replaced the first record.
    rig.clock.advanceSeconds(60);
    // The device is id(10) again with both keys changed. Entries are matched by device and not by
    // key, otherwise two would be left.
    const Inbound::PinPeer again = pin(QByteArray(32, 'T'), QByteArray(32, 'B'));
    rig.pins.pinIntroducedPeer(again);

    const QString pinned = QStringLiteral("pinned Office Mac on the account root's endorsement \u2014 it can now ask for journals");
    EXPECT_EQ(rig.lines, (QStringList{pinned, pinned}));
    EXPECT_EQ(rig.snapshots, 2);
    const QList<networking::PairingPeer> trusted = rig.trust.allPeers();
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(trusted[0].signingKey, again.signingKey);
    EXPECT_EQ(trusted[0].pairedAt, rig.clock.now());
    // A peer pinned this way has no negotiated suite and still counts as trusted, so it does not
    // wait for the confirmation that a suite pairing needs.
    EXPECT_FALSE(trusted[0].negotiatedSuite);
    EXPECT_TRUE(trusted[0].isTrusted());

    const QList<SupervisorPeer> stored = SupervisorPeerPins::loadIntroducedPeers(rig.dir.path());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0], (SupervisorPeer{id(10), QStringLiteral("Office Mac"), again.signingKey, again.agreementKey, id(11)}));
    // In Qt's permission flags 0x0070 is the group and 0x0007 is everyone else, so the file must
    // be open to its owner alone.
    EXPECT_EQ(QFile(SupervisorPeerPins::introducedPeersPath(rig.dir.path())).permissions() & 0x0077, 0);
}

TEST(SupervisorPeerPins, FilesReadBackStrictlyAndKeepTheFirstUnreadableAside)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    EXPECT_TRUE(SupervisorPeerPins::loadIntroducedPeers(root).isEmpty());

    const SupervisorPeer good{id(20), QStringLiteral("Good"), QByteArray(32, 's'), QByteArray(32, 'a'), std::nullopt};
    const SupervisorPeer shortKey{id(21), QStringLiteral("Short"), QByteArray(31, 's'), QByteArray(32, 'a'), std::nullopt};
    // Saving takes the 31 byte key without complaint. The size is checked on reading, which is
    // what lets this call produce a file with one bad entry.
    ASSERT_TRUE(SupervisorPeerPins::saveIntroducedPeers(root, {good, shortKey}));
    const QString path = SupervisorPeerPins::introducedPeersPath(root);
    const QString aside = path + u".unreadable";

    QStringList lines;
    const auto log = [&](const QString& line) { lines.append(line); };
    EXPECT_EQ(SupervisorPeerPins::loadIntroducedPeers(root, log), QList<SupervisorPeer>{good});
    ASSERT_EQ(lines.size(), 1);
    // The number in the line is how many entries were kept, here Good alone, and not how many were
    // lost.
    EXPECT_TRUE(lines[0].startsWith(u"introduced-peers.json does not read whole; 1 entry")) << lines[0].toStdString();
    ASSERT_TRUE(QFile::exists(aside));

    // A later bad file (a key given twice) leaves the first one kept.
    QFile aside0(aside);
    ASSERT_TRUE(aside0.open(QIODevice::ReadOnly));
    // Read before the file is spoiled again, so that the comparison at the end can show the kept
    // copy was not replaced.
    const QByteArray firstKept = aside0.readAll();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"([{"deviceID":"00000000-0000-4000-8000-000000000020","deviceID":"00000000-0000-4000-8000-000000000021","name":"x","signingKey":"","agreementKey":""}])");
    }
    EXPECT_TRUE(SupervisorPeerPins::loadIntroducedPeers(root, log).isEmpty());
    // The second bad file is still logged, although no new copy is put aside for it.
    EXPECT_EQ(lines.size(), 2);
    QFile aside1(aside);
    ASSERT_TRUE(aside1.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside1.readAll(), firstKept);
}

TEST(SupervisorPeerPins, AddedGrantsLeaveOutTheBornChannels)
{
    QTemporaryDir dir;
    const SupervisorIdentity self = identity(std::nullopt);
    const SupervisorWorkerGrant added{QStringLiteral("added"), QByteArray(32, 5), QByteArray(32, 6), QByteArray(32, 7)};
    // The third argument names the born grants. They are filtered out of the list being saved, so
    // a caller can pass its whole current list.
    ASSERT_TRUE(SupervisorPeerPins::saveAddedGrants(dir.path(), self.workers + QList{added}, self.workers));
    EXPECT_EQ(SupervisorPeerPins::loadAddedGrants(dir.path()), QList{added});

    // With nothing but born grants the file is still rewritten as an empty array. Leaving it
    // untouched would let the earlier "added" grant come back on the next load.
    ASSERT_TRUE(SupervisorPeerPins::saveAddedGrants(dir.path(), self.workers, self.workers));
    QFile file(SupervisorPeerPins::addedGrantsPath(dir.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[]");
}

// Hostile text in one entry of the grants file costs that entry alone; the file is kept aside
// with one line. Text that does not read at all costs the file.
TEST(SupervisorPeerPins, AnAddedGrantWithMoreThanOneReadingCostsOnlyItself)
{
    const SupervisorWorkerGrant first{QStringLiteral("first"), QByteArray(32, 1), QByteArray(32, 2), std::nullopt};
    const SupervisorWorkerGrant second{QStringLiteral("second"), QByteArray(32, 3), QByteArray(32, 4), std::nullopt};
    QTemporaryDir made;
    ASSERT_TRUE(SupervisorPeerPins::saveAddedGrants(made.path(), {first, second}, {}));
    QFile saved(SupervisorPeerPins::addedGrantsPath(made.path()));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray good = saved.readAll();
    // Guards the replacements below: if the saved text spelled this pair differently, replace()
    // would change nothing and the cases would run on a good file.
    ASSERT_TRUE(good.contains(R"("channel":"second")")) << good.toStdString();
    const auto secondWith = [&](const QByteArray& channel) {
        return QByteArray(good).replace(R"("channel":"second")", channel);
    };
    const struct {
        const char* name;
        QByteArray text;
        QList<SupervisorWorkerGrant> read;
    } cases[] = {
        {"a key twice", secondWith(R"("channel":"second","channel":"first")"), {first}},
        {"a key twice, once escaped", secondWith(R"("channel":"second","ch\u0061nnel":"first")"), {first}},
        {"a lone surrogate", secondWith(R"("channel":"sec\udc00ond")"), {first}},
        {"nested past the parser", "[" + QByteArray(5000, '[') + QByteArray(5000, ']') + "]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QFile file(SupervisorPeerPins::addedGrantsPath(dir.path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        // Closing flushes the text to disk; the load below opens the path by itself and would
        // otherwise see an empty file.
        file.close();
        QStringList lines;
        EXPECT_EQ(SupervisorPeerPins::loadAddedGrants(dir.path(), [&](const QString& line) { lines.append(line); }),
                  c.read);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(u"added-grants.json does not read whole; "_qs + QString::number(c.read.size())))
            << lines[0].toStdString();
        EXPECT_TRUE(QFile::exists(SupervisorPeerPins::addedGrantsPath(dir.path()) + u".unreadable"_qs));
    }
}

TEST(SupervisorPeerPins, IntroducedPeersAndBirthPeersWithAMachineAreMachinePeers)
{
    const SupervisorPeer phone{id(30), QStringLiteral("Phone"), {}, {}, std::nullopt};
    const SupervisorPeer birthMachine{id(31), QStringLiteral("Mac"), {}, {}, id(50)};
    const SupervisorPeer introduced{id(32), QStringLiteral("Box"), {}, {}, std::nullopt};
    const QList<SupervisorPeer> birth{phone, birthMachine};
    struct Case {
        QUuid device;
        Inbound::Sender sender;
    };
    // Device 32 has no machine id and counts through the introduced list alone, while 31 counts
    // through its machine id. Device 33 is in neither list and falls back to phone, the same
    // answer as the birth peer without a machine.
    for (const Case& c : QList<Case>{{id(30), Inbound::Sender::phone},
                                     {id(31), Inbound::Sender::machinePeer},
                                     {id(32), Inbound::Sender::machinePeer},
                                     {id(33), Inbound::Sender::phone}}) {
        EXPECT_EQ(SupervisorPeerPins::senderOf(DeviceID(c.device), birth, {introduced}), c.sender)
            << c.device.toString().toStdString();
    }
}

} // namespace peer_pins_tests
} // namespace quillmar::tests
