// What the runtime sends to paired phones: signed envelopes and their numbering across
// launches, broadcast over the local server and the relay, a binding device's catch-up, the
// TLS announcement, chat typed on this Mac, the Tossbin peer-to-peer offer and the hooks the
// other centres hold. Signatures are real Ed25519 over this Mac's identity key and are checked
// with its public key; the server, pairing centre and the other owners are recording fakes
// writing one call log.

#include "HubFixture.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"

#include "protocol/Link/ProtocolError.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"
#include "support/RecordingAutomationIntake.h"
#include "support/RecordingBulkSender.h"
#include "support/RecordingCatalogJobs.h"
#include "support/RecordingPairingCentre.h"

#include <gtest/gtest.h>

#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

// The ids and the key bytes are new on each call, so tests read the device id from the identity
// they hold. The name "desk" comes back in the test of device names.
networking::CompanionIdentity makeIdentity()
{
    return networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(),
                                             crypto::SecureRandom::bytes(32), QByteArray(),
                                             QStringLiteral("desk"));
}

// The key is the fill character repeated 32 times, so two sealers made from the same letter open
// each other's payloads and those from different letters do not. Tests use this to build the
// receiving side afresh.
link::PayloadSealer makeSealer(char fill)
{
    return link::PayloadSealer::initSymmetricKey(QByteArray(32, fill));
}

// Gives the short form used in the call log: the payload's kind, its number and, where there is
// one, the suite's wire number. "other #2 2" is a payload of kind "other" with number 2 and suite
// 2; "other #1" carries no suite.
QString describe(const link::Envelope& envelope)
{
    QString text = envelope.payload.kindName() + u" #" + QString::number(envelope.sequence);
    if (envelope.suite)
        text += u" " + QString::number(crypto_suite::wireNumber(*envelope.suite));
    return text;
}

// Writes each broadcast, send and disconnect to the shared log and keeps the envelopes that went
// through. The ports, the bound devices and the hash are plain fields, so a test can change the
// server's state between two calls.
class LinkSessionServer final : public ISessionServer {
public:
    explicit LinkSessionServer(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> start(QString, quint16, bool) override { co_return; }
    std::optional<quint16> boundPort() const override { return tcpPort; }
    std::optional<quint16> quicPort() const override { return quicAt; }
    void stop() override {}
    QList<DeviceID> connectedDevices() const override { return bound; }
    QCoro::Task<void> broadcast(link::Envelope envelope) override
    {
        log->append(u"server.broadcast " + describe(envelope));
        envelopes.append(std::move(envelope));
        co_return;
    }
    QCoro::Task<void> send(link::Envelope envelope, DeviceID device) override
    {
        // The line is put together before the envelope is moved away below. A device without an
        // entry in names appears as "?".
        const QString line = u"server.send " + describe(envelope) + u" to " + names.value(device, QStringLiteral("?"));
        // A refused send is logged but not stored, so the envelope list holds accepted ones only.
        // The exception reaches the caller when the task is awaited.
        if (refuseSends) {
            log->append(line + u" (refused)");
            throw link::ProtocolError::notPaired();
        }
        log->append(line);
        envelopes.append(std::move(envelope));
        co_return;
    }
    QCoro::Task<void> disconnect(DeviceID device) override
    {
        log->append(u"server.disconnect " + names.value(device, QStringLiteral("?")));
        co_return;
    }
    QCoro::Task<void> stopQUIC() override
    {
        log->append(QStringLiteral("server.stopQUIC"));
        // Clearing the port makes quicPort() answer nullopt afterwards, which is how the listener
        // hook sees that QUIC has stopped.
        quicAt.reset();
        co_return;
    }
    // A copy: QCoro's co_return moves from any lvalue it is given.
    QCoro::Task<std::optional<QByteArray>> spkiHash() override { co_return std::optional<QByteArray>(spki); }

    CallLog log;
    // Names for the log only. Device ids are random, so without them the expected lines could not
    // be written down.
    QHash<DeviceID, QString> names;
    QList<DeviceID> bound;
    bool refuseSends = false;
    // Both ports start empty, as on a server that has not bound yet.
    std::optional<quint16> tcpPort;
    std::optional<quint16> quicAt;
    std::optional<QByteArray> spki;
    QList<link::Envelope> envelopes;
};

// The hub with the real device link as its broadcaster.
class DeviceLinkTest : public ::testing::Test, protected HubFixture {
protected:
    // The recording fakes below are member initializers, so they exist by the time this body
    // composes the runtime with them.
    DeviceLinkTest()
    {
        runtime = composeLink();
        server->names.insert(phone, QStringLiteral("phone"));
    }

    // Clearing the broadcaster leaves that place to the real device link. The launch test calls
    // this a second time, with the same fakes but newly read defaults.
    [[nodiscard]] std::unique_ptr<CompanionRuntime> composeLink()
    {
        Environment environment = hubEnvironment();
        environment.broadcaster = nullptr;
        environment.pairing = pairing;
        environment.bulkSender = bulk;
        environment.automationIntake = automation;
        environment.catalogJobs = catalog;
        environment.workerMessaging = messaging;
        return composeRuntime(std::move(environment));
    }

