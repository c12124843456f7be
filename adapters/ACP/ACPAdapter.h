#pragma once
// Drives one agent program that speaks the Agent Client Protocol (JSON-RPC 2.0, one message
// per line over the child's standard input and output): launches a preset's program in the
// worker's folder, performs the handshake ("initialize", then "session/new"), queues prompts
// until the session exists, turns the agent's lines into events, approvals and chat
// messages through `ACPStreamTranslator`, answers permission requests with the user's
// decisions and reports the agent's exit.
//
// Where this adapter is stricter than a plain protocol client:
// - an approval picks "allow always" only when the decision asks for more than the one act
//   (`alwaysAllow` or a grant scope); with no one-time option offered the request is
//   cancelled and the user is told in a chat message from the worker;
// - a prompt answered with an error ends its turn as a failure carrying the error's message;
//   a "session/new" answered with an error is reported as an `error` event (prompts stay
//   queued);
// - "session/new" names only the MCP servers the owner admitted (`setAdmittedMCPServers`);
//   servers in the folder's ".mcp.json" that differ or were not admitted are left out;
// - an exit that follows the user's interrupt before the session existed is no crash;
// - Claude Agent (claude-agent-acp) passes on none of the retries of the Claude Code CLI it
//   runs: the CLI writes its debug log (errors only) into a pipe in a folder of this adapter's
//   own, whose lines tell of each model call it tries again ("retrying: …" as an `error` event
//   while a turn runs). The log is read line by line as it comes and never stored; of a line
//   only the status and the failure's words are read.
//
// Thread safety: as `ProcessAgentAdapter` (its mutex is the adapter's state queue).
// `onApprovalRequest` and `onChatMessage` run on the reader thread.
//
// Also here: finding which preset's program is installed (static).

#include "adapters/ACP/ACPAgentProfile.h"
#include "adapters/ACP/ACPStreamTranslator.h"
#include "adapters/Framework/PendingApprovals.h"
#include "adapters/Framework/ProcessAgentAdapter.h"

#include <QJsonArray>
#include <QSet>
#include <qcorotask.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::acp {

// A preset whose program was found, with the program's path and version.
struct DetectedAgent {
    ACPAgentProfile profile;
    QString executablePath;
    std::optional<QString> version;

    QUILLMAR_RECORD_FIELDS(DetectedAgent, profile, executablePath, version)
};

class ACPAdapter final : public adapters::ProcessAgentAdapter {
public:
    static constexpr AgentProvider kProvider = AgentProvider::acp;
    // The manifest's homepage: the protocol's public site.
    static inline const QString kHomepage = QStringLiteral("https://agentclientprotocol.com");

    // The runtime passes the preset it chose; wrapping adapters pass their own preset with
    // the program path they found and arguments placed before the preset's.
    [[nodiscard]] static std::shared_ptr<ACPAdapter> create(std::optional<ACPAgentProfile> profile = std::nullopt,
                                                            std::optional<QString> executableOverride = std::nullopt,
                                                            QStringList extraLaunchArguments = {},
                                                            const Clock& clock = SystemClock::shared(),
                                                            adapters::AgentProcessSettings processSettings = {});
    ~ACPAdapter() override;

    // Set before `start`.
    using ProcessAgentAdapter::setAdmittedMCPServers;
    using ProcessAgentAdapter::setExtraEnvironment;
    using ProcessAgentAdapter::setLiveness;
    using ProcessAgentAdapter::setOutputSink;

    // --- AgentAdapter (`events`, `health` and `stop` as every child-running adapter)
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;

    // The two halves of `send`: true when the session is ready, else the prompt was queued;
    // then the prompt written as "session/prompt" (throws `notAttached` without a session).
    using ProcessAgentAdapter::queueUnlessReady;
    void sendPrompt(const QString& prompt) override;

    void receiveLine(const QByteArray& line) override;
    // The uncut tool input of a pending approval, for the runtime's policy check.
    [[nodiscard]] std::optional<adapters::PolicyInput> policyInput(const QUuid& requestID) const override;
    // The descriptor of a runtime driven over this protocol: category "coding", SDK version
    // 3, approvals, streaming, tools and commands, and protocol "acp" 1 over stdio.
    [[nodiscard]] static RuntimeManifest protocolManifest(QString id, QString name, AgentProvider provider,
                                                          std::optional<QString> vendor, QUrl homepage,
                                                          std::optional<QString> runtimeVersion);
    // The MCP servers "session/new" names for `folder`.
    [[nodiscard]] QJsonArray mcpServers(const QString& folder) const;
    // For wrapping adapters: forwards `inner` into `outer` until `inner` ends or `cancelled`
    // is set. Holds the inner stream strongly and the outer one weakly.
    static QCoro::Task<> forwardEvents(std::shared_ptr<adapters::WorkerEventStream> inner,
                                       std::weak_ptr<adapters::WorkerEventStream> outer,
                                       std::shared_ptr<std::atomic<bool>> cancelled);

    // --- Discovery (static).
    [[nodiscard]] static QCoro::Task<std::optional<QString>> which(QString name);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> locateExecutable(QString name);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path);
    // The first preset of `ACPAgentProfile::all()` whose program is installed.
    [[nodiscard]] static QCoro::Task<std::optional<DetectedAgent>> detectInstalled();
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();
    // The preset of `all()` with exactly this id (callers lower-case it), when installed.
    [[nodiscard]] static QCoro::Task<std::optional<DetectedAgent>> discoverProfile(QString id);
    [[nodiscard]] static QCoro::Task<std::optional<ACPAgentProfile>> detectedProfile();

private:
    // The preset's program and its version, when it is installed.
    [[nodiscard]] static QCoro::Task<std::optional<DetectedAgent>> detect(ACPAgentProfile profile);

    struct PendingApproval {
        ACPStreamTranslator::RPCID rpcID;
        QList<ACPStreamTranslator::PermissionOption> options;
        std::optional<adapters::PolicyInput> policyInput;
    };

    ACPAdapter(std::optional<ACPAgentProfile> profile, std::optional<QString> executableOverride,
               QStringList extraLaunchArguments, const Clock& clock, adapters::AgentProcessSettings processSettings);

    // The session is the conversation; it is ready once "session/new" named it.
    [[nodiscard]] std::optional<bool> readyLocked() const override { return m_conversationID.has_value(); }
    [[nodiscard]] bool acceptsPromptsLocked() const override { return m_conversationID.has_value(); }

    // Only the exit's log line comes first: the debug log's pipe is closed.
    void exited() override;
    void debugLogLine(QByteArrayView line);

    void handleAgentLine(const QByteArray& line);
    void handleInitializeResponse(const QJsonObject& answer);
    void handleSessionNewResponse(const QJsonObject& answer);
    void handlePromptResponse(const QJsonObject& answer, qint64 id);
    void dispatchOutputs(const QList<ACPStreamTranslator::Output>& outputs);
    void tellUser(const QString& text);
    void sendMessage(QJsonObject message);
    void writeResponse(QByteArray bytes);

    adapters::PendingApprovals<PendingApproval> m_pendingApprovals;

    // Guarded by `m_mutex`.
    ACPStreamTranslator::SessionState m_sessionState;
    std::optional<ACPAgentProfile> m_profile;
    QSet<qint64> m_promptRequestIDs;
    std::optional<QString> m_workingDirectoryPath;
    std::optional<QString> m_executableOverride;
    QStringList m_extraLaunchArguments;
    // The Claude Code CLI's debug log, while its agent runs.
    class DebugLogPipe;
    std::shared_ptr<DebugLogPipe> m_debugLog;
};

} // namespace quillmar::acp
