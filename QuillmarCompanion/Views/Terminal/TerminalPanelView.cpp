/*
 * Builds the terminal panel, with worker tabs, session chips, the terminal surface beside an
 * optional file column and a status bar, and keeps it in step with the hub. Clicks store a choice
 * in m_selection or m_tabByWorker and call refresh(), which also runs when the hub reports a
 * change. Each pass reads workers and sessions afresh, resolves the stored choices against them
 * and updates tabs, chips, area and status in that order. Buttons are rebuilt only when their keys
 * change, and the surface only when the worker or session shown changes or the surface is gone.
 */
#include "QuillmarCompanion/Views/Terminal/TerminalPanelView.h"

#include "QuillmarCompanion/Views/Terminal/TerminalFilesColumn.h"
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"
#include "QuillmarCompanion/Views/Terminal/TerminalSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Terminal/VTermView.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "adapters/Terminal/TerminalDriver.h"

#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QUuid>
#include <QVBoxLayout>

namespace quillmar::terminalviews {

namespace {

// The session taken for a worker that has no stored choice.
const QString kMain = QStringLiteral("main");

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QFont captionFont() { return ui::QMTypography::font(ui::QMType::metadata); }

QFont statusFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 for a font whose size was set in points, hence the fallback to 11.
    font.setPixelSize(captionFont().pixelSize() > 0 ? captionFont().pixelSize() : 11);
    return font;
}

QString filesShortcutText()
{
    // The constructor binds the same keys to m_filesShortcut. Change both together, or the tooltip
    // names keys that do nothing.
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F).toString(QKeySequence::NativeText);
}

// As tall as the row it scrolls.
class StripScroll final : public QScrollArea {
public:
    explicit StripScroll(QWidget* parent) : QScrollArea(parent) {}
    [[nodiscard]] QSize sizeHint() const override
    {
        return {QScrollArea::sizeHint().width(), widget() ? widget()->sizeHint().height() : 0};
    }
    // With a minimum width of 0 the panel can become narrower than its buttons, which then scroll.
    // The minimum height equals the hint, so the row is not squashed.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
};

// A horizontally scrolling strip without scroll indicators around `row`.
QScrollArea* strip(QWidget* row, QWidget* parent)
{
    auto* scroll = new StripScroll(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scroll->setWidget(row);
    // Only effective after setWidget(), which switches background filling on.
    row->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// The row of a strip, padded 24 at the sides, its buttons 2 apart and then a stretch.
QHBoxLayout* stripRow(QWidget* row, int vertical)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, vertical, 24, vertical);
    layout->setSpacing(2);
    // Buttons are later inserted at indexes in front of this stretch, which keeps them packed to
    // the left.
    layout->addStretch(1);
    return layout;
}

// Behind the surface: the terminal's own background, to every edge.
class SurfaceHost final : public QWidget {
public:
    explicit SurfaceHost(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), TerminalSurface::kColours[0]); }
};

QCoro::Task<QList<TerminalChunk>> replayOf(QPointer<runtime::TerminalsSurface> terminals, WorkerID worker,
                                           QString session)
{
    // The arguments are taken by value because a coroutine can outlive its caller's variables. The
    // hub is held weakly, so a hub that is already gone gives an empty replay.
    if (terminals.isNull())
        co_return QList<TerminalChunk>{};
    const std::shared_ptr<terminal::TerminalDriver> driver = terminals->terminalDriver(worker, session);
    if (!driver)
        co_return QList<TerminalChunk>{};
    // The local shared pointer lives in the coroutine's frame and keeps the driver alive until the
    // replay has arrived, even if the hub lets go of it meanwhile.
    co_return co_await driver->replay();
}