    // Refers into the current runtime, so it must not be called after runtime.reset(). Tests that
    // outlive the runtime take their hooks first.
    DeviceLinkService& devices() const { return runtime->devices(); }

    // Waits for the task and lets its exception through, so the tests can expect a throw from the
    // signing itself.
    link::Envelope sign(const Payload& payload, std::optional<CryptoSuite> suite = std::nullopt)
    {
        return runWithin(devices().signedEnvelope(payload, suite));
    }
    // Reads the identity at the time of the call, so use it before a test resets or breaks that
    // identity.
    void expectSignedByThisMac(const link::Envelope& envelope) const
    {
        EXPECT_EQ(envelope.sender, pairing->ownIdentity->deviceID);
        EXPECT_NO_THROW(envelope.verify(pairing->ownIdentity->signingPublicKey));
    }
    // One peer has a suite and the other has none, so a relayed message shows both forms in the
    // log. Their keys differ from each other and from the phone's.
    void addPeers()
    {
        pairing->peers = {{QStringLiteral("tablet"), CryptoSuite::xwing, makeSealer('a')},
                          {QStringLiteral("watch"), std::nullopt, makeSealer('b')}};
    }

    DeviceID phone = DeviceID::random();
    // The server and the other fakes share one call log, which is what lets a test compare the
    // order of local sends, relaying and delivery.
    std::shared_ptr<LinkSessionServer> server = std::make_shared<LinkSessionServer>(calls);
    // Relays each payload to its away peers the way the pairing centre does: sealed per peer,
    // each in an envelope of its own from the runtime's hook; a peer that fails is skipped.
    std::shared_ptr<RecordingPairingCentre> pairing = [this] {
        auto centre = std::make_shared<RecordingPairingCentre>(calls);
        centre->ownIdentity = makeIdentity();
        return centre;
    }();
    std::shared_ptr<RecordingBulkSender> bulk = std::make_shared<RecordingBulkSender>(calls);
    // A spool gives one page.
    std::shared_ptr<RecordingAutomationIntake> automation = [this] {
        auto intake = std::make_shared<RecordingAutomationIntake>(calls);
        intake->spooled =
            EventAttachment{QStringLiteral("page.pdf"), QStringLiteral("/spool/page.pdf"), 3, std::nullopt};
        return intake;
    }();
    // The catalog knows one job, "books/invoice".
    std::shared_ptr<RecordingCatalogJobs> catalog = [this] {
        auto jobs = std::make_shared<RecordingCatalogJobs>(calls);
        SolutionJob invoice;
        invoice.id = QStringLiteral("books/invoice");
        jobs->jobs.insert(invoice.id, invoice);
        return jobs;
    }();
    std::shared_ptr<FakeWorkerMessaging> messaging = std::make_shared<FakeWorkerMessaging>(calls);
};

// The classic suite is left off the envelope just as if none had been asked for; the two stronger
// ones are carried as given.
TEST_F(DeviceLinkTest, envelopesAreNumberedFromOneSignedByThisMacAndCarryOnlyTheStrongerSuites)
{
    const Payload payload = Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}};
    const struct {
        std::optional<CryptoSuite> asked;
        std::optional<CryptoSuite> carried;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {CryptoSuite::classic, std::nullopt},
        {CryptoSuite::xwing, CryptoSuite::xwing},
        {CryptoSuite::xwingMLDSA, CryptoSuite::xwingMLDSA},
    };
    // One counter serves the four rows, so the numbers run from 1 to 4 whatever suite is asked
    // for.
    quint64 expected = 1;
    for (const auto& row : cases) {
        const link::Envelope envelope = sign(payload, row.asked);
        EXPECT_EQ(envelope.sequence, expected++);
        EXPECT_EQ(envelope.suite, row.carried);
        EXPECT_EQ(envelope.payload, payload);
        EXPECT_EQ(envelope.timestamp, clock.now());
        expectSignedByThisMac(envelope);
    }
}

TEST_F(DeviceLinkTest, aDeviceIsNamedByThisComputersNameOrThePairedDevicesAndAnUnknownOneByNone)
{
    pairing->pairedNames.insert(phone, QStringLiteral("Ada's phone"));
    // Copied out because the identity is reset further down and its id is asked for once more.
    const DeviceID own = pairing->ownIdentity->deviceID;
    EXPECT_EQ(devices().deviceName(own), QStringLiteral("desk"));
    EXPECT_EQ(devices().deviceName(phone), QStringLiteral("Ada's phone"));
    EXPECT_EQ(devices().deviceName(DeviceID::random()), std::nullopt);
    // Before the identity is loaded this computer's id is known as nothing.
    pairing->ownIdentity.reset();
    EXPECT_EQ(devices().deviceName(own), std::nullopt);
    EXPECT_EQ(devices().deviceName(phone), QStringLiteral("Ada's phone"));
}

TEST_F(DeviceLinkTest, aFailedSigningThrowsAndItsNumberIsNeverReused)
{
    const Payload payload = Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}};
    const networking::CompanionIdentity good = *pairing->ownIdentity;
    networking::CompanionIdentity broken = good;
    // An Ed25519 private key has 32 bytes, so 31 make the signing itself fail while the identity
    // is still present.
    broken.signer.rawRepresentation = QByteArray(31, 'x');

    pairing->ownIdentity = broken;
    EXPECT_THROW(sign(payload), Error);
    // With no identity at all the failure has a type of its own, DeviceLinkError, so a caller can
    // tell it from a failed signature.
    pairing->ownIdentity.reset();
    EXPECT_THROW(sign(payload), DeviceLinkError);
    pairing->ownIdentity = good;
    // The two failed attempts used up 1 and 2, so the first good envelope has number 3.
    EXPECT_EQ(sign(payload).sequence, 3u);
}

