/*
 * Each query returns its public field as it stands at that moment, so a test can change a fact
 * between two calls.
 */
#include "FakeRuntimeFacts.h"

namespace quillmar::runtime::tests {

FakeRuntimeFacts::FakeRuntimeFacts() = default;
FakeRuntimeFacts::~FakeRuntimeFacts() = default;

std::optional<ContainerEngineStatus> FakeRuntimeFacts::containerEngine() const
{
    return engine;
}

std::optional<bool> FakeRuntimeFacts::containerEngineRunning() const
{
    // No value is a third answer beside true and false. It is not derived from `engine`, so a test
    // sets both.
    return engineRunning;
}

std::optional<ContainerEngineStatus> FakeRuntimeFacts::dockerEngine() const
{
    return docker;
}

std::optional<bool> FakeRuntimeFacts::dockerEngineRunning() const
{
    return dockerRunning;
}

bool FakeRuntimeFacts::captureIngressExists() const
{
    return captureIngress;
}

bool FakeRuntimeFacts::agentImageBuildInProgress() const
{
    return imageBuild;
}

bool FakeRuntimeFacts::cloudRuntimeConnected() const
{
    return cloud;
}

} // namespace quillmar::runtime::tests
