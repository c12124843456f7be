/*
 * Tests the JSON form of ChatMessage and Conversation and the way ConversationExchange::span
 * groups messages. The JSON tests mostly start from a minimal valid message, alter one member and
 * check whether it decodes, fails or is written back. The span test builds messages with chosen
 * senders and times and looks only at the ids that come back. Author and Body are tagged unions:
 * one member names the case and holds an object with its payload.
 */
#include "models/Workers/ChatMessage.h"
#include "models/Workers/Conversation.h"
#include "models/Workers/ConversationExchange.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

const WorkerID kWorker(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
const DeviceID kPhone(*parseUuid(u"0F0E0D0C-0B0A-4908-8706-050403020100"));

// Each call takes a fresh random id, so messages can be told apart by id even with the same text
// and time. The worker's UUID doubles as the conversation id.
ChatMessage makeMessage(ChatMessage::Author author = ChatMessage::Author::user(kPhone),
                        ChatMessage::Body body = ChatMessage::Body::text(QStringLiteral("hello")), double at = 100)
{
    return ChatMessage{randomUuid(), kWorker.rawValue(), std::move(author), std::move(body), Date::fromUnixSeconds(at),
                       std::nullopt, std::nullopt, std::nullopt};
}

// Holds the five required members and nothing optional, so a test can remove one to see a failure
// or add one to see its effect.
QJsonObject messageJson()
{
    return parseJson(R"({"id":"01234567-89ab-4cde-8f01-23456789abcd","conversationID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
        "author":{"worker":{"_0":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}},"body":{"text":{"_0":"hi"}},
        "sentAt":"2023-11-14T22:13:20.000Z"})").toObject();
}

// insert replaces a member that is already there, so this serves both for overriding required
// members and for adding optional ones.
QJsonObject messageJsonWith(const char* key, const QJsonValue& value)
{
    QJsonObject json = messageJson();
    json.insert(QString::fromLatin1(key), value);
    return json;
}

} // namespace


TEST(ChatMessage, RoundTripsEveryMember)
{
    ChatMessage message = makeMessage(ChatMessage::Author::worker(kWorker), ChatMessage::Body::diff(QStringLiteral("+1 -1"), QStringLiteral("ref")));
    message.citations = QList<Citation>{{QStringLiteral("doc"), 3, QStringLiteral("p"), std::nullopt, std::nullopt, 0.9}};
    message.affordances = QList<Affordance>{{Affordance::Kind::openSource, QStringLiteral("Open"), QStringLiteral("t"), std::nullopt}};
    message.portability = ChatMessage::Portability::localOnly;
    const QJsonObject json = toJson(message).toObject();
    // A payload value without a name is stored under "_0", while named ones, such as the summary
    // and reference of a diff, keep their names.
    EXPECT_EQ(json.value(u"author"), QJsonObject({{QStringLiteral("worker"), QJsonObject({{QStringLiteral("_0"), kWorker.description()}})}}));
    EXPECT_EQ(json.value(u"body"), QJsonObject({{QStringLiteral("diff"), QJsonObject({{QStringLiteral("summary"), QStringLiteral("+1 -1")}, {QStringLiteral("reference"), QStringLiteral("ref")}})}}));
    EXPECT_EQ(json.value(u"portability"), QStringLiteral("localOnly"));
    EXPECT_EQ(fromJson<ChatMessage>(json), message);
    EXPECT_FALSE(message.isPortable());

    // The last row shows that a diff without a reference leaves the key out and does not write
    // null.
    const std::pair<ChatMessage::Body, QByteArray> bodies[] = {
        {ChatMessage::Body::text(QStringLiteral("t")), R"({"text":{"_0":"t"}})"},
        {ChatMessage::Body::imageReference(QStringLiteral("img")), R"({"imageReference":{"_0":"img"}})"},
        {ChatMessage::Body::diff(QStringLiteral("s")), R"({"diff":{"summary":"s"}})"},
    };
    for (const auto& [body, bytes] : bodies) {
        EXPECT_EQ(encodeJson(body), bytes);
        EXPECT_EQ(decodeJson<ChatMessage::Body>(bytes), body);
    }
    EXPECT_EQ(encodeJson(ChatMessage::Author::user(kPhone)), QByteArray(R"({"user":{"_0":"0F0E0D0C-0B0A-4908-8706-050403020100"}})"));
}

