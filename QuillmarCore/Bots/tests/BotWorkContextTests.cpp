/*
 * Checks how a worker's session, runs, files and last words are rendered into one text block
 * within a budget of characters. The block opens with a header, further sections follow as far as
 * they fit, and a flag reports that something was dropped or cut. Rendering goes through one
 * helper with a fixed time zone and locale. The budgets at the edges are worked out from the
 * expected texts or from a listing rendered first, so they follow changes in the wording. The
 * remaining tests cover which file to load next, the line for a single run, and when an input
 * counts as empty.
 */
#include "QuillmarCore/Bots/BotWorkContext.h"

#include "BotsGolden.h"
#include "models/Coding/Text.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillmar::bots {

namespace BotWorkContext {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Rendering; in the unnamed namespace below it would not be found.
void PrintTo(const Rendering& rendering, std::ostream* out)
{
    *out << (rendering.truncated ? "truncated " : "whole ") << '"' << rendering.text.toStdString() << '"';
}
} // namespace BotWorkContext

namespace {

using BotWorkContext::Document;
using BotWorkContext::Input;
using BotWorkContext::Rendering;
using WorkRun = BotWorkContext::Run;

// Dates and numbers are written in this zone and locale. Taking them from the system would make
// the expected texts differ between machines.
const BotWorkContext::TimeStyle kStyle{QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)};
// 2026-03-02 10:30, 2026-03-01 08:05 and 2026-02-27 17:45 UTC.
const Date kMonday = Date::fromUnixSeconds(1772447400);
const Date kSunday = Date::fromUnixSeconds(1772352300);
const Date kFriday = Date::fromUnixSeconds(1772214300);
const QString kHeader = BotWorkContext::kHeader.toString();

Rendering renderedInUtc(const Input& input, qsizetype budget)
{
    return BotWorkContext::render(input, budget, kStyle);
}

TEST(BotWorkContext, RendersTheGoldenBlockWithoutControlCharactersFromTheWorker)
{
    // One run has a note and a time and the other has neither, and one file has been read and the
    // other not, so both forms of each line are rendered.
    Input input;
    input.sessionName = QStringLiteral("Office backups");
    input.activity = QStringLiteral("copying the NAS");
    input.runs = {
        WorkRun{QStringLiteral("Nightly backup"), QStringLiteral("succeeded"), QStringLiteral("41 GB copied"), kMonday},
        WorkRun{QStringLiteral("Disk check"), QStringLiteral("failed"), QString(), std::nullopt},
    };
    // The body holds a CR LF, a bell character and a tab. The second file name holds a
    // right-to-left override, which would reorder how the text after it is displayed.
    input.documents = {
        Document{QStringLiteral("reports/REPORT.MD"), 12'000, kSunday,
                 QStringLiteral("# Backups\r\nAll\u0007 good.\t\u2705")},
        Document{QStringLiteral("disk\u202E.pdf"), 1'500'000, kMonday, std::nullopt},
    };
    // QStringLiteral takes its length from the array, so the null character stays inside the
    // string and the words after it still reach the renderer.
    input.transcriptTail = {QStringLiteral("Copied the \u202Eshares\u202C."), QStringLiteral("Done\u0000 for\ntoday.")};
    const Rendering rendered = renderedInUtc(input, 4000);
    EXPECT_EQ(rendered.text, golden("work-context.txt"));
    EXPECT_FALSE(rendered.truncated);
}

