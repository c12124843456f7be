// The fact pack builder: the budget walk over its ten sections, the reference tokens and the
// window of events.

#include "models/Brief/FactPack.h"
#include "models/Brief/FactPackRules.h"

#include "FactPackFixture.h"
#include "QtPrinters.h"
#include "TestText.h"

#include "models/Coding/Text.h"

#include <gtest/gtest.h>

namespace quillmar::tests::factpack {
namespace {

// The pointer leads into the pack's own list, so the pack must outlive it and stay unchanged; a
// temporary pack must not be passed. An unknown title gives nullptr.
const FactPack::Section* sectionTitled(const FactPack& pack, const QString& title)
{
    for (const FactPack::Section& section : pack.sections) {
        if (section.title == title)
            return &section;
    }
    return nullptr;
}

QStringList tokens(const FactPack& pack)
{
    QStringList all;
    for (const FactPack::Reference& reference : pack.references)
        all.append(reference.token + u' ' + reference.label);
    return all;
}

// A fleet that fills every section.
FactPack::Input fleet()
{
    FactPack::Input input = emptyInput();
    input.workers = {worker(q("Ada"), WorkerStatus::waitingApproval, 1), worker(q("Bo"), WorkerStatus::working, 2),
                     worker(q("Cy"), WorkerStatus::error, 3)};
    input.sessions = {session(q("Launch"), WorkSessionStatus::active, 20)};
    input.tasks = {task(q("Ship"), WorkTaskStatus::running, 30), task(q("Wait"), WorkTaskStatus::waiting, 31),
                   task(q("Broke"), WorkTaskStatus::failed, 32),
                   task(q("Soon"), WorkTaskStatus::queued, 33, kNow, at(kNow.addingSeconds(3600)))};
    // The link is set after both lists are filled, because the id has to be read from the session
    // that was built.
    input.tasks[0].sessionID = input.sessions[0].id;
    // The first argument is the worker's number, so this event belongs to Bo, who was built with 2
    // above.
    input.events = {event(2, WorkerEventKind::paused(), minutesAgo(5))};
    input.solutions = {{q("s1"), q("Reports"), {q("daily")}}};
    input.memoryFacts = {q("prefers short answers")};
    return input;
}

TEST(FactPackBuild, aBudgetBelowTheFirstHeaderGivesNothing)
{
    // The locale object has a name so that it lasts until the end of the test. The expected lines
    // contain dates in English form, and an unnamed object would be gone before the pack is built.
    const EnglishLocale english;
    // The header of the first section needs 3 + 3 + 1 characters and 26 are held back for its
    // foot, 33 in all. A budget of 32 is the largest that still gives nothing.
    for (const qint64 budget : {qint64(-1), qint64(0), qint64(32)}) {
        const FactPack pack = FactPack::build(fleet(), FactPack::Window::last24Hours(), budget);
        EXPECT_TRUE(pack.sections.isEmpty()) << budget;
        EXPECT_TRUE(pack.references.isEmpty()) << budget;
        EXPECT_TRUE(pack.truncated) << budget;
        // The window is set even when no section fits, so a reader of an empty pack still knows
        // which period was asked for.
        EXPECT_EQ(pack.window, FactPack::Window::last24Hours());
    }
    // 33 = "## " + "NOW" + the line break + the room for the foot: a header and no line.
    const FactPack pack = FactPack::build(fleet(), FactPack::Window::last24Hours(), 33);
    ASSERT_EQ(pack.sections.size(), 1);
    EXPECT_TRUE(pack.sections[0].lines.isEmpty());
    // Lines that find no room are counted as omitted. With this fleet the first section has six,
    // and all of them are left out.
    EXPECT_EQ(pack.sections[0].omitted, 6);
    EXPECT_TRUE(pack.truncated);
}

TEST(FactPackBuild, aShorterLaterLineIsStillTried)
{
    const EnglishLocale english;
    // The label of 100 characters makes one line of the first section too long for the budget. The
    // builder has to leave out that line and go on to the shorter one after it.
    const FactPack::Window wide{24, QString(100, u'x')};
    const QString time = q("- time: Mar 2, 2026, 10:30\u202fAM (Europe/Berlin)");
    const QString link = q("- computer link: not connected right now");
    // The 33 covers the header and the room for the foot. The 1 is the line break between the two
    // lines, so the budget fits exactly both of them and nothing more.
    const qint64 budget = 33 + text::characterCount(time) + 1 + text::characterCount(link);
    const FactPack pack = FactPack::build(emptyInput(), wide, budget);
    ASSERT_EQ(pack.sections.size(), 1);
    EXPECT_EQ(pack.sections[0].lines, (QStringList{time, link}));
    EXPECT_EQ(pack.sections[0].omitted, 1);
    EXPECT_TRUE(pack.truncated);
    EXPECT_LE(text::characterCount(pack.text()), budget);
}

TEST(FactPackBuild, everyBudgetKeepsAPrefixOfSectionsWithinTheBudget)
{
    const EnglishLocale english;
    const FactPack::Input input = fleet();
    const FactPack whole = FactPack::build(input, FactPack::Window::last24Hours(), 1'000'000);
    ASSERT_EQ(whole.sections.size(), 10);
    EXPECT_FALSE(whole.truncated);
    const qint64 full = text::characterCount(whole.text());
    // Each budget is tried one by one, so every point at which a line or a header starts to fit is
    // crossed. The range runs 300 past the full length because up to 260 more characters are
    // needed before nothing is left out.
    for (qint64 budget = 0; budget <= full + 300; ++budget) {
        const FactPack pack = FactPack::build(input, FactPack::Window::last24Hours(), budget);
        ASSERT_LE(pack.sections.size(), whole.sections.size());
        bool nothingAndCount = false;
        for (qsizetype i = 0; i < pack.sections.size(); ++i) {
            const FactPack::Section& kept = pack.sections[i];
            const FactPack::Section& all = whole.sections[i];
            ASSERT_EQ(kept.title, all.title);
            // A section's own omissions add up with those made by the budget. If the whole pack
            // keeps 4 lines with none omitted and this one keeps 1, the count must be 3, so no
            // line disappears without being counted.
            ASSERT_EQ(kept.omitted, all.omitted + all.lines.size() - kept.lines.size()) << budget;
            // Marks a section that has a header and a count but no lines. The length of the text
            // is checked against the budget just for packs without such a section.
            nothingAndCount = nothingAndCount || (kept.lines.isEmpty() && kept.omitted > 0);
        }
        if (!nothingAndCount) {
            ASSERT_LE(text::characterCount(pack.text()), budget);
        }
        // Because the whole pack is not truncated, the flag must be set exactly when something
        // differs from it, including at budgets a little above the full length.
        ASSERT_EQ(pack.truncated, pack != whole) << budget;
        for (const FactPack::Reference& reference : pack.references)
            ASSERT_TRUE(pack.text().contains(reference.token));
    }
    // With the room held for each section's foot line, the whole pack comes back.
    EXPECT_EQ(FactPack::build(input, FactPack::Window::last24Hours(), full + 10 * 26), whole);
}

TEST(FactPackBuild, aHeaderThatDoesNotFitEndsThePack)
{
    const EnglishLocale english;
    const FactPack whole = FactPack::build(fleet(), FactPack::Window::last24Hours(), 1'000'000);
    // Everything through "FAILURES" and its lines, then too little for the activity header
    // but enough for the shorter "OPEN WORK" header after it.
    qint64 budget = 0;
    for (qsizetype i = 0; i < 4; ++i) {
        const FactPack::Section& section = whole.sections[i];
        // The first header begins with 3 characters; later ones take 5, as two more separate them
        // from the section before. The title, one line break and the 26 for the foot follow.
        budget += (i == 0 ? 3 : 5) + text::characterCount(section.title) + 1 + 26;
        budget += text::characterCount(section.lines.join(u'\n'));
    }
    // This adds 5 + 9 + 1 + 26 = 41, the exact cost of the "OPEN WORK" header. The activity header
    // comes first and is longer, so it does not fit. The walk must stop there and not jump ahead,
    // or the pack would have a gap that no count reveals.
    budget += 5 + q("OPEN WORK").size() + 1 + 26;
    const FactPack pack = FactPack::build(fleet(), FactPack::Window::last24Hours(), budget);
    ASSERT_EQ(pack.sections.size(), 4);
    EXPECT_EQ(pack.sections.last().title, q("FAILURES"));
    EXPECT_TRUE(pack.truncated);
}

TEST(FactPackBuild, writersOwnOmissionsTruncateEvenUnderALargeBudget)
{
    const EnglishLocale english;
    FactPack::Input input = emptyInput();
    // The budget is far larger than the text, so it can't be what leaves out a line. The open work
    // section itself stops at twelve lines, and the thirteenth task must still be counted and set
    // the truncated flag.
    for (quint32 i = 0; i < 13; ++i)
        input.tasks.append(task(q("open ") + QString::number(i), WorkTaskStatus::queued, 100 + i, minutesAgo(i)));
    const FactPack pack = FactPack::build(input, FactPack::Window::last24Hours(), 1'000'000);
    // All ten sections appear although the input has nothing but tasks, so a section without data
    // still keeps its place.
    ASSERT_EQ(pack.sections.size(), 10);
    EXPECT_EQ(sectionTitled(pack, q("OPEN WORK"))->lines.size(), 12);
    EXPECT_EQ(sectionTitled(pack, q("OPEN WORK"))->omitted, 1);
    EXPECT_TRUE(pack.truncated);
    // The thirteenth task was never referenced.
    EXPECT_EQ(pack.references.size(), 12);
    EXPECT_FALSE(pack.text().contains(q("#0000010c")));
}

TEST(FactPackBuild, oneReferencePerTokenWhereFirstMentioned)
{
    const EnglishLocale english;
    FactPack::Input input = emptyInput();
    // Ada is blocked (NEEDS ATTENTION) and listed again under WORKERS; the two "Twin" workers
    // share their first eight digits, so the first one written owns the token.
    input.workers = {worker(q("Ada"), WorkerStatus::waitingClarification, 0xabcdef12),
                     worker(q("Twin B"), WorkerStatus::idle, 7, 2), worker(q("Twin A"), WorkerStatus::idle, 7, 1)};
    const FactPack pack = FactPack::build(input, FactPack::Window::last24Hours(), 1'000'000);
    // References stand in the order of first mention. Ada appears once although two sections name
    // her, and Twin A comes before Twin B because its line is written first, against the order of
    // the input.
    EXPECT_EQ(tokens(pack), (QStringList{q("#abcdef12 Ada"), q("#00000007 Twin A")}));
    // The token uses the first eight digits in lower case, while the id keeps the full UUID in
    // upper case. The two can't be compared directly.
    EXPECT_EQ(pack.references[0].id, q("ABCDEF12-0000-4000-8000-000000000000"));
    EXPECT_EQ(pack.references[0].kind, FactPack::Reference::Kind::worker);
    EXPECT_EQ(pack.references[1].id, q("00000007-0000-4000-8000-000000000001"));
    // Both twins print the same token, but it resolves to Twin A. The line of Twin B stays in the
    // text without a reference of its own.
    EXPECT_EQ(sectionTitled(pack, q("WORKERS"))->lines,
              (QStringList{q("- Ada #abcdef12 \u2014 waitingClarification, runtime claude"),
                           q("- Twin A #00000007 \u2014 idle, runtime claude"),
                           q("- Twin B #00000007 \u2014 idle, runtime claude")}));
}

TEST(FactPackBuild, aCutLineDropsItsReference)
{
    const EnglishLocale english;
    FactPack::Input input = emptyInput();
    // The title alone has 300 characters. With the first section and the space held for feet taken
    // off the 400, its line can't fit, while the short header above it still does.
    input.tasks = {task(QString(300, u'w'), WorkTaskStatus::waiting, 0x5151)};
    const FactPack whole = FactPack::build(input, FactPack::Window::last24Hours(), 1'000'000);
    // Room for the headers of the first sections, not for the waiting task's long line.
    const FactPack pack = FactPack::build(input, FactPack::Window::last24Hours(), 400);
    ASSERT_GE(pack.sections.size(), 2);
    EXPECT_EQ(pack.sections[1].omitted, 1);
    EXPECT_TRUE(pack.truncated);
    EXPECT_FALSE(pack.text().contains(q("#00005151")));
    // A reference is kept only with a line that mentions it. Otherwise the list would offer a
    // token that the text does not contain; the whole pack shows that the reference exists once
    // its line fits.
    EXPECT_TRUE(pack.references.isEmpty());
    EXPECT_EQ(whole.references.size(), 1);
}

TEST(FactPackBuild, theWindowHoldsBothBoundsOnly)
{
    const EnglishLocale english;
    FactPack::Input input = emptyInput();
    input.workers = {worker(q("Ada"), WorkerStatus::idle, 1)};
    const FactPack::Window window = FactPack::Window::last12Hours();
    const Date start = kNow.addingSeconds(-12 * 3600);
    // The first two events lie exactly on the bounds, twelve hours ago and now, and both count.
    // The other two miss by one second on either side and must be dropped.
    input.events = {event(1, WorkerEventKind::paused(), start), event(1, WorkerEventKind::resumed(), kNow),
                    event(1, WorkerEventKind::paused(), start.addingSeconds(-1)),
                    event(1, WorkerEventKind::paused(), kNow.addingSeconds(1))};
    const FactPack pack = FactPack::build(input, window, 1'000'000);
    const FactPack::Section* activity = sectionTitled(pack, q("ACTIVITY IN THE LAST 12 HOURS"));
    ASSERT_NE(activity, nullptr);
    // The events went in oldest first and come out newest first. The name Ada is found through the
    // worker number 1, which the events share with her.
    EXPECT_EQ(activity->lines, (QStringList{q("- Mar 2, 2026, 10:30\u202fAM Ada resumed #00000001"),
                                            q("- Mar 1, 2026, 10:30\u202fPM Ada paused #00000001")}));
    // Events outside the window are not part of the section at all, so they don't count as omitted
    // and would not make the pack look cut.
    EXPECT_EQ(activity->omitted, 0);
}

} // namespace
} // namespace quillmar::tests::factpack
