/*
 * Turns server frames into JSON and back, and maps a phone's worker command to its wire verb.
 * Writing visits `value`, puts "type" first and lets overload resolution choose the writer for
 * that alternative. Reading looks up "type" in a list built from the variant's own order and hands
 * the position to a switch, so the order of `Value` and the case numbers must change together. The
 * static `encode` wraps the writing path and replaces any failure with a fixed frame.
 */
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <utility>

namespace quillmar {

namespace {

// These overloads write only the variant's own members, since the caller has already written
// "type". The names must match those `readServerCase` asks for.
void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::Registered& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"sessionToken", frame.sessionToken);
    out.write(u"sdkVersion", frame.sdkVersion);
}

void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::Decision& frame)
{
    out.write(u"requestID", frame.requestID);
    out.write(u"verdict", frame.verdict);
    out.write(u"decidedAt", frame.decidedAt);
    out.write(u"biometricsSatisfied", frame.biometricsSatisfied);
}

void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::Command& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"command", frame.command);
}

void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::Prompt& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"text", frame.text);
}

void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::Error& frame)
{
    out.write(u"code", frame.code);
    out.write(u"message", frame.message);
}

// Has nothing to write, but must exist: the visitor in `encode` is compiled for every alternative
// and would not build without an overload for Pong.
void writeServerMembers(JsonObjectWriter&, const IngestServerFrame::Pong&)
{
}

void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::Ack& frame)
{
    out.write(u"accepted", frame.accepted);
}

void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::AuthorityGrant& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"tenure", frame.tenure);
    out.write(u"agreementKey", frame.agreementKey);
    out.write(u"signingKey", frame.signingKey);
    out.write(u"endorsement", frame.endorsement);
}

// The wire name of `environment` is "env"; the reader uses the same short name, so the two change
// together.
void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::SwapRuntime& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"runtime", frame.runtime);
    out.write(u"env", frame.environment);
    out.write(u"workspaceFiles", frame.workspaceFiles);
    out.write(u"brief", frame.brief);
    out.write(u"handoffNote", frame.handoffNote);
}

void writeServerMembers(JsonObjectWriter& out, const IngestServerFrame::PublishWorkspace& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"remoteURL", frame.remoteURL);
    out.write(u"branch", frame.branch);
    out.write(u"message", frame.message);
}

using TextMap = QMap<QString, QString>;

// `index` is the alternative's position in `Value`: moving Prompt in the variant without
// renumbering would read another variant's members for the word "prompt". Each braced list follows
// the field order of its struct.
IngestServerFrame::Value readServerCase(std::size_t index, const JsonObjectReader& in)
{
    using F = IngestServerFrame;
    switch (index) {
    case 0:
        return F::Registered{in.required<WorkerID>(u"workerID"), in.required<QString>(u"sessionToken"),
                             in.required<qint64>(u"sdkVersion")};
    case 1:
        return F::Decision{in.required<QUuid>(u"requestID"), in.required<ApprovalDecision::Verdict>(u"verdict"),
                           in.required<Date>(u"decidedAt"), in.defaulted(u"biometricsSatisfied", false)};
    case 2:
        return F::Command{in.required<WorkerID>(u"workerID"), in.required<IngestCommandVerb>(u"command")};
    case 3:
        return F::Prompt{in.required<WorkerID>(u"workerID"), in.required<QString>(u"text")};
    case 4:
        // An absent "message" reads as empty text, which is how the frame from `encodeFailure()`,
        // having only "type" and "code", can be read back.
        return F::Error{in.required<QString>(u"code"), in.defaulted(u"message", QString())};
    case 5:
        return F::Pong{};
    case 6:
        return F::Ack{in.required<qint64>(u"accepted")};
    case 7:
        return F::AuthorityGrant{in.required<WorkerID>(u"workerID"), in.required<QUuid>(u"tenure"),
                                 in.required<QByteArray>(u"agreementKey"), in.required<QByteArray>(u"signingKey"),
                                 in.required<QByteArray>(u"endorsement")};
    case 8:
        // Only the worker and the runtime are required; absent maps and brief read as empty, an
        // absent "handoffNote" as false.
        return F::SwapRuntime{in.required<WorkerID>(u"workerID"),     in.required<QString>(u"runtime"),
                              in.defaulted(u"env", TextMap()),        in.defaulted(u"workspaceFiles", TextMap()),
                              in.defaulted(u"brief", QString()),      in.defaulted(u"handoffNote", false)};
    // Index 9, the last alternative. Being the default, it would also take any larger index, so
    // the caller must pass only positions found in the ten words.
    default:
        return F::PublishWorkspace{in.required<WorkerID>(u"workerID"), in.required<QString>(u"remoteURL"),
                                   in.required<QString>(u"branch"), in.required<QString>(u"message")};
    }
}

} // namespace

IngestCommandVerb ingestCommandVerb(const WorkerCommand& command)
{
    switch (command.kind) {
    case WorkerCommand::Kind::status:
        return IngestCommandVerb::status;
    case WorkerCommand::Kind::pause:
        return IngestCommandVerb::pause;
    case WorkerCommand::Kind::resume:
        return IngestCommandVerb::resume;
    case WorkerCommand::Kind::retry:
        return IngestCommandVerb::retry;
    case WorkerCommand::Kind::stop:
        return IngestCommandVerb::stop;
    case WorkerCommand::Kind::summarize:
        return IngestCommandVerb::summarize;
    // Leaves the switch instead of returning, so the function ends in a return on every path.
    case WorkerCommand::Kind::why:
        break;
    }
    return IngestCommandVerb::why;
}

QByteArray IngestServerFrame::encodeFailure()
{
    // A literal, so it needs nothing from the writer that has just failed, and its bytes are
    // static data that take no allocation even when memory ran out.
    return QByteArrayLiteral(R"({"type":"error","code":"encodeFailure"})");
}

QByteArray IngestServerFrame::encode(const IngestServerFrame& frame) noexcept
{
    try {
        return encodeJson(frame);
    } catch (...) {
        // Whatever stopped the writer (a date or number with no JSON form, memory), the
        // failed frame is not sent and the worker still gets a frame.
        return encodeFailure();
    }
}

QString IngestServerFrame::encodeText(const IngestServerFrame& frame) noexcept
{
    return QString::fromUtf8(encode(frame));
}

void IngestServerFrame::encode(JsonObjectWriter& out) const
{
    std::visit(
        [&](const auto& frame) {
            using Case = std::decay_t<decltype(frame)>;
            out.write(u"type", textView(Case::kCaseName).toString());
            writeServerMembers(out, frame);
        },
        value);
}

IngestServerFrame IngestServerFrame::decode(const JsonObjectReader& in)
{
    // Built once, on the first call, by expanding over the indexes of `Value`. "prompt" lands at
    // position 3, and case 3 builds a Prompt.
    static const QStringList types = [] {
        QStringList out;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.append(textView(std::variant_alternative_t<I, Value>::kCaseName).toString()), ...);
        }(std::make_index_sequence<std::variant_size_v<Value>>{});
        return out;
    }();
    const QString type = in.required<QString>(u"type");
    // The comparison is exact and case-sensitive: "Pong" gives -1 although "pong" gives 5.
    const qsizetype index = types.indexOf(type);
    if (index < 0)
        in.failCorrupted(u"type", u"unknown server frame type " + type);
    return {readServerCase(static_cast<std::size_t>(index), in)};
}

} // namespace quillmar
