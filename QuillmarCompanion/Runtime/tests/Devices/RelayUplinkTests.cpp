// The pairing centre's relay uplink against a relay on 127.0.0.1 and phones with relay clients
// of their own, the reconnection wait on a manual clock: the address rules, the log lines, a
// new client 3 s after a drop and none once cancelled, what comes in (sealed under the pinned
// suite only, no pairing frames, no unsealed secrets, only trusted devices, no replays across
// a reconnect or a restart) and what goes out (replies and broadcasts sealed per device, with
// their hints, skipping devices on the local link).

#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusSink.h"

#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/ReplayGuard.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "TaskWait.h"
#include "TestCertificates.h"
#include "TestRelay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using networking::PairingPeer;
using quillmar::testing::KeySigningKeyProvider;
using quillmar::testing::nextInboundOf;
using quillmar::testing::PhonePeer;
using quillmar::tests::LogCapture;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using quillmar::tests::TestCertificates;
using relay::testing::TestRelay;
using quillmar::tests::TrustedAuthority;

// The centre, the phones' relay clients and the classic sealer all use this one value, so they
// meet in one room and derive matching seals. Its first 8 characters, TOKEN123, are what the log
// may show; the rest lets a test notice a leak.
const QString kToken = QStringLiteral("TOKEN123-relay-room-secret");

// A paired phone: its keys, its trust-store record and a peer on the relay.
struct Phone {
    QString name;
    DeviceID id = DeviceID::random();
    crypto::Ed25519PrivateKey signing = crypto::Ed25519PrivateKey::generate();
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::generate();
    std::unique_ptr<PhonePeer> peer;

    // Without a suite the record has no root key, no transcript hash and no confirmation date, yet
    // it counts as trusted here. With a suite and confirmed false it has both keys but no date,
    // and such a phone is expected to be turned away.
    [[nodiscard]] PairingPeer record(std::optional<quint16> suite = std::nullopt, bool confirmed = true) const
    {
        PairingPeer record;
        record.deviceID = id;
        record.name = name;
        record.signingKey = signing.publicKey();
        record.agreementKey = agreement.publicKey().rawRepresentation();
        record.pairedAt = Date::fromUnixSeconds(1000);
        record.negotiatedSuite = suite;
        if (suite) {
            record.pairwiseRootKey = QByteArray(32, 'r');
            record.transcriptHash = QByteArray(32, 't');
            if (confirmed)
                record.confirmedAt = Date::fromUnixSeconds(1001);
        }
        return record;
    }
    // The phone's own sealer for the Mac.
    [[nodiscard]] link::PayloadSealer classicSealer(const networking::CompanionIdentity& mac) const
    {
        // The same sealer works in both directions: tests seal requests to the Mac with it and
        // open the Mac's replies and broadcasts with it.
        return link::PayloadSealer::initAgreementKeys(agreement, crypto::X25519PublicKey::fromRaw(mac.agreementPublicKey),
                                                      kToken);
    }
};

// One call of the inbound hook. The reply function is kept so that a test can answer after the
// hook has returned.
struct Delivered {
    Payload payload;
    DeviceID sender;
    DeviceReply reply;
};

