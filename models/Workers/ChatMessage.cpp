/*
 * Converts chat messages to JSON and back, and builds message bodies. A message writes its own
 * members and hands author and body to the case each one holds. A case with a single value stores
 * it under "_0", while a diff names its two members. Encode and decode must use the same keys, or
 * a stored message no longer reads back.
 */
#include "models/Workers/ChatMessage.h"

#include <utility>

namespace quillmar {

void ChatMessage::Author::User::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", deviceID);
}

ChatMessage::Author::User ChatMessage::Author::User::decode(const JsonObjectReader& in)
{
    return {in.required<DeviceID>(u"_0")};
}

void ChatMessage::Author::Worker::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", workerID);
}

ChatMessage::Author::Worker ChatMessage::Author::Worker::decode(const JsonObjectReader& in)
{
    return {in.required<WorkerID>(u"_0")};
}

// A default body holds an empty Text, because a variant starts out as its first alternative.
ChatMessage::Body::Body() = default;
// Takes the value by copy or move and then moves it in, so a caller passing a temporary pays for
// no deep copy.
ChatMessage::Body::Body(Value value) noexcept : value(std::move(value)) {}
ChatMessage::Body::Body(const Body& other) = default;
// The moved-from body keeps its case but with moved-out contents, so assign it anew before reading
// it.
ChatMessage::Body::Body(Body&& other) noexcept = default;
ChatMessage::Body& ChatMessage::Body::operator=(const Body& other) = default;
ChatMessage::Body& ChatMessage::Body::operator=(Body&& other) noexcept = default;
ChatMessage::Body::~Body() = default;

ChatMessage::Body ChatMessage::Body::text(QString text)
{
    return {Text{std::move(text)}};
}

ChatMessage::Body ChatMessage::Body::imageReference(QString reference)
{
    return {ImageReference{std::move(reference)}};
}

ChatMessage::Body ChatMessage::Body::diff(QString summary, std::optional<QString> reference)
{
    return {Diff{std::move(summary), std::move(reference)}};
}

void ChatMessage::Body::Text::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", text);
}

ChatMessage::Body::Text ChatMessage::Body::Text::decode(const JsonObjectReader& in)
{
    return {in.required<QString>(u"_0")};
}

void ChatMessage::Body::ImageReference::encode(JsonObjectWriter& out) const
{
    out.write(u"_0", reference);
}

ChatMessage::Body::ImageReference ChatMessage::Body::ImageReference::decode(const JsonObjectReader& in)
{
    return {in.required<QString>(u"_0")};
}

void ChatMessage::Body::Diff::encode(JsonObjectWriter& out) const
{
    out.write(u"summary", summary);
    out.write(u"reference", reference);
}

ChatMessage::Body::Diff ChatMessage::Body::Diff::decode(const JsonObjectReader& in)
{
    // Braced initialisers run left to right and fill the fields in declaration order, so summary
    // must stay first.
    return {in.required<QString>(u"summary"), in.optional<QString>(u"reference")};
}

void ChatMessage::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"conversationID", conversationID);
    out.write(u"author", author);
    out.write(u"body", body);
    out.write(u"sentAt", sentAt);
    out.write(u"citations", citations);
    out.write(u"affordances", affordances);
    out.write(u"portability", portability);
}

ChatMessage ChatMessage::decode(const JsonObjectReader& in)
{
    ChatMessage m;
    m.id = in.required<QUuid>(u"id");
    m.conversationID = in.required<QUuid>(u"conversationID");
    m.author = in.required<Author>(u"author");
    m.body = in.required<Body>(u"body");
    m.sentAt = in.required<Date>(u"sentAt");
    // An absent list stays nullopt, which is distinct from a list that is present but empty.
    m.citations = in.optional<QList<Citation>>(u"citations");
    m.affordances = in.optional<QList<Affordance>>(u"affordances");
    // Absence is kept rather than replaced by portable; isPortable() still returns true, since
    // nullopt differs from localOnly.
    m.portability = in.optional<Portability>(u"portability");
    return m;
}

} // namespace quillmar
