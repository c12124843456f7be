#pragma once
// This Mac's identity as the phone link knows it.

#include "models/Coding/TypedID.h"

namespace quillmar::runtime {

class IIdentity {
public:
    virtual ~IIdentity() = default;
    [[nodiscard]] virtual DeviceID deviceID() const = 0;
};

} // namespace quillmar::runtime
