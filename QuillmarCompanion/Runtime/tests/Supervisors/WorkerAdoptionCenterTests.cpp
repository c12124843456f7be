// The worker adoption centre over a relay on 127.0.0.1 and the runtime's ingest gateway: minting
// relay identities, the channels' loops (open, drop, reopen, the relay closing the socket and
// the reconnect on a manual clock), the admission of sealed frames, adoption by register and
// from the persisted registration after a relaunch, and the sealed replies the worker opens.
// The worker's end is played by the test with the identity the centre minted, and by the
// relay worker probe and the worker SDK's relay client under node as real children.

#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"

#include "QuillmarCompanion/Runtime/Hub/IngestGateways.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/AuthorityHandovers.h"

#include "adapters/Framework/ExternalWorker.h"

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/ChatMessage.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Moves/AdoptionJournal.h"

#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestRelay.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using namespace Qt::StringLiterals;

using relay::testing::TestRelay;
using tests::runWithin;
using Worker = WorkerTrustStore::Worker;

// The fixture's name resolver, the registrations and the report texts use this one name. The
// shim's log is matched against the same text written out literally as "registered as
// relay-worker", so a change here has to be made there too.
const QString kWorker = QStringLiteral("relay-worker");
// The raw pairing token handed to the centre when an identity is minted. It is distinctive enough
// to search for: several tests scan reports, journal lines, process output and the shim's log for
// this exact text and fail if it turns up.
const QString kToken = QStringLiteral("relay-token-0123456789");

// The manifest sent with a registration. The SDK version stays at its default, which the hand-over
// tests rely on being new enough to accept a re-pin; the refusal table lowers a copy to 2 to reach
// the opposite branch.
RuntimeManifest manifest()
{
    RuntimeManifest value;
    value.id = QStringLiteral("com.example.box");
    value.name = QStringLiteral("Box runtime");
    value.provider = AgentProvider::external;
    return value;
}

// Gives the plaintext JSON before sealing, so a test can alter the bytes in ways the typed frame
// cannot express, such as an event kind that does not exist or padding up to the size ceiling.
QByteArray bytesOf(const IngestClientFrame& frame)
{
    return encodeJson(frame);
}

IngestClientFrame registerFrame(const QString& name = kWorker)
{
    return IngestClientFrame{IngestClientFrame::Register{name, manifest()}};
}

// An event that carries no registration, which makes it the frame that shows whether a session can
// resume from stored trust. Its encoded form must contain the quoted word idle, because the
// admission test replaces that text to make an unknown kind.
IngestClientFrame idleEvent(const WorkerID& worker)
{
    return IngestClientFrame{
        IngestClientFrame::Event{worker, IngestEventBody{WorkerEventKind::idle(), std::nullopt, std::nullopt}}};
}

// The worker's end of its channel, from the two variables it was minted.
class WorkerEnd {
public:
    // The initialisers follow the declaration order of the members: the identity is read first,
    // then the sealer and the signing key are derived from it, then the client takes its channel.
    // Reordering the fields would derive keys from an identity not yet read. The clock is held by
    // reference and must outlive this object.
    WorkerEnd(const SpawnIdentity& spawn, const Clock& clock)
        : m_identity(RelayIdentity::read(spawn.environment.value(RelayEnv::identity.toString()))),
          m_sealer(m_identity.channelSealer()),
          m_key(crypto::Ed25519PrivateKey::fromRaw(m_identity.workerSigningKey.view())),
          m_clock(clock),
          m_client(std::make_unique<relay::WorkerChannelClient>(QUrl(spawn.environment.value(RelayEnv::relayURL.toString())),
                                                                m_identity.channel, WorkerChannelRole::worker, clock))
    {
        // Dialling starts here, so constructing a WorkerEnd already puts a socket on the relay.
        // Tests that count connections must count this one beside the centre's.
        m_client->connect();
    }

    // The caller chooses the sequence and nothing here counts it, so a test can repeat, skip or
    // rewind numbers at will. The sender can be overridden as well, which produces a frame signed
    // by the worker's key that claims to come from the other end.
    [[nodiscard]] SealedWorkerFrame seal(const QByteArray& payload, quint64 sequence,
                                         WorkerChannelRole sender = WorkerChannelRole::worker) const
    {
        return WorkerChannelCodec::seal(payload, m_identity.channel, sender, sequence, m_clock.now(), m_sealer, m_key);
    }
    // Sealed for another holder, as a worker that pins another machine seals.
    [[nodiscard]] SealedWorkerFrame sealForAnotherHolder(const QByteArray& payload, quint64 sequence) const
    {
        // Agrees a key with a throwaway public key in place of the centre's. The frame is still
        // signed with the worker's real key below, so the centre accepts the signature and fails
        // at decryption; that separates the undecryptable case from badSignature.
        const link::PayloadSealer other = WorkerChannelCodec::channelSealer(
            m_identity.workerAgreementKey.view(),
            crypto::X25519PrivateKey::fromRaw(crypto::SecureRandom::bytes(32)).publicKey().rawRepresentation(),
            m_identity.pairingToken);
        return WorkerChannelCodec::seal(payload, m_identity.channel, WorkerChannelRole::worker, sequence, m_clock.now(),
                                        other, m_key);
    }
    [[nodiscard]] const RelayIdentity& identity() const { return m_identity; }
    void send(const SealedWorkerFrame& frame) { runWithin(m_client->send(frame, 600)); }
    void send(const QByteArray& payload, quint64 sequence) { send(seal(payload, sequence)); }
    void send(const IngestClientFrame& frame, quint64 sequence) { send(bytesOf(frame), sequence); }

    // The next frame from the centre, opened: its JSON object. Fails the test on anything else.
    QJsonObject next()
    {
        // Exactly one inbound item is taken for each call, so a test has to read the replies in
        // the order the centre sent them. An item of another kind than a sealed frame counts as a
        // failure and is not skipped.
        std::optional<relay::WorkerChannelClient::Inbound> inbound =
            runWithin(m_client->nextInbound(), std::chrono::seconds(10));
        if (!inbound || !std::holds_alternative<SealedWorkerFrame>(*inbound)) {
            ADD_FAILURE() << "no frame came from the centre";
            // The empty object lets the caller go on without a crash: lookups on it give empty
            // values, and loops that read until a certain type arrives use the emptiness to stop.
            return {};
        }
        const SealedWorkerFrame frame = std::get<SealedWorkerFrame>(*inbound);
        // Opening checks the centre's signature against the key in the minted identity, the sender
        // role, the channel, and the sequence against the last one accepted. A reply that reused
        // an old number would therefore fail the test here.
        const WorkerChannelCodec::Opened opened = WorkerChannelCodec::open(
            frame, m_sealer, m_identity.macSigningKey, WorkerChannelRole::mac, m_identity.channel, m_lastFromMac);
        if (!std::holds_alternative<QByteArray>(opened)) {
            ADD_FAILURE() << "the centre's frame did not open";
            return {};
        }
        // Moved forward only after the frame has opened, so a frame that failed cannot raise the
        // mark and cause later good replies to be refused.
        m_lastFromMac = frame.sequence;
        return QJsonDocument::fromJson(std::get<QByteArray>(opened)).object();
    }
    [[nodiscard]] quint64 lastFromMac() const { return m_lastFromMac; }

private:
    // This must stay ahead of the sealer, the key and the client, which are all built from it in
    // the constructor.
    RelayIdentity m_identity;
    link::PayloadSealer m_sealer;
    crypto::Ed25519PrivateKey m_key;
    const Clock& m_clock;
    std::unique_ptr<relay::WorkerChannelClient> m_client;
    // Kept for the life of the object, also when the centre drops and reopens its channel. The
    // reopen test reads replies on both sides of a drop with one WorkerEnd, so it needs the centre
    // to go on numbering upwards and not restart at 1.
    quint64 m_lastFromMac = 0;
};

