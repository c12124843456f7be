// Document extraction results: reading the worker's object, the order of fields, confidence
// tiers, provenance and boxes, the display texts and the box on a drawn page.

#include "models/Capture/DocumentResult.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Goes through fromText, the entry the tests below use for a worker's bytes. The view built from a
// plain char pointer ends at the first zero byte, so text with a zero byte inside needs a sized
// QByteArray instead. An empty optional means the text was refused as a whole.
std::optional<DocumentResultPayload> read(const char* json)
{
    return DocumentResultPayload::fromText(QByteArrayView(json));
}

// Keeps the stored order and any repeats, so one comparison with a list checks the order and the
// number of fields together.
QStringList namesOf(const DocumentResultPayload& result)
{
    QStringList names;
    for (const DocumentField& field : result.fields)
        names.append(field.name);
    return names;
}

// Sets no confidence and no provenance, so the display tests vary the value alone.
DocumentField fieldWith(JSONValue value)
{
    return DocumentField{q("f"), std::move(value), std::nullopt, std::nullopt};
}

TEST(DocumentResult, ReadsTheWorkersObject)
{
    // The record decides which fields exist. "other" has a confidence and a provenance but no
    // record entry and must not become a field, while "Total" is null and must still become one.
    const std::optional<DocumentResultPayload> result = read(R"({
        "schema": "invoice@1",
        "record": {"vendor": "Acme", "amount": 4210.0, "Total": null},
        "confidence": {"vendor": 0.97, "amount": "0.9", "other": 0.5},
        "provenance": {"amount": {"file": "inbox/inv-081.pdf", "page": 1, "bbox": [412, 388, 471, 402]},
                       "vendor": {}, "other": {"page": 3}},
        "extra": true})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->schema, q("invoice@1"));
    // Byte order: upper-case letters first.
    EXPECT_EQ(namesOf(*result), (QStringList{q("Total"), q("amount"), q("vendor")}));

    const DocumentField& total = result->fields.at(0);
    EXPECT_TRUE(total.value.isNull());
    // The || asks whether either optional holds something, not what it holds, so a stored
    // confidence of 0 would fail here too.
    EXPECT_FALSE(total.confidence || total.provenance);

    const DocumentField& amount = result->fields.at(1);
    EXPECT_EQ(amount.value, JSONValue(4210.0));
    // A confidence that is a string is no confidence.
    EXPECT_FALSE(amount.confidence);
    // The tier is derived from the confidence, so a missing confidence gives no tier instead of a
    // low one.
    EXPECT_FALSE(amount.tier());
    EXPECT_EQ(amount.provenance,
              (DocumentProvenance{q("inbox/inv-081.pdf"), 1, BoundingBox{412, 388, 471, 402}}));

    const DocumentField& vendor = result->fields.at(2);
    // An empty optional compares unequal to a number, so this line checks presence and value at
    // once.
    EXPECT_EQ(vendor.confidence, 0.97);
    EXPECT_EQ(vendor.tier(), ConfidenceTier::high);
    // An empty provenance object is no provenance.
    EXPECT_FALSE(vendor.provenance);
}

