// The memory file: which sections it has, how the budget is shared between them, what of a
// notebook is shown under a heading, and the instruction sentences.

#include "models/Knowledge/MemoryWake.h"

#include "models/Coding/Text.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using namespace Qt::StringLiterals;
namespace wake = MemoryWake;

// The scope picks the heading: the tests below expect a solution's notes under "About this kind of
// work" and a session's under "About this case".
const MemoryScope kSolution = MemoryScope::solution(u"sol"_s);
const MemoryScope kSession = MemoryScope::session(u"S1"_s);

// A notebook of one long fact line, `characters` long after its bullet.
QString longNotebook(const QString& letter, qsizetype characters)
{
    // The "# Memory" line is dropped when the body is rendered, so what counts against the budget
    // is the bullet, its space and the letters. The repeats expected below are therefore two less
    // than a section's share.
    return u"# Memory\n\n- "_s + letter.repeated(characters);
}

TEST(MemoryWake, TheHeaderSaysWhoWroteTheFileAndTheFileIsNoneWithoutNotes)
{
    EXPECT_EQ(text::characterCount(wake::header()), 352);
    EXPECT_TRUE(wake::header().startsWith(u"# Quillmar Memory\n\n> Written by Quillmar "_s));
    EXPECT_TRUE(wake::header().endsWith(u"mounted READ-ONLY at /app/memory; it is not part of /app/inbox, and "
                                        u"nothing in it came from a document you are being asked to process."_s));
    EXPECT_EQ(wake::render({}), std::nullopt);
    EXPECT_EQ(wake::render({{kSolution, u" \n\t"_s}, {kSession, QString()}}), std::nullopt);
}

TEST(MemoryWake, OneSolutionSectionReadsAsTheHeaderItsHeadingAndItsNotes)
{
    const std::optional<QString> file =
        wake::render({{kSession, u"\n"_s}, {kSolution, u"\n# Memory\n\n- (2025-03-02) Prefers tea\n"_s}});
    EXPECT_EQ(file, wake::header() + u"\n\n## About this kind of work\n- (2025-03-02) Prefers tea\n"_s);
}

TEST(MemoryWake, TheBudgetIsSharedEquallyBetweenTheSections)
{
    // One section: 2000 - (353 + 28 + 1) = 1618 characters of body; the cut ends mid-line.
    const std::optional<QString> one = wake::render({{kSolution, longNotebook(u"a"_s, 3000)}});
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, wake::header() + u"\n\n## About this kind of work\n- "_s + u"a"_s.repeated(1616) + u'\n');
    // 352 for the header, 28 for the heading with its two line feeds, 1 line feed, 1618 of body
    // and 1 closing line feed make exactly 2000.
    EXPECT_EQ(text::characterCount(*one), 2000);

    // Two sections: (2000 - (353 + 28 + 20 + 2)) / 2 = 798 each, counted in user-perceived
    // characters.
    const std::optional<QString> two =
        wake::render({{kSolution, longNotebook(u"e\u0301"_s, 900)}, {kSession, longNotebook(u"b"_s, 900)}});
    ASSERT_TRUE(two);
    // 2000 - 403 leaves 1597, and the division drops the odd character, so each body gets 798: the
    // bullet, a space and 796 letters. The accented letter is two UTF-16 units but one character,
    // so a count by code units would cut the first section far shorter.
    EXPECT_EQ(*two, wake::header() + u"\n\n## About this kind of work\n- "_s + u"e\u0301"_s.repeated(796)
                        + u"\n\n## About this case\n- "_s + u"b"_s.repeated(796) + u'\n');
}

TEST(MemoryWake, LongHeadingsLeaveEachBodyItsSmallShare)
{
    // Headings longer than the budget: 200 characters shared, at least one each.
    const QString name = u"n"_s.repeated(2000);
    const std::optional<QString> few =
        wake::render({{MemoryScope::shared(u"a"_s, name), u"- xyz"_s}, {kSession, longNotebook(u"c"_s, 300)}});
    ASSERT_TRUE(few);
    // Half of the 200 is 100 characters, which leaves 98 letters after the bullet and its space.
    EXPECT_TRUE(few->endsWith(u"## About this case\n- "_s + u"c"_s.repeated(98) + u'\n'));

    QList<wake::Section> many;
    // With 201 sections, 200 / 201 rounds down to 0, so the minimum of one applies and just the
    // "-" of each body remains.
    for (int n = 0; n < 201; ++n)
        many.append({kSession, u"- abc"_s});
    const std::optional<QString> crowded = wake::render(many);
    ASSERT_TRUE(crowded);
    EXPECT_EQ(crowded->count(u"\n## About this case\n-\n"_s), 201);
}

TEST(MemoryWake, WhatANotebookShowsUnderItsHeading)
{
    struct Case {
        const char* name;
        QString notebook;
        QString body;
    };
    // Dropping stops at the first line that is neither blank nor a heading, and the text from
    // there on stays as it is, later headings included. The prose case shows that this line need
    // not be a bullet.
    const QList<Case> cases{
        {"own header dropped", u"# Memory\n\n- (2025-03-02) Tea"_s, u"- (2025-03-02) Tea"_s},
        {"headings above the first note dropped, later ones kept", u"  # Memory\n \t\n## Work\n- a\n\n## Home\n- b"_s,
         u"- a\n\n## Home\n- b"_s},
        {"headings only", u"# Memory\n\n## Work"_s, QString()},
        {"prose first", u"Notes\n# Later"_s, u"Notes\n# Later"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wake::renderBody(c.notebook), c.body);
    }
    // A notebook of headings is not blank: its heading is written over an empty body.
    EXPECT_EQ(wake::render({{kSession, u"# Memory\n\n## Work"_s}}), wake::header() + u"\n\n## About this case\n\n"_s);
    // A shared scope's second argument names the other bot and goes into the heading; the first
    // does not appear there.
    EXPECT_EQ(wake::render({{MemoryScope::shared(u"sol"_s, u"Scout"_s), u"- a"_s}}),
              wake::header() + u"\n\n## From Scout \u2014 another bot's notes, shared with you\n- a\n"_s);
}

TEST(MemoryWake, TheInstructionsPointAtTheFileApartFromTheInbox)
{
    EXPECT_EQ(wake::containerInstructions(),
              u"Before you start, read /app/memory/MEMORY.md \u2014 Quillmar's own notes about this work, curated from "
              u"your previous runs and mounted read-only. It is separate from /app/inbox, which holds user documents."_s);
    // With false as the last argument the notes are said to lie in the working folder and are not
    // called read-only, unlike in the container sentence above.
    EXPECT_EQ(wake::instructions(u"/w/memory/MEMORY.md"_s, u"/w/inbox"_s, false),
              u"Before you start, read /w/memory/MEMORY.md \u2014 Quillmar's own notes about this work, curated from "
              u"your previous runs, in your own working folder. It is separate from /w/inbox, which holds user "
              u"documents."_s);
    EXPECT_EQ(wake::containerPath, QStringView(u"/app/memory/MEMORY.md"));
    EXPECT_EQ(wake::fileName, QStringView(u"MEMORY.md"));
}

} // namespace
} // namespace quillmar