// Takes a widget off the screen now and deletes it from the event loop, so it can be called from
// the widget's own click handler. Without a parent the widget is no longer destroyed along with
// its former one. The caller removes it from its layout and forgets its own pointers to it.
void dropLater(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

std::optional<QString> TerminalPanelView::subline(qsizetype count)
{
    // No text at all for zero, which makes refresh() hide the label.
    if (count <= 0)
        return std::nullopt;
    if (count == 1)
        return QStringLiteral("1 terminal");
    return QString::number(count) + QStringLiteral(" terminals");
}

// Resolves a stored choice against the sessions that exist now. With sessions `main` and `B`, the
// entry `B` gives `B`, while a closed `A` gives `main`, the first in the list. With no sessions
// listed the choice is returned unchecked, so the result is always a usable key for a driver
// lookup.
QString TerminalPanelView::activeSession(const std::optional<QString>& entry, const QList<TerminalSession>& sessions)
{
    const QString taken = entry.value_or(kMain);
    if (sessions.isEmpty())
        return taken;
    for (const TerminalSession& session : sessions)
        if (session.id == taken)
            return taken;
    return sessions.first().id;
}

std::optional<WorkerID> TerminalPanelView::repairedSelection(const std::optional<WorkerID>& selection,
                                                             const QList<WorkerID>& ids)
{
    // No selection is left as it is: shownWorker() then falls back to the first worker without
    // storing it. Only a selection missing from `ids` is replaced, so `C` with ids `A`, `B`
    // becomes `A`.
    if (!selection || ids.contains(*selection))
        return selection;
    if (ids.isEmpty())
        return std::nullopt;
    return ids.first();
}

QString TerminalPanelView::emptyText()
{
    return QStringLiteral(
        "No terminal is running. Start one from New Worker \u2192 Live Terminal, and it appears here as a tab.");
}

QString TerminalPanelView::filesHelp(bool showsFiles)
{
    return (showsFiles ? QStringLiteral("Hide the file list (") : QStringLiteral("Show the file list (")) +
           filesShortcutText() + u')';
}

QString TerminalPanelView::sizeText(int cols, int rows)
{
    return QStringLiteral("%1\u00d7%2").arg(cols).arg(rows);
}

TerminalPanelView::TerminalPanelView(runtime::TerminalsPort terminals, ui::QMEnvironment& environment,
                                     UserDefaults& defaults, ui::PanelChrome chrome, QWidget* parent)
    : QWidget(parent), m_terminals(terminals.open(this)), m_environment(environment), m_defaults(defaults)
{
    // The file-list toggle, the panel's one action.
    m_actions = new QWidget;
    auto* actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    m_filesToggle = new ui::SymbolButton(QStringLiteral("sidebar.left"), 12, ui::QMColor::accent, 4, m_actions,
                                         &environment);
    m_filesToggle->setAccessibleName(QStringLiteral("Files"));
    connect(m_filesToggle, &QAbstractButton::clicked, this, [this] { toggleFiles(); });
    actionRow->addWidget(m_filesToggle);
    m_filesShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F), this);
    // Works while the focus is in the panel or any of its children, the terminal surface included.
    m_filesShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_filesShortcut, &QShortcut::activated, this, [this] {
        // The toggle button is hidden when there are no workers, but the shortcut stays enabled,
        // so it needs its own check.
        if (!m_terminals.terminalWorkers().isEmpty())
            toggleFiles();
    });

    auto* body = new QWidget;
    auto* bodyStack = new QVBoxLayout(body);
    bodyStack->setContentsMargins(0, 0, 0, 0);
    bodyStack->setSpacing(0);

    // No terminal workers.
    m_empty = new QWidget(body);
    auto* emptyStack = new QVBoxLayout(m_empty);
    emptyStack->setContentsMargins(24, 24, 24, 24);
    emptyStack->setSpacing(8);
    // Across the panel's width: aligned, a wrapping text would keep its one-line size hint and
    // be cut after its first line.
    emptyStack->addWidget(new ui::PanelLede(emptyText()));
    emptyStack->addStretch(1);
    bodyStack->addWidget(m_empty, 1);

    // The bands over the terminal area and the status bar.
    m_live = new QWidget(body);
    auto* live = new QVBoxLayout(m_live);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(0);
    auto* tabs = new QWidget;
    m_tabRow = stripRow(tabs, 4);
    m_tabStrip = strip(tabs, m_live);
    live->addWidget(m_tabStrip);
    live->addWidget(new ui::HairlineRule(Qt::Horizontal, m_live));

    m_sessionBand = new QWidget(m_live);
    auto* band = new QVBoxLayout(m_sessionBand);
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(0);
    auto* chips = new QWidget;
    m_chipRow = stripRow(chips, 2);
    m_plus = new ui::SymbolButton(QStringLiteral("plus"), 10, ui::QMColor::inkTertiary(), 4, chips, &environment);
    m_plus->setAccessibleName(QStringLiteral("Open another shell"));
    m_plus->setToolTip(QStringLiteral("Open another shell in this worker's directory"));
    connect(m_plus, &QAbstractButton::clicked, this, [this] { openShell(); });
    // Placed in front of the stretch. refreshChips() inserts chip i at index i, so two chips push
    // this button to index 2 and it always follows the last chip.
    m_chipRow->insertWidget(0, m_plus);
    m_chipStrip = strip(chips, m_sessionBand);
    band->addWidget(m_chipStrip);
    band->addWidget(new ui::HairlineRule(Qt::Horizontal, m_sessionBand));
    live->addWidget(m_sessionBand);

    auto* areaHolder = new QWidget(m_live);
    // This holder stays for the panel's life, while dropArea() and buildArea() swap the one widget
    // inside it.
    m_areaLayout = new QVBoxLayout(areaHolder);
    m_areaLayout->setContentsMargins(0, 0, 0, 0);
    m_areaLayout->setSpacing(0);
    live->addWidget(areaHolder, 1);
    live->addWidget(new ui::HairlineRule(Qt::Horizontal, m_live));

    auto* status = new QWidget(m_live);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(24, 4, 24, 4);
    statusRow->setSpacing(8);
    const auto tertiary = [] { return ui::QMColor::inkTertiary(); };
    m_folder = new ui::ElidedLabel(QString(), statusFont(), tertiary, status);
    // Eliding on the left keeps the end of the path readable, where the folder's own name is. The
    // Ignored width policy stops a long path from widening the panel.
    m_folder->setElideMode(Qt::ElideLeft);
    m_folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_dot = new ui::TokenLabel(QStringLiteral("\u00b7"), statusFont(), ui::QMColor::inkTertiary(), status);
    m_host = new ui::TokenLabel(QString(), statusFont(), ui::QMColor::inkTertiary(), status);
    m_size = new ui::TokenLabel(sizeText(m_cols, m_rows), statusFont(), ui::QMColor::inkTertiary(), status);
    statusRow->addWidget(m_folder, 1);
    statusRow->addWidget(m_dot);
    statusRow->addWidget(m_host);
    statusRow->addSpacing(8);
    statusRow->addWidget(m_size);
    live->addWidget(status);
    bodyStack->addWidget(m_live, 1);

    ui::PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Terminal");
    // Shown while there are terminal workers.
    setup.subline = QString();
    setup.layout = ui::PanelLayout::fill;
    setup.panelKey = kPanelKey.toString();
    setup.content = body;
    setup.actions = m_actions;
    setup.chrome = chrome;
    m_scaffold = new ui::PanelScaffold(environment, defaults, std::move(setup), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);

    // Connected last and followed by a first pass: refresh() writes to the scaffold, tabs, chips,
    // area and status bar, so all of them must exist by now.
    connect(&m_terminals, &runtime::TerminalsSurface::terminalsChanged, this, [this] { refresh(); });
    refresh();
}

