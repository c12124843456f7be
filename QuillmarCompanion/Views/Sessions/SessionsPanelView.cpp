/*
 * Joins the roster of cases, the detail of the shown one and the dialogs that change a case. A
 * change of the groups runs refresh(), which picks the shown case, hands the rows to the roster
 * model and updates the detail; the model's signals make, change or drop buttons, and
 * placeRoster() lays them out again if the structure changed. Commands leave through runCommand()
 * and come back as changed lists, so the cases held here are not altered ahead of them. Each
 * dialog is kept as a pointer beside the case it is for, and the two are cleared together.
 */
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"
#include "QuillmarCompanion/Views/Sessions/SessionPlanDrawer.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"
#include "QuillmarCompanion/Views/Sessions/TaskRow.h"


#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/PanelWidths.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "models/Sessions/SessionPresentation.h"

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quillmar::sessionviews {

namespace {

// A section heading on the canvas, so rows scroll beneath it when it is pinned.
class CapHolder final : public QWidget {
public:
    CapHolder(SessionBucket bucket, QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 4, 16, 4);
        cap = new ui::PanelSectionCap(SessionPresentation::label(bucket), std::nullopt, ui::QMColor::inkSecondary, this);
        layout->addWidget(cap);
    }
    // What m_caps and m_pinned point to. Its parentWidget() is this holder, and updatePinnedCap
    // relies on that to get from a heading back to the widget it measures or moves.
    ui::PanelSectionCap* cap = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::QMColor::canvas.resolve());
    }
};

// The rule between two rows of a section, inset 16 at both sides.
QWidget* insetRule(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(new ui::HairlineRule(Qt::Horizontal, holder));
    return holder;
}

QWidget* makeEmptyState(QWidget* parent)
{
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(SymbolMark::inColumn(QStringLiteral("tray"), 32, ui::QMColor::inkTertiary(), 40, view), 0,
                      Qt::AlignHCenter);
    auto* title = new ui::TokenLabel(SessionsPanelView::kEmptyTitle, PaneFonts::headline(), ui::QMColor::ink, view);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = new ui::TokenLabel(SessionsPanelView::kEmptyText, PaneFonts::caption(), ui::QMColor::inkSecondary, view);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
    return view;
}

// The nouns bring their own leading space: 1 with " case" and " cases" gives "1 case", 0 gives "0
// cases".
QString plural(qsizetype n, const QString& one, const QString& many)
{
    return QString::number(n) + (n == 1 ? one : many);
}

} // namespace

// ---- the roster's buttons ----

SessionRosterButton::SessionRosterButton(ui::QMEnvironment& environment, SessionGroup group, bool isSelected,
                                         MenuSource menu, QWidget* parent)
    : QAbstractButton(parent), m_environment(environment), m_menu(std::move(menu))
{
    // The row sits in no layout: the button reports the row's size hint as its own and gives the
    // row its full rectangle in resizeEvent. Being transparent for the mouse, the row leaves
    // clicks to the button.
    m_row = new SessionRosterRow(environment, std::move(group), isSelected, this);
    m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_row->accessibleName());
    // Without a menu to offer, the policy leaves the request to the parent instead of handling it
    // here. It depends on the case, so setEntry sets it again.
    setContextMenuPolicy(offersMenu() ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

// A change of selection alone keeps the row and its widgets. A changed case replaces the whole
// row, because a row reads its case only when it is made; what the button derived from the old row
// (accessible name, menu policy, size hint) is then taken anew.
void SessionRosterButton::setEntry(SessionGroup group, bool isSelected)
{
    if (group == m_row->group()) {
        m_row->setSelected(isSelected);
        return;
    }
    SessionRosterRow* old = m_row;
    m_row = new SessionRosterRow(m_environment, std::move(group), isSelected, this);
    m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Given by hand, since a button whose size stays the same gets no resize event that would
    // place the new row. Created under a visible parent, it also has to be shown.
    m_row->setGeometry(rect());
    m_row->show();
    // Later, not at once: the click that led here may be inside it.
    old->hide();
    old->deleteLater();
    setAccessibleName(m_row->accessibleName());
    setContextMenuPolicy(offersMenu() ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    updateGeometry();
}

const SessionGroup& SessionRosterButton::group() const
{
    return m_row->group();
}

bool SessionRosterButton::offersMenu() const
{
    return m_menu && group().manifest.has_value();
}

// Makes a new menu on each call and returns null when the case has none or the source gives none.
// Whoever calls it sees to its deletion, as contextMenuEvent does by having it deleted on close.
SessionActionsMenu* SessionRosterButton::buildMenu()
{
    return offersMenu() ? m_menu(group()) : nullptr;
}

QSize SessionRosterButton::sizeHint() const
{
    return m_row->sizeHint();
}

void SessionRosterButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    m_row->setGeometry(rect());
}

void SessionRosterButton::paintEvent(QPaintEvent*)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ring = ui::QMColor::accent.resolve();
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred 7 from each side (kInset - 1), so it covers 6 to 8 and ends
    // where the selection fill begins at 8. The 1 at top and bottom keeps the stroke inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(SessionRosterRow::kInset - 1, 1, -SessionRosterRow::kInset + 1, -1),
                            SessionRosterRow::kRadius, SessionRosterRow::kRadius);
}