TEST_F(DeviceLinkTest, numbersKeepRisingAcrossLaunchesOverOneDefaultsFile)
{
    const Payload payload = Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}};
    EXPECT_EQ(sign(payload).sequence, 1u);
    // This is number 2, well inside the block of numbers reserved by the first launch.
    const quint64 lastOfFirstLaunch = sign(payload).sequence;

    // The process ends mid-block; the next launch reads the same file afresh.
    runtime.reset();
    const QString path = defaults->filePath();
    // A new object over the same path drops what the old one held in memory, so the next launch
    // knows only what reached the file.
    defaults = std::make_unique<UserDefaults>(path);
    runtime = composeLink();
    const quint64 firstOfSecondLaunch = sign(payload).sequence;
    EXPECT_GT(firstOfSecondLaunch, lastOfFirstLaunch);
    // The first launch reserved the numbers up to kReservationBlock and used two of them. The rest
    // are skipped: the second launch begins right after the block, so a number is not given out
    // twice even if the process ended without saving the last one used.
    EXPECT_EQ(firstOfSecondLaunch, link::SequenceCounter::kReservationBlock + 1);
}

TEST_F(DeviceLinkTest, aSnapshotGoesSealedToEachBoundDeviceAloneThenToEachAwayPeerOneNumberEach)
{
    openStores();
    // Gives the registry some content, so that the snapshot opened below is not that of an empty
    // hub.
    registry->upsertWorker(makeWorker(QStringLiteral("ada")));
    devices().setServer(server);
    addPeers();
    const DeviceID desk = DeviceID::random();
    const DeviceID stranger = DeviceID::random();
    server->names.insert(desk, QStringLiteral("desk"));
    // The stranger is bound but gets no sealer, which is the case that must be passed over without
    // holding up the others.
    server->bound = {phone, desk, stranger};
    const link::PayloadSealer phoneSealer = makeSealer('p');
    // This sealer brings a suite with it, unlike the symmetric one of the phone; that is why the
    // second send is logged with an extra 2.
    const link::PayloadSealer deskSealer =
        link::PayloadSealer::initXWing(QByteArray(32, 'r'), QStringLiteral("relay-token"), QByteArray(32, 't'));
    pairing->sealers.insert(phone, phoneSealer);
    pairing->sealers.insert(desk, deskSealer);

    RuntimeLogCapture log;
    EXPECT_TRUE(runWithin(fleet().syncRegistry(true)));
    // Local devices come first, in bound order, then the relay. The sealer is looked up three
    // times but only two sends follow, and the relay goes on with 3: a device without a sealer
    // costs no number.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"), QStringLiteral("server.send other #1 to phone"),
                                   QStringLiteral("pairing.sealer"), QStringLiteral("server.send other #2 2 to desk"),
                                   QStringLiteral("pairing.sealer"), QStringLiteral("relay snapshot"),
                                   QStringLiteral("relay.send other #3 2 to tablet"),
                                   QStringLiteral("relay.send other #4 to watch"), QStringLiteral("captureCases")}));
    // The device without a sealer gets nothing, and one line says so.
    EXPECT_EQ(log.lines.filter(QStringLiteral("warning ")),
              QStringList{u"warning broadcast: no sealer for " + stranger.description() + u"; snapshot not sent"});
    // The assertion stops the test here if an envelope is missing, since the lines below index
    // into the list.
    ASSERT_EQ(server->envelopes.size(), 2);
    for (const link::Envelope& envelope : server->envelopes + pairing->relayed)
        expectSignedByThisMac(envelope);
    // Each device opens its own envelope, and only its own, to the same snapshot.
    const Payload snapshot = phoneSealer.open(server->envelopes.at(0).payload);
    // Bound devices and relayed peers have to yield this same payload once opened with their own
    // keys.
    ASSERT_NE(snapshot.as<Payload::SnapshotCase>(), nullptr);
    EXPECT_EQ(deskSealer.open(server->envelopes.at(1).payload), snapshot);
    EXPECT_THROW((void)deskSealer.open(server->envelopes.at(0).payload), std::exception);
    EXPECT_THROW((void)phoneSealer.open(server->envelopes.at(1).payload), std::exception);
    // The first relayed envelope is the tablet's, because the peers are served in the order
    // addPeers lists them.
    EXPECT_EQ(pairing->peers.at(0).sealer.open(pairing->relayed.at(0).payload), snapshot);
}