TerminalPanelView::~TerminalPanelView() = default;

ui::VTermView* TerminalPanelView::surfaceView() const { return m_view.data(); }

// Read from the defaults on every call. The panel keeps no copy, so writing the setting is enough
// to change what buildArea() does next.
bool TerminalPanelView::showsFiles() const { return m_defaults.boolValue(kShowsFilesKey.toString(), true); }

// Returns the selected worker if it is still listed, else the first one, and nothing only when the
// list is empty. The fallback is not written to m_selection.
std::optional<WorkerID> TerminalPanelView::shownWorker() const
{
    const QList<Worker> workers = m_terminals.terminalWorkers();
    for (const Worker& worker : workers)
        if (m_selection && worker.id == *m_selection)
            return worker.id;
    if (workers.isEmpty())
        return std::nullopt;
    return workers.first().id;
}

std::optional<QString> TerminalPanelView::shownSession() const
{
    const std::optional<WorkerID> worker = shownWorker();
    if (!worker)
        return std::nullopt;
    return activeSession(m_tabByWorker.contains(*worker) ? std::optional(m_tabByWorker.value(*worker)) : std::nullopt,
                         m_terminals.terminalSessions(*worker));
}

void TerminalPanelView::selectWorker(const WorkerID& worker)
{
    m_selection = worker;
    refresh();
}

