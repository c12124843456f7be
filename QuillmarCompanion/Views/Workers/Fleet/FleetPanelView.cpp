/*
 * Shows the fleet as a sorted roster beside one worker's header, conversation and details, and
 * turns presses into actions on the fleet surface. Surface signals and picks lead to a single
 * redraw, which reads the workers and pending requests, settles the row order, chooses the worker
 * shown and then either updates that worker's panes or replaces them. The panes are kept while the
 * same worker is shown, so a change to another worker does not disturb them. Deletion runs apart
 * from this: a worker is remembered, a dialog opens without blocking, and its result confirms or
 * cancels. The ordering and choosing rules are static functions that work on their arguments
 * alone.
 */
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"


#include "QuillmarCompanion/Views/Workers/Detail/WorkerActionHeader.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerDetailPane.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::workerviews {

namespace {

// A name as the roster orders it: lower-cased. Lower-casing every worker's name at every change
// of the roster costs more than the rest of its ordering, so the last few hundred are kept.
QString orderName(const QString& name)
{
    // Shared by every fleet view and without a lock, which holds only on the main thread.
    // Allocated and not deleted, so no destructor runs for it at exit.
    static auto* const lowered = new QHash<QString, QString>;
    constexpr qsizetype kKeptNames = 512;
    if (const auto known = lowered->constFind(name); known != lowered->cend())
        return *known;
    // At 512 names the whole cache is emptied rather than one entry dropped. The cost is
    // lower-casing the current names once more; the order does not change.
    if (lowered->size() >= kKeptNames)
        lowered->clear();
    QString lower = name.toLower();
    lowered->insert(name, lower);
    return lower;
}

// A centred column: a symbol, a title and, when given, a description.
QWidget* unavailableView(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
{
    // Equal stretches at the top and bottom keep the block in the middle. The constructor relies
    // on the bottom one being the last item when it adds the start button.
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(WorkerSymbol::inColumn(symbol, 40, ui::QMColor::inkSecondary, 48, view), 0, Qt::AlignHCenter);
    auto* heading = new ui::TokenLabel(title, WorkerFonts::largeTitleBold(), ui::QMColor::ink, view);
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    if (!description.isEmpty()) {
        auto* text = new ui::TokenLabel(description, WorkerFonts::body(), ui::QMColor::inkSecondary, view);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        // Across the column, so the wrapped text is given the height of all its lines.
        column->addWidget(text);
    }
    column->addStretch(1);
    return view;
}

} // namespace

QString FleetPanelView::summaryLine(qsizetype workers, int devices)
{
    // Each count picks its own plural, so 1 and 0 give "1 worker" with "0 devices connected".
    return QString::number(workers) + (workers == 1 ? QStringLiteral(" worker") : QStringLiteral(" workers")) +
           u" \u00B7 " + QString::number(devices) +
           (devices == 1 ? QStringLiteral(" device connected") : QStringLiteral(" devices connected"));
}

int FleetPanelView::orderKey(const Worker& worker, const QList<ApprovalRequest>& pending)
{
    // A pending request outranks any status: an offline worker with one gets 0, not 6. The redraw
    // also reads 0 as the mark for "awaits approval", so no status may return it.
    for (const ApprovalRequest& request : pending)
        if (request.workerID == worker.id)
            return 0;
    switch (worker.status) {
    case WorkerStatus::waitingApproval:
    case WorkerStatus::waitingClarification:
        return 1;
    case WorkerStatus::error:
        return 2;
    case WorkerStatus::working:
    case WorkerStatus::searching:
    case WorkerStatus::deploying:
    case WorkerStatus::reviewing:
        return 3;
    case WorkerStatus::paused:
        return 4;
    case WorkerStatus::idle:
        return 5;
    case WorkerStatus::offline:
        return 6;
    }
    // Reached only by a value outside the listed statuses, which sorts with the offline workers.
    return 6;
}

QList<Worker> FleetPanelView::roster(const QList<Worker>& workers, const QList<ApprovalRequest>& pending)
{
    // Key and lowered name are worked out once per worker here, not again in each comparison of
    // the sort.
    struct Keyed {
        int key;
        QString name;
        Worker worker;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(workers.size()));
    for (const Worker& worker : workers)
        keyed.push_back({orderKey(worker, pending), orderName(worker.name), worker});
    // Idle "Zoe" and "amy" compare as "zoe" and "amy", so amy comes first; a "Zoe" in error has
    // key 2 against 5 and goes above both. Stable, so full ties stay in the order they came in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.name < b.name;
    });
    QList<Worker> out;
    out.reserve(workers.size());
    // Moved out, since the keyed list is not used again.
    for (Keyed& entry : keyed)
        out.append(std::move(entry.worker));
    return out;
}

