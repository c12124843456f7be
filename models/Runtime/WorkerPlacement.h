#pragma once
// Where a new worker may run and whether a launch action may go ahead: pure rules over the
// facts the runtime gathers (which engines are installed and running, the sandboxed-runtimes
// switch, the ingest gateway) and what the start sheet knows (a name, a folder, the agent's
// terminal gate). They read no clock, setting or file and carry no wording: the sheet turns
// each blocker and refusal into its own sentence. Any thread.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

// This computer (in a folder), an Apple Container box or a Docker-family box. Codes as the
// case name; any other text, one differing only in case included, is no placement.
QUILLMAR_ENUM(WorkerPlacement, mac, appleContainer, docker)

[[nodiscard]] constexpr bool runsInContainer(WorkerPlacement placement)
{
    return placement != WorkerPlacement::mac;
}

// An absent running state is no reading, never a stopped engine.
struct PlacementFacts {
    bool appleContainerInstalled = false;
    std::optional<bool> appleContainerRunning;
    bool dockerInstalled = false;
    std::optional<bool> dockerRunning;
    bool sandboxedRuntimesEnabled = false;
    bool ingestReady = false;
    // The name of the engine behind the Docker-family placement as the user knows it
    // ("Podman" when Podman answers as the docker engine).
    QString dockerEngineName = QStringLiteral("Docker");

    QUILLMAR_RECORD_FIELDS(PlacementFacts, appleContainerInstalled, appleContainerRunning, dockerInstalled,
                           dockerRunning, sandboxedRuntimesEnabled, ingestReady, dockerEngineName)
};

enum class PlacementBlocker { engineNotInstalled, engineStopped, sandboxedRuntimesOff, gatewayNotReady, needsName, needsFolder };

// One row of the placement picker; absent blocker: it can be picked.
struct PlacementOffer {
    WorkerPlacement placement = WorkerPlacement::mac;
    std::optional<PlacementBlocker> blocker;

    QUILLMAR_RECORD_FIELDS(PlacementOffer, placement, blocker)
};

QUILLMAR_ENUM(WorkerLaunchVerb, startWorker, liveTerminal, openInTerminal)

// Why a launch verb is refused: a placement blocker (`place`), or one of the terminal cases.
struct LaunchRefusal {
    enum class Kind {
        place,
        terminalIsMacOnly,
        terminalGateMissing,
        containerTerminalUnavailable,
        runtimeNotInBox
    };

    Kind kind = Kind::place;
    // Set exactly for `place`.
    std::optional<PlacementBlocker> blocker;

    [[nodiscard]] static LaunchRefusal place(PlacementBlocker blocker) { return {Kind::place, blocker}; }
    [[nodiscard]] static LaunchRefusal of(Kind kind) { return {kind, std::nullopt}; }

    QUILLMAR_RECORD_FIELDS(LaunchRefusal, kind, blocker)
};

struct LaunchFacts {
    WorkerPlacement placement = WorkerPlacement::mac;
    PlacementFacts placementFacts;
    // The name, trimmed of white space, is not empty.
    bool hasName = false;
    bool hasFolder = false;
    // The agent can run in a terminal window with its approvals gated on the phone.
    bool runtimeHasTerminalGate = false;
    // A container engine able to run a sandboxed terminal is known: Apple Container's, or on
    // this computer the Docker family's (Podman or Docker), whose box terminal Live Terminal
    // opens as it opens Apple Container's.
    bool containerTerminalAvailable = false;
    // The worker image can run the agent's turns.
    bool runtimeRunsInBox = true;

    QUILLMAR_RECORD_FIELDS(LaunchFacts, placement, placementFacts, hasName, hasFolder, runtimeHasTerminalGate,
                           containerTerminalAvailable, runtimeRunsInBox)
};

namespace WorkerPlacementRule {

// The engine's own blocker of a placement (none for this computer): not installed, known
// stopped, sandboxed runtimes off, ingest not ready, first match.
[[nodiscard]] std::optional<PlacementBlocker> engineBlocker(WorkerPlacement placement, const PlacementFacts& facts);
// The engine blocker, then the name and (for this computer only) the folder.
[[nodiscard]] std::optional<PlacementBlocker> blocker(WorkerPlacement placement, const PlacementFacts& facts,
                                                      bool hasName, bool hasFolder);
// mac (never blocked), appleContainer, docker, each with its engine blocker.
[[nodiscard]] QList<PlacementOffer> offers(const PlacementFacts& facts);
// The first offer without a blocker: always mac, whose offer never has one.
[[nodiscard]] WorkerPlacement defaultPlacement(const PlacementFacts& facts);
// The preferred placement while its engine has no blocker, else the default.
[[nodiscard]] WorkerPlacement resolvedPlacement(std::optional<WorkerPlacement> preferred, const PlacementFacts& facts);

} // namespace WorkerPlacementRule

namespace WorkerLaunchRule {

// None: the verb may go ahead.
[[nodiscard]] std::optional<LaunchRefusal> refusal(WorkerLaunchVerb verb, const LaunchFacts& facts);
[[nodiscard]] bool allows(WorkerLaunchVerb verb, const LaunchFacts& facts);

} // namespace WorkerLaunchRule

} // namespace quillmar
