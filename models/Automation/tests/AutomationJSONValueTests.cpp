/*
 * Drives JSONValue through decodeJson and encodeJson to pin down how JSON text becomes a typed
 * value and what bytes it is written back as. Values built in code are compared with values read
 * from text, so the constructors, the equality operator, qHash and the codec have to agree with
 * each other. The last test moves to JobResult, where a JSON null meets an optional member and the
 * two notions of nothing merge on reading.
 */
#include "models/Automation/JSONValue.h"
#include "models/Automation/JobResult.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

TEST(AutomationJSONValue, EachJsonKindReadsAsItsCaseAndWritesBack)
{
    struct Case {
        QByteArray json;
        JSONValue::Kind kind;
    };
    // The quotes alone decide between "1" as a string and 1 as a number; neither is coerced. Each
    // text is already in the form the encoder writes, which lets the loop compare bytes.
    const Case cases[] = {
        {"true", JSONValue::Kind::boolean}, {"false", JSONValue::Kind::boolean}, {"0", JSONValue::Kind::number},
        {"1", JSONValue::Kind::number},     {"-2.5", JSONValue::Kind::number},   {"\"x\"", JSONValue::Kind::string},
        {"\"1\"", JSONValue::Kind::string}, {"null", JSONValue::Kind::null},     {"[]", JSONValue::Kind::array},
        {"{}", JSONValue::Kind::object},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        const auto value = decodeJson<JSONValue>(c.json);
        EXPECT_EQ(value.kind(), c.kind);
        EXPECT_EQ(encodeJson(value), c.json);
    }
    // Spelling is lost on reading: 1.0 and 1 are the same double. That keeps 1.0 out of the table
    // above, whose texts must come back unchanged.
    EXPECT_EQ(decodeJson<JSONValue>("1.0"), decodeJson<JSONValue>("1"));
}

TEST(AutomationJSONValue, EqualityAndHashingFollowCaseAndPayload)
{
    EXPECT_NE(JSONValue(true), JSONValue(1.0)) << "no conversion between kinds";
    EXPECT_NE(JSONValue(u"1"), JSONValue(1.0));
    EXPECT_NE(JSONValue::null(), JSONValue(u""));
    EXPECT_NE(JSONValue::null(), JSONValue(JSONValue::Array{}));
    EXPECT_NE(JSONValue::null(), JSONValue(JSONValue::Object{}));

    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // Equal values must hash alike, or a QHash lookup with -0.0 could miss an entry stored under
    // 0.0, although the two bit patterns differ.
    EXPECT_EQ(qHash(JSONValue(0.0)), qHash(JSONValue(-0.0)));
    const JSONValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(nan, nan);

    // Member order does not count in objects, for equality or for the hash, while element order
    // does count in arrays.
    const auto a = decodeJson<JSONValue>(R"({"x":1,"y":[true,null],"z":"s"})");
    const auto b = decodeJson<JSONValue>(R"({"z":"s","y":[true,null],"x":1})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(decodeJson<JSONValue>("[1,2]"), decodeJson<JSONValue>("[2,1]"));
    EXPECT_NE(decodeJson<JSONValue>(R"({"x":1})"), decodeJson<JSONValue>(R"({"x":1,"y":1})"));
}

TEST(AutomationJSONValue, NestedValuesRoundTripAndCopiesStayIndependent)
{
    const JSONValue nested(JSONValue::Array{
        JSONValue(3.0),
        JSONValue(JSONValue::Object{{QStringLiteral("k"), JSONValue(JSONValue::Array{JSONValue(true), JSONValue::null()})}}),
    });
    const QByteArray bytes = encodeJson(nested);
    EXPECT_EQ(bytes, QByteArray(R"([3,{"k":[true,null]}])"));
    EXPECT_EQ(decodeJson<JSONValue>(bytes), nested);

    JSONValue copy = nested;
    // Assigning to the copy must leave the source's two-element array alone, whether or not the
    // two share storage.
    copy = JSONValue(u"replaced");
    EXPECT_EQ(nested.arrayValue()->size(), 2);
}

TEST(AutomationJSONValue, NumbersAreDoubles)
{
    // This is 2^53 + 1, which no double can hold. It lies halfway between ...992 and ...994, and
    // rounding to even gives ...992.
    const auto big = decodeJson<JSONValue>("9007199254740993");
    EXPECT_EQ(*big.numberValue(), 9007199254740992.0);
    EXPECT_THROW((void)encodeJson(JSONValue(std::numeric_limits<double>::infinity())), EncodingError);
}

TEST(AutomationJSONValue, UndefinedIsNotAJsonValue)
{
    EXPECT_THAT([] { (void)JSONValue::fromQJsonValue(QJsonValue(QJsonValue::Undefined)); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted, QStringLiteral("Not a JSON value")));
}

TEST(AutomationJSONValue, OptionalMemberNullReadsAsAbsent)
{
    const auto result = decodeJson<JobResult>(R"({"success":true,"output":null})");
    EXPECT_FALSE(result.output.has_value());

    JobResult withNull;
    withNull.output = JSONValue::null();
    // A held null is written out as null, but reading it gives an empty optional, so this one
    // state does not survive a round trip.
    EXPECT_EQ(encodeJson(withNull), QByteArray(R"({"output":null,"producedNothing":false,"success":false,"summary":""})"));
    EXPECT_FALSE(decodeJson<JobResult>(encodeJson(withNull)).output.has_value());
}
