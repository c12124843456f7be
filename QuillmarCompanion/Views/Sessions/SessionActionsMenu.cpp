/*
 * Builds the menu of actions on one case and the header that shows the case's name, activity,
 * place and time. Static functions first work out the menu's contents as plain Entry lists from
 * the group and the hosts; fill() then turns them into actions whose connections call the owner's
 * handlers, so nothing here changes the case itself. The header keeps its own copy of the group:
 * setGroup(), setRetry() and palette changes go through refresh(), which derives the shown texts,
 * colours and visibility again, while the timer renews only the time. Its button opens a menu
 * built at that moment from the group last handed over.
 */
#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/SessionTints.h"

#include "models/Coding/Text.h"
#include "models/Sessions/SessionPresentation.h"
#include "models/Sessions/WorkspaceLease.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::sessionviews {

namespace {

using Entry = SessionActionsMenu::Entry;

Entry divider()
{
    Entry entry;
    entry.kind = Entry::Kind::divider;
    return entry;
}

// Leaves the entry enabled and not destructive, with no status or destination. fill() reads those
// two optionals for the status and move choices, so entries of those kinds are made by
// statusChoice() and moveChoice(), which set them.
Entry choice(QString title, Entry::Choice kind)
{
    Entry entry;
    entry.title = std::move(title);
    entry.choice = kind;
    return entry;
}

Entry statusChoice(QString title, WorkSessionStatus status)
{
    Entry entry = choice(std::move(title), Entry::Choice::status);
    entry.status = status;
    return entry;
}

// A disabled entry still carries its destination, because fill() connects the action whether or
// not it can be pressed.
Entry moveChoice(QString title, runtime::MoveDestination destination, bool enabled)
{
    Entry entry = choice(std::move(title), Entry::Choice::move);
    entry.destination = std::move(destination);
    entry.enabled = enabled;
    return entry;
}

// Empty means the case has no session record, which entries() treats as neither paused nor
// archived.
std::optional<WorkSessionStatus> recordStatus(const SessionGroup& group)
{
    if (!group.manifest)
        return std::nullopt;
    return group.manifest->status;
}

// The letter spacing is in pixels, tighter for the larger style. It changes how wide the name
// runs, so fitTitle() measures with the label's own font after this one is set.
QFont titleFont(bool screenTitle)
{
    QFont font = ui::QMTypography::font(screenTitle ? ui::QMType::screenTitle : ui::QMType::workerName);
    font.setLetterSpacing(QFont::AbsoluteSpacing, screenTitle ? -0.4 : -0.2);
    return font;
}

} // namespace

QString SessionActionsMenu::currentHost(const SessionGroup& group)
{
    if (!group.manifest)
        return kLocalHost;
    return WorkspaceLease::fromVariables(group.manifest->id, group.manifest->metadata).host;
}

// A host passes only if all the conditions hold. The comparison with the current host is by name,
// so the host that already holds the case stays in the submenu but cannot be chosen.
bool SessionActionsMenu::hostEnabled(const runtime::VerifiedRuntimeHost& host, const QString& current)
{
    return host.ok && host.failures.isEmpty() && host.manifest.isWorkerReady() && host.name() != current;
}

// The status picks the middle entries: an active case gets "Pause" and "Archive", a paused one
// "Resume" and "Archive", an archived one only "Pause". An empty status equals no value, so a case
// without a record gets the same entries as an active one.
QList<Entry> SessionActionsMenu::entries(const SessionGroup& group)
{
    const std::optional<WorkSessionStatus> status = recordStatus(group);
    // "Move to…" has no choice of its own: fill() recognises it by its title and puts the submenu
    // in its place.
    QList<Entry> out = {choice(kRename, Entry::Choice::rename), choice(kMoveTo, Entry::Choice::none), divider()};
    if (status == WorkSessionStatus::paused)
        out.append(statusChoice(kResume, WorkSessionStatus::active));
    else
        out.append(statusChoice(kPause, WorkSessionStatus::paused));
    if (status != WorkSessionStatus::archived)
        out.append(statusChoice(kArchive, WorkSessionStatus::archived));
    out.append(divider());
    Entry remove = choice(kDelete, Entry::Choice::remove);
    remove.destructive = true;
    out.append(remove);
    return out;
}

