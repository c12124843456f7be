#pragma once
// The root view of the main window: the session rail on the leading side (240 wide, behind a
// hairline; collapsible, and then a 30 px top bar holds the show-sidebar button), the home
// surface as the permanent base of the content area, and above it at most one panel in the
// pane. It routes between panels, keeps the two selections the sessions and fleet panels
// show (they outlive the pane), opens the command palette, and publishes the shown panel and
// the palette's action for the window's menus.
//
// Only the rail's collapsed state is remembered ("companion.railCollapsed", written on every
// change); everything else starts afresh with each window. Pane changes animate with
// ease-out 0.2 s (opening by a click), 0.15 s (closing by a click) or 0.12 s (keyboard and
// menus), or the reduced animation under Reduce Motion; the rail always slides in 0.12 s.
// "New Worker…" and the rail's Start Session open the start-a-worker sheet (one at a time,
// window-modal, gone once it closes); its key callout opens the Settings panel.

#include "QuillmarCompanion/Views/Shell/CommandPalette.h"
#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"
#include "QuillmarCompanion/Views/Shell/PanePresenter.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarUI/Motion/QMMotion.h"

#include "models/Coding/TypedID.h"
#include "models/Runtime/WorkerPlacement.h"
#include "models/Workers/Worker.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QShortcut;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class CompanionRuntime;
class HomeSurface;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMCanvas;
class QMEnvironment;
class SymbolButton;
} // namespace quillmar::ui

namespace quillmar::runtime {
class RuntimeStartSheetSources;
} // namespace quillmar::runtime

namespace quillmar::workerviews {
class StartWorkerSheet;
} // namespace quillmar::workerviews

namespace quillmar::shell {

class HomeGreeting;
class HomePanelView;

class MainWindowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kRailCollapsedKey = u"companion.railCollapsed";
    // The panel shown, by its raw value ("home" with none open): written at each change, read
    // at start and each time the window is activated, so a value written there is shown.
    static constexpr QStringView kSelectedPanelKey = u"companion.selectedPanel";
    static constexpr int kRailWidth = 240;
    static constexpr int kTopBarHeight = 30;
    // Before the show-sidebar button: this desktop's title bar holds the window buttons.
    static constexpr int kTopBarLead = 8;

    MainWindowView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
                   QWidget* parent = nullptr);
    ~MainWindowView() override;

    // Routing.
    void open(CompanionPanel panel, PaneMotion motion);
    void closePane(PaneMotion motion);
    void openCase(const WorkSessionID& session);
    void openWorker(const WorkerID& worker);
    // Settings in the pane, scrolled to its Agent keys.
    void openAgentKeys(const Worker& worker);
    // The Settings pane at the Agent keys row of `variable` (none: the section).
    void openAgentKey(const std::optional<QString>& variable);
    void navigate(CompanionPanel panel, const std::optional<WorkerID>& worker);
    // Opens the start-a-worker sheet, or brings the open one forward.
    void openStartSheet();
    // The open sheet, while there is one.
    [[nodiscard]] workerviews::StartWorkerSheet* startSheet() const;
    // The sheet's folder chooser (none: the desktop's folder dialog).
    void setStartSheetFolderChooser(std::function<std::optional<QString>(const QString& startFolder)> chooser)
    {
        m_chooseFolder = std::move(chooser);
    }
    // A palette choice, always from the keyboard.
    void choose(const CommandPalette::Choice& choice);
    void toggleRail();
    void setRailCollapsed(bool collapsed);

    // The animation a pane change runs with.
    [[nodiscard]] static ui::QMAnimation openAnimation(PaneMotion motion, bool reduceMotion);
    [[nodiscard]] static ui::QMAnimation closeAnimation(PaneMotion motion, bool reduceMotion);

    [[nodiscard]] std::optional<CompanionPanel> pane() const { return m_pane; }
    [[nodiscard]] PaneMotion paneMotion() const { return m_paneMotion; }
    [[nodiscard]] const std::optional<WorkerID>& fleetSelection() const { return m_fleetSelection; }
    [[nodiscard]] const std::optional<WorkSessionID>& sessionSelection() const { return m_sessionSelection; }
    [[nodiscard]] bool showingPalette() const { return m_showingPalette; }
    void setShowingPalette(bool showing);
    [[nodiscard]] bool railCollapsed() const { return m_railCollapsed; }
    // The animation of the last pane change (none before the first).
    [[nodiscard]] const std::optional<ui::QMAnimation>& lastPaneAnimation() const { return m_lastPaneAnimation; }

    [[nodiscard]] PanePresenter* presenter() const { return m_presenter; }
    [[nodiscard]] HomeGreeting* greeting() const;
    [[nodiscard]] HomePanelView* homeSurface() const { return m_home; }
    // The rail while it is shown (none once collapsed).
    [[nodiscard]] SessionRail* rail() const { return m_rail; }
    [[nodiscard]] QWidget* topBar() const { return m_topBar; }
    [[nodiscard]] ui::SymbolButton* showSidebarButton() const { return m_showSidebar; }
    [[nodiscard]] QVariantAnimation* railAnimation() { return &m_railAnimation; }
    [[nodiscard]] QShortcut* railShortcut() const { return m_railShortcut; }
    // The palette while it shows.
    [[nodiscard]] CommandPalette* palette() const { return m_palette; }
    // Puts the window's focus chain in its order: home surface, pane, rail, top bar. Widgets
    // made since the last order (a card that came, a pane's content) were put at the chain's
    // end: the window orders it again before every Tab.
    void orderFocusChain();

    // Shows the panel "companion.selectedPanel" names, when it names one.
    void showStoredPanel();

Q_SIGNALS:
    void paneChanged();
    void showingPaletteChanged(bool showing);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildRail();
    void dropRail();
    void relayout();
    void publish();
    [[nodiscard]] bool reduceMotion() const;

    runtime::CompanionRuntime& m_runtime;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;

    std::optional<CompanionPanel> m_pane;
    PaneMotion m_paneMotion = PaneMotion::pointer;
    std::optional<WorkerID> m_fleetSelection;
    std::optional<WorkSessionID> m_sessionSelection;
    bool m_showingPalette = false;
    bool m_railCollapsed = false;
    std::optional<ui::QMAnimation> m_lastPaneAnimation;

    ui::QMCanvas* m_canvas;
    QWidget* m_topBar;
    ui::SymbolButton* m_showSidebar;
    QPointer<SessionRail> m_rail;
    QWidget* m_railRule;
    QWidget* m_content;
    // What the home surface reads, over the runtime.
    std::unique_ptr<runtime::HomeSurface> m_homeSurface;
    HomePanelView* m_home;
    PanePresenter* m_presenter;
    QShortcut* m_railShortcut;
    QPointer<CommandPalette> m_palette;
    // Made with the first sheet; kept for the later ones.
    std::unique_ptr<runtime::RuntimeStartSheetSources> m_startSources;
    // The sheet, held as a widget so this header needs none of its types.
    QPointer<QWidget> m_startSheet;
    // Where the last worker started from the sheet runs: the next sheet opens there (a place
    // no longer usable falls back to this computer, its card saying why).
    std::optional<WorkerPlacement> m_startPlacement;
    [[nodiscard]] runtime::RuntimeStartSheetSources& startSources();
    std::function<std::optional<QString>(const QString&)> m_chooseFolder;
    QVariantAnimation m_railAnimation;
    // 1 with the rail in place, 0 collapsed.
    double m_railPresence = 1;
};

} // namespace quillmar::shell
