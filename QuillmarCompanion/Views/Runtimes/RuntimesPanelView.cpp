/*
 * Builds the Runtimes panel as one scrolling column and keeps its changing parts in step with the
 * runtime. The parts that change (the engine card, the catalogue grid, the surface cards, the VM
 * status) sit in fixed slots, and a change signal from the sources or the hub makes the matching
 * redraw throw away the slot's widgets and build new ones from freshly read values. Clicks go the
 * other way: they launch asynchronous calls on the sources, whose effect comes back through a
 * redraw, or they record a preselection and open a sheet through showSheet. Member pointers to
 * redrawn widgets are replaced in the same pass that discards the old ones, so a pointer read from
 * an accessor should not be kept across a redraw.
 */
#include "QuillmarCompanion/Views/Runtimes/RuntimesPanelView.h"

#include "QuillmarCompanion/Views/Runtimes/CorrandelSurfaceCard.h"
#include "QuillmarCompanion/Views/Runtimes/ExternalRuntimeCard.h"
#include "QuillmarCompanion/Views/Runtimes/CloudBoxesCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeHostsCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimesPanelSurface.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Launch/AdaptiveGrid.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Catalog/AgentCatalog.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quillmar::runtimeviews {

namespace {

using namespace Qt::StringLiterals;

// Passed along with an item's index to each AppearStagger call here, so the panel's items share
// one step and differ only in their index.
constexpr double kPanelStagger = 0.05;

const QString kRuntimesLede = u"Launch a coding agent on this computer, or wire an external SDK runtime in. Each runtime is "
                      u"gated on what's actually installed here."_s;

// A status line of a card: symbol column, dot and title, the explanation under them.
struct PanelStatusLine {
    // The box belongs to the parent it was built with and is itself the parent of the other three,
    // so all four pointers end together when the box is deleted.
    QWidget* box;
    ui::StatusDot* dot;
    QLabel* title;
    QLabel* explanation;
};

// Shared by the sandbox card's header and the VM card. The colour is resolved once, while
// building, so showing another state means building a new line, not recolouring this one.
PanelStatusLine panelStatusLine(ui::QMEnvironment& environment, const QString& symbol, const ui::QMColorToken& colour,
                          bool pulses, const QString& title, const QString& explanation, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ui::SymbolMark(symbol, 18, ui::QMColor::inkSecondary, 28, box), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    auto* dot = new ui::StatusDot(environment, colour.resolve(), 8, pulses, box);
    top->addWidget(dot, 0, Qt::AlignVCenter);
    QFont titleFont = ui::QMTypography::font(ui::QMType::body);
    titleFont.setWeight(QFont::Medium);
    // The title can be text reported by an engine, so it passes through plainLine first. The plain
    // text format matters as well: a QLabel left on its default guesses the format and would
    // render a title that looks like HTML.
    auto* titleLabel = new ui::TokenLabel(plainLine(title), titleFont, ui::QMColor::ink, box);
    titleLabel->setTextFormat(Qt::PlainText);
    top->addWidget(titleLabel);
    top->addStretch(1);
    texts->addLayout(top);
    auto* explanationLabel = plainTextLabel(explanation, ui::QMType::metadata, ui::QMColor::inkSecondary, box);
    explanationLabel->setWordWrap(true);
    texts->addWidget(explanationLabel);
    // The stretch gives the texts all the width the symbol leaves, which the word-wrapped
    // explanation needs to break its lines sensibly.
    row->addLayout(texts, 1);
    return {box, dot, titleLabel, explanationLabel};
}

// Same treatment as the title in panelStatusLine, for the engine and Docker rows: control
// characters made visible, then shown as plain text. The Docker row's title contains a name
// supplied by the engine status.
QLabel* rowTitle(const QString& text, QWidget* parent)
{
    QFont font = ui::QMTypography::font(ui::QMType::body);
    font.setWeight(QFont::Medium);
    auto* label = new ui::TokenLabel(plainLine(text), font, ui::QMColor::ink, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A running state's dot: unknown still and faint, running pulsing, stopped still.
ui::StatusDot* engineDot(ui::QMEnvironment& environment, const std::optional<bool>& running, QWidget* parent)
{
    // The optional is tested before its value, because three states are told apart: empty gives
    // mutedFaint, true gives positive, false gives caution. Dereferencing first would be undefined
    // for an engine whose state is not known yet.
    const ui::QMColorToken& colour = !running ? ui::QMColor::mutedFaint
                                     : *running ? ui::QMColor::positive
                                                : ui::QMColor::caution;
    // An unknown state falls back to false here, so it differs from a stopped engine only by
    // colour, not by movement.
    return new ui::StatusDot(environment, colour.resolve(), 8, running.value_or(false), parent);
}

// A status that exists but says it is not available counts as no engine, just like an absent one.
// A true result also guarantees that the optional holds a value, which redraw relies on when it
// dereferences it.
bool engineDetected(const std::optional<sandbox::ContainerEngineStatus>& status)
{
    return status && status->isAvailable();
}

} // namespace

// --- SandboxRuntimesCard

SandboxRuntimesCard::SandboxRuntimesCard(runtime::RuntimesPanelSources& sources, ui::QMEnvironment& environment,
                                         std::function<void()> openSandboxSheet, QWidget* parent)
    : QWidget(parent), m_sources(sources), m_environment(environment), m_openSandboxSheet(std::move(openSandboxSheet))
{
    // Only the frame is built here and it stays for the card's lifetime. Everything inside
    // m_column is replaced by redraw, which finds the parent for its new widgets through the
    // column's parentWidget().
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new ui::PanelCard(environment, std::nullopt, this);
    auto* card = new QWidget(panel);
    m_column = new QVBoxLayout(card);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(16);
    panel->setContent(card);
    outer->addWidget(panel);
    connect(&m_sources, &runtime::RuntimesPanelSources::enginesChanged, this, &SandboxRuntimesCard::redraw);
    redraw();
}

SandboxRuntimesCard::~SandboxRuntimesCard() = default;

// Rebuilds the card from what the sources say now. It runs at construction, on enginesChanged and
// after an engine toggle. It may run while a toggle is still in flight, so the state that must
// outlive the widgets is kept in m_toggling.
void SandboxRuntimesCard::redraw()
{
    // Everything is drawn anew; what a click is running on goes once the event loop is back.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A widget taken out of a layout stays visible at its old place until it is really
            // deleted, so it is hidden at once to keep it from showing along with its replacement.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item but not its widget, so the item is deleted separately.
        // The column holds only whole widgets; nested layouts live inside them and go with them.
        delete item;
    }
    // Cleared before the early return below: without an engine these parts are not built again,
    // and their accessors must give null and not a widget waiting for deletion. The header's three
    // pointers need no reset, as they are assigned on every pass.
    m_details = nullptr;
    m_engineStatus = nullptr;
    m_engineButton = nullptr;
    m_managed = nullptr;
    m_dockerTitle = nullptr;
    m_switch = nullptr;
    m_spinUp = nullptr;
    QWidget* card = m_column->parentWidget();

    const std::optional<sandbox::ContainerEngineStatus> engine = m_sources.containerEngine();
    const bool detected = engineDetected(engine);
    // The positive, pulsing dot here means that an engine was found, not that it runs. An
    // installed but stopped engine has this header together with an "Engine stopped" row below it.
    const PanelStatusLine header =
        detected ? panelStatusLine(m_environment, u"cube.transparent"_s, ui::QMColor::positive, true,
                                engine->summary(),
                                u"Run any runtime (Claude Code, Codex, Kimi, OpenCode, Grok) sandboxed on this computer "
                                u"\u2014 isolated from your host, supervised from your phone."_s,
                                card)
                 : panelStatusLine(m_environment, u"cube.transparent"_s, ui::QMColor::idle, false,
                                u"No container engine"_s,
                                u"Install Podman or Docker to run sandboxed workers."_s, card);
    m_headerDot = header.dot;
    m_headline = header.title;
    m_explanation = header.explanation;
    m_column->addWidget(header.box);
    // Past this point the engine optional is known to hold a value, so the code below dereferences
    // it without another check.
    if (!detected)
        return;

    m_details = new QWidget(card);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(16);
    details->addWidget(new ui::HairlineRule(Qt::Horizontal, m_details));

    const std::optional<bool> running = m_sources.containerEngineRunning();
    auto* engineRow = new QHBoxLayout;
    engineRow->setSpacing(8);
    engineRow->addWidget(engineDot(m_environment, running, m_details), 0, Qt::AlignVCenter);
    m_engineStatus = rowTitle(!running ? u"Engine status unknown"_s
                                 : *running ? u"Engine running"_s
                                            : u"Engine stopped"_s,
                                 m_details);
    engineRow->addWidget(m_engineStatus);
    engineRow->addStretch(1);
    // Only Apple's container engine is started and stopped from this card. For any other engine
    // the button is not built, m_engineButton stays null, and a note takes its place.
    if (engine->engine == sandbox::ContainerEngine::appleContainer) {
        // An unknown state offers "Start Engine", the same reading toggleEngine makes when it is
        // pressed.
        const bool isOn = running.value_or(false);
        m_engineButton = new CapsuleButton(isOn ? u"Stop"_s : u"Start Engine"_s,
                                           isOn ? ui::QMColor::danger : ui::QMColor::positive,
                                           CapsuleButton::Style::prominent, CapsuleButton::Size::small,
                                           isOn ? u"stop.circle.fill"_s : u"play.circle.fill"_s, m_details);
        // If enginesChanged arrives while a start or stop is running, this is a brand new button;
        // taking both settings from m_toggling keeps it busy and unclickable until the operation
        // returns.
        m_engineButton->setBusy(m_toggling);
        m_engineButton->setEnabled(!m_toggling);
        connect(m_engineButton, &QAbstractButton::clicked, this, &SandboxRuntimesCard::toggleEngine);
        engineRow->addWidget(m_engineButton, 0, Qt::AlignVCenter);
    } else {
        m_managed = plainTextLabel(u"managed externally"_s, ui::QMType::metadata, ui::QMColor::inkTertiary(), m_details);
        engineRow->addWidget(m_managed, 0, Qt::AlignVCenter);
    }
    details->addLayout(engineRow);

    const std::optional<sandbox::ContainerEngineStatus> docker = m_sources.dockerEngine();
    // Both conditions are needed: the flag says that a Docker row belongs beside Apple's engine,
    // and the optional must hold a status for its name to be read.
    if (m_sources.hasDockerBesideAppleContainer() && docker) {
        const std::optional<bool> dockerRunning = m_sources.dockerEngineRunning();
        auto* dockerRow = new QHBoxLayout;
        dockerRow->setSpacing(8);
        dockerRow->addWidget(engineDot(m_environment, dockerRunning, m_details), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // The state is appended to the engine's own name: a display name of "Docker" with a true
        // state reads "Docker running", and with an empty one "Docker status unknown".
        m_dockerTitle = rowTitle(docker->displayName()
                                        + (!dockerRunning ? u" status unknown"_s
                                           : *dockerRunning ? u" running"_s
                                                            : u" stopped"_s),
                                    m_details);
        texts->addWidget(m_dockerTitle);
        auto* note = plainTextLabel(u"Pick it per worker in \u201cSpin up a worker\u2026\u201d. Preview works there; Live "
                                    u"Terminal opens on this computer."_s,
                                    ui::QMType::metadata, ui::QMColor::inkSecondary, m_details);
        note->setWordWrap(true);
        texts->addWidget(note);
        dockerRow->addLayout(texts, 1);
        dockerRow->addWidget(plainTextLabel(u"managed externally"_s, ui::QMType::metadata, ui::QMColor::inkTertiary(),
                                            m_details),
                             0, Qt::AlignVCenter);
        details->addLayout(dockerRow);
    }

    const bool enabled = m_sources.sandboxRuntimesEnabled();
    auto* toggle = new QCheckBox(u"Enable sandboxed runtimes (binds the ingest gateway to the container bridge)"_s,
                                 m_details);
    toggle->setFont(ui::QMTypography::font(ui::QMType::metadata));
    // Setting the state in code does not emit clicked, which is why the handler listens to that
    // signal and not to toggled: drawing the stored value can never write it back.
    toggle->setChecked(enabled);
    // The switch shows the stored value: the runtime stores it, and its change redraws this card.
    connect(toggle, &QCheckBox::clicked, this, [this](bool on) {
        m_tasks.launch(u"runtimes: sandbox switch"_s, m_sources.setSandboxRuntimesEnabled(on));
    });
    m_switch = toggle;
    details->addWidget(toggle);

    m_spinUp = new CapsuleButton(u"Spin up a worker\u2026"_s, ui::QMColor::accent, CapsuleButton::Style::prominent,
                                 CapsuleButton::Size::regular, u"plus.circle.fill"_s, m_details);
    // Needs the switch on and an engine known to be running. With the switch on and the state
    // unknown, value_or gives false and the button stays disabled until a later redraw.
    m_spinUp->setEnabled(enabled && running.value_or(false));
    connect(m_spinUp, &QAbstractButton::clicked, this, [this] {
        if (m_openSandboxSheet)
            m_openSandboxSheet();
    });
    details->addWidget(m_spinUp, 0, Qt::AlignLeft);
    m_column->addWidget(m_details);
}

// Can also be called without the button, so it guards itself with m_toggling and does not count on
// the button being disabled.
void SandboxRuntimesCard::toggleEngine()
{
    if (m_toggling)
        return;
    m_toggling = true;
    // Read once, at the press, and handed to the coroutine, so a state change reported later
    // cannot turn a requested stop into a start.
    const bool wasRunning = m_sources.containerEngineRunning().value_or(false);
    // The button is changed directly because nothing has redrawn the card yet. It is null when no
    // engine is detected or the engine is managed externally.
    if (m_engineButton) {
        m_engineButton->setBusy(true);
        m_engineButton->setEnabled(false);
    }
    m_tasks.launch(u"runtimes: container engine start or stop"_s, runToggle(QPointer(this), wasRunning));
}

// Static, with the card passed as a QPointer, because the card can be destroyed while the engine
// operation is awaited; a member coroutine would resume with a dangling this.
QCoro::Task<void> SandboxRuntimesCard::runToggle(QPointer<SandboxRuntimesCard> card, bool wasRunning)
{
    runtime::RuntimesPanelSources& sources = card->m_sources;
    // The sources are watched separately from the card, since the redraw after the wait reads them
    // through a plain reference that cannot tell whether they still exist.
    const QPointer<runtime::RuntimesPanelSources> alive(&sources);
    if (wasRunning)
        co_await sources.stopContainerEngine();
    else
        co_await sources.startContainerEngine();
    if (!card || !alive)
        co_return;
    // Must come before redraw, which takes the button's busy state from this flag; the other way
    // round, the new button would stay disabled.
    card->m_toggling = false;
    card->redraw();
    // Emitted last, when the flag and the widgets already show the new state, so a listener reads
    // the card as finished. Nothing touches the card after it.
    Q_EMIT card->engineToggled();
}

void SandboxRuntimesCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show made by the application, such as opening the panel, asks for a
    // refresh; its result reaches the card through enginesChanged.
    if (!event->spontaneous())
        m_tasks.launch(u"runtimes: container engine refresh"_s, m_sources.refreshContainerEngines());
}

// --- RuntimesPanelView

RuntimesPanelView::RuntimesPanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_hub(setup.hub), m_sources(setup.sources), m_environment(setup.environment),
      m_makeStartSheet(std::move(setup.makeStartSheet))
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // Returns the item it was given, so that a widget can be created, staggered and added to the
    // layout in one expression.
    const auto staggered = [this](QWidget* item, int index) {
        ui::AppearStagger::apply(item, index, kPanelStagger, m_environment);
        return item;
    };
    // Items after the catalogue are numbered past its nine cards: the external card gets 10, the
    // sandbox and VM cards 11, the hosts card 12. The numbers need not follow the order in the
    // column. A catalogue of another length still draws in full, but these offsets would no longer
    // line up with it.
    constexpr int n = kCatalogueSize;

