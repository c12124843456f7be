/*
 * Checks the JSON coding layer in three ways: against golden bytes and exact error texts, by
 * refusals of values that have no exact form, and by running the direct text writer and reader
 * against the path through QJsonValue. One fixed record with a member for each reading rule feeds
 * the golden, error and change-by-change tests, while a second record written in a deliberately
 * untidy way feeds the writer comparison. The tests share no state, so they can run in any order.
 * The typed id, enumeration and string map tests at the end cover the value types that records are
 * built from.
 */
#include "models/Coding/Coding.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The raw values are the case names themselves, matched with case, so "Red" is no Colour. No
// unknown case is declared, so unmatched text is an error unless the reader of the member
// tolerates it.
QUILLMAR_ENUM(Colour, red, green, lightBlue)

enum class Mood { happy, unknown };
// The list follows the declaration order of the cases: happy is written "happy" and unknown is
// written "?".
constexpr auto quillmarRawValues(Mood) { return rawValueList(u"happy", u"?"); }
// Declaring this case turns any unmatched string into Mood::unknown. It does not excuse a wrong
// JSON type: a number for a Mood is still a type mismatch.
constexpr Mood quillmarUnknownCase(Mood) { return Mood::unknown; }

// The members cover the reading rules between them: required, optional, defaulted, tolerant and
// lenient. A new member needs a line in `encode` and one in `decode`, and it changes the golden
// bytes below.
struct Sample {
    WorkerID id;
    QString name;
    std::optional<QString> note;
    qint64 count = 0;
    Colour colour = Colour::red;
    Date at;
    QByteArray blob;
    QList<qint64> numbers;
    std::optional<QList<QString>> tags;
    QSet<QString> labels;
    StringMap facts;
    Mood mood = Mood::happy;

    // The members are written in declaration order, which is not key order. The golden text starts
    // with "at", so the sorting is left to the writer.
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"id", id);
        out.write(u"name", name);
        out.write(u"note", note);
        out.write(u"count", count);
        out.write(u"colour", colour);
        out.write(u"at", at);
        out.write(u"blob", blob);
        out.write(u"numbers", numbers);
        out.write(u"tags", tags);
        out.write(u"labels", labels);
        out.write(u"facts", facts);
        out.write(u"mood", mood);
    }
    static Sample decode(const JsonObjectReader& in)
    {
        Sample s;
        s.id = in.required<WorkerID>(u"id");
        s.name = in.required<QString>(u"name");
        s.note = in.optional<QString>(u"note");
        s.count = in.defaulted<qint64>(u"count", 0);
        // A colour that cannot be read becomes red and the record still decodes; the "enum case"
        // row of the error table relies on this.
        s.colour = in.tolerant<Colour>(u"colour", Colour::red);
        s.at = in.required<Date>(u"at");
        s.blob = in.defaulted<QByteArray>(u"blob", {});
        s.numbers = in.required<QList<qint64>>(u"numbers");
        // An absent list stays absent, an empty one stays empty, and rows of the wrong type are
        // dropped: ["a",2,"b"] reads as "a", "b".
        s.tags = in.lenientList<QString>(u"tags");
        s.labels = in.defaulted<QSet<QString>>(u"labels", {});
        s.facts = in.defaulted<StringMap>(u"facts", {});
        // Required means that the key must be there; an unmatched string such as "grumpy" still
        // reads as Mood::unknown.
        s.mood = in.required<Mood>(u"mood");
        return s;
    }
    friend bool operator==(const Sample&, const Sample&) = default;
};

