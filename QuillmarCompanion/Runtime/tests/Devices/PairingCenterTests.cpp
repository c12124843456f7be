// The pairing centre against a private keyring: the paired devices saved and restored (what
// does not decode set aside, a keyring that cannot be read never overwritten), unpairing, the
// device list, the supervisor peers and the account root, each device's sealer and the
// pairing link. Then over a real local link with the runtime as its delegate: phones that pair
// classic and X-Wing, get their first snapshot sealed for them alone, come back after a
// restart, and the pairing frames that must change nothing.

#include "HubFixture.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "QuillmarNetworking/Transport/PairingChannel.h"
#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"

#include "EventWait.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "TrustedPhone.h"
#include "support/RecordingStatusLine.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using networking::PairingPeer;
using networking::PairingQRPayload;
using quillmar::testing::PhonePairing;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// Each call makes new ids and new random 32-byte values, so two identities do not match. The
// fixture keeps one result in `identity` and builds its centres from it, which is what lets a
// second centre in the same test stand for the same machine after a restart.
networking::CompanionIdentity makeIdentity()
{
    return networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                             crypto::SecureRandom::bytes(32), QStringLiteral("desk"));
}

// Two bases share the work: PrivateKeyringTest for the keyring, and HubFixture, inherited
// protected, for the clock and the runtime helpers. GoogleTest builds a new fixture object for
// each test, so the recorded lists start empty; what is in the keyring lives outside the object
// and has to be cleared by hand.
class PairingCenterTest : public quillmar::tests::PrivateKeyringTest, protected HubFixture {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // kService is the same for every test, so a device left by an earlier test would be
        // restored as if it belonged to this one. The result is dropped because having nothing to
        // delete is an ordinary case here.
        for (QStringView account : {PairingCenter::kPeersAccount, PairingCenter::kUnreadablePeersAccount})
            (void)runWithin(keychain::deleteItem(kService, account.toString()));
        // The centres are built with an empty relayToken, yet the tests expect them to publish and
        // seal with this value. It is therefore loaded through the identity store, and the phone's
        // side of each comparison is computed from it.
        relayToken = runWithin(networking::CompanionIdentityStore::loadOrCreateRelayToken());
    }

    // A centre with hooks of the test's own that record what they are asked.
    [[nodiscard]] std::shared_ptr<PairingCenter> makeCenter()
    {
        // Each call gives a centre with its own trust store in memory; what two of them share is
        // the identity, the clock and the keyring service. The host name is read from the fixture
        // when the hook is called, so a test may change `hostName` before a refresh. The lambdas
        // hold `this`, so a centre must not outlive the fixture.
        auto center = std::make_shared<PairingCenter>(PairingCenter::Deps{.identity = identity,
                                                                          .clock = clock,
                                                                          .status = &status,
                                                                          .keychainService = kService,
                                                                          .relayToken = {},
                                                                          .hostName = [this] { return hostName; },
                                                                          .listeningAddress = [] {
                                                                              // An address from a range reserved for
                                                                              // documentation: when it turns up in a link's hint,
                                                                              // it came from this hook and not from a network
                                                                              // interface of the machine running the test.
                                                                              return QStringLiteral("192.0.2.7");
                                                                          }});
        PairingHooks hooks;
        hooks.onStatus = [this](QString text) { statusLines.append(text); };
        // This hook records the request and reports nothing back to the centre, so any change in
        // the centre's own set of connections after an unpair is the centre's doing. It has no
        // co_await and runs straight through; one that suspended would need its closure kept
        // alive, since `this` is captured there and not in the coroutine frame.
        hooks.disconnectDevice = [this](DeviceID device) -> QCoro::Task<void> {
            disconnected.append(device);
            co_return;
        };
        // A test that needs other hooks takes a copy with hooks(), changes it and installs it
        // again. Installing a blank PairingHooks instead would lose the two recorders set here.
        center->installHooks(std::move(hooks));
        return center;
    }

    // With no suite the peer is a classic one. With a suite it also gets a root key and a
    // transcript hash, but confirmedAt stays unset, so it counts as unconfirmed until the test
    // sets that date. The private halves of both keys are dropped here: a test that has to open
    // something as the phone must put in an agreement key of its own.
    [[nodiscard]] PairingPeer peer(const QString& name, double pairedAt, std::optional<quint16> suite = std::nullopt)
    {
        PairingPeer peer;
        peer.deviceID = DeviceID::random();
        peer.name = name;
        peer.signingKey = crypto::Ed25519PrivateKey::generate().publicKey();
        peer.agreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
        peer.pairedAt = Date::fromUnixSeconds(pairedAt);
        peer.negotiatedSuite = suite;
        if (suite) {
            // Fixed bytes, the same for every peer made with a suite. Such peers cannot show that
            // one device is kept from reading another's envelopes; the link tests below pair real
            // phones for that.
            peer.pairwiseRootKey = QByteArray(32, 'r');
            peer.transcriptHash = QByteArray(32, 't');
        }
        return peer;
    }

    void writeItem(QStringView account, const QByteArray& data)
    {
        // An ASSERT leaves this helper and not the test that called it. After a failed write the
        // failure is recorded and the test still runs on.
        ASSERT_TRUE(runWithin(keychain::writeItem(kService, account.toString(), data)).isSuccess());
    }
    [[nodiscard]] std::optional<QByteArray> readItem(QStringView account)
    {
        const keychain::KeychainReadResult read = runWithin(keychain::readItem(kService, account.toString()));
        // Any read that does not succeed comes back as nullopt, whether the item is absent or the
        // keyring refused. Checks for "nothing was set aside" rely on the absent case, so they are
        // made while the keyring is unlocked.
        if (!read.status.isSuccess())
            return std::nullopt;
        return read.data;
    }
    // The names of the saved devices, in the saved order.
    [[nodiscard]] QStringList savedNames()
    {
        // No item and an item holding an empty array both give an empty list, so a test that
        // expects nothing saved accepts either of them.
        QStringList names;
        if (const std::optional<QByteArray> item = readItem(PairingCenter::kPeersAccount)) {
            for (const PairingPeer& saved : decodeJson<QList<PairingPeer>>(*item))
                names.append(saved.name);
        }
        return names;
    }
    [[nodiscard]] static QStringList namesOf(const QList<PairingCenter::PairedDevice>& devices)
    {
        // The connection mark is folded into the name, so a single list comparison checks which
        // devices are listed, their order and which are connected: "phone *" is connected, "phone"
        // is not.
        QStringList names;
        for (const PairingCenter::PairedDevice& device : devices)
            names.append(device.name + (device.isConnected ? u" *" : u""));
        return names;
    }

    const QString kService = QStringLiteral("com.dallowmere.quillmar.tests");
    networking::CompanionIdentity identity = makeIdentity();
    RecordingStatusLine status;
    QString hostName = QStringLiteral("desk");
    QString relayToken;
    QStringList statusLines;
    QList<DeviceID> disconnected;
};

