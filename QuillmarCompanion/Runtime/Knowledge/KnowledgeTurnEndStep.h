#pragma once
// The knowledge service's steps of the end-of-turn chain: they run while the service lives
// and never end the chain.

#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"

#include <QPointer>

namespace quillmar::runtime {

class KnowledgeService;

class KnowledgeFoldStep final : public ITurnEndStep {
public:
    explicit KnowledgeFoldStep(KnowledgeService* knowledge) : m_knowledge(knowledge) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<KnowledgeService> m_knowledge;
};

// The run-report fold's step: a finished task's reports kept as knowledge of its solution.
class RunReportFoldStep final : public ITurnEndStep {
public:
    explicit RunReportFoldStep(KnowledgeService* knowledge) : m_knowledge(knowledge) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<KnowledgeService> m_knowledge;
};

} // namespace quillmar::runtime
