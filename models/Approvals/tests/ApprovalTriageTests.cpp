/*
 * Checks how pending approval requests are ordered by urgency, merged when alike, and split into
 * those fit for a batch and those held back. One urgency order runs through all of it: it sorts
 * single requests, picks the lead of a merged group, ranks the groups and lists the exclusions.
 * Merging rests on a text key built from worker, risk and normalised texts, with a separate rule
 * that keeps some requests alone whatever their key. Time is passed in as a fixed instant, so
 * expiry checks do not depend on the clock.
 */
#include "models/Approvals/ApprovalTriage.h"
#include "models/Approvals/LengthPrefixedField.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmar;

namespace {

// Requests are created at this instant, and the batch tests pass the same value as the current
// time. An expiry offset is therefore also the number of seconds left.
const Date kTriageNow = Date::fromUnixSeconds(1'700'000'000);
// Given in lower case, while the coalescing key checked further down contains the upper-case text.
const WorkerID kWorkerA(QUuid(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000000")));
const WorkerID kWorkerB(QUuid(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000000")));

// Pads the number to twelve decimal digits, so 5 ends in 000000000005. Text order then equals
// numeric order, and the id tie-break favours the smaller number.
QUuid numberedID(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// A pending request: safe, no biometrics, created at kNow, no expiry, from worker A.
ApprovalRequest pending(int n, QString detail = QStringLiteral("npm test"), QString title = QStringLiteral("Run tests"))
{
    // With the default texts, two pending requests differ only in their id. They share a
    // coalescing key and merge unless a test changes something.
    ApprovalRequest request;
    request.id = numberedID(n);
    request.workerID = kWorkerA;
    request.title = std::move(title);
    request.detail = std::move(detail);
    request.risk = RiskLevel::safe;
    request.createdAt = kTriageNow;
    return request;
}

// Keeps the order of the list, so comparing the result checks the sequence and not just the
// membership.
QList<QUuid> idsOf(const QList<ApprovalRequest>& requests)
{
    QList<QUuid> out;
    for (const ApprovalRequest& r : requests)
        out.append(r.id);
    return out;
}

TEST(ApprovalTriageOrder, RiskThenExpiryThenAgeThenIdText)
{
    // A positive createdAgo makes the request older, and an empty expiresIn leaves it without an
    // expiry.
    const auto with = [](int n, RiskLevel risk, std::optional<double> expiresIn, double createdAgo) {
        ApprovalRequest r = pending(n);
        r.risk = risk;
        if (expiresIn)
            r.expiresAt = kTriageNow.addingSeconds(*expiresIn);
        r.createdAt = kTriageNow.addingSeconds(-createdAgo);
        return r;
    };
    // Each row states the answer for both directions, so an order that claimed both sides came
    // first would be caught. In several rows the winner loses on the later criteria: in "equal
    // expiry: older first" it has the larger id, which shows that age is looked at before id. With
    // the same id neither precedes, as sorting needs from a strict order.
    const struct {
        const char* name;
        ApprovalRequest a, b;
        bool aFirst, bFirst;
    } cases[] = {
        {"higher risk wins over sooner expiry", with(1, RiskLevel::critical, {}, 0), with(2, RiskLevel::safe, 5, 100), true, false},
        {"caution above safe", with(2, RiskLevel::safe, {}, 0), with(1, RiskLevel::caution, {}, 0), false, true},
        {"an expiry comes before none", with(9, RiskLevel::safe, 600, 0), with(1, RiskLevel::safe, {}, 100), true, false},
        {"earlier expiry first", with(1, RiskLevel::safe, 60, 0), with(2, RiskLevel::safe, 30, 0), false, true},
        {"equal expiry: older first", with(2, RiskLevel::safe, 60, 10), with(1, RiskLevel::safe, 60, 0), true, false},
        {"no expiry: older first", with(1, RiskLevel::safe, {}, 0), with(2, RiskLevel::safe, {}, 1), false, true},
        {"all equal: id text", with(1, RiskLevel::safe, {}, 0), with(2, RiskLevel::safe, {}, 0), true, false},
        {"same id: neither", with(1, RiskLevel::safe, {}, 0), with(1, RiskLevel::safe, {}, 0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApprovalTriage::precedes(c.a, c.b), c.aFirst);
        EXPECT_EQ(ApprovalTriage::precedes(c.b, c.a), c.bFirst);
    }

    // The id tie-break compares the upper-case text, where digits sort before letters.
    ApprovalRequest lettered = pending(0);
    lettered.id = QUuid(QStringLiteral("a0000000-0000-4000-8000-000000000000"));
    ApprovalRequest digits = pending(0);
    digits.id = QUuid(QStringLiteral("90000000-0000-4000-8000-000000000000"));
    EXPECT_TRUE(ApprovalTriage::precedes(digits, lettered));

    // The critical 2 leads although it has no expiry, then 3 as the only one that expires. Of the
    // remaining two, 1 is five seconds older than 4.
    const QList<ApprovalRequest> shuffled{with(4, RiskLevel::safe, {}, 0), with(3, RiskLevel::safe, 60, 0),
                                          with(2, RiskLevel::critical, {}, 0), with(1, RiskLevel::safe, {}, 5)};
    EXPECT_EQ(idsOf(ApprovalTriage::ordered(shuffled)), (QList<QUuid>{numberedID(2), numberedID(3), numberedID(1), numberedID(4)}));
}

TEST(ApprovalTriageRisk, HigherAndHighest)
{
    EXPECT_EQ(ApprovalTriage::higherRisk(RiskLevel::caution, RiskLevel::safe), RiskLevel::caution);
    EXPECT_EQ(ApprovalTriage::higherRisk(RiskLevel::caution, RiskLevel::critical), RiskLevel::critical);
    // An empty list has no highest risk, and the caller gets nullopt instead of a default of safe.
    EXPECT_EQ(ApprovalTriage::highestRisk(QList<RiskLevel>{}), std::nullopt);
    EXPECT_EQ(ApprovalTriage::highestRisk(QList<RiskLevel>{RiskLevel::safe, RiskLevel::critical, RiskLevel::caution}),
              RiskLevel::critical);
}

TEST(ApprovalTriageText, Normalisation)
{
    // Lines are trimmed one by one and trailing blank lines dropped, but spaces inside a line
    // stay, since they can change a command. A line starting with U+1F5E3 ends the text: "rm x" is
    // kept, and the narration after it goes, even the part that looks like a command. Only a lone
    // line feed separates lines, so around CR LF the inner spaces survive. Accents end up
    // composed, while letter case is left as it is.
    const struct {
        const char* name;
        QString text;
        QString normalized;
    } cases[] = {
        {"trailing spaces and blank lines", QStringLiteral("  npm test \t\n\n \n"), QStringLiteral("npm test")},
        {"each line trimmed, inner spaces kept", QStringLiteral(" a  b \n\t c\t"), QStringLiteral("a  b\nc")},
        {"other space separators", QStringLiteral("\u00a0ls\u3000\u2003"), QStringLiteral("ls")},
        {"narration cut", QStringLiteral("rm x\n\U0001F5E3 I am cleaning up; rm y"), QStringLiteral("rm x")},
        {"only narration", QStringLiteral("\U0001F5E3 tidy"), QString()},
        {"CR LF does not split", QStringLiteral("a \r\n b"), QStringLiteral("a \r\n b")},
        {"lone CR is not a break", QStringLiteral("a\rb"), QStringLiteral("a\rb")},
        {"composed", QStringLiteral("cafe\u0301"), QStringLiteral("caf\u00e9")},
        {"case kept", QStringLiteral("Run Tests"), QStringLiteral("Run Tests")},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApprovalTriage::normalizedText(c.text), c.normalized);
    }
}

// The length counts Unicode scalar values, neither UTF-16 units nor visible characters. A flag
// made of two regional indicators counts as 2, though it takes four units and shows as one symbol.
// No normalisation happens here either: the decomposed accent gives 2 and the composed one 1.
TEST(ApprovalTriageText, LengthPrefixedFieldCountsScalarValues)
{
    // The unit separator closes each field. It may also occur inside the text, as in the last row;
    // the length in front still tells where the text ends.
    const QChar us(u'\x1f');
    const struct {
        QString text;
        QString field;
    } cases[] = {
        {QStringLiteral("abc"), QStringLiteral("3|abc") + us},
        {QString(), QStringLiteral("0|") + us},
        {QStringLiteral("\u00e9"), QStringLiteral("1|\u00e9") + us},
        {QStringLiteral("e\u0301"), QStringLiteral("2|e\u0301") + us},
        {QStringLiteral("\U0001F1EB\U0001F1F7"), QStringLiteral("2|\U0001F1EB\U0001F1F7") + us},
        {QStringLiteral("a|b\x1f"), QStringLiteral("4|a|b\x1f") + us},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lengthPrefixedField(c.text), c.field);
}

TEST(ApprovalTriageKeys, EquivalentTextsShareAKey)
{
    const ApprovalRequest base = pending(1, QStringLiteral("touch caf\u00e9.txt"), QStringLiteral("Cr\u00e9er"));
    const QString key = ApprovalTriage::coalescingKey(base);
    const QChar us(u'\x1f');
    // The key is four fields in a row: worker id, risk, title and detail. Their lengths are 36 for
    // the UUID text, 4 for "safe", 5 for the title and 14 for the detail, which is 5 + 1 + 8
    // characters.
    EXPECT_EQ(key, QString(QStringLiteral("36|AAAAAAAA-0000-4000-8000-000000000000") + us + QStringLiteral("4|safe") + us
                           + QStringLiteral("5|Cr\u00e9er") + us + QStringLiteral("14|touch caf\u00e9.txt") + us));

    // Each variant also gets another id, so a shared key shows that the id plays no part in it.
    const auto variant = [&base](QString title, QString detail) {
        ApprovalRequest r = base;
        r.id = numberedID(2);
        r.title = std::move(title);
        r.detail = std::move(detail);
        return ApprovalTriage::coalescingKey(r);
    };
    // The last row moves the word "touch" from the detail to the title. If the two texts were
    // simply joined by a line break or space, such requests could merge; separate fields keep them
    // apart.
    const struct {
        const char* name;
        QString key;
        bool shared;
    } cases[] = {
        {"decomposed accents", variant(QStringLiteral("Cre\u0301er"), QStringLiteral("touch cafe\u0301.txt")), true},
        {"trailing spaces and blank lines", variant(QStringLiteral("Cr\u00e9er  "), QStringLiteral("touch caf\u00e9.txt \n\n")), true},
        {"narration", variant(QStringLiteral("Cr\u00e9er"), QStringLiteral("touch caf\u00e9.txt\n\U0001F5E3 making a file")), true},
        {"letter case of title", variant(QStringLiteral("cr\u00e9er"), QStringLiteral("touch caf\u00e9.txt")), false},
        {"inner spaces", variant(QStringLiteral("Cr\u00e9er"), QStringLiteral("touch  caf\u00e9.txt")), false},
        {"title and detail not mixed up", variant(QStringLiteral("Cr\u00e9er\ntouch"), QStringLiteral("caf\u00e9.txt")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key == key, c.shared) << c.name;

    // Changing the risk or the worker alone must change the key. Otherwise a caution request could
    // be answered together with safe ones, or one worker's request with another's.
    ApprovalRequest riskier = base;
    riskier.risk = RiskLevel::caution;
    EXPECT_NE(ApprovalTriage::coalescingKey(riskier), key);
    ApprovalRequest otherWorker = base;
    otherWorker.workerID = kWorkerB;
    EXPECT_NE(ApprovalTriage::coalescingKey(otherWorker), key);
}

TEST(ApprovalTriageKeys, IndescribableRequestsStandAlone)
{
    // A detail says nothing useful if it normalises to empty, or if it starts with one of the
    // stock phrases in any letter case. The narration row is caught because the whole line is cut.
    // The phrase has to be complete, so "the agent wants" without "to" passes, and it has to come
    // first, so the one after "npm test #" does not count.
    const struct {
        QString detail;
        bool indescribable;
    } cases[] = {
        {QString(), true},
        {QStringLiteral(" \n\t\n"), true},
        {QStringLiteral("\U0001F5E3 The agent wants to run something"), true},
        {QStringLiteral("The Agent Wants To edit files"), true},
        {QStringLiteral("  THE AGENT IS REQUESTING access"), true},
        {QStringLiteral("the agent wants"), false},
        {QStringLiteral("npm test # the agent wants to"), false},
    };
    for (const auto& c : cases) {
        ApprovalRequest r = pending(1, c.detail, QStringLiteral("Run npm test"));
        EXPECT_EQ(ApprovalTriage::isIndescribable(r), c.indescribable) << c.detail.toStdString();
        // These requests need no biometrics, so standing alone depends here on the detail only.
        // The clear title "Run npm test" does not rescue an empty detail.
        EXPECT_EQ(ApprovalTriage::mustStandAlone(r), c.indescribable);
    }
    ApprovalRequest generic = pending(1, QStringLiteral("npm test"), QStringLiteral("The agent wants to run a command"));
    EXPECT_FALSE(ApprovalTriage::isIndescribable(generic)) << "only the detail counts";
    // Needing biometrics is enough by itself, even though the detail is a plain command.
    generic.requiresBiometrics = true;
    EXPECT_TRUE(ApprovalTriage::mustStandAlone(generic));
}

TEST(ApprovalTriageCoalesce, GroupsLikeRequestsOfOneWorker)
{
    EXPECT_TRUE(ApprovalTriage::coalesce({}).isEmpty());
    // A group needs at least one member to have a lead, so building one from nothing gives
    // nullopt.
    EXPECT_EQ(ApprovalTriage::CoalescedApproval::make({}), std::nullopt);

    // In input order the ids are 3, 1, 2, with expiries of 90 seconds, none and 30 seconds. Sorted
    // by urgency that becomes 2, 3, 1.
    QList<ApprovalRequest> three{pending(3), pending(1), pending(2)};
    three[0].expiresAt = kTriageNow.addingSeconds(90);
    three[2].expiresAt = kTriageNow.addingSeconds(30);
    const auto groups = ApprovalTriage::coalesce(three);
    ASSERT_EQ(groups.size(), 1);
    const auto& group = groups.first();
    EXPECT_EQ(group.count(), 3);
    EXPECT_FALSE(group.isSingle());
    // The group takes its id from the lead, so the id can change when a more urgent member joins
    // or the lead leaves.
    EXPECT_EQ(group.id(), numberedID(2)) << "the one expiring soonest sorts first";
    EXPECT_EQ(group.lead().id, numberedID(2));
    EXPECT_EQ(group.workerID(), kWorkerA);
    EXPECT_EQ(group.soonestExpiry(), kTriageNow.addingSeconds(30));
    EXPECT_EQ(idsOf(group.members()), (QList<QUuid>{numberedID(2), numberedID(3), numberedID(1)}));
    // All members share the key, so it can be computed from any of them; this one is the last in
    // the group.
    EXPECT_EQ(group.key(), ApprovalTriage::coalescingKey(three[1]));
    EXPECT_EQ(ApprovalTriage::CoalescedApproval::make(three), group);

    QList<ApprovalRequest> spread = three;
    // Request 1 moves to the other worker. What remains with worker A are the two that expire, so
    // their group comes before the single request without an expiry.
    spread[1].workerID = kWorkerB;
    const auto split = ApprovalTriage::coalesce(spread);
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].count(), 2);
    EXPECT_EQ(split[1].count(), 1);
    EXPECT_EQ(split[1].workerID(), kWorkerB);
}

TEST(ApprovalTriageCoalesce, StandAloneRequestsNeverJoin)
{
    ApprovalRequest faceA = pending(1);
    faceA.requiresBiometrics = true;
    ApprovalRequest faceB = pending(2);
    faceB.requiresBiometrics = true;
    const auto faces = ApprovalTriage::coalesce({faceB, faceA});
    ASSERT_EQ(faces.size(), 2);
    // The keys are equal and the requests still stay apart. Equal keys alone must therefore not be
    // used to merge or to tell groups apart; mustStandAlone has to be asked as well.
    EXPECT_EQ(faces[0].key(), faces[1].key());
    EXPECT_EQ(faces[0].id(), numberedID(1));
    EXPECT_EQ(faces[1].id(), numberedID(2));

    // The first two details differ only in letter case and the third is empty, so each of the
    // three stands alone. Requests 4 and 5 have the default texts and merge, which makes four
    // groups out of five requests.
    const auto vague = ApprovalTriage::coalesce(
        {pending(1, QStringLiteral("the agent wants to proceed")), pending(2, QStringLiteral("The agent wants to proceed")),
         pending(3, QString()), pending(4), pending(5)});
    ASSERT_EQ(vague.size(), 4);
    EXPECT_EQ(vague[0].count(), 1);
    EXPECT_EQ(vague[3].count(), 2);
    EXPECT_EQ(idsOf(vague[3].members()), (QList<QUuid>{numberedID(4), numberedID(5)}));
}

TEST(ApprovalTriageCoalesce, GroupsFollowTheRequestOrderOfTheirLeads)
{
    // The ids are chosen against the expected order: the critical request has the highest number,
    // so sorting by id would fail.
    ApprovalRequest critical = pending(5, QStringLiteral("rm -rf build"));
    critical.risk = RiskLevel::critical;
    ApprovalRequest safeSoon = pending(1, QStringLiteral("ls"));
    safeSoon.expiresAt = kTriageNow.addingSeconds(5);
    ApprovalRequest safeLater = pending(2, QStringLiteral("pwd"));
    ApprovalRequest biometric = pending(3, QStringLiteral("deploy"));
    biometric.requiresBiometrics = true;
    biometric.risk = RiskLevel::caution;

    const auto groups = ApprovalTriage::coalesce({safeLater, safeSoon, biometric, critical});
    QList<QUuid> leads;
    for (const auto& g : groups)
        leads.append(g.id());
    // Critical 5 comes first and caution 3 second. Of the two safe requests, 1 expires and so
    // precedes 2. Standing alone does not change the place of the biometric request.
    EXPECT_EQ(leads, (QList<QUuid>{numberedID(5), numberedID(3), numberedID(1), numberedID(2)}));
    EXPECT_EQ(groups[0].risk(), RiskLevel::critical);
}

TEST(ApprovalTriageBatch, ExclusionReasonsInOrder)
{
    const auto make = [](RiskLevel risk, bool biometrics, std::optional<double> expiresIn) {
        ApprovalRequest r = pending(1);
        r.risk = risk;
        r.requiresBiometrics = biometrics;
        if (expiresIn)
            r.expiresAt = kTriageNow.addingSeconds(*expiresIn);
        return r;
    };
    using Reason = ApprovalTriage::ExclusionReason;
    // Reasons are tried in a fixed order, and the first that holds is reported: expiry, then
    // biometrics, then risk. The first row meets all three and reports expired. An offset of 0
    // already counts as expired while 1 does not, so the expiry instant itself lies outside the
    // valid time.
    const struct {
        const char* name;
        ApprovalRequest request;
        std::optional<Reason> reason;
    } cases[] = {
        {"expired beats biometrics", make(RiskLevel::critical, true, -1), Reason::expired},
        {"expiry at now is expired", make(RiskLevel::safe, false, 0), Reason::expired},
        {"expiry a second later is eligible", make(RiskLevel::safe, false, 1), std::nullopt},
        {"no expiry, safe", make(RiskLevel::safe, false, {}), std::nullopt},
        {"biometrics beats risk", make(RiskLevel::critical, true, 60), Reason::requiresBiometrics},
        {"critical", make(RiskLevel::critical, false, {}), Reason::aboveBatchFloor},
        {"caution", make(RiskLevel::caution, false, {}), Reason::aboveBatchFloor},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApprovalTriage::exclusionReason(c.request, kTriageNow), c.reason) << c.name;

    EXPECT_EQ(ApprovalTriage::explanation(Reason::requiresBiometrics), QStringLiteral("Needs the phone's confirmation."));
    EXPECT_EQ(ApprovalTriage::explanation(Reason::aboveBatchFloor),
              QStringLiteral("Riskier than safe \u2014 read this one on its own."));
    EXPECT_EQ(ApprovalTriage::explanation(Reason::expired), QStringLiteral("Expired \u2014 this computer is no longer waiting."));
    // The reason is coded by its raw name, and decoding respects letter case, so renaming a case
    // changes the stored form.
    EXPECT_EQ(encodeJson(Reason::aboveBatchFloor), QByteArray("\"aboveBatchFloor\""));
    EXPECT_EQ(decodeJson<Reason>("\"expired\""), Reason::expired);
    EXPECT_THROW((void)decodeJson<Reason>("\"Expired\""), DecodingError);
}

TEST(ApprovalTriageBatch, PlanAndHeldBackSummary)
{
    const ApprovalTriage::BatchPlan empty = ApprovalTriage::batchPlan({}, kTriageNow);
    EXPECT_TRUE(empty.eligible.isEmpty());
    EXPECT_TRUE(empty.excluded.isEmpty());
    // With nothing held back there is no summary at all, rather than a text saying "0 held back".
    EXPECT_EQ(empty.heldBackSummary(), std::nullopt);

    ApprovalRequest face = pending(4);
    face.requiresBiometrics = true;
    ApprovalRequest risky = pending(3);
    risky.risk = RiskLevel::caution;
    ApprovalRequest stale = pending(2);
    // Expiring exactly now, this request counts as expired although it is otherwise safe.
    stale.expiresAt = kTriageNow;
    const ApprovalRequest fine = pending(1);
    // The input order is 1, 4, 2, 3. The exclusions come back by urgency instead: the caution
    // request 3, then 2 with an expiry, then 4 without one.
    const auto plan = ApprovalTriage::batchPlan({fine, face, stale, risky}, kTriageNow);
    EXPECT_EQ(idsOf(plan.eligible), QList<QUuid>{numberedID(1)});
    ASSERT_EQ(plan.heldBackCount(), 3);
    EXPECT_EQ(plan.excluded[0], (ApprovalTriage::Exclusion{risky, ApprovalTriage::ExclusionReason::aboveBatchFloor}));
    EXPECT_EQ(plan.heldBack()[1].first.id, numberedID(2));
    EXPECT_EQ(plan.heldBack()[1].second, ApprovalTriage::ExclusionReason::expired);
    EXPECT_EQ(plan.excluded[2].id(), numberedID(4));
    // The summary names its reasons in a fixed order of phone, risk, expiry, which differs from
    // the order of the exclusions above. The leading number is the total, here 1 + 1 + 1.
    EXPECT_EQ(plan.heldBackSummary(), QStringLiteral("3 held back: 1 needs the phone, 1 is high-risk, 1 has expired"));

    ApprovalRequest face2 = pending(5);
    face2.requiresBiometrics = true;
    // No request here is held back for its risk, so that part is left out instead of being shown
    // with a zero.
    EXPECT_EQ(ApprovalTriage::batchPlan({face, face2, stale}, kTriageNow).heldBackSummary(),
              QStringLiteral("3 held back: 2 need the phone, 1 has expired"));

    // Uses critical where the plan above used caution: both levels are above the batch floor and
    // are counted under the same phrase.
    QList<ApprovalRequest> fourRisky;
    for (int n = 1; n <= 4; ++n) {
        ApprovalRequest r = pending(n);
        r.risk = RiskLevel::critical;
        fourRisky.append(r);
    }
    EXPECT_EQ(ApprovalTriage::batchPlan(fourRisky, kTriageNow).heldBackSummary(), QStringLiteral("4 held back: 4 are high-risk"));
}

TEST(ApprovalTriageBatch, ExclusionPhrases)
{
    using Reason = ApprovalTriage::ExclusionReason;
    // Only a count of exactly 1 takes the singular, so 0 reads "0 need the phone". The summary
    // skips reasons with no requests, but a direct call still has to handle zero.
    const struct {
        qint64 count;
        Reason reason;
        const char16_t* phrase;
    } cases[] = {
        {1, Reason::requiresBiometrics, u"1 needs the phone"},
        {2, Reason::requiresBiometrics, u"2 need the phone"},
        {0, Reason::requiresBiometrics, u"0 need the phone"},
        {1, Reason::aboveBatchFloor, u"1 is high-risk"},
        {12, Reason::aboveBatchFloor, u"12 are high-risk"},
        {1, Reason::expired, u"1 has expired"},
        {0, Reason::expired, u"0 have expired"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApprovalTriage::exclusionPhrase(c.count, c.reason), QString::fromUtf16(c.phrase));
}

} // namespace
