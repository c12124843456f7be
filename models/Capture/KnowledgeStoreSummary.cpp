/*
 * Carries the summary of a knowledge store to and from JSON, and makes and reads the task titles
 * that ask for an index rebuild. The summary's records nest, a store holding sources and a source
 * holding its coverage, and reading the outer one reads the inner ones. The title functions belong
 * together: `taskTitle` embeds the marker, `isRebuild` looks for it, and `displayTitle` cuts it
 * off again.
 */
#include "models/Capture/KnowledgeStoreSummary.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

namespace quillmar {

bool SourceCoverage::hasCoverage() const
{
    // Tests whether a value is present, not what it is, so a page count of 0 counts as known. A
    // record holding just `textPages` or a confidence gives false.
    return engine || ocrRoute || pages || readablePages;
}

void SourceCoverage::encode(JsonObjectWriter& out) const
{
    out.write(u"engine", engine);
    out.write(u"ocrRoute", ocrRoute);
    out.write(u"pages", pages);
    out.write(u"readablePages", readablePages);
    out.write(u"unreadablePages", unreadablePages);
    out.write(u"textPages", textPages);
    out.write(u"ocrPages", ocrPages);
    out.write(u"pagesNeedingOcr", pagesNeedingOcr);
    out.write(u"avgConfidence", avgConfidence);
    out.write(u"classificationConfidence", classificationConfidence);
}

SourceCoverage SourceCoverage::decode(const JsonObjectReader& in)
{
    SourceCoverage c;
    c.engine = in.optional<QString>(u"engine");
    c.ocrRoute = in.optional<QString>(u"ocrRoute");
    c.pages = in.optional<qint64>(u"pages");
    c.readablePages = in.optional<qint64>(u"readablePages");
    c.unreadablePages = in.optional<qint64>(u"unreadablePages");
    c.textPages = in.optional<qint64>(u"textPages");
    c.ocrPages = in.optional<qint64>(u"ocrPages");
    c.pagesNeedingOcr = in.optional<qint64>(u"pagesNeedingOcr");
    c.avgConfidence = in.optional<double>(u"avgConfidence");
    c.classificationConfidence = in.optional<double>(u"classificationConfidence");
    return c;
}

void KnowledgeSourceSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"file", file);
    out.write(u"sha256", sha256);
    out.write(u"pages", pages);
    out.write(u"ingestedAt", ingestedAt);
    out.write(u"retained", retained);
    out.write(u"coverage", coverage);
}

KnowledgeSourceSummary KnowledgeSourceSummary::decode(const JsonObjectReader& in)
{
    KnowledgeSourceSummary s;
    s.file = in.defaulted<QString>(u"file", {});
    // Sources read without a hash all get the empty text, and so share one identity.
    s.sha256 = in.defaulted<QString>(u"sha256", {});
    // Text here, unlike the numeric `pages` in the coverage record.
    s.pages = in.optional<QString>(u"pages");
    s.ingestedAt = in.optional<Date>(u"ingestedAt");
    s.retained = in.defaulted<bool>(u"retained", false);
    s.coverage = in.optional<SourceCoverage>(u"coverage");
    return s;
}

void KnowledgeMetrics::encode(JsonObjectWriter& out) const
{
    out.write(u"searches", searches);
    out.write(u"answered", answered);
    out.write(u"cited", cited);
}

KnowledgeMetrics KnowledgeMetrics::decode(const JsonObjectReader& in)
{
    // The values are matched to the members by position. All three have the same type, so
    // reordering the members in the struct would swap counts without a compile error.
    return KnowledgeMetrics{in.defaulted<qint64>(u"searches", 0), in.defaulted<qint64>(u"answered", 0),
                            in.defaulted<qint64>(u"cited", 0)};
}

void KnowledgeStoreSummary::encode(JsonObjectWriter& out) const
{
    out.write(u"solutionID", solutionID);
    out.write(u"sources", sources);
    out.write(u"pageCount", pageCount);
    out.write(u"indexBuiltAt", indexBuiltAt);
    out.write(u"stale", stale);
    out.write(u"retainedBytes", retainedBytes);
    out.write(u"metrics", metrics);
}

KnowledgeStoreSummary KnowledgeStoreSummary::decode(const JsonObjectReader& in)
{
    KnowledgeStoreSummary s;
    s.solutionID = in.defaulted<QString>(u"solutionID", {});
    s.sources = in.defaulted<QList<KnowledgeSourceSummary>>(u"sources", {});
    s.pageCount = in.defaulted<qint64>(u"pageCount", 0);
    s.indexBuiltAt = in.optional<Date>(u"indexBuiltAt");
    s.stale = in.defaulted<bool>(u"stale", false);
    s.retainedBytes = in.defaulted<qint64>(u"retainedBytes", 0);
    s.metrics = in.optional<KnowledgeMetrics>(u"metrics");
    return s;
}

namespace RebuildKnowledge {

QString taskTitle(const QString& name, const std::function<QUuid()>& uuidSource)
{
    // An empty `std::function` tests false, which is how the default argument selects the random
    // UUID.
    const QUuid uuid = uuidSource ? uuidSource() : randomUuid();
    return name + u" \u00b7 " + marker + u" \u00b7 " + uuidText(uuid).left(8).toLower();
}

bool isRebuild(const std::optional<QString>& title)
{
    // Searches the whole title because `taskTitle` puts the name in front of the marker.
    return title && title->contains(marker);
}

QString displayTitle(const std::optional<QString>& title)
{
    if (!title)
        return QStringLiteral("Knowledge base");
    // Searching for the dot and marker together keeps dots that belong to the name: "Manuals · 2nd
    // floor · __rebuild_from_store__ · 3f9a01bc" shows as "Manuals · 2nd floor". A title without
    // this sequence is shown whole, apart from the trimming.
    const QString separator = u" \u00b7 " + marker;
    const qsizetype at = title->indexOf(separator);
    const QString shown = text::trimmedSpacesAndTabs(at < 0 ? *title : title->left(at));
    // Covers a title built from an empty or blank name, where nothing is left before the
    // separator.
    return shown.isEmpty() ? QStringLiteral("Knowledge base") : shown;
}

} // namespace RebuildKnowledge

} // namespace quillmar
