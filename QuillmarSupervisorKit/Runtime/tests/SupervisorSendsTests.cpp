// The supervisor's sends over a relay on 127.0.0.1: frames to one worker on its channel (and
// under its break-glass key), payloads to one pinned phone over the uplink with their push
// hint, and broadcasts that refuse the targeted-only payloads and report a missing uplink.

#include "SupervisorRuntimeFixture.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/WorkerChannel/RelayIdentity.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "TestRelay.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace sends_tests {

using namespace supervisor_fixture;
using relay::RelayClient;
using relay::WorkerChannelClient;
using relay::testing::TestRelay;
using supervisor::SupervisorRuntime;

// The worker id is fixed at uuid(40), the id the channel test also stores for ch-open, so two
// frames differ by their text alone.
IngestServerFrame prompt(const QString& text)
{
    return IngestServerFrame{IngestServerFrame::Prompt{WorkerID(uuid(40)), text}};
}

// Stands for an ordinary payload: it may be broadcast as well as targeted, and it travels under
// the hint "event".
Payload screenshot() { return Payload::ScreenshotRequestCase{QStringLiteral("shot-1")}; }

// The texts the relay received from the supervisor's uplink (its device id as sender).
QList<QJsonObject> uplinkFrames(const TestRelay& relay)
{
    QList<QJsonObject> out;
    for (const QString& text : relay.texts()) {
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        // Texts from other senders share the relay's list, so the sender field decides. A text
        // that is not a JSON object parses to an empty object, whose sender is an empty string,
        // and is passed over.
        if (object.value(u"from").toString() == DeviceID(self().id).description())
            out.append(object);
    }
    return out;
}

// A supervisor whose uplink is up on the test relay, with one pinned phone listening.
struct Linked {
    // Members are destroyed in reverse order, so the relay outlives the phone's client, the
    // harness and the temporary directory declared after it.
    TestRelay relay;
    QTemporaryDir temporary;
    Harness harness;
    // Built from seed 2, the same seed the tests use for the peer they pin. Were the two seeds to
    // differ, the phone would listen under another id and hold the wrong key.
    Party phone{2};
    // Reads harness.clock in its initializer, so it has to stay declared after the harness.
    std::shared_ptr<link::ReplayGuard> guard = std::make_shared<link::ReplayGuard>(harness.clock);
    // Null until startAndListen() runs, and nextAtPhone() dereferences it without a check, so a
    // test has to call the first before the second.
    std::unique_ptr<RelayClient> phoneClient;

    explicit Linked(QList<SupervisorPeer> peers, QList<SupervisorWorkerGrant> grants = {})
    {
        // The relay is started before its URL is handed to the harness. The runtime is created
        // here but not started, which leaves the test free to choose who is listening first.
        relay.start();
        harness.create(temporary.path(), identity(std::move(peers), std::move(grants)), relay.url());
    }
    // The fatal assertions need a void function, and a failing one returns from this method only,
    // not from the test that called it.
    void startAndListen()
    {
        phoneClient = std::make_unique<RelayClient>(relay.url(), QStringLiteral("pairing-token"), DeviceID(phone.id),
                                                    QStringLiteral("ios"), guard, nullptr, harness.clock);
        // Set before the connect, so the supervisor's signing key is in place before an envelope
        // can arrive.
        phoneClient->setPeerSigningKey(self().signingPublic());
        phoneClient->connect();
        // The phone has to be on the relay before the supervisor starts, because the first dial
        // already publishes a snapshot and the tests read that as the phone's first envelope.
        ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }));
        runWithin(harness.runtime->start());
        // The end of start() does not yet mean a connected uplink, and the relay pointer may still
        // be null here, so it is tested before its state is read.
        ASSERT_TRUE(TestRelay::waitFor([&] {
            return harness.runtime->relay() != nullptr
                && harness.runtime->relay()->state() == relay::RelaySocket::State::connected;
        }));
    }
    // What the phone opens of the next envelope it receives.
    Payload nextAtPhone()
    {
        // Without an envelope the method returns a default Payload, so the caller's own
        // expectation fails instead of an empty optional being dereferenced.
        const std::optional<link::Envelope> envelope = runWithin(phoneClient->nextInbound());
        if (!envelope)
            return {};
        // The mirror of the supervisor's sealing: the phone's private key with the supervisor's
        // public one, under the same pairing token that the phone's client was given. A change to
        // the token in one place alone would stop payloads from opening.
        return link::PayloadSealer::initClassic(phone.agreementPrivate, self().agreementPublic(),
                                                QStringLiteral("pairing-token"))
            .open(envelope->payload);
    }
};

