#pragma once
// The launch notes a remote worker's registration binds it with, filed under the worker
// name's key before the worker exists: the session it joins (and the title of a fresh one),
// the first request as its task's intent, the launch intent, the runtime host it runs on, the
// runtime its recipe runs and the first prompt its registration sends it.
// Main thread; each note announces its change.

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/LaunchIntent.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

struct PendingRemoteLaunch {
    std::optional<WorkSessionID> sessionID;
    // The title a fresh session gets (the solution's display name).
    std::optional<QString> sessionTitle;
    // The first request, trimmed.
    std::optional<QString> intentText;
    LaunchIntent intent;
};

class IPendingLaunchNotes {
public:
    virtual ~IPendingLaunchNotes() = default;
    // Files each present field; an absent one leaves an earlier note of the name as it is.
    virtual void notePendingRemoteLaunch(const QString& workerName, const PendingRemoteLaunch& launch) = 0;
    virtual void notePendingRuntimeHost(const QString& workerName, const QString& hostID) = 0;
    virtual void notePendingRuntime(const QString& workerName, const QString& runtime) = 0;
    // What its record is to keep of its box on a runtime host, added to its metadata at its
    // registration. An owner that files no such note drops it.
    virtual void notePendingHostRecord(const QString& workerName, const StringMap& record)
    {
        Q_UNUSED(workerName);
        Q_UNUSED(record);
    }
    // The first prompt its registration sends it; none removes an earlier one.
    virtual void notePendingPrompt(const QString& workerName, const std::optional<QString>& prompt) = 0;
    // Removes every note of a remote launch under the name's key.
    virtual void forgetPendingRemoteLaunch(const QString& workerName) = 0;
};

} // namespace quillmar::runtime
