#pragma once
// Drives one Claude Code worker: finds the newest `claude` program, runs it in stream-JSON
// mode in the worker's folder, writes prompts and permission answers to its standard input
// as JSON lines, and turns its output lines, through `ClaudeStreamTranslator`, into events,
// approvals and chat messages.
//
// Where this adapter is stricter than a plain stream-JSON client:
// - permission requests come to us ("--permission-prompt-tool stdio"): without it Claude
//   Code refuses every tool that needs approval by itself;
// - the folder's own Claude settings and ".mcp.json" are left out ("--setting-sources user",
//   "--strict-mcp-config"): a cloned repository must not start servers, run hooks or
//   pre-allow tools. Only the MCP servers the owner admitted are passed, in a 0600 file of
//   the private temporary folder, and only their tools skip approval;
// - the user's stop interrupts the turn with a control request instead of a signal (which
//   ends the program); the signal is the fallback when the request cannot be written.
//
// Thread safety: one mutex guards every mutable field (the adapter's state queue). Reader and
// exit threads of the child call in; no callback, event yield or pipe write happens under
// the mutex. `onApprovalRequest` and `onChatMessage` run on the reader thread.

#include "adapters/ClaudeCode/ClaudeStreamTranslator.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Framework/AgentProcess.h"
#include "models/Catalog/MCPServerResolution.h"
#include "models/Foundation/Clock.h"

#include <QJsonObject>
#include <qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::claude {

class ClaudeCodeAdapter final : public adapters::AgentAdapter,
                                public std::enable_shared_from_this<ClaudeCodeAdapter> {
public:
    static constexpr AgentProvider kProvider = AgentProvider::claudeCode;
    static inline const QString kManifestID = QStringLiteral("com.anthropic.claude-code");
    static inline const QString kHomepage = QStringLiteral("https://www.anthropic.com/claude-code");
    static constexpr qsizetype kPromptTitleCharacters = 80;

    // A probed program: its path and what it said to "--version".
    struct Candidate {
        QString path;
        std::optional<QString> version;
        QUILLMAR_RECORD_FIELDS(Candidate, path, version)
    };

    // `executableOverride` replaces discovery (for tests and wrapping adapters).
    [[nodiscard]] static std::shared_ptr<ClaudeCodeAdapter>
    create(std::optional<QString> executableOverride = std::nullopt, const Clock& clock = SystemClock::shared(),
           adapters::AgentProcessSettings processSettings = {});
    ~ClaudeCodeAdapter() override;

    // Set before `start`.
    void setExtraEnvironment(QMap<QString, QString> environment);
    void setOnApprovalRequest(adapters::ApprovalRequestHandler handler);
    void setOnChatMessage(adapters::ChatMessageHandler handler);
    // The MCP servers the owner admitted for this worker; none by default.
    void setAdmittedMCPServers(QList<MCPServerLaunch> servers);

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

    // Handles one complete output line, as the reader thread does.
    void receiveLine(const QByteArray& line);
    // The uncut tool input of a pending approval, for the runtime's policy check.
    [[nodiscard]] std::optional<QString> policyInput(const QUuid& requestID) const;
    // The admitted servers' configuration file while the child runs.
    [[nodiscard]] std::optional<QString> mcpConfigPath() const;

    // --- Discovery (static).
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();
    // The fixed places, in search order ("$HOME" ones only with HOME set).
    [[nodiscard]] static QStringList fixedCandidates();
    // The numbers of a version text's first word: "2.0.14 (Claude Code)" gives 2, 0, 14.
    [[nodiscard]] static QList<qint64> versionParts(const std::optional<QString>& version);
    // The candidate with the greatest version; the earlier one on a tie.
    [[nodiscard]] static std::optional<Candidate> newestCandidate(const QList<Candidate>& candidates);
    // A failed turn's summary, with the program that was run named when Claude Code asks
    // for a newer version.
    [[nodiscard]] static std::optional<QString> versionHint(const std::optional<QString>& summary,
                                                           const std::optional<QString>& path,
                                                           const std::optional<QString>& version);
    // The command line for the folder, with the admitted servers' file when there is one.
    [[nodiscard]] static QStringList launchArguments(const std::optional<QString>& mcpConfigFile,
                                                     const QList<MCPServerLaunch>& servers);
    // The "mcpServers" file content for the admitted servers.
    [[nodiscard]] static QJsonObject mcpConfig(const QList<MCPServerLaunch>& servers);

private:
    ClaudeCodeAdapter(std::optional<QString> executableOverride, const Clock& clock,
                      adapters::AgentProcessSettings processSettings);

    void dispatchOutputs(const QList<ClaudeStreamTranslator::Output>& outputs);
    void emitKind(WorkerEventKind kind);
    void handleTermination(const adapters::AgentExit& exit);
    void writeLine(const QJsonObject& object);
    void removeMCPConfig();

    const Clock& m_clock;
    adapters::AdapterCallbacks m_callbacks;
    const std::shared_ptr<adapters::WorkerEventStream> m_events = std::make_shared<adapters::WorkerEventStream>();
    adapters::AgentProcess m_process;

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;
    std::optional<TaskID> m_currentTaskID;
    ClaudeStreamTranslator::SessionState m_sessionState;
    // Claude's request id to the approval raised for it.
    QMap<QString, QUuid> m_pendingApprovals;
    QHash<QUuid, std::optional<QString>> m_policyInputs;
    std::optional<QString> m_discoveredVersion;
    std::optional<QString> m_discoveredPath;
    bool m_crashed = false;
    bool m_detaching = false;
    bool m_midTask = false;
    bool m_started = false;
    std::optional<QString> m_executableOverride;
    QMap<QString, QString> m_extraEnvironment;
    QList<MCPServerLaunch> m_admittedMCPServers;
    std::optional<QString> m_mcpConfigPath;
};

} // namespace quillmar::claude
