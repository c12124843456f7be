/*
 * Pins how the records of the LLM module read and write JSON, and how the small helpers on them
 * treat odd input. Most tests run a table of literal texts through decodeJson, encodeJson or a
 * record's own method and print the text that failed. Inputs that must not decode go through
 * decodingError, which turns the thrown error into a value, so that its kind and coding path can
 * be compared. The tests share no state and can run in any order.
 */
#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/LLMToolSpec.h"
#include "QuillmarLLM/Usage.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::llm;

namespace llm_record_tests {

QString utf8(const char* bytes) { return QString::fromUtf8(bytes); }

// Id and name are fixed filler, because the tests using this only vary the arguments. The text is
// stored unchecked, so malformed JSON reaches string() and integer() as it stands.
LLMToolCall callWithArguments(const char* argumentsJSON)
{
    return {QStringLiteral("call_1"), QStringLiteral("read"), utf8(argumentsJSON)};
}

// The coder's error for `json` read as T, or a failure when it reads.
template <typename T>
DecodingError decodingError(const char* json)
{
    try {
        (void)decodeJson<T>(QByteArray(json));
    } catch (const DecodingError& error) {
        // Only DecodingError is turned into a value; an exception of another type passes through
        // and fails the calling test.
        return error;
    }
    ADD_FAILURE() << "decoded: " << json;
    // The caller still needs a value to compare after the failure is recorded. This one may happen
    // to match an expected dataCorrupted, but the test has already failed by then.
    return DecodingError(DecodingErrorKind::dataCorrupted, {}, {});
}

} // namespace llm_record_tests

using namespace llm_record_tests;

TEST(LLMToolSpec, FunctionObjectEmbedsTheSchemaOrRefusesAMalformedOne)
{
    const LLMToolSpec bare = LLMToolSpec::withoutParameters(QStringLiteral("now"), QStringLiteral("The time."));
    // The length pins the exact text, written without spaces. The comparison after it works on
    // parsed objects and would not notice whitespace or key order.
    EXPECT_EQ(bare.parametersJSON.size(), 62);
    EXPECT_EQ(bare.functionObject(),
              parseJson(R"({"type":"function","function":{"name":"now","description":"The time.",
                 "parameters":{"type":"object","properties":{},"additionalProperties":false}}})")
                  .toObject());

    // Well-formed JSON is not enough: an array and a bare string are refused just like empty and
    // truncated text. The error names the tool, so a bad schema can be found among many.
    for (const char* schema : {"[]", "", "{\"type\":", "\"object\""}) {
        const LLMToolSpec spec{QStringLiteral("grep"), QStringLiteral("Search."), utf8(schema)};
        try {
            (void)spec.functionObject();
            ADD_FAILURE() << "accepted " << schema;
        } catch (const LLMError& error) {
            EXPECT_EQ(error.code(), LLMErrorCode::notConfigured);
            EXPECT_EQ(error.errorDescription(), QStringLiteral("Tool grep has a malformed parameter schema."));
        }
    }
}

