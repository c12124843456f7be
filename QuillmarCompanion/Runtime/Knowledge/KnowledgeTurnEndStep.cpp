/*
 * Adapts two points of the end-of-turn chain to the knowledge service, awaiting its fold and then
 * returning false so the chain goes on.
 */
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeTurnEndStep.h"

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

namespace quillmar::runtime {

QString KnowledgeFoldStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::foldKnowledge);
}

QCoro::Task<bool> KnowledgeFoldStep::run(WorkerID worker, WorkerEvent)
{
    // A null pointer means the service has been destroyed; the step then does nothing.
    const QPointer<KnowledgeService> knowledge = m_knowledge;
    if (knowledge)
        co_await knowledge->foldKnowledge(worker);
    co_return false;
}

QString RunReportFoldStep::name() const
{
    return TurnEndChain::slotName(TurnEndSlot::foldFinishedRun);
}

QCoro::Task<bool> RunReportFoldStep::run(WorkerID worker, WorkerEvent event)
{
    const QPointer<KnowledgeService> knowledge = m_knowledge;
    // Null for an event of any other kind, which makes this step a no-op on turns that do not
    // finish a task.
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (knowledge && finished)
        co_await knowledge->foldFinishedRun(worker, finished->success, finished->summary);
    co_return false;
}

} // namespace quillmar::runtime
