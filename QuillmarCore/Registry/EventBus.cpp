/*
 * Appends each published event to the store and hands the result to all current subscriptions in
 * publishing order. publish takes a sequence number and queues the append under one mutex, awaits
 * the store without it, then passes the result to settle, which holds results back until their
 * turn. Each subscription reads from its own bounded queue with its own mutex, so a slow reader
 * loses its oldest events and doesn't hold up the others. Bus and publishes share one state
 * object, which subscriptions reach only through a weak pointer. Where both mutexes are needed,
 * the bus's is taken first.
 */
#include "QuillmarCore/Registry/EventBus.h"

#include "QuillmarCore/Registry/RegistryLogging.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <exception>
#include <utility>


namespace quillmar::registry {

namespace {

} // namespace

// --- Subscription

void EventSubscription::Queue::push(const WorkerEvent& event)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        // The oldest events go first, so a reader that falls behind keeps the newest ones. One
        // counter is the lifetime total; the other is reset when nextCountingDrops reports it.
        while (static_cast<qsizetype>(events.size()) > EventBus::kBufferLimit) {
            events.pop_front();
            ++dropped;
            ++droppedUnreported;
        }
        // The callback is copied under the lock and called after it, because a callback that reads
        // this queue would otherwise deadlock on its mutex.
        wake = wakeUp;
    }
    ready.notify_all();
    if (wake)
        wake();
}

void EventSubscription::Queue::end()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex);
        if (ended)
            return;
        // Ending happens once, so the wake-up is not repeated. Events already queued stay and can
        // still be read.
        ended = true;
        wake = wakeUp;
    }
    ready.notify_all();
    if (wake)
        wake();
}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept
{
    if (this != &other) {
        // The old subscription must leave its bus before m_id is overwritten, since the id is the
        // key it is registered under.
        release();
        m_id = other.m_id;
        m_queue = std::move(other.m_queue);
        m_bus = std::move(other.m_bus);
    }
    return *this;
}

EventSubscription::~EventSubscription()
{
    release();
}

void EventSubscription::release()
{
    // No queue means released already or moved from, so calling this again does nothing.
    if (!m_queue)
        return;
    if (auto bus = m_bus.lock()) {
        // The lock is declared after the shared pointer and so is released first; the mutex can't
        // be destroyed while it is held.
        std::lock_guard lock(bus->mutex);
        bus->subscribers.erase(m_id);
    }
    m_queue.reset();
    m_bus.reset();
}

std::optional<WorkerEvent> EventSubscription::next()
{
    if (!m_queue)
        return std::nullopt;
    std::lock_guard lock(m_queue->mutex);
    if (m_queue->events.empty())
        return std::nullopt;
    WorkerEvent event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    return event;
}

std::optional<WorkerEvent> EventSubscription::waitNext(std::chrono::milliseconds timeout)
{
    if (!m_queue)
        return std::nullopt;
    std::unique_lock lock(m_queue->mutex);
    if (!m_queue->ready.wait_for(lock, timeout, [&] { return !m_queue->events.empty(); }))
        return std::nullopt;
    WorkerEvent event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    return event;
}

QList<WorkerEvent> EventSubscription::takeAll()
{
    QList<WorkerEvent> out;
    if (!m_queue)
        return out;
    std::lock_guard lock(m_queue->mutex);
    out.reserve(static_cast<qsizetype>(m_queue->events.size()));
    for (WorkerEvent& event : m_queue->events)
        out.append(std::move(event));
    m_queue->events.clear();
    return out;
}

EventSubscription::Delivery EventSubscription::nextCountingDrops()
{
    Delivery delivery;
    if (!m_queue)
        return delivery;
    std::lock_guard lock(m_queue->mutex);
    if (m_queue->events.empty())
        return delivery;
    delivery.event = std::move(m_queue->events.front());
    m_queue->events.pop_front();
    // Reports each loss once: after three drops the next event carries 3 and the one after it 0,
    // unless more were lost meanwhile. droppedCount still says 3.
    delivery.droppedBefore = std::exchange(m_queue->droppedUnreported, 0);
    return delivery;
}

std::uint64_t EventSubscription::droppedCount() const
{
    if (!m_queue)
        return 0;
    std::lock_guard lock(m_queue->mutex);
    return m_queue->dropped;
}

bool EventSubscription::isEnded() const
{
    if (!m_queue)
        return true;
    std::lock_guard lock(m_queue->mutex);
    return m_queue->ended;
}

