#pragma once
// A list model of values with a key each (a message's, an event's or a worker's id), handed
// the whole list as derived now and telling views only what differs: the rows whose key is gone
// are removed, new keys inserted where they stand, and a row whose value changed under its key
// announced with `dataChanged`. A view keeps its scroll position and selection because no row
// that stayed is reset. When the keys that stayed changed their order (a roster re-sorted),
// rows move (`rowsMoved`); only a list with a key twice resets. A view that knows what changed
// (one message more, an event gone) says so row by row instead (`insertRowsAt`, `removeRowsAt`,
// `changeRowAt`), which costs only those rows. Main thread only.

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>
#include <vector>

namespace quillmar::workerviews {

template <typename Value, typename Key>
class KeyedListModel : public QAbstractListModel {
public:
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    [[nodiscard]] const QList<Value>& rows() const { return m_rows; }
    [[nodiscard]] const Value& at(int row) const { return m_rows.at(row); }

    // The list as derived now.
    void replaceRows(QList<Value> next)
    {
        const int before = int(m_rows.size());
        applyRows(std::move(next));
        rowsReplaced(before);
    }

    // Known changes, each announced as it is: `values` in at `row`; `count` rows out from `row`;
    // the row's value, announced only when it differs.
    void insertRowsAt(int row, QList<Value> values)
    {
        if (values.isEmpty())
            return;
        beginInsertRows({}, row, row + int(values.size()) - 1);
        for (qsizetype i = 0; i < values.size(); ++i)
            m_rows.insert(row + i, std::move(values[i]));
        endInsertRows();
    }
    void removeRowsAt(int row, int count)
    {
        if (count <= 0)
            return;
        beginRemoveRows({}, row, row + count - 1);
        m_rows.remove(row, count);
        endRemoveRows();
    }
    void changeRowAt(int row, Value value)
    {
        if (m_rows[row] == value)
            return;
        m_rows[row] = std::move(value);
        Q_EMIT dataChanged(index(row), index(row));
    }

protected:
    using QAbstractListModel::QAbstractListModel;
    [[nodiscard]] virtual Key keyOf(const Value& value) const = 0;
    // After every `replaceRows`, once its announcements are out: `before` rows were there.
    virtual void rowsReplaced(int before) { Q_UNUSED(before); }

private:
    void applyRows(QList<Value> next)
    {
        QHash<Key, int> nextIndex;
        nextIndex.reserve(next.size());
        for (int i = 0; i < int(next.size()); ++i)
            nextIndex.insert(keyOf(next[i]), i);
        if (nextIndex.size() != next.size()) {
            reset(std::move(next));
            return;
        }
        removeGone(nextIndex);
        orderAsIn(nextIndex);
        int i = 0;
        while (i < int(next.size())) {
            if (i < int(m_rows.size()) && keyOf(m_rows[i]) == keyOf(next[i])) {
                // A run of changed rows is one announcement.
                int changedFrom = -1;
                for (; i < int(m_rows.size()) && keyOf(m_rows[i]) == keyOf(next[i]); ++i) {
                    if (m_rows[i] == next[i]) {
                        flushChanged(changedFrom, i - 1);
                        continue;
                    }
                    m_rows[i] = std::move(next[i]);
                    if (changedFrom < 0)
                        changedFrom = i;
                }
                flushChanged(changedFrom, i - 1);
                continue;
            }
            // New rows stand before the next row that stayed (or at the end).
            const int until = i < int(m_rows.size()) ? nextIndex.value(keyOf(m_rows[i])) : int(next.size());
            beginInsertRows({}, i, until - 1);
            for (int j = i; j < until; ++j)
                m_rows.insert(j, std::move(next[j]));
            endInsertRows();
            i = until;
        }
    }

    void reset(QList<Value> next)
    {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
    }

    void removeGone(const QHash<Key, int>& nextIndex)
    {
        int end = int(m_rows.size());
        while (end > 0) {
            if (nextIndex.contains(keyOf(m_rows[end - 1]))) {
                --end;
                continue;
            }
            int begin = end - 1;
            while (begin > 0 && !nextIndex.contains(keyOf(m_rows[begin - 1])))
                --begin;
            beginRemoveRows({}, begin, end - 1);
            m_rows.remove(begin, end - begin);
            endRemoveRows();
            end = begin;
        }
    }

    // The rows that stayed, in the order of the new list. The longest run of rows already in
    // order (not necessarily side by side) stays where it is and every other row moves once, to
    // just after the row that comes before it in the new order: a worker whose row changes its
    // place is one move, however far it goes.
    void orderAsIn(const QHash<Key, int>& nextIndex)
    {
        // Each row's place in the new list, looked up once and moved along with its row.
        std::vector<int> place;
        place.reserve(std::size_t(m_rows.size()));
        for (const Value& row : std::as_const(m_rows))
            place.push_back(nextIndex.value(keyOf(row)));
        if (std::is_sorted(place.begin(), place.end()))
            return;
        const std::size_t count = place.size();
        // The places form a rank: the rows that stayed, renumbered 0.. in the new order.
        std::vector<int> rank(count);
        {
            std::vector<std::size_t> byPlace(count);
            for (std::size_t i = 0; i < count; ++i)
                byPlace[i] = i;
            std::sort(byPlace.begin(), byPlace.end(), [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });
            for (std::size_t r = 0; r < count; ++r)
                rank[byPlace[r]] = int(r);
        }
        // The longest increasing run of ranks (patience sorting), as the ranks that stay.
        std::vector<bool> settled(count, false);
        {
            std::vector<std::size_t> tails;
            std::vector<std::ptrdiff_t> before(count, -1);
            for (std::size_t i = 0; i < count; ++i) {
                const auto at = std::lower_bound(tails.begin(), tails.end(), rank[i],
                                                 [&](std::size_t tail, int value) { return rank[tail] < value; });
                if (at != tails.begin())
                    before[i] = std::ptrdiff_t(*(at - 1));
                if (at == tails.end())
                    tails.push_back(i);
                else
                    *at = i;
            }
            for (std::ptrdiff_t i = tails.empty() ? -1 : std::ptrdiff_t(tails.back()); i >= 0; i = before[std::size_t(i)])
                settled[std::size_t(rank[std::size_t(i)])] = true;
        }
        // The others, in the new order, each to just after the settled row ranked next below it.
        std::vector<int> at(count);
        for (std::size_t i = 0; i < count; ++i)
            at[std::size_t(rank[i])] = int(i);
        for (std::size_t r = 0; r < count; ++r) {
            if (settled[r])
                continue;
            const int from = at[r];
            int predecessor = -1;
            for (std::size_t below = r; below-- > 0;) {
                if (settled[below]) {
                    predecessor = at[below];
                    break;
                }
            }
            const int to = predecessor < 0 ? 0 : (predecessor < from ? predecessor + 1 : predecessor);
            if (to != from) {
                beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
                m_rows.move(from, to);
                endMoveRows();
                std::rotate(rank.begin() + std::min(from, to), from < to ? rank.begin() + from + 1 : rank.begin() + from,
                            rank.begin() + std::max(from, to) + 1);
                for (std::size_t i = std::size_t(std::min(from, to)); i <= std::size_t(std::max(from, to)); ++i)
                    at[std::size_t(rank[i])] = int(i);
            }
            settled[r] = true;
        }
    }

    void flushChanged(int& from, int to)
    {
        if (from < 0)
            return;
        Q_EMIT dataChanged(index(from), index(to));
        from = -1;
    }

    QList<Value> m_rows;
};

} // namespace quillmar::workerviews
