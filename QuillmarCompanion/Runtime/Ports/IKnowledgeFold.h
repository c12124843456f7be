#pragma once
// Carrying what a worker of a solution left behind into the solution's knowledge project: its
// pages, index and sources folded in, the originals its source manifest names retained, and
// its search counts added to the project's totals. Synchronous file work on the caller's
// thread.
//
// The worker's folders are the worker's to write: the owner resolves every name a manifest
// gives inside the originals folder, refuses ".." and follows no link.

#include "models/Foundation/Date.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

struct KnowledgeFoldSummary {
    struct Skipped {
        QString file;
        QString reason;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    qint64 pagesAdded = 0;
    qint64 pagesUpdated = 0;
    qint64 sourcesAdded = 0;
    bool indexCopied = false;
    bool indexStale = false;
    QList<Skipped> skipped;
    friend bool operator==(const KnowledgeFoldSummary&, const KnowledgeFoldSummary&) = default;
};

struct KnowledgeRetentionResult {
    qint64 filesRetained = 0;
    qint64 bytesRetained = 0;
    qint64 alreadyPresent = 0;
    qint64 skippedOverCap = 0;
    qint64 notFound = 0;
    friend bool operator==(const KnowledgeRetentionResult&, const KnowledgeRetentionResult&) = default;
};

struct KnowledgeMetricsCounts {
    qint64 searches = 0;
    qint64 answered = 0;
    qint64 cited = 0;
    friend bool operator==(const KnowledgeMetricsCounts&, const KnowledgeMetricsCounts&) = default;
};

class IKnowledgeFold {
public:
    virtual ~IKnowledgeFold() = default;
    // Folds the worker's "knowledge" folder into the project at `now`. Throws
    // `quillmar::Error` when the source is not a folder or the fold fails.
    [[nodiscard]] virtual KnowledgeFoldSummary fold(const QString& source, const QString& project, Date now) = 0;
    // Copies the originals the manifest names from `originals` into the project's retained
    // sources while the total stays within `byteCap`. Never throws.
    [[nodiscard]] virtual KnowledgeRetentionResult retain(const QString& manifest, const QString& originals,
                                                          const QString& project, qint64 byteCap) = 0;
    // Adds the worker's counts to the project's totals and answers the totals; none when the
    // worker's file is missing or all its counts are 0. Never throws.
    [[nodiscard]] virtual std::optional<KnowledgeMetricsCounts> aggregate(const QString& workerMetrics,
                                                                          const QString& projectMetrics) = 0;
};

} // namespace quillmar::runtime