void SessionRosterButton::contextMenuEvent(QContextMenuEvent* event)
{
    SessionActionsMenu* menu = buildMenu();
    if (!menu) {
        event->ignore();
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A menu asked for from the keyboard has no useful pointer position, so it opens at the middle
    // of the button.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : mapToGlobal(QPoint(width() / 2, height() / 2));
    menu->popup(at);
    event->accept();
}

// ---- the panel ----

QString SessionsPanelView::subline(const QList<SessionGroup>& groups, const QList<WorkTask>& tasks)
{
    // Open means neither completed nor paused, and a task with runOf set is left out of the count.
    // One active, one paused and one completed case with five tasks, one of them with runOf set,
    // give "3 cases · 1 open · 4 tasks".
    qsizetype open = 0;
    for (const SessionGroup& group : groups) {
        const SessionActivity activity = group.activity();
        if (activity != SessionActivity::completed && activity != SessionActivity::paused)
            ++open;
    }
    qsizetype counted = 0;
    for (const WorkTask& task : tasks)
        if (!task.runOf)
            ++counted;
    return plural(groups.size(), QStringLiteral(" case"), QStringLiteral(" cases")) + u" \u00B7 " +
           QString::number(open) + u" open \u00B7 " + plural(counted, QStringLiteral(" task"), QStringLiteral(" tasks"));
}

// Same order as SessionRosterModel::entries: sections active, paused, completed, and list order
// inside each. A section without cases is left out, so the rows of a returned section are never
// empty.
QList<SessionsPanelView::Section> SessionsPanelView::sections(const QList<SessionGroup>& groups)
{
    QList<Section> out;
    for (const SessionBucket bucket : {SessionBucket::active, SessionBucket::paused, SessionBucket::completed}) {
        Section section{bucket, {}};
        for (const SessionGroup& group : groups)
            if (SessionActivities::bucket(group.activity()) == bucket)
                section.rows.append(group);
        if (!section.rows.isEmpty())
            out.append(std::move(section));
    }
    return out;
}

// Falls back to the first case of the list as given, which need not be the roster's top row: with
// A completed listed before B active and no selection, A is returned though B stands first in the
// roster. The caller's selection is not rewritten, so a selected case that comes back is shown
// again.
std::optional<SessionGroup> SessionsPanelView::currentGroup(const QList<SessionGroup>& groups,
                                                            const std::optional<WorkSessionID>& selection)
{
    if (selection)
        for (const SessionGroup& group : groups)
            if (group.id == *selection)
                return group;
    if (groups.isEmpty())
        return std::nullopt;
    return groups.first();
}

// With two workers: "Trip" and its 2 workers will be removed. With none, the part about workers is
// dropped and the name is followed directly by the rest.
QString SessionsPanelView::deleteMessage(const SessionGroup& group)
{
    const qsizetype n = group.workers.size();
    QString out = u'"' + group.name + u'"';
    if (n > 0)
        out += u" and its " + plural(n, QStringLiteral(" worker"), QStringLiteral(" workers"));
    return out + QStringLiteral(" will be removed. This can't be undone.");
}

double SessionsPanelView::defaultRosterWidth(double contentWidth)
{
    return ui::PanelWidths::sessionsDefaultList(contentWidth);
}

// Judged from the default roster width, not from the width the roster has at the moment. At a
// content width of 1000 with a default roster of 300, the 699 left is what is held against
// kWideDetailWidth.
bool SessionsPanelView::wideDetail(double contentWidth)
{
    return contentWidth - defaultRosterWidth(contentWidth) - 1 >= kWideDetailWidth;
}

SessionsPanelView::SessionsPanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_sessions(setup.runtime.open(this)), m_environment(setup.environment), m_defaults(setup.defaults),
      m_selection(std::move(setup.selection)), m_hosts(std::move(setup.hosts)),
      m_openAgentKeys(std::move(setup.openAgentKeys))
{
    m_body = new QStackedWidget;
    m_empty = makeEmptyState(m_body);
    m_body->addWidget(m_empty);

    m_roster = new QScrollArea;
    m_roster->setFrameShape(QFrame::NoFrame);
    m_roster->setWidgetResizable(true);
    m_roster->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rosterColumn = new QWidget;
    m_rosterStack = new QVBoxLayout(m_rosterColumn);
    m_rosterStack->setContentsMargins(0, 8, 0, 8);
    m_rosterStack->setSpacing(0);
    m_roster->setWidget(m_rosterColumn);
    m_roster->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns the widget's own background filling on; set earlier, it
    // would be undone and the column would paint over what lies behind it.
    m_rosterColumn->setAutoFillBackground(false);
    connect(m_roster->verticalScrollBar(), &QScrollBar::valueChanged, this, &SessionsPanelView::updatePinnedCap);

    m_detailSide = new QWidget;
    auto* detailLayout = new QVBoxLayout(m_detailSide);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);

    m_columns = new ui::PanelColumns(
        m_defaults, kPanelKey,
        [](double total) {
            return ui::PanelWidths::ColumnWidths{defaultRosterWidth(total), double(kMinRosterWidth),
                                                 double(kMinDetailWidth)};
        },
        m_roster, m_detailSide);
    // The resize of the columns, not of this panel, decides the wide form of the detail, so it is
    // watched through eventFilter.
    m_columns->installEventFilter(this);
    m_body->addWidget(m_columns);

    ui::PanelScaffold::Setup frame;
    frame.title = kTitle;
    frame.subline = subline({}, {});
    frame.layout = ui::PanelLayout::fill;
    frame.panelKey = kPanelKey;
    frame.content = m_body;
    frame.chrome = setup.chrome;
    m_scaffold = new ui::PanelScaffold(m_environment, m_defaults, std::move(frame), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);

    // Must come before the first refresh(): the buttons are made by the model's signals, and
    // placeRoster takes for granted that each row already has one.
    connectRoster();
    connect(&m_sessions, &runtime::SessionsSurface::sessionGroupsChanged, this, &SessionsPanelView::refresh);
    // Which step can be retried, and whether a pressed Retry is still at work, depends on the
    // states of the tasks, so they are looked at again without rebuilding the roster.
    connect(&m_sessions, &runtime::SessionsSurface::workTasksChanged, this, &SessionsPanelView::refreshRetry);
    // An action taken here that failed is told here, not only on the status line: the case's
    // commands and what its panes ask of the Fleet's port (a message typed to its worker).
    connect(&m_sessions, &runtime::SessionsSurface::actionFailed, m_scaffold, &ui::PanelScaffold::showFailure);
    connect(&m_sessions.fleet(), &runtime::FleetSurface::actionFailed, m_scaffold, &ui::PanelScaffold::showFailure);
    refresh();
}

