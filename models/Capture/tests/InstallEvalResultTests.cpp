// Install check records: the percentage, tolerant reading with the clock's "now", fixture
// accuracy from counts.

#include "models/Capture/InstallEvalResult.h"
#include "models/Foundation/Clock.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// A consistent baseline: 3 of 4 matched gives 0.75, which is also the overall accuracy. The
// failure reason stays unset, which the writing test at the end relies on. The status keeps its
// default, which has to differ from failed for the change below to count.
InstallEvalResult completedCheck()
{
    InstallEvalResult r;
    r.solutionID = q("invoices");
    r.runtime = q("codex");
    r.fixtures = {InstallEvalResult::Fixture{q("text-invoice"), 0.75, 3, 4, {{q("total"), true}, {q("vat"), false}}}};
    r.overallAccuracy = 0.75;
    r.startedAt = sampleDate();
    r.duration = 12.5;
    return r;
}

TEST(InstallEvalResult, EveryFieldCountsInBothDateForms)
{
    // One change for each member, and the new value must differ from the baseline or the entry
    // proves nothing. Setting the failure reason to an empty QString checks that an empty reason
    // is told apart from none.
    const std::vector<FieldChange<InstallEvalResult>> changes{
        {"solutionID", [](InstallEvalResult& r) { r.solutionID = q("receipts"); }},
        {"runtime", [](InstallEvalResult& r) { r.runtime = q("claude-code"); }},
        {"fixtures", [](InstallEvalResult& r) { r.fixtures.clear(); }},
        {"overallAccuracy", [](InstallEvalResult& r) { r.overallAccuracy = 0.5; }},
        {"status", [](InstallEvalResult& r) { r.status = InstallEvalResult::Status::failed; }},
        {"failureReason", [](InstallEvalResult& r) { r.failureReason = QString(); }},
        {"startedAt", [](InstallEvalResult& r) { r.startedAt = sampleDate(1); }},
        {"duration", [](InstallEvalResult& r) { r.duration = 13; }},
    };
    checkFieldChanges<InstallEvalResult>(completedCheck(), changes);
    // The same changes run again with the platform's date form, so that startedAt is covered in
    // both forms.
    checkFieldChanges<InstallEvalResult>(completedCheck(), changes, {true, CodingContext{DateForm::platformDefault}});
    // A fixture's accuracy is stored and not recomputed on access. Setting matched to 2 leaves it
    // at 0.75, so the counts and the accuracy have to be compared separately.
    checkFieldChanges<InstallEvalResult::Fixture>(completedCheck().fixtures.first(), {
        {"fixture", [](InstallEvalResult::Fixture& f) { f.fixture = q("scan-invoice"); }},
        {"accuracy", [](InstallEvalResult::Fixture& f) { f.accuracy = 0.5; }},
        {"matched", [](InstallEvalResult::Fixture& f) { f.matched = 2; }},
        {"total", [](InstallEvalResult::Fixture& f) { f.total = 5; }},
        {"fields", [](InstallEvalResult::Fixture& f) { f.fields[q("vat")] = true; }},
    });
}

TEST(InstallEvalResult, AccuracyPercent)
{
    // The share is multiplied by 100, rounded with halves going up, and held between 0 and 100. So
    // 0.875 gives 87.5 and then 88, and 0.005 gives 0.5 and then 1, while 0.004 stays at 0.
    // Rounding halves to even would turn 0.125 into 12 instead of 13. NaN needs a case of its own,
    // because converting it to int is undefined.
    const std::pair<double, int> cases[] = {{0, 0},      {-0.5, 0},   {0.004, 0},  {0.875, 88},
                                            {0.125, 13}, {1.7, 100},  {2.0, 100},  {0.005, 1},
                                            {std::nan(""), 0}};
    for (const auto& [accuracy, percent] : cases) {
        SCOPED_TRACE(accuracy);
        InstallEvalResult r = completedCheck();
        r.overallAccuracy = accuracy;
        EXPECT_EQ(r.accuracyPercent(), percent);
    }
    // The caller supplies the reason, the start and the duration. The fixtures stay empty and the
    // accuracy 0, so a failed check shows 0 percent.
    const auto failed = InstallEvalResult::failed(q("invoices"), q("codex"), q("The eval worker ended with an error."),
                                                  sampleDate(), 3);
    EXPECT_TRUE(failed.fixtures.isEmpty());
    EXPECT_EQ(failed.overallAccuracy, 0);
    EXPECT_EQ(failed.accuracyPercent(), 0);
    EXPECT_EQ(failed.status, InstallEvalResult::Status::failed);
    EXPECT_EQ(failed.failureReason, q("The eval worker ended with an error."));
    EXPECT_EQ(failed.startedAt, sampleDate());
    EXPECT_EQ(failed.duration, 3);
}