// For a case held on host A with hosts A and B known, this gives "This computer", a divider, A
// disabled, and B enabled if it passes hostEnabled(). For a case on this computer with no hosts it
// gives only the disabled sentence that there are none.
QList<Entry> SessionActionsMenu::moveEntries(const SessionGroup& group,
                                             const QList<runtime::VerifiedRuntimeHost>& hosts)
{
    const QString current = currentHost(group);
    QList<Entry> out;
    if (current != kLocalHost) {
        out.append(moveChoice(kThisComputer, runtime::MoveDestination::mac(), true));
        out.append(divider());
    }
    for (const runtime::VerifiedRuntimeHost& host : hosts)
        out.append(moveChoice(host.name(), runtime::MoveDestination::host(host), hostEnabled(host, current)));
    if (hosts.isEmpty()) {
        Entry none = choice(kNoHosts, Entry::Choice::none);
        none.enabled = false;
        out.append(none);
    }
    return out;
}

SessionActionsMenu::SessionActionsMenu(SessionGroup group, QList<runtime::VerifiedRuntimeHost> hosts,
                                       SessionCaseHandlers handlers, QWidget* parent)
    : QMenu(parent), m_group(std::move(group)), m_handlers(std::move(handlers))
{
    // The submenu has to exist before the menu itself is filled, because fill() adds m_move where
    // it meets the "Move to…" entry.
    m_move = new QMenu(kMoveTo, this);
    fill(m_move, moveEntries(m_group, hosts));
    // startingBox is asked once, here, so the entry reflects the moment the menu is built. Without
    // a handler to cancel with, the entry is left out. It is added ahead of fill() so that it
    // comes first, with a separator after it.
    if (m_handlers.startingBox && m_handlers.startingBox() && m_handlers.onCancelLaunch) {
        QAction* cancel = addAction(kCancelLaunch);
        // The title is stored as data as in fill(), so that action() finds this entry too.
        cancel->setData(kCancelLaunch);
        connect(cancel, &QAction::triggered, this, [this] {
            if (m_handlers.onCancelLaunch)
                m_handlers.onCancelLaunch();
        });
        addSeparator();
    }
    fill(this, entries(m_group));
}

// Serves both the menu and its submenu. The lambdas look up their handler when triggered, and an
// unset handler makes the action do nothing.
void SessionActionsMenu::fill(QMenu* menu, const QList<Entry>& entries)
{
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::divider) {
            menu->addSeparator();
            continue;
        }
        // Only the top menu swaps this title for the submenu; an entry with the same title in the
        // submenu is added as an ordinary action.
        if (menu == this && entry.title == kMoveTo) {
            addMenu(m_move);
            continue;
        }
        // Host names come from the hosts: an ampersand stays a character, never a mnemonic.
        QString shown = entry.title;
        // A host named "R&D" is shown from the text "R&&D", which Qt draws as "R&D"; a single
        // ampersand would vanish and underline the D.
        if (entry.choice == Entry::Choice::move && entry.destination && entry.destination->targetHost())
            shown.replace(u'&', QStringLiteral("&&"));
        QAction* action = menu->addAction(shown);
        action->setEnabled(entry.enabled);
        // The data keeps the title as it was before ampersands were doubled, and action() searches
        // by it.
        action->setData(entry.title);
        if (entry.destructive)
            action->setProperty("destructive", true);
        switch (entry.choice) {
        case Entry::Choice::none:
            break;
        case Entry::Choice::rename:
            connect(action, &QAction::triggered, this, [this] {
                if (m_handlers.onRename)
                    m_handlers.onRename();
            });
            break;
        case Entry::Choice::remove:
            connect(action, &QAction::triggered, this, [this] {
                if (m_handlers.onDelete)
                    m_handlers.onDelete();
            });
            break;
        case Entry::Choice::status:
            // The status is copied into the lambda, since the entry list is gone by the time the
            // action is triggered. The dereference relies on the entry coming from statusChoice().
            connect(action, &QAction::triggered, this, [this, status = *entry.status] {
                if (m_handlers.onStatus)
                    m_handlers.onStatus(status);
            });
            break;
        case Entry::Choice::move:
            // Copied for the same reason as the status; moveChoice() guarantees that the
            // destination is set.
            connect(action, &QAction::triggered, this, [this, destination = *entry.destination] {
                if (m_handlers.onMove)
                    m_handlers.onMove(destination);
            });
            break;
        }
    }
}