// Decoding goes peer by peer: a bad entry costs itself and not its neighbours. The copy set aside
// is the whole original item, so the last row restores two of its four entries and still keeps all
// four in the second account.
TEST_F(PairingCenterTest, RestoringKeepsWhatDecodesAndSetsTheWholeItemAsideWhenSomethingDoesNot)
{
    const PairingPeer older = peer(QStringLiteral("older"), 1000);
    const PairingPeer newer = peer(QStringLiteral("newer"), 2000);
    PairingPeer shortKey = peer(QStringLiteral("short key"), 3000);
    // An Ed25519 public key has 32 bytes. With one cut off, the entry is still well-formed JSON
    // with the right types, so it has to be turned down for its length and not by the parser.
    shortKey.signingKey.chop(1);
    // Written oldest first, 1000 before 2000, while the rows expect the newest first. The order of
    // the restored list thus comes from the pairing dates and not from the order in the item.
    const QByteArray pair = "[" + encodeJson(older) + "," + encodeJson(newer) + "]";
    const struct {
        const char* name;
        std::optional<QByteArray> item;
        QStringList restored;
        bool setAside;
    } cases[] = {
        {"no item", std::nullopt, {}, false},
        {"two peers, newest first", pair, {QStringLiteral("newer"), QStringLiteral("older")}, false},
        {"not JSON", QByteArray("[{\"deviceID\":"), {}, true},
        {"not an array", QByteArray("{\"deviceID\":1}"), {}, true},
        {"a 31-byte key and a wrong type among good peers",
         "[" + encodeJson(older) + "," + encodeJson(shortKey) + ",{\"deviceID\":5}," + encodeJson(newer) + "]",
         {QStringLiteral("newer"), QStringLiteral("older")},
         true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Both accounts are cleared for each row. A copy set aside by "not JSON" would otherwise
        // still be there when a later row checks its own, and the "no item" row would depend on
        // where it stands in the table.
        for (QStringView account : {PairingCenter::kPeersAccount, PairingCenter::kUnreadablePeersAccount})
            (void)runWithin(keychain::deleteItem(kService, account.toString()));
        if (row.item)
            writeItem(PairingCenter::kPeersAccount, *row.item);
        const auto center = makeCenter();
        // A spy records what is emitted after it is made, so it has to exist before the restore.
        QSignalSpy counted(center.get(), &PairingCenter::pairedDeviceCountChanged);
        runWithin(center->restoreTrustedPeers());
        EXPECT_EQ(namesOf(center->pairedDevices()), row.restored);
        EXPECT_EQ(center->pairedDeviceCount(), row.restored.size());
        // The count is announced once for the whole restore, not once for each peer: going from 0
        // to 2 gives one signal. Where nothing is restored the count stays 0 and no signal is
        // sent.
        EXPECT_EQ(counted.size(), row.restored.isEmpty() ? 0 : 1);
        // When something did not decode, the copy must equal the original item byte for byte. In
        // the other rows the second account must not exist at all, since row.item would be
        // compared with nullopt.
        EXPECT_EQ(readItem(PairingCenter::kUnreadablePeersAccount), row.setAside ? row.item : std::nullopt);
        // Data that does not decode is handled quietly, with no storage warning and no status
        // line. The warning is for a keyring that cannot be read, as in the next test.
        EXPECT_TRUE(status.storageWarnings.isEmpty());
        EXPECT_TRUE(statusLines.isEmpty());
        // The next save writes what was restored; the copy set aside stays.
        runWithin(center->persistTrustedPeers());
        // The saved order is the reverse of the listed one: "newer, older" on the list is saved as
        // "older, newer". The reversed iterators state that for every row, including those that
        // restored nothing.
        EXPECT_EQ(savedNames(), QStringList(row.restored.crbegin(), row.restored.crend()));
        EXPECT_EQ(readItem(PairingCenter::kUnreadablePeersAccount), row.setAside ? row.item : std::nullopt);
    }
}

TEST_F(PairingCenterTest, AKeyringThatCannotBeReadRestoresNothingAndIsNeverOverwrittenThisRun)
{
    const PairingPeer stored = peer(QStringLiteral("stored"), 1000);
    writeItem(PairingCenter::kPeersAccount, encodeJson(QList<PairingPeer>{stored}));
    const auto center = makeCenter();
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::lockLogin(), QString());
    runWithin(center->restoreTrustedPeers());
    // Unlocked again before anything is saved. From here a write to the keyring could succeed, so
    // if the stored device is still there at the end, it is because the centre holds back its save
    // and not because the lock stopped it.
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_EQ(center->pairedDeviceCount(), 0);
    EXPECT_EQ(status.storageWarnings, QStringList{PairingCenter::kReadWarning.toString()});

    // A pairing made now lives for this run; the stored device is not erased by its save.
    runWithin(center->addTrustedPeer(peer(QStringLiteral("new"), 2000)));
    // Memory and keyring differ on purpose from here on: the new device is listed and usable,
    // while the item still names the stored device that this run could not read.
    EXPECT_EQ(namesOf(center->pairedDevices()), QStringList{QStringLiteral("new")});
    EXPECT_EQ(savedNames(), QStringList{QStringLiteral("stored")});
}