TEST_F(DeviceLinkTest, theRelayPathRunsWithoutAServerOrWhenLocalSigningFailsAndLogsNoContent)
{
    // A text that can be recognised, put into the snapshot as a worker's name, so that a log line
    // repeating payload content would be found.
    const QString secretName = QStringLiteral("relay-token-5f2c");
    RegistrySnapshot snapshot;
    Worker worker = makeWorker(secretName);
    snapshot.workers = {worker};

    {
        SCOPED_TRACE("no server");
        // The peers added here stay for the second block too; only the call log is cleared between
        // the two.
        addPeers();
        runWithin(devices().broadcastSnapshot(snapshot));
        // Without a server no sealer is looked up, and the relay's envelopes take the numbers 1
        // and 2.
        EXPECT_EQ(*calls, (QStringList{QStringLiteral("relay snapshot"), QStringLiteral("relay.send other #1 2 to tablet"),
                                       QStringLiteral("relay.send other #2 to watch")}));
    }
    {
        SCOPED_TRACE("signing fails");
        calls->clear();
        devices().setServer(server);
        server->bound = {phone};
        pairing->sealers.insert(phone, makeSealer('p'));
        // Breaks the key after the sealer is in place, so the failure comes at the signature and
        // not at the lookup before it.
        pairing->ownIdentity->signer.rawRepresentation = QByteArray(31, 'x');
        RuntimeLogCapture log;
        runWithin(devices().broadcastSnapshot(snapshot));
        // The local envelope failed, the relay was still asked; its peers fail the same way.
        EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"), QStringLiteral("relay snapshot"),
                                       QStringLiteral("relay.skip tablet"), QStringLiteral("relay.skip watch")}));
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines.at(0).startsWith(QStringLiteral("critical broadcast: encode/sign failed for snapshot: ")))
            << log.lines.at(0).toStdString();
        // The one critical line names the kind of payload and the error, but not the worker.
        EXPECT_FALSE(log.lines.join(u'\n').contains(secretName));
    }
}

TEST_F(DeviceLinkTest, aTargetedOnlyPayloadIsRefusedWithItsKindNameAndGoesNowhere)
{
    devices().setServer(server);
    // With peers present an accepted broadcast would leave relay lines, so the empty log shows
    // that the refusal comes before both the local and the relay path.
    addPeers();
    RuntimeLogCapture log;
    const Payload search = Payload::SessionSearchCase{.query = QStringLiteral("invoice"), .hits = {}};
    runWithin(devices().broadcast(search));
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("critical broadcast refused: sessionSearch is targeted-only \u2014 it "
                                                    "must be sent to a named recipient")});
}

TEST_F(DeviceLinkTest, aBindingDeviceGetsTheSnapshotThenEachStoredSignalAndTheFirstFailedSendEndsIt)
{
    openStores();
    const WorkerID worker = WorkerID::random();
    // Two signals of the same worker under different names, so a catch-up that kept just one
    // signal for each worker would send too little.
    TerminalSignal first{worker, QStringLiteral("main"), TerminalSignal::Progress{}, 1};
    TerminalSignal second{worker, QStringLiteral("tab-2"), TerminalSignal::Progress{}, 2};
    devices().setLastTerminalProgress({{worker, {{QStringLiteral("main"), first}, {QStringLiteral("tab-2"), second}}}});
    const link::PayloadSealer sealer = makeSealer('p');
    pairing->sealers.insert(phone, sealer);

    runWithin(devices().sendSnapshot(phone, server));
    // The sealer is looked up once for the whole catch-up, and the snapshot takes number 1 ahead
    // of the two signals.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"), QStringLiteral("server.send other #1 to phone"),
                                   QStringLiteral("server.send other #2 to phone"),
                                   QStringLiteral("server.send other #3 to phone")}));
    ASSERT_NE(sealer.open(server->envelopes.at(0).payload).as<Payload::SnapshotCase>(), nullptr);
    QList<TerminalSignal> sent;
    // Skips the snapshot. The two signals are collected and then compared without regard to their
    // order.
    for (const link::Envelope& envelope : server->envelopes.mid(1)) {
        expectSignedByThisMac(envelope);
        sent.append(sealer.open(envelope.payload).as<Payload::TerminalSignalCase>()->_0);
    }
    EXPECT_TRUE(sent.contains(first) && sent.contains(second));
    EXPECT_EQ(fleet().lastSyncAt(), clock.now());

    calls->clear();
    // The stamp is taken away so that the one checked after the refused send must come from that
    // second run.
    fleet().setLastSyncAt(std::nullopt);
    server->refuseSends = true;
    RuntimeLogCapture log;
    runWithin(devices().sendSnapshot(phone, server));
    // The device went away: stamped all the same, one debug line, nothing more tried.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"),
                                   QStringLiteral("server.send other #4 to phone (refused)")}));
    EXPECT_EQ(fleet().lastSyncAt(), clock.now());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.at(0).startsWith(u"debug catch-up: snapshot to " + phone.description() + u" failed, the rest "
                                           u"not sent: "))
        << log.lines.at(0).toStdString();

    // A device with no sealer gets nothing and is not stamped.
    calls->clear();
    log.lines.clear();
    fleet().setLastSyncAt(std::nullopt);
    pairing->sealers.clear();
    runWithin(devices().sendSnapshot(phone, server));
    EXPECT_EQ(*calls, QStringList{QStringLiteral("pairing.sealer")});
    EXPECT_EQ(fleet().lastSyncAt(), std::nullopt);
    EXPECT_EQ(log.lines, QStringList{u"warning catch-up: no sealer for " + phone.description() + u"; nothing sent"});
}

