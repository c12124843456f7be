// The memory curator's reading of model answers: facts from an extraction answer, actions
// from a consolidation answer and their effect on a notebook; the consolidation threshold,
// the rewrite input and the system texts. The model calls themselves are tested over the
// real chat-completions client.

#include "QuillmarCore/Knowledge/MemoryCurator.h"

#include "QuillmarCore/Knowledge/KnowledgeHashing.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>

namespace quillmar::knowledge::MemoryExtraction {

// GoogleTest finds this function by the namespace of its argument, so it has to stand beside the
// type. Without it a failed comparison would print the action's raw bytes.
void PrintTo(const ConsolidationAction& action, std::ostream* out)
{
    *out << int(action.kind) << ' ' << action.index << " \"" << action.text.toStdString() << '"';
}

} // namespace quillmar::knowledge::MemoryExtraction

namespace {

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;
using Action = MemoryExtraction::ConsolidationAction;

// A fixed day, so that the dates in the expected notebooks do not depend on when the tests run.
const Date kToday = Date::fromDateTime(QDateTime(QDate(2025, 3, 9), QTime(8, 0), QTimeZone::utc()));

TEST(MemoryExtraction, FactsAreTheBulletLinesOfTheAnswer)
{
    // A long answer with CR LF line ends: all 400 facts must come back, which shows there is no
    // cap and that the CR is stripped.
    QString many;
    for (int n = 1; n <= 400; ++n)
        many += u"- fact "_s + QString::number(n) + u"\r\n"_s;
    struct Case {
        const char* name;
        QString answer;
        QStringList facts;
    };
    // A fact needs a "-" or "*" bullet and some text after it. Prose, headings, numbered lines and
    // bare bullets are passed over, so an answer of NONE gives an empty list in whatever case it
    // is written.
    const QList<Case> cases{
        {"none", u"none"_s, {}},
        {"NONE with blanks", u" NONE \n"_s, {}},
        {"empty", u" \n "_s, {}},
        {"prose", u"Nothing durable here.\nReally."_s, {}},
        {"bullets among prose",
         u"Here you go:\n- Prefers terse replies\n* Owns the billing service\nThat is all."_s,
         {u"Prefers terse replies"_s, u"Owns the billing service"_s}},
        {"numbered lines and headings", u"1. Likes tea\n## Facts\n  - Likes coffee  \n-\n- \n"_s, {u"Likes coffee"_s}},
        {"CR LF lines", u"- one\r\n- two\r\n"_s, {u"one"_s, u"two"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryExtraction::parseFacts(c.answer), c.facts);
    }
    const QStringList all = MemoryExtraction::parseFacts(many);
    // The size has to hold before last() is called, which must not be used on an empty list.
    ASSERT_EQ(all.size(), 400);
    EXPECT_EQ(all.last(), u"fact 400"_s);
}

// Parsing looks at the form of a line only. Whether a number names an existing fact is settled
// later, when the actions are applied to a notebook.
TEST(MemoryExtraction, ActionsAreReadFromWholeLinesOfTheirExactForms)
{
    struct Case {
        const char* name;
        QString answer;
        QList<Action> actions;
    };
    // The keyword's case and extra blanks do not matter, but the line must hold nothing else: a
    // bullet, a number in front or a trailing word discards it. An update without text is dropped,
    // so it cannot blank a fact. Numbers beyond 64 bits are dropped too and do not wrap round;
    // 18446744073709551616 is 2^64 and would otherwise turn into 0.
    const QList<Case> cases{
        {"none", u"NONE"_s, {}},
        {"lower case update", u"update 2: x"_s, {Action::update(2, u"x"_s)}},
        {"spacing", u"  UPDATE   3 :   Prefers tea  \r\nDELETE 4  \r\nAdd :  y\r\n"_s,
         {Action::update(3, u"Prefers tea"_s), Action::remove(4), Action::add(u"y"_s)}},
        {"update without text", u"UPDATE 2:\nUPDATE 2:   "_s, {}},
        {"delete with words", u"DELETE 1 please"_s, {}},
        {"numbered, bullets, prose", u"1. DELETE 2\n- DELETE 2\nI would DELETE 2\nnone\n"_s, {}},
        {"beyond 64 bits", u"DELETE 99999999999999999999\nUPDATE 18446744073709551616: x"_s, {}},
        {"the largest 64-bit number", u"DELETE 9223372036854775807"_s, {Action::remove(9223372036854775807)}},
        {"in answer order", u"ADD: a\nDELETE 1\nUPDATE 1: b"_s,
         {Action::add(u"a"_s), Action::remove(1), Action::update(1, u"b"_s)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryExtraction::parseActions(c.answer), c.actions);
    }
}

TEST(MemoryExtraction, ApplyingActionsRenumbersNothingAndEndsInOneFreshMarker)
{
    // Facts are numbered from 1 by bullet line, whichever bullet is used: one, two, three, four.
    // Headings, blank lines and the two old markers take no number.
    const QString notebook = u"# Memory\n\n- (2025-03-01) one\n- (2025-03-02) two\n  \n<!-- consolidated: 2025-03-02 -->\n"
                             u"* three\n## Work\n- (2025-03-03) four\n\n\n\n<!-- consolidated: 2025-03-05 -->\n"_s;
    struct Case {
        const char* name;
        QString answer;
        QString result;
    };
    // Both old markers go, runs of blank lines shrink, and one marker with today's day ends the
    // text. An updated fact keeps its old day unless the new text brings its own; "three" had none
    // and gets 2025-03-09, and its "*" becomes "-". Numbers mean the notebook as it was before the
    // answer, so DELETE 1 given twice removes only "one" and leaves "two". Numbers 9 and 0 match
    // no fact and are ignored.
    const QList<Case> cases{
        {"nothing to change", u"NONE"_s,
         u"# Memory\n\n- (2025-03-01) one\n- (2025-03-02) two\n* three\n## Work\n- (2025-03-03) four\n\n"
         u"<!-- consolidated: 2025-03-09 -->"_s},
        {"an update keeps its day, or takes today's", u"update 2: Two, revised\nUPDATE 3: Three\nUPDATE 4: (2020-01-01) Four"_s,
         u"# Memory\n\n- (2025-03-01) one\n- (2025-03-02) Two, revised\n- (2025-03-09) Three\n## Work\n"
         u"- (2020-01-01) Four\n\n<!-- consolidated: 2025-03-09 -->"_s},
        {"a delete beats an update; adds come last", u"DELETE 1\nDELETE 1\nUPDATE 1: x\nADD: y\nDELETE 9\nUPDATE 0: z"_s,
         u"# Memory\n\n- (2025-03-02) two\n* three\n## Work\n- (2025-03-03) four\n\n- (2025-03-09) y\n\n"
         u"<!-- consolidated: 2025-03-09 -->"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parser and application are run together, so the expected texts cover the path from the
        // model's answer to the stored notebook.
        EXPECT_EQ(MemoryExtraction::applyActions(MemoryExtraction::parseActions(c.answer), notebook, kToday), c.result);
    }
    EXPECT_EQ(MemoryExtraction::formatFactLine(u"(2024-01-05) x"_s, u"2025-03-09"_s), u"- (2024-01-05) x"_s);
    // Only a day with two-digit month and day counts as a date. Here "(2024-1-05)" is taken as
    // part of the text, and the given day is put in front of it.
    EXPECT_EQ(MemoryExtraction::formatFactLine(u"(2024-1-05) x"_s, u"2025-03-09"_s), u"- (2025-03-09) (2024-1-05) x"_s);
}

TEST(MemoryCurator, ConsolidationIsDueAtTheThresholdOfFactsSinceTheLastMarker)
{
    // The fact before the marker must not count. If it did, the nine added below would make ten
    // and the first check would fail.
    QString notebook = u"# Memory\n\n- (2025-03-01) old\n<!-- consolidated: 2025-03-01 -->"_s;
    for (int n = 1; n <= 9; ++n)
        notebook += u"\n- (2025-03-02) fact "_s + QString::number(n);
    const MemoryCurator curator{{}, 10};
    EXPECT_FALSE(curator.needsConsolidation(notebook));
    EXPECT_TRUE(curator.needsConsolidation(notebook + u"\n- (2025-03-02) fact 10"_s));
    // A threshold of zero or less turns consolidation off; it does not mean that it is always due.
    EXPECT_FALSE((MemoryCurator{{}, 0}).needsConsolidation(notebook));
    EXPECT_FALSE((MemoryCurator{{}, -1}).needsConsolidation(notebook));
}

TEST(MemoryCurator, TheRewriteInputIsTheNotebookAndTheScratchLog)
{
    const QList<MemoryCurator::ScratchLogEntry> entries{{u"2025-03-08"_s, u"- a"_s}, {u"2025-03-09"_s, u"- b"_s}};
    // A blank notebook is spelled out as (empty), so the model does not see a heading with nothing
    // under it. Each log entry gets its day as a heading, with a blank line between entries.
    EXPECT_EQ(MemoryCurator::rewriteInput(u" \n"_s, entries),
              u"Current notebook:\n(empty)\n\nScratch log:\n## 2025-03-08\n- a\n\n## 2025-03-09\n- b"_s);
    // Without entries the Scratch log heading still stands, and the notebook loses its outer line
    // breaks.
    EXPECT_EQ(MemoryCurator::rewriteInput(u"\n# Memory\n- x\n"_s, {}), u"Current notebook:\n# Memory\n- x\n\nScratch log:\n"_s);
}

TEST(MemoryCurator, TheSystemTextsAreKeptExactly)
{
    struct Case {
        const char* name;
        // The row holds only a reference, so the functions must hand out strings that outlive the
        // list; a temporary would be gone before the loop reads it.
        const QString& text;
        qsizetype lines;
        qsizetype size;
        const char* digest;
    };
    // A change to one of these texts, even of a single blank, needs new values in its row.
    const QList<Case> cases{
        {"extraction", MemoryCurator::extractionPrompt(), 22, 1884,
         "a5642aee1446712c202afa6f0628f4b83c579fd3879cf3ee76c3a8d3550f144a"},
        {"autonomous", MemoryCurator::autonomousAddendum(), 4, 331,
         "39bf40e6c95fbddd5273850fe9ff798c0a7b8ad6697b88db0dcc859e8f0c0e9c"},
        {"consolidation", MemoryCurator::consolidationPrompt(), 28, 1668,
         "bb0dcf0c6809bbea3b4130baa57e0fce86c29540aef497c260dfaf79e46bbc97"},
        {"rewrite", MemoryCurator::rewritePrompt(), 11, 957,
         "b8afac7e8cf2d619e2fbe297b6a8c504cc37a08a6cfea297bc60a72bb9ecc201"},
        {"scope rule", MemoryCurator::controlPlaneScopeRule(), 17, 1208,
         "99b2da20b10e225ced2a777fe498ea7626bb5b6bb321a4b3a9de64ebc1c977cb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line count and size come before the digest because they hint at what changed, while
        // the digest only tells that something did. The size counts UTF-16 units, but the digest
        // is taken over the UTF-8 bytes.
        EXPECT_EQ(c.text.split(u'\n').size(), c.lines);
        EXPECT_EQ(c.text.size(), c.size);
        EXPECT_EQ(sha256Hex(QCryptographicHash::hash(c.text.toUtf8(), QCryptographicHash::Sha256)),
                  QString::fromLatin1(c.digest));
    }
    // The prompts and the parsers have to agree on this word: NONE is the answer that parseActions
    // and parseFacts read as nothing to do.
    EXPECT_TRUE(MemoryCurator::consolidationPrompt().contains(u"output exactly: NONE\n\nRules:\n"_s));
    EXPECT_TRUE(MemoryCurator::extractionPrompt().endsWith(u"If nothing is worth remembering, output exactly: NONE"_s));
}

} // namespace