// A test calls makeCenter first, then addPhone, which writes to that centre's trust store, and
// startUplink last, once the number of connections to expect is known. The waits run the event
// loop, on which the centre, the relay and the phones make their progress.
class RelayUplinkTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test starts with port 0 or
    // without its folder.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        port = relay.start();
        ASSERT_NE(port, 0);
    }
    // Starts nothing: the relay is started by the test.
    void setUpWithoutRelay() { ASSERT_TRUE(home.isValid()); }

    void TearDown() override
    {
        // The hooks hold a pointer to this fixture, so the centre goes first, and events it leaves
        // behind are processed while the relay, the clock and the log still exist.
        center.reset();
        QCoreApplication::processEvents();
    }

    [[nodiscard]] QString relayAddress() const { return relay.url().toString(); }

    // Can be called again for a second centre, which is built before the old one is destroyed
    // unless the test resets it first. Both share the identity, clock and defaults, so the second
    // one is the same Mac with the same stored address. Without a marks file neither replay
    // dependency is passed in.
    void makeCenter(std::shared_ptr<transport::ReplayMarksFile> marks = nullptr)
    {
        // Designated initialisers are evaluated in the order written: the guard tests marks before
        // the last line moves it away. Moved from, it would be null and the guard would be left
        // out.
        center = std::make_unique<PairingCenter>(PairingCenter::Deps{
            .identity = identity,
            .clock = clock,
            .status = nullptr,
            .keychainService = QStringLiteral("com.dallowmere.quillmar.tests"),
            .relayToken = []() -> QCoro::Task<QString> { co_return kToken; },
            .hostName = [] { return QStringLiteral("desk"); },
            .defaults = &defaults,
            .replayGuard = marks ? std::make_shared<link::ReplayGuard>(clock) : nullptr,
            .replayMarks = std::move(marks)});
        PairingHooks hooks;
        // Signing comes last, when the sequence, payload and suite are all set. The counter lives
        // in the fixture, so the numbers start at 1 and go on rising when a second centre is made.
        hooks.makeEnvelope = [this](Payload payload, std::optional<CryptoSuite> suite) -> QCoro::Task<link::Envelope> {
            link::Envelope envelope;
            envelope.sequence = ++macSequence;
            envelope.id = randomUuid();
            envelope.timestamp = clock.now();
            envelope.sender = identity.deviceID;
            envelope.payload = std::move(payload);
            envelope.suite = suite;
            co_return envelope.sign(*identity.signer.signingKey());
        };
        hooks.onInbound = [this](Payload payload, DeviceID sender, DeviceReply reply) -> QCoro::Task<void> {
            delivered.append({std::move(payload), sender, std::move(reply)});
            co_return;
        };
        center->installHooks(std::move(hooks));
    }

    // Pairs the phone (trusted unless told) and puts it in the relay room.
    Phone& addPhone(const QString& name, std::optional<quint16> suite = std::nullopt, bool confirmed = true)
    {
        // The vector holds pointers, so the references given to a test stay valid when a later
        // phone makes the vector grow.
        phones.push_back(std::make_unique<Phone>());
        Phone& phone = *phones.back();
        phone.name = name;
        // The centre knows the phone before its client joins the room, so no envelope can come in
        // ahead of the record.
        center->trust().upsert(phone.record(suite, confirmed));
        phone.peer = std::make_unique<PhonePeer>(phone.id, std::make_shared<KeySigningKeyProvider>(phone.signing), 0, clock);
        phone.peer->setPeerSigningKey(identity.signingPublicKey);
        phone.peer->connectRelay(relay.url(), kToken, QStringLiteral("phone"));
        return phone;
    }

    // Starts the uplink and waits until the relay holds its client and the phones' clients.
    void startUplink(int connections)
    {
        center->setRelayURLString(relayAddress());
        ASSERT_TRUE(waitUntil([&] { return relay.openConnections() == connections; }, 60000));
    }

    // Relay frames carry device ids in upper case. The same form is used to address the Mac and to
    // pick out its frames.
    [[nodiscard]] QString macID() const { return identity.deviceID.description().toUpper(); }

    // Waits for the phone's sending to finish, not for the Mac to handle it, so tests go on to
    // wait for a delivery or a log line.
    void send(Phone& phone, Payload payload) { runWithin(phone.peer->sendThroughRelay(std::move(payload), macID())); }

    // The relay frames the Mac sent (not the phones' nor registrations), as JSON objects.
    [[nodiscard]] QList<QJsonObject> macFrames() const
    {
        // A text that is not a JSON object gives an empty object, whose missing sender never
        // equals the Mac's id, so it is passed over. The list covers the whole test so far; a test
        // that wants new frames compares it with an earlier count.
        QList<QJsonObject> frames;
        for (const QString& text : relay.texts()) {
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            if (frame.value(u"from").toString() == macID())
                frames.append(frame);
        }
        return frames;
    }

    [[nodiscard]] QStringList relayLines() const
    {
        // Read afresh from the capture at each call, so clearing log.lines starts the count again.
        QStringList lines;
        for (const QString& line : log.lines) {
            if (line.contains(u"[Relay]"))
                lines.append(line);
        }
        return lines;
    }

    // Declared first and so destroyed last: it captures what the other members log while they are
    // built and torn down.
    LogCapture log{"com.quillmar.companion.runtime"};
    // Must stay ahead of the defaults, whose file path is made from this folder while the members
    // are initialised.
    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.ini"))};
    // Stands still until a test advances it. The centre, the phones and the replay guard share it,
    // so the reconnection wait cannot run out by itself during a slow test.
    ManualClock clock;
    TestRelay relay;
    quint16 port = 0;
    networking::CompanionIdentity identity = networking::makeCompanionIdentity(
        QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
        QStringLiteral("desk"));
    quint64 macSequence = 0;
    std::unique_ptr<PairingCenter> center;
    std::vector<std::unique_ptr<Phone>> phones;
    QList<Delivered> delivered;
};

