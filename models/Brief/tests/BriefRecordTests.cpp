// The brief records: equality, hashing and the strict JSON form, and the brief's own rules.

#include "models/Brief/Brief.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Kind = BriefChapter::Kind;

// The id and the label are the same in every reference built here, so two of them differ by token
// and kind alone. The look-up test relies on this: it compares a found reference with a freshly
// built one and expects them to be equal.
FactPack::Reference reference(const char* token, FactPack::Reference::Kind kind = FactPack::Reference::Kind::task)
{
    return FactPack::Reference{q(token), kind, uuidText(sampleUuid(9)), q("Invoices")};
}

// The offset of 100 here and of 200 in chapter() keeps item, chapter and brief ids apart: item(1)
// gets sampleUuid(101), chapter(1) gets sampleUuid(201), and the brief itself has sampleUuid(1).
BriefItem item(int n, const char* text, QStringList tags = {})
{
    return BriefItem{sampleUuid(100 + n), q(text), std::move(tags)};
}

BriefChapter chapter(int n, Kind kind, QList<BriefItem> items = {})
{
    return BriefChapter{sampleUuid(200 + n), kind, q("Title"), q("Summary."), std::move(items)};
}

// The values are positional and must follow the member order of Brief. Three dates stand side by
// side and share a type, so a swap would still compile: generatedAt comes first (7200), then
// periodStart, then periodEnd (3600). The failure is left unset, which the test of the optional
// key depends on.
Brief sampleBrief()
{
    return Brief{sampleUuid(1),
                 sampleDate(7200),
                 sampleDate(),
                 sampleDate(3600),
                 Brief::Status::ready,
                 q("Two things need you."),
                 {chapter(1, Kind::needsAttention, {item(1, "Approve the deploy.", {q("#1a2b3c4d")})})},
                 {reference("#1a2b3c4d")},
                 q("Two things need you."),
                 std::nullopt};
}

QByteArray briefJson(const Brief& brief = sampleBrief())
{
    return encodeJson(brief);
}

// Each entry names one member and changes it to a value that differs from the starting record. An
// entry that assigned the value already there would test nothing, so a change to sampleBrief() has
// to be checked against these lists. A member added to one of the records needs an entry of its
// own.
TEST(BriefRecords, everyMemberCountsForEqualityHashAndJson)
{
    // The dates move by a single second, for example 7200 to 7201, so a comparison that rounds to
    // minutes would be caught. The last entry assigns a QString to the optional, which sets it: an
    // empty reason is a value and must not be taken for no reason.
    checkFieldChanges<Brief>(sampleBrief(), {
        {"id", [](Brief& b) { b.id = sampleUuid(2); }},
        {"generatedAt", [](Brief& b) { b.generatedAt = sampleDate(7201); }},
        {"periodStart", [](Brief& b) { b.periodStart = sampleDate(-1); }},
        {"periodEnd", [](Brief& b) { b.periodEnd = sampleDate(3601); }},
        {"status", [](Brief& b) { b.status = Brief::Status::quiet; }},
        {"headline", [](Brief& b) { b.headline += u'!'; }},
        {"chapters", [](Brief& b) { b.chapters.append(chapter(2, Kind::topic)); }},
        {"references", [](Brief& b) { b.references.append(reference("#00000000")); }},
        {"transcript", [](Brief& b) { b.transcript = q("Other."); }},
        {"failure", [](Brief& b) { b.failure = q("No model."); }},
        {"an empty failure differs from none", [](Brief& b) { b.failure = QString(); }},
    });
    // The items entry changes the text inside the first item and leaves the list's length alone,
    // so comparing sizes or ids is not enough. The starting chapter needs at least one item for
    // items[0] to exist.
    checkFieldChanges<BriefChapter>(chapter(1, Kind::overnight, {item(1, "One.")}), {
        {"id", [](BriefChapter& c) { c.id = sampleUuid(3); }},
        {"type", [](BriefChapter& c) { c.type = Kind::progress; }},
        {"title", [](BriefChapter& c) { c.title = q("Other"); }},
        {"summary", [](BriefChapter& c) { c.summary.clear(); }},
        {"items", [](BriefChapter& c) { c.items[0].text = q("Two."); }},
    });
    // Two different tags are needed here: reversing a list of one tag, or of two equal tags, would
    // leave the record unchanged.
    checkFieldChanges<BriefItem>(item(1, "One.", {q("#1a2b3c4d"), q("#00000000")}), {
        {"id", [](BriefItem& i) { i.id = sampleUuid(4); }},
        {"text", [](BriefItem& i) { i.text = q("Two."); }},
        {"the order of the tags", [](BriefItem& i) { std::reverse(i.referenceTokens.begin(), i.referenceTokens.end()); }},
    });
    checkFieldChanges<FactPack::Reference>(reference("#1a2b3c4d"), {
        {"token", [](FactPack::Reference& r) { r.token = q("#00000000"); }},
        {"kind", [](FactPack::Reference& r) { r.kind = FactPack::Reference::Kind::worker; }},
        {"id", [](FactPack::Reference& r) { r.id = uuidText(sampleUuid(10)); }},
        {"label", [](FactPack::Reference& r) { r.label = q("Payroll"); }},
    });
}

