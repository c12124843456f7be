#pragma once
// No supervisor host centre: no supervisor was started on this computer, so there is no blob
// and nothing ever changes.

#include "QuillmarCompanion/Runtime/Ports/ISupervisorPairingBlob.h"

namespace quillmar::runtime {

class AbsentSupervisorPairingBlob final : public ISupervisorPairingBlob {
public:
    [[nodiscard]] std::optional<QString> blob() const override { return std::nullopt; }
    [[nodiscard]] std::optional<Date> startedAt() const override { return std::nullopt; }
    void observe(std::function<void()>) override {}
};

} // namespace quillmar::runtime
