// Moving a held worker's authority from the supervisor: the phone's request routed to the
// session's worker, the grant endorsed with the supervisor's key or relayed on the root's
// delegation, one attempt per channel waiting 30 seconds (on a manual clock) for the worker's
// confirmation, and only a confirmation of the granted tenure giving up the journal, lease,
// authority mark, session and channel.

#include "SupervisorHoldingFixture.h"
#include "RootEndorsement.h"

#include "QuillmarSupervisorKit/Gateway/SupervisorHandover.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorAuthorityHandover.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Authority/AuthorityRootDelegation.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"

#include "models/Coding/Uuid.h"
#include "models/Sessions/Journal/SessionJournal.h"

namespace quillmar::tests {
namespace authority_handover_tests {

using namespace holding;
using supervisor::SupervisorAuthorityHandover;

const QString kChannel = QStringLiteral("channel-alpha");

// One grant as it left through either send hook; `breakGlass` tells which of the two carried it.
struct Sent {
    QString channel;
    IngestServerFrame::AuthorityGrant grant;
    bool breakGlass = false;
};

// A box that holds one worker, "alpha", with a Mac as pinned peer and an account root whose key
// the test has. The hooks capture `this`, so a value must stay where it was built and not be
// copied or moved.
struct Handover : Holding {
    // The keys are made from fixed bytes, so each run signs and verifies with the same ones.
    crypto::Ed25519PrivateKey root = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, '\x07'));
    crypto::Ed25519PrivateKey macSigning = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, '\x11'));
    crypto::X25519PrivateKey macAgreement = crypto::X25519PrivateKey::fromRaw(QByteArray(32, '\x12'));
    QUuid macMachine = QUuid(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD"));
    SupervisorIdentity identity;
    supervisor::SupervisorState state;
    std::shared_ptr<sessions::SessionManager> sessions;
    std::unique_ptr<SupervisorAuthorityHandover> unit;
    SupervisorGateway::AdoptedSession alpha;
    QList<Sent> grants;
    QList<QPair<QString, SupervisorGateway::Effect>> applied;
    QStringList dropped;
    // The session's authority mark when the release was applied (and journaled).
    std::optional<QString> markAtRelease;
    // Keeps the tasks the unit launches alive. The tests also use it as a signal: it stays empty
    // as long as no time-out has started its work.
    std::vector<QCoro::Task<void>> launched;

    // `sdkVersion` is what the worker's manifest reports; a test passes an old one to have the
    // handover refused.
    explicit Handover(qint64 sdkVersion = RuntimeManifest::currentSDKVersion)
    {
        SupervisorPeer mac{QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000d1")),
                           QStringLiteral("Mac"), macSigning.publicKey(), macAgreement.publicKey().rawRepresentation(),
                           macMachine};
        // Replaces the base's family with one that pins the Mac and the root's public key. The
        // identity, store and session manager below are taken from it, so this must come first.
        family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {mac}, root.publicKey());
        identity = family.identity;
        store = runWithin(sessionstore::SessionStore::inMemory(identity.machineID));
        // The clock is a member of the base and not owned by the manager, so the shared pointer
        // gets a deleter that does nothing; the default one would delete a member. `sessions`
        // belongs to the derived part and is destroyed before the clock.
        std::shared_ptr<const Clock> borrowed(&clock, [](const Clock*) {});
        sessions = runWithin(sessions::SessionManager::create(store, borrowed));
        alpha = adopt(kChannel, QStringLiteral("alpha"));
        RuntimeManifest manifest = probeManifest();
        manifest.sdkVersion = sdkVersion;
        // The runtime state is keyed by channel and carries the manifest, which is how the SDK
        // version given to the constructor reaches the unit.
        state.workers.insert(kChannel, {kChannel, alpha.workerName, alpha.workerID, manifest, 0, clock.now()});

        WorkSession session;
        // The session takes the worker's own id, so `caseID` can work it out from the adopted
        // worker, and `sessions->session(caseID())` finds it. The helpers dereference that result
        // without a check.
        session.id = WorkSessionID(alpha.workerID.rawValue());
        session.name = QStringLiteral("case");
        session.workerIDs = {alpha.workerID};
        session.createdAt = session.updatedAt = clock.now();
        sessions->storeSession(session);

        SupervisorAuthorityHandover::Hooks hooks;
        hooks.log = logHook();
        hooks.sendServerFrame = [this](IngestServerFrame frame, QString channel) -> QCoro::Task<void> {
            // `std::get` throws if the unit ever sends a frame that is not an authority grant, so
            // a wrong frame fails the test and is not passed over.
            grants.append({std::move(channel), std::get<IngestServerFrame::AuthorityGrant>(frame.value), false});
            co_return;
        };
        hooks.sendBreakGlassFrame = [this](IngestServerFrame frame, QString channel) -> QCoro::Task<void> {
            grants.append({std::move(channel), std::get<IngestServerFrame::AuthorityGrant>(frame.value), true});
            co_return;
        };
        hooks.broadcast = broadcastHook();
        hooks.applyEffect = [this](SupervisorGateway::Effect effect, QString channel) -> QCoro::Task<void> {
            applied.append({std::move(channel), std::move(effect)});
            // Reads the mark at the moment the effect arrives, because by the time the request is
            // finished it already names the new holder.
            markAtRelease = sessionAuthority(*sessions->session(caseID()));
            co_return;
        };
        hooks.dropChannel = [this](const QString& channel) { dropped.append(channel); };
        hooks.publishSnapshot = snapshotHook();
        hooks.launch = [this](const QString&, QCoro::Task<void> task) { launched.push_back(std::move(task)); };
        unit = std::make_unique<SupervisorAuthorityHandover>(identity, gateway, state, sessions, clock,
                                                             std::move(hooks));
    }
    WorkSessionID caseID() const { return WorkSessionID(alpha.workerID.rawValue()); }
    void request(const QString& target, std::optional<QByteArray> endorsement = std::nullopt)
    {
        runWithin(unit->setAuthority(caseID(), target, std::move(endorsement)));
    }
    // Passes the adopted session captured at the start, so a confirmation can also be played after
    // the attempt, or the holding itself, has ended.
    void confirm(const QUuid& tenure) { runWithin(unit->handleAuthorityPinned(tenure, alpha, kChannel)); }
    // Nothing was given up: the worker is still held here.
    void expectStillHeld()
    {
        EXPECT_TRUE(gateway.adoptedSession(kChannel).has_value());
        EXPECT_TRUE(applied.isEmpty());
        EXPECT_TRUE(dropped.isEmpty());
        EXPECT_EQ(sessionAuthority(*sessions->session(caseID())), std::nullopt);
    }
};