TEST(BriefRecords, textsCompareUnderCanonicalEquivalenceAndReferencesInOrder)
{
    Brief composed = sampleBrief();
    // The bytes C3 A9 are the UTF-8 form of the single character U+00E9. Below, CC 81 is the
    // combining acute accent U+0301 after a plain e. Both show the same text, but QString's own
    // comparison goes by code units and would call them different.
    composed.headline = q("Caf\xC3\xA9 is open.");
    Brief decomposed = composed;
    decomposed.headline = q("Cafe\xCC\x81 is open.");
    EXPECT_EQ(composed, decomposed);
    // Records that compare equal must also hash equal, or a QHash or QSet could hold both
    // spellings as separate entries. The hash therefore has to follow the same equivalence as the
    // comparison.
    EXPECT_EQ(qHash(composed), qHash(decomposed));

    Brief two = sampleBrief();
    two.references.append(reference("#00000000", FactPack::Reference::Kind::worker));
    Brief swapped = two;
    // Both briefs hold the same two references and differ in their order alone, so the lists have
    // to be compared position by position and not as sets.
    std::swap(swapped.references[0], swapped.references[1]);
    EXPECT_NE(two, swapped);
}

TEST(BriefRecords, theFailureKeyIsOptionalAndEverythingElseRequired)
{
    const QByteArray json = briefJson();
    // An unset failure is left out of the JSON altogether; it is not written as null. Reading is
    // more lenient, as the next check shows: an explicit null gives the same unset value as a
    // missing key.
    EXPECT_FALSE(parseJson(json).toObject().contains(u"failure"));
    EXPECT_EQ(decodeJson<Brief>(withMember(json, "failure", "null")).failure, std::nullopt);
    EXPECT_EQ(decodeJson<Brief>(withMember(json, "failure", "\"No model.\"")).failure, q("No model."));
    // A key the record does not know is ignored, so the result equals the sample brief in full.
    EXPECT_EQ(decodeJson<Brief>(withMember(json, "extra", "1")), sampleBrief());
    for (const char* key : {"id", "generatedAt", "periodStart", "periodEnd", "status", "headline", "chapters",
                            "references", "transcript"}) {
        // Passing nullptr as the value removes the member, while the text "null" used above keeps
        // the key with a JSON null. That is why the expected error is keyNotFound.
        EXPECT_THAT([&] { (void)decodeJson<Brief>(withMember(json, key, nullptr)); },
                    ThrowsDecodingError(DecodingErrorKind::keyNotFound))
            << key;
    }
    // Dates travel in the wire form.
    EXPECT_EQ(parseJson(json).toObject().value(u"generatedAt").toString(), *dates::wireString(sampleDate(7200)));
}