// Child dialogs are destroyed in the base class's destructor, after the members of this class are
// gone. Their signals to the panel are cut first, so that none of its slots runs on members that
// no longer exist.
SessionsPanelView::~SessionsPanelView()
{
    for (QWidget* dialog : {static_cast<QWidget*>(m_renameDialog.data()), static_cast<QWidget*>(m_deleteDialog.data()),
                            static_cast<QWidget*>(m_moveSheet.data())})
        if (dialog)
            dialog->disconnect(this);
}

QList<runtime::VerifiedRuntimeHost> SessionsPanelView::hosts() const
{
    // A source that was given wins even when it returns an empty list; the surface is asked only
    // when there is no source.
    if (m_hosts)
        return m_hosts();
    return m_sessions.workerReadyHosts();
}

// For a roster button's menu, which may belong to a case other than the shown one. The handlers
// keep a copy of that case, so they act on the one the menu was opened for even if another is
// picked meanwhile. Whether its box is starting is asked anew at each call.
SessionCaseHandlers SessionsPanelView::handlers(const SessionGroup& group)
{
    const QPointer<SessionsPanelView> self(this);
    return {
        .onRename = [self, group] { if (self) self->beginRename(group); },
        .onDelete = [self, group] { if (self) self->beginDelete(group); },
        .onStatus = [self, group](WorkSessionStatus status) { if (self) self->setStatus(group, status); },
        .onMove = [self, group](runtime::MoveDestination destination) { if (self) self->beginMove(group, std::move(destination)); },
        .startingBox = [self, id = group.id] { return self && self->m_sessions.isStartingBox(id); },
        .onCancelLaunch = [self, id = group.id] { if (self) self->m_sessions.cancelBoxLaunch(id); },
    };
}

