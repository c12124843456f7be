/*
 * Picks a worker's avatar placement by testing its metadata first and its machine last, with the
 * first match deciding.
 */
#include "models/Workers/AvatarPlacement.h"

#include "models/Coding/Text.h"

namespace quillmar {

const WorkerPlacementFacts& WorkerPlacementFacts::empty()
{
    static const WorkerPlacementFacts facts;
    return facts;
}

namespace WorkerPlacementRead {

AvatarPlacement placement(const Worker& worker, const WorkerPlacementFacts& facts)
{
    if (worker.metadata) {
        // The backend outranks the checks below: "sandbox:local" gives sandbox even when a runtime
        // host is set. Unrecognised text falls through to them.
        if (const auto backend = worker.backend()) {
            const QString trimmed = text::trimmed(*backend);
            if (trimmed == remoteCloud)
                return AvatarPlacement::cloud;
            if (trimmed == sandboxLocal || trimmed == dockerLocal)
                return AvatarPlacement::sandbox;
        }
        if (worker.runtimeHostID())
            return AvatarPlacement::cloud;
        if (worker.metadata->value(QStringLiteral("adopted")) == u"true")
            return AvatarPlacement::mac;
    }
    // Also reached by a worker without metadata, so its machine alone decides.
    return facts.supervisorMachineIDs.contains(worker.machineID) ? AvatarPlacement::phone : AvatarPlacement::mac;
}

} // namespace WorkerPlacementRead

} // namespace quillmar
