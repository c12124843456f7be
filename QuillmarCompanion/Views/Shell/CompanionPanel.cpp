/*
 * Keeps each panel's title, symbol and menu digit together in one switch, from which title(),
 * symbol() and shortcutDigit() each pick a field. Listing panels and converting to and from raw
 * values is left to the generic enum helpers, so those follow the enum's declaration without a
 * table here.
 */
#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"

namespace quillmar::shell {

namespace {

struct PanelFacts {
    const char16_t* title;
    const char16_t* symbol;
    char16_t digit;
};

PanelFacts facts(CompanionPanel panel)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a panel is added. A value outside the enum falls through to empty texts and no digit.
    switch (panel) {
    case CompanionPanel::home:
        return {u"Home", u"house", u'1'};
    case CompanionPanel::sessions:
        return {u"Sessions", u"square.stack.3d.up", u'2'};
    case CompanionPanel::solutions:
        return {u"Solutions", u"sparkles.rectangle.stack", 0};
    case CompanionPanel::calendar:
        return {u"Calendar", u"calendar", u'3'};
    case CompanionPanel::outbox:
        return {u"Outbox", u"tray.and.arrow.down", 0};
    case CompanionPanel::fleet:
        return {u"Fleet", u"person.3.fill", u'4'};
    case CompanionPanel::terminal:
        return {u"Terminal", u"apple.terminal", 0};
    case CompanionPanel::runtimes:
        return {u"Runtimes", u"cpu", u'5'};
    case CompanionPanel::computerUse:
        return {u"Computer Use", u"desktopcomputer", u'6'};
    case CompanionPanel::tossbin:
        return {u"Tossbin", u"shippingbox", u'7'};
    case CompanionPanel::audit:
        return {u"Audit", u"checkmark.shield", u'8'};
    case CompanionPanel::policies:
        return {u"Policies", u"lock.shield", u'9'};
    case CompanionPanel::help:
        return {u"Help", u"questionmark.circle", 0};
    case CompanionPanel::settings:
        return {u"Settings", u"gearshape", 0};
    }
    return {u"", u"", 0};
}

} // namespace

QList<CompanionPanel> allPanels()
{
    return allCases<CompanionPanel>();
}

std::optional<CompanionPanel> companionPanel(QStringView text)
{
    return enumFromRawValue<CompanionPanel>(text);
}

QString panelKey(CompanionPanel panel)
{
    return rawValue(panel);
}

QString title(CompanionPanel panel)
{
    return QString::fromUtf16(facts(panel).title);
}

QString symbol(CompanionPanel panel)
{
    return QString::fromUtf16(facts(panel).symbol);
}

std::optional<QString> shortcutDigit(CompanionPanel panel)
{
    const char16_t digit = facts(panel).digit;
    // Zero marks a panel without a digit. Digits do not follow list position: Solutions is third
    // and has none, while Calendar, the fourth, has '3'.
    if (digit == 0)
        return std::nullopt;
    return QString(QChar(digit));
}

} // namespace quillmar::shell
