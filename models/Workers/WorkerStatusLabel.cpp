/*
 * Turns a worker status into fixed English display text, which for the two waiting states is
 * worded differently from the enumerator.
 */
#include "models/Workers/WorkerStatusLabel.h"

namespace quillmar {

QString displayLabel(WorkerStatus status)
{
    // Leaving out a default lets compiler switch warnings point to an enumerator added without a
    // label.
    switch (status) {
    case WorkerStatus::idle:
        return QStringLiteral("Idle");
    case WorkerStatus::working:
        return QStringLiteral("Working");
    case WorkerStatus::searching:
        return QStringLiteral("Searching");
    case WorkerStatus::deploying:
        return QStringLiteral("Deploying");
    case WorkerStatus::reviewing:
        return QStringLiteral("Reviewing");
    case WorkerStatus::waitingApproval:
        return QStringLiteral("Awaiting approval");
    case WorkerStatus::waitingClarification:
        return QStringLiteral("Needs input");
    case WorkerStatus::paused:
        return QStringLiteral("Paused");
    case WorkerStatus::offline:
        return QStringLiteral("Offline");
    case WorkerStatus::error:
        return QStringLiteral("Error");
    }
    // Reached only by a value outside the listed enumerators, such as a cast integer.
    return QStringLiteral("Idle");
}

} // namespace quillmar