TEST(BriefRecords, refusesWhatIsNotABrief)
{
    const QByteArray json = briefJson();
    const QByteArray chapters = canonicalJson(parseJson(json).toObject().value(u"chapters"));
    // Builds a whole brief in which one member of the first chapter is replaced, or removed when
    // value is nullptr. The rest stays valid, so an error can come from that member alone. The
    // list is parsed anew on each call, so cases do not affect one another, and list[0] relies on
    // the sample brief having a chapter.
    const auto chapterWith = [&](const char* key, const char* value) {
        QJsonArray list = parseJson(chapters).toArray();
        list[0] = parseJson(withMember(canonicalJson(list[0]), key, value));
        // The pointer from constData() belongs to a temporary byte array. That array lives until
        // the end of the full expression, so the pointer is good during this call but must not be
        // stored for later.
        return withMember(json, "chapters", canonicalJson(list).constData());
    };
    // Here the references array is replaced as a whole by an array holding the one altered
    // reference, so the sample's own list plays no part.
    const auto referenceWith = [&](const char* key, const char* value) {
        const QByteArray one = withMember(canonicalJson(toJson(reference("#1a2b3c4d"))), key, value);
        return withMember(json, "references", QByteArray("[" + one + "]").constData());
    };
    struct Case {
        const char* name;
        QByteArray json;
        DecodingErrorKind kind;
    };
    // The expected kinds follow one scheme. A value of the wrong JSON type, such as 7 for a
    // failure text, is a typeMismatch. A string that is no permitted value, such as "done" for a
    // status, is dataCorrupted. A missing required member is keyNotFound, also inside a nested
    // chapter or reference.
    const Case cases[] = {
        {"a number as failure", withMember(json, "failure", "7"), DecodingErrorKind::typeMismatch},
        {"an unknown status", withMember(json, "status", "\"done\""), DecodingErrorKind::dataCorrupted},
        {"a status in another case", withMember(json, "status", "\"Ready\""), DecodingErrorKind::dataCorrupted},
        {"a number as chapter kind", chapterWith("type", "7"), DecodingErrorKind::typeMismatch},
        {"an invalid UUID", withMember(json, "id", "\"not-a-uuid\""), DecodingErrorKind::dataCorrupted},
        {"a headline of another type", withMember(json, "headline", "[]"), DecodingErrorKind::typeMismatch},
        {"a chapter without items", chapterWith("items", nullptr), DecodingErrorKind::keyNotFound},
        {"a reference kind machine", referenceWith("kind", "\"machine\""), DecodingErrorKind::dataCorrupted},
        {"a reference without label", referenceWith("label", nullptr), DecodingErrorKind::keyNotFound},
    };
    for (const Case& entry : cases) {
        EXPECT_THAT([&] { (void)decodeJson<Brief>(entry.json); }, ThrowsDecodingError(entry.kind)) << entry.name;
        expectDecodersAgree<Brief>(entry.json);
    }
    // The array itself has the right type, so the error has to come from checking its elements.
    EXPECT_THAT([&] { (void)decodeJson<BriefItem>(withMember(encodeJson(item(1, "x")), "referenceTokens", "[7]")); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch));
    // An unknown chapter kind reads as topic and is written as topic again.
    const Brief digest = decodeJson<Brief>(chapterWith("type", "\"digest\""));
    EXPECT_EQ(digest.chapters[0].type, Kind::topic);
    EXPECT_EQ(parseJson(encodeJson(digest.chapters[0])).toObject().value(u"type").toString(), u"topic");
}

