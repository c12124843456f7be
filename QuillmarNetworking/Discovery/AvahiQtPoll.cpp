/*
 * Lets Avahi run on Qt's event loop by filling its table of main-loop hooks with functions over
 * socket notifiers and timers. Avahi creates, changes and frees watches and timeouts through that
 * table, and Qt's signals call Avahi back. Each object carries two flags, `dispatching` and
 * `freed`, which put off its deletion while its callback is running.
 */
#include "QuillmarNetworking/Discovery/AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <algorithm>
#include <memory>

// Avahi declares these two types and leaves their contents to the main loop.

// A file descriptor watched for the events Avahi asks for. Avahi may free a watch from
// inside its own callback: the watch is then only marked and deleted once the callback
// has returned.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    // Non-zero only while the callback runs; `watchEvents()` returns it to Avahi.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    bool dispatching = false;
    bool freed = false;
};

// A timer with Avahi's callback, freed under the same rule as a watch.
struct AvahiTimeout {
    QTimer timer;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    bool dispatching = false;
    bool freed = false;
};

namespace quillmar::discovery {

namespace {

void dispatchWatch(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->happened = event;
    watch->dispatching = true;
    watch->callback(watch, watch->fd, event, watch->userdata);
    // Cleared before `freed` is looked at; the watch still exists here even if the callback freed
    // it, because `freeWatch()` saw `dispatching` set.
    watch->dispatching = false;
    watch->happened = AvahiWatchEvent(0);
    if (watch->freed)
        delete watch;
}

// Sets both notifiers from the mask, so an event left out is switched off. A socket is writable
// most of the time, and a write notifier left on would keep waking the loop.
void updateWatch(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->read->setEnabled((event & AVAHI_WATCH_IN) != 0);
    watch->write->setEnabled((event & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch* newWatch(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata)
{
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    watch->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    watch->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(watch->read.get(), &QSocketNotifier::activated, [watch] { dispatchWatch(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->write.get(), &QSocketNotifier::activated, [watch] { dispatchWatch(watch, AVAHI_WATCH_OUT); });
    // Qt creates notifiers enabled; this cuts them down to the events asked for.
    updateWatch(watch, event);
    return watch;
}

AvahiWatchEvent watchEvents(AvahiWatch* watch)
{
    return watch->happened;
}

void freeWatch(AvahiWatch* watch)
{
    // Switched off at once even when deletion is put off, so a watch marked as freed is not
    // activated again.
    watch->read->setEnabled(false);
    watch->write->setEnabled(false);
    if (watch->dispatching)
        watch->freed = true;
    else
        delete watch;
}

// Arms the timer for the absolute time `when` (Avahi's clock is the time of day); none
// disarms it.
void armTimeout(AvahiTimeout* timeout, const struct timeval* when)
{
    if (!when) {
        timeout->timer.stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // Adding 999 rounds a part of a millisecond up: 1500 µs ahead gives (1500 + 999) / 1000 = 2
    // ms. A time already past is clamped to 0 and fires on a coming turn of the loop, and the
    // upper bound of a day keeps the value within `int`.
    const qint64 ms = (qint64(when->tv_sec) - now.tv_sec) * 1000 + (qint64(when->tv_usec) - now.tv_usec + 999) / 1000;
    timeout->timer.start(int(std::clamp<qint64>(ms, 0, 24 * 3600 * 1000)));
}

AvahiTimeout* newTimeout(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback, void* userdata)
{
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    // One firing for each arming; Avahi sets a new time through `armTimeout()` when it wants
    // another.
    timeout->timer.setSingleShot(true);
    timeout->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout->timer, &QTimer::timeout, [timeout] {
        timeout->dispatching = true;
        timeout->callback(timeout, timeout->userdata);
        timeout->dispatching = false;
        if (timeout->freed)
            delete timeout;
    });
    armTimeout(timeout, when);
    return timeout;
}

void freeTimeout(AvahiTimeout* timeout)
{
    timeout->timer.stop();
    if (timeout->dispatching)
        timeout->freed = true;
    else
        delete timeout;
}

} // namespace

// The table is handed out by address through `api()`, so it must be complete before a client is
// made on it.
AvahiQtPoll::AvahiQtPoll()
{
    m_api.userdata = this;
    m_api.watch_new = newWatch;
    m_api.watch_update = updateWatch;
    m_api.watch_get_events = watchEvents;
    m_api.watch_free = freeWatch;
    m_api.timeout_new = newTimeout;
    m_api.timeout_update = armTimeout;
    m_api.timeout_free = freeTimeout;
}

} // namespace quillmar::discovery
