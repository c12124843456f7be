#pragma once
// What the phone is told about a solution's knowledge store: its source documents, how well
// each could be read, the search index, the pages and the counts workers report; and the
// texts by which a request to start a worker asks for the index to be rebuilt from the kept
// source files. All read tolerantly: a missing or null member takes its default, a member of
// the wrong JSON type fails the whole record.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillmar {

// How well one source document could be read; every member optional.
struct SourceCoverage {
    std::optional<QString> engine;
    // Text layer or character recognition.
    std::optional<QString> ocrRoute;
    std::optional<qint64> pages;
    std::optional<qint64> readablePages;
    std::optional<qint64> unreadablePages;
    std::optional<qint64> textPages;
    std::optional<qint64> ocrPages;
    std::optional<qint64> pagesNeedingOcr;
    std::optional<double> avgConfidence;
    // Confidence of the whole document's classification (a routing signal, not a field measure).
    std::optional<double> classificationConfidence;

    // Any of the engine, the route, the page count or the readable count is known.
    [[nodiscard]] bool hasCoverage() const;
    friend bool operator==(const SourceCoverage&, const SourceCoverage&) = default;

    void encode(JsonObjectWriter& out) const;
    static SourceCoverage decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SourceCoverage, engine, ocrRoute, pages, readablePages, unreadablePages, textPages,
                           ocrPages, pagesNeedingOcr, avgConfidence, classificationConfidence)
};

// One recorded source document; its identity is `sha256`.
struct KnowledgeSourceSummary {
    QString file;
    // Hexadecimal SHA-256 of the content.
    QString sha256;
    // The page information recorded for the source, as text.
    std::optional<QString> pages;
    std::optional<Date> ingestedAt;
    // The source file itself is kept in the store.
    bool retained = false;
    std::optional<SourceCoverage> coverage;

    [[nodiscard]] const QString& id() const { return sha256; }

    void encode(JsonObjectWriter& out) const;
    static KnowledgeSourceSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(KnowledgeSourceSummary, file, sha256, pages, ingestedAt, retained, coverage)
};

// The counts from workers' "knowledge-metrics.json" receipts.
struct KnowledgeMetrics {
    qint64 searches = 0;
    qint64 answered = 0;
    qint64 cited = 0;

    void encode(JsonObjectWriter& out) const;
    static KnowledgeMetrics decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(KnowledgeMetrics, searches, answered, cited)
};

// One solution's store; its identity is `solutionID`.
struct KnowledgeStoreSummary {
    QString solutionID;
    QList<KnowledgeSourceSummary> sources;
    qint64 pageCount = 0;
    // When the search index was built; none without a readable record of it.
    std::optional<Date> indexBuiltAt;
    // The index was built from other sources than the store now holds, or has no record.
    bool stale = false;
    // Total bytes of the kept source files.
    qint64 retainedBytes = 0;
    std::optional<KnowledgeMetrics> metrics;

    [[nodiscard]] const QString& id() const { return solutionID; }

    void encode(JsonObjectWriter& out) const;
    static KnowledgeStoreSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(KnowledgeStoreSummary, solutionID, sources, pageCount, indexBuiltAt, stale, retainedBytes,
                           metrics)
};

// The texts that mark a request to start a worker as a rebuild of a store's index.
namespace RebuildKnowledge {

inline constexpr QStringView marker = u"__rebuild_from_store__";

// name + " · " + marker + " · " + the first eight characters of a fresh random UUID, lower
// case. `uuidSource` gives the UUID (tests); the system's random UUID otherwise.
[[nodiscard]] QString taskTitle(const QString& name, const std::function<QUuid()>& uuidSource = {});
// A title that holds the marker anywhere.
[[nodiscard]] bool isRebuild(const std::optional<QString>& title);
// The title before " · " + marker, trimmed of spaces and tabs; "Knowledge base" when that is
// empty or there is no title.
[[nodiscard]] QString displayTitle(const std::optional<QString>& title);

} // namespace RebuildKnowledge

} // namespace quillmar
