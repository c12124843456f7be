// The history pane of a case over a real runtime and session store, with git answered by a
// scripted runner on the history reader's port (what each subcommand prints, how long it
// takes): the timeline's rows, opening commits, restoring, stale answers, and the goldens.

#include "QuillmarCompanion/Views/Sessions/SessionHistoryPane.h"
#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <qcoro/qcorotimer.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <unicode/timezone.h>

#include <gtest/gtest.h>

namespace quillmar::sessionviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;
namespace history = sessionstore::SessionHistory;

// The restore test expects the first seven characters, 1111111, in the name of the branch.
const QString kSHA1 = u"1111111aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_s;
const QString kSHA2 = u"2222222bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"_s;

// What the scripted git prints per subcommand (a case's own log when it has one), and what it
// was asked. A run waits the first of `delays` (milliseconds) when one is queued.
struct ScriptedGit {
    QString log;
    // Keyed by the case's folder name, which the tests supply as the session id's description. A
    // case without an entry gets `log`.
    QHash<QString, QString> logByCase;
    // Keyed by the full commit hash; a commit without an entry prints nothing, which the pane
    // shows as no changes.
    QHash<QString, QString> numstat;
    int checkoutExit = 0;
    // Used up one per run whatever the subcommand, so {300} slows the next command and leaves
    // those after it immediate.
    QList<int> delays;
    // Added when a run starts, before its delay, so an entry means that git was asked and not that
    // it has answered.
    QStringList calls;
};

// A free coroutine taking its arguments by value: they live in the coroutine frame, and the shared
// pointer keeps the script alive across the wait even if the caller is gone.
QCoro::Task<process::CommandResult> scriptedGitRun(std::shared_ptr<ScriptedGit> git, QStringList arguments,
                                                   process::CommandOptions options)
{
    // The first eight arguments are skipped so that the subcommand comes first. A shorter list
    // leaves `asked` empty, and value(0) then yields an empty string that matches no branch.
    const QStringList asked = arguments.mid(8);
    // The work folder's parent is named after the case.
    const QString caseName = QFileInfo(options.workingFolder).dir().dirName();
    git->calls.append(asked.join(u' '));
    const int delay = git->delays.isEmpty() ? 0 : git->delays.takeFirst();
    // The log is chosen before the wait, so a slow run prints what was scripted when it was asked.
    // The numstat and the checkout's exit code are read after the wait.
    const QString log = git->logByCase.value(caseName, git->log);
    if (delay > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(delay));
    process::CommandResult result;
    // For a diff the last argument is taken as the commit hash plus two more characters, which are
    // cut off to get the key into `numstat`. A subcommand not listed returns the result as
    // constructed.
    const QString subcommand = asked.value(0);
    if (subcommand == u"log")
        result.stdout = log;
    else if (subcommand == u"diff")
        result.stdout = git->numstat.value(asked.last().chopped(2));
    else if (subcommand == u"checkout")
        result.exitCode = git->checkoutExit;
    co_return result;
}

// Hash, Unix seconds and subject, separated by the character 0x1f and ended by a newline. An empty
// subject still leaves its separator, so the line has three fields either way.
QString logLine(const QString& sha, qint64 at, const QString& subject)
{
    return sha + QChar(0x1f) + QString::number(at) + QChar(0x1f) + subject + u'\n';
}

// Puts the scripted git behind the session service of a real runtime. Tests change `*git` between
// steps to decide the next answers, drive a pane through its own methods or its buttons, wait with
// loadFully or settle, and then read the widgets by object name through part and texts.
class HistoryPaneTest : public ::testing::Test, protected runtime::tests::HubFixture {
protected:
    void SetUp() override
    {
        environment.setAnimationScale(0);
        openStores();
        runtime::SessionService::Deps& deps = runtime->sessionService().ports();
        // The lambda holds its own shared pointer to the same script, so later edits through the
        // fixture's `git` reach it. The cancellation token is ignored: a run that was overtaken
        // still answers, which the test of stale answers depends on.
        deps.git = process::CommandRunner(
            [git = git](QString, QStringList arguments, double, process::CommandOptions options,
                        async::CancellationToken) { return scriptedGitRun(git, std::move(arguments), std::move(options)); });
    }

