/*
 * Gathers the state of one knowledge folder into a single summary. The build method scans the
 * retained source files first, because each manifest record is then checked against their digests,
 * and sorts the sources for display. It then adds the page count, index date, staleness and
 * metrics, each read separately from disk, so the parts do not form one snapshot if the folder
 * changes meanwhile.
 */
#include "QuillmarCore/Knowledge/KnowledgeSummaryBuilder.h"

#include "QuillmarCore/Knowledge/KnowledgeManifest.h"
#include "QuillmarCore/Knowledge/KnowledgeMetricsLedger.h"
#include "QuillmarCore/Knowledge/KnowledgeStaleness.h"

#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace quillmar::knowledge {

KnowledgeSummaryBuilder::Retained KnowledgeSummaryBuilder::retainedFiles(const QString& root)
{
    Retained out;
    const QDir files(root + u"/sources/files");
    for (const QFileInfo& entry : files.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink() || !entry.isFile())
            continue;
        // The name up to its last dot is taken as the digest: "AB12.pdf" gives "ab12". Two files
        // that differ only in extension share one digest, yet both add to the bytes.
        out.digests.insert(entry.completeBaseName().toLower());
        out.bytes += entry.size();
    }
    return out;
}

qint64 KnowledgeSummaryBuilder::countPages(const QString& root)
{
    const QString knowledge = root + u"/knowledge";
    qint64 count = 0;
    QStringList folders{knowledge};
    // A list of folders still to visit takes the place of recursion; the order of visits does not
    // affect the count.
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        for (const QFileInfo& entry :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                // Only "memory" directly under "knowledge" is left out; a folder such as
                // "knowledge/team/memory" is counted. Staging counts pages in both, so its page
                // total can be higher than this one.
                if (!(folder == knowledge && entry.fileName() == u"memory"))
                    folders.append(entry.filePath());
            } else if (entry.isFile() && entry.suffix().toLower() == u"md") {
                ++count;
            }
        }
    }
    return count;
}

std::optional<KnowledgeMetrics> KnowledgeSummaryBuilder::metrics(const QString& root)
{
    const QString path = root + u"/metrics.json";
    const QFileInfo info(path);
    // None means that nothing stands at the path. A dangling link fails exists() but passes
    // isSymLink(), so it goes on to the ledger and yields counts instead of none.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    const KnowledgeMetricsLedger::Counts counts = KnowledgeMetricsLedger::read(path);
    KnowledgeMetrics out;
    out.searches = counts.searches;
    out.answered = counts.answered;
    out.cited = counts.cited;
    return out;
}

bool KnowledgeSummaryBuilder::isStale(const QString& root)
{
    return KnowledgeStaleness::isStale(root);
}

KnowledgeStoreSummary KnowledgeSummaryBuilder::build(const QString& root, const QString& solutionID)
{
    const Retained retained = retainedFiles(root);
    KnowledgeStoreSummary summary;
    summary.solutionID = solutionID;
    for (const KnowledgeManifest::SourceRecord& record : KnowledgeManifest::records(root + u"/sources/manifest.json")) {
        KnowledgeSourceSummary source;
        source.file = record.file;
        source.sha256 = record.sha256;
        source.pages = record.pages;
        if (record.ingestedAt)
            source.ingestedAt = dates::parseIso8601(*record.ingestedAt);
        // Both sides are lower-cased for the lookup; the summary keeps the digest as the manifest
        // spells it.
        source.retained = retained.digests.contains(record.sha256.toLower());
        source.coverage = record.coverage;
        summary.sources.append(std::move(source));
    }
    // Newest first, then the undated sources by file name: b (May), a (undated), c (June) becomes
    // c, b, a. The dated test must precede the name test to keep the ordering consistent, and the
    // stable sort leaves equal dates in manifest order.
    std::stable_sort(summary.sources.begin(), summary.sources.end(),
                     [](const KnowledgeSourceSummary& a, const KnowledgeSourceSummary& b) {
                         if (a.ingestedAt && b.ingestedAt)
                             return *b.ingestedAt < *a.ingestedAt;
                         if (a.ingestedAt || b.ingestedAt)
                             return a.ingestedAt.has_value();
                         return a.file < b.file;
                     });
    summary.pageCount = countPages(root);
    if (const std::optional<QString> builtAt = KnowledgeManifest::builtAt(root + u"/index/manifest.json"))
        summary.indexBuiltAt = dates::parseIso8601(*builtAt);
    summary.stale = isStale(root);
    summary.retainedBytes = retained.bytes;
    summary.metrics = metrics(root);
    return summary;
}

} // namespace quillmar::knowledge
