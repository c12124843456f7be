#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"

#include "protocol/Link/EnvelopeCodec.h"

namespace quillmar::runtime {

QCoro::Task<void> ISessionServer::sendEncoded(link::EncodedEnvelope encoded, DeviceID device)
{
    return send(std::move(encoded.envelope), device);
}

} // namespace quillmar::runtime
