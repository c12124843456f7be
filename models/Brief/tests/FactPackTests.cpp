// The fact pack's records, its rendering, its windows, and the cleaning and transcript of brief
// texts.

#include "models/Brief/BriefPrompt.h"
#include "models/Brief/FactPack.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

FactPack::Section section(const char* title, QStringList lines, qint64 omitted = 0)
{
    // `lines` arrives by value and is moved into the section, so a temporary list handed in by a
    // test is not copied again.
    return FactPack::Section{q(title), std::move(lines), omitted};
}

TEST(FactPackRecords, everyMemberCountsForEqualityAndHash)
{
    // The pack holds one section and one reference so that the changes below have something to act
    // on: `sections[0]` must exist, and clearing `references` must make a difference.
    const FactPack pack{{section("NOW", {q("- 3 workers running")})},
                        {FactPack::Reference{q("#1a2b3c4d"), FactPack::Reference::Kind::task, q("ID"), q("Invoices")}},
                        FactPack::Window::last24Hours(),
                        false};
    checkFieldChanges<FactPack>(pack, {
        {"sections", [](FactPack& p) { p.sections[0].omitted = 1; }},
        {"references", [](FactPack& p) { p.references.clear(); }},
        {"window", [](FactPack& p) { p.window = FactPack::Window::last7Days(); }},
        {"truncated", [](FactPack& p) { p.truncated = true; }},
    });
    // The section starts with one omitted line because the last change sets the count to 0, which
    // would change nothing from the helper's default.
    checkFieldChanges<FactPack::Section>(section("NOW", {q("- a")}, 1), {
        {"title", [](FactPack::Section& s) { s.title = q("OPEN WORK"); }},
        {"lines", [](FactPack::Section& s) { s.lines.append(q("- b")); }},
        {"omitted", [](FactPack::Section& s) { s.omitted = 0; }},
    });
    checkFieldChanges<FactPack::Window>(FactPack::Window::last12Hours(), {
        {"hours", [](FactPack::Window& w) { w.hours = 13; }},
        {"label", [](FactPack::Window& w) { w.label = q("the night"); }},
    });
    // The job names are swapped, not replaced, so the order of the list has to count as well as
    // its contents.
    checkFieldChanges<FactPack::SolutionFact>(FactPack::SolutionFact{q("books"), q("Books"), {q("Close"), q("Open")}}, {
        {"id", [](FactPack::SolutionFact& s) { s.id = q("crm"); }},
        {"name", [](FactPack::SolutionFact& s) { s.name = q("CRM"); }},
        {"jobNames", [](FactPack::SolutionFact& s) { s.jobNames = {q("Open"), q("Close")}; }},
    });
}

