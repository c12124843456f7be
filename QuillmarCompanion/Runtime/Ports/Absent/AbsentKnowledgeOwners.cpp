/*
 * Gives empty results for folding, retention and totals without reading any of the given paths.
 * All three share one notice, so only the first call among them logs.
 */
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

// Nullopt says there are no totals, which differs from counts of zero.
std::optional<KnowledgeMetricsCounts> AbsentKnowledgeFold::aggregate(const QString&, const QString&)
{
    m_notice.note();
    return std::nullopt;
}

} // namespace quillmar::runtime
