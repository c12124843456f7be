#pragma once
// What can take an automation's run right now: the facts the application gathers about this
// computer at the moment of the run, and the rule that folds them and the automation into
// the availability the runtime selector chooses from.
//
// Pure values and functions; any thread may use them.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/RuntimeHostManifest.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {
struct Automation;
}

namespace quillmar::automationkit {

struct HostRuntimeFacts {
    struct WorkerFact {
        WorkerID id;
        // The solution the worker serves; a worker without one is never reused for a run.
        std::optional<QString> solutionID;
        bool isIdle = false;
        // The runtime holds a live adapter for it.
        bool hasLiveAdapter = false;

        QUILLMAR_RECORD_FIELDS(WorkerFact, id, solutionID, isIdle, hasLiveAdapter)
    };

    // A local container engine of any kind was detected.
    bool containerEngineAvailable = false;
    bool dockerEngineAvailable = false;
    bool sandboxedRuntimesEnabled = false;
    // Where boxed workers reach the ingest gateway is known.
    bool ingestHostConfigured = false;
    bool ingestTokenConfigured = false;
    // Runtime names that launch natively on this computer.
    QSet<QString> nativeRuntimes;
    // Connected cloud servers, in preference order.
    QStringList cloudServerIDs;
    // One per known worker, in the worker directory's order.
    QList<WorkerFact> workers;
    // Hosts that passed verification.
    QList<RuntimeHostManifest> verifiedRuntimeHosts;

    // A boxed worker needs a detected engine, the sandbox setting on and both ingest settings.
    [[nodiscard]] bool containerReady() const;
    [[nodiscard]] bool dockerReady() const;

    QUILLMAR_RECORD_FIELDS(HostRuntimeFacts, containerEngineAvailable, dockerEngineAvailable, sandboxedRuntimesEnabled,
                           ingestHostConfigured, ingestTokenConfigured, nativeRuntimes, cloudServerIDs, workers,
                           verifiedRuntimeHosts)
};

// What is usable for one automation right now. An availability with nothing in it is a valid
// answer: the selector then finds no runtime.
struct RuntimeAvailability {
    bool containerAvailable = false;
    bool dockerAvailable = false;
    QSet<QString> nativeRuntimes;
    QStringList cloudServerIDs;
    // Idle, live workers of the automation's solution, in the facts' order.
    QList<WorkerID> idleSolutionWorkers;
    // Host names of verified, worker-ready runtime hosts, in the facts' order.
    QStringList runtimeHostIDs;

    // For tests that compare what a probe answered.
    friend bool operator==(const RuntimeAvailability&, const RuntimeAvailability&) = default;
};

namespace RuntimeAvailabilityRule {

// Of the automation only its action's `solutionID` is read.
[[nodiscard]] RuntimeAvailability availability(const Automation& automation, const HostRuntimeFacts& facts);

} // namespace RuntimeAvailabilityRule

} // namespace quillmar::automationkit
