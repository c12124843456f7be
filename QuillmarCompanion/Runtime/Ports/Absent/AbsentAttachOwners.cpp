/*
 * Completes the folder preparation step without touching the worker or the folder, so an awaiting
 * caller carries on with the folder as it was.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentAttachOwners.h"

namespace quillmar::runtime {

AbsentWorkerFolderPrep::AbsentWorkerFolderPrep()
    : m_notice(QStringLiteral("knowledge"), QStringLiteral("worker folder not prepared"),
               QStringLiteral("the knowledge journal"))
{
}

QCoro::Task<void> AbsentWorkerFolderPrep::prepareWorkerFolder(Worker, QString)
{
    m_notice.note();
    co_return;
}

} // namespace quillmar::runtime
