#pragma once
// A log that follows an adapter's event stream.

#include "adapters/Framework/WorkerEventStream.h"
#include "adapters/Framework/tests/ScriptFolder.h"

#include <qcorotask.h>

#include <memory>

namespace quillmar::tests {

// What came out of an event stream, read on the test's thread.
class EventLog {
public:
    void follow(std::shared_ptr<adapters::WorkerEventStream> stream) { drain(std::move(stream), m_state); }

    [[nodiscard]] QList<WorkerEvent> events() const { return m_state->events; }
    [[nodiscard]] bool finished() const { return m_state->finished; }
    // The case names, in order.
    [[nodiscard]] QStringList kinds() const
    {
        QStringList names;
        for (const auto& event : m_state->events)
            names.append(event.kind.caseName());
        return names;
    }
    template <typename Case>
    [[nodiscard]] QList<Case> all() const
    {
        QList<Case> found;
        for (const auto& event : m_state->events) {
            if (const auto* payload = event.kind.as<Case>())
                found.append(*payload);
        }
        return found;
    }
    template <typename Case>
    bool waitFor(int limitMs = 90000) const
    {
        return waitUntil([this] { return !all<Case>().isEmpty(); }, limitMs);
    }
    bool waitForEnd(int limitMs = 30000) const
    {
        return waitUntil([this] { return finished(); }, limitMs);
    }

private:
    struct State {
        QList<WorkerEvent> events;
        bool finished = false;
    };

    static QCoro::Task<> drain(std::shared_ptr<adapters::WorkerEventStream> stream, std::shared_ptr<State> state)
    {
        while (auto event = co_await stream->next())
            state->events.append(std::move(*event));
        state->finished = true;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quillmar::tests
