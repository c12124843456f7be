#pragma once
// Stand-ins until the knowledge fold and the solution knowledge store are built: nothing is
// folded, retained or totalled, and no solution has a project folder. Each logs its absence
// once on first use.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeFold.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStores.h"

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

class AbsentKnowledgeStores final : public IKnowledgeStores {
public:
    AbsentKnowledgeStores();
    std::optional<QString> solutionProjectFolder(const QString& solutionID) override;
    QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() override;
    QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
