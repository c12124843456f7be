// The command palette: its search, sections and cursor, and the dialog on a real runtime hub.

#include "ViewsFixture.h"

#include "QuillmarCompanion/Views/Shell/CommandPalette.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"

#include "QuillmarUI/Platform/QMAppearance.h"

#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::shell::tests {
namespace {

using quillmar::tests::expectAccessibleControls;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;
using views::tests::ViewsFixture;

// Keeps the order of the results, so comparing the returned list checks ranking as well as
// membership.
QStringList names(const QList<CommandPalette::Result>& results)
{
    QStringList out;
    for (const CommandPalette::Result& result : results)
        out.append(result.name);
    return out;
}

// Built from allPanels(), so expectations for an unfiltered list follow the panels' own order and
// titles.
QStringList panelTitles()
{
    QStringList out;
    for (const CompanionPanel panel : allPanels())
        out.append(title(panel));
    return out;
}

TEST(CommandPaletteSearch, MatchesNamesOnlyTrimmedAndFolded)
{
    const Worker jose = ViewsFixture::worker(QStringLiteral("José"));
    const Worker plain = ViewsFixture::worker(QStringLiteral("jose"));
    const Worker worker = ViewsFixture::worker(QStringLiteral("Homework"));
    const QList<Worker> workers = {jose, plain, worker};
    struct Case {
        QString query;
        QStringList expected;
    };
    // An empty query and one of nothing but blanks both list everything, and the blanks include a
    // no-break space and an ideographic space. Matching is by substring after folding case and
    // accents, so both spellings of the name are found from either one. The query "work" finds
    // Homework but none of the five panels grouped under Work.
    const QList<Case> cases = {
        {QString(), panelTitles() + QStringList{QStringLiteral("José"), QStringLiteral("jose"), QStringLiteral("Homework")}},
        {QStringLiteral(" \t\u00A0\u3000"), panelTitles() + QStringList{QStringLiteral("José"), QStringLiteral("jose"),
                                                                        QStringLiteral("Homework")}},
        {QStringLiteral(" FLEET "), {QStringLiteral("Fleet")}},
        {QStringLiteral("use"), {QStringLiteral("Computer Use")}},
        // Group labels are not searched.
        {QStringLiteral("work"), {QStringLiteral("Homework")}},
        {QStringLiteral("José"), {QStringLiteral("José"), QStringLiteral("jose")}},
        {QStringLiteral("JOSE"), {QStringLiteral("José"), QStringLiteral("jose")}},
        // Ids are not searched.
        {jose.id.description(), {}},
        {QStringLiteral("worker."), {}},
        // Line breaks are not trimmed.
        {QStringLiteral("fleet\n"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(CommandPalette::results(c.query, {}, workers)), c.expected) << c.query.toStdString();
}

TEST(CommandPaletteSearch, ResultFields)
{
    Worker ada = ViewsFixture::worker(QStringLiteral("Ada"));
    ada.runtime = QStringLiteral("container");
    const QList<CommandPalette::Result> results = CommandPalette::results(QString(), {}, {ada});
    // Looked up by id, so the check doesn't depend on where the panel stands. The assertion must
    // stop the test before the iterator is dereferenced.
    const auto computerUse = std::find_if(results.begin(), results.end(),
                                          [](const auto& r) { return r.id == u"panel.computerUse"; });
    ASSERT_NE(computerUse, results.end());
    EXPECT_EQ(*computerUse, (CommandPalette::Result{.id = QStringLiteral("panel.computerUse"),
                                                    .name = QStringLiteral("Computer Use"),
                                                    .detail = QStringLiteral("Machines"),
                                                    .symbol = QStringLiteral("desktopcomputer"),
                                                    .tint = ui::QMColor::inkSecondary,
                                                    .section = QStringLiteral("Panels"),
                                                    .choice = CompanionPanel::computerUse}));
    // With no cases passed, the single worker comes after the panels and is therefore last. Its
    // detail is the runtime set above, which shows where that text comes from.
    EXPECT_EQ(results.last(), (CommandPalette::Result{.id = u"worker." + ada.id.description(),
                                                      .name = QStringLiteral("Ada"),
                                                      .detail = QStringLiteral("container"),
                                                      .symbol = QStringLiteral("person.fill"),
                                                      .tint = ui::QMColor::inkSecondary,
                                                      .section = QStringLiteral("Workers"),
                                                      .choice = ada.id}));
    // Dropping the seven characters of "worker." leaves the bare id, which must already be in
    // upper case.
    EXPECT_EQ(results.last().id.mid(7), ada.id.description().toUpper());
    QStringList labels;
    for (const CompanionPanel panel : allPanels())
        labels.append(CommandPalette::groupLabel(panel));
    // Five, five, two and two labels make the fourteen panels that the counts in later tests rely
    // on. Adding a panel changes those counts too.
    EXPECT_EQ(labels.join(u','), QStringLiteral("Work,Work,Work,Work,Work,Machines,Machines,Machines,Machines,Machines,"
                                                "Governance,Governance,Utility,Utility"));
}

TEST(CommandPaletteSearch, FortyResultsAtMostPanelsFirstAndSectionsWithoutRowsLeftOut)
{
    QList<Worker> workers;
    // Fourteen panels and fifty workers make 64 candidates. The cap of 40 leaves room for 26
    // workers, numbered 0 to 25.
    for (int n = 0; n < 50; ++n)
        workers.append(ViewsFixture::worker(u"Worker " + QString::number(n)));
    const QList<CommandPalette::Result> all = CommandPalette::results(QString(), {}, workers);
    ASSERT_EQ(all.size(), 40);
    EXPECT_EQ(names(all.first(14)), panelTitles());
    EXPECT_EQ(all.last().name, QStringLiteral("Worker 25"));

    const QList<CommandPalette::Section> sections = CommandPalette::sections(all);
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].first, QStringLiteral("Panels"));
    EXPECT_EQ(sections[0].second.size(), 14);
    EXPECT_EQ(sections[1].first, QStringLiteral("Workers"));
    EXPECT_EQ(sections[1].second.size(), 26);

    // Matches Worker 4 and Worker 40 to 49 but no panel title, so the Panels section must be
    // absent, not present with zero rows.
    const QList<CommandPalette::Section> workersOnly = CommandPalette::sections(CommandPalette::results(QStringLiteral("worker 4"), {}, workers));
    ASSERT_EQ(workersOnly.size(), 1);
    EXPECT_EQ(workersOnly[0].first, QStringLiteral("Workers"));
    EXPECT_TRUE(CommandPalette::sections({}).isEmpty());
}

// Builds a case from one session with one member, whose status decides the case's status.
SessionGroup caseNamed(const QString& name, WorkerStatus status)
{
    Worker member = ViewsFixture::worker(u"Worker of " + name, status);
    // Takes the member by non-const pointer and runs before groups() is given its copy, so any
    // change made to the worker here is included.
    const WorkSession session = ViewsFixture::session(name, {&member});
    const QList<SessionGroup> groups = SessionGroup::groups({member}, {{session.id, session}}, {});
    EXPECT_EQ(groups.size(), 1);
    // value(0) gives a default group if the list is empty, so a failed size check above is
    // reported without an out-of-range read.
    return groups.value(0);
}

TEST(CommandPaletteSearch, CasesComeBetweenPanelsAndWorkersInCaseListOrder)
{
    const SessionGroup plain = caseNamed(QStringLiteral("jose"), WorkerStatus::waitingApproval);
    const SessionGroup accented = caseNamed(QStringLiteral("Jos\u00E9 notes"), WorkerStatus::idle);
    const Worker ada = ViewsFixture::worker(QStringLiteral("Josephine"));

    // The accented query has to match an unaccented case, an accented case and the start of a
    // longer worker name. The two cases keep the order in which they were passed.
    const QList<CommandPalette::Result> found =
        CommandPalette::results(QString::fromUtf8("Jos\u00E9"), {plain, accented}, {ada});
    EXPECT_EQ(names(found), (QStringList{QStringLiteral("jose"), QString::fromUtf8("Jos\u00E9 notes"),
                                         QStringLiteral("Josephine")}));
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0], (CommandPalette::Result{.id = u"case." + plain.id.description(),
                                                .name = QStringLiteral("jose"),
                                                .detail = QStringLiteral("Waiting approval"),
                                                .symbol = QStringLiteral("hand.raised.fill"),
                                                .tint = ui::QMColor::caution,
                                                .section = QStringLiteral("Cases"),
                                                .choice = plain.id}));
    // The second case has an idle member, and that reads as completed with a positive tint.
    EXPECT_EQ(found[1].detail, QStringLiteral("Completed"));
    EXPECT_EQ(found[1].symbol, QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(found[1].tint, ui::QMColor::positive);

    const QList<CommandPalette::Section> sections = CommandPalette::sections(found);
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].first, QStringLiteral("Cases"));
    EXPECT_EQ(sections[0].second.size(), 2);
    // Folding doesn't make the match fuzzy: "josie" is not a substring of any of the three names.
    EXPECT_TRUE(CommandPalette::results(QStringLiteral("josie"), {plain, accented}, {ada}).isEmpty());

    // The cap comes last: panels, then cases, then workers are cut.
    QList<SessionGroup> many;
    // Fourteen panels, thirty cases and one worker make 45 candidates. The cap keeps Case 0 to
    // Case 25 at indexes 14 to 39, so Case 26 to 29 and Ada are cut.
    for (int n = 0; n < 30; ++n)
        many.append(caseNamed(u"Case " + QString::number(n), WorkerStatus::working));
    const QList<CommandPalette::Result> capped = CommandPalette::results(QString(), many, {ada});
    ASSERT_EQ(capped.size(), 40);
    EXPECT_EQ(capped[14].name, QStringLiteral("Case 0"));
    EXPECT_EQ(capped.last().name, QStringLiteral("Case 25"));
}

