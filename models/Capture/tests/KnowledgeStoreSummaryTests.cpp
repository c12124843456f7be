// Knowledge-store summaries and the rebuild texts.

#include "models/Capture/KnowledgeStoreSummary.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

SourceCoverage scanned()
{
    SourceCoverage c;
    c.engine = q("leafmill");
    c.ocrRoute = q("ocr");
    c.pages = 10;
    c.readablePages = 9;
    c.unreadablePages = 1;
    c.textPages = 2;
    c.ocrPages = 7;
    c.pagesNeedingOcr = 1;
    c.avgConfidence = 0.93;
    c.classificationConfidence = 0.8;
    return c;
}

KnowledgeStoreSummary store()
{
    KnowledgeStoreSummary s;
    s.solutionID = q("contracts");
    s.sources = {KnowledgeSourceSummary{q("lease.pdf"), q("ab12"), q("1-10"), sampleDate(), true, scanned()}};
    s.pageCount = 4;
    s.indexBuiltAt = sampleDate(60);
    s.stale = true;
    s.retainedBytes = 1 << 20;
    s.metrics = KnowledgeMetrics{5, 3, 2};
    return s;
}

TEST(KnowledgeStoreSummary, EveryMemberCountsInBothDateForms)
{
    const std::vector<FieldChange<KnowledgeStoreSummary>> changes{
        {"solutionID", [](KnowledgeStoreSummary& s) { s.solutionID = q("leases"); }},
        {"sources", [](KnowledgeStoreSummary& s) { s.sources.clear(); }},
        {"pageCount", [](KnowledgeStoreSummary& s) { s.pageCount = 5; }},
        {"indexBuiltAt", [](KnowledgeStoreSummary& s) { s.indexBuiltAt = std::nullopt; }},
        {"stale", [](KnowledgeStoreSummary& s) { s.stale = false; }},
        {"retainedBytes", [](KnowledgeStoreSummary& s) { s.retainedBytes = 0; }},
        {"metrics", [](KnowledgeStoreSummary& s) { s.metrics = std::nullopt; }},
        {"metrics zero rather than absent", [](KnowledgeStoreSummary& s) { s.metrics = KnowledgeMetrics{}; }},
    };
    checkFieldChanges<KnowledgeStoreSummary>(store(), changes);
    checkFieldChanges<KnowledgeStoreSummary>(store(), changes, {true, CodingContext{DateForm::platformDefault}});
    checkFieldChanges<KnowledgeSourceSummary>(store().sources.first(), {
        {"file", [](KnowledgeSourceSummary& s) { s.file = q("deed.pdf"); }},
        {"sha256", [](KnowledgeSourceSummary& s) { s.sha256 = q("cd34"); }},
        {"pages", [](KnowledgeSourceSummary& s) { s.pages = std::nullopt; }},
        {"ingestedAt", [](KnowledgeSourceSummary& s) { s.ingestedAt = std::nullopt; }},
        {"retained", [](KnowledgeSourceSummary& s) { s.retained = false; }},
        {"coverage", [](KnowledgeSourceSummary& s) { s.coverage = SourceCoverage{}; }},
    });
    checkFieldChanges<SourceCoverage>(scanned(), {
        {"engine", [](SourceCoverage& c) { c.engine = std::nullopt; }},
        {"ocrRoute", [](SourceCoverage& c) { c.ocrRoute = q("text"); }},
        {"pages", [](SourceCoverage& c) { c.pages = 11; }},
        {"readablePages", [](SourceCoverage& c) { c.readablePages = std::nullopt; }},
        {"unreadablePages", [](SourceCoverage& c) { c.unreadablePages = 0; }},
        {"textPages", [](SourceCoverage& c) { c.textPages = 3; }},
        {"ocrPages", [](SourceCoverage& c) { c.ocrPages = 6; }},
        {"pagesNeedingOcr", [](SourceCoverage& c) { c.pagesNeedingOcr = std::nullopt; }},
        {"avgConfidence", [](SourceCoverage& c) { c.avgConfidence = 0.5; }},
        {"classificationConfidence", [](SourceCoverage& c) { c.classificationConfidence = std::nullopt; }},
    });
    checkFieldChanges<KnowledgeMetrics>(KnowledgeMetrics{5, 3, 2}, {
        {"searches", [](KnowledgeMetrics& m) { m.searches = 6; }},
        {"answered", [](KnowledgeMetrics& m) { m.answered = 4; }},
        {"cited", [](KnowledgeMetrics& m) { m.cited = 1; }},
    });
}