class WorkerAdoptionCenterTest : public tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked here before anything that needs the keyring is touched.
        if (HasFatalFailure())
            return;
        // The account name is fixed, so a record stored earlier in the same keyring would be
        // loaded as if it belonged to this test. The status is ignored because having no such item
        // is the normal case.
        const keychain::KeychainStatus cleared = runWithin(
            keychain::deleteItem(networking::CompanionIdentityStore::service, WorkerTrustStore::kAccount.toString()));
        Q_UNUSED(cleared);
        m_relay.start();
        m_identity = networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(),
                                                       crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
                                                       QStringLiteral("Mac"));
        // The hub gives a worker its id again, as it does for a worker it knows.
        m_gateway->setResolveWorkerID([this](const QString& name) -> std::optional<WorkerID> {
            // Without m_knownID the gateway gets no answer and assigns an id itself, which adopt
            // reads from the reply. The relaunch test sets m_knownID after the first adoption so
            // that the resumed session gets the same id again.
            if (name == kWorker && m_knownID)
                return m_knownID;
            return std::nullopt;
        });
        m_center = makeCenter();
    }

    // The centre must go first. Its callbacks append to m_reports, m_released and m_journal, which
    // are declared after m_center and so would be destroyed before it if this were left to the
    // implicit member destruction.
    void TearDown() override { m_center.reset(); }

    // Wires a centre to the fixture's gateway, relay and recording lists. It is a separate step
    // because the relaunch test destroys the first centre and builds another over the same gateway
    // and keychain, which is how it plays a restart.
    std::unique_ptr<WorkerAdoptionCenter> makeCenter()
    {
        auto center = std::make_unique<WorkerAdoptionCenter>(m_identity, m_clock);
        center->bindSessions(m_gateway->adoptedSessions());
        // Copied after bindSessions and then replaced by a wrapper, so the reason is noted and the
        // bound release still runs. The order matters: calling an empty std::function throws, and
        // a wrapper installed before the binding could be overwritten by it.
        const auto release = center->releaseSession;
        center->releaseSession = [this, release](const AdoptedSession& session, const QString& reason) {
            m_released.append(reason);
            release(session, reason);
        };
        center->report = [this](const QString& text) { m_reports.append(text); };
        // Evaluated on each call, so flipping m_relayOn in the middle of a test takes effect at
        // the centre's next look at the URL. No URL stands for relay workers being unavailable,
        // and minting or opening a channel then fails.
        center->relayURL = [this]() -> std::optional<QUrl> {
            if (!m_relayOn)
                return std::nullopt;
            return m_relay.url();
        };
        center->journal = [this](WorkerID, QString line, std::optional<QString> detail) -> QCoro::Task<void> {
            // Joins line and detail as "line | detail". A missing detail leaves the separator at
            // the end, which is why the plain adoption is expected as the adopted line followed by
            // " | " and nothing more.
            m_journal.append(line + u" | " + detail.value_or(QString()));
            co_return;
        };
        return center;
    }

    // Each call makes a new identity and replaces the record kept under kWorker, so a WorkerEnd
    // built from an earlier result no longer matches the centre. On failure the test is marked
    // failed and an empty identity returned, because a helper with a return value cannot use a
    // fatal assertion.
    SpawnIdentity mint(std::optional<WorkerAdoptionCenter::Authority> authority = std::nullopt)
    {
        std::optional<SpawnIdentity> spawn = runWithin(m_center->mintSpawnIdentity(kWorker, kToken, authority));
        if (!spawn) {
            ADD_FAILURE() << "no identity minted";
            return {};
        }
        return *spawn;
    }

    bool reported(const QString& text) const { return m_reports.contains(text); }
    // Looks for the whole text, not a part of it, and returns as soon as it is in the list. A
    // report left from an earlier step satisfies it at once, so a test that expects the same text
    // again must clear m_reports in between. The long limit is only spent on failure.
    bool waitForReport(const QString& text)
    {
        return TestRelay::waitFor([&] { return reported(text); }, 60000);
    }

    // Mints, opens the channel and registers: the worker id the gateway answered.
    WorkerID adopt(WorkerEnd& worker, quint64 sequence = 1)
    {
        // The identity must have been minted and the channel opened by the caller; this only
        // registers and waits. The sequence has to be above the last one the centre took on this
        // loop, unless the register is meant as a renumbered start.
        worker.send(registerFrame(), sequence);
        const QJsonObject registered = worker.next();
        EXPECT_EQ(registered.value(u"type").toString(), QStringLiteral("registered"));
        // The reply can reach the worker before the centre has noted the adoption, so the state is
        // polled here. Without the wait, a test that looks at the adopted session straight after
        // this call would race the centre. The state is dereferenced, which needs a channel that
        // was opened.
        EXPECT_TRUE(TestRelay::waitFor([&] { return m_center->channelState(kWorker)->adopted.has_value(); }));
        return WorkerID(QUuid::fromString(registered.value(u"workerID").toString()));
    }

    // The agent shim of the source tree under node, in the app folder `app`, given only the
    // relay variables of `spawn`, running `command` with `arguments` (a JSON list) for its work.
    static void startShim(QProcess& shim, const SpawnIdentity& spawn, const QString& app, const QString& command,
                          const QString& arguments = {})
    {
        // Starts out empty and is not a copy of the test's own environment, so the shim sees just
        // the variables inserted below. A setting on the developer's machine can neither help nor
        // disturb it.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), app);
        environment.insert(QStringLiteral("QUILLMAR_APP_ROOT"), app);
        environment.insert(QStringLiteral("QUILLMAR_WORKER_NAME"), kWorker);
        environment.insert(QStringLiteral("QUILLMAR_RUNTIME_CMD"), command);
        // Left unset when empty, so the shim sees a missing variable and not an empty string where
        // a JSON list is expected.
        if (!arguments.isEmpty())
            environment.insert(QStringLiteral("QUILLMAR_RUNTIME_ARGS"), arguments);
        for (auto it = spawn.environment.cbegin(); it != spawn.environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        shim.setProcessEnvironment(environment);
        shim.setWorkingDirectory(app);
        // The start is asynchronous; callers wait with waitForStarted before relying on the
        // process. Both paths are compile-time macros, and the tests that come here first skip
        // when the node path is empty.
        shim.start(QStringLiteral(QUILLMAR_NODE), {QStringLiteral(QUILLMAR_SOURCE_ROOT "/containers/agent-shim/src/shim.js")});
    }
    // Runs from a scope guard declared after the process, so it executes before the QProcess
    // destructor also when a fatal assertion leaves the test early. It does nothing once the shim
    // has exited by itself.
    static void stopShim(QProcess& shim)
    {
        if (shim.state() != QProcess::NotRunning) {
            shim.kill();
            shim.waitForFinished(5000);
        }
    }

    // The relay keeps frames until their lifetime ends, by its own clock.
    ManualClock m_clock{Date::fromUnixSeconds(double(QDateTime::currentSecsSinceEpoch()))};
    TestRelay m_relay;
    bool m_relayOn = true;
    // Has to be declared before m_gateway, which it creates. Both share the manual clock declared
    // above them, so time in the gateway moves only when a test moves it.
    IngestGateways m_gateways{m_clock};
    std::shared_ptr<IIngestGateway> m_gateway =
        m_gateways.create(QStringLiteral("gateway-token"), std::chrono::seconds(300));
    networking::CompanionIdentity m_identity;
    std::unique_ptr<WorkerAdoptionCenter> m_center;
    QStringList m_reports;
    QStringList m_released;
    QStringList m_journal;
    std::optional<WorkerID> m_knownID;
};

TEST_F(WorkerAdoptionCenterTest, MintsRelayIdentitiesAndTheirTrustRecords)
{
    // Without a relay URL there is nowhere for a worker to dial. Minting must then fail before it
    // writes a record, or the centre would be left trusting a worker that never received its keys.
    m_relayOn = false;
    EXPECT_FALSE(runWithin(m_center->mintSpawnIdentity(kWorker, kToken)).has_value());
    EXPECT_TRUE(m_center->trust().allWorkers().isEmpty());
    m_relayOn = true;

    const SpawnIdentity first = mint();
    // Comparing the whole key list also proves that nothing else is handed to the worker: a third
    // variable would fail the test.
    EXPECT_EQ(first.environment.keys(),
              (QStringList{RelayEnv::identity.toString(), RelayEnv::relayURL.toString()}));
    EXPECT_EQ(first.environment.value(RelayEnv::relayURL.toString()), m_relay.url().toString());
    // A copy and not a reference, because the second mint below replaces the stored record and the
    // two channels are compared afterwards.
    const Worker record = *m_center->trust().worker(kWorker);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^w-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(record.channel)
                    .hasMatch())
        << record.channel.toStdString();
    // The record keeps a value derived from the token and the channel, so the same token on
    // another channel gives another sealing context.
    EXPECT_EQ(record.pairingToken, WorkerChannelCodec::sealingContext(kToken, record.channel));
    EXPECT_FALSE(record.supervision.has_value());
    EXPECT_FALSE(record.authorityMachineID.has_value());
    EXPECT_EQ(record.outboundHighWater, 0u);
    ASSERT_TRUE(record.breakGlassKey.has_value());
    EXPECT_EQ(record.breakGlassKey->size(), 32);
    // What the worker holds is this computer's public keys and its own private ones.
    const RelayIdentity held = RelayIdentity::read(first.environment.value(RelayEnv::identity.toString()));
    EXPECT_EQ(held.macSigningKey, m_identity.signingPublicKey);
    EXPECT_EQ(held.channel, record.channel);
    // Persisted at once.
    const keychain::KeychainReadResult stored =
        runWithin(keychain::readItem(networking::CompanionIdentityStore::service, WorkerTrustStore::kAccount.toString()));
    // Compares complete records, so a field left out of the stored form shows up here and not only
    // after a relaunch.
    EXPECT_EQ(WorkerTrustStore::decodeStored(stored.data).workers, QList<Worker>{record});

    // A supervisor's authority is recorded; a second mint replaces the record.
    const QUuid supervisorMachine = QUuid::createUuid();
    // Two distinguishable fillers stand in for the supervisor's keys. The second comes back below
    // as macSigningKey, which shows both that the worker now pins the supervisor in place of this
    // computer and that the two keys were not swapped.
    const WorkerAdoptionCenter::Authority supervisor{
        QByteArray(32, 'x'), QByteArray(32, 'y'),
        Worker::Supervision{supervisorMachine, QUuid::createUuid(), QStringLiteral("box"), m_clock.now(), std::nullopt}};
    const SpawnIdentity second = mint(supervisor);
    ASSERT_EQ(m_center->trust().allWorkers().size(), 1);
    const Worker replaced = *m_center->trust().worker(kWorker);
    EXPECT_NE(replaced.channel, record.channel);
    EXPECT_EQ(replaced.authorityMachineID, supervisorMachine);
    EXPECT_EQ(replaced.supervision->containerName, QStringLiteral("box"));
    EXPECT_EQ(RelayIdentity::read(second.environment.value(RelayEnv::identity.toString())).macSigningKey,
              QByteArray(32, 'y'));
    EXPECT_EQ(m_center->supervisedWorkers().size(), 1);

    // Its channel is another machine's to open.
    runWithin(m_center->openChannel(kWorker));
    // The record names the supervisor's machine as authority, so openChannel must not even create
    // a channel state. Two machines reading one worker's channel would each see a part of its
    // frames.
    EXPECT_EQ(m_center->channelCount(), 0);
}

