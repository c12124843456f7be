/*
 * Puts a framework adapter behind the runtime's port by forwarding each call to it. The
 * asynchronous methods are plain functions that hand a copy of the shared pointer to a free
 * coroutine, so a suspended call depends on its own frame and not on the attachment object. Policy
 * input and the event stream are passed through directly, and a final lookup finds the pending
 * automation output by the adapter's concrete type.
 */
#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"

#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Framework/ExternalWorker.h"

namespace quillmar::runtime {

namespace {

// Each call keeps the adapter alive until its task ends, also when the attachment is dropped
// while it is suspended.
QCoro::Task<> sendTo(std::shared_ptr<adapters::AgentAdapter> agent, QString prompt)
{
    // Awaited here instead of returned: a plain forwarding function would give up its pointer on
    // return, while the adapter's task may still be running.
    co_await agent->send(std::move(prompt));
}

QCoro::Task<> handleBy(std::shared_ptr<adapters::AgentAdapter> agent, WorkerCommand command)
{
    co_await agent->handle(std::move(command));
}

QCoro::Task<> stopOf(std::shared_ptr<adapters::AgentAdapter> agent)
{
    co_await agent->stop();
}

QCoro::Task<> releaseOf(std::shared_ptr<adapters::AgentAdapter> agent)
{
    co_await agent->release();
}

QCoro::Task<RuntimeHealth> healthOf(std::shared_ptr<adapters::AgentAdapter> agent)
{
    co_return co_await agent->health();
}

QCoro::Task<> resolveBy(std::shared_ptr<adapters::AgentAdapter> agent, ApprovalDecision decision)
{
    co_await agent->resolveApproval(std::move(decision));
}

} // namespace

// The name is read through `m_agent`, not the parameter, which has been moved from by then. This
// relies on `m_agent` being declared before `m_name`, and on a non-null adapter.
AttachedAgent::AttachedAgent(std::shared_ptr<adapters::AgentAdapter> agent)
    : m_agent(std::move(agent)), m_name(m_agent->manifest().name)
{
}

QCoro::Task<> AttachedAgent::send(QString prompt)
{
    return sendTo(m_agent, std::move(prompt));
}

QCoro::Task<> AttachedAgent::handle(WorkerCommand command)
{
    return handleBy(m_agent, std::move(command));
}

QCoro::Task<> AttachedAgent::stop()
{
    return stopOf(m_agent);
}

QCoro::Task<> AttachedAgent::release()
{
    return releaseOf(m_agent);
}

QCoro::Task<RuntimeHealth> AttachedAgent::health()
{
    return healthOf(m_agent);
}

QCoro::Task<> AttachedAgent::resolveApproval(ApprovalDecision decision)
{
    return resolveBy(m_agent, std::move(decision));
}

std::optional<adapters::PolicyInput> AttachedAgent::policyInput(const QUuid& requestID) const
{
    return m_agent->policyInput(requestID);
}

std::shared_ptr<adapters::WorkerEventStream> AttachedAgent::events() const
{
    return m_agent->events();
}

std::optional<QString> takePendingAutomationOutput(IAgentAdapter* attached)
{
    if (!attached)
        return std::nullopt;
    // The first matching type decides: a source that has no output ends the search, and the worker
    // behind it is not asked.
    if (auto* source = dynamic_cast<AutomationOutputSource*>(attached))
        return source->takePendingAutomationOutput();
    if (const std::shared_ptr<adapters::AgentAdapter> agent = attached->agent()) {
        if (auto* external = dynamic_cast<adapters::ExternalWorker*>(agent.get()))
            return external->takePendingAutomationOutput();
    }
    return std::nullopt;
}

} // namespace quillmar::runtime