TEST(SupervisorAuthorityHandover, ATargetIsTrimmedAndMatchedWithoutCaseAndTheGrantIsEndorsedByThisSupervisor)
{
    const QString mac = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
    // The same machine id with blanks around it, with a trailing newline and in lower case; each
    // has to lead to the pinned Mac.
    for (const QString& target : QStringList{u"  "_qs + mac + u"  "_qs, mac + u"\n"_qs, mac.toLower()}) {
        SCOPED_TRACE(target.toStdString());
        Handover h;
        h.request(target);
        ASSERT_EQ(h.grants.size(), 1) << h.logs.join(u'\n').toStdString();
        const Sent& sent = h.grants.first();
        EXPECT_FALSE(sent.breakGlass);
        EXPECT_EQ(sent.channel, kChannel);
        EXPECT_EQ(sent.grant.workerID, h.alpha.workerID);
        EXPECT_EQ(sent.grant.signingKey, h.macSigning.publicKey());
        EXPECT_EQ(sent.grant.agreementKey, h.macAgreement.publicKey().rawRepresentation());
        // Rebuilds the signed bytes from the grant as sent. Channel, tenure and both keys go in,
        // with the agreement key before the signing key, so a change to one of them would make the
        // signature fail.
        const std::optional<QByteArray> signed_ = authority::AuthorityEndorsement::grantSigningBytes(
            kChannel, sent.grant.tenure, sent.grant.agreementKey, sent.grant.signingKey);
        ASSERT_TRUE(signed_);
        const QByteArray own = crypto::Ed25519PrivateKey::fromRaw(h.identity.signingPrivateKey.view()).publicKey();
        EXPECT_TRUE(crypto::verifyEd25519(own, *signed_, sent.grant.endorsement));
        // Sending the grant gives nothing up yet. The attempt stays open with the tenure and
        // target of the grant, and the confirmation is matched against it.
        const std::optional<AuthorityHandoverAttempt> attempt = h.unit->attempt(kChannel);
        ASSERT_TRUE(attempt);
        EXPECT_EQ(attempt->tenure(), sent.grant.tenure);
        EXPECT_EQ(attempt->targetMachineID(), h.macMachine);
    }
}