TEST_F(WorkerAdoptionCenterTest, AdmitsFramesByTheirSignatureSequenceSizeAndForm)
{
    WorkerEnd worker(mint(), m_clock);
    runWithin(m_center->openChannel(kWorker));
    const WorkerID id = adopt(worker);
    EXPECT_TRUE(waitForReport(u"Adopted " + kWorker + u" over the relay."));
    EXPECT_TRUE(m_journal.contains(moves::AdoptionJournal::adoptedLine(kWorker) + u" | "));
    EXPECT_EQ(m_center->trust().worker(kWorker)->registration->registeredName, kWorker);

    const QByteArray ping = bytesOf(IngestClientFrame{IngestClientFrame::Ping{}});
    // Reading the pong after each ping keeps the replies lined up with the requests; one left
    // unread would be taken for the answer to the next step. The last peer sequence is checked as
    // well, because admission is what moves it.
    const auto expectPong = [&](quint64 sequence) {
        SCOPED_TRACE(sequence);
        worker.send(ping, sequence);
        EXPECT_EQ(worker.next().value(u"type").toString(), QStringLiteral("pong"));
        EXPECT_EQ(m_center->channelState(kWorker)->lastPeerSequence, sequence);
    };
    // A dropped frame gets no reply, so the report is the only sign of it. The list is cleared
    // afterwards because staleSequence is expected three times in a row, and the first report
    // would otherwise satisfy the later waits.
    const auto expectDropped = [&](const SealedWorkerFrame& frame, const QString& reason) {
        SCOPED_TRACE(reason.toStdString());
        worker.send(frame);
        EXPECT_TRUE(waitForReport(u"Dropped a relay frame from " + kWorker + u": " + reason + u'.'));
        m_reports.clear();
    };

    // The register had sequence 1, so this jumps over 2 to 9. Gaps are admitted: numbers have to
    // rise, not to follow each other.
    expectPong(10);
    expectDropped(worker.seal(ping, 11, WorkerChannelRole::mac), QStringLiteral("malformed"));
    // Signed as 12 and renumbered to 13 afterwards. The signature covers the sequence, so changing
    // the number alone is enough to make the frame fail.
    SealedWorkerFrame forged = worker.seal(ping, 12);
    forged.sequence = 13;
    expectDropped(forged, QStringLiteral("badSignature"));
    // With 10 as the last admitted sequence, an equal number is refused as well as the lower 7 and
    // 0, so a replay of the newest frame does not pass.
    expectDropped(worker.seal(ping, 10), QStringLiteral("staleSequence"));
    expectDropped(worker.seal(ping, 7), QStringLiteral("staleSequence"));
    expectDropped(worker.seal(ping, 0), QStringLiteral("staleSequence"));
    // Still admitted although frames numbered 11 and 13 were dropped before it: a refused frame
    // must not move the mark, or one bad frame could shut out the good ones that follow.
    expectPong(11);
    expectPong(500);

    // A renumbered stream passes only as a fresh registration.
    worker.send(ping, 1);
    // Sequence 1 after 500 looks like a worker that started over and gets its own report, not
    // staleSequence. A ping may not reset the numbering, so the mark stays at 500.
    EXPECT_TRUE(waitForReport(u"Dropped a renumbered relay frame from " + kWorker + u" that was not a register."));
    EXPECT_EQ(m_center->channelState(kWorker)->lastPeerSequence, 500u);
    // A sealed frame is stamped with this clock, so the register that follows carries a time one
    // second later than the refused ping with the same sequence number.
    m_clock.advanceSeconds(1);
    worker.send(registerFrame(), 1);
    EXPECT_EQ(worker.next().value(u"type").toString(), QStringLiteral("registered"));
    // Registering again ends the session that was still held before the new one takes its place.
    // The list is compared as a whole, so a session released twice would fail here.
    EXPECT_EQ(m_released, QStringList{QStringLiteral("worker re-registered")});

    // Plaintexts that are no frame are answered; oversized ones are not.
    struct Answered {
        const char* name;
        QByteArray payload;
        QString type;
        QString code;
    };
    // The encoded bytes are edited so that the frame stays valid JSON of a known type with just
    // its kind unknown. That way it reaches the event check and is not stopped earlier as
    // malformed or as an unknown frame type.
    QByteArray unknownKind = bytesOf(idleEvent(id));
    unknownKind.replace("\"idle\"", "\"juggling\"");
    QByteArray exactlyAtCeiling = ping;
    // Pads a valid ping with trailing spaces, which JSON ignores, so size is the only thing under
    // test. At 262144 bytes it is answered with a pong; the copy with one more space below is
    // dropped without a reply.
    exactlyAtCeiling.append(QByteArray(262144 - ping.size(), ' '));
    const QList<Answered> answered{
        {"not an object", "[1,2]", QStringLiteral("error"), QStringLiteral("malformedFrame")},
        {"an unknown frame type", R"({"type":"dance"})", QStringLiteral("error"), QStringLiteral("unknownFrameType")},
        {"an unknown event kind", unknownKind, QStringLiteral("error"), QStringLiteral("unknownEventKind")},
        {"262 144 bytes", exactlyAtCeiling, QStringLiteral("pong"), QString()},
    };
    // The fresh register used sequence 1, so the four table cases take 2 to 5 and the oversized
    // frame after them takes 6.
    quint64 sequence = 2;
    for (const Answered& c : answered) {
        SCOPED_TRACE(c.name);
        worker.send(c.payload, sequence++);
        const QJsonObject reply = worker.next();
        EXPECT_EQ(reply.value(u"type").toString(), c.type);
        if (!c.code.isEmpty()) {
            EXPECT_EQ(reply.value(u"code").toString(), c.code);
        }
    }
    QByteArray overCeiling = exactlyAtCeiling;
    overCeiling.append(' ');
    worker.send(overCeiling, sequence++);
    EXPECT_TRUE(waitForReport(u"Dropped an oversized relay frame from " + kWorker + u" (fail-closed)."));

    // Replies are numbered above the record's high-water mark, in order, and nothing logged
    // or reported names the token.
    EXPECT_EQ(m_center->trust().worker(kWorker)->outboundHighWater, worker.lastFromMac());
    for (const QString& text : m_reports + m_journal)
        EXPECT_FALSE(text.contains(kToken)) << text.toStdString();
}

TEST_F(WorkerAdoptionCenterTest, GapsAreReportedWithTheirCounts)
{
    const SpawnIdentity spawn = mint();
    runWithin(m_center->openChannel(kWorker));
    // The two counts are the frames lost and the frames replayed. One lost frame is worded in the
    // singular and two in the plural, and a gap with nothing replayed is still reported.
    runWithin(m_center->handleGap(kWorker, 1, 4));
    runWithin(m_center->handleGap(kWorker, 2, 0));
    EXPECT_EQ(m_reports, (QStringList{u"Relay dropped 1 frame for " + kWorker + u" while this computer was away (4 replayed).",
                                      u"Relay dropped 2 frames for " + kWorker
                                          + u" while this computer was away (0 replayed)."}));
    // Not adopted yet: nothing journalled.
    EXPECT_TRUE(m_journal.isEmpty());

    WorkerEnd worker(spawn, m_clock);
    adopt(worker);
    m_journal.clear();
    // Once the worker is adopted the loss belongs in the case's journal as well. The detail names
    // the three lost frames and leaves out the one replayed.
    runWithin(m_center->handleGap(kWorker, 3, 1));
    EXPECT_EQ(m_journal, QStringList{moves::AdoptionJournal::adoptedLine(kWorker)
                                     + u" | gap: 3 frame(s) evicted before adoption"});
}

TEST_F(WorkerAdoptionCenterTest, ChannelsOpenOnceDropReopenAndReconnectAfterTheRelayCloses)
{
    WorkerEnd worker(mint(), m_clock);
    runWithin(m_center->openChannel(kWorker));
    runWithin(m_center->openChannel(kWorker));
    // One connection is the worker's and one the centre's. The second openChannel above must not
    // dial again, or a third connection would appear and two loops would read the same channel.
    ASSERT_TRUE(TestRelay::waitFor([&] { return m_relay.openConnections() == 2; }));
    EXPECT_EQ(m_relay.connectionsAccepted(), 2);
    // Registers at 40 on purpose, so that the register at 3 after the reopening is lower and can
    // pass only if the new loop forgot the old numbering.
    adopt(worker, 40);

    m_center->dropChannel(kWorker, QStringLiteral("worker deleted"));
    // The release has happened by the time dropChannel returns and is checked at once, while the
    // journal line is written by a task and has to be waited for.
    EXPECT_EQ(m_released, QStringList{QStringLiteral("worker deleted")});
    ASSERT_TRUE(TestRelay::waitFor([&] {
        return m_journal.contains(moves::AdoptionJournal::releasedLine(kWorker) + u" | worker deleted");
    }));
    // A dropped channel keeps its state with the loop stopped and no session, so callers can still
    // ask about it. An empty result, by contrast, means that no channel was ever opened.
    const std::optional<WorkerAdoptionCenter::ChannelState> dropped = m_center->channelState(kWorker);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_FALSE(dropped->running);
    EXPECT_FALSE(dropped->adopted.has_value());
    ASSERT_TRUE(TestRelay::waitFor([&] { return m_relay.openConnections() == 1; }));

    // Reopened: a new loop whose numbering starts afresh.
    runWithin(m_center->openChannel(kWorker));
    ASSERT_TRUE(TestRelay::waitFor([&] { return m_relay.openConnections() == 2; }));
    EXPECT_EQ(m_center->channelState(kWorker)->lastPeerSequence, 0u);
    adopt(worker, 3);

    // The relay closes both sockets: the session ends and the centre dials again 3 s later.
    m_released.clear();
    m_released.clear();
    // Taken before the sockets are closed, so that the centre's new dial can be told from the
    // connections already counted.
    const int accepted = m_relay.connectionsAccepted();
    m_relay.dropAll();
    ASSERT_TRUE(TestRelay::waitFor([&] { return !m_released.isEmpty(); }));
    EXPECT_EQ(m_released, QStringList{QStringLiteral("relay channel closed")});
    // The predicate never holds, so this just runs the event loop for 200 ms. It shows that real
    // time alone causes no new dial, and it lets the centre reach its wait on the manual clock. If
    // the clock moved first, the 3 s would be counted from the later time.
    TestRelay::waitFor([] { return false; }, 200);
    EXPECT_EQ(m_relay.connectionsAccepted(), accepted);
    m_clock.advanceSeconds(3);
    // Exactly one more: the centre redials, whereas the worker's end in this test is a bare client
    // that nobody tells to connect again.
    EXPECT_TRUE(TestRelay::waitFor([&] { return m_relay.connectionsAccepted() == accepted + 1; }));

    // Relay workers turned off: every channel drops.
    m_center->dropAllChannels(QStringLiteral("relay workers turned off"));
    EXPECT_FALSE(m_center->channelState(kWorker)->running);
}

