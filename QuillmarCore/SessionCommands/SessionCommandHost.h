#pragma once
// What the session command executor reports to: changes to publish, the one-line status,
// log lines, and the side effects on the machine that follow a session's change. The
// runtime hub and the headless supervisor implement it. Every requirement is awaited by
// the executor and is expected not to fail; one that throws anyway is logged and the
// command goes on.

#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkSession.h"

#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QUuid>

namespace quillmar::sessioncommands {

class SessionCommandHost {
public:
    virtual ~SessionCommandHost() = default;

    // Refreshes the host's view of sessions and sends the new snapshot to the paired devices.
    [[nodiscard]] virtual QCoro::Task<void> sessionsDidChange() = 0;
    // Shows the text as the one-line status message.
    [[nodiscard]] virtual QCoro::Task<void> showStatus(QString text) = 0;
    // An informational log line.
    [[nodiscard]] virtual QCoro::Task<void> log(QString text) = 0;
    // An error log line.
    [[nodiscard]] virtual QCoro::Task<void> logError(QString text) = 0;
    // Revokes the standing approval grants held for the session.
    [[nodiscard]] virtual QCoro::Task<void> revokeStandingGrants(WorkSessionID sessionID) = 0;
    // Passes the session's variables to each of its workers and broadcasts its snapshot.
    [[nodiscard]] virtual QCoro::Task<void> sessionVariablesDidChange(WorkSession session) = 0;
    // Updates the host's mirrored copies of those chat messages.
    [[nodiscard]] virtual QCoro::Task<void> messagesDidChangePortability(QSet<QUuid> messageIDs, bool portable) = 0;
    // Refreshes the notebooks of the session's workers.
    [[nodiscard]] virtual QCoro::Task<void> sharedContextDidChange(WorkSession session) = 0;
};

} // namespace quillmar::sessioncommands
