#pragma once
// Drives one Codex worker: runs "codex app-server" in the worker's folder and talks to it in
// JSON lines over the child's standard input and output ("initialize", "initialized",
// "thread/start", then one "turn/start" per prompt), answers the agent's approvals with the
// user's decisions and turns what it reports into events, approvals and chat messages
// through `CodexStreamTranslator`. The child gets this process's environment unchanged.
//
// Where this adapter is stricter than a plain client:
// - the MCP servers of the folder's ".codex/config.toml" reach the command line only when
//   the owner admitted them (`setAdmittedMCPServers`), with ids and keys of letters, digits,
//   "_" and "-" only and no value that spans lines; the rest is left out and logged by name;
// - a request of the agent that is not an approval is answered "Method not found", so the
//   agent never waits on it for good;
// - an exit that follows the user's interrupt before any turn is no crash.
//
// Thread safety: one mutex guards every field (the adapter's state queue). Reader and exit
// threads of the child call in; no callback, event yield or pipe write happens under it.

#include "adapters/Codex/CodexStreamTranslator.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Framework/AgentProcess.h"
#include "models/Catalog/MCPServerResolution.h"
#include "models/Foundation/Clock.h"

#include <QHash>
#include <qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::codex {

class CodexCLIAdapter final : public adapters::AgentAdapter, public std::enable_shared_from_this<CodexCLIAdapter> {
public:
    static constexpr AgentProvider kProvider = AgentProvider::codexCLI;
    static inline const QString kManifestID = QStringLiteral("com.openai.codex-cli");
    static inline const QString kHomepage = QStringLiteral("https://github.com/openai/codex");
    // Replaces every outgoing line when set (for tests).
    using OutputSink = std::function<void(const QByteArray& line)>;

    [[nodiscard]] static std::shared_ptr<CodexCLIAdapter> create(const Clock& clock = SystemClock::shared(),
                                                                 adapters::AgentProcessSettings processSettings = {});
    ~CodexCLIAdapter() override;

    // Set before `start`.
    void setOnApprovalRequest(adapters::ApprovalRequestHandler handler);
    void setOnChatMessage(adapters::ChatMessageHandler handler);
    // The MCP servers the owner admitted for this worker; none by default.
    void setAdmittedMCPServers(QList<MCPServerLaunch> servers);
    void setOutputSink(OutputSink sink);
    // Replaces the child's running state in `health` when set.
    void setLiveness(std::optional<bool> alive);

    // --- AgentAdapter
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    [[nodiscard]] std::shared_ptr<adapters::WorkerEventStream> events() const override { return m_events; }
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    QCoro::Task<> stop() override;

    // Handles one complete line of the agent's output, as the reader thread does.
    void receiveLine(const QByteArray& line);
    // Starts a turn for `prompt` (throws `notAttached` without a thread).
    void startTurn(const QString& prompt);
    // The uncut command of a pending approval, for the runtime's policy check.
    [[nodiscard]] std::optional<QString> policyInput(const QUuid& requestID) const;

    // The "-c" pairs for the admitted servers among the tables of the folder's
    // ".codex/config.toml"; none when the file cannot be read.
    [[nodiscard]] static QStringList mcpOverrides(const QString& folder, const QList<MCPServerLaunch>& admitted);

    // --- Discovery (static).
    // "/opt/homebrew/bin/codex", "/usr/local/bin/codex", then, with HOME set,
    // "$HOME/.cargo/bin/codex" and "$HOME/.local/bin/codex".
    [[nodiscard]] static QStringList fixedCandidates();
    [[nodiscard]] static QCoro::Task<std::optional<QString>> findOnPath();
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path);
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

private:
    struct PendingApproval {
        CodexStreamTranslator::RPCID rpcID;
        QString method;
        std::optional<QString> policyInput;
    };

    CodexCLIAdapter(const Clock& clock, adapters::AgentProcessSettings processSettings);

    void handleResponse(const QByteArray& line);
    void openThread();
    void threadOpened(const QString& threadID);
    void processExited(const adapters::AgentExit& exit);
    void dispatch(const QList<CodexStreamTranslator::Output>& outputs);
    void emitKind(WorkerEventKind kind);
    void sendMessage(const QJsonObject& message);
    void writeLine(const QByteArray& bytes);
    [[nodiscard]] bool queueUnlessThread(const QString& prompt);

    const Clock& m_clock;
    adapters::AdapterCallbacks m_callbacks;
    const std::shared_ptr<adapters::WorkerEventStream> m_events = std::make_shared<adapters::WorkerEventStream>();
    adapters::AgentProcess m_process;

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;
    std::optional<TaskID> m_currentTaskID;
    CodexStreamTranslator::SessionState m_sessionState;
    QHash<QUuid, PendingApproval> m_pendingApprovals;
    std::optional<QString> m_discoveredVersion;
    bool m_crashed = false;
    bool m_detaching = false;
    bool m_interrupted = false;
    bool m_midTask = false;
    bool m_handshakeComplete = false;
    std::optional<QString> m_threadID;
    std::optional<QString> m_currentTurnID;
    QStringList m_pendingPrompts;
    qint64 m_nextRequestID = 2;
    std::optional<QString> m_workingDirectoryPath;
    QList<MCPServerLaunch> m_admittedMCPServers;
    OutputSink m_outputSink;
    std::optional<bool> m_liveness;
};

} // namespace quillmar::codex
