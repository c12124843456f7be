#pragma once
// The worker images on runtime hosts reached over ssh: how ready an image is on a host, asked
// without building anything. Main thread only.

#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/RemoteImages.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IRemoteImageProvisioning {
public:
    virtual ~IRemoteImageProvisioning() = default;
    // Never fails: a host that cannot be asked (refused, unreachable, ssh missing) is `unknown`.
    [[nodiscard]] virtual QCoro::Task<RemoteImageReadiness> readiness(RemoteHost host,
                                                                      RemoteImageBuildRequest request) = 0;
};

} // namespace quillmar::runtime