// One centre goes through the rows in turn, each address replacing the one before. The centre
// gives back the text as entered, while the defaults hold the trimmed or normalised form.
TEST_F(RelayUplinkTest, AddressesAreStoredNormalisedOrTrimmedAndOnlyUsableOnesStartTheUplink)
{
    makeCenter();
    struct Case {
        QString entered;
        QString stored;
        // The uplink line: "starting" with the URL, or the reason it is disabled.
        QString line;
    };
    const QString here = relayAddress();
    const QList<Case> cases{
        {QString(), QString(), QStringLiteral("no valid relay URL (stored: '')")},
        {QStringLiteral("  \n "), QString(), QStringLiteral("no valid relay URL (stored: '  \\n ')")},
        {QStringLiteral(" relay.example.com "), QStringLiteral("relay.example.com"),
         QStringLiteral("no valid relay URL (stored: ' relay.example.com ')")},
        {QStringLiteral("ftp://relay.example.com"), QStringLiteral("ftp://relay.example.com"),
         QStringLiteral("no valid relay URL")},
        {QStringLiteral("ws://10.1.2.3/r"), QStringLiteral("ws://10.1.2.3/r"),
         QStringLiteral("a relay without TLS must be on this computer (stored: 'ws://10.1.2.3/r')")},
        {QStringLiteral("HTTPS://127.0.0.1:1/base?room=a"), QStringLiteral("wss://127.0.0.1:1/base?room=a"),
         QStringLiteral("starting \u2192 wss://127.0.0.1:1/base?room=a (token TOKEN123\u2026)")},
        {u" HTTP" + here.mid(2) + u"/r?x=1\n", here + u"/r?x=1", u"starting \u2192 " + here + u"/r?x=1 (token TOKEN123\u2026)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered.toStdString());
        // The lines of earlier rows have to go: the ftp row looks for "no valid relay URL", which
        // the first row's line contains as well.
        log.lines.clear();
        center->setRelayURLString(c.entered);
        EXPECT_EQ(center->relayURLString(), c.entered);
        EXPECT_EQ(defaults.stringValue(PairingCenter::kRelayURLKey.toString()), c.stored);
        const bool starts = c.line.startsWith(u"starting");
        ASSERT_TRUE(waitUntil([&] { return relayLines().join(u'\n').contains(c.line); }, 60000))
            << relayLines().join(u'\n').toStdString();
        if (!starts) {
            EXPECT_TRUE(relayLines().first().startsWith(u"info [Relay] uplink disabled \u2014 "));
            EXPECT_EQ(center->relayClient(), nullptr);
        } else {
            // The starting line can be logged before the client exists, so the client is waited
            // for separately.
            EXPECT_TRUE(waitUntil([&] { return center->relayClient() != nullptr; }, 60000));
        }
        // The token shows as its first 8 characters only.
        EXPECT_FALSE(log.lines.join(u'\n').contains(kToken));
    }
    // A new centre starts from the stored text.
    center->setRelayURLString(QStringLiteral("HTTPS://127.0.0.1:1"));
    makeCenter();
    EXPECT_EQ(center->relayURLString(), QStringLiteral("wss://127.0.0.1:1"));
}

// The connections accepted tell the story: 1 at the start, 2 after the same address is set again,
// 3 after the drop and its wait, and still 3 after the cancelled wait.
TEST_F(RelayUplinkTest, TheSameAddressRestartsAndADropBringsANewClientAfterThreeSecondsUnlessCancelled)
{
    makeCenter();
    startUplink(1);
    log.lines.clear();
    center->setRelayURLString(relayAddress());
    ASSERT_TRUE(waitUntil([&] { return relayLines().filter(u"uplink starting").size() == 1; }, 60000));
    // Both counts are needed: the second connection may be accepted while the first is still open.
    ASSERT_TRUE(waitUntil([&] { return relay.connectionsAccepted() == 2 && relay.openConnections() == 1; }, 60000));
    // The replaced client ended its loop on the way out.
    EXPECT_EQ(relayLines().filter(u"uplink dropped \u2014 retrying in 3s").size(), 1);

    // A drop: the next client comes 3 s later on the clock, not before.
    log.lines.clear();
    relay.dropAll();
    // The wait begins when the uplink notices the drop. Moving the clock before that line is
    // logged would spend time that the wait never sees.
    ASSERT_TRUE(waitUntil([&] { return !relayLines().filter(u"uplink dropped").isEmpty(); }, 60000));
    EXPECT_EQ(center->relayClient(), nullptr);
    // 2900 ms is 100 short of the delay; the 200 added below make 3100 and pass it.
    clock.advance(std::chrono::milliseconds(2900));
    // A condition that is never true runs the event loop for the full 200 ms of real time, so a
    // client made too early would show in the count.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(relay.connectionsAccepted(), 2);
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return relay.connectionsAccepted() == 3 && center->relayClient(); }, 60000));
    EXPECT_EQ(relayLines().filter(u"[Relay] uplink connected (attempting)").size(), 1);

    // Cancelled during the wait: no new client.
    relay.dropAll();
    ASSERT_TRUE(waitUntil([&] { return center->relayClient() == nullptr; }, 60000));
    // An empty address ends the pending wait. The 10 s that follow are well past the 3 s after
    // which a new client would otherwise come.
    center->setRelayURLString(QString());
    clock.advance(std::chrono::seconds(10));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(relay.connectionsAccepted(), 3);
    EXPECT_EQ(center->relayClient(), nullptr);
}

