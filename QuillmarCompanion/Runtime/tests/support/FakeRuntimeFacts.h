#pragma once
// The runtime's facts about the machine (the container engines, the capture ingress, an image
// build, the cloud runtime) as the test sets them; by default none of them is there.

#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"

#include <optional>

namespace quillmar::runtime::tests {

class FakeRuntimeFacts final : public IRuntimeFacts {
public:
    FakeRuntimeFacts();
    ~FakeRuntimeFacts() override;
    std::optional<ContainerEngineStatus> containerEngine() const override;
    std::optional<bool> containerEngineRunning() const override;
    std::optional<ContainerEngineStatus> dockerEngine() const override;
    std::optional<bool> dockerEngineRunning() const override;
    bool captureIngressExists() const override;
    bool agentImageBuildInProgress() const override;
    bool cloudRuntimeConnected() const override;

    std::optional<ContainerEngineStatus> engine;
    std::optional<bool> engineRunning;
    std::optional<ContainerEngineStatus> docker;
    std::optional<bool> dockerRunning;
    bool captureIngress = false;
    bool imageBuild = false;
    bool cloud = false;
};

} // namespace quillmar::runtime::tests