void TerminalPanelView::chooseSession(const QString& session)
{
    if (const std::optional<WorkerID> worker = shownWorker()) {
        // The choice is kept per worker, so going back to a worker's tab brings back the session
        // last picked there.
        m_tabByWorker.insert(*worker, session);
        refresh();
    }
}

void TerminalPanelView::openShell()
{
    const std::optional<WorkerID> worker = shownWorker();
    if (!worker)
        return;
    // The panel makes up the session's id itself, so it can select the new shell without waiting
    // for an answer from the hub.
    const QString name = uuidText(QUuid::createUuid());
    m_terminals.openTerminal(*worker, name, std::nullopt);
    // Stored even if the hub does not list the session yet. Until it does, activeSession() shows
    // the first session, and a later refresh finds the new one.
    m_tabByWorker.insert(*worker, name);
    refresh();
}

void TerminalPanelView::closeShell(const QString& session)
{
    if (const std::optional<WorkerID> worker = shownWorker())
        m_terminals.closeTerminal(*worker, session);
}

void TerminalPanelView::toggleFiles()
{
    // Written before the area is dropped and refreshed, because buildArea() reads the setting to
    // decide whether to make the column.
    m_defaults.setBool(kShowsFilesKey.toString(), !showsFiles());
    refreshToggle();
    // A new area: the column lists afresh and the surface is a new one.
    dropArea();
    refresh();
}

void TerminalPanelView::refresh()
{
    const QList<Worker> workers = m_terminals.terminalWorkers();
    QList<WorkerID> ids;
    for (const Worker& worker : workers)
        ids.append(worker.id);
    // Skipped on the first pass and while the ids are unchanged. Storing the repaired choice
    // matters: if `B` was selected and leaves, `A` takes over and stays selected even when `B`
    // comes back. With the fallback of shownWorker() alone, the panel would jump back to `B`.
    if (m_lastIDs && *m_lastIDs != ids)
        m_selection = repairedSelection(m_selection, ids);
    m_lastIDs = ids;

    const std::optional<QString> line = subline(workers.size());
    if (ui::TokenLabel* label = m_scaffold->sublineLabel()) {
        label->setText(line.value_or(QString()));
        label->setVisible(line.has_value());
    }
    m_actions->setVisible(!workers.isEmpty());
    refreshToggle();

    m_empty->setVisible(workers.isEmpty());
    m_live->setVisible(!workers.isEmpty());
    // Has to return before `*shown` is read below, since shownWorker() has no value without
    // workers. Passing the empty list removes the old tabs, and clearing the identity leaves
    // nothing for the next surface to match.
    if (workers.isEmpty()) {
        refreshTabs(workers, std::nullopt);
        dropArea();
        m_identity.clear();
        return;
    }

    const std::optional<WorkerID> shown = shownWorker();
    refreshTabs(workers, shown);
    std::optional<Worker> worker;
    for (const Worker& candidate : workers)
        if (candidate.id == *shown)
            worker = candidate;
    const QList<TerminalSession> sessions = m_terminals.terminalSessions(*shown);
    const QString session = activeSession(
        m_tabByWorker.contains(*shown) ? std::optional(m_tabByWorker.value(*shown)) : std::nullopt, sessions);
    refreshChips(*shown, sessions, session);
    // Runs before the status bar is filled, so a size reported while a new surface is being made
    // is already in m_cols and m_rows.
    refreshArea(*shown, session);
    refreshStatus(worker, session);
}

void TerminalPanelView::refreshToggle()
{
    const bool shows = showsFiles();
    m_filesToggle->setSymbolColour(shows ? ui::QMColor::accent : ui::QMColor::inkSecondary);
    m_filesToggle->setToolTip(filesHelp(shows));
}

