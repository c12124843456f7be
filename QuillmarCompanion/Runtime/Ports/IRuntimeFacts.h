#pragma once
// The facts about this Mac's runtimes that their owners record: the container engines, the
// agent image build, the capture ingress and the cloud sandbox bridge.

#include <QString>

#include <optional>

namespace quillmar::runtime {

enum class ContainerEngineKind { appleContainer, docker, colima };

// A container engine as last recorded; either part may be unknown.
struct ContainerEngineStatus {
    std::optional<ContainerEngineKind> kind;
    std::optional<QString> executablePath;

    friend bool operator==(const ContainerEngineStatus&, const ContainerEngineStatus&) = default;
};

class IRuntimeFacts {
public:
    virtual ~IRuntimeFacts() = default;
    // The current engine; absent while no status has been recorded.
    [[nodiscard]] virtual std::optional<ContainerEngineStatus> containerEngine() const = 0;
    [[nodiscard]] virtual std::optional<bool> containerEngineRunning() const = 0;
    // A Docker-family engine (Docker or colima) recorded beside the current one.
    [[nodiscard]] virtual std::optional<ContainerEngineStatus> dockerEngine() const = 0;
    [[nodiscard]] virtual std::optional<bool> dockerEngineRunning() const = 0;
    // Apple Container is the current engine and a Docker-family engine, engine and program
    // both known, is recorded beside it.
    [[nodiscard]] virtual bool hasDockerBesideAppleContainer() const
    {
        const std::optional<ContainerEngineStatus> engine = containerEngine();
        const std::optional<ContainerEngineStatus> docker = dockerEngine();
        return engine && engine->kind == ContainerEngineKind::appleContainer && docker && docker->kind
               && docker->executablePath;
    }
    [[nodiscard]] virtual bool captureIngressExists() const = 0;
    [[nodiscard]] virtual bool agentImageBuildInProgress() const = 0;
    // The cloud sandbox bridge settings load (address and key both set and valid).
    [[nodiscard]] virtual bool cloudRuntimeConnected() const = 0;
};

} // namespace quillmar::runtime
