// Pending requests grouped by session or worker, in urgency order.

#include "models/Approvals/ApprovalGrouping.h"
#include "models/Approvals/ApprovalTriage.h"

#include "QtPrinters.h"

#include <QHash>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace {

// Fixed reference instant. requestOf turns ages and expiries into offsets from it, so the expected
// orders do not depend on the clock.
const Date kNow = Date::fromUnixSeconds(1'773'230'400);

// The session name is stored only along with a session id; a name passed alone would be dropped.
// With neither, metadata keeps its default, which puts the worker outside any session.
Worker workerOf(const QString& name, const char* id, std::optional<QString> session = std::nullopt,
                std::optional<QString> sessionName = std::nullopt)
{
    Worker worker;
    worker.id = WorkerID(QUuid::fromString(QLatin1String(id)));
    worker.name = name;
    if (session) {
        worker.metadata = StringMap{{QStringLiteral("sessionID"), *session}};
        if (sessionName)
            worker.metadata->insert(QStringLiteral("sessionName"), *sessionName);
    }
    return worker;
}

// A larger age means an older request, since it is subtracted from kNow. Each call draws a random
// id, so two requests built from equal arguments still compare unequal, and no test here may rely
// on the id to break a tie.
ApprovalRequest requestOf(const Worker& worker, RiskLevel risk, double age, std::optional<double> expiresIn = {})
{
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    request.workerID = worker.id;
    request.title = QStringLiteral("Run");
    request.risk = risk;
    request.createdAt = kNow.addingSeconds(-age);
    if (expiresIn)
        request.expiresAt = kNow.addingSeconds(*expiresIn);
    return request;
}

// The lambda keeps its own copy of the list, so it stays valid when the argument is a temporary,
// as in lookupOf({alpha, beta}). An id that is not in the list gives nullopt, which is how the
// tests stand for an unknown worker.
ApprovalGrouping::WorkerLookup lookupOf(const QList<Worker>& workers)
{
    return [workers](const WorkerID& id) -> std::optional<Worker> {
        for (const Worker& worker : workers) {
            if (worker.id == id)
                return worker;
        }
        return std::nullopt;
    };
}

// Written in lower case, while the group ids expected below carry the upper-case form.
const QString kSession = QStringLiteral("5e551011-0000-4000-8000-000000000001");

TEST(ApprovalGrouping, Groups)
{
    const Worker alpha = workerOf(QStringLiteral("Alpha"), "a0000000-0000-4000-8000-000000000001", kSession,
                                  QStringLiteral("Checkout"));
    const Worker beta = workerOf(QStringLiteral("Beta"), "b0000000-0000-4000-8000-000000000001", kSession,
                                 QStringLiteral("Ignored"));
    const Worker loner = workerOf(QStringLiteral("Zed"), "c0000000-0000-4000-8000-000000000001");
    const Worker badSession = workerOf(QStringLiteral("alpha"), "d0000000-0000-4000-8000-000000000001",
                                       QStringLiteral("not-a-uuid"));
    const ApprovalRequest alphaSafe = requestOf(alpha, RiskLevel::safe, 10);
    const ApprovalRequest betaCaution = requestOf(beta, RiskLevel::caution, 5);
    const ApprovalRequest lonerCritical = requestOf(loner, RiskLevel::critical, 1);
    const ApprovalRequest badCaution = requestOf(badSession, RiskLevel::caution, 500, 60);
    // This worker is built only to supply an id. It is left out of the lookup list below, so its
    // request has to land in the "Unknown worker" group instead of being dropped.
    ApprovalRequest unknown = requestOf(workerOf(QStringLiteral("x"), "e0000000-0000-4000-8000-000000000001"),
                                        RiskLevel::safe, 1000);

    EXPECT_TRUE(ApprovalGrouping::groups({}, lookupOf({})).isEmpty());

    // The session holds a safe and a caution request and ranks by the caution one. It ties on risk
    // with badCaution, which expires in 60 seconds and therefore goes ahead; the unknown worker's
    // safe request comes last although it is the oldest.
    const QList<ApprovalGroup> groups = ApprovalGrouping::groups(
        {alphaSafe, betaCaution, lonerCritical, badCaution, unknown}, lookupOf({alpha, beta, loner, badSession}));
    ASSERT_EQ(groups.size(), 4);
    // Critical first; then the caution leads: with an expiry before without.
    EXPECT_EQ(groups[0].id, QStringLiteral("worker-C0000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(groups[0].title, QStringLiteral("Zed"));
    EXPECT_EQ(groups[1].title, QStringLiteral("alpha")) << "a malformed session id is a worker group";
    EXPECT_FALSE(groups[1].isSession);
    const ApprovalGroup& session = groups[2];
    EXPECT_EQ(session.id, QStringLiteral("session-5E551011-0000-4000-8000-000000000001"));
    // "session-" is 8 characters and the UUID text 36, which makes 44. The "worker-" prefix is one
    // shorter, hence 43 for the last group.
    EXPECT_EQ(session.id.size(), 44);
    EXPECT_EQ(session.title, QStringLiteral("Checkout")) << "the earlier request's worker names it";
    EXPECT_TRUE(session.isSession);
    EXPECT_EQ(session.workerCount, 2);
    EXPECT_EQ(session.requests, (QList<ApprovalRequest>{alphaSafe, betaCaution})) << "by name, though Beta leads";
    EXPECT_EQ(groups[3].title, QStringLiteral("Unknown worker"));
    EXPECT_EQ(groups[3].workerCount, 1);
    EXPECT_EQ(groups[3].id.size(), 43);

    // Session names: empty stays empty, absent reads "Session".
    const Worker empty = workerOf(QStringLiteral("E"), "f0000000-0000-4000-8000-000000000001", kSession, QString());
    // The name is an engaged optional holding an empty string, so workerOf does write the key. The
    // second worker has no such key, and only that case falls back to "Session".
    EXPECT_EQ(ApprovalGrouping::groups({requestOf(empty, RiskLevel::safe, 1)}, lookupOf({empty}))[0].title, QString());
    const Worker unnamed = workerOf(QStringLiteral("U"), "f0000000-0000-4000-8000-000000000002", kSession);
    EXPECT_EQ(ApprovalGrouping::groups({requestOf(unnamed, RiskLevel::safe, 1)}, lookupOf({unnamed}))[0].title,
              QStringLiteral("Session"));
}

TEST(ApprovalGrouping, MemberOrderWithinASession)
{
    // Equal names: by worker id text, each worker's requests by urgency; case-sensitive names.
    const Worker twinB = workerOf(QStringLiteral("Twin"), "bb000000-0000-4000-8000-000000000001", kSession);
    // Its id text sorts before twinB's, although twinB's request comes first in the input, so
    // input order cannot produce the expected result by chance.
    const Worker twinA = workerOf(QStringLiteral("Twin"), "aa000000-0000-4000-8000-000000000001", kSession);
    const Worker zed = workerOf(QStringLiteral("Zed"), "cc000000-0000-4000-8000-000000000001", kSession);
    const Worker lower = workerOf(QStringLiteral("alpha"), "dd000000-0000-4000-8000-000000000001", kSession);
    const ApprovalRequest b1 = requestOf(twinB, RiskLevel::safe, 1);
    const ApprovalRequest a1 = requestOf(twinA, RiskLevel::safe, 1);
    const ApprovalRequest a2 = requestOf(twinA, RiskLevel::critical, 1);
    const ApprovalRequest z = requestOf(zed, RiskLevel::safe, 1);
    const ApprovalRequest l = requestOf(lower, RiskLevel::safe, 1);
    const QList<ApprovalGroup> groups =
        ApprovalGrouping::groups({l, b1, a1, z, a2}, lookupOf({twinA, twinB, zed, lower}));
    ASSERT_EQ(groups.size(), 1);
    // Upper-case letters sort before lower-case ones, so the names run Twin, Zed, alpha. The two
    // Twins are split by id, aa before bb, and within twinA the critical a2 goes ahead of the safe
    // a1.
    EXPECT_EQ(groups[0].requests, (QList<ApprovalRequest>{a2, a1, b1, z, l}));
}

TEST(ApprovalGrouping, EveryRequestInExactlyOneGroup)
{
    // The seed repeats the draws made from this generator, but worker and request ids come from
    // createUuid and differ between runs. That is why the checks below are properties of the
    // result and not exact lists.
    QRandomGenerator random(7);
    for (int round = 0; round < 50; ++round) {
        QList<Worker> workers;
        const int workerCount = 1 + int(random.bounded(6));
        for (int i = 0; i < workerCount; ++i) {
            Worker worker;
            worker.id = WorkerID(QUuid::createUuid());
            // Only w0, w1 and w2 can occur, so with up to six workers equal names are frequent and
            // the id tie-break gets exercised.
            worker.name = QStringLiteral("w%1").arg(random.bounded(3));
            // About half the workers get one of two session ids, so a round can mix shared
            // sessions with workers that stand alone.
            if (random.bounded(2))
                worker.metadata = StringMap{{QStringLiteral("sessionID"),
                                             QStringLiteral("5e551011-0000-4000-8000-00000000000%1")
                                                 .arg(random.bounded(2))}};
            workers.append(worker);
        }
        QList<ApprovalRequest> requests;
        // Ranges from 0 to 11, so rounds without any request are covered too.
        const int count = int(random.bounded(12));
        for (int i = 0; i < count; ++i) {
            const Worker& worker = workers[int(random.bounded(workerCount))];
            // The draw gives 0 to 2, so the cast relies on those being the values of the three
            // risk levels.
            const RiskLevel risk = static_cast<RiskLevel>(random.bounded(3));
            requests.append(requestOf(worker, risk, random.bounded(100),
                                      random.bounded(2) ? std::optional<double>(random.bounded(100)) : std::nullopt));
        }
        // Some requests name a worker nobody knows.
        const QList<Worker> known = workers.mid(0, std::max(1, workerCount - 1));
        // With two or more workers the last one is missing from known, so its requests have no
        // worker to be found; a single worker stays known.
        int calls = 0;
        const auto lookup = lookupOf(known);
        const QList<ApprovalGroup> groups = ApprovalGrouping::groups(requests, [&](const WorkerID& id) {
            ++calls;
            return lookup(id);
        });
        // The lookup runs once per request, even when several share a worker. Caching by worker,
        // or looking up again while sorting, would break this count.
        EXPECT_EQ(calls, count);
        QHash<QUuid, int> seen;
        qsizetype total = 0;
        for (qsizetype g = 0; g < groups.size(); ++g) {
            // This has to stop the test, because lead below takes the first element of the ordered
            // list, which an empty group does not have.
            ASSERT_FALSE(groups[g].requests.isEmpty());
            total += groups[g].requests.size();
            for (const ApprovalRequest& request : groups[g].requests)
                ++seen[request.id];
            // Requests inside a group are stored by worker name, so the most urgent one need not
            // be first and has to be found by ordering them again.
            const auto lead = [](const ApprovalGroup& group) {
                return ApprovalTriage::ordered(group.requests).first();
            };
            if (g > 0) {
                // Asks only that a later group does not precede the one before it, which is the
                // condition for sorted groups.
                EXPECT_FALSE(ApprovalTriage::precedes(lead(groups[g]), lead(groups[g - 1])));
            }
        }
        // The total rules out extra entries, and the per-id count after it rules out a request
        // that was lost or placed twice. Neither check would be enough alone.
        EXPECT_EQ(total, count);
        for (const ApprovalRequest& request : requests)
            EXPECT_EQ(seen.value(request.id), 1);
    }
}

} // namespace
} // namespace quillmar::tests
