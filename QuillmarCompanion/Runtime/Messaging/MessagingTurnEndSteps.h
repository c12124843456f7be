#pragma once
// The two steps of the end-of-turn chain the conversations own: the finished turn's exchange
// handed to memory curation, and the worker's next queued prompt sent. Each runs while the
// messaging service lives and never ends the chain.

#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"

#include <QPointer>

namespace quillmar::runtime {

class MessagingService;

class TurnMemoryStep final : public ITurnEndStep {
public:
    explicit TurnMemoryStep(MessagingService* messaging) : m_messaging(messaging) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<MessagingService> m_messaging;
};

class QueuedPromptStep final : public ITurnEndStep {
public:
    explicit QueuedPromptStep(MessagingService* messaging) : m_messaging(messaging) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<MessagingService> m_messaging;
};

} // namespace quillmar::runtime