TEST(SupervisorSends, APhoneReceivesThePublishedSnapshotAndPayloadsWithTheirHint)
{
    Party phone(2);
    // A peer no sealer can be made for costs only itself.
    SupervisorPeer broken = Party(3).peer(QStringLiteral("broken"));
    broken.agreementKey = QByteArray(5, 1);
    // The broken peer stands first on purpose of order: if its failure ended the loop over the
    // peers, the phone after it would receive nothing.
    Linked linked({broken, phone.peer(QStringLiteral("phone"))});
    linked.startAndListen();
    // The dial publishes the first snapshot to every pinned phone.
    const Payload first = linked.nextAtPhone();
    // Fatal, because the next line dereferences the same case.
    ASSERT_TRUE(first.as<Payload::SnapshotCase>());
    EXPECT_EQ(first.as<Payload::SnapshotCase>()->_0.version, 1u);
    // One dialing line means the snapshot came from the first dial and not from a reconnect.
    EXPECT_EQ(linked.harness.linesStarting(u"relay uplink dialing ").size(), 1);

    ApprovalRequest request;
    request.id = uuid(81);
    request.title = QStringLiteral("run tests");
    request.createdAt = linked.harness.clock.now();
    runWithin(linked.harness.runtime->sendToDevice(Payload::ApprovalRequestCase{request}, DeviceID(phone.id)));
    // Compared as a whole after sealing, relaying and opening, so a field lost on the way, such as
    // the creation time, would show here.
    EXPECT_EQ(linked.nextAtPhone(), Payload(Payload::ApprovalRequestCase{request}));
    runWithin(linked.harness.runtime->broadcast(screenshot()));
    EXPECT_EQ(linked.nextAtPhone(), screenshot());

    const QList<QJsonObject> frames = uplinkFrames(linked.relay);
    // Snapshot, approval request and screenshot request make three. A frame for the broken peer
    // would raise the count to four.
    ASSERT_EQ(frames.size(), 3);
    QStringList hints;
    for (const QJsonObject& frame : frames) {
        // Hint and recipient are read from the relay's own JSON, outside the sealed payload, so
        // they can be checked without a key.
        hints.append(frame.value(u"hint").toString());
        EXPECT_EQ(frame.value(u"to").toString(), DeviceID(phone.id).description());
    }
    // The hints follow the sending order: the snapshot and the screenshot request carry "event",
    // and only the approval request carries "approval".
    EXPECT_EQ(hints, (QStringList{u"event"_qs, u"approval"_qs, u"event"_qs}));

    // A device that is not pinned gets nothing.
    runWithin(linked.harness.runtime->sendToDevice(screenshot(), DeviceID(uuid(99))));
    EXPECT_EQ(uplinkFrames(linked.relay).size(), 3);
}

TEST(SupervisorSends, BroadcastRefusesTargetedOnlyPayloadsAndSaysWhenTheUplinkIsDown)
{
    // One pair serves the first block, where both halves, request and answer, have to be refused.
    const auto [journalRequest, journal] = Payload::journalPair(WorkSessionID(uuid(60)));
    {
        // Up, with a pinned phone: a journal goes to nobody.
        Party phone(2);
        Linked linked({phone.peer(QStringLiteral("phone"))});
        linked.startAndListen();
        // Takes the first snapshot off the phone's queue and proves that the link works, so the
        // refusals below cannot be put down to a dead uplink.
        ASSERT_TRUE(linked.nextAtPhone().as<Payload::SnapshotCase>());
        linked.harness.lines.clear();
        // The journal goes first and its request second; the expected lines are compared in that
        // order.
        for (const Payload& payload : {journal, journalRequest})
            runWithin(linked.harness.runtime->broadcast(payload));
        EXPECT_EQ(linked.harness.lines,
                  (QStringList{u"refused to broadcast sessionJournal — targeted-only (§5.1 A3); it goes to a named "
                               "recipient or it does not go"_qs,
                               u"refused to broadcast sessionJournalRequest — targeted-only (§5.1 A3); it goes to a "
                               "named recipient or it does not go"_qs}));
        EXPECT_EQ(uplinkFrames(linked.relay).size(), 1) << "the first snapshot only";
    }
    {
        // Up, with nobody pinned: nothing sent, nothing said.
        Linked linked({});
        // startAndListen() is not used, since it would bring a phone onto the relay; here the
        // supervisor is alone.
        runWithin(linked.harness.runtime->start());
        // The silence expected below counts only with the uplink connected, because a broadcast
        // without one does write a line, as the last block shows.
        ASSERT_TRUE(TestRelay::waitFor([&] {
            return linked.harness.runtime->relay()
                && linked.harness.runtime->relay()->state() == relay::RelaySocket::State::connected;
        }));
        linked.harness.lines.clear();
        runWithin(linked.harness.runtime->broadcast(screenshot()));
        EXPECT_TRUE(linked.harness.lines.isEmpty());
        EXPECT_TRUE(uplinkFrames(linked.relay).isEmpty());
    }
    {
        // No uplink yet.
        QTemporaryDir temporary;
        Harness harness;
        // A phone is pinned but no relay URL is given and the runtime is never started, so the
        // missing uplink, not a missing recipient, is what the lines report.
        harness.create(temporary.path(), identity({Party(2).peer(QStringLiteral("phone"))}));
        runWithin(harness.runtime->broadcast(Payload::SnapshotCase{RegistrySnapshot{}}));
        runWithin(harness.runtime->broadcast(Payload::EventCase{WorkerEvent{}}));
        // The wording differs by payload: a snapshot is replaced by the current one at the next
        // connect, while an event is not queued and is reported as lost.
        EXPECT_EQ(harness.lines,
                  (QStringList{u"no uplink yet for a snapshot — the next connect sends a current one"_qs,
                               u"could not send event — the uplink is down; this one is lost, not queued"_qs}));
    }
}

