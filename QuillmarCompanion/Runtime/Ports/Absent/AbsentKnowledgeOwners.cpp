#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentKnowledgeOwners.h"

namespace quillmar::runtime {

AbsentKnowledgeFold::AbsentKnowledgeFold()
    : m_notice(QStringLiteral("knowledge"), QStringLiteral("nothing folded, no totals"),
               QStringLiteral("the knowledge fold"))
{
}

KnowledgeFoldSummary AbsentKnowledgeFold::fold(const QString&, const QString&, Date)
{
    m_notice.note();
    return {};
}

KnowledgeRetentionResult AbsentKnowledgeFold::retain(const QString&, const QString&, const QString&, qint64)
{
    m_notice.note();
    return {};
}

std::optional<KnowledgeMetricsCounts> AbsentKnowledgeFold::aggregate(const QString&, const QString&)
{
    m_notice.note();
    return std::nullopt;
}

AbsentKnowledgeStores::AbsentKnowledgeStores()
    : m_notice(QStringLiteral("knowledge"), QStringLiteral("no solution project folders"),
               QStringLiteral("the solution knowledge store"))
{
}

std::optional<QString> AbsentKnowledgeStores::solutionProjectFolder(const QString&)
{
    m_notice.note();
    return std::nullopt;
}

QCoro::Task<QList<KnowledgeStoreSummary>> AbsentKnowledgeStores::knowledgeStoreSummaries()
{
    m_notice.note();
    co_return QList<KnowledgeStoreSummary>{};
}

QCoro::Task<KnowledgeSnapshot> AbsentKnowledgeStores::knowledgeSnapshot(QString solutionID)
{
    m_notice.note();
    KnowledgeSnapshot snapshot;
    snapshot.solutionID = std::move(solutionID);
    co_return snapshot;
}

} // namespace quillmar::runtime