TEST_F(WorkerAdoptionCenterTest, ARelaunchedCentreResumesTheAdoptionFromTheStoredRegistration)
{
    const SpawnIdentity spawn = mint();
    WorkerID id;
    {
        // The inner scope closes the worker's socket before the restart, so the WorkerEnd built
        // later from the same identity is alone on the worker's side of the channel.
        WorkerEnd worker(spawn, m_clock);
        runWithin(m_center->openChannel(kWorker));
        id = adopt(worker);
        // From here on the resolver answers with this id, as a hub that remembers the worker
        // would. Without it the resumed session would be given another id and the event sent below
        // would name the wrong worker.
        m_knownID = id;
    }
    // The resumption rests entirely on the stored registration, so the centre must not be
    // destroyed before the record has it.
    ASSERT_TRUE(TestRelay::waitFor([&] { return m_center->trust().worker(kWorker)->registration.has_value(); }));
    // Destroyed before the next one is built, so there are never two centres with a loop on the
    // same channel. The lists are then cleared so that what they hold afterwards comes from the
    // new centre.
    m_center.reset();
    m_journal.clear();
    m_reports.clear();

    m_center = makeCenter();
    // Loading comes before resuming, because the channels to open are found from the loaded
    // records.
    ASSERT_EQ(runWithin(m_center->loadPersistedWorkers()).size(), 1);
    runWithin(m_center->resumePersistedChannels());
    WorkerEnd worker(spawn, m_clock);
    // An event with no register before it, which is what a worker sends when it did not notice
    // that the computer restarted. The session has to be rebuilt from the stored registration
    // before the event can be delivered.
    worker.send(idleEvent(id), 5);
    // The gateway greets the resumed session, then takes the event.
    EXPECT_EQ(worker.next().value(u"type").toString(), QStringLiteral("registered"));
    ASSERT_TRUE(TestRelay::waitFor([&] { return m_center->channelState(kWorker)->resumedWithoutRegister; }));
    EXPECT_EQ(m_journal, QStringList{moves::AdoptionJournal::adoptedLine(kWorker)
                                     + u" | resumed from persisted trust after relaunch"});
    const AdoptedSession resumed = *m_center->channelState(kWorker)->adopted;
    EXPECT_EQ(resumed.workerID, id);

    // The worker's own register after that is answered from the resumed session.
    worker.send(registerFrame(), 6);
    QJsonObject registered = worker.next();
    // Other replies may be queued ahead of the answer and are skipped. The test for an empty
    // object ends the loop when next has failed, where it would otherwise go on for ever.
    while (registered.value(u"type").toString() != QStringLiteral("registered") && !registered.isEmpty())
        registered = worker.next();
    EXPECT_EQ(registered.value(u"workerID").toString(), id.description());
    // The same token as the resumed session shows that the late register was matched to it and did
    // not open a second one. The journal accordingly still holds one entry, and the resumed mark
    // is cleared.
    EXPECT_EQ(registered.value(u"sessionToken").toString(), resumed.sessionToken);
    EXPECT_EQ(registered.value(u"sdkVersion").toInt(), 3);
    EXPECT_FALSE(m_center->channelState(kWorker)->resumedWithoutRegister);
    EXPECT_EQ(m_journal.size(), 1);

    // A detach ends the adoption; the next event resumes it again.
    worker.send(IngestClientFrame{IngestClientFrame::Detach{id}}, 7);
    ASSERT_TRUE(TestRelay::waitFor([&] { return !m_center->channelState(kWorker)->adopted.has_value(); }));
    ASSERT_TRUE(TestRelay::waitFor([&] {
        return m_journal.contains(moves::AdoptionJournal::releasedLine(kWorker) + u" | worker detached");
    }));
}

// A worker program, given a minted identity, registers, reports, asks and hears the decision;
// the transcript it prints names no secret.
class WorkerProgramTest : public WorkerAdoptionCenterTest, public ::testing::WithParamInterface<QStringList> {};

TEST_P(WorkerProgramTest, RegistersReportsAndHearsItsDecision)
{
    QList<ApprovalRequest> asked;
    IngestCallbacks callbacks;
    callbacks.onApprovalRequest = [&](ApprovalRequest request, IngestCallbacks::Handle handle) {
        asked.append(request);
        ApprovalDecision decision;
        decision.requestID = request.id;
        decision.verdict = ApprovalDecision::Verdict::approve;
        decision.decidedAt = m_clock.now();
        // The callback returns nothing and cannot await, so the task is started, kept in a local
        // and not waited for. The program's transcript shows below whether the decision arrived.
        auto resolving = handle->resolveApproval(decision);
        Q_UNUSED(resolving);
    };
    // Set before the channel opens, so that no request can reach the gateway while it has no
    // handler.
    m_gateway->setCallbacks(std::move(callbacks));

    const SpawnIdentity spawn = mint();
    runWithin(m_center->openChannel(kWorker));
    process::CommandOptions options;
    options.environment = spawn.environment;
    const QStringList command = GetParam();
    // The macro for a program that was not built or found is an empty string, which has to be
    // caught before it is run as a command.
    if (command.front().isEmpty())
        GTEST_SKIP() << "no node program";
    // Under node the rest of the command is the script's path and must come before the steps; for
    // the probe it is empty. The steps follow in the order the program carries them out, and the
    // checks on the first and last transcript lines depend on that order.
    QStringList arguments = command.mid(1);
    arguments << (u"register=" + kWorker) << QStringLiteral("event=started:build") << QStringLiteral("chat=hello")
              << QStringLiteral("approval=Deploy") << QStringLiteral("decision") << QStringLiteral("detach");
    const process::CommandResult result =
        runWithin(process::CommandRunner::live().run(command.front(), arguments, 45, options), std::chrono::seconds(50));
    EXPECT_EQ(result.exitCode, 0) << result.stdout.toStdString() << result.stderr.toStdString();
    const QStringList transcript = result.stdout.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(transcript.isEmpty());
    EXPECT_TRUE(transcript.front().startsWith(QStringLiteral("registered "))) << transcript.front().toStdString();
    EXPECT_TRUE(transcript.contains(QStringLiteral("decision approve"))) << result.stdout.toStdString();
    EXPECT_EQ(transcript.back(), QStringLiteral("sent detach"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front().title, QStringLiteral("Deploy"));
    // The program can exit before the centre has read its last frame from the relay, so the
    // release is waited for and not checked at once.
    EXPECT_TRUE(TestRelay::waitFor([&] {
        return m_journal.contains(moves::AdoptionJournal::releasedLine(kWorker) + u" | worker detached");
    }));
    EXPECT_FALSE(result.stdout.contains(kToken));
    EXPECT_FALSE(result.stderr.contains(kToken));
}

// The C++ probe, and the worker SDK's relay transport under node.
INSTANTIATE_TEST_SUITE_P(Workers, WorkerProgramTest,
                         ::testing::Values(QStringList{QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE)},
                                           QStringList{QStringLiteral(QUILLMAR_NODE),
                                                       QStringLiteral(QUILLMAR_SDK_RELAY_WORKER)}),
                         [](const ::testing::TestParamInfo<QStringList>& info) {
                             return info.index == 0 ? std::string("Probe") : std::string("SdkUnderNode");
                         });