TEST(SupervisorAuthorityHandover, ARefusedRequestSendsNothingAndLeavesNoAttempt)
{
    struct Case {
        const char* name;
        QString target;
        qint64 sdk;
        bool heldSession;
        QString line;
    };
    // Each case expects its exact log line. In the second the runtime reports SDK version 2 where
    // re-pinning needs 3, so the refusal names both numbers.
    const QList<Case> cases{
        {"not a pinned machine id", u"mac.local"_qs, RuntimeManifest::currentSDKVersion, true,
         supervisorrules::SupervisorAdoptionGate::description(
             supervisorrules::SupervisorAdoptionGate::HandoverRefusal::unknownTarget(u"mac.local"_qs))},
        {"a runtime that cannot re-pin", u"0a1b2c3d-0000-4000-8000-00000000abcd"_qs, 2, true,
         supervisorrules::SupervisorAdoptionGate::description(
             supervisorrules::SupervisorAdoptionGate::HandoverRefusal::shimCannotRepin(2, 3))},
        {"a session held elsewhere", u"0a1b2c3d-0000-4000-8000-00000000abcd"_qs, RuntimeManifest::currentSDKVersion,
         false, SupervisorAuthorityHandover::kNotHeld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new box for each case, so the log holds just the line of that refusal.
        Handover h(c.sdk);
        if (c.heldSession)
            h.request(c.target);
        else
            runWithin(h.unit->setAuthority(WorkSessionID(randomUuid()), c.target, std::nullopt));
        // A random session id belongs to no worker adopted here, so the request fails before the
        // valid target matters.
        EXPECT_TRUE(h.grants.isEmpty());
        EXPECT_FALSE(h.unit->attempt(kChannel));
        EXPECT_EQ(h.logs, QStringList{c.line});
    }
}

TEST(SupervisorAuthorityHandover, TheGrantedTenureConfirmedGivesUpTheWorkerAndRecordsTheNewHolder)
{
    Handover h;
    const QString holder = uuidText(h.identity.machineID);
    // The lease is taken first so that its absence later proves it was given back; with no lease
    // to begin with, that check would pass by itself.
    ASSERT_TRUE(runWithin(h.sessions->acquireLease(h.caseID(), holder, 600, 0, h.clock.now())));
    h.request(u"0a1b2c3d-0000-4000-8000-00000000abcd"_qs);
    ASSERT_EQ(h.grants.size(), 1);
    const QUuid tenure = h.grants.first().grant.tenure;
    h.confirm(tenure);

    EXPECT_FALSE(h.unit->attempt(kChannel));
    // `applyEffect` only records in this fixture, so the entry "released" was written by the
    // handover unit itself, and once.
    EXPECT_EQ(h.journalKinds(h.alpha.workerID), QStringList{u"released"_qs});
    EXPECT_TRUE(h.journalBodies(h.alpha.workerID).first().contains("authority granted to 0A1B2C3D-0000-4000-8000-00000000ABCD"));
    // Giving up covers several places: the lease is gone, the session's mark names the Mac, the
    // gateway has let the channel go, and one released effect and one dropped channel were
    // reported.
    EXPECT_EQ(runWithin(h.sessions->lease(h.caseID())), std::nullopt);
    EXPECT_EQ(sessionAuthority(*h.sessions->session(h.caseID())), u"0A1B2C3D-0000-4000-8000-00000000ABCD"_qs);
    EXPECT_FALSE(h.gateway.adoptedSession(kChannel));
    ASSERT_EQ(h.applied.size(), 1);
    const auto* released = std::get_if<SupervisorGateway::Effect::Released>(&h.applied.first().second.value);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->reason, SupervisorAuthorityHandover::kReleaseReason);
    EXPECT_EQ(h.markAtRelease, std::nullopt) << "the release is journaled while this machine is the authority";
    EXPECT_EQ(h.dropped, QStringList{kChannel});
    EXPECT_TRUE(h.logs.contains(u"authority for alpha is now held by 0A1B2C3D-0000-4000-8000-00000000ABCD \u2014 tenure "_qs
                                + lowerCaseUuidText(tenure)))
        << h.logs.join(u'\n').toStdString();
    EXPECT_EQ(h.snapshots, 1);

    // The window passing afterwards changes nothing.
    h.clock.advanceSeconds(31);
    // 31 seconds is past the 30-second window. The wait gives a leftover timer the chance to fire,
    // and a finished attempt must not set one off.
    EXPECT_FALSE(waitUntil([&] { return !h.launched.empty(); }, 300));
}