TEST(BotWorkContext, SectionsFitTheBudgetOrAreDroppedWhileLaterOnesMayStay)
{
    Input transcriptOnly;
    transcriptOnly.transcriptTail = {QStringLiteral("All done.")};
    // The leading line break, together with the one that joins the section to the text before it,
    // makes the blank line between them.
    const QString workerSection = QStringLiteral("\nWHAT YOUR WORKER SAID:\n- All done.");

    Input activityOnly;
    activityOnly.activity = QStringLiteral("copying");

    Input sessionOnly;
    sessionOnly.sessionName = QStringLiteral("Office");
    // An empty activity is present, unlike one that was never set, so the session line still ends
    // with its dash.
    sessionOnly.activity = QString();

    Input longRuns = transcriptOnly;
    longRuns.runs = {WorkRun{QStringLiteral("Audit"), QStringLiteral("done"), QStringLiteral("x").repeated(500), {}}};

    // The 1 is the line break that joins the section to the header. size() counts UTF-16 units
    // while the budget counts characters, so the sum is right only while the header has one unit
    // per character.
    const qsizetype fits = kHeader.size() + workerSection.size() + 1;
    // A section that does not fit is left out whole, and the next one is still tried: at budget
    // 200 the run with its 500-character note falls out and the worker section goes in. The header
    // is exempt, so a budget of 10 still gives all of it, marked as truncated. A budget of 0 or
    // less, or an input with only an activity, gives an empty rendering without even the header.
    const struct {
        const char* name;
        Input input;
        qsizetype budget;
        Rendering expected;
    } cases[] = {
        {"only transcript lines", transcriptOnly, 1000, {kHeader + u'\n' + workerSection, false}},
        {"exactly the room for the worker section", transcriptOnly, fits, {kHeader + u'\n' + workerSection, false}},
        {"one short of it", transcriptOnly, fits - 1, {kHeader, true}},
        {"only an activity", activityOnly, 1000, {}},
        {"budget 0", transcriptOnly, 0, {}},
        {"negative budget", transcriptOnly, -1, {}},
        {"room for the header only", sessionOnly, 66, {kHeader, true}},
        {"less than the header", sessionOnly, 10, {kHeader, true}},
        {"an empty activity keeps its separator", sessionOnly, 1000,
         {kHeader + QStringLiteral("\n\nSESSION: Office \u2014 "), false}},
        {"runs too long, the worker section kept", longRuns, 200, {kHeader + u'\n' + workerSection, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderedInUtc(c.input, c.budget), c.expected);
    }
}

TEST(BotWorkContext, TheNewestReadFileIsShownInFullOrCutToTheRoomLeft)
{
    // "\nnotes.md, in full:\n" is 20 characters and the cut marker 63; with the line break that
    // joins the section, a budget of `used` + 84 + room leaves `room` characters for the body.
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
    const auto withBody = [](qsizetype characters, const QString& piece) {
        Input input;
        input.documents = {Document{QStringLiteral("notes.md"), 12'000, kMonday, piece.repeated(characters)}};
        return input;
    };
    // This file has the same name, size and date as those in the table, so its rendering is the
    // text that stands before the body in each row.
    Input unread = withBody(0, QString());
    unread.documents.first().body = std::nullopt;
    const Rendering listing = renderedInUtc(unread, 1000);
    // If the listing itself were cut, `used` would be wrong and so would every budget below.
    ASSERT_FALSE(listing.truncated);
    const qsizetype used = text::characterCount(listing.text);
    const QString heading = QStringLiteral("\n\nnotes.md, in full:\n");
    const QString marker = BotWorkContext::kCutMarker.toString();

    // With room 201 the budget leaves 285 characters after the listing. A body of 264 takes 1 + 20
    // + 264 = 285 and needs no marker; one of 265 is cut to 201, and 1 + 20 + 201 + 63 is 285
    // again. At room 200 even a body of 5 is left out, so the room has to exceed 200 whatever the
    // length of the file.
    const struct {
        const char* name;
        qsizetype room;
        qsizetype bodyCharacters;
        Rendering expected;
    } cases[] = {
        {"room + 63 is shown whole", 201, 264, {listing.text + heading + thumb.repeated(264), false}},
        {"one more is cut to the room", 201, 265, {listing.text + heading + thumb.repeated(201) + marker, true}},
        {"room 201 shows a short file", 201, 5, {listing.text + heading + thumb.repeated(5), false}},
        {"room 200 shows none", 200, 5, {listing.text, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderedInUtc(withBody(c.bodyCharacters, thumb), used + 84 + c.room), c.expected);
    }
}

TEST(BotWorkContext, TheFullFileIsTheNewestWithABodyTheEarlierOnEqualTimes)
{
    // empty.md is as new as any, but nothing is left of its body once control characters are
    // removed, and unread.md has no body at all. Of the two files from Sunday the earlier in the
    // list wins.
    Input input;
    input.documents = {
        Document{QStringLiteral("empty.md"), 10, kMonday, QStringLiteral("\u0000\u202E")},
        Document{QStringLiteral("first.md"), 10, kSunday, QStringLiteral("first body")},
        Document{QStringLiteral("second.md"), 10, kSunday, QStringLiteral("second body")},
        Document{QStringLiteral("older.md"), 10, kFriday, QStringLiteral("older body")},
        Document{QStringLiteral("unread.md"), 10, kMonday, std::nullopt},
    };
    const QString text = renderedInUtc(input, 4000).text;
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nfirst.md, in full:\nfirst body"))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("in full")), 1);
}

TEST(BotWorkContext, TheFileToLoadIsTheNewestUnreadTextWithinTheSize)
{
    const auto unread = [](const char* name, std::int64_t bytes, Date at) {
        return Document{QString::fromUtf8(name), bytes, at, std::nullopt};
    };
    // The size limit is 100 bytes and includes 100 itself. A file counts as text by the extension
    // of its last path component, in either case, so the dot in the folder of "md.d/notes" does
    // not help. A body that is set but empty still means the file was read.
    const struct {
        const char* name;
        QList<Document> documents;
        std::optional<QString> chosen;
    } cases[] = {
        {"equal times: the earlier",
         {unread("a.txt", 10, kSunday), unread("b.txt", 10, kSunday), unread("old.txt", 10, kFriday)},
         QStringLiteral("a.txt")},
        {"the newest", {unread("a.csv", 10, kFriday), unread("b.log", 10, kMonday)}, QStringLiteral("b.log")},
        {"a read one is never chosen",
         {Document{QStringLiteral("read.md"), 10, kMonday, QString()}, unread("old.md", 10, kFriday)},
         QStringLiteral("old.md")},
        {"capitals in the extension", {unread("out/REPORT.MD", 100, kMonday)}, QStringLiteral("out/REPORT.MD")},
        {"exactly the size", {unread("big.json", 100, kMonday)}, QStringLiteral("big.json")},
        {"over the size", {unread("big.json", 101, kMonday)}, std::nullopt},
        {"not text", {unread("report.pdf", 10, kMonday), unread("notes", 10, kMonday), unread("md.d/notes", 10, kMonday)},
         std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Document> chosen = BotWorkContext::documentToLoad(c.documents, 100);
        // Only the name is compared, so the table need not repeat whole documents.
        EXPECT_EQ(chosen ? std::optional<QString>(chosen->filename) : std::nullopt, c.chosen);
    }
}

TEST(BotWorkContext, ARunLineShowsTheTimeAndANoteOnlyWhenThereAreSome)
{
    const auto line = [](const char* status, std::optional<QString> note, std::optional<Date> at) {
        return BotWorkContext::runLine(WorkRun{QStringLiteral("Scan"), QString::fromUtf8(status), std::move(note), at},
                                       kStyle);
    };
    EXPECT_EQ(line("ok", QString(), std::nullopt), QStringLiteral("- Scan: ok"));
    EXPECT_EQ(line("ok", std::nullopt, std::nullopt), QStringLiteral("- Scan: ok"));
    // A note of control characters alone is empty after cleaning, so its dash must go as well.
    EXPECT_EQ(line("ok", QStringLiteral("\u0007\u202E"), std::nullopt), QStringLiteral("- Scan: ok"));
    // 17:45 UTC becomes 5:45 PM, with the narrow no-break space that the locale data puts before
    // PM.
    EXPECT_EQ(line("failed", QStringLiteral("disk full"), kFriday),
              QStringLiteral("- Scan: failed (Feb 27, 2026, 5:45\u202FPM) \u2014 disk full"));
}

TEST(BotWorkContext, AnActivityAloneIsAnEmptyInput)
{
    Input input;
    EXPECT_TRUE(input.isEmpty());
    // An activity only qualifies a session, so it does not make an input worth rendering. A
    // session name does, even an empty one, because what counts is that it is set.
    input.activity = QStringLiteral("copying");
    EXPECT_TRUE(input.isEmpty());
    input.sessionName = QString();
    EXPECT_FALSE(input.isEmpty());
}

} // namespace
} // namespace quillmar::bots
