#pragma once
// The device capture centre and the capture library's coordinator as the runtime composes
// them: the device link's capture hooks and its broadcast, the status line, the remote
// service's live-vision watcher, the field-session parts this computer has (its vision
// guidance, video ingest and frame sampler), and the staging folder under the private
// temporary folder.

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class DeviceLinkService;
class ICaptureCentre;
class ICredentialVault;
class RemoteCloudService;
class StatusService;

struct CaptureCentreNeeds {
    const Clock& clock;
    // The saved assistant settings the field sessions' vision client is chosen from.
    const UserDefaults& defaults;
    DeviceLinkService& devices;
    StatusService& status;
    RemoteCloudService& remoteCloud;
    // Where the field sessions' LiveKit credentials are read.
    std::shared_ptr<ICredentialVault> vault;
    std::function<QString()> temporaryFolder;
    // The capture library goes under it; none is made without one.
    QString applicationSupport;
    // Owns the collection coordinator for the life of the runtime.
    QObject* owner = nullptr;
};

// The centre, and the collection coordinator made beside it (a child of `owner`).
[[nodiscard]] std::shared_ptr<ICaptureCentre> composeCaptureCentre(CaptureCentreNeeds needs);

} // namespace quillmar::runtime