TEST(KnowledgeStoreSummary, TolerantReading)
{
    const auto empty = decodeJson<KnowledgeStoreSummary>("{}");
    EXPECT_EQ(empty, KnowledgeStoreSummary{});
    EXPECT_EQ(encodeJson(empty), QByteArray("{\"pageCount\":0,\"retainedBytes\":0,\"solutionID\":\"\",\"sources\":[],\"stale\":false}"));
    EXPECT_FALSE(decodeJson<KnowledgeStoreSummary>("{\"sources\":[{\"retained\":null}]}").sources.first().retained);
    EXPECT_EQ(decodeJson<KnowledgeStoreSummary>("{\"metrics\":{}}").metrics, KnowledgeMetrics{});

    const char* bad[] = {
        "{\"sources\":[{\"retained\":\"yes\"}]}",
        "{\"pageCount\":\"4\"}",
        "{\"sources\":{}}",
        "{\"metrics\":{\"cited\":true}}",
        "{\"sources\":[{\"coverage\":{\"avgConfidence\":\"high\"}}]}",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THAT([&] { (void)decodeJson<KnowledgeStoreSummary>(text); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch));
    }
}

TEST(KnowledgeStoreSummary, HasCoverage)
{
    const std::pair<const char*, bool> cases[] = {
        {"{}", false},
        {"{\"textPages\":3,\"ocrPages\":1,\"avgConfidence\":0.9}", false},
        {"{\"pages\":3}", true},
        {"{\"readablePages\":0}", true},
        {"{\"engine\":\"\"}", true},
        {"{\"ocrRoute\":\"text\"}", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decodeJson<SourceCoverage>(text).hasCoverage(), expected);
    }
}

TEST(RebuildKnowledge, TitlesRoundTrip)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("{ABCDEF12-3456-4789-8abc-def012345678}"));
    const QString title = RebuildKnowledge::taskTitle(q(" Leases "), [&] { return uuid; });
    EXPECT_EQ(title, q(" Leases  · __rebuild_from_store__ · abcdef12"));
    EXPECT_TRUE(RebuildKnowledge::isRebuild(title));

    const QString random = RebuildKnowledge::taskTitle(q("Leases"));
    EXPECT_TRUE(random.startsWith(q("Leases · __rebuild_from_store__ · ")));
    EXPECT_EQ(random.size(), q("Leases · __rebuild_from_store__ · ").size() + 8);
    EXPECT_EQ(random.right(8), random.right(8).toLower());

    const std::pair<std::optional<QString>, bool> rebuild[] = {
        {std::nullopt, false}, {q("Leases"), false}, {q("x__rebuild_from_store__y"), true}, {q("__REBUILD_FROM_STORE__"), false}};
    for (const auto& [text, expected] : rebuild)
        EXPECT_EQ(RebuildKnowledge::isRebuild(text), expected) << text.value_or(q("<none>")).toStdString();

    const std::pair<std::optional<QString>, QString> shown[] = {
        {title, q("Leases")},
        {std::nullopt, q("Knowledge base")},
        {q(" · __rebuild_from_store__ · abcdef12"), q("Knowledge base")},
        {q("\tContracts  "), q("Contracts")},
        {q("A · __rebuild_from_store__ · 1 · __rebuild_from_store__ · 2"), q("A")},
        {q(""), q("Knowledge base")},
    };
    for (const auto& [text, expected] : shown)
        EXPECT_EQ(RebuildKnowledge::displayTitle(text), expected) << text.value_or(q("<none>")).toStdString();
}

} // namespace