TEST(CommandPaletteSearch, TheCursorWrapsBothWays)
{
    // first(3) requires at least three results, so this relies on three or more panel titles
    // containing an "s".
    const QList<CommandPalette::Result> three = CommandPalette::results(QStringLiteral("s"), {}, {}).first(3);
    // The index is the cursor modulo three, brought into 0 to 2. For -4 the C++ remainder is -1,
    // and adding 3 gives 2; 301 is 300 + 1 and gives 1. The lowest qint64 leaves -2, hence 1, and
    // must get there without being negated, since its positive counterpart doesn't fit the type.
    const QList<std::pair<qint64, qsizetype>> cases = {{0, 0}, {2, 2}, {3, 0}, {-1, 2}, {-3, 0}, {-4, 2}, {301, 1},
                                                       {std::numeric_limits<qint64>::min(), 1}};
    for (const auto& [cursor, index] : cases)
        EXPECT_EQ(CommandPalette::selectedIndex(three, cursor), index) << cursor;
    // An empty list must not lead to a division by zero. The 0 returned is no valid row, so
    // callers still have to check for emptiness.
    EXPECT_EQ(CommandPalette::selectedIndex({}, -5), 0);
}

// The base class is constructed first, so runtime and environment exist when the palette takes
// them. chosen is declared before palette because the callback appends to it.
class CommandPaletteView : public ::testing::Test, protected ViewsFixture {
protected:
    QList<CommandPalette::Choice> chosen;
    CommandPalette palette{*runtime, environment, [this](const CommandPalette::Choice& choice) { chosen.append(choice); }};

