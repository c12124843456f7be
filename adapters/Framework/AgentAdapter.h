#pragma once
// The one interface through which the runtime drives any worker runtime. Its ten
// requirements, in this order: `provider` and `discover` (static: the concept below checks
// them), `manifest`, `health`, `start`, `events`, `handle`, `send`, `resolveApproval`, `stop`.
//
// How the runtime uses an adapter: it creates the concrete adapter, sets its extra
// environment and its two callbacks, reads `manifest`, calls `start`, reads `events` once and
// pumps the stream until it ends, forwards prompts, commands and decisions, polls `health`,
// and finally calls `stop`, after which the stream is finished and the adapter is not used
// again. `health` and `stop` never fail; the others throw `AdapterError` (or the error of a
// component the adapter uses).
//
// The callbacks run on the adapter's reader thread, not the caller's; a handler may call
// `resolveApproval` at once. `onApprovalRequest` comes after the adapter has stored what it
// needs to answer and after it has emitted `needsApproval`.
//
// Besides the ten, `policyInput` answers what the policy check judges of a request the
// adapter is still waiting on: the uncut input the card's detail only previews.

#include "adapters/Framework/AdapterCallbacks.h"
#include "adapters/Framework/DiscoveredAgent.h"
#include "adapters/Framework/PolicyInput.h"
#include "adapters/Framework/WorkerEventStream.h"
#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/RuntimeHealth.h"
#include "models/Workers/RuntimeManifest.h"
#include "models/Workers/Worker.h"
#include "protocol/Messages/WorkerCommand.h"

#include <qcorotask.h>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::adapters {

class AgentAdapter {
public:
    virtual ~AgentAdapter() = default;

    // 1: the provider this adapter serves (also as the static `kProvider`).
    [[nodiscard]] virtual AgentProvider provider() const = 0;
    // 3
    [[nodiscard]] virtual RuntimeManifest manifest() const = 0;
    // 4
    [[nodiscard]] virtual QCoro::Task<RuntimeHealth> health() = 0;
    // 5: attaches to the worker and launches the agent in `folder`.
    virtual QCoro::Task<> start(Worker worker, QString folder) = 0;
    // 6: the same stream on every read.
    [[nodiscard]] virtual std::shared_ptr<WorkerEventStream> events() const = 0;
    // 7
    virtual QCoro::Task<> handle(WorkerCommand command) = 0;
    // 8
    virtual QCoro::Task<> send(QString prompt) = 0;
    // 9
    virtual QCoro::Task<> resolveApproval(ApprovalDecision decision) = 0;
    // 10: ends the agent and finishes the stream.
    virtual QCoro::Task<> stop() = 0;
    // The program is quitting: the same as `stop`, except that an agent kept running outside
    // the program (a pane of the terminal-session server) is left running there.
    virtual QCoro::Task<> release() { return stop(); }

    // What the policy judges of the pending request `requestID`; none when the adapter keeps
    // nothing for it (or raises no requests). Any thread.
    [[nodiscard]] virtual std::optional<PolicyInput> policyInput(const QUuid& requestID) const
    {
        Q_UNUSED(requestID);
        return std::nullopt;
    }

    // The process the adapter runs on this computer while it runs (the agent program, a
    // terminal's shell); what it and its descendants listen on is the worker's. None for an
    // adapter that runs nothing here. Main thread.
    [[nodiscard]] virtual std::optional<qint64> processID() const { return std::nullopt; }
};

// A concrete adapter kind: an `AgentAdapter` with the two static requirements.
template <typename T>
concept AgentAdapterKind = std::derived_from<T, AgentAdapter> && requires {
    { T::kProvider } -> std::convertible_to<AgentProvider>;
    { T::discover() } -> std::same_as<QCoro::Task<std::optional<DiscoveredAgent>>>;
};

} // namespace quillmar::adapters
