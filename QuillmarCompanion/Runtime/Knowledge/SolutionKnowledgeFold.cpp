/*
 * Hands each call straight to the knowledge library's fold, retention and metrics ledger and keeps
 * no state between calls, so what they return or throw reaches the caller unchanged.
 */
#include "QuillmarCompanion/Runtime/Knowledge/SolutionKnowledgeFold.h"

namespace quillmar::runtime {

// The date the port passes is left unnamed because the library's fold takes none.
KnowledgeFoldSummary SolutionKnowledgeFold::fold(const QString& source, const QString& project, Date)
{
    return knowledge::KnowledgeFold::fold(source, project);
}

KnowledgeRetentionResult SolutionKnowledgeFold::retain(const QString& manifest, const QString& originals,
                                                       const QString& project, qint64 byteCap)
{
    return knowledge::KnowledgeRetention::retain(manifest, originals, project, byteCap);
}

std::optional<KnowledgeMetricsCounts> SolutionKnowledgeFold::aggregate(const QString& workerMetrics,
                                                                        const QString& projectMetrics)
{
    return knowledge::KnowledgeMetricsLedger::aggregate(workerMetrics, projectMetrics);
}

} // namespace quillmar::runtime