// The worker's end of a channel, opening what the supervisor sealed for it.
struct WorkerEnd {
    Party party;
    QString channel;
    std::unique_ptr<WorkerChannelClient> client;

    // Connects at once in the worker role. The seed fixes the keys, so the grant made from `party`
    // and the sealer in channelSealer() belong together.
    WorkerEnd(int seed, QString name, const TestRelay& relay) : party(seed), channel(std::move(name))
    {
        client = std::make_unique<WorkerChannelClient>(relay.url(), channel, WorkerChannelRole::worker);
        client->connect();
    }
    // The frame's bytes and its sequence, opened with `sealer`.
    std::pair<QByteArray, quint64> next(const link::PayloadSealer& sealer)
    {
        const auto inbound = runWithin(client->nextInbound());
        // Nothing received, or an inbound value that is not a sealed frame, gives empty bytes and
        // sequence 0.
        const auto* sealed = inbound ? std::get_if<SealedWorkerFrame>(&*inbound) : nullptr;
        if (!sealed)
            return {};
        const WorkerChannelCodec::Opened opened = WorkerChannelCodec::open(
            *sealed, sealer, self().signingPublic(), WorkerChannelRole::supervisor, channel, 0);
        // A frame that does not open also gives empty bytes but keeps its sequence, so a sealing
        // fault and a numbering fault can be told apart in the test.
        const auto* bytes = std::get_if<QByteArray>(&opened);
        return {bytes ? *bytes : QByteArray(), sealed->sequence};
    }
    [[nodiscard]] link::PayloadSealer channelSealer() const
    {
        // The context is made from the relay token and the channel name, so each worker end has a
        // sealer of its own.
        return link::PayloadSealer::initClassic(party.agreementPrivate, self().agreementPublic(),
                                                WorkerChannelCodec::sealingContext(u"relay-token"_qs, channel));
    }
};

