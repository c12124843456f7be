#pragma once
// Attached agents that do nothing: one that answers its name and, when given one, the framework
// adapter behind it (a test's agent that looks at one call derives from it and overrides that
// call); one that is also its worker's own terminal, keeping the output handler the hub gives it
// and counting the brakes put on it. And a worker as the ingest gateway hands it over.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"

#include "adapters/Framework/ExternalWorker.h"
#include "adapters/Terminal/TerminalDriver.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::runtime::tests {

class StubAgent : public IAgentAdapter {
public:
    // Named "Stub".
    StubAgent();
    explicit StubAgent(QString name, std::shared_ptr<adapters::AgentAdapter> agent = nullptr);
    ~StubAgent() override;

    QString name() const override;
    QCoro::Task<> send(QString) override;
    QCoro::Task<> handle(WorkerCommand) override;
    QCoro::Task<> stop() override;
    QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> resolveApproval(ApprovalDecision) override;
    std::optional<adapters::PolicyInput> policyInput(const QUuid&) const override;
    std::shared_ptr<adapters::WorkerEventStream> events() const override;
    std::shared_ptr<adapters::AgentAdapter> agent() const override;

private:
    QString m_name;
    std::shared_ptr<adapters::AgentAdapter> m_agent;
};

class StubTerminalAgent final : public IAgentAdapter, public terminal::TerminalDriver {
public:
    // Named `name`, its terminal at `root` on the backend `backend`.
    StubTerminalAgent(QString name, std::optional<QString> root, QString backend);
    ~StubTerminalAgent() override;

    QString name() const override;
    QCoro::Task<> send(QString) override;
    QCoro::Task<> handle(WorkerCommand) override;
    QCoro::Task<> stop() override;
    QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> resolveApproval(ApprovalDecision) override;
    std::optional<adapters::PolicyInput> policyInput(const QUuid&) const override;
    std::shared_ptr<adapters::WorkerEventStream> events() const override;
    std::shared_ptr<adapters::AgentAdapter> agent() const override;

    // Kept in `output`.
    void setOnOutput(OutputHandler handler) override;
    void startTerminal() override;
    void writeInput(QByteArray) override;
    void resize(qint64, qint64) override;
    QCoro::Task<QList<TerminalChunk>> replay() override;
    std::optional<QString> rootDirectory() const override;
    QString backendLabel() const override;
    // Counted in `pauses` and `resumes`.
    void pauseOutput() override;
    void resumeOutput() override;

    std::optional<QString> root;
    OutputHandler output;
    int pauses = 0;
    int resumes = 0;

private:
    QString m_name;
    QString m_backend;
};

// A worker behind the ingest gateway: its events on a stream the runtime's pump reads (ended
// by `stop`), the result text it sent kept for the runtime to take once, the prompts put to it
// through its handle kept in order.
class GatewayWorker final : public adapters::ExternalWorker {
public:
    explicit GatewayWorker(WorkerID id);
    ~GatewayWorker() override;

    AgentProvider provider() const override;
    RuntimeManifest manifest() const override;
    QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> start(Worker, QString) override;
    std::shared_ptr<adapters::WorkerEventStream> events() const override;
    QCoro::Task<> handle(WorkerCommand) override;
    QCoro::Task<> send(QString) override;
    QCoro::Task<> resolveApproval(ApprovalDecision) override;
    QCoro::Task<> stop() override;
    WorkerID workerID() const override;
    QCoro::Task<> sendPrompt(QString) override;
    std::optional<QString> takePendingAutomationOutput() override;

    std::shared_ptr<adapters::WorkerEventStream> stream;
    std::optional<QString> output;
    QStringList prompts;

private:
    WorkerID m_id;
};

} // namespace quillmar::runtime::tests
