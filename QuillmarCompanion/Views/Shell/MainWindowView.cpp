/*
 * Holds the window's content together: the canvas, the collapsible rail with its top bar, the home
 * surface, and the presenter that lays a pane over it. Requests from the rail, the palette, the
 * home surface and the published actions end in open or closePane, which update m_pane, the
 * presenter's route and the rail before paneChanged goes out. An empty m_pane means home. The
 * fleet and sessions picks live here and are set before their panel opens. The rail's slide is one
 * number, m_railPresence, from which relayout works out the geometry.
 */
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"

#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"

#include "QuillmarCompanion/Views/Shell/FocusedActions.h"
#include "QuillmarCompanion/Views/Shell/Home/HomePanelView.h"
#include "QuillmarCompanion/Views/Shell/HomeGreeting.h"
#include "QuillmarCompanion/Views/Shell/PanelContent.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"
#include "QuillmarCompanion/Views/Shell/TabStops.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimeHomeSurface.h"

#include "QuillmarUI/Panels/FocusedValues.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Foundation/UserDefaults.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QStackedLayout>

#include <cmath>

namespace quillmar::shell {

namespace {

// A fleet panel on screen reads the pick again when the window changes it.
void refreshFleetPanels(QWidget* root)
{
    // The search goes through all descendants, so the panel is found however deep the presenter
    // has placed it; with none on screen nothing happens.
    for (workerviews::FleetPanelView* panel : root->findChildren<workerviews::FleetPanelView*>())
        panel->refresh();
}

// A sessions panel on screen reads the pick again when the window changes it.
void refreshSessionsPanels(QWidget* root)
{
    for (sessionviews::SessionsPanelView* panel : root->findChildren<sessionviews::SessionsPanelView*>())
        panel->refresh();
}

} // namespace

namespace {

// The bar over the content while the rail is collapsed: a thin material over the canvas.
class TopBar final : public QWidget {
public:
    explicit TopBar(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor material = ui::QMColor::paper.resolve();
        material.setAlphaF(0.6f);
        painter.fillRect(rect(), material);
    }
};

ui::QMAnimation easeOut(double seconds)
{
    // Takes over the press animation's other settings, its easing among them, and replaces the
    // duration alone.
    ui::QMAnimation animation = ui::QMMotion::press();
    animation.seconds = seconds;
    return animation;
}

QString railShortcutText()
{
    // The same keys as the shortcut made in the constructor; the two must change together or the
    // tooltip names the wrong ones.
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S).toString(QKeySequence::NativeText);
}

} // namespace