TEST_F(DeviceLinkTest, aConnectCatchUpStopsAtTheFirstFailedSendAndWithoutASealerSendsNothing)
{
    openStores();
    // The server needs a hash for the TLS announcement to go out, as the test of the TLS identity
    // shows; the three sends expected below depend on it.
    server->spki = QByteArray(32, '\x07');
    pairing->sealers.insert(phone, makeSealer('p'));
    {
        SCOPED_TRACE("all sent");
        runWithin(devices().catchUp(phone, server));
        EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"), QStringLiteral("server.send other #1 to phone"),
                                       QStringLiteral("server.send other #2 to phone"),
                                       QStringLiteral("server.send other #3 to phone")}));
        ASSERT_EQ(server->envelopes.size(), 3);
        // The third envelope opens with a newly made sealer of the same letter. It has to be the
        // list of automations, which is sent even when it is empty.
        const Payload automations = makeSealer('p').open(server->envelopes.at(2).payload);
        ASSERT_NE(automations.as<Payload::AutomationsCase>(), nullptr) << "no engine: an empty list";
        EXPECT_TRUE(automations.as<Payload::AutomationsCase>()->_0.isEmpty());
    }
    {
        SCOPED_TRACE("gone after the snapshot");
        calls->clear();
        // The refusal begins with the snapshot, so only one of the three sends is tried and the
        // single log line names that snapshot.
        server->refuseSends = true;
        RuntimeLogCapture log;
        runWithin(devices().catchUp(phone, server));
        EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"),
                                       QStringLiteral("server.send other #4 to phone (refused)")}));
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines.at(0).startsWith(QStringLiteral("debug catch-up: snapshot to "))) << log.lines.at(0).toStdString();
    }
    {
        SCOPED_TRACE("no sealer");
        calls->clear();
        // Taking the sealer away ends the catch-up at the lookup: a warning is logged and no
        // envelope is made.
        pairing->sealers.clear();
        RuntimeLogCapture log;
        runWithin(devices().catchUp(phone, server));
        EXPECT_EQ(*calls, QStringList{QStringLiteral("pairing.sealer")});
        EXPECT_EQ(log.lines, QStringList{u"warning catch-up: no sealer for " + phone.description() + u"; nothing sent"});
    }
}

TEST_F(DeviceLinkTest, theTLSIdentityNamesTheQUICPortOnlyWhenItDiffersAndNeedsAnIdentity)
{
    const QByteArray pin(32, '\x07');
    // The columns are the server's state and what the phone should be told. Ports 7000 and 7001
    // announce 7001; 7000 twice announces no port of its own for QUIC; an unknown TCP port counts
    // as different. Without a hash nothing is sent, whatever the ports are.
    const struct {
        std::optional<QByteArray> spki;
        std::optional<quint16> tcp;
        std::optional<quint16> quic;
        bool sent;
        std::optional<quint16> announced;
    } cases[] = {
        {pin, 7000, 7001, true, 7001},
        {pin, 7000, 7000, true, std::nullopt},
        {pin, std::nullopt, 7001, true, 7001},
        {pin, 7000, std::nullopt, true, std::nullopt},
        {std::nullopt, 7000, 7001, false, std::nullopt},
    };
    const link::PayloadSealer sealer = makeSealer('p');
    pairing->sealers.insert(phone, sealer);
    for (const auto& row : cases) {
        // Cleared for each row, so the size compared below belongs to this row alone.
        server->envelopes.clear();
        server->spki = row.spki;
        server->tcpPort = row.tcp;
        server->quicAt = row.quic;
        runWithin(runtime->sendTLSIdentity(phone, server));
        ASSERT_EQ(server->envelopes.size(), row.sent ? 1 : 0);
        if (!row.sent)
            continue;
        const Payload opened = sealer.open(server->envelopes.at(0).payload);
        const auto* announcement = opened.as<Payload::TlsIdentityCase>();
        ASSERT_NE(announcement, nullptr);
        EXPECT_EQ(announcement->spkiHash, pin);
        EXPECT_EQ(announcement->quicPort, row.announced);
        // The phone's sealer is a symmetric one without a suite, so the envelope names none.
        EXPECT_EQ(server->envelopes.at(0).suite, std::nullopt);
    }
}

TEST_F(DeviceLinkTest, chatTypedOnThisMacIsTrimmedBroadcastThenDeliveredAndBlankTextSendsNothing)
{
    devices().setServer(server);
    server->bound = {phone};
    const link::PayloadSealer sealer = makeSealer('p');
    pairing->sealers.insert(phone, sealer);
    const QUuid conversation = QUuid::createUuid();
    // Text of blanks alone ends before the broadcast and before the delivery, so the log stays
    // empty.
    runWithin(runtime->sendChatFromMac(QStringLiteral(" \n\t "), conversation));
    EXPECT_TRUE(calls->isEmpty());

    runWithin(runtime->sendChatFromMac(QStringLiteral("  ship it \n"), conversation));
    // The phones hear of the message before the worker receives it. The relay is asked as well,
    // although it has no peers here.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"), QStringLiteral("server.send other #1 to phone"),
                                   QStringLiteral("relay chatMessage"), QStringLiteral("sendToWorker")}));
    ASSERT_EQ(messaging->messages.size(), 1);
    const ChatMessage& message = messaging->messages.at(0);
    // Only the outer blanks go: "  ship it \n" becomes "ship it", with the space inside kept.
    EXPECT_EQ(message.body, ChatMessage::Body::text(QStringLiteral("ship it")));
    EXPECT_EQ(message.author, ChatMessage::Author::user(pairing->ownIdentity->deviceID));
    EXPECT_EQ(message.conversationID, conversation);
    EXPECT_EQ(message.sentAt, clock.now());
    // The phone gets the very message that was delivered to the worker, with the same author, time
    // and conversation.
    EXPECT_EQ(sealer.open(server->envelopes.at(0).payload), Payload(Payload::ChatMessageCase{._0 = message}));
}