TEST(LLMToolCall, StringArgument)
{
    // Text is trimmed, and a value that is blank after trimming counts as missing. A number is not
    // turned into text, and arguments that are no JSON object give nullopt instead of an
    // exception.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {R"({"k":"   "})", std::nullopt},
        {R"({"k":5})", std::nullopt},
        {R"({"k":"  two words \n"})", QStringLiteral("two words")},
        {R"({"other":"x"})", std::nullopt},
        {R"(["k"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(callWithArguments(arguments).string(QStringLiteral("k")), expected) << arguments;
}

TEST(LLMToolCall, IntegerArgument)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    // JSON numbers are cut toward zero, so 7.9 gives 7 and -7.9 gives -7, while text must be a
    // whole number: "5.0" is refused. Spaces and tabs around the digits are dropped but a newline
    // is not, unlike in string(). One past either limit of qint64 gives nullopt instead of
    // wrapping round.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {R"({"k":7})", 7},
        {R"({"k":7.9})", 7},
        {R"({"k":-7.9})", -7},
        {R"({"k":" 12 "})", 12},
        {R"({"k":"\t12\t"})", 12},
        {R"({"k":"\n12"})", std::nullopt},
        {R"({"k":"1 2"})", std::nullopt},
        {R"({"k":"+5"})", 5},
        {R"({"k":"-5"})", -5},
        {R"({"k":"+"})", std::nullopt},
        {R"({"k":""})", std::nullopt},
        {R"({"k":"5.0"})", std::nullopt},
        {R"({"k":"9223372036854775807"})", kMax},
        {R"({"k":"9223372036854775808"})", std::nullopt},
        {R"({"k":"-9223372036854775808"})", kMin},
        {R"({"k":"-9223372036854775809"})", std::nullopt},
        {R"({"k":1e300})", std::nullopt},
        {R"({"k":-1e300})", std::nullopt},
        {R"({"k":true})", std::nullopt},
        {R"({"k":null})", std::nullopt},
        {R"([7])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(callWithArguments(arguments).integer(QStringLiteral("k")), expected) << arguments;
}

TEST(LLMMessage, ReadsWithDefaultsAndWritesFourKeys)
{
    const LLMMessage message = decodeJson<LLMMessage>(R"({"role":"user","extra":1})");
    // Everything but the role falls back to an empty default, and the unknown key is ignored.
    EXPECT_EQ(message, (LLMMessage{LLMRole::user, {}, {}, {}, std::nullopt}));
    // Keys are written in alphabetical order. An unset toolCallID is left out rather than written
    // as null, so a tool result has five keys and other messages four.
    EXPECT_EQ(encodeJson(message), QByteArray(R"({"content":"","images":[],"role":"user","toolCalls":[]})"));

    const LLMMessage result = LLMMessage::toolResult(QStringLiteral("call_9"), QStringLiteral("done"));
    EXPECT_EQ(encodeJson(result),
              QByteArray(R"({"content":"done","images":[],"role":"tool","toolCallID":"call_9","toolCalls":[]})"));
    EXPECT_EQ(decodeJson<LLMMessage>(encodeJson(result)), result);
}

TEST(LLMMessage, ImagesAndToolCallsRoundTrip)
{
    // All 256 byte values, zero included, so that image data is proved to survive as binary and
    // not as text.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(static_cast<char>(b));
    const LLMMessage message{
        LLMRole::assistant,
        QStringLiteral("Looking \u2014 one moment"),
        {everyByte, QByteArray(), QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {{QStringLiteral("c1"), QStringLiteral("read"), QStringLiteral(R"({"path":"a.txt"})")},
         {QStringLiteral("c2"), QStringLiteral("list"), QString()}},
        std::nullopt,
    };
    const QJsonObject json = toJson(message).toObject();
    // The written form is checked on its own, since a round trip would also pass with another
    // encoding that merely reverses itself.
    EXPECT_EQ(json.value(u"images").toArray().at(0), QString::fromLatin1(everyByte.toBase64()));
    const LLMMessage back = fromJson<LLMMessage>(json);
    EXPECT_EQ(back, message);
    EXPECT_EQ(back.images.at(0), everyByte);
    // Guards the comparisons above against an equality that holds for everything.
    EXPECT_NE(back, LLMMessage{});
}

TEST(LLMMessage, BadInputFailsWithThePath)
{
    struct Case {
        const char* json;
        DecodingErrorKind kind;
        const char* path;
    };
    // A missing key is reported at the object that lacks it, so a tool call without argumentsJSON
    // gives "toolCalls[0]"; a bad value is reported at its own place. Base64 is read strictly:
    // "aGk" lacks its padding, "aGk=\n" has a trailing newline and "-_8=" uses the URL alphabet.
    // Role names are case-sensitive.
    const Case cases[] = {
        {R"({"content":"hi"})", DecodingErrorKind::keyNotFound, ""},
        {R"({"role":"User"})", DecodingErrorKind::dataCorrupted, "role"},
        {R"({"role":"developer"})", DecodingErrorKind::dataCorrupted, "role"},
        {R"({"role":"user","images":["aGk"]})", DecodingErrorKind::dataCorrupted, "images[0]"},
        {R"({"role":"user","images":["aGk=","aGk=\n"]})", DecodingErrorKind::dataCorrupted, "images[1]"},
        {R"({"role":"user","images":["-_8="]})", DecodingErrorKind::dataCorrupted, "images[0]"},
        {R"({"role":"user","images":"aGk="})", DecodingErrorKind::typeMismatch, "images"},
        {R"({"role":"assistant","toolCalls":[{"id":"c","name":"n"}]})", DecodingErrorKind::keyNotFound, "toolCalls[0]"},
        {R"({"role":"assistant","toolCalls":[{"id":"c","argumentsJSON":"{}"}]})", DecodingErrorKind::keyNotFound,
         "toolCalls[0]"},
    };
    for (const Case& c : cases) {
        const DecodingError error = decodingError<LLMMessage>(c.json);
        EXPECT_EQ(error.kind(), c.kind) << c.json;
        EXPECT_EQ(error.codingPath(), utf8(c.path)) << c.json;
    }
}

TEST(LLMToolSpec, CodingNeedsEveryKey)
{
    const LLMToolSpec spec{QStringLiteral("grep"), QStringLiteral("Search."), QStringLiteral("{}")};
    // The schema travels as a string holding JSON, not as a nested object.
    EXPECT_EQ(encodeJson(spec), QByteArray(R"({"description":"Search.","name":"grep","parametersJSON":"{}"})"));
    EXPECT_EQ(decodeJson<LLMToolSpec>(encodeJson(spec)), spec);
    // Each text lacks one key: first name, then description, then parametersJSON.
    for (const char* json : {R"({"description":"d","parametersJSON":"{}"})", R"({"name":"n","parametersJSON":"{}"})",
                             R"({"name":"n","description":"d"})"}) {
        EXPECT_EQ(decodingError<LLMToolSpec>(json).kind(), DecodingErrorKind::keyNotFound) << json;
    }
}

TEST(Usage, CacheHitRatioAndSum)
{
    EXPECT_EQ(Usage{}.cacheHitRatio(), 0.0);
    // 300 / (100 + 300) = 0.75, which a double holds exactly, so comparing with EXPECT_EQ is
    // sound.
    EXPECT_EQ((Usage{100, 0, 0, 300, 0}.cacheHitRatio()), 0.75);
    // The total here is -3. A total that is not positive gives 0, neither a negative ratio nor,
    // for the empty record above, a division by zero.
    EXPECT_EQ((Usage{-5, 0, 0, 2, 0}.cacheHitRatio()), 0.0);
    // Every field has its own value, so a swapped or forgotten field in the sum would show.
    EXPECT_EQ((Usage{1, 2, 3, 4, 5} + Usage{10, 20, 30, 40, 50}), (Usage{11, 22, 33, 44, 55}));
}