TEST(ChatMessage, PortabilityIsOptionalAndExact)
{
    // Undefined stands for a member that isn't there at all, Null for one that is present but
    // empty. Both must decode to the same message, and writing it back leaves the member out.
    for (const QJsonValue& missing : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null)}) {
        QJsonObject json = messageJson();
        if (!missing.isUndefined())
            json.insert(u"portability", missing);
        const ChatMessage message = fromJson<ChatMessage>(json);
        EXPECT_EQ(message.portability, std::nullopt);
        EXPECT_TRUE(message.isPortable());
        EXPECT_FALSE(toJson(message).toObject().contains(u"portability"));
    }
    EXPECT_TRUE(fromJson<ChatMessage>(messageJsonWith("portability", QStringLiteral("portable"))).isPortable());
    // A value in the wrong letter case is an error and is not dropped. An absent value counts as
    // portable, so dropping this one would turn a local message into a portable one.
    EXPECT_THROW((void)fromJson<ChatMessage>(messageJsonWith("portability", QStringLiteral("LocalOnly"))), DecodingError);
    EXPECT_EQ(enumFromRawValue<ChatMessage::Portability>(u"localOnly"), ChatMessage::Portability::localOnly);
    EXPECT_EQ(enumFromRawValue<ChatMessage::Portability>(u"Portable"), std::nullopt);
}

TEST(ChatMessage, AuthorAndBodyNeedExactlyOneCaseMember)
{
    const QJsonValue id = kWorker.description();
    const QJsonObject wrapped{{QStringLiteral("_0"), id}};
    // Two known cases, no case, and only an unknown one fail with the same message, since exactly
    // one known case name must be present.
    const QJsonObject failingAuthors[] = {
        {{QStringLiteral("user"), wrapped}, {QStringLiteral("worker"), wrapped}},
        {},
        {{QStringLiteral("robot"), wrapped}},
    };
    for (const QJsonObject& author : failingAuthors) {
        EXPECT_THAT([&author] { (void)fromJson<ChatMessage>(messageJsonWith("author", author)); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch, QStringLiteral("author"), QStringLiteral("Invalid number of keys found, expected one.")));
    }
    // Unknown names are not counted, so an extra member beside a known case does no harm.
    const QJsonObject extra{{QStringLiteral("worker"), wrapped}, {QStringLiteral("robot"), 1}};
    EXPECT_EQ(fromJson<ChatMessage>(messageJsonWith("author", extra)).author, ChatMessage::Author::worker(kWorker));

    // A null reference reads like a missing one. The rows without an expected body fail for a
    // missing summary, an empty payload, a payload that is no object, a number in place of text,
    // and two known cases at once.
    const std::pair<QJsonObject, std::optional<ChatMessage::Body>> bodies[] = {
        {{{QStringLiteral("diff"), QJsonObject{{QStringLiteral("summary"), QStringLiteral("s")}, {QStringLiteral("reference"), QJsonValue::Null}}}},
         ChatMessage::Body::diff(QStringLiteral("s"))},
        {{{QStringLiteral("diff"), QJsonObject{{QStringLiteral("reference"), QStringLiteral("r")}}}}, std::nullopt},
        {{{QStringLiteral("text"), QJsonObject{}}}, std::nullopt},
        {{{QStringLiteral("text"), QStringLiteral("bare")}}, std::nullopt},
        {{{QStringLiteral("text"), QJsonObject{{QStringLiteral("_0"), 5}}}}, std::nullopt},
        {{{QStringLiteral("text"), QJsonObject{{QStringLiteral("_0"), QStringLiteral("x")}}}, {QStringLiteral("diff"), QJsonObject{{QStringLiteral("summary"), QStringLiteral("s")}}}}, std::nullopt},
    };
    for (const auto& [body, expected] : bodies) {
        if (expected)
            EXPECT_EQ(fromJson<ChatMessage>(messageJsonWith("body", body)).body, *expected);
        else
            EXPECT_THROW((void)fromJson<ChatMessage>(messageJsonWith("body", body)), DecodingError);
    }
    // The shape is right here, but "phone" is no UUID, so the payload value itself is refused.
    EXPECT_THROW((void)fromJson<ChatMessage>(messageJsonWith("author", QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("_0"), QStringLiteral("phone")}}}})),
                 DecodingError);
}