TEST_F(RelayUplinkTest, SealedEnvelopesOpenOnlyUnderThePinnedSuiteAndRepliesGoBackSealed)
{
    makeCenter();
    Phone& classic = addPhone(QStringLiteral("Classic"));
    // The line break in the name is deliberate: the log line below must show it as a backslash and
    // an n, so that a device's name cannot split a log entry.
    Phone& pinned = addPhone(QStringLiteral("Pinned\nX-Wing"), 2);
    startUplink(3);

    // Classic: sealed, no suite on the envelope: opened and delivered.
    const link::PayloadSealer sealer = classic.classicSealer(identity);
    send(classic, sealer.seal(Payload::RuntimeStatusRequestCase{}));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }, 60000));
    EXPECT_EQ(delivered[0].sender, classic.id);
    EXPECT_TRUE(delivered[0].payload.as<Payload::RuntimeStatusRequestCase>());

    // Pinned to X-Wing, the same without a suite: refused with the suite line.
    send(pinned, sealer.seal(Payload::RuntimeStatusRequestCase{}));
    ASSERT_TRUE(waitUntil([&] { return !relayLines().filter(u"suite mismatch").isEmpty(); }, 60000));
    // An envelope without a suite counts as suite 1, against the 2 in this phone's record. The
    // payload was sealed with the other phone's key, so the line also shows that the suite is
    // judged before any opening is reported.
    EXPECT_EQ(relayLines().filter(u"suite mismatch").first(),
              QStringLiteral("warning [Relay] dropped envelope from Pinned\\nX-Wing: suite mismatch (got 1, pinned 2)"));
    // Sealed with a key of another device: does not open, dropped silently.
    const link::PayloadSealer stranger = Phone{}.classicSealer(identity);
    send(classic, stranger.seal(Payload::RuntimeStatusRequestCase{}));
    // Unsealed and secret-free from the X-Wing phone: delivered (both keys are registered).
    send(pinned, Payload::RuntimeStatusRequestCase{});
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }, 60000));
    EXPECT_EQ(delivered[1].sender, pinned.id);

    // The reply goes back through the relay sealed for the classic phone, hint "event".
    runWithin(delivered[0].reply(Payload::RuntimeStatusRequestCase{}));
    const std::optional<link::Envelope> answer = runWithin(nextInboundOf(*classic.peer), std::chrono::seconds(5));
    ASSERT_TRUE(answer);
    // The request carried no suite, yet the reply names the classic one outright.
    EXPECT_EQ(answer->suite, CryptoSuite::classic);
    EXPECT_TRUE(sealer.open(answer->payload).as<Payload::RuntimeStatusRequestCase>());
    // The count covers the whole test, so one frame also means that the Mac sent nothing back for
    // the two refused envelopes.
    ASSERT_EQ(macFrames().size(), 1);
    EXPECT_EQ(macFrames()[0].value(u"hint").toString(), QStringLiteral("event"));
    EXPECT_EQ(macFrames()[0].value(u"to").toString(), classic.id.description().toUpper());
}

