/*
 * Checks how stored issue references are read and how fetched issues turn into changes to the
 * tasks that track them. A reference is first reduced to an owner/repo#number key; reconcile then
 * matches issues to tasks by that key and yields a change only where a name or status would
 * differ. The tests build both sides in memory with tracked and issue and compare whole lists of
 * changes, so a surplus or missing change fails as well.
 */
#include "QuillmarCore/Tasks/TrackerReconcile.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "models/Sessions/WorkTask.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {

using quillmar::tests::q;
using S = WorkTaskStatus;

WorkTask tracked(int n, std::optional<QString> ref, const QString& name = q("Task"), S status = S::draft)
{
    WorkTask task;
    // The number becomes the last twelve digits of the id, padded with zeros: 7 gives an id ending
    // in 000000000007. Equal numbers give equal ids, so tasks in one list need different ones.
    task.id = WorkTaskID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0'))));
    task.name = name;
    task.status = status;
    task.setTrackerRef(ref);
    return task;
}

TrackerIssue issue(const char* ref, const QString& title, bool closed = false,
                   std::optional<QString> reason = std::nullopt)
{
    return TrackerIssue{q(ref), title, closed, std::move(reason)};
}

TEST(TrackerReconcile, KeysReadFromTheTaskReference)
{
    // The second text is the expected key, nullptr where none can be read. Blanks and leading
    // zeros are dropped but the case is kept, so "Acme/Widgets.js # 012" gives Acme/Widgets.js#12.
    // A number must be positive and in ASCII digits; the twenty-digit one is beyond a qint64. A
    // web address needs the github.com host, with or without www, and an issues or pull path.
    const std::pair<const char*, const char*> cases[] = {
        {"acme/widgets#12", "acme/widgets#12"},
        {" Acme/Widgets.js # 012 \n", "Acme/Widgets.js#12"},
        {"https://github.com/acme/widgets/issues/7", "acme/widgets#7"},
        {"http://www.github.com/acme/widgets/pull/7/files#diff", "acme/widgets#7"},
        {"acme/widgets", nullptr},
        {"#12", nullptr},
        {"acme/widgets#-1", nullptr},
        {"acme/widgets#+1", nullptr},
        {"acme/widgets#0", nullptr},
        {"acme/widgets#x", nullptr},
        {"acme/widgets#12345678901234567890", nullptr},
        {"acme/widgets#\u0664\u0662", nullptr},
        {"a/b/c#3", nullptr},
        {"my org/widgets#3", nullptr},
        {"acme/..#3", nullptr},
        {"https://git.example.org/acme/widgets/issues/7", nullptr},
        {"https://github.com.example.org/acme/widgets/issues/7", nullptr},
        {"https://user@github.com/acme/widgets/issues/7", nullptr},
        {"https://github.com/acme/widgets/wiki/7", nullptr},
        {"https://github.com/acme/%2e%2e/issues/7", nullptr},
        {"ftp://github.com/acme/widgets/issues/7", nullptr},
        {"", nullptr},
    };
    for (const auto& [stored, key] : cases) {
        SCOPED_TRACE(stored);
        const std::optional<QString> expected = key ? std::optional<QString>(q(key)) : std::nullopt;
        EXPECT_EQ(TrackerReconcile::trackerKey(tracked(1, q(stored))), expected);
    }
    EXPECT_EQ(TrackerReconcile::trackerKey(tracked(1, std::nullopt)), std::nullopt);
}

TEST(TrackerReconcile, RepositoriesAndNumbers)
{
    const QList<WorkTask> tasks{
        tracked(1, q("zeta/app#9")),   tracked(2, q("Acme/app#3")),   tracked(3, q("acme/app#12")),
        tracked(4, q("acme/app#3")),   tracked(5, q("acme/app#12")),  tracked(6, std::nullopt),
        tracked(7, q("acme/app#x")),   tracked(8, q("https://github.com/acme/app/issues/100")),
    };
    // Capitals sort first, and names that differ only in case stay separate repositories.
    EXPECT_EQ(TrackerReconcile::trackedRepositories(tasks), QStringList({q("Acme/app"), q("acme/app"), q("zeta/app")}));
    // Numbers are ordered by value, not as text, where 100 would precede 12. Tasks 3 and 5 share
    // issue 12, which is listed once, and task 7's unreadable reference adds nothing.
    EXPECT_EQ(TrackerReconcile::trackedIssueNumbers(tasks, q("acme/app")), QList<qint64>({3, 12, 100}));
    EXPECT_EQ(TrackerReconcile::trackedIssueNumbers(tasks, q("Acme/app")), QList<qint64>({3}));
    EXPECT_TRUE(TrackerReconcile::trackedIssueNumbers(tasks, q("ACME/APP")).isEmpty());
    EXPECT_TRUE(TrackerReconcile::trackedRepositories({tracked(1, std::nullopt)}).isEmpty());
}