MainWindowView::MainWindowView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment,
                               UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_runtime(runtime), m_environment(environment), m_defaults(defaults),
      m_railCollapsed(defaults.boolValue(kRailCollapsedKey.toString(), false)),
      m_canvas(new ui::QMCanvas(environment, this)), m_topBar(new TopBar(this)),
      m_showSidebar(new ui::SymbolButton(QStringLiteral("sidebar.left"), 12, ui::QMColor::inkSecondary, 4, m_topBar,
                                         &environment)),
      m_railRule(new ui::HairlineRule(Qt::Vertical, this)), m_content(new QWidget(this)), m_railAnimation(this)
{
    // Presence runs from 0, rail gone, to 1, rail fully in. It starts at the stored state, so a
    // new window doesn't slide.
    m_railPresence = m_railCollapsed ? 0 : 1;

    m_showSidebar->setToolTip(QStringLiteral("Show the sidebar (") + railShortcutText() + QStringLiteral(")"));
    m_showSidebar->setAccessibleName(QStringLiteral("Show sidebar"));
    connect(m_showSidebar, &QAbstractButton::clicked, this, [this] { setRailCollapsed(false); });
    auto* bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(8);
    bar->addSpacing(kTopBarLead);
    bar->addWidget(m_showSidebar);
    bar->addStretch(1);

    // A collapsed rail isn't built at all: m_rail stays null until the first expansion.
    if (!m_railCollapsed)
        buildRail();

    // The home surface, always beneath the pane; it lives as long as the window, so its draft
    // and its watch outlive the panels opened over it.
    m_homeSurface = std::make_unique<runtime::RuntimeHomeSurface>(runtime);
    m_home = new HomePanelView(HomePanelView::Setup{
        .environment = environment,
        .surface = *m_homeSurface,
        .callbacks =
            {
                .navigate = [this](CompanionPanel panel, std::optional<WorkerID> worker) { navigate(panel, worker); },
                .openCase = [this](WorkSessionID session) { openCase(session); },
                .openStartSheet = [this] { openStartSheet(); },
            },
        // The recipe worker's sheet: a second one, with the box engine of this desktop chosen,
        // opened on its catalogue of recipes.
        .makeRecipeSheet =
            [this](QWidget* parent) -> QDialog* {
            auto* sheet = new workerviews::StartWorkerSheet(
                workerviews::StartWorkerSheet::Setup{
                    .environment = m_environment,
                    .sources = startSources(),
                    .preselection = {.placement = WorkerPlacement::docker, .agent = {}, .agentID = {}},
                    .openSettingsPane = [this] { open(CompanionPanel::settings, PaneMotion::instant); },
                    .openAgentKey = [this](const QString& variable) { openAgentKey(variable); },
                    .chooseFolder = m_chooseFolder,
                },
                parent);
            sheet->model().setBrowsingJobs(true);
            return sheet;
        },
    });

    m_presenter = new PanePresenter(
        environment,
        [this](CompanionPanel panel, ui::PanelChrome chrome) {
            // The picks are passed as pairs of getter and setter, not as values, so a panel reads
            // the current pick whenever it refreshes and writes its own back here.
            return panelContent(panel, chrome, m_runtime, m_environment, m_defaults,
                                {[this] { return m_fleetSelection; },
                                 [this](std::optional<WorkerID> worker) { m_fleetSelection = std::move(worker); }},
                                {[this] { return m_sessionSelection; },
                                 [this](std::optional<WorkSessionID> session) { m_sessionSelection = std::move(session); }},
                                [this] { open(CompanionPanel::settings, PaneMotion::instant); },
                                [this](const Worker& worker) { openAgentKeys(worker); },
                                [this](const QString& variable) { openAgentKey(variable); });
        },
        [this](PaneMotion motion) { closePane(motion); });
    auto* stack = new QStackedLayout(m_content);
    // Both layers stay visible in this mode, where the default one would hide the home surface as
    // soon as the presenter became current.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(m_home);
    stack->addWidget(m_presenter);
    // The first widget added becomes the current one, which the layout keeps on top, so the
    // presenter has to be raised over the home surface by hand.
    m_presenter->raise();

    m_railShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this);
    m_railShortcut->setContext(Qt::WindowShortcut);
    connect(m_railShortcut, &QShortcut::activated, this, [this] { toggleRail(); });

    m_railAnimation.setStartValue(0.0);
    m_railAnimation.setEndValue(1.0);
    connect(&m_railAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_railPresence = value.toDouble();
        relayout();
    });
    // The rail is dropped only once it has slid out, so it stays visible on the way. The layout
    // runs again afterwards because the rule beside the rail hides only when m_rail is null.
    connect(&m_railAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_railCollapsed)
            dropRail();
        relayout();
    });

    m_canvas->lower();
    orderFocusChain();
    relayout();

    // Home is stored by its own key when no pane is open, so closing a pane is remembered just as
    // opening one is.
    connect(this, &MainWindowView::paneChanged, this, [this] {
        m_defaults.setString(kSelectedPanelKey.toString(), panelKey(m_pane.value_or(CompanionPanel::home)));
    });
    showStoredPanel();
}

void MainWindowView::showStoredPanel()
{
    // Nothing stored, or a key that names no panel, leaves the window as it is. Home compares
    // equal to having no pane, so a stored home in a fresh window changes nothing.
    const std::optional<QString> stored = m_defaults.string(kSelectedPanelKey.toString());
    if (!stored)
        return;
    const std::optional<CompanionPanel> panel = companionPanel(*stored);
    if (!panel || panel == m_pane.value_or(CompanionPanel::home))
        return;
    open(*panel, PaneMotion::instant);
}

void MainWindowView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Pane changes made here are stored at once, so a different value on activation was written
    // from elsewhere, and the window follows it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        showStoredPanel();
}

MainWindowView::~MainWindowView()
{
    // The sheets read the sources and the home surface its port; they go first.
    delete m_startSheet;
    // Members are destroyed before the QWidget base deletes its children. Left to the base, the
    // home view would outlive m_homeSurface, to which it was given a reference.
    delete m_home;
}