// The agent shim of the worker image, given only the relay variables the centre minted, registers
// over the channel, reports its command's run, dials again after the relay closes its socket
// and detaches when it is stopped; neither the token nor a key reaches its log.
TEST_F(WorkerAdoptionCenterTest, TheAgentShimRegistersOverTheRelayRedialsAndDetachesWhenStopped)
{
    const QString node = QStringLiteral(QUILLMAR_NODE);
    if (node.isEmpty())
        GTEST_SKIP() << "node is not installed";
    std::shared_ptr<adapters::WorkerEventStream> stream;
    QString registeredName;
    IngestCallbacks callbacks;
    callbacks.onRuntimeRegistered = [&](IngestCallbacks::Handle handle, QString name) {
        // The stream is taken during registration, before the shim's command has run, so the
        // events that follow collect in it until the loop below reads them.
        stream = handle->events();
        registeredName = name;
    };
    m_gateway->setCallbacks(std::move(callbacks));

    const SpawnIdentity spawn = mint();
    runWithin(m_center->openChannel(kWorker));
    QTemporaryDir app;
    ASSERT_TRUE(app.isValid());
    QProcess shim;
    startShim(shim, spawn, app.path(), QStringLiteral("/bin/echo"), QStringLiteral("[\"built\"]"));
    ASSERT_TRUE(shim.waitForStarted(60000));
    const auto stop = qScopeGuard([&] { stopShim(shim); });

    QStringList kinds;
    const bool idle = TestRelay::waitFor(
        [&] {
            // Next is called only while something is waiting, so the nested wait on the coroutine
            // returns without blocking this predicate. The stream is still null until the
            // registration arrives, hence the first half of the condition.
            while (stream && stream->waiting() > 0) {
                const auto next = [](adapters::WorkerEventStream& from) -> QCoro::Task<std::optional<WorkerEvent>> {
                    co_return co_await from.next();
                };
                if (const std::optional<WorkerEvent> event = QCoro::waitFor(next(*stream)))
                    kinds.append(event->kind.caseName());
            }
            // Also true when the shim has exited, so a crash ends the wait early and does not use
            // up the 30 seconds. The assertion below therefore checks again that idle was really
            // seen.
            return kinds.contains(QStringLiteral("idle")) || shim.state() == QProcess::NotRunning;
        },
        30000);
    ASSERT_TRUE(idle && kinds.contains(QStringLiteral("idle")))
        << kinds.join(u' ').toStdString() << shim.readAllStandardError().toStdString();
    EXPECT_EQ(registeredName, kWorker);
    EXPECT_TRUE(kinds.contains(QStringLiteral("finishedTask"))) << kinds.join(u' ').toStdString();
    EXPECT_TRUE(m_center->channelState(kWorker)->adopted.has_value());

    // The relay closes both sockets: the shim dials again 3 s later by itself, the centre on its clock.
    m_released.clear();
    const int accepted = m_relay.connectionsAccepted();
    m_relay.dropAll();
    ASSERT_TRUE(TestRelay::waitFor([&] { return !m_released.isEmpty(); }));
    // Gives the centre time to start its wait on the manual clock before that clock is moved. The
    // shim waits in real time, so advancing the clock does nothing for it.
    TestRelay::waitFor([] { return false; }, 200);
    m_clock.advanceSeconds(3);
    // Two new connections are needed, one from each end. More are tolerated, because the shim
    // redials by its own timer and may do so more than once.
    EXPECT_TRUE(TestRelay::waitFor([&] { return m_relay.connectionsAccepted() >= accepted + 2; }, 60000))
        << m_relay.connectionsAccepted() - accepted;
    EXPECT_EQ(shim.state(), QProcess::Running);

    // Asks the process to stop and leaves it time to act, unlike the kill in stopShim. The exit
    // code 0 and the detached journal line show that it said goodbye first.
    shim.terminate();
    EXPECT_TRUE(TestRelay::waitFor([&] { return shim.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(shim.exitCode(), 0);
    EXPECT_TRUE(TestRelay::waitFor([&] {
        return m_journal.contains(moves::AdoptionJournal::releasedLine(kWorker) + u" | worker detached");
    }));
    const QByteArray log = shim.readAllStandardError();
    EXPECT_TRUE(log.contains("registered as relay-worker")) << log.toStdString();
    EXPECT_FALSE(log.contains(kToken.toUtf8()));
}

// --- Authority

const QUuid kOtherMachine = QUuid::fromString(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

// Upper case without braces, the form in which the shim writes a worker's id in its log.
QString upperText(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

struct Pinned {
    QString workerName;
    WorkerID worker;
    QUuid tenure;
};

TEST_F(WorkerAdoptionCenterTest, GrantsAreEndorsedOverTheCanonicalViewAndOnlyTheChannelsWorkerConfirms)
{
    // Written in upper case, while the signed view below spells it in lower case. The test fails
    // if the text is signed as given and not in the canonical form.
    const QUuid tenure = QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Two different fillers, so swapped keys would change the view. They are only signed over and
    // carried here and never used to encrypt or verify.
    const QByteArray agreementKey(32, '\x11');
    const QByteArray signingKey(32, '\x22');
    QList<Pinned> pinned;
    m_center->authorityPinned = [&](QString name, WorkerID worker, QUuid pinnedTenure) -> QCoro::Task<void> {
        pinned.append(Pinned{name, worker, pinnedTenure});
        co_return;
    };
    WorkerEnd worker(mint(), m_clock);
    // No channel client yet, and no record under another name: nothing is granted.
    EXPECT_FALSE(runWithin(m_center->sendAuthorityGrant(kWorker, WorkerID(QUuid::createUuid()), tenure, agreementKey,
                                                         signingKey)));
    runWithin(m_center->openChannel(kWorker));
    const WorkerID id = adopt(worker);
    EXPECT_FALSE(runWithin(m_center->sendAuthorityGrant(u"nobody"_s, id, tenure, agreementKey, signingKey)));

    ASSERT_TRUE(runWithin(m_center->sendAuthorityGrant(kWorker, id, tenure, agreementKey, signingKey)));
    const QJsonObject grant = worker.next();
    EXPECT_EQ(grant.value(u"type").toString(), u"authorityGrant"_s);
    EXPECT_EQ(QUuid::fromString(grant.value(u"tenure").toString()), tenure);
    EXPECT_EQ(QUuid::fromString(grant.value(u"workerID").toString()), id.rawValue());
    EXPECT_EQ(QByteArray::fromBase64(grant.value(u"signingKey").toString().toLatin1()), signingKey);
    // The view every verifier rebuilds: sorted keys, base64 keys, the tenure in lower case.
    const QByteArray view = R"({"agreementKey":")" + agreementKey.toBase64() + R"(","channel":")"
                            + worker.identity().channel.toUtf8() + R"(","domain":"quillmar.authority-grant.v1","signingKey":")"
                            + signingKey.toBase64() + R"(","tenure":"0f8fad5b-d9cb-469f-a165-70867728950e"})";
    // The hand-written JSON pins the exact bytes, key order and letter case included. A change
    // that altered producer and verifier together would pass the signature check alone but break
    // workers already running, and it is caught here.
    EXPECT_EQ(authority::AuthorityEndorsement::grantSigningBytes(worker.identity().channel, tenure, agreementKey, signingKey), view);
    const QByteArray endorsement = QByteArray::fromBase64(grant.value(u"endorsement").toString().toLatin1());
    EXPECT_TRUE(crypto::verifyEd25519(m_identity.signingPublicKey, view, endorsement));

    // A confirmation in the name of another worker is not this channel's to give.
    worker.send(IngestClientFrame{IngestClientFrame::AuthorityPinned{WorkerID(QUuid::createUuid()), tenure}}, 2);
    // Sent after the confirmation that names a foreign worker. Frames are taken in order, so once
    // this one has arrived the other has been dealt with, and a list of exactly one entry proves
    // it was ignored.
    worker.send(IngestClientFrame{IngestClientFrame::AuthorityPinned{id, tenure}}, 3);
    ASSERT_TRUE(TestRelay::waitFor([&] { return !pinned.isEmpty(); }));
    ASSERT_EQ(pinned.size(), 1);
    EXPECT_EQ(pinned.front().workerName, kWorker);
    EXPECT_EQ(pinned.front().worker, id);
    EXPECT_EQ(pinned.front().tenure, tenure);
}

TEST_F(WorkerAdoptionCenterTest, AHandOffRecordsTheMachineReleasesTheSessionAndKeepsTheChannelShut)
{
    WorkerEnd worker(mint(), m_clock);
    runWithin(m_center->openChannel(kWorker));
    adopt(worker);
    runWithin(m_center->handOffAuthority(kWorker, kOtherMachine));
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, kOtherMachine);
    EXPECT_EQ(m_released, QStringList{u"authority handed to 6BA7B810-9DAD-11D1-80B4-00C04FD430C8"_s});
    EXPECT_FALSE(m_center->channelState(kWorker)->running);
    // Opening is refused now that the record names another machine. The state from before remains,
    // so the check is that its loop is not running, not that it is absent.
    runWithin(m_center->openChannel(kWorker));
    EXPECT_FALSE(m_center->channelState(kWorker)->running);
    const keychain::KeychainReadResult stored =
        runWithin(keychain::readItem(networking::CompanionIdentityStore::service, WorkerTrustStore::kAccount.toString()));
    // Read back from the keychain because a hand-off held only in memory would be forgotten at the
    // next start, and this computer would open the channel again.
    EXPECT_EQ(WorkerTrustStore::decodeStored(stored.data).workers.value(0).authorityMachineID, kOtherMachine);
}

TEST_F(WorkerAdoptionCenterTest, AProvisionalTakeBackStandsOnAFrameThatOpensAndIsUndoneByOneThatCannot)
{
    const QByteArray ping = bytesOf(IngestClientFrame{IngestClientFrame::Ping{}});
    const QString heldElsewhere = kWorker
                                  + u" is still held elsewhere \u2014 this computer could not read a single frame on its "
                                    u"channel, so it let go rather than sit on a socket it cannot use."_s;
    // A frame that opens confirms the take-back. One that was never readable undoes it. A stale
    // sequence decides neither way, so the take-back stays pending and the channel stays open.
    enum class After { confirmed, pending, undone };
    struct Case {
        const char* name;
        // Takes the worker as a parameter because each case mints its own identity, and a frame
        // sealed when the table is built would belong to no channel.
        std::function<SealedWorkerFrame(const WorkerEnd&)> first;
        QString dropped;  // the drop report; empty when the frame opens
        After after;
    };
    const Case cases[] = {
        {"sealed for the other holder", [&](const WorkerEnd& w) { return w.sealForAnotherHolder(ping, 5); },
         u"undecryptable"_s, After::undone},
        {"a bad signature",
         [&](const WorkerEnd& w) {
             SealedWorkerFrame forged = w.seal(ping, 5);
             forged.sequence = 6;
             return forged;
         },
         u"badSignature"_s, After::undone},
        {"a stale sequence", [&](const WorkerEnd& w) { return w.seal(ping, 0); }, u"staleSequence"_s, After::pending},
        {"a frame that opens", [&](const WorkerEnd& w) { return w.seal(bytesOf(registerFrame()), 5); }, QString(),
         After::confirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the loop of the case before, so its late frames or reports cannot fall into this
        // one. On the first pass there is no channel yet and the call has to do nothing.
        m_center->dropChannel(kWorker, u"next case"_s);
        m_reports.clear();
        WorkerEnd worker(mint(), m_clock);
        // The other holder is recorded before the take-back, since the machine being replaced is
        // what makes it provisional and what it returns to when undone.
        m_center->trust().setAuthorityMachine(kOtherMachine, kWorker);
        // Opens the channel itself, so there is no openChannel in this test. The record names this
        // computer at once, with the former holder remembered until a frame decides.
        ASSERT_TRUE(runWithin(m_center->takeBackAuthority(kWorker, true)));
        EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, m_identity.machineID);
        EXPECT_TRUE(m_center->isProvisionalReclaim(kWorker));
        EXPECT_EQ(m_center->previousAuthority(kWorker), kOtherMachine);
        EXPECT_TRUE(m_center->channelState(kWorker)->running);

        worker.send(c.first(worker));
        if (c.dropped.isEmpty())
            EXPECT_EQ(worker.next().value(u"type").toString(), u"registered"_s);
        else
            EXPECT_TRUE(waitForReport(u"Dropped a relay frame from " + kWorker + u": " + c.dropped + u'.'));
        switch (c.after) {
        case After::undone:
            EXPECT_TRUE(waitForReport(heldElsewhere));
            EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, kOtherMachine);
            EXPECT_FALSE(m_center->isProvisionalReclaim(kWorker));
            EXPECT_FALSE(m_center->previousAuthority(kWorker).has_value());
            EXPECT_FALSE(m_center->channelState(kWorker)->running);
            break;
        case After::pending:
            EXPECT_TRUE(m_center->isProvisionalReclaim(kWorker));
            EXPECT_TRUE(m_center->channelState(kWorker)->running);
            break;
        case After::confirmed: {
            EXPECT_FALSE(m_center->isProvisionalReclaim(kWorker));
            // Once confirmed, a frame that does not open is only dropped.
            SealedWorkerFrame forged = worker.seal(ping, 7);
            forged.sequence = 8;
            worker.send(forged);
            EXPECT_TRUE(waitForReport(u"Dropped a relay frame from " + kWorker + u": badSignature."));
            EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, m_identity.machineID);
            EXPECT_TRUE(m_center->channelState(kWorker)->running);
            break;
        }
        }
        // Checked for each case, so the message about letting go must also be missing where the
        // take-back stood or is still open.
        EXPECT_EQ(reported(heldElsewhere), c.after == After::undone);
    }
}

