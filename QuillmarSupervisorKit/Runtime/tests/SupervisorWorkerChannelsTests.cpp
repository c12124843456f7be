// The supervisor's worker channels over a relay on 127.0.0.1: the dial loop's back-off on the
// manual clock, the relay's gap reports, the admission of sealed frames in order (stale,
// renumbered, undecodable, oversized, forged), a grant whose keys cannot open frames, and the
// holding units composed as the runtime composes them, with the relay worker probe as the
// worker: adopted, asked, answered by the phone or on the box by a fresh rule.

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPolicy.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorSealing.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerChannels.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "SupervisorHoldingFixture.h"
#include "TestRelay.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace quillmar::tests {
namespace channels_tests {

using namespace holding;
using relay::testing::TestRelay;
using supervisor::SupervisorApprovals;
using supervisor::SupervisorPolicy;
using supervisor::SupervisorSealing;
using supervisor::SupervisorState;
using supervisor::SupervisorWorkerChannels;
using supervisor::SupervisorWorkerEffects;

// The units are joined in a ring by hooks: the channels hand effects to `effects`, which passes
// approvals to `policy`, which works on `approvals`, whose answers go back out through the
// channels. Tests enter it by calling receive() with a sealed frame or by running the probe
// against the relay.
class WorkerChannelsTest : public ::testing::Test {
protected:
    WorkerChannelsTest()
    {
        // The probe is another process and cannot see the manual clock, so the clock starts at the
        // system's time to keep both sides close.
        h.clock.set(SystemClock::shared().now());
        relay.start();
        const SupervisorIdentity& own = h.family.identity;
        // Minting gives both ends of one channel: the grant that the supervisor keeps and the
        // identity blob for the worker.
        auto minted = SupervisorFamilyMint::mintWorker(own.relayToken, own.agreementPrivateKey.view(),
                                                       own.signingPrivateKey.view(), own.rootSigningKey);
        EXPECT_TRUE(minted);
        grant = minted->first;
        workerBlob = minted->second;
        // The blob is also read here, so that sealed() can act as the worker without a process;
        // the probe gets the same blob through its environment.
        worker.emplace(RelayIdentity::read(workerBlob));

        SupervisorWorkerEffects::Hooks effectHooks;
        effectHooks.log = h.logHook();
        effectHooks.broadcast = h.broadcastHook();
        effectHooks.publishSnapshot = h.snapshotHook();
        // `policy` is still empty at this point. The hook captures `this` and looks the unit up
        // when it runs, which is after the constructor has filled in every member; the other hooks
        // here depend on that too.
        effectHooks.decideApproval = [this](ApprovalRequest request) -> QCoro::Task<void> {
            auto deciding = policy->decideApprovalLocally(std::move(request));
            co_await deciding;
        };
        effectHooks.endApprovalsOf = [this](WorkerID released) -> QCoro::Task<void> {
            auto ending = approvals->endApprovalsOf(released);
            co_await ending;
        };
        // Adoptions are saved under root.path(), where the probe and restart tests load them back.
        effects.emplace(state, root.path(), own.machineID, h.store, h.clock, effectHooks);

        SupervisorApprovals::Hooks approvalHooks;
        approvalHooks.log = h.logHook();
        approvalHooks.broadcast = h.broadcastHook();
        approvalHooks.publishSnapshot = h.snapshotHook();
        approvalHooks.sendServerFrame = sendHook();
        approvalHooks.policyVersion = [this] { return policy->version(); };
        approvals.emplace(h.gateway, h.store, own.machineID, own.deviceID, h.clock, approvalHooks);

        SupervisorPolicy::Hooks policyHooks;
        policyHooks.log = h.logHook();
        policyHooks.broadcast = h.broadcastHook();
        policyHooks.publishSnapshot = h.snapshotHook();
        policyHooks.recordWorkerEvent = [this](const WorkerEvent& event, const WorkerID& id) {
            effects->recordWorkerEvent(event, id);
        };
        // Policy takes the approvals object itself and not a hook, so `approvals` must be emplaced
        // before this line.
        policy.emplace(*approvals, h.clock, policyHooks);

        SupervisorWorkerChannels::Hooks channelHooks;
        channelHooks.log = h.logHook();
        channelHooks.sendServerFrame = sendHook();
        channelHooks.applyEffect = [this](SupervisorGateway::Effect effect, QString channel) -> QCoro::Task<void> {
            auto applying = effects->apply(std::move(effect), std::move(channel));
            co_await applying;
        };
        channelHooks.recordWorkerEvent = [this](const WorkerEvent& event, const WorkerID& id) {
            effects->recordWorkerEvent(event, id);
        };
        channelHooks.broadcast = h.broadcastHook();
        // Built last, since frames that arrive on a channel lead straight into the effects,
        // approvals and policy above.
        channels = std::make_unique<SupervisorWorkerChannels>(relay.url(), sealing, h.gateway, h.clock, channelHooks);
    }