// Works in two steps: the buttons are replaced only when the list of ids and names changes, and
// their looks are set on every pass. A worker that starts working thus gets a new dot colour on
// the same button, which keeps its focus.
void TerminalPanelView::refreshTabs(const QList<Worker>& workers, const std::optional<WorkerID>& shown)
{
    QList<QString> keys;
    // The order counts as well, since the lists are compared item by item. The name is part of the
    // key because the button receives it when it is made.
    for (const Worker& worker : workers)
        keys.append(uuidText(worker.id.rawValue()) + u'\n' + worker.name);
    if (keys != m_tabKeys) {
        // A click on a tab runs selectWorker() and refresh(), so this loop may drop the very
        // button whose signal is being handled. That is why the tabs are not deleted directly.
        for (TerminalStripButton* tab : std::as_const(m_tabs)) {
            m_tabRow->removeWidget(tab);
            dropLater(tab);
        }
        m_tabs.clear();
        for (qsizetype i = 0; i < workers.size(); ++i) {
            const WorkerID id = workers[i].id;
            auto* tab = new TerminalStripButton(m_environment, {}, workers[i].name);
            connect(tab, &QAbstractButton::clicked, this, [this, id] { selectWorker(id); });
            m_tabRow->insertWidget(int(i), tab);
            m_tabs.append(tab);
        }
        m_tabKeys = keys;
    }
    // The strip's size hint comes from its row, so the layout has to be told to ask for it again.
    m_tabStrip->updateGeometry();
    // Indexing m_tabs by worker holds because equal keys mean the same workers in the same order,
    // and otherwise the tabs were just rebuilt.
    for (qsizetype i = 0; i < workers.size(); ++i) {
        const Worker& worker = workers[i];
        const bool selected = shown && worker.id == *shown;
        TerminalStripButton::Look look;
        const bool working = worker.status == WorkerStatus::working;
        look.dot = working ? TerminalStripButton::Ink([] { return ui::QMColor::positive; })
                           : TerminalStripButton::Ink([] { return ui::QMColor::inkTertiary(); });
        look.title = worker.name;
        look.titleFont = ui::QMTypography::font(ui::QMType::body);
        look.titleInk = selected ? TerminalStripButton::Ink([] { return ui::QMColor::ink; })
                                 : TerminalStripButton::Ink([] { return ui::QMColor::inkSecondary; });
        look.padding = QMargins(8, 4, 8, 4);
        if (selected)
            look.fill = [] { return ui::QMColor::paper; };
        m_tabs[i]->setLook(std::move(look));
        // The runtime text is the worker's own: shown as typed, never as markup.
        m_tabs[i]->setToolTip(QStringLiteral("<qt>") + ui::oneLineForLayout(worker.runtime).toHtmlEscaped() +
                              QStringLiteral("</qt>"));
    }
}

// Follows the same two steps as refreshTabs(): new chips only when the keys differ, new looks on
// every pass.
void TerminalPanelView::refreshChips(const WorkerID& worker, const QList<TerminalSession>& sessions,
                                     const QString& active)
{
    m_sessionBand->setVisible(!sessions.isEmpty());
    QList<QString> keys;
    // The worker's id is in the key because sessions of two workers may share an id such as
    // `main`. The agent flag is there because it decides whether a chip gets a close button, which
    // happens only when the chip is made.
    for (const TerminalSession& session : sessions)
        keys.append(uuidText(worker.rawValue()) + u'\n' + session.id + u'\n' + session.title +
                    (session.isAgent ? u"\nagent" : u"\nshell"));
    if (keys != m_chipKeys) {
        // The close button sits inside its chip, and closing a shell can bring the panel back here
        // during that button's click, so the chips too are deleted later.
        for (TerminalStripButton* chip : std::as_const(m_chips)) {
            m_chipRow->removeWidget(chip);
            dropLater(chip);
        }
        m_chips.clear();
        for (qsizetype i = 0; i < sessions.size(); ++i) {
            const TerminalSession session = sessions[i];
            auto* chip = new TerminalStripButton(m_environment, {}, session.title);
            connect(chip, &QAbstractButton::clicked, this, [this, id = session.id] { chooseSession(id); });
            if (!session.isAgent) {
                auto* close = new ui::SymbolButton(QStringLiteral("xmark"), 8, ui::QMColor::inkTertiary(), 2, nullptr,
                                                   &m_environment);
                close->setAccessibleName(QStringLiteral("Close this shell"));
                close->setToolTip(QStringLiteral("Close this shell"));
                // The id is captured by value, since the list of sessions is gone by the time of
                // the click. The worker is looked up at the click instead.
                connect(close, &QAbstractButton::clicked, this, [this, id = session.id] { closeShell(id); });
                chip->setTrailing(close);
            }
            m_chipRow->insertWidget(int(i), chip);
            m_chips.append(chip);
        }
        m_chipKeys = keys;
    }
    m_chipStrip->updateGeometry();
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        const TerminalSession& session = sessions[i];
        const bool isActive = session.id == active;
        TerminalStripButton::Look look;
        look.symbol = session.isAgent ? QStringLiteral("sparkle") : QStringLiteral("terminal");
        look.symbolSize = 9;
        look.symbolInk = isActive ? TerminalStripButton::Ink([] { return ui::QMColor::accent; })
                                  : TerminalStripButton::Ink([] { return ui::QMColor::inkTertiary(); });
        look.title = session.title;
        look.titleFont = captionFont();
        look.titleInk = isActive ? TerminalStripButton::Ink([] { return ui::QMColor::ink; })
                                 : TerminalStripButton::Ink([] { return ui::QMColor::inkSecondary; });
        look.padding = QMargins(8, 3, 8, 3);
        if (isActive)
            look.fill = [] { return ui::QMColor::surface; };
        m_chips[i]->setLook(std::move(look));
        // The close button shows only on the active chip, and only for a shell. Another shell has
        // to be chosen before it can be closed.
        m_chips[i]->setTrailingShown(isActive && !session.isAgent);
    }
}

