/*
 * Provides agents whose commands finish at once without effect, so a test can attach a worker with
 * no real process behind it. The two stubs report unknown health and have no event stream, while
 * the gateway worker reports idle and holds a real stream that lasts until `stop` ends it. What a
 * test needs to see or drive is in public fields: the terminal's output handler and pause counts,
 * and the gateway worker's stream, prompts and pending output.
 */
#include "RecordingAgents.h"

#include "adapters/Framework/WorkerEventStream.h"

#include <utility>

namespace quillmar::runtime::tests {

StubAgent::StubAgent() : StubAgent(QStringLiteral("Stub")) {}

// `agent` may be null, its default, and `agent()` then returns null as well.
StubAgent::StubAgent(QString name, std::shared_ptr<adapters::AgentAdapter> agent)
    : m_name(std::move(name)), m_agent(std::move(agent))
{
}

StubAgent::~StubAgent() = default;

QString StubAgent::name() const
{
    return m_name;
}

QCoro::Task<> StubAgent::send(QString)
{
    co_return;
}

QCoro::Task<> StubAgent::handle(WorkerCommand)
{
    co_return;
}

QCoro::Task<> StubAgent::stop()
{
    co_return;
}

QCoro::Task<RuntimeHealth> StubAgent::health()
{
    co_return RuntimeHealth::unknown;
}

QCoro::Task<> StubAgent::resolveApproval(ApprovalDecision)
{
    co_return;
}

std::optional<adapters::PolicyInput> StubAgent::policyInput(const QUuid&) const
{
    return std::nullopt;
}

std::shared_ptr<adapters::WorkerEventStream> StubAgent::events() const
{
    // No stream exists for this agent, so a test that needs events must override this call or use
    // `GatewayWorker`.
    return nullptr;
}

std::shared_ptr<adapters::AgentAdapter> StubAgent::agent() const
{
    return m_agent;
}

StubTerminalAgent::StubTerminalAgent(QString name, std::optional<QString> root, QString backend)
    : root(std::move(root)), m_name(std::move(name)), m_backend(std::move(backend))
{
}

StubTerminalAgent::~StubTerminalAgent() = default;

QString StubTerminalAgent::name() const
{
    return m_name;
}

QCoro::Task<> StubTerminalAgent::send(QString)
{
    co_return;
}

QCoro::Task<> StubTerminalAgent::handle(WorkerCommand)
{
    co_return;
}

QCoro::Task<> StubTerminalAgent::stop()
{
    co_return;
}

QCoro::Task<RuntimeHealth> StubTerminalAgent::health()
{
    co_return RuntimeHealth::unknown;
}

QCoro::Task<> StubTerminalAgent::resolveApproval(ApprovalDecision)
{
    co_return;
}

std::optional<adapters::PolicyInput> StubTerminalAgent::policyInput(const QUuid&) const
{
    return std::nullopt;
}

std::shared_ptr<adapters::WorkerEventStream> StubTerminalAgent::events() const
{
    return nullptr;
}

std::shared_ptr<adapters::AgentAdapter> StubTerminalAgent::agent() const
{
    return nullptr;
}

void StubTerminalAgent::setOnOutput(OutputHandler handler)
{
    // The handler is stored and never called by this class; a test calls `output` itself to play
    // the terminal printing something. Setting a handler again replaces the last one.
    output = std::move(handler);
}

void StubTerminalAgent::startTerminal() {}

void StubTerminalAgent::writeInput(QByteArray) {}

void StubTerminalAgent::resize(qint64, qint64) {}

QCoro::Task<QList<TerminalChunk>> StubTerminalAgent::replay()
{
    // An empty history, whatever the test has sent through `output`.
    co_return QList<TerminalChunk>{};
}

std::optional<QString> StubTerminalAgent::rootDirectory() const
{
    return root;
}

QString StubTerminalAgent::backendLabel() const
{
    return m_backend;
}

void StubTerminalAgent::pauseOutput()
{
    // Pauses and resumes are counted apart and nothing is really held back. Two pauses and one
    // resume leave 2 and 1, so a test can check that they balance.
    ++pauses;
}

void StubTerminalAgent::resumeOutput()
{
    ++resumes;
}

// The stream is made here so that `events()` has one to give before `start` is called. Each caller
// shares that same stream, and what a test puts into `stream` reaches whoever reads it.
GatewayWorker::GatewayWorker(WorkerID id) : stream(std::make_shared<adapters::WorkerEventStream>()), m_id(id) {}

GatewayWorker::~GatewayWorker() = default;

AgentProvider GatewayWorker::provider() const
{
    return AgentProvider::external;
}

RuntimeManifest GatewayWorker::manifest() const
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("test.gateway");
    manifest.name = QStringLiteral("Gateway");
    manifest.provider = AgentProvider::external;
    return manifest;
}

QCoro::Task<RuntimeHealth> GatewayWorker::health()
{
    co_return RuntimeHealth::idle;
}

QCoro::Task<> GatewayWorker::start(Worker, QString)
{
    co_return;
}

std::shared_ptr<adapters::WorkerEventStream> GatewayWorker::events() const
{
    return stream;
}

QCoro::Task<> GatewayWorker::handle(WorkerCommand)
{
    co_return;
}

QCoro::Task<> GatewayWorker::send(QString)
{
    co_return;
}

QCoro::Task<> GatewayWorker::resolveApproval(ApprovalDecision)
{
    co_return;
}

QCoro::Task<> GatewayWorker::stop()
{
    // Ends the stream so that a reader waiting on it can finish. The pointer is kept, so
    // `events()` still returns the ended stream afterwards.
    stream->finish();
    co_return;
}

WorkerID GatewayWorker::workerID() const
{
    return m_id;
}

QCoro::Task<> GatewayWorker::sendPrompt(QString text)
{
    // Kept apart from `send`, which drops its text, so `prompts` shows just what came through this
    // call.
    prompts.append(std::move(text));
    co_return;
}

std::optional<QString> GatewayWorker::takePendingAutomationOutput()
{
    // The exchange empties `output` as it hands the text over, so a second take gives none until
    // the test sets it again. Moving out of the optional alone would leave it holding a value.
    return std::exchange(output, std::nullopt);
}

} // namespace quillmar::runtime::tests