    // Reads the selection from the buttons' checked state, not from the palette's cursor, so it
    // tests what is displayed. Gives -1 if no row is checked, and the first one if several are.
    [[nodiscard]] qsizetype selectedRow() const
    {
        const QList<QAbstractButton*> rows = palette.rows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i]->isChecked())
                return i;
        }
        return -1;
    }
};

TEST_F(CommandPaletteView, OpensOnTheFieldWithEverythingListed)
{
    apply({worker(QStringLiteral("Ada"))});
    palette.show();
    // A widget reports focus only while its window is active, so the focus check below has to wait
    // for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&palette));
    EXPECT_TRUE(palette.field()->hasFocus());
    EXPECT_EQ(palette.size(), QSize(560, 420));
    EXPECT_EQ(palette.windowType(), Qt::Popup) << "no window of its own with a title bar";
    EXPECT_EQ(palette.field()->placeholderText(), QStringLiteral("Search panels, cases and workers\u2026"));
    EXPECT_FALSE(palette.clearButton()->isVisible());
    // Ada belongs to no case, so she is a case of her own as well as a worker.
    EXPECT_EQ(palette.rows().size(), 16);
    // The headers' accessible names are in capitals, while the sections themselves are named
    // "Cases" and "Workers".
    ASSERT_EQ(palette.sectionHeaders().size(), 3);
    EXPECT_EQ(palette.sectionHeaders()[1]->accessibleName(), QStringLiteral("CASES"));
    EXPECT_EQ(palette.sectionHeaders()[2]->accessibleName(), QStringLiteral("WORKERS"));
    EXPECT_EQ(selectedRow(), 0);
    expectAccessibleControls(&palette);

    // The directory changes while open: the list follows.
    apply({});
    // The case and the worker row both go, along with their headers, leaving the fourteen panels
    // without reopening the dialog.
    EXPECT_EQ(palette.rows().size(), 14);
    EXPECT_EQ(palette.sectionHeaders().size(), 1);
}

