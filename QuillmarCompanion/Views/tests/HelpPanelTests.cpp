// The Help panel: its cards in the window's pane, the script it shows and copies (the one the
// tag install writes), the copy button's "Copied", and its look.

#include "ShellFixture.h"

#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Shell/HelpPanelView.h"
#include "QuillmarCompanion/Views/Shell/PanePresenter.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "EventWait.h"
#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QStackedWidget>

namespace quillmar::shell::tests {
namespace {

using namespace Qt::StringLiterals;

// Reads the script from the Qt resource, independently of the panel, so both tests compare the
// panel with the source. A failed open is recorded but not fatal here, and the caller then gets an
// empty string.
QString installedScript()
{
    QFile file(u":/QuillmarTag/hooks/quillmar-tag.sh"_s);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Opens Help without motion, so the pane can be looked up directly afterwards. The result is null
// when there is no pane or the pane holds no Help view, so callers assert on it before use.
HelpPanelView* openHelp(MainWindow& window)
{
    window.view()->open(CompanionPanel::help, PaneMotion::instant);
    PaneView* pane = window.view()->presenter()->pane();
    if (!pane)
        return nullptr;
    EXPECT_EQ(pane->title(), u"Help"_s);
    return pane->findChild<HelpPanelView*>();
}

TEST(HelpPanel, ShowsItsThreeCardsAndTheInstalledScript)
{
    ShellFixture fixture;
    auto window = fixture.window();
    HelpPanelView* help = openHelp(*window);
    ASSERT_NE(help, nullptr);
    // The children are visited in the order of the widget tree, so the comparison checks the order
    // of the cards as well as their names.
    QStringList cards;
    for (const ui::PanelCard* card : help->findChildren<ui::PanelCard*>())
        cards.append(card->objectName());
    EXPECT_EQ(cards, (QStringList{u"Getting started"_s, u"What each section does"_s,
                                  u"Trust: what the Tag hook runs"_s}));
    // No word of the Mac's: this panel speaks of this computer.
    for (const QLabel* label : help->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(u"Mac"_s)) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(u"Face ID"_s)) << label->text().toStdString();
    }

    // The script shown is the file the tag install copies, byte for byte.
    const QString script = installedScript();
    // Fatal and placed first: had the resource failed to load, the script would be empty and the
    // comparisons below could match on two empty strings.
    ASSERT_TRUE(script.startsWith(u"#!/bin/sh\n"_s));
    EXPECT_TRUE(script.contains(u"http://127.0.0.1:$port/v1/hook"_s));
    EXPECT_EQ(HelpPanelView::tagHookScript(), script);
    EXPECT_EQ(help->scriptBox()->toPlainText(), script);
    EXPECT_TRUE(help->scriptBox()->isReadOnly());
}

TEST(HelpPanel, TheCopyButtonPutsTheScriptOnTheClipboardAndSaysCopied)
{
    ShellFixture fixture;
    auto window = fixture.window();
    HelpPanelView* help = openHelp(*window);
    ASSERT_NE(help, nullptr);
    // Other text goes in first, so a clipboard that already held the script cannot pass for a
    // copy.
    QGuiApplication::clipboard()->setText(u"something else"_s);
    EXPECT_EQ(help->copyButton()->text(), u"Copy script"_s);

    help->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), installedScript());
    EXPECT_TRUE(help->copiedHook());
    EXPECT_EQ(help->copyButton()->text(), u"Copied"_s);
    EXPECT_EQ(help->copyButton()->accessibleName(), u"Copied"_s);

    // A second press copies again and keeps "Copied"; the first reset ends the flash.
    QGuiApplication::clipboard()->clear();
    // The clipboard was cleared while the button still says "Copied", so finding the script there
    // again proves that a press during the flash copies too.
    help->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), installedScript());
    // The flash runs on a real timer. The 60000 ms are the limit for a slow machine, not its
    // length: the wait ends as soon as copiedHook() turns false.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return !help->copiedHook(); }, 60000));
    EXPECT_EQ(help->copyButton()->text(), u"Copy script"_s);

    // A fresh panel each time it is shown: it starts at "Copy script".
    help->copyButton()->click();
    // The pane is closed with the flash still on. The panel opened next must not inherit that
    // state, and the old pointer is replaced before it is used again.
    window->view()->closePane(PaneMotion::instant);
    help = openHelp(*window);
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->copiedHook());
}

