/*
 * Turns the bytes of a client's message into one typed frame, and a frame back into JSON members.
 * Decoding checks the size, replaces lone surrogates, indexes the JSON, then checks the root and
 * its `type`, repeated names, the type word and the event kind before the codec reads the members.
 * That order decides which error a frame with several faults gets. The order of the alternatives
 * in the frame's variant ties the list of type words to the switch that reads each case, so these
 * must change together.
 */
#include "protocol/IngestFrames/IngestClientFrame.h"

#include "models/StrictJson/StrictJson.h"

#include <cstring>
#include <utility>

namespace quillmar {

namespace {

using coding_detail::IndexedText;
using coding_detail::TextNode;

const QString kNotAFrame = QStringLiteral("frame is not a JSON object with a string `type`");

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UTF-16 unit of the escape "\uXXXX" at `at`, or none when there is no such escape there.
std::optional<char16_t> escapedUnit(QByteArrayView text, qsizetype at)
{
    // The length is tested first, so a call at or near the end of the text reads nothing past it.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    char16_t unit = 0;
    for (qsizetype i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        if (!isHex(c))
            return std::nullopt;
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        unit = static_cast<char16_t>((unit << 4) | digit);
    }
    return unit;
}

// The text with every lone surrogate escape written as "\uFFFD". Parsers differ on such an
// escape (kept, refused, replaced): reading it as the replacement character here, before
// anything else looks at the text, gives every later check and the frame itself the one
// reading a worker's own library most often gives. The escape and its replacement are both
// six bytes, so the text keeps its length; it is copied only when there is one.
QByteArrayView withoutLoneSurrogates(QByteArrayView text, QByteArray& copy)
{
    // Stays on the caller's bytes even after a copy is made. The search only moves forward, and
    // from `at` onwards both buffers hold the same bytes, so an offset found in one fits the
    // other.
    const char* const data = text.data();
    qsizetype at = 0;
    while (true) {
        const void* found = std::memchr(data + at, '\\', static_cast<std::size_t>(text.size() - at));
        if (!found)
            break;
        at = static_cast<const char*>(found) - data;
        const auto unit = escapedUnit(text, at);
        if (!unit) {
            // Another escape, or text that is not JSON (the parser refuses it).
            at += 2;
            // A backslash as the last byte puts `at` one past the end, where the remaining length
            // would be -1 and turn into a huge size_t.
            if (at >= text.size())
                break;
            continue;
        }
        if (QChar::isHighSurrogate(*unit)) {
            const auto low = escapedUnit(text, at + 6);
            if (low && QChar::isLowSurrogate(*low)) {
                at += 12;
                continue;
            }
        } else if (!QChar::isLowSurrogate(*unit)) {
            at += 6;
            continue;
        }
        if (copy.isNull()) {
            copy = text.toByteArray();
            text = copy;
        }
        std::memcpy(copy.data() + at, "\\uFFFD", 6);
        at += 6;
    }
    return text;
}

// The index of a kind word among the event kinds, or -1.
qsizetype eventKindIndex(const IndexedText& text, qsizetype keyNode)
{
    const QStringList& kinds = IngestClientFrame::knownEventKinds();
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        if (text.stringEquals(keyNode, kinds.at(i)))
            return i;
    }
    return -1;
}

// An event's kind object passes when one of its member names is a kind word (the strict
// reading then takes that one and ignores the others); otherwise the first name, in the
// order written, is the unknown kind.
void checkEventKind(const IndexedText& text)
{
    const qsizetype event = text.member(0, u"event");
    // A missing or misshapen event or kind is left to the codec, whose required reads refuse it
    // later.
    if (event < 0 || text.nodes[event].type != TextNode::object)
        return;
    const qsizetype kind = text.member(event, u"kind");
    if (kind < 0 || text.nodes[kind].type != TextNode::object)
        return;
    // With no members there is no name to report, and the node after `kind` would not belong to
    // it.
    if (text.nodes[kind].count == 0)
        throw IngestDecodeError::malformed(QStringLiteral("event.kind is empty"));
    // Nodes lie flat: the first key follows its object, a value follows its key, and the value's
    // `next` skips all that is nested in it to reach the following key.
    qsizetype key = kind + 1;
    for (qsizetype i = 0; i < text.nodes[kind].count; ++i) {
        if (eventKindIndex(text, key) >= 0)
            return;
        key = text.nodes[key + 1].next;
    }
    throw IngestDecodeError::unknownEventKind(text.string(kind + 1));
}

QString failureDetail(const DecodingError& error)
{
    if (error.codingPath().isEmpty())
        return error.description();
    return error.codingPath() + u": " + error.description();
}

// encode() picks one of these overloads by the frame's type, after writing `type`. The member
// names must match those readClientCase() asks for, or a written frame would not read back.
void writeClientMembers(JsonObjectWriter& out, const IngestClientFrame::Register& frame)
{
    out.write(u"workerName", frame.workerName);
    out.write(u"manifest", frame.manifest);
}

void writeClientMembers(JsonObjectWriter& out, const IngestClientFrame::Event& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"event", frame.body);
}