    column->addWidget(staggered(new ui::PanelLede(kRuntimesLede, content), 0));
    m_newWorker = new CapsuleButton(u"New Worker\u2026"_s, ui::QMColor::accent, CapsuleButton::Style::prominent,
                                    CapsuleButton::Size::regular, u"plus.circle.fill"_s, content);
    connect(m_newWorker, &QAbstractButton::clicked, this, [this] { openNewWorker(std::nullopt); });
    column->addWidget(staggered(m_newWorker, 1), 0, Qt::AlignLeft);

    auto* catalogue = new QWidget(content);
    auto* catalogueColumn = new QVBoxLayout(catalogue);
    catalogueColumn->setContentsMargins(0, 0, 0, 0);
    catalogueColumn->setSpacing(16);
    m_catalogueHeader = new SectionHeader(u"Runtime Catalog"_s, u"square.grid.2x2"_s, QString(), catalogue);
    catalogueColumn->addWidget(m_catalogueHeader);
    // A permanent slot between header and next section: redrawCatalogue swaps the grid inside it,
    // so the catalogue keeps its place in the column.
    m_gridBox = new QWidget(catalogue);
    auto* gridSlot = new QVBoxLayout(m_gridBox);
    gridSlot->setContentsMargins(0, 0, 0, 0);
    catalogueColumn->addWidget(m_gridBox);
    column->addWidget(catalogue);

