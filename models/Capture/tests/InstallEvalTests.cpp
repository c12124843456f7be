// The install check's contract: the instructions byte for byte, the reading of its result
// block, and the names that mark its worker.

#include "models/Capture/InstallEval.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The solution, runtime, start and duration come from the caller and not from the block. Fixed
// values here let a test compare a whole result. The view ends at the first zero byte.
std::optional<InstallEvalResult> parsed(const char* json)
{
    return InstallEval::parse(QByteArrayView(json), q("invoices"), q("codex"), sampleDate(), 42.5);
}

// The overall value equals the mean of the two fixtures, (1.0 + 0.75) / 2 = 0.875.
const char* const kExample =
    R"({"schema": "install-eval@1", "record": {"fixtures": [{"fixture": "text-invoice", "accuracy": 1.0, "matched": 4, "total": 4}, {"fixture": "scan-invoice", "accuracy": 0.75, "matched": 3, "total": 4}], "overallAccuracy": 0.875}})";

TEST(InstallEval, PromptIsTheExactText)
{
    QFile golden(QStringLiteral(QUILLMAR_CAPTURE_TEST_DATA "/install-eval-prompt-invoice.txt"));
    // Fatal, so an unreadable file is reported as such and not as a difference from an empty text.
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QByteArray expected = golden.readAll();
    EXPECT_EQ(InstallEval::prompt(InstallEval::kDefaultDocumentSchema.toString()).toUtf8(), expected);

    // The schema id goes in twice, the result schema once.
    const QString other = InstallEval::prompt(q("receipt@3"));
    // An id other than the default shows whether both places are filled from the argument: a
    // default id left in the text would be counted in the next check.
    EXPECT_EQ(other.count(q("receipt@3")), 2);
    EXPECT_EQ(other.count(q("invoice@1")), 0);
    EXPECT_EQ(other.count(q("\"install-eval@1\"")), 1);
}

TEST(InstallEval, ThePromptsExampleReadsBack)
{
    const std::optional<InstallEvalResult> result = parsed(kExample);
    ASSERT_TRUE(result);
    // Written out by hand and not decoded, so the reader is not checked against itself. The field
    // maps are empty because the example names no fields.
    InstallEvalResult expected;
    expected.solutionID = q("invoices");
    expected.runtime = q("codex");
    expected.fixtures = {InstallEvalResult::Fixture{q("text-invoice"), 1.0, 4, 4, {}},
                         InstallEvalResult::Fixture{q("scan-invoice"), 0.75, 3, 4, {}}};
    expected.overallAccuracy = 0.875;
    expected.status = InstallEvalResult::Status::completed;
    expected.startedAt = sampleDate();
    expected.duration = 42.5;
    EXPECT_EQ(*result, expected);
    // The block's text as it stands between the fences, line breaks around it.
    const QByteArray framed = QByteArray("\n") + kExample + "\n";
    // An empty optional is unequal to a plain result, so no separate check for presence is needed.
    EXPECT_EQ(parsed(framed.constData()), expected);
}

TEST(InstallEval, BlocksThatGiveNoResult)
{
    // The schema id has to match exactly in version, case and type. The byte 0xFF cannot occur in
    // UTF-8, and one inside a fixture's name is enough to refuse the whole block.
    const char* const bad[] = {
        R"({"schema": "install-eval@2", "record": {}})",
        R"({"schema": "Install-Eval@1", "record": {}})",
        R"({"schema": 1, "record": {}})",
        R"({"record": {}})",
        R"([{"schema": "install-eval@1"}])",
        R"("install-eval@1")",
        "not json",
        "",
        "{\"schema\": \"install-eval@1\", \"record\": {\"fixtures\": [{\"fixture\": \"a\xff\"}]}}",
    };
    for (const char* text : bad)
        EXPECT_FALSE(parsed(text)) << text;
}

