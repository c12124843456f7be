#pragma once
// Drives one Codex worker: runs "codex app-server" in the worker's folder and talks to it in
// JSON lines over the child's standard input and output ("initialize", "initialized",
// "thread/start", then one "turn/start" per prompt), answers the agent's approvals with the
// user's decisions and turns what it reports into events, approvals and chat messages
// through `CodexStreamTranslator`. The child gets this process's environment, with the
// admitted MCP servers' environment entries and headers laid over it.
//
// Where this adapter is stricter than a plain client:
// - the MCP servers of the folder's ".codex/config.toml" reach the command line only when
//   the owner admitted them (`setAdmittedMCPServers`), with ids and keys of letters, digits,
//   "_" and "-" only and no value that spans lines; the rest is left out and logged by name;
//   their environment entries and headers travel in codex's environment, never in its
//   arguments;
// - a request of the agent that is not an approval is answered "Method not found", so the
//   agent never waits on it for good;
// - an exit that follows the user's interrupt before any turn is no crash;
// - a base URL set for OpenAI ("OPENAI_BASE_URL", which codex itself does not read) becomes
//   the model provider of a configuration home of the worker's own ("CODEX_HOME", a private
//   folder that lives as long as the adapter), never the user's "~/.codex";
// - codex waits on a server it cannot connect to without end ("Reconnecting... waiting for
//   network", no attempt count): after `kReconnectLimit` such waits in one turn the turn is
//   interrupted and ends failed with the reason.
//
// Thread safety: as `ProcessAgentAdapter` (its mutex is the adapter's state queue).

#include "adapters/Codex/CodexStreamTranslator.h"
#include "adapters/Framework/PendingApprovals.h"
#include "adapters/Framework/ProcessAgentAdapter.h"

#include <qcorotask.h>

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quillmar::codex {

class CodexCLIAdapter final : public adapters::ProcessAgentAdapter {
public:
    static constexpr AgentProvider kProvider = AgentProvider::codexCLI;
    static inline const QString kManifestID = QStringLiteral("com.openai.codex-cli");
    static inline const QString kHomepage = QStringLiteral("https://github.com/openai/codex");

    [[nodiscard]] static std::shared_ptr<CodexCLIAdapter> create(const Clock& clock = SystemClock::shared(),
                                                                 adapters::AgentProcessSettings processSettings = {});
    ~CodexCLIAdapter() override;

    // Set before `start`.
    using ProcessAgentAdapter::setAdmittedMCPServers;
    // Laid over this process's environment; the admitted servers' variables win over it.
    using ProcessAgentAdapter::setExtraEnvironment;
    using ProcessAgentAdapter::setLiveness;
    using ProcessAgentAdapter::setOutputSink;
    // The waits on an unreachable server a turn is given before it ends failed.
    static constexpr int kReconnectLimit = 4;
    void setReconnectLimit(int limit);

    // --- AgentAdapter (`events`, `health` and `stop` as every child-running adapter)
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;

    void receiveLine(const QByteArray& line) override;
    // Starts a turn for `prompt` (throws `notAttached` without a thread).
    void startTurn(const QString& prompt);
    // The uncut command of a pending approval, for the runtime's policy check.
    [[nodiscard]] std::optional<adapters::PolicyInput> policyInput(const QUuid& requestID) const override;

    // The "-c" pairs for the admitted servers among the tables of the folder's
    // ".codex/config.toml", and the variables laid over codex's environment that carry
    // their environment entries and headers; none when the file cannot be read.
    struct MCPOverrides {
        QStringList arguments;
        QMap<QString, QString> environment;
    };
    [[nodiscard]] static MCPOverrides mcpOverrides(const QString& folder, const QList<MCPServerLaunch>& admitted);

    // The "config.toml" that makes the server of "OPENAI_BASE_URL" in `environment` codex's
    // model provider (its key from "OPENAI_API_KEY" when that is set, bounded retries, no
    // WebSocket); none without an http or https base URL.
    [[nodiscard]] static std::optional<QString> providerConfig(const QMap<QString, QString>& environment);

    // --- Discovery (static).
    // "codex" in the lookup's standard folders, with "$HOME/.cargo/bin" before
    // "$HOME/.local/bin" when HOME is set.
    [[nodiscard]] static QStringList fixedCandidates();
    [[nodiscard]] static QCoro::Task<std::optional<QString>> findOnPath();
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path);
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

private:
    struct PendingApproval {
        CodexStreamTranslator::RPCID rpcID;
        QString method;
        std::optional<adapters::PolicyInput> policyInput;
    };

    CodexCLIAdapter(const Clock& clock, adapters::AgentProcessSettings processSettings);

    [[nodiscard]] std::optional<bool> readyLocked() const override { return m_handshakeComplete; }
    // The thread is the conversation.
    [[nodiscard]] bool acceptsPromptsLocked() const override { return m_conversationID.has_value(); }
    void sendPrompt(const QString& prompt) override { startTurn(prompt); }

    void handleResponse(const QByteArray& line);
    void openThread();
    // Counts a retrying error of the current turn; interrupts the turn at the limit.
    void countReconnect(const QJsonObject& params);
    // The environment's CODEX_HOME for a base URL; false when the home cannot be written.
    bool prepareCodexHome(QMap<QString, QString>& environment);

    adapters::PendingApprovals<PendingApproval> m_pendingApprovals;

    // Guarded by `m_mutex`.
    CodexStreamTranslator::SessionState m_sessionState;
    bool m_handshakeComplete = false;
    std::optional<QString> m_currentTurnID;
    std::optional<QString> m_workingDirectoryPath;
    int m_reconnectLimit = kReconnectLimit;
    int m_reconnects = 0;
    // Why the adapter ended the current turn: the summary of the turn's end.
    std::optional<QString> m_gaveUpReason;
    std::unique_ptr<QTemporaryDir> m_codexHome;
};

} // namespace quillmar::codex
