#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentMessagingOwners.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

AbsentTagSessions::AbsentTagSessions()
    : m_notice(QStringLiteral("tag"), QStringLiteral("no held request answered, messages kept in the inbox"),
               QStringLiteral("the tag gateway"))
{
}

bool AbsentTagSessions::answerCommand(const QUuid&, const QString&, bool)
{
    m_notice.note();
    return false;
}

void AbsentTagSessions::addToTagInbox(const WorkerID& worker, const QString& text)
{
    m_notice.note();
    m_inbox[worker].append(text);
}

AbsentExternalWorkers::AbsentExternalWorkers()
    : m_notice(QStringLiteral("ingest"), QStringLiteral("no prompt sent to an external worker"),
               QStringLiteral("the ingest gateway"))
{
}

QCoro::Task<void> AbsentExternalWorkers::sendPrompt(WorkerID, QString)
{
    m_notice.note();
    throw Error(0, kUnavailable);
}

} // namespace quillmar::runtime