TEST(FactPackRecords, aReferenceReadsBackWithItsFourKeys)
{
    // The keys stand in alphabetical order without spaces because the encoded bytes are compared
    // with this very text below; another order would fail there even if each value was read
    // correctly.
    const QByteArray json = "{\"id\":\"6BA7B811-9DAD-41D1-80B4-00C04FD430C8\",\"kind\":\"task\",\"label\":\"Invoices\","
                            "\"token\":\"#6ba7b811\"}";
    const auto reference = decodeJson<FactPack::Reference>(json);
    EXPECT_EQ(reference.kind, FactPack::Reference::Kind::task);
    EXPECT_EQ(reference.token, u"#6ba7b811");
    EXPECT_EQ(encodeJson(reference), json);
    EXPECT_THAT([&] { (void)decodeJson<FactPack::Reference>(withMember(json, "kind", "\"machine\"")); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    // A label that is gone has to be told apart from a bad value: it ends as a missing key, where
    // the unknown kind above ends as corrupted data.
    EXPECT_THAT([&] { (void)decodeJson<FactPack::Reference>(withMember(json, "label", nullptr)); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    EXPECT_EQ(enumFromRawValue<FactPack::Reference::Kind>(u"worker"), FactPack::Reference::Kind::worker);
    // Looked up directly, an unknown name gives none instead of the error that decoding raises for
    // it.
    EXPECT_EQ(enumFromRawValue<FactPack::Reference::Kind>(u"machine"), std::nullopt);
}

TEST(FactPackRecords, rendersSectionsApartByOneEmptyLine)
{
    FactPack pack;
    EXPECT_EQ(pack.text(), QString());
    EXPECT_TRUE(pack.isEmpty());
    pack.sections = {section("NOW", {}), section("FAILURES", {}, 2)};
    EXPECT_EQ(pack.text(), q("## NOW\n(nothing)\n\n## FAILURES\n(nothing)\n(+2 more not listed)"));
    // It is listed lines that make a pack non-empty. The two omitted ones in FAILURES are written
    // out in the text but do not count here.
    EXPECT_TRUE(pack.isEmpty());
    pack.sections.append(section("OPEN WORK", {q("- Invoices, due today"), q("- Payroll")}, 1));
    EXPECT_EQ(pack.text(), q("## NOW\n(nothing)\n\n## FAILURES\n(nothing)\n(+2 more not listed)\n\n"
                             "## OPEN WORK\n- Invoices, due today\n- Payroll\n(+1 more not listed)"));
    EXPECT_FALSE(pack.isEmpty());
}

TEST(FactPackWindow, choosesTheWindowFromTheRequestsWords)
{
    struct Case {
        const char* request;
        qint64 hours;
    };
    // Letter case is ignored and words must match whole: "night-shift" gives 12 hours, since the
    // hyphen ends the word, but "nights" and "weekend" fall back to 24. A digit directly before
    // "days" does no harm. When a request names both the night and the week, the night wins.
    const Case cases[] = {
        {"What happened overnight?", 12},
        {"anything new lately", 168},
        {"the last 7 days", 168},
        {"What's new tonight and this week", 12},
        {"this weekend", 24},
        {"", 24},
        {"TONIGHT", 12},
        {"night-shift", 12},
        {"nights", 24},
        {"while I was asleep", 12},
        {"the weekly numbers", 168},
        {"3days", 168},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(FactPack::Window::forPhrase(q(entry.request)).hours, entry.hours) << entry.request;
    // Comparing whole windows checks the label too, which the loop above leaves out.
    EXPECT_EQ(FactPack::Window::forPhrase(q("overnight")), FactPack::Window::last12Hours());
    EXPECT_EQ(FactPack::Window::last12Hours().label, u"the last 12 hours");
    EXPECT_EQ(FactPack::Window::last7Days().label, u"the last 7 days");
    EXPECT_EQ(FactPack::Window::last24Hours().label, u"the last 24 hours");

    // Seven days are 7 × 24 × 3600 = 604800 seconds, counted back from the given moment.
    EXPECT_EQ(sampleDate().secondsSince(FactPack::Window::last7Days().start(sampleDate())), 604800);
    // Zero and negative hours rise to 1, so a window always reaches back at least an hour; 5
    // passes through unchanged.
    EXPECT_EQ(FactPack::Window::clampedHours(0), 1);
    EXPECT_EQ(FactPack::Window::clampedHours(-3), 1);
    EXPECT_EQ(FactPack::Window::clampedHours(5), 5);
}

TEST(BriefPrompt, sanitizeRemovesTagsAndTidiesThePunctuation)
{
    const QSet<QString> known{q("#1a2b3c4d"), q("#00000000")};
    struct Case {
        const char* text;
        QSet<QString> known;
        const char* cleaned;
        QStringList tokens;
    };
    // A tag leaves the text whether or not it is known, but it is reported only when known, once
    // each and in order of first appearance. Upper-case #1A2B3C4D is no tag and stays. The
    // full-width form is removed yet not matched to its plain twin in `known`. Of a longer run of
    // digits just the first eight go, which leaves "5e6f".
    const Case cases[] = {
        {"Invoices (#1a2b3c4d) shipped .", known, "Invoices shipped.", {q("#1a2b3c4d")}},
        {"Invoices (#1a2b3c4d) shipped .", {}, "Invoices shipped.", {}},
        {"Payroll [#ffffffff] failed , twice", known, "Payroll failed, twice", {}},
        {"Keep #1A2B3C4D here", known, "Keep #1A2B3C4D here", {}},
        {" #00000000 #1a2b3c4d  #00000000 ", known, "", {q("#00000000"), q("#1a2b3c4d")}},
        {"one\ntwo\r\n\tthree\u2028four", known, "one two three four", {}},
        {"Fullwidth #\uFF11\uFF41\uFF12\uFF42\uFF13\uFF43\uFF14\uFF44 goes", known, "Fullwidth goes", {}},
        {"#1a2b3c4d5e6f longer", known, "5e6f longer", {q("#1a2b3c4d")}},
    };
    for (const Case& entry : cases) {
        const BriefPrompt::Sanitized result = BriefPrompt::sanitize(q(entry.text), entry.known);
        EXPECT_EQ(result.text, q(entry.cleaned)) << entry.text;
        EXPECT_EQ(result.tokens, entry.tokens) << entry.text;
    }
}

TEST(BriefPrompt, theAnswerObjectRunsFromTheFirstOpeningBraceToTheLastClosingOne)
{
    struct Case {
        const char* answer;
        std::optional<qsizetype> maxBytes;
        const char* object; // as compact JSON; null for none
    };
    // The text between the outermost braces must parse as one object, so two objects with words
    // between them give none, while a brace inside a string does no harm. The limit counts UTF-8
    // bytes: {"é": 1} has 8 characters but 9 bytes, since é takes two, so 9 accepts it and 8
    // refuses it.
    const Case cases[] = {
        {"Here it is:\n```json\n{\"a\": 1}\n```\nDone.", {}, "{\"a\":1}"},
        {"{\"a\": {\"b\": \"}\"}} trailing", {}, "{\"a\":{\"b\":\"}\"}}"},
        {"no braces at all", {}, nullptr},
        {"{ never closed", {}, nullptr},
        {"} only before { the opening", {}, nullptr},
        {"{\"a\": 1} and {\"b\": 2}", {}, nullptr},
        {"[{\"a\": 1}]", {}, "{\"a\":1}"},
        {"{not json}", {}, nullptr},
        {"{\"\u00e9\": 1}", 9, "{\"\u00e9\":1}"},
        {"{\"\u00e9\": 1}", 8, nullptr},
    };
    for (const Case& entry : cases) {
        const std::optional<QJsonObject> object = BriefPrompt::answerObject(q(entry.answer), entry.maxBytes);
        if (!entry.object) {
            EXPECT_FALSE(object.has_value()) << entry.answer;
            continue;
        }
        // A fatal check, because the next line dereferences the object.
        ASSERT_TRUE(object.has_value()) << entry.answer;
        EXPECT_EQ(QJsonDocument(*object).toJson(QJsonDocument::Compact), QByteArray(entry.object)) << entry.answer;
    }
    // Here the outermost braces enclose the whole text, 4000 characters of bare nesting, and the
    // parse has to end in none.
    const QString deep = QString(2000, u'{') + QString(2000, u'}');
    EXPECT_FALSE(BriefPrompt::answerObject(deep).has_value());
}

TEST(BriefPrompt, transcriptIsTheHeadlineThenEachChapter)
{
    Brief brief = Brief::quiet(QString(), sampleDate(), sampleDate(), sampleDate());
    EXPECT_EQ(BriefPrompt::transcript(brief), QString());
    brief.chapters = {BriefChapter{sampleUuid(1), BriefChapter::Kind::topic, q("Title only"), QString(), {}}};
    // Without a headline or a body the title stands alone, with no empty lines left in their
    // place.
    EXPECT_EQ(BriefPrompt::transcript(brief), u"Title only");
    brief.headline = q("Two things need you.");
    brief.chapters.prepend(BriefChapter{sampleUuid(2), BriefChapter::Kind::needsAttention, q("Needs you"),
                                        q("Approve two."),
                                        {BriefItem{sampleUuid(3), q("The deploy."), {q("#1a2b3c4d")}},
                                         BriefItem{sampleUuid(4), q("The invoice."), {}}}});
    // Blocks are set apart by one empty line, while title, body and bulleted items within a
    // chapter take one line each. The item's token #1a2b3c4d is not written out.
    EXPECT_EQ(BriefPrompt::transcript(brief), q("Two things need you.\n\nNeeds you\nApprove two.\n\u2022 The deploy.\n"
                                               "\u2022 The invoice.\n\nTitle only"));
}

} // namespace