// What counts as trusted depends on the suite: a classic peer is saved without any confirmedAt, an
// X-Wing peer needs one. Of the three peers added, the classic one and the confirmed one are
// written, and the unconfirmed one is held in memory alone.
TEST_F(PairingCenterTest, OnlyTrustedDevicesAreSavedSoAnUnconfirmedXWingPairingDoesNotSurviveARestart)
{
    const auto center = makeCenter();
    PairingPeer confirmed = peer(QStringLiteral("confirmed"), 2000, 2);
    confirmed.confirmedAt = Date::fromUnixSeconds(2001);
    for (const PairingPeer& added : {peer(QStringLiteral("classic"), 1000), confirmed,
                                     peer(QStringLiteral("unconfirmed"), 3000, 2)})
        runWithin(center->addTrustedPeer(added));
    // The unconfirmed device counts while this run lasts, so the count is 3 against two saved
    // names. A difference between the two is therefore normal during a pairing.
    EXPECT_EQ(center->pairedDeviceCount(), 3);
    EXPECT_EQ(savedNames(), (QStringList{QStringLiteral("classic"), QStringLiteral("confirmed")}));

    const auto restarted = makeCenter();
    runWithin(restarted->restoreTrustedPeers());
    EXPECT_EQ(namesOf(restarted->pairedDevices()), (QStringList{QStringLiteral("confirmed"), QStringLiteral("classic")}));
    // The whole peer is compared, so the suite, the root key, the transcript hash and confirmedAt
    // must all come through the save and the restore. Losing one of them would change the device's
    // sealer or its trust after a restart.
    EXPECT_EQ(restarted->trust().peer(confirmed.deviceID), confirmed);
}

TEST_F(PairingCenterTest, UnpairingDropsTheConnectionSavesAndSaysSoEvenForADeviceNotPaired)
{
    const auto center = makeCenter();
    const PairingPeer phone = peer(QStringLiteral("phone"), 1000);
    const PairingPeer tablet = peer(QStringLiteral("tablet"), 2000);
    runWithin(center->addTrustedPeer(phone));
    runWithin(center->addTrustedPeer(tablet));
    center->markConnected(phone.deviceID);

    runWithin(center->unpair(phone.deviceID));
    EXPECT_EQ(disconnected, QList<DeviceID>{phone.deviceID});
    // The test's disconnect hook does not call markDisconnected, so unpair itself has taken the
    // phone out of the connected set.
    EXPECT_TRUE(center->locallyConnected().isEmpty());
    EXPECT_EQ(center->pairedDeviceCount(), 1);
    EXPECT_EQ(savedNames(), QStringList{QStringLiteral("tablet")});
    EXPECT_EQ(statusLines, QStringList{PairingCenter::kUnpairedStatus.toString()});

    // An unknown id goes the same way as a paired one: the disconnect is requested and the status
    // is shown a second time, while the saved list keeps the tablet. A caller need not check first
    // whether the device is paired.
    const DeviceID stranger = DeviceID::random();
    runWithin(center->unpair(stranger));
    EXPECT_EQ(disconnected, (QList<DeviceID>{phone.deviceID, stranger}));
    EXPECT_EQ(statusLines.size(), 2);
    EXPECT_EQ(savedNames(), QStringList{QStringLiteral("tablet")});
}

