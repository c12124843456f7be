// Supervisor introductions, held-session reconciliation and both sides of the session journal
// exchange, over this Mac's real session manager and a second one playing the supervisor.

#include "SupervisorFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runTask;

// The tests drive the service through the shared fixture and judge it by three records: the
// ordered list of calls, the captured log lines, and the sessions with their journals.
class SupervisorJournalTest : public ::testing::Test, protected SupervisorFixture {
protected:
    // Matches by substring, so callers can give just the telling part of a line; they mostly check
    // the count, which also catches a line logged twice.
    QStringList lines(const QString& needle) const
    {
        QStringList found;
        for (const QString& line : log.lines)
            if (line.contains(needle))
                found.append(line);
        return found;
    }

    // Answers the request as the runtime's device answers would and returns the one page.
    Payload::SessionJournalCase answer(const WorkSessionID& sessionID, DeviceID from, qint64 limit,
                                       SessionJournalCursor after = {})
    {
        QList<Payload> replies;
        // The closure writes into a local by reference, which holds because runTask finishes the
        // answer before this method returns.
        DeviceReply reply = [&replies](Payload payload) -> QCoro::Task<void> {
            replies.append(std::move(payload));
            co_return;
        };
        runTask(service().answerSessionJournalRequest(
            Payload::SessionJournalRequestCase{.sessionID = sessionID, .afterTenure = after.afterTenure,
                                               .afterOrdinal = after.afterOrdinal, .limit = limit},
            from, reply));
        // An ASSERT would need a void method, so a wrong count is noted here and the guard below
        // returns an empty case in place of reading a reply that isn't there.
        EXPECT_EQ(replies.size(), 1);
        if (replies.size() != 1 || !replies.first().as<Payload::SessionJournalCase>())
            return {};
        return *replies.first().as<Payload::SessionJournalCase>();
    }

    // The text the fixture records for a journal request. It carries the ordinal but not the
    // tenure of the cursor, so a test that cares about the tenure has to look at the sent payload
    // itself.
    QString sendLine(const WorkSessionID& id, quint64 after, DeviceID to) const
    {
        return u"send sessionJournalRequest " + uuidText(id.rawValue()) + u" after " + QString::number(after)
               + u" limit 50 to " + uuidText(to.rawValue());
    }

    // Built after the fixture base and destroyed before it. Tests clear its lines ahead of a step
    // so that their counts cover that step alone.
    RuntimeLogCapture log;
};

