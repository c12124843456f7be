/*
 * Pins down the JSON form, equality and identity of Citation and Affordance, the annotations a
 * chat message can carry. The small builders make a valid object and change one member, which then
 * goes through fromJson; other checks use decodeJson and encodeJson on raw bytes. In both types a
 * bad required member throws DecodingError, while a bad optional one is dropped and the rest is
 * kept.
 */
#include "models/Workers/Affordance.h"
#include "models/Workers/Citation.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// The object starts with just the one required member, so a result can differ only through the
// member under test.
QJsonObject citationWith(const char* key, const QJsonValue& value)
{
    QJsonObject json{{QStringLiteral("document"), QStringLiteral("report.pdf")}};
    json.insert(QString::fromLatin1(key), value);
    return json;
}

// Undefined stands for a missing member, so the same helper serves for missing and for wrongly
// typed ones.
QJsonObject affordanceWith(const char* key, const QJsonValue& value)
{
    QJsonObject json{{QStringLiteral("kind"), QStringLiteral("run_job")}, {QStringLiteral("label"), QStringLiteral("Run")}};
    if (value.isUndefined())
        json.remove(QString::fromLatin1(key));
    else
        json.insert(QString::fromLatin1(key), value);
    return json;
}

} // namespace


TEST(Citation, OnlyTheDocumentIsRequired)
{
    const Citation bare = decodeJson<Citation>(R"({"document":"D"})");
    EXPECT_EQ(bare, (Citation{QStringLiteral("D"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(encodeJson(bare), QByteArray(R"({"document":"D"})"));

    const Citation full{QStringLiteral("D"), 12, QStringLiteral("P"), QStringLiteral("q"), QList<double>{0, 0.5, 1, 1}, 0.75};
    // The bytes are compared exactly: QJsonObject keeps its keys sorted, and the whole number 1.0
    // is written as 1.
    EXPECT_EQ(encodeJson(full),
              QByteArray(R"({"bbox":[0,0.5,1,1],"confidence":0.75,"document":"D","page":12,"qkfPage":"P","quote":"q"})"));
    EXPECT_EQ(decodeJson<Citation>(encodeJson(full)), full);

    // Missing, of the wrong type and null are all errors for the document; none of them falls back
    // to an empty name.
    EXPECT_THROW((void)decodeJson<Citation>(R"({"page":1})"), DecodingError);
    EXPECT_THROW((void)decodeJson<Citation>(R"({"document":5})"), DecodingError);
    EXPECT_THROW((void)decodeJson<Citation>(R"({"document":null})"), DecodingError);
}

TEST(Citation, MalformedOptionalMembersAreDropped)
{
    // Values are not converted: the text "3" is no page, 2.5 is no whole number and 1e30 is too
    // large for one. A single wrong element drops the whole bbox. Types are checked, but not
    // ranges or sizes: a bbox of two numbers and a confidence of -3 are kept.
    const std::pair<QJsonObject, Citation> cases[] = {
        {citationWith("page", QStringLiteral("3")), {QStringLiteral("report.pdf"), std::nullopt, {}, {}, {}, {}}},
        {citationWith("page", 2.5), {QStringLiteral("report.pdf"), std::nullopt, {}, {}, {}, {}}},
        {citationWith("page", 1e30), {QStringLiteral("report.pdf"), std::nullopt, {}, {}, {}, {}}},
        {citationWith("page", QJsonValue::Null), {QStringLiteral("report.pdf"), std::nullopt, {}, {}, {}, {}}},
        {citationWith("page", 3), {QStringLiteral("report.pdf"), 3, {}, {}, {}, {}}},
        {citationWith("bbox", QJsonArray{1, 2, QStringLiteral("3"), 4}), {QStringLiteral("report.pdf"), {}, {}, {}, std::nullopt, {}}},
        {citationWith("bbox", QJsonArray{1, 2}), {QStringLiteral("report.pdf"), {}, {}, {}, QList<double>{1, 2}, {}}},
        {citationWith("confidence", QStringLiteral("high")), {QStringLiteral("report.pdf"), {}, {}, {}, {}, std::nullopt}},
        {citationWith("confidence", -3), {QStringLiteral("report.pdf"), {}, {}, {}, {}, -3.0}},
        {citationWith("qkfPage", QJsonObject{}), {QStringLiteral("report.pdf"), {}, std::nullopt, {}, {}, {}}},
        {citationWith("quote", 7), {QStringLiteral("report.pdf"), {}, {}, std::nullopt, {}, {}}},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(fromJson<Citation>(json), expected) << QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

TEST(Citation, IdentityIsDocumentPageAndPageStoreEntry)
{
    const Citation a{QStringLiteral("D"), 12, QStringLiteral("P"), QStringLiteral("one"), std::nullopt, std::nullopt};
    Citation b = a;
    // The quote counts for equality but is left out of id(), so two citations of the same page can
    // share an id and still differ.
    b.quote = QStringLiteral("two");
    EXPECT_EQ(a.id(), QStringLiteral("D#12#P"));
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // Absent parts leave their separators in place, so "D##P" can't be mistaken for a citation
    // whose page is P.
    EXPECT_EQ((Citation{QStringLiteral("D"), std::nullopt, QStringLiteral("P"), {}, {}, {}}).id(), QStringLiteral("D##P"));
    EXPECT_EQ((Citation{QStringLiteral("D"), {}, {}, {}, {}, {}}).id(), QStringLiteral("D##"));

    // 0.0 and -0.0 compare equal, so they must hash alike, or a hash container could hold two
    // equal citations. Hashing the raw bits of the doubles would break this.
    Citation zero{QStringLiteral("D"), {}, {}, {}, QList<double>{0.0}, 0.0};
    Citation negativeZero{QStringLiteral("D"), {}, {}, {}, QList<double>{-0.0}, -0.0};
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(qHash(zero), qHash(negativeZero));
}

TEST(Affordance, RequiredKindAndLabelTolerantRest)
{
    // The kind is an open string: a value outside the well-known list in the last test is kept as
    // it is.
    const Affordance full{QStringLiteral("custom_kind"), QStringLiteral("Go"), QStringLiteral("t-1"),
                          StringMap{{QStringLiteral("a"), QStringLiteral("b")}}};
    EXPECT_EQ(encodeJson(full), QByteArray(R"({"kind":"custom_kind","label":"Go","params":{"a":"b"},"targetID":"t-1"})"));
    EXPECT_EQ(decodeJson<Affordance>(encodeJson(full)), full);

    EXPECT_THROW((void)fromJson<Affordance>(affordanceWith("label", QJsonValue::Undefined)), DecodingError);
    EXPECT_THROW((void)fromJson<Affordance>(affordanceWith("kind", QJsonValue::Undefined)), DecodingError);
    EXPECT_THROW((void)fromJson<Affordance>(affordanceWith("kind", 3)), DecodingError);
    // One value that is not a string drops the whole map, and so does an array in its place. An
    // empty object stays an empty map and is not turned into an absent one.
    EXPECT_EQ(fromJson<Affordance>(affordanceWith("params", QJsonObject{{QStringLiteral("n"), 1}})).params, std::nullopt);
    EXPECT_EQ(fromJson<Affordance>(affordanceWith("params", QJsonArray{})).params, std::nullopt);
    EXPECT_EQ(fromJson<Affordance>(affordanceWith("targetID", QJsonObject{})).targetID, std::nullopt);
    EXPECT_EQ(fromJson<Affordance>(affordanceWith("params", QJsonObject{})).params, StringMap{});
}

TEST(Affordance, IdentityAndWellKnownKinds)
{
    EXPECT_EQ((Affordance{QStringLiteral("K"), QStringLiteral("L"), std::nullopt, std::nullopt}).id(), QStringLiteral("K##L"));
    EXPECT_EQ((Affordance{QStringLiteral("K"), QStringLiteral("L"), QStringLiteral("T"), std::nullopt}).id(), QStringLiteral("K#T#L"));
    // These strings go into the JSON, so a changed spelling would no longer match data written
    // with the old one. export_ ends in an underscore because export is a C++ keyword.
    const QStringList kinds{Affordance::Kind::openSource,     Affordance::Kind::related,
                            Affordance::Kind::runJob,         Affordance::Kind::generateReport,
                            Affordance::Kind::compareVersion, Affordance::Kind::saveCollection,
                            Affordance::Kind::flagIncorrect,  Affordance::Kind::export_};
    EXPECT_EQ(kinds.join(u','), QStringLiteral("open_source,related,run_job,generate_report,compare_version,"
                                               "save_collection,flag_incorrect,export"));
}