// The surface leaves at once but is deleted on a later turn: this may run inside one of its
// own events (a key typed, a click), and a widget being destroyed still receives events.
void TerminalPanelView::dropSurface()
{
    ui::VTermView* const view = m_view.data();
    // Cleared before anything else is taken apart, so events that still reach the old view no
    // longer match m_view in eventFilter() and resizeShown() finds nothing to measure.
    m_view.clear();
    if (!view)
        return;
    // Once the filter and the delegate are off, the view reports to neither while it waits to be
    // deleted. The coordinator is a direct child of the view, so it must be dismantled through the
    // view.
    view->removeEventFilter(this);
    view->setDelegate(nullptr);
    if (auto* coordinator = view->findChild<TerminalSurface::Coordinator*>(QString(), Qt::FindDirectChildrenOnly))
        coordinator->dismantle();
    if (m_surfaceHost)
        m_surfaceHost->layout()->removeWidget(view);
    dropLater(view);
}

// Takes the whole area down, surface first, while its host and layout still exist. m_area is
// either the host itself or the columns around it, so dropping that one widget takes the column
// and the host along, and the other pointers into it must be cleared. m_identity may keep its
// value, because the missing view alone makes refreshArea() install a new surface.
void TerminalPanelView::dropArea()
{
    dropSurface();
    if (m_area) {
        m_areaLayout->removeWidget(m_area);
        dropLater(m_area);
    }
    m_area = nullptr;
    m_columns = nullptr;
    m_column = nullptr;
    m_surfaceHost = nullptr;
    m_view.clear();
    m_areaWorker.reset();
    m_areaSession.reset();
}

void TerminalPanelView::buildArea(const WorkerID& worker)
{
    // Made without a parent: it ends up either in the columns or directly in m_areaLayout, and
    // gets its parent there.
    auto* host = new SurfaceHost(nullptr);
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    m_surfaceHost = host;
    if (showsFiles()) {
        m_column = new TerminalFilesColumn(m_terminals, m_environment, worker);
        m_columns = new ui::PanelColumns(m_defaults, kPanelKey.toString(), ui::PanelWidths::ColumnWidths{240, 180, 420},
                                         m_column, host);
        m_area = m_columns;
    } else {
        m_area = host;
    }
    m_areaLayout->addWidget(m_area);
    m_areaWorker = worker;
}

// Reuses the area when only the worker or session changes: the column gets the new worker and only
// the surface is replaced. The column therefore keeps its open folders from one worker to the
// next.
void TerminalPanelView::refreshArea(const WorkerID& worker, const QString& session)
{
    if (!m_area)
        buildArea(worker);
    else if (m_areaWorker != worker) {
        m_areaWorker = worker;
        if (m_column)
            m_column->setWorker(worker);
    }
    const QString identity = uuidText(worker.rawValue()) + u'/' + session;
    // Most hub changes do not concern the session shown, and leaving here keeps its view with
    // everything drawn in it. The check of m_view catches the case after dropArea(), where the
    // identity can be the same but no surface exists.
    if (identity == m_identity && m_view && m_areaSession == session)
        return;
    m_identity = identity;
    m_areaSession = session;
    installSurface(worker, session);
}

