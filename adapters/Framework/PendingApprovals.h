#pragma once
// The approvals an agent waits on, by the id of the request raised for each, with what the
// adapter needs to answer it. `Entry` carries the uncut `policyInput` the runtime's policy
// check reads.
//
// Thread safety: every member may be called from any thread; one mutex of its own guards the
// entries.

#include "adapters/Framework/PolicyInput.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>
#include <utility>

namespace quillmar::adapters {

template <typename Entry>
class PendingApprovals {
public:
    void insert(const QUuid& requestID, Entry entry)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.insert(requestID, std::move(entry));
    }

    // The entry, removed; none when there is none (or it was taken before).
    [[nodiscard]] std::optional<Entry> take(const QUuid& requestID)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(requestID);
        if (found == m_entries.end())
            return std::nullopt;
        std::optional<Entry> entry(std::move(*found));
        m_entries.erase(found);
        return entry;
    }

    // Every entry, all removed.
    [[nodiscard]] QList<Entry> takeAll()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_entries, {}).values();
    }

    [[nodiscard]] std::optional<PolicyInput> policyInput(const QUuid& requestID) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_entries.constFind(requestID);
        if (found == m_entries.cend())
            return std::nullopt;
        return found->policyInput;
    }

private:
    mutable std::mutex m_mutex;
    QHash<QUuid, Entry> m_entries;
};

} // namespace quillmar::adapters
