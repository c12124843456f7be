// The panel list.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"

#include <gtest/gtest.h>

namespace quillmar::shell::tests {
namespace {

// One expected panel. A null digit means the panel must have no shortcut; the other strings must
// all be set.
struct PanelRow {
    CompanionPanel panel;
    const char* raw;
    const char* title;
    const char* symbol;
    const char* digit;
};

// The order is part of the expectation: row i is compared with allPanels()[i], so a new panel
// needs its row at the same position.
const PanelRow kRows[] = {
    {CompanionPanel::home, "home", "Home", "house", "1"},
    {CompanionPanel::sessions, "sessions", "Sessions", "square.stack.3d.up", "2"},
    {CompanionPanel::solutions, "solutions", "Solutions", "sparkles.rectangle.stack", nullptr},
    {CompanionPanel::calendar, "calendar", "Calendar", "calendar", "3"},
    {CompanionPanel::outbox, "outbox", "Outbox", "tray.and.arrow.down", nullptr},
    {CompanionPanel::fleet, "fleet", "Fleet", "person.3.fill", "4"},
    {CompanionPanel::terminal, "terminal", "Terminal", "apple.terminal", nullptr},
    {CompanionPanel::runtimes, "runtimes", "Runtimes", "cpu", "5"},
    {CompanionPanel::computerUse, "computerUse", "Computer Use", "desktopcomputer", "6"},
    {CompanionPanel::tossbin, "tossbin", "Tossbin", "shippingbox", "7"},
    {CompanionPanel::audit, "audit", "Audit", "checkmark.shield", "8"},
    {CompanionPanel::policies, "policies", "Policies", "lock.shield", "9"},
    {CompanionPanel::help, "help", "Help", "questionmark.circle", nullptr},
    {CompanionPanel::settings, "settings", "Settings", "gearshape", nullptr},
};

TEST(CompanionPanel, TableInMenuOrder)
{
    const QList<CompanionPanel> panels = allPanels();
    // Fatal, because the loop indexes kRows by the panel's position and a longer panel list would
    // read past the array.
    ASSERT_EQ(panels.size(), std::ssize(kRows));
    for (qsizetype i = 0; i < panels.size(); ++i) {
        const PanelRow& row = kRows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(panels[i], row.panel);
        EXPECT_EQ(panelKey(row.panel), QString::fromLatin1(row.raw));
        // With the line above this closes the round trip: panel to key, and the same key back to
        // the panel.
        EXPECT_EQ(companionPanel(QString::fromLatin1(row.raw)), row.panel);
        EXPECT_EQ(title(row.panel), QString::fromUtf8(row.title));
        EXPECT_EQ(symbol(row.panel), QString::fromLatin1(row.symbol));
        // A null digit needs its own branch: fromLatin1(nullptr) gives a null QString, which is
        // still a value and so would not equal nullopt.
        if (row.digit)
            EXPECT_EQ(shortcutDigit(row.panel), QString::fromLatin1(row.digit));
        else
            EXPECT_EQ(shortcutDigit(row.panel), std::nullopt);
    }
}

TEST(CompanionPanel, RawValueMustMatchExactly)
{
    // Each text misses a real key narrowly: a title, changed letter case, a space before or after,
    // or nothing at all. The lookup must neither trim nor fold case.
    for (const char* text : {"Computer Use", "ComputerUse", "computeruse", " computerUse", "computerUse ", "Home", ""})
        EXPECT_EQ(companionPanel(QString::fromLatin1(text)), std::nullopt) << text;
}

} // namespace
} // namespace quillmar::shell::tests