void EventSubscription::setWakeUp(std::function<void()> wakeUp)
{
    if (!m_queue)
        return;
    // Setting a callback doesn't call it for events already queued. settle pushes while holding
    // the bus mutex, so the callback must not call the bus or release a subscription.
    std::lock_guard lock(m_queue->mutex);
    m_queue->wakeUp = std::move(wakeUp);
}

qsizetype EventSubscription::pending() const
{
    if (!m_queue)
        return 0;
    std::lock_guard lock(m_queue->mutex);
    return static_cast<qsizetype>(m_queue->events.size());
}

// --- Bus

void EventSubscription::Shared::settle(std::uint64_t sequence, const WorkerEvent& event)
{
    std::lock_guard lock(mutex);
    // Each sequence number has to arrive here, or all later ones wait forever. If 5 arrives before
    // 4, it is kept; when 4 arrives, both are delivered, 4 first.
    finished.emplace(sequence, event);
    // Whoever fills the gap delivers every result now in turn, so each subscription sees the
    // chain order even when appends finish on different threads in another order.
    for (auto it = finished.find(nextDelivery); it != finished.end(); it = finished.find(nextDelivery)) {
        for (const auto& [id, subscriber] : subscribers) {
            // A subscription made while event 4 is still being appended starts at 5 and doesn't
            // receive 4.
            if (subscriber.firstSequence <= nextDelivery)
                subscriber.queue->push(it->second);
        }
        finished.erase(it);
        ++nextDelivery;
    }
}

void EventSubscription::Shared::noteFailedAppend(const std::exception_ptr& failure)
{
    {
        std::lock_guard lock(mutex);
        ++failedAppends;
    }
    qCCritical(lcEventBus).noquote() << QStringLiteral("[EventBus] append FAILED (audit chain not extended): ") +
                                            describeFailure(failure);
}

EventBus::EventBus(eventstore::EventStore store) : m_shared(std::make_shared<EventSubscription::Shared>(std::move(store)))
{
}

EventBus::~EventBus()
{
    // A publish still under way keeps the shared state, but nothing new can be published.
    std::map<QUuid, EventSubscription::Shared::Subscriber> subscribers;
    {
        std::lock_guard lock(m_shared->mutex);
        // Taking the subscribers out under the lock lets end run their callbacks without it. A
        // publish finishing later finds no one to deliver to.
        subscribers = std::move(m_shared->subscribers);
        m_shared->subscribers.clear();
    }
    for (auto& [id, subscriber] : subscribers)
        subscriber.queue->end();
}

QCoro::Task<WorkerEvent> EventBus::publish(WorkerEvent event)
{
    // Holds the shared state so a bus released while an append is under way is still whole.
    const std::shared_ptr<EventSubscription::Shared> shared = m_shared;
    std::uint64_t sequence = 0;
    std::optional<QCoro::Task<WorkerEvent>> appending;
    std::exception_ptr failure;
    {
        // The store takes the job in the call, so queueing under the mutex fixes the order.
        std::lock_guard lock(shared->mutex);
        sequence = shared->nextSequence++;
        // The append can fail in the call itself or later, when awaited. Both paths keep the
        // exception, so the code below still runs.
        try {
            appending.emplace(shared->store.append(event));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // If the append fails, subscribers and the caller get the event as it was passed in. The
    // failure shows only in the log and in failedAppendCount.
    WorkerEvent delivered = event;
    if (appending) {
        try {
            delivered = co_await std::move(*appending);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        shared->noteFailedAppend(failure);
    // Runs after a failure too, because the sequence number is already taken and a gap would block
    // later events.
    shared->settle(sequence, delivered);
    co_return delivered;
}

EventSubscription EventBus::subscribe()
{
    auto queue = std::make_shared<EventSubscription::Queue>();
    const QUuid id = randomUuid();
    {
        std::lock_guard lock(m_shared->mutex);
        // Reading nextSequence under the same mutex as publish draws a clear line: an event is
        // either numbered before this subscription or delivered to it.
        m_shared->subscribers.emplace(id, EventSubscription::Shared::Subscriber{queue, m_shared->nextSequence});
    }
    return EventSubscription(id, std::move(queue), m_shared);
}

qsizetype EventBus::subscriberCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return static_cast<qsizetype>(m_shared->subscribers.size());
}

std::uint64_t EventBus::failedAppendCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->failedAppends;
}

} // namespace quillmar::registry
