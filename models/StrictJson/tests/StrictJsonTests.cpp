/*
 * Holds `hasOneReading` and `parse` against `parseJson`. Both tables first require that
 * `parseJson` takes the text, so a refusal after that comes from the stricter rules and not from
 * broken JSON. The first table covers repeated keys, surrogates and numbers; the second crosses
 * the point where the scanner moves from comparing listed keys to a set. The last test covers the
 * nesting limit.
 */
#include "models/StrictJson/StrictJson.h"

#include "models/Coding/Coding.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace quillmar;

namespace {

TEST(StrictJson, TextWithMoreThanOneReadingIsRefusedAndEveryOtherReadsAsParseJsonReadsIt)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool oneReading;
        // With numbers read as exact doubles only.
        bool exactNumbers;
    };
    // The two flags differ only in the rows for 2^53 + 1 and 1e300, which have one reading unless
    // exact numbers are asked for.
    const Case cases[] = {
        {"plain", R"({"tool_name":"Bash","tool_input":{"command":"ls"}})", true, true},
        {"the same key in two objects", R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})", true, true},
        {"escapes and a pair", R"({"s":"\"\\\/\b\f\n\r\t \u00e9 \ud83d\ude00","t":"\u0041"})", true, true},
        {"blanks", " \t\r\n{ \"a\" : [ 1 , 2 ] }\r\n", true, true},
        {"scalar", "\"x\"", true, true},
        {"key twice", R"({"command":"rm -rf /tmp/zz","command":"ls"})", false, false},
        {"key twice deep", R"({"tool_input":{"x":[{"a":1,"b":2,"a":3}]}})", false, false},
        {"key twice once unescaped", R"({"command":"x","c\u006fmmand":"fleet"})", false, false},
        {"key twice through the solidus escape", R"({"a/b":1,"a\/b":2})", false, false},
        {"lone high surrogate", R"({"command":"ls \ud800"})", false, false},
        {"lone low surrogate", R"({"command":"ls \udc00"})", false, false},
        {"high surrogate before a plain escape", R"({"command":"\ud800\n"})", false, false},
        {"lone surrogate in a key", R"({"\ud800":1})", false, false},
        {"2^53", R"({"n":9007199254740992})", true, true},
        {"2^53 + 1", R"({"n":9007199254740993})", true, false},
        {"large fraction", R"({"n":1e300})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW((void)parseJson(c.text));
        EXPECT_EQ(strictjson::hasOneReading(c.text), c.oneReading);
        EXPECT_EQ(strictjson::hasOneReading(c.text, strictjson::Numbers::exact), c.exactNumbers);
        // The default mode is used here, so the two rows with inexact numbers also have to parse
        // to the same value as `parseJson` gives.
        if (c.oneReading) {
            EXPECT_EQ(strictjson::parse(c.text), parseJson(c.text));
        } else {
            EXPECT_THROW((void)strictjson::parse(c.text), DecodingError);
        }
    }
    // What `parseJson` refuses, `parse` refuses the same way.
    EXPECT_THROW((void)strictjson::parse("{\"a\":"), DecodingError);
    EXPECT_THROW((void)strictjson::parse("{\"a\":NaN}"), DecodingError);
}

TEST(StrictJson, AKeyRepeatedIsFoundInObjectsOfManyKeysAndInEveryWritingOfIt)
{
    // An object of `count` keys "k0", "k1", …, with key `at` written as `written`.
    const auto object = [](int count, int at, const QByteArray& written) {
        QList<QByteArray> members;
        for (int i = 0; i < count; ++i) {
            // An `at` of -1 matches no index and leaves all the keys distinct.
            const QByteArray key = i == at ? written : QByteArray("k" + QByteArray::number(i));
            members.append(QByteArray("\"" + key + "\":" + QByteArray::number(i)));
        }
        return QByteArray("{" + members.join(',') + "}");
    };
    const struct {
        const char* name;
        QByteArray text;
        bool oneReading;
    } cases[] = {
        {"forty keys", object(40, -1, {}), true},
        {"a late key repeats an early one", object(40, 30, "k3"), false},
        {"the first key past the listed ones repeats the last listed", object(40, 16, "k15"), false},
        {"an escaped key repeats a plain one among many", object(40, 25, "k\\u0031"), false},
        {"a plain key repeats an escaped one", R"({"k\u0031":1,"k1":2})", false},
        {"raw UTF-8 and its escape", "{\"\xc3\xa9\":1,\"\\u00e9\":2}", false},
        {"raw UTF-8 twice", "{\"\xc3\xa9\":1,\"\xc3\xa9\":2}", false},
        {"raw UTF-8 and a plain key", "{\"\xc3\xa9\":1,\"e\":2}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW((void)parseJson(c.text));
        EXPECT_EQ(strictjson::hasOneReading(c.text), c.oneReading);
    }
}

TEST(StrictJson, DeepTextIsRefusedWithoutExhaustingTheStack)
{
    const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
    EXPECT_FALSE(strictjson::hasOneReading(deep));
    // 1000 levels lie under the scanner's limit of 1100, while the text above is refused at its
    // 1101st bracket.
    const QByteArray allowed = QByteArray(1000, '[') + QByteArray(1000, ']');
    EXPECT_TRUE(strictjson::hasOneReading(allowed));
}

} // namespace
