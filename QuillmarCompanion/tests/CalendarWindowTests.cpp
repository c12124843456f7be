// The Calendar panel in the program's window under Xvfb (xvfb-run from Debian,
// scripts/install-deps): a one-off task due tomorrow in the runtime's store, the panel opened
// with Ctrl+3 and from the rail, tomorrow selected in the grid and "Move to tomorrow" chosen from
// the entry's menu; the store then holds the task a day later in the same zone (the probe prints
// each check), and the store reopened after the program quit holds the move. Then a planner's
// answer with a time on two of its steps, planned under a goal of the case: the daily step and
// the one-off step tomorrow at 09:00 are listed on tomorrow as upcoming, and the one-off step is
// moved a day on from its menu, which the reopened store holds too. Skipped, saying why,
// without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/SessionStore/SessionStore.h"

#include "models/Sessions/WorkTask.h"

#include "TaskWait.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

TEST(CalendarWindow, AOneOffTaskMovedADayOnFromItsEntryMenu)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProgramHome home;
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A zone with daylight-saving changes, the same for the probe and the program it runs.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));

    Program probe(environment, xvfbProbeArguments(QStringLiteral(QUILLMAR_CALENDAR_WINDOW_PROBE), {}), xvfb, true);
    const int code = probe.waitForExit(milliseconds(110000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "session store open: yes", "task made: yes", "Ctrl+3 opens Calendar: yes",
          "rail offers Calendar: yes", "the rail opens Calendar: yes", "tomorrow is in the grid: yes",
          "tomorrow lists the task: yes", "the entry's menu offers Move to tomorrow: yes",
          "the store holds the task a day later in the same zone: yes", "the day after lists it once redrawn: yes",
          "the planner's three steps are planned: yes", "the daily step repeats at 09:00: yes",
          "the one-off step is due tomorrow at 09:00: yes", "the step without a time has no schedule: yes",
          "tomorrow lists both timed steps as upcoming: yes", "the planned step's time shows without seconds: yes",
          "the planned step's menu offers Move to tomorrow: yes",
          "the planned step is moved to 09:00 the day after: yes", "tomorrow no longer lists the moved step: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // After the clean quit, the reopened store holds the move.
    QString taskID;
    double moved = 0;
    QString zone;
    QString plannedID;
    double plannedMoved = 0;
    for (const QString& line : probe.lines())
    {
        if (line.startsWith(u"task: "))
            taskID = line.mid(6);
        else if (line.startsWith(u"planned: "))
            plannedID = line.mid(9);
        else if (line.startsWith(u"planned moved: "))
            plannedMoved = line.mid(15).toDouble();
        else if (line.startsWith(u"moved: "))
            moved = line.mid(7).toDouble();
        else if (line.startsWith(u"zone: "))
            zone = line.mid(6);
    }
    ASSERT_FALSE(taskID.isEmpty()) << output.toStdString();
    const sessionstore::SessionStore store = quillmar::tests::runTask(
        sessionstore::SessionStore::open(home.dataFolder() + u"/sessions.sqlite", QUuid::createUuid()));
    const QList<WorkTask> tasks = quillmar::tests::runTask(store.allTasks());
    store.close();
    const auto stored = std::find_if(tasks.begin(), tasks.end(),
                                     [&](const WorkTask& task) { return task.id.description() == taskID; });
    ASSERT_NE(stored, tasks.end());
    ASSERT_TRUE(stored->schedule.has_value());
    EXPECT_EQ(stored->schedule->at, Date::fromUnixSeconds(moved));
    EXPECT_EQ(stored->schedule->timeZoneID, std::optional<QString>(zone));
    EXPECT_FALSE(stored->schedule->recurrence.has_value());

    const auto planned = std::find_if(tasks.begin(), tasks.end(),
                                      [&](const WorkTask& task) { return task.id.description() == plannedID; });
    ASSERT_NE(planned, tasks.end()) << output.toStdString();
    ASSERT_TRUE(planned->schedule.has_value());
    EXPECT_EQ(planned->schedule->at, Date::fromUnixSeconds(plannedMoved));
    EXPECT_EQ(planned->createdBy, std::optional<QString>(QStringLiteral("planner")));
    EXPECT_EQ(planned->status, WorkTaskStatus::draft);
}

} // namespace
} // namespace quillmar::companion::tests
