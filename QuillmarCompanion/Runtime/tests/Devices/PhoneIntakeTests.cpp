// Phones on the real local link (loopback WebSocket, the real session server and replay guard)
// against a runtime whose device link, inbound router and catch-up are its own, over a real
// event store; the automation centre is a recording fake. Each phone is trusted straight into
// the pairing centre's trust store (classic, or X-Wing with a root key) and opens what it gets
// with its own sealer. What reached the dispatch shows in what comes back: after each message
// the phone asks for the vision pin, whose answer closes the round, so anything the message
// caused arrives before it.

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkIntake.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Support/PhoneFileRequests.h"
#include "QuillmarCompanion/Runtime/Devices/PhoneRequests.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"
#include "models/Catalog/VisionModelPin.h"
#include "QuillmarNetworking/tests/support/PhonePeerValve.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "EventWait.h"
#include "InboundFixture.h"
#include "TrustedPhone.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using testing::PhonePeer;

// A runtime with the real pairing centre and local link server (with a TLS identity) on
// loopback, over the fixture's stores.
class IntakeTest : public ::testing::Test, protected HubFixture {
protected:
    // The pairing centre comes first because the runtime's environment and the link server are
    // both given the same one. A phone trusted through center is therefore known to both sides.
    IntakeTest()
    {
        center = keyringlessCenter(mac, clock);
        Environment environment = hubEnvironment();
        environment.pairing = center;
        environment.automationCentre = automations;
        // The environment is moved from here, so whatever the link needs later is taken from the
        // fixture's members instead.
        runtime = composeRuntime(std::move(environment));
        openStores();
        // devices() goes through runtime, so the link can be started only after composeRuntime has
        // returned.
        link = startedLocalLink(*center, devices(), clock, folder.filePath(QStringLiteral("marks.json")),
                                transport::TransportIdentityStore::generate(QStringLiteral("desk"), clock.now()));
    }
    // Stopping in the destructor body ends the link while the members, and the runtime held by the
    // fixture base, still exist.
    ~IntakeTest() override { link->stop(); }

    DeviceLinkService& devices() const { return runtime->devices(); }
    // Holds only once the link is listening. The constructor starts it, and the dereference relies
    // on that.
    quint16 port() const { return *link->boundPort(); }

    // A phone connected and bound, past its catch-up.
    std::unique_ptr<TestPhone> boundPhone(const QString& name, bool xwing)
    {
        // The first envelope a phone sends binds it, so the vision pin question does two jobs
        // here: it binds the phone and marks the end of the catch-up. Only the last name is
        // checked, since the catch-up before it depends on what each test has set up. The checks
        // are EXPECT because ASSERT needs a function that returns void.
        auto phone = std::make_unique<TestPhone>(clock, *center, mac, name, xwing);
        EXPECT_TRUE(phone->connect(port()));
        phone->askVisionPin();
        EXPECT_EQ(phone->roundTo().last(), QStringLiteral("visionPin"));
        return phone;
    }

    networking::CompanionIdentity mac = testMacIdentity();
    // calls belongs to the HubFixture base, which is built before this member, so the fake can
    // record into the fixture's list from the start.
    std::shared_ptr<RecordingAutomationCentre> automations = std::make_shared<RecordingAutomationCentre>(calls);
    std::shared_ptr<PairingCenter> center;
    std::shared_ptr<LocalLinkServer> link;
};

// Keeps the link's lines above debug level. A row that expects no lines therefore says nothing
// about debug lines, which may still have been logged.
QStringList localLines(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines) {
        if (line.contains(u"[Local]") && !line.startsWith(u"debug "))
            out.append(line);
    }
    return out;
}