TEST(ChatMessage, RequiredMembersAndNestedAnnotations)
{
    // Null is tried as well as removal, because a required member may not be null either.
    for (const char* key : {"id", "conversationID", "author", "body", "sentAt"}) {
        QJsonObject json = messageJson();
        json.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<ChatMessage>(json), DecodingError) << key;
        EXPECT_THROW((void)fromJson<ChatMessage>(messageJsonWith(key, QJsonValue::Null)), DecodingError) << key;
    }
    // An annotation that lacks a required member, here the document or the label, fails the whole
    // message; it is not skipped from its list.
    EXPECT_THROW((void)fromJson<ChatMessage>(messageJsonWith("citations", QJsonArray{QJsonObject{{QStringLiteral("page"), 1}}})), DecodingError);
    EXPECT_THROW((void)fromJson<ChatMessage>(messageJsonWith("affordances", QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("k")}}})), DecodingError);

    // An absent list and an empty one are different states. Both must survive reading and writing,
    // so the empty list is written as [] and the absent one not at all.
    const ChatMessage absent = fromJson<ChatMessage>(messageJson());
    const ChatMessage empty = fromJson<ChatMessage>(messageJsonWith("citations", QJsonArray{}));
    EXPECT_NE(absent, empty);
    EXPECT_FALSE(toJson(absent).toObject().contains(u"citations"));
    EXPECT_EQ(toJson(empty).toObject().value(u"citations"), QJsonArray{});
}

TEST(Conversation, RoundTripsWithAndWithoutLastMessage)
{
    Conversation conversation{randomUuid(), kWorker, std::nullopt};
    QJsonObject json = toJson(conversation).toObject();
    EXPECT_FALSE(json.contains(u"lastMessageAt"));
    EXPECT_EQ(fromJson<Conversation>(json), conversation);
    conversation.lastMessageAt = Date::fromUnixSeconds(5);
    EXPECT_EQ(decodeJson<Conversation>(encodeJson(conversation)), conversation);
    // This JSON was made before lastMessageAt was set, so the removed workerID is the only reason
    // for it to fail.
    json.remove(u"workerID");
    EXPECT_THROW((void)fromJson<Conversation>(json), DecodingError);
}

TEST(ConversationExchange, SpanFollowsAUserMessageWithTheWorkerRepliesAfterIt)
{
    const auto user = ChatMessage::Author::user(kPhone);
    const auto worker = ChatMessage::Author::worker(kWorker);
    const ChatMessage a = makeMessage(user, ChatMessage::Body::text(QStringLiteral("A")), 1);
    const ChatMessage b = makeMessage(worker, ChatMessage::Body::text(QStringLiteral("B")), 2);
    const ChatMessage c = makeMessage(worker, ChatMessage::Body::imageReference(QStringLiteral("C")), 3);
    const ChatMessage d = makeMessage(user, ChatMessage::Body::text(QStringLiteral("D")), 4);
    const ChatMessage e = makeMessage(worker, ChatMessage::Body::diff(QStringLiteral("E")), 5);
    QList<ChatMessage> messages{a, b, c, d, e};

    const QUuid stranger = randomUuid();
    // D, the next user message, ends the span of A, which leaves A, B and C. An anchor written by
    // a worker comes back alone, and so does an id that is not in the list.
    const std::pair<QUuid, QList<QUuid>> cases[] = {
        {a.id, {a.id, b.id, c.id}},
        {d.id, {d.id, e.id}},
        {b.id, {b.id}},
        {e.id, {e.id}},
        {stranger, {stranger}},
    };
    // The first round sees the messages in time order and the three later ones see them shuffled,
    // so span has to order them by time itself. The fixed seed starts the generator in the same
    // state on each run.
    std::mt19937 shuffle(7);
    for (int round = 0; round < 4; ++round) {
        for (const auto& [anchor, expected] : cases)
            EXPECT_EQ(ConversationExchange::span(anchor, messages), expected) << "round " << round;
        std::shuffle(messages.begin(), messages.end(), shuffle);
    }

    // A user message that has no reply yet gives a span of just itself, and earlier messages are
    // not drawn in.
    const ChatMessage last = makeMessage(user, ChatMessage::Body::text(QStringLiteral("F")), 6);
    EXPECT_EQ(ConversationExchange::span(last.id, {a, b, last}), QList<QUuid>{last.id});
    EXPECT_EQ(ConversationExchange::span(a.id, {}), QList<QUuid>{a.id});

    // Equal times keep the given order.
    const ChatMessage sameTimeReply = makeMessage(worker, ChatMessage::Body::text(QStringLiteral("G")), 1);
    EXPECT_EQ(ConversationExchange::span(a.id, {a, sameTimeReply}), (QList<QUuid>{a.id, sameTimeReply.id}));
    // With the reply placed first at the same time, it counts as coming before A and falls outside
    // the span. An unstable sort could swap the two and break either check.
    EXPECT_EQ(ConversationExchange::span(a.id, {sameTimeReply, a}), QList<QUuid>{a.id});
}
