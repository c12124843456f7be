#pragma once
// Drives one OpenCode worker: runs "opencode serve" in the worker's folder on 127.0.0.1,
// waits until it reports itself healthy, opens one session and from then on talks to it
// over HTTP: prompts go to the session, the stop command aborts the turn, permission
// requests are answered "once" or "reject". The server's event stream is translated by
// `OpenCodeStreamTranslator` into events, approvals and chat messages.
//
// Where this adapter is stricter than a plain client:
// - each start makes a fresh random password (128 bits) that reaches the child only as
//   OPENCODE_SERVER_PASSWORD, laid last over the extra environment; every request carries
//   it (Basic auth, user "opencode"). It is never on a command line or in a log;
// - the server is bound to 127.0.0.1 ("--hostname"), never announced; its port is the one
//   it reports on its standard output once it listens ("--port 0" lets it choose, so no
//   other process can take the port between a pick and the bind);
// - readiness: health requests of 2 s each, 200 ms apart, 60 s in all, ending when the
//   child exits;
// - the folder's rules are tightened before the start and a failure refuses it; the child
//   also gets OPENCODE_PERMISSION={"*":"ask"}; before the session opens, every agent the
//   server reports must end its rules with the catch-all "ask" (OpenCode's own tool-output
//   folder excepted), else the start fails with an error naming the agent and rule;
// - a folder whose own configuration names plugins or MCP servers (code run at the
//   server's start) is refused, naming what it found;
// - a prompt or permission answer the server does not accept throws `OpenCodeServerError`;
//   an abort that fails is logged (status and 120 escaped characters of the answer);
// - answers go only to requests this adapter raised, never "always"; pending ones are
//   dropped at the exit;
// - the end of the event stream while the server runs and no stop was asked is reported
//   (`error`), the server stopped, the worker crashed;
// - a `finishedTask` while no turn runs is dropped (an abort ends with two idle reports);
// - the folder's rules are put back after the child's exit, however it ended.
//
// Threads: requests and the event stream run on a thread of the adapter's own with an event
// loop; the start-up runs on a thread of its own. `ProcessAgentAdapter`'s mutex guards the
// state. A caller of `send`, `handle` or `resolveApproval` waits for its request.

#include "adapters/Framework/PendingApprovals.h"
#include "adapters/Framework/ProcessAgentAdapter.h"
#include "adapters/OpenCode/OpenCodeStreamTranslator.h"

#include <condition_variable>
#include <memory>
#include <optional>

namespace quillmar::opencode {

enum class OpenCodeServerErrorCode { status, transport, refused };

class OpenCodeServerError : public ErrorWithCode<OpenCodeServerErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

// How long the start-up and each request may take.
struct OpenCodeTiming {
    std::chrono::milliseconds readinessLimit{60000};
    std::chrono::milliseconds healthRequest{2000};
    std::chrono::milliseconds healthInterval{200};
    std::chrono::milliseconds requestTimeout{60000};
};

class OpenCodeAdapter final : public adapters::ProcessAgentAdapter {
public:
    static constexpr AgentProvider kProvider = AgentProvider::openCode;
    static inline const QString kManifestID = QStringLiteral("ai.opencode.server");
    static inline const QString kHomepage = QStringLiteral("https://opencode.ai");
    static inline const QString kSessionTitle = QStringLiteral("Quillmar session");

    using Timing = OpenCodeTiming;

    [[nodiscard]] static std::shared_ptr<OpenCodeAdapter>
    create(std::optional<QString> executableOverride = std::nullopt, Timing timing = {},
           const Clock& clock = SystemClock::shared(), adapters::AgentProcessSettings processSettings = {});
    ~OpenCodeAdapter() override;

    using ProcessAgentAdapter::setExtraEnvironment;
    // Where the folder rewrites are recorded (tests); Application Support by default.
    void setRecordsFolder(QString folder);

    // --- AgentAdapter (`events` and `health` as every child-running adapter)
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    QCoro::Task<> stop() override;

    // Called with each event's data before it is translated (for recording a run).
    void setEventTap(std::function<void(const QByteArray& data)> tap);

    // The server's standard output: the line that names its port.
    void receiveLine(const QByteArray& line) override;
    // One line of the event stream.
    void receiveEventLine(const QByteArray& line);
    // The uncut input of a pending approval, for the runtime's policy check.
    [[nodiscard]] std::optional<adapters::PolicyInput> policyInput(const QUuid& requestID) const override;
    // The server's port once it listens.
    [[nodiscard]] std::optional<quint16> port() const;

    // The folder's model backend, for the creator.
    [[nodiscard]] static std::optional<QString> detectBackend(const QString& folder);
    // Plugins and MCP servers the folder's own configuration names; empty when none.
    [[nodiscard]] static QStringList folderCodeAtStart(const QString& folder);
    // Why the server's agents allow something unasked; empty when none does.
    [[nodiscard]] static QStringList unaskedRules(const QJsonValue& agents, const QString& toolOutputPattern);

    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

    class Http;

private:
    struct PendingPermission {
        QString permissionID;
        QString sessionID;
        std::optional<adapters::PolicyInput> policyInput;
    };

    OpenCodeAdapter(std::optional<QString> executableOverride, Timing timing, const Clock& clock,
                    adapters::AgentProcessSettings processSettings);

    [[nodiscard]] std::optional<bool> readyLocked() const override { return m_conversationID.has_value(); }
    [[nodiscard]] bool acceptsPromptsLocked() const override { return m_conversationID.has_value(); }
    void sendPrompt(const QString& prompt) override;
    void exited() override;

    void bootstrap();
    [[nodiscard]] bool waitForHealthy();
    [[nodiscard]] bool checkAgents();
    void openSession();
    void failStart();
    void eventStreamEnded(const QString& reason);
    void abortTurn();

    const std::optional<QString> m_executableOverride;
    const Timing m_timing;
    std::shared_ptr<Http> m_http;
    adapters::PendingApprovals<PendingPermission> m_pendingApprovals;

    // Guarded by `m_mutex`.
    OpenCodeStreamTranslator::SessionState m_sessionState;
    std::optional<quint16> m_port;
    std::optional<QString> m_folder;
    QString m_recordsFolder;
    QString m_toolOutputPattern;
    QString m_serverPassword;
    bool m_rulesHeld = false;
    bool m_turnRunning = false;
    std::function<void(const QByteArray&)> m_eventTap;
    std::condition_variable m_portChanged;
};

} // namespace quillmar::opencode