HomeGreeting* MainWindowView::greeting() const
{
    return m_home->greeting();
}

runtime::RuntimeStartSheetSources& MainWindowView::startSources()
{
    // Made at the first sheet and then shared by the start sheet and the recipe sheet. Both hold
    // on to what this returns, so it must not be replaced while either is open.
    if (!m_startSources)
        m_startSources = std::make_unique<runtime::RuntimeStartSheetSources>(
            runtime::RuntimeStartSheetSources::Setup{.runtime = m_runtime});
    return *m_startSources;
}

bool MainWindowView::reduceMotion() const
{
    return m_environment.reduceMotion();
}

ui::QMAnimation MainWindowView::openAnimation(PaneMotion motion, bool reduceMotion)
{
    // Reduce Motion wins over the kind of motion. Otherwise an instant opening takes 0.12 seconds
    // and any other 0.2; closing is shorter, at 0.15, except when instant.
    if (reduceMotion)
        return ui::QMMotion::reduced();
    return easeOut(motion == PaneMotion::instant ? 0.12 : 0.2);
}

ui::QMAnimation MainWindowView::closeAnimation(PaneMotion motion, bool reduceMotion)
{
    if (reduceMotion)
        return ui::QMMotion::reduced();
    return easeOut(motion == PaneMotion::instant ? 0.12 : 0.15);
}

void MainWindowView::open(CompanionPanel panel, PaneMotion motion)
{
    // Home is the surface beneath the panes and never a pane itself, so going there means closing
    // whatever is open.
    if (panel == CompanionPanel::home) {
        closePane(motion);
        return;
    }
    m_paneMotion = motion;
    const ui::QMAnimation animation = openAnimation(motion, reduceMotion());
    // Asking for the open panel again ends here, without a new route or a signal. Callers that
    // change a pick must therefore refresh the panel themselves.
    if (m_pane == panel)
        return;
    m_pane = panel;
    m_lastPaneAnimation = animation;
    m_presenter->setRoute(panel, motion, animation);
    if (m_rail)
        m_rail->setOpenPane(m_pane);
    // Sent last, when m_pane, the presenter and the rail agree: the handler that stores the panel
    // reads m_pane.
    Q_EMIT paneChanged();
}

void MainWindowView::closePane(PaneMotion motion)
{
    m_paneMotion = motion;
    // With no pane open there is no route to clear and no signal to send; only the motion is
    // noted.
    if (!m_pane)
        return;
    const ui::QMAnimation animation = closeAnimation(motion, reduceMotion());
    m_pane.reset();
    m_lastPaneAnimation = animation;
    m_presenter->setRoute(std::nullopt, motion, animation);
    if (m_rail)
        m_rail->setOpenPane(m_pane);
    Q_EMIT paneChanged();
}

void MainWindowView::openCase(const WorkSessionID& session)
{
    // The pick is set before the panel opens, so a panel built by open finds it. The refresh
    // serves one already on screen, for which open would return early.
    m_sessionSelection = session;
    refreshSessionsPanels(this);
    open(CompanionPanel::sessions, PaneMotion::pointer);
}

void MainWindowView::openAgentKeys(const Worker& worker)
{
    openAgentKey(settingsviews::SettingsPanelView::agentKeyVariable(worker));
}

void MainWindowView::openAgentKey(const std::optional<QString>& variable)
{
    // The pane opens before the search, since the settings panel that reveals the keys is looked
    // for among this view's descendants.
    open(CompanionPanel::settings, PaneMotion::instant);
    for (settingsviews::SettingsPanelView* settings : findChildren<settingsviews::SettingsPanelView*>())
        settings->revealAgentKeys(variable);
}

void MainWindowView::openWorker(const WorkerID& worker)
{
    m_fleetSelection = worker;
    refreshFleetPanels(this);
    open(CompanionPanel::fleet, PaneMotion::pointer);
}

void MainWindowView::navigate(CompanionPanel panel, const std::optional<WorkerID>& worker)
{
    // Without a worker the earlier fleet pick stays, so opening the fleet panel this way returns
    // to it.
    if (worker) {
        m_fleetSelection = *worker;
        refreshFleetPanels(this);
    }
    open(panel, PaneMotion::pointer);
}