TEST(TrackerReconcile, StatusOutcomes)
{
    struct Case {
        bool closed;
        std::optional<QString> reason;
        S status;
        std::optional<S> expected;
    };
    // An empty expected status means no change. Reasons are compared exactly: not_planned and
    // duplicate cancel the task, while Duplicate with a capital, like a missing reason, gives
    // done. An open issue sends done, failed and cancelled tasks back to draft and leaves tasks
    // under way as they are.
    const Case cases[] = {
        {true, q("not_planned"), S::cancelled, std::nullopt},
        {true, q("duplicate"), S::running, S::cancelled},
        {true, q("not_planned"), S::done, S::cancelled},
        {true, q("completed"), S::done, std::nullopt},
        {true, q("completed"), S::failed, S::done},
        {true, std::nullopt, S::cancelled, S::done},
        {true, q("Duplicate"), S::queued, S::done},
        {true, q("NOT_PLANNED"), S::cancelled, S::done},
        {false, q("reopened"), S::done, S::draft},
        {false, std::nullopt, S::failed, S::draft},
        {false, std::nullopt, S::cancelled, S::draft},
        {false, std::nullopt, S::running, std::nullopt},
        {false, std::nullopt, S::waiting, std::nullopt},
        {false, std::nullopt, S::planning, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "closed " << c.closed << " reason " << c.reason.value_or(q("-")).toStdString()
                                        << " status " << int(c.status));
        const WorkTask task = tracked(1, q("o/r#1"), q("Same"), c.status);
        const QList<TrackerChange> changes =
            TrackerReconcile::reconcile({task}, {issue("o/r#1", q("Same"), c.closed, c.reason)});
        if (c.expected)
            EXPECT_EQ(changes, QList<TrackerChange>({{task.id, q("o/r#1"), std::nullopt, c.expected}}));
        else
            EXPECT_TRUE(changes.isEmpty());
    }
}

TEST(TrackerReconcile, NamesFromTitles)
{
    // The thumbs-up and its skin tone form one visible character but four UTF-16 units. Counted as
    // a character it is the 200th and stays whole, making 203 units; a cut at 200 units would
    // split its first surrogate pair.
    const QString longTitle = QString(199, u't') + q("\U0001F44D\U0001F3FD") + QString(50, u'u');
    struct Case {
        const char* what;
        QString title;
        std::optional<QString> newName;
    };
    // Cleaning comes before comparing: control characters go, line breaks inside stay, surrounding
    // blanks are trimmed. Removing just the escape character leaves the visible [31m behind. A
    // title with nothing left keeps the old name.
    const Case cases[] = {
        {"renamed, trimmed", q("  New name \r\n"), q("New name")},
        {"only blanks and line breaks", q(" \n\t\u2028 "), std::nullopt},
        {"equal but for surrounding blanks", q("\tOld name  "), std::nullopt},
        {"case differs", q("old name"), q("old name")},
        {"cut to 200 characters", longTitle, QString(199, u't') + q("\U0001F44D\U0001F3FD")},
        {"escapes removed, line breaks kept", q("\x1b[31mRed\x1b[0m\x07 a\nb\x7f\u009b"), q("[31mRed[0m a\nb")},
        {"equal once the controls are gone", q("Old\x1b name\x01"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The task is a draft and the issue open, which calls for no status change, so a change
        // can come only from the name.
        const WorkTask task = tracked(1, q("o/r#1"), q("Old name"));
        const QList<TrackerChange> changes = TrackerReconcile::reconcile({task}, {issue("o/r#1", c.title)});
        if (c.newName)
            EXPECT_EQ(changes, QList<TrackerChange>({{task.id, q("o/r#1"), c.newName, std::nullopt}}));
        else
            EXPECT_TRUE(changes.isEmpty());
    }
}

TEST(TrackerReconcile, MatchingTasksToIssues)
{
    const WorkTask first = tracked(1, q("https://github.com/o/r/issues/5"), q("A"), S::running);
    const WorkTask second = tracked(2, q("o/r#5"), q("B"), S::done);
    const WorkTask untracked = tracked(3, std::nullopt, q("C"), S::done);
    const WorkTask unreadable = tracked(4, q("o/r#five"), q("D"), S::done);
    const WorkTask otherIssue = tracked(5, q("o/r#6"), q("E"), S::done);
    const WorkTask settled = tracked(6, q("o/r#7"), q("Dup"), S::cancelled);
    const QList<WorkTask> tasks{first, second, untracked, unreadable, otherIssue, settled};

    // A tracked task whose issue was not fetched is left alone rather than taken as closed.
    EXPECT_TRUE(TrackerReconcile::reconcile(tasks, {}).isEmpty());

    // Of two issues with one ref the later decides; an issue nobody tracks yields nothing;
    // closed as a duplicate under the task's own name, a cancelled task needs no change.
    const QList<TrackerIssue> issues{issue("o/r#5", q("Earlier"), false), issue("o/r#99", q("Nobody"), true),
                                     issue("o/r#7", q("Dup"), true, q("duplicate")),
                                     issue("o/r#5", q("Later"), true, q("completed"))};
    // Changes come in task order and carry the normalized key, even for the task that stores a web
    // address. The second task is done already, so it gets the new name and no status.
    EXPECT_EQ(TrackerReconcile::reconcile(tasks, issues),
              QList<TrackerChange>({{first.id, q("o/r#5"), q("Later"), S::done},
                                    {second.id, q("o/r#5"), q("Later"), std::nullopt}}));
}

} // namespace
} // namespace quillmar::tasks::tests