TEST_F(RelayUplinkTest, UntrustedDevicesPairingFramesAndUnsealedSecretsNeverReachTheRuntime)
{
    makeCenter();
    Phone& trusted = addPhone(QStringLiteral("Trusted"));
    // Has a pinned suite and its keys but no confirmation date, which is all that keeps it from
    // being trusted.
    Phone& unconfirmed = addPhone(QStringLiteral("Unconfirmed"), 2, false);
    startUplink(3);

    send(unconfirmed, Payload::RuntimeStatusRequestCase{});
    send(trusted, Payload::PairingCase{PairingMessage{PairingMessage::Confirm{trusted.id, QByteArray(32, 'h')}}});
    // Starting a worker is a request the centre refuses when it comes unsealed, even from a
    // trusted phone, while the status request at the end passes unsealed.
    Payload::SpawnWorkerCase spawn;
    spawn.name = QStringLiteral("job");
    send(trusted, Payload(spawn));
    // A plain request last: once it is in, everything before it was handled.
    send(trusted, Payload::RuntimeStatusRequestCase{});
    ASSERT_TRUE(waitUntil([&] { return !delivered.isEmpty(); }, 60000));
    // The unconfirmed phone sends over a connection of its own, so a wrong delivery from it could
    // still arrive after the trusted phone's last request.
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].sender, trusted.id);
    EXPECT_TRUE(delivered[0].payload.as<Payload::RuntimeStatusRequestCase>());
    EXPECT_EQ(relayLines().filter(u"refused an unsealed spawnWorker from Trusted").size(), 1);
    EXPECT_EQ(relayLines().filter(u"dropped a pairing frame").size(), 1);
}

TEST_F(RelayUplinkTest, BroadcastsSkipLocalDevicesCarryTheirHintAndNeedAClient)
{
    makeCenter();
    Phone& local = addPhone(QStringLiteral("Local"));
    Phone& away = addPhone(QStringLiteral("Away"));
    // Without a client nothing is sent, and nothing fails.
    runWithin(center->relayBroadcast(Payload::RuntimeStatusRequestCase{}));
    startUplink(3);
    // From here on the broadcasts have one recipient left, the phone away from the local link.
    center->setLocallyConnected({local.id});

    const struct {
        Payload payload;
        QString hint;
    } cases[] = {{Payload::ApprovalRequestCase{}, QStringLiteral("approval")},
                 {Payload::RuntimeStatusRequestCase{}, QStringLiteral("event")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint.toStdString());
        // Frames add up over the rows, so each broadcast is measured as exactly one more: from 0
        // to 1, then from 1 to 2.
        const qsizetype before = macFrames().size();
        runWithin(center->relayBroadcast(c.payload));
        ASSERT_TRUE(waitUntil([&] { return macFrames().size() == before + 1; }, 60000));
        const QJsonObject frame = macFrames().last();
        EXPECT_EQ(frame.value(u"to").toString(), away.id.description().toUpper());
        EXPECT_EQ(frame.value(u"hint").toString(), c.hint);
        const std::optional<link::Envelope> got = runWithin(nextInboundOf(*away.peer), std::chrono::seconds(5));
        ASSERT_TRUE(got);
        // Opening with this phone's own sealer shows that the payload was sealed for it, and the
        // kind shows that the right case arrived.
        EXPECT_EQ(away.classicSealer(identity).open(got->payload).kindName(), c.payload.kindName());
    }
    waitUntil([] { return false; }, 200);
    // One frame for each row: the broadcast made without a client was not kept for later, and
    // nothing went to the local phone.
    EXPECT_EQ(macFrames().size(), 2);
}

