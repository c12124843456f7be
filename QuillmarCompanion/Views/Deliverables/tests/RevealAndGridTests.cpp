// What both panels share, through the panels: over a private session bus, "Reveal Folder",
// "Show in Files" and a card's double click have a stand-in file manager select the folder or
// file by its URI, and open the folder when the file manager fails or is not there (saying so
// when nothing opens it); and the card grids make only the cards in sight, more as the panel
// scrolls, each where the grid's layout puts it.

#include "QuillmarCompanion/Views/Deliverables/LazyCardGrid.h"
#include "QuillmarCompanion/Views/Deliverables/OutboxPanelView.h"
#include "QuillmarCompanion/Views/Deliverables/TossbinPanelView.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/OutboxSurface.h"
#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "QuillmarUI/Panels/TokenWidgets.h"

#include "DeliverablesFixture.h"
#include "TestBus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace quillmar::deliverablesviews::revealtests {
namespace {

using namespace Qt::StringLiterals;
using tests::entry;
using tests::FakeTossbin;
using tests::RecordingDesktop;
using tests::StandInFileManager;

// Runs the event loop meanwhile, so replies over the bus and cards made later can arrive. False
// means twenty seconds went by, so the result must be checked.
bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 20'000);
}

// Evens out links and trailing slashes. For a path that does not exist Qt returns an empty string,
// so both sides of a comparison must be taken while the file or folder is there.
QString canonical(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).canonicalFilePath();
}

// Creates the folders on the way, as QFile does not, and closes the file on return, so a rescan
// straight afterwards finds it complete.
void write(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("deliverable");
}

void trigger(DeliverableCard& card, const QString& title)
{
    QMenu menu;
    card.fillMenu(menu);
    QAction* action = entry(menu, title);
    // A failed ASSERT leaves only this helper, not the test that called it; the caller then fails
    // on its own wait for something to happen.
    ASSERT_NE(action, nullptr) << title.toStdString();
    action->trigger();
}

// One way to reveal: what the file manager is asked to select, and what opens without it.
struct Road {
    const char* name;
    // Run three times by expectRoads, so it must look up what it clicks afresh or use something
    // that lasts through all three.
    std::function<void()> take;
    // A canonical path: the item itself, be it a file or a folder.
    QString selected;
    // Also canonical: for a file the folder it lies in, for a folder that folder itself.
    QString opened;
};

// Each road with the file manager answering, failing, and gone: the first asks it with the
// item's URI and no startup id and opens nothing; the other two open the folder.
void expectRoads(ui::tests::TestBus& bus, RecordingDesktop& desktop, const QList<Road>& roads)
{
    // Held by pointer so that it can be taken off the bus half-way through. It has a connection of
    // its own, apart from the panel's, so the request really crosses the bus.
    auto files = std::make_unique<StandInFileManager>(bus.connect(u"files"_s));
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Both records are emptied before each road, or the wait below would be satisfied by the
        // road before.
        files->calls.clear();
        desktop.opened.clear();
        road.take();
        ASSERT_TRUE(waitFor([&] { return !files->calls.isEmpty(); }));
        ASSERT_EQ(files->calls[0].uris.size(), 1);
        const QString uri = files->calls[0].uris[0];
        EXPECT_TRUE(uri.startsWith(u"file:///"_s)) << uri.toStdString();
        // Reading the URI back through QUrl undoes its escapes. For "two words #1.txt" this needs
        // the # sent as %23; a bare one would start a fragment, the path would end before it, and
        // the canonical path of that missing file would be empty.
        EXPECT_EQ(canonical(QUrl(uri)), road.selected);
        EXPECT_TRUE(files->calls[0].startupId.isEmpty());
        EXPECT_TRUE(desktop.opened.isEmpty());
    }
    for (const bool present : {true, false}) {
        if (present)
            files->fails = true;
        else
            files.reset();
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (present ? " (the file manager fails)" : " (no file manager)"));
            desktop.opened.clear();
            // The pointer is null in the second round.
            if (files)
                files->calls.clear();
            road.take();
            // The folder opens only once the request over the bus has failed, which happens after
            // the click has returned.
            ASSERT_TRUE(waitFor([&] { return !desktop.opened.isEmpty(); }));
            EXPECT_EQ(desktop.opened.size(), 1);
            EXPECT_EQ(canonical(desktop.opened[0]), road.opened);
            if (present) {
                // A manager that fails is asked once and not tried again before the folder is
                // opened.
                EXPECT_EQ(files->calls.size(), 1);
            }
        }
    }
}

