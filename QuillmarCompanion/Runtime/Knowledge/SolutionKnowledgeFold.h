#pragma once
// The fold of a worker's knowledge output into its solution's knowledge project, with the
// project's retained originals and search totals: the knowledge library's fold, retention and
// metrics ledger on the caller's thread.

#include "QuillmarCompanion/Runtime/Ports/IKnowledgeFold.h"

namespace quillmar::runtime {

class SolutionKnowledgeFold final : public IKnowledgeFold {
public:
    // Throws `knowledge::FoldError` (a `quillmar::Error`) when the source is no folder.
    KnowledgeFoldSummary fold(const QString& source, const QString& project, Date now) override;
    KnowledgeRetentionResult retain(const QString& manifest, const QString& originals, const QString& project,
                                    qint64 byteCap) override;
    std::optional<KnowledgeMetricsCounts> aggregate(const QString& workerMetrics,
                                                    const QString& projectMetrics) override;
};

} // namespace quillmar::runtime