    auto* sandboxSection = new QWidget(content);
    auto* sandboxColumn = new QVBoxLayout(sandboxSection);
    sandboxColumn->setContentsMargins(0, 0, 0, 0);
    sandboxColumn->setSpacing(16);
    sandboxColumn->addWidget(new SectionHeader(u"Sandboxed Runtimes"_s, u"cube.transparent"_s,
                                               u"run an agent in a local container"_s, sandboxSection));
    m_sandbox = new SandboxRuntimesCard(m_sources, m_environment, [this] { openSandboxSheet(); }, sandboxSection);
    sandboxColumn->addWidget(staggered(m_sandbox, n + 2));
    column->addWidget(sandboxSection);

    column->addWidget(staggered(new RuntimeHostsCard(m_hub, m_environment, content), n + 3));
    column->addWidget(new CloudBoxesCard(m_hub, m_environment, content));

    auto* surfaces = new QWidget(content);
    // Holds its place in the column even while there are no surface cards; redrawSurfaces fills it
    // and hides the widget around it when it is empty.
    m_surfaceColumn = new QVBoxLayout(surfaces);
    m_surfaceColumn->setContentsMargins(0, 0, 0, 0);
    m_surfaceColumn->setSpacing(24);
    column->addWidget(surfaces);

    column->addWidget(staggered(new ExternalRuntimeCard(m_hub, m_environment, content), n + 1));

