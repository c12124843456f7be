/*
 * Answers whether a worker can be launched on this machine and which remote boot belongs to it,
 * from one status record. Each launch check returns the first obstacle it meets as text for the
 * user, or nothing when the launch may go ahead. The record's two plain flags start as false and
 * therefore block when unreported, while the optional ones block only on an explicit false.
 */
#include "models/Runtime/MacRuntimeStatus.h"


namespace quillmar {

namespace {

const char16_t kMacStatusSandboxesOff[] = u"Sandboxed runtimes are off on your computer.";

} // namespace

std::optional<QString> MacRuntimeStatus::dockerLaunchBlocker() const
{
    // The switch comes first because it rules out both engines; with it off, the state of Docker
    // is not worth reporting.
    if (!sandboxedRuntimesEnabled)
        return QString::fromUtf16(kMacStatusSandboxesOff);
    // Comparing the optional with false keeps an absent value from matching. With availability
    // absent and running false, this test is passed over and the next one reports that Docker
    // isn't running.
    if (dockerEngineAvailable == false)
        return QStringLiteral("Docker isn't installed on your computer.");
    if (dockerEngineRunning == false)
        return QStringLiteral("Docker isn't running on your computer — start its service.");
    return std::nullopt;
}

std::optional<QString> MacRuntimeStatus::containerLaunchBlocker() const
{
    if (!sandboxedRuntimesEnabled)
        return QString::fromUtf16(kMacStatusSandboxesOff);
    if (containerEngineInstalled == false)
        return QStringLiteral("No container engine is installed on your computer.");
    // This flag is a plain bool, so a status that never mentioned it counts as not running and
    // blocks the launch.
    if (!containerEngineRunning)
        return QStringLiteral("The container engine isn't running on your computer.");
    return std::nullopt;
}

std::optional<RemoteBootProgress> MacRuntimeStatus::activeRemoteBoot(const QString& workerName, Date now) const
{
    if (!remoteBoots)
        return std::nullopt;
    for (const RemoteBootProgress& boot : *remoteBoots) {
        // Both conditions must hold for the same entry: a finished or stale boot of this worker is
        // skipped, and the search goes on to a later one. The result is a copy, independent of the
        // list.
        if (boot.matchesWorker(workerName) && boot.isActive(now, RemoteBootProgress::activeWindow))
            return boot;
    }
    return std::nullopt;
}

void MacRuntimeStatus::encode(JsonObjectWriter& out) const
{
    out.write(u"sandboxedRuntimesEnabled", sandboxedRuntimesEnabled);
    out.write(u"containerEngineRunning", containerEngineRunning);
    out.write(u"containerEngineInstalled", containerEngineInstalled);
    out.write(u"dockerEngineAvailable", dockerEngineAvailable);
    out.write(u"dockerEngineRunning", dockerEngineRunning);
    out.write(u"browserCaptureEnabled", browserCaptureEnabled);
    out.write(u"imageBuildInProgress", imageBuildInProgress);
    out.write(u"cloudRuntimeConnected", cloudRuntimeConnected);
    out.write(u"remoteBoots", remoteBoots);
}

MacRuntimeStatus MacRuntimeStatus::decode(const JsonObjectReader& in)
{
    MacRuntimeStatus status;
    status.sandboxedRuntimesEnabled = in.defaulted<bool>(u"sandboxedRuntimesEnabled", false);
    status.containerEngineRunning = in.defaulted<bool>(u"containerEngineRunning", false);
    status.containerEngineInstalled = in.optional<bool>(u"containerEngineInstalled");
    status.dockerEngineAvailable = in.optional<bool>(u"dockerEngineAvailable");
    status.dockerEngineRunning = in.optional<bool>(u"dockerEngineRunning");
    status.browserCaptureEnabled = in.optional<bool>(u"browserCaptureEnabled");
    status.imageBuildInProgress = in.optional<bool>(u"imageBuildInProgress");
    status.cloudRuntimeConnected = in.optional<bool>(u"cloudRuntimeConnected");
    status.remoteBoots = in.optional<QList<RemoteBootProgress>>(u"remoteBoots");
    return status;
}


} // namespace quillmar
