// The Tossbin panel as drawn: over a stand-in Tossbin, the empty state under the status and the
// sending row, the percentages, the sorts, the cards' menus, buttons and double clicks; over a
// real runtime and its Tossbin centre on a real folder, drops, the picker, "Reveal Folder", a
// deletion, the workers' submenu and the rescan on showing; and its goldens.

#include "QuillmarCompanion/Views/Deliverables/TossbinPanelView.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "models/Foundation/UserDefaults.h"

#include "DeliverablesFixture.h"
#include "PaletteGuard.h"
#include "RuntimeFixture.h"
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace quillmar::deliverablesviews::tossbintests {
namespace {

using namespace Qt::StringLiterals;
using tests::FakeTossbin;
using tests::entries;
using tests::entry;
using tests::RecordingDesktop;

// Each call draws a new random id, so two items with the same name are still separate items. A
// larger addedSeconds means a newer item, and onMac false marks a file that is still on the phone.
TossbinItem item(const QString& name, qint64 size, double addedSeconds, bool onMac = true)
{
    return TossbinItem{.id = QUuid::createUuid(),
                       .name = name,
                       .size = size,
                       .addedAt = Date::fromUnixSeconds(addedSeconds),
                       .onMac = onMac};
}

// Keeps the order of the list, so a sort can be checked by comparing plain strings, whatever the
// random ids are.
QStringList names(const QList<TossbinItem>& items)
{
    QStringList list;
    for (const TossbinItem& each : items)
        list.append(each.name);
    return list;
}

// The panel is declared after the surface it works on, so it is destroyed first and never outlives
// it.
struct FakeFixture : tests::PanelBasics {
    FakeTossbin surface;
    std::unique_ptr<TossbinPanelView> panel;

    explicit FakeFixture(QList<TossbinItem> items = {})
    {
        // The items are in place before the panel is built, so its first cards come from them.
        // Showing the panel already leaves calls in surface.calls, which is why tests that count
        // calls clear that list first.
        surface.items = std::move(items);
        panel = std::make_unique<TossbinPanelView>(TossbinPanelView::Setup{.surface = surface,
                                                                           .environment = environment,
                                                                           .defaults = defaults,
                                                                           .desktop = RecordingDesktop::over(desktop)});
        tests::showPanel(*panel);
    }
};

TEST(TossbinPanel, TheEmptyStateShowsUnderTheStatusAndTheSendingRow)
{
    FakeFixture f;
    ASSERT_NE(f.panel->emptyState(), nullptr);
    EXPECT_TRUE(f.panel->cards().isEmpty());
    // The empty state must keep a height of at least 240 even though it holds no cards.
    EXPECT_GE(f.panel->emptyState()->height(), 240);
    EXPECT_FALSE(f.panel->sendingRow()->isVisible());
    EXPECT_FALSE(f.panel->statusLabel()->isVisible());
    // Showing the panel rescanned the folder, then told the phone.
    EXPECT_EQ(f.surface.calls, QStringList({u"rescan"_s, u"announce"_s}));

    // The text carries both markup and a control character. The markup has to appear letter by
    // letter, and U+0007 has to appear as its visible picture U+2407, so a file name can neither
    // style the label nor hide characters in it.
    f.surface.statusText = u"Sent <b>a.txt</b>\u0007"_s;
    Q_EMIT f.surface.statusChanged();
    // The fake announces the sending itself, while a new statusText is only seen once
    // statusChanged is emitted by hand.
    f.surface.setSending(u"big.iso"_s, 0.25);
    QApplication::processEvents();
    EXPECT_TRUE(f.panel->sendingRow()->isVisible());
    ASSERT_TRUE(f.panel->statusLabel()->isVisible());
    EXPECT_EQ(f.panel->statusLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(f.panel->statusLabel()->text(), u"Sent <b>a.txt</b>\u2407"_s);
    ASSERT_NE(f.panel->emptyState(), nullptr);
    // Both positions are mapped to the panel first, since y values are comparable only in one
    // coordinate system. The smaller y is the one higher up.
    EXPECT_LT(f.panel->sendingRow()->mapTo(f.panel.get(), QPoint()).y(),
              f.panel->emptyState()->mapTo(f.panel.get(), QPoint()).y());
    EXPECT_LT(f.panel->statusLabel()->mapTo(f.panel.get(), QPoint()).y(),
              f.panel->emptyState()->mapTo(f.panel.get(), QPoint()).y());

    QTest::mouseClick(f.panel->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(f.surface.calls.last(), u"cancel"_s);
}

// The label shows whole percents and the bar counts in thousandths, and both hold the fraction
// between 0 and 1 before they scale it.
TEST(TossbinPanel, TheSendingRowClampsItsFraction)
{
    struct Case {
        double fraction;
        int percent;
        int bar;
    };
    FakeFixture f;
    // 0.426 is 42.6 percent and is cut to 42, not rounded to 43, while the bar keeps the finer
    // 426. 1.7 is held at 1 and gives 100 and 1000, and -0.1 is held at 0.
    for (const Case& c : {Case{0.426, 42, 426}, Case{1.7, 100, 1000}, Case{-0.1, 0, 0}, Case{0, 0, 0}, Case{1, 100, 1000}}) {
        SCOPED_TRACE(c.fraction);
        f.surface.setSending(u"report.pdf"_s, c.fraction);
        EXPECT_EQ(sendingPercent(c.fraction), c.percent);
        EXPECT_EQ(f.panel->sendingPercentLabel()->text(), QString::number(c.percent) + u'%');
        EXPECT_EQ(f.panel->sendingBar()->value(), c.bar);
        EXPECT_EQ(f.panel->sendingNameLabel()->text(), u"report.pdf"_s);
    }
    // No name means that nothing is being sent, and the row goes away with it.
    f.surface.setSending(std::nullopt, 0);
    EXPECT_FALSE(f.panel->sendingRow()->isVisible());
}

// Items that compare equal must stay in the order they came in, which is newest first. The list
// has one tie for each key: two spellings of banana for the name, and two files of 30 bytes for
// the size.
TEST(TossbinPanel, TheSortsAreStable)
{
    // The centre's order: newest first.
    const QList<TossbinItem> items = {item(u"banana.txt"_s, 10, 400), item(u"Banana.txt"_s, 30, 300),
                                      item(u"apple.txt"_s, 30, 200), item(u"cherry"_s, 0, 100, false)};
    EXPECT_EQ(names(sortedItems(items, TossbinSort::date)), names(items));
    // Case is ignored, so banana.txt and Banana.txt tie and the newer one, added at 400, stays
    // ahead of the one added at 300. A comparison by code point would put Banana.txt before
    // everything else.
    EXPECT_EQ(names(sortedItems(items, TossbinSort::name)),
              QStringList({u"apple.txt"_s, u"banana.txt"_s, u"Banana.txt"_s, u"cherry"_s}));
    // The largest comes first. Banana.txt and apple.txt both have 30 bytes and keep their order by
    // date, not by name.
    EXPECT_EQ(names(sortedItems(items, TossbinSort::size)),
              QStringList({u"Banana.txt"_s, u"apple.txt"_s, u"banana.txt"_s, u"cherry"_s}));

    // Each sort has to survive the way to its raw value and back. The lower-case "date" is no raw
    // value and yields nothing instead of a near match.
    for (const TossbinSort sort : {TossbinSort::date, TossbinSort::size, TossbinSort::name})
        EXPECT_EQ(tossbinSort(rawValue(sort)), sort);
    EXPECT_EQ(tossbinSort(u"date"_s), std::nullopt);

    FakeFixture f(items);
    EXPECT_EQ(f.panel->sort(), TossbinSort::date);
    ASSERT_EQ(f.panel->sortMenu()->count(), 3);
    EXPECT_EQ(f.panel->sortMenu()->itemText(0), u"Date"_s);
    // Index 2 is the entry for the name, so a change in the order of the menu's entries has to be
    // carried over to this test.
    f.panel->sortMenu()->setCurrentIndex(2);
    EXPECT_EQ(f.panel->sort(), TossbinSort::name);
    // The cards may be rebuilt only after the event loop has run, so the test waits for all four
    // before it reads the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->cards().size() == 4; }));
    EXPECT_EQ(f.panel->cards()[0]->item().name, u"apple.txt"_s);
}

TEST(TossbinPanel, TheCardsOfEachSideOfferTheirOwnActions)
{
    TossbinItem here = item(u"notes.txt"_s, 0, 200);
    TossbinItem phone = item(u"photo.heic"_s, 2048, 100, false);
    FakeFixture f({here, phone});
    ASSERT_EQ(f.panel->cards().size(), 2);
    // The default sort is newest first, so the file added at 200 is card 0 and the phone's file
    // added at 100 is card 1.
    TossbinMacCard* hereCard = f.panel->cards()[0];
    TossbinMacCard* phoneCard = f.panel->cards()[1];

    EXPECT_EQ(hereCard->badgeLabel()->text(), u"Computer"_s);
    EXPECT_EQ(hereCard->badgeSymbol(), u"desktopcomputer"_s);
    EXPECT_EQ(phoneCard->badgeLabel()->text(), u"Phone"_s);
    EXPECT_EQ(phoneCard->badgeSymbol(), u"iphone"_s);
    EXPECT_EQ(hereCard->transferButton()->toolTip(), u"Send to Dana's phone"_s);
    EXPECT_EQ(phoneCard->transferButton()->toolTip(), u"Bring to Computer"_s);
    // An empty file still shows a size. The expected text is made with QLocale, so the test holds
    // in whatever locale it runs.
    EXPECT_EQ(hereCard->sizeLabel()->text(), QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));

    // Both menus stay alive to the end of the test because their entries are triggered further
    // down.
    QMenu phoneMenu;
    phoneCard->fillMenu(phoneMenu);
    EXPECT_EQ(entries(phoneMenu), QStringList({u"Bring to Computer"_s}));
    QMenu hereMenu;
    hereCard->fillMenu(hereMenu);
    EXPECT_EQ(entries(hereMenu), QStringList({u"Send to Dana's phone"_s, u"Show in Files"_s, u"Delete"_s}));

    // A phone item's double click does nothing; one of this computer shows its folder.
    QTest::mouseDClick(phoneCard, Qt::LeftButton);
    // The phone's file has no place in a folder here, so nothing may have been opened before the
    // second double click.
    EXPECT_TRUE(f.desktop->opened.isEmpty());
    QTest::mouseDClick(hereCard, Qt::LeftButton);
    EXPECT_EQ(f.desktop->opened, QList<QUrl>({QUrl::fromLocalFile(u"/tossbin"_s)}));

    // Drops the rescan and the announcement that showing the panel has recorded, so the list below
    // holds just the five actions.
    f.surface.calls.clear();
    // The button and the menu entry of a card must end in the same call: each sends the file of
    // this computer, and each pulls the one on the phone. Delete reaches the surface at once, with
    // no question in between.
    QTest::mouseClick(hereCard->transferButton(), Qt::LeftButton);
    QTest::mouseClick(phoneCard->transferButton(), Qt::LeftButton);
    entry(phoneMenu, u"Bring to Computer"_s)->trigger();
    entry(hereMenu, u"Send to Dana's phone"_s)->trigger();
    entry(hereMenu, u"Delete"_s)->trigger();
    EXPECT_EQ(f.surface.calls, QStringList({u"send notes.txt"_s, u"pull photo.heic"_s, u"pull photo.heic"_s,
                                            u"send notes.txt"_s, u"remove notes.txt"_s}));
}

// A file of this computer is sent only to a paired device, named as it paired: with none the
// button and the menu entry are off and say where to pair one; the cards follow a pairing.
TEST(TossbinPanel, SendingNamesThePairedDeviceAndWaitsForOne)
{
    FakeFixture f({item(u"notes.txt"_s, 5, 200), item(u"photo.heic"_s, 5, 100, false)});
    // The pairing is taken away after the panel was built, so this also checks that cards already
    // drawn follow the change.
    f.surface.setPaired({});
    // The cards are made anew, once they are in sight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->cards().size() == 2; }));
    const QString noPhone = u"No phone is paired \u2014 pair one in Settings"_s;
    TossbinMacCard* here = f.panel->cards()[0];
    EXPECT_FALSE(here->transferButton()->isEnabled());
    EXPECT_EQ(here->transferButton()->toolTip(), noPhone);
    // Bringing a file over from the phone does not depend on the pairing shown here, so that
    // button stays on.
    EXPECT_TRUE(f.panel->cards()[1]->transferButton()->isEnabled());
    QMenu menu;
    here->fillMenu(menu);
    ASSERT_NE(entry(menu, noPhone), nullptr);
    EXPECT_FALSE(entry(menu, noPhone)->isEnabled());
    f.surface.calls.clear();
    // A disabled button swallows the click, and the surface must not hear of it.
    QTest::mouseClick(here->transferButton(), Qt::LeftButton);
    EXPECT_TRUE(f.surface.calls.isEmpty());

    // One name is used as it is, several are summed up without naming any, and a name of nothing
    // but spaces falls back to "your phone", so the tip never ends in a blank.
    const std::pair<QStringList, QString> cases[] = {
        {{u"Pixel 9"_s}, u"Send to Pixel 9"_s},
        {{u"Pixel 9"_s, u"Tablet"_s}, u"Send to your paired devices"_s},
        {{u"  "_s}, u"Send to your phone"_s},
    };
    for (const auto& [names, tip] : cases) {
        f.surface.setPaired(names);
        // There are two cards before and after each change, so the count alone can't tell new
        // cards from old ones. Running the pending events first lets the new pairing reach them.
        QApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->cards().size() == 2; }));
        EXPECT_TRUE(f.panel->cards()[0]->transferButton()->isEnabled());
        EXPECT_EQ(f.panel->cards()[0]->transferButton()->toolTip(), tip);
    }

    // Paired but not connected: the button and the entry are off and say so.
    f.surface.setPaired({u"Pixel test"_s});
    // The device stays paired and only the connection goes, so the tip names the device instead of
    // asking for a pairing.
    f.surface.setConnected(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->cards().size() == 2; }));
    const QString offline = u"Pixel test isn't connected"_s;
    EXPECT_FALSE(f.panel->cards()[0]->transferButton()->isEnabled());
    EXPECT_EQ(f.panel->cards()[0]->transferButton()->toolTip(), offline);
    QMenu offlineMenu;
    f.panel->cards()[0]->fillMenu(offlineMenu);
    ASSERT_NE(entry(offlineMenu, offline), nullptr);
    EXPECT_FALSE(entry(offlineMenu, offline)->isEnabled());
    // Drawn as off: its symbol in the disabled ink.
    const QIcon icon = entry(offlineMenu, offline)->icon();
    // Pixmaps have no comparison of their own, so both are turned into images and compared by
    // their pixels.
    EXPECT_NE(icon.pixmap(16, QIcon::Disabled).toImage(), icon.pixmap(16, QIcon::Normal).toImage());
    // Once the device is connected again the button has to come back without a new pairing.
    f.surface.setConnected(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.panel->cards().size() == 2; }));
    EXPECT_TRUE(f.panel->cards()[0]->transferButton()->isEnabled());
}