TEST_F(SupervisorJournalTest, RefusedIntroductionsChangeNothing)
{
    // A paired phone's own record, which an introduction must not replace.
    const DeviceID otherPhone = DeviceID::random();
    trust->peers.insert(otherPhone, pairedPeer(otherPhone, u"Phone"_s, 'p', 'q'));
    // One more than the 1000 sessions an introduction may hand over, so the case sits right at the
    // limit.
    QList<WorkSessionID> tooMany;
    for (int i = 0; i < 1001; ++i)
        tooMany.append(WorkSessionID::random());

    // Each edit spoils an otherwise acceptable introduction, and the line is the reason the log
    // must give.
    struct Case {
        const char* name;
        std::function<void(SupervisorIntroduction&)> edit;
        QString line;
    };
    const Case cases[] = {
        {"31-byte signing key", [](SupervisorIntroduction& i) { i.signingKey.chop(1); },
         u"supervisorIntroduction refused: Box presented keys or a relay token this computer cannot use"_s},
        {"empty relay token", [](SupervisorIntroduction& i) { i.relayToken.clear(); },
         u"supervisorIntroduction refused: Box presented keys or a relay token this computer cannot use"_s},
        {"own id", [this](SupervisorIntroduction& i) { i.deviceID = phone.rawValue(); },
         u"supervisorIntroduction refused: a peer cannot introduce itself"_s},
        {"1 001 sessions", [&](SupervisorIntroduction& i) { i.sessions = tooMany; },
         u"supervisorIntroduction refused: Box hands over 1001 sessions, more than 1000"_s},
        {"another device's keys", [&](SupervisorIntroduction& i) { i.deviceID = otherPhone.rawValue(); },
         u"supervisorIntroduction refused: Box names a paired device with other keys"_s},
        {"control characters in the name",
         [](SupervisorIntroduction& i) {
             // The line break must appear in the log as a visible "\n". Written raw, it would let
             // a name start what looks like a log line of its own. The cleared key is there to
             // bring about a refusal that quotes the name.
             i.name = u"Box\n[fake] line"_s;
             i.agreementKey.clear();
         },
         u"supervisorIntroduction refused: Box\\n[fake] line presented keys"_s},
    };
    // Held without a recorded authority, so a refused introduction that still marked it would
    // change the value compared below.
    const WorkSession known = heldSession(std::nullopt);
    for (const Case& c : cases) {
        log.lines.clear();
        SupervisorIntroduction refused = introduction({known.id});
        c.edit(refused);
        runTask(service().acceptSupervisorIntroduction(refused, phone));
        // The first count takes in every introduction line and the second only the expected one.
        // Together they show a single refusal, for the right reason.
        EXPECT_EQ(lines(u"supervisorIntroduction"_s).size(), 1) << c.name;
        EXPECT_EQ(lines(c.line).size(), 1) << c.name << "\n" << log.lines.join(u'\n').toStdString();
        // No call at all: no peer trusted, no journal asked for and no snapshot sent.
        EXPECT_TRUE(calls->isEmpty()) << c.name << calls->join(u", ").toStdString();
        EXPECT_TRUE(service().introducedSupervisors().entries().isEmpty()) << c.name;
        EXPECT_EQ(sessions->session(known.id), known) << c.name;
    }
    // Not even an empty list of supervisors may have been written.
    EXPECT_FALSE(defaults->contains(u"companion.introducedSupervisors"_s));
    EXPECT_EQ(trust->peers.value(otherPhone).signingKey, QByteArray(32, 'p'));
}

TEST_F(SupervisorJournalTest, IntroductionTrustsRecordsMarksAndCatchesUp)
{
    // One session this Mac has and one it doesn't, so that a single introduction goes through both
    // the marking and the making of a session.
    const WorkSession known = heldSession(std::nullopt, u"Known"_s);
    const WorkSessionID unknown = WorkSessionID::random();
    runTask(service().acceptSupervisorIntroduction(introduction({known.id, unknown}), phone));

    // The unknown session is made under the supervisor's name and device; both are its now.
    const std::optional<WorkSession> created = sessions->session(unknown);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, u"Box"_s);
    EXPECT_EQ(created->owner, supervisorDevice);
    // Only a session made here takes the supervisor's name; one already held keeps its own while
    // its authority changes.
    EXPECT_EQ(sessions->session(known.id)->name, u"Known"_s);
    EXPECT_EQ(sessionAuthority(*sessions->session(known.id)), uuidText(supervisorMachine));
    EXPECT_EQ(sessionAuthority(*created), uuidText(supervisorMachine));

    // Trusted, recorded, then each held session asked for from the start, then the phones told.
    const QStringList expected{
        u"addTrustedPeer Box " + uuidText(supervisorDevice.rawValue()),
        u"supervisedWorkers"_s,
        sendLine(created->id, 0, supervisorDevice),
        sendLine(known.id, 0, supervisorDevice),
    };
    // The iterators below reach four entries in, so a shorter list has to stop the test here.
    ASSERT_GE(calls->size(), 4);
    // Trust comes before the requests, as they go to the device that has just been trusted. The
    // order of the two requests between themselves is left open, hence the sets.
    EXPECT_EQ(calls->mid(0, 2), expected.mid(0, 2));
    EXPECT_EQ(QSet<QString>(calls->begin() + 2, calls->begin() + 4), QSet<QString>(expected.begin() + 2, expected.end()));
    // Looked for only after the first four calls, so a snapshot sent ahead of the requests would
    // not count.
    EXPECT_TRUE(calls->mid(4).contains(u"snapshot v"_s + QString::number(broadcaster->snapshots.last().version)));
    EXPECT_EQ(lines(u"introduced to supervisor Box ("_s + uuidText(supervisorMachine)
                    + u") holding 2 session(s) \u2014 catching up"_s)
                  .size(),
              1);

    const IntroducedSupervisorStore::Entry entry = service().introducedSupervisors().entries().value(supervisorMachine);
    EXPECT_EQ(entry.deviceID, supervisorDevice.rawValue());
    EXPECT_EQ(entry.sessions, (QList<WorkSessionID>{known.id, unknown}));
    EXPECT_EQ(entry.introducedAt, clock.now());
    // Kept across a restart, without the relay token.
    defaults->sync();
    EXPECT_FALSE(defaults->data(u"companion.introducedSupervisors"_s).contains("relay-token"));
    // A second store over the same defaults stands for the next launch and must read back equal
    // entries.
    EXPECT_EQ(IntroducedSupervisorStore(*defaults).entries(), service().introducedSupervisors().entries());

    // The same supervisor introduced again with new keys replaces its own record.
    calls->clear();
    SupervisorIntroduction rekeyed = introduction();
    rekeyed.signingKey = QByteArray(32, 'S');
    // Puts the earlier keys back under this device. Unlike the phone whose keys an introduction
    // may not touch, this device is already recorded as an introduced supervisor, and so its new
    // keys are accepted.
    trust->peers.insert(supervisorDevice, pairedPeer(supervisorDevice, u"Box"_s, 's', 'a'));
    log.lines.clear();
    runTask(service().acceptSupervisorIntroduction(rekeyed, phone));
    EXPECT_EQ(trust->peers.value(supervisorDevice).signingKey, QByteArray(32, 'S'));
    // No sessions: still trusted, recorded, logged with 0 and reconciled.
    EXPECT_EQ(calls->mid(0, 2), (QStringList{u"addTrustedPeer Box " + uuidText(supervisorDevice.rawValue()),
                                             u"supervisedWorkers"_s}));
    EXPECT_EQ(lines(u"holding 0 session(s)"_s).size(), 1);
}