TEST(SupervisorAuthorityHandover, ASecondRequestWhileTheFirstWaitsIsRefusedWithoutTouchingIt)
{
    Handover h;
    h.request(u"0a1b2c3d-0000-4000-8000-00000000abcd"_qs);
    const std::optional<AuthorityHandoverAttempt> first = h.unit->attempt(kChannel);
    ASSERT_TRUE(first);
    // Ten seconds in, the first attempt is still open. The second request must leave it equal to
    // its earlier copy, tenure included, and send no second grant.
    h.clock.advanceSeconds(10);
    h.request(u"0a1b2c3d-0000-4000-8000-00000000abcd"_qs);
    EXPECT_EQ(h.grants.size(), 1);
    EXPECT_EQ(h.unit->attempt(kChannel), first);
    EXPECT_TRUE(h.logs.contains(u"a handover is already in flight for channel-alpha \u2014 refusing a second one "
                                u"rather than racing two tenures"_qs));
    // The first still completes on its own tenure.
    h.confirm(first->tenure());
    EXPECT_FALSE(h.gateway.adoptedSession(kChannel));
}

TEST(SupervisorAuthorityHandover, AnotherTenureOrALateConfirmationReleasesNothing)
{
    {
        SCOPED_TRACE("another tenure");
        Handover h;
        h.request(u"0a1b2c3d-0000-4000-8000-00000000abcd"_qs);
        const QUuid granted = h.grants.first().grant.tenure;
        // A random tenure in place of the granted one. The mismatch ends the attempt instead of
        // leaving it open for another try, and the log line names both tenures.
        const QUuid other = randomUuid();
        h.confirm(other);
        EXPECT_FALSE(h.unit->attempt(kChannel));
        EXPECT_TRUE(h.logs.contains(AuthorityHandoverAttempt::Failure::acknowledgedAnotherTenure(granted, other).explanation()))
            << h.logs.join(u'\n').toStdString();
        h.expectStillHeld();
        EXPECT_TRUE(h.journalKinds(h.alpha.workerID).isEmpty());
    }
    {
        SCOPED_TRACE("after the time-out");
        Handover h;
        h.request(u"0a1b2c3d-0000-4000-8000-00000000abcd"_qs);
        const QUuid granted = h.grants.first().grant.tenure;
        // Tests both sides of the limit: at 29 seconds nothing has been launched, and one more
        // second ends the attempt.
        h.clock.advanceSeconds(29);
        EXPECT_FALSE(waitUntil([&] { return !h.launched.empty(); }, 300));
        h.clock.advanceSeconds(1);
        // The time-out runs through the event loop once the clock has moved, so its effect is
        // waited for and not read at once.
        ASSERT_TRUE(waitUntil([&] { return !h.unit->attempt(kChannel); }));
        const QString explanation = AuthorityHandoverAttempt::Failure::notAcknowledged().explanation();
        EXPECT_TRUE(h.logs.contains(explanation)) << h.logs.join(u'\n').toStdString();
        const QList<Payload::EventCase> events = h.broadcastsOf<Payload::EventCase>();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first()._0.workerID, h.alpha.workerID);
        // The explanation text travels as the event's kind, so the phone gets the same words as
        // the log.
        EXPECT_EQ(events.first()._0.kind, WorkerEventKind::unknown(explanation));

        // The tenure is the right one, but its attempt has ended. Without an open attempt the
        // confirmation is refused, and the worker stays with the box.
        h.confirm(granted);
        EXPECT_EQ(h.logs.last(), SupervisorAuthorityHandover::kUngranted);
        h.expectStillHeld();
    }
}

