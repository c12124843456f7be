/*
 * Maps solutions to paths under the test's root and answers listings with preset summaries or a
 * bare snapshot. Paths are only composed, so the folder need not exist, and
 * solutionProjectFolder() leaves no log line.
 */
#include "RecordingKnowledgeStores.h"

#include "QuillmarCore/Knowledge/QKFFormat.h"

namespace quillmar::runtime::tests {

RecordingKnowledgeStores::RecordingKnowledgeStores() = default;
RecordingKnowledgeStores::RecordingKnowledgeStores(std::optional<QString> root, CallLog log)
    : root(std::move(root))
    , log(std::move(log))
{
}
RecordingKnowledgeStores::~RecordingKnowledgeStores() = default;

std::optional<QString> RecordingKnowledgeStores::solutionProjectFolder(const QString& solutionID)
{
    if (!root || solutionID.isEmpty())
        return std::nullopt;
    // Without slugs the id goes in unchanged: root "/r" and id "s1" give "/r/projects/s1".
    return *root + u"/projects/" + (slugs ? knowledge::QKFFormat::slug(solutionID) : solutionID);
}

QCoro::Task<QList<KnowledgeStoreSummary>> RecordingKnowledgeStores::knowledgeStoreSummaries()
{
    if (log)
        log->append(QStringLiteral("summaries"));
    // A copy goes out, so the test's list stays for the next call.
    co_return QList<KnowledgeStoreSummary>(summaries);
}

QCoro::Task<KnowledgeSnapshot> RecordingKnowledgeStores::knowledgeSnapshot(QString solutionID)
{
    if (log)
        log->append(u"snapshot " + solutionID);
    // Only the id is filled in; the other fields keep their defaults.
    KnowledgeSnapshot snapshot;
    snapshot.solutionID = solutionID;
    co_return snapshot;
}

} // namespace quillmar::runtime::tests