TEST_F(PairingCenterTest, TheDeviceListFollowsConnectionsAndTellsObserversOnlyOfChanges)
{
    const auto center = makeCenter();
    PairingPeer first = peer(QStringLiteral("first"), 1000);
    PairingPeer second = peer(QStringLiteral("second"), 1000);
    // Both peers have the date 1000, so the text of the id decides their order, and the ids are
    // random. After the swap `first` holds the smaller id, but its name may be "second"; that is
    // why the expectations below use first.name and not a literal.
    if (second.deviceID.description() < first.deviceID.description())
        std::swap(first, second);
    // These go straight into the trust store, past addTrustedPeer, so the list is not refreshed
    // yet. The first refresh finds two new devices and signals; the second finds nothing different
    // and stays silent, which leaves one signal.
    center->trust().upsert(first);
    center->trust().upsert(second);
    QSignalSpy listed(center.get(), &PairingCenter::pairedDevicesChanged);
    QSignalSpy connections(center.get(), &PairingCenter::locallyConnectedChanged);
    runWithin(center->refreshPairedDevices());
    runWithin(center->refreshPairedDevices());
    EXPECT_EQ(listed.size(), 1);
    // Equal dates keep one order whatever the store's.
    EXPECT_EQ(namesOf(center->pairedDevices()), (QStringList{first.name, second.name}));

    center->markConnected(second.deviceID);
    center->markConnected(second.deviceID);
    // The repeated call is announced too, although the set still holds one device. It is a set and
    // not a counter: a single markDisconnected below is enough to take the mark away.
    EXPECT_EQ(connections.size(), 2);
    runWithin(center->refreshPairedDevices());
    EXPECT_EQ(namesOf(center->pairedDevices()), (QStringList{first.name, second.name + u" *"}));
    center->markDisconnected(second.deviceID);
    runWithin(center->refreshPairedDevices());
    EXPECT_EQ(namesOf(center->pairedDevices()), (QStringList{first.name, second.name}));
    // Three changes of content were announced: the list filled, the mark set on one device, the
    // mark removed again.
    EXPECT_EQ(listed.size(), 3);
    center->setLocallyConnected({});
    // The set was already empty after markDisconnected, so clearing it once more is no change. The
    // two calls add one signal between them: 2 + 1 = 3.
    EXPECT_EQ(connections.size(), 3);
}

// The peers are the paired devices followed by this machine, which is listed even though it is in
// no trust store. The account root is the signing key of the device with the smallest pairedAt,
// and with nothing paired there is none.
TEST_F(PairingCenterTest, SupervisorPeersEndWithThisMacAndTheAccountRootIsTheEarliestThenTheSmallerID)
{
    const auto center = makeCenter();
    EXPECT_EQ(runWithin(center->accountRootSigningKey()), std::nullopt);
    const PairingPeer phone = peer(QStringLiteral("phone"), 1000);
    center->trust().upsert(phone);
    const QList<SupervisorPeer> peers = runWithin(center->supervisorPeers());
    ASSERT_EQ(peers.size(), 2);
    // A phone has no machine id, so the last field is empty for it and set for this machine's own
    // entry below. Position and field must agree for a reader to tell them apart.
    EXPECT_EQ(peers.at(0), (SupervisorPeer{phone.deviceID.rawValue(), phone.name, phone.signingKey, phone.agreementKey,
                                           std::nullopt}));
    EXPECT_EQ(peers.at(1), (SupervisorPeer{identity.deviceID.rawValue(), identity.machineName, identity.signingPublicKey,
                                           identity.agreementPublicKey, identity.machineID}));

    const PairingPeer twin = peer(QStringLiteral("twin"), 1000);
    center->trust().upsert(twin);
    // Paired at 1500, after the two at 1000, so this device must not become the root, whatever its
    // random id is.
    center->trust().upsert(peer(QStringLiteral("later"), 500 + 1000));
    // The ids differ on every run, so the expected root is worked out here by the rule itself:
    // equal dates, then the smaller id text. Either of the two may win.
    const PairingPeer& root = phone.deviceID.description() < twin.deviceID.description() ? phone : twin;
    EXPECT_EQ(runWithin(center->accountRootSigningKey()), root.signingKey);
}