class PeerToPeerTest : public DeviceLinkTest {
protected:
    // The size is part of the name, so files of different sizes do not overwrite each other within
    // a test. The QFile is closed when the function returns, so the bytes are written out before
    // the caller uses the path.
    QString fileOf(qint64 size)
    {
        const QString path = folder.filePath(QStringLiteral("drop-%1.bin").arg(size));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'z'));
        return path;
    }
    // The result says whether the file went peer to peer; false covers both a send that was not
    // tried and one that failed.
    bool p2pSend(const QString& path) { return runWithin(devices().p2pSendHook()(path, item, QStringLiteral("movie.mov"))); }

    QUuid item = QUuid::createUuid();
};

TEST_F(PeerToPeerTest, aLargeFileGoesToTheOnePhoneOnTheLocalNetworkSealedWithItsSealer)
{
    devices().setServer(server);
    // The hook goes by the pairing centre's connected devices. The server's bound list stays empty
    // in this test.
    pairing->connected = {phone};
    pairing->sealers.insert(phone, makeSealer('p'));

    // Exactly the minimum is already large enough; the next test covers one byte less.
    const QString large = fileOf(DeviceLinkService::kPeerToPeerMinimumBytes);
    EXPECT_TRUE(p2pSend(large));
    ASSERT_EQ(server->envelopes.size(), 1);
    const Payload opened = makeSealer('p').open(server->envelopes.at(0).payload);
    const auto* offer = opened.as<Payload::TossbinP2POfferCase>();
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->itemID, item);
    EXPECT_EQ(offer->name, QStringLiteral("movie.mov"));
    EXPECT_EQ(offer->size, DeviceLinkService::kPeerToPeerMinimumBytes);
    // The bulk service is named by the transfer id in upper case, the same id that the offer
    // carries, so the phone can find the transfer it was offered.
    const QString service = uuidText(offer->transferID).toUpper();
    // The offer goes out before the transfer starts.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("pairing.sealer"), QStringLiteral("server.send other #1 to phone"),
                                   u"bulk.send " + QFileInfo(large).fileName()}));
    EXPECT_EQ(bulk->services, QStringList{service});
    // The piece handed to the bulk sender opens with the phone's key and gives back the file's own
    // bytes, so the content travels sealed as well as the offer.
    EXPECT_EQ(makeSealer('p').openData(bulk->sealedPiece), QByteArray(64, 'z'));

    // The offer's failed send is logged and the transfer still runs; a failed transfer is false.
    calls->clear();
    server->refuseSends = true;
    bulk->outcome = P2PBulkOutcome::failed(QStringLiteral("peer went away"));
    RuntimeLogCapture log;
    // One byte more than before gives the file another name and still meets the minimum.
    EXPECT_FALSE(p2pSend(fileOf(DeviceLinkService::kPeerToPeerMinimumBytes + 1)));
    // The three calls are the sealer lookup, the refused offer and the transfer that runs in spite
    // of it.
    ASSERT_EQ(calls->size(), 3);
    EXPECT_TRUE(calls->at(2).startsWith(QStringLiteral("bulk.send ")));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.at(0).startsWith(QStringLiteral("critical tossbin p2p offer send failed: ")));
}

