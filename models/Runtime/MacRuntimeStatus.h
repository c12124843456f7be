#pragma once
// What this machine can run right now, as reported to the phone in `runtimeStatus`: the
// sandboxed runtimes switch, the container and Docker engines, browser capture, image builds,
// the cloud runtime and the remote boots under way. An absent optional was not reported and
// is never an obstacle; only a present false is.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Runtime/RemoteBootProgress.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct MacRuntimeStatus {
    bool sandboxedRuntimesEnabled = false;
    bool containerEngineRunning = false;
    std::optional<bool> containerEngineInstalled;
    std::optional<bool> dockerEngineAvailable;
    std::optional<bool> dockerEngineRunning;
    std::optional<bool> browserCaptureEnabled;
    std::optional<bool> imageBuildInProgress;
    std::optional<bool> cloudRuntimeConnected;
    std::optional<QList<RemoteBootProgress>> remoteBoots;

    [[nodiscard]] bool containerReady() const { return sandboxedRuntimesEnabled && containerEngineRunning; }
    [[nodiscard]] bool hasDocker() const { return dockerEngineAvailable.value_or(false); }
    // Why a sandboxed worker on the Docker engine cannot start now.
    [[nodiscard]] std::optional<QString> dockerLaunchBlocker() const;
    // Why a sandboxed worker on the container engine cannot start now.
    [[nodiscard]] std::optional<QString> containerLaunchBlocker() const;
    // The first boot in list order that belongs to the worker and is still active.
    [[nodiscard]] std::optional<RemoteBootProgress> activeRemoteBoot(const QString& workerName, Date now) const;

    void encode(JsonObjectWriter& out) const;
    static MacRuntimeStatus decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MacRuntimeStatus, sandboxedRuntimesEnabled, containerEngineRunning, containerEngineInstalled,
                           dockerEngineAvailable, dockerEngineRunning, browserCaptureEnabled, imageBuildInProgress,
                           cloudRuntimeConnected, remoteBoots)
};

} // namespace quillmar
