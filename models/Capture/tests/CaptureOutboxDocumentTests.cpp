/*
 * Pins down the text forms of an outbox document, its extension and kind lookup, its exact JSON,
 * and what equality covers. The tests share two fixed owners and a helper that builds an ownerless
 * record, which doubles as the expected result of decoding an empty object. JSON is checked
 * against literal bytes as well as by a round trip, so a change in key names, date format or
 * letter case shows up even if reading and writing still agree.
 */
#include "models/Capture/OutboxDocument.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Both parse results are dereferenced without a check, so the literals must stay valid UUIDs.
const WorkSessionID kSession(*parseUuid(u"11111111-2222-4333-8444-555555555555"));
// Written in lower case with letters in it, so the upper-case form expected from id() and the JSON
// is a visible conversion.
const WorkerID kWorker(*parseUuid(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"));

// No owner, size 0 and the Unix epoch are also the defaults that decode() fills in, so
// named(QString()) equals a record read from an empty object.
OutboxDocument named(const QString& filename)
{
    return OutboxDocument{std::nullopt, std::nullopt, filename, 0, Date::fromUnixSeconds(0)};
}

} // namespace

TEST(OutboxDocument, IdNamesTheOwnerThenTheFile)
{
    OutboxDocument document = named(QStringLiteral("report.pdf"));
    EXPECT_EQ(document.id(), QStringLiteral("-/report.pdf"));
    // The worker stays set when the session is added below, so the last check proves precedence
    // and not just replacement.
    document.workerID = kWorker;
    EXPECT_EQ(document.id(), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8/report.pdf"));
    document.sessionID = kSession;
    EXPECT_EQ(document.id(), QStringLiteral("11111111-2222-4333-8444-555555555555/report.pdf"));
}

TEST(OutboxDocument, KindFollowsTheLowerCasedExtension)
{
    // The edge cases come last: "README" has no period and "trailing." has nothing after it, so
    // both give an empty extension and the kind file. A leading period counts like any other,
    // which makes ".pdf" a PDF.
    const std::tuple<const char*, const char*, OutboxDocument::Kind> cases[] = {
        {"Report.PDF", "pdf", OutboxDocument::Kind::pdf},
        {"photo.JPEG", "jpeg", OutboxDocument::Kind::image},
        {"scan.bmp", "bmp", OutboxDocument::Kind::image},
        {"data.csv", "csv", OutboxDocument::Kind::spreadsheet},
        {"budget.numbers", "numbers", OutboxDocument::Kind::spreadsheet},
        {"letter.odt", "odt", OutboxDocument::Kind::document},
        {"backup.tar.gz", "gz", OutboxDocument::Kind::archive},
        {"bundle.7z", "7z", OutboxDocument::Kind::archive},
        {"clip.webm", "webm", OutboxDocument::Kind::video},
        {"memo.flac", "flac", OutboxDocument::Kind::audio},
        {"notes.md", "md", OutboxDocument::Kind::file},
        {"page.html", "html", OutboxDocument::Kind::file},
        {"data.json", "json", OutboxDocument::Kind::file},
        {"README", "", OutboxDocument::Kind::file},
        {"trailing.", "", OutboxDocument::Kind::file},
        {".pdf", "pdf", OutboxDocument::Kind::pdf},
    };
    for (const auto& [filename, extension, kind] : cases) {
        const OutboxDocument document = named(QString::fromUtf8(filename));
        EXPECT_EQ(document.fileExtension(), QString::fromUtf8(extension)) << filename;
        EXPECT_EQ(document.kind(), kind) << filename;
    }
}

TEST(OutboxDocument, KindCodesAsItsExactName)
{
    EXPECT_EQ(toJson(OutboxDocument::Kind::spreadsheet), QJsonValue(QStringLiteral("spreadsheet")));
    EXPECT_EQ(fromJson<OutboxDocument::Kind>(QStringLiteral("archive")), OutboxDocument::Kind::archive);
    // Seven kinds have a row in the extension table; file, the fallback, is the eighth.
    EXPECT_EQ(allCases<OutboxDocument::Kind>().size(), 8);
    // Reading a kind is strict about case and unknown names and throws, whereas kindForExtension()
    // answers file for what it does not know.
    for (const char* text : {"PDF", "Image", "folder", ""})
        EXPECT_THROW((void)fromJson<OutboxDocument::Kind>(QString::fromUtf8(text)), DecodingError) << text;
}

TEST(OutboxDocument, EncodesOwnersOnlyWhenPresent)
{
    // A quarter of a second is exact in binary, so it prints as .250 and survives the round trip
    // unchanged. The expected keys are in alphabetical order, not in the order encode() writes
    // them.
    const OutboxDocument document{kSession, kWorker, QStringLiteral("brief.pdf"), 2048,
                                  Date::fromUnixSeconds(1'700'000'000.25)};
    EXPECT_EQ(encodeJson(document),
              QByteArrayLiteral("{\"byteSize\":2048,\"filename\":\"brief.pdf\",\"modifiedAt\":\"2023-11-14T22:13:20.250Z\","
                                "\"sessionID\":\"11111111-2222-4333-8444-555555555555\","
                                "\"workerID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"}"));
    EXPECT_EQ(decodeJson<OutboxDocument>(encodeJson(document)), document);

    const OutboxDocument empty = fromJson<OutboxDocument>(QJsonObject{});
    EXPECT_EQ(empty, named(QString()));
    EXPECT_EQ(encodeJson(empty),
              QByteArrayLiteral("{\"byteSize\":0,\"filename\":\"\",\"modifiedAt\":\"1970-01-01T00:00:00.000Z\"}"));
}

TEST(OutboxDocument, DecodesNullsAsMissingButRefusesWrongTypes)
{
    const QJsonObject nulls{{QStringLiteral("sessionID"), QJsonValue::Null},
                            {QStringLiteral("workerID"), QJsonValue::Null},
                            {QStringLiteral("filename"), QJsonValue::Null},
                            {QStringLiteral("byteSize"), QJsonValue::Null},
                            {QStringLiteral("modifiedAt"), QJsonValue::Null},
                            {QStringLiteral("unknown"), QJsonArray{1, 2}}};
    EXPECT_EQ(fromJson<OutboxDocument>(nulls), named(QString()));

    // Two rows have the right JSON type but an unusable value: 1.5 is a number but not a whole
    // one, and "yesterday" is a string but not a date.
    const std::pair<const char*, QJsonValue> wrong[] = {
        {"sessionID", QStringLiteral("not-a-uuid")},
        {"workerID", 7},
        {"filename", 12},
        {"byteSize", QStringLiteral("12")},
        {"byteSize", 1.5},
        {"modifiedAt", true},
        {"modifiedAt", QStringLiteral("yesterday")},
    };
    for (const auto& [key, value] : wrong) {
        // The object holds just the one member. The others take their defaults, so the error can
        // only come from this value.
        const QJsonObject json{{QString::fromUtf8(key), value}};
        EXPECT_THROW((void)fromJson<OutboxDocument>(json), DecodingError) << key;
    }
}

TEST(OutboxDocument, EqualityCoversTheDate)
{
    const OutboxDocument a{kSession, std::nullopt, QStringLiteral("a.pdf"), 10, Date::fromUnixSeconds(100)};
    OutboxDocument b = a;
    b.modifiedAt = Date::fromUnixSeconds(101);
    // The ID is built from owner and file name alone, so it cannot tell two versions of a file
    // apart; equality and the hash can.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
    b.modifiedAt = a.modifiedAt;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    OutboxDocument workerOwned = a;
    workerOwned.sessionID.reset();
    // id() gives the same text for both records, since it does not say which sort of owner the
    // UUID belongs to. Equality compares the two owner fields separately.
    workerOwned.workerID = WorkerID(kSession.rawValue());
    EXPECT_NE(workerOwned, a) << "the same UUID as a worker is another owner";
}
