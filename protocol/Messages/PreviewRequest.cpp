/*
 * Converts a preview request to and from a JSON object, with the same six keys in both directions.
 */
#include "protocol/Messages/PreviewRequest.h"

#include "protocol/Messages/MessageKeys.h"

namespace quillmar {

void PreviewRequest::encode(JsonObjectWriter& out) const
{
    out.write(u"requestID", requestID);
    out.write(u"workerID", workerID);
    out.write(u"method", method);
    out.write(u"path", path);
    out.write(u"headers", headers);
    out.write(u"body", body);
}

PreviewRequest PreviewRequest::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // Values fill the struct by position, so they must follow its declaration order; method and
    // path share a type, and swapping them would still compile.
    return PreviewRequest{in.required<QUuid>(u"requestID"), in.required<WorkerID>(u"workerID"),
                          in.required<QString>(u"method"), in.required<QString>(u"path"),
                          in.required<StringMap>(u"headers"), in.required<QByteArray>(u"body")};
}

} // namespace quillmar
