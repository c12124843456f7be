#include "protocol/Messages/WorkerCommand.h"

#include "protocol/Messages/MessageKeys.h"

namespace quillmar {

QJsonValue Codec<WorkerCommand>::encode(const WorkerCommand& command, const CodingContext& context,
                                        const CodingPathNode* path)
{
    const auto name = rawValuesOf<WorkerCommand::Kind>()[static_cast<std::size_t>(command.kind)];
    const CodingPathNode node{path, textView(name)};
    JsonObjectWriter inner(context, &node);
    inner.write(u"_0", command.workerID);
    return one_key::encode(name, inner.take());
}

WorkerCommand Codec<WorkerCommand>::decode(const JsonReader& reader)
{
    static constexpr auto kNames = rawValuesOf<WorkerCommand::Kind>();
    const QJsonObject object = reader.object().json();
    const auto found = message_keys::oneCase(reader, object, kNames);
    return message_keys::readCase(reader, object, found, [&](const JsonObjectReader& in) {
        return WorkerCommand{static_cast<WorkerCommand::Kind>(found.index), in.required<WorkerID>(u"_0")};
    });
}

void VoiceRequest::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"transcript", transcript);
    out.write(u"targetWorkerID", targetWorkerID);
    out.write(u"wakeName", wakeName);
}

VoiceRequest VoiceRequest::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    return VoiceRequest{in.required<QUuid>(u"id"), in.required<QString>(u"transcript"),
                        in.optional<WorkerID>(u"targetWorkerID"), in.optional<QString>(u"wakeName")};
}

void VoiceReply::encode(JsonObjectWriter& out) const
{
    out.write(u"requestID", requestID);
    out.write(u"workerID", workerID);
    out.write(u"text", text);
}

VoiceReply VoiceReply::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    return VoiceReply{in.required<QUuid>(u"requestID"), in.required<WorkerID>(u"workerID"), in.required<QString>(u"text")};
}

} // namespace quillmar
