#pragma once
// The adapter that drives one started worker's agent runtime, as the runtime holds it in its
// record of attached workers: everything supervision asks of it. The attach step wraps the
// adapter framework's adapter in it (`AttachedAgent`); each attachment gets its own object,
// so a worker attached again holds a different one.

#include "adapters/Framework/PolicyInput.h"
#include "models/Approvals/ApprovalDecision.h"
#include "models/Workers/RuntimeHealth.h"
#include "protocol/Messages/WorkerCommand.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace quillmar::adapters {
class AgentAdapter;
class WorkerEventStream;
} // namespace quillmar::adapters

namespace quillmar::runtime {

class IAgentAdapter {
public:
    virtual ~IAgentAdapter() = default;
    // The runtime's name from its manifest ("Claude Code").
    [[nodiscard]] virtual QString name() const = 0;
    // Puts a prompt to the agent as the user's next turn; throws when it was not delivered.
    virtual QCoro::Task<> send(QString prompt) = 0;
    // Carries out a verb the phone sent for this worker (status, pause, stop …); may throw.
    virtual QCoro::Task<> handle(WorkerCommand command) = 0;
    // Detaches from the worker, ends its agent and finishes the event stream; never throws.
    virtual QCoro::Task<> stop() = 0;
    // The program is quitting: as `stop`, but an agent that outlives the program keeps running.
    virtual QCoro::Task<> release() { return stop(); }
    // The agent's health now; never throws.
    [[nodiscard]] virtual QCoro::Task<RuntimeHealth> health() = 0;
    // Answers a request the agent waits on; may throw.
    virtual QCoro::Task<> resolveApproval(ApprovalDecision decision) = 0;
    // What the policy judges of a pending request; none when the adapter keeps nothing for it.
    [[nodiscard]] virtual std::optional<adapters::PolicyInput> policyInput(const QUuid& requestID) const = 0;
    // The agent's event stream, the same on every read; none for an adapter without one.
    [[nodiscard]] virtual std::shared_ptr<adapters::WorkerEventStream> events() const = 0;
    // The framework adapter behind this one, for the other roles it may play (a terminal's
    // file host); none when there is none.
    [[nodiscard]] virtual std::shared_ptr<adapters::AgentAdapter> agent() const = 0;
};

} // namespace quillmar::runtime
