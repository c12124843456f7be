#pragma once
// The voice router as the phone's requests reach it.

#include "protocol/Messages/WorkerCommand.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

// The voice router, which may not exist yet.
class IVoiceRouter {
public:
    virtual ~IVoiceRouter() = default;
    // The reply to a spoken request; none while there is no voice router.
    [[nodiscard]] virtual QCoro::Task<std::optional<VoiceReply>> route(VoiceRequest request) = 0;
};

} // namespace quillmar::runtime