TEST(HelpPanel, NoPanelSaysItArrivesLater)
{
    ShellFixture fixture;
    auto window = fixture.window();
    // Walking allPanels() brings a newly added panel into this check by itself. Home is left out
    // because it is the window's own surface, while each of the others must produce a pane.
    for (const CompanionPanel panel : allPanels()) {
        if (panel == CompanionPanel::home)
            continue;
        window->view()->open(panel, PaneMotion::instant);
        PaneView* pane = window->view()->presenter()->pane();
        // The key is printed because the loop has no trace of its own; without it a failure would
        // not tell which panel lacked a pane.
        ASSERT_NE(pane, nullptr) << panelKey(panel).toStdString();
        for (const ui::PanelLede* lede : pane->findChildren<ui::PanelLede*>())
            EXPECT_FALSE(lede->text().contains(u"later version"_s)) << panelKey(panel).toStdString();
    }
    window->view()->closePane(PaneMotion::instant);
}

// The guide names the sidebar as it is: every rail row and the foot's Help and Settings, in
// the rail's order, with the rail's titles and symbols that draw, in readable text.
TEST(HelpPanel, TheSectionGuideNamesTheSidebarAsItIs)
{
    // The view is built directly with the pane's chrome, since the guide's content needs no window
    // around it.
    ShellFixture fixture;
    HelpPanelView help(fixture.environment, fixture.defaults, ui::PanelChrome::pane);
    QStringList rail;
    for (const CompanionPanel panel : SessionRail::goPanels())
        rail.append(title(panel));
    // goPanels() gives just the rail's rows. Help and Settings sit at the foot, so they are added
    // by hand, in the order the guide must list them.
    rail.append({u"Help"_s, u"Settings"_s});
    QStringList guide;
    for (const QWidget* row : help.findChildren<QWidget*>()) {
        if (!row->objectName().startsWith(u"section."_s))
            continue;
        // The prefix "section." is 8 characters long, so "section.calendar" leaves "calendar",
        // which must be an exact panel key. A misspelt object name therefore stops the test here.
        const std::optional<CompanionPanel> panel = companionPanel(row->objectName().mid(8));
        ASSERT_TRUE(panel) << row->objectName().toStdString();
        guide.append(title(*panel));
        // Exactly two labels are expected in a row, the title first and the explanation second;
        // the indexes below depend on that order.
        const QList<ui::TokenLabel*> texts = row->findChildren<ui::TokenLabel*>();
        ASSERT_EQ(texts.size(), 2) << row->objectName().toStdString();
        EXPECT_EQ(texts[0]->text(), title(*panel));
        EXPECT_FALSE(texts[1]->text().isEmpty()) << row->objectName().toStdString();
        EXPECT_EQ(texts[1]->resolvedColour(), ui::QMColor::inkSecondary.resolve());
        const QList<ui::SymbolMark*> marks = row->findChildren<ui::SymbolMark*>();
        ASSERT_EQ(marks.size(), 1);
        EXPECT_TRUE(ui::QMSymbols::has(marks[0]->symbol())) << marks[0]->symbol().toStdString();
    }
    EXPECT_EQ(guide, rail);
    EXPECT_FALSE(guide.contains(u"Home"_s));
    // This second sweep takes in the symbols outside the section rows as well, which the loop
    // above does not reach.
    for (const ui::SymbolMark* mark : help.findChildren<ui::SymbolMark*>())
        EXPECT_TRUE(ui::QMSymbols::has(mark->symbol())) << mark->symbol().toStdString();
}

// Renders the panel in one appearance and compares it with the stored picture for it. The palette
// guard comes first, so the view is built under the wanted colours and is destroyed before the
// guard is.
void expectHelpGolden(bool dark)
{
    ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    ShellFixture fixture;
    HelpPanelView help(fixture.environment, fixture.defaults, ui::PanelChrome::pane);
    // The size is part of the stored picture; changing it means new pictures for both appearances.
    help.resize(900, 2150);
    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    // Entrance animations are brought to their end first, otherwise the picture would depend on
    // the moment it was taken.
    settleEntrances(&help);
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&help),
                                         dark ? u"help-panel-dark"_s : u"help-panel-light"_s);
}

TEST(HelpPanel, Golden)
{
    // A fatal assertion inside the helper returns from the helper alone, so the dark picture is
    // still compared when the light one fails.
    expectHelpGolden(false);
    expectHelpGolden(true);
}

} // namespace
} // namespace quillmar::shell::tests