    // A case the manager knows, with its work folder.
    SessionGroup openCase(const QList<WorkerID>& workers = {})
    {
        // Every case is named "Case"; the random id is what keeps two of them apart.
        const WorkSession session =
            sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, identity->id, std::nullopt, workers, clock.now());
        // The folder has to exist on disk, and its path contains the id that scriptedGitRun later
        // reads back. EXPECT, because a fatal assertion cannot leave a function that returns a
        // value.
        EXPECT_TRUE(QDir().mkpath(
            workspaces::SessionWorkspace::make(session.id, folder.filePath(u"support"_s)).workFolder()));
        SessionGroup group;
        group.id = session.id;
        group.name = session.name;
        return group;
    }

    // A QCoro task runs up to its first suspension inside the call, so isLoading() is already
    // meaningful when the polling starts. A failed ASSERT leaves this helper and not the calling
    // test. Deferred deletes are not flushed here.
    void loadFully(SessionHistoryPane& pane)
    {
        QCoro::Task<void> loading = pane.load();
        ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    }

    // Flushes the deferred deletes after the wait, because widgets the pane has replaced would
    // otherwise still be found by name.
    void settle(SessionHistoryPane& pane, const std::function<bool()>& condition)
    {
        ASSERT_TRUE(waitUntil(condition));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)pane;
    }

    // Searches the whole subtree and returns null when nothing matches. Rows are named by kind and
    // id, such as "commit-" plus the hash or "run-" plus the run's id.
    template <typename W = QWidget>
    static W* part(const QWidget& in, const QString& name)
    {
        return in.findChild<W*>(name);
    }

    // Collects the labels of that object name at any depth. A null QString matches every label,
    // which some tests use to search all the text of a row.
    static QStringList texts(const QWidget& in, const QString& name)
    {
        QStringList out;
        for (const QLabel* label : in.findChildren<QLabel*>(name))
            out.append(label->text());
        return out;
    }

    std::shared_ptr<ScriptedGit> git = std::make_shared<ScriptedGit>();
    // Shares the fixture's clock, so the times the tests set are also the environment's. The base
    // class is constructed first, so the clock exists by now.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
};

TEST_F(HistoryPaneTest, TheEmptyStateAndTheSpinnerOverAnEarlierTimeline)
{
    const SessionGroup group = openCase();
    SessionHistoryPane pane(*runtime, environment, group);
    loadFully(pane);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(part(pane, u"empty"_s));
    EXPECT_EQ(texts(*part(pane, u"empty"_s), QString()).mid(0, 2),
              (QStringList{SessionHistoryPane::kEmptyTitle, SessionHistoryPane::kEmptyDetail}));

    git->log = logLine(kSHA1, 1'700'000'000, u"first"_s);
    loadFully(pane);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(part(pane, u"commit-"_s + kSHA1));
    // A new load hides the timeline it still holds behind the spinner.
    git->delays = {200};
    QCoro::Task<void> reloading = pane.load();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pane.isLoading());
    // The earlier entry stays in the model during the reload; only its row is gone from the
    // widgets.
    EXPECT_EQ(pane.entries().size(), 1);
    EXPECT_TRUE(part(pane, u"loading"_s));
    EXPECT_FALSE(part(pane, u"commit-"_s + kSHA1));
    settle(pane, [&] { return !pane.isLoading(); });
}