TEST_F(WorkerAdoptionCenterTest, ATakeBackIsNeverLeftProvisionalWithoutAnotherHolderOrAChannel)
{
    // There is no record under this name. The call has to fail without creating one, because a
    // record without keys could never open a frame.
    EXPECT_FALSE(runWithin(m_center->takeBackAuthority(kWorker, true)));
    EXPECT_TRUE(m_center->trust().allWorkers().isEmpty());

    // No authority recorded: the take-back is plain.
    mint();
    // Asked for provisionally, but no previous holder is recorded that it could fall back to, so
    // it takes effect as final.
    ASSERT_TRUE(runWithin(m_center->takeBackAuthority(kWorker, true)));
    EXPECT_FALSE(m_center->isProvisionalReclaim(kWorker));
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, m_identity.machineID);
    m_center->dropChannel(kWorker, u"next case"_s);

    // A channel that cannot open: the other machine stays recorded, in memory and stored.
    m_center->trust().setAuthorityMachine(kOtherMachine, kWorker);
    // With no relay URL the channel cannot open, so no frame could ever confirm or undo the
    // change. The record must be put back before the call returns, both in memory and in the
    // keychain.
    m_relayOn = false;
    EXPECT_FALSE(runWithin(m_center->takeBackAuthority(kWorker, true)));
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, kOtherMachine);
    EXPECT_FALSE(m_center->isProvisionalReclaim(kWorker));
    EXPECT_FALSE(m_center->previousAuthority(kWorker).has_value());
    const keychain::KeychainReadResult stored =
        runWithin(keychain::readItem(networking::CompanionIdentityStore::service, WorkerTrustStore::kAccount.toString()));
    EXPECT_EQ(WorkerTrustStore::decodeStored(stored.data).workers.value(0).authorityMachineID, kOtherMachine);
}

// Without a keychain nothing is saved: a take-back that cannot be written leaves the machine
// the worker pins recorded and opens no channel.
using NoSessionBusAdoption = tests::NoSessionBusTest;

TEST_F(NoSessionBusAdoption, ATakeBackThatCannotBeSavedLeavesTheOtherHolderRecorded)
{
    // This fixture is not the one used above, so the test brings its own relay, identity and
    // clock. The relay is running, which leaves the failing save as the one reason for the
    // take-back to be refused.
    TestRelay relay;
    relay.start();
    const ManualClock clock{Date::fromUnixSeconds(1'767'225'600)};
    const networking::CompanionIdentity identity = networking::makeCompanionIdentity(
        QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
        u"Mac"_s);
    WorkerAdoptionCenter center(identity, clock);
    center.relayURL = [&relay]() -> std::optional<QUrl> { return relay.url(); };
    // Minting still succeeds here and leaves the record in memory, which gives the take-back
    // something to work on.
    ASSERT_TRUE(runWithin(center.mintSpawnIdentity(kWorker, kToken)).has_value());
    center.trust().setAuthorityMachine(kOtherMachine, kWorker);
    EXPECT_FALSE(runWithin(center.takeBackAuthority(kWorker, true)));
    EXPECT_EQ(center.trust().worker(kWorker)->authorityMachineID, kOtherMachine);
    EXPECT_FALSE(center.isProvisionalReclaim(kWorker));
    EXPECT_FALSE(center.previousAuthority(kWorker).has_value());
    // The save comes before the channel is opened: had it dialled first, a channel would be left
    // over here for a worker whose stored record still names another machine.
    EXPECT_EQ(center.channelCount(), 0);
}

// The agent shim checks the grants this centre signs: an endorsement it cannot verify pins
// nothing; an endorsed one is confirmed under the old keys, and what the shim sends next is
// sealed for the new holder alone.
TEST_F(WorkerAdoptionCenterTest, TheAgentShimPinsOnlyAnEndorsedGrantAndThenSealsForTheNewHolder)
{
    const QString node = QStringLiteral(QUILLMAR_NODE);
    if (node.isEmpty())
        GTEST_SKIP() << "node is not installed";
    QList<Pinned> pinned;
    m_center->authorityPinned = [&](QString name, WorkerID worker, QUuid tenure) -> QCoro::Task<void> {
        pinned.append(Pinned{name, worker, tenure});
        co_return;
    };
    const SpawnIdentity spawn = mint();
    runWithin(m_center->openChannel(kWorker));
    QTemporaryDir app;
    ASSERT_TRUE(app.isValid());
    QProcess shim;
    startShim(shim, spawn, app.path(), u"/bin/true"_s);
    ASSERT_TRUE(shim.waitForStarted(60000));
    const auto stop = qScopeGuard([&] { stopShim(shim); });
    QByteArray log;
    // Reading standard error consumes it, so the output is collected in log and the whole of it is
    // searched. A line that came in together with an earlier one is still found.
    const auto logged = [&](const QByteArray& line) {
        return TestRelay::waitFor(
            [&] {
                log += shim.readAllStandardError();
                return log.contains(line);
            },
            20000);
    };
    ASSERT_TRUE(TestRelay::waitFor([&] { return m_center->channelState(kWorker)->adopted.has_value(); }, 30000))
        << shim.readAllStandardError().toStdString();
    const WorkerID id = m_center->channelState(kWorker)->adopted->workerID;
    const QByteArray idText = upperText(id.rawValue()).toLatin1();

    // The private half is kept, because the test plays the new holder at the end and needs it to
    // open what the shim sends.
    const QByteArray nextAgreementRaw = crypto::SecureRandom::bytes(32);
    const QByteArray nextAgreementKey = crypto::X25519PrivateKey::fromRaw(nextAgreementRaw).publicKey().rawRepresentation();
    const QByteArray nextSigningKey = crypto::Ed25519PrivateKey::fromRaw(crypto::SecureRandom::bytes(32)).publicKey();
    // A valid key that differs from nextSigningKey. Put into the delegation, it makes the named
    // keys disagree with the grant while everything else about them matches.
    const QByteArray otherKey = crypto::Ed25519PrivateKey::fromRaw(crypto::SecureRandom::bytes(32)).publicKey();
    const QUuid refusedTenure = QUuid::createUuid();
    // A delegation for keys other than the grant's: its signature is never even looked at.
    const QByteArray otherKeys = R"({"agreementKey":")" + nextAgreementKey.toBase64() + R"(","issuedAtMilliseconds":1,)"
                                 R"("signature":")" + QByteArray(64, '\x01').toBase64() + R"(","signingKey":")"
                                 + otherKey.toBase64() + R"(","tenure":")"
                                 + refusedTenure.toString(QUuid::WithoutBraces).toLatin1() + R"(","workerID":")"
                                 + id.rawValue().toString(QUuid::WithoutBraces).toLatin1() + R"("})";
    struct Refused {
        const char* name;
        QByteArray endorsement;
        QByteArray refusal;
    };
    const Refused refused[] = {
        {"a signature by no holder", QByteArray(64, '\x07'), "badTenureSignature"},
        {"a delegation for other keys", otherKeys, "delegationNamesOtherKeys"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        // Sent as a raw frame, since sendAuthorityGrant would sign a proper endorsement and leave
        // no room for a bad one.
        m_center->sendFrame(IngestServerFrame{IngestServerFrame::AuthorityGrant{id, refusedTenure, nextAgreementKey,
                                                                                nextSigningKey, r.endorsement}},
                            kWorker);
        EXPECT_TRUE(logged("refused an authority grant for worker " + idText + ": " + r.refusal)) << log.toStdString();
    }
    EXPECT_TRUE(pinned.isEmpty());

    const QUuid tenure = QUuid::createUuid();
    // Marks where the relay's record stands now, so that the search further down starts with the
    // frames sent after the grant.
    const int sentBefore = m_relay.texts().size();
    ASSERT_TRUE(runWithin(m_center->sendAuthorityGrant(kWorker, id, tenure, nextAgreementKey, nextSigningKey)));
    ASSERT_TRUE(TestRelay::waitFor([&] { return !pinned.isEmpty(); }, 60000)) << log.toStdString();
    EXPECT_EQ(pinned.front().worker, id);
    EXPECT_EQ(pinned.front().tenure, tenure);
    // The registration that follows is signed by the worker but sealed for the new holder.
    EXPECT_TRUE(waitForReport(u"Dropped a relay frame from " + kWorker + u": undecryptable."));
    // The new holder's private key with the worker's public one gives the same sealer the shim
    // derives from its own private key and the granted public one. The pairing token is unchanged,
    // because a hand-over replaces the holder's keys and not the pairing.
    const link::PayloadSealer nextSealer = WorkerChannelCodec::channelSealer(
        nextAgreementRaw, m_center->trust().worker(kWorker)->agreementKey,
        m_center->trust().worker(kWorker)->pairingToken);
    std::optional<QJsonObject> registration;
    for (qsizetype i = sentBefore; i < m_relay.texts().size() && !registration; ++i) {
        const WorkerChannelCodec::Inbound inbound = WorkerChannelCodec::decodeInbound(m_relay.texts().at(i));
        const auto* frame = std::get_if<SealedWorkerFrame>(&inbound);
        // The relay's record holds both directions; frames from the centre, the grant among them,
        // are passed over.
        if (!frame || frame->sender != u"worker"_s)
            continue;
        // The last sequence is given as 0, so numbering rules out no real frame. A frame still
        // sealed for the old holder, such as the confirmation, fails to open and the loop moves on
        // to the next.
        const WorkerChannelCodec::Opened opened =
            WorkerChannelCodec::open(*frame, nextSealer, m_center->trust().worker(kWorker)->signingKey,
                                     WorkerChannelRole::worker, frame->channel, 0);
        if (const auto* plaintext = std::get_if<QByteArray>(&opened))
            registration = QJsonDocument::fromJson(*plaintext).object();
    }
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(registration->value(u"type").toString(), u"register"_s);
    EXPECT_EQ(registration->value(u"workerName").toString(), kWorker);
    log += shim.readAllStandardError();
    EXPECT_FALSE(log.contains(nextSigningKey.toBase64()));
    EXPECT_FALSE(log.contains(kToken.toUtf8()));
}

