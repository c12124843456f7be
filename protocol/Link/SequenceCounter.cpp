/*
 * Issues rising numbers under a mutex and, when it has a store, reserves them there a block at a
 * time. `next` touches the store only when the reserved block is used up.
 */
#include "protocol/Link/SequenceCounter.h"

#include "models/Foundation/UserDefaults.h"

#include <limits>

namespace quillmar::link {

namespace {

// The store keeps signed 64-bit integers, so a reservation cannot reach further.
constexpr quint64 kLargestReservation = static_cast<quint64>(std::numeric_limits<qint64>::max());

} // namespace

SequenceCounter::Exhausted::Exhausted()
    : Error(0, QStringLiteral("The envelope numbers have run out; no envelope was numbered."))
{
}

SequenceCounter::SequenceCounter(quint64 start) : m_value(start) {}

SequenceCounter::SequenceCounter(UserDefaults& defaults, QString key) : m_defaults(&defaults), m_key(std::move(key))
{
    const qint64 stored = defaults.intValue(m_key, 0);
    m_value = stored > 0 ? static_cast<quint64>(stored) : 0;
    // Nothing is reserved yet, so the first `next` writes a new block before it issues.
    m_reservedEnd = m_value;
}

quint64 SequenceCounter::next()
{
    const std::lock_guard lock(m_mutex);
    if (m_value == std::numeric_limits<quint64>::max())
        throw Exhausted();
    const quint64 number = m_value + 1;
    if (m_defaults && number > m_reservedEnd) {
        if (number > kLargestReservation)
            throw Exhausted();
        // From a stored 1024, number 1025 reserves up to 2048. The sum cannot wrap, as the check
        // above keeps `m_value` below the signed maximum.
        const quint64 end = std::min(kLargestReservation, m_value + kReservationBlock);
        m_defaults->setInt(m_key, static_cast<qint64>(end));
        m_defaults->sync();
        m_reservedEnd = end;
    }
    // Raised last, so an exception on the way uses up no number.
    m_value = number;
    return number;
}

quint64 SequenceCounter::current() const
{
    const std::lock_guard lock(m_mutex);
    return m_value;
}

} // namespace quillmar::link
