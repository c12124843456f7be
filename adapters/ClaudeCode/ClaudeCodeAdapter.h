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
// Thread safety: as `ProcessAgentAdapter` (its mutex is the adapter's state queue).
// `onApprovalRequest` and `onChatMessage` run on the reader thread.

#include "adapters/ClaudeCode/ClaudeStreamTranslator.h"
#include "adapters/Framework/ProcessAgentAdapter.h"

#include <QJsonObject>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quillmar::claude {

class ClaudeCodeAdapter final : public adapters::ProcessAgentAdapter {
public:
    static constexpr AgentProvider kProvider = AgentProvider::claudeCode;
    static inline const QString kManifestID = QStringLiteral("com.anthropic.claude-code");
    static inline const QString kHomepage = QStringLiteral("https://www.anthropic.com/claude-code");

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
    using ProcessAgentAdapter::setAdmittedMCPServers;
    using ProcessAgentAdapter::setExtraEnvironment;

    // --- AgentAdapter (`events`, `health` and `stop` as every child-running adapter)
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;

    void receiveLine(const QByteArray& line) override;
    // The uncut tool input of a pending approval, for the runtime's policy check.
    [[nodiscard]] std::optional<adapters::PolicyInput> policyInput(const QUuid& requestID) const override;
    // The admitted servers' configuration file while the child runs.
    [[nodiscard]] std::optional<QString> mcpConfigPath() const;

    // --- Discovery (static).
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();
    // The fixed places, in search order: "claude" in each of the lookup's standard folders,
    // then "$HOME/.claude/local/claude" with HOME set.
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

    // Claude Code's events belong to a turn.
    [[nodiscard]] bool eventsNeedTask() const override { return true; }
    void sendPrompt(const QString& prompt) override;
    void exited() override { removeMCPConfig(); }

    // The outputs, with `versionHint` applied to the summary of each failed turn.
    [[nodiscard]] QList<ClaudeStreamTranslator::Output>
    withVersionHint(QList<ClaudeStreamTranslator::Output> outputs) const;
    void removeMCPConfig();

    // Guarded by `m_mutex`.
    ClaudeStreamTranslator::SessionState m_sessionState;
    // Claude's request id to the approval raised for it.
    QMap<QString, QUuid> m_pendingApprovals;
    QHash<QUuid, std::optional<adapters::PolicyInput>> m_policyInputs;
    std::optional<QString> m_discoveredPath;
    bool m_started = false;
    std::optional<QString> m_executableOverride;
    std::optional<QString> m_mcpConfigPath;
};

} // namespace quillmar::claude