// --- The hub's hand-over of a case's authority, over the centre, a session store and the
// worker's end of its channel.
class AuthorityHandoverTest : public WorkerAdoptionCenterTest {
protected:
    // Builds a hand-over service over the base fixture's centre and a session store in a temporary
    // folder. The base comes first, because the store and the service need its identity, clock and
    // centre.
    void SetUp() override
    {
        WorkerAdoptionCenterTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_folder.isValid());
        m_sessions = runWithin(sessions::SessionManager::open(m_folder.filePath(u"sessions.sqlite"_s),
                                                              m_identity.machineID));
        m_case = m_sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, DeviceID(QUuid::createUuid()),
                                              std::nullopt, {}, m_clock.now()).id;
        m_handovers = std::make_unique<AuthorityHandovers>(AuthorityHandovers::Deps{
            .center = [this] { return m_center.get(); },
            .sessions = [this] { return m_sessions.get(); },
            .workers = [this] { return m_fleet; },
            .workerIDs = [this](const WorkSessionID& session) {
                return session == m_case ? m_caseWorkers : QList<WorkerID>();
            },
            .machineID = [this]() -> std::optional<QUuid> { return m_identity.machineID; },
            .peer = [this](const QUuid& device) -> std::optional<AuthorityHandovers::Peer> {
                // Peers are looked up by device id, while a hand-over names its target by machine
                // id. The link between the two is the supervision record, so a record with another
                // device leads to no peer.
                if (device != kBoxDevice)
                    return std::nullopt;
                return AuthorityHandovers::Peer{u"box"_s, m_boxAgreementKey, m_boxSigningKey};
            },
            .status = [this](const QString& line) { m_status.append(line); },
            .publish = [this](const WorkerEvent& event) { m_notes.append(event.kind.caseName()); },
            .syncRegistry = {},
            .refreshSupervisedWorkers = {},
            .releaseWorkspaceLease = {},
            .clock = &m_clock,
        });
        // Passes the worker's confirmation on to the service. Without this hook a grant would go
        // out and the attempt would stay open until it timed out.
        m_center->authorityPinned = [this](QString name, WorkerID worker, QUuid tenure) -> QCoro::Task<void> {
            co_await m_handovers->confirmHandover(name, worker, tenure);
        };
    }

    void TearDown() override
    {
        // Goes before the base TearDown because the service reaches the centre through a plain
        // pointer. The centre must not be destroyed while the service may still use it.
        m_handovers.reset();
        WorkerAdoptionCenterTest::TearDown();
    }

    // A worker this computer holds, created with the box's supervisor: adopted, in the fleet
    // and the case's worker.
    WorkerID holdSupervisedWorker(WorkerEnd& worker)
    {
        // Supervision and authority are two separate facts: the box's supervisor was known when
        // the worker was made, which permits a hand-over to it, while authority is with this
        // computer. Both are set before the channel opens, as opening depends on who holds
        // authority.
        m_center->trust().setSupervision(
            Worker::Supervision{kBox, kBoxDevice, u"box"_s, m_clock.now(), std::nullopt}, kWorker);
        m_center->trust().setAuthorityMachine(m_identity.machineID, kWorker);
        runWithin(m_center->openChannel(kWorker));
        const WorkerID id = adopt(worker);
        quillmar::Worker listed;
        listed.id = id;
        listed.name = kWorker;
        // Ties the listed worker to the case by the session id, in upper case without braces.
        listed.metadata = StringMap{{u"sessionID"_s, m_case.rawValue().toString(QUuid::WithoutBraces).toUpper()}};
        m_fleet = {listed};
        m_caseWorkers = {id};
        return id;
    }

    [[nodiscard]] QString lastStatus() const { return m_status.isEmpty() ? QString() : m_status.last(); }

    // The two ids differ in their last digit alone: the machine ends in 3301 and the device in
    // 3302. Code that mixed them up would find no peer or record the wrong holder.
    const QUuid kBox = QUuid::fromString(u"3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    const QUuid kBoxDevice = QUuid::fromString(u"3F2504E0-4F89-41D3-9A0C-0305E82C3302");
    // The private halves are thrown away, since no test of this fixture opens anything as the box;
    // the keys only have to travel in the grant.
    const QByteArray m_boxAgreementKey =
        crypto::X25519PrivateKey::fromRaw(crypto::SecureRandom::bytes(32)).publicKey().rawRepresentation();
    const QByteArray m_boxSigningKey = crypto::Ed25519PrivateKey::fromRaw(crypto::SecureRandom::bytes(32)).publicKey();
    QTemporaryDir m_folder;
    std::shared_ptr<sessions::SessionManager> m_sessions;
    WorkSessionID m_case;
    QList<quillmar::Worker> m_fleet;
    QList<WorkerID> m_caseWorkers;
    QStringList m_status;
    QStringList m_notes;
    std::unique_ptr<AuthorityHandovers> m_handovers;
};

TEST_F(AuthorityHandoverTest, AConfirmedHandOverLetsGoOfTheCaseAndTheWorker)
{
    WorkerEnd worker(mint(), m_clock);
    const WorkerID id = holdSupervisedWorker(worker);
    // The target has blanks around it, a line break and lower-case letters, as pasted text may
    // have. It has to be trimmed and compared as a UUID, not as text.
    runWithin(m_handovers->handOverAuthority(m_case, u"  3f2504e0-4f89-41d3-9a0c-0305e82c3301\n"_s, m_clock.now()));
    EXPECT_EQ(lastStatus(), u"Handing relay-worker to box\u2026"_s);
    const QJsonObject grant = worker.next();
    ASSERT_EQ(grant.value(u"type").toString(), u"authorityGrant"_s);
    EXPECT_EQ(QByteArray::fromBase64(grant.value(u"signingKey").toString().toLatin1()), m_boxSigningKey);
    const QUuid tenure = QUuid::fromString(grant.value(u"tenure").toString());
    ASSERT_TRUE(m_handovers->attempt(kWorker).has_value());

    // A second hand-over while the first waits is refused.
    runWithin(m_handovers->handOverAuthority(m_case, uuidText(kBox), m_clock.now()));
    // One attempt per worker: a second grant would carry another tenure, and the worker's answer
    // to the first would then look like a mismatch.
    EXPECT_EQ(lastStatus(), u"A handover for relay-worker is already in flight."_s);

    // Sequence 2, since the register used 1. The tenure is the one read from the grant, and this
    // match is what lets authority move.
    worker.send(IngestClientFrame{IngestClientFrame::AuthorityPinned{id, tenure}}, 2);
    ASSERT_TRUE(TestRelay::waitFor([&] { return lastStatus().contains(u"is now supervised elsewhere"_s); }))
        << m_status.join(u'\n').toStdString();
    EXPECT_EQ(lastStatus(), u"relay-worker is now supervised elsewhere \u2014 tenure "_s + lowerCaseUuidText(tenure) + u'.');
    EXPECT_FALSE(m_handovers->attempt(kWorker).has_value());
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, kBox);
    EXPECT_TRUE(m_released.contains(u"authority handed to 3F2504E0-4F89-41D3-9A0C-0305E82C3301"_s));
    // The case's own record must name the new holder as well as the trust record, or the session
    // and the channel would disagree on who may act.
    EXPECT_EQ(m_sessions->session(m_case)->metadata.value_or(StringMap()).value(u"authority"_s), uuidText(kBox));
    const sessions::SessionManager::JournalPage page =
        runWithin(m_sessions->journalPage(m_case, SessionJournalCursor{}, 50));
    ASSERT_FALSE(page.entries.isEmpty());
    EXPECT_EQ(page.entries.last().kind, SessionJournalEntry::Kind::released);
    EXPECT_EQ(m_notes, QStringList{u"unknown"_s});

    // A confirmation after that finds nothing waiting.
    runWithin(m_handovers->confirmHandover(kWorker, id, tenure));
    EXPECT_EQ(lastStatus(), u"relay-worker confirmed a handover this computer never granted \u2014 ignored."_s);
}