// Each row sends one envelope and then compares three traces of it: what the phone got back, what
// the link logged, and whether the router counted an unsupported payload. The rows share two
// phones, so a dropped envelope must also leave the link usable for the next row.
TEST_F(IntakeTest, sealedPayloadsMustCarryThePinnedSuiteAndOpenUnsealedOnesMustNotCarryCredentials)
{
    registry->upsertWorker(makeWorker(QStringLiteral("ada")));
    const QString longName = QStringLiteral("Slow\nphone ") + QString(200, u'x');
    const auto classic = boundPhone(QStringLiteral("Classic phone"), false);
    const auto xwing = boundPhone(longName, true);
    // The name as a log line shows it: cut and escaped, on one line.
    const QString shownName = loggable(longName);
    // Guards the expected lines built from shownName. The raw name has 211 characters and a real
    // line break; the shown one must have a backslash and an n in that place and fewer than 130
    // characters. Without this check, a loggable() that changed nothing would go unnoticed.
    ASSERT_TRUE(shownName.startsWith(u"Slow\\nphone xxx") && shownName.size() < 130) << shownName.toStdString();

    const Payload sync = Payload::SyncRequestCase{0};
    // Seals under a fixed 32-byte key instead of a phone's own, so the envelope looks sealed but
    // is not meant to open here.
    const link::PayloadSealer foreign = link::PayloadSealer::initSymmetricKey(QByteArray(32, 'f'));
    // The credentials are what make this payload refused when unsealed: the unsealed sync request
    // in the same table is answered. The name is a marker that the last check of each row looks
    // for in the log.
    Payload::SpawnWorkerCase spawn;
    spawn.name = QStringLiteral("leaky");
    spawn.credentials = StringMap{{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-secret")}};

    enum class Form { sealed, unsealed, foreignSealed, sealedUnknownCase };
    const struct {
        const char* name;
        TestPhone* phone;
        Form form;
        Payload payload;
        // Without a value the envelope names no suite, which counts as suite 1. That is why the
        // same envelope passes for the classic pin but gives "got 1, pinned 2" for the X-Wing
        // phone.
        std::optional<CryptoSuite> suite;
        // Everything the phone receives up to and including the pin answer, in order. A lone
        // visionPin means the message itself caused no reply.
        QStringList answers;
        QStringList lines;
    } cases[] = {
        {"sealed, no suite, classic pin", classic.get(), Form::sealed, sync, std::nullopt,
         {QStringLiteral("snapshot"), QStringLiteral("visionPin")}, {}},
        {"sealed, suite 1 named, classic pin", classic.get(), Form::sealed, sync, CryptoSuite::classic,
         {QStringLiteral("snapshot"), QStringLiteral("visionPin")}, {}},
        {"sealed, X-Wing suite, X-Wing pin", xwing.get(), Form::sealed, sync, CryptoSuite::xwing,
         {QStringLiteral("snapshot"), QStringLiteral("visionPin")}, {}},
        {"sealed, no suite, X-Wing pin", xwing.get(), Form::sealed, sync, std::nullopt, {QStringLiteral("visionPin")},
         {u"warning [Local] dropped envelope from " + shownName + u": suite mismatch (got 1, pinned 2)"}},
        {"sealed, suite 3, classic pin", classic.get(), Form::sealed, sync, CryptoSuite::xwingMLDSA,
         {QStringLiteral("visionPin")},
         {QStringLiteral("warning [Local] dropped envelope from Classic phone: suite mismatch (got 3, pinned 1)")}},
        {"unsealed, whatever the suite says", classic.get(), Form::unsealed, sync, CryptoSuite::xwing,
         {QStringLiteral("snapshot"), QStringLiteral("visionPin")}, {}},
        {"sealed for someone else", classic.get(), Form::foreignSealed, sync, std::nullopt,
         {QStringLiteral("visionPin")}, {}},
        {"sealed, a case this build lacks", classic.get(), Form::sealedUnknownCase, sync, std::nullopt,
         {QStringLiteral("visionPin")}, {}},
        {"unsealed credentials", classic.get(), Form::unsealed, spawn, std::nullopt, {QStringLiteral("visionPin")},
         {QStringLiteral("warning [Local] refused unsealed spawnWorker from Classic phone: it carries credentials "
                         "and must be sealed")}},
        {"unsealed credentials, escaped name", xwing.get(), Form::unsealed, spawn, std::nullopt,
         {QStringLiteral("visionPin")},
         {u"warning [Local] refused unsealed spawnWorker from " + shownName
          + u": it carries credentials and must be sealed"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RuntimeLogCapture log;
        // The counter runs on across rows, so each row compares the difference and not the total.
        const int unsupportedBefore = devices().unsupportedPayloadDrops();
        switch (row.form) {
        case Form::sealed: row.phone->sendSealed(row.payload, row.suite); break;
        case Form::unsealed: row.phone->send(row.payload, row.suite); break;
        // The payload is already sealed by the foreign sealer, so it goes through plain send();
        // sendSealed would wrap it a second time.
        case Form::foreignSealed: row.phone->send(foreign.seal(row.payload), row.suite); break;
        case Form::sealedUnknownCase:
            // Sealed with the phone's own sealer, so it opens properly and only the unknown case
            // name inside sets it apart. This separates a payload that cannot be opened, which is
            // not counted, from one that opens but is not understood, which is.
            row.phone->send(Payload::SealedCase{row.phone->sealer->sealData(QByteArray(R"({"fooBar":{"x":1}})"))},
                            row.suite);
            break;
        }
        row.phone->askVisionPin();
        // The whole list is compared, so an extra reply fails the row just as a missing one does.
        EXPECT_EQ(row.phone->roundTo(), row.answers);
        EXPECT_EQ(localLines(log.lines), row.lines);
        // The case this build lacks reaches the router, which counts it.
        EXPECT_EQ(devices().unsupportedPayloadDrops() - unsupportedBefore, row.form == Form::sealedUnknownCase ? 1 : 0);
        // Nothing of a refused spawn went further than the refusal.
        EXPECT_TRUE(log.lines.filter(QStringLiteral("leaky")).isEmpty());
    }
}

// Calls the intake directly, because a real phone's envelope would go through the server's own
// binding. Here the sender written in the envelope and the bound device can be given separately.
TEST_F(IntakeTest, theSenderIsTheDeviceTheServerBoundAndASealedPayloadFromAStrangerIsDropped)
{
    registry->upsertWorker(makeWorker(QStringLiteral("ada")));
    const auto phone = boundPhone(QStringLiteral("Phone"), false);
    DeviceLinkIntake delegate(devices(), *center, link);

    // The envelope names another device; the answer goes to the one the server bound.
    link::Envelope envelope;
    // A random identifier, so it differs from phone->id, which is passed as the bound device
    // below.
    envelope.sender = DeviceID::random();
    envelope.payload = Payload::SyncRequestCase{0};
    // The phone sees the snapshot only if the reply follows the device argument. Had the
    // envelope's sender been used, the round below would hold the pin answer alone.
    runWithin(delegate.didReceive(link->server(), envelope, phone->id, transport::TransportRoute::localNetwork));
    phone->askVisionPin();
    EXPECT_EQ(phone->roundTo(), (QStringList{QStringLiteral("snapshot"), QStringLiteral("visionPin")}));

    // A device the trust store does not know: dropped before any sealer or dispatch.
    const DeviceID stranger = DeviceID::random();
    // This time the envelope and the bound device agree, so a mismatch between them cannot be the
    // reason for the drop; only the missing trust entry is left.
    envelope.sender = stranger;
    envelope.payload = phone->sealer->seal(Payload::SyncRequestCase{0});
    RuntimeLogCapture log;
    runWithin(delegate.didReceive(link->server(), envelope, stranger, transport::TransportRoute::localNetwork));
    // The capture begins just before the call and the complete list is compared, so this one debug
    // line is all that was logged at any level.
    EXPECT_EQ(log.lines, QStringList{u"debug [Local] dropped envelope from " + stranger.description()
                                     + u": not a paired device"});
}

TEST_F(IntakeTest, aPhonesDecisionForACrewsCardResumesItsWaiterAndOnlyOtherDecisionsReachTheApprovals)
{
    // The real crew owner: the session's marked lead raises the card, the phone decides it.
    Worker lead = makeWorker(QStringLiteral("lead"));
    // This mark is how the crew's card finds its worker: the card raised below must carry this
    // worker's identifier.
    lead.metadata = StringMap{{Worker::SquadKey::lead, QStringLiteral("1")}};
    registry->upsertWorker(lead);
    // The worker has to be in the registry before this sync, or the fleet would not see the lead.
    ASSERT_TRUE(runWithin(fleet().syncRegistry(false)));
    const WorkSessionID session = WorkSessionID::random();
    sessions->sessionOrCreate(session, QStringLiteral("Crew"), identity->id, std::nullopt, {lead.id}, clock.now());
    const auto phone = boundPhone(QStringLiteral("Phone"), false);
    // The coroutine starts at once and suspends until the card is decided. It is kept and awaited
    // later, since awaiting it here would block the test before the phone could answer.
    QCoro::Task<tasks::SquadApproval> asking = runtime->capabilityHost()->requireSquadApproval(
        QStringLiteral("Start a team for “Audit”?"), QStringLiteral("3 members"), RiskLevel::caution, session);
    // The card's identifier is made by the runtime, so the test has to wait for the broadcast
    // before it can send a decision for it.
    ASSERT_TRUE(waitUntil([&] { return !broadcaster->approvalRequests.isEmpty(); }));
    const ApprovalRequest card = broadcaster->approvalRequests.last();
    EXPECT_EQ(card.workerID, lead.id);
    // Sends one approval and then waits for the phone's round to close, so decisions made by
    // successive calls go in one after the other. The order of the log lines at the end depends on
    // this.
    const auto decide = [&](const QUuid& id) {
        ApprovalDecision decision;
        decision.requestID = id;
        decision.verdict = ApprovalDecision::Verdict::approve;
        decision.decidedBy = phone->id;
        decision.decidedAt = clock.now();
        phone->sendSealed(Payload::ApprovalDecisionCase{decision}, std::nullopt);
        phone->askVisionPin();
        phone->roundTo();
    };
    // The ordinary approvals log this for a decision they have no request for. Its absence after
    // the first decision shows that the crew's waiter took it; its presence later shows that the
    // others were passed on.
    const QString ordinary = QStringLiteral("info [Approvals] dropped late/duplicate decision for ");

    RuntimeLogCapture log;
    decide(card.id);
    // Awaiting the task yields the verdict the phone sent, which ties the decision to this waiter.
    EXPECT_EQ(runWithin(std::move(asking)), tasks::SquadApproval::approved);
    EXPECT_TRUE(log.lines.filter(ordinary).isEmpty()) << log.lines.join(u'\n').toStdString();
    // Its card was withdrawn: no longer pending.
    ASSERT_TRUE(waitUntil([&] {
        const QList<ApprovalRequest>& pending = fleet().pendingApprovals();
        return std::none_of(pending.cbegin(), pending.cend(), [&](const ApprovalRequest& r) { return r.id == card.id; });
    }));

    // A second decision for it, and one for a request never posted, go on to the approvals.
    const QUuid unknown = QUuid::createUuid();
    decide(card.id);
    decide(unknown);
    ASSERT_TRUE(waitUntil([&] { return log.lines.filter(ordinary).size() == 2; }));
    // One line for each later decision, in the order sent. A line for the first decision would
    // have made three.
    EXPECT_EQ(log.lines.filter(ordinary), (QStringList{ordinary + uuidText(card.id), ordinary + uuidText(unknown)}));
}

TEST_F(IntakeTest, aVisionPinFromOnePhoneReachesEveryPairedPhoneAndIsKept)
{
    const auto first = boundPhone(QStringLiteral("First"), false);
    const auto second = boundPhone(QStringLiteral("Second"), true);
    // Counts the signal and not the messages to phones: one change told to two phones must still
    // count once.
    int changes = 0;
    QObject::connect(runtime.get(), &CompanionRuntime::visionPinChanged, runtime.get(), [&changes] { ++changes; });
    RoutePick pin;
    pin.provider = QStringLiteral("anthropic");
    pin.model = QStringLiteral("vision-large");
    pin.costTier = QStringLiteral("$$");

    first->sendSealed(Payload::SetVisionPinCase{pin}, first->sealer->suite());
    // No phone asks for the pin in this round, so the visionPin that closes it is the broadcast
    // itself. The second phone has sent nothing since it was bound.
    for (TestPhone* phone : {first.get(), second.get()}) {
        QList<Payload> kept;
        EXPECT_EQ(phone->roundTo(&kept).last(), QStringLiteral("visionPin")) << phone->name.toStdString();
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_EQ(kept.last().as<Payload::VisionPinCase>()->_0, pin) << phone->name.toStdString();
    }
    EXPECT_EQ(runtime->visionPin(), pin);
    EXPECT_EQ(changes, 1);
    // A restart reads it back from the defaults.
    EXPECT_EQ(VisionModelPin::load(*defaults), pin);
    EXPECT_EQ(composeHub()->visionPin(), pin);

    // None removes the key, and every phone hears it.
    first->sendSealed(Payload::SetVisionPinCase{}, first->sealer->suite());
    for (TestPhone* phone : {first.get(), second.get()}) {
        QList<Payload> kept;
        EXPECT_EQ(phone->roundTo(&kept).last(), QStringLiteral("visionPin")) << phone->name.toStdString();
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_EQ(kept.last().as<Payload::VisionPinCase>()->_0, std::nullopt) << phone->name.toStdString();
    }
    // The key must be gone altogether, not left with an empty value behind it.
    EXPECT_FALSE(defaults->contains(VisionModelPin::kDefaultsKey.toString()));
    EXPECT_EQ(runtime->visionPin(), std::nullopt);
    // Clearing counts as a change too: one for setting, one for removing.
    EXPECT_EQ(changes, 2);
}

TEST_F(IntakeTest, aConnectingDeviceIsCaughtUpSealedInOrderAndTwoAtOnceEachGetTheirOwn)
{
    registry->upsertWorker(makeWorker(QStringLiteral("ada")));
    const WorkerID worker = WorkerID::random();
    const TerminalSignal progress{worker, QStringLiteral("main"), TerminalSignal::Progress{}, 1};
    // Set before either phone connects, so that the signal is part of what the catch-up replays.
    // The map goes from worker to terminal name to the latest progress signal.
    devices().setLastTerminalProgress({{worker, {{QStringLiteral("main"), progress}}}});
    Automation nightly;
    nightly.id = QStringLiteral("nightly");
    nightly.name = QStringLiteral("Nightly build");
    automations->automations = {nightly};

    // These two are not made with boundPhone, which would read the catch-up itself and leave
    // nothing to compare.
    TestPhone classic(clock, *center, mac, QStringLiteral("Classic phone"), false);
    TestPhone xwing(clock, *center, mac, QStringLiteral("X-Wing phone"), true);
    ASSERT_TRUE(classic.connect(port()));
    ASSERT_TRUE(xwing.connect(port()));
    // Both bind with their first envelope before either catch-up is read.
    classic.askVisionPin();
    xwing.askVisionPin();
    // The order is part of the check: state first, then the last terminal signal, the TLS identity
    // and the automations. The pin answer comes last although the question was the first thing
    // sent.
    const QStringList expected{QStringLiteral("snapshot"), QStringLiteral("terminalSignal"),
                               QStringLiteral("tlsIdentity"), QStringLiteral("automations"),
                               QStringLiteral("visionPin")};
    for (TestPhone* phone : {&classic, &xwing}) {
        SCOPED_TRACE(phone->name.toStdString());
        QList<Payload> got;
        EXPECT_EQ(phone->roundTo(&got), expected);
        // Stops the test before the fixed indexes below could read past the end of a shorter list.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(got.at(1).as<Payload::TerminalSignalCase>()->_0, progress);
        // Compared with the running server's own hash, so the identity handed out is the one the
        // link really uses.
        EXPECT_EQ(got.at(2).as<Payload::TlsIdentityCase>()->spkiHash, link->server().spkiHash());
        EXPECT_EQ(got.at(3).as<Payload::AutomationsCase>()->_0, QList<Automation>{nightly});
    }
    EXPECT_EQ(runtime->connectedDeviceCount(), 2);
    EXPECT_EQ(center->locallyConnected(), (QSet<DeviceID>{classic.id, xwing.id}));
    // One query for each phone: neither catch-up is reused for the other.
    EXPECT_EQ(calls->filter(QStringLiteral("automation.")),
              (QStringList{QStringLiteral("automation.automationList"), QStringLiteral("automation.automationList")}));
    // Exact equality works because the fixture's clock moves only when a test advances it.
    EXPECT_EQ(fleet().lastSyncAt(), clock.now());
}

TEST_F(IntakeTest, sendToDeviceSealsForTheDeviceOverItsLinkAndLogsEachFailureByWhatWasSent)
{
    const auto phone = boundPhone(QStringLiteral("Phone"), false);
    // Trusted but never connected, so there is a sealer for it and no link. The stranger below has
    // neither, which gives the two kinds of failure their own rows.
    TestPhone away(clock, *center, mac, QStringLiteral("Away phone"), true);
    const DeviceID stranger = DeviceID::random();
    const Payload status = Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}};
    const Payload offer =
        Payload::TossbinP2POfferCase{.transferID = QUuid::createUuid(), .itemID = QUuid::createUuid(),
                                     .name = QStringLiteral("movie.mov"), .size = 600'000};

    const struct {
        const char* name;
        DeviceID device;
        Payload payload;
        // A prefix, because what follows in a failure line is the error's own text. An empty one
        // marks the row in which the send succeeds and nothing may be logged.
        QString linePrefix;
    } cases[] = {
        {"a bound device", phone->id, status, {}},
        {"not on the local link", away.id, status,
         u"critical sendToDevice: other to " + away.id.description() + u" failed: "},
        {"the offer, not on the local link", away.id, offer, QStringLiteral("critical tossbin p2p offer send failed: ")},
        {"no sealer", stranger, status,
         u"warning sendToDevice: no sealer for " + stranger.description() + u"; other not sent"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RuntimeLogCapture log;
        runWithin(devices().sendToDevice(row.payload, row.device));
        if (row.linePrefix.isEmpty()) {
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
            // The phone opens the message with its own sealer, so equality shows both that it
            // arrived and that it was sealed for this device.
            EXPECT_EQ(phone->nextOpened(), row.payload);
        } else {
            ASSERT_EQ(log.lines.size(), 1);
            EXPECT_TRUE(log.lines.at(0).startsWith(row.linePrefix)) << log.lines.at(0).toStdString();
        }
    }

    // Without a session server: nothing sent, nothing logged.
    devices().setServer(nullptr);
    RuntimeLogCapture log;
    runWithin(devices().sendToDevice(status, phone->id));
    EXPECT_TRUE(log.lines.isEmpty());
    phone->askVisionPin();
    EXPECT_EQ(phone->roundTo(), QStringList{QStringLiteral("visionPin")});
}

// A phone whose app stops reading in the middle of the largest file and is then gone: the
// send that waits for it fails, and the stream ends there with that one line; nothing more
// of the file is read or sent.
TEST_F(IntakeTest, aPhoneGoneInTheMiddleOfAFileEndsItsStreamAtTheFirstFailedSend)
{
    const QString outbox = folder.filePath(QStringLiteral("outbox"));
    ASSERT_TRUE(QDir().mkpath(outbox));
    QFile large(outbox + QStringLiteral("/film.bin"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // Gives the file its full length without writing any content. The size is exactly the largest
    // allowed, so the request is accepted and the stream is as long as it can be.
    ASSERT_TRUE(large.resize(PhoneFileRequests::kLargestFile));
    large.close();
    const WorkerID worker = WorkerID::random();
    // The request names only a worker and a file name; this entry is what leads them to the
    // folder.
    fleet().directory().setOutbox(outbox, worker);

    // The valve stands between phone and server: it connects to the link's port, and the phone
    // connects to the valve's. That is why boundPhone, which goes straight to the link, is not
    // used.
    testing::LinkValve valve(QHostAddress::LocalHost, port());
    ASSERT_NE(valve.port(), 0);
    TestPhone phone(clock, *center, mac, QStringLiteral("Phone"), false);
    ASSERT_TRUE(phone.connect(valve.port()));
    phone.askVisionPin();
    ASSERT_EQ(phone.roundTo().last(), QStringLiteral("visionPin"));

    const async::LaunchedTasks& tasks = runtime->startup().launched();
    // Other tasks may already be running, so the stream is recognised by the count rising above
    // this number and falling back to it.
    const int idle = tasks.running();
    RuntimeLogCapture log;
    // Held before the request is sent, so the stream cannot finish while the phone is still there.
    // The request still gets through, as the next wait shows.
    valve.hold();
    phone.sendSealed(Payload::OutboxFileRequestCase{.requestID = QUuid::createUuid(), .workerID = worker,
                                                     .filename = QStringLiteral("film.bin")},
                     std::nullopt);
    // Without this wait the phone could be gone before the stream began, and the wait after it
    // would succeed at once without testing anything.
    ASSERT_TRUE(waitUntil([&] { return tasks.running() > idle; }));
    phone.peer->disconnect();
    ASSERT_TRUE(waitUntil([&] { return tasks.running() == idle; }, 30'000));

    QStringList failed;
    for (const QString& line : log.lines) {
        if (line.contains(u"sendLocalReply"))
            failed.append(line);
    }
    // Exactly one: a stream that carried on after the failed send would log another failure for
    // each further piece.
    ASSERT_EQ(failed.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(failed[0].contains(u"to " + phone.id.description() + u" failed")) << failed[0].toStdString();
}

// The catch-up a phone asks for, answered on the fixture's real event store: events 1 to 3
// pruned, 4 to 6 kept.
class PhoneRequestsTest : public ::testing::Test, protected HubFixture {
protected:
    PhoneRequestsTest()
    {
        openStores();
        registry->upsertWorker(makeWorker(QStringLiteral("ada")));
        const eventstore::EventStore store = *stores().store();
        for (int n = 1; n <= 6; ++n) {
            WorkerEvent event;
            event.id = QUuid::createUuid();
            event.workerID = WorkerID::random();
            event.kind = WorkerEventKind::progress(n, QStringLiteral("step"));
            // The first three events are stamped 7200 seconds back and the rest at the present
            // time, so pruning at 3600 seconds back falls cleanly between them. The clock stands
            // still meanwhile, so no event is near the limit.
            event.timestamp = clock.now().addingSeconds(n <= 3 ? -7200 : 0);
            (void)runWithin(store.append(event));
        }
        (void)runWithin(store.prune(clock.now().addingSeconds(-3600), clock));
    }

    // What the reply was given, as "event <ordinal>" and case names.
    QStringList sync(quint64 lastOrdinal)
    {
        QStringList sent;
        DeviceReply reply = [&sent](Payload payload) { return record(sent, std::move(payload)); };
        runWithin(requests.handleSyncRequest(lastOrdinal, reply));
        runWithin(requests.replayTerminalProgress(reply));
        return sent;
    }
    // A plain coroutine function and not a coroutine lambda: its arguments are kept in the
    // coroutine's own frame, while a lambda's captures would depend on the lambda object staying
    // alive.
    static QCoro::Task<void> record(QStringList& sent, Payload payload)
    {
        if (const auto* event = payload.as<Payload::EventCase>())
            sent.append(u"event " + QString::number(event->_0.ordinal));
        else
            sent.append(caseText(payload));
        co_return;
    }

    // This initialiser runs before the constructor body and so before openStores(). It is given
    // stores() itself, whose contents the tests then exchange between calls.
    PhoneRequests requests{PhoneRequests::Deps{
        .basics = {clock, *defaults}, .fleet = fleet(), .stores = stores(), .devices = runtime->devices()}};
};

TEST_F(PhoneRequestsTest, missedEventsAreReplayedWhileTheStoreHoldsThemAllElseOneSnapshotThenTheSignals)
{
    const WorkerID worker = WorkerID::random();
    const TerminalSignal progress{worker, QStringLiteral("main"), TerminalSignal::Progress{}, 1};
    runtime->devices().setLastTerminalProgress({{worker, {{QStringLiteral("main"), progress}}}});
    const QString snapshot = QStringLiteral("snapshot");
    const QString signal = QStringLiteral("terminalSignal");
    enum class Stores { all, noRegistry, noEventStore };
    const struct {
        const char* name;
        // The last event the phone says it has. The oldest kept is 4, so 3 can still be continued
        // with 4, 5 and 6, while 2 would need the pruned 3 and gets only a snapshot. The largest
        // value is treated as up to date; adding one to it would wrap round to zero.
        quint64 lastOrdinal;
        Stores stores;
        // A replay of events is followed by a snapshot as well. Without a registry there is no
        // snapshot to send, but the events and the signal still go out.
        QStringList sent;
        // Whether the fleet's last sync time is set. It does not simply follow the snapshot: from
        // scratch without a registry nothing but the signal is sent, yet the time is set.
        bool stamped;
    } cases[] = {
        {"from scratch", 0, Stores::all, {snapshot, signal}, true},
        {"up to date", 6, Stores::all, {signal}, false},
        {"one behind", 5, Stores::all, {QStringLiteral("event 6"), snapshot, signal}, true},
        {"one below the oldest kept", 3, Stores::all,
         {QStringLiteral("event 4"), QStringLiteral("event 5"), QStringLiteral("event 6"), snapshot, signal}, true},
        {"two below the oldest kept", 2, Stores::all, {snapshot, signal}, true},
        {"the largest ordinal", std::numeric_limits<quint64>::max(), Stores::all, {signal}, false},
        {"no event store", 5, Stores::noEventStore, {snapshot, signal}, true},
        {"no registry, behind", 4, Stores::noRegistry, {QStringLiteral("event 5"), QStringLiteral("event 6"), signal},
         false},
        {"no registry, from scratch", 0, Stores::noRegistry, {signal}, true},
    };
    // Kept aside so that the rows after the one without an event store can put it back.
    const std::optional<eventstore::EventStore> store = stores().store();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Both are set anew for every row, so no row inherits what an earlier one removed.
        stores().setRegistry(row.stores == Stores::noRegistry ? nullptr : registry);
        stores().setStore(row.stores == Stores::noEventStore ? std::nullopt : store);
        // Cleared and moved on by a second, so a time found afterwards can only have been set by
        // this row.
        fleet().setLastSyncAt(std::nullopt);
        clock.advanceSeconds(1);
        EXPECT_EQ(sync(row.lastOrdinal), row.sent);
        EXPECT_EQ(fleet().lastSyncAt(), row.stamped ? std::optional<Date>(clock.now()) : std::nullopt);
    }
}

TEST_F(PhoneRequestsTest, anEmptyStoreGivesOneSnapshotAndTheRouterAnswersThroughTheForwardingOwner)
{
    // The phone claims event 5 while the store holds none. An empty store cannot confirm that, so
    // the phone gets a snapshot and is not treated as up to date. No terminal progress was set in
    // this test, hence no signal after it.
    stores().setStore(runWithin(eventstore::EventStore::openInMemory()));
    EXPECT_EQ(sync(5), QStringList{QStringLiteral("snapshot")});

    // The runtime's own answer sources reach these requests for the sync row.
    QStringList sent;
    DeviceReply reply = [&sent](Payload payload) { return record(sent, std::move(payload)); };
    // Goes through the runtime's own router and not the requests member, so it checks the wiring
    // and not the same object twice.
    runWithin(runtime->router().handleInbound(Payload::SyncRequestCase{0}, DeviceID::random(), reply));
    EXPECT_EQ(sent, QStringList{QStringLiteral("snapshot")});
}

// A supervisor on another machine, played by a second phone on the link: a paired phone
// introduces it, and it answers this Mac's journal requests from the session it holds.
TEST_F(IntakeTest, anIntroducedSupervisorHandsOverItsSessionJournalPageByPageAndAnotherPhonesPageIsDropped)
{
    const auto phone = boundPhone(QStringLiteral("Phone"), false);
    // The supervisor's keys; its trust comes from the introduction alone.
    TestPhone box(clock, *center, mac, QStringLiteral("Box"), false);
    // The test phone's constructor has already trusted it. The keys are read out before the entry
    // is removed, because the introduction has to carry them.
    const std::optional<networking::PairingPeer> keys = runtime->supervisors().ports().trust->trustedPeer(box.id);
    ASSERT_TRUE(keys);
    // From here the box is unknown, so it can connect later only if the introduction restores its
    // trust.
    center->trust().remove(box.id);

    const QUuid boxMachine = QUuid::createUuid();
    const WorkSessionID held = WorkSessionID::random();
    // A separate session manager with its own file: the box's copy of the journal, apart from the
    // one this Mac fills.
    auto holder = runWithin(sessions::SessionManager::open(folder.filePath(QStringLiteral("box.sqlite")), boxMachine));
    holder->sessionOrCreate(held, QStringLiteral("Filing"), box.id, std::nullopt, {}, clock.now());
    holder->setAuthority(boxMachine, held, clock.now());
    // One more than will be handed over: 120 entries make pages of 50, 50 and 20, and the 121st is
    // left for the other phone.
    for (int i = 0; i < 121; ++i)
        ASSERT_TRUE(runWithin(holder->appendJournal(held, SessionJournalEntry::Kind::checkpoint,
                                                    QString(u"step " + QString::number(i)), clock.now())));
    // Read back because the ordinals are given on writing; the checks below use these instead of
    // assuming that they match the loop's count.
    const QList<SessionJournalEntry> written = runWithin(holder->loadJournal(held))->entries();
    ASSERT_EQ(written.size(), 121);

    // What this Mac holds of the session so far. A journal not there yet reads as an empty list.
    const auto heldHere = [&] {
        return runWithin(sessions->loadJournal(held)).value_or(SessionJournal()).entries();
    };

    RuntimeLogCapture log;
    const SupervisorIntroduction introduction{.machineID = boxMachine,
                                              .deviceID = box.id.rawValue(),
                                              .name = QStringLiteral("Box"),
                                              .relayToken = QStringLiteral("relay-token-of-box"),
                                              .signingKey = keys->signingKey,
                                              .agreementKey = keys->agreementKey,
                                              .containerName = QStringLiteral("quillmar-supervisor-box"),
                                              .sessions = {held}};
    phone->sendSealed(Payload::SupervisorIntroductionMessageCase{introduction}, std::nullopt);
    phone->askVisionPin();
    EXPECT_EQ(phone->roundTo().last(), QStringLiteral("visionPin"));
    // Checked before the box connects, so a failed introduction stops the test here and not as a
    // puzzling connection error.
    ASSERT_TRUE(runtime->supervisors().introducedSupervisors().isIntroduced(uuidText(boxMachine), box.id.rawValue()));

    // The supervisor comes onto the link as the introduction trusted it; a reconciliation
    // (as at start-up) asks it from what this Mac holds.
    ASSERT_TRUE(box.connect(port()));
    box.askVisionPin();
    ASSERT_EQ(box.roundTo().last(), QStringLiteral("visionPin"));
    // Only the first 120 entries are handed over; the last is for the other phone to send.
    const auto pageFor = [&](const Payload::SessionJournalRequestCase& request) {
        const SessionJournalCursor cursor{.afterTenure = request.afterTenure, .afterOrdinal = request.afterOrdinal};
        QList<SessionJournalEntry> entries = runWithin(holder->journalPage(held, cursor, request.limit)).entries;
        while (!entries.isEmpty() && entries.last().ordinal > written.at(119).ordinal)
            entries.removeLast();
        const bool more = !entries.isEmpty() && entries.last().ordinal < written.at(119).ordinal;
        return Payload::SessionJournalCase{.sessionID = held, .entries = entries, .hasMore = more, .gap = 0};
    };
    // Left running and not awaited, since the pages it asks for are sent by the loop below.
    auto reconciling = runtime->supervisors().reconcileHeldSessions();
    QList<quint64> askedAfter;
    for (int ask = 0; ask < 3; ++ask) {
        std::optional<Payload> request;
        // Passes over whatever else the box receives until a journal request turns up. If none
        // comes, the loop ends early and the list of cursors below is too short, which reports the
        // failure.
        while (const std::optional<Payload> next = box.nextOpened()) {
            if (next->as<Payload::SessionJournalRequestCase>()) {
                request = next;
                break;
            }
        }
        if (!request)
            break;
        const auto& asked = *request->as<Payload::SessionJournalRequestCase>();
        EXPECT_EQ(asked.sessionID, held);
        EXPECT_EQ(asked.limit, 50);
        askedAfter.append(asked.afterOrdinal);
        box.sendSealed(pageFor(asked), std::nullopt);
    }
    // Each request continues from the last entry already received: nothing at first, then the
    // 50th, then the 100th.
    EXPECT_EQ(askedAfter, (QList<quint64>{0, written.at(49).ordinal, written.at(99).ordinal}));
    EXPECT_TRUE(waitUntil([&] { return heldHere().size() == 120; }, 60000)) << heldHere().size();
    // The page without more ended the asking: nothing more comes before the vision pin.
    box.askVisionPin();
    EXPECT_FALSE(box.roundTo().contains(QStringLiteral("sessionJournalRequest")));

    // The other phone is not the recorded authority: its page is dropped whole.
    phone->sendSealed(Payload::SessionJournalCase{.sessionID = held, .entries = {written.last()}, .hasMore = false,
                                                  .gap = 0},
                      std::nullopt);
    phone->askVisionPin();
    EXPECT_EQ(phone->roundTo().last(), QStringLiteral("visionPin"));
    EXPECT_EQ(heldHere(), written.mid(0, 120));
    // The capture has run since before the introduction, so a single line also shows that none of
    // the box's own pages was dropped.
    EXPECT_EQ(log.lines.filter(QStringLiteral("sessionJournal dropped")).size(), 1) << log.lines.join(u'\n').toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests
