/*
 * Supplies a media server whose `start` fails with a typed error and whose `stop` completes at
 * once.
 */
#include "QuillmarCompanion/Runtime/Capture/AbsentFieldIngest.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime::AbsentFieldIngest {

namespace {

enum class MediaServerErrorCode { missing };

class MediaServerError : public ErrorWithCode<MediaServerErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class MissingMediaServer final : public IMentraIngestServer {
public:
    QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart) override
    {
        throw MediaServerError(MediaServerErrorCode::missing, kMediaServerMissing.toString());
        // Never reached, but it makes `start` a coroutine: the exception is held in the task and
        // surfaces at the caller's `co_await`, not from the call itself.
        co_return MentraIngestEndpoint{};
    }
    QCoro::Task<void> stop() override { co_return; }
};

} // namespace

std::shared_ptr<IMentraIngestServer> makeMediaServer() { return std::make_shared<MissingMediaServer>(); }

} // namespace quillmar::runtime::AbsentFieldIngest