TEST_F(SupervisorJournalTest, ReconciliationAsksEachHolderFromWhatThisMacHolds)
{
    // A second kind of holder, known through a supervised worker and not through an introduction.
    const DeviceID workerSupervisorDevice = DeviceID::random();
    const QUuid workerSupervisor = QUuid::createUuid();

    // Nothing held elsewhere is known yet: no supervised worker, no introduced supervisor.
    const WorkSession own = heldSession(uuidText(macMachine).toLower());
    runTask(service().reconcileHeldSessions());
    // Even with nobody to ask, the list of supervised workers is read once. The session whose
    // authority is this Mac, written in lower case, causes no request.
    EXPECT_EQ(*calls, QStringList{u"supervisedWorkers"_s});
    supervised->workers = supervisedBy(workerSupervisor, workerSupervisorDevice);

    // Introduced with no sessions, so that the requests below come from the reconciliation and not
    // from the introduction.
    runTask(service().acceptSupervisorIntroduction(introduction(), phone));
    calls->clear();
    const WorkSession byWorker = heldSession(uuidText(workerSupervisor));
    const WorkSession byIntroducedLower = heldSession(uuidText(supervisorMachine).toLower());
    const WorkSession byWorkerLower = heldSession(uuidText(workerSupervisor).toLower());
    const WorkSession unknownHolder = heldSession(uuidText(QUuid::createUuid()));
    // The journal this Mac already holds of one of them: asked after its last entry.
    const auto holder = holderWith(byWorker, 3, workerSupervisor);
    // Folding the first three entries moves this Mac's cursor to 3, and that is where the request
    // has to resume.
    runTask(sessions->foldJournal(byWorker.id, workerSupervisor, page(holder, byWorker, {}, 3), false, 0, {}));

    log.lines.clear();
    runTask(service().reconcileHeldSessions());
    // Drops the lookup of the workers and sorts the rest, since the order in which sessions are
    // visited is not part of the rule.
    QStringList sent = calls->mid(1);
    sent.sort();
    // Two requests for five sessions. The lower-case authority finds the introduced supervisor,
    // whereas the one naming the worker's supervisor in lower case brings no request, and neither
    // does this Mac's own session nor the one with an unknown holder.
    QStringList expected{sendLine(byWorker.id, 3, workerSupervisorDevice),
                         sendLine(byIntroducedLower.id, 0, supervisorDevice)};
    expected.sort();
    EXPECT_EQ(calls->first(), u"supervisedWorkers"_s);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(lines(u"reconcile: session "_s + uuidText(byWorker.id.rawValue()) + u" is held by "_s
                    + uuidText(workerSupervisor) + u" \u2014 requesting the journal after ordinal 3"_s)
                  .size(),
              1);
    // These three are held by the session manager and matter by being absent from the requests;
    // the variables are there to name them.
    Q_UNUSED(own);
    Q_UNUSED(byWorkerLower);
    Q_UNUSED(unknownHolder);
}

