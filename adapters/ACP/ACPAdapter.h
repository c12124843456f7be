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
// - an exit that follows the user's interrupt before the session existed is no crash.
//
// Thread safety: one mutex guards every field (the adapter's state queue). Reader and exit
// threads of the child call in; no callback, event yield or pipe write happens under the
// mutex. `onApprovalRequest` and `onChatMessage` run on the reader thread.
//
// Also here: finding which preset's program is installed (static).

#include "adapters/ACP/ACPAgentProfile.h"
#include "adapters/ACP/ACPStreamTranslator.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Framework/AgentProcess.h"
#include "models/Catalog/MCPServerResolution.h"
#include "models/Foundation/Clock.h"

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

class ACPAdapter final : public adapters::AgentAdapter, public std::enable_shared_from_this<ACPAdapter> {
public:
    static constexpr AgentProvider kProvider = AgentProvider::acp;
    // The manifest's homepage: the protocol's public site.
    static inline const QString kHomepage = QStringLiteral("https://agentclientprotocol.com");
    // Replaces every outgoing line when set (for tests and wrapping adapters).
    using OutputSink = std::function<void(const QByteArray& line)>;

    // The runtime passes the preset it chose; wrapping adapters pass their own preset with
    // the program path they found and arguments placed before the preset's.
    [[nodiscard]] static std::shared_ptr<ACPAdapter> create(std::optional<ACPAgentProfile> profile = std::nullopt,
                                                            std::optional<QString> executableOverride = std::nullopt,
                                                            QStringList extraLaunchArguments = {},
                                                            const Clock& clock = SystemClock::shared(),
                                                            adapters::AgentProcessSettings processSettings = {});
    ~ACPAdapter() override;

    // Set before `start`.
    void setExtraEnvironment(QMap<QString, QString> environment);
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

    // The two halves of `send`: true when the session is ready, else the prompt was queued;
    // then the prompt written as "session/prompt" (throws `notAttached` without a session).
    bool queueUnlessReady(const QString& prompt);
    void sendPrompt(const QString& prompt);

    // Handles one complete line of the agent's output, as the reader thread does.
    void receiveLine(const QByteArray& line);
    // The uncut tool input of a pending approval, for the runtime's policy check.
    [[nodiscard]] std::optional<QString> policyInput(const QUuid& requestID) const;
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
        std::optional<QString> policyInput;
    };

    ACPAdapter(std::optional<ACPAgentProfile> profile, std::optional<QString> executableOverride,
               QStringList extraLaunchArguments, const Clock& clock, adapters::AgentProcessSettings processSettings);

    void handleAgentLine(const QByteArray& line);
    void handleInitializeResponse(const QJsonObject& answer);
    void handleSessionNewResponse(const QJsonObject& answer);
    void handlePromptResponse(const QJsonObject& answer, qint64 id);
    void handleTermination(const adapters::AgentExit& exit);
    void dispatchOutputs(const QList<ACPStreamTranslator::Output>& outputs);
    void emitKind(WorkerEventKind kind);
    void tellUser(const QString& text);
    void sendMessage(QJsonObject message);
    void writeToAgent(const QByteArray& bytes);
    void writeResponse(QByteArray bytes);

    const Clock& m_clock;
    adapters::AdapterCallbacks m_callbacks;
    const std::shared_ptr<adapters::WorkerEventStream> m_events = std::make_shared<adapters::WorkerEventStream>();
    adapters::AgentProcess m_process;

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;
    std::optional<TaskID> m_currentTaskID;
    ACPStreamTranslator::SessionState m_sessionState;
    QHash<QUuid, PendingApproval> m_pendingApprovals;
    std::optional<ACPAgentProfile> m_profile;
    std::optional<QString> m_discoveredVersion;
    bool m_crashed = false;
    bool m_detaching = false;
    bool m_interrupted = false;
    bool m_midTask = false;
    std::optional<QString> m_sessionID;
    bool m_sessionReady = false;
    QStringList m_pendingPrompts;
    QSet<qint64> m_promptRequestIDs;
    std::optional<QString> m_workingDirectoryPath;
    qint64 m_nextRequestID = 2;
    std::optional<QString> m_executableOverride;
    QStringList m_extraLaunchArguments;
    QMap<QString, QString> m_extraEnvironment;
    QList<MCPServerLaunch> m_admittedMCPServers;
    OutputSink m_outputSink;
    std::optional<bool> m_liveness;
};

} // namespace quillmar::acp
