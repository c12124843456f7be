#pragma once
// Refuses envelopes replayed or arriving after a later one, per sender. One mutex guards the
// marks; `check` reads, compares and raises a mark in one step, so one envelope arriving on
// two carriers at once passes at most once.
//
// Beside each sender's highest accepted sequence the guard keeps the newest timestamp it
// accepted and the timestamp that opened the sender's current numbering, so that a sender
// that numbers from 1 again after a restart is let in without letting old envelopes in:
//   - sequence 0 is refused;
//   - above the mark: accepted, unless older than the timestamp that opened the numbering;
//   - not above the mark: accepted as a new numbering only when later than every accepted
//     timestamp and within 5 minutes of this machine's clock (it then opens the numbering);
//     a replay is never later, so it stays refused.
// Owners hand the marks between carriers and connections with `snapshot` and `restore`.

#include "protocol/Link/Envelope.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QHash>

#include <chrono>
#include <mutex>

namespace quillmar {
class Clock;
}

namespace quillmar::link {

struct SenderMark {
    // The highest sequence accepted.
    quint64 sequence = 0;
    // The newest timestamp accepted.
    Date newest;
    // The timestamp of the envelope that opened the current numbering.
    Date opened;

    QUILLMAR_RECORD_FIELDS(SenderMark, sequence, newest, opened)
};

class ReplayGuard {
public:
    static constexpr std::chrono::minutes kRestartWindow{5};

    // `clock` must outlive the guard.
    explicit ReplayGuard(const Clock& clock);
    ReplayGuard(const ReplayGuard&) = delete;
    ReplayGuard& operator=(const ReplayGuard&) = delete;

    // Accepts and records the envelope's sequence for its sender, or throws
    // ProtocolError(staleSequence) with the received number and the mark + 1 (the largest
    // 64-bit value when the mark is already there) and changes nothing.
    void check(const Envelope& envelope);

    [[nodiscard]] QHash<DeviceID, SenderMark> snapshot() const;
    // Puts `marks` in place of every mark.
    void restore(QHash<DeviceID, SenderMark> marks);
    // The sender counts as unseen afterwards.
    void forget(const DeviceID& sender);
    // Lets the sender number from 1 again (a re-paired device) without reopening what it
    // sent before: its mark goes to 0 and the new numbering must be later than the newest
    // envelope accepted from it. An unseen sender stays unseen.
    void restartNumbering(const DeviceID& sender);

private:
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    QHash<DeviceID, SenderMark> m_marks;
};

} // namespace quillmar::link
