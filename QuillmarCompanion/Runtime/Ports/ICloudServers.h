#pragma once
// The creation of a cloud box for a phone's worker: the provider rents the box, the worker is
// started on it, and every outcome ends in one status sentence. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ICloudServers {
public:
    virtual ~ICloudServers() = default;
    // Whether a worker was started on a new box; never throws.
    [[nodiscard]] virtual QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) = 0;
};

} // namespace quillmar::runtime