    // Frames to workers are sealed for the grant's channel and sent on its connection; with
    // `capture` they are only recorded.
    std::function<QCoro::Task<void>(QString, IngestServerFrame)> sendHook()
    {
        return [this](QString channel, IngestServerFrame frame) -> QCoro::Task<void> {
            // Returning before the sealing step lets a test read the plain frame and its channel
            // from h.sent.
            if (capture) {
                h.sent.append({channel, frame});
                co_return;
            }
            // A frame that cannot be sealed, or whose channel has no client at that moment, is
            // dropped without a log line. The client is looked up for each send and not stored.
            std::optional<SealedWorkerFrame> sealed = sealing.sealFrame(frame, channel, {grant}, state);
            relay::WorkerChannelClient* client = channels->client(channel);
            if (!sealed || !client)
                co_return;
            auto sending = client->send(std::move(*sealed), 600);
            co_await sending;
        };
    }

    // A frame as the worker seals it.
    SealedWorkerFrame sealed(const QByteArray& payload, quint64 sequence)
    {
        // Each frame is sealed one second after the one before. This moves the shared manual
        // clock, so sealing frames also brings a waiting redial closer.
        h.clock.advanceSeconds(1);
        return WorkerChannelCodec::seal(payload, grant.channel, WorkerChannelRole::worker, sequence, h.clock.now(),
                                        worker->channelSealer(),
                                        crypto::Ed25519PrivateKey::fromRaw(worker->workerSigningKey.view()));
    }
    QByteArray registration() const
    {
        return encodeJson(IngestClientFrame{IngestClientFrame::Register{QStringLiteral("alpha"), probeManifest()}});
    }
    QByteArray ping() const { return encodeJson(IngestClientFrame{IngestClientFrame::Ping{}}); }
    // Frames are handed directly to the channels and do not cross the relay, so they are admitted
    // in exactly the order in which the test calls this, with nothing to wait for.
    void receive(const SealedWorkerFrame& frame) { runWithin(channels->receiveWorkerFrame(frame, grant)); }

    // Runs the probe as the worker; its transcript lines.
    QProcess* startProbe(const QStringList& steps)
    {
        auto* probe = new QProcess;
        // A default-constructed environment is empty and replaces the inherited one, so the
        // probe's configuration comes from the three variables set here and not from the machine's
        // settings.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUILLMAR_RELAY_URL"), relay.url().toString());
        environment.insert(QStringLiteral("QUILLMAR_RELAY_IDENTITY"), workerBlob);
        environment.insert(QStringLiteral("QUILLMAR_RELAY_HOLDER_ROLE"), QStringLiteral("supervisor"));
        probe->setProcessEnvironment(environment);
        probe->start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE), steps);
        // An EXPECT, since ASSERT does not compile in a function that returns a value.
        EXPECT_TRUE(probe->waitForStarted(60000));
        // The fixture takes ownership here; the returned pointer is borrowed and stays valid until
        // the destructor clears `probes`.
        probes.emplace_back(probe);
        return probe;
    }
    // Reading drains the process's output, so the text is collected in the caller's `transcript`
    // across polls. A line that arrives in two pieces, "decision app" and then "rove", still
    // matches once it is whole.
    static bool transcriptHas(QProcess* probe, QString& transcript, const QString& line)
    {
        transcript += QString::fromUtf8(probe->readAllStandardOutput());
        return transcript.split(u'\n').contains(line);
    }

    // Members are destroyed in reverse order, so the relay and the holding parts, declared first,
    // outlive the units built on them.
    TestRelay relay;
    Holding h;
    SupervisorSealing sealing{h.family.identity, h.clock};
    SupervisorWorkerGrant grant;
    QString workerBlob;
    std::optional<RelayIdentity> worker;
    QTemporaryDir root;
    SupervisorState state;
    std::optional<SupervisorWorkerEffects> effects;
    std::optional<SupervisorApprovals> approvals;
    std::optional<SupervisorPolicy> policy;
    std::unique_ptr<SupervisorWorkerChannels> channels;
    bool capture = false;
    std::vector<std::unique_ptr<QProcess>> probes;

    ~WorkerChannelsTest() override
    {
        // The channels go first, while the relay and the units that their hooks call still exist.
        channels.reset();
        // The ended loops wind down on the next turns.
        TestRelay::waitFor([] { return false; }, 50);
        for (const auto& probe : probes) {
            // Normally the probe has exited by now; one left over from a failed test is killed and
            // waited for, so that no QProcess is destroyed while its program runs.
            if (probe->state() != QProcess::NotRunning) {
                probe->kill();
                probe->waitForFinished(5000);
            }
        }
    }
};