Sample makeSample()
{
    Sample s;
    // Given in lower case on purpose: the golden text shows the same id in upper case.
    s.id = WorkerID(*parseUuid(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    // A slash, quotes, a line feed and a letter beyond ASCII. The golden text leaves the slash
    // bare, escapes the quotes and the line feed, and keeps the letter as its UTF-8 bytes.
    s.name = QStringLiteral("a/b \"quoted\"\n\u00e9");
    s.note = QStringLiteral("n");
    s.count = 9007199254740993; // 2^53 + 1: must stay exact
    s.colour = Colour::lightBlue;
    // One day and a quarter of a second after the epoch. 0.25 is exact in binary, so the date
    // survives the round trip unchanged.
    s.at = Date::fromUnixSeconds(86400.25);
    // The length is spelled out because the data begins with a NUL, where a constructor that
    // measures the text would stop. The five bytes 00 FF 20 68 69 are "AP8gaGk=" in base64.
    s.blob = QByteArray("\x00\xff hi", 5);
    s.numbers = {1, -2, 3};
    s.tags = QList<QString>{QStringLiteral("x")};
    // Given as b, a and expected as "a","b": a set has no order of its own, so its text must be
    // sorted to be repeatable.
    s.labels = {QStringLiteral("b"), QStringLiteral("a")};
    s.facts = {{QStringLiteral("k"), QStringLiteral("v")}};
    s.mood = Mood::happy;
    return s;
}

TEST(Coding, WireGoldenBytesAndRoundTrip)
{
    const Sample sample = makeSample();
    const QByteArray bytes = encodeJson(sample);
    // The keys come out sorted and without white space. The count ends in 993; had it passed
    // through a double, 2^53 + 1 would have become an even neighbour.
    EXPECT_EQ(bytes,
              QByteArray("{\"at\":\"1970-01-02T00:00:00.250Z\",\"blob\":\"AP8gaGk=\",\"colour\":\"lightBlue\","
                         "\"count\":9007199254740993,\"facts\":{\"k\":\"v\"},\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\","
                         "\"labels\":[\"a\",\"b\"],\"mood\":\"happy\",\"name\":\"a/b \\\"quoted\\\"\\n\xc3\xa9\",\"note\":\"n\","
                         "\"numbers\":[1,-2,3],\"tags\":[\"x\"]}"));
    EXPECT_EQ(decodeJson<Sample>(bytes), sample);
}

// A large value is written in slices and the object's members are put in order around it:
// the text is still the canonical text of the whole value, at every length of a last slice.
TEST(Coding, LargeDataInAnObjectWrittenOutOfOrderIsCanonical)
{
    // 49152 bytes divide by three and need no base64 padding; 49153 and 204802 leave one byte over
    // and end in "==". The last size is more than four times the first, so a slice in the middle
    // is covered too.
    for (const qsizetype size : {qsizetype(48 * 1024), qsizetype(48 * 1024 + 1), qsizetype(200 * 1024 + 2)}) {
        Sample sample = makeSample();
        sample.blob.resize(size);
        // 131 is odd, so the pattern runs through all 256 byte values before it repeats, starting
        // 7, 138, 13. A slice that was lost, doubled or moved would therefore change the base64.
        for (qsizetype at = 0; at < size; ++at)
            sample.blob[at] = char((at * 131 + 7) & 0xFF);
        const QByteArray bytes = encodeJson(sample);
        EXPECT_EQ(bytes, canonicalJson(toJson(sample))) << size;
        // Including the next key in the searched text shows that the blob is whole and that
        // "colour" follows it directly, even though `encode` writes colour first.
        const QByteArray blob = "\"blob\":\"" + sample.blob.toBase64() + "\",\"colour\"";
        EXPECT_TRUE(bytes.contains(blob)) << size;
        EXPECT_EQ(decodeJson<Sample>(bytes), sample) << size;
    }
}

TEST(Coding, DateFormsGolden)
{
    struct Case {
        DateForm form;
        double unixSeconds;
        QByteArray json;
    };
    // Half a millisecond rounds away from zero on both sides of the epoch: 0.0005 gives .001 and
    // -0.0005 gives 59.999 of the day before. The platform form is a plain number of seconds from
    // its own reference date, so Unix time 0 is -978307200 there. The seconds form drops the
    // fraction, 86400.75 becoming 00:00:00.
    const Case cases[] = {
        {DateForm::wire, 86400.25, "\"1970-01-02T00:00:00.250Z\""},
        {DateForm::wire, 0.0005, "\"1970-01-01T00:00:00.001Z\""},
        {DateForm::wire, -0.0005, "\"1969-12-31T23:59:59.999Z\""},
        {DateForm::platformDefault, Date::kReferenceToUnix + 1.5, "1.5"},
        {DateForm::platformDefault, Date::kReferenceToUnix - 0.25, "-0.25"},
        {DateForm::platformDefault, 0, "-978307200"},
        {DateForm::iso8601Seconds, 86400.75, "\"1970-01-02T00:00:00Z\""},
        {DateForm::storeText, 1700000000.123, "\"2023-11-14 22:13:20.123\""},
    };
    for (const Case& c : cases) {
        const Date date = Date::fromUnixSeconds(c.unixSeconds);
        EXPECT_EQ(encodeJson(date, c.form), c.json) << c.json.toStdString();
        const Date back = decodeJson<Date>(c.json, c.form);
        // What comes back depends on what the form can hold: the number form returns the exact
        // date, the seconds form the whole second, and the other two the nearest millisecond. The
        // given date is rounded before comparing because its double may carry digits below a
        // millisecond.
        if (c.form == DateForm::platformDefault)
            EXPECT_EQ(back, date);
        else if (c.form == DateForm::iso8601Seconds)
            EXPECT_EQ(back.unixSeconds(), std::floor(c.unixSeconds));
        else
            EXPECT_EQ(back, date.roundedToMilliseconds());
    }
}

TEST(Coding, EncodingRefusesValuesWithoutJsonForm)
{
    EXPECT_THROW((void)encodeJson(std::numeric_limits<double>::infinity()), EncodingError);
    EXPECT_THROW((void)encodeJson(std::nan("")), EncodingError);
    // 1e300 seconds is finite but lies far beyond any date the wire text can spell, so it is
    // refused like NaN.
    EXPECT_THROW((void)encodeJson(Date::fromUnixSeconds(1e300)), EncodingError);
    EXPECT_THROW((void)encodeJson(Date::fromUnixSeconds(std::nan(""))), EncodingError);
    // The same date is accepted here because this form writes a number and needs no calendar
    // fields.
    EXPECT_NO_THROW((void)encodeJson(Date::fromUnixSeconds(1e300), DateForm::platformDefault));
}

// One changed record and the error it must give. An empty `description` marks a case that must
// decode instead of failing.
struct ErrorCase {
    const char* name;
    QByteArray json;
    DecodingErrorKind kind;
    QString path;
    QString description;
};

TEST(Coding, DecodingErrorsCarryKindPathAndDescription)
{
    const QByteArray good = encodeJson(makeSample());
    // Builds the good record's text with one member changed. A null `value` removes the member,
    // while the text "null" sets it to JSON null, and the two give different errors. The good text
    // is parsed anew on each call, so changes do not pile up from case to case.
    const auto with = [&good](const char* key, const char* value) {
        QJsonObject object = parseJson(good).toObject();
        if (value)
            object.insert(QString::fromLatin1(key), parseJson(QByteArray(value)));
        else
            object.remove(QString::fromLatin1(key));
        return canonicalJson(object);
    };
    // The path names the failing spot, down to a list index as in "numbers[1]" or a map key as in
    // "facts.k". A missing key leaves it empty, because the error belongs to the object that lacks
    // the key. Numbers in the messages are written afresh: "1e30" is reported as 1e+30. The "bad
    // base64" text has seven characters, one short of a multiple of four.
    const ErrorCase cases[] = {
        {"missing", with("name", nullptr), DecodingErrorKind::keyNotFound, QString(), QStringLiteral("No value associated with key \"name\".")},
        {"null", with("name", "null"), DecodingErrorKind::valueNotFound, QStringLiteral("name"), QStringLiteral("Expected String value but found null instead.")},
        // A null date is a value of the wrong JSON type, not a missing one.
        {"null date", with("at", "null"), DecodingErrorKind::typeMismatch, QStringLiteral("at"), QStringLiteral("Expected to decode Date but found null instead.")},
        {"type", with("name", "3"), DecodingErrorKind::typeMismatch, QStringLiteral("name"), QStringLiteral("Expected to decode String but found a number instead.")},
        {"bad date", with("at", "\"yesterday\""), DecodingErrorKind::dataCorrupted, QStringLiteral("at"), QStringLiteral("Bad ISO-8601 date: yesterday")},
        {"date number", with("at", "86400"), DecodingErrorKind::typeMismatch, QStringLiteral("at"), QStringLiteral("Expected to decode String but found a number instead.")},
        {"date no fraction", with("at", "\"1970-01-02T00:00:00Z\""), DecodingErrorKind::dataCorrupted, QStringLiteral("at"), QStringLiteral("Bad ISO-8601 date: 1970-01-02T00:00:00Z")},
        {"bad uuid", with("id", "\"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}\""), DecodingErrorKind::dataCorrupted, QStringLiteral("id"), QStringLiteral("Attempted to decode UUID from invalid UUID string {6ba7b810-9dad-11d1-80b4-00c04fd430c8}.")},
        {"strict list", with("numbers", "[1,\"2\"]"), DecodingErrorKind::typeMismatch, QStringLiteral("numbers[1]"), QStringLiteral("Expected to decode Int but found a string instead.")},
        {"fraction for int", with("count", "1.5"), DecodingErrorKind::dataCorrupted, QStringLiteral("count"), QStringLiteral("Parsed JSON number <1.5> does not fit in Int.")},
        {"huge int", with("count", "1e30"), DecodingErrorKind::dataCorrupted, QStringLiteral("count"), QStringLiteral("Parsed JSON number <1e+30> does not fit in Int.")},
        {"bad base64", with("blob", "\"AP8gaGk\""), DecodingErrorKind::dataCorrupted, QStringLiteral("blob"), QStringLiteral("Encountered Data is not valid Base64.")},
        {"base64 spaces", with("blob", "\"AP8g aGk=\""), DecodingErrorKind::dataCorrupted, QStringLiteral("blob"), QStringLiteral("Encountered Data is not valid Base64.")},
        {"enum case", with("colour", "\"Red\""), DecodingErrorKind::dataCorrupted, QString(), QString()},
        {"bool from number", with("mood", "1"), DecodingErrorKind::typeMismatch, QStringLiteral("mood"), QStringLiteral("Expected to decode String but found a number instead.")},
        {"map value", with("facts", "{\"k\":1}"), DecodingErrorKind::typeMismatch, QStringLiteral("facts.k"), QStringLiteral("Expected to decode String but found a number instead.")},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.description.isEmpty()) {
            // Tolerant member: the record still decodes, with the fallback.
            EXPECT_EQ(decodeJson<Sample>(c.json).colour, Colour::red);
            continue;
        }
        // The call is wrapped in a lambda so that the matcher can run it and inspect what it
        // throws.
        EXPECT_THAT([&] { (void)decodeJson<Sample>(c.json); }, ThrowsDecodingError(c.kind, c.path, c.description));
    }
}

// Data members take standard base64 only, exactly as Qt's strict decoder with the length a
// multiple of four and the text all Latin-1 takes it: the same bytes for every text it
// accepts, a refusal for every other. Hand-picked edges, then random short texts over the
// alphabet, padding, the URL-safe characters, a space, a NUL and characters past Latin-1.
TEST(Coding, DataDecodesExactlyTheStandardBase64QtAccepts)
{
    using namespace Qt::StringLiterals;
    // Qt's strict decoder alone is not enough: the length is checked as well, and the text is
    // converted back from Latin-1 and compared, so a character lost in the conversion counts as a
    // refusal.
    const auto reference = [](const QString& text) -> std::optional<QByteArray> {
        const QByteArray latin = text.toLatin1();
        auto result = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
        if (!result || latin.size() % 4 != 0 || QString::fromLatin1(latin) != text)
            return std::nullopt;
        return *result;
    };
    // A DecodingError counts as a refusal and becomes none; an exception of another type would
    // escape and fail the test.
    const auto decoded = [](const QString& text) -> std::optional<QByteArray> {
        try {
            return decodeJson<QByteArray>(canonicalJson(QJsonValue(text)));
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    };
    // Padding stands here in right and wrong places and amounts. U+0141 has the low byte 0x41,
    // which is "A", so a decoder that looked at the low eight bits alone would accept that text.
    // The last entry has 1204 characters and exercises a long run that ends in padding.
    QStringList texts = {u""_s,       u"AA=="_s,     u"AAA="_s,    u"AB=="_s,      u"AP8gaGk="_s, u"A==="_s,
                         u"===="_s,   u"AA=A"_s,     u"A=AA"_s,    u"AAAA===="_s,  u"AA==AAAA"_s, u"AAA"_s,
                         u"AAAAA"_s,  u"AA-_"_s,     u"AA A"_s,    u"+/+/"_s,      u"//8="_s,     u"\u00e9AAA"_s,
                         u"AAA\u0100"_s, u"AAA\u0000"_s, u"AAA\u0141"_s, QString(1200, u'Q') + u"QQ=="_s};
    // The literal operator takes its size from the literal, so the NUL at the end belongs to the
    // pool and can be drawn.
    const QString pool = u"ABCXYZabxyz019+/=-_ \u00ff\u0141\u0000"_s;
    // The seed is fixed and the engine's sequence is set by the C++ standard. Plain remainders
    // keep the texts the same on every platform, which the library's distributions would not
    // promise.
    std::mt19937 random(20261219);
    for (int i = 0; i < 20'000; ++i) {
        QString text;
        // Lengths run from 0 to 12, up to three groups of four, so lengths that do not divide by
        // four turn up often.
        const int length = int(random() % 13);
        for (int j = 0; j < length; ++j)
            text.append(pool.at(qsizetype(random() % std::uint32_t(pool.size()))));
        texts.append(text);
    }
    int accepted = 0;
    for (const QString& text : texts) {
        const std::optional<QByteArray> expected = reference(text);
        // An assertion rather than an expectation: the first disagreement ends the test instead of
        // repeating itself over thousands of texts.
        ASSERT_EQ(decoded(text), expected) << text.toStdString();
        accepted += expected ? 1 : 0;
    }
    // Guards the comparison itself: if nearly every text were refused, the two sides would agree
    // while saying little about the decoded bytes.
    EXPECT_GT(accepted, 500);
}

TEST(Coding, OptionalsListsAndUnknownMembers)
{
    Sample sample = makeSample();
    sample.note.reset();
    sample.tags.reset();
    const QJsonObject object = toJson(sample).toObject();
    EXPECT_FALSE(object.contains(u"note")) << "absent optionals are left out, never null";
    EXPECT_FALSE(object.contains(u"tags"));

    // The same object is changed step by step from here on, and each insertion replaces the
    // earlier value of its key, so the later checks still run with the unknown member and the null
    // note in place.
    QJsonObject extended = object;
    extended.insert(u"unknownMember", 1);
    // An explicit null reads as none for an optional member, just as an absent key does, although
    // the writer does not produce it.
    extended.insert(u"note", QJsonValue::Null);
    extended.insert(u"tags", QJsonArray{QStringLiteral("a"), 2, QStringLiteral("b")});
    const Sample decoded = fromJson<Sample>(extended);
    EXPECT_EQ(decoded.note, std::nullopt);
    EXPECT_EQ(decoded.tags, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")})) << "lenient list drops bad rows";

    extended.insert(u"tags", QJsonArray{});
    EXPECT_EQ(fromJson<Sample>(extended).tags, QList<QString>{}) << "an empty list differs from an absent one";

    extended.insert(u"mood", QStringLiteral("grumpy"));
    EXPECT_EQ(fromJson<Sample>(extended).mood, Mood::unknown) << "unknown raw value falls back where declared";
}

TEST(Coding, IntegersAreExact)
{
    EXPECT_EQ(decodeJson<qint64>("9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(decodeJson<qint64>("-9223372036854775808"), std::numeric_limits<qint64>::min());
    // A fraction of zero is no obstacle: the value is whole, so it reads as 3, whereas 1.5 is
    // refused in the error table.
    EXPECT_EQ(decodeJson<qint64>("3.0"), 3);
    EXPECT_EQ(encodeJson(std::numeric_limits<qint64>::max()), QByteArray("9223372036854775807"));
    EXPECT_EQ(decodeJson<quint64>("12"), 12u);
    EXPECT_THROW((void)decodeJson<quint64>("-1"), DecodingError);
    // One more than the largest 32-bit int. The limit is that of the requested type, since the
    // same digits fit a qint64.
    EXPECT_THROW((void)decodeJson<int>("2147483648"), DecodingError);
    EXPECT_THROW((void)decodeJson<bool>("1"), DecodingError);
    EXPECT_EQ(decodeJson<double>("7"), 7.0);
    // The double is written in the short form that reads back to the same value, not with all the
    // digits it holds in binary.
    EXPECT_EQ(encodeJson(0.1), QByteArray("0.1"));
    EXPECT_EQ(encodeJson(1e21), QByteArray("1e+21"));
    // The sign of a negative zero is dropped, so 0.0 and -0.0 share one canonical text.
    EXPECT_EQ(encodeJson(-0.0), QByteArray("0"));
}

TEST(Coding, UnsignedIntegersAboveTheSignedRangeAreRefusedNotRounded)
{
    // A JSON value holds integers up to 2^63-1 exactly; past that a double would change the
    // number (2^64-1 came out as 18446744073709551616), so both directions refuse.
    constexpr quint64 top = std::numeric_limits<qint64>::max();
    EXPECT_EQ(encodeJson(top), QByteArray("9223372036854775807"));
    EXPECT_EQ(decodeJson<quint64>("9223372036854775807"), top);
    // top + 1 is 2^63, the first value out of range, so this pins the exact edge.
    EXPECT_THAT([] { (void)encodeJson(top + 1); }, ThrowsEncodingError());
    EXPECT_THAT([] { (void)encodeJson(std::numeric_limits<quint64>::max()); }, ThrowsEncodingError());
    // The refusal must also come through from inside a list, where 1 has already been accepted.
    EXPECT_THAT([] { (void)encodeJson(QList<quint64>{1, std::numeric_limits<quint64>::max()}); }, ThrowsEncodingError());
    // From 2^64-1 and 2^64 down to 2^63, the smallest value refused. The digits are well-formed
    // JSON, so the error is about the value and both integer types report corrupted data, not a
    // type mismatch.
    for (const char* text : {"18446744073709551615", "18446744073709551616", "10000000000000000001", "9223372036854775808"}) {
        EXPECT_THAT([text] { (void)decodeJson<quint64>(text); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted))
            << text;
        EXPECT_THAT([text] { (void)decodeJson<qint64>(text); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted))
            << text;
    }
}

TEST(Coding, ExactUnsignedCarriesTheWholeRangeInText)
{
    constexpr quint64 top = std::numeric_limits<qint64>::max();
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    // The values sit on both sides of 2^63 and at both ends of the range. 10000000000000000001 has
    // no exact double, so a detour through one would show in the digits.
    for (const quint64 value : {quint64(0), top, top + 1, 10000000000000000001ull, largest}) {
        const QByteArray digits = QByteArray::number(value);
        EXPECT_EQ(encodeJson(ExactUInt64{value}), digits);
        EXPECT_EQ(decodeJson<ExactUInt64>(digits), ExactUInt64{value});
        // A list element must take the same exact road as a value on its own.
        EXPECT_EQ(decodeJson<QList<ExactUInt64>>(QByteArray("[" + digits + "]")), QList<ExactUInt64>{ExactUInt64{value}});
    }
    // Within the signed range both roads agree with the plain codec.
    EXPECT_EQ(toJson(ExactUInt64{top}), toJson(top));
    // At 2^63-1 the value still fits a QJsonValue, so this road works up to here and refuses one
    // step later, as shown further down.
    EXPECT_EQ(fromJson<ExactUInt64>(parseJson("9223372036854775807")), ExactUInt64{top});
    // Forms within the signed range, together with a fraction, a string and null: both readers
    // must give the same value or the same error.
    for (const QByteArray& text : {QByteArray("12"), QByteArray("3.0"), QByteArray("-1"), QByteArray("1.5"), QByteArray("\"7\""),
                                   QByteArray("null")})
        expectDecodersAgree<ExactUInt64>(text);
    // Past the unsigned range, past the signed range but not as plain digits, or negative:
    // refused as the plain codec refuses.
    for (const char* text : {"18446744073709551616", "1e19", "9223372036854775808.0", "-9223372036854775809"}) {
        EXPECT_THAT([text] { (void)decodeJson<ExactUInt64>(text); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted))
            << text;
    }
    // A QJsonValue holds no integer past 2^63-1 (its double would change the number), so
    // that road still refuses both ways.
    EXPECT_THAT([] { (void)toJson(ExactUInt64{top + 1}); }, ThrowsEncodingError());
    EXPECT_THAT([] { (void)fromJson<ExactUInt64>(parseJson("18446744073709551615")); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    // And the text a plain reader is given past the signed range reads as before.
    EXPECT_THAT([] { (void)decodeJson<quint64>("18446744073709551615"); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    // Read as a free JSON value, the number is not refused; both readers must then arrive at the
    // same written text.
    EXPECT_EQ(canonicalJson(decodeJson<QJsonValue>("[18446744073709551615]")), canonicalJson(parseJson("[18446744073709551615]")));
}

TEST(Coding, ParseJsonAcceptsOnlyJson)
{
    // In the raw strings a backslash reaches the parser, so \x41 is a bad escape there. In the
    // ordinary strings the compiler resolves the escape, so the parser meets a real tab, a real
    // line break or the byte FF, which is not UTF-8.
    const QByteArray refused[] = {
        R"(["\x41"])", "[\"a\tb\"]", "\"line\nbreak\"", R"(["\u12"])", R"(["\"])", "[1,]", R"({"a":1,})", "[01]",
        "[1.]", "[.5]", "[+1]", "[1e]", "[-]", "[NaN]", R"(["a")", R"({"a" 1})", "[1] x", "", "   ", "nul",
        "[\"\xff\"]", "{'a':1}", "[true false]",
    };
    for (const QByteArray& text : refused) {
        // The matcher checks the message too: a malformed text gives one general sentence whatever
        // its mistake was.
        EXPECT_THAT([&text] { (void)parseJson(text); },
                    ThrowsDecodingError(DecodingErrorKind::dataCorrupted, QStringLiteral("The given data was not valid JSON.")))
            << text.toStdString();
    }
    // White space around the value is allowed, each short escape is covered, and -0.5e+3 must
    // equal the integer -500.
    EXPECT_EQ(parseJson(R"( {"a":["\u00e9\/\b\f\n\r\t\"\\",-0.5e+3,true,null,{}]} )"),
              QJsonValue(QJsonObject{{QStringLiteral("a"),
                                      QJsonArray{QStringLiteral("\u00e9/\b\f\n\r\t\"\\"), -500, true, QJsonValue(), QJsonObject()}}}));
    EXPECT_EQ(parseJson(" 12 "), QJsonValue(12));
    // The two escapes are the halves of a surrogate pair and must join into the single character
    // U+1F600.
    EXPECT_EQ(parseJson(R"("\ud83d\ude00")"), QJsonValue(QStringLiteral("\U0001F600")));
}

TEST(Coding, CanonicalTextSortsKeysAtEveryDepthAndEscapesControls)
{
    const QJsonValue value = parseJson(QByteArray(R"({"suite":1,"id":"x","payload":{"z":[{"b":1,"a":2}],"a":"a/b\u0001\t"}})"));
    EXPECT_EQ(canonicalJson(value),
              QByteArray(R"({"id":"x","payload":{"a":"a/b\u0001\t","z":[{"a":2,"b":1}]},"suite":1})"));
    EXPECT_EQ(encodeJson(QByteArray()), QByteArray("\"\""));
    EXPECT_THROW((void)parseJson(QByteArray("{\"a\":")), DecodingError);
    EXPECT_THROW((void)parseJson(QByteArray("")), DecodingError);
    EXPECT_EQ(parseJson(QByteArray(" \"s\" ")).toString(), QStringLiteral("s"));
}

// Payload enumerations.
struct Manual {
    static constexpr std::u16string_view kCaseName = u"manual";
    // Nothing is written, yet the case still has an object of its own, which gives {"manual":{}}.
    void encode(JsonObjectWriter&) const {}
    static Manual decode(const JsonObjectReader&) { return {}; }
    friend bool operator==(const Manual&, const Manual&) = default;
};
// A case that carries a value: `kCaseName` becomes the outer key and the value sits under "_0"
// inside, so 60 seconds is {"every":{"_0":60}}.
struct Every {
    static constexpr std::u16string_view kCaseName = u"every";
    qint64 seconds = 0;
    void encode(JsonObjectWriter& out) const { out.write(u"_0", seconds); }
    static Every decode(const JsonObjectReader& in) { return {in.required<qint64>(u"_0")}; }
    friend bool operator==(const Every&, const Every&) = default;
};
using Trigger = std::variant<Manual, Every>;

TEST(Coding, OneKeyEnumerations)
{
    EXPECT_EQ(encodeJson(Trigger(Every{60})), QByteArray(R"({"every":{"_0":60}})"));
    EXPECT_EQ(encodeJson(Trigger(Manual{})), QByteArray(R"({"manual":{}})"));
    // The key "other" matches no case and is not counted, so one known key remains and the text
    // decodes.
    EXPECT_EQ(decodeJson<Trigger>(R"({"every":{"_0":5},"other":1})"), Trigger(Every{5}));
    EXPECT_EQ(decodeJson<Trigger>(R"({"manual":{"ignored":true}})"), Trigger(Manual{}));

    // No key at all, two known keys, and one unknown key. In each text the number of known keys is
    // not one, so the three share one error.
    const QByteArray failing[] = {R"({})", R"({"manual":{},"every":{"_0":1}})", R"({"other":{}})"};
    for (const QByteArray& json : failing) {
        EXPECT_THAT([&] { (void)decodeJson<Trigger>(json); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one.")))
            << json.toStdString();
    }
    EXPECT_THROW((void)decodeJson<Trigger>(R"({"manual":true})"), DecodingError) << "a payload-less case still needs an object";
    // The case is recognised, but its required "_0" is missing, so the payload's own decoding
    // fails.
    EXPECT_THROW((void)decodeJson<Trigger>(R"({"every":{}})"), DecodingError);
}

// Members written out of order, twice, or as undefined (which removes the key), and values of
// every codec, for the differential table below.
struct Awkward {
    // The order of these members matters: the tables below fill them by position.
    double ratio = 0;
    std::optional<quint64> big;
    QMap<QString, QJsonValue> extra;
    QList<std::optional<Trigger>> triggers;
    QJsonValue raw;
    QString text;
    Date at;
    QSet<qint64> seen;

    // "zeta" is written first as text and later as a date, and the writer's two paths must settle
    // on the same one. "Zeta" differs from it in case alone and is a key of its own.
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"zeta", text);
        out.write(u"ratio", ratio);
        out.write(u"big", big);
        out.write(u"extra", extra);
        out.write(u"zeta", at);
        out.write(u"triggers", triggers);
        out.writeJson(u"raw", raw);
        out.writeJson(u"gone", QJsonValue(QJsonValue::Undefined));
        out.write(u"\u00e9t\u00e9", seen);
        out.write(u"Zeta", text);
        // This key and the next sort differently by code unit and by code point: U+1F600 begins
        // with the unit D83D, below FB01, yet its scalar value is higher. Both paths must put them
        // in the same order.
        out.write(u"\U0001F600", ratio);
        out.write(u"\uFB01", text);
    }
    // The record is compared as written text and never read back from it, so a default value is
    // enough here.
    static Awkward decode(const JsonObjectReader&) { return {}; }
};

// The direct text writer against the QJsonValue path: byte for byte in every date form, and
// each reading back what the other wrote.
TEST(Coding, DirectTextMatchesTheJsonValuePath)
{
    // The nested keys are out of order on purpose, and the value holds a negative zero and a very
    // large double.
    const auto object = parseJson(R"({"z":{"b":[1,2.5,null,true],"a":"x"},"a":-0.0,"m":1e300})");
    // The rows aim at spots where two writers could part: the largest signed integer, an undefined
    // value inside a map, empty optionals in a list, a lone surrogate, 2^53 + 1 inside a
    // QJsonValue, 1e20 beyond the signed range, and 5e-324, the smallest positive double. The
    // first row is a record of default values.
    const Awkward cases[] = {
        {},
        {0.1, 9223372036854775807ull, {{QStringLiteral("k"), object}, {QStringLiteral("b"), QJsonValue(QJsonValue::Undefined)}},
         {std::nullopt, Trigger(Every{7}), Trigger(Manual{})}, object, QStringLiteral("tab\t\u0001 \"q\" \\ /\u00e9\U0001F600\u2028"),
         Date::fromUnixSeconds(1700000000.123), {3, -1, 2}},
        {-0.0, 0, {}, {}, QJsonValue(1e20), QString(QChar(0xD800)) + u"lone", Date::fromUnixSeconds(-0.0005), {}},
        {1e20, 1, {}, {}, QJsonValue(9007199254740993ll), QStringLiteral("plain"), Date(), {0}},
        {-3.0, std::nullopt, {}, {}, QJsonValue(QJsonValue::Undefined), QString(), Date::fromUnixSeconds(86400.75), {}},
        {5e-324, std::nullopt, {}, {}, QJsonValue(QStringLiteral("s")), QStringLiteral("\u00e9"), Date::fromUnixSeconds(1), {}},
    };
    // The reference path: build the whole QJsonValue first, then write its canonical text.
    const auto viaJsonValue = [](const auto& value, DateForm form) { return canonicalJson(toJson(value, form)); };
    for (const DateForm form : {DateForm::wire, DateForm::platformDefault, DateForm::iso8601Seconds, DateForm::storeText}) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::Message() << "case " << i << ", form " << int(form));
            const QByteArray old = viaJsonValue(cases[i], form);
            const QByteArray direct = encodeJson(cases[i], form);
            EXPECT_EQ(direct, old);
            // Parsing the direct text and writing it again must change nothing, which shows that
            // the text is valid JSON and already canonical.
            EXPECT_EQ(canonicalJson(parseJson(direct)), old);
            // The reverse: the reference text is parsed and handed to the direct writer as a plain
            // JSON value, so that writer must sort and format an existing tree the same way.
            EXPECT_EQ(encodeJson(parseJson(old), form), direct);
        }
        const Sample sample = makeSample();
        EXPECT_EQ(encodeJson(sample, form), viaJsonValue(sample, form));
    }
    EXPECT_EQ(decodeJson<Sample>(encodeJson(makeSample())), makeSample());
    // Refusals are the same too.
    const Awkward nan{std::nan(""), std::nullopt, {}, {}, QJsonValue(), QString(), Date(), {}};
    EXPECT_THROW((void)viaJsonValue(nan, DateForm::wire), EncodingError);
    EXPECT_THROW((void)encodeJson(nan), EncodingError);
    // 2^63 inside a list: the direct writer must refuse it although the element before it was
    // fine.
    EXPECT_THROW((void)encodeJson(QList<quint64>{1, 9223372036854775808ull}), EncodingError);
}

// Runs the comparison once for each listed type, in order, through a fold over the comma operator.
template <typename... T>
void expectEachAgrees(const QByteArray& text)
{
    (expectDecodersAgree<T>(text), ...);
}

// Reading straight from the bytes against reading the QJsonValue `parseJson` gives: the same
// value or the same refusal (kind, path, description) for every codec, over awkward text and
// over a record's text changed member by member.
TEST(Coding, DirectReadingMatchesTheJsonValuePath)
{
    // nested(2, '[', "", ']') gives "[[]]". The return type is spelled out so that a finished
    // QByteArray is returned even where Qt's + yields a lazy builder that refers to temporaries.
    const auto nested = [](int depth, char open, const QByteArray& inner, char close) -> QByteArray {
        return QByteArray(depth, open) + inner + QByteArray(depth, close);
    };
    // nestedObjects(2) gives {"a":{"a":1}}, so the depth counts the objects and not the number
    // inside them.
    const auto nestedObjects = [](int depth) -> QByteArray {
        QByteArray text;
        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";
        return text + "1" + QByteArray(depth, '}');
    };
    // The texts are mostly meant to be wrong for most of the types they are read as, since equal
    // refusals matter as much as equal values. In the nesting rows an inner {} counts as a level:
    // 1023 brackets around it make 1024 levels, and 1024 make 1025.
    QList<QByteArray> texts = {
        // Repeated keys: the last one counts, wherever it stands.
        R"({"a":1,"a":2})", R"({"b":1,"a":2,"b":"x"})", R"({"a":{"k":1,"k":"v"},"a":{"k":2}})", R"({"k":"x","k":"v"})",
        R"({"every":{"_0":1},"every":{"_0":"x"}})", R"({"every":{"_0":"x"},"every":{"_0":2}})", R"({"manual":{},"manual":1})",
        // Nesting at Qt's limit and past it.
        nested(1024, '[', "", ']'), nested(1025, '[', "", ']'), nested(1023, '[', "{}", ']'), nested(1024, '[', "{}", ']'),
        nestedObjects(1024), nestedObjects(1025),
        // Numbers at the edges.
        "0", "-0", "-0.0", "1.0", "1e2", "1E+2", "123e-2", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "-9223372036854775809", "9007199254740993", "9007199254740993.0", "1e19", "-1e19",
        "1e400", "-1e400", "1e-400", "1e-324", "2.5e-324", "4.9e-324", "1.7976931348623157e308", "1.7976931348623159e308",
        "0e999", "-0e-999", "123456789012345678901234567890", "0." + QByteArray(330, '0') + "1", "2147483648", "-2147483649",
        "00", "01", "-", "1.", ".5", "1e", "+1", "[1e400]", "[-0,0.5,3]", R"({"k":1.5,"j":-1})",
        // Escapes.
        R"("\u00e9\/\b\f\n\r\t\"\\")", R"("\ud83d\ude00")", R"("\ud800")", R"("\udc00x\ud800")", R"("\u0000")",
        R"("\u0041\u00410")", R"("red")", R"("r\u0065d")", R"("lightBlue")", R"("?")", R"("\u003f")", R"("\x")", R"("\u12")",
        R"("\U0041")", "\"a\tb\"", "\"a\nb\"", "\"\x1f\"", "\"\x7f\"", R"({"\u0061":1})", R"({"a\u0000":1,"a":2})",
        R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")", R"("6BA7B810-9DAD-11D1-80B4-00C04FD430C\u0038")",
        R"("1970-01-02T00:00:00.250Z")", R"("1970-01-02T00:00:00Z")",
        // UTF-8: valid sequences, non-characters, and every kind of invalid one.
        "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xef\xbf\xbf\xef\xb7\x90\xf4\x8f\xbf\xbf\"", "\"\xc0\x80\"", "\"\xc1\xbf\"",
        "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf0\x80\x80\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\x80\"",
        "\"\xe2\x82\"", "\"\xe2\x82", "\"\xff\"", "{\"\xe2\x82\":1}", "{\"k\xc3\xa9\":1,\"k\":2}",
        // Structure and what follows the value.
        "{} x", "{}{}", "1 2", R"("a""b")", "{}\n", " \t{}\r\n ", "[1,]", R"({"a":1,})", "{,}", "", "   ", "\xef\xbb\xbf{}",
        "nul", "true1", "[1]]", "[true false]", "{'a':1}", R"({"a" 1})", "null", "true", "false", "[]", "{}", "[null]",
        R"({"k":null})", R"({"k":[1,"2"]})", R"({"k":{"j":{}}})",
    };
    const auto agree = [](const QByteArray& text) {
        // The trace is cut to 60 bytes because the nested texts run to thousands of characters.
        SCOPED_TRACE(text.left(60).toStdString());
        expectEachAgrees<QJsonValue, QString, double, qint64, int, quint64, bool, QList<qint64>, QList<std::optional<double>>,
                         QSet<qint64>, QMap<QString, qint64>, std::optional<QString>, QJsonObject, Colour, Mood, QUuid,
                         QByteArray, Trigger, Sample>(text);
        // The date form changes how a date is read, so dates are compared under each form; the
        // types above use the default context.
        for (const DateForm form : {DateForm::wire, DateForm::platformDefault, DateForm::iso8601Seconds, DateForm::storeText})
            expectDecodersAgree<Date>(text, CodingContext{form});
    };
    for (const QByteArray& text : texts) {
        // Each text is tried bare, as a member and as an element. The wrapping adds a level, so a
        // text with 1024 levels goes past the limit, and errors inside it gain a path such as "k"
        // or an index.
        agree(text);
        agree("{\"k\":" + text + "}");
        agree("[" + text + "]");
    }
    // Both readings build the same QJsonValue, byte for byte once written.
    for (const QByteArray& text : texts) {
        // A text that does not parse has no value to compare; its refusal has already been
        // compared above, so the exception is dropped here.
        try {
            const QJsonValue viaValue = parseJson(text);
            EXPECT_EQ(canonicalJson(decodeJson<QJsonValue>(text)), canonicalJson(viaValue)) << text.left(60).toStdString();
        } catch (const DecodingError&) {
        }
    }
    // A record's text changed member by member, in every date form.
    for (const DateForm form : {DateForm::wire, DateForm::platformDefault, DateForm::iso8601Seconds, DateForm::storeText}) {
        SCOPED_TRACE(int(form));
        // The record is encoded in the same form it is read in, so its date is valid before the
        // changes begin.
        record_checks::expectDecodersAgreeOnChanges<Sample>(encodeJson(makeSample(), form), CodingContext{form});
    }
    // The same treatment for a list of one-key enumerations, one with a payload and one without.
    record_checks::expectDecodersAgreeOnChanges<QList<Trigger>>(encodeJson(QList<Trigger>{Every{5}, Manual{}}), {});
}

// Long strings go through the text eight bytes (or four characters) at a time: a character
// that needs a look of its own must be seen at every place in such a group, both ways.
TEST(Coding, LongStringsAgreeWithTheJsonValuePathWhereverTheirSpecialCharacterStands)
{
    // Twenty letters are two groups of eight and a rest of four, so moving the insertion from
    // place 0 to 20 puts it at every offset of a group, across the border between groups, and in
    // the rest.
    const QByteArray plain(20, 'a');
    // A quote ends the string early, and a lone backslash escapes whatever follows it, at the last
    // place the closing quote. 01 and 1F must be escaped in JSON while 7F may stand as it is. FF
    // and a single C3 are broken UTF-8. The space and "~" are the two ends of printable ASCII.
    const QList<QByteArray> readInsertions = {"\"", "\\n", "\\u00e9", "\\", "\x01", "\x1f", "\x7f", "\xc3\xa9",
                                             "\xf0\x9f\x98\x80", "\xff", "\xc3", " ", "~"};
    for (const QByteArray& insertion : readInsertions) {
        for (qsizetype at = 0; at <= plain.size(); ++at) {
            const QByteArray text = '"' + plain.left(at) + insertion + plain.mid(at) + '"';
            SCOPED_TRACE(text.toStdString());
            expectDecodersAgree<QString>(text);
        }
    }
    // For the writer, twenty characters make five groups of four, so again each offset in a group
    // is reached.
    const QString letters(20, u'a');
    // The slash and the space need no escape and are here to show that they get none. The lone
    // surrogate has no valid UTF-8 form, so both writers must deal with it alike.
    const QList<QString> writeInsertions = {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\u0001"),
                                            QStringLiteral("\u001f"), QStringLiteral("\u007f"), QStringLiteral("\u00e9"),
                                            QStringLiteral("\u2028"), QString(QChar(0xD800)), QStringLiteral("\U0001F600"),
                                            QStringLiteral("/"), QStringLiteral(" ")};
    for (const QString& insertion : writeInsertions) {
        for (qsizetype at = 0; at <= letters.size(); ++at) {
            const QString value = letters.left(at) + insertion + letters.mid(at);
            SCOPED_TRACE(value.toStdString());
            EXPECT_EQ(encodeJson(value), canonicalJson(QJsonValue(value)));
        }
    }
}

TEST(Coding, RawEnumerations)
{
    EXPECT_EQ(rawValue(Colour::lightBlue), QStringLiteral("lightBlue"));
    EXPECT_EQ(enumFromRawValue<Colour>(u"green"), Colour::green);
    // Raw values are matched with case, and the lookup returns none where `decodeRawValue` throws.
    EXPECT_EQ(enumFromRawValue<Colour>(u"Green"), std::nullopt);
    EXPECT_THROW((void)decodeRawValue<Colour>(u"blue"), DecodingError);
    // The cases come in declaration order, so reordering the enumeration changes this list.
    EXPECT_EQ(allCases<Colour>(), (QList<Colour>{Colour::red, Colour::green, Colour::lightBlue}));
    EXPECT_EQ(rawValue(Mood::unknown), QStringLiteral("?"));
}

TEST(TypedID, CodesAsBareUpperCaseTextAndHashesLikeItsUuid)
{
    const auto lower = decodeJson<WorkerID>("\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"");
    const auto upper = decodeJson<WorkerID>("\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"");
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(encodeJson(lower), QByteArray("\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\""));
    EXPECT_EQ(encodeJson(TaskID(lower.rawValue())), encodeJson(lower)) << "the marker leaves no trace";

    QHash<WorkerID, int> hash;
    hash.insert(lower, 1);
    // Stored under the id read from lower-case text and found with the one read from upper-case
    // text: equality and hash come from the UUID, not from its spelling.
    EXPECT_EQ(hash.value(upper), 1);
    // QHash uses `qHash`, while this container uses the std::hash specialisation, so the two
    // lookups cover both.
    std::unordered_map<WorkerID, int> map{{upper, 2}};
    EXPECT_EQ(map.at(lower), 2);

    const WorkerID fresh = WorkerID::random();
    EXPECT_EQ(decodeJson<WorkerID>(encodeJson(fresh)), fresh);
    // Reads the version bits set by `randomUuid`; without them an id could report another version
    // or none.
    EXPECT_EQ(fresh.rawValue().version(), QUuid::Random);
    EXPECT_NE(fresh, WorkerID::random());

    // One digit short, no hyphens, a "g" in place of a digit, and two values that are not strings.
    for (const char* bad : {"\"6ba7b810-9dad-11d1-80b4-00c04fd430c\"", "\"6ba7b8109dad11d180b400c04fd430c8\"",
                            "\"6ba7b810-9dad-11d1-80b4-00c04fd430cg\"", "5", "{}"}) {
        EXPECT_THROW((void)decodeJson<WorkerID>(QByteArray(bad)), DecodingError) << bad;
    }
    // Checked while compiling: an id of one kind must not turn into another without going through
    // `rawValue`.
    static_assert(!std::is_convertible_v<WorkerID, TaskID>);
}

TEST(StringMap, TextFormsAndRemovalRules)
{
    std::optional<StringMap> map;
    // Setting a flag to false removes its key; it does not store "false".
    stringmap::setFlag(map, QStringLiteral("finished"), false);
    EXPECT_FALSE(map.has_value()) << "removing from an absent map leaves it absent";
    // Setting it to true creates the map when there is none and stores the text "true".
    stringmap::setFlag(map, QStringLiteral("finished"), true);
    EXPECT_EQ(map, (StringMap{{QStringLiteral("finished"), QStringLiteral("true")}}));
    stringmap::setFlag(map, QStringLiteral("finished"), false);
    EXPECT_EQ(map, StringMap{}) << "the map stays, empty";

    stringmap::setInteger(map, QStringLiteral("n"), 42);
    // The fraction is dropped and not rounded: 86400.9 is stored as 00:00:00Z, although it lies
    // nearer to the next second.
    stringmap::setDate(map, QStringLiteral("at"), Date::fromUnixSeconds(86400.9));
    stringmap::setUuid(map, QStringLiteral("id"), *parseUuid(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    // A small map is stored as JSON text inside one string value, with its keys sorted, so b, a
    // goes in and {"a":"1","b":"2"} comes out.
    stringmap::setSmallMap(map, QStringLiteral("facts"), {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}});
    EXPECT_EQ(map->value(QStringLiteral("n")), QStringLiteral("42"));
    EXPECT_EQ(map->value(QStringLiteral("at")), QStringLiteral("1970-01-02T00:00:00Z"));
    EXPECT_EQ(map->value(QStringLiteral("id")), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_EQ(map->value(QStringLiteral("facts")), QStringLiteral(R"({"a":"1","b":"2"})"));
    EXPECT_EQ(stringmap::smallMap(map, QStringLiteral("facts")).value(QStringLiteral("b")), QStringLiteral("2"));

    (*map)[QStringLiteral("facts")] = QStringLiteral(R"({"a":1})");
    // One value that is not a string makes the whole small map read as empty; the rest is not
    // salvaged.
    EXPECT_TRUE(stringmap::smallMap(map, QStringLiteral("facts")).isEmpty());
    (*map)[QStringLiteral("at")] = QStringLiteral("1970-01-02T00:00:00.500Z");
    EXPECT_EQ(stringmap::date(map, QStringLiteral("at")), Date::fromUnixSeconds(86400.5)) << "a fraction is still read";
}

TEST(StringMap, DecimalIntegerText)
{
    // A single sign may lead, but a sign alone, a second sign, spaces or a fraction give none. The
    // two ends of the 64-bit range are read exactly, and one past the upper end is refused, not
    // wrapped or clamped.
    const std::pair<const char16_t*, std::optional<qint64>> cases[] = {
        {u"4", 4}, {u"+4", 4}, {u"-3", -3}, {u"0", 0}, {u" 4", std::nullopt}, {u"4 ", std::nullopt},
        {u"", std::nullopt}, {u"+", std::nullopt}, {u"a", std::nullopt}, {u"1.0", std::nullopt},
        {u"9223372036854775807", std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {u"9223372036854775808", std::nullopt}, {u"+-1", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(stringmap::parseDecimal(QStringView(text)), expected) << QString::fromUtf16(text).toStdString();
}

} // namespace