TEST_F(CommandPaletteView, AnAccentedQueryFindsACaseAndChoosingItOpensTheCase)
{
    Worker ada = worker(QStringLiteral("Ada"), WorkerStatus::working);
    const WorkSession jose = session(QStringLiteral("jose"), {&ada});
    apply({ada}, {}, {jose});
    palette.show();
    // Ada's name doesn't match, so the single row comes from the session's title, found across the
    // accent.
    palette.field()->setText(QString::fromUtf8("Jos\u00E9"));
    ASSERT_EQ(palette.rows().size(), 1);
    EXPECT_EQ(palette.rows()[0]->objectName(), u"case." + jose.id.description());
    EXPECT_EQ(palette.rows()[0]->accessibleName(), QStringLiteral("jose, Running"));
    QTest::keyClick(palette.field(), Qt::Key_Return);
    // The choice holds the session's id, not the id of its member Ada.
    EXPECT_EQ(chosen, QList<CommandPalette::Choice>{jose.id});
    EXPECT_FALSE(palette.isVisible());
}

TEST_F(CommandPaletteView, UpAndDownOnTheListWrapAndAnEditSelectsTheFirstRow)
{
    palette.show();
    palette.field()->setText(QStringLiteral("s"));
    const qsizetype last = palette.rows().size() - 1;
    // At least three rows are needed, or the second row would also be the last and the steps below
    // couldn't tell them apart.
    ASSERT_GT(last, 1);
    // The arrow keys are sent to the list here, not to the field. From row 0, Up wraps to the last
    // row, and Down from there wraps back to 0.
    palette.list()->setFocus();
    QTest::keyClick(palette.list(), Qt::Key_Up);
    EXPECT_EQ(selectedRow(), last);
    QTest::keyClick(palette.list(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 0);
    QTest::keyClick(palette.list(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 1);
    palette.field()->setText(QStringLiteral("se"));
    // The raw cursor is checked as well as the row, because a stale cursor could wrap to row 0 by
    // chance in a shorter list.
    EXPECT_EQ(palette.cursor(), 0);
    EXPECT_EQ(selectedRow(), 0);
}

TEST_F(CommandPaletteView, ReturnChoosesTheSelectedRowAndCloses)
{
    palette.show();
    palette.field()->setText(QStringLiteral("fleet"));
    // Return goes to the field, so a search can be typed and confirmed without moving the focus to
    // the list.
    QTest::keyClick(palette.field(), Qt::Key_Return);
    EXPECT_EQ(chosen, QList<CommandPalette::Choice>{CompanionPanel::fleet});
    EXPECT_FALSE(palette.isVisible());
    EXPECT_EQ(palette.result(), QDialog::Accepted);
    // Closing forgets the query.
    EXPECT_EQ(palette.query(), QString());
}

TEST_F(CommandPaletteView, ReturnWithoutResultsStaysOpenAndCallsNothing)
{
    palette.show();
    // The search ignores the outer blanks, but the message quotes the query exactly as typed, with
    // its two leading spaces and one trailing space.
    palette.field()->setText(QStringLiteral("  zzz "));
    EXPECT_TRUE(palette.emptyState()->isVisible());
    EXPECT_FALSE(palette.list()->isVisible());
    EXPECT_EQ(palette.emptyStateText(), QStringLiteral("Nothing matches \u201C  zzz \u201D"));
    // With no rows the selected index is still 0, so Return has to do nothing instead of choosing
    // the row at that index.
    QTest::keyClick(palette.field(), Qt::Key_Return);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(palette.isVisible());
}

TEST_F(CommandPaletteView, AClickOnAnUnselectedRowChoosesThatRow)
{
    const Worker ada = worker(QStringLiteral("<b>Ada</b>"));
    apply({ada});
    palette.show();
    palette.field()->setText(QStringLiteral("a"));
    // Ada has a case row and a worker row. Workers are listed last, so this is the worker row, and
    // the selection is still on the first row.
    QAbstractButton* row = palette.rows().last();
    EXPECT_EQ(row->objectName(), u"worker." + ada.id.description());
    EXPECT_FALSE(row->isChecked());
    // Shown as typed, brackets and all.
    const QList<ui::ElidedLabel*> labels = row->findChildren<ui::ElidedLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels[0]->text(), QStringLiteral("<b>Ada</b>"));
    // Plain text format keeps Qt from detecting the tags in a worker's name and rendering them as
    // rich text.
    EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(chosen, QList<CommandPalette::Choice>{ada.id});
    EXPECT_FALSE(palette.isVisible());
}

TEST_F(CommandPaletteView, TheClearButtonShowsForSpacesAndEmptiesTheField)
{
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&palette));
    // Two spaces are text in the field but an empty search, so the button must follow the raw text
    // while all fourteen panels remain listed.
    palette.field()->setText(QStringLiteral("  "));
    EXPECT_TRUE(palette.clearButton()->isVisible());
    EXPECT_EQ(palette.rows().size(), 14);
    // Focus is moved away first; otherwise the last check would pass even if clearing didn't
    // return it to the field.
    palette.list()->setFocus();
    palette.clearButton()->click();
    EXPECT_EQ(palette.query(), QString());
    EXPECT_FALSE(palette.clearButton()->isVisible());
    EXPECT_TRUE(palette.field()->hasFocus());
}

