#pragma once
// The runtime's side of one attachment: a framework adapter behind the runtime's adapter
// port, with its manifest's name read once. One object per attachment, so the event pump of
// an older attachment can tell that a worker was attached again.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"

#include <QString>

#include <memory>
#include <optional>

namespace quillmar::runtime {

class AttachedAgent final : public IAgentAdapter {
public:
    explicit AttachedAgent(std::shared_ptr<adapters::AgentAdapter> agent);

    [[nodiscard]] QString name() const override { return m_name; }
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> release() override;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    [[nodiscard]] std::optional<adapters::PolicyInput> policyInput(const QUuid& requestID) const override;
    [[nodiscard]] std::shared_ptr<adapters::WorkerEventStream> events() const override;
    [[nodiscard]] std::shared_ptr<adapters::AgentAdapter> agent() const override { return m_agent; }

private:
    const std::shared_ptr<adapters::AgentAdapter> m_agent;
    const QString m_name;
};

// The result text an automation run left with the attached worker, taken once: the output the
// attached adapter keeps itself, or, for a worker behind the ingest gateway, the one its handle
// received; none for any other worker.
[[nodiscard]] std::optional<QString> takePendingAutomationOutput(IAgentAdapter* attached);

} // namespace quillmar::runtime
