#pragma once
// Files pulled from pinned peers into a case's inbox. A session command that attaches a
// drop-zone item to a task reaches the supervisor, which has no drop zone of its own: it asks
// the peer that advertised the item to send it (`pullPeerFile`), writes the transfer that
// comes back (`beginPeerFile`, `appendPeerFile`, `finishPeerFile`) into the session's inbox
// under a 256 MiB cap, attaches the file to the task and publishes a snapshot. Every other
// outcome is one log line; nothing reaches the phone but that snapshot.
//
// The sender of each transfer message is checked: a begin is taken only from the device the
// pull was sent to, and its chunks and end only from that same device. The sent name is
// outside input: "", "." and ".." are refused, any other reaches the folder only through
// `paths::safeFileName`, and the file is claimed under a free name by an exclusive 0600
// creation that follows no link (`paths::createUniqueDestination`), so a file already in the
// inbox is never replaced.
//
// Lives on the runtime's thread, one call at a time. State is in memory only; a restart
// forgets pending pulls and open transfers. The object may go while a call waits on a
// callback: the call then ends without touching it.

#include "QuillmarSupervisorKit/Runtime/SupervisorPeerFileStore.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::supervisor {

// One file being received.
struct SupervisorPeerTransfer {
    // The largest file a supervisor pulls or accepts; exactly this size is allowed.
    static constexpr qint64 cap = 268'435'456;

    QUuid itemID;
    WorkTaskID taskID;
    WorkSessionID sessionID;
    // The device the pull went to, the only one whose chunks and end count.
    DeviceID sender;
    QString destination;
    std::shared_ptr<QFile> handle;
    // The sum of the lengths of the chunks handed to the file.
    qint64 written = 0;
};

class SupervisorPeerTransfers {
public:
    struct Deps {
        // The configuration's workspace root, as a local folder path.
        QString workspaceRoot;
        std::shared_ptr<sessions::SessionManager> sessions;
        std::shared_ptr<const Clock> clock;
        // Sends "tossbinPull" for the item to that device alone, sealed for it; its outcome
        // is not looked at.
        std::function<QCoro::Task<void>(DeviceID holder, QUuid itemID)> sendPull;
        // Raises the snapshot version and sends the snapshot to every paired phone.
        std::function<QCoro::Task<void>()> publishSnapshot;
        // One line of the runtime's log (its prefix added there).
        std::function<void(const QString&)> log;
    };

    // A pull asked for and not ended.
    struct PendingPull {
        WorkTaskID taskID;
        WorkSessionID sessionID;
        DeviceID holder;
    };

    explicit SupervisorPeerTransfers(Deps deps);

    [[nodiscard]] SupervisorPeerFileStore& peerFiles() { return m_state->peerFiles; }
    [[nodiscard]] const QHash<QUuid, PendingPull>& pendingPulls() const { return m_state->pendingPulls; }
    [[nodiscard]] const QHash<QUuid, SupervisorPeerTransfer>& peerTransfers() const { return m_state->transfers; }

    // The session file capability of the supervisor: asks the item's holder for it. Pulling
    // an item again replaces its task and session. Never throws.
    [[nodiscard]] QCoro::Task<void> pullPeerFile(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID);
    // The peer's begin record, from `sender`.
    void beginPeerFile(const TossbinFileBegin& begin, const DeviceID& sender);
    void appendPeerFile(const QUuid& transferID, const QByteArray& chunk, const DeviceID& sender);
    [[nodiscard]] QCoro::Task<void> finishPeerFile(QUuid transferID, bool cancelled, DeviceID sender);

    // The inbox folder of the session under the workspace root.
    [[nodiscard]] static QString inboxFolder(const QString& workspaceRoot, const WorkSessionID& sessionID);

private:
    struct State {
        Deps deps;
        SupervisorPeerFileStore peerFiles;
        QHash<QUuid, PendingPull> pendingPulls;
        QHash<QUuid, SupervisorPeerTransfer> transfers;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::supervisor