// The order matters: the shown case is worked out from the new groups first, because the roster
// rows carry the selection mark and the detail reads m_shown.
void SessionsPanelView::refresh()
{
    m_groups = m_sessions.sessionGroups();
    if (ui::TokenLabel* line = m_scaffold->sublineLabel())
        line->setText(subline(m_groups, m_sessions.workTasks()));
    m_shown = currentGroup(m_groups, m_selection.get());
    m_body->setCurrentWidget(m_groups.isEmpty() ? m_empty : static_cast<QWidget*>(m_columns));
    // The model's signals run their handlers before this returns, so the buttons match the rows by
    // the next line. Those handlers only mark the layout as out of date, and however many fire,
    // the roster is placed once.
    m_rosterModel.setRoster(SessionRosterModel::entries(m_groups, m_shown ? std::optional(m_shown->id) : std::nullopt));
    if (!m_rosterPlaced)
        placeRoster();
    refreshDetail();
}

void SessionsPanelView::pick(const WorkSessionID& id)
{
    // Written first, because refresh() reads the selection back through the same binding.
    m_selection.set(id);
    refresh();
}

void SessionsPanelView::connectRoster()
{
    const auto structural = [this] { m_rosterPlaced = false; };
    // Makes the buttons of these rows without placing them; placeRoster puts them in the column
    // once the whole update is in. The entry is a reference into the model and is not kept: the
    // button gets its own copy of the case.
    const auto build = [this](int first, int last) {
        const QPointer<SessionsPanelView> self(this);
        for (int row = first; row <= last; ++row) {
            const SessionRosterEntry& entry = m_rosterModel.at(row);
            // The panel holds the menu, so a redraw of the roster does not close it.
            SessionRosterButton::MenuSource menu = [self](const SessionGroup& group) -> SessionActionsMenu* {
                if (!self)
                    return nullptr;
                return new SessionActionsMenu(group, self->hosts(), self->handlers(group), self.data());
            };
            auto* button = new SessionRosterButton(m_environment, entry.group, entry.selected, std::move(menu),
                                                   m_rosterColumn);
            connect(button, &QAbstractButton::clicked, this, [this, button] { pick(button->group().id); });
            m_buttonOf.insert(entry.group.id, button);
        }
        m_rosterPlaced = false;
    };
    connect(&m_rosterModel, &QAbstractItemModel::rowsInserted, this,
            [build](const QModelIndex&, int first, int last) { build(first, last); });
    // Listens before the removal, while the rows can still be read: the id of the case is needed
    // to find its button. Taking the button out of the map keeps later lookups from finding one
    // that is going away.
    connect(&m_rosterModel, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row)
                    // Later, not at once: the click that led here may be inside it.
                    if (SessionRosterButton* button = m_buttonOf.take(m_rosterModel.at(row).group.id)) {
                        button->hide();
                        button->deleteLater();
                    }
                m_rosterPlaced = false;
            });
    connect(&m_rosterModel, &QAbstractItemModel::rowsMoved, this, structural);
    // A reset gives no word on single rows, so all the buttons go before it and modelReset makes
    // them again from the rows then in place. An empty model calls build(0, -1), which makes none
    // and just asks for a new layout.
    connect(&m_rosterModel, &QAbstractItemModel::modelAboutToBeReset, this, [this, structural] {
        structural();
        for (SessionRosterButton* button : std::as_const(m_buttonOf)) {
            button->hide();
            button->deleteLater();
        }
        m_buttonOf.clear();
    });
    connect(&m_rosterModel, &QAbstractItemModel::modelReset, this,
            [this, build] { build(0, m_rosterModel.rowCount() - 1); });
    connect(&m_rosterModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { rosterRowsChanged(first.row(), last.row()); });
}

void SessionsPanelView::rosterRowsChanged(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const SessionRosterEntry& entry = m_rosterModel.at(row);
        SessionRosterButton* button = m_buttonOf.value(entry.group.id);
        if (!button)
            continue;
        // Compared before setEntry, which overwrites the old case the button still holds.
        const bool sectionChanged = SessionActivities::bucket(button->group().activity())
                                    != SessionActivities::bucket(entry.group.activity());
        button->setEntry(entry.group, entry.selected);
        // A section can change without the row moving: of two active cases, the second becomes
        // paused and stays at row 1, yet it now needs a heading above it instead of a rule.
        if (sectionChanged)
            m_rosterPlaced = false;
    }
}

