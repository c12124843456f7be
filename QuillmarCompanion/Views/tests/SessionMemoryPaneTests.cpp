// The memory pane of a case over a real runtime and session store, with the notebooks kept by
// the runtime fixture's recording notebook owner: the preference's radio group, its warning,
// the sections, forgetting with its confirmation, stale loads, and the goldens.

#include "QuillmarCompanion/Views/Sessions/SessionMemoryPane.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDBusConnection>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::sessionviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// Each test gets a fresh runtime and stores from HubFixture. Tests seed notes straight into the
// recording notebook owner, and its call log shows which notebooks the pane read or changed, and
// in what order.
class MemoryPaneTest : public ::testing::Test, protected runtime::tests::HubFixture {
protected:
    void SetUp() override
    {
        environment.setAnimationScale(0);
        openStores();
        // The curation service is made on first use; the notebooks are seeded on it.
        (void)stores().knowledgeCuration();
        // A plain pointer to an object the fixture's recorder holds. It is taken after the stores
        // are opened and the service asked for, because before that there is nothing made to point
        // at.
        notebook = knowledgeCuration->made.get();
    }

    // A case the manager knows, shown in the runtime's sessions.
    SessionGroup openCase(std::optional<QString> solution)
    {
        // A new random id for each call means a case starts without a saved preference, so tests
        // that open several cases do not affect each other.
        const WorkSession session =
            sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, identity->id, solution, {}, clock.now());
        // The store alone knows the new case at this point. The registry sync brings it into the
        // runtime's sessions, where the pane looks up its preference.
        runWithin(fleet().syncRegistry(false));
        SessionGroup group;
        group.id = session.id;
        group.solutionID = std::move(solution);
        return group;
    }

    // Runs one load to its end and clears away the widgets it replaced. An ASSERT that fails in
    // here returns from this helper only, so the calling test carries on with its own checks.
    void loadFully(SessionMemoryPane& pane)
    {
        QCoro::Task<void> loading = pane.load();
        ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
        // Widgets dropped with deleteLater stay children of the pane until this event is
        // delivered. Without the flush, findChildren in headings and facts could still return
        // labels of the previous load.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Gives one entry per section, the accessible name and the count joined by a space, as in
    // "About this case 1". A heading without a count label ends in a bare space, so it matches
    // none of the expected texts.
    static QStringList headings(const SessionMemoryPane& pane)
    {
        QStringList out;
        for (const QLabel* heading : pane.findChildren<QLabel*>(u"heading"_s)) {
            const QLabel* count = heading->parentWidget()->findChild<QLabel*>(u"count"_s);
            out.append(heading->accessibleName() + u' ' + (count ? count->text() : QString()));
        }
        return out;
    }

    static QStringList facts(const SessionMemoryPane& pane)
    {
        QStringList out;
        for (const QLabel* fact : pane.findChildren<QLabel*>(u"fact"_s))
            out.append(fact->text());
        return out;
    }

    static MemoryPreference shown(const SessionMemoryPane& pane)
    {
        // The button ids are the enum's own values, so the checked id converts straight back. The
        // tests pick a button by the same cast in the other direction.
        return static_cast<MemoryPreference>(pane.choices()->checkedId());
    }

    runtime::tests::RecordingKnowledgeCuration* notebook = nullptr;
    // Both bus connections carry a name that nothing has opened, so they are not connected and the
    // desktop's own settings cannot reach the pane.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
};

