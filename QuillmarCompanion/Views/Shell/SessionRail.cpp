/*
 * Lays out the window's side rail and keeps it in step with the runtime: a list of live cases and
 * waiting workers above the Go rows, between the start and search buttons and a footer. Clicks on
 * rows and buttons go out through `Callbacks`; opening a panel does not highlight its row, which
 * follows `setOpenPane`. Signals of the sessions and fleet surfaces lead to `redrawCases` and
 * `redrawDevices`, which read the current state afresh. The static functions turn groups, workers
 * and approvals into rows without touching widgets.
 */
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarCompanion/Views/Shell/CaseRailRow.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"
#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarUI/Components/LiveIndicator.h"
#include "QuillmarUI/Components/QMLogoMark.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/SessionTints.h"

#include "models/Sessions/SessionPresentation.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <variant>

namespace quillmar::shell {

namespace {

// "CASES", "GO": the section's name upper-cased, in the status-word font, inset 8. Its letters
// stay capitals, as every section cap of the window draws them.
QWidget* railSectionHeader(const QString& name)
{
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(8, 0, 8, 0);
    const QString upper = name.toUpper();
    auto* label = new ui::ElidedLabel(upper, ui::QMTypography::font(ui::QMType::statusWord),
                                      [] { return ui::QMColor::inkSecondary; });
    label->setAccessibleName(upper);
    layout->addWidget(label, 1);
    return header;
}

QWidget* column(QVBoxLayout*& layout, int spacing)
{
    auto* widget = new QWidget;
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

} // namespace

// Keeps the order of `allPanels`. `goRow` uses a panel's place in this list as the index into
// `m_goRows`, so the rows must be made in the same order and the list must not change afterwards.
QList<CompanionPanel> SessionRail::goPanels()
{
    QList<CompanionPanel> panels;
    for (const CompanionPanel panel : allPanels()) {
        if (panel != CompanionPanel::home && panel != CompanionPanel::help && panel != CompanionPanel::settings)
            panels.append(panel);
    }
    return panels;
}

// 0 gives "No devices connected", 1 "1 device connected", 2 "2 devices connected".
QString SessionRail::deviceSummary(int connectedCount)
{
    if (connectedCount == 0)
        return QStringLiteral("No devices connected");
    return QString::number(connectedCount) + (connectedCount == 1 ? u" device" : u" devices") + u" connected";
}

// The detail is the activity's label, followed by the task count if there are tasks: 1 adds "1
// task", 3 adds "3 tasks", 0 adds nothing. Also used for a completed case that `redrawCases` holds
// in place.
LiveRow SessionRail::caseRow(const SessionGroup& group)
{
    const SessionActivity activity = group.activity();
    QString detail = SessionPresentation::label(activity);
    if (group.taskCount > 0)
        detail += u" \u00B7 " + QString::number(group.taskCount) + (group.taskCount == 1 ? u" task" : u" tasks");
    // `needsYou` rests on the order of `SessionActivity`: whatever compares greater than `running`
    // asks for the user, so a new value's place in that order decides whether its row may jump the
    // cut in `visibleRows`.
    return {
        .id = group.id.description(),
        .name = group.name,
        .detail = detail,
        .tint = ui::SessionTints::tint(activity),
        .needsYou = activity > SessionActivity::running,
        .target = group.id,
    };
}

// Cases come first, latest activity on top, then one row for each known worker that waits for an
// approval and is not in a live case. Completed and paused cases are left out, so a worker of such
// a case can still get a row of its own.
QList<LiveRow> SessionRail::liveRows(const QList<SessionGroup>& groups, const QList<Worker>& workers,
                                     const QList<ApprovalRequest>& approvals)
{
    QList<const SessionGroup*> live;
    for (const SessionGroup& group : groups) {
        const SessionActivity activity = group.activity();
        if (activity != SessionActivity::completed && activity != SessionActivity::paused)
            live.append(&group);
    }
    // Stable, so cases with the same time keep the order they came in instead of trading places
    // between redraws.
    std::stable_sort(live.begin(), live.end(), [](const SessionGroup* a, const SessionGroup* b) {
        return a->lastActivityAt > b->lastActivityAt;
    });

    QList<LiveRow> rows;
    // A worker of a live case is stood for by its case's row.
    QSet<WorkerID> covered;
    for (const SessionGroup* group : live) {
        rows.append(caseRow(*group));
        for (const Worker& worker : group->workers)
            covered.insert(worker.id);
    }
    QHash<WorkerID, const Worker*> byID;
    for (const Worker& worker : workers)
        byID.insert(worker.id, &worker);
    // Starts with the case IDs and grows with each worker added, so a worker with three pending
    // approvals gets one row, at the place of its first.
    QSet<QString> listed;
    for (const LiveRow& row : rows)
        listed.insert(row.id);
    for (const ApprovalRequest& approval : approvals) {
        if (covered.contains(approval.workerID))
            continue;
        // A worker missing from the list gives null here, and its approval is passed over, as
        // there would be no name to show.
        const Worker* worker = byID.value(approval.workerID);
        if (!worker)
            continue;
        const QString id = worker->id.description();
        if (listed.contains(id))
            continue;
        listed.insert(id);
        rows.append({
            .id = id,
            .name = worker->name,
            .detail = QStringLiteral("Needs approval"),
            .tint = ui::QMColor::caution,
            .needsYou = true,
            .target = worker->id,
        });
    }
    return rows;
}

// Never returns more than `kShownRows` rows, and lets rows beyond the cut that need the user push
// out the last ones before it. Were the limit 5, with 8 rows of which only the seventh needs the
// user, the result would be rows 1 to 4 and then 7. With six such rows beyond the cut, none of the
// first five would stay and five of the six would be shown.
QList<LiveRow> SessionRail::visibleRows(const QList<LiveRow>& rows)
{
    if (rows.size() <= kShownRows)
        return rows;
    QList<LiveRow> extras;
    for (qsizetype i = kShownRows; i < rows.size(); ++i) {
        if (rows[i].needsYou)
            extras.append(rows[i]);
    }
    if (extras.isEmpty())
        return rows.first(kShownRows);
    QList<LiveRow> shown = rows.first(std::max<qsizetype>(kShownRows - extras.size(), 0));
    shown.append(extras.first(std::min(extras.size(), kShownRows)));
    return shown;
}

// `m_fleet` is taken from `m_sessions`, so `m_sessions` has to be declared before it in the class,
// because members are initialised in declaration order. The body reads `m_callbacks`, since
// `callbacks` itself has been moved from.
SessionRail::SessionRail(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, Callbacks callbacks,
                         QWidget* parent)
    : QWidget(parent), m_sessions(*runtime::sessionsSurface(runtime, this)), m_fleet(m_sessions.fleet()),
      m_environment(environment), m_callbacks(std::move(callbacks))
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, kTopBand, 0, 0);
    root->setSpacing(0);