TEST(SupervisorSends, FramesReachTheWorkerOnItsChannelNumberedAboveTheSavedMark)
{
    TestRelay relay;
    relay.start();
    // 32 bytes, the length the break-glass path accepts; the 16-byte key granted to ch-odd below
    // is the counterexample.
    const QByteArray breakGlass(32, 'k');
    // Four ends with one trait each: ch-open takes ordinary frames, ch-rescued has a proper
    // break-glass key, ch-old has none, and ch-odd has one of the wrong length. A fifth grant,
    // ch-closed, never gets a channel.
    WorkerEnd open(5, QStringLiteral("ch-open"), relay);
    WorkerEnd rescued(6, QStringLiteral("ch-rescued"), relay);
    WorkerEnd old(7, QStringLiteral("ch-old"), relay);
    WorkerEnd odd(8, QStringLiteral("ch-odd"), relay);
    QTemporaryDir temporary;
    Harness harness;
    harness.create(temporary.path(),
                   identity({}, {open.party.grant(open.channel), rescued.party.grant(rescued.channel, breakGlass),
                                 old.party.grant(old.channel), odd.party.grant(odd.channel, QByteArray(16, 'k')),
                                 Party(9).grant(QStringLiteral("ch-closed"))}),
                   relay.url());
    SupervisorRuntime& runtime = *harness.runtime;
    // Set before the start. The channels are registered by hand further down, so the test itself
    // decides which of them are open.
    runtime.setLoops(quiet());
    runWithin(runtime.start());
    harness.lines.clear();
    // The clock is behind the channel's saved mark.
    const quint64 mark = quint64(*harness.clock.now().unixMilliseconds()) + 5'000;
    runtime.state().workers.insert(open.channel, {open.channel, u"w"_qs, WorkerID(uuid(40)), RuntimeManifest{}, mark,
                                                  harness.clock.now()});
    runtime.state().workers.insert(u"ch-closed"_qs, {u"ch-closed"_qs, u"c"_qs, WorkerID(uuid(41)), RuntimeManifest{},
                                                     mark, harness.clock.now()});
    for (const WorkerEnd* end : {&open, &rescued, &old, &odd}) {
        auto client = std::make_shared<WorkerChannelClient>(relay.url(), end->channel, WorkerChannelRole::supervisor);
        client->connect();
        // The runtime shares ownership of the supervisor's end from here on, and sends look the
        // channel up by this name.
        runtime.setChannel(end->channel, std::move(client));
    }
    // Four worker ends and four supervisor ends make eight sockets. Sending waits for them so that
    // both sides of a pair are there.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 8; }));

    runWithin(runtime.sendFrame(prompt(u"first"_qs), open.channel));
    runWithin(runtime.sendFrame(prompt(u"second"_qs), open.channel));
    const auto [first, firstSequence] = open.next(open.channelSealer());
    const auto [second, secondSequence] = open.next(open.channelSealer());
    EXPECT_EQ(first, IngestServerFrame::encode(prompt(u"first"_qs)));
    EXPECT_EQ(second, IngestServerFrame::encode(prompt(u"second"_qs)));
    EXPECT_EQ(firstSequence, mark + 1);
    EXPECT_EQ(secondSequence, mark + 2);
    // The saved mark moves with each send, from mark to mark + 2 after two frames, so later
    // numbers continue above it.
    EXPECT_EQ(runtime.state().workers.value(open.channel).outboundHighWater, mark + 2);

    // A channel that is not open: nothing sent, said or numbered.
    runWithin(runtime.sendFrame(prompt(u"lost"_qs), u"ch-closed"_qs));
    // A number is used up only by a frame that has a channel to go out on; here the mark stays as
    // it was stored.
    EXPECT_EQ(runtime.state().workers.value(u"ch-closed"_qs).outboundHighWater, mark);
    EXPECT_TRUE(harness.lines.isEmpty()) << harness.lines.join(u'\n').toStdString();

    // The break-glass grant is opened with the shared key alone.
    runWithin(runtime.sendBreakGlassFrame(prompt(u"grant"_qs), rescued.channel));
    EXPECT_EQ(rescued.next(link::PayloadSealer::initSymmetricKey(breakGlass)).first,
              IngestServerFrame::encode(prompt(u"grant"_qs)));
    // No key, a key of 16 bytes, no open channel: the same line, nothing sent.
    const int received = int(relay.texts().size());
    for (const QString& channel : {old.channel, odd.channel, u"ch-closed"_qs})
        runWithin(runtime.sendBreakGlassFrame(prompt(u"grant"_qs), channel));
    EXPECT_EQ(harness.lines, (QStringList{u"no break-glass envelope for ch-old — this worker predates A4 and cannot be "
                                          "rescued from a lost computer"_qs,
                                          u"no break-glass envelope for ch-odd — this worker predates A4 and cannot be "
                                          "rescued from a lost computer"_qs,
                                          u"no break-glass envelope for ch-closed — this worker predates A4 and cannot "
                                          "be rescued from a lost computer"_qs}));
    EXPECT_EQ(relay.texts().size(), received);

    // A channel whose socket went: the send fails with its line.
    runtime.channel(old.channel)->disconnect();
    harness.lines.clear();
    runWithin(runtime.sendFrame(prompt(u"late"_qs), old.channel));
    ASSERT_EQ(harness.lines.size(), 1);
    // Only the prefix is compared, as the rest of the line carries the error's own text.
    EXPECT_TRUE(harness.lines[0].startsWith(u"could not send on ch-old: ")) << harness.lines[0].toStdString();

    // The stop releases and closes every open channel.
    harness.lines.clear();
    // One of the four sockets is already gone by now, and the stop still has to end with no open
    // channel and a single line.
    runWithin(runtime.stop());
    EXPECT_TRUE(runtime.openChannels().isEmpty());
    EXPECT_EQ(harness.lines, QStringList{u"stopped — every channel released, every socket closed"_qs});
}

} // namespace sends_tests
} // namespace quillmar::tests
