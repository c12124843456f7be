#pragma once
// Drives one Grok Build worker: finds the "grok" program, takes the model from `XAI_MODEL`,
// and runs "grok [--model M] agent stdio" through one inner `ACPAdapter`, which owns the
// child, the protocol and the agent's permission requests. This adapter adds its own
// discovery, descriptor and provider, and a pump that forwards the inner adapter's events
// into its own stream.
//
// Thread safety: one mutex guards the fields (never held across an await). The two
// callbacks are set by the owner before `start`; the inner adapter's forwarders hold this
// adapter weakly.

#include "adapters/ACP/ACPAdapter.h"

#include <atomic>

namespace quillmar::acp {

class GrokBuildAdapter final : public adapters::AgentAdapter, public std::enable_shared_from_this<GrokBuildAdapter> {
public:
    static constexpr AgentProvider kProvider = AgentProvider::grok;
    static inline const QString kHomepage = QStringLiteral("https://x.ai/grok");

    [[nodiscard]] static std::shared_ptr<GrokBuildAdapter> create(const Clock& clock = SystemClock::shared());
    ~GrokBuildAdapter() override;

    void setOnApprovalRequest(adapters::ApprovalRequestHandler handler);
    void setOnChatMessage(adapters::ChatMessageHandler handler);

    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();
    // PATH answer first, then "/opt/homebrew/bin", "/usr/local/bin", "$HOME/.local/bin",
    // "$HOME/.grok/bin" and npm's global bin.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> locateBinary();
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path);
    // "--model" and the trimmed `XAI_MODEL`, or nothing when it is unset or blank.
    [[nodiscard]] static QStringList modelArguments();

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

private:
    explicit GrokBuildAdapter(const Clock& clock);

    // The inner adapter's current one; none before `start`.
    [[nodiscard]] std::shared_ptr<ACPAdapter> innerAdapter() const;

    const Clock& m_clock;
    adapters::AdapterCallbacks m_callbacks;
    const std::shared_ptr<adapters::WorkerEventStream> m_events = std::make_shared<adapters::WorkerEventStream>();
    // Set when the pump must forward nothing more.
    const std::shared_ptr<std::atomic<bool>> m_pumpCancelled = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;
    std::shared_ptr<ACPAdapter> m_inner;
    bool m_pumpStarted = false;
    std::optional<QString> m_discoveredVersion;
    bool m_attached = false;
};

} // namespace quillmar::acp