TEST(InstallEvalResult, TolerantReadingTakesNowFromTheClock)
{
    // The moment differs from the plain sampleDate() used elsewhere, so the start time below can
    // be traced to this clock. The context keeps a pointer, so the clock has to outlive the
    // reading.
    const ManualClock clock(sampleDate(100));
    const CodingContext context{DateForm::wire, &clock};
    // The id is the one member given; the other values below are defaults.
    const auto r = decodeJson<InstallEvalResult>("{\"solutionID\":\"invoices\"}", context);
    EXPECT_EQ(r.runtime, q("claude-code"));
    EXPECT_TRUE(r.fixtures.isEmpty());
    EXPECT_EQ(r.overallAccuracy, 0);
    EXPECT_EQ(r.status, InstallEvalResult::Status::completed);
    EXPECT_EQ(r.failureReason, std::nullopt);
    EXPECT_EQ(r.startedAt, sampleDate(100));
    EXPECT_EQ(r.duration, 0);

    // Without a clock the moment cannot be made up.
    EXPECT_THAT([] { (void)decodeJson<InstallEvalResult>("{\"solutionID\":\"invoices\"}"); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));

    // A failed status without a reason is accepted, and no reason is made up for it.
    EXPECT_EQ(decodeJson<InstallEvalResult>("{\"solutionID\":\"s\",\"status\":\"failed\"}", context).failureReason,
              std::nullopt);
    struct Bad {
        const char* text;
        DecodingErrorKind kind;
    };
    // A missing member gets its default, but one of the wrong type stops the reading, as does an
    // unknown status. This reaches into the fixtures, where a missing name or a field that is no
    // boolean is an error. The context carries a clock, so the first row fails for its missing id
    // and not for its missing start time.
    const Bad bad[] = {
        {"{}", DecodingErrorKind::keyNotFound},
        {"{\"solutionID\":\"s\",\"status\":\"running\"}", DecodingErrorKind::dataCorrupted},
        {"{\"solutionID\":\"s\",\"duration\":\"1\"}", DecodingErrorKind::typeMismatch},
        {"{\"solutionID\":\"s\",\"fixtures\":[{\"matched\":1}]}", DecodingErrorKind::keyNotFound},
        {"{\"solutionID\":\"s\",\"fixtures\":[{\"fixture\":\"f\",\"fields\":{\"a\":1}}]}", DecodingErrorKind::typeMismatch},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_THAT([&] { (void)decodeJson<InstallEvalResult>(b.text, context); }, ThrowsDecodingError(b.kind));
    }
}

TEST(InstallEvalResult, FixtureAccuracyFromCounts)
{
    struct Case {
        const char* text;
        double accuracy;
    };
    // An accuracy in the text wins, even 0.1 against counts of 3 out of 4. If it is missing or
    // null, matched / total is used: 3 / 4 = 0.75. A total of 0 gives 0 instead of a division by
    // zero.
    const Case cases[] = {
        {"{\"fixture\":\"f\",\"matched\":3,\"total\":4}", 0.75},
        {"{\"fixture\":\"f\",\"matched\":3,\"total\":0}", 0},
        {"{\"fixture\":\"f\"}", 0},
        {"{\"fixture\":\"f\",\"matched\":3,\"total\":4,\"accuracy\":0.1}", 0.1},
        {"{\"fixture\":\"f\",\"matched\":3,\"total\":4,\"accuracy\":null}", 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeJson<InstallEvalResult::Fixture>(c.text).accuracy, c.accuracy);
    }
}

TEST(InstallEvalResult, FailureReasonWrittenOnlyWhenPresent)
{
    // The key must be absent altogether; a null written in its place would fail this check.
    EXPECT_FALSE(parseJson(encodeJson(completedCheck())).toObject().contains(u"failureReason"));
    const auto failed = InstallEvalResult::failed(q("s"), q("codex"), q("The install check timed out after 10 minutes."),
                                                  sampleDate(), 600);
    const QJsonObject object = parseJson(encodeJson(failed)).toObject();
    EXPECT_EQ(object.value(u"failureReason").toString(), q("The install check timed out after 10 minutes."));
    EXPECT_EQ(object.value(u"status").toString(), q("failed"));
    EXPECT_EQ(object.value(u"fixtures").toArray().size(), 0);
}

} // namespace