QList<Worker> FleetPanelView::keptOrder(const QList<Worker>& before, const QList<Worker>& now)
{
    // The order comes from the old list but the values from the new one, so a held row still shows
    // fresh data. With before A, B, C and now C, D, A, the first loop gives A, C (B is gone) and
    // the second adds D.
    QList<Worker> out;
    out.reserve(now.size());
    for (const Worker& kept : before) {
        const auto fresh = std::find_if(now.cbegin(), now.cend(), [&kept](const Worker& w) { return w.id == kept.id; });
        if (fresh != now.cend())
            out.append(*fresh);
    }
    for (const Worker& worker : now) {
        // Checked against what has been placed, so a worker from the old order is not added a
        // second time.
        const bool placed = std::any_of(out.cbegin(), out.cend(), [&worker](const Worker& w) { return w.id == worker.id; });
        if (!placed)
            out.append(worker);
    }
    return out;
}

std::optional<Worker> FleetPanelView::selectedWorker(const QList<Worker>& roster,
                                                      const std::optional<WorkerID>& selection)
{
    // A picked id that is no longer listed is not an error: it falls through to the first row.
    if (selection)
        for (const Worker& worker : roster)
            if (worker.id == *selection)
                return worker;
    if (roster.isEmpty())
        return std::nullopt;
    return roster.first();
}

std::optional<WorkerID> FleetPanelView::jumpTarget(const QList<ApprovalRequest>& pending, const QList<Worker>& workers)
{
    // The order of the requests decides, not that of the workers. A request whose worker is not
    // listed is skipped, so the jump does not land on a missing row.
    for (const ApprovalRequest& request : pending)
        for (const Worker& worker : workers)
            if (worker.id == request.workerID)
                return request.workerID;
    return std::nullopt;
}

QString FleetPanelView::deleteButtonText(const QString& name)
{
    // Put on one line before it is measured, so the limit applies to the text the button shows.
    const QString line = ui::oneLine(name);
    if (line.size() <= kDeleteNameLength)
        return u"Delete " + line;
    // Counted in UTF-16 units. A line of 45 keeps its first 40 and gains the ellipsis; if the 40th
    // unit opens a surrogate pair, 39 are kept.
    qsizetype cut = kDeleteNameLength;
    // Never inside a surrogate pair.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return u"Delete " + line.left(cut) + u"\u2026";
}

QString FleetPanelView::deleteMessage(const QString& name)
{
    return u"This stops and removes " + name + u" from the fleet. Its audit history is kept.";
}

QString FleetPanelView::chooserStartFolder()
{
    const QString desktop = QDir::home().filePath(QStringLiteral("Desktop"));
    // The folder must exist as a directory; a plain file of that name also leads to the home
    // folder.
    return QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
}