TEST_F(CommandPaletteView, TheSectionHeaderStaysPinnedWhileItsRowsScroll)
{
    QList<Worker> workers;
    // Thirty workers give thirty cases as well. After fourteen panels the cap leaves 26 cases and
    // no worker rows, so the last row belongs to a case.
    for (int n = 0; n < 30; ++n)
        workers.append(worker(u"Worker " + QString::number(n)));
    apply(workers);
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
    // Lets pending layout and scroll events run, so the pinned header is judged on its settled
    // position.
    QCoreApplication::processEvents();
    EXPECT_FALSE(palette.pinnedHeader()->isVisible());

    palette.list()->setFocus();
    // Up from the first row wraps to the last, which forces the list to scroll and takes the Cases
    // header out of its natural place.
    QTest::keyClick(palette.list(), Qt::Key_Up);
    EXPECT_EQ(palette.rows().last()->isChecked(), true);
    EXPECT_GT(palette.list()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(palette.pinnedHeader()->isVisible());
    // Each worker of no case is a case of its own: the cases fill the list up to the cap.
    EXPECT_EQ(palette.pinnedHeader()->accessibleName(), QStringLiteral("CASES"));
    // The pinned header sits at the top edge, not at an offset that moves with the scrolled rows.
    EXPECT_EQ(palette.pinnedHeader()->y(), 0);
}

TEST_F(CommandPaletteView, Golden)
{
    const ui::tests::PaletteGuard dark(ui::QMPalette::standard, true);
    // The application palette is shared by the whole process, so it is saved here and put back at
    // the end for the tests that follow.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(ui::QMAppearance::tokenPalette(true));
    apply({worker(QStringLiteral("Ada")), worker(QStringLiteral("Adaline"))});
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
    palette.field()->setText(QStringLiteral("a"));
    // Must come after the text is set, since an edit moves the cursor back to 0. The image then
    // shows the second row selected.
    palette.moveCursor(1);
    // Handles pending updates before rendering, so the picture includes the new rows and the moved
    // selection.
    QCoreApplication::processEvents();
    expectMatchesGolden(renderAt(&palette), QStringLiteral("command-palette-dark"));
    QApplication::setPalette(before);
}

} // namespace
} // namespace quillmar::shell::tests
