/*
 * Writes a workflow run's brief to a per-run folder on disk, synchronously and without reporting
 * success to the caller. The text is composed first, then the folder is made, then the file is
 * replaced; a failure at either disk step ends in one critical log entry, so the caller carries on
 * either way.
 */
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/FileReplace.h"

#include <QDir>

namespace quillmar::runtime {

TaskService::TaskService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QString TaskService::workflowBriefFolder(const QUuid& runID) const
{
    // With no application support path, the staging root is built under the system's temporary
    // folder instead.
    const QString support = m_deps.applicationSupport.isEmpty() ? QDir::tempPath() : m_deps.applicationSupport;
    return SandboxPaths::stagingRoot(support) + u"/workflow-" + uuidText(runID).toUpper() + u"__brief";
}

void TaskService::stageWorkflowBrief(const QString& text, const workspaces::WorkflowBrief::Origin& origin,
                                     const QUuid& runID) const
{
    // No composed brief means an early return before the disk is touched, so not even the folder
    // is made.
    const std::optional<QString> composed = workspaces::WorkflowBrief::compose(text, origin);
    if (!composed)
        return;
    const QString fileName = workspaces::WorkflowBrief::fileName.toString();
    const QString folder = workflowBriefFolder(runID);
    const auto failed = [&fileName](const QString& why) {
        qCCritical(lcRuntime).noquote() << u"couldn't stage " + fileName + u": " + why;
    };
    // mkpath also succeeds when the folder already exists, so staging the same run twice is fine.
    if (!QDir().mkpath(folder)) {
        failed(u"the folder " + folder + u" could not be made");
        return;
    }
    // The staging folder is the box's to write too: a link at the name is refused.
    const QString path = folder + u'/' + fileName;
    const paths::FileReplace written = paths::replaceFile(path, composed->toUtf8());
    if (!written.written())
        failed(written.sentence(path));
}

} // namespace quillmar::runtime