std::optional<QString> FleetPanelView::chooseFolder(QWidget* parent)
{
    QFileDialog dialog(parent, kChooserMessage, chooserStartFolder());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Takes effect together with the Directory mode set next; both are needed for a chooser that
    // lists folders alone.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setLabelText(QFileDialog::Accept, kChooserConfirm);
    // exec() runs its own event loop, so redraws of the panel can happen while the chooser is
    // open.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

FleetPanelView::FleetPanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_fleet(&setup.runtime.open(this)),
      m_environment(setup.environment), m_defaults(setup.defaults),
      m_selection(std::move(setup.selection)),
      m_chooseFolder(setup.chooseFolder ? std::move(setup.chooseFolder) : FolderChooser(&FleetPanelView::chooseFolder)),
      m_startWorker(std::move(setup.startWorker)), m_openAgentKeys(std::move(setup.openAgentKeys))
{
    // Filled in once here, so later code can call the starter without testing for an empty one.
    if (!m_startWorker) {
        m_startWorker = [this](WorkerStart start) {
            m_fleet->startWorkerInFolder(std::move(start.name), std::move(start.role), start.provider,
                                         std::move(start.folder));
        };
    }
    m_capsule = new ApprovalsCapsule;
    connect(m_capsule, &QAbstractButton::clicked, this, &FleetPanelView::jumpToApproval);
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addWidget(m_capsule);

    m_body = new QStackedWidget;
    m_empty = unavailableView(QStringLiteral("person.3.sequence.fill"), kNoWorkersTitle, kNoWorkersText, m_body);
    // Made a child of the empty state, and shown only with it; it joins the column below.
    m_start = new QPushButton(kStartButton, m_empty);
    m_start->setDefault(true);
    m_start->setIcon(QIcon(ui::QMSymbols::pixmap(QStringLiteral("play.circle"), ui::QMColor::ink.resolve(), 16)));
    connect(m_start, &QPushButton::clicked, this, &FleetPanelView::startClaudeWorker);
    // The last item is the bottom stretch, so the button goes in just before it. The items are
    // stretch, symbol, title, text, stretch: count is 5, the button lands at 4 and the stretch
    // moves to 5.
    if (auto* column = qobject_cast<QVBoxLayout*>(m_empty->layout()))
        column->insertWidget(column->count() - 1, m_start, 0, Qt::AlignHCenter);
    m_body->addWidget(m_empty);

    m_roster = new RosterList(m_environment);
    connect(m_roster, &RosterList::picked, this, [this](const WorkerID& worker) {
        // Written before the redraw, which reads the pick back through the binding. The surface
        // signals connected below do not report a pick, so the redraw is called directly.
        m_selection.set(worker);
        refresh();
    });
    connect(m_roster, &RosterList::deleteRequested, this, &FleetPanelView::requestDelete);
    m_workerSide = new QStackedWidget;
    m_noSelection = unavailableView(QStringLiteral("person.crop.circle"), kSelectWorker, QString(), m_workerSide);
    m_workerSide->addWidget(m_noSelection);
    m_columns = new ui::PanelColumns(m_defaults, kPanelKey, ui::PanelWidths::ColumnWidths{320, 200, 360}, m_roster,
                                     m_workerSide);
    m_body->addWidget(m_columns);

    m_inspector = new QStackedWidget;
    m_inspectorEmpty = new ui::TokenLabel(kNoWorkerSelected, WorkerFonts::caption(), ui::QMColor::inkTertiary(), m_inspector);
    m_inspectorEmpty->setAlignment(Qt::AlignCenter);
    m_inspector->addWidget(m_inspectorEmpty);

    ui::PanelScaffold::Setup frame;
    frame.title = QStringLiteral("Fleet");
    // A placeholder; the redraw at the end of the constructor puts in the real counts.
    frame.subline = summaryLine(0, 0);
    frame.inspectorTitle = QStringLiteral("Worker");
    frame.layout = ui::PanelLayout::fill;
    frame.panelKey = kPanelKey;
    frame.content = m_body;
    frame.actions = actions;
    frame.inspector = m_inspector;
    frame.chrome = setup.chrome;
    m_scaffold = new ui::PanelScaffold(m_environment, m_defaults, std::move(frame), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);

    // The events too: a worker in error shows what its newest one says.
    for (auto signal : {&runtime::FleetSurface::workersChanged, &runtime::FleetSurface::pendingApprovalsChanged,
                        &runtime::FleetSurface::connectedDeviceCountChanged, &runtime::FleetSurface::recentEventsChanged})
        connect(m_fleet, signal, this, &FleetPanelView::refresh);
    // Lets this view see the pointer leave the roster, the moment at which a held row order may be
    // given up.
    m_roster->installEventFilter(this);
    // An action taken here that failed is told here, not only on the status line.
    connect(m_fleet, &runtime::FleetSurface::actionFailed, m_scaffold, &ui::PanelScaffold::showFailure);
    // Must come last: it uses the scaffold, the capsule, the roster and both stacks made above.
    refresh();
}

bool FleetPanelView::eventFilter(QObject* watched, QEvent* event)
{
    // Queued, so the rows are replaced after the Leave event has been dealt with and not from
    // inside its delivery. The event itself is passed on as usual.
    if (watched == m_roster && event->type() == QEvent::Leave)
        QMetaObject::invokeMethod(this, &FleetPanelView::refresh, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

FleetPanelView::~FleetPanelView()
{
    // Cuts the dialog off before the members go, so a late finish does not run a handler that uses
    // them.
    if (m_dialog)
        m_dialog->disconnect(this);
}

void FleetPanelView::refresh()
{
    const QList<Worker>& workers = m_fleet->workers();
    const QList<ApprovalRequest> pending = m_fleet->pendingApprovals();

    if (ui::TokenLabel* subline = m_scaffold->sublineLabel())
        subline->setText(summaryLine(workers.size(), m_fleet->connectedDeviceCount()));
    // The count is set only while there are requests, so the capsule is not given a zero.
    m_capsule->setVisible(!pending.isEmpty());
    if (!pending.isEmpty())
        m_capsule->setCount(pending.size());

    // Sorted even when the old order is then held, because workers new to the list are appended in
    // this order.
    QList<Worker> ordered = roster(workers, pending);
    // Under the pointer the rows keep their places (a row moving away as it is clicked picks
    // another worker); the order catches up when the pointer leaves the roster.
    if (m_roster->underMouse() && !m_shownRoster.isEmpty())
        ordered = keptOrder(m_shownRoster, ordered);
    m_shownRoster = std::move(ordered);
    // Without a pick the worker shown stays while it is listed: a decision that moves it down
    // the roster does not switch the pane to another worker.
    std::optional<WorkerID> shownBefore = m_selection.get();
    if (!shownBefore && m_shown)
        shownBefore = m_shown->id;
    // Settled before the entries are made, as each entry's selected flag compares with it. It is a
    // copy of the worker, refreshed here on every redraw.
    m_shown = selectedWorker(m_shownRoster, shownBefore);
    m_body->setCurrentWidget(workers.isEmpty() ? m_empty : static_cast<QWidget*>(m_columns));

    QList<RosterEntry> entries;
    entries.reserve(m_shownRoster.size());
    // Read once for all rows; workerTrouble picks out each worker's own events by id.
    const QList<WorkerEvent>& recent = m_fleet->recentEvents();
    const QString localEngine = m_fleet->localEngineName();
    for (const Worker& worker : std::as_const(m_shownRoster))
        entries.append({worker, orderKey(worker, pending) == 0, m_shown && m_shown->id == worker.id,
                        workerTrouble(worker, recent), localEngine});
    m_roster->setEntries(std::move(entries), m_selectionMove);

    // Happens only with an empty roster, since otherwise the first row is the fallback.
    if (!m_shown) {
        dropWorkerColumn();
        return;
    }
    QList<ApprovalRequest> approvals;
    for (const ApprovalRequest& request : pending)
        if (request.workerID == m_shown->id)
            approvals.append(request);
    // The header stands for the whole column: it is null when nothing is built, and its worker
    // tells whom the panes were made for. New panes start with the current worker and approvals,
    // so the updates below are skipped for them.
    if (!m_header || m_header->worker().id != m_shown->id) {
        dropWorkerColumn();
        buildWorkerColumn(*m_shown, approvals);
        return;
    }
    // Set before the comparison below, because a request can arrive or be settled while the
    // worker's own value stays equal.
    m_header->setApprovals(approvals);
    // Another worker's change leaves the shown worker's column as it is.
    if (m_header->worker() == *m_shown)
        return;
    // The header's worker is what the next redraw compares with, so all three panes are updated
    // together; leaving one out would keep it stale until the worker changes again.
    m_header->setWorker(*m_shown);
    m_conversation->setWorkers({*m_shown});
    m_detail->setWorker(*m_shown);
}

void FleetPanelView::buildWorkerColumn(const Worker& worker, const QList<ApprovalRequest>& approvals)
{
    // Expects dropWorkerColumn() to have run: the member pointers are overwritten here without
    // releasing what they pointed to.
    m_workerColumn = new QWidget(m_workerSide);
    auto* column = new QVBoxLayout(m_workerColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new WorkerActionHeader(*m_fleet, m_environment, worker, approvals, m_workerColumn);
    column->addWidget(m_header);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, m_workerColumn));
    // The target can be constant because another worker gets a new pane. The draft is read from
    // and written to this view, so typed text outlives the pane and appears in the next one.
    m_conversation = new ConversationPane(
        ConversationPane::Setup{
            .runtime = *m_fleet,
            .environment = m_environment,
            .workers = {worker},
            .target = Binding<std::optional<WorkerID>>::constant(worker.id),
            .draft = {[this] { return m_draft; }, [this](QString text) { m_draft = std::move(text); }},
            .emptyMessage = ConversationPane::kFleetEmptyMessage,
            .openAgentKeys = m_openAgentKeys,
        },
        m_workerColumn);
    column->addWidget(m_conversation, 1);
    m_workerSide->addWidget(m_workerColumn);
    m_workerSide->setCurrentWidget(m_workerColumn);

    // Lives in the inspector's stack and not in the worker column, which is why it is dropped
    // separately.
    m_detail = new WorkerDetailPane(*m_fleet, m_environment, worker, m_inspector);
    if (m_openAgentKeys)
        m_detail->setOpenAgentKeys(m_openAgentKeys);
    m_inspector->addWidget(m_detail);
    m_inspector->setCurrentWidget(m_detail);
}

void FleetPanelView::dropWorkerColumn()
{
    // Later, not at once: the press that led here may be inside one of them.
    for (QWidget* old : {m_workerColumn, static_cast<QWidget*>(m_detail)}) {
        // Both are null before the first worker is shown and after an earlier drop, so repeated
        // calls do no harm.
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    // Header and conversation are children of the column and are deleted with it; their pointers
    // are cleared too, so the next redraw builds anew instead of updating widgets about to go.
    m_workerColumn = nullptr;
    m_header = nullptr;
    m_conversation = nullptr;
    m_detail = nullptr;
    // The placeholders come forward even when a new column follows; building one then switches
    // both stacks to it.
    m_workerSide->setCurrentWidget(m_noSelection);
    m_inspector->setCurrentWidget(m_inspectorEmpty);
}

void FleetPanelView::jumpToApproval()
{
    // Worked out again at the press, as the requests may have changed since the capsule was drawn.
    const std::optional<WorkerID> target =
        jumpTarget(m_fleet->pendingApprovals(), m_fleet->workers());
    if (!target)
        return;
    // The pick moves with the settling spring (no overshoot).
    m_selectionMove = ui::QMMotion::settle();
    // The spring and the pick are both set before the redraw because it reads both.
    m_selection.set(*target);
    refresh();
    // The redraw has handed the spring to the roster by now; left set, it would also be used for
    // later, ordinary selection changes.
    m_selectionMove.reset();
}

void FleetPanelView::requestDelete(const Worker& worker)
{
    // One confirmation at a time. The earlier dialog is disconnected before it is closed, so its
    // finish does not count as an answer.
    if (m_dialog) {
        m_dialog->disconnect(this);
        m_dialog->close();
        m_dialog->deleteLater();
    }
    // A copy, so the question stands even if the roster changes or the worker passed in goes away
    // while the dialog is open.
    m_workerToDelete = worker;
    // The message quotes a peer's name: shown as typed, never as markup.
    const ui::DestructiveConfirmation confirmation =
        ui::makeDestructiveConfirmation(this, kDeleteTitle, deleteMessage(worker.name), deleteButtonText(worker.name));
    QMessageBox* dialog = confirmation.dialog;
    QPushButton* remove = confirmation.confirm;
    connect(dialog, &QMessageBox::finished, this, [this, dialog, remove] {
        // An answer counts only from the current dialog, not from one replaced since.
        if (dialog != m_dialog)
            return;
        // Cleared first, so the confirm or cancel below finds no dialog to close a second time.
        m_dialog = nullptr;
        // Anything but the destructive button, including dismissal, cancels.
        if (dialog->clickedButton() == remove)
            confirmDelete();
        else
            cancelDelete();
    });
    m_dialog = dialog;
    // Returns at once; the answer arrives through the handler above, so the handler and m_dialog
    // are set before this.
    dialog->open();
}

void FleetPanelView::confirmDelete()
{
    // With nothing awaiting confirmation, as on a second call, nothing is removed.
    if (!m_workerToDelete)
        return;
    // Taken out before the reset below, which destroys the remembered worker.
    const WorkerID id = m_workerToDelete->id;
    // Only a pick of this very worker is cleared. The redraw then keeps showing it while the
    // surface still lists it, and moves to the first row once it is gone.
    if (m_selection.get() == std::optional<WorkerID>(id))
        m_selection.set(std::nullopt);
    m_workerToDelete.reset();
    if (m_dialog) {
        QPointer<QMessageBox> dialog = m_dialog;
        m_dialog = nullptr;
        // For a direct call while the dialog is open: without the disconnect, closing it would
        // raise its finish handler. When the handler itself led here, m_dialog is already null and
        // this block is skipped.
        dialog->disconnect(this);
        dialog->close();
    }
    m_fleet->removeWorker(id);
    refresh();
}

void FleetPanelView::cancelDelete()
{
    // The surface is not touched. Closing below follows the same order as on confirming: forget
    // the dialog, disconnect it, then close it.
    m_workerToDelete.reset();
    if (m_dialog) {
        QPointer<QMessageBox> dialog = m_dialog;
        m_dialog = nullptr;
        dialog->disconnect(this);
        dialog->close();
    }
}

void FleetPanelView::startClaudeWorker()
{
    const std::optional<QString> folder = m_chooseFolder(this);
    // A cancelled chooser gives none; an empty path is treated alike, and no worker is started.
    if (!folder || folder->isEmpty())
        return;
    m_startWorker(claudeStart(*folder));
}

FleetPanelView::WorkerStart FleetPanelView::claudeStart(QString folder)
{
    // Only the folder varies; name and role are the surface's defaults.
    return {runtime::FleetSurface::defaultWorkerName(), runtime::FleetSurface::defaultRole(), AgentProvider::claudeCode,
            std::move(folder)};
}

} // namespace quillmar::workerviews

#include "moc_FleetPanelView.cpp"
