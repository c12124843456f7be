#pragma once
// The worker images on runtime hosts reached over ssh: how ready an image is on a host, asked
// without building anything, and an image made ready there. Main thread only.

#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/RemoteImages.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <optional>

namespace quillmar::runtime {

// What became of one image made ready on a host.
struct RemoteImageEnsureOutcome {
    // The image was built by this call.
    bool rebuilt = false;
    // A stale image stays in use because its update failed: shown, and the start goes on.
    std::optional<QString> warning;
    // The failure's sentence for the user (the provisioner's own).
    std::optional<QString> failureSentence;
    // Any other failure's text.
    std::optional<QString> failure;
};

class IRemoteImageProvisioning {
public:
    using PhaseReport = std::function<QCoro::Task<void>(RemoteImagePhase)>;

    virtual ~IRemoteImageProvisioning() = default;
    // The host's image, current by the request's freshness, built there from the build
    // context when it is not; `phase` hears the phases of the work this call starts. Never
    // throws.
    [[nodiscard]] virtual QCoro::Task<RemoteImageEnsureOutcome> ensure(RemoteHost host, RemoteImageBuildRequest request,
                                                                       QString contextRoot, PhaseReport phase)
    {
        Q_UNUSED(host);
        Q_UNUSED(request);
        Q_UNUSED(contextRoot);
        Q_UNUSED(phase);
        RemoteImageEnsureOutcome outcome;
        outcome.failure = QStringLiteral("this run has no remote image provisioning");
        co_return outcome;
    }
    // Never fails: a host that cannot be asked (refused, unreachable, ssh missing) is `unknown`.
    [[nodiscard]] virtual QCoro::Task<RemoteImageReadiness> readiness(RemoteHost host,
                                                                      RemoteImageBuildRequest request) = 0;
};

} // namespace quillmar::runtime