TEST_F(PeerToPeerTest, everyReasonNotToGoPeerToPeerAnswersFalseBeforeAnyOffer)
{
    devices().setServer(server);
    const DeviceID other = DeviceID::random();
    // The calls column shows how far a send gets. The number of connected phones is judged first,
    // without a sealer lookup; the missing sealer, the size and the missing file come to light
    // after it.
    const struct {
        const char* name;
        QSet<DeviceID> connected;
        bool sealer;
        std::optional<qint64> size;
        QStringList calls;
    } cases[] = {
        {"no phone", {}, true, 600'000, {}},
        {"two phones", {phone, other}, true, 600'000, {}},
        {"no sealer", {phone}, false, 600'000, {QStringLiteral("pairing.sealer")}},
        {"just below the threshold", {phone}, true, DeviceLinkService::kPeerToPeerMinimumBytes - 1,
         {QStringLiteral("pairing.sealer")}},
        {"no such file", {phone}, true, std::nullopt, {QStringLiteral("pairing.sealer")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        calls->clear();
        pairing->connected = row.connected;
        // Cleared for each row, because the sealer put in by an earlier row would otherwise hide
        // the missing one.
        pairing->sealers.clear();
        if (row.sealer)
            pairing->sealers.insert(phone, makeSealer('p'));
        // A row without a size gives a path at which no file was made.
        const QString path = row.size ? fileOf(*row.size) : folder.filePath(QStringLiteral("missing.bin"));
        EXPECT_FALSE(p2pSend(path));
        EXPECT_EQ(*calls, row.calls);
        // The list is not cleared between rows, so one offer sent by mistake would show in the
        // later rows too.
        EXPECT_TRUE(server->envelopes.isEmpty());
    }
}

TEST_F(DeviceLinkTest, theListenerHooksAnswerFromTheServerAndStopQUICSaysSoEvenWithoutOne)
{
    // This copy is taken before there is a server and used throughout, so the hooks must look the
    // server up at the time of each call.
    const PairingHooks hooks = pairing->hooks;
    // No server yet.
    EXPECT_FALSE(runWithin(hooks.isQUICListening()));
    EXPECT_EQ(runWithin(hooks.refreshListeningPort()), std::nullopt);
    EXPECT_EQ(runWithin(hooks.currentSPKIHash()), std::nullopt);
    // There is no listener to stop yet, but the status line still has to say that QUIC is stopped.
    runWithin(hooks.stopQUICListener());
    EXPECT_EQ(runtime->statusMessage(), DeviceLinkService::kQUICStoppedStatus.toString());

    devices().setServer(server);
    server->tcpPort = 7000;
    server->spki = QByteArray(32, '\x01');
    EXPECT_FALSE(runWithin(hooks.isQUICListening())) << "QUIC did not bind";
    EXPECT_EQ(runWithin(hooks.refreshListeningPort()), 7000);
    // The server now reports no port. The runtime keeps the 7000 it learned a moment ago instead
    // of forgetting it.
    server->tcpPort.reset();
    EXPECT_EQ(runWithin(hooks.refreshListeningPort()), 7000) << "the last known port stays";
    EXPECT_EQ(runtime->listeningPort(), 7000);
    EXPECT_EQ(runWithin(hooks.currentSPKIHash()), server->spki);
    server->quicAt = 7001;
    EXPECT_TRUE(runWithin(hooks.isQUICListening()));

    // Overwrites the status left by the first stop, so the last line of the test can only hold if
    // the second stop sets it again.
    hooks.onStatus(QStringLiteral("Pairing ready"));
    EXPECT_EQ(runtime->statusMessage(), QStringLiteral("Pairing ready"));
    runWithin(hooks.stopQUICListener());
    runWithin(hooks.disconnectDevice(phone));
    // Just the stop and the disconnect reach the log; the earlier stop, made without a server,
    // left no line.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("server.stopQUIC"), QStringLiteral("server.disconnect phone")}));
    EXPECT_FALSE(runWithin(hooks.isQUICListening()));
    EXPECT_EQ(runtime->statusMessage(), DeviceLinkService::kQUICStoppedStatus.toString());
}

TEST_F(DeviceLinkTest, captureHooksReachTheSpoolTheEngineAndTheCatalog)
{
    const DeviceLinkService::CaptureHooks hooks = devices().captureHooks();
    // Caught by hand because both the code and the message are compared. If nothing is thrown,
    // ADD_FAILURE reports it.
    try {
        runWithin(hooks.spoolFile(QStringLiteral("/tmp/page.pdf")));
        ADD_FAILURE() << "no spool, no attachment";
    } catch (const CaptureSpoolError& error) {
        EXPECT_EQ(error.code(), CaptureSpoolErrorCode::unavailable);
        EXPECT_EQ(error.message(), QStringLiteral("The automation attachment spool is unavailable."));
    }
    automation->withSpool = true;
    EXPECT_EQ(runWithin(hooks.spoolFile(QStringLiteral("/tmp/page.pdf"))).spoolPath, QStringLiteral("/spool/page.pdf"));

    AutomationEvent event;
    event.type = QStringLiteral("capture.page");
    runWithin(hooks.submitEvent(event));
    EXPECT_EQ(runWithin(hooks.resolveJob(QStringLiteral("books"), QStringLiteral("invoice")))->id,
              QStringLiteral("books/invoice"));
    // Without a solution the catalog is asked for "invoice" alone, which does not match the known
    // id "books/invoice".
    EXPECT_EQ(runWithin(hooks.resolveJob(std::nullopt, QStringLiteral("invoice"))), std::nullopt);
    EXPECT_EQ(hooks.usageLedger(), ledger);
    // The spool appears once, since the attempt without one failed before it was logged. The two
    // lookups show how the id is joined from solution and job.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("spool /tmp/page.pdf"), QStringLiteral("submitEvent capture.page"),
                                   QStringLiteral("resolveJob books/invoice"), QStringLiteral("resolveJob invoice")}));
}

TEST_F(DeviceLinkTest, hooksOutlivingTheRuntimeAnswerNothingAndMakeEnvelopeIsCancelled)
{
    // The hooks are copied while the runtime is alive. They must not keep it alive, or the reset
    // below would not end it and these calls would still reach the fakes.
    const PairingHooks pairingHooks = pairing->hooks;
    const DeviceLinkService::CaptureHooks capture = devices().captureHooks();
    const auto sendPayload = devices().sendPayloadHook();
    const auto portSniffed = devices().onPortSniffedHook();
    const auto p2p = devices().p2pSendHook();
    runtime.reset();

    try {
        runWithin(pairingHooks.makeEnvelope(Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}}, std::nullopt));
        ADD_FAILURE() << "an envelope without a runtime";
    } catch (const async::AsyncError& error) {
        // The caller is waiting for an envelope, and an empty one would be of no use, so this hook
        // throws instead of giving a default answer.
        EXPECT_EQ(error.code(), async::AsyncErrorCode::cancelled);
    }
    EXPECT_THROW(runWithin(capture.spoolFile(QStringLiteral("/tmp/x"))), CaptureCenterError);
    // Hooks that return a value fall back to nullopt, false or a null pointer here; those without
    // a result simply finish.
    EXPECT_EQ(runWithin(pairingHooks.refreshListeningPort()), std::nullopt);
    EXPECT_FALSE(runWithin(pairingHooks.isQUICListening()));
    EXPECT_EQ(runWithin(capture.resolveJob(std::nullopt, QStringLiteral("invoice"))), std::nullopt);
    EXPECT_EQ(capture.usageLedger(), nullptr);
    EXPECT_FALSE(runWithin(p2p(QStringLiteral("/tmp/x"), QUuid::createUuid(), QStringLiteral("x"))));
    runWithin(pairingHooks.stopQUICListener());
    runWithin(pairingHooks.sendSnapshot(phone, server));
    runWithin(sendPayload(Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}}));
    runWithin(portSniffed(3000, WorkerID::random()));
    pairingHooks.onStatus(QStringLiteral("late"));
    // After the reset none of these calls may touch the server, the pairing centre or the other
    // fakes.
    EXPECT_TRUE(calls->isEmpty());
}

