/*
 * Builds the File, View and Go menus of one window and keeps their items in step with what that
 * window publishes. The constructor wires each item to a handler that looks up its published value
 * at the moment of choosing, so no handler holds a stale one. Enabled states, the inspector's
 * title and the appearance tick are set in refresh() alone, which runs after construction, before
 * a menu opens, when the published values change, and after an inspector or appearance choice.
 */
#include "QuillmarCompanion/Views/Shell/CompanionCommands.h"

#include "QuillmarCompanion/Views/Shell/FocusedActions.h"

#include "QuillmarUI/Panels/FocusedValues.h"
#include "QuillmarUI/Platform/QMAppearance.h"

#include "models/Foundation/UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

namespace quillmar::shell {

namespace {

// Both texts are null-terminated UTF-16, because fromUtf16 is called without a length. `title` is
// shown; `raw` is what gets stored and what appearanceAction() matches.
struct AppearanceChoice {
    const char16_t* title;
    const char16_t* raw;
};

constexpr AppearanceChoice kAppearances[] = {
    {u"System", u"system"},
    {u"Light", u"light"},
    {u"Dark", u"dark"},
};

QString appearanceKey()
{
    return ui::QMAppearance::kPreferenceKey.toString();
}

} // namespace

CompanionCommands::CompanionCommands(QMenuBar* bar, QWidget* window, UserDefaults& defaults,
                                     ui::QMAppearance& appearance)
    : QObject(bar), m_values(ui::FocusedValues::of(window)), m_defaults(defaults), m_appearance(appearance)
{
    m_file = bar->addMenu(QStringLiteral("File"));
    m_newWorker = m_file->addAction(QStringLiteral("New Worker…"));
    m_newWorker->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_newWorker, &QAction::triggered, this, [this] {
        // Two things can be absent: the published value itself, and the function inside it.
        // Calling an empty std::function would throw, so both are tested.
        if (const auto action = m_values->value<NewWorkerAction>(); action && action->perform)
            action->perform();
    });

    m_view = bar->addMenu(QStringLiteral("View"));
    m_inspector = m_view->addAction(QStringLiteral("Show Inspector"));
    m_inspector->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I));
    connect(m_inspector, &QAction::triggered, this, [this] {
        if (const auto toggle = m_values->value<ui::InspectorToggle>())
            toggle->setOpen(!toggle->isOpen());
        // The title depends on isOpen(), which has just been flipped, so it is read again here
        // instead of waiting for a changed signal.
        refresh();
    });
    m_view->addSeparator();
    m_appearanceGroup = new QActionGroup(this);
    m_appearanceGroup->setExclusive(true);
    for (const AppearanceChoice& choice : kAppearances) {
        const QString raw = QString::fromUtf16(choice.raw);
        QAction* item = m_view->addAction(QString::fromUtf16(choice.title));
        item->setCheckable(true);
        item->setData(raw);
        m_appearanceGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, raw] { chooseAppearance(raw); });
    }
    m_view->addSeparator();

    m_go = bar->addMenu(QStringLiteral("Go"));
    m_search = m_go->addAction(QStringLiteral("Search Everything…"));
    m_search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    connect(m_search, &QAction::triggered, this, [this] {
        if (const auto action = m_values->value<CommandPaletteAction>(); action && action->perform)
            action->perform();
    });
    m_go->addSeparator();
    for (const CompanionPanel panel : allPanels()) {
        QAction* item = m_go->addAction(title(panel));
        // Fleet has the digit 4 and becomes "Ctrl+4"; Outbox has none and keeps an item without a
        // shortcut.
        if (const auto digit = shortcutDigit(panel))
            item->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + *digit));
        connect(item, &QAction::triggered, this, [this, panel] {
            if (const auto selection = m_values->value<PanelSelection>(); selection && selection->write)
                selection->write(panel);
        });
        m_panels.insert(panel, item);
    }

    // Whether the inspector is open and which appearance is stored are read through calls, so they
    // are read again just before a menu is seen.
    for (QMenu* menu : {m_file, m_view, m_go})
        connect(menu, &QMenu::aboutToShow, this, [this] { refresh(); });
    connect(m_values, &ui::FocusedValues::changed, this, [this] { refresh(); });
    refresh();
}

QAction* CompanionCommands::appearanceAction(const QString& raw) const
{
    for (QAction* action : m_appearanceGroup->actions()) {
        if (action->data().toString() == raw)
            return action;
    }
    return nullptr;
}

// Once the published values are gone, m_values is null and each item that depends on them is
// disabled.
void CompanionCommands::refresh()
{
    m_newWorker->setEnabled(m_values && m_values->has<NewWorkerAction>());
    const auto toggle = m_values ? m_values->value<ui::InspectorToggle>() : std::nullopt;
    m_inspector->setEnabled(toggle.has_value());
    m_inspector->setText(toggle && toggle->isOpen() ? QStringLiteral("Hide Inspector")
                                                    : QStringLiteral("Show Inspector"));
    m_search->setEnabled(m_values && m_values->has<CommandPaletteAction>());
    const bool selection = m_values && m_values->has<PanelSelection>();
    for (QAction* item : std::as_const(m_panels))
        item->setEnabled(selection);
    // Any stored text that preferenceFromText reads as system ticks the "system" item, even if the
    // text is a different one. Other values are matched as stored, so "dark" ticks Dark.
    const QString stored = ui::QMAppearance::preferenceFromText(m_defaults.string(appearanceKey())) ==
                                   ui::QMAppearance::Preference::system
                               ? QStringLiteral("system")
                               : m_defaults.stringValue(appearanceKey());
    // setChecked does not emit triggered, so this cannot loop back into chooseAppearance(). The
    // exclusive group clears the previous tick.
    if (QAction* checked = appearanceAction(stored))
        checked->setChecked(true);
}

void CompanionCommands::chooseAppearance(const QString& raw)
{
    // Stored before refresh(), which takes the tick from the defaults and not from `raw`.
    m_defaults.setString(appearanceKey(), raw);
    m_appearance.setPreference(ui::QMAppearance::preferenceFromText(raw));
    refresh();
}

} // namespace quillmar::shell

#include "moc_CompanionCommands.cpp"
