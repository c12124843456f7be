#pragma once
// A count of open connections that several loopback servers share, so that together they
// stay below the process's limit of open files: a listener that meets that limit stops
// accepting without telling anyone, and its next client waits in silence. One budget serves
// every gateway of a process; past it, a new connection is refused at once.
//
// Thread: any; the count is atomic.

#include <QtGlobal>

#include <atomic>
#include <memory>

namespace quillmar::http {

class ConnectionBudget {
public:
    explicit ConnectionBudget(int capacity) : m_capacity(capacity) {}
    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;

    // The soft limit of open files at this moment less `reserve` (left for files, pipes and
    // the clients of this process), at least 1.
    [[nodiscard]] static std::shared_ptr<ConnectionBudget> fromOpenFileLimit(int reserve = 256);

    // One connection more; false (and nothing taken) when the budget is spent.
    [[nodiscard]] bool take();
    void give();
    [[nodiscard]] int capacity() const { return m_capacity; }
    [[nodiscard]] int inUse() const { return m_inUse.load(); }

private:
    const int m_capacity;
    std::atomic<int> m_inUse{0};
};

struct OpenFileLimits {
    quint64 softBefore = 0;
    quint64 soft = 0;
    quint64 hard = 0;
};

// Raises the soft limit of open files to the hard limit, at most `cap`; never lowers it.
[[nodiscard]] OpenFileLimits raiseOpenFileLimit(quint64 cap = 65536);

} // namespace quillmar::http
