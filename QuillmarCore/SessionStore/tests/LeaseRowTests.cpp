/*
 * Checks how a SessionStore keeps session leases and pending approvals, with times passed in by
 * the test so that expiry can be tried to the millisecond. Lease tests let two holders compete for
 * one session and compare the whole lease that comes back, where an empty result means the caller
 * did not get it. Approval tests cover listing order, replacement by id and the stored JSON. Raw
 * SQL plants rows that cannot be decoded, which both parts must pass over without failing.
 */
#include "QtPrinters.h"
#include "SessionStoreFixture.h"

#include <gmock/gmock.h>

namespace quillmar::sessionstore::tests {
namespace {

class LeaseRows : public SessionStoreTest {
protected:
    std::optional<SessionLease> acquire(const QString& holder, double seconds, double ttl = 60, qint64 priority = 0)
    {
        return runTask(store().acquireLease(id, holder, ttl, priority, at(seconds)));
    }

    const WorkSessionID id = WorkSessionID::random();
    const QString desk = QStringLiteral("desk");
    const QString phone = QStringLiteral("phone");
};

// A lease is live up to and including renewedAt + ttl: at 0 + 60 = 60 the phone is refused, at
// 60.001 it gets the lease. Priority does not hold an expired lease, since 2 takes over from 7.
TEST_F(LeaseRows, AnotherHoldersLeaseIsLiveUpToItsTtlAndTakenOverAfter)
{
    EXPECT_EQ(acquire(desk, 0, 60, 7), (SessionLease{id, desk, at(0), at(0), 60, 7}));
    EXPECT_EQ(acquire(phone, 60), std::nullopt);
    EXPECT_EQ(acquire(phone, 60.001, 30, 2), (SessionLease{id, phone, at(60.001), at(60.001), 30, 2}));
    EXPECT_EQ(runTask(store().lease(id)), (SessionLease{id, phone, at(60.001), at(60.001), 30, 2}));
    // Letter case makes another holder.
    EXPECT_EQ(acquire(QStringLiteral("Phone"), 61), std::nullopt);
}

// Only the first acquisition time survives; renewal time, ttl and priority come from the new call.
// This works even at 500, long after the ttl ran out, because nobody else took the lease.
TEST_F(LeaseRows, SameHolderAcquiringAgainRenewsAndKeepsItsFirstAcquisition)
{
    acquire(desk, 0, 60, 1);
    EXPECT_EQ(acquire(desk, 500, 10, 3), (SessionLease{id, desk, at(0), at(500), 10, 3}));
}

TEST_F(LeaseRows, RenewingMovesRenewedAtOnlyForTheHolder)
{
    EXPECT_EQ(runTask(store().renewLease(id, desk, at(1))), std::nullopt);
    acquire(desk, 0, 60, 4);
    EXPECT_EQ(runTask(store().renewLease(id, phone, at(1))), std::nullopt);
    // Past its ttl, but nobody took it in between.
    EXPECT_EQ(runTask(store().renewLease(id, desk, at(200))), (SessionLease{id, desk, at(0), at(200), 60, 4}));
    // Renewal at 200 keeps the ttl of 60, so the lease runs to 260 and is still live at 259.
    EXPECT_EQ(acquire(phone, 259), std::nullopt);
}

TEST_F(LeaseRows, ReleasingNeedsTheHolder)
{
    acquire(desk, 0);
    EXPECT_FALSE(runTask(store().releaseLease(id, phone)));
    EXPECT_TRUE(runTask(store().lease(id)).has_value());
    EXPECT_TRUE(runTask(store().releaseLease(id, desk)));
    // The row is gone after the first release, so a second one by the same holder reports false.
    EXPECT_FALSE(runTask(store().releaseLease(id, desk)));
    EXPECT_EQ(runTask(store().lease(id)), std::nullopt);
}

TEST_F(LeaseRows, UnreadableRowCountsAsNoLeaseAndIsOverwritten)
{
    store();
    // The first row has an unreadable acquiredAt, the second an unreadable renewedAt; either one
    // alone voids the lease.
    for (const char16_t* sql : {u"INSERT INTO session_leases (sessionID, holder, acquiredAt, renewedAt, ttlSeconds, priority)"
                                u" VALUES (?, 'desk', 'long ago', '2026-01-01 00:00:00.000', 60, 0)",
                                u"INSERT INTO session_leases (sessionID, holder, acquiredAt, renewedAt, ttlSeconds, priority)"
                                u" VALUES (?, 'desk', '2026-01-01 00:00:00.000', '2026-13-45 99:00:00.000', 60, 0)"}) {
        // The previous pass ends with the phone's valid lease for this same session, which has to
        // go before the next broken row is planted.
        rawExecute(u"DELETE FROM session_leases");
        rawExecute(QStringView(sql), {id});
        EXPECT_EQ(runTask(store().lease(id)), std::nullopt);
        EXPECT_EQ(acquire(phone, 1), (SessionLease{id, phone, at(1), at(1), 60, 0}));
        EXPECT_EQ(count(u"SELECT COUNT(*) FROM session_leases"), 1);
    }
}

// This write does not ask who holds the lease. The desk's would be live until 65, yet the phone's
// replaces it at once, and a fractional ttl and a negative priority come back unchanged.
TEST_F(LeaseRows, WriteLeaseReplacesTheWholeRow)
{
    runTask(store().writer()->write([this](database::WriteTransaction& tx) {
        SessionStore::writeLease(tx, SessionLease{id, desk, at(0), at(5), 60, 1});
        SessionStore::writeLease(tx, SessionLease{id, phone, at(7), at(8), 9.5, -2});
    }));
    EXPECT_EQ(runTask(store().lease(id)), (SessionLease{id, phone, at(7), at(8), 9.5, -2}));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM session_leases"), 1);
}

// Pending approvals live beside the leases in the same store.
class PendingApprovalRows : public SessionStoreTest {
protected:
    // Each record gets its own random request id, so two of them never replace each other. The
    // slashes in the texts matter for the check of the stored JSON.
    static PendingApprovalRecord record(Date createdAt, std::optional<WorkSessionID> session = std::nullopt)
    {
        PendingApprovalRecord r;
        r.request.id = randomUuid();
        r.request.workerID = WorkerID::random();
        r.request.title = QStringLiteral("Write /etc/hosts");
        r.request.detail = QStringLiteral("echo x > /etc/hosts");
        r.request.createdAt = createdAt;
        r.origin = PendingApprovalRecord::Origin::authority;
        r.sessionID = session;
        return r;
    }
};

TEST_F(PendingApprovalRows, RoundTripInThePlatformDefaultForm)
{
    const PendingApprovalRecord late = record(at(20), WorkSessionID::random());
    PendingApprovalRecord early = record(at(10));
    // Stored in reverse order of creation, so the expected list of early before late shows that it
    // is sorted by time and not by insertion.
    runTask(store().upsertPendingApproval(late));
    runTask(store().upsertPendingApproval(early));
    early.request.title = QStringLiteral("replaced");
    runTask(store().upsertPendingApproval(early));
    EXPECT_EQ(runTask(store().pendingApprovals()), (QList<PendingApprovalRecord>{early, late}));

    const QString payload = raw().read([id = late.request.id](database::ReadTransaction& tx) {
        return *tx.textValue(u"SELECT payload FROM pending_approvals WHERE requestID = ?", {id});
    });
    EXPECT_TRUE(payload.contains(u"\\/etc\\/hosts"));
    // The date is stored as a number of seconds. Comparing the first nine characters leaves out
    // the last digits, which may be written differently.
    EXPECT_TRUE(payload.contains(QString::number(at(20).referenceSeconds(), 'g', 17).left(9)));

    // Removing an id that is not stored does nothing and raises no error.
    runTask(store().removePendingApproval(randomUuid()));
    runTask(store().removePendingApproval(late.request.id));
    EXPECT_EQ(runTask(store().pendingApprovals()), QList<PendingApprovalRecord>{early});
    runTask(store().clearPendingApprovals());
    EXPECT_TRUE(runTask(store().pendingApprovals()).isEmpty());
}

TEST_F(PendingApprovalRows, PayloadThatDoesNotDecodeIsLeftOut)
{
    const PendingApprovalRecord kept = record(at(5));
    runTask(store().upsertPendingApproval(kept));
    // Valid JSON of the wrong shape: request is a number where an object is needed. Listing skips
    // the row but does not delete it, so the table still counts two.
    rawExecute(u"INSERT INTO pending_approvals (requestID, workerID, raisedAt, payload) VALUES (?, ?, ?, '{\"request\": 1}')",
               {randomUuid(), randomUuid(), at(1)});
    EXPECT_EQ(runTask(store().pendingApprovals()), QList<PendingApprovalRecord>{kept});
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM pending_approvals"), 2);
}

} // namespace
} // namespace quillmar::sessionstore::tests
