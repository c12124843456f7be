/*
 * Checks the health report of a pack and the cached record that wraps it with a check date and an
 * image digest. The report is forgiving: missing or null fields take defaults, and an unknown
 * status text becomes unknown. A wrong type still rejects the whole report. The record around it
 * is strict and needs all three of its fields, although the report inside may be empty. The
 * record's date is tested in two forms, because the cache and the wire write it differently.
 */
#include "models/Runtime/PackHealth.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

namespace {

// Fills all ten fields, so a round trip and the key count cover the complete report.
PackHealth packHealthFull()
{
    PackHealth health;
    health.pack = QStringLiteral("quillmar.resume");
    health.version = QStringLiteral("1.2.0");
    health.imageDigest = QStringLiteral("sha256:abc");
    health.status = PackHealth::Status::degraded;
    health.models = {{QStringLiteral("ocr-small"), true}, {QStringLiteral("layout"), false}};
    health.backends = {{QStringLiteral("pdf"), QStringLiteral("poppler 23")}};
    health.schemas = {QStringLiteral("resume.v1")};
    health.diskUsageMB = 812;
    health.selfTest = PackHealth::SelfTest{true, QStringLiteral("2024-05-01T10:00:00Z"), 1530};
    health.notes = {QStringLiteral("OCR model missing; rebuild the image."), QStringLiteral("second")};
    return health;
}

} // namespace

TEST(PackHealth, EmptyReportTakesTheDefaults)
{
    // An empty object is a valid report. It still names a pack and a version, so these two values
    // alone don't prove that the sender gave them.
    const auto health = decodeJson<PackHealth>("{}");
    EXPECT_EQ(health.pack, QStringLiteral("quillmar.docs"));
    EXPECT_EQ(health.version, QStringLiteral("1.0.0"));
    EXPECT_EQ(health.status, PackHealth::Status::unknown);
    EXPECT_TRUE(health.models.isEmpty());
    EXPECT_TRUE(health.backends.isEmpty());
    EXPECT_TRUE(health.schemas.isEmpty());
    EXPECT_TRUE(health.notes.isEmpty());
    EXPECT_EQ(health.imageDigest, std::nullopt);
    EXPECT_EQ(health.diskUsageMB, std::nullopt);
    EXPECT_EQ(health.selfTest, std::nullopt);

    // Null for a key means the same as leaving it out, and "newKey" is ignored, so the result must
    // equal the empty report.
    const auto nulls = decodeJson<PackHealth>(
        R"({"pack":null,"version":null,"status":null,"models":null,"backends":null,"schemas":null,"notes":null,"selfTest":null,"diskUsageMB":null,"newKey":{}})");
    EXPECT_EQ(nulls, health);
}

TEST(PackHealth, StatusDecodesLeniently)
{
    // Only the exact lower-case texts are recognised: "Degraded" becomes unknown, not degraded. An
    // unreadable status is thus never taken for a healthy one.
    const std::pair<const char*, PackHealth::Status> cases[] = {
        {"healthy", PackHealth::Status::healthy},     {"degraded", PackHealth::Status::degraded},
        {"unhealthy", PackHealth::Status::unhealthy}, {"unknown", PackHealth::Status::unknown},
        {"Degraded", PackHealth::Status::unknown},    {"broken", PackHealth::Status::unknown},
        {"", PackHealth::Status::unknown},
    };
    for (const auto& [text, status] : cases) {
        // The object is built directly, so only the step from JSON value to report is tested here,
        // not the parsing of text.
        QJsonObject object{{QStringLiteral("status"), QString::fromUtf8(text)}};
        EXPECT_EQ(fromJson<PackHealth>(object).status, status) << text;
    }
    EXPECT_EQ(enumFromRawValue<PackHealth::Status>(u"degraded"), PackHealth::Status::degraded);
    EXPECT_EQ(enumFromRawValue<PackHealth::Status>(u"Degraded"), std::nullopt);
    EXPECT_THROW((void)decodeJson<PackHealth::Status>(R"("broken")"), DecodingError) << "a bare status is strict";
}

TEST(PackHealth, WrongTypesFailTheWholeReport)
{
    // Leniency covers unknown status texts, not types: a status of 3 or true throws. A self test
    // must carry a real "ok", so one with only "ms" fails, and so does one whose "ok" is null.
    const char* failing[] = {
        R"({"status":3})",
        R"({"status":true})",
        R"({"diskUsageMB":"812"})",
        R"({"models":{"ocr":"yes"}})",
        R"({"backends":{"pdf":1}})",
        R"({"schemas":"resume.v1"})",
        R"({"selfTest":{"ms":12}})",
        R"({"selfTest":{"ok":null}})",
        R"({"notes":[1]})",
        R"({"pack":1})",
    };
    for (const char* json : failing)
        EXPECT_THROW((void)decodeJson<PackHealth>(json), DecodingError) << json;

    // The other two self test fields may be missing, and a failed test is a valid result to
    // report.
    const auto okOnly = decodeJson<PackHealth>(R"({"selfTest":{"ok":false}})");
    EXPECT_EQ(okOnly.selfTest, (PackHealth::SelfTest{false, std::nullopt, std::nullopt}));
}

