#pragma once
// Drives one Grok Build worker: finds the "grok" program, takes the model from `XAI_MODEL`,
// and runs "grok [--model M] agent stdio" through one inner `ACPAdapter`, which owns the
// child, the protocol and the agent's permission requests. This adapter adds its own
// discovery, descriptor and provider; the rest is a `WrappingAdapter`'s.
//
// Thread safety: as `WrappingAdapter`. The two callbacks are set by the owner before `start`.

#include "adapters/ACP/WrappingAdapter.h"

namespace quillmar::acp {

class GrokBuildAdapter final : public WrappingAdapter {
public:
    static constexpr AgentProvider kProvider = AgentProvider::grok;
    static inline const QString kHomepage = QStringLiteral("https://x.ai/grok");

    [[nodiscard]] static std::shared_ptr<GrokBuildAdapter> create(const Clock& clock = SystemClock::shared());

    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();
    // PATH answer first, then the lookup's standard folders,
    // "$HOME/.grok/bin" and npm's global bin.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> locateBinary();
    // "--model" and the trimmed `XAI_MODEL`, or nothing when it is unset or blank.
    [[nodiscard]] static QStringList modelArguments();

    // --- AgentAdapter (`events`, `health`, `handle`, `send` and `stop` as a wrapping adapter)
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;

private:
    explicit GrokBuildAdapter(const Clock& clock) : WrappingAdapter(clock) {}
};

} // namespace quillmar::acp
