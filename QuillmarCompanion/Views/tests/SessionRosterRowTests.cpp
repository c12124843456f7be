// The Sessions panel's roster row: its summary, dot, selection fill, time and name.

#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "QuillmarUI/Workers/SessionTints.h"

#include "models/Foundation/Clock.h"

#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QDBusConnection>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillmar::sessionviews::tests {
namespace {

using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;

// Each call draws a fresh random id, so workers made with the same name and status still count as
// separate ones.
Worker worker(WorkerStatus status, const QString& name = QStringLiteral("Ada"))
{
    Worker out;
    out.id = WorkerID::random();
    out.name = name;
    out.status = status;
    return out;
}

// A case doing `activity`, with `tasks` tasks and `workers` workers (at least one when the
// activity comes from a worker).
SessionGroup caseDoing(SessionActivity activity, qint64 tasks = 0, int workers = -1)
{
    // An activity is reached by one of two routes. Most come from the status given to the workers,
    // while planning and queued are set through `workState` and leave `status` empty. Ended needs
    // both, plus the flag saying the case ended with its workers.
    SessionGroup group;
    group.id = WorkSessionID::random();
    group.name = QStringLiteral("Docs");
    group.taskCount = tasks;
    std::optional<WorkerStatus> status;
    switch (activity) {
    case SessionActivity::completed:
        status = WorkerStatus::idle;
        break;
    case SessionActivity::planning:
        group.workState = WorkTaskTree::SessionWorkState::planning;
        break;
    case SessionActivity::queued:
        group.workState = WorkTaskTree::SessionWorkState::ready;
        break;
    case SessionActivity::paused:
        status = WorkerStatus::paused;
        break;
    case SessionActivity::running:
        status = WorkerStatus::working;
        break;
    case SessionActivity::error:
        status = WorkerStatus::error;
        break;
    case SessionActivity::needsInput:
        status = WorkerStatus::waitingClarification;
        break;
    case SessionActivity::waitingApproval:
        status = WorkerStatus::waitingApproval;
        break;
    case SessionActivity::ended:
        status = WorkerStatus::offline;
        group.workState = WorkTaskTree::SessionWorkState::waiting;
        group.endedWithItsWorkers = true;
        break;
    }
    // A negative `workers` means "as many as the activity needs": one when a status was chosen,
    // none for planning and queued. An explicit count wins, even 0. Workers added to a planning or
    // queued case are idle, since there is no status to hand them.
    const int count = workers >= 0 ? workers : (status ? 1 : 0);
    for (int n = 0; n < count; ++n)
        group.workers.append(worker(status.value_or(WorkerStatus::idle)));
    // Checks that the group really derives the activity asked for, so a change in that derivation
    // is reported here and not only as a puzzling row failure. The check is non-fatal and the
    // group is returned either way.
    EXPECT_EQ(group.activity(), activity) << "the helper's case";
    return group;
}

// The roster's clock stands at 2026-03-02 10:30 local; rows read their time in US English.
class SessionRosterRowView : public ::testing::Test {
protected:
    // Declared ahead of `environment`, which is constructed with it; members are built in
    // declaration order, so swapping the two would pass on a clock that doesn't exist yet.
    ManualClock clock{Date::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(10, 30)))};
    // Looking up a connection name that was never opened yields a disconnected QDBusConnection, so
    // the rows are built without a session or system bus.
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock};
    // Captured before the constructor body replaces the default locale. The destructor puts it
    // back, because the default is process-wide and would otherwise leak into later tests.
    QLocale before = QLocale();

    SessionRosterRowView()
    {
        environment.setAnimationScale(0);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~SessionRosterRowView() override { QLocale::setDefault(before); }

    // Places the last activity relative to the manual clock: 5 minutes ago becomes -300 seconds,
    // or 10:25 on the same day.
    [[nodiscard]] SessionGroup docs(SessionActivity activity, qint64 tasks, double minutesAgo)
    {
        SessionGroup group = caseDoing(activity, tasks);
        group.lastActivityAt = clock.now().addingSeconds(-minutesAgo * 60);
        return group;
    }
};