TEST_F(SupervisorJournalTest, RequestsAreAnsweredOnlyToTheOwnerOrASupervisor)
{
    const WorkSession session = heldSession(uuidText(macMachine));
    // More entries than the largest page, so that even a limit of 500 leaves some over.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(runTask(sessions->appendJournal(session.id, SessionJournalEntry::Kind::checkpoint,
                                                    QString(u"step " + QString::number(i)), clock.now())));

    // Limits are brought into the range 1 to 50: 0 and -1 give one entry, 500 gives 50. With 60
    // entries in the journal, each of these pages has more after it.
    const struct {
        qint64 limit;
        qsizetype entries;
        bool hasMore;
    } limits[] = {{0, 1, true}, {-1, 1, true}, {500, 50, true}, {1, 1, true}};
    for (const auto& c : limits) {
        const Payload::SessionJournalCase page = answer(session.id, phone, c.limit);
        EXPECT_EQ(page.entries.size(), c.entries) << c.limit;
        EXPECT_EQ(page.hasMore, c.hasMore) << c.limit;
        EXPECT_EQ(page.gap, 0);
    }
    EXPECT_TRUE(lines(u"answering empty"_s).isEmpty());

    // Another paired phone: the empty page and the line.
    const Payload::SessionJournalCase refused = answer(session.id, DeviceID::random(), 50);
    // A refusal is still a reply, and with hasMore false it gives the asker no cause to go on
    // asking.
    EXPECT_EQ(refused, (Payload::SessionJournalCase{.sessionID = session.id, .entries = {}, .hasMore = false, .gap = 0}));
    EXPECT_EQ(lines(u"sessionJournalRequest from a peer that neither owns the session nor supervises for this computer "
                    u"\u2014 answering empty"_s)
                  .size(),
              1);

    // The device of a supervisor holding any worker for this Mac is answered.
    const DeviceID box = DeviceID::random();
    // This device doesn't own the session and supervises an unrelated machine id; holding a worker
    // for this Mac is enough.
    supervised->workers = supervisedBy(QUuid::createUuid(), box);
    EXPECT_EQ(answer(session.id, box, 10).entries.size(), 10);
}

