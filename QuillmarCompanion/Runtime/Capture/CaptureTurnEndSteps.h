#pragma once
// The end-of-turn chain's steps the outbox owns: the worker's outbox scan, through the
// runtime's outbox surfacing, and the copy of deliverables left in the case's work tree, while
// the capture outbox service lives. Neither ends the chain.

#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"
#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class OutboxScanStep final : public ITurnEndStep {
public:
    explicit OutboxScanStep(std::shared_ptr<IOutboxSurfacing> surfacing) : m_surfacing(std::move(surfacing)) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    std::shared_ptr<IOutboxSurfacing> m_surfacing;
};

class CaptureOutboxService;

class DeliverablesCopyStep final : public ITurnEndStep {
public:
    explicit DeliverablesCopyStep(CaptureOutboxService* capture) : m_capture(capture) {}
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<CaptureOutboxService> m_capture;
};

} // namespace quillmar::runtime