TEST(SessionRosterRowSummary, WordThenTasksThenWorkers)
{
    struct Case {
        SessionGroup group;
        QString summary;
    };
    // A group with nothing but a name, not built by `caseDoing`, shows what the defaults give: it
    // reads as completed.
    SessionGroup empty;
    empty.name = QStringLiteral("Empty");
    // A zero count drops its part together with the separator, and a count of 1 takes the
    // singular. The error activity is worded "Attention", not "Error".
    const QList<Case> cases = {
        {caseDoing(SessionActivity::running, 1, 1), QString::fromUtf8("Running \u00B7 1 task \u00B7 1 worker")},
        {caseDoing(SessionActivity::completed, 0, 2), QString::fromUtf8("Completed \u00B7 2 workers")},
        {caseDoing(SessionActivity::waitingApproval, 4, 2),
         QString::fromUtf8("Waiting approval \u00B7 4 tasks \u00B7 2 workers")},
        {caseDoing(SessionActivity::error, 2, 1), QString::fromUtf8("Attention \u00B7 2 tasks \u00B7 1 worker")},
        {caseDoing(SessionActivity::queued, 1, 0), QString::fromUtf8("Queued \u00B7 1 task")},
        // No tasks and no workers: the word alone, no separator.
        {empty, QStringLiteral("Completed")},
        {caseDoing(SessionActivity::planning, 0, 0), QStringLiteral("Planning")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionRosterRow::summary(c.group), c.summary);
}

TEST_F(SessionRosterRowView, OnlyCasesWaitingOnTheUserPulse)
{
    for (const SessionActivity activity :
         {SessionActivity::completed, SessionActivity::planning, SessionActivity::queued, SessionActivity::paused,
          SessionActivity::running, SessionActivity::error, SessionActivity::needsInput,
          SessionActivity::waitingApproval}) {
        // Errors count as waiting on the user, along with questions and approvals; a paused case
        // doesn't.
        const bool waits = activity == SessionActivity::error || activity == SessionActivity::needsInput
                           || activity == SessionActivity::waitingApproval;
        SessionRosterRow row(environment, caseDoing(activity), false);
        EXPECT_EQ(row.dot()->shouldPulse(), waits) << int(activity);
        // `std::get` throws if the dot holds another kind, so this also requires a plain colour
        // instead of a preset status.
        EXPECT_EQ(std::get<QColor>(row.dot()->kind()), ui::SessionTints::tint(activity).resolve()) << int(activity);
        EXPECT_EQ(row.dot()->diameter(), 7);
    }
}

TEST_F(SessionRosterRowView, TheSelectionOnlyShowsTheFill)
{
    SessionRosterRow row(environment, docs(SessionActivity::running, 3, 5), false);
    EXPECT_EQ(row.selectionFill(), std::nullopt);
    // Name and time are recorded before selecting, to be compared with the same row afterwards.
    const QString name = row.accessibleName();
    const QString time = row.timeLabel()->text();

    row.setSelected(true);
    QColor accent = ui::QMColor::accent.resolve();
    accent.setAlphaF(0.14f);
    // Fatal on purpose: the next line dereferences the optional, which must not be empty.
    ASSERT_TRUE(row.selectionFill().has_value());
    EXPECT_EQ(*row.selectionFill(), accent);
    EXPECT_EQ(row.accessibleName(), name);
    EXPECT_EQ(row.timeLabel()->text(), time);

    // Being built selected and being selected later must lead to the same fill.
    SessionRosterRow selected(environment, row.group(), true);
    EXPECT_EQ(selected.selectionFill(), row.selectionFill());
    row.setSelected(false);
    EXPECT_EQ(row.selectionFill(), std::nullopt);
}

TEST_F(SessionRosterRowView, NamedForAccessibilityWithItsSummaryAndTimedRelatively)
{
    SessionRosterRow row(environment, docs(SessionActivity::running, 3, 5), false);
    // The accessible name joins the name and the summary with a comma; the time is not part of it.
    // The one worker comes from the helper's default for a running case.
    EXPECT_EQ(row.accessibleName(), QString::fromUtf8("Docs, Running \u00B7 3 tasks \u00B7 1 worker"));
    EXPECT_EQ(row.nameLabel()->text(), QStringLiteral("Docs"));
    EXPECT_EQ(row.summaryLabel()->text(), QString::fromUtf8("Running \u00B7 3 tasks \u00B7 1 worker"));
    EXPECT_EQ(row.timeLabel()->text(), QStringLiteral("5 minutes ago"));

    // The row reads the clock again on its half-minute tick: the time moves while it stays.
    clock.advanceSeconds(2 * 3600);
    // The activity is now 125 minutes old and reads as whole hours. A new row picks this up when
    // built, while the existing one needs a refresh.
    EXPECT_EQ(SessionRosterRow(environment, row.group(), false).timeLabel()->text(), QStringLiteral("2 hours ago"));
    EXPECT_EQ(SessionRosterRow::kTimeTickMs, 30000);
    // Called directly, so the test doesn't have to wait out the 30-second interval.
    row.refreshTime();
    EXPECT_EQ(row.timeLabel()->text(), QStringLiteral("2 hours ago"));
}

TEST_F(SessionRosterRowView, TheTimeGivesWayBeforeTheName)
{
    SessionGroup group = docs(SessionActivity::running, 0, 5);
    // Markup must appear literally, and the line break must become a space.
    group.name = QStringLiteral("<b>Quarterly</b>\nreport");
    SessionRosterRow row(environment, group, false);
    row.resize(420, row.sizeHint().height());
    row.show();
    // Lets pending show and layout events run before label widths are read; the later resizes do
    // the same.
    QCoreApplication::processEvents();
    // Both fit: neither is cut; the name is plain text on one line, the time at the right end.
    EXPECT_EQ(row.nameLabel()->shownText(row.nameLabel()->width()), QStringLiteral("<b>Quarterly</b> report"));
    EXPECT_EQ(row.timeLabel()->shownText(row.timeLabel()->width()), QStringLiteral("5 minutes ago"));
    // Maps the label's right edge into row coordinates: at a width of 420 it must land on 404.
    EXPECT_EQ(row.timeLabel()->mapTo(&row, QPoint(row.timeLabel()->width(), 0)).x(), row.width() - 16);

    // Narrower: the time is cut first while the name stays whole.
    const int nameWidth = row.nameLabel()->sizeHint().width();
    // Derived from the name's own size hint so that it holds for whatever font is in use: a name
    // 150 wide gives a row of 234.
    row.resize(16 + 10 + 8 + nameWidth + 4 + 30 + 16, row.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(row.nameLabel()->shownText(row.nameLabel()->width()), QStringLiteral("<b>Quarterly</b> report"));
    EXPECT_TRUE(row.timeLabel()->shownText(row.timeLabel()->width()).endsWith(u'\u2026'));

    // Narrower than the name: the time is gone and the name is cut at the end.
    row.resize(16 + 10 + 8 + nameWidth / 2 + 16, row.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(row.timeLabel()->width(), 0);
    EXPECT_TRUE(row.nameLabel()->shownText(row.nameLabel()->width()).endsWith(u'\u2026'));
    // An upper bound, not an equality: the cut name may stop short of the right inset but must not
    // run into it.
    EXPECT_LE(row.nameLabel()->mapTo(&row, QPoint(row.nameLabel()->width(), 0)).x(), row.width() - 16);
}

TEST_F(SessionRosterRowView, Goldens)
{
    for (const bool dark : {false, true}) {
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        // The application palette is global, so it is saved here and restored at the end of each
        // pass.
        const QPalette previous = QApplication::palette();
        QApplication::setPalette(ui::QMAppearance::tokenPalette(dark));
        ui::QMCanvas roster(environment);
        auto* column = new QVBoxLayout(&roster);
        column->setContentsMargins(0, 8, 0, 8);
        column->setSpacing(0);
        SessionGroup selected = docs(SessionActivity::running, 3, 5);
        SessionGroup waiting = docs(SessionActivity::waitingApproval, 1, 42);
        // Long enough to force the name to compete with the time at the narrow width used below.
        waiting.name = QStringLiteral("Release notes for the spring version with a long name");
        // 26 hours back falls on the previous day, 1 March at 08:30.
        SessionGroup done = docs(SessionActivity::completed, 0, 60 * 26);
        done.name = QStringLiteral("Inbox sweep");
        // Adding a row to the layout makes the canvas its parent, so the rows are deleted with
        // `roster` at the end of the pass.
        column->addWidget(new SessionRosterRow(environment, selected, true));
        column->addWidget(new SessionRosterRow(environment, waiting, false));
        column->addWidget(new SessionRosterRow(environment, done, false));
        // The width is fixed and the height follows from the rows, so a change in row height
        // alters the image size too.
        roster.resize(288, roster.sizeHint().height());
        expectMatchesGolden(renderAt(&roster), dark ? QStringLiteral("roster-rows-dark")
                                                    : QStringLiteral("roster-rows-light"));
        QApplication::setPalette(previous);
    }
}

} // namespace
} // namespace quillmar::sessionviews::tests
