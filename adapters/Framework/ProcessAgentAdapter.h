#pragma once
// What the adapters that run their agent as a child of their own and read its output lines
// share: the child, the state lock with the fields every such adapter keeps, the launch with
// its reader and exit handlers bound weakly, the publishing of events and of a translator's
// outputs, the writing of lines, `health`, `stop`, and the report of the child's exit.
//
// - `health`: unknown without a worker; the child counts as alive when the injected liveness
//   says so or, without one, when it runs; the rest as `adapterHealth`.
// - `stop`: marks the adapter as detaching, stops the child's group, finishes the stream.
// - The exit: a non-zero status while neither stopping nor interrupted by the user is a
//   crash; prompts still waiting are reported undelivered in an `error` event (not while
//   stopping), then `idle`, and the stream finishes.
//
// Thread safety: `m_mutex` guards every field here and the derived adapter's own. Reader and
// exit threads of the child call in; no callback, event yield or pipe write happens under it.

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AdapterLogging.h"
#include "adapters/Framework/AgentAdapterBase.h"
#include "adapters/Framework/AgentProcess.h"
#include "adapters/Framework/TranslatorOutput.h"
#include "models/Catalog/MCPServerResolution.h"

#include <QJsonObject>
#include <QMap>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmar::adapters {

class ProcessAgentAdapter : public AgentAdapterBase, public std::enable_shared_from_this<ProcessAgentAdapter> {
public:
    // Replaces every outgoing line when set (for tests).
    using OutputSink = std::function<void(const QByteArray& line)>;
    // How many characters of a prompt title the task it starts.
    static constexpr qsizetype kPromptTitleCharacters = 80;

    ~ProcessAgentAdapter() override = default;

    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    // The agent's child while it runs.
    [[nodiscard]] std::optional<qint64> processID() const override;
    // Sends the prompt when the agent is ready for it; else it waits for `conversationOpened`.
    QCoro::Task<> send(QString prompt) final;
    QCoro::Task<> stop() override;

    // Handles one complete line of the agent's output, as the reader thread does.
    virtual void receiveLine(const QByteArray& line) = 0;

protected:
    // `program` names the child in the exit's log line.
    ProcessAgentAdapter(const Clock& clock, AgentProcessSettings processSettings, LogCategory logCategory,
                        const char* program);

    // Each adapter makes public the ones it offers.
    void setExtraEnvironment(QMap<QString, QString> environment);
    // The MCP servers the owner admitted for this worker; none by default.
    void setAdmittedMCPServers(QList<MCPServerLaunch> servers);
    void setOutputSink(OutputSink sink);
    // Replaces the child's running state in `health` when set.
    void setLiveness(std::optional<bool> alive);

    // Under the lock: whether the protocol session is ready; none for an agent without a
    // handshake.
    [[nodiscard]] virtual std::optional<bool> readyLocked() const { return std::nullopt; }
    // Under the lock: whether a prompt can be sent now rather than wait in `m_pendingPrompts`.
    [[nodiscard]] virtual bool acceptsPromptsLocked() const { return true; }
    // Whether an event outside any task is dropped rather than published.
    [[nodiscard]] virtual bool eventsNeedTask() const { return false; }
    // Called once the exit is logged, before it is reported.
    virtual void exited() {}

    // Launches the child: its lines go to `receiveLine`, its exit to `handleTermination`
    // (while the adapter lives). False when it cannot be started.
    [[nodiscard]] bool launchAgent(const AgentLaunch& launch);
    void handleTermination(const AgentExit& exit);
    [[nodiscard]] bool isAttached() const;

    // True when the agent is ready for the prompt; else it was queued.
    bool queueUnlessReady(const QString& prompt);
    // Writes the prompt to the ready agent and starts its task.
    virtual void sendPrompt(const QString& prompt) = 0;
    // Stores the id of the conversation the agent opened and sends the prompts that waited
    // for it, in order; as for the caller of `send`, a failed write loses the prompt with the
    // pipe.
    void conversationOpened(const QString& conversationID);
    // Under the lock, for a prompt about to be sent: the conversation's id, a new current task,
    // and the prompt's request id; `notAttached` while no conversation is open.
    [[nodiscard]] std::pair<QString, qint64> startTurnLocked();

    // The outputs of one line, translated under the lock in the attached worker's context;
    // none without a worker.
    template <typename Translator>
    [[nodiscard]] QList<typename Translator::Output> translateLine(const QByteArray& line,
                                                                   typename Translator::SessionState& state)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return {};
        const TranslationContext context{m_worker->id, m_currentTaskID};
        return Translator::translate(QByteArrayView(line), context, state, m_clock.now());
    }

    // Publishes outputs in order: events on the stream, approvals (after `remember` kept what
    // is needed to answer, and `needsApproval` is emitted) and chat messages to the callbacks.
    template <typename Approval, typename Remember>
    void dispatchOutputs(const QList<TranslatorOutput<Approval>>& outputs, Remember remember)
    {
        using Output = TranslatorOutput<Approval>;
        for (const Output& output : outputs) {
            if (const auto* event = output.template as<typename Output::Event>()) {
                emitKind(event->kind);
            } else if (const auto* approval = output.template as<Approval>()) {
                remember(*approval);
                emitKind(WorkerEventKind::needsApproval(approval->request.id));
                m_callbacks.approvalRequested(approval->request);
            } else if (const auto* chat = output.template as<typename Output::Chat>()) {
                m_callbacks.chatMessage(chat->message);
            }
        }
    }

    // Publishes an event of the current task; keeps `m_midTask` in step.
    void emitKind(WorkerEventKind kind);
    // `startedTask`, titled with the prompt's start.
    void emitTaskStarted(const QString& prompt);
    // The prompt commands go to `send`, pause and resume to the child's group: true when
    // `kind` was one of them.
    QCoro::Task<bool> promptOrPause(WorkerCommand::Kind kind);

    // One line to the output sink, or else to the child; `notAttached` when it is not running.
    void writeLine(const QByteArray& bytes);
    // The message as one line of canonical JSON; `writeFailed` when it cannot be encoded.
    void writeJson(const QJsonObject& message);

    [[nodiscard]] std::optional<QString> discoveredVersion() const;

    AgentProcess m_process;

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;
    std::optional<TaskID> m_currentTaskID;
    std::optional<QString> m_discoveredVersion;
    bool m_crashed = false;
    bool m_detaching = false;
    // The user interrupted the agent before it was ready: its exit is no crash.
    bool m_interrupted = false;
    bool m_midTask = false;
    QStringList m_pendingPrompts;
    // The agent's conversation prompts go to, once it opened one (a protocol session or
    // thread).
    std::optional<QString> m_conversationID;
    // The next request id of a protocol that numbers them (0 and 1 go to the handshake).
    qint64 m_nextRequestID = 2;
    QMap<QString, QString> m_extraEnvironment;
    QList<MCPServerLaunch> m_admittedMCPServers;

private:
    const LogCategory m_logCategory;
    const char* const m_program;
    OutputSink m_outputSink;
    std::optional<bool> m_liveness;
};

} // namespace quillmar::adapters