void MainWindowView::choose(const CommandPalette::Choice& choice)
{
    // The choice holds one of the three kinds. Cases and workers take the same steps as openCase
    // and openWorker, but with the instant motion.
    if (const auto* panel = std::get_if<CompanionPanel>(&choice)) {
        open(*panel, PaneMotion::instant);
    } else if (const auto* session = std::get_if<WorkSessionID>(&choice)) {
        m_sessionSelection = *session;
        refreshSessionsPanels(this);
        open(CompanionPanel::sessions, PaneMotion::instant);
    } else if (const auto* worker = std::get_if<WorkerID>(&choice)) {
        m_fleetSelection = *worker;
        refreshFleetPanels(this);
        open(CompanionPanel::fleet, PaneMotion::instant);
    }
}

void MainWindowView::toggleRail()
{
    setRailCollapsed(!m_railCollapsed);
}

void MainWindowView::setRailCollapsed(bool collapsed)
{
    // Stored before the early return, so the setting is written even when the rail is already in
    // the wanted state.
    m_defaults.setBool(kRailCollapsedKey.toString(), collapsed);
    if (collapsed == m_railCollapsed)
        return;
    m_railCollapsed = collapsed;
    // Expanding while the rail is still sliding out finds it alive and uses it again. A new one
    // brings widgets that Tab doesn't yet reach in the right order, hence the second call.
    if (!collapsed && !m_rail) {
        buildRail();
        orderFocusChain();
    }
    // The rail slides whether or not Reduce Motion is on.
    const ui::QMAnimation animation = ui::QMMotion::press();
    const int duration = m_environment.milliseconds(animation);
    // Stopping part-way doesn't emit finished, so a collapse that is turned round doesn't drop the
    // rail. The new slide starts from the present value: reversed at 0.4, it runs from 0.4 to 1.
    m_railAnimation.stop();
    const double target = collapsed ? 0 : 1;
    if (duration > 0 && isVisible()) {
        m_railAnimation.setEasingCurve(animation.easing);
        m_railAnimation.setDuration(duration);
        m_railAnimation.setStartValue(m_railPresence);
        m_railAnimation.setEndValue(target);
        m_railAnimation.start();
    } else {
        // With no duration, or in a window not on screen, the end state is set directly, and the
        // work of the finished handler is done here.
        m_railPresence = target;
        if (collapsed)
            dropRail();
        relayout();
    }
}

void MainWindowView::setShowingPalette(bool showing)
{
    if (showing == m_showingPalette)
        return;
    // Set before the dialog is opened or rejected. Rejecting it emits finished, whose handler
    // calls this method again with false; that call then stops at the check above.
    m_showingPalette = showing;
    if (showing && !m_palette) {
        m_palette = new CommandPalette(
            m_runtime, m_environment, [this](const CommandPalette::Choice& choice) { choose(choice); }, this);
        connect(m_palette, &QDialog::finished, this, [this] {
            // Deleted later because the palette is itself the sender of this signal and still has
            // code to return to.
            if (m_palette)
                m_palette->deleteLater();
            setShowingPalette(false);
        });
        m_palette->open();
    } else if (!showing && m_palette && m_palette->isVisible()) {
        // Reached when the palette is closed from outside. If the user closed it, it is already
        // hidden when finished arrives, and the visibility check avoids a second reject.
        m_palette->reject();
    }
    Q_EMIT showingPaletteChanged(showing);
}

void MainWindowView::buildRail()
{
    SessionRail::Callbacks callbacks;
    callbacks.onOpenCase = [this](WorkSessionID session) { openCase(session); };
    callbacks.onOpenWorker = [this](WorkerID worker) { openWorker(worker); };
    callbacks.onOpenPanel = [this](CompanionPanel panel) { open(panel, PaneMotion::pointer); };
    callbacks.onSearch = [this] { setShowingPalette(true); };
    callbacks.onCollapse = [this] { setRailCollapsed(true); };
    callbacks.onStartSession = [this] { openStartSheet(); };
    m_rail = new SessionRail(m_runtime, m_environment, std::move(callbacks), this);
    // A rail hears of pane changes only while it exists, so a new one must be told which pane is
    // open.
    m_rail->setOpenPane(m_pane);
    // A child made after its parent is on screen stays hidden until it is shown.
    m_rail->show();
    // The new rail lies above its older siblings, so the rule is raised over it again.
    m_railRule->raise();
}

