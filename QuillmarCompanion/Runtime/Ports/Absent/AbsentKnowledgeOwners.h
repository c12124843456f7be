#pragma once
// The stand-in until the knowledge fold is built: nothing is folded, retained or totalled.
// It logs its absence once on first use.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeFold.h"

namespace quillmar::runtime {

class AbsentKnowledgeFold final : public IKnowledgeFold {
public:
    AbsentKnowledgeFold();
    KnowledgeFoldSummary fold(const QString& source, const QString& project, Date now) override;
    KnowledgeRetentionResult retain(const QString& manifest, const QString& originals, const QString& project,
                                    qint64 byteCap) override;
    std::optional<KnowledgeMetricsCounts> aggregate(const QString& workerMetrics,
                                                    const QString& projectMetrics) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