    // Without a collapse callback there is no button at all, so whatever uses `m_hideButton` has
    // to test it, as `updateTabOrder` does.
    if (m_callbacks.onCollapse) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 8, 4);
        row->setSpacing(0);
        row->addStretch(1);
        m_hideButton = new RailButton(environment,
                                      {.symbol = QStringLiteral("sidebar.left"),
                                       .foreground = &ui::QMColor::inkTertiary,
                                       .padding = {4, 4, 4, 4},
                                       .pressable = true,
                                       .fullWidth = false},
                                      QStringLiteral("Hide sidebar"), m_callbacks.onCollapse);
        m_hideButton->setToolTip(QStringLiteral("Hide the sidebar (Ctrl+Shift+S)"));
        row->addWidget(m_hideButton);
        root->addLayout(row);
    }

    auto* header = new QVBoxLayout;
    header->setContentsMargins(8, 0, 8, 16);
    header->setSpacing(8);
    QFont startFont = ui::QMTypography::font(ui::QMType::eventRow);
    startFont.setWeight(QFont::DemiBold);
    m_startButton = new RailButton(environment,
                                   {.symbol = QStringLiteral("plus"),
                                    .title = QStringLiteral("Start Session"),
                                    .titleFont = startFont,
                                    .foreground = &inks::accent,
                                    .padding = {8, 8, 8, 8},
                                    .fill = RailButton::Fill{.colour = &inks::accent, .opacity = 0.14},
                                    .pressable = true},
                                   QStringLiteral("Start a session"), m_callbacks.onStartSession);
    m_searchButton = new RailButton(environment,
                                    {.symbol = QStringLiteral("magnifyingglass"),
                                     .title = QStringLiteral("Search everything"),
                                     .titleFont = ui::QMTypography::font(ui::QMType::metadata),
                                     .foreground = &ui::QMColor::inkTertiary,
                                     .trailing = QStringLiteral("Ctrl+K"),
                                     .trailingFont = ui::QMTypography::font(ui::QMType::provenance),
                                     .trailingInk = &ui::QMColor::inkTertiary,
                                     .fill = RailButton::Fill{.colour = &inks::surface, .hairline = true}},
                                    QStringLiteral("Search everything"), m_callbacks.onSearch);
    header->addWidget(m_startButton);
    header->addWidget(m_searchButton);
    root->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The controls in it take the focus; the list follows them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    m_listLayout = new QVBoxLayout(content);
    m_listLayout->setContentsMargins(8, 0, 8, 16);
    m_listLayout->setSpacing(16);

    QVBoxLayout* goLayout = nullptr;
    m_goSection = column(goLayout, 2);
    goLayout->addWidget(railSectionHeader(QStringLiteral("Go")));
    for (const CompanionPanel panel : goPanels()) {
        auto* row = new RailButton(environment,
                                   {.symbol = symbol(panel),
                                    .symbolBox = 16,
                                    .title = title(panel),
                                    .titleFont = ui::QMTypography::font(ui::QMType::eventRow),
                                    .foreground = &inks::inkSecondary,
                                    .betaBadge = panel == CompanionPanel::computerUse},
                                   title(panel), [this, panel] { openPanel(panel); });
        row->setObjectName(panelKey(panel));
        m_goRows.append(row);
        goLayout->addWidget(row);
    }
    m_listLayout->addWidget(m_goSection);
    // Takes up the spare height, so the sections stay at the top. `redrawCases` inserts its
    // section at index 0, above the Go rows.
    m_listLayout->addStretch(1);
    scroll->setWidget(content);
    // Set after `setWidget`, which turns it on: the window's canvas shows through.
    content->setAutoFillBackground(false);
    root->addWidget(scroll, 1);

    root->addWidget(new Hairline);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 8, 16, 8);
    footer->setSpacing(4);
    auto* machine = new QHBoxLayout;
    machine->setSpacing(8);
    auto* logo = new ui::QMLogoMark(environment, false, ui::QMColor::accent.resolve(), false);
    logo->setFixedSize(16, 16);
    machine->addWidget(logo);
    auto* here = new ui::ElidedLabel(QStringLiteral("This computer"), ui::QMTypography::font(ui::QMType::metadata),
                                 &inks::ink);
    here->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    machine->addWidget(here);
    machine->addSpacing(4);
    machine->addStretch(1);
    auto iconButton = [&](CompanionPanel panel, const QString& name) {
        auto* button = new RailButton(environment,
                                      {.symbol = symbol(panel),
                                       .symbolSize = 13,
                                       .foreground = &inks::inkSecondary,
                                       .padding = {0, 0, 0, 0},
                                       .fullWidth = false},
                                      name, [this, panel] { openPanel(panel); });
        button->setToolTip(name);
        machine->addWidget(button);
        return button;
    };
    m_helpButton = iconButton(CompanionPanel::help, QStringLiteral("Help"));
    m_settingsButton = iconButton(CompanionPanel::settings, QStringLiteral("Settings"));
    footer->addLayout(machine);

    auto* devices = new QHBoxLayout;
    devices->setSpacing(4);
    m_liveIndicator = new ui::LiveIndicator(environment, false);
    devices->addWidget(m_liveIndicator);
    m_devicesLabel =
        new ui::ElidedLabel(QString(), ui::QMTypography::font(ui::QMType::metadata), [] { return ui::QMColor::inkSecondary; });
    devices->addWidget(m_devicesLabel, 1);
    footer->addLayout(devices);
    root->addLayout(footer);

    // The case list follows the directory's workers as well as the sessions and tasks.
    connect(&m_sessions, &runtime::SessionsSurface::sessionGroupsChanged, this, &SessionRail::redrawCases);
    connect(&m_fleet, &runtime::FleetSurface::pendingApprovalsChanged, this, &SessionRail::redrawCases);
    connect(&m_fleet, &runtime::FleetSurface::connectedDeviceCountChanged, this, &SessionRail::redrawDevices);

    // The signals report only later changes, so the first state is drawn by hand. This has to come
    // last: `redrawCases` ends in `updateTabOrder`, which uses the footer's buttons, and
    // `redrawOpenPane` colours them.
    redrawCases();
    redrawDevices();
    redrawOpenPane();
}