void writeClientMembers(JsonObjectWriter& out, const IngestClientFrame::RequestApproval& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"requestID", frame.requestID);
    out.write(u"title", frame.title);
    out.write(u"detail", frame.detail);
    out.write(u"risk", frame.risk);
    out.write(u"expiresInSeconds", frame.expiresInSeconds);
}

void writeClientMembers(JsonObjectWriter& out, const IngestClientFrame::Detach& frame)
{
    out.write(u"workerID", frame.workerID);
}

void writeClientMembers(JsonObjectWriter&, const IngestClientFrame::Ping&)
{
}

void writeClientMembers(JsonObjectWriter& out, const IngestClientFrame::Chat& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"chat", frame.body);
    out.write(u"timestamp", frame.timestamp);
}

void writeClientMembers(JsonObjectWriter& out, const IngestClientFrame::AuthorityPinned& frame)
{
    out.write(u"workerID", frame.workerID);
    out.write(u"tenure", frame.tenure);
}

// `index` is a place in knownFrameTypes(), which follows the order of the variant's alternatives.
// Swapping two alternatives without changing the case numbers would still compile, but would read
// one frame's members for another's type word.
IngestClientFrame::Value readClientCase(std::size_t index, const JsonObjectReader& in)
{
    using F = IngestClientFrame;
    switch (index) {
    case 0:
        return F::Register{in.required<QString>(u"workerName"), in.required<RuntimeManifest>(u"manifest")};
    case 1:
        return F::Event{in.required<WorkerID>(u"workerID"), in.required<IngestEventBody>(u"event")};
    case 2:
        return F::RequestApproval{in.required<WorkerID>(u"workerID"),       in.required<QUuid>(u"requestID"),
                                  in.required<QString>(u"title"),           in.required<QString>(u"detail"),
                                  in.defaulted(u"risk", RiskLevel::caution), in.optional<double>(u"expiresInSeconds")};
    case 3:
        return F::Detach{in.required<WorkerID>(u"workerID")};
    case 4:
        return F::Ping{};
    case 5:
        return F::Chat{in.required<WorkerID>(u"workerID"), in.required<IngestChatBody>(u"chat"),
                       in.optional<Date>(u"timestamp")};
    // Every index from 6 up lands here, so an alternative added at the end of the variant needs a
    // case of its own, or its frames would be read as AuthorityPinned.
    default:
        return F::AuthorityPinned{in.required<WorkerID>(u"workerID"), in.required<QUuid>(u"tenure")};
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Bodies

void IngestEventBody::encode(JsonObjectWriter& out) const
{
    out.write(u"kind", kind);
    out.write(u"timestamp", timestamp);
    out.write(u"output", output);
}

IngestEventBody IngestEventBody::decode(const JsonObjectReader& in)
{
    return {in.required<WorkerEventKind>(u"kind"), in.optional<Date>(u"timestamp"), in.optional<QString>(u"output")};
}

ChatMessage::Body IngestChatBody::messageBody() const
{
    // Only a diff carries `reference` into the message; for other kinds it is dropped here.
    if (kind == Kind::diff)
        return ChatMessage::Body::diff(text, reference);
    return ChatMessage::Body::text(text);
}

void IngestChatBody::encode(JsonObjectWriter& out) const
{
    out.write(u"kind", kind);
    out.write(u"text", text);
    out.write(u"reference", reference);
}

IngestChatBody IngestChatBody::decode(const JsonObjectReader& in)
{
    return {in.required<Kind>(u"kind"), in.required<QString>(u"text"), in.optional<QString>(u"reference")};
}

// ---------------------------------------------------------------------------------------
// The error

IngestDecodeError::IngestDecodeError(Kind kind, QString text, QString sentence)
    : Error(static_cast<int>(kind), std::move(sentence)), m_kind(kind), m_text(std::move(text))
{
}

IngestDecodeError IngestDecodeError::malformed(QString detail)
{
    // Built before `detail` is moved from. Inside the call the order of the arguments is not
    // fixed, so the sentence could be made from an emptied string.
    QString sentence = u"Malformed ingest frame: " + detail;
    return IngestDecodeError(Kind::malformed, std::move(detail), std::move(sentence));
}

IngestDecodeError IngestDecodeError::unknownEventKind(QString word)
{
    QString sentence = u"Unrecognized event kind '" + word + u"'; closed vocabulary (sdk-wire-contract §1).";
    return IngestDecodeError(Kind::unknownEventKind, std::move(word), std::move(sentence));
}

IngestDecodeError IngestDecodeError::unknownType(QString word)
{
    QString sentence = u"Unknown ingest frame type '" + word + u"'.";
    return IngestDecodeError(Kind::unknownType, std::move(word), std::move(sentence));
}

QString IngestDecodeError::code() const
{
    switch (m_kind) {
    case Kind::malformed:
        return QStringLiteral("malformedFrame");
    case Kind::unknownEventKind:
        return QStringLiteral("unknownEventKind");
    case Kind::unknownType:
        break;
    }
    return QStringLiteral("unknownFrameType");
}

// ---------------------------------------------------------------------------------------
// The frame

const QStringList& IngestClientFrame::knownFrameTypes()
{
    // The comma fold appends from left to right, so a word's position in the list equals its index
    // in the variant, which decode() relies on. The list is built once, on the first call.
    static const QStringList types = [] {
        QStringList out;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.append(textView(std::variant_alternative_t<I, Value>::kCaseName).toString()), ...);
        }(std::make_index_sequence<std::variant_size_v<Value>>{});
        return out;
    }();
    return types;
}

