#include "adapters/Remote/RemoteImageEnsureCoordinator.h"

#include <algorithm>
#include <utility>

namespace quillmar::remote {

// One caller's wait for a flight's outcome; a waiter destroyed while suspended is forgotten.
class RemoteImageEnsureCoordinator::FlightWait {
public:
    explicit FlightWait(std::shared_ptr<Flight> flight) : m_flight(std::move(flight)) {}
    // A copy waits on the same flight; it is not suspended yet.
    FlightWait(const FlightWait& other) : m_flight(other.m_flight) {}
    FlightWait& operator=(const FlightWait&) = delete;
    ~FlightWait()
    {
        if (m_suspended) {
            auto& waiters = m_flight->waiters;
            waiters.erase(std::remove(waiters.begin(), waiters.end(), m_suspended), waiters.end());
        }
    }
    [[nodiscard]] bool await_ready() const { return m_flight->done; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_suspended = waiter;
        m_flight->waiters.push_back(waiter);
    }
    void await_resume() { m_suspended = {}; }

private:
    std::shared_ptr<Flight> m_flight;
    std::coroutine_handle<> m_suspended;
};

RemoteImageEnsureCoordinator::RemoteImageEnsureCoordinator() : m_state(std::make_shared<State>()) {}

bool RemoteImageEnsureCoordinator::isInFlight(const QString& key) const
{
    return m_state->inFlight.contains(key);
}

std::optional<QString> RemoteImageEnsureCoordinator::provenVersion(const QString& key) const
{
    const auto found = m_state->proven.constFind(key);
    if (found == m_state->proven.cend())
        return std::nullopt;
    return *found;
}

QCoro::Task<RemoteImageResult> RemoteImageEnsureCoordinator::run(QString key, QString image,
                                                                 std::optional<QString> version, Work work)
{
    // The state outlives this coordinator for as long as a flight or a caller needs it.
    const std::shared_ptr<State> state = m_state;
    if (version) {
        const auto proven = state->proven.constFind(key);
        if (proven != state->proven.cend() && *proven == *version)
            co_return RemoteImageResult{image, false, std::nullopt};
    }
    if (const auto running = state->inFlight.constFind(key); running != state->inFlight.cend())
        co_return co_await outcome(*running);

    auto flight = std::make_shared<Flight>();
    state->inFlight.insert(key, flight);
    // Started now and left to run to its end on its own: the task object is let go at once.
    (void)fly(state, key, version, flight, std::move(work));
    co_return co_await outcome(flight);
}

QCoro::Task<void> RemoteImageEnsureCoordinator::fly(std::shared_ptr<State> state, QString key,
                                                    std::optional<QString> version, std::shared_ptr<Flight> flight,
                                                    Work work)
{
    try {
        flight->result = co_await work();
    } catch (...) {
        flight->error = std::current_exception();
    }
    if (!flight->error && version)
        state->proven.insert(key, *version);
    if (state->inFlight.value(key) == flight)
        state->inFlight.remove(key);
    flight->done = true;
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(flight->waiters, {});
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

QCoro::Task<RemoteImageResult> RemoteImageEnsureCoordinator::outcome(std::shared_ptr<Flight> flight)
{
    co_await FlightWait(flight);
    if (flight->error)
        std::rethrow_exception(flight->error);
    // A copy for each caller: QCoro moves from a non-const lvalue handed to co_return.
    co_return RemoteImageResult(*flight->result);
}

} // namespace quillmar::remote