TEST(PackHealth, EncodingAndTheUnknownReport)
{
    const PackHealth full = packHealthFull();
    EXPECT_EQ(decodeJson<PackHealth>(encodeJson(full)), full);
    EXPECT_EQ(toJson(full).toObject().size(), 10);

    // Builds a placeholder report from pack, version, digest and one note. With no digest passed,
    // the digest, disk usage and self test are missing, which leaves seven of the ten keys.
    const PackHealth unknown = PackHealth::unknown(QStringLiteral("quillmar.docs"), QStringLiteral("1.0.0"), std::nullopt,
                                                   QStringLiteral("Rebuild the image."));
    const QJsonObject json = toJson(unknown).toObject();
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("backends"), QStringLiteral("models"), QStringLiteral("notes"),
                                        QStringLiteral("pack"), QStringLiteral("schemas"), QStringLiteral("status"),
                                        QStringLiteral("version")}));
    EXPECT_EQ(json.value(u"status"), QJsonValue(QStringLiteral("unknown")));
    EXPECT_EQ(json.value(u"notes"), QJsonValue(QJsonArray{QStringLiteral("Rebuild the image.")}));
    // No models gives an empty JSON object and not an empty list, because models are written as
    // name and flag pairs.
    EXPECT_EQ(json.value(u"models"), QJsonValue(QJsonObject{}));
    EXPECT_EQ(decodeJson<PackHealth>(encodeJson(unknown)), unknown);
    EXPECT_EQ(PackHealth::unknown(QStringLiteral("p"), QStringLiteral("v"), QStringLiteral("sha256:1"), QStringLiteral("n"))
                  .imageDigest,
              QStringLiteral("sha256:1"));

    PackHealth otherModels = full;
    // Changing the flag of one existing model is enough to make the reports differ, both in
    // comparison and in the set below.
    otherModels.models[QStringLiteral("layout")] = true;
    EXPECT_NE(otherModels, full);
    EXPECT_EQ(QSet<PackHealth>({full, otherModels, full}).size(), 2);
}

TEST(PackHealth, CachedRecordIsStrictAndKeepsItsDateInEachForm)
{
    // The fraction .125 can be held exactly in a double and is also 125 whole milliseconds, so the
    // date survives both forms without rounding.
    const PackHealthRecord record{packHealthFull(), Date::fromReferenceSeconds(737'000'000.125), QStringLiteral("sha256:abc")};
    // The pack health cache is written with the platform-default coder: seconds since 2001.
    const QJsonObject cached = toJson(record, DateForm::platformDefault).toObject();
    EXPECT_EQ(cached.value(u"checkedAt"), QJsonValue(737'000'000.125));
    EXPECT_EQ(fromJson<PackHealthRecord>(cached, DateForm::platformDefault), record);
    EXPECT_EQ(decodeJson<PackHealthRecord>(encodeJson(record)), record) << "the wire form keeps whole milliseconds";

    // Strictness ends at the wrapper: the empty report inside still gets its default pack name.
    const auto emptyHealth =
        decodeJson<PackHealthRecord>(R"({"health":{},"checkedAt":1.5,"imageDigest":""})", DateForm::platformDefault);
    EXPECT_EQ(emptyHealth.health.pack, QStringLiteral("quillmar.docs"));
    EXPECT_EQ(emptyHealth.checkedAt, Date::fromReferenceSeconds(1.5));

    // A missing or null digest, a missing report and a missing date all fail. So does a date given
    // as text, because this form expects a number, and a wrong type inside the report fails the
    // record around it.
    const char* failing[] = {
        R"({"health":{},"checkedAt":1.5})",
        R"({"health":{},"checkedAt":1.5,"imageDigest":null})",
        R"({"checkedAt":1.5,"imageDigest":"d"})",
        R"({"health":{},"imageDigest":"d"})",
        R"({"health":{},"checkedAt":"2024-01-01T00:00:00.000Z","imageDigest":"d"})",
        R"({"health":{"status":1},"checkedAt":1.5,"imageDigest":"d"})",
    };
    for (const char* json : failing)
        EXPECT_THROW((void)decodeJson<PackHealthRecord>(json, DateForm::platformDefault), DecodingError) << json;
}
