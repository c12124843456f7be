#include "protocol/Messages/TerminalSignal.h"

#include "protocol/Messages/MessageKeys.h"

#include <array>
#include <utility>

namespace quillmar {

namespace {

constexpr std::array<std::u16string_view, 4> kKindNames{u"notification", u"progress", u"workingDirectory",
                                                         u"unsupported"};

QJsonValue encodeKind(const TerminalSignal::Kind& kind, const CodingContext& context, const CodingPathNode* path)
{
    const auto name = kKindNames[kind.index()];
    const CodingPathNode node{path, textView(name)};
    QJsonValue inner;
    if (const auto* n = std::get_if<TerminalSignal::Notification>(&kind)) {
        JsonObjectWriter out(context, &node);
        out.write(u"title", n->title);
        out.write(u"body", n->body);
        inner = out.take();
    } else if (const auto* p = std::get_if<TerminalSignal::Progress>(&kind)) {
        JsonObjectWriter out(context, &node);
        out.write(u"state", p->state);
        out.write(u"percent", p->percent);
        inner = out.take();
    } else if (const auto* w = std::get_if<TerminalSignal::WorkingDirectory>(&kind)) {
        inner = w->path;
    } else {
        inner = std::get<TerminalSignal::Unsupported>(kind).name;
    }
    return one_key::encode(name, inner);
}

TerminalSignal::Kind decodeKind(const JsonReader& reader)
{
    const QJsonObject object = reader.object().json();
    const auto found = message_keys::firstCase(object, kKindNames);
    if (!found) {
        // No member this side knows: the first member name, or nothing.
        return TerminalSignal::Unsupported{object.isEmpty() ? QString() : object.begin().key()};
    }
    const CodingPathNode node{reader.path(), found->memberName};
    const JsonReader member(object.value(found->memberName), reader.context(), &node);
    switch (found->index) {
    case 0: {
        const JsonObjectReader in = message_keys::recognised(member.object());
        return TerminalSignal::Notification{in.required<QString>(u"title"), in.required<QString>(u"body")};
    }
    case 1: {
        const JsonObjectReader in = message_keys::recognised(member.object());
        return TerminalSignal::Progress{in.required<TerminalSignal::ProgressState>(u"state"),
                                        in.optional<quint8>(u"percent")};
    }
    case 2:
        return TerminalSignal::WorkingDirectory{member.string()};
    default:
        return TerminalSignal::Unsupported{member.string()};
    }
}

} // namespace

void TerminalSignal::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"sessionID", sessionID);
    const CodingContext& context = out.context();
    out.writeJson(u"kind", encodeKind(kind, context, nullptr));
    out.write(u"at", at);
}

TerminalSignal::TerminalSignal() = default;
TerminalSignal::TerminalSignal(WorkerID workerID, QString sessionID, Kind kind, qint64 at)
    : workerID(workerID), sessionID(std::move(sessionID)), kind(std::move(kind)), at(at)
{
}
TerminalSignal::TerminalSignal(const TerminalSignal& other) = default;
TerminalSignal::TerminalSignal(TerminalSignal&& other) noexcept = default;
TerminalSignal& TerminalSignal::operator=(const TerminalSignal& other) = default;
TerminalSignal& TerminalSignal::operator=(TerminalSignal&& other) noexcept = default;
TerminalSignal::~TerminalSignal() = default;

TerminalSignal TerminalSignal::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    TerminalSignal signal;
    signal.workerID = in.required<WorkerID>(u"workerID");
    signal.sessionID = in.required<QString>(u"sessionID");
    const CodingPathNode kindNode{in.path(), u"kind"};
    signal.kind = decodeKind(in.value(u"kind", kindNode));
    signal.at = in.required<qint64>(u"at");
    return signal;
}

} // namespace quillmar