// Empties the column and fills it again from the model's rows, reusing buttons and headings so
// that focus and row widgets survive. Each row must have its button in m_buttonOf by now.
void SessionsPanelView::placeRoster()
{
    m_rosterPlaced = true;
    // The buttons and headings stay as they are, only placed anew; the rules between rows and
    // the headings of sections now empty go.
    while (QLayoutItem* item = m_rosterStack->takeAt(0)) {
        QWidget* widget = item->widget();
        // The button of a removed row can still be in the layout here, hidden and already waiting
        // to be deleted. It counts as kept, so it is just taken out and not scheduled a second
        // time.
        const bool kept = widget
                          && (qobject_cast<SessionRosterButton*>(widget)
                              || std::find(m_capHolders.cbegin(), m_capHolders.cend(), widget) != m_capHolders.cend());
        if (widget && !kept) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item; deleting it leaves the widget it held alone.
        delete item;
    }
    m_buttons.clear();
    m_caps.clear();
    m_capBuckets.clear();
    QList<SessionBucket> listed;
    std::optional<SessionBucket> current;
    for (const SessionRosterEntry& entry : m_rosterModel.rows()) {
        const SessionBucket bucket = SessionActivities::bucket(entry.group.activity());
        // The first row always differs from the empty current, so the column opens with a heading.
        // Rows active, active, paused give heading, button, rule, button, heading, button. This
        // needs the model's order, in which the cases of a section stand together.
        if (current != bucket) {
            current = bucket;
            listed.append(bucket);
            QWidget* holder = m_capHolders.value(bucket);
            if (!holder) {
                holder = new CapHolder(bucket, m_rosterColumn);
                m_capHolders.insert(bucket, holder);
            }
            m_rosterStack->addWidget(holder);
            holder->show();
            m_caps.append(static_cast<CapHolder*>(holder)->cap);
            m_capBuckets.append(bucket);
        } else {
            m_rosterStack->addWidget(insetRule(m_rosterColumn));
        }
        SessionRosterButton* button = m_buttonOf.value(entry.group.id);
        m_rosterStack->addWidget(button);
        button->show();
        m_buttons.append(button);
    }
    // The loop at the top took all headings for kept; those whose section has no row now leave the
    // map here, so that a later case of that section gets a new heading and not one being deleted.
    for (auto it = m_capHolders.begin(); it != m_capHolders.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->hide();
        it.value()->deleteLater();
        it = m_capHolders.erase(it);
    }
    m_rosterStack->addStretch(1);
    // Made once, as a child of the viewport and not of the scrolled column, so it stays in place
    // while the rows move. Its first section is a placeholder that updatePinnedCap replaces when
    // another is due.
    if (!m_pinned) {
        auto* pinnedHolder = new CapHolder(SessionBucket::active, m_roster->viewport());
        m_pinned = pinnedHolder->cap;
        m_pinnedBucket = SessionBucket::active;
        pinnedHolder->hide();
    }
    updatePinnedCap();
}

void SessionsPanelView::updatePinnedCap()
{
    if (!m_pinned)
        return;
    QWidget* holder = m_pinned->parentWidget();
    const int top = m_roster->verticalScrollBar()->value();
    // Finds the last heading whose top has scrolled out of view. With headings at 8, 200 and 420
    // and the bar at 250, the second is pinned. At 0 none qualifies, and the pinned copy is hidden
    // because the first heading itself is in sight.
    std::optional<qsizetype> under;
    for (qsizetype i = 0; i < m_caps.size(); ++i)
        if (m_caps[i]->parentWidget()->y() < top)
            under = i;
    if (!under) {
        holder->hide();
        return;
    }
    // A heading takes its text when it is made, so another section needs a new holder. m_pinned
    // and m_pinnedBucket have to change together, or the next scroll would compare against the
    // wrong section.
    if (m_pinnedBucket != m_capBuckets[*under]) {
        auto* fresh = new CapHolder(m_capBuckets[*under], m_roster->viewport());
        holder->deleteLater();
        holder = fresh;
        m_pinned = fresh->cap;
        m_pinnedBucket = m_capBuckets[*under];
    }
    holder->setGeometry(0, 0, m_roster->viewport()->width(), holder->sizeHint().height());
    holder->show();
    holder->raise();
}