TEST_F(DeviceLinkTest, aSniffedPortOfAnUnknownWorkerSendsNothingAndOfAKnownOneSendsTheSnapshot)
{
    openStores();
    devices().setServer(server);
    const Worker worker = makeWorker(QStringLiteral("ada"));
    registry->upsertWorker(worker);
    // The hook is taken once and used for both ports; whether the worker is known is decided when
    // it is called.
    const auto portSniffed = devices().onPortSniffedHook();

    runWithin(portSniffed(3000, WorkerID::random()));
    EXPECT_TRUE(calls->isEmpty());
    runWithin(portSniffed(3000, worker.id));
    // No device is bound, so there is no sealer lookup or local send. The relay line is the sign
    // that the snapshot went out.
    EXPECT_EQ(*calls, (QStringList{QStringLiteral("relay snapshot"), QStringLiteral("captureCases")}));
}

TEST(DevicelessSessionServerTest, reachesNoDeviceAndHoldsNoTLSIdentity)
{
    // Supplies only the start, the TCP port and the stop. What the test looks at, from the
    // broadcast to the QUIC port, is answered by the base class.
    struct Placeholder final : DevicelessSessionServer {
        QCoro::Task<void> start(QString, quint16, bool) override { co_return; }
        std::optional<quint16> boundPort() const override { return 7000; }
        void stop() override {}
    } server;
    link::Envelope envelope;
    // A number that can be recognised in the log line expected below.
    envelope.sequence = 42;
    {
        RuntimeLogCapture log;
        runWithin(server.broadcast(envelope));
        EXPECT_EQ(log.lines,
                  QStringList{QStringLiteral("info broadcast: no bound device connections; envelope seq 42 not sent locally")});
    }
    try {
        // A broadcast with no one to hear it is only logged, but a send to a named device throws,
        // so its caller learns that the device was not reached.
        runWithin(server.send(envelope, DeviceID::random()));
        ADD_FAILURE() << "sent to a device that is not there";
    } catch (const link::ProtocolError& error) {
        EXPECT_EQ(error.code(), link::ProtocolErrorCode::notPaired);
    }
    EXPECT_EQ(runWithin(server.spkiHash()), std::nullopt);
    EXPECT_EQ(server.quicPort(), std::nullopt);
}

TEST_F(DeviceLinkTest, aPayloadForOneDeviceIsSignedWithoutASuiteAndDroppedWhenItCannotBe)
{
    const auto send = devices().sendPayloadToDeviceHook();
    const Payload status = Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}};
    // The phone has no sealer in this test, and the envelope still goes out: this path does not
    // depend on one.
    runWithin(send(status, phone, server));
    ASSERT_EQ(server->envelopes.size(), 1);
    EXPECT_EQ(server->envelopes[0].suite, std::nullopt);
    expectSignedByThisMac(server->envelopes[0]);

    // A refused send ends quietly; without an identity nothing is signed or sent.
    server->refuseSends = true;
    EXPECT_NO_THROW(runWithin(send(status, phone, server)));
    // The server accepts again, so in the next call the missing identity is the only thing that
    // can hold the envelope back.
    server->refuseSends = false;
    pairing->ownIdentity.reset();
    calls->clear();
    EXPECT_NO_THROW(runWithin(send(status, phone, server)));
    EXPECT_TRUE(calls->filter(QStringLiteral("server.send")).isEmpty());

    // Once the runtime is gone nothing is sent.
    runtime.reset();
    runWithin(send(status, phone, server));
    // Still the envelope of the first call: the refused send, the one without an identity and the
    // one after the runtime's end added none.
    EXPECT_EQ(server->envelopes.size(), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
