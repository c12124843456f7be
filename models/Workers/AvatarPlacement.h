#pragma once
// Where a worker runs, as its avatar's character shows it, and the rule that reads it from the
// worker record: a trimmed "backend" of "remote:cloud" is the cloud, "sandbox:local" or
// "docker:local" a local sandbox; a non-empty "runtimeHostID" the cloud; "adopted" = "true"
// (exactly) this computer; a machine id among the supervisors' the phone; anything else this
// computer.

#include "models/Coding/Coding.h"
#include "models/Workers/Worker.h"

#include <QSet>
#include <QUuid>

namespace quillmar {

QUILLMAR_ENUM(AvatarPlacement, mac, sandbox, cloud, phone)

struct WorkerPlacementFacts {
    // Machines of supervisors that hold workers in place of this computer.
    QSet<QUuid> supervisorMachineIDs;

    // The shared default: no supervisor machines.
    [[nodiscard]] static const WorkerPlacementFacts& empty();
    friend bool operator==(const WorkerPlacementFacts&, const WorkerPlacementFacts&) = default;
};

namespace WorkerPlacementRead {
inline const QString sandboxLocal = QStringLiteral("sandbox:local");
inline const QString dockerLocal = QStringLiteral("docker:local");
inline const QString remoteCloud = QStringLiteral("remote:cloud");

[[nodiscard]] AvatarPlacement placement(const Worker& worker, const WorkerPlacementFacts& facts);
} // namespace WorkerPlacementRead

} // namespace quillmar
