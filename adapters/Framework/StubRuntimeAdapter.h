#pragma once
// An adapter that runs no program: started for a worker, it plays a fixed script of worker
// events, each after its own delay on the injected clock, and then ends its stream (or keeps
// it open until `stop`). Commands, prompts and decisions change nothing.
//
// The script runs as a task of its own that holds the stream, not the adapter, so it may
// outlive a stopped adapter; what it yields after the stop is dropped. Starting twice plays
// the script twice into the one stream.
//
// Thread: the main thread; the delays need its event loop.

#include "adapters/Framework/AgentAdapterBase.h"

#include <QList>

namespace quillmar::adapters {

struct StubBeat {
    // Waited before this beat's event.
    quint64 delayMs = 0;
    WorkerEventKind kind;
};

class StubRuntimeAdapter final : public AgentAdapterBase {
public:
    static constexpr AgentProvider kProvider = AgentProvider::localLLM;
    // Always finds the stub.
    static QCoro::Task<std::optional<DiscoveredAgent>> discover();

    StubRuntimeAdapter(const Clock& clock, QString displayName, AgentProvider providerKind,
                       QSet<RuntimeCapability> capabilities, QList<StubBeat> script, bool holdOpen);

    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    // Returns at once; the script plays on.
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    QCoro::Task<> stop() override;

private:
    const QString m_displayName;
    const AgentProvider m_providerKind;
    const QSet<RuntimeCapability> m_capabilities;
    const QList<StubBeat> m_script;
    const bool m_holdOpen;
};

} // namespace quillmar::adapters