QList<LiveRow> SessionRail::liveRows() const
{
    return liveRows(m_sessions.sessionGroups(), m_fleet.workers(), m_fleet.pendingApprovals());
}

// Only moves the highlight; it neither opens a pane nor calls back. Setting the same value again
// costs no repaint.
void SessionRail::setOpenPane(std::optional<CompanionPanel> panel)
{
    if (panel == m_openPane)
        return;
    m_openPane = panel;
    redrawOpenPane();
}

// Whatever is not a worker is read as a case, so a third kind of target would make `std::get`
// throw. A missing callback makes the click do nothing.
void SessionRail::openRow(const LiveRow& row) const
{
    if (const auto* worker = std::get_if<WorkerID>(&row.target)) {
        if (m_callbacks.onOpenWorker)
            m_callbacks.onOpenWorker(*worker);
    } else if (m_callbacks.onOpenCase) {
        m_callbacks.onOpenCase(std::get<WorkSessionID>(row.target));
    }
}

// Null for a panel without a Go row: home, help and settings.
RailButton* SessionRail::goRow(CompanionPanel panel) const
{
    const qsizetype index = goPanels().indexOf(panel);
    return index < 0 ? nullptr : m_goRows[index];
}

bool SessionRail::isOpen(CompanionPanel panel) const { return m_openPane && panelKey(*m_openPane) == panelKey(panel); }

