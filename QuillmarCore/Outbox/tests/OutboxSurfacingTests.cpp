/*
 * Runs OutboxSurfacing over small made-up file listings and checks what it decides for them. A
 * listing and a context (ledger dates, titles already delivered inline, slot labels) go in, and
 * verdicts come out that show a file as a card, hold it back or ignore it. The first test pins
 * which rule wins when several fit, the second the order of the verdicts, the third how titles are
 * made from file stems. No file is read: name, size, date and regularity are plain values.
 */
#include "QuillmarCore/Outbox/OutboxSurfacing.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::outbox;
using namespace Qt::StringLiterals;

namespace {

using Hold = OutboxSurfacingDecision::Hold;
using Ignore = OutboxSurfacingDecision::Ignore;

// The date that listed files carry by default. The ledgers below use it as it is or shifted by one
// second, so a case differs from the next only in how the two dates compare.
const Date kSurfacingDate = Date::fromUnixSeconds(1'700'000'000);

// The defaults describe a small regular file, so a case spells out only the fact it is about.
// Folders are passed with size 0 and regular set to false.
OutboxFileFacts surfacingFile(const QString& name, qint64 size = 10, bool regular = true, Date at = kSurfacingDate)
{
    return OutboxFileFacts{name, size, at, regular};
}

// Shortens the table rows. The type is the card's kind, markdown or html, and the title is the
// text expected after clean-up.
OutboxSurfacingDecision card(const QString& type, const QString& title)
{
    return OutboxSurfacingDecision::card(type, title);
}

// The decision for the first file, judged in the listing of all of them.
OutboxSurfacingDecision decisionFor(const QList<OutboxFileFacts>& listing, const OutboxSurfacing::Context& context)
{
    // Verdicts come back sorted by name, not in listing order, so the file is found by comparing
    // its facts. With data.md listed before data.json, the verdict for data.json comes first and
    // index 0 would be the wrong one.
    for (const OutboxSurfacingVerdict& verdict : OutboxSurfacing::evaluate(listing, context))
        if (verdict.file == listing.first())
            return verdict.decision;
    // ADD_FAILURE marks the test as failed but lets it go on. The fatal FAIL() cannot be used
    // here, because it returns without a value and this function must return a decision.
    ADD_FAILURE() << "no verdict for the file";
    return {};
}

} // namespace

TEST(OutboxSurfacing, EachFileMeetsTheFirstRuleThatApplies)
{
    OutboxSurfacing::Context none;
    OutboxSurfacing::Context seen;
    seen.ledger = {{u"notes.md"_s, kSurfacingDate}};
    OutboxSurfacing::Context seenEarlier;
    // One second to either side of the file's date. Only an equal date counts as unchanged: the
    // cases expect a card for the earlier ledger date and for the later one too.
    seenEarlier.ledger = {{u"notes.md"_s, kSurfacingDate.addingSeconds(-1)}};
    OutboxSurfacing::Context seenLater;
    seenLater.ledger = {{u"notes.md"_s, kSurfacingDate.addingSeconds(1)}};
    OutboxSurfacing::Context receiptSeen;
    receiptSeen.ledger = {{u"knowledge-metrics.json"_s, kSurfacingDate}};
    OutboxSurfacing::Context summaryInline;
    // The key is the lower-cased title and the value the length of the inline text. A file is held
    // up to four times that length: with 100, size 400 is held and 401 becomes a card.
    summaryInline.inlineTitles = {{u"summary"_s, 100}};
    OutboxSurfacing::Context slots;
    slots.slotLabels = {{u"final_report"_s, u"Final \"draft\" <v2>"_s}};
    OutboxSurfacing::Context slotInline = slots;
    // The key is the label lower-cased but with its quotes and angle brackets kept, since the
    // inline test uses the raw label. The length 10 allows sizes up to 40, which is the size the
    // case uses.
    slotInline.inlineTitles = {{u"final \"draft\" <v2>"_s, 10}};

    // Several rows fit two rules at once and so fix their order. A receipt that is a folder is
    // ignored as a receipt, not as a folder, and a JSON file of 300'000 beside its Markdown twin
    // is held as a machine copy, not as too large. The twin counts even when it is itself a
    // folder, too large or unchanged. The size cap is inclusive: 262'144 (256 * 1024) passes and
    // one more is held.
    const struct {
        const char* label;
        QList<OutboxFileFacts> listing;
        // A reference, so the contexts above must outlive the table. A new one has to be a named
        // local too, not a temporary.
        const OutboxSurfacing::Context& context;
        OutboxSurfacingDecision decision;
    } cases[] = {
        {"receipt", {surfacingFile(u"knowledge-metrics.json"_s)}, none, OutboxSurfacingDecision::ignore(Ignore::reservedReceipt)},
        {"receipt folder", {surfacingFile(u"knowledge-metrics.json"_s, 0, false)}, none,
         OutboxSurfacingDecision::ignore(Ignore::reservedReceipt)},
        {"receipt unchanged", {surfacingFile(u"knowledge-metrics.json"_s)}, receiptSeen,
         OutboxSurfacingDecision::ignore(Ignore::reservedReceipt)},
        {"receipt of other case", {surfacingFile(u"Knowledge-Metrics.json"_s)}, none, card(u"markdown"_s, u"Knowledge Metrics"_s)},
        {"folder notes.md", {surfacingFile(u"notes.md"_s, 0, false)}, none, OutboxSurfacingDecision::ignore(Ignore::notARegularFile)},
        {"ledger date equal", {surfacingFile(u"notes.md"_s)}, seen, OutboxSurfacingDecision::ignore(Ignore::unchangedSinceLastScan)},
        {"ledger date earlier", {surfacingFile(u"notes.md"_s)}, seenEarlier, card(u"markdown"_s, u"Notes"_s)},
        {"ledger date later", {surfacingFile(u"notes.md"_s)}, seenLater, card(u"markdown"_s, u"Notes"_s)},
        {"pdf", {surfacingFile(u"report.pdf"_s)}, none, OutboxSurfacingDecision::ignore(Ignore::unsupportedExtension)},
        {"png", {surfacingFile(u"image.png"_s)}, none, OutboxSurfacingDecision::ignore(Ignore::unsupportedExtension)},
        {"no extension", {surfacingFile(u"README"_s)}, none, OutboxSurfacingDecision::ignore(Ignore::unsupportedExtension)},
        {"README.TXT", {surfacingFile(u"README.TXT"_s)}, none, card(u"markdown"_s, u"README"_s)},
        {"page.HTM", {surfacingFile(u"page.HTM"_s)}, none, card(u"html"_s, u"Page"_s)},
        {"json beside md", {surfacingFile(u"data.json"_s), surfacingFile(u"data.md"_s)}, none,
         OutboxSurfacingDecision::hold(Hold::machineCopy)},
        {"twin unchanged", {surfacingFile(u"data.json"_s), surfacingFile(u"data.md"_s)}, seen,
         OutboxSurfacingDecision::hold(Hold::machineCopy)},
        {"twin a folder", {surfacingFile(u"data.json"_s), surfacingFile(u"data.md"_s, 0, false)}, none,
         OutboxSurfacingDecision::hold(Hold::machineCopy)},
        {"twin too large", {surfacingFile(u"data.json"_s), surfacingFile(u"data.md"_s, 300'000)}, none,
         OutboxSurfacingDecision::hold(Hold::machineCopy)},
        {"Data.CSV beside data.Html", {surfacingFile(u"Data.CSV"_s), surfacingFile(u"data.Html"_s)}, none,
         OutboxSurfacingDecision::hold(Hold::machineCopy)},
        {"json alone", {surfacingFile(u"data.json"_s)}, none, card(u"markdown"_s, u"Data"_s)},
        {"md beside json", {surfacingFile(u"data.md"_s), surfacingFile(u"data.json"_s)}, none, card(u"markdown"_s, u"Data"_s)},
        {"machine copy too large", {surfacingFile(u"data.json"_s, 300'000), surfacingFile(u"data.md"_s)}, none,
         OutboxSurfacingDecision::hold(Hold::machineCopy)},
        {"machine copy inline", {surfacingFile(u"summary.json"_s, 10), surfacingFile(u"summary.md"_s)}, summaryInline,
         OutboxSurfacingDecision::hold(Hold::machineCopy)},
        {"inline at 400", {surfacingFile(u"summary.md"_s, 400)}, summaryInline, OutboxSurfacingDecision::hold(Hold::alreadyInline)},
        {"inline at 401", {surfacingFile(u"summary.md"_s, 401)}, summaryInline, card(u"markdown"_s, u"Summary"_s)},
        {"inline by lower-cased title", {surfacingFile(u"SUMMARY.md"_s, 400)}, summaryInline,
         OutboxSurfacingDecision::hold(Hold::alreadyInline)},
        {"at the cap", {surfacingFile(u"big.md"_s, 262'144)}, none, card(u"markdown"_s, u"Big"_s)},
        {"past the cap", {surfacingFile(u"big.md"_s, 262'145)}, none, OutboxSurfacingDecision::hold(Hold::tooLarge)},
        {"slot label sanitized on the card", {surfacingFile(u"Final_Report.md"_s)}, slots,
         card(u"markdown"_s, u"Final 'draft' (v2)"_s)},
        {"slot label unsanitized for the inline test", {surfacingFile(u"Final_Report.md"_s, 40)}, slotInline,
         OutboxSurfacingDecision::hold(Hold::alreadyInline)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decisionFor(c.listing, c.context), c.decision);
    }
}

TEST(OutboxSurfacing, VerdictsComeOrderedByNameOnePerFileDuplicatesKept)
{
    // Unsorted on purpose, with a.md twice. The sizes 5 and 7 tell the two apart once they are
    // sorted.
    const QList<OutboxFileFacts> listing{surfacingFile(u"b.md"_s), surfacingFile(u"\u00E9t\u00E9.md"_s),
                                         surfacingFile(u"a.md"_s, 5), surfacingFile(u"B.md"_s),
                                         surfacingFile(u"a.md"_s, 7), surfacingFile(u"\U0001F4C4.md"_s),
                                         surfacingFile(u"\uFB01le.md"_s)};
    QStringList names;
    QList<qint64> sizes;
    for (const OutboxSurfacingVerdict& verdict : OutboxSurfacing::evaluate(listing, {})) {
        names.append(verdict.file.name);
        sizes.append(verdict.file.size);
    }
    // By scalar value: U+FB01 before U+1F4C4, though UTF-16 puts the surrogates first.
    EXPECT_EQ(names, (QStringList{u"B.md"_s, u"a.md"_s, u"a.md"_s, u"b.md"_s, u"\u00E9t\u00E9.md"_s, u"\uFB01le.md"_s,
                                  u"\U0001F4C4.md"_s}));
    // B.md sorts first because upper-case letters come before lower-case ones, so the two a.md
    // entries sit at positions 1 and 2. They keep the order in which they were listed.
    EXPECT_EQ(sizes.mid(1, 2), (QList<qint64>{5, 7}));
    EXPECT_TRUE(OutboxSurfacing::evaluate({}, {}).isEmpty());
}

TEST(OutboxSurfacing, HumanizedTitles)
{
    // Hyphens, underscores and runs of spaces become one space, and each word gets a capital. A
    // stem of separators only, such as "--", has no words left and is returned as it was. The last
    // row needs work by code point: U+10428 takes two UTF-16 units, and upper-casing one unit
    // alone would leave it unchanged.
    const struct {
        QString stem;
        QString title;
    } cases[] = {
        {u"quarterly-report_v2"_s, u"Quarterly Report V2"_s},
        {u"q3  summary"_s, u"Q3 Summary"_s},
        {u"--"_s, u"--"_s},
        {u""_s, u""_s},
        {u"a<b>"_s, u"A(b)"_s},
        {u"say \"hi\""_s, u"Say 'hi'"_s},
        // Full upper-casing of the first character may give two.
        {u"\u00DFtra\u00DFe"_s, u"SStra\u00DFe"_s},
        {u"\U00010428x"_s, u"\U00010400x"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem.toStdString());
        EXPECT_EQ(OutboxSurfacing::humanizedTitle(c.stem), c.title);
    }
    // The label is found under the lower-cased stem and returned with its angle brackets.
    // Replacing them happens only for the card, as the slot cases of the first test show.
    EXPECT_EQ(OutboxSurfacing::title(u"Final_Report"_s, {{u"final_report"_s, u"The <final>"_s}}), u"The <final>"_s);
}
