// The Outbox panel as drawn: over a stand-in outbox, the subline's counts, the sections' order
// and badges, the delete-all question (asked, confirmed, cancelled, dismissed) and the cards'
// menus; over a real runtime and its outbox centre on real case folders, the listing on
// showing, deletions down to the last file and the last case, a failure kept by "Refresh" and
// cleared by a success, nested names, "Reveal Folder" creating the Workspaces folder and
// "Delete All Deliverables" removing the files; and its goldens.

#include "QuillmarCompanion/Views/Deliverables/OutboxPanelView.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/OutboxSurface.h"

#include "QuillmarUI/Panels/PanelSectionCap.h"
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
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace quillmar::deliverablesviews::outboxtests {
namespace {

using namespace Qt::StringLiterals;
using runtime::OutboxCase;
using runtime::OutboxDeliverable;
using tests::entries;
using tests::entry;
using tests::RecordingDesktop;

class FakeOutbox final : public runtime::OutboxSurface {
public:
    QList<OutboxCase> list;
    // Setting this sends no signal, so a test sets it first and then calls setCases, whose signal
    // has the panel read both.
    std::optional<QString> statusText;
    QStringList calls;
    // Holds whole copies of the cases, so a test can compare id, title and files with what was
    // asked, where calls has only the title.
    QList<OutboxCase> deleted;

    QList<OutboxCase> cases() const override { return list; }
    std::optional<QString> status() const override { return statusText; }
    // Summed from list on each call, so the totals cannot disagree with the cases; an empty list
    // gives 0.
    qint64 totalBytes() const override
    {
        qint64 total = 0;
        for (const OutboxCase& each : list)
            total += each.totalBytes();
        return total;
    }
    qsizetype totalFileCount() const override
    {
        qsizetype total = 0;
        for (const OutboxCase& each : list)
            total += each.files.size();
        return total;
    }
    std::optional<QUrl> workspacesRoot() const override { return QUrl::fromLocalFile(u"/ws/"_s); }
    // Answers for any id, also one that is not in list. The id is upper-cased and the URL ends in
    // a slash, and both show up again in the text of the refusal below.
    std::optional<QUrl> caseFolder(const WorkSessionID& session) const override
    {
        return QUrl::fromLocalFile(u"/ws/"_s + session.description().toUpper() + u'/');
    }
    void refresh() override { calls.append(u"refresh"_s); }
    void deleteDeliverable(const OutboxDeliverable& file) override { calls.append(u"delete "_s + file.name); }
    void deleteAll(const OutboxCase& outboxCase) override
    {
        calls.append(u"delete all "_s + outboxCase.title);
        deleted.append(outboxCase);
    }
    void setCases(QList<OutboxCase> value)
    {
        // The list is replaced before the signal goes out, because a slot that runs during the
        // emit reads cases() and the totals back from here.
        list = std::move(value);
        Q_EMIT changed();
    }
};

// The URL is built from the name, so a name with a folder in it nests: "reports/q1.pdf" gives
// /ws/case/outbox/reports/q1.pdf. The folder is the same whichever case the file is put in, and
// nothing is written to disk.
OutboxDeliverable deliverable(const QString& name, qint64 size)
{
    return OutboxDeliverable{.url = QUrl::fromLocalFile(u"/ws/case/outbox/"_s + name),
                             .name = name,
                             .size = size,
                             .modifiedAt = Date::fromUnixSeconds(1'800'000'000)};
}

// Each call draws a new random id. A case that has to be recognised later must therefore be kept
// in a variable, as the delete-all test does, and not built a second time.
OutboxCase outboxCase(const QString& title, bool isDeleted, QList<OutboxDeliverable> files)
{
    return OutboxCase{.id = WorkSessionID::random(), .title = title, .isDeleted = isDeleted, .files = std::move(files)};
}

struct FakeFixture : tests::PanelBasics {
    // Declared before the panel, which holds on to it by reference: members are destroyed in
    // reverse order, so the panel goes first.
    FakeOutbox surface;
    std::unique_ptr<OutboxPanelView> panel;

    explicit FakeFixture(QList<OutboxCase> cases = {})
    {
        // The list is filled before the panel is built, so the first drawing already has the cases
        // and no signal is needed.
        surface.list = std::move(cases);
        panel = std::make_unique<OutboxPanelView>(OutboxPanelView::Setup{.surface = surface,
                                                                         .environment = environment,
                                                                         .defaults = defaults,
                                                                         .desktop = RecordingDesktop::over(desktop)});
        tests::showPanel(*panel);
    }

    [[nodiscard]] QString subline() const { return panel->scaffold()->sublineLabel()->text(); }
};

TEST(OutboxPanel, TheSublineCountsFilesAndCases)
{
    // Made with QLocale, as the number's form depends on the locale the tests run in. With SI
    // units and one decimal, 1500 bytes reads 1.5 kB in English.
    const QString kilo = QLocale().formattedDataSize(1500, 1, QLocale::DataSizeSIFormat);
    EXPECT_EQ(outboxSummary(0, 0, 0), u"no deliverables"_s);
    // The arguments are files, cases and bytes. One of each takes the singular, and with no files
    // the size is left out altogether.
    EXPECT_EQ(outboxSummary(1, 1, 1500), u"1 file · 1 case · "_s + kilo);
    EXPECT_EQ(outboxSummary(3, 2, 1500), u"3 files · 2 cases · "_s + kilo);

    FakeFixture f;
    EXPECT_EQ(f.subline(), u"no deliverables"_s);
    ASSERT_NE(f.panel->emptyState(), nullptr);
    EXPECT_GE(f.panel->emptyState()->height(), 240);
    // Showing the panel asks for exactly one refresh. A second one here would mean that building
    // and showing both ask.
    EXPECT_EQ(f.surface.calls, QStringList({u"refresh"_s}));

    f.surface.statusText = u"Could not delete a.txt: gone"_s;
    // 500 + 1000 + 0 bytes make 1500, so the subline's total and the first section's own size both
    // read as kilo. The empty file still counts as a file, which makes three.
    f.surface.setCases({outboxCase(u"Taxes"_s, false, {deliverable(u"a.txt"_s, 500), deliverable(u"b.txt"_s, 1000)}),
                        outboxCase(u"Old"_s, true, {deliverable(u"c.txt"_s, 0)})});
    EXPECT_EQ(f.subline(), u"3 files · 2 cases · "_s + kilo);
    EXPECT_EQ(f.panel->emptyState(), nullptr);
    EXPECT_TRUE(f.panel->statusLabel()->isVisible());
    EXPECT_EQ(f.panel->statusLabel()->text(), u"Could not delete a.txt: gone"_s);
    ASSERT_EQ(f.panel->sections().size(), 2);
    EXPECT_EQ(f.panel->sections()[0]->bytesLabel()->text(), kilo);

    // Cleared before the list changes, so that the one signal from setCases takes away both the
    // message and the sections.
    f.surface.statusText.reset();
    f.surface.setCases({});
    EXPECT_EQ(f.subline(), u"no deliverables"_s);
    EXPECT_FALSE(f.panel->statusLabel()->isVisible());
    EXPECT_NE(f.panel->emptyState(), nullptr);
}

TEST(OutboxPanel, SectionsFollowTheCentreAndBadgeDeletedCases)
{
    // The title carries markup and a bell character, standing in for whatever text a case may be
    // named with. The file's name has a folder in it.
    FakeFixture f({outboxCase(u"Gone <b>case</b>\u0007"_s, true, {deliverable(u"reports/q1.pdf"_s, 10)}),
                   outboxCase(u"Live"_s, false, {deliverable(u"x.md"_s, 10), deliverable(u"y.md"_s, 10)})});
    ASSERT_EQ(f.panel->sections().size(), 2);
    OutboxCaseSection* gone = f.panel->sections()[0];
    OutboxCaseSection* live = f.panel->sections()[1];
    const auto* cap = gone->findChild<ui::PanelSectionCap*>();
    ASSERT_NE(cap, nullptr);
    // Plain text keeps Qt from reading the tags in the title as formatting; its default for a
    // label is to guess from the text.
    EXPECT_EQ(cap->titleLabel()->textFormat(), Qt::PlainText);
    // U+2407 is the visible sign for the bell, U+0007, so a control character in a title is shown
    // rather than swallowed.
    EXPECT_TRUE(cap->titleLabel()->text().contains(u"\u2407"_s));
    ASSERT_EQ(gone->cards().size(), 1);
    EXPECT_EQ(gone->cards()[0]->badgeLabel()->text(), u"Deleted case"_s);
    EXPECT_EQ(gone->cards()[0]->badgeSymbol(), u"clock.arrow.circlepath"_s);
    // The card shows the path below the outbox, not just the last part, so files of the same name
    // in two folders can be told apart.
    EXPECT_EQ(gone->cards()[0]->nameLabel()->text(), u"reports/q1.pdf"_s);
    ASSERT_EQ(live->cards().size(), 2);
    EXPECT_EQ(live->cards()[1]->badgeLabel()->text(), u"Case"_s);
    EXPECT_EQ(live->cards()[1]->badgeSymbol(), u"square.stack.3d.up"_s);

    // The menu is filled and its actions triggered without popping it up, since a menu run on
    // screen would block the test.
    QMenu caseMenu;
    live->fillMenu(caseMenu);
    EXPECT_EQ(entries(caseMenu), QStringList({u"Show in Files"_s, u"Delete All Deliverables"_s}));
    entry(caseMenu, u"Show in Files"_s)->trigger();
    ASSERT_EQ(f.desktop->opened.size(), 1);
    // The panel hands the desktop the URL the surface gave for this case's id; it does not build a
    // path of its own.
    EXPECT_EQ(f.desktop->opened[0], f.surface.caseFolder(live->outboxCase().id));

    QMenu cardMenu;
    OutboxFileCard* card = live->cards()[0];
    card->fillMenu(cardMenu);
    EXPECT_EQ(entries(cardMenu), QStringList({u"Open"_s, u"Show in Files"_s, u"—"_s, u"Delete"_s}));
    entry(cardMenu, u"Open"_s)->trigger();
    QTest::mouseDClick(card, Qt::LeftButton);
    entry(cardMenu, u"Show in Files"_s)->trigger();
    // Skips the case folder opened above. What remains is "Open" and the double click, which both
    // open the file itself, then "Show in Files", which opens the folder around it:
    // /ws/case/outbox/x.md gives /ws/case/outbox.
    EXPECT_EQ(f.desktop->opened.mid(1), QList<QUrl>({card->file().url, card->file().url,
                                                     QUrl::fromLocalFile(u"/ws/case/outbox"_s)}));
    // Deleting a file asks nothing.
    entry(cardMenu, u"Delete"_s)->trigger();
    // Only the last call is looked at, because the refresh from showing the panel comes before it
    // in the list.
    EXPECT_EQ(f.surface.calls.last(), u"delete x.md"_s);

    // A desktop with nothing to show a folder says so in the panel.
    f.desktop->refuses = true;
    entry(caseMenu, u"Show in Files"_s)->trigger();
    EXPECT_TRUE(f.panel->statusLabel()->isVisibleTo(f.panel.get()));
    // The folder's URL ends in a slash, which the local path keeps, so the sentence ends in a
    // slash and a full stop.
    EXPECT_EQ(f.panel->statusLabel()->text(), u"No file manager on this computer shows "_s
                                                  + f.surface.caseFolder(live->outboxCase().id)->toLocalFile() + u'.');
}

TEST(OutboxPanel, DeleteAllAsksFirstAndDeletesTheCaseAsAsked)
{
    const OutboxCase one = outboxCase(u"Solo"_s, false, {deliverable(u"only.txt"_s, 3)});
    const OutboxCase gone = outboxCase(u"Old"_s, true, {deliverable(u"a"_s, 1), deliverable(u"b"_s, 2)});
    // The last sentence depends on isDeleted: a live case stays after its files are gone, while
    // for a deleted one there is no run left that could make them again.
    EXPECT_EQ(deleteAllMessage(one),
              u"1 file from Solo. They are removed from this computer and cannot be recovered; the case itself stays."_s);
    EXPECT_EQ(deleteAllMessage(gone),
              u"2 files from Old. They were produced by a run that no longer exists and cannot be recovered."_s);

    // The deleted case comes first, so the question has to be asked from the second section; a
    // panel that always took the first would fail.
    FakeFixture f({gone, one});
    // One way to answer the question: how names it in a failure's trace, close acts on the open
    // box, and deletes says whether the surface should be asked to delete.
    struct Case {
        const char* how;
        std::function<void(QMessageBox&)> close;
        bool deletes;
    };
    // Cancel and a plain dismissal, which is what Escape does, must both leave the files alone.
    // The confirming button is found by its caption.
    const QList<Case> cases = {
        {"cancelled", [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); }, false},
        {"dismissed", [](QMessageBox& box) { box.reject(); }, false},
        {"confirmed",
         [](QMessageBox& box) {
             for (QAbstractButton* button : box.buttons())
                 if (button->text() == u"Delete"_s)
                     button->click();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        f.surface.deleted.clear();
        QMenu menu;
        // The section is looked up again in each round, as the list has been replaced twice since
        // the round before.
        f.panel->sections()[1]->fillMenu(menu);
        entry(menu, u"Delete All Deliverables"_s)->trigger();
        // The box is open without blocking: trigger() has already returned, which is what lets the
        // test change the list and then answer.
        ASSERT_NE(f.panel->confirmation(), nullptr);
        ASSERT_TRUE(f.panel->confirmingDeleteAll().has_value());
        EXPECT_EQ(f.panel->confirmation()->windowTitle(), u"Delete these deliverables?"_s);
        EXPECT_EQ(f.panel->confirmation()->informativeText(), deleteAllMessage(one));
        // The list changes while the question is open: what is deleted is the case as asked.
        f.surface.setCases({gone, outboxCase(u"Other"_s, false, {})});
        c.close(*f.panel->confirmation());
        // Gives queued events a turn before the panel is expected to have let go of the box and of
        // the case it asked about.
        QApplication::processEvents();
        EXPECT_EQ(f.panel->confirmation(), nullptr);
        EXPECT_FALSE(f.panel->confirmingDeleteAll().has_value());
        if (c.deletes) {
            ASSERT_EQ(f.surface.deleted.size(), 1);
            EXPECT_EQ(f.surface.deleted[0], one);
        } else {
            EXPECT_TRUE(f.surface.deleted.isEmpty());
        }
        // Puts the asked case back in second place for the next round.
        f.surface.setCases({gone, one});
    }
}

// -- Over a real runtime

struct RealFixture : tests::RuntimeBasics {
    // Being a member of the derived struct, the panel is destroyed before the runtime in the base,
    // and takes the surface it owns with it.
    std::unique_ptr<OutboxPanelView> panel;

    [[nodiscard]] QString workspaces() const { return support + u"/Quillmar/Workspaces"_s; }
    // The folder is named by the id in upper case. On a case-sensitive file system a lower-case
    // name would be a different folder, and the files put there would not be listed.
    [[nodiscard]] QString outbox(const WorkSessionID& id) const
    {
        return workspaces() + u'/' + id.description().toUpper() + u"/outbox"_s;
    }
    // Makes the missing parent folders first, as QFile creates only the file. The file is closed
    // when the function returns, so its content is on disk before the caller goes on.
    static void write(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("deliverable");
    }
    // Kept apart from construction so that a test can put files in place first and have them found
    // by the listing on showing. The other helpers that read the panel need this to have run.
    void open()
    {
        auto* surface = runtime::outboxSurface(*runtime, nullptr);
        panel = std::make_unique<OutboxPanelView>(OutboxPanelView::Setup{.surface = *surface,
                                                                         .environment = environment,
                                                                         .defaults = *hub.defaults,
                                                                         .desktop = RecordingDesktop::over(desktop)});
        // The surface was made without a parent, so this is what frees it. As a child it is
        // deleted by the panel's QObject base, after the panel's own members are gone.
        surface->setParent(panel.get());
        tests::showPanel(*panel);
    }
    // Runs the event loop until the condition holds or a minute has passed. It returns false on
    // running out of time, so callers must check the result.
    [[nodiscard]] bool waitFor(const std::function<bool()>& done) const { return QTest::qWaitFor(done, 60'000); }
    // Finds only cards that have been made, so nullptr can mean "not listed" or "not made yet". If
    // two cases had a file of the same name, the first section's card would be returned.
    [[nodiscard]] OutboxFileCard* card(const QString& name) const
    {
        for (OutboxCaseSection* section : panel->sections())
            for (OutboxFileCard* each : section->cards())
                if (each->file().name == name)
                    return each;
        return nullptr;
    }
    void deleteCard(const QString& name) const
    {
        // A list drawn anew makes its cards once they are in sight.
        ASSERT_TRUE(waitFor([&] { return card(name) != nullptr; })) << name.toStdString();
        // Looked up again after the wait, which has run events and so may have seen the list drawn
        // anew.
        OutboxFileCard* found = card(name);
        QMenu menu;
        found->fillMenu(menu);
        entry(menu, u"Delete"_s)->trigger();
    }
};

TEST(OutboxPanelOverTheCentre, DeletionsEmptyTheListAndAFailureWaitsForASuccess)
{
    RealFixture f;
    const WorkSessionID first = WorkSessionID::random();
    const WorkSessionID second = WorkSessionID::random();
    f.write(f.outbox(first) + u"/summary.md"_s);
    f.write(f.outbox(first) + u"/reports/q1.pdf"_s);
    f.write(f.outbox(second) + u"/only.txt"_s);
    f.open();
    ASSERT_TRUE(f.waitFor([&] { return f.panel->sections().size() == 2; }));
    // The subline has three parts joined by the same dot; the first two are compared and the size,
    // which depends on the locale, is left out.
    EXPECT_EQ(f.panel->scaffold()->sublineLabel()->text().section(u" · "_s, 0, 1), u"3 files · 2 cases"_s);
    ASSERT_NE(f.card(u"reports/q1.pdf"_s), nullptr);

    // A file gone behind the panel's back: the failure shows, "Refresh" keeps it.
    ASSERT_TRUE(QFile::remove(f.outbox(second) + u"/only.txt"_s));
    f.deleteCard(u"only.txt"_s);
    ASSERT_TRUE(f.waitFor([&] { return f.panel->statusLabel()->isVisible(); }));
    EXPECT_TRUE(f.panel->statusLabel()->text().startsWith(u"Could not delete only.txt: "_s));
    // The second case had that one file, so the listing after the failed deletion drops its whole
    // section and leaves one.
    ASSERT_TRUE(f.waitFor([&] { return f.panel->sections().size() == 1; }));
    QTest::mouseClick(f.panel->refreshButton(), Qt::LeftButton);
    // The message is expected to stay, so there is no change to wait for. The pause gives the
    // refresh time to finish and to clear the message if it wrongly did so.
    QTest::qWait(200);
    QApplication::processEvents();
    EXPECT_TRUE(f.panel->statusLabel()->isVisible());

    // A success clears it; the last file of the last case leaves the empty state.
    f.deleteCard(u"summary.md"_s);
    // Both conditions are waited for together, as the message and the list need not change at the
    // same moment.
    ASSERT_TRUE(f.waitFor([&] { return !f.panel->statusLabel()->isVisible() && f.card(u"summary.md"_s) == nullptr; }));
    EXPECT_FALSE(QFile::exists(f.outbox(first) + u"/summary.md"_s));
    f.deleteCard(u"reports/q1.pdf"_s);
    ASSERT_TRUE(f.waitFor([&] { return f.panel->emptyState() != nullptr; }));
    EXPECT_EQ(f.panel->scaffold()->sublineLabel()->text(), u"no deliverables"_s);
    // The folders stay; only the files went.
    EXPECT_TRUE(QDir(f.outbox(first) + u"/reports"_s).exists());
}

TEST(OutboxPanelOverTheCentre, DeleteAllRemovesTheListedFilesAndRevealCreatesTheRoot)
{
    RealFixture f;
    f.open();
    QTest::mouseClick(f.panel->revealButton(), Qt::LeftButton);
    // Checked straight after the click, without waiting: the folder is made before the click
    // returns.
    EXPECT_TRUE(QDir(f.workspaces()).exists());
    ASSERT_EQ(f.desktop->opened.size(), 1);
    // Compared by canonical path, so a symbolic link on the way to the temporary folder or a
    // trailing slash makes no difference.
    EXPECT_EQ(QDir(f.desktop->opened[0].toLocalFile()).canonicalPath(), QDir(f.workspaces()).canonicalPath());

    const WorkSessionID id = WorkSessionID::random();
    f.write(f.outbox(id) + u"/a.txt"_s);
    f.write(f.outbox(id) + u"/b.txt"_s);
    // The files were written after the panel was shown, so only a refresh brings them into the
    // list.
    QTest::mouseClick(f.panel->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(f.waitFor([&] { return f.panel->sections().size() == 1; }));
    // A file added after the listing stays.
    f.write(f.outbox(id) + u"/late.txt"_s);
    // The question gets the case as listed, with a.txt and b.txt. The deletion goes by that list
    // of files and not by the folder, which is why late.txt survives.
    f.panel->askDeleteAll(f.panel->sections()[0]->outboxCase());
    ASSERT_NE(f.panel->confirmation(), nullptr);
    for (QAbstractButton* button : f.panel->confirmation()->buttons())
        if (button->text() == u"Delete"_s)
            button->click();
    // Waits for the listing that follows the deletion: late.txt appears in it for the first time,
    // and a.txt is gone.
    ASSERT_TRUE(f.waitFor([&] { return f.card(u"late.txt"_s) != nullptr && f.card(u"a.txt"_s) == nullptr; }));
    EXPECT_FALSE(QFile::exists(f.outbox(id) + u"/a.txt"_s));
    EXPECT_FALSE(QFile::exists(f.outbox(id) + u"/b.txt"_s));
    EXPECT_TRUE(QFile::exists(f.outbox(id) + u"/late.txt"_s));
}

TEST(OutboxPanel, Golden)
{
    for (const bool dark : {false, true}) {
        // Declared before the fixture, so the panel is built, drawn and destroyed while this
        // palette is in force.
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        // A deleted and a live case in one picture, with sizes from 0 to 1'200'000 bytes, so both
        // badges and differing size texts are covered.
        FakeFixture f({outboxCase(u"Old invoices"_s, true, {deliverable(u"reports/q1-summary.pdf"_s, 48'000)}),
                       outboxCase(u"Website refresh"_s, false,
                                  {deliverable(u"hero.png"_s, 1'200'000), deliverable(u"copy.md"_s, 0)})});
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.panel.get()),
                                             dark ? u"outbox-dark"_s : u"outbox-light"_s);
    }
}

} // namespace
} // namespace quillmar::deliverablesviews::outboxtests