TEST_F(PairingCenterTest, EachDeviceGetsTheSealerItsPairingAgreedWithTheRelayToken)
{
    const auto center = makeCenter();
    // The private half is kept this time, because the test plays the phone and needs it to derive
    // the same secret as the centre.
    const crypto::X25519PrivateKey phoneAgreement = crypto::X25519PrivateKey::generate();
    PairingPeer classic = peer(QStringLiteral("classic"), 1000);
    classic.agreementKey = phoneAgreement.publicKey().rawRepresentation();
    PairingPeer xwing = peer(QStringLiteral("xwing"), 1000, 2);
    PairingPeer noHash = peer(QStringLiteral("no hash"), 1000, 2);
    noHash.agreementKey = classic.agreementKey;
    // The suite still says 2 and the root key is still there, but without the hash the X-Wing
    // sealer cannot be built. The centre then falls back to the agreement keys, which is why this
    // peer is given the classic phone's key.
    noHash.transcriptHash.reset();
    PairingPeer lowOrder = peer(QStringLiteral("low order"), 1000);
    lowOrder.agreementKey = QByteArray(32, '\0');
    for (const PairingPeer& added : {classic, xwing, noHash, lowOrder})
        center->trust().upsert(added);

    // Built from the opposite halves: the phone's private key and this machine's public key. It
    // opens what the centre seals if the centre used its own private key, this phone's public key
    // and the same relay token.
    const auto phoneClassic = link::PayloadSealer::initAgreementKeys(
        phoneAgreement, crypto::X25519PublicKey::fromRaw(identity.agreementPublicKey), relayToken);
    const auto phoneXWing = link::PayloadSealer::initXWing(*xwing.pairwiseRootKey, relayToken, *xwing.transcriptHash);
    const struct {
        const char* name;
        DeviceID device;
        std::optional<link::PayloadSealer> phone;
    } cases[] = {
        {"classic", classic.deviceID, phoneClassic},
        {"x-wing", xwing.deviceID, phoneXWing},
        {"x-wing without a transcript hash is classic", noHash.deviceID, phoneClassic},
        {"an agreement key that gives no secret", lowOrder.deviceID, std::nullopt},
        {"not paired", DeviceID::random(), std::nullopt},
    };
    const Payload payload = Payload::SyncRequestCase{7};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<link::PayloadSealer> sealer = runWithin(center->sealer(row.device));
        // Checked before either side is dereferenced. In the rows that expect no sealer both are
        // empty, and the loop goes on to the next row.
        ASSERT_EQ(sealer.has_value(), row.phone.has_value());
        if (!sealer)
            continue;
        EXPECT_EQ(sealer->suite(), row.phone->suite());
        // Sealing on one side and opening on the other tests the key material end to end.
        // Comparing suites alone would pass even with a wrong token or a wrong transcript hash.
        EXPECT_EQ(row.phone->open(sealer->seal(payload)), payload);
    }
}

// The link names this host once as ".local" while the server is advertised, and the address it
// listens on while it is not (a ".local" name nothing advertises reaches nothing).
TEST_F(PairingCenterTest, ThePairingLinkNamesThisHostOnceAsLocalAndDecodesToThePublishedJSON)
{
    {
        SCOPED_TRACE("not listening");
        const auto center = makeCenter();
        runWithin(center->refreshPairingPayload());
        // The first refresh ran with no port hook and the second runs with one that has no port to
        // give. Both must end the same way: a "not ready" status, two in all, and neither a URL
        // nor a JSON text.
        PairingHooks hooks = center->hooks();
        hooks.refreshListeningPort = []() -> QCoro::Task<std::optional<quint16>> { co_return std::nullopt; };
        center->installHooks(hooks);
        runWithin(center->refreshPairingPayload());
        EXPECT_EQ(statusLines, QStringList(2, PairingCenter::kNotReadyStatus.toString()));
        EXPECT_EQ(center->pairingPayloadURL(), std::nullopt);
        EXPECT_EQ(center->pairingPayloadJSON(), std::nullopt);
    }
    // A host that already ends in ".local" is taken as it is, and one that does not gets the
    // suffix once: "desk" becomes "desk.local", while "desk.local.local" gains no third part. The
    // last two rows show that a server not advertised, and one whose state is unknown, both give
    // the address.
    const struct {
        QString host;
        bool withPin;
        std::optional<bool> advertised;
        QString hint;
    } cases[] = {
        {QStringLiteral("desk"), false, true, QStringLiteral("desk.local:7000")},
        {QStringLiteral("desk.local"), true, true, QStringLiteral("desk.local:7000")},
        {QStringLiteral("desk.local.local"), false, true, QStringLiteral("desk.local.local:7000")},
        {QStringLiteral("vm"), false, false, QStringLiteral("192.0.2.7:7000")},
        {QStringLiteral("vm.local"), true, std::nullopt, QStringLiteral("192.0.2.7:7000")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.host.toStdString());
        hostName = row.host;
        const auto center = makeCenter();
        PairingHooks hooks = center->hooks();
        hooks.refreshListeningPort = []() -> QCoro::Task<std::optional<quint16>> { co_return quint16(7000); };
        if (row.withPin)
            hooks.currentSPKIHash = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray(32, 'h'); };
        hooks.isAdvertised = nullptr;
        // This asks whether the row has a value, not whether the value is true. The "vm" row holds
        // false and still installs a hook, one that answers no; the "vm.local" row holds nothing
        // and leaves the hook null.
        if (row.advertised)
            hooks.isAdvertised = [advertised = *row.advertised] { return advertised; };
        center->installHooks(hooks);
        runWithin(center->refreshPairingPayload());
        ASSERT_TRUE(center->pairingPayloadURL() && center->pairingPayloadJSON());
        const QString link = *center->pairingPayloadURL();
        ASSERT_TRUE(link.startsWith(u"quillmar://pair?d="));
        EXPECT_EQ(QByteArray::fromBase64(link.mid(18).toLatin1(), QByteArray::Base64UrlEncoding),
                  center->pairingPayloadJSON()->toUtf8());
        const std::optional<PairingQRPayload> payload = PairingQRPayload::fromLink(link);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->endpointHint, row.hint);
        EXPECT_EQ(payload->relayPairingKey, relayToken);
        EXPECT_EQ(payload->machineID, identity.machineID);
        EXPECT_EQ(payload->tlsCertificateHash, row.withPin ? QByteArray(32, 'h') : QByteArray());
        // Every refresh mints a new token.
        runWithin(center->refreshPairingPayload());
        EXPECT_NE(PairingQRPayload::fromLink(*center->pairingPayloadURL())->token, payload->token);
    }
}