    auto* vmCard = new ui::PanelCard(m_environment, std::nullopt, content);
    auto* vmInner = new QWidget(vmCard);
    auto* vmSlot = new QVBoxLayout(vmInner);
    vmSlot->setContentsMargins(16, 16, 16, 16);
    vmCard->setContent(vmInner);
    column->addWidget(staggered(vmCard, n + 2));
    column->addStretch(1);

    ui::PanelScaffold::Setup scaffold;
    scaffold.title = u"Runtimes"_s;
    scaffold.layout = ui::PanelLayout::scrolling;
    scaffold.panelKey = u"runtimes"_s;
    scaffold.content = content;
    scaffold.chrome = setup.chrome;
    m_scaffold = new ui::PanelScaffold(m_environment, setup.defaults, std::move(scaffold), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);

    // The VM service card: drawn anew in its slot whenever the runtime's answer changes.
    const auto drawVM = [this, vmSlot, vmInner] {
        while (QLayoutItem* item = vmSlot->takeAt(0)) {
            if (QWidget* widget = item->widget())
                widget->deleteLater();
            delete item;
        }
        const bool reachable = m_sources.computerUseReachable();
        const PanelStatusLine header =
            reachable ? panelStatusLine(m_environment, u"desktopcomputer"_s, ui::QMColor::positive, true,
                                     u"Lume reachable"_s,
                                     u"The computer-use VM daemon is up. Provision and drive VMs in the Computer Use "
                                     u"panel."_s,
                                     vmInner)
                      : panelStatusLine(m_environment, u"desktopcomputer"_s, ui::QMColor::idle, false,
                                     u"Lume not running"_s,
                                     u"Start the Lume daemon to run computer-use VMs. The Computer Use panel manages "
                                     u"them."_s,
                                     vmInner);
        // The previous line's widgets are already scheduled for deletion, so the three pointers
        // behind the accessors move to the new ones in the same pass.
        m_vmDot = header.dot;
        m_vmTitle = header.title;
        m_vmExplanation = header.explanation;
        vmSlot->addWidget(header.box);
    };
    // The signals report only later changes, so each redrawn part is also drawn once by hand, here
    // and at the end of the constructor. The slots and the header they fill must exist by then.
    drawVM();
    connect(&m_sources, &runtime::RuntimesPanelSources::computerUseReachableChanged, this, drawVM);
    connect(&m_sources, &runtime::RuntimesPanelSources::discoveryChanged, this, &RuntimesPanelView::redrawCatalogue);
    connect(&m_hub, &runtime::RuntimesHub::hostsChanged, this, &RuntimesPanelView::redrawSurfaces);
    connect(&m_hub, &runtime::RuntimesHub::corrandelSurfaceRevisionChanged, this, &RuntimesPanelView::redrawSurfaces);
    redrawCatalogue();
    redrawSurfaces();
}