TEST_F(SupervisorJournalTest, PagesAreFoldedOnlyFromTheRecordedAuthority)
{
    // Links the supervisor's device to its machine id, which is what lets a page from that device
    // be matched with the session's authority.
    runTask(service().acceptSupervisorIntroduction(introduction(), phone));
    const WorkSession session = heldSession(uuidText(supervisorMachine));
    // 120 entries are taken as a page of 50 and a last one of 70.
    const auto holder = holderWith(session, 120);
    const QList<SessionJournalEntry> first = page(holder, session, {}, 50);
    calls->clear();

    struct Case {
        const char* name;
        std::function<WorkSessionID()> target;
        DeviceID sender;
    };
    // An authority of nothing but spaces counts as none at all.
    const WorkSession blank = heldSession(u"  "_s);
    const Case dropped[] = {
        {"unknown session", [] { return WorkSessionID::random(); }, supervisorDevice},
        {"blank authority", [&] { return blank.id; }, supervisorDevice},
        {"another paired phone", [&] { return session.id; }, phone},
    };
    for (const Case& c : dropped) {
        log.lines.clear();
        const WorkSessionID target = c.target();
        // Says that more follows, so a page wrongly accepted would also show up as a follow-up
        // request.
        runTask(service().foldSessionJournal(target, first, true, 0, c.sender));
        EXPECT_EQ(lines(u"sessionJournal dropped: the sender is not this session's recorded authority"_s).size(), 1)
            << c.name;
        EXPECT_TRUE(heldHere(target).isEmpty()) << c.name;
    }
    // The three drops make one lookup of the workers between them and send nothing.
    EXPECT_EQ(*calls, QStringList{u"supervisedWorkers"_s});

    // From the introduced supervisor: folded, and exactly one follow-up after the page.
    calls->clear();
    runTask(service().foldSessionJournal(session.id, first, true, 0, supervisorDevice));
    EXPECT_EQ(heldHere(session.id).size(), 50);
    const QStringList followUps = calls->filter(u"send "_s);
    EXPECT_EQ(followUps, QStringList{sendLine(session.id, 50, supervisorDevice)});
    ASSERT_EQ(sends->sent.size(), 1);
    // Ordinals alone don't make a cursor: the request must also name the tenure of the last entry
    // folded.
    EXPECT_EQ(sends->sent.first().first.as<Payload::SessionJournalRequestCase>()->afterTenure, first.last().tenure);

    // The last page ends the catch-up: no follow-up.
    calls->clear();
    // Starts after ordinal 50 of the same tenure, so 50 held and 70 new make the 120 checked
    // below.
    runTask(service().foldSessionJournal(session.id, page(holder, session, {first.last().tenure, 50}, 70), false, 0,
                                         supervisorDevice));
    EXPECT_EQ(heldHere(session.id).size(), 120);
    EXPECT_TRUE(calls->filter(u"send "_s).isEmpty());

    // Authority moved elsewhere: the same device's page is dropped.
    sessions->setAuthority(QUuid::createUuid(), session.id, clock.now());
    log.lines.clear();
    // The very page that was accepted before is now dropped, which shows that the authority is
    // read afresh for each page.
    runTask(service().foldSessionJournal(session.id, first, false, 0, supervisorDevice));
    EXPECT_EQ(lines(u"sessionJournal dropped"_s).size(), 1);
}

TEST_F(SupervisorJournalTest, GapsSetTheStatusLineAndAStuckCursorEndsTheCatchUp)
{
    runTask(service().acceptSupervisorIntroduction(introduction(), phone));
    const WorkSession session = heldSession(uuidText(supervisorMachine));
    const auto holder = holderWith(session, 4);

    // One and two, to cover both the singular and the plural wording.
    const struct {
        qint64 gap;
        QString line;
    } gaps[] = {
        {1, u"The authority could not supply 1 journal entry for this session \u2014 this history has a hole in it."_s},
        {2, u"The authority could not supply 2 journal entries for this session \u2014 this history has a hole in it."_s},
    };
    for (const auto& c : gaps) {
        log.lines.clear();
        // The page has no entries, so the gap alone has to set the message, and the log counts
        // nothing as applied or already held.
        runTask(service().foldSessionJournal(session.id, {}, false, c.gap, supervisorDevice));
        EXPECT_EQ(status().statusMessage(), c.line);
        EXPECT_EQ(lines(u"journal fold: "_s + c.line).size(), 1);
        EXPECT_EQ(lines(u"journal fold: 0 applied, 0 already held, gap "_s + QString::number(c.gap)
                        + u", hasMore false"_s)
                      .size(),
                  1);
    }

    // Asked after ordinal 2, answered with the same two entries again and "more": one line,
    // no further request.
    runTask(sessions->foldJournal(session.id, supervisorMachine, page(holder, session, {}, 2), false, 0, {}));
    calls->clear();
    // Sends the request that the repeated page will answer; the ordinal it asked after is the mark
    // the cursor must pass.
    runTask(service().reconcileHeldSessions());
    ASSERT_EQ(calls->filter(u"send "_s), QStringList{sendLine(session.id, 2, supervisorDevice)});
    calls->clear();
    log.lines.clear();
    // Both entries are already held, so the cursor stays at 2 although more is promised. Asking
    // again would send the same request and could bring the same page without end.
    runTask(service().foldSessionJournal(session.id, page(holder, session, {}, 2), true, 0, supervisorDevice));
    EXPECT_TRUE(calls->filter(u"send "_s).isEmpty());
    EXPECT_EQ(lines(u"did not move past ordinal 2 \u2014 ending the catch-up"_s).size(), 1);
}

} // namespace
} // namespace quillmar::runtime::tests
