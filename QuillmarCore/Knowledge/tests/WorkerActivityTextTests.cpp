// A worker's activity as journal text: the line of each event kind, the history sections by
// task and the status block.

#include "QuillmarCore/Knowledge/QKFJournal.h"

#include "QtPrinters.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

using K = WorkerEventKind;

// The approval line shows the first eight hex digits in lower case, here abcdef12.
const QUuid kRequest = QUuid::fromString(u"{ABCDEF12-3456-7890-ABCD-EF1234567890}"_s);
// The two ids differ in their first eight digits, so the short forms in headings tell them apart,
// and A sorts before B as text when their events tie.
const TaskID kTaskA(QUuid::fromString(u"{AAAAAAAA-0000-0000-0000-000000000001}"_s));
const TaskID kTaskB(QUuid::fromString(u"{BBBBBBBB-0000-0000-0000-000000000002}"_s));

// Gives a fixed UTC time that differs just in its seconds: second(3) prints as
// 2025-03-04T05:06:03Z. The argument must be 0 to 59, or QTime is invalid.
Date second(int s)
{
    return Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(5, 6, s), QTimeZone::utc()));
}

// The id is random on every call, so no expected text may depend on it; order has to come from the
// time and the ordinal. Without a task the event belongs to the General section.
WorkerEvent event(K kind, int at, quint64 ordinal, std::optional<TaskID> task = std::nullopt)
{
    WorkerEvent e;
    e.id = QUuid::createUuid();
    e.taskID = std::move(task);
    e.kind = std::move(kind);
    e.timestamp = second(at);
    e.ordinal = ordinal;
    return e;
}

// The percentages pin down rounding with halves going away from zero: 0.125 is 12.5 and gives 13,
// and -0.005 is -0.5 and gives -1. NaN, infinity and 1e300 have no usable whole percentage and
// print a question mark. An optional detail is added after a colon, or after an arrow for a
// deployment, and leaves no separator behind when absent.
TEST(WorkerActivityText, eachEventKindHasItsLine)
{
    const std::pair<K, QString> cases[] = {
        {K::startedTask(u"Fix login"_s), u"Started task: Fix login"_s},
        {K::finishedTask(true), u"Finished task \u2014 success"_s},
        {K::finishedTask(false, u"tests red"_s), u"Finished task \u2014 failed: tests red"_s},
        {K::needsApproval(kRequest), u"Requested approval (abcdef12)"_s},
        {K::needsClarification(u"Which branch?"_s), u"Needs clarification: Which branch?"_s},
        {K::searching(), u"Searching"_s},
        {K::searching(u"auth"_s), u"Searching: auth"_s},
        {K::deploying(), u"Deploying"_s},
        {K::deploying(u"staging"_s), u"Deploying \u2192 staging"_s},
        {K::reviewProgress(0.456), u"Review 46%"_s},
        {K::reviewProgress(0.125, u"files"_s), u"Review 13%: files"_s},
        {K::reviewComplete(1), u"Review complete (1 issue)"_s},
        {K::reviewComplete(3), u"Review complete (3 issues)"_s},
        {K::reviewComplete(0), u"Review complete (0 issues)"_s},
        {K::screenshotAvailable(u"shot-1"_s), u"Screenshot: shot-1"_s},
        {K::progress(-0.005), u"Progress -1%"_s},
        {K::progress(1, u"done"_s), u"Progress 100%: done"_s},
        {K::progress(std::numeric_limits<double>::quiet_NaN()), u"Progress ?%"_s},
        {K::progress(std::numeric_limits<double>::infinity()), u"Progress ?%"_s},
        {K::progress(1e300), u"Progress ?%"_s},
        {K::error(u"disk full"_s), u"Error: disk full"_s},
        {K::unknown(u"Kept 2 report(s)"_s), u"Kept 2 report(s)"_s},
        {K::toolInvoked(u"t1"_s, u"bash"_s), u"Invoked bash"_s},
        {K::toolInvoked(u"t1"_s, u"bash"_s, u"ls"_s), u"Invoked bash: ls"_s},
        {K::toolFinished(u"t1"_s, std::nullopt, false), u"tool failed"_s},
        {K::toolFinished(u"t1"_s, u"bash"_s, true, u"3 files"_s), u"bash ok: 3 files"_s},
        {K::usageUpdated({}), u"Usage updated"_s},
        {K::contextChanged(1200, 200000), u"Context 1200/200000 tokens"_s},
        {K::sessionUpdated({}), u"Session updated"_s},
        {K::paused(), u"Paused"_s},
        {K::resumed(), u"Resumed"_s},
        {K::idle(), u"Idle"_s},
    };
    // The case name in the message tells which kind failed, though kinds with several rows share
    // it.
    for (const auto& [kind, line] : cases)
        EXPECT_EQ(QKFJournal::eventLine(kind), line) << kind.caseName().toStdString();
}