// Back-off runs on the manual clock while sockets run in real time, so every step here waits for
// the relay or the log first and only then moves the clock.
TEST_F(WorkerChannelsTest, DialsAgainLaterWhileConnectionsBringNothing)
{
    ASSERT_TRUE(channels->open(grant));
    EXPECT_TRUE(channels->open(grant)) << "one loop per channel";
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
    EXPECT_TRUE(h.logs.contains(u"worker channel " + grant.channel + u" dialing as supervisor"));

    // Drops the connection and checks the wait from both sides. For 6 s the clock moves 5 s and no
    // dial may come, then 1 s more and exactly one must.
    const auto dropAndExpect = [&](int seconds) {
        const int accepted = relay.connectionsAccepted();
        const QString line = u"worker channel " + grant.channel + u" dropped — retrying in " + QString::number(seconds) + u's';
        // Lines are counted, not just looked for, because "retrying in 3s" is logged twice in this
        // test.
        const qsizetype before = h.logs.count(line);
        relay.dropAll();
        // The line must be out before the clock moves; a wait that began after the advance would
        // end later than this check expects.
        EXPECT_TRUE(TestRelay::waitFor([&] { return h.logs.count(line) == before + 1; })) << h.logs.join(u'\n').toStdString();
        h.clock.advanceSeconds(seconds - 1);
        // The condition is never true, so this simply lets the event loop run for 100 ms, giving
        // an early dial the time to show itself.
        TestRelay::waitFor([] { return false; }, 100);
        EXPECT_EQ(relay.connectionsAccepted(), accepted) << "not before its time";
        h.clock.advanceSeconds(1);
        EXPECT_TRUE(TestRelay::waitFor([&] { return relay.connectionsAccepted() == accepted + 1; }));
        // The connection has to be open again, or the next dropAll() would find nothing to drop.
        EXPECT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
    };
    // With nothing received on a connection the wait doubles from drop to drop: 3, 6, 12.
    dropAndExpect(3);
    dropAndExpect(6);
    dropAndExpect(12);

    // A gap report is something: the next wait is 3 s again. Without a session it is only logged.
    ASSERT_TRUE(relay.injectToChannel(grant.channel, QStringLiteral("supervisor"),
                                      QStringLiteral(R"({"control":"status","buffered":2,"dropped":3})")));
    // The two numbers come from the injected report: "dropped" 3 is the loss, "buffered" 2 is what
    // was replayed.
    const QString gapLine = QStringLiteral("The relay dropped 3 frame(s) while this supervisor was away (2 replayed) — "
                                           "this history has a hole in it.");
    EXPECT_TRUE(TestRelay::waitFor([&] { return h.logs.contains(gapLine); }));
    EXPECT_TRUE(effects->recentEvents().isEmpty());
    dropAndExpect(3);

    channels->close(grant.channel);
    EXPECT_FALSE(channels->isOpen(grant.channel));
    EXPECT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 0; }));
}

TEST_F(WorkerChannelsTest, AGrantWhoseKeysCannotOpenFramesIsNotDialled)
{
    SupervisorWorkerGrant broken = grant;
    // An Ed25519 public key has 32 bytes, so five cannot be one. The grant is otherwise intact,
    // which makes this key the only cause of the refusal.
    broken.workerSigningKey = QByteArray(5, 1);
    EXPECT_FALSE(channels->open(broken));
    EXPECT_EQ(h.logs, QStringList{SupervisorWorkerChannels::unusableKeyLine(grant.channel)});
    // A dial would happen on a later turn of the event loop, so the loop gets 100 ms before the
    // count is read.
    TestRelay::waitFor([] { return false; }, 100);
    EXPECT_EQ(relay.connectionsAccepted(), 0);
}