void MainWindowView::dropRail()
{
    // Later: the collapse may come from one of the rail's own buttons.
    if (!m_rail)
        return;
    // Hidden at once, as the deletion waits for the event loop. Clearing the pointer tells
    // relayout that the rail is gone and lets the next expansion build another.
    m_rail->hide();
    m_rail->deleteLater();
    m_rail = nullptr;
}

void MainWindowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MainWindowView::relayout()
{
    const int w = width();
    const int h = height();
    m_canvas->setGeometry(rect());
    // The top bar grows as the rail leaves: no height at presence 1, kTopBarHeight at 0.
    const int bar = int(std::lround((1 - m_railPresence) * kTopBarHeight));
    m_topBar->setVisible(bar > 0);
    m_topBar->setGeometry(0, 0, w, bar);
    // The slot holds the rail and its one-pixel rule. If kRailWidth were 240, presence 0.5 would
    // give 120.5, rounded to 121: the rail at x -120, the rule at 120 and the content from 121. At
    // 0 the rail lies wholly beyond the left edge.
    const int slot = int(std::lround(m_railPresence * (kRailWidth + 1)));
    m_railRule->setVisible(m_rail != nullptr);
    if (m_rail) {
        m_rail->setGeometry(slot - kRailWidth - 1, bar, kRailWidth, h - bar);
        m_railRule->setGeometry(slot - 1, bar, 1, h - bar);
    }
    // A window narrower than the slot gives the content no width rather than a negative one.
    m_content->setGeometry(slot, bar, std::max(0, w - slot), h - bar);
}

void MainWindowView::orderFocusChain()
{
    // Tab goes home surface → pane → rail → top bar. The home surface's first stop (its
    // prompt) comes first in the window's chain: the widgets made before it that Tab reaches
    // are all moved after it, so a window with nothing focused gives it the first Tab.
    QList<QWidget*> order = m_home->tabStops();
    order += tabStops(m_presenter);
    order += tabStops(m_rail);
    order += tabStops(m_topBar);
    chainTabStops(order);
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    publish();
}

void MainWindowView::publish()
{
    ui::FocusedValues* values = ui::FocusedValues::of(this);
    // The closures read m_pane when they are called, so what is published stays right as panes
    // change. Setting an empty selection goes home, which closes the pane.
    values->publish(this, PanelSelection{[this] { return m_pane.value_or(CompanionPanel::home); },
                                         [this](std::optional<CompanionPanel> panel) {
                                             open(panel.value_or(CompanionPanel::home), PaneMotion::instant);
                                         }});
    values->publish(this, CommandPaletteAction{[this] { setShowingPalette(true); }});
    values->publish(this, NewWorkerAction{[this] { openStartSheet(); }});
}

workerviews::StartWorkerSheet* MainWindowView::startSheet() const
{
    // The cast holds because openStartSheet alone fills m_startSheet, with a StartWorkerSheet;
    // without a sheet the result is null.
    return static_cast<workerviews::StartWorkerSheet*>(m_startSheet.data());
}

void MainWindowView::openStartSheet()
{
    // One start sheet at a time: a second request brings the open one forward and keeps what has
    // been entered.
    if (m_startSheet) {
        m_startSheet->raise();
        m_startSheet->activateWindow();
        return;
    }
    auto* sheet = new workerviews::StartWorkerSheet(
        workerviews::StartWorkerSheet::Setup{
            .environment = m_environment,
            .sources = startSources(),
            .preselection = {.placement = m_startPlacement, .agent = {}, .agentID = {}},
            .openSettingsPane = [this] { open(CompanionPanel::settings, PaneMotion::instant); },
                    .openAgentKey = [this](const QString& variable) { openAgentKey(variable); },
            .chooseFolder = m_chooseFolder,
        },
        window());
    // The placement is remembered when the model finishes and preselected in the next start sheet.
    connect(&sheet->model(), &workerviews::StartWorkerSheetModel::finished, this,
            [this, model = &sheet->model()] { m_startPlacement = model->placement(); });
    // Closing the sheet deletes it, which empties m_startSheet, so the next request builds a new
    // one.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_startSheet = sheet;
    sheet->open();
}

} // namespace quillmar::shell

#include "moc_MainWindowView.cpp"
