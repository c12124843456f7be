#pragma once
// A file held in this computer's Tossbin given to a case task as input: copied into the inbox
// the case's first worker reads and into the case workspace's inbox, recorded on the task as
// "inbox/<name>", and a task that waited only for its inputs goes back to draft.
//
// Where it is stricter than the plain rule: the source must be a regular file directly in the
// Tossbin's own folder, reached without a link; the copy takes the safe form of the item's name
// and is written under a temporary name and renamed, so a failed copy leaves no half file under
// the attached name.
//
// Main thread only; nothing here throws.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Jobs/JobSlotCheck.h"
#include "models/Sessions/WorkTask.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::runtime {

class IFleet;
class ITossbinCentre;

class TaskAttach {
public:
    struct Ports {
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions;
        QPointer<IFleet> fleet;
        std::function<std::shared_ptr<ITossbinCentre>()> tossbin;
        // The user's Application Support folder; empty: none.
        QString applicationSupport;
        // The inputs of the task's contract it still lacks.
        std::function<QCoro::Task<QList<JobSlotCheck::Unmet>>(WorkTask)> unmetContractSlots;
    };

    TaskAttach() = default;
    explicit TaskAttach(Ports ports) : m_ports(std::move(ports)) {}
    [[nodiscard]] Ports& ports() { return m_ports; }

    QCoro::Task<void> attachTossbinItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now);

    // The case workspace's inbox under the Application Support folder, its folders made;
    // none without that folder.
    [[nodiscard]] static std::optional<QString> sessionInboxFolder(const QString& applicationSupport,
                                                                  const WorkSessionID& session);
    // Copies the regular file `source` (no link followed) to `destination` through a fresh
    // hidden file beside it, created exclusively without following a link and renamed into
    // place: whatever stands at `destination`, a link included, is replaced, never written
    // through. False, leaving `destination` as it was, when that fails.
    [[nodiscard]] static bool copyRegularFile(const QString& source, const QString& destination);

private:
    Ports m_ports;
};

} // namespace quillmar::runtime