// A runtime whose device link is the real local server on loopback, with the pairing centre
// over the test's keyring.
class PairingLinkTest : public PairingCenterTest {
protected:
    // The first start() runs before the stores are opened, so `registry` is not set yet and
    // start() skips handing it over. When a test calls start() again, it is set, and the new
    // runtime gets the same registry and bus.
    void SetUp() override
    {
        PairingCenterTest::SetUp();
        start();
        openStores();
    }

    void start()
    {
        // The link was started with references to the centre and to the runtime's devices, so it
        // goes first, then the runtime, and the old centre is replaced after both.
        link.reset();
        runtime.reset();
        center = std::make_shared<PairingCenter>(PairingCenter::Deps{.identity = identity,
                                                                     .clock = clock,
                                                                     .status = &status,
                                                                     .keychainService = kService,
                                                                     .relayToken = {},
                                                                     .hostName = {}});
        Environment environment = hubEnvironment();
        // The fixture's broadcaster is taken out so that what the runtime sends goes through the
        // device link, where the phones of these tests read it.
        environment.broadcaster = nullptr;
        environment.pairing = center;
        runtime = composeRuntime(std::move(environment));
        // A restart keeps the stores opened at the first start.
        if (registry) {
            stores().setRegistry(registry);
            stores().setBus(bus);
        }
        // Copied after composeRuntime, so the hooks installed while composing stay in place and
        // onStatus alone is replaced. Taking the copy earlier and installing it here would cut the
        // centre off from the runtime.
        PairingHooks hooks = center->hooks();
        hooks.onStatus = [this](QString text) { statusLines.append(text); };
        center->installHooks(hooks);
        // The saved devices are restored before the server starts, so a phone that connects
        // straight away already finds itself among the trusted ones.
        runWithin(center->restoreTrustedPeers());
        link = startedLocalLink(*center, runtime->devices(), clock, folder.filePath(QStringLiteral("marks.json")),
                                std::nullopt);
        // The port is known once the server is bound, so it is passed on last. Until then the
        // centre has no port to put in a link, and freshPayload would have nothing to read.
        runtime->devices().setListeningPort(link->boundPort());
    }

    [[nodiscard]] PairingQRPayload freshPayload()
    {
        // Each call refreshes and so returns a payload with a new token. The optionals are
        // dereferenced unchecked: call this while the link is running and its port is set.
        runWithin(center->refreshPairingPayload());
        return *PairingQRPayload::fromLink(*center->pairingPayloadURL());
    }

    // A phone connected to the link, paired and past its catch-up.
    std::unique_ptr<PhonePairing> pairedPhone(const QString& name, bool xwing)
    {
        auto phone = std::make_unique<PhonePairing>(clock, name);
        const PairingQRPayload payload = freshPayload();
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After
        // a failure here the phone is still returned and the test goes on with it.
        EXPECT_TRUE(phone->connectTo(payload));
        EXPECT_TRUE(phone->pair(payload, xwing));
        const std::optional<Payload> first = phone->nextOpened();
        EXPECT_TRUE(first && first->as<Payload::SnapshotCase>()) << name.toStdString();
        // The rest of the bound link's catch-up, which ends with the automations.
        std::optional<Payload> next = phone->nextOpened();
        // Reads up to the automations, so that the next thing a test reads from this phone is what
        // the test itself caused. If the messages stop before that, `next` is empty, the loop ends
        // and the check below fails.
        while (next && !next->as<Payload::AutomationsCase>())
            next = phone->nextOpened();
        EXPECT_TRUE(next) << name.toStdString();
        return phone;
    }

    std::shared_ptr<PairingCenter> center;
    std::shared_ptr<LocalLinkServer> link;
};

