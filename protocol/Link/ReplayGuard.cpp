#include "protocol/Link/ReplayGuard.h"

#include "protocol/Link/ProtocolError.h"

#include "models/Foundation/Clock.h"

#include <limits>

namespace quillmar::link {

namespace {

quint64 expectedAfter(quint64 mark)
{
    return mark == std::numeric_limits<quint64>::max() ? mark : mark + 1;
}

// Within the restart window of `now`, either side.
bool nearNow(Date timestamp, Date now)
{
    const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(ReplayGuard::kRestartWindow).count();
    const auto apart = timestamp.millisecondsSince(now);
    return apart && *apart <= window && *apart >= -window;
}

} // namespace

ReplayGuard::ReplayGuard(const Clock& clock) : m_clock(clock) {}

void ReplayGuard::check(const Envelope& envelope)
{
    const Date now = m_clock.now();
    const std::lock_guard lock(m_mutex);
    const auto found = m_marks.constFind(envelope.sender);
    if (found == m_marks.constEnd()) {
        if (envelope.sequence == 0)
            throw ProtocolError::staleSequence(0, 1);
        m_marks.insert(envelope.sender, SenderMark{envelope.sequence, envelope.timestamp, envelope.timestamp});
        return;
    }
    SenderMark mark = *found;
    if (envelope.sequence == 0)
        throw ProtocolError::staleSequence(0, expectedAfter(mark.sequence));
    if (envelope.sequence > mark.sequence) {
        // An envelope of an earlier numbering carries a higher number but an older time.
        if (envelope.timestamp < mark.opened)
            throw ProtocolError::staleSequence(envelope.sequence, expectedAfter(mark.sequence));
        mark.sequence = envelope.sequence;
        mark.newest = std::max(mark.newest, envelope.timestamp);
    } else if (envelope.timestamp > mark.newest && nearNow(envelope.timestamp, now)) {
        // The sender numbers afresh after a restart.
        mark = SenderMark{envelope.sequence, envelope.timestamp, envelope.timestamp};
    } else {
        throw ProtocolError::staleSequence(envelope.sequence, expectedAfter(mark.sequence));
    }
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

void ReplayGuard::restartNumbering(const DeviceID& sender)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_marks.find(sender);
    if (found == m_marks.end())
        return;
    // One millisecond on (the wire's resolution), so the newest envelope itself stays refused.
    const Date opening = found->newest.addingMilliseconds(1);
    *found = SenderMark{0, found->newest, opening};
}

} // namespace quillmar::link
