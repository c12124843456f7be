#pragma once
// The single road by which a worker event becomes part of the record: the bus appends it to
// the audit chain of the event store and then hands the stored event to every current
// subscription.
//
// One serialised owner guarded by one mutex; every operation may be called from any thread.
// `publish` queues its append on the store's thread in publish order (under the mutex, so
// the chain order is the publish order) and returns once the append's drain committed; the
// mutex is never held while the store works. Events are delivered to each subscription in
// chain order, whichever publisher's append finishes first. Delivering never waits on a
// subscriber: a subscription keeps the newest `kBufferLimit` undelivered events and drops
// the oldest beyond that, counting what it dropped so a consumer can tell a gap. Releasing
// the bus ends every subscription's stream: its undelivered events stay readable.
//
// A failed append does not stop delivery: it is logged at error level, counted, and the
// caller's event is delivered and returned unchanged.

#include "QuillmarCore/EventStore/EventStore.h"

#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::registry {

class EventBus;

// One subscription, held by its consumer and read from the consumer's thread (its queue has a
// mutex of its own, so any thread may read it). Releasing it ends the subscription and the
// bus forgets it.
class EventSubscription {
public:
    EventSubscription(EventSubscription&&) noexcept = default;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    ~EventSubscription();

    [[nodiscard]] QUuid id() const { return m_id; }
    // The oldest undelivered event, or none when there is none now.
    [[nodiscard]] std::optional<WorkerEvent> next();
    // The oldest undelivered event, waiting at most `timeout` for one.
    [[nodiscard]] std::optional<WorkerEvent> waitNext(std::chrono::milliseconds timeout);
    // Every undelivered event, oldest first.
    [[nodiscard]] QList<WorkerEvent> takeAll();
    [[nodiscard]] qsizetype pending() const;

    // The oldest undelivered event with the number of events dropped for the buffer limit
    // since the previous `nextCountingDrops` (the dropped ones came just before it).
    struct Delivery {
        std::optional<WorkerEvent> event;
        std::uint64_t droppedBefore = 0;
    };
    [[nodiscard]] Delivery nextCountingDrops();
    // Events dropped for the buffer limit since the subscription began.
    [[nodiscard]] std::uint64_t droppedCount() const;
    // True once the bus is gone: nothing more arrives after the undelivered events.
    [[nodiscard]] bool isEnded() const;
    // Called on the delivering thread after each event is queued and once when the stream
    // ends; it must not block or read this subscription. Replaces the previous one.
    void setWakeUp(std::function<void()> wakeUp);

    struct Queue {
        mutable std::mutex mutex;
        std::condition_variable ready;
        std::deque<WorkerEvent> events;
        std::uint64_t dropped = 0;
        std::uint64_t droppedUnreported = 0;
        bool ended = false;
        std::function<void()> wakeUp;
        void push(const WorkerEvent& event);
        void end();
    };

private:
    friend class EventBus;
    struct Shared;
    EventSubscription(QUuid id, std::shared_ptr<Queue> queue, std::weak_ptr<Shared> bus)
        : m_id(id), m_queue(std::move(queue)), m_bus(std::move(bus))
    {
    }
    void release();

    QUuid m_id;
    std::shared_ptr<Queue> m_queue;
    std::weak_ptr<Shared> m_bus;
};

class EventBus {
public:
    // The most undelivered events a subscription keeps.
    static constexpr qsizetype kBufferLimit = 1024;

    explicit EventBus(eventstore::EventStore store);
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Appends the event and delivers it. Returns the stored event (its ordinal set, its time
    // rounded to the millisecond), or the given event unchanged when the append failed.
    // Never throws.
    [[nodiscard]] QCoro::Task<WorkerEvent> publish(WorkerEvent event);
    // A subscription that receives every event published after this call, in chain order.
    [[nodiscard]] EventSubscription subscribe();

    [[nodiscard]] qsizetype subscriberCount() const;
    // Appends that failed since the bus was made, for the runtime's status line.
    [[nodiscard]] std::uint64_t failedAppendCount() const;

private:
    std::shared_ptr<EventSubscription::Shared> m_shared;
};

// The state the bus and its subscriptions share; subscriptions hold it weakly.
struct EventSubscription::Shared {
    explicit Shared(eventstore::EventStore s) : store(std::move(s)) {}

    // Delivers every finished publish whose turn has come.
    void settle(std::uint64_t sequence, const WorkerEvent& event);
    // Logs a failed append at error level and counts it.
    void noteFailedAppend(const std::exception_ptr& failure);

    eventstore::EventStore store;
    mutable std::mutex mutex;
    struct Subscriber {
        std::shared_ptr<EventSubscription::Queue> queue;
        // The first publish it receives: none queued before it subscribed.
        std::uint64_t firstSequence = 0;
    };
    std::map<QUuid, Subscriber> subscribers;
    // Publishes get a sequence number when their append is queued; `nextDelivery` is the one
    // whose event goes out next, and `finished` holds results that wait for earlier ones.
    std::uint64_t nextSequence = 0;
    std::uint64_t nextDelivery = 0;
    std::map<std::uint64_t, WorkerEvent> finished;
    std::uint64_t failedAppends = 0;
};

} // namespace quillmar::registry