TEST_F(MemoryPaneTest, TheChoiceIsTheRuntimesAndTheWarningFollowsItAndTheSolution)
{
    struct Case {
        const char* name;
        std::optional<QString> solution;
        MemoryPreference preference;
        bool warns;
    };
    // The warning needs two things at once: no solution at all, and a choice that includes the
    // solution's notebook ("both" or "solution"). A solution of two blanks counts as present here,
    // so that row expects no warning.
    const QList<Case> cases{
        {"no solution, both", std::nullopt, MemoryPreference::both, true},
        {"no solution, solution", std::nullopt, MemoryPreference::solution, true},
        {"no solution, session", std::nullopt, MemoryPreference::session, false},
        {"no solution, off", std::nullopt, MemoryPreference::off, false},
        {"blank solution, both", u"  "_s, MemoryPreference::both, false},
        {"a solution, solution", u"docs"_s, MemoryPreference::solution, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionGroup group = openCase(c.solution);
        SessionMemoryPane pane(*runtime, environment, group);
        // The new case has no stored preference, and the pane shows "both" for it. This is checked
        // before the choice, so the later equality is known to come from choose, except in the row
        // that picks "both" again.
        EXPECT_EQ(shown(pane), MemoryPreference::both);
        QCoro::Task<void> choosing = pane.choose(c.preference);
        ASSERT_TRUE(waitUntil([&] { return choosing.isReady(); }));
        // Read from the store and not from the pane, which proves that the choice was saved as
        // well as displayed.
        EXPECT_EQ(memoryPreferenceFrom(sessions->session(group.id)->metadata), c.preference);
        EXPECT_EQ(shown(pane), c.preference);
        EXPECT_EQ(pane.explanation()->text(), detail(c.preference));
        EXPECT_EQ(pane.warning()->isVisibleTo(&pane), c.warns);
    }

    // A case without a record keeps showing "Both", whatever is picked.
    SessionGroup ghost;
    ghost.id = WorkSessionID::random();
    SessionMemoryPane pane(*runtime, environment, ghost);
    pane.choices()->button(int(MemoryPreference::off))->click();
    ASSERT_TRUE(waitUntil([&] { return shown(pane) == MemoryPreference::both; }));
    // The wait above can succeed as soon as "both" is checked. These 50 ms leave room for a late
    // answer to move the choice again before the final checks.
    QTest::qWait(50);
    EXPECT_EQ(shown(pane), MemoryPreference::both);
    EXPECT_EQ(pane.explanation()->text(), detail(MemoryPreference::both));
}

TEST_F(MemoryPaneTest, SectionsShowOnlyNotebooksWithNotesKindOfWorkFirst)
{
    const SessionGroup group = openCase(u"docs"_s);
    const QString caseKey = u"session:"_s + group.id.description();
    SessionMemoryPane pane(*runtime, environment, group);

    loadFully(pane);
    // Both notebooks are asked for in a single read, the solution's key before the case's. The log
    // holds exactly one entry, so constructing the pane reads nothing by itself.
    EXPECT_EQ(notebook->notebookCalls, QStringList{u"entries solution:docs,"_s + caseKey});
    EXPECT_TRUE(pane.findChild<QWidget*>(u"empty"_s));
    EXPECT_EQ(headings(pane), QStringList{});

    notebook->notebooks.insert(caseKey, {u"Uses <b>tabs</b>"_s});
    loadFully(pane);
    EXPECT_EQ(headings(pane), QStringList{u"About this case 1"_s});

    // The case's note was added first and the solution's second, so the order expected below comes
    // from the pane and not from the order of insertion.
    notebook->notebooks.insert(u"solution:docs"_s, {u"Release on Fridays"_s, u"Keep the changelog"_s});
    loadFully(pane);
    EXPECT_EQ(headings(pane), (QStringList{u"About this kind of work 2"_s, u"About this case 1"_s}));
    EXPECT_EQ(facts(pane), (QStringList{u"Release on Fridays"_s, u"Keep the changelog"_s, u"Uses <b>tabs</b>"_s}));
    for (const QLabel* fact : pane.findChildren<QLabel*>(u"fact"_s))
        EXPECT_EQ(fact->textFormat(), Qt::PlainText);

    // Without a usable solution only the case's notebook is read.
    notebook->notebookCalls.clear();
    SessionGroup blank = group;
    // A blank and a tab are not empty text, yet they name no solution. The pane has to trim before
    // it decides which keys to read.
    blank.solutionID = u" \t"_s;
    SessionMemoryPane other(*runtime, environment, blank);
    loadFully(other);
    EXPECT_EQ(notebook->notebookCalls, QStringList{u"entries "_s + caseKey});
}

TEST_F(MemoryPaneTest, ForgettingAsksFirstThenForgetsInThatNotebookAndReloads)
{
    const SessionGroup group = openCase(u"docs"_s);
    const QString caseKey = u"session:"_s + group.id.description();
    notebook->notebooks.insert(caseKey, {u"Uses tabs"_s});
    notebook->notebooks.insert(u"solution:docs"_s, {u"Release on Fridays"_s});
    SessionMemoryPane pane(*runtime, environment, group);
    loadFully(pane);
    // The log is emptied after the first load, so from here on it holds only what the forget
    // buttons cause.
    notebook->notebookCalls.clear();

    QList<QAbstractButton*> buttons = pane.findChildren<QAbstractButton*>(u"forget"_s);
    // One button per note, in the order the notes are shown: the solution's first, the case's
    // last. The last button therefore belongs to "Uses tabs".
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons.last()->accessibleName(), u"Forget: Uses tabs"_s);
    EXPECT_EQ(buttons.last()->toolTip(), u"Forget this"_s);
    buttons.last()->click();
    ASSERT_TRUE(pane.forgetting());
    EXPECT_EQ(pane.forgetting()->fact, u"Uses tabs"_s);
    ASSERT_TRUE(pane.dialog());
    EXPECT_EQ(pane.dialog()->windowTitle(), SessionMemoryPane::kDialogTitle);
    EXPECT_EQ(pane.dialog()->informativeText(),
              u"\"Uses tabs\" will be removed. Workers started after this won't be told it."_s);
    // Cancel forgets nothing.
    pane.cancelForget();
    EXPECT_FALSE(pane.forgetting());
    EXPECT_EQ(notebook->notebookCalls, QStringList{});

    // The same button can be pressed again because cancelling starts no load, so the rows were not
    // rebuilt. After the confirmation below the rows are replaced and these pointers must not be
    // used.
    buttons.last()->click();
    pane.confirmForget();
    EXPECT_FALSE(pane.forgetting());
    // Both conditions are needed. isLoading can still be false before the reload has begun, and
    // the second log entry appears when the reload has only started reading.
    ASSERT_TRUE(waitUntil([&] { return notebook->notebookCalls.size() == 2 && !pane.isLoading(); }));
    EXPECT_EQ(notebook->notebookCalls,
              (QStringList{u"forget Uses tabs | "_s + caseKey, u"entries solution:docs,"_s + caseKey}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The case's notebook lost its only note, so its whole section is gone, while the other
    // notebook keeps its one note.
    EXPECT_EQ(headings(pane), QStringList{u"About this kind of work 1"_s});
}

TEST_F(MemoryPaneTest, OnlyTheNewestLoadIsShown)
{
    const SessionGroup first = openCase(std::nullopt);
    const SessionGroup second = openCase(std::nullopt);
    notebook->notebooks.insert(u"session:"_s + first.id.description(), {u"about the first"_s});
    notebook->notebooks.insert(u"session:"_s + second.id.description(), {u"about the second"_s});
    SessionMemoryPane pane(*runtime, environment, first);
    // The first case's read is slow; the case changes while it runs.
    notebook->entryDelays = {300, 0};
    QCoro::Task<void> slow = pane.load();
    // Changing the case starts its own load; the test never calls load for the second case.
    pane.setGroup(second);
    // Waits for the older load, since it ends last. Checking as soon as the second case's notes
    // appear would miss a late overwrite by the first.
    ASSERT_TRUE(waitUntil([&] { return slow.isReady(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pane.isLoading());
    EXPECT_EQ(facts(pane), QStringList{u"about the second"_s});
}

TEST_F(MemoryPaneTest, Goldens)
{
    const SessionGroup group = openCase(u"docs"_s);
    notebook->notebooks.insert(u"solution:docs"_s,
                               {u"Release notes go out on Fridays, after the last review of the week has closed."_s,
                                u"Keep the changelog in the docs folder"_s});
    notebook->notebooks.insert(u"session:"_s + group.id.description(), {u"The customer prefers British spelling"_s});
    // Saved before any pane exists, so the pictures show a choice other than the default and also
    // depend on the pane reading the stored preference when it is built.
    runWithin(runtime->sessionService().setMemoryPreference(MemoryPreference::session, group.id));
    for (const bool dark : {false, true}) {
        const ui::tests::PaletteGuard palette(ui::QMPalette::standard, dark);
        // The application palette is global to the test program. It is kept here and put back
        // after each picture, so the next round and later tests start from the same colours.
        const QPalette previous = QApplication::palette();
        QApplication::setPalette(ui::QMAppearance::tokenPalette(dark));
        SessionMemoryPane pane(*runtime, environment, group);
        pane.resize(480, 520);
        loadFully(pane);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&pane),
                                             dark ? u"session-memory-dark"_s : u"session-memory-light"_s);
        QApplication::setPalette(previous);
    }
}

} // namespace
} // namespace quillmar::sessionviews::tests