// Compares the stored data, not the visible text, so a host is looked up by its plain name. The
// menu's own actions are searched before the submenu's, and the first match is returned.
QAction* SessionActionsMenu::action(const QString& title) const
{
    for (const QMenu* menu : {static_cast<const QMenu*>(this), static_cast<const QMenu*>(m_move)})
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->data().toString() == title)
                return action;
    return nullptr;
}

SessionDetailHeader::SessionDetailHeader(ui::QMEnvironment& environment, SessionGroup group, bool carriesScreenTitle,
                                         std::function<QList<runtime::VerifiedRuntimeHost>()> hosts,
                                         SessionCaseHandlers handlers, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_group(std::move(group)), m_screenTitle(carriesScreenTitle),
      m_hosts(std::move(hosts)), m_handlers(std::move(handlers))
{
    m_title = new ui::TokenLabel(QString(), titleFont(m_screenTitle), ui::QMColor::ink, this);
    // Ignoring the width hint keeps a long name from widening the header; the name is wrapped to
    // whatever width the row leaves, and fitTitle() sets the height.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_title->setAccessibleName(m_group.name);

    m_actions = new QToolButton(this);
    m_actions->setAutoRaise(true);
    m_actions->setPopupMode(QToolButton::InstantPopup);
    m_actions->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_actions->setFocusPolicy(Qt::StrongFocus);
    m_actions->setAccessibleName(kActionsName);
    m_actions->setToolTip(kActionsName);
    m_actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The menu is built as it opens, so it follows the case's status and the hosts.
    auto* placeholder = new QMenu(m_actions);
    connect(placeholder, &QMenu::aboutToShow, this, [this, placeholder] {
        // Clearing the placeholder does not delete the earlier actions: they belong to the
        // SessionActionsMenu that made them, and the placeholder only shows them. That menu
        // therefore has to live as long as its actions are on show, which buildMenu() sees to by
        // making it a child of the header.
        placeholder->clear();
        SessionActionsMenu* built = buildMenu();
        for (QAction* action : built->actions())
            placeholder->addAction(action);
    });
    m_actions->setMenu(placeholder);
    m_actions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    // The title takes the spare width. Both widgets are aligned to the top, so the button stays
    // level with the first line when the name needs two.
    titleRow->addWidget(m_title, 1, Qt::AlignTop);
    titleRow->addWidget(m_actions, 0, Qt::AlignTop);

    m_activityMark = new QLabel(this);
    m_activity = new ui::TokenLabel(QString(), PaneFonts::caption(), ui::QMColor::ink, this);
    m_solution = new ui::ElidedLabel(QString(), PaneFonts::caption(), &ui::QMColor::inkTertiary, this);
    m_solution->setElideMode(Qt::ElideMiddle);
    m_solution->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_time = new ui::ElidedLabel(QString(), PaneFonts::caption(), &ui::QMColor::inkTertiary, this);
    m_time->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    auto* activity = new QHBoxLayout;
    activity->setContentsMargins(0, 0, 0, 0);
    activity->setSpacing(4);
    activity->addWidget(m_activityMark);
    activity->addWidget(m_activity);
    statusRow->addLayout(activity);
    // Both labels ignore their width hints, so the stretch factors divide what the activity and
    // the Retry leave: of 300 pixels, about 200 go to the solution and 100 to the time. Text that
    // does not fit is elided.
    statusRow->addWidget(m_solution, 2);
    statusRow->addWidget(m_time, 1);
    m_retryButton = new QPushButton(kRetry, this);
    m_retryButton->setFont(PaneFonts::caption());
    m_retryButton->setFocusPolicy(Qt::StrongFocus);
    m_retryButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_retryButton->hide();
    connect(m_retryButton, &QPushButton::clicked, this, [this] {
        // The state is checked again at the click, so a Retry that is already working is not
        // started twice.
        if (m_retry == Retry::offered && m_handlers.onRetry)
            m_handlers.onRetry();
    });
    statusRow->addWidget(m_retryButton, 0, Qt::AlignVCenter);
    m_retryLine = new ui::TokenLabel(QString(), PaneFonts::caption(), ui::QMColor::inkSecondary, this);
    m_retryLine->setWordWrap(true);
    // The pressed Retry hands its focus to the sentence, which a screen reader then reads.
    m_retryLine->setFocusPolicy(Qt::StrongFocus);
    m_retryLine->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addLayout(titleRow);
    column->addLayout(statusRow);
    column->addWidget(m_retryLine);
    // Uses the roster row's interval and its wording function, so the header and the list tell the
    // time alike.
    m_timeTick.setInterval(SessionRosterRow::kTimeTickMs);
    connect(&m_timeTick, &QTimer::timeout, this, &SessionDetailHeader::refreshTime);
    m_timeTick.start();
    // Comes last because refresh() touches the widgets created above.
    refresh();
}

// Sets the label only when the wording has changed, so most ticks cost no repaint.
void SessionDetailHeader::refreshTime()
{
    const QString shown = SessionRosterRow::activityTime(m_group.lastActivityAt, m_environment.clock());
    if (shown != m_time->text())
        m_time->setText(shown);
}

SessionActionsMenu* SessionDetailHeader::buildMenu()
{
    // One menu at a time: the last one built goes with the next.
    for (SessionActionsMenu* old : findChildren<SessionActionsMenu*>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    // The hosts are asked for at each build. Without a host function the list is empty, and the
    // submenu then says that there are no hosts.
    return new SessionActionsMenu(m_group, m_hosts ? m_hosts() : QList<runtime::VerifiedRuntimeHost>{}, m_handlers,
                                  this);
}

// The Retry state is left as it was: refresh() hides the button while the new group is not stopped
// on its host, and shows it again if a later group is, unless setRetry() has changed the state
// meanwhile.
void SessionDetailHeader::setGroup(SessionGroup group)
{
    m_group = std::move(group);
    refresh();
}

// The check for no workers is needed because all_of is true for an empty list, which would make a
// case without workers count as stopped. One worker offline and one in error count as stopped; one
// offline and one in any other status do not.
bool SessionDetailHeader::stoppedOnHost(const SessionGroup& group)
{
    return SessionActionsMenu::currentHost(group) != SessionActionsMenu::kLocalHost && !group.workers.isEmpty()
           && std::all_of(group.workers.cbegin(), group.workers.cend(), [](const Worker& worker) {
                  return (worker.status == WorkerStatus::offline || worker.status == WorkerStatus::error)
                         && !worker.isFinished();
              });
}

// Narrower than stoppedOnHost(): a single worker in error is enough to make this false, and the
// case then shows its own activity while still being able to offer the Retry.
bool SessionDetailHeader::cutOffOnHost(const SessionGroup& group)
{
    return stoppedOnHost(group) && std::all_of(group.workers.cbegin(), group.workers.cend(), [](const Worker& worker) {
               return worker.status == WorkerStatus::offline;
           });
}

SessionActivity SessionDetailHeader::shownActivity(const SessionGroup& group)
{
    return cutOffOnHost(group) ? SessionActivity::ended : group.activity();
}

QString SessionDetailHeader::retryingLine(const QString& host)
{
    return u"Starting its worker on " + text::withVisibleMarks(host) + u" again\u2026";
}

// Moving to or from working also moves the keyboard focus, which refresh() does when the button or
// the sentence holds it.
void SessionDetailHeader::setRetry(Retry retry)
{
    if (retry == m_retry)
        return;
    m_retry = retry;
    refresh();
}

void SessionDetailHeader::setCarriesScreenTitle(bool carries)
{
    if (carries == m_screenTitle)
        return;
    m_screenTitle = carries;
    // The new font wraps the name differently, so the title is fitted again; nothing else depends
    // on the style.
    m_title->setFont(titleFont(carries));
    fitTitle();
}

void SessionDetailHeader::refresh()
{
    // The accessible name is the whole name, while the visible text is wrapped and limited to
    // kTitleLines lines.
    m_title->setAccessibleName(m_group.name);
    m_actions->setEnabled(m_group.manifest.has_value());
    // The pixmap holds a colour already resolved for the current palette, so it has to be made
    // again when the palette changes; changeEvent() calls refresh() for that.
    m_actions->setIcon(QIcon(ui::QMSymbols::pixmap(QStringLiteral("ellipsis.circle"),
                                                   ui::QMColor::inkSecondary.resolve(), 18,
                                                   devicePixelRatioF())));
    // The solution, and where the case runs when that is not this computer; a case there whose
    // workers have all ended runs nowhere, whatever its steps say, and reads as ended.
    QStringList facts;
    if (m_group.solutionID)
        facts.append(*m_group.solutionID);
    const QString host = SessionActionsMenu::currentHost(m_group);
    const bool cutOff = cutOffOnHost(m_group);
    const SessionActivity activity = shownActivity(m_group);
    const QColor tint = ui::SessionTints::tint(activity).resolve();
    m_activityMark->setPixmap(ui::QMSymbols::pixmap(SessionPresentation::symbol(activity), tint, 11,
                                                    devicePixelRatioF()));
    m_activity->setColour(ui::SessionTints::tint(activity));
    // The cut-off sentence already names the host, so "runs on" is added only in the other branch.
    if (cutOff) {
        m_activity->setText(u"Cut off from " + text::withVisibleMarks(host)
                            + u" \u2014 its worker there no longer reaches this computer");
    } else {
        m_activity->setText(SessionPresentation::label(activity));
        if (host != SessionActionsMenu::kLocalHost)
            facts.append(u"runs on " + text::withVisibleMarks(host));
    }
    m_solution->setVisible(!facts.isEmpty());
    // A solution "S1" on host "box" reads "· S1 · runs on box"; the leading dot separates it from
    // the activity.
    m_solution->setText(facts.isEmpty() ? QString() : QStringLiteral("\u00B7 ") + facts.join(u" \u00B7 "));
    // The Retry of a case stopped on its host; pressed, it stays in place, turned off, with
    // what it does said beneath, until the worker is back or its start failed.
    const bool retrying = m_retry != Retry::none && stoppedOnHost(m_group);
    // Has to be read before the widgets change below, because Qt takes the focus away from a
    // widget that is hidden or disabled.
    const bool keepsFocus = m_retryButton->hasFocus() || m_retryLine->hasFocus();
    m_retryButton->setVisible(retrying);
    m_retryButton->setEnabled(retrying && m_retry == Retry::offered);
    m_retryButton->setToolTip(retrying ? u"Start its worker on " + text::withVisibleMarks(host) + u" again" : QString());
    m_retryLine->setVisible(retrying && m_retry == Retry::working);
    m_retryLine->setText(retrying && m_retry == Retry::working ? retryingLine(host) : QString());
    // The focus stays with what the Retry became: the sentence while it works, the button
    // when it is offered again, the case's actions once its worker is back; never the next
    // control along, which is the pane's close button.
    if (keepsFocus) {
        if (m_retryButton->isVisible() && m_retryButton->isEnabled())
            m_retryButton->setFocus(Qt::OtherFocusReason);
        else if (m_retryLine->isVisible())
            m_retryLine->setFocus(Qt::OtherFocusReason);
        else if (m_actions->isEnabled())
            m_actions->setFocus(Qt::OtherFocusReason);
    }
    refreshTime();
    fitTitle();
}

// Wraps the name to the label's present width and fixes the height to match: with a line spacing
// of 20, two lines give 42 pixels. An empty name still gets the height of one line, so the row
// does not collapse.
void SessionDetailHeader::fitTitle()
{
    // The width can be 0 before the first layout; wrapping needs at least one pixel.
    const int width = std::max(1, m_title->width());
    const QStringList lines = ui::wrappedLines(m_group.name, m_title->font(), width, kTitleLines);
    m_title->setText(lines.join(u'\n'));
    m_title->setFixedHeight(QFontMetrics(m_title->font()).lineSpacing() * int(std::max<qsizetype>(1, lines.size())) +
                            2);
}

void SessionDetailHeader::resizeEvent(QResizeEvent* event)
{
    // Changing the height here can cause another layout pass, but the wrapping depends only on the
    // width, so a pass at the same width gives the same height and it settles.
    QWidget::resizeEvent(event);
    fitTitle();
}

void SessionDetailHeader::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        refresh();
}

} // namespace quillmar::sessionviews

#include "moc_SessionActionsMenu.cpp"
