#include "protocol/Messages/WorkerCommand.h"

namespace quillmar {

namespace {

constexpr std::array<std::u16string_view, 7> kWorkerCommandCaseNames = {
    u"status", u"pause", u"resume", u"retry", u"stop", u"summarize", u"why",
};

} // namespace

QString WorkerCommand::caseName() const
{
    return textView(kWorkerCommandCaseNames[static_cast<std::size_t>(m_kind)]).toString();
}

QJsonValue Codec<WorkerCommand>::encode(const WorkerCommand& value, const CodingContext&, const CodingPathNode*)
{
    QJsonObject payload;
    payload.insert(u"_0", value.workerID().description());
    return one_key::encode(kWorkerCommandCaseNames[static_cast<std::size_t>(value.kind())], payload);
}

WorkerCommand Codec<WorkerCommand>::decode(const JsonReader& reader)
{
    return one_key::decode(reader, kWorkerCommandCaseNames, [](std::size_t index, const JsonObjectReader& payload) {
        return WorkerCommand(static_cast<WorkerCommand::Kind>(index), payload.required<WorkerID>(u"_0"));
    });
}

} // namespace quillmar