TEST(RevealInTheFileManager, TheTossbinsFolderAndFilesAreSelectedOrTheirFolderOpens)
{
    // Declared first so that the bus outlives the runtime, the panel and their connections.
    ui::tests::TestBus bus;
    ASSERT_TRUE(bus.isRunning());
    tests::RuntimeBasics f;
    auto* surface = runtime::tossbinSurface(*f.runtime, nullptr);
    TossbinPanelView panel(TossbinPanelView::Setup{.surface = *surface,
                                                   .environment = f.environment,
                                                   .defaults = *f.hub.defaults,
                                                   .desktop = RecordingDesktop::asking(f.desktop, bus.connect(u"app"_s))});
    // The panel owns the surface from here on. It is declared after the runtime's fixture, so
    // panel and surface both go before the runtime does.
    surface->setParent(&panel);
    tests::showPanel(panel);
    const QString folder = f.runtime->tossbin()->folder();
    // Removed so that the click below has to make it; a folder left from starting the runtime
    // would hide a missing step.
    QDir(folder).removeRecursively();
    // The blank and the # both need escaping in a URI, which a plain name would not put to the
    // test.
    const QString file = QDir(folder).filePath(u"two words #1.txt"_s);

    // "Reveal Folder" makes the folder first, then it can be selected (here, with no file
    // manager on the bus yet, opened).
    QTest::mouseClick(panel.revealButton(), Qt::LeftButton);
    ASSERT_TRUE(QFileInfo(folder).isDir());
    ASSERT_TRUE(waitFor([&] { return !f.desktop->opened.isEmpty(); }));
    write(file);
    // The file was written straight to disk, so the centre is told to look again before a card is
    // expected.
    f.runtime->tossbin()->rescan();
    ASSERT_TRUE(waitFor([&] { return panel.cards().size() == 1; }));
    // Taken only now that both exist, since a canonical path is empty for something missing.
    const QString folderPath = QFileInfo(folder).canonicalFilePath();
    const QString filePath = QFileInfo(file).canonicalFilePath();
    // The two card roads read panel.cards()[0] each time they run, so a list drawn anew between
    // rounds does not leave them with a card that is gone.
    expectRoads(bus, *f.desktop,
                {{"Reveal Folder", [&] { QTest::mouseClick(panel.revealButton(), Qt::LeftButton); }, folderPath,
                  folderPath},
                 {"Show in Files", [&] { trigger(*panel.cards()[0], u"Show in Files"_s); }, filePath, folderPath},
                 {"double click", [&] { QTest::mouseDClick(panel.cards()[0], Qt::LeftButton); }, filePath,
                  folderPath}});

    // A file gone behind the panel's back is not asked for: its folder opens.
    auto files = std::make_unique<StandInFileManager>(bus.connect(u"files"_s));
    // There is no rescan after this, so the card is still there to be clicked although its file is
    // not.
    QFile::remove(file);
    f.desktop->opened.clear();
    trigger(*panel.cards()[0], u"Show in Files"_s);
    // No waiting here: with the file missing, nothing goes over the bus, and the folder is opened
    // before trigger() returns.
    ASSERT_EQ(f.desktop->opened.size(), 1);
    EXPECT_EQ(canonical(f.desktop->opened[0]), folderPath);
    // The file manager is present and working this time, so an empty record shows that it was
    // passed over and not that it failed.
    EXPECT_TRUE(files->calls.isEmpty());
}