TEST(BriefRecords, kindsAndStatusesByRawText)
{
    EXPECT_EQ(rawValue(Kind::recommendedAction), u"recommendedAction");
    EXPECT_EQ(enumFromRawValue<Kind>(u"needsAttention"), Kind::needsAttention);
    // The plain look-up does not know "digest" and returns nothing. The fallback to topic belongs
    // to decoding a chapter, so code that calls this function directly must deal with the empty
    // result itself.
    EXPECT_EQ(enumFromRawValue<Kind>(u"digest"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<Brief::Status>(u"Ready"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<Brief::Status>(u"quiet"), Brief::Status::quiet);
    // The order of allCases() is not the display order: it begins with yourDay, while
    // needsAttention has display index 0. Lists meant for showing have to go by orderIndex().
    EXPECT_EQ(allCases<Kind>().first(), Kind::yourDay);
    // The standard kinds are exactly the first five of the display order, so moving a kind into or
    // out of those five places changes both lists.
    EXPECT_EQ(BriefChapter::standardKinds(), BriefChapter::displayOrder().first(5));

    const std::pair<Kind, int> indexes[] = {
        {Kind::needsAttention, 0}, {Kind::yourDay, 1}, {Kind::overnight, 2}, {Kind::topic, 7}};
    for (const auto& [kind, index] : indexes)
        EXPECT_EQ(BriefChapter::orderIndex(kind), index) << rawValue(kind).toStdString();
    QList<BriefChapter> chapters{chapter(1, Kind::topic), chapter(2, Kind::yourDay), chapter(3, Kind::needsAttention)};
    // The input has the indexes 7, 1 and 0, so the sort turns it round completely. A stable sort
    // also keeps chapters of the same kind, such as two topics, in the order they came in.
    std::stable_sort(chapters.begin(), chapters.end(), [](const BriefChapter& a, const BriefChapter& b) {
        return BriefChapter::orderIndex(a.type) < BriefChapter::orderIndex(b.type);
    });
    EXPECT_EQ(chapters[0].type, Kind::needsAttention);
    EXPECT_EQ(chapters[1].type, Kind::yourDay);
    EXPECT_EQ(chapters[2].type, Kind::topic);
}

TEST(BriefRecords, failedAndQuietBriefsCarryNoContent)
{
    // After the text, the dates are passed as period start, period end and time of generation. The
    // offsets 0, 60 and 90 differ so that the checks below would notice two of them being
    // exchanged.
    const Brief failed = Brief::failed(q("No model."), sampleDate(), sampleDate(60), sampleDate(90));
    EXPECT_EQ(failed.status, Brief::Status::failed);
    EXPECT_EQ(failed.headline, u"Couldn't build your brief.");
    EXPECT_EQ(failed.failure, q("No model."));
    EXPECT_TRUE(failed.transcript.isEmpty());
    EXPECT_TRUE(failed.chapters.isEmpty());
    EXPECT_TRUE(failed.references.isEmpty());
    EXPECT_EQ(failed.periodStart, sampleDate());
    EXPECT_EQ(failed.periodEnd, sampleDate(60));
    EXPECT_EQ(failed.generatedAt, sampleDate(90));
    // Equal arguments still give a new id. The history replaces entries by id, so with a fixed id
    // a second failure would overwrite the first.
    EXPECT_NE(failed.id, Brief::failed(q("No model."), sampleDate(), sampleDate(60), sampleDate(90)).id);

    const Brief quiet = Brief::quiet(q("All calm."), sampleDate(), sampleDate(60), sampleDate(90));
    EXPECT_EQ(quiet.status, Brief::Status::quiet);
    EXPECT_EQ(quiet.headline, u"All calm.");
    EXPECT_EQ(quiet.transcript, u"All calm.");
    EXPECT_EQ(quiet.failure, std::nullopt);
    EXPECT_FALSE(quiet.hasContent());
    EXPECT_NE(quiet.id, Brief::quiet(q("All calm."), sampleDate(), sampleDate(60), sampleDate(90)).id);
    EXPECT_FALSE(quiet.id.isNull());
}

TEST(BriefRecords, contentAttentionAndReferenceLookUp)
{
    Brief brief = sampleBrief();
    brief.chapters.clear();
    EXPECT_FALSE(brief.hasContent());
    // One chapter is enough for content, even with no summary and no items. hasContent() therefore
    // does not tell whether there is anything to read.
    brief.chapters = {BriefChapter{sampleUuid(5), Kind::progress, q("Empty"), QString(), {}}};
    EXPECT_TRUE(brief.hasContent());

    brief.chapters = {chapter(1, Kind::topic, {item(1, "a"), item(2, "b"), item(3, "c")})};
    EXPECT_EQ(brief.attentionCount(), 0);
    brief.chapters.append(chapter(2, Kind::needsAttention, {item(4, "d"), item(5, "e")}));
    brief.chapters.append(chapter(3, Kind::needsAttention, {item(6, "f")}));
    // The two attention chapters hold two items and one item. The result is 2 and not 3, so items
    // are not added up across chapters, and the three items of the topic chapter count for
    // nothing.
    EXPECT_EQ(brief.attentionCount(), 2);

    brief.references = {reference("#1a2b3c4d"), reference("#00000000", FactPack::Reference::Kind::worker),
                        FactPack::Reference{q("#1a2b3c4d"), FactPack::Reference::Kind::session, q("later"), q("x")}};
    // The first and third references share a token, and the first in the list wins. The look-up is
    // exact: the leading # belongs to the token, and upper-case digits do not match.
    EXPECT_EQ(brief.referenceForToken(q("#1a2b3c4d")), reference("#1a2b3c4d"));
    EXPECT_EQ(brief.referenceForToken(q("1a2b3c4d")), std::nullopt);
    EXPECT_EQ(brief.referenceForToken(q("#1A2B3C4D")), std::nullopt);
    const BriefItem tagged = item(7, "x", {q("#1a2b3c4d"), q("#ffffffff"), q("#1a2b3c4d")});
    // The tags are resolved one by one in their own order. The first gives a reference, #ffffffff
    // is unknown and is skipped, and the repeated third gives the same reference again, so the
    // result has two equal entries and may be shorter than the list of tags.
    EXPECT_EQ(brief.referencesForItem(tagged), (QList<FactPack::Reference>{reference("#1a2b3c4d"), reference("#1a2b3c4d")}));
}

} // namespace