void SessionRail::openPanel(CompanionPanel panel) const
{
    if (m_callbacks.onOpenPanel)
        m_callbacks.onOpenPanel(panel);
}

// Builds the section anew from the current rows instead of changing the old one. With no rows to
// show there is no section and no heading.
void SessionRail::redrawCases()
{
    // The old section may hold the row whose tap led here: it goes once the tap is over.
    if (m_casesSection) {
        // Hidden at once, since `deleteLater` waits for the event loop and the old and new lists
        // would otherwise both show until then.
        m_casesSection->hide();
        m_casesSection->deleteLater();
        m_casesSection = nullptr;
    }
    // These point into the old section and would dangle once it is deleted; `updateTabOrder` below
    // must see the new rows only.
    m_caseRows.clear();
    m_moreButton = nullptr;

    const QList<LiveRow> rows = liveRows();
    QList<LiveRow> shown = visibleRows(rows);
    // A case that completes while the pointer is over the rail keeps its row, marked done, so
    // the row below does not slide under the pointer; it goes once the pointer leaves.
    qsizetype held = 0;
    if (m_pointerInside) {
        // Read separately because `rows` leaves completed cases out.
        const QList<SessionGroup> groups = m_sessions.sessionGroups();
        for (qsizetype i = 0; i < m_shownRows.size(); ++i) {
            const LiveRow& before = m_shownRows[i];
            const auto* caseID = std::get_if<WorkSessionID>(&before.target);
            if (!caseID || std::any_of(shown.cbegin(), shown.cend(), [&](const LiveRow& row) { return row.id == before.id; }))
                continue;
            const auto group = std::find_if(groups.cbegin(), groups.cend(),
                                            [&](const SessionGroup& candidate) { return candidate.id == *caseID; });
            // A case that was paused, or is gone altogether, gives up its row at once; only a
            // completed one is held.
            if (group == groups.cend() || group->activity() != SessionActivity::completed)
                continue;
            // Goes back to its old index: with A, B, C shown before and B completed, `shown` is A,
            // C, and inserting at 1 restores A, B, C. `std::min` covers a list that has become
            // shorter than that index. Held rows may take the list past `kShownRows`.
            shown.insert(std::min(i, shown.size()), caseRow(*group));
            ++held;
        }
    }
    m_heldRows = held;
    // Held rows are stored too, so a further redraw while the pointer is still inside finds them
    // and can hold them again.
    m_shownRows = shown;
    if (!shown.isEmpty()) {
        QVBoxLayout* layout = nullptr;
        m_casesSection = column(layout, 2);
        layout->addWidget(railSectionHeader(QStringLiteral("Cases")));
        for (const LiveRow& row : shown) {
            // `row` is captured by value, as `shown` is gone by the time the click comes.
            auto* view = new CaseRailRow(m_environment, row, [this, row] { openRow(row); });
            view->setObjectName(row.id);
            // While its box is being started, the case's row offers to cancel that start.
            if (const auto* session = std::get_if<WorkSessionID>(&row.target)) {
                view->setContextMenuPolicy(Qt::CustomContextMenu);
                connect(view, &QWidget::customContextMenuRequested, view, [this, view, id = *session](const QPoint& at) {
                    // Asked when the menu is requested, not when the row is built, because the
                    // start may have ended meanwhile; then no menu opens.
                    if (!m_sessions.isStartingBox(id))
                        return;
                    auto* menu = new QMenu(view);
                    // The menu frees itself when closed and, as a child of the row, goes with the
                    // row if a redraw deletes that first.
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    const QPointer<SessionRail> self(this);
                    connect(menu->addAction(kCancelLaunch.toString()), &QAction::triggered, menu, [self, id] {
                        if (self)
                            self->m_sessions.cancelBoxLaunch(id);
                    });
                    menu->popup(view->mapToGlobal(at));
                });
            }
            m_caseRows.append(view);
            layout->addWidget(view);
        }
        // Held rows are shown but are not part of `rows`, so they are taken off the count: 8 rows,
        // 6 shown, 1 of them held, gives 8 - 5 and "+3 more".
        if (shown.size() - held < rows.size()) {
            const QString more = u'+' + QString::number(rows.size() - (shown.size() - held)) + u" more";
            m_moreButton = new RailButton(m_environment,
                                          {.title = more,
                                           .titleFont = ui::QMTypography::font(ui::QMType::metadata),
                                           .foreground = &ui::QMColor::inkTertiary},
                                          more, [this] { openPanel(CompanionPanel::sessions); });
            layout->addWidget(m_moreButton);
        }
        m_listLayout->insertWidget(0, m_casesSection);
    }
    updateTabOrder();
}