TEST(RevealInTheFileManager, TheOutboxsFilesCasesAndRootAreSelectedOrTheirFolderOpens)
{
    ui::tests::TestBus bus;
    ASSERT_TRUE(bus.isRunning());
    tests::RuntimeBasics f;
    const QString workspaces = f.support + u"/Quillmar/Workspaces"_s;
    const WorkSessionID id = WorkSessionID::random();
    const QString caseFolder = workspaces + u'/' + id.description().toUpper();
    // Nested one folder deep, to tell the file's own folder, charts, from the case's outbox and
    // from the case folder. The three roads below expect three different places.
    const QString file = caseFolder + u"/outbox/charts/q1 final.csv"_s;
    write(file);
    auto* surface = runtime::outboxSurface(*f.runtime, nullptr);
    OutboxPanelView panel(OutboxPanelView::Setup{.surface = *surface,
                                                 .environment = f.environment,
                                                 .defaults = *f.hub.defaults,
                                                 .desktop = RecordingDesktop::asking(f.desktop, bus.connect(u"app"_s))});
    surface->setParent(&panel);
    tests::showPanel(panel);
    // Waits for the card as well as the section, because a section can be there before its cards
    // are made.
    ASSERT_TRUE(waitFor([&] { return panel.sections().size() == 1 && panel.sections()[0]->cards().size() == 1; }));
    OutboxCaseSection* section = panel.sections()[0];
    const auto canonicalOf = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };
    expectRoads(bus, *f.desktop,
                {{"a file's Show in Files", [&] { trigger(*section->cards()[0], u"Show in Files"_s); },
                  canonicalOf(file), canonicalOf(caseFolder + u"/outbox/charts"_s)},
                 {"the case's Show in Files",
                  [&] {
                      // A section is not a card, so the trigger helper cannot take it and its menu
                      // is filled here.
                      QMenu menu;
                      section->fillMenu(menu);
                      entry(menu, u"Show in Files"_s)->trigger();
                  },
                  canonicalOf(caseFolder), canonicalOf(caseFolder)},
                 {"Reveal Folder", [&] { QTest::mouseClick(panel.revealButton(), Qt::LeftButton); },
                  canonicalOf(workspaces), canonicalOf(workspaces)}});

    // With no file manager and nothing that opens the folder, the panel says so.
    f.desktop->refuses = true;
    QMenu menu;
    section->fillMenu(menu);
    entry(menu, u"Show in Files"_s)->trigger();
    // expectRoads has left the bus without a file manager, so the request has to fail there first,
    // and then the refused opening brings up the message.
    ASSERT_TRUE(waitFor([&] { return panel.statusLabel()->isVisibleTo(&panel); }));
    EXPECT_TRUE(panel.statusLabel()->text().startsWith(u"No file manager on this computer shows "_s))
        << panel.statusLabel()->text().toStdString();
    // The recording desktop notes what it was asked to open even when it refuses, so the last
    // entry is the folder that was tried.
    EXPECT_EQ(canonical(f.desktop->opened.last()), canonicalOf(caseFolder));
}

// -- The grids

QScrollArea* scrollOf(ui::PanelScaffold* scaffold)
{
    // Gives nullptr if the content area is not a scroll area, so callers check before using it.
    return qobject_cast<QScrollArea*>(scaffold->contentArea());
}

// Every cell the scroll area's viewport shows has its card, in the place the grid gives it.
void expectSightMade(const LazyCardGrid& grid, const QScrollArea& scroll)
{
    const QRect viewport = scroll.viewport()->rect();
    for (qsizetype index = 0; index < grid.count(); ++index) {
        // Moves the cell from the grid's coordinates into the viewport's. If scrolling has put the
        // grid's origin at y = -400, a cell at y = 450 lands at 50 and is in sight. The grid must
        // lie inside the viewport widget for mapTo to work.
        const QRect cell = grid.cellRect(index).translated(grid.mapTo(scroll.viewport(), QPoint()));
        // A cell that shows only in part still counts as in sight; only those wholly outside are
        // passed over.
        if (!cell.intersects(viewport))
            continue;
        DeliverableCard* card = grid.cardAt(index);
        ASSERT_NE(card, nullptr) << index;
        EXPECT_TRUE(card->isVisible()) << index;
        // Compared with the cell before it was moved, since a child's geometry is given in its
        // parent's coordinates.
        EXPECT_EQ(card->geometry(), grid.cellRect(index)) << index;
    }
}

// Does nothing unless the environment variable names a folder, so ordinary runs leave no files
// behind. The folder has to exist, as saving does not create it.
void saveShot(QWidget& panel, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!folder.isEmpty())
        panel.grab().save(QDir(folder).filePath(name + u".png"_s));
}