TEST_F(RelayUplinkTest, AnEnvelopeTheRelaySendsAgainIsRefusedAfterAReconnectAndAfterARestart)
{
    const QString marksPath = home.filePath(QString::fromLatin1(transport::ReplayMarksFile::kFileName));
    makeCenter(std::make_shared<transport::ReplayMarksFile>(marksPath));
    Phone& phone = addPhone(QStringLiteral("Phone"));
    startUplink(2);
    send(phone, Payload::RuntimeStatusRequestCase{});
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }, 60000));
    // The hook sends no answers, so the last text the relay saw is the phone's envelope, kept word
    // for word for sending again.
    const QString carried = relay.texts().last();

    // Expects one delivery on entry and leaves one behind. Both envelopes carry the same kind of
    // payload, so the count tells them apart: a replay let through would make 3. The argument is
    // the number of connections accepted since the relay started.
    const auto replay = [&](int accepted) {
        ASSERT_TRUE(waitUntil([&] { return relay.openConnections() == 2 && relay.connectionsAccepted() == accepted; },
                              60000));
        ASSERT_TRUE(relay.injectToDevice(kToken, macID(), carried));
        // A fresh envelope after it: once that is in, the replay was handled.
        send(phone, Payload::RuntimeStatusRequestCase{});
        ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }, 60000));
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(delivered.size(), 2);
        delivered.removeLast();
    };
    {
        SCOPED_TRACE("after a drop");
        relay.dropAll();
        // The drop must be noticed before the clock moves, or the retry delay would be spent too
        // early. The phone does not wait on that delay; the test reconnects it by hand, which
        // brings the accepted count from 2 to 4.
        ASSERT_TRUE(waitUntil([&] { return center->relayClient() == nullptr; }, 60000));
        phone.peer->connectRelay(relay.url(), kToken, QStringLiteral("phone"));
        clock.advance(PairingCenter::kRelayRetryDelay);
        replay(4);
    }
    {
        SCOPED_TRACE("after a restart");
        waitUntil([] { return false; }, 300);
        // The first centre and its replay guard are gone before the second is made with a new
        // guard, so what was already received can be known only from the marks file at the same
        // path.
        center.reset();
        makeCenter(std::make_shared<transport::ReplayMarksFile>(marksPath));
        center->trust().upsert(phone.record());
        center->setRelayURLString(relayAddress());
        // The phone kept its connection, so only the new uplink adds to the count, from 4 to 5.
        replay(5);
    }
}

// The uplink against relays serving TLS ("wss"), with the test CA trusted by this process.
class SecureRelayUplinkTest : public RelayUplinkTest {
protected:
    // Does not call the base SetUp, so the plain relay stays off and each test starts one with the
    // certificate it needs. Without certificates the tests are skipped, not failed.
    void SetUp() override
    {
        setUpWithoutRelay();
        if (!certificates.make())
            GTEST_SKIP() << "the openssl program could not make the test certificates";
        trust.emplace(certificates.authority);
    }

    TestCertificates certificates;
    // Optional so that a test can withdraw the trust halfway by resetting it.
    std::optional<TrustedAuthority> trust;
};

TEST_F(SecureRelayUplinkTest, AnUplinkOverTLSRegistersAndDeliversASealedEnvelope)
{
    port = relay.startSecure(certificates.localhost, certificates.localhostKey);
    ASSERT_NE(port, 0);
    makeCenter();
    Phone& phone = addPhone(QStringLiteral("Phone"));
    startUplink(2);
    EXPECT_EQ(relayLines().filter(u"uplink starting \u2192 wss://localhost:" + QString::number(port)).size(), 1)
        << relayLines().join(u'\n').toStdString();
    // Addressed to the Mac's device id: the relay routes it only to a member registered so.
    send(phone, phone.classicSealer(identity).seal(Payload::RuntimeStatusRequestCase{}));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }, 60000));
    EXPECT_EQ(delivered[0].sender, phone.id);
    EXPECT_TRUE(delivered[0].payload.as<Payload::RuntimeStatusRequestCase>());
}

TEST_F(SecureRelayUplinkTest, ACertificateTheUplinkMustNotTrustGetsNoConnectionAndNothingIn)
{
    makeCenter();
    struct Case {
        const char* what;
        bool authorityTrusted;
        const QSslCertificate* certificate;
        const QSslKey* key;
    };
    const Case cases[] = {
        {"signed by the trusted CA for another name", true, &certificates.other, &certificates.otherKey},
        {"for this name from a CA nobody trusts", false, &certificates.localhost, &certificates.localhostKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trust is not restored afterwards, so the row without it has to stay last.
        if (!c.authorityTrusted)
            trust.reset();
        TestRelay impostor;
        ASSERT_NE(impostor.startSecure(*c.certificate, *c.key), 0);
        log.lines.clear();
        center->setRelayURLString(impostor.url().toString());
        ASSERT_TRUE(waitUntil([&] { return !relayLines().filter(u"uplink dropped").isEmpty(); }, 60000))
            << relayLines().join(u'\n').toStdString();
        // A refused certificate ends the attempt during the TLS handshake, before the relay
        // accepts a client.
        EXPECT_EQ(impostor.connectionsAccepted(), 0);
        EXPECT_EQ(center->relayClient(), nullptr);
        // Ends the retry wait before this relay is destroyed at the end of the round, so the next
        // round begins with no attempt pending.
        center->setRelayURLString(QString());
    }
    EXPECT_TRUE(delivered.isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
