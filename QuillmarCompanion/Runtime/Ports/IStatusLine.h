#pragma once
// What a service reads and writes of the runtime's status: the one status line the user
// sees, the storage problems, and the runtime status this computer reports to its phones.

#include "QuillmarCompanion/Runtime/Ports/IStatusSink.h"

#include "models/Runtime/MacRuntimeStatus.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IStatusLine : public IStatusSink {
public:
    [[nodiscard]] virtual const std::optional<QString>& statusMessage() const = 0;
    virtual void setStatusMessage(std::optional<QString> message) = 0;
    [[nodiscard]] virtual MacRuntimeStatus macRuntimeStatus() const = 0;
};

} // namespace quillmar::runtime