// xdg-open starts and ends with a failure when no file manager answers ("no method available"):
// its exit status is read, and the refusal said in the program's own words.
TEST(RevealInTheFileManager, AnOpenerThatOpensNothingIsSaid)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    {
        // The inner block closes the file before it is run: Linux refuses to execute a file that
        // is still open for writing.
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes its first argument to a file beside itself, named after $0 with ".asked" added,
        // then complains and exits with 3. That file lets the test see that it ran and with what.
        script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.asked\"\necho 'xdg-open: no method available' >&2\nexit 3\n");
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // Put in front, so this xdg-open is found before one installed on the computer.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    // A destructor puts PATH back on each way out, including the early return of a failed ASSERT,
    // so later tests in the same process are not affected.
    struct Restore {
        QByteArray path;
        ~Restore() { qputenv("PATH", path); }
    } restore{path};

    // Declared outside the block below because the callback holds a reference to it and the test
    // still reads it after the hooks are gone.
    QStringList said;
    const QTemporaryDir shown;
    {
        // A connection by a name that was never opened is not connected, so no file manager can
        // answer and the hooks are left with xdg-open.
        const DesktopHooks hooks = sayingRefusals(DesktopHooks::system(QDBusConnection(QStringLiteral("none"))),
                                                  [&said](const QString& text) { said.append(text); });
        // True only means that the opener was started. Its failure is known when it exits, which
        // is why the message has to be waited for.
        EXPECT_TRUE(hooks.open(QUrl::fromLocalFile(shown.path())));
        ASSERT_TRUE(waitFor([&] { return !said.isEmpty(); }));
        EXPECT_EQ(said, QStringList{u"No file manager on this computer shows " + shown.path() + u'.'});
        QFile asked(opener + u".asked");
        ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
        // The opener was given the plain local path, not a file URI.
        EXPECT_EQ(QString::fromUtf8(asked.readAll()), shown.path());
        // Removed so that the wait after the block can only be ended by the second run.
        QFile::remove(opener + u".asked");
        // Hooks gone (the panel closed) before the opener ends: nothing is said to them.
        said.clear();
        EXPECT_TRUE(hooks.open(QUrl::fromLocalFile(shown.path())));
    }
    // Shows that the second opener did start, so the silence checked below does not come from its
    // never having run.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(opener + u".asked"); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(said.isEmpty());
}

TEST(LazyCardGrids, TheTossbinMakesTheCardsInSightAndMoreAsItScrolls)
{
    tests::PanelBasics basics;
    FakeTossbin surface;
    // Dates fall by a second per item while sizes grow by a byte, so file 0 is the newest and
    // smallest and file 299 the oldest and largest. Each third item, from file 0 on, is not on the
    // Mac, which mixes the cards' states.
    for (int n = 0; n < 300; ++n)
        surface.items.append(TossbinItem{.id = QUuid::createUuid(),
                                         .name = u"file "_s + QString::number(n) + u".txt"_s,
                                         .size = n,
                                         .addedAt = Date::fromUnixSeconds(1'800'000'000 - n),
                                         .onMac = n % 3 != 0});
    TossbinPanelView panel(TossbinPanelView::Setup{.surface = surface,
                                                   .environment = basics.environment,
                                                   .defaults = basics.defaults,
                                                   .desktop = RecordingDesktop::over(basics.desktop)});
    tests::showPanel(panel);
    QScrollArea* scroll = scrollOf(panel.scaffold());
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(waitFor([&] { return !panel.cards().isEmpty(); }));
    LazyCardGrid* grid = panel.grid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->count(), 300);
    expectSightMade(*grid, *scroll);
    // How many cards one view takes; the bound after scrolling to the end is worked out from it.
    const qsizetype first = panel.cards().size();
    EXPECT_LT(first, 60);
    // The last card is far below the view, so its being made would mean the grid had made all 300.
    EXPECT_EQ(grid->cardAt(299), nullptr);
    EXPECT_EQ(panel.cards()[0]->item().name, u"file 0.txt"_s);
    // The grid is as tall as all its rows, made or not.
    const int columns = grid->columnCount(grid->width());
    // QRect's bottom is the last row of pixels inside it, one less than top plus height, hence the
    // + 1: a cell from 0 with a height of 100 has its bottom at 99. The height may settle after
    // the first cards are made, so it is waited for.
    EXPECT_TRUE(waitFor([&] { return grid->height() == grid->cellRect(299).bottom() + 1; })) << grid->height();
    // 299 - 299 % columns is the first cell of the last row. With 4 columns that is 299 - 3 = 296,
    // and cells 296 to 299 share one top.
    EXPECT_EQ(grid->cellRect(299).top(), grid->cellRect(299 - 299 % columns).top());
    saveShot(panel, u"tossbin-grid-top"_s);

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitFor([&] { return grid->cardAt(299) != nullptr; }));
    expectSightMade(*grid, *scroll);
    // The jump went past the middle without showing it, so the cards there must not have been made
    // on the way.
    EXPECT_EQ(grid->cardAt(150), nullptr);
    // Cards once made are allowed to stay, so there may be the first view's, about as many again
    // at the end, and a row cut by the edge. With 20 at first and 4 columns, that is fewer than
    // 44.
    EXPECT_LT(panel.cards().size(), 2 * first + columns);
    EXPECT_EQ(static_cast<TossbinMacCard*>(grid->cardAt(299))->item().name, u"file 299.txt"_s);
    saveShot(panel, u"tossbin-grid-bottom"_s);

    // Back to the middle: those cards are made last, yet Tab reaches every made card in order.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    ASSERT_TRUE(waitFor([&] { return grid->cardAt(150) != nullptr; }));
    QList<QWidget*> inOrder;
    // The cards are taken in the order the panel lists them, and one button of each stands for its
    // card in the walk below.
    for (TossbinMacCard* card : panel.cards())
        inOrder.append(card->transferButton());
    QList<QWidget*> tabbed;
    QWidget* at = inOrder.first();
    // The focus chain is a ring, so the walk ends when it comes back to its start. Widgets that
    // are not in inOrder are stepped over, and the order in which the others are met must match
    // the list.
    do {
        if (inOrder.contains(at))
            tabbed.append(at);
        at = at->nextInFocusChain();
    } while (at != inOrder.first());
    EXPECT_EQ(tabbed, inOrder);

    // A new list (here a new order) starts a new grid, again made as it comes into sight.
    panel.setSort(TossbinSort::size);
    // The old pointer is only compared, never followed, as the old grid may already be deleted.
    ASSERT_TRUE(waitFor([&] { return panel.grid() != grid && !panel.cards().isEmpty(); }));
    EXPECT_LT(panel.cards().size(), 300);
    expectSightMade(*panel.grid(), *scroll);
}

