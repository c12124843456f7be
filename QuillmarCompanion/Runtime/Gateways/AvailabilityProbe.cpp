/*
 * Turns the runtime's current state into the answer which runtimes can take an automation. The
 * probe checks that the runtime still lives and then asks the availability object; the
 * implementation here reads the inputs, condenses them into host facts and hands these to the
 * availability rule. The reason why a box cannot start is drawn from the same facts, so both
 * follow one reading of engines, switch and gateway.
 */
#include "QuillmarCompanion/Runtime/Gateways/AvailabilityProbe.h"

namespace quillmar::runtime {

namespace {

// The parameters are taken by value so that the coroutine holds its own copies: the shared pointer
// keeps the availability object alive while its answer is awaited, even if the probe is destroyed.
// The runtime is checked once, before the wait.
QCoro::Task<RuntimeAvailability> probeThrough(QPointer<QObject> runtime,
                                              std::shared_ptr<IAutomationAvailability> availability,
                                              Automation automation)
{
    if (!runtime || !availability)
        co_return RuntimeAvailability{};
    co_return co_await availability->runtimeAvailability(std::move(automation));
}

} // namespace

const QSet<QString>& automationNativeRuntimes()
{
    static const QSet<QString> runtimes{
        QStringLiteral("claude-code"), QStringLiteral("codex"),    QStringLiteral("gemini"), QStringLiteral("pi"),
        QStringLiteral("grok"),        QStringLiteral("opencode"), QStringLiteral("acp"),
    };
    return runtimes;
}

automationkit::HostRuntimeFacts hostRuntimeFacts(const HostFactInputs& inputs)
{
    const auto named = [](const std::optional<sandbox::ContainerEngineStatus>& status) {
        return status && status->isAvailable();
    };
    automationkit::HostRuntimeFacts facts;
    facts.dockerEngineAvailable = named(inputs.dockerEngine);
    // Docker alone sets both flags; another engine alone sets only this one.
    facts.containerEngineAvailable = named(inputs.containerEngine) || facts.dockerEngineAvailable;
    facts.sandboxedRuntimesEnabled = inputs.sandboxRuntimesEnabled;
    facts.ingestHostConfigured = inputs.ingestHostURL.has_value();
    facts.ingestTokenConfigured = inputs.ingestTokenHeld;
    facts.nativeRuntimes = automationNativeRuntimes();
    for (const Worker& worker : inputs.workers) {
        automationkit::HostRuntimeFacts::WorkerFact fact;
        fact.id = worker.id;
        fact.solutionID = worker.solutionID();
        fact.isIdle = worker.status == WorkerStatus::idle;
        fact.hasLiveAdapter = inputs.attached.contains(worker.id);
        facts.workers.append(fact);
    }
    facts.verifiedRuntimeHosts = inputs.workerReadyHosts;
    return facts;
}

std::optional<QString> boxUnavailableReason(const HostFactInputs& inputs)
{
    const automationkit::HostRuntimeFacts facts = hostRuntimeFacts(inputs);
    if (facts.containerReady())
        return std::nullopt;
    if (!facts.containerEngineAvailable)
        return QStringLiteral("no container engine was found on this computer (install Podman or Docker)");
    if (!facts.sandboxedRuntimesEnabled)
        return QStringLiteral("\u201CSandboxed runtimes\u201D is off in Runtimes");
    // Engine and switch have both passed by now, so whatever `containerReady()` still lacks is put
    // down to the gateway.
    return QStringLiteral("the ingest gateway boxes report to isn't up yet");
}

QCoro::Task<RuntimeAvailability> HostFactsAvailability::runtimeAvailability(Automation automation)
{
    // Without a reader the inputs are the defaults: no engine, no workers, no hosts. The native
    // runtime names are still among the facts, since they do not depend on the inputs.
    const HostFactInputs inputs = m_read ? m_read() : HostFactInputs{};
    co_return automationkit::RuntimeAvailabilityRule::availability(automation, hostRuntimeFacts(inputs));
}

AvailabilityProbe runtimeAvailabilityProbe(QPointer<QObject> runtime, std::shared_ptr<IAutomationAvailability> availability)
{
    return [runtime, availability = std::move(availability)](Automation automation) {
        return probeThrough(runtime, availability, std::move(automation));
    };
}

} // namespace quillmar::runtime
