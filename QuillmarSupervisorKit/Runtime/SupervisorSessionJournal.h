#pragma once
// The authority journal of the sessions the supervisor holds, kept in its own session store
// ("sessions.sqlite" in the workspace root): the tenure this machine writes under, appends
// trimmed to the newest 5 000 entries of a session, and pages served to paired devices after
// a cursor. A requester that fell behind the trim gets what is still held and, as the page's
// gap, how many entries it asked for are gone, with one log line about the hole.
//
// A page goes to a paired phone, or to a machine peer the session's reader rule allows (its
// owner, or a device that supervises it, `SessionJournalReaders`); anyone else is answered an
// empty page. Lives on the runtime's thread; the store calls are its own transactions. The
// object may go while a call waits: the call then ends without touching it.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
struct Payload;
} // namespace quillmar

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::supervisor {

class SupervisorSessionJournal {
public:
    // The newest entries of one session kept.
    static constexpr std::int64_t journalCap = 5000;

    struct Deps {
        // The supervisor's session manager over its store; the store's authority is `machineID`.
        std::shared_ptr<sessions::SessionManager> sessions;
        // The identity's machine id: the holder of the tenures opened here.
        QUuid machineID;
        std::shared_ptr<const Clock> clock;
        // Whether the device is a paired phone.
        std::function<bool(const DeviceID&)> isPairedPhone;
        // The machine peers that supervise the session; unset for none.
        std::function<QList<QUuid>(const WorkSessionID&)> supervisorDevices;
        // Sends one payload to that device alone (dropped without a relay or a pairing).
        std::function<QCoro::Task<void>(DeviceID, Payload)> sendToDevice;
        std::function<void(const QString&)> log;
    };

    explicit SupervisorSessionJournal(Deps deps);

    // The tenure this machine writes the session's journal under: the last one when this
    // machine holds it, else a new one (`genesis` for a journal without tenures, `granted`
    // after another machine's). None when the journal cannot be read or the tenure opened.
    [[nodiscard]] QCoro::Task<std::optional<SessionTenure>> currentTenure(WorkSessionID sessionID);
    // Opens a tenure held by this machine with a fresh id; the store's error propagates.
    [[nodiscard]] QCoro::Task<SessionTenure> openTenure(WorkSessionID sessionID, SessionTenure::Entry entry,
                                                        Date startedAt);
    // Appends to the current tenure, then trims the session to `journalCap` entries (a trim
    // error is ignored); the append's error propagates.
    [[nodiscard]] QCoro::Task<SessionJournalEntry> appendJournal(WorkSessionID sessionID,
                                                                 SessionJournalEntry::Kind kind, QByteArray body,
                                                                 Date at);
    // None when the journal cannot be read.
    [[nodiscard]] QCoro::Task<std::optional<SessionJournal>> loadJournal(WorkSessionID sessionID);
    // Answers one journal request of `requester` with a "sessionJournal" payload.
    [[nodiscard]] QCoro::Task<void> serveJournal(WorkSessionID sessionID, SessionJournalCursor cursor,
                                                 qint64 pageSize, DeviceID requester);

private:
    std::shared_ptr<Deps> m_deps;
};

} // namespace quillmar::supervisor