TEST(LazyCardGrids, AnOutboxCaseBelowTheFoldHasNoCardsUntilItComesIntoSight)
{
    tests::PanelBasics basics;
    // A fixed list with no signals. The totals stay at 0 although there are files, since only the
    // cards are looked at here and not the subline.
    struct Outbox final : runtime::OutboxSurface {
        QList<runtime::OutboxCase> list;
        QList<runtime::OutboxCase> cases() const override { return list; }
        std::optional<QString> status() const override { return std::nullopt; }
        qint64 totalBytes() const override { return 0; }
        qsizetype totalFileCount() const override { return 0; }
        std::optional<QUrl> workspacesRoot() const override { return std::nullopt; }
        std::optional<QUrl> caseFolder(const WorkSessionID&) const override { return std::nullopt; }
        void refresh() override {}
        void deleteDeliverable(const runtime::OutboxDeliverable&) override {}
        void deleteAll(const runtime::OutboxCase&) override {}
    } surface;
    // The large case comes first, so its 120 files push the case with 3 below the view.
    for (const int files : {120, 3}) {
        runtime::OutboxCase made{.id = WorkSessionID::random(), .title = QString::number(files), .isDeleted = false, .files = {}};
        for (int n = 0; n < files; ++n)
            made.files.append(runtime::OutboxDeliverable{.url = QUrl::fromLocalFile(u"/ws/f"_s + QString::number(n)),
                                                         .name = u"f"_s + QString::number(n),
                                                         .size = n,
                                                         .modifiedAt = Date::fromUnixSeconds(1'800'000'000)});
        surface.list.append(made);
    }
    OutboxPanelView panel(OutboxPanelView::Setup{.surface = surface,
                                                 .environment = basics.environment,
                                                 .defaults = basics.defaults,
                                                 .desktop = RecordingDesktop::over(basics.desktop)});
    tests::showPanel(panel);
    // Both sections are there as soon as the panel is shown, without waiting; it is the cards that
    // come later.
    ASSERT_EQ(panel.sections().size(), 2);
    OutboxCaseSection* big = panel.sections()[0];
    OutboxCaseSection* small = panel.sections()[1];
    QScrollArea* scroll = scrollOf(panel.scaffold());
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(waitFor([&] { return !big->cards().isEmpty(); }));
    expectSightMade(*big->grid(), *scroll);
    EXPECT_LT(big->cards().size(), 60);
    // Checked once the big grid has made its first cards, so the small one is empty because it is
    // out of sight and not because nothing has been made yet.
    EXPECT_TRUE(small->cards().isEmpty());

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitFor([&] { return small->cards().size() == 3; }));
    expectSightMade(*small->grid(), *scroll);
    // The end of the big grid may still show above the small one; where it does not, the check
    // passes over its cells.
    expectSightMade(*big->grid(), *scroll);
    // Jumping to the end leaves out the middle of the big grid, so fewer than its 120 cards exist.
    EXPECT_LT(big->cards().size(), 120);
    // Once laid out, each grid is as tall as its rows: the last row is whole.
    for (OutboxCaseSection* section : {big, small}) {
        const LazyCardGrid* grid = section->grid();
        EXPECT_TRUE(waitFor([&] { return grid->height() == grid->cellRect(grid->count() - 1).bottom() + 1; }))
            << grid->height();
    }
    // Checked again because heights that settled in the loop above can have moved cells into sight
    // or changed their places.
    expectSightMade(*small->grid(), *scroll);
    saveShot(panel, u"outbox-grid-bottom"_s);
}

} // namespace
} // namespace quillmar::deliverablesviews::revealtests
