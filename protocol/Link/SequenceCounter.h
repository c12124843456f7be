#pragma once
// The running number of the envelopes one sender makes. One mutex guards the value, so any
// number of threads may draw from one counter and each gets a distinct, rising number.
//
// Made with a reservation (a defaults store and a key), the counter survives a relaunch
// without repeating a number: it reserves blocks of 1024, writes and syncs each block's end
// before issuing from it, and a counter made later starts after the stored end. A stop in
// the middle of a block leaves a gap, never a repeat. Without a reservation it starts at
// the given value.

#include "models/Foundation/Error.h"

#include <QString>
#include <QtGlobal>

#include <mutex>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::link {

class SequenceCounter {
public:
    static constexpr quint64 kReservationBlock = 1024;

    // The numbers have run out: the counter stands at the largest value it can issue or
    // reserve. It never wraps to 0.
    class Exhausted : public Error {
    public:
        Exhausted();
    };

    explicit SequenceCounter(quint64 start = 0);
    // Starts after the reservation stored under `key` (0 when there is none). `defaults` must
    // outlive the counter.
    SequenceCounter(UserDefaults& defaults, QString key);
    SequenceCounter(const SequenceCounter&) = delete;
    SequenceCounter& operator=(const SequenceCounter&) = delete;

    // The next number; throws Exhausted at the end of the range.
    [[nodiscard]] quint64 next();
    // The last number issued, or the start value before the first.
    [[nodiscard]] quint64 current() const;

private:
    mutable std::mutex m_mutex;
    quint64 m_value = 0;
    UserDefaults* m_defaults = nullptr;
    QString m_key;
    quint64 m_reservedEnd = 0;
};

} // namespace quillmar::link
