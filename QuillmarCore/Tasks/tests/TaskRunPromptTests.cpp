/*
 * Checks the message sent to a worker when a task is run. It is assembled in a fixed order: the
 * request, a note if the request was cut, a line naming attached files, and a closing go-ahead.
 * The request comes from the intent, or from the task's name when the intent is blank or absent,
 * and if both are blank there is no message.
 */
#include "QuillmarCore/Tasks/TaskRunPrompt.h"

#include "TestText.h"
#include "models/Sessions/WorkTask.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {

using quillmar::tests::q;

const QString kGoAhead = q("\n\nGo ahead and set up whatever it needs \u2014 that's what tapping Run meant. Just check "
                           "with me first if it needs an account or credential you don't have, or if it would change "
                           "something outside this box.");
// The ellipsis comes first so that it joins directly onto the last character kept.
const QString kCutNote = q("\u2026\n\n(That's the start of it \u2014 the full request is on the task.)");

WorkTask runTask(const QString& name, std::optional<QString> intent, QList<QString> attachments = {})
{
    WorkTask task;
    task.name = name;
    task.intent = std::move(intent);
    task.attachments = std::move(attachments);
    return task;
}

TEST(TaskRunPrompt, TheWholeMessage)
{
    const WorkTask task =
        runTask(q("Weekly report"), q("Summarise this week's sales"), {q("/Users/me/Q3/sales.csv"), q("notes.txt")});
    // Attachments are listed by file name only: /Users/me/Q3/sales.csv appears as sales.csv.
    EXPECT_EQ(TaskRunPrompt::prompt(task),
              q("Run this now: Summarise this week's sales\n\nThe files for this are in /app/inbox: sales.csv, "
                "notes.txt") +
                  kGoAhead);
}

TEST(TaskRunPrompt, RequestTextAndItsCut)
{
    // 239 letters then an emoji with a skin tone: 240 characters, though 243 UTF-16 units.
    const QString thumb = q("\U0001F44D\U0001F3FD");
    const QString exactly = QString(239, u'a') + thumb;
    // An accent combined with the last letter is still one character.
    const QString combined = QString(239, u'b') + q("e\u0301");
    // One character over the limit. The cut must leave the emoji and its skin tone whole, which a
    // cut at 240 UTF-16 units would not.
    const QString longer = exactly + q("z");
    // 236 letters and four blanks make exactly 240 characters, so the cut falls just before
    // "tail"; the blanks are then trimmed and the ellipsis follows the last letter.
    const QString spacedCut = QString(236, u'c') + q("    tail");
    struct Case {
        const char* what;
        QString name;
        std::optional<QString> intent;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"240 characters whole", q("n"), exactly, q("Run this now: ") + exactly + kGoAhead},
        {"combining mark counts once", q("n"), combined, q("Run this now: ") + combined + kGoAhead},
        {"241 characters cut", q("n"), longer, q("Run this now: ") + exactly + kCutNote + kGoAhead},
        {"cut ending in blanks", q("n"), spacedCut, q("Run this now: ") + QString(236, u'c') + kCutNote + kGoAhead},
        {"intent trimmed", q("n"), q(" \n Do it \t"), q("Run this now: Do it") + kGoAhead},
        {"blank intent falls back to the name", q("  Name it \n"), q(" \n\t "), q("Run this now: Name it") + kGoAhead},
        {"absent intent falls back to the name", q("Name it"), std::nullopt, q("Run this now: Name it") + kGoAhead},
        {"name never added to an intent", q("Name it"), q("Do it"), q("Run this now: Do it") + kGoAhead},
        {"both blank", q(" \u2028"), q("\n"), std::nullopt},
        {"both absent", QString(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TaskRunPrompt::prompt(runTask(c.name, c.intent)), c.expected);
    }
}

TEST(TaskRunPrompt, FilesLine)
{
    struct Case {
        QList<QString> attachments;
        QString filesLine;
    };
    // Trailing slashes are ignored, so "inbox//" counts as inbox, while "" and "/" leave no name
    // and are skipped. Order and repeated names are kept, hence b.txt twice. If no name remains,
    // the whole line is left out.
    const Case cases[] = {
        {{}, QString()},
        {{q(""), q("/"), q("inbox//")}, q("\n\nThe files for this are in /app/inbox: inbox")},
        {{q("inbox/b.txt"), q("inbox/"), q("a.txt"), q("other/b.txt"), q("")},
         q("\n\nThe files for this are in /app/inbox: b.txt, inbox, a.txt, b.txt")},
        {{q(""), q("/")}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attachments.join(u'|').toStdString());
        EXPECT_EQ(TaskRunPrompt::prompt(runTask(q("T"), q("Go"), c.attachments)),
                  q("Run this now: Go") + c.filesLine + kGoAhead);
    }
}

} // namespace
} // namespace quillmar::tasks::tests