RuntimesPanelView::~RuntimesPanelView() = default;

// Builds the whole grid again on each discovery change. The header's subtitle is computed from the
// same entries as the cards, so the two cannot disagree.
void RuntimesPanelView::redrawCatalogue()
{
    const QList<CatalogEntry> entries = runtimeCatalogue(
        m_sources, {
                       .forProvider = [this](AgentProvider provider) { openNewWorker(provider); },
                       .forOption = [this](const QString& id) { openNewWorkerForOption(id); },
                   });
    m_catalogueHeader->setSubtitle(catalogueSubtitle(entries));
    if (m_grid) {
        // The old grid is not taken out of the slot's layout by hand: once hidden it takes up no
        // room there, and the layout drops it when it is deleted. Its cards are its children and
        // go with it.
        m_grid->hide();
        m_grid->deleteLater();
    }
    // Cleared together with the grid, since the list only borrows cards that the grid owns.
    m_cards.clear();
    m_grid = new ui::AdaptiveGrid(280, 16, m_gridBox);
    int index = 1;
    for (const CatalogEntry& entry : entries) {
        auto* card = new RuntimeCard(m_environment, entry, m_grid);
        ui::AppearStagger::apply(card, index++, kPanelStagger, m_environment);
        m_grid->addCell(card);
        m_cards.append(card);
    }
    m_gridBox->layout()->addWidget(m_grid);
}

