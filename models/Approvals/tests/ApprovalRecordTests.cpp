/*
 * Checks the JSON form and the equality of approval requests and decisions. Each record has a
 * complete JSON sample, and the tests decode it, alter or remove one member at a time, and compare
 * the encoded bytes with the sample. Reading is lenient about unknown keys and about missing or
 * null optionals, but strict about everything else that the tables try. Equality, and the hash
 * that must agree with it, separate an absent optional from an empty or false one.
 */
#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// All optional members are present, and the keys are sorted because encoded output is compared
// with this text byte for byte. A new field in the record has to be added at its sorted place.
const QByteArray kFullRequest =
    R"({"concern":"touches ~/.ssh","createdAt":"2024-03-01T10:00:00.000Z","detail":"rm -rf build","expiresAt":"2024-03-01T10:05:00.000Z",)"
    R"("id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","requiresBiometrics":true,"risk":"caution","taskID":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427",)"
    R"("title":"Run a shell command","workerID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})";

// Here alwaysAllow is false and not left out, so the round trip also shows that false is written
// and not mistaken for absent.
const QByteArray kFullDecision =
    R"({"alwaysAllow":false,"biometricsSatisfied":true,"decidedAt":"2024-03-01T10:01:00.000Z","decidedBy":"0E3F7B7C-2B6C-4D0E-9A8B-6D5C4B3A2F10",)"
    R"("grantScope":"session","requestID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","verdict":"askWhy"})";


// The value is raw JSON, so a string brings its own quotes: "\"high\"" is a text while "7" is a
// number.
struct BadMember {
    const char* key;
    const char* value; // nullptr: the key is removed
};