// The detail is built once, for the first case shown, and after that its header, drawer and
// streams are handed the new case in place. This keeps the open pane across cases; it is torn down
// only when no case is left to show.
void SessionsPanelView::refreshDetail()
{
    if (!m_shown) {
        dropDetail();
        return;
    }
    if (!m_detail) {
        m_detail = new QWidget(m_detailSide);
        auto* column = new QVBoxLayout(m_detail);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        const QPointer<SessionsPanelView> self(this);
        // The handlers act on the case shown when they are called.
        SessionCaseHandlers current{
            .onRename = [self] { if (self && self->m_shown) self->beginRename(*self->m_shown); },
            .onDelete = [self] { if (self && self->m_shown) self->beginDelete(*self->m_shown); },
            .onStatus = [self](WorkSessionStatus status) {
                if (self && self->m_shown) self->setStatus(*self->m_shown, status);
            },
            .onMove = [self](runtime::MoveDestination destination) {
                if (self && self->m_shown) self->beginMove(*self->m_shown, std::move(destination));
            },
            .onRetry = [self] { if (self) self->retryShown(); },
            .startingBox = [self] { return self && self->m_shown && self->m_sessions.isStartingBox(self->m_shown->id); },
            .onCancelLaunch = [self] { if (self && self->m_shown) self->m_sessions.cancelBoxLaunch(self->m_shown->id); },
        };
        m_header = new SessionDetailHeader(m_environment, *m_shown, m_wide, [self] {
            return self ? self->hosts() : QList<runtime::VerifiedRuntimeHost>{};
        }, std::move(current), m_detail);
        auto* headerBox = new QWidget(m_detail);
        auto* headerLayout = new QVBoxLayout(headerBox);
        headerLayout->setContentsMargins(24, 16, 24, 16);
        headerLayout->addWidget(m_header);
        column->addWidget(headerBox);
        column->addWidget(new ui::HairlineRule(Qt::Horizontal, m_detail));
        m_drawer = new SessionPlanDrawer(m_sessions, m_environment, m_environment.clock(), *m_shown,
                                         m_pickedPlanExpansion,
                                         [self](SessionCommand::Action action) {
                                             if (self && self->m_shown)
                                                 self->runCommand(std::move(action), *self->m_shown);
                                         },
                                         m_detail);
        column->addWidget(m_drawer);
        column->addWidget(new ui::HairlineRule(Qt::Horizontal, m_detail));
        // The chosen stream, the chat's target and the draft live in the panel and are reached
        // through these bindings, so they outlast the section when the detail is dropped and built
        // again.
        m_streams = new SessionStreamSection(
            SessionStreamSection::Setup{
                .runtime = m_sessions,
                .environment = m_environment,
                .group = *m_shown,
                .stream = {[this] { return m_stream; }, [this](SessionStream stream) { m_stream = stream; }},
                .chatTarget = {[this] { return m_chatTarget; },
                               [this](std::optional<WorkerID> worker) { m_chatTarget = std::move(worker); }},
                .draft = {[this] { return m_draft; }, [this](QString text) { m_draft = std::move(text); }},
                .openAgentKeys = m_openAgentKeys,
            },
            m_detail);
        column->addWidget(m_streams, 1);
        m_detailSide->layout()->addWidget(m_detail);
        // Run once the header exists, to settle its wide form from the present width of the
        // columns; earlier resizes found no header to tell.
        updateWidth();
        refreshRetry();
        return;
    }
    m_header->setGroup(*m_shown);
    m_drawer->setGroup(*m_shown);
    m_streams->setGroup(*m_shown);
    refreshRetry();
}

// Ranks by the pair of failed and time of update, and false sorts before true: a step failed at
// 9:00 beats one waiting since 10:00, and of two failed steps the later wins. Equal ranks keep the
// one listed first. Empty when the case has no runnable step that needs attention.
std::optional<WorkTaskID> SessionsPanelView::retryStep(const SessionGroup& group) const
{
    // A step that failed (the one its worker was taking when it was cut off among them) before
    // one left waiting, the latest first.
    const auto rank = [](const WorkTask& task) { return std::pair(task.status == WorkTaskStatus::failed, task.updatedAt); };
    const WorkTask* latest = nullptr;
    for (const WorkTask& task : m_sessions.workTasks()) {
        if (task.sessionID == group.id && TaskRow::needsAttention(task) && TaskRow::isRunnable(task)
            && (!latest || rank(task) > rank(*latest)))
            latest = &task;
    }
    return latest ? std::optional(latest->id) : std::nullopt;
}

void SessionsPanelView::retryShown()
{
    // A second press while one is at work does nothing, so the same step is not asked to run
    // twice.
    if (!m_shown || !SessionDetailHeader::stoppedOnHost(*m_shown) || m_retrying)
        return;
    const std::optional<WorkTaskID> step = retryStep(*m_shown);
    if (!step)
        return;
    // Noted and shown before the command goes out, so the button already says it is working when
    // the first change of the tasks arrives.
    m_retrying = Retrying{m_shown->id, *step};
    refreshRetry();
    runCommand(SessionCommandAction::TaskRun{*step}, *m_shown);
}

