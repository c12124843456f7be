#pragma once
// The steps of the end-of-turn chain the conversations own: the finished turn's exchange
// handed to memory curation, the nudge for missing deliverables, the plan's hand-off to its
// next step, and the worker's next queued prompt sent. Each runs while the messaging service
// lives; only a nudge that went out ends the chain (the worker is about to take another turn).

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

class AutoContinueStep final : public ITurnEndStep {
public:
    explicit AutoContinueStep(MessagingService* messaging) : m_messaging(messaging) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<MessagingService> m_messaging;
};

class PlanAdvanceStep final : public ITurnEndStep {
public:
    explicit PlanAdvanceStep(MessagingService* messaging) : m_messaging(messaging) {}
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
