#pragma once
// Drives one Gemini CLI worker: runs "gemini [-m MODEL] --acp" through an inner `ACPAdapter`
// (which owns the child, the protocol, and the agent's own permission requests) and puts a
// gate in front of the agent's tool calls: a loopback `GeminiHookGateway` and the BeforeTool
// hook installed in the worker's folder, removed again by `stop`.
//
// Where this adapter is stricter than a plain wrapper:
// - `stop` runs once; a second call changes nothing (it would otherwise write the prior
//   settings again, or delete a settings file written in between);
// - a restore that fails is logged as an error and its record is kept, so the start-up sweep
//   of the next installation retries it.
//
// Thread safety: as `WrappingAdapter`, whose mutex guards this adapter's fields too. The gateway
// lives on the thread that called `start` (its event loop); calls from other threads hop to
// it. `onApprovalRequest` for a hook request runs there, after `needsApproval` is emitted.

#include "adapters/ACP/WrappingAdapter.h"
#include "adapters/Gemini/GeminiHookConfig.h"
#include "adapters/Gemini/GeminiHookGateway.h"

#include <QObject>

namespace quillmar::gemini {

class GeminiCLIAdapter final : public acp::WrappingAdapter {
public:
    static constexpr AgentProvider kProvider = AgentProvider::geminiCLI;
    static inline const QString kHomepage = QStringLiteral("https://github.com/google-gemini/gemini-cli");
    static constexpr std::chrono::seconds kApprovalDeadline{300};

    [[nodiscard]] static std::shared_ptr<GeminiCLIAdapter> create(const Clock& clock = SystemClock::shared(),
                                                                  QString recordsFolder = GeminiHookConfig::defaultRecordsFolder());

    // Set before `start`.
    void setExtraEnvironment(QMap<QString, QString> environment);

    // PATH answer first, then the lookup's standard folders.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> locateBinary();
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();
    // "-m" and the trimmed `GEMINI_MODEL` of this process, or nothing when it is unset or blank.
    [[nodiscard]] static QStringList modelArguments();

    // The uncut tool input of a pending approval (the hook's or the agent's own), for the
    // runtime's policy check.
    [[nodiscard]] std::optional<adapters::PolicyInput> policyInput(const QUuid& requestID) const override;
    // The gateway's port once `start` got that far.
    [[nodiscard]] std::optional<quint16> gatewayPort() const;
    [[nodiscard]] std::optional<GeminiHookConfig::Installation> installation() const;
    // Stops the gateway's listener as a failure would (for health checks in tests).
    void failGatewayListener();

    // --- AgentAdapter (`events`, `handle` and `send` as a wrapping adapter; `health` with the
    // gateway's listener as the gate)
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    QCoro::Task<> stop() override;

private:
    GeminiCLIAdapter(const Clock& clock, QString recordsFolder);

    // Crashed when the gateway stopped listening.
    [[nodiscard]] std::optional<RuntimeHealth> gateHealth() const override;
    void handleHookApproval(const ApprovalRequest& request, const std::optional<adapters::PolicyInput>& policyInput);
    // Runs `work` on the gateway's thread, waiting for it when called from another.
    void onGatewayThread(const std::function<void()>& work) const;
    void restoreInstallation(const GeminiHookConfig::Installation& installation) const;

    const QString m_recordsFolder;

    std::shared_ptr<GeminiHookGateway> m_gateway;
    std::unique_ptr<QObject> m_gatewayContext;
    std::optional<GeminiHookConfig::Installation> m_installation;
    QHash<QUuid, std::optional<adapters::PolicyInput>> m_hookPolicyInputs;
    QMap<QString, QString> m_extraEnvironment;
    bool m_stopped = false;
};

} // namespace quillmar::gemini