// Events are grouped by task and sorted inside each group, whatever their input order. Sections
// follow each task's first event, and General comes last even though it holds the earliest event,
// at second 0.
TEST(WorkerActivityText, historyIsOneSectionPerTaskThenGeneral)
{
    // No events give no sections at all, not an empty General.
    EXPECT_TRUE(QKFJournal::historySections({}).isEmpty());
    // Task B's first event ties with task A's on time and ordinal: the id text decides.
    const QList<WorkerEvent> events{
        event(K::idle(), 1, 1),
        event(K::progress(0.5), 9, 1, kTaskB),
        event(K::startedTask(u"Second"_s), 3, 5, kTaskB),
        event(K::searching(), 3, 5, kTaskA),
        event(K::paused(), 0, 9),
        event(K::error(u"x"_s), 3, 4),
    };
    const QList<QKFJournal::Section> sections = QKFJournal::historySections(events);
    // Task B has a started event, so its heading is that title with the short id. Task A has none
    // and falls back to the word Task and its id. B's event at second 9 was listed before the one
    // at second 3 and still comes after it.
    EXPECT_EQ(sections, (QList<QKFJournal::Section>{
                            {u"Task aaaaaaaa"_s, u"- [2025-03-04T05:06:03Z] Searching"_s},
                            {u"Second (bbbbbbbb)"_s,
                             u"- [2025-03-04T05:06:03Z] Started task: Second\n- [2025-03-04T05:06:09Z] Progress 50%"_s},
                            {u"General"_s, u"- [2025-03-04T05:06:00Z] Paused\n- [2025-03-04T05:06:01Z] Idle\n"
                                           u"- [2025-03-04T05:06:03Z] Error: x"_s},
                        }));
}

// Covers the block without a task, with a full task and with a task whose optional parts are
// missing.
TEST(WorkerActivityText, theStatusShowsTheTaskAndItsFiveLatestEvents)
{
    // The events are out of order on purpose. Sorted, they run from second 1 to 6; the one at
    // second 1 drops out and the other five are shown oldest first. Taking the last five as listed
    // would lose the event at second 6 instead.
    const QList<WorkerEvent> six{event(K::paused(), 6, 0), event(K::idle(), 1, 0),    event(K::resumed(), 2, 0),
                                 event(K::idle(), 3, 0),   event(K::paused(), 4, 0), event(K::resumed(), 5, 0)};
    const QList<QKFJournal::Section> idle{{u"Status"_s, u"Idle \u2014 no active task."_s}};
    // Without a task the events are ignored, so there is no Recent Activity section even though
    // six were passed.
    EXPECT_EQ(QKFJournal::statusSections(std::nullopt, six), idle);

    WorkerTask task;
    task.title = u"Fix login"_s;
    task.detail = u"The form hangs."_s;
    task.progress = 0.125;
    task.currentFile = u"src/login.cpp"_s;
    task.riskLevel = RiskLevel::caution;
    task.startedAt = second(0);
    EXPECT_EQ(QKFJournal::statusSections(task, six),
              (QList<QKFJournal::Section>{
                  {u"Task"_s, u"**Fix login**\n\nThe form hangs."_s},
                  {u"Status"_s, u"- Risk: caution\n- Progress: 13%\n- File: src/login.cpp\n- Started: 2025-03-04T05:06:00Z"_s},
                  {u"Recent Activity"_s, u"- [2025-03-04T05:06:02Z] Resumed\n- [2025-03-04T05:06:03Z] Idle\n"
                                         u"- [2025-03-04T05:06:04Z] Paused\n- [2025-03-04T05:06:05Z] Resumed\n"
                                         u"- [2025-03-04T05:06:06Z] Paused"_s}}));

    // An empty detail leaves the title with no blank lines after it, and the missing progress and
    // file drop their whole lines. Risk and start time stay. With no events, Recent Activity is
    // left out too.
    task.detail = QString();
    task.progress.reset();
    task.currentFile = QString();
    task.riskLevel = RiskLevel::critical;
    EXPECT_EQ(QKFJournal::statusSections(task, {}),
              (QList<QKFJournal::Section>{{u"Task"_s, u"**Fix login**"_s},
                                          {u"Status"_s, u"- Risk: critical\n- Started: 2025-03-04T05:06:00Z"_s}}));
}

} // namespace
