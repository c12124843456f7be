/*
 * Drives the scheduler's loop on a clock that moves only by hand, over a store kept in a real
 * file, and checks which events come out and which firings are recorded. A test saves its
 * automations, gets a scheduler from the fixture, starts it with the same list, then moves the
 * clock and waits for the loop to react. The clock, the store and the event list belong to the
 * fixture and outlive a scheduler made in a test body, so a second one can start over the same
 * state. The next-fire calculation is also called directly, without a loop, for New York's two
 * clock changes.
 */
#include "QuillmarCore/Automation/AutomationScheduler.h"

#include "QuillmarCore/AutomationKit/AutomationClock.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

namespace quillmar::automation {
namespace {

using tests::runWithin;
using tests::waitUntil;

const Calendar kNewYork(QTimeZone(QByteArrayLiteral("America/New_York")));

// The result is dereferenced unchecked, so the arguments must name a time the calendar can
// resolve. Callers pass times that occur exactly once; the skipped and the doubled hour are
// reached through schedules instead.
Date newYork(int year, int month, int day, int hour, int minute, int second = 0)
{
    return *kNewYork.date(year, month, day, hour, minute, second);
}

Automation scheduled(const QString& id, ScheduleSpec schedule)
{
    Automation automation;
    automation.id = id;
    automation.name = QStringLiteral("Job ") + id;
    automation.schedule = schedule;
    return automation;
}

// Lets the loop run the turns it has without any time passing.
void settle()
{
    // The condition can't come true, so the wait uses up its limit and its false result means
    // nothing. The manual clock stands still meanwhile.
    waitUntil([] { return false; }, 60);
}

class AutomationSchedulerTest : public ::testing::Test {
protected:
    AutomationSchedulerTest() : m_store(runWithin(AutomationRunStore::open(storePath()))) {}
    // Runs before the members are destroyed, so the store has let go of its file when m_folder
    // removes the directory.
    ~AutomationSchedulerTest() override { m_store.close(); }

    // "automation.db" in the test's folder, a real file.
    QString storePath() const { return m_folder.filePath(QStringLiteral("automation.db")); }
    // The process ends and starts again: the store is closed and opened anew from its file.
    void reopenStore()
    {
        m_store.close();
        m_store = runWithin(AutomationRunStore::open(storePath()));
    }

    std::unique_ptr<AutomationScheduler> makeScheduler()
    {
        auto scheduler = std::make_unique<AutomationScheduler>(m_clock, m_store, kNewYork);
        // The callback keeps the fixture's address, so the scheduler must not outlive the fixture.
        // It never suspends, so the event is in m_events when the call returns.
        scheduler->setEmit([this](AutomationEvent event) -> QCoro::Task<> {
            m_events.append(std::move(event));
            co_return;
        });
        return scheduler;
    }

    // An id missing from fired gets no mark and counts as never fired. Automations are stored
    // before the marks that refer to them.
    void save(const QList<Automation>& automations, const QHash<QString, Date>& fired = {})
    {
        for (const Automation& automation : automations)
            runWithin(m_store.saveAutomation(automation));
        for (auto it = fired.cbegin(); it != fired.cend(); ++it)
            runWithin(m_store.markFired(it.key(), it.value()));
    }

    // The sources and times of the events so far.
    QList<std::pair<QString, Date>> fired() const
    {
        QList<std::pair<QString, Date>> out;
        for (const AutomationEvent& event : m_events)
            out.append({event.source, event.time});
        return out;
    }