TEST_F(PairingLinkTest, PhonesPairClassicAndXWingEachOpenOnlyTheirOwnEnvelopesAndComeBackAfterARestart)
{
    registry->upsertWorker(makeWorker(QStringLiteral("ada")));
    const auto classic = pairedPhone(QStringLiteral("Classic phone"), false);
    // One second apart, so the two pairing dates differ and the list order is settled. With equal
    // dates the random ids would decide it, and the expectations below would hold on some runs and
    // fail on others.
    clock.advanceSeconds(1);
    const auto xwing = pairedPhone(QStringLiteral("X-Wing phone"), true);
    EXPECT_EQ(classic->sealer()->suite(), CryptoSuite::classic);
    EXPECT_EQ(xwing->sealer()->suite(), CryptoSuite::xwing);
    ASSERT_TRUE(waitUntil([&] { return runtime->connectedDeviceCount() == 2; }));
    EXPECT_EQ(namesOf(center->pairedDevices()), (QStringList{QStringLiteral("X-Wing phone *"), QStringLiteral("Classic phone *")}));
    EXPECT_EQ(savedNames(), (QStringList{QStringLiteral("Classic phone"), QStringLiteral("X-Wing phone")}));

    // A broadcast: one envelope for each, signed by this Mac, opened by its own phone alone.
    runWithin(runtime->sendChatFromMac(QStringLiteral("ship it"), QUuid::createUuid()));
    // Taken unopened, because the test needs the envelope itself: to verify its signature, read
    // its suite and try it with the other phone's sealer.
    const std::optional<link::Envelope> toClassic = classic->nextEnvelope();
    const std::optional<link::Envelope> toXWing = xwing->nextEnvelope();
    ASSERT_TRUE(toClassic && toXWing);
    EXPECT_NO_THROW(toClassic->verify(identity.signingPublicKey));
    EXPECT_EQ(toXWing->suite, CryptoSuite::xwing);
    const Payload chat = classic->sealer()->open(toClassic->payload);
    ASSERT_NE(chat.as<Payload::ChatMessageCase>(), nullptr);
    EXPECT_EQ(xwing->sealer()->open(toXWing->payload), chat);
    EXPECT_THROW((void)xwing->sealer()->open(toClassic->payload), std::exception);
    EXPECT_THROW((void)classic->sealer()->open(toXWing->payload), std::exception);

    // A phone that leaves is counted down; a second notice at 0 changes nothing.
    classic->peer().disconnect();
    ASSERT_TRUE(waitUntil([&] { return runtime->connectedDeviceCount() == 1; }));
    // Leaving takes away the connection mark and nothing else; the phone stays paired and keeps
    // its place in the list.
    EXPECT_EQ(namesOf(center->pairedDevices()), (QStringList{QStringLiteral("X-Wing phone *"), QStringLiteral("Classic phone")}));

    start();
    // The X-Wing phone was still connected when the runtime was replaced, yet it comes back
    // without its mark: connections are not saved, pairings are.
    EXPECT_EQ(namesOf(center->pairedDevices()), (QStringList{QStringLiteral("X-Wing phone"), QStringLiteral("Classic phone")}));
    EXPECT_EQ(center->trust().peer(xwing->id())->suite(), CryptoSuite::xwing);
}

TEST_F(PairingLinkTest, AnXWingPairingLeftUnconfirmedIsForgottenAfterTenSecondsAndALateConfirmChangesNothing)
{
    // The line break in the name is part of the test. The status line below must show it as a
    // backslash and an "n", so that a name chosen on the phone cannot break the line it is printed
    // in.
    PhonePairing phone(clock, QStringLiteral("Slow\nphone"));
    const PairingQRPayload payload = freshPayload();
    ASSERT_TRUE(phone.connectTo(payload));
    const PairingMessage hello = phone.hello(payload, true);
    const std::optional<PairingMessage> answer = phone.sendHello(hello);
    ASSERT_TRUE(answer && std::holds_alternative<PairingMessage::Accept>(answer->message));
    const auto accept = std::get<PairingMessage::Accept>(answer->message);
    // The phone now has what it needs to confirm but sends nothing, so the centre is left with one
    // pairing on watch.
    ASSERT_TRUE(phone.acceptAnswer(hello, accept, relayToken));
    EXPECT_EQ(center->pendingConfirmationWatches(), 1);

    // 9.9 and then 0.2 more make 10.1 seconds: the first check falls just inside the ten-second
    // limit and the second just past it.
    clock.advanceSeconds(9.9);
    EXPECT_TRUE(center->trust().peer(phone.id()));
    clock.advanceSeconds(0.2);
    ASSERT_TRUE(waitUntil([&] { return !center->trust().peer(phone.id()); }));
    EXPECT_EQ(statusLines, QStringList{QStringLiteral("Pairing with Slow\\nphone timed out before confirmation")});
    EXPECT_EQ(center->pendingConfirmationWatches(), 0);
    EXPECT_TRUE(savedNames().isEmpty());

    // Capturing starts before the confirm goes out, so its log line cannot be missed.
    RuntimeLogCapture log;
    phone.confirm(*accept.transcriptHash);
    // The hash sent is the right one, so the confirm is ignored because its device has been
    // forgotten. Waiting for the log line shows that the frame was handled; without it the checks
    // below could pass merely because nothing had arrived yet.
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains(u"info pairing: ignored a confirm naming " + phone.id().description()); }));
    EXPECT_FALSE(center->trust().peer(phone.id()));
    EXPECT_EQ(statusLines.size(), 1);
    EXPECT_EQ(runtime->connectedDeviceCount(), 0);
}