TEST(TossbinPanel, NamesKeepTwoLinesAndAreCutInTheMiddle)
{
    // 10 characters, 300 of x and 10 more make 320, far more than two lines hold, with a start and
    // an ending that can both be recognised after the cut.
    const QString longName = u"quarterly-"_s + QString(300, u'x') + u"-final.pdf"_s;
    FakeFixture f({item(u"a.txt"_s, 5, 300), item(longName, 5, 200), item(u"<i>odd</i>\u0001.txt"_s, 5, 100)});
    ASSERT_EQ(f.panel->cards().size(), 3);
    TossbinMacCard* shortCard = f.panel->cards()[0];
    TossbinMacCard* longCard = f.panel->cards()[1];
    // The label takes the same height for a short name as for a long one. Otherwise cards side by
    // side would differ in height.
    EXPECT_EQ(shortCard->nameLabel()->height(), longCard->nameLabel()->height());
    EXPECT_EQ(shortCard->height(), longCard->height());
    // shownText is what is left after the cut. With the gap in the middle, the extension stays
    // readable.
    const QString shown = longCard->nameLabel()->shownText();
    EXPECT_TRUE(shown.startsWith(u"quarterly-"_s));
    EXPECT_TRUE(shown.endsWith(u"-final.pdf"_s));
    EXPECT_TRUE(shown.contains(u'…'));
    EXPECT_EQ(shortCard->nameLabel()->shownText(), u"a.txt"_s);
    // The tags stay plain characters, and U+0001 is shown as U+2401, its picture 0x2400 further
    // on.
    EXPECT_EQ(f.panel->cards()[2]->nameLabel()->text(), u"<i>odd</i>\u2401.txt"_s);
}

