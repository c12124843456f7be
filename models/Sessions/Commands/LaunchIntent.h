#pragma once
// Why and for what a worker is being started: the case it serves, the worker concerned,
// the solution and job contract it follows, where the user wants it to run, the surface
// the request came from, and string pairs for the launch path.

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <QString>

#include <optional>

namespace quillmar {

// Where a launch was asked for; `unknown` for a launch that recorded none.
QUILLMAR_ENUM(LaunchSurface, unknown, newCase, solution, chat, schedule, automation)

// Kinds of execution.
QUILLMAR_ENUM(ExecutionKind, interactiveWorker, commandJob, scheduledAutomation, workflowMachine)

[[nodiscard]] constexpr bool supportsRuntimeSelection(ExecutionKind kind)
{
    return kind != ExecutionKind::workflowMachine;
}

struct LaunchIntent {
    std::optional<WorkSessionID> sessionID;
    std::optional<WorkerID> workerID;
    std::optional<QString> solutionID;
    std::optional<QString> solutionDisplayName;
    std::optional<QString> contractID;
    RuntimePreference runtimePreference;
    StringMap spawnMetadata;
    LaunchSurface sourceSurface = LaunchSurface::unknown;

    // What the intent adds to the started worker's metadata: "contractID" (when present
    // and not empty) and "launchSurface" (unless unknown).
    [[nodiscard]] StringMap registrationMetadata() const;

    [[nodiscard]] LaunchIntent withSession(std::optional<WorkSessionID> session) const;
    [[nodiscard]] LaunchIntent withWorker(std::optional<WorkerID> worker) const;

    void encode(JsonObjectWriter& out) const;
    static LaunchIntent decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(LaunchIntent, sessionID, workerID, solutionID, solutionDisplayName, contractID,
                           runtimePreference, spawnMetadata, sourceSurface)
};

} // namespace quillmar
