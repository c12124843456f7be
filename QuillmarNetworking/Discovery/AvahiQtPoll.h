#pragma once
// Avahi's main-loop hooks on the Qt event loop of the thread that makes the poll: its watches
// are socket notifiers and its timeouts single-shot timers, so every callback of a client on
// this poll runs on that thread. The poll must outlive the clients made on it.

#include <avahi-common/watch.h>

namespace quillmar::discovery {

class AvahiQtPoll {
public:
    AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    [[nodiscard]] const AvahiPoll* api() const { return &m_api; }

private:
    AvahiPoll m_api;
};

} // namespace quillmar::discovery
