/*
 * Plays a list of timed events into the adapter's stream with no child program behind it. `start`
 * launches a coroutine that shares the stream and copies the script, then lets go of it, so the
 * reader learns of its progress through the stream alone. `stop` does not cancel that coroutine:
 * it closes the stream, and the beats still to come are waited for and then refused.
 */
#include "adapters/Framework/StubRuntimeAdapter.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"

#include <chrono>

namespace quillmar::adapters {
namespace {

// Holds copies of what it needs, so the adapter may go while it plays.
QCoro::Task<> playScript(const Clock& clock, std::shared_ptr<WorkerEventStream> events, WorkerID worker,
                         QList<StubBeat> script, bool holdOpen)
{
    for (const StubBeat& beat : script) {
        try {
            // Each delay counts from the beat before, so delays of 100 and 50 put the second event
            // at 150 ms or later. The clock is held by reference, unlike the script, and has to
            // outlive the last beat.
            co_await async::sleepFor(clock, std::chrono::milliseconds(beat.delayMs));
        } catch (const async::AsyncError&) {
            // A wait cut short still plays its beat.
        }
        events->emit(worker, std::nullopt, beat.kind, clock.now());
    }
    if (!holdOpen)
        events->finish();
}

} // namespace

StubRuntimeAdapter::StubRuntimeAdapter(const Clock& clock, QString displayName, AgentProvider providerKind,
                                       QSet<RuntimeCapability> capabilities, QList<StubBeat> script, bool holdOpen)
    : AgentAdapterBase(clock), m_displayName(std::move(displayName)), m_providerKind(providerKind),
      m_capabilities(std::move(capabilities)), m_script(std::move(script)), m_holdOpen(holdOpen)
{
}

QCoro::Task<std::optional<DiscoveredAgent>> StubRuntimeAdapter::discover()
{
    DiscoveredAgent agent;
    agent.provider = kProvider;
    agent.executablePath = QStringLiteral("/dev/null");
    agent.version = QStringLiteral("stub");
    co_return agent;
}

RuntimeManifest StubRuntimeAdapter::manifest() const
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("dev.quillmar.stub");
    manifest.name = m_displayName;
    // This is the provider given to the constructor, while `provider` and `discover` answer
    // `kProvider`, so the two can differ.
    manifest.provider = m_providerKind;
    manifest.vendor = QStringLiteral("Quillmar");
    manifest.category = QStringLiteral("demo");
    manifest.sdkVersion = 3;
    manifest.capabilities = m_capabilities;
    manifest.supportedProtocols = {RuntimeProtocolDescriptor{QStringLiteral("stub-script"), QStringLiteral("1"), {}}};
    return manifest;
}

// Stays idle while the script plays and after `stop`, since no state is consulted.
QCoro::Task<RuntimeHealth> StubRuntimeAdapter::health() { co_return RuntimeHealth::idle; }

QCoro::Task<> StubRuntimeAdapter::start(Worker worker, QString folder)
{
    Q_UNUSED(folder);
    // Runs at once up to its first wait; let go here, it plays on by itself.
    [[maybe_unused]] auto playing = playScript(m_clock, m_events, worker.id, m_script, m_holdOpen);
    co_return;
}

QCoro::Task<> StubRuntimeAdapter::handle(WorkerCommand command)
{
    Q_UNUSED(command);
    co_return;
}

QCoro::Task<> StubRuntimeAdapter::send(QString prompt)
{
    Q_UNUSED(prompt);
    co_return;
}

QCoro::Task<> StubRuntimeAdapter::resolveApproval(ApprovalDecision decision)
{
    Q_UNUSED(decision);
    co_return;
}

QCoro::Task<> StubRuntimeAdapter::stop()
{
    m_events->finish();
    co_return;
}

} // namespace quillmar::adapters
