/*
 * Checks how one line of tool output is turned into a typed value or rejected. Each row of a table
 * pairs a raw line with the result wanted; a single parameterised test feeds the line to the
 * parser and compares the two optionals, so a rejected line is simply an empty one. The printers
 * exist for failure messages only and take no part in the comparison.
 */
#include "adapters/Deterministic/DeterministicAdapter.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using ToolLine = quillmar::deterministic::DeterministicAdapter::ToolLine;

namespace quillmar::deterministic {

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// namespace that encloses the adapter; moved elsewhere, failures would no longer show the value in
// this form.
void PrintTo(const DeterministicAdapter::ToolLine& line, std::ostream* os)
{
    // The value holds one alternative at a time, and as() yields null for the others. An artifact
    // without a path prints none unquoted, which keeps it apart from a path whose text is "none".
    if (const auto* stage = line.as<ToolLine::Stage>())
        *os << "stage(" << stage->percent << ", \"" << stage->label.toStdString() << "\")";
    else if (const auto* metric = line.as<ToolLine::Metric>())
        *os << "metric(\"" << metric->key.toStdString() << "\", \"" << metric->value.toStdString() << "\")";
    else if (const auto* artifact = line.as<ToolLine::Artifact>())
        *os << "artifact(\"" << artifact->name.toStdString() << "\", "
            << (artifact->path ? '"' + artifact->path->toStdString() + '"' : std::string("none")) << ")";
}

} // namespace quillmar::deterministic

namespace {

// An empty expected means that the parser must reject the line.
struct ParseRow {
    const char* name;
    QString line;
    std::optional<ToolLine> expected;
};

// The rows are instantiated without a name generator, so the tests are numbered; this printed name
// tells which row a number belongs to.
void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

class Parse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(Parse, GivesTheToolLineOrNone)
{
    const ParseRow& row = GetParam();
    EXPECT_EQ(ToolLine::parse(row.line), row.expected) << row.line.toStdString();
}

QString s(const char* text) { return QString::fromUtf8(text); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Parse,
    ::testing::Values(
        // The documented examples.
        ParseRow{"StageWithLabel", s("@@STAGE 40 Building index"), ToolLine::stage(0.4, s("Building index"))},
        ParseRow{"MetricWithSpacesAroundEquals", s("@@METRIC rows = 1200"), ToolLine::metric(s("rows"), s("1200"))},
        ParseRow{"ArtifactWithPath", s("@@ARTIFACT report.pdf out/report.pdf"),
                 ToolLine::artifact(s("report.pdf"), s("out/report.pdf"))},
        // Shapes of the grammar.
        ParseRow{"OrdinaryErrorOutput", s("warning: something"), std::nullopt},
        ParseRow{"UnknownTag", s("@@STEP 3"), std::nullopt},
        ParseRow{"TagInLowerCase", s("@@stage 50"), std::nullopt},
        ParseRow{"TabInPlaceOfTheSpace", s("@@STAGE\t50"), std::nullopt},
        ParseRow{"WhiteSpaceAroundTheLineTrimmed", s("  @@STAGE 10 x \t"), ToolLine::stage(0.1, s("x"))},
        ParseRow{"CarriageReturnLineEnd", s("@@STAGE 20 Copying\r\n"), ToolLine::stage(0.2, s("Copying"))},
        ParseRow{"SpacesBeforeTheNumberSkipped", s("@@STAGE   30"), ToolLine::stage(0.3, QString())},
        ParseRow{"TwoSpacesBeforeTheLabelKeepOne", s("@@STAGE 50  Label  here"), ToolLine::stage(0.5, s(" Label  here"))},
        // Stage numbers.
        ParseRow{"StageWithoutNumber", s("@@STAGE"), std::nullopt},
        ParseRow{"StageNumberWithPercentSign", s("@@STAGE 50%"), std::nullopt},
        ParseRow{"StageNumberNotANumber", s("@@STAGE half"), std::nullopt},
        ParseRow{"StageDecimalFraction", s("@@STAGE 12.5"), ToolLine::stage(0.125, QString())},
        ParseRow{"StageExponent", s("@@STAGE 1.5e1 x"), ToolLine::stage(0.15, s("x"))},
        ParseRow{"StageCommaIsNoDecimalPoint", s("@@STAGE 12,5"), std::nullopt},
        ParseRow{"StageAboveHundredCapped", s("@@STAGE 250"), ToolLine::stage(1, QString())},
        ParseRow{"StageNegativeRaisedToZero", s("@@STAGE -5"), ToolLine::stage(0, QString())},
        ParseRow{"StageNaNGivesOne", s("@@STAGE nan"), ToolLine::stage(1, QString())},
        ParseRow{"StageOverflowGivesOne", s("@@STAGE 1e400"), ToolLine::stage(1, QString())},
        // Metrics.
        ParseRow{"MetricWithoutKey", s("@@METRIC =x"), std::nullopt},
        ParseRow{"MetricWithoutEquals", s("@@METRIC a"), std::nullopt},
        ParseRow{"MetricAlone", s("@@METRIC"), std::nullopt},
        ParseRow{"MetricSplitAtTheFirstEquals", s("@@METRIC a=b=c"), ToolLine::metric(s("a"), s("b=c"))},
        ParseRow{"MetricEmptyValue", s("@@METRIC a="), ToolLine::metric(s("a"), QString())},
        ParseRow{"MetricValueWithSpacesAndTabs", s("@@METRIC took =\t3 s  "), ToolLine::metric(s("took"), s("3 s"))},
        // Artifacts.
        ParseRow{"ArtifactAlone", s("@@ARTIFACT"), std::nullopt},
        ParseRow{"ArtifactWithoutPath", s("@@ARTIFACT a.csv"), ToolLine::artifact(s("a.csv"))},
        ParseRow{"ArtifactPathKeptAsWritten", s("@@ARTIFACT a.csv  out dir/a.csv"),
                 ToolLine::artifact(s("a.csv"), s(" out dir/a.csv"))}));

} // namespace