TEST(ApprovalRequestRecord, CodesEveryFieldUnderItsNameAndRoundTrips)
{
    const ApprovalRequest request = decodeJson<ApprovalRequest>(kFullRequest);
    EXPECT_EQ(uuidText(request.id), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_EQ(request.workerID.description(), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    ASSERT_TRUE(request.taskID.has_value());
    EXPECT_EQ(request.risk, RiskLevel::caution);
    EXPECT_TRUE(request.requiresBiometrics);
    // 10:00:00 UTC on that day is 1709287200, and the expiry five minutes later adds 300 seconds,
    // giving 1709287500.
    EXPECT_EQ(request.createdAt, Date::fromUnixSeconds(1709287200));
    EXPECT_EQ(request.expiresAt, Date::fromUnixSeconds(1709287500));
    EXPECT_EQ(request.concern, QStringLiteral("touches ~/.ssh"));
    EXPECT_EQ(encodeJson(request), kFullRequest);

    // Lower-case UUID text is read; the canonical upper-case form is written back.
    const QByteArray lower = withMember(kFullRequest, "id", "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"");
    EXPECT_EQ(encodeJson(decodeJson<ApprovalRequest>(lower)), kFullRequest);
}

TEST(ApprovalRequestRecord, OptionalFieldsMissingOrNullAreAbsentAndNeverWritten)
{
    // Two variants of the sample are built side by side, one without the optional keys and one
    // with them set to null. Both must decode to equal requests.
    QByteArray missing = kFullRequest;
    QByteArray nulls = kFullRequest;
    for (const char* key : {"taskID", "expiresAt", "concern"}) {
        missing = withMember(missing, key, nullptr);
        nulls = withMember(nulls, key, "null");
    }
    const ApprovalRequest fromMissing = decodeJson<ApprovalRequest>(missing);
    EXPECT_EQ(fromMissing.taskID, std::nullopt);
    EXPECT_EQ(fromMissing.expiresAt, std::nullopt);
    EXPECT_EQ(fromMissing.concern, std::nullopt);
    EXPECT_EQ(decodeJson<ApprovalRequest>(nulls), fromMissing);
    // The output has to match the variant without the keys, so an absent optional is left out and
    // not written as null.
    EXPECT_EQ(encodeJson(fromMissing), missing);

    const QByteArray extra = withMember(kFullRequest, "phoneHint", "\"x\"");
    EXPECT_EQ(encodeJson(decodeJson<ApprovalRequest>(extra)), kFullRequest) << "unknown keys are ignored, not kept";
}

TEST(ApprovalRequestRecord, DecodesStrictly)
{
    // Each row breaks one member of an otherwise valid request. The rows for taskID, expiresAt and
    // concern matter most: these may be missing or null, but a present value of the wrong form
    // must throw and must not be read as absent. Risk names are matched with their letter case,
    // and 1 is not accepted as true.
    const BadMember cases[] = {
        {"id", nullptr},
        {"id", "\"not-a-uuid\""},
        {"workerID", nullptr},
        {"workerID", "null"},
        {"taskID", "\"6BA7B810\""},
        {"title", nullptr},
        {"title", "7"},
        {"detail", nullptr},
        {"risk", nullptr},
        {"risk", "\"Safe\""},
        {"risk", "\"CRITICAL\""},
        {"risk", "\"high\""},
        {"risk", "1"},
        {"requiresBiometrics", nullptr},
        {"requiresBiometrics", "\"true\""},
        {"requiresBiometrics", "1"},
        {"createdAt", nullptr},
        {"createdAt", "\"yesterday\""},
        {"expiresAt", "\"soon\""},
        {"concern", "false"},
    };
    for (const BadMember& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(missing)"));
        EXPECT_THROW((void)decodeJson<ApprovalRequest>(withMember(kFullRequest, c.key, c.value)), DecodingError);
    }
    // A top-level value that is not an object is refused as well.
    EXPECT_THROW((void)decodeJson<ApprovalRequest>("[]"), DecodingError);
}

TEST(ApprovalDecisionRecord, CodesEveryFieldAndLeavesOutAbsentOptionals)
{
    const ApprovalDecision decision = decodeJson<ApprovalDecision>(kFullDecision);
    EXPECT_EQ(decision.verdict, ApprovalDecision::Verdict::askWhy);
    EXPECT_EQ(decision.grantScope, ApprovalDecision::GrantScope::session);
    EXPECT_EQ(decision.alwaysAllow, false);
    EXPECT_EQ(encodeJson(decision), kFullDecision);

    // One optional is removed and the other set to null, so a single record covers both ways of
    // being absent.
    QByteArray bare = withMember(withMember(kFullDecision, "grantScope", nullptr), "alwaysAllow", "null");
    const ApprovalDecision plain = decodeJson<ApprovalDecision>(bare);
    EXPECT_EQ(plain.grantScope, std::nullopt);
    EXPECT_EQ(plain.alwaysAllow, std::nullopt);
    // The null member is gone after encoding, so the expected text is the bare one with that key
    // removed too.
    EXPECT_EQ(encodeJson(plain), withMember(bare, "alwaysAllow", nullptr));

    const QByteArray extra = withMember(kFullDecision, "note", "{}");
    EXPECT_EQ(encodeJson(decodeJson<ApprovalDecision>(extra)), kFullDecision);
}

TEST(ApprovalDecisionRecord, DecodesStrictly)
{
    // An empty grantScope is an error, although a missing or null one is allowed: only true
    // absence means that no scope was given. Verdict spellings that differ in letter case or add
    // an underscore are refused, since raw values are not normalised.
    const BadMember cases[] = {
        {"requestID", nullptr},
        {"requestID", "\"6BA7B810-9DAD-11D1-80B4\""},
        {"verdict", nullptr},
        {"verdict", "\"askwhy\""},
        {"verdict", "\"ask_why\""},
        {"verdict", "\"Approve\""},
        {"decidedBy", nullptr},
        {"decidedBy", "\"phone\""},
        {"decidedAt", nullptr},
        {"biometricsSatisfied", nullptr},
        {"biometricsSatisfied", "\"false\""},
        {"grantScope", "\"team\""},
        {"grantScope", "\"Worker\""},
        {"grantScope", "\"\""},
        {"alwaysAllow", "\"yes\""},
    };
    for (const BadMember& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(missing)"));
        EXPECT_THROW((void)decodeJson<ApprovalDecision>(withMember(kFullDecision, c.key, c.value)), DecodingError);
    }
}

TEST(ApprovalDecisionRecord, EnumerationsMatchRawValuesExactly)
{
    using Verdict = ApprovalDecision::Verdict;
    using GrantScope = ApprovalDecision::GrantScope;
    // Fixes the declaration order as well as the set of cases, so adding, removing or moving a
    // verdict has to be reflected here.
    EXPECT_EQ(allCases<Verdict>(),
              (QList<Verdict>{Verdict::approve, Verdict::reject, Verdict::later, Verdict::askWhy, Verdict::pauseWorker}));
    EXPECT_EQ(rawValue(Verdict::pauseWorker), QStringLiteral("pauseWorker"));
    EXPECT_EQ(enumFromRawValue<Verdict>(u"askWhy"), Verdict::askWhy);
    EXPECT_EQ(enumFromRawValue<Verdict>(u"AskWhy"), std::nullopt);
    EXPECT_EQ(allCases<GrantScope>(), (QList<GrantScope>{GrantScope::worker, GrantScope::session}));
    // The trailing space makes this a different text; raw values are not trimmed before the
    // lookup.
    EXPECT_EQ(enumFromRawValue<GrantScope>(u"session "), std::nullopt);
}

TEST(ApprovalRecordsEquality, CoverEveryFieldAndTellAbsentFromEmpty)
{
    const ApprovalRequest request = decodeJson<ApprovalRequest>(kFullRequest);

    // The two copies differ only in whether concern is engaged, with an empty text on one side, so
    // the inequality can come from nothing else.
    ApprovalRequest emptyConcern = request;
    emptyConcern.concern = QString();
    ApprovalRequest noConcern = request;
    noConcern.concern.reset();
    EXPECT_NE(emptyConcern, noConcern);

    ApprovalRequest later = request;
    // One millisecond, the last digit written in the JSON time text, is enough to make two
    // requests differ.
    later.createdAt = request.createdAt.addingSeconds(0.001);
    EXPECT_NE(later, request);
    ApprovalRequest other = request;
    other.workerID = WorkerID::random();
    EXPECT_NE(other, request);

    // Texts are compared as Unicode text: a decomposed "é" equals the composed one.
    ApprovalRequest composed = request;
    // U+00E9 on one side, and "e" followed by the combining accent U+0301 on the other. The code
    // units differ, so a plain string comparison would call the requests unequal.
    composed.title = QStringLiteral("Caf\u00e9");
    ApprovalRequest decomposed = request;
    decomposed.title = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    // Equal requests must hash alike, or a QSet could keep both spellings. The hash therefore has
    // to treat the two forms as the same text, just as equality does.
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    ApprovalRequest shouted = request;
    // Only the Unicode spelling is evened out; letter case still separates two titles.
    shouted.title = QStringLiteral("CAF\u00c9");
    EXPECT_NE(composed, shouted);

    const ApprovalDecision decision = decodeJson<ApprovalDecision>(kFullDecision);
    ApprovalDecision noAlways = decision;
    noAlways.alwaysAllow.reset();
    EXPECT_NE(noAlways, decision) << "absent differs from false";

    // The first two entries are equal and collapse into one, while the copy without a concern
    // stays, which leaves two. This exercises the hash and the equality together.
    QSet<ApprovalRequest> set{request, decodeJson<ApprovalRequest>(kFullRequest), noConcern};
    EXPECT_EQ(set.size(), 2);
}

} // namespace
