#pragma once
// The menus of a main window. On this desktop each window carries its own menu bar, so the
// commands read the values that window publishes (its FocusedValues): each command is enabled
// exactly while the value it needs is published, and reads it again when chosen.
//
// File: "New Worker…" (Ctrl+N). View: "Show Inspector" / "Hide Inspector" (Ctrl+Alt+I), then
// the appearance choice "System", "Light", "Dark" (stored under "companion.appearance" and
// applied at once). Go: "Search Everything…" (Ctrl+K), then one item per panel, with Ctrl and
// its digit where the panel has one.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {
class FocusedValues;
class QMAppearance;
} // namespace quillmar::ui

namespace quillmar::shell {

class CompanionCommands final : public QObject {
    Q_OBJECT
public:
    // Builds the menus into `bar`, reading the values published in `window`.
    CompanionCommands(QMenuBar* bar, QWidget* window, UserDefaults& defaults, ui::QMAppearance& appearance);

    [[nodiscard]] QMenu* fileMenu() const { return m_file; }
    [[nodiscard]] QMenu* viewMenu() const { return m_view; }
    [[nodiscard]] QMenu* goMenu() const { return m_go; }
    [[nodiscard]] QAction* newWorker() const { return m_newWorker; }
    [[nodiscard]] QAction* inspector() const { return m_inspector; }
    [[nodiscard]] QAction* search() const { return m_search; }
    [[nodiscard]] QAction* panelAction(CompanionPanel panel) const { return m_panels.value(panel); }
    // The appearance choice whose stored value is `raw` ("system", "light", "dark").
    [[nodiscard]] QAction* appearanceAction(const QString& raw) const;

    // Reads the published values again: enabled states, the inspector's title, the checked
    // appearance.
    void refresh();

private:
    void chooseAppearance(const QString& raw);

    QPointer<ui::FocusedValues> m_values;
    UserDefaults& m_defaults;
    ui::QMAppearance& m_appearance;
    QMenu* m_file;
    QMenu* m_view;
    QMenu* m_go;
    QAction* m_newWorker;
    QAction* m_inspector;
    QActionGroup* m_appearanceGroup;
    QAction* m_search;
    QHash<CompanionPanel, QAction*> m_panels;
};

} // namespace quillmar::shell