void RuntimesPanelView::redrawSurfaces()
{
    // This computer's card while its server runs, then one per worker-ready host with "corrandel".
    const bool local = m_sources.localCorrandelServerRunning();
    QList<VerifiedRuntimeHost> hosts;
    for (const VerifiedRuntimeHost& host : m_hub.runtimeHosts()) {
        // A host must pass all four checks: verified as ok, no recorded failures, a worker-ready
        // manifest, and "corrandel" among what it supports. One recorded failure is enough to
        // leave it out.
        if (host.ok && host.failures.isEmpty() && host.manifest.isWorkerReady()
            && host.manifest.supports(u"corrandel"))
            hosts.append(host);
    }
    // The first entry always stands for this computer and is empty when its server is not running,
    // so it never shifts the host ids. A running server with hosts a and b gives "local", "a",
    // "b"; without the server the list is "", "a", "b".
    QStringList key{local ? u"local"_s : QString()};
    for (const VerifiedRuntimeHost& host : hosts)
        key.append(host.id());
    // The cards keep what they read: they are only rebuilt when the set of machines changes.
    if (m_surfaceKey == key)
        return;
    // The stored key is an optional that starts empty, so the first call never matches, not even
    // with no server and no hosts. That lets the first pass reach the end and hide the empty
    // section. The ids are compared in order, so the same hosts in another order also rebuild the
    // cards.
    m_surfaceKey = key;
    for (CorrandelSurfaceCard* card : m_surfaces) {
        m_surfaceColumn->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    m_surfaces.clear();
    QWidget* parent = m_surfaceColumn->parentWidget();
    // This computer's card gets index 13 and every host card 14, however many hosts there are, so
    // the host cards appear as one group.
    int index = kCatalogueSize + 4;
    if (local) {
        auto* card = new CorrandelSurfaceCard(m_hub, m_environment, runtime::CorrandelSurfaceTarget::thisComputer(),
                                              parent);
        ui::AppearStagger::apply(card, index, kPanelStagger, m_environment);
        m_surfaceColumn->addWidget(card);
        m_surfaces.append(card);
    }
    for (const VerifiedRuntimeHost& host : hosts) {
        auto* card =
            new CorrandelSurfaceCard(m_hub, m_environment, runtime::CorrandelSurfaceTarget::onHost(host), parent);
        ui::AppearStagger::apply(card, kCatalogueSize + 5, kPanelStagger, m_environment);
        m_surfaceColumn->addWidget(card);
        m_surfaces.append(card);
    }
    // A hidden widget is skipped by the column's layout along with its spacing, so an empty
    // section leaves no double gap between its neighbours.
    parent->setVisible(!m_surfaces.isEmpty());
}

void RuntimesPanelView::openNewWorker(std::optional<AgentProvider> provider)
{
    m_sheetAgent = provider;
    // Cleared so that an option picked from a catalogue card earlier does not carry over into a
    // sheet opened for a provider or for nothing in particular.
    m_sheetAgentID = std::nullopt;
    m_showingNewWorker = true;
    showSheet({.placement = std::nullopt, .agent = m_sheetAgent, .agentID = m_sheetAgentID}, false);
}

void RuntimesPanelView::openNewWorkerForOption(const QString& agentID)
{
    const std::optional<AgentOption> option = AgentCatalog::option(agentID);
    // An id the catalogue does not know leaves the provider empty, but the id itself is still
    // passed on to the sheet.
    m_sheetAgent = option ? std::optional(option->provider) : std::nullopt;
    m_sheetAgentID = agentID;
    m_showingNewWorker = true;
    showSheet({.placement = std::nullopt, .agent = m_sheetAgent, .agentID = m_sheetAgentID}, false);
}

void RuntimesPanelView::openSandboxSheet()
{
    m_showingSandbox = true;
    showSheet({.placement = sandboxPlacement(), .agent = std::nullopt, .agentID = std::nullopt}, true);
}

// Anything but Apple's engine maps to the docker placement: Podman, Docker, and also no engine at
// all. The result is therefore always usable as a preselection, but it does not prove that an
// engine exists.
WorkerPlacement RuntimesPanelView::sandboxPlacement() const
{
    const std::optional<sandbox::ContainerEngineStatus> engine = m_sources.containerEngine();
    return engine && engine->engine == sandbox::ContainerEngine::appleContainer ? WorkerPlacement::appleContainer
                                                                                : WorkerPlacement::docker;
}

// Common end of the three opening paths. The caller has already raised its showing flag; the
// sandbox argument tells which of the two flags to lower again.
void RuntimesPanelView::showSheet(const SheetPreselection& preselection, bool sandbox)
{
    // One sheet at a time, as the window shows one modal sheet.
    if (m_sheet || !m_makeStartSheet) {
        // Without a sheet factory there will be no dialog to report that it finished, so the
        // caller's flag is lowered here.
        if (!m_sheet)
            (sandbox ? m_showingSandbox : m_showingNewWorker) = false;
        return;
    }
    QDialog* sheet = m_makeStartSheet(preselection, this);
    if (!sheet) {
        (sandbox ? m_showingSandbox : m_showingNewWorker) = false;
        return;
    }
    // A QPointer, so it becomes null by itself when the closed dialog is deleted, and the next
    // sheet can then open. Without WA_DeleteOnClose the dialog would live on as a child of the
    // panel and block later sheets.
    m_sheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted however the dialog ends, accepted or rejected, so one connection covers
    // every outcome.
    connect(sheet, &QDialog::finished, this, [this, sandbox] {
        (sandbox ? m_showingSandbox : m_showingNewWorker) = false;
    });
    // open() shows the sheet window-modal and returns at once, unlike exec(), so no nested event
    // loop runs inside the click that led here.
    sheet->open();
}

} // namespace quillmar::runtimeviews

#include "moc_RuntimesPanelView.cpp"