TEST_F(AuthorityHandoverTest, RefusedHandOversChangeNothingAndSayWhy)
{
    WorkerEnd worker(mint(), m_clock);
    holdSupervisedWorker(worker);
    const QString box = uuidText(kBox);
    const QString notHolder = u"This machine does not hold that worker's authority end, so it has nothing to hand over."_s;
    const QString neverGranted = u"relay-worker was never granted to that machine, so authority cannot move there. "
                                 u"A supervisor only knows the workers it was created with."_s;
    struct Case {
        const char* name;
        // Changes the state for one case just before the call, so the table can be built once and
        // each refusal differs from the working set-up in a single respect.
        std::function<void()> arrange;
        QString target;
        QString status;
    };
    const Case cases[] = {
        {"not a UUID", [] {}, u" box.local \n"_s,
         u"No machine with id box.local is known here \u2014 a handover names a machine this authority has already "
         u"pinned, never an address."_s},
        {"another machine than the worker's supervisor", [] {}, uuidText(QUuid::createUuid()), neverGranted},
        {"a worker created with no supervisor",
         [&] { m_center->trust().setSupervision(std::nullopt, kWorker); }, box, neverGranted},
        {"a supervisor that is not paired",
         [&] {
             // The machine is the right one but the device is not known as a peer, so there are no
             // keys to put into a grant. The message is the same as for an unknown machine.
             m_center->trust().setSupervision(
                 Worker::Supervision{kBox, QUuid::createUuid(), u"box"_s, m_clock.now(), std::nullopt}, kWorker);
         },
         box,
         u"No machine with id "_s + box + u" is known here \u2014 a handover names a machine this authority has "
                                          u"already pinned, never an address."_s},
        {"a runtime that cannot re-pin",
         [&] {
             RuntimeManifest old = manifest();
             old.sdkVersion = 2;
             m_center->trust().setRegistration(Worker::Registration{kWorker, old, m_clock.now()}, kWorker);
         },
         box,
         u"This worker's runtime speaks Quillmar SDK v2; moving authority needs v3 or newer, because re-pinning is a "
         u"frame an older runtime answers with `unknownFrameType`. Rebuild the worker's image, or leave authority "
         u"where it is."_s},
        {"held by another machine", [&] { m_center->trust().setAuthorityMachine(QUuid::createUuid(), kWorker); }, box,
         notHolder},
        {"a case without a worker", [&] { m_caseWorkers.clear(); }, box, notHolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Record and worker list are copied before the case alters them and put back at the end of
        // the loop. Otherwise the first changed condition would stay in force and hide the reasons
        // tested after it.
        const Worker before = *m_center->trust().worker(kWorker);
        const QList<WorkerID> caseWorkers = m_caseWorkers;
        c.arrange();
        runWithin(m_handovers->handOverAuthority(m_case, c.target, m_clock.now()));
        EXPECT_EQ(lastStatus(), c.status);
        EXPECT_FALSE(m_handovers->attempt(kWorker).has_value());
        m_center->trust().upsert(before);
        m_caseWorkers = caseWorkers;
    }
    // A channel without a client: nothing is sent.
    m_center->dropChannel(kWorker, u"gone"_s);
    // Every condition for a hand-over is met again except the open channel. The failure to send
    // must leave no change of authority behind.
    runWithin(m_handovers->handOverAuthority(m_case, box, m_clock.now()));
    EXPECT_EQ(lastStatus(), u"Couldn't send relay-worker's handover \u2014 authority stays here."_s);
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, m_identity.machineID);
}

TEST_F(AuthorityHandoverTest, AnotherTenureOrNoAnswerWithinThirtySecondsLeavesAuthorityHere)
{
    WorkerEnd worker(mint(), m_clock);
    const WorkerID id = holdSupervisedWorker(worker);
    runWithin(m_handovers->handOverAuthority(m_case, uuidText(kBox), m_clock.now()));
    const QUuid granted = QUuid::fromString(worker.next().value(u"tenure").toString());
    const QUuid other = QUuid::createUuid();
    worker.send(IngestClientFrame{IngestClientFrame::AuthorityPinned{id, other}}, 2);
    // The attempt ends on a wrong tenure too; it does not keep waiting for the right one.
    // Authority stays, the channel keeps running, and a new hand-over can begin at once.
    ASSERT_TRUE(TestRelay::waitFor([&] { return !m_handovers->attempt(kWorker).has_value(); }));
    EXPECT_EQ(lastStatus(), u"The worker confirmed tenure "_s + lowerCaseUuidText(other) + u" but "_s
                                + lowerCaseUuidText(granted) + u" was granted \u2014 authority did not move."_s);
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, m_identity.machineID);
    EXPECT_TRUE(m_center->channelState(kWorker)->running);

    // No answer: after 30 s on the clock the attempt fails, and a new one may start.
    runWithin(m_handovers->handOverAuthority(m_case, uuidText(kBox), m_clock.now()));
    const QUuid second = QUuid::fromString(worker.next().value(u"tenure").toString());
    // One second short of the limit. The short real wait after it lets a timer that fired too
    // early show itself, and the last second then takes the total to 30.
    m_clock.advanceSeconds(29);
    TestRelay::waitFor([] { return false; }, 100);
    EXPECT_TRUE(m_handovers->attempt(kWorker).has_value());
    m_clock.advanceSeconds(1);
    ASSERT_TRUE(TestRelay::waitFor([&] { return !m_handovers->attempt(kWorker).has_value(); }));
    EXPECT_EQ(lastStatus(), u"The worker never confirmed the handover, so authority did not move. It is still held "
                            u"where it was, and nothing was released."_s);
    // The right tenure, but after the time limit. It must not move authority, because the user has
    // already been told that nothing was released.
    worker.send(IngestClientFrame{IngestClientFrame::AuthorityPinned{id, second}}, 3);
    ASSERT_TRUE(TestRelay::waitFor([&] { return lastStatus().endsWith(u"never granted \u2014 ignored."_s); }));
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, m_identity.machineID);
}

TEST_F(AuthorityHandoverTest, TakingBackMovesTheCaseHereAndLeavesTheChannelTheLastWord)
{
    WorkerEnd worker(mint(), m_clock);
    holdSupervisedWorker(worker);
    // Naming this computer as the target is not an error and grants nothing; it is answered with
    // the plain status that authority is here.
    runWithin(m_handovers->handOverAuthority(m_case, uuidText(m_identity.machineID), m_clock.now()));
    EXPECT_EQ(lastStatus(), u"Authority is already held here."_s);

    m_center->dropChannel(kWorker, u"handed over"_s);
    // Sets the state as it is after a completed hand-over, without going through one: channel
    // closed and the box recorded as holder.
    m_center->trust().setAuthorityMachine(kBox, kWorker);
    runWithin(m_handovers->takeAuthorityBack(m_case));
    EXPECT_EQ(lastStatus(), u"Taking relay-worker back \u2014 reading its channel to confirm."_s);
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, m_identity.machineID);
    // The case has moved here, but the centre still regards the take-back as provisional. A first
    // frame that cannot be opened can yet undo it, which is why the status speaks of reading the
    // channel.
    EXPECT_TRUE(m_center->isProvisionalReclaim(kWorker));
    EXPECT_EQ(m_sessions->session(m_case)->metadata.value_or(StringMap()).value(u"authority"_s),
              uuidText(m_identity.machineID));
    EXPECT_EQ(runWithin(m_sessions->lease(m_case)), u"quillmar"_s);

    // A take-back whose channel cannot open moves nothing of the case.
    m_center->dropChannel(kWorker, u"again"_s);
    m_center->trust().setAuthorityMachine(kBox, kWorker);
    // The take-back above wrote this computer into the session, so the box is put back here.
    // Otherwise the last check could not tell an untouched session from one that was changed.
    m_sessions->setAuthority(kBox, m_case, m_clock.now());
    m_relayOn = false;
    runWithin(m_handovers->takeAuthorityBack(m_case));
    EXPECT_EQ(lastStatus(), u"Couldn't take relay-worker back \u2014 authority stays where it is."_s);
    EXPECT_EQ(m_center->trust().worker(kWorker)->authorityMachineID, kBox);
    // The channel is tried before the session is written, so a failed opening leaves the case with
    // the machine that still holds the worker.
    EXPECT_EQ(m_sessions->session(m_case)->metadata.value_or(StringMap()).value(u"authority"_s), uuidText(kBox));
}

} // namespace
} // namespace quillmar::runtime
