#pragma once
// The knowledge fold's step of the end-of-turn chain: runs while the knowledge service lives
// and never ends the chain.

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

} // namespace quillmar::runtime