TEST(DocumentResult, TopLevelDefects)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool result;
        qsizetype fields;
    };
    // Two degrees of damage are told apart. A root that is no object, a schema that is no string,
    // or bytes that are not UTF-8 (0xC3 opens a two-byte sequence and 0x28 cannot continue it)
    // refuse the whole text. A record, confidence or provenance of the wrong kind counts as
    // absent, and the rest is kept: the last row still yields its field "a".
    const Case cases[] = {
        {"schema a number", R"({"schema": 1, "record": {"a": 1}})", false, 0},
        {"schema missing", R"({"record": {"a": 1}})", false, 0},
        {"schema null", R"({"schema": null})", false, 0},
        {"top-level array", R"([{"schema": "invoice@1"}])", false, 0},
        {"bare string", R"("invoice@1")", false, 0},
        {"not JSON", "schema: invoice@1", false, 0},
        {"not UTF-8", "{\"schema\": \"invoice@1\", \"record\": {\"a\": \"\xc3\x28\"}}", false, 0},
        {"empty schema", R"({"schema": ""})", true, 0},
        {"record a list", R"({"schema": "x@1", "record": [1, 2]})", true, 0},
        {"confidence and provenance of other kinds", R"({"schema": "x@1", "record": {"a": 1}, "confidence": [0.9], "provenance": 3})",
         true, 1},
    };
    for (const Case& c : cases) {
        const std::optional<DocumentResultPayload> result = DocumentResultPayload::fromText(c.text);
        EXPECT_EQ(result.has_value(), c.result) << c.name;
        if (result) {
            // The count is compared only where a result exists, so the 0 in the refused rows is a
            // filler.
            EXPECT_EQ(result->fields.size(), c.fields) << c.name;
        }
    }
}