TEST_F(WorkerChannelsTest, FramesAreAdmittedInOrderAndOnlyWhenTheyCheckOut)
{
    capture = true;
    ASSERT_TRUE(channels->open(grant));
    // A new dial sets the recorded sequence back to 0, as the end of this test shows, so the
    // connection must stand before the first frame is counted.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
    const QString ch = grant.channel;
    const auto dropped = [&](const char* reason) -> QString { return u"dropped a frame on " + ch + u": " + QString::fromUtf8(reason); };

    receive(sealed(registration(), 0));
    EXPECT_EQ(h.logs.back(), dropped("staleSequence")) << "0 is never a sequence";

    // The first number need not be 1: it only has to be above the record, which is 0 here, so gaps
    // are allowed. The registration creates the session and is answered with Registered.
    receive(sealed(registration(), 5));
    ASSERT_TRUE(h.gateway.adoptedSession(ch)) << h.logs.join(u'\n').toStdString();
    EXPECT_EQ(channels->lastPeerSequence(ch), 5u);
    ASSERT_EQ(h.sent.size(), 1);
    EXPECT_TRUE(std::holds_alternative<IngestServerFrame::Registered>(h.sent.back().second.value));
    EXPECT_TRUE(effects->workers().contains(h.gateway.adoptedSession(ch)->workerID));

    // The same number again is refused even though the frame is newly sealed and its signature is
    // good.
    receive(sealed(ping(), 5));
    EXPECT_EQ(h.logs.back(), dropped("staleSequence"));

    SealedWorkerFrame forged = sealed(ping(), 6);
    // The number is changed after sealing. 7 is above the recorded 5, so the order check has no
    // objection and the signature, which covers the sequence, is what fails.
    forged.sequence = 7;
    receive(forged);
    EXPECT_EQ(h.logs.back(), dropped("badSignature"));

    // Text that is not JSON and JSON that is not an object are both malformedFrame; an object with
    // a type nobody knows is unknownFrameType. Unlike stale or forged frames, these get an Error
    // reply.
    const struct {
        QByteArray payload;
        const char* code;
    } undecodable[] = {{"[1,2]", "malformedFrame"},
                       {R"({"type":"dance"})", "unknownFrameType"},
                       {"not json", "malformedFrame"}};
    for (const auto& c : undecodable) {
        h.sent.clear();
        // Each row can use 9 again only because the row before did not move the record from 5.
        receive(sealed(c.payload, 9));
        ASSERT_EQ(h.sent.size(), 1) << c.payload.toStdString();
        const auto* error = std::get_if<IngestServerFrame::Error>(&h.sent.back().second.value);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, QString::fromUtf8(c.code));
        EXPECT_FALSE(error->message.isEmpty());
        EXPECT_EQ(channels->lastPeerSequence(ch), 5u) << "an undecodable frame leaves the record";
    }

    h.sent.clear();
    // One byte above the ceiling. The payload is dropped by size and only logged, with no Error
    // sent back to the worker.
    receive(sealed(QByteArray(supervisorrules::SupervisorFrameAdmission::ceiling + 1, ' '), 10));
    EXPECT_TRUE(h.logs.back().startsWith(QStringLiteral("Dropped an oversized relay frame"))) << h.logs.back().toStdString();
    EXPECT_TRUE(h.sent.isEmpty());

    // The worker numbers afresh: only its registration is taken.
    receive(sealed(ping(), 1));
    // After 5, a 1 counts as a worker that started numbering again, not as a stale frame. A ping
    // may not do that, so the record stays at 5.
    EXPECT_EQ(h.logs.back(), u"dropped a renumbered frame on " + ch + u" that was not a register");
    EXPECT_EQ(channels->lastPeerSequence(ch), 5u);
    receive(sealed(registration(), 1));
    EXPECT_EQ(channels->lastPeerSequence(ch), 1u);
    // Taken because the registration moved the record down to 1; against the old record of 5 it
    // would have been refused.
    receive(sealed(ping(), 2));
    EXPECT_EQ(channels->lastPeerSequence(ch), 2u);

    // With a session, a gap becomes an event of the worker's.
    ASSERT_TRUE(relay.injectToChannel(ch, QStringLiteral("supervisor"),
                                      QStringLiteral(R"({"control":"status","buffered":0,"dropped":1})")));
    // The report travels over the real connection, unlike the frames given to receive(), so its
    // effect has to be waited for.
    ASSERT_TRUE(TestRelay::waitFor([&] { return !effects->recentEvents().isEmpty(); }));
    EXPECT_EQ(effects->recentEvents().back().workerID, h.gateway.adoptedSession(ch)->workerID);
    EXPECT_EQ(h.broadcastsOf<Payload::EventCase>().size(), 1);

    // The connection ends: the worker's session is released and the next dial starts afresh.
    relay.dropAll();
    ASSERT_TRUE(TestRelay::waitFor([&] { return !h.gateway.adoptedSession(ch); }));
    EXPECT_TRUE(TestRelay::waitFor([&] { return h.logs.contains(QStringLiteral("released alpha: relay channel closed")); }));
    const int accepted = relay.connectionsAccepted();
    // The redial waits on the manual clock, so without this advance no new connection would ever
    // be accepted.
    h.clock.advanceSeconds(3);
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.connectionsAccepted() > accepted; }));
    // Dropping the connection forgets the numbering along with the session, so a worker that
    // starts again from 1 is not mistaken for a renumbered one.
    EXPECT_EQ(channels->lastPeerSequence(ch), 0u);
    receive(sealed(ping(), 1));
    EXPECT_EQ(channels->lastPeerSequence(ch), 1u) << "any sequence from 1 up after a dial";
}

