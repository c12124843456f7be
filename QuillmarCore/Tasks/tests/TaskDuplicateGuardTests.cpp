/*
 * Checks how a proposed task title is matched against existing tasks and what comes back when it
 * is refused. Titles are reduced to a normalised form, activeDuplicate finds an unfinished task
 * whose name has the same form, and refusal turns that match into a record holding the proposed
 * title, its normalised form and the existing task's id, name and status. TaskCreation then
 * carries one of three outcomes: a created task, a duplicate with its refusal, or a rejection. The
 * tasks are values built in memory, so no test depends on another.
 */
#include "QuillmarCore/Tasks/TaskDuplicateGuard.h"

#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {

using quillmar::tests::q;

// A fixed instant instead of the clock keeps creation times reproducible, which the
// earliest-created rule below needs.
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

// Calls that leave out the id share the same one, so such tasks differ only in what the caller
// passes; a test of tie-breaking must supply its own ids. createdSeconds is an offset from kStart.
WorkTask task(const QString& name, WorkTaskStatus status, double createdSeconds = 0,
              const char* id = "00000000-0000-4000-8000-000000000001")
{
    WorkTask t;
    t.id = WorkTaskID(QUuid::fromString(QString::fromLatin1(id)));
    t.sessionID = WorkSessionID(QUuid::fromString(QStringLiteral("10000000-0000-4000-8000-000000000000")));
    t.name = name;
    t.status = status;
    t.createdAt = kStart.addingSeconds(createdSeconds);
    t.updatedAt = t.createdAt;
    return t;
}

TEST(TaskDuplicateGuard, NormalisedTitles)
{
    // Runs of whitespace become one space, the ends are trimmed and letters are lowered. In the
    // fourth row CR, LF and vertical tab stand together and give a single space between a and b,
    // while the form feed gives the one between b and c.
    const std::vector<std::pair<QString, QString>> cases = {
        {q("  Write   Report\n"), q("write report")},
        {q("Write\u00A0Report"), q("write report")},         // no-break space
        {q("Write\u2028Report\u2029"), q("write report")},   // line and paragraph separators
        {q("\tA\r\n\vB\fC"), q("a b c")},
        {q("Report."), q("report.")},                         // punctuation stays
        {q("STRASSE \u0130"), q("strasse i\u0307")},          // full case mapping
        {q(" \n\u00A0\t"), QString()},
        {QString(), QString()},
    };
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(TaskDuplicateGuard::normalizedTitle(title), expected) << title.toStdString();
}

TEST(TaskDuplicateGuard, ActiveDuplicateAndRefusal)
{
    const WorkTask open = task(q("write report"), WorkTaskStatus::queued);
    // Every unfinished status blocks; finished ones do not.
    for (const WorkTaskStatus status : {WorkTaskStatus::draft, WorkTaskStatus::planning, WorkTaskStatus::queued,
                                        WorkTaskStatus::running, WorkTaskStatus::waiting})
        EXPECT_TRUE(TaskDuplicateGuard::activeDuplicate(q("Write   Report\n"), {task(q("write report"), status)}));
    for (const WorkTaskStatus status : {WorkTaskStatus::done, WorkTaskStatus::failed, WorkTaskStatus::cancelled})
        EXPECT_FALSE(TaskDuplicateGuard::activeDuplicate(q("write report"), {task(q("write report"), status)}));
    EXPECT_FALSE(TaskDuplicateGuard::activeDuplicate(q("write report."), {open}));
    // Both names normalise to empty here, yet that is no match; otherwise one unnamed draft would
    // block each blank title.
    EXPECT_FALSE(TaskDuplicateGuard::activeDuplicate(q(" \n"), {task(QString(), WorkTaskStatus::draft)}));

    // The earliest created wins; equal times go to the smaller id text.
    const WorkTask later = task(q("Write report"), WorkTaskStatus::draft, 5, "00000000-0000-4000-8000-000000000002");
    const WorkTask earlierB = task(q("WRITE REPORT"), WorkTaskStatus::draft, 1, "B0000000-0000-4000-8000-000000000000");
    const WorkTask earlierA = task(q("write  report"), WorkTaskStatus::draft, 1, "A0000000-0000-4000-8000-000000000000");
    // The list runs 5 s, 1 s (B), 1 s (A), so neither taking the first match nor keeping the first
    // of two equal times would give the expected answer.
    EXPECT_EQ(TaskDuplicateGuard::activeDuplicate(q("write report"), {later, earlierB, earlierA})->id, earlierA.id);

    // Passing true as the last argument lifts the refusal although the open task has the same
    // title.
    EXPECT_FALSE(TaskDuplicateGuard::refusal(q("write report"), {open}, true));
    const auto refusal = TaskDuplicateGuard::refusal(q(" Write  Report\n"), {open}, false);
    // Stops the test here if there is no refusal, because the next line dereferences it.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, (TaskDuplicateRefusal{q(" Write  Report\n"), q("write report"), open.id, open.name,
                                              WorkTaskStatus::queued}));
}

TEST(TaskDuplicateGuard, RefusalSentenceQuotesTheStoredName)
{
    TaskDuplicateRefusal refusal{q("weekly REPORT"), q("weekly report"), WorkTaskID::random(), q("Weekly report"),
                                 WorkTaskStatus::draft};
    EXPECT_EQ(refusal.message(), q("\u201CWeekly report\u201D is already active in this case. Add it anyway, or open "
                                   "the one that's already there."));
    EXPECT_EQ(refusal.sentence(), refusal.message());
    quillmar::tests::checkFieldChanges(refusal,
                                       {
                                           {"proposedName", [](auto& r) { r.proposedName += u'x'; }},
                                           {"normalizedTitle", [](auto& r) { r.normalizedTitle += u'x'; }},
                                           {"existingID", [](auto& r) { r.existingID = WorkTaskID::random(); }},
                                           {"existingName", [](auto& r) { r.existingName += u'x'; }},
                                           {"existingStatus",
                                            [](auto& r) { r.existingStatus = WorkTaskStatus::running; }},
                                       });
}

TEST(TaskCreation, AccessorsAndEquality)
{
    const WorkTask t = task(q("A"), WorkTaskStatus::draft);
    const TaskDuplicateRefusal r{q("a"), q("a"), t.id, t.name, t.status};
    const TaskCreation created = TaskCreation::created(t);
    EXPECT_TRUE(created.isCreated());
    EXPECT_EQ(created.task(), t);
    EXPECT_FALSE(created.refusal());
    const TaskCreation duplicate = TaskCreation::duplicate(r);
    EXPECT_FALSE(duplicate.isCreated());
    EXPECT_EQ(duplicate.refusal(), r);
    EXPECT_FALSE(duplicate.task());
    EXPECT_TRUE(TaskCreation::rejected().isRejected());
    EXPECT_EQ(TaskCreation::rejected(), TaskCreation::rejected());
    EXPECT_NE(created, TaskCreation::rejected());
    // Both tasks have the same id, session, status and times, so the inequality rests on the name
    // alone.
    EXPECT_NE(created, TaskCreation::created(task(q("B"), WorkTaskStatus::draft)));
}

} // namespace
} // namespace quillmar::tasks::tests
