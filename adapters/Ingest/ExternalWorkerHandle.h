#pragma once
// The adapter of one worker registered with the ingest gateway: the runtime drives it like
// any local worker, but it owns no connection and no process. Every call becomes one ingest
// server frame handed to the gateway's `sendFrame`, or a call of another of the gateway's
// channels; the events come from a stream the gateway feeds and finishes. Beside the adapter
// it keeps the last automation output the worker reported until the runtime takes it.
//
// Thread: any. Apart from the pending output (one mutex) nothing changes after it is made;
// the channels hop to the gateway's thread themselves.

#include "adapters/Framework/ExternalWorker.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::ingest {

// What the gateway binds a handle to, each holding the gateway weakly: with the gateway
// gone a frame is dropped, a decision and a stop do nothing and the worker reads as not live.
struct ExternalWorkerChannels {
    std::function<void(const IngestServerFrame& frame)> sendFrame;
    std::function<void(const ApprovalDecision& decision)> resolveThroughGateway;
    std::function<void()> detachThroughGateway;
    std::function<bool()> liveProbe;
};

class ExternalWorkerHandle final : public adapters::ExternalWorker {
public:
    static constexpr AgentProvider kProvider = AgentProvider::external;
    // The longest automation output kept, in UTF-8 bytes.
    static constexpr qsizetype kMaximumOutputBytes = 65'536;

    ExternalWorkerHandle(RuntimeManifest manifest, WorkerID workerID, QString sessionToken, QString workerName,
                         ExternalWorkerChannels channels);

    // Workers behind the gateway are never found on this computer.
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override { return m_manifest; }
    // Healthy while the gateway holds the session as live, else offline.
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    // The worker runs already: nothing to do, nothing sent.
    QCoro::Task<> start(Worker worker, QString folder) override;
    [[nodiscard]] std::shared_ptr<adapters::WorkerEventStream> events() const override { return m_events; }
    // A "command" frame with the verb of the command's case; it always names this worker,
    // whatever worker the command names. A stop command does not end the session.
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    // Ends the worker's session at the gateway.
    QCoro::Task<> stop() override;

    [[nodiscard]] WorkerID workerID() const override { return m_workerID; }
    QCoro::Task<> sendPrompt(QString text) override;

    // Has the worker push its workspace.
    void publishWorkspace(const QString& remoteURL, const QString& branch, const QString& message);
    // Switches the worker to another agent in place.
    void swapRuntime(const QString& runtime, const QMap<QString, QString>& environment,
                     const QMap<QString, QString>& workspaceFiles, const QString& brief, bool handoffNote);

    // Replaces the pending output, unless `text` is above `kMaximumOutputBytes` (then the
    // earlier one stays).
    void setPendingAutomationOutput(const QString& text);
    // The pending output, once; cleared.
    [[nodiscard]] std::optional<QString> takePendingAutomationOutput() override;

    // The token of this session: a secret, never logged.
    [[nodiscard]] const QString& sessionToken() const { return m_sessionToken; }
    [[nodiscard]] const QString& workerName() const { return m_workerName; }

private:
    void deliver(IngestServerFrame::Value frame) const;

    const RuntimeManifest m_manifest;
    const WorkerID m_workerID;
    const QString m_sessionToken;
    const QString m_workerName;
    const std::shared_ptr<adapters::WorkerEventStream> m_events;
    const ExternalWorkerChannels m_channels;
    mutable std::mutex m_outputMutex;
    std::optional<QString> m_pendingOutput;
};

} // namespace quillmar::ingest
