#include "adapters/Terminal/TerminalReplayRing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillmar::terminal {

TerminalReplayRing::TerminalReplayRing(qint64 capacity, std::optional<Geometry> geometry)
    : m_capacity(capacity), m_geometry(geometry)
{
    if (capacity < 1)
        throw std::invalid_argument("a replay ring keeps at least one byte");
}

void TerminalReplayRing::append(QByteArrayView chunk)
{
    if (chunk.isEmpty())
        return;
    if (chunk.size() > m_capacity || (chunk.size() == m_capacity && !isEmpty())) {
        // The last `capacity` bytes all lie in the chunk and there are more than that, so what
        // was kept goes whatever the cut: only that window of the chunk is copied.
        clearBytes();
        chunk = chunk.sliced(chunk.size() - static_cast<qsizetype>(m_capacity));
        const qsizetype lineFeed = chunk.indexOf('\n');
        if (lineFeed == chunk.size() - 1)
            return;
        if (lineFeed >= 0)
            chunk = chunk.sliced(lineFeed + 1);
        else
            m_lineFeedFree = chunk.size();
        m_storage.append(chunk);
        return;
    }

    const qsizetype kept = m_storage.size() - m_start;
    if (m_storage.size() + chunk.size() > m_storage.capacity()) {
        // The kept bytes move to the front only once the dead prefix is three times their
        // size, so a move copies at most a third of what was appended since the last one; until
        // then the buffer grows (to a few times the capacity).
        if (m_start > 0 && m_start >= 3 * kept) {
            char* data = m_storage.data();
            std::memmove(data, data + m_start, static_cast<size_t>(kept));
            m_storage.truncate(kept);
            m_start = 0;
        }
        const qsizetype needed = m_storage.size() + chunk.size();
        if (needed > m_storage.capacity())
            m_storage.reserve(2 * needed);
    }
    m_storage.append(chunk);
    trim();
}

void TerminalReplayRing::trim()
{
    const qsizetype kept = m_storage.size() - m_start;
    if (kept <= m_capacity)
        return;
    const qsizetype window = m_start + kept - static_cast<qsizetype>(m_capacity);
    const qsizetype searchFrom = std::max(window, m_start + m_lineFeedFree);
    const char* data = m_storage.constData();
    const qsizetype end = m_storage.size();
    const void* found = std::memchr(data + searchFrom, '\n', static_cast<size_t>(end - searchFrom));
    if (!found) {
        m_start = window;
        m_lineFeedFree = static_cast<qsizetype>(m_capacity);
        return;
    }
    const qsizetype lineFeed = static_cast<const char*>(found) - data;
    if (lineFeed == end - 1) {
        clearBytes();
        return;
    }
    m_start = lineFeed + 1;
    m_lineFeedFree = 0;
}

void TerminalReplayRing::clearBytes()
{
    // truncate keeps the allocation.
    m_storage.truncate(0);
    m_start = 0;
    m_lineFeedFree = 0;
}

void TerminalReplayRing::updateGeometry(qint64 cols, qint64 rows)
{
    const Geometry next{cols, rows};
    if (!m_geometry) {
        m_geometry = next;
        return;
    }
    if (*m_geometry == next)
        return;
    m_geometry = next;
    if (!isEmpty()) {
        clearBytes();
        ++m_invalidations;
    }
}

QByteArray TerminalReplayRing::replay() const
{
    if (isEmpty())
        return {};
    QByteArray out;
    out.reserve(2 + m_storage.size() - m_start);
    out.append("\x1b\\", 2);
    out.append(bytes());
    return out;
}

} // namespace quillmar::terminal