// -- Over a real runtime

struct RealFixture : tests::RuntimeBasics {
    // Holds the files to be dropped or picked, apart from the centre's own folder, so a copy can
    // be told from its source. It is deleted with the fixture.
    QTemporaryDir outside;
    std::unique_ptr<TossbinPanelView> panel;

    RealFixture()
    {
        // Made without a parent because the panel doesn't exist yet and needs the surface for its
        // own construction.
        auto* surface = runtime::tossbinSurface(*runtime, nullptr);
        panel = std::make_unique<TossbinPanelView>(TossbinPanelView::Setup{.surface = *surface,
                                                                           .environment = environment,
                                                                           .defaults = *hub.defaults,
                                                                           .desktop = RecordingDesktop::over(desktop)});
        // From here on the panel owns the surface and deletes it as its child. The runtime belongs
        // to the base class, so it outlives both.
        surface->setParent(panel.get());
        tests::showPanel(*panel);
    }

    [[nodiscard]] QString folder() const { return runtime->tossbin()->folder(); }
    // Reads the disk and not the centre's list, so the tests can compare what was stored with what
    // is shown. The order by name makes the result repeatable.
    [[nodiscard]] QStringList stored() const
    {
        return QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Writes a file below the outside folder and returns its path. A name with a folder in it,
    // such as b/same.txt, needs that folder to be made beforehand.
    [[nodiscard]] QString file(const QString& name, const QByteArray& bytes = "data") const
    {
        const QString path = outside.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // Sorted here because files added in quick succession have no dependable order by date.
    [[nodiscard]] QStringList cardNames() const
    {
        QStringList list;
        for (TossbinMacCard* card : panel->cards())
            list.append(card->item().name);
        list.sort();
        return list;
    }
    // A drop of `urls` on the panel's middle; whether it was accepted.
    bool drop(const QList<QUrl>& urls)
    {
        // The events hold only a pointer to this data, so it has to live until both have been
        // delivered.
        QMimeData data;
        data.setUrls(urls);
        const QPoint middle = panel->rect().center();
        // A drag enters before it is dropped. The panel marks itself as the target and shows its
        // outline on entering, and must have cleared the mark after the drop.
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel.get(), &enter);
        EXPECT_TRUE(panel->isDropTargeted());
        EXPECT_TRUE(panel->dropOutline()->isVisible());
        QDropEvent drop(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel.get(), &drop);
        EXPECT_FALSE(panel->isDropTargeted());
        // Lets the updates queued by the drop reach the cards before the caller looks at them.
        QApplication::processEvents();
        return drop.isAccepted();
    }
};

TEST(TossbinPanelOverTheCentre, ADropCopiesTheReadableFilesAndSkipsFoldersAndLinks)
{
    RealFixture f;
    const QString first = f.file(u"one.txt"_s);
    const QString second = f.file(u"two words.txt"_s);
    const QString missing = f.outside.filePath(u"gone.txt"_s);
    // The folder holds a file and a folder of its own, so the check would notice if its contents
    // were copied in its place.
    QDir(f.outside.path()).mkpath(u"folder/inside"_s);
    (void)f.file(u"folder/inner.txt"_s);
    // The link points to a file that can be read, so it is left out for being a link and not for
    // failing to open.
    const QString link = f.outside.filePath(u"link.txt"_s);
    ASSERT_TRUE(QFile::link(first, link));

    // Of the six URLs only two are plain local files that exist. The missing file, the folder, the
    // link and the web address are passed over one by one, and the drop as a whole is still
    // accepted.
    EXPECT_TRUE(f.drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(missing), QUrl::fromLocalFile(second),
                        QUrl::fromLocalFile(f.outside.filePath(u"folder"_s)), QUrl::fromLocalFile(link),
                        QUrl(u"https://example.com/x.txt"_s)}));
    EXPECT_EQ(f.stored(), QStringList({u"one.txt"_s, u"two words.txt"_s}));
    EXPECT_EQ(f.cardNames(), QStringList({u"one.txt"_s, u"two words.txt"_s}));
    // The dropped files stay where they were.
    EXPECT_TRUE(QFile::exists(first));

    // A drop of no URL is refused.
    QMimeData text;
    // Text alone carries no URLs, so the panel must refuse it on entering and not light up as a
    // target.
    text.setText(u"just words"_s);
    QDragEnterEvent enter(f.panel->rect().center(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.panel.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(f.panel->isDropTargeted());
}

TEST(TossbinPanelOverTheCentre, ThePickerAddsWhatWasChosenInOrder)
{
    RealFixture f;
    // Stands for a picker that was dismissed: it was asked once, and nothing may be added.
    f.desktop->picked = std::nullopt;
    QTest::mouseClick(f.panel->addButton(), Qt::LeftButton);
    EXPECT_EQ(f.desktop->picks, 1);
    EXPECT_TRUE(f.stored().isEmpty());

    // The same name twice: the second copy takes the next free name.
    const QString a = f.file(u"same.txt"_s, "first");
    QDir(f.outside.path()).mkpath(u"b"_s);
    // It lies in a folder of its own, since two files can share a name only in different places.
    const QString b = f.file(u"b/same.txt"_s, "second");
    f.desktop->picked = QStringList{a, b};
    QTest::mouseClick(f.panel->addButton(), Qt::LeftButton);
    // same-1.txt is listed first because the hyphen sorts before the dot, not because it was added
    // first.
    EXPECT_EQ(f.stored(), QStringList({u"same-1.txt"_s, u"same.txt"_s}));
    QFile firstCopy(QDir(f.folder()).filePath(u"same.txt"_s));
    ASSERT_TRUE(firstCopy.open(QIODevice::ReadOnly));
    // The contents show which file kept the plain name: the one picked first.
    EXPECT_EQ(firstCopy.readAll(), "first");
}

TEST(TossbinPanelOverTheCentre, RevealCreatesTheFolderAndDeleteRemovesAtOnce)
{
    RealFixture f;
    // With the folder gone, its presence after the click can only come from the button.
    QDir(f.folder()).removeRecursively();
    ASSERT_FALSE(QDir(f.folder()).exists());
    QTest::mouseClick(f.panel->revealButton(), Qt::LeftButton);
    EXPECT_TRUE(QDir(f.folder()).exists());
    ASSERT_EQ(f.desktop->opened.size(), 1);
    EXPECT_TRUE(f.desktop->opened[0].isLocalFile());
    // Canonical paths are compared because a temporary folder may be reached through a symbolic
    // link, and then two spellings name the same place.
    EXPECT_EQ(QDir(f.desktop->opened[0].toLocalFile()).canonicalPath(), QDir(f.folder()).canonicalPath());

    // A file put in the folder behind the centre's back shows once the panel is shown again.
    QFile planted(QDir(f.folder()).filePath(u"planted.txt"_s));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    // The panel is already visible, and only a new showing starts a rescan, so it has to be hidden
    // first.
    f.panel->hide();
    f.panel->show();
    QApplication::processEvents();
    ASSERT_EQ(f.cardNames(), QStringList({u"planted.txt"_s}));

    QMenu menu;
    f.panel->cards()[0]->fillMenu(menu);
    // Nothing asks for confirmation, and the file must be gone from the disk as well as from the
    // panel.
    entry(menu, u"Delete"_s)->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(f.stored().isEmpty());
    EXPECT_TRUE(f.panel->cards().isEmpty());
    EXPECT_NE(f.panel->emptyState(), nullptr);
}

TEST(TossbinPanelOverTheCentre, TheWorkersSubmenuListsTerminalWorkersInOrder)
{
    RealFixture f;
    // A worker counts as one with a terminal when its metadata holds "terminal" with the value
    // "1". The others get no metadata at all.
    const auto worker = [](const QString& name, bool terminal) {
        Worker made;
        made.id = WorkerID::random();
        made.name = name;
        if (terminal)
            made.metadata = StringMap{{u"terminal"_s, u"1"_s}};
        return made;
    };
    // Zed stands before Ada on purpose, so a submenu sorted by name would fail. Quiet has no
    // terminal and must not be listed.
    f.runtime->directory().setWorkers({worker(u"Zed"_s, true), worker(u"Quiet"_s, false), worker(u"Ada"_s, true)});
    QFile planted(QDir(f.folder()).filePath(u"brief.md"_s));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    // Rescans through the centre directly, so the card appears without hiding and showing the
    // panel.
    f.runtime->tossbin()->rescan();
    QApplication::processEvents();
    ASSERT_EQ(f.panel->cards().size(), 1);
    QMenu menu;
    f.panel->cards()[0]->fillMenu(menu);
    // The submenu is written as its title followed by its entries. This runtime has no paired
    // phone, so the entry for sending carries the notice instead of a name.
    EXPECT_EQ(entries(menu), QStringList({u"Use in a worker > Zed, Ada"_s, u"No phone is paired \u2014 pair one in Settings"_s, u"Show in Files"_s,
                                          u"Delete"_s}));
}

// Each appearance gets a panel of its own. The guard is made before the panel, so the panel is
// built under that palette and destroyed before the guard.
TEST(TossbinPanel, Golden)
{
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        // The three cards cover a large file, one on the phone and an empty one, with the sending
        // row and the status drawn above them.
        FakeFixture f({item(u"Quarterly report.pdf"_s, 1'250'000, 300), item(u"photo.heic"_s, 2'048, 200, false),
                       item(u"notes.txt"_s, 0, 100)});
        f.surface.setSending(u"Quarterly report.pdf"_s, 0.426);
        f.surface.statusText = u"Sending Quarterly report.pdf…"_s;
        Q_EMIT f.surface.statusChanged();
        // The layout has to settle before the picture is taken, or the rows just shown could be
        // missing or out of place.
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.panel.get()),
                                             dark ? u"tossbin-dark"_s : u"tossbin-light"_s);
    }
}

} // namespace
} // namespace quillmar::deliverablesviews::tossbintests
