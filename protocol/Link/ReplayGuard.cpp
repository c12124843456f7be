/*
 * Keeps one mark per sender and compares each envelope with it under the mutex. A passing envelope
 * raises the mark, a refused one throws before anything is stored, and the remaining methods
 * replace, drop or reset marks under the same lock.
 */
#include "protocol/Link/ReplayGuard.h"

#include "protocol/Link/Envelope.h"
#include "protocol/Link/ProtocolError.h"

#include <algorithm>
#include <limits>

namespace quillmar::link {

namespace {

quint64 expectedAfter(quint64 mark)
{
    // At the top of the range adding 1 would wrap to 0, so the mark itself is reported.
    return mark == std::numeric_limits<quint64>::max() ? mark : mark + 1;
}

} // namespace

ReplayGuard::ReplayGuard(const Clock&) {}

void ReplayGuard::check(const Envelope& envelope)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_marks.constFind(envelope.sender);
    if (found == m_marks.constEnd()) {
        // An unseen sender is treated as standing at mark 0, so 1 is the lowest number that
        // passes.
        if (envelope.sequence == 0)
            throw ProtocolError::staleSequence(0, 1);
        m_marks.insert(envelope.sender, SenderMark{envelope.sequence, envelope.timestamp, Date::distantPast()});
        return;
    }
    SenderMark mark = *found;
    // A restarted numbering keeps out what the sender stamped before the restart.
    if (envelope.sequence <= mark.sequence || envelope.timestamp < mark.opened)
        throw ProtocolError::staleSequence(envelope.sequence, expectedAfter(mark.sequence));
    mark.sequence = envelope.sequence;
    // Timestamps may step back while sequences rise, so the later one is kept; `restartNumbering`
    // builds its boundary on it.
    mark.newest = std::max(mark.newest, envelope.timestamp);
    m_marks.insert(envelope.sender, mark);
}

QHash<DeviceID, SenderMark> ReplayGuard::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    return m_marks;
}

void ReplayGuard::restore(QHash<DeviceID, SenderMark> marks)
{
    const std::lock_guard lock(m_mutex);
    m_marks = std::move(marks);
}

void ReplayGuard::forget(const DeviceID& sender)
{
    const std::lock_guard lock(m_mutex);
    m_marks.remove(sender);
}

// A mark of 17 with newest stamp 10:00:00.000 becomes 0, opened at 10:00:00.001. Sequence 1
// stamped from then on passes, while 18 stamped 10:00:00.000 is refused.
void ReplayGuard::restartNumbering(const DeviceID& sender)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_marks.find(sender);
    if (found == m_marks.end())
        return;
    // One millisecond on (the wire's resolution), so the newest envelope itself stays refused.
    const Date opening = std::max(found->opened, found->newest.addingMilliseconds(1));
    *found = SenderMark{0, found->newest, opening};
}

} // namespace quillmar::link