const QStringList& IngestClientFrame::knownEventKinds()
{
    static const QStringList kinds = [] {
        QStringList out;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.append(textView(std::variant_alternative_t<I, WorkerEventKind::Value>::kCaseName).toString()), ...);
        }(std::make_index_sequence<std::variant_size_v<WorkerEventKind::Value>>{});
        return out;
    }();
    return kinds;
}

void IngestClientFrame::encode(JsonObjectWriter& out) const
{
    std::visit(
        [&](const auto& frame) {
            using Case = std::decay_t<decltype(frame)>;
            out.write(u"type", textView(Case::kCaseName).toString());
            writeClientMembers(out, frame);
        },
        value);
}

IngestClientFrame IngestClientFrame::decode(const JsonObjectReader& in)
{
    const QString type = in.required<QString>(u"type");
    const qsizetype index = knownFrameTypes().indexOf(type);
    // This must not return: -1 cast to size_t would fall into the default case of
    // readClientCase().
    if (index < 0)
        in.failCorrupted(u"type", u"unknown client frame type " + type);
    return {readClientCase(static_cast<std::size_t>(index), in)};
}

IngestClientFrame IngestClientFrame::decode(QByteArrayView bytes)
{
    // Comes first so that an oversized frame costs no scan, copy or parse; a frame of exactly
    // kMaximumBytes passes.
    if (bytes.size() > kMaximumBytes)
        throw IngestDecodeError::malformed(QStringLiteral("frame exceeds 256 KiB"));
    // `text` may point into this array, so it has to live as long as `text` is used.
    QByteArray copy;
    const QByteArrayView text = withoutLoneSurrogates(bytes, copy);
    std::optional<IndexedText> indexed;
    try {
        indexed.emplace(text);
    } catch (const DecodingError&) {
        throw IngestDecodeError::malformed(kNotAFrame);
    }
    if (indexed->nodes[0].type != TextNode::object)
        throw IngestDecodeError::malformed(kNotAFrame);
    const qsizetype type = indexed->member(0, u"type");
    if (type < 0 || indexed->nodes[type].type != TextNode::string)
        throw IngestDecodeError::malformed(kNotAFrame);
    // A name written twice is read as its last value here and as its first by many other
    // parsers: a frame with two "type" members would be one variant for the worker and
    // another for the holder.
    if (!strictjson::hasOneReading(text))
        throw IngestDecodeError::malformed(QStringLiteral("frame repeats a member name"));
    // Repeated names are already refused, so this is the only reading of `type`. A frame with both
    // a repeated name and an unknown type is therefore reported as malformed.
    const QString word = indexed->string(type);
    if (!knownFrameTypes().contains(word))
        throw IngestDecodeError::unknownType(word);
    // Runs before the codec so that an unknown kind word gets its own error code; a failure in the
    // codec below is reported as malformed.
    if (word == textView(Event::kCaseName))
        checkEventKind(*indexed);
    const CodingContext context;
    try {
        return Codec<IngestClientFrame>::decode(JsonReader(*indexed, 0, context));
    } catch (const DecodingError& error) {
        throw IngestDecodeError::malformed(failureDetail(error));
    }
}

} // namespace quillmar