void SessionsPanelView::refreshRetry()
{
    // Tasks can change while no case is shown, and there is then no header to tell.
    if (!m_header || !m_shown)
        return;
    // The case back (its worker reached this computer again) or another case shown: the
    // Retry pressed is over.
    if (m_retrying && (m_retrying->session != m_shown->id || !SessionDetailHeader::stoppedOnHost(*m_shown)))
        m_retrying.reset();
    // Right after the press the step still has its old state, so leaving queued and running counts
    // as the end only once one of them was seen. From failed: still failed keeps working, queued
    // or running sets seenStarting, and failed after that ends it and offers Retry again. A step
    // no longer in the list ends it at once.
    if (m_retrying) {
        const QList<WorkTask>& tasks = m_sessions.workTasks();
        const auto found = std::find_if(tasks.cbegin(), tasks.cend(),
                                        [&](const WorkTask& task) { return task.id == m_retrying->step; });
        if (found == tasks.cend()) {
            m_retrying.reset();
        } else if (found->status == WorkTaskStatus::queued || found->status == WorkTaskStatus::running) {
            m_retrying->seenStarting = true;
        } else if (m_retrying->seenStarting) {
            // Its start failed (the step says why) or the step ended: Retry is offered again.
            m_retrying.reset();
        }
    }
    using Retry = SessionDetailHeader::Retry;
    // A Retry at work comes before an offered one, since the step it runs may still look like one
    // that could be retried.
    if (m_retrying)
        m_header->setRetry(Retry::working);
    else
        m_header->setRetry(SessionDetailHeader::stoppedOnHost(*m_shown) && retryStep(*m_shown) ? Retry::offered
                                                                                              : Retry::none);
}

// The pointers are cleared at once although the widgets live until the event loop runs again:
// refreshDetail, refreshRetry and updateWidth take a null pointer to mean there is no detail.
void SessionsPanelView::dropDetail()
{
    if (m_detail) {
        m_detail->hide();
        m_detail->deleteLater();
    }
    m_detail = nullptr;
    m_header = nullptr;
    m_drawer = nullptr;
    m_streams = nullptr;
}

bool SessionsPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_columns && event->type() == QEvent::Resize)
        updateWidth();
    // The event is only observed and passed on, so the columns still handle their own resize.
    return QWidget::eventFilter(watched, event);
}

void SessionsPanelView::updateWidth()
{
    m_wide = wideDetail(m_columns->width());
    if (m_header)
        m_header->setCarriesScreenTitle(m_wide);
    // The pinned heading is sized by hand to the viewport's width, so it has to follow a resize as
    // well as a scroll.
    updatePinnedCap();
}

// Renames, deletions, status changes, retries and the drawer's actions leave through here, as the
// id of the case with the action.
void SessionsPanelView::runCommand(SessionCommand::Action action, const SessionGroup& group)
{
    // The outcome shows when the lists change; a failure on the status line.
    m_sessions.performSessionCommand(SessionCommand{group.id, std::move(action)});
}

void SessionsPanelView::beginRename(const SessionGroup& group)
{
    m_renameText = group.name;
    // A copy, since the shown case may change or go while the dialog is open; the rename still
    // goes to the case it was opened for.
    m_renaming = group;
    if (m_renameDialog) {
        // Cut off before it is closed: its finished signal would otherwise find it still current
        // and run cancelRename, which would clear the case just noted above.
        m_renameDialog->disconnect(this);
        m_renameDialog->close();
        m_renameDialog->deleteLater();
    }
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(kRenameTitle);
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(kRenameTitle, dialog);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    m_renameField = new QLineEdit(m_renameText, dialog);
    m_renameField->setPlaceholderText(kRenamePlaceholder);
    // textEdited reports typing and not setText, so setRenameText, which writes m_renameText
    // itself, does not come back through here.
    connect(m_renameField, &QLineEdit::textEdited, this, [this](const QString& text) { m_renameText = text; });
    column->addWidget(m_renameField);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(kCancel, QDialogButtonBox::RejectRole);
    QPushButton* rename = buttons->addButton(kRenameButton, QDialogButtonBox::AcceptRole);
    rename->setDefault(true);
    rename->setObjectName(QStringLiteral("rename"));
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SessionsPanelView::confirmRename);
    connect(buttons, &QDialogButtonBox::rejected, this, &SessionsPanelView::cancelRename);
    // Covers the ways of closing that use neither button, such as Escape. The comparison ignores a
    // dialog that has since been replaced by another.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (dialog == m_renameDialog)
            cancelRename();
    });
    column->addWidget(buttons);
    m_renameDialog = dialog;
    dialog->open();
    m_renameField->selectAll();
    m_renameField->setFocus();
}

