#pragma once
// What the Runtimes panel itself reads from the runtime hub and asks of it, beside the cards'
// own port (`RuntimesHub`): the agent programs discovery found, the container engines and
// whether they run, the sandboxed-runtimes switch, whether the local virtual-machine service
// answered, and whether this computer's terminal-session server runs. `RuntimeRuntimesPanelSources`
// takes them from a composed runtime; what is gone with the runtime reads as nothing. Main
// thread only.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "adapters/Framework/DiscoveredAgent.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>

#include <optional>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class CompanionRuntime;

class RuntimesPanelSources : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RuntimesPanelSources() override = default;

    // The program discovery found for the agent; none when it was not found.
    [[nodiscard]] virtual std::optional<adapters::DiscoveredAgent> discoveredAgent(StartupAgent agent) const = 0;

    // The container engine and a Docker-family engine beside it; none until detected.
    [[nodiscard]] virtual std::optional<sandbox::ContainerEngineStatus> containerEngine() const = 0;
    [[nodiscard]] virtual std::optional<bool> containerEngineRunning() const = 0;
    [[nodiscard]] virtual std::optional<sandbox::ContainerEngineStatus> dockerEngine() const = 0;
    [[nodiscard]] virtual std::optional<bool> dockerEngineRunning() const = 0;
    [[nodiscard]] virtual bool hasDockerBesideAppleContainer() const = 0;
    // "companion.sandboxRuntimesEnabled" as stored; absent reads as false.
    [[nodiscard]] virtual bool sandboxRuntimesEnabled() const = 0;
    [[nodiscard]] virtual QCoro::Task<void> refreshContainerEngines() = 0;
    [[nodiscard]] virtual QCoro::Task<void> startContainerEngine() = 0;
    [[nodiscard]] virtual QCoro::Task<void> stopContainerEngine() = 0;
    // Stores the switch and restarts what binds to it; `enginesChanged` follows.
    [[nodiscard]] virtual QCoro::Task<void> setSandboxRuntimesEnabled(bool enabled) = 0;

    [[nodiscard]] virtual bool computerUseReachable() const = 0;
    // The terminal-session program is installed and the socket of its "quillmar" session exists.
    [[nodiscard]] virtual bool localCorrandelServerRunning() const = 0;

Q_SIGNALS:
    void discoveryChanged();
    // The engines, their running states or the sandbox switch changed.
    void enginesChanged();
    void computerUseReachableChanged();
};

class RuntimeRuntimesPanelSources final : public RuntimesPanelSources {
    Q_OBJECT
public:
    // `defaults`: the settings the runtime was composed with (where the sandbox switch is kept).
    RuntimeRuntimesPanelSources(CompanionRuntime& runtime, UserDefaults& defaults, QObject* parent = nullptr);

    [[nodiscard]] std::optional<adapters::DiscoveredAgent> discoveredAgent(StartupAgent agent) const override;
    [[nodiscard]] std::optional<sandbox::ContainerEngineStatus> containerEngine() const override;
    [[nodiscard]] std::optional<bool> containerEngineRunning() const override;
    [[nodiscard]] std::optional<sandbox::ContainerEngineStatus> dockerEngine() const override;
    [[nodiscard]] std::optional<bool> dockerEngineRunning() const override;
    [[nodiscard]] bool hasDockerBesideAppleContainer() const override;
    [[nodiscard]] bool sandboxRuntimesEnabled() const override;
    [[nodiscard]] QCoro::Task<void> refreshContainerEngines() override;
    [[nodiscard]] QCoro::Task<void> startContainerEngine() override;
    [[nodiscard]] QCoro::Task<void> stopContainerEngine() override;
    [[nodiscard]] QCoro::Task<void> setSandboxRuntimesEnabled(bool enabled) override;
    [[nodiscard]] bool computerUseReachable() const override;
    [[nodiscard]] bool localCorrandelServerRunning() const override;

private:
    QPointer<CompanionRuntime> m_runtime;
    UserDefaults& m_defaults;
};

} // namespace quillmar::runtime