TEST(DocumentResult, ConfidenceTiersOnTheRawValue)
{
    // The lower bounds belong to the tier: 0.95 is high and 0.9499 medium, 0.8 is medium and
    // 0.7999 low. Values outside 0 to 1 are sorted by the same bounds. NaN compares false with
    // every bound and has to land in low, so a test written the other way round could move it to
    // high.
    const std::pair<double, ConfidenceTier> cases[] = {
        {0.95, ConfidenceTier::high},    {0.9499, ConfidenceTier::medium},
        {0.8, ConfidenceTier::medium},   {0.7999, ConfidenceTier::low},
        {1.7, ConfidenceTier::high},     {-0.2, ConfidenceTier::low},
        {std::nan(""), ConfidenceTier::low},
    };
    for (const auto& [confidence, tier] : cases)
        EXPECT_EQ(confidenceTierForConfidence(confidence), tier) << confidence;

    // Read from a result, the values stay as they were given.
    const std::optional<DocumentResultPayload> result =
        read(R"({"schema": "x@1", "record": {"a": 1, "b": 2}, "confidence": {"a": 1.7, "b": -0.2}})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->fields.at(0).confidence, 1.7);
    EXPECT_EQ(result->fields.at(0).tier(), ConfidenceTier::high);
    EXPECT_EQ(result->fields.at(1).confidence, -0.2);
    EXPECT_EQ(result->fields.at(1).tier(), ConfidenceTier::low);

    // The order of the cases runs from best to worst, and the lookup by raw name is
    // case-sensitive.
    EXPECT_EQ(allCases<ConfidenceTier>(), (QList<ConfidenceTier>{ConfidenceTier::high, ConfidenceTier::medium, ConfidenceTier::low}));
    EXPECT_EQ(enumFromRawValue<ConfidenceTier>(u"medium"), ConfidenceTier::medium);
    EXPECT_FALSE(enumFromRawValue<ConfidenceTier>(u"High"));
}

TEST(DocumentResult, Provenance)
{
    using P = DocumentProvenance;
    struct Case {
        const char* json;
        std::optional<P> expected;
    };
    // A part of the wrong kind is dropped by itself, and the provenance is empty once no part is
    // left. Pages are cut toward zero, so 2.9 gives 2 and -1.5 gives -1. The value 1e19 lies above
    // the 64-bit limit of about 9.22e18, so the page goes while the file stays. A box needs
    // exactly four numbers, and its corners are kept in the order given, even when reversed.
    const Case cases[] = {
        {R"({})", std::nullopt},
        {R"({"file": 1, "page": "2", "bbox": "box"})", std::nullopt},
        {R"({"page": 2})", P{std::nullopt, 2, std::nullopt}},
        {R"({"page": 2.9})", P{std::nullopt, 2, std::nullopt}},
        {R"({"page": -1.5})", P{std::nullopt, -1, std::nullopt}},
        {R"({"page": 1e19, "file": "a.pdf"})", P{q("a.pdf"), std::nullopt, std::nullopt}},
        {R"({"file": "a.pdf", "page": 3, "bbox": [1, 2, 3]})", P{q("a.pdf"), 3, std::nullopt}},
        {R"({"file": "a.pdf", "page": 3, "bbox": [1, 2, "3", 4]})", P{q("a.pdf"), 3, std::nullopt}},
        {R"({"file": "a.pdf", "page": 3, "bbox": [1, 2, 3, 4, 5]})", P{q("a.pdf"), 3, std::nullopt}},
        {R"({"bbox": [4, 3, 2, 1]})", P{std::nullopt, std::nullopt, BoundingBox{4, 3, 2, 1}}},
        {R"([1, 2])", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentProvenance::fromJSON(decodeJson<JSONValue>(QByteArrayView(c.json))), c.expected) << c.json;
    EXPECT_FALSE(DocumentProvenance::fromJSON(std::nullopt));
    EXPECT_FALSE(BoundingBox::fromJSON(std::nullopt));

    // A page that JSON cannot carry but a built value can is no page.
    const JSONValue infinitePage(JSONValue::Object{{q("page"), JSONValue(std::numeric_limits<double>::infinity())}});
    // The page is the sole member, so dropping it leaves nothing and the whole provenance is
    // empty.
    EXPECT_FALSE(DocumentProvenance::fromJSON(infinitePage));
    // This is 2^63, one more than the largest qint64, and converting it would be undefined
    // behaviour. A double cannot hold 2^63 - 1, so the upper limit has to be exclusive, while
    // -2^63 below is exact and still fits.
    const JSONValue hugePage(JSONValue::Object{{q("page"), JSONValue(9223372036854775808.0)}});
    EXPECT_FALSE(DocumentProvenance::fromJSON(hugePage));
    const JSONValue lowestPage(JSONValue::Object{{q("page"), JSONValue(-9223372036854775808.0)}});
    EXPECT_EQ(DocumentProvenance::fromJSON(lowestPage)->page, std::numeric_limits<qint64>::min());
}

TEST(DocumentResult, DisplayValues)
{
    struct Case {
        JSONValue value;
        QString text;
    };
    // Whole numbers below 1e15 in size are written plainly, and from 1e15 on the exponent form
    // takes over. A string stands bare by itself but is quoted inside a list or object, and its
    // slash is not escaped. Null is a dash by itself and "null" inside a list.
    const Case cases[] = {
        {JSONValue(true), q("true")},
        {JSONValue(false), q("false")},
        {JSONValue(4210.0), q("4210")},
        {JSONValue(-3.0), q("-3")},
        {JSONValue(4210.5), q("4210.5")},
        {JSONValue(999999999999999.0), q("999999999999999")},
        {JSONValue(1e15), q("1e+15")},
        {JSONValue(-1e15), q("-1e+15")},
        {JSONValue(0.1), q("0.1")},
        {JSONValue(std::numeric_limits<double>::infinity()), q("inf")},
        {JSONValue(u"a/b"), q("a/b")},
        {JSONValue(JSONValue::Array{JSONValue(u"a/b"), JSONValue(2.0), JSONValue()}), q("[\"a/b\",2,null]")},
        {JSONValue(JSONValue::Object{{q("k"), JSONValue(u"é")}}), q("{\"k\":\"é\"}")},
        {JSONValue(), q("\u2014")},
        // A list that JSON cannot write shows nothing.
        {JSONValue(JSONValue::Array{JSONValue(std::nan(""))}), q("")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fieldWith(c.value).displayValue(), c.text) << c.text.toStdString();

    // Numbers that read back to the same double.
    for (const double value : {1e15, 1.0 / 3.0, 123456789.125, 5e-324}) {
        bool ok = false;
        EXPECT_EQ(fieldWith(JSONValue(value)).displayValue().toDouble(&ok), value);
        EXPECT_TRUE(ok);
    }
    // Coordinates follow the same number rule as field values: 412 has no fraction and 1e15 has an
    // exponent.
    EXPECT_EQ((BoundingBox{412, 388.5, 471, 1e15}).displayText(), q("[412, 388.5, 471, 1e+15]"));
}

TEST(DocumentResult, BoxOnTheDrawnPage)
{
    // The drawn page spans x 10 to 310 and y 20 to 420. The box 500,700 to 700,900 used below
    // therefore lands on 260,370 to 360,470 and is cut to 50 by 50.
    const QRectF drawn(10, 20, 300, 400);
    // A page of 600 × 800 drawn at half size.
    const BoundingBox box{412, 388, 471, 402};
    // The scale is 300/600 = 0.5 across and 400/800 = 0.5 down. That puts the left edge at 412 *
    // 0.5 = 206 and the top at 388 * 0.5 = 194, both then moved by the drawn origin. The size is
    // 59 * 0.5 = 29.5 by 14 * 0.5 = 7.
    const QRectF expected(10 + 206, 20 + 194, 29.5, 7);
    EXPECT_EQ(box.viewRect(600, 800, drawn), expected);
    // Opposite corners may come in either order, and the rectangle must not end up with a negative
    // size.
    EXPECT_EQ((BoundingBox{471, 402, 412, 388}).viewRect(600, 800, drawn), expected);
    // Cut at the drawn page's edge.
    EXPECT_EQ((BoundingBox{500, 700, 700, 900}).viewRect(600, 800, drawn), QRectF(260, 370, 50, 50));
    // A box without height stays a line on the page.
    EXPECT_EQ((BoundingBox{412, 388, 471, 388}).viewRect(600, 800, drawn), QRectF(216, 214, 29.5, 0));
    // Off the page, or a page without area.
    EXPECT_TRUE((BoundingBox{700, 900, 800, 1000}).viewRect(600, 800, drawn).isNull());
    // The page size is a divisor, so zero, negative and NaN sizes must give the null rectangle.
    // NaN slips through a plain "<= 0" test because that comparison is false. isNull needs both
    // width and height to be 0, so the flat line above still counts as a box.
    EXPECT_TRUE(box.viewRect(600, 0, drawn).isNull());
    EXPECT_TRUE(box.viewRect(-600, 800, drawn).isNull());
    EXPECT_TRUE(box.viewRect(std::nan(""), 800, drawn).isNull());
}

TEST(DocumentResult, EqualityCoversEveryMember)
{
    // Each optional is filled here, so that clearing one below is a real change.
    const DocumentField base{q("amount"), JSONValue(1.0), 0.9, DocumentProvenance{q("a.pdf"), 1, BoundingBox{1, 2, 3, 4}}};
    // One copy for each changed member, the last three inside the provenance. A new member needs
    // another copy and a larger count, or equality could ignore it unnoticed.
    std::vector<DocumentField> changed(6, base);
    changed[0].name = q("total");
    // A number and a string that look alike must stay different values.
    changed[1].value = JSONValue(u"1");
    changed[2].confidence = std::nullopt;
    changed[3].provenance->file = std::nullopt;
    changed[4].provenance->page = 2;
    changed[5].provenance->bbox->bottom = 5;
    for (const DocumentField& other : changed) {
        EXPECT_NE(other, base);
        // Unequal values may share a hash in general. For these fixed values a match would suggest
        // that a member was left out of the hash.
        EXPECT_NE(qHash(other), qHash(base));
    }
    const DocumentField copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(qHash(copy), qHash(base));

    const DocumentResultPayload payload{q("x@1"), {base}};
    EXPECT_NE(payload, (DocumentResultPayload{q("x@2"), {base}}));
    EXPECT_NE(payload, (DocumentResultPayload{q("x@1"), {}}));
    EXPECT_EQ(qHash(payload), qHash(DocumentResultPayload{q("x@1"), {base}}));
}

} // namespace