void SessionsPanelView::setRenameText(QString text)
{
    m_renameText = std::move(text);
    if (m_renameField)
        m_renameField->setText(m_renameText);
}

void SessionsPanelView::confirmRename()
{
    // Without a rename under way no command is sent. The dialog is closed in either case, through
    // the same path as a cancel.
    if (m_renaming) {
        const SessionGroup group = *m_renaming;
        // As typed: the runtime trims, and keeps the name when nothing is left.
        runCommand(SessionCommandAction::Rename{m_renameText}, group);
    }
    cancelRename();
}

void SessionsPanelView::cancelRename()
{
    m_renaming.reset();
    if (m_renameDialog) {
        // The members are cleared and the signals cut before close(), because closing emits
        // finished, which would otherwise lead back into this method. The dialog deletes itself on
        // close, so the field pointer must not outlive it here.
        QPointer<QDialog> dialog = m_renameDialog;
        m_renameDialog = nullptr;
        m_renameField = nullptr;
        dialog->disconnect(this);
        dialog->close();
    }
}

void SessionsPanelView::beginDelete(const SessionGroup& group)
{
    m_deleting = group;
    if (m_deleteDialog) {
        // As with a rename, the earlier dialog is silenced first, so that closing it does not
        // cancel the deletion being asked for now.
        m_deleteDialog->disconnect(this);
        m_deleteDialog->close();
        m_deleteDialog->deleteLater();
    }
    // The message quotes a peer's name: shown as typed, never as markup.
    const ui::DestructiveConfirmation confirmation =
        ui::makeDestructiveConfirmation(this, kDeleteTitle, deleteMessage(group), kDeleteButton, kCancel);
    QMessageBox* dialog = confirmation.dialog;
    QPushButton* remove = confirmation.confirm;
    // The answer is taken from the button clicked, not from the result code: anything but the
    // confirming button, Escape included, counts as a cancel.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, remove] {
        if (dialog != m_deleteDialog)
            return;
        if (dialog->clickedButton() == remove)
            confirmDelete();
        else
            cancelDelete();
    });
    m_deleteDialog = dialog;
    dialog->open();
}

void SessionsPanelView::confirmDelete()
{
    if (m_deleting) {
        const SessionGroup group = *m_deleting;
        // Sent while m_deleting is still set; cancelDelete then clears it and closes the dialog,
        // which is already finished when this came from its own button.
        runCommand(SessionCommandAction::Delete{}, group);
    }
    cancelDelete();
}

void SessionsPanelView::cancelDelete()
{
    m_deleting.reset();
    if (m_deleteDialog) {
        // Same order as in cancelRename: the member is null and the signals are cut before the
        // dialog closes.
        QPointer<QMessageBox> dialog = m_deleteDialog;
        m_deleteDialog = nullptr;
        dialog->disconnect(this);
        dialog->close();
    }
}

void SessionsPanelView::setStatus(const SessionGroup& group, WorkSessionStatus status)
{
    runCommand(SessionCommandAction::SetStatus{status}, group);
}

void SessionsPanelView::beginMove(const SessionGroup& group, runtime::MoveDestination destination)
{
    // Copies the case, so the sheet works on the one it was opened for whatever is picked in the
    // roster later.
    MoveTarget target{group, std::move(destination)};
    if (m_moveSheet) {
        // One sheet per target; and a running move keeps its sheet whatever is asked next.
        if (m_moveSheet->model().running() || m_moveSheet->target().id() == target.id())
            return;
        MoveSessionSheet* old = m_moveSheet;
        // Cleared before the close, so that the old sheet no longer counts as the current one
        // while it goes away and m_moveSheet is free for the new one.
        m_moveSheet = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    m_moving = target;
    auto* sheet = new MoveSessionSheet(m_sessions, m_environment, target.group, target.destination, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet == m_moveSheet)
            closeMove();
    });
    m_moveSheet = sheet;
    sheet->open();
}

// Does nothing while a move is running: the sheet and its target stay until the model reports that
// it has stopped and this is called again. Otherwise both are cleared together, with the signals
// cut before close() so that finished does not call back.
void SessionsPanelView::closeMove()
{
    if (m_moveSheet && m_moveSheet->model().running())
        return;
    m_moving.reset();
    if (m_moveSheet) {
        QPointer<MoveSessionSheet> sheet = m_moveSheet;
        m_moveSheet = nullptr;
        sheet->disconnect(this);
        sheet->close();
    }
}

} // namespace quillmar::sessionviews

#include "moc_SessionsPanelView.cpp"