void TerminalPanelView::installSurface(const WorkerID& worker, const QString& session)
{
    dropSurface();
    // The callbacks below can outlive the panel or the hub, so they hold guarded pointers and
    // copies of the ids. They look the driver up on each call instead of keeping it. A session
    // whose driver is replaced reaches the new one, and input for a session without a driver is
    // dropped.
    const QPointer<runtime::TerminalsSurface> hub(&m_terminals);
    const QPointer<TerminalPanelView> self(this);
    TerminalSurface surface;
    surface.workerID = worker;
    surface.sessionID = session;
    surface.output = TerminalSurface::outputOf(&m_terminals);
    surface.onInput = [hub, worker, session](const QByteArray& bytes) {
        if (hub.isNull())
            return;
        if (const std::shared_ptr<terminal::TerminalDriver> driver = hub->terminalDriver(worker, session))
            driver->writeInput(bytes);
    };
    surface.onResize = [self, hub, worker, session](int columns, int rows) {
        if (self.isNull() || hub.isNull())
            return;
        // The status bar follows every reported size, but the driver is given only grids of at
        // least 1 by 1.
        self->m_cols = columns;
        self->m_rows = rows;
        self->m_size->setText(sizeText(columns, rows));
        if (columns < 1 || rows < 1)
            return;
        if (const std::shared_ptr<terminal::TerminalDriver> driver = hub->terminalDriver(worker, session))
            driver->resize(columns, rows);
    };
    surface.replay = [hub, worker, session] { return replayOf(hub, worker, session); };
    m_view = surface.makeView(m_surfaceHost);
    m_view->setAccessibleName(QStringLiteral("Terminal"));
    // Without this filter the panel would see neither the view being shown nor its Escape key.
    m_view->installEventFilter(this);
    m_surfaceHost->layout()->addWidget(m_view);
}

bool TerminalPanelView::eventFilter(QObject* watched, QEvent* event)
{
    // Sent also when the panel around the view becomes visible again, not just for a new surface.
    if (watched == m_view.data() && event->type() == QEvent::Show)
        resizeShown();
    // Escape belongs to the program in the terminal (an editor, a pager), not to the window's
    // shortcut that closes the pane.
    if (watched == m_view.data() && event->type() == QEvent::ShortcutOverride) {
        // Accepting a ShortcutOverride makes Qt deliver the key to the view as an ordinary key
        // press instead of firing a shortcut. Only a bare Escape is claimed: with Shift or Ctrl
        // held, shortcuts still apply.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)
            event->accept();
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalPanelView::resizeShown()
{
    // The shown session takes the grid its view has now: while the panel was hidden the
    // program may have drawn at another size (a phone's, an earlier view's).
    const std::optional<WorkerID> worker = m_areaWorker;
    if (!worker || !m_view)
        return;
    const int cols = m_view->columns();
    const int rows = m_view->rows();
    // A view that has no grid yet is skipped, so the last known size stays on show and the driver
    // is not told a size of zero.
    if (cols <= 0 || rows <= 0)
        return;
    m_cols = cols;
    m_rows = rows;
    m_size->setText(sizeText(cols, rows));
    if (const std::shared_ptr<terminal::TerminalDriver> driver =
            m_terminals.terminalDriver(*worker, m_areaSession.value_or(kMain)))
        driver->resize(cols, rows);
}

void TerminalPanelView::refreshStatus(const std::optional<Worker>& worker, const QString& session)
{
    const std::shared_ptr<terminal::TerminalDriver> driver =
        worker ? m_terminals.terminalDriver(worker->id, session) : nullptr;
    // Without a folder the worker's runtime text stands in, and without a worker the text is
    // empty. The dot and the backend label depend on the driver alone, so a terminal without a
    // folder still shows its backend.
    std::optional<QString> folder = driver ? driver->rootDirectory() : std::nullopt;
    m_folder->setText(folder.value_or(worker ? worker->runtime : QString()));
    m_dot->setVisible(driver != nullptr);
    m_host->setVisible(driver != nullptr);
    m_host->setText(driver ? driver->backendLabel() : QString());
    m_size->setText(sizeText(m_cols, m_rows));
}

} // namespace quillmar::terminalviews

#include "moc_TerminalPanelView.cpp"