TEST_F(WorkerChannelsTest, AProbeWorkerIsAdoptedAskedAndAnsweredByThePhone)
{
    ASSERT_TRUE(channels->open(grant));
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
    // The steps run in order: register as alpha, ask for "make deploy", then wait for the
    // decision. `capture` stays off, so replies really are sealed and sent over the relay.
    QProcess* probe = startProbe({QStringLiteral("register=alpha"), QStringLiteral("approval=make deploy"),
                                  QStringLiteral("decision")});
    QString transcript;
    ASSERT_TRUE(TestRelay::waitFor([&] { return !h.broadcastsOf<Payload::ApprovalRequestCase>().isEmpty(); }, 30000))
        << QString(transcript + QString::fromUtf8(probe->readAll())).toStdString() << h.logs.join(u'\n').toStdString();
    const ApprovalRequest card = h.broadcastsOf<Payload::ApprovalRequestCase>().front()._0;
    EXPECT_EQ(card.title, QStringLiteral("make deploy"));
    EXPECT_EQ(h.logs.filter(QStringLiteral("asking the phone about make deploy (")).size(), 1);
    // No policy was adopted in this test, so the request has to become a card for the phone; the
    // last test adopts one and sees no card.
    EXPECT_TRUE(h.logs.contains(QStringLiteral("no policy snapshot has ever arrived — every auto-approve asks instead")));
    // Adoption is already on disk while the approval is still open, so a restart at this point
    // would find the worker.
    EXPECT_TRUE(SupervisorState::load(root.path()).workers.contains(grant.channel));

    // Stands in for the phone: a random device approves. The request ID must be the card's, as it
    // links the decision to the waiting request.
    ApprovalDecision decision;
    decision.requestID = card.id;
    decision.verdict = ApprovalDecision::Verdict::approve;
    decision.decidedBy = DeviceID::random();
    decision.decidedAt = h.clock.now();
    runWithin(approvals->resolveApproval(decision));
    EXPECT_TRUE(TestRelay::waitFor([&] { return transcriptHas(probe, transcript, QStringLiteral("decision approve")); },
                                   30000))
        << transcript.toStdString();
    // exitCode() means something only once the process has finished, hence the wait before it is
    // read.
    EXPECT_TRUE(TestRelay::waitFor([&] { return probe->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(probe->exitCode(), 0);
    // The worker's waiting and the phone's decision.
    const WorkerID held = effects->workers().keys().value(0);
    EXPECT_EQ(h.journalKinds(held), (QStringList{QStringLiteral("adopted"), QStringLiteral("approval"),
                                                 QStringLiteral("approval")}));
}

TEST_F(WorkerChannelsTest, ARestartResumesTheWorkerAndSettlesItsPendingApproval)
{
    capture = true;
    ASSERT_TRUE(channels->open(grant));
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
    receive(sealed(registration(), 1));
    const WorkerID held = h.gateway.adoptedSession(grant.channel)->workerID;
    // The request names the worker's ID, which is known only after the registration has been
    // admitted.
    const IngestClientFrame asking{IngestClientFrame::RequestApproval{held, QUuid::createUuid(), QStringLiteral("Deploy"),
                                                                      QStringLiteral("make deploy"), RiskLevel::caution,
                                                                      std::nullopt}};
    receive(sealed(encodeJson(asking), 2));
    ASSERT_EQ(h.broadcastsOf<Payload::ApprovalRequestCase>().size(), 1);
    // The open request is in the store and not just in memory, which is what lets the second set
    // of units find it.
    ASSERT_EQ(runWithin(h.store->pendingApprovals()).size(), 1);
    channels.reset();

    // A new process: its gateway, state and approvals start from what the first one left.
    SupervisorGateway gateway(WorkerChannelRole::supervisor, SupervisorGateway::kSupervisorApprovalDeadline);
    // The state is read from disk, not copied from the fixture's, so the adoption has to have been
    // saved when it was made.
    SupervisorState restored = SupervisorState::load(root.path());
    SupervisorWorkerEffects::Hooks quiet;
    quiet.log = h.logHook();
    SupervisorWorkerEffects resumed(restored, root.path(), h.family.identity.machineID, h.store, h.clock, quiet);
    // The grant is matched with the saved worker of its channel, and the result counts the workers
    // resumed. Nothing is received from the worker for this.
    EXPECT_EQ(runWithin(resumed.resumeAdoptions(gateway, {grant})), 1);
    ASSERT_TRUE(gateway.adoptedSession(grant.channel));
    // Keeping the ID matters because the journal and the pending approval in the store are filed
    // under it.
    EXPECT_EQ(gateway.adoptedSession(grant.channel)->workerID, held);

    SupervisorApprovals::Hooks approvalHooks;
    approvalHooks.log = h.logHook();
    // The gateway is the new one but the store is the old one, so the request is known only from
    // its stored record.
    SupervisorApprovals settled(gateway, h.store, h.family.identity.machineID, h.family.identity.deviceID, h.clock,
                                approvalHooks);
    // Adopting and resuming have logged as well; clearing makes the single line below the one
    // written by the reconciliation.
    h.logs.clear();
    runWithin(settled.reconcileInterruptedApprovals());
    ASSERT_EQ(h.logs.size(), 1);
    EXPECT_TRUE(h.logs.front().contains(QStringLiteral("Deploy"))) << h.logs.front().toStdString();
    // No phone decided anything: the reconciliation itself closes the interrupted request and adds
    // an approval entry to the journal.
    EXPECT_TRUE(runWithin(h.store->pendingApprovals()).isEmpty());
    EXPECT_EQ(h.journalKinds(held).back(), QStringLiteral("approval"));
}

TEST_F(WorkerChannelsTest, AFreshRuleAnswersTheProbeOnTheBoxWithoutACard)
{
    PolicyRule tests;
    tests.id = QUuid::createUuid();
    tests.label = QStringLiteral("Tests are fine");
    // The rule names an action kind, not a command, so "make test" has to be classed as a test for
    // the rule to apply.
    tests.matcher.actionKind = QStringLiteral("test");
    tests.verdict = PolicyVerdict::autoApprove;
    // Adopted at the current time and before the channel opens, so the probe's request cannot
    // arrive while there is still no policy.
    policy->adoptPolicy(PolicySnapshot{{tests}, 3, std::nullopt}, h.clock.now());

    ASSERT_TRUE(channels->open(grant));
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
    QProcess* probe = startProbe({QStringLiteral("register=alpha"), QStringLiteral("approval=make test"),
                                  QStringLiteral("decision")});
    QString transcript;
    EXPECT_TRUE(TestRelay::waitFor([&] { return transcriptHas(probe, transcript, QStringLiteral("decision approve")); },
                                   30000))
        << transcript.toStdString() << h.logs.join(u'\n').toStdString();
    // The worker got its approval although no card was broadcast, so the decision came from the
    // rule; the log names it by its label.
    EXPECT_TRUE(h.broadcastsOf<Payload::ApprovalRequestCase>().isEmpty());
    EXPECT_TRUE(h.logs.contains(QStringLiteral("auto-approved: Tests are fine")));
}

} // namespace channels_tests
} // namespace quillmar::tests
