#pragma once
// Refuses envelopes replayed or arriving after a later one, per sender. One mutex guards the
// marks; `check` reads, compares and raises a mark in one step, so one envelope arriving on
// two carriers at once passes at most once.
//
// An envelope is accepted only when its sequence is above its sender's mark (compared
// unsigned; an unseen sender's mark is 0, so sequence 0 never passes). Timestamps are not
// judged, so a sender's clock may step either way, with one exception: a sender whose
// numbering was restarted (a re-paired device, `restartNumbering`) has its envelopes refused
// when stamped before that restart, so that what it sent under its old numbering, higher
// numbers included, stays out. A sender that numbers from 1 again without that is refused
// until its mark is forgotten.
// Owners hand the marks between carriers and connections with `snapshot` and `restore`.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QHash>

#include <mutex>

namespace quillmar {
class Clock;
}

namespace quillmar::link {

struct Envelope;

struct SenderMark {
    // The highest sequence accepted.
    quint64 sequence = 0;
    // The newest timestamp accepted.
    Date newest;
    // Envelopes stamped before this are refused: just past the newest envelope of the
    // numbering before a restart, and the distant past for a sender never restarted. (Marks
    // stored by earlier builds hold the first timestamp of the sender's numbering here.)
    Date opened = Date::distantPast();

    QUILLMAR_RECORD_FIELDS(SenderMark, sequence, newest, opened)
};

class ReplayGuard {
public:
    // No time of this machine decides, so the clock the owners pass is not read.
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
    // sent before: its mark goes to 0 and its envelopes must from now on be stamped later
    // than the newest one accepted from it. An unseen sender stays unseen.
    void restartNumbering(const DeviceID& sender);

private:
    mutable std::mutex m_mutex;
    QHash<DeviceID, SenderMark> m_marks;
};

} // namespace quillmar::link
