#pragma once
// Carrying what a worker of a solution left behind into the solution's knowledge project: its
// pages, index and sources folded in, the originals its source manifest names retained, and
// its search counts added to the project's totals. Synchronous file work on the caller's
// thread.
//
// The worker's folders are the worker's to write: the owner finds originals by their digests,
// follows no link in them and reads nothing but regular files.

#include "QuillmarCore/Knowledge/KnowledgeFold.h"
#include "QuillmarCore/Knowledge/KnowledgeMetricsLedger.h"
#include "QuillmarCore/Knowledge/KnowledgeRetention.h"
#include "models/Foundation/Date.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

using KnowledgeFoldSummary = knowledge::KnowledgeFold::Summary;
using KnowledgeRetentionResult = knowledge::KnowledgeRetention::Result;
using KnowledgeMetricsCounts = knowledge::KnowledgeMetricsLedger::Counts;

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