TEST_F(PairingLinkTest, PairingFramesThatProveNothingChangeNothingAndAMismatchedConfirmUndoesThePairing)
{
    const auto owner = pairedPhone(QStringLiteral("Owner"), false);
    ASSERT_TRUE(waitUntil([&] { return runtime->connectedDeviceCount() == 1; }));

    // An intruder naming the paired phone, with a spent token and keys of its own.
    PhonePairing intruder(clock, QStringLiteral("Intruder"), owner->id());
    ASSERT_TRUE(intruder.connectTo(freshPayload()));
    PairingQRPayload spent = freshPayload();
    spent.token = QStringLiteral("spent-or-guessed");
    const std::optional<PairingMessage> refused = intruder.sendHello(intruder.hello(spent, false));
    ASSERT_TRUE(refused && std::holds_alternative<PairingMessage::Reject>(refused->message));
    // Accepts and rejects are this Mac's own answers; arriving here they mean nothing.
    const Payload answers[] = {
        Payload::PairingCase{PairingMessage{PairingMessage::Reject{QStringLiteral("no")}}},
        Payload::PairingCase{PairingMessage{PairingMessage::Accept{}}},
        // A confirm for the owner, signed by the intruder.
        Payload::PairingCase{PairingMessage{PairingMessage::Confirm{owner->id(), QByteArray(32, 'x')}}},
    };
    // Started after the refused hello, so the counts below cover the three frames sent next and
    // nothing before them.
    RuntimeLogCapture log;
    for (const Payload& payload : answers)
        runWithin(intruder.peer().send(payload));
    const QString ignoredAnswer = u"info pairing: ignored an answer-only pairing message from " + owner->id().description();
    const QString ignoredConfirm = u"info pairing: ignored a confirm naming " + owner->id().description();
    // The confirm is sent last on the one connection, so once its line is logged the two answers
    // before it have been handled. The count of 2 can then be checked without waiting.
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains(ignoredConfirm); })) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines.count(ignoredAnswer), 2);
    // The trusted key is still the owner's: neither the refused hello nor the confirm has put the
    // intruder's key in its place.
    EXPECT_EQ(center->trust().peer(owner->id())->signingKey, owner->keys().signing.publicKey());
    EXPECT_EQ(runtime->connectedDeviceCount(), 1);
    EXPECT_TRUE(statusLines.isEmpty());

    // The owner still gets what is broadcast.
    runWithin(runtime->sendChatFromMac(QStringLiteral("still here"), QUuid::createUuid()));
    const std::optional<Payload> chat = owner->nextOpened();
    EXPECT_TRUE(chat && chat->as<Payload::ChatMessageCase>());

    // A verified confirm of another transcript from an X-Wing phone removes it.
    PhonePairing tampered(clock, QStringLiteral("Tampered"));
    const PairingQRPayload payload = freshPayload();
    ASSERT_TRUE(tampered.connectTo(payload));
    const std::optional<PairingMessage> answer = tampered.sendHello(tampered.hello(payload, true));
    ASSERT_TRUE(answer && std::holds_alternative<PairingMessage::Accept>(answer->message));
    // Signed with the phone's own key, which the accepted hello made known, so the signature holds
    // and it is the transcript that does not match. The centre takes that as a downgrade and
    // removes the device at once, without waiting for the ten seconds.
    tampered.confirm(QByteArray(32, 'w'));
    ASSERT_TRUE(waitUntil([&] { return !center->trust().peer(tampered.id()); }));
    EXPECT_EQ(statusLines, QStringList{PairingCenter::kDowngradeStatus.toString()});
    EXPECT_EQ(savedNames(), QStringList{QStringLiteral("Owner")});
}

TEST_F(PairingLinkTest, AHelloWhoseConnectionClosedBeforeTheAnswerPairsNothingThatIsSaved)
{
    PhonePairing phone(clock, QStringLiteral("Gone"));
    const PairingQRPayload payload = freshPayload();
    ASSERT_TRUE(phone.connectTo(payload));
    const PairingMessage hello = phone.hello(payload, false);
    // Made by hand because the phone is about to disconnect and cannot send it. It is signed with
    // the phone's real key, so the hello itself is in order and the missing connection is what
    // this test is about.
    const link::Envelope envelope = [&] {
        link::Envelope made;
        made.id = QUuid::createUuid();
        made.sequence = 1;
        made.timestamp = clock.now();
        made.sender = phone.id();
        made.payload = Payload::PairingCase{hello};
        return made.sign(phone.keys().signing);
    }();
    // The channel of a connection that is gone: the answer cannot go out, nothing is bound.
    phone.peer().disconnect();
    // The server notices the close in its own time. The handler is called after that, so no open
    // connection is left that could be bound by accident.
    ASSERT_TRUE(waitUntil([&] { return link->server().openConnectionCount() == 0; }));
    // With no connection open, 9999 names none. The channel can be built all the same, and the
    // failure shows when the centre tries to answer through it.
    auto channel = std::make_shared<transport::PairingChannel>(link->server(), 9999);
    runWithin(center->handlePairingMessage(hello, envelope, channel, &link->server()));
    EXPECT_EQ(runtime->connectedDeviceCount(), 0);
    EXPECT_TRUE(savedNames().isEmpty());
    EXPECT_TRUE(link->server().connectedDevices().isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
