/*
 * Checks the wire format in both directions: client events built by factory functions are compared
 * with exact JSON text, and server messages are parsed and compared with expected structs. Most
 * tests loop over a table, with a trace naming the case that failed. The client goldens fix key
 * order and spacing as well as content, so any change to the encoder's output shows up here. The
 * parsing tests separate a message that gives no event from one whose members are missing or of
 * the wrong type, which still gives an event with defaults. The last tests cover the shared close
 * sentences, voice list and endpoint address.
 */
#include "QuillmarVoice/Live/GPTLiveClientEvent.h"
#include "QuillmarVoice/Live/GPTLiveServerEvent.h"
#include "QuillmarVoice/Live/GPTLiveWire.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::voice {
namespace {

using Role = GPTLiveStartupItem::Role;
using Server = GPTLiveServerEvent;

// Compares as text, not as parsed JSON, so a change in key order or an added space fails a golden.
// With no `eventID` the goldens have no "event_id" member at all, rather than a null one.
QString encodedText(const GPTLiveClientEvent& event, const std::optional<QString>& eventID = std::nullopt)
{
    return QString::fromUtf8(event.encoded(eventID));
}

TEST(GPTLiveClientEventTest, SessionStartIsCompactWithSortedKeysAndFixedModelAndDelegation)
{
    // The arguments are voice, instructions, history and sample rate. The rate lands in the audio
    // format, as 24000 here and 16000 in the second golden, while the model and the delegation
    // type are not passed in and come out the same both times.
    const auto event = GPTLiveClientEvent::sessionStart(
        QStringLiteral("cedar"), QStringLiteral("Be brief."),
        {{Role::developer, QStringLiteral("Prefer short answers.")},
         {Role::user, QStringLiteral("Hi")},
         {Role::assistant, QStringLiteral("Hello \u2014 how can I help?")}},
        24000);
    EXPECT_EQ(encodedText(event, QStringLiteral("start")),
              QString::fromUtf8(
                  R"({"event_id":"start","session":{"audio":{"format":{"rate":24000,"type":"audio/pcm"},"output":{"voice":"cedar"}},)"
                  R"("delegation":{"type":"client"},"input":[)"
                  R"({"content":[{"text":"Prefer short answers.","type":"input_text"}],"role":"developer","type":"message"},)"
                  R"({"content":[{"text":"Hi","type":"input_text"}],"role":"user","type":"message"},)"
                  R"({"content":[{"text":"Hello — how can I help?","type":"output_text"}],"role":"assistant","type":"message"}],)"
                  R"("instructions":"Be brief.","model":"gpt-live-1"},"type":"session.start"})"));

    // No history and no instructions: neither member.
    EXPECT_EQ(encodedText(GPTLiveClientEvent::sessionStart(QStringLiteral("marin"), {}, {}, 16000)),
              QStringLiteral(R"({"session":{"audio":{"format":{"rate":16000,"type":"audio/pcm"},"output":{"voice":"marin"}},)"
                             R"("delegation":{"type":"client"},"model":"gpt-live-1"},"type":"session.start"})"));
}

TEST(GPTLiveClientEventTest, SessionStartSendsOnlyTheLatestStartupItemsInOrder)
{
    // Goes two items past the limit: of 130 items numbered 0 to 129, the oldest two are dropped
    // and 2 to 129 remain, which makes 128.
    QList<GPTLiveStartupItem> history;
    for (int i = 0; i < 130; ++i)
        history.append({Role::user, QString::number(i)});
    // Uses the JSON object before encoding. A missing member would read as an empty object or
    // array here, so a wrong shape shows up as a size of 0 in the check below.
    const QJsonObject json = GPTLiveClientEvent::sessionStart(QStringLiteral("marin"), {}, history, 24000).json();
    const QJsonArray input = json.value(u"session").toObject().value(u"input").toArray();
    ASSERT_EQ(input.size(), GPTLiveWire::maxStartupItems);
    EXPECT_EQ(input.first(), history.at(2).json());
    EXPECT_EQ(input.last(), history.at(129).json());
    // The first and last items alone would not reveal a reordering in the middle. Each text must
    // be its index plus two, so index 0 holds "2" and index 127 holds "129".
    for (qsizetype i = 0; i < input.size(); ++i)
        EXPECT_EQ(input.at(i).toObject().value(u"content").toArray().at(0).toObject().value(u"text").toString(),
                  QString::number(i + 2));
}

TEST(GPTLiveClientEventTest, OtherEventsAsGoldens)
{
    // Appended text without a delegation carries "delegation_id" as null, while a missing event ID
    // leaves its member out; the two kinds of absence are encoded differently.
    const struct {
        // The audio case passes its length, 8, because the data starts with a zero byte and would
        // otherwise be taken as an empty string. Eight bytes give twelve base64 characters, the
        // last one padding.
        GPTLiveClientEvent event;
        std::optional<QString> eventID;
        const char* golden;
    } cases[] = {
        {GPTLiveClientEvent::inputAudio(QByteArray("\x00\x01\xfe\xff pcm", 8)), std::nullopt,
         R"({"audio":"AAH+/yBwY20=","type":"session.input_audio.append"})"},
        {GPTLiveClientEvent::commentary(QStringLiteral("Looking at the build")), std::nullopt,
         R"({"content":"Looking at the build","delegation_id":null,"type":"session.commentary.append"})"},
        {GPTLiveClientEvent::commentary(QStringLiteral("Found it"), QStringLiteral("del_7")), QStringLiteral("e1"),
         R"({"content":"Found it","delegation_id":"del_7","event_id":"e1","type":"session.commentary.append"})"},
        {GPTLiveClientEvent::thinking(QStringLiteral("maybe the cache"), QStringLiteral("del_7")), std::nullopt,
         R"({"content":"maybe the cache","delegation_id":"del_7","type":"session.thinking.append"})"},
        {GPTLiveClientEvent::instructions(QStringLiteral("Say \"done\" in French.")), std::nullopt,
         R"({"content":"Say \"done\" in French.","delegation_id":null,"type":"session.instructions.append"})"},
        {GPTLiveClientEvent::inputAudioMute(), std::nullopt, R"({"type":"session.input_audio.mute"})"},
        {GPTLiveClientEvent::inputAudioUnmute(), QStringLiteral("u"), R"({"event_id":"u","type":"session.input_audio.unmute"})"},
        {GPTLiveClientEvent::close(), std::nullopt, R"({"type":"session.close"})"},
        {GPTLiveClientEvent::close(), QStringLiteral("bye"), R"({"event_id":"bye","type":"session.close"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        EXPECT_EQ(encodedText(c.event, c.eventID), QString::fromUtf8(c.golden));
        // Ties `type()` to the text that is really sent, so the two cannot drift apart even if a
        // golden is edited.
        EXPECT_EQ(QJsonDocument::fromJson(c.event.encoded(c.eventID)).object().value(u"type").toString(), c.event.type());
    }
}

TEST(GPTLiveClientEventTest, EqualityComparesEveryMember)
{
    EXPECT_EQ(GPTLiveClientEvent::commentary(QStringLiteral("a")), GPTLiveClientEvent::commentary(QStringLiteral("a")));
    // No delegation and an empty delegation ID are different values, so a comparison must not
    // treat the missing one as an empty string.
    EXPECT_NE(GPTLiveClientEvent::commentary(QStringLiteral("a")),
              GPTLiveClientEvent::commentary(QStringLiteral("a"), QStringLiteral("")));
    EXPECT_NE(GPTLiveClientEvent::commentary(QStringLiteral("a")), GPTLiveClientEvent::thinking(QStringLiteral("a")));
    // Same kind and same length, with only the last byte different, so the audio content itself
    // has to be compared.
    EXPECT_NE(GPTLiveClientEvent::inputAudio("ab"), GPTLiveClientEvent::inputAudio("ac"));
    // The history text is the same in both and only the role differs, so equality has to reach
    // inside the startup items.
    EXPECT_NE(GPTLiveClientEvent::sessionStart({}, {}, {{Role::user, QStringLiteral("x")}}, 24000),
              GPTLiveClientEvent::sessionStart({}, {}, {{Role::assistant, QStringLiteral("x")}}, 24000));
}

TEST(GPTLiveStartupItemTest, RolesByRawValue)
{
    EXPECT_EQ(startupRole(QStringLiteral("developer")), Role::developer);
    EXPECT_EQ(startupRole(QStringLiteral("user")), Role::user);
    EXPECT_EQ(startupRole(QStringLiteral("assistant")), Role::assistant);
    // Matching is by exact case, and an unknown name gives no role instead of falling back to one
    // of the three.
    EXPECT_EQ(startupRole(QStringLiteral("Assistant")), std::nullopt);
    EXPECT_EQ(startupRole(QStringLiteral("system")), std::nullopt);
}

TEST(GPTLiveServerEventTest, EveryTypeWithItsMembersAndTheirDefaults)
{
    // A known type always yields its event in these cases, however damaged its members are: a
    // member that is missing or of the wrong type takes its default and the rest are kept. Type
    // names match exactly, so "Session.Started" and " error" become `Unknown` with the text
    // preserved. Acknowledgements share one struct that keeps the type name.
    const struct {
        // Numbers drop their fraction toward zero: 1234.9 becomes 1234 and -12.7 becomes -12.
        // Those outside 64 bits, such as 1e19 or 1e300, count as absent. 9007199254740993 is 2^53
        // + 1, which a double cannot hold, so reading it through one would give a result ending in
        // 2. Audio that is not valid base64 gives an empty chunk, not a partly decoded one.
        const char* json;
        // Absent usage means 0 seconds in `UsageUpdated` but no value in `Closed`, so a closing
        // message without usage is not mistaken for a session of no length. A delegation's offset
        // is read beside the "delegation" object; inside it, the 250 is ignored and the offset
        // stays 0. An error without a message gets "Unknown error".
        Server expected;
    } cases[] = {
        {R"({"type":"session.started","session":{"id":"sess_1","expires_at":1700000123}})", {Server::Started{QStringLiteral("sess_1"), 1700000123}}},
        {R"({"type":"session.started"})", {Server::Started{}}},
        {R"({"type":"session.started","session":"sess_1"})", {Server::Started{}}},
        {R"({"type":"session.started","session":{"id":7,"expires_at":"soon"}})", {Server::Started{}}},
        {R"({"type":"session.started","session":{"id":"s","expires_at":1e300}})", {Server::Started{QStringLiteral("s"), std::nullopt}}},
        {R"({"type":"session.started","session":{"id":"s","expires_at":-12.7}})", {Server::Started{QStringLiteral("s"), -12}}},
        {R"({"type":"session.output_audio.delta","delta":"AAH+/w=="})", {Server::OutputAudio{QByteArray("\x00\x01\xfe\xff", 4)}}},
        {R"({"type":"session.output_audio.delta","delta":"not base64!"})", {Server::OutputAudio{}}},
        {R"({"type":"session.output_audio.delta","delta":"AAH+/wé="})", {Server::OutputAudio{}}},
        {R"({"type":"session.output_audio.delta","delta":12})", {Server::OutputAudio{}}},
        {R"({"type":"session.output_audio.delta"})", {Server::OutputAudio{}}},
        {R"({"type":"session.input_transcript.delta","delta":"hel","start_ms":1234.9,"end_ms":1500})",
         {Server::InputTranscript{QStringLiteral("hel"), 1234, 1500}}},
        {R"({"type":"session.input_transcript.delta","delta":"x","start_ms":"1234","end_ms":null})",
         {Server::InputTranscript{QStringLiteral("x"), 0, 0}}},
        {R"({"type":"session.input_transcript.delta"})", {Server::InputTranscript{}}},
        {R"({"type":"session.output_transcript.delta","delta":"lo","start_ms":-5,"end_ms":9007199254740993})",
         {Server::OutputTranscript{QStringLiteral("lo"), -5, 9007199254740993}}},
        {R"({"type":"session.output_transcript.delta","end_ms":1e19})", {Server::OutputTranscript{}}},
        {R"({"type":"session.delegation.created","delegation":{"id":"d1","target":"client"},"offset_ms":250})",
         {Server::DelegationCreated{QStringLiteral("d1"), QStringLiteral("client"), 250}}},
        {R"({"type":"session.delegation.created","delegation":{"id":"d1","target":"client","offset_ms":250}})",
         {Server::DelegationCreated{QStringLiteral("d1"), QStringLiteral("client"), 0}}},
        {R"({"type":"session.delegation.created"})", {Server::DelegationCreated{}}},
        {R"({"type":"session.usage.updated","usage":{"seconds":12.5}})", {Server::UsageUpdated{12.5}}},
        {R"({"type":"session.usage.updated","usage":{"seconds":3}})", {Server::UsageUpdated{3}}},
        {R"({"type":"session.usage.updated"})", {Server::UsageUpdated{0}}},
        {R"({"type":"session.usage.updated","usage":{"seconds":"3"}})", {Server::UsageUpdated{0}}},
        {R"({"type":"session.closed","reason":"expired","usage":{"seconds":61.25}})",
         {Server::Closed{QStringLiteral("expired"), 61.25}}},
        {R"({"type":"session.closed","reason":"idle"})", {Server::Closed{QStringLiteral("idle"), std::nullopt}}},
        {R"({"type":"session.closed","usage":{}})", {Server::Closed{QString(), std::nullopt}}},
        {R"({"type":"error","error":{"code":"invalid_api_key","message":"Bad key","type":"auth"}})",
         {Server::Error{QStringLiteral("invalid_api_key"), QStringLiteral("Bad key"), QStringLiteral("auth")}}},
        {R"({"type":"error","error":{"code":"rate"}})", {Server::Error{QStringLiteral("rate"), QStringLiteral("Unknown error"), {}}}},
        {R"({"type":"error"})", {Server::Error{{}, QStringLiteral("Unknown error"), {}}}},
        {R"({"type":"error","error":"boom"})", {Server::Error{{}, QStringLiteral("Unknown error"), {}}}},
        {R"({"type":"info","code":"slow","message":"Busy"})", {Server::Info{QStringLiteral("slow"), QStringLiteral("Busy")}}},
        {R"({"type":"info"})", {Server::Info{}}},
        {R"({"type":"session.updated"})", {Server::Acknowledged{QStringLiteral("session.updated")}}},
        {R"({"type":"session.input_audio.unmuted"})", {Server::Acknowledged{QStringLiteral("session.input_audio.unmuted")}}},
        {R"({"type":"session.thinking.appended","event_id":"x"})", {Server::Acknowledged{QStringLiteral("session.thinking.appended")}}},
        {R"({"type":"session.frobnicated"})", {Server::Unknown{QStringLiteral("session.frobnicated")}}},
        {R"({"type":"Session.Started"})", {Server::Unknown{QStringLiteral("Session.Started")}}},
        {R"({"type":" error"})", {Server::Unknown{QStringLiteral(" error")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<Server> parsed = Server::fromText(QString::fromUtf8(c.json));
        // Must stop the test, since the next line dereferences the result; the cases after a
        // failed parse are then not run.
        ASSERT_TRUE(parsed.has_value());
        // A failure here prints just the expression, so the trace above is what tells which
        // message was misread.
        EXPECT_TRUE(*parsed == c.expected);
    }
}

TEST(GPTLiveServerEventTest, NoEventWithoutAJsonObjectWithAStringType)
{
    // Covers text that is not JSON, JSON that is not an object, an object whose "type" is missing
    // or not a string, and a complete object followed by more text. The last shows that the whole
    // message has to parse, not only its beginning.
    for (const char* text : {"", "{not json", "[1,2]", "42", "\"session.started\"", "null", R"({"type":5})", R"({"kind":"error"})",
                             R"({"type":null})", R"({"type":"info"} trailing)"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Server::fromData(QByteArray(text)), std::nullopt);
    }
    // The byte 0xff can never occur in UTF-8. The message is refused as a whole, although its type
    // is readable and the bad byte sits in another member.
    EXPECT_EQ(Server::fromData(QByteArray("{\"type\":\"info\",\"message\":\"\xff\"}")), std::nullopt);
}

TEST(GPTLiveServerEventTest, FatalByCodeOrByType)
{
    // Either field is enough: "rate_limited" is fatal with the type "insufficient_quota" but not
    // with "server_error", and "insufficient_quota" as the code is fatal whatever the type beside
    // it here. The comparison respects case.
    const struct {
        QString code;
        QString type;
        bool fatal;
    } cases[] = {
        {QStringLiteral("invalid_api_key"), {}, true},
        {QStringLiteral("insufficient_quota"), QStringLiteral("requests"), true},
        {QStringLiteral("account_deactivated"), {}, true},
        {QStringLiteral("billing_hard_limit_reached"), {}, true},
        {QStringLiteral("rate_limited"), QStringLiteral("insufficient_quota"), true},
        {QStringLiteral("rate_limited"), QStringLiteral("server_error"), false},
        {QStringLiteral("Invalid_API_Key"), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString() + "/" + c.type.toStdString());
        // The extra parentheses are needed because the preprocessor would split the macro's
        // argument at the commas inside the braces.
        EXPECT_EQ((Server{Server::Error{c.code, QStringLiteral("m"), c.type}}).isFatalError(), c.fatal);
    }
    // An info message is never an error, even when it carries a code that would be fatal in one.
    EXPECT_FALSE((Server{Server::Info{QStringLiteral("invalid_api_key"), {}}}).isFatalError());
}

TEST(GPTLiveWireTest, DescribeClose)
{
    // A reason without a sentence of its own is shown in parentheses, so a new one from the server
    // still reaches the user. That includes the empty reason, which gives "()", and "Expired",
    // which differs from the known reason only by case.
    const struct {
        const char* reason;
        const char* text;
    } cases[] = {
        {"close_requested", "Conversation ended."},
        {"expired", "The session reached its time limit."},
        {"content", "The session was ended by OpenAI's safety filter."},
        {"remote_hangup", "OpenAI ended the session."},
        {"connection_lost", "The connection was lost."},
        {"idle", "Conversation ended (idle)."},
        {"", "Conversation ended ()."},
        {"Expired", "Conversation ended (Expired)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GPTLiveWire::describeClose(QString::fromUtf8(c.reason)), QString::fromUtf8(c.text)) << c.reason;
}

TEST(GPTLiveWireTest, VoicesAndEndpoint)
{
    // The order is part of the check, not only the names. The space at the end of the first
    // literal keeps "cinder" and "alloy" apart; without it they would join into one name.
    EXPECT_EQ(GPTLiveWire::voicePickerOrder(),
              QStringLiteral("marin quartz ripple vesper willow stone gleam meridian bossa tempo beacon delta cinder "
                             "alloy ash ballad cedar coral echo sage shimmer verse")
                  .split(u' '));
    // The same number as the names in the picker order above, so a voice added to one list alone
    // fails one of these two checks.
    EXPECT_EQ(GPTLiveWire::builtInVoices().size(), 22);
    // The caller gives only the host; the scheme and the path are added to it.
    EXPECT_EQ(GPTLiveWire::endpoint(QStringLiteral("live.example.net")),
              QUrl(QStringLiteral("wss://live.example.net/v1/live/sessions")));
}

} // namespace
} // namespace quillmar::voice