TEST(InstallEval, DefaultsAndSkippedParts)
{
    struct Case {
        const char* name;
        const char* record;
        std::vector<std::pair<QString, double>> fixtures;
        double overall;
    };
    // A fixture object without a usable name is skipped by itself, but an entry that is no object
    // discards the whole list. The mean covers the fixtures that remain: in the skipping row "c"
    // gives 2 / 4 = 0.5, and the overall is 0.5 as well. An overall value that is a string is
    // ignored, while the boolean true counts as 1.0. This is more lenient than decoding a stored
    // result, where a fixture without a name is an error.
    const Case cases[] = {
        {"no overall: the mean", R"({"fixtures": [{"fixture": "a", "accuracy": 1.0}, {"fixture": "b", "accuracy": 0.75}]})",
         {{q("a"), 1.0}, {q("b"), 0.75}}, 0.875},
        {"overall a string: the mean",
         R"({"fixtures": [{"fixture": "a", "accuracy": 1.0}, {"fixture": "b", "accuracy": 0.75}], "overallAccuracy": "0.1"})",
         {{q("a"), 1.0}, {q("b"), 0.75}}, 0.875},
        {"overall a boolean", R"({"overallAccuracy": true})", {}, 1.0},
        {"skipped fixtures",
         R"({"fixtures": [{"fixture": ""}, {"accuracy": 1}, {"fixture": 3}, {"fixture": "c", "matched": 2, "total": 4}]})",
         {{q("c"), 0.5}}, 0.5},
        {"total 0", R"({"fixtures": [{"fixture": "a", "matched": 2, "total": 0}]})", {{q("a"), 0.0}}, 0.0},
        {"a number among the fixtures voids them", R"({"fixtures": [{"fixture": "a", "accuracy": 1}, 7], "overallAccuracy": 0.4})",
         {}, 0.4},
        {"... and then no overall is 0", R"({"fixtures": [{"fixture": "a", "accuracy": 1}, 7]})", {}, 0.0},
        {"fixtures not a list", R"({"fixtures": {"fixture": "a"}})", {}, 0.0},
    };
    for (const Case& c : cases) {
        // The envelope is valid in each row, so a difference can come from the record alone.
        const QByteArray text = "{\"schema\": \"install-eval@1\", \"record\": " + QByteArray(c.record) + "}";
        const std::optional<InstallEvalResult> result = parsed(text.constData());
        ASSERT_TRUE(result) << c.name;
        std::vector<std::pair<QString, double>> fixtures;
        for (const InstallEvalResult::Fixture& f : result->fixtures)
            fixtures.emplace_back(f.fixture, f.accuracy);
        EXPECT_EQ(fixtures, c.fixtures) << c.name;
        // The mean is calculated, so the comparison allows a few units in the last place.
        EXPECT_DOUBLE_EQ(result->overallAccuracy, c.overall) << c.name;
    }

    // A record of another kind counts as empty; a status in the block changes nothing.
    for (const char* record : {"[]", "null", "\"x\""}) {
        // The status and reason stand beside the record. A block that can be read means the check
        // was completed, whatever it says about itself.
        const QByteArray text = "{\"schema\": \"install-eval@1\", \"status\": \"failed\", \"failureReason\": \"no\", "
                                "\"record\": " + QByteArray(record) + "}";
        const std::optional<InstallEvalResult> result = parsed(text.constData());
        ASSERT_TRUE(result) << record;
        EXPECT_TRUE(result->fixtures.isEmpty());
        EXPECT_EQ(result->overallAccuracy, 0.0);
        EXPECT_EQ(result->status, InstallEvalResult::Status::completed);
        EXPECT_FALSE(result->failureReason);
    }
}

TEST(InstallEval, FixtureCountsAndFields)
{
    // Calls the fixture reader directly, without the schema check or the rules for the list around
    // it.
    const auto fixture = [](const char* json) {
        return InstallEval::parseFixture(QJsonDocument::fromJson(QByteArray(json)).object());
    };
    const std::optional<InstallEvalResult::Fixture> read = fixture(
        R"({"fixture": "a", "matched": 2.9, "total": true, "accuracy": "high",
            "fields": {"vendor": true, "total": 0, "vat": "yes", "date": 0.5, "due": -2, "tax": null, "po": false}})");
    ASSERT_TRUE(read);
    // Counts are cut toward zero, a boolean counts as 1; the accuracy then follows from them.
    EXPECT_EQ(read->matched, 2);
    EXPECT_EQ(read->total, 1);
    // The accuracy in the text is a string and is ignored, so 2 / 1 = 2.0 is used. The ratio is
    // not capped here; accuracyPercent limits it when a percentage is asked for.
    EXPECT_EQ(read->accuracy, 2.0);
    // Booleans as they are, numbers true unless zero (a fraction too), anything else dropped.
    EXPECT_EQ(read->fields, (QMap<QString, bool>{{q("vendor"), true}, {q("total"), false}, {q("date"), true},
                                                  {q("due"), true}, {q("po"), false}}));

    // Counts that are not numbers, or do not fit 64 bits, count as 0.
    const std::optional<InstallEvalResult::Fixture> odd =
        fixture(R"({"fixture": "b", "matched": "4", "total": 1e300, "fields": [true]})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->matched, 0);
    EXPECT_EQ(odd->total, 0);
    EXPECT_EQ(odd->accuracy, 0.0);
    EXPECT_TRUE(odd->fields.isEmpty());
    // Cutting toward zero makes -3.7 into -3, where rounding down would give -4. The total of
    // 9.2e18 is just below the 64-bit limit of about 9.22e18.
    EXPECT_EQ(fixture(R"({"fixture": "c", "matched": -3.7, "total": 9.2e18})")->matched, -3);
}

TEST(InstallEval, WorkerNames)
{
    struct Case {
        std::optional<QString> name;
        bool eval;
    };
    // The mark has to stand at the very start and in this case; leading spaces are not trimmed.
    // The bare mark without a suffix counts too.
    const Case cases[] = {
        {std::nullopt, false},
        {q(""), false},
        {q("__install_eval__"), true},
        {q("__install_eval__-1a2b3c4d"), true},
        {q("__INSTALL_EVAL__-1a2b3c4d"), false},
        {q(" __install_eval__"), false},
        {q("worker __install_eval__"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstallEval::isEvalWorker(c.name), c.eval) << c.name.value_or(q("(none)")).toStdString();

    const QRegularExpression shape(QStringLiteral("^__install_eval__-[0-9a-f]{8}$"));
    QSet<QString> names;
    // Eight hex digits allow 16^8, about 4.3 billion, suffixes. If they are drawn evenly at
    // random, 50 names repeat in roughly 3 of 10 million runs, so a repeat points to a suffix with
    // too little variety.
    for (int i = 0; i < 50; ++i) {
        const QString name = InstallEval::makeWorkerName();
        EXPECT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
        // Ties the two functions together: changing the mark in one and not in the other fails
        // here.
        EXPECT_TRUE(InstallEval::isEvalWorker(name));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50);
}

} // namespace