    // Declaration order matters here: storePath() reads m_folder while m_store is being
    // initialised, and m_clock wraps m_manual, so both must come first.
    QTemporaryDir m_folder;
    ManualClock m_manual{newYork(2026, 3, 2, 8, 0)};
    automationkit::SystemAutomationClock m_clock{m_manual};
    AutomationRunStore m_store;
    QList<AutomationEvent> m_events;
};

TEST_F(AutomationSchedulerTest, TheEarliestOfSeveralSchedulesFiresFirstAndIsKept)
{
    const Date start = m_manual.now();
    const QList<Automation> automations = {scheduled(QStringLiteral("slow"), ScheduleSpec::interval(300)),
                                           scheduled(QStringLiteral("fast"), ScheduleSpec::interval(60)),
                                           scheduled(QStringLiteral("daily"), ScheduleSpec::daily(9, 0))};
    save(automations);
    auto scheduler = makeScheduler();
    runWithin(scheduler->start(automations));
    settle();
    EXPECT_TRUE(m_events.isEmpty());
    // From 08:00 the due times are 08:01 for fast, 08:05 for slow and 09:00 for daily. At 59
    // seconds nothing is due; one second more makes fast due alone.
    m_manual.advanceSeconds(59);
    settle();
    EXPECT_TRUE(m_events.isEmpty());
    m_manual.advanceSeconds(1);
    ASSERT_TRUE(waitUntil([&] { return !m_events.isEmpty(); }, 60000));
    // Gives a surplus event time to show up before the exact comparison.
    settle();
    EXPECT_EQ(fired(), (QList<std::pair<QString, Date>>{{QStringLiteral("schedule://fast"), start.addingSeconds(60)}}));
    EXPECT_EQ(runWithin(m_store.lastFiredTimes()),
              (QHash<QString, Date>{{QStringLiteral("fast"), start.addingSeconds(60)}}));

    const AutomationEvent& event = m_events.front();
    EXPECT_EQ(event.type, QStringLiteral("schedule.fired"));
    EXPECT_EQ(event.subject, QStringLiteral("Job fast"));
    EXPECT_EQ(event.data, JSONValue(JSONValue::Object{}));
    EXPECT_TRUE(event.attachments.isEmpty());
    EXPECT_EQ(event.metadata, (StringMap{{QStringLiteral("automationID"), QStringLiteral("fast")}}));
    // 36 characters is the length of a UUID with hyphens and no braces; equality with toUpper()
    // rules out lower-case digits.
    EXPECT_EQ(event.id, event.id.toUpper());
    EXPECT_EQ(event.id.size(), 36);
}

TEST_F(AutomationSchedulerTest, ARestartFiresNothingTwiceAndCatchesUpOncePerAutomation)
{
    const Automation daily = scheduled(QStringLiteral("daily"), ScheduleSpec::daily(9, 0));
    const Automation hourly = scheduled(QStringLiteral("hourly"), ScheduleSpec::interval(3600));
    const Automation fresh = scheduled(QStringLiteral("fresh"), ScheduleSpec::interval(60));
    Automation disabled = scheduled(QStringLiteral("off"), ScheduleSpec::interval(60));
    disabled.enabled = false;
    const QList<Automation> automations = {daily, hourly, fresh, disabled};
    // Quit at 07:30 on 2 March; started again at 10:00 on 4 March: two occurrences of the daily
    // one passed, and many of the hourly one.
    const Date quit = newYork(2026, 3, 2, 7, 30);
    // The disabled one gets an old mark too, so it is long overdue and only its enabled flag holds
    // it back. The fresh one gets no mark.
    save(automations, {{QStringLiteral("daily"), newYork(2026, 3, 1, 9, 0)},
                       {QStringLiteral("hourly"), quit},
                       {QStringLiteral("off"), quit}});
    reopenStore();
    m_manual.set(newYork(2026, 3, 4, 10, 0));
    {
        // The scope destroys this scheduler before the store it was given is closed and reopened.
        auto scheduler = makeScheduler();
        runWithin(scheduler->start(automations));
        settle();
        // From 07:30 on 2 March to 10:00 on 4 March is 50.5 hours, so the latest hourly occurrence
        // is the 50th, at 09:30. Each overdue automation fires once, with its latest missed time
        // rather than the time of the start.
        EXPECT_EQ(fired(), (QList<std::pair<QString, Date>>{
                               {QStringLiteral("schedule://daily"), newYork(2026, 3, 4, 9, 0)},
                               {QStringLiteral("schedule://hourly"), quit.addingSeconds(3600 * 50)}}));
        EXPECT_EQ(runWithin(m_store.lastFiredTimes()),
                  (QHash<QString, Date>{{QStringLiteral("daily"), newYork(2026, 3, 4, 9, 0)},
                                        {QStringLiteral("hourly"), quit.addingSeconds(3600 * 50)},
                                        {QStringLiteral("off"), quit}}));
    }
    // Started again at once over the store read back from its file: everything was kept,
    // nothing fires twice.
    reopenStore();
    m_events.clear();
    m_manual.advanceSeconds(10);
    auto scheduler = makeScheduler();
    runWithin(scheduler->start(automations));
    settle();
    EXPECT_TRUE(m_events.isEmpty());
    // The never-fired one counts from this start.
    m_manual.advanceSeconds(60);
    // The second start was at 10:00:10, so 60 seconds later is 10:01:10, or 10:00 plus 70 seconds.
    // Counting from the first start would have given 10:01:00.
    ASSERT_TRUE(waitUntil([&] { return !m_events.isEmpty(); }, 60000));
    settle();
    EXPECT_EQ(fired(), (QList<std::pair<QString, Date>>{
                           {QStringLiteral("schedule://fresh"), newYork(2026, 3, 4, 10, 0).addingSeconds(70)}}));
}

TEST_F(AutomationSchedulerTest, LocalTimesAcrossBothClockChanges)
{
    // 02:30 does not exist on 8 March 2026: it fires at the jump, 03:00 EDT.
    const ScheduleSpec skipped = ScheduleSpec::daily(2, 30);
    EXPECT_EQ(AutomationScheduler::nextFire(skipped, newYork(2026, 3, 8, 1, 0), kNewYork),
              Date::fromUnixSeconds(newYork(2026, 3, 8, 1, 0).unixSeconds() + 3600));
    // 01:30 occurs twice on 1 November 2026: only the first fires.
    const ScheduleSpec doubled = ScheduleSpec::daily(1, 30);
    // 02:00 on 31 October is past that day's 01:30, so the answer falls on 1 November. The offset
    // of -4 hours marks the first 01:30, still in daylight time.
    const Date first = *AutomationScheduler::nextFire(doubled, newYork(2026, 10, 31, 2, 0), kNewYork);
    EXPECT_EQ(kNewYork.timeZone().offsetFromUtc(first.toDateTime()), -4 * 3600);
    // Asked from a firing itself, the answer is strictly later and passes over the second 01:30 an
    // hour on. The repeated hour makes the gap 25 hours.
    EXPECT_EQ(AutomationScheduler::nextFire(doubled, first, kNewYork), newYork(2026, 11, 2, 1, 30));
    EXPECT_EQ(newYork(2026, 11, 2, 1, 30).secondsSince(first), 25 * 3600.0);

    // The loop fires the skipped time at the jump.
    m_manual.set(newYork(2026, 3, 8, 1, 59));
    const QList<Automation> automations = {scheduled(QStringLiteral("night"), skipped)};
    save(automations);
    auto scheduler = makeScheduler();
    runWithin(scheduler->start(automations));
    m_manual.advanceSeconds(60);
    ASSERT_TRUE(waitUntil([&] { return !m_events.isEmpty(); }, 60000));
    EXPECT_EQ(m_events.front().time, m_manual.now());
    EXPECT_EQ(kNewYork.components(m_events.front().time).hour, 3);
}

TEST_F(AutomationSchedulerTest, ALoopWithNothingToFireEndsAndAReloadStartsAnother)
{
    // An hour of 25 never fires.
    const QList<Automation> never = {scheduled(QStringLiteral("never"), ScheduleSpec::daily(25, 0))};
    save(never);
    auto scheduler = makeScheduler();
    runWithin(scheduler->start(never));
    ASSERT_TRUE(waitUntil([&] { return !scheduler->isLooping(); }, 60000));

    // Without a callback the firing is still marked.
    scheduler->setEmit(std::nullopt);
    // Same id as before, so the reload changes the schedule of a known automation.
    const QList<Automation> every = {scheduled(QStringLiteral("never"), ScheduleSpec::interval(5))};
    save(every);
    runWithin(scheduler->reload(every));
    // Lets the new loop settle into its wait before the clock moves.
    settle();
    EXPECT_TRUE(scheduler->isLooping());
    m_manual.advanceSeconds(5);
    ASSERT_TRUE(waitUntil([&] { return !runWithin(m_store.lastFiredTimes()).isEmpty(); }, 60000));
    EXPECT_TRUE(m_events.isEmpty());
    scheduler->stop();
    // The loop is given time to end after stop(), not expected to be gone when the call returns.
    ASSERT_TRUE(waitUntil([&] { return !scheduler->isLooping(); }, 60000));
}

} // namespace
} // namespace quillmar::automation