TEST(SupervisorAuthorityHandover, ATargetNamingThisSupervisorNeedsTheRootsDelegation)
{
    {
        SCOPED_TRACE("no delegation");
        Handover h;
        // Blanks and lower case are allowed for the box's own id too. It is recognized as itself
        // and, lacking a delegation, refused with one line.
        h.request(u" "_qs + uuidText(h.identity.machineID).toLower() + u"\n"_qs);
        EXPECT_TRUE(h.grants.isEmpty());
        EXPECT_FALSE(h.unit->attempt(kChannel));
        EXPECT_EQ(h.logs, QStringList{supervisor::SupervisorHandover::TakeRefusal::noDelegation().description()});
    }
    {
        SCOPED_TRACE("delegated by the root");
        Handover h;
        const QByteArray own = crypto::Ed25519PrivateKey::fromRaw(h.identity.signingPrivateKey.view()).publicKey();
        const QByteArray agreement =
            crypto::X25519PrivateKey::fromRaw(h.identity.agreementPrivateKey.view()).publicKey().rawRepresentation();
        // The delegation covers this box's own public keys, worked out from its private ones, and
        // is signed with the root key that the family pins.
        const QByteArray delegation = rootEndorsement(h.root, own, agreement);
        h.request(uuidText(h.identity.machineID), delegation);
        ASSERT_EQ(h.grants.size(), 1) << h.logs.join(u'\n').toStdString();
        const Sent& sent = h.grants.first();
        // A grant vouched for by the root leaves through the break-glass hook, not through the one
        // that carries grants endorsed by the box.
        EXPECT_TRUE(sent.breakGlass);
        const std::optional<authority::AuthorityRootDelegation> decoded =
            authority::AuthorityRootDelegation::decode(sent.grant.endorsement);
        ASSERT_TRUE(decoded);
        // Encoding the decoded delegation again gives the same bytes. Tenure and worker id are
        // compared with the delegation, so the grant takes both from what the root signed.
        EXPECT_EQ(sent.grant.endorsement, *decoded->encode());
        EXPECT_EQ(sent.grant.tenure, decoded->tenure);
        EXPECT_EQ(sent.grant.workerID, decoded->workerID);
        EXPECT_TRUE(h.logs.contains(u"relaying a ROOT-ENDORSED grant for channel-alpha \u2014 the account root vouched, "
                                    u"this supervisor did not and could not"_qs));
        h.confirm(sent.grant.tenure);
        // Here old and new holder are the same machine, so the session's mark ends up naming this
        // box.
        EXPECT_EQ(sessionAuthority(*h.sessions->session(h.caseID())), uuidText(h.identity.machineID));
    }
}

} // namespace authority_handover_tests
} // namespace quillmar::tests