void SessionRail::redrawDevices()
{
    const int count = m_fleet.connectedDeviceCount();
    // One connected device is enough to make the indicator live.
    m_liveIndicator->setLive(count > 0);
    m_devicesLabel->setText(deviceSummary(count));
}

void SessionRail::redrawOpenPane()
{
    auto inkFor = [](bool open) {
        return open ? RailButton::Ink(&inks::accent) : RailButton::Ink(&inks::inkSecondary);
    };
    // `goRow` cannot be null here, since both go through `goPanels`. Each row is set, so the
    // highlight leaves the old row as it reaches the new one. Help and Settings get only the ink,
    // no fill.
    for (const CompanionPanel panel : goPanels()) {
        RailButton* row = goRow(panel);
        const bool open = isOpen(panel);
        row->setForeground(inkFor(open));
        row->setFill(open ? std::optional(RailButton::Fill{.colour = &inks::accent, .opacity = 0.12}) : std::nullopt);
    }
    m_helpButton->setForeground(inkFor(isOpen(CompanionPanel::help)));
    m_settingsButton->setForeground(inkFor(isOpen(CompanionPanel::settings)));
}

// Follows the rail from top to bottom. Case rows are made anew on each redraw and would otherwise
// stand in the focus chain by creation, after the footer's buttons.
void SessionRail::updateTabOrder()
{
    QList<QWidget*> order;
    if (m_hideButton)
        order.append(m_hideButton);
    order.append({m_startButton, m_searchButton});
    for (CaseRailRow* row : m_caseRows)
        order.append(row);
    if (m_moreButton)
        order.append(m_moreButton);
    for (RailButton* row : m_goRows)
        order.append(row);
    order.append({m_helpButton, m_settingsButton});
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void SessionRail::enterEvent(QEnterEvent* event)
{
    // Stays true while the pointer is over the rows, as moving onto a child does not leave the
    // rail.
    m_pointerInside = true;
    QWidget::enterEvent(event);
}

void SessionRail::leaveEvent(QEvent* event)
{
    // Cleared before the redraw, or `redrawCases` would hold the completed rows again. If none are
    // held, nothing has to go and the redraw is skipped.
    m_pointerInside = false;
    if (m_heldRows > 0)
        redrawCases();
    QWidget::leaveEvent(event);
}

// `redrawCases` inserts into `m_listLayout`, so a palette change that comes before the list exists
// is only passed on.
void SessionRail::changeEvent(QEvent* event)
{
    // The dots take their colour when made: a new palette makes them again.
    if (event->type() == QEvent::PaletteChange && m_listLayout)
        redrawCases();
    QWidget::changeEvent(event);
}

} // namespace quillmar::shell

#include "moc_SessionRail.cpp"