TEST_F(HistoryPaneTest, RunRowsShowOutcomeDurationCostErrorAndSteps)
{
    const SessionGroup group = openCase();
    // A verdict requires a length, which is dereferenced without a check. Without a verdict the
    // run stays open, and without a note no checkpoint is written at all.
    const auto run = [&](const QString& id, double start, std::optional<double> length, std::optional<RunVerdict> verdict,
                         std::optional<double> cost, std::optional<QString> error,
                         std::optional<QString> note = std::nullopt) {
        clock.set(Date::fromUnixSeconds(start));
        sessions->startRun(group.id, std::nullopt, ExecutorKind::agent, u"container"_s, id, clock.now());
        if (note)
            sessions->appendCheckpoint(id, u"draft"_s, note, clock.now());
        if (verdict) {
            clock.set(Date::fromUnixSeconds(start + *length));
            sessions->finishRun(id, *verdict, cost, error, clock.now());
        }
    };
    // The four runs cover the edges: one still open, one with zero duration, zero cost and an
    // empty error, one shorter than a second, and one that succeeded yet carries an error text.
    run(u"open"_s, 1'700'000'600, std::nullopt, std::nullopt, std::nullopt, std::nullopt, u""_s);
    run(u"quiet"_s, 1'700'000'500, 0, RunVerdict::failed(), 0, u""_s);
    run(u"short"_s, 1'700'000'400, 0.4, RunVerdict::gateDeclined(), 0.42, std::nullopt);
    run(u"broke"_s, 1'700'000'300, 125 * 60, RunVerdict::succeeded(), std::nullopt, u"<b>disk</b> full"_s);
    SessionHistoryPane pane(*runtime, environment, group);
    loadFully(pane);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    struct Expected {
        const char* id;
        const char* symbol;
        ui::QMColorToken colour;
        const char* title;
        // Counts the detail labels: the place it ran, then duration and cost where there is
        // something to show. "short" has all three, "broke" has no cost and so two, "quiet" has
        // just the first.
        qsizetype details;
        std::optional<const char*> error;
    };
    // The mark does not follow the verdict alone: "broke" reads Succeeded but gets the warning
    // mark because of its error, while a declined gate counts as positive. The empty error of
    // "quiet" produces no label.
    const QList<Expected> rows{
        {"open", "bolt.fill", ui::QMColor::info, "Running", 1, std::nullopt},
        {"quiet", "exclamationmark.triangle.fill", ui::QMColor::negative, "Failed", 1, std::nullopt},
        {"short", "checkmark.circle.fill", ui::QMColor::positive, "Gatedeclined", 3, std::nullopt},
        {"broke", "exclamationmark.triangle.fill", ui::QMColor::negative, "Succeeded", 2, "<b>disk</b> full"},
    };
    for (const Expected& expected : rows) {
        // Names the run in any failure message, since all four rows go through the same checks.
        SCOPED_TRACE(expected.id);
        const QWidget* row = part(pane, u"run-"_s + QString::fromUtf8(expected.id));
        ASSERT_TRUE(row);
        const auto* mark = row->findChild<SymbolMark*>(u"status"_s);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->symbol(), QString::fromUtf8(expected.symbol));
        EXPECT_EQ(mark->resolvedColour(), expected.colour.resolve());
        EXPECT_EQ(texts(*row, u"title"_s), QStringList{QString::fromUtf8(expected.title)});
        const QStringList details = texts(*row, u"detail"_s);
        ASSERT_EQ(details.size(), expected.details);
        EXPECT_EQ(details.first(), u"container"_s);
        const QList<QLabel*> error = row->findChildren<QLabel*>(u"error"_s);
        ASSERT_EQ(error.size(), expected.error ? 1 : 0);
        if (expected.error) {
            EXPECT_EQ(error.first()->text(), QString::fromUtf8(*expected.error));
            // Plain text, so that markup inside an error message is shown as typed and not
            // rendered.
            EXPECT_EQ(error.first()->textFormat(), Qt::PlainText);
        }
    }
    // 0.4 s reads "1s", 2 h 5 min "2h 5m"; a zero duration and a zero cost show nothing.
    EXPECT_EQ(texts(*part(pane, u"run-short"_s), u"detail"_s).at(1), u"1s"_s);
    EXPECT_EQ(texts(*part(pane, u"run-broke"_s), u"detail"_s).at(1), u"2h 5m"_s);
    // A present but empty note still takes the dash.
    EXPECT_TRUE(texts(*part(pane, u"run-open"_s), u"step"_s).contains(u"draft \u2014 "_s));

    EXPECT_EQ(SessionHistoryPane::verdictTitle(RunVerdict::skipped(u"no changes"_s)), u"Skipped (no changes)"_s);
    EXPECT_EQ(SessionHistoryPane::stepText(StepCheckpoint{u"build"_s, {}, std::nullopt}), u"build"_s);
}

TEST_F(HistoryPaneTest, OneCommitOpensAtATimeWithItsFilesAndRestoreBlock)
{
    const SessionGroup group = openCase();
    // The later commit comes first, as git log prints them, and its empty subject has to be
    // replaced by the placeholder.
    git->log = logLine(kSHA2, 1'700'000'100, u""_s) + logLine(kSHA1, 1'700'000'000, u"first"_s);
    git->numstat.insert(kSHA2, u"3\t-\tsrc/a.txt\n-\t-\timage.bin\n"_s);
    SessionHistoryPane pane(*runtime, environment, group);
    loadFully(pane);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(part<QWidget>(*part(pane, u"commit-"_s + kSHA2), u"subject"_s)->property("text").toString(),
              u"(no message)"_s);

    // Looks the header up again on each click, so no pointer is kept to a row the pane may have
    // rebuilt since.
    const auto click = [&](const QString& sha) {
        part<QAbstractButton>(*part(pane, u"commit-"_s + sha), u"header"_s)->click();
    };
    click(kSHA2);
    settle(pane, [&] { return pane.changes().size() == 2; });
    const QWidget* open = part(pane, u"commit-"_s + kSHA2);
    EXPECT_EQ(open->findChild<SymbolMark*>(u"chevron"_s)->symbol(), u"chevron.down"_s);
    EXPECT_EQ(texts(*open, u"added"_s), QStringList{u"+3"_s});
    EXPECT_EQ(texts(*open, u"removed"_s), QStringList{u"\u22120"_s});
    EXPECT_TRUE(texts(*open, QString()).contains(u"binary"_s));
    EXPECT_EQ(texts(*open, u"restoreNote"_s), QStringList{SessionHistoryPane::kRestorableNote});
    ASSERT_TRUE(pane.restoreButton());
    EXPECT_TRUE(pane.restoreButton()->isEnabled());

    // A second commit's header leaves only that one open; with no changes it says so.
    click(kSHA1);
    // Three calls are the log and one diff for each of the two commits. The open commit alone
    // would not show that git was asked about the second one.
    settle(pane, [&] { return pane.openCommit() == kSHA1 && git->calls.size() == 3; });
    EXPECT_EQ(part(pane, u"commit-"_s + kSHA2)->findChild<SymbolMark*>(u"chevron"_s)->symbol(), u"chevron.right"_s);
    EXPECT_TRUE(texts(*part(pane, u"commit-"_s + kSHA1), QString()).contains(SessionHistoryPane::kNoChanges));
    // Its own header closes it and empties the list.
    click(kSHA1);
    settle(pane, [&] { return !pane.openCommit(); });
    EXPECT_EQ(pane.changes(), QList<history::FileChange>{});
    EXPECT_FALSE(pane.restoreButton());
}

TEST_F(HistoryPaneTest, RestoringSaysWhatHappenedReloadsAndWaitsForAttachedWorkers)
{
    const WorkerID worker = WorkerID::random();
    const SessionGroup group = openCase({worker});
    git->log = logLine(kSHA1, 1'700'000'000, u"first"_s);
    // An attached runtime for a worker of this case is what makes the pane refuse to restore;
    // removing the adapter further down lifts that.
    fleet().editAdapters([&](runtime::FleetService::Adapters& adapters) {
        adapters.insert(worker, runtime::AttachedRuntime{std::make_shared<runtime::tests::StubAgent>()});
    });
    SessionHistoryPane pane(*runtime, environment, group);
    loadFully(pane);
    EXPECT_FALSE(pane.isRestorable());
    // Calls toggle directly instead of clicking the header; the commit's date is left empty.
    QCoro::Task<void> opening = pane.toggle(history::Commit{kSHA1, {}, u"first"_s});
    settle(pane, [&] { return pane.restoreButton() != nullptr; });
    EXPECT_FALSE(pane.restoreButton()->isEnabled());
    EXPECT_EQ(texts(*part(pane, u"commit-"_s + kSHA1), u"restoreNote"_s), QStringList{SessionHistoryPane::kHeldNote});

    fleet().editAdapters([&](runtime::FleetService::Adapters& adapters) { adapters.remove(worker); });
    loadFully(pane);
    EXPECT_TRUE(pane.isRestorable());
    // The restore's first git step takes a while, so the pane is seen while it restores.
    git->delays = {100};
    QCoro::Task<void> restoring = pane.restore(history::Commit{kSHA1, {}, u"first"_s});
    // Holds already on return from restore(), because the task has run as far as the delayed git
    // command.
    EXPECT_TRUE(pane.isRestoring());
    settle(pane, [&] { return !pane.isRestoring(); });
    EXPECT_EQ(pane.restoreResult(), u"Files restored onto quillmar-restore/1111111."_s);
    EXPECT_EQ(status().statusMessage(), u"Restored this case's files onto quillmar-restore/1111111"_s);
    // A successful restore also closes the commit it was started from.
    EXPECT_FALSE(pane.openCommit());
    EXPECT_EQ(texts(pane, u"restoreResult"_s), QStringList{*pane.restoreResult()});
    // Two loads, then the reload after the restore.
    EXPECT_EQ(git->calls.filter(u"log"_s).size(), 3);

    // From here each checkout exits with 1, while the log still answers normally.
    git->checkoutExit = 1;
    QCoro::Task<void> failing = pane.restore(history::Commit{kSHA1, {}, u"first"_s});
    settle(pane, [&] { return !pane.isRestoring(); });
    EXPECT_EQ(pane.restoreResult(), SessionHistoryPane::kRestoreFailed);
    // A load of its own clears the line.
    loadFully(pane);
    EXPECT_EQ(pane.restoreResult(), std::nullopt);
}

TEST_F(HistoryPaneTest, AnAnswerForAnEarlierCaseOrLoadIsDropped)
{
    const SessionGroup first = openCase();
    const SessionGroup second = openCase();
    git->logByCase.insert(first.id.description(), logLine(kSHA1, 1'700'000'000, u"first"_s));
    git->logByCase.insert(second.id.description(), logLine(kSHA2, 1'700'000'100, u"second"_s));
    // This file must never show up: its answer arrives only after the pane has moved to the other
    // case.
    git->numstat.insert(kSHA1, u"1\t1\tstale.txt\n"_s);
    SessionHistoryPane pane(*runtime, environment, first);
    loadFully(pane);

    // The first case's file list is slow; the case changes while git works on it.
    git->delays = {300};
    // Order matters: the diff started here takes the single 300 ms delay, so the load started by
    // setGroup answers at once and overtakes it.
    QCoro::Task<void> opening = pane.toggle(history::Commit{kSHA1, {}, u"first"_s});
    pane.setGroup(second);
    // Also waits for the slow toggle to finish. Without that the checks would run before the stale
    // answer arrived and would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading() && opening.isReady(); }));
    EXPECT_EQ(pane.changes(), QList<history::FileChange>{});
    EXPECT_EQ(pane.openCommit(), std::nullopt);
    ASSERT_EQ(pane.entries().size(), 1);
    EXPECT_EQ(pane.entries().first().id(), u"commit-"_s + kSHA2);

    // A slow load of the first case overtaken by a load of the second: the second's stays.
    git->delays = {300};
    // The load of the first case takes the delay, and the load of the second, started right after,
    // runs without one.
    pane.setGroup(first);
    pane.setGroup(second);
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    // isLoading() can turn false as soon as the second load is done. Waiting 450 ms outlasts the
    // 300 ms delay, so the late answer has had its chance to replace the timeline.
    QTest::qWait(450);
    ASSERT_EQ(pane.entries().size(), 1);
    EXPECT_EQ(pane.entries().first().id(), u"commit-"_s + kSHA2);
}

TEST_F(HistoryPaneTest, Goldens)
{
    const SessionGroup group = openCase();
    // The run starts at 200 and ends at 242, a duration of 42 seconds, and both commits lie before
    // it.
    clock.set(Date::fromUnixSeconds(1'700'000'200));
    sessions->startRun(group.id, std::nullopt, ExecutorKind::agent, u"container"_s, u"r1"_s, clock.now());
    sessions->appendCheckpoint(u"r1"_s, u"tests"_s, u"42 passed"_s, clock.now());
    clock.set(Date::fromUnixSeconds(1'700'000'242));
    sessions->finishRun(u"r1"_s, RunVerdict::failed(), 0.42, u"2 checks failed"_s, clock.now());
    git->log = logLine(kSHA2, 1'700'000'100, u"Add the release notes"_s) + logLine(kSHA1, 1'700'000'000, u""_s);
    git->numstat.insert(kSHA2, u"12\t3\tdocs/releases/spring/notes-for-the-spring-version.md\n-\t-\tlogo.png\n"_s);

    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    // The images contain text that depends on time zone and locale, so both are pinned for the
    // whole process. adoptDefault takes ownership of the new zone; the previous one stays with
    // `zone`.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    // A default-constructed QLocale is the current default, so it has to be taken before the next
    // line replaces it.
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const bool dark : {false, true}) {
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        const QPalette previous = QApplication::palette();
        QApplication::setPalette(ui::QMAppearance::tokenPalette(dark));
        // Built anew in each pass, after the palettes are in place, so nothing carries over from
        // the light image to the dark one.
        SessionHistoryPane pane(*runtime, environment, group);
        pane.resize(520, 420);
        loadFully(pane);
        // Only the hash is filled in, which is enough to open the commit and fetch its files.
        QCoro::Task<void> opening = pane.toggle(history::Commit{kSHA2, {}, {}});
        settle(pane, [&] { return pane.changes().size() == 2; });
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&pane),
                                             dark ? u"session-history-dark"_s : u"session-history-light"_s);
        QApplication::setPalette(previous);
    }
    // Restores the process-wide defaults for the tests that follow. A failed ASSERT inside
    // loadFully or settle leaves only that helper, so these lines are still reached.
    QLocale::setDefault(locale);
    // setDefault copies the zone, unlike adoptDefault, so `zone` remains the owner and frees it.
    icu::TimeZone::setDefault(*zone);
}

} // namespace
} // namespace quillmar::sessionviews::tests
