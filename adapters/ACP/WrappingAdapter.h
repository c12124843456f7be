#pragma once
// What the adapters that drive their agent through one inner `ACPAdapter` share: the inner
// adapter and the pump that forwards its events into this adapter's stream, the callbacks
// passed on to this adapter's owner, the program's version, and the verbs that go straight
// to the inner adapter.
//
// - `health`: unknown before `start` got as far as the inner adapter and after `stop`; a
//   failing gate of the adapter's own (`gateHealth`) next; else the inner adapter's.
// - `handle` and `send` need the inner adapter (`notAttached` without one); `send` queues the
//   prompt until the inner session is ready.
// - `stop`: the pump forwards nothing more, the inner adapter stops, the stream finishes.
//
// Thread safety: one mutex guards the fields (never held across an await). The inner
// adapter's forwarders hold this adapter weakly.

#include "adapters/ACP/ACPAdapter.h"
#include "adapters/Framework/AgentLookup.h"

#include <atomic>

namespace quillmar::acp {

class WrappingAdapter : public adapters::AgentAdapterBase, public std::enable_shared_from_this<WrappingAdapter> {
public:
    ~WrappingAdapter() override;

    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    QCoro::Task<> handle(WorkerCommand command) override;
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> stop() override;

    // The program's answer to "--version", within the short ceiling.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path);

protected:
    explicit WrappingAdapter(const Clock& clock) : AgentAdapterBase(clock) {}

    // Attaches `worker` and asks the program at `path` its version; `binaryNotFound` for this
    // adapter's provider without a path. The path.
    QCoro::Task<QString> attach(Worker worker, std::optional<QString> path);
    // Passes the inner adapter's callbacks on, starts the pump, then the inner adapter.
    QCoro::Task<> startInner(std::shared_ptr<ACPAdapter> inner, Worker worker, QString folder);

    // The inner adapter's current one; none before `start`.
    [[nodiscard]] std::shared_ptr<ACPAdapter> innerAdapter() const;
    [[nodiscard]] std::optional<QString> discoveredVersion() const;
    // The health of a gate of the adapter's own when it fails.
    [[nodiscard]] virtual std::optional<RuntimeHealth> gateHealth() const { return std::nullopt; }

    // The program at `path` and its version asked through `probe` (by default as an Agent
    // Client Protocol agent, which may serve in place of answering); none without a path.
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>>
    discoverAt(AgentProvider provider, std::optional<QString> path,
               adapters::AgentLookup::VersionProbe probe = adapters::AgentLookup::VersionProbe::mayServe());
    // `flag` and the trimmed value of `variable` in this process's environment, or nothing
    // when it is unset or blank.
    [[nodiscard]] static QStringList modelArguments(const char* variable, const QString& flag);

    mutable std::mutex m_mutex;
    std::optional<Worker> m_worker;

private:
    // Set when the pump must forward nothing more.
    const std::shared_ptr<std::atomic<bool>> m_pumpCancelled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ACPAdapter> m_inner;
    bool m_pumpStarted = false;
    std::optional<QString> m_discoveredVersion;
    bool m_attached = false;
};

} // namespace quillmar::acp
