/*
 * Turns a case's flat task list into a tree of row widgets and keeps the buttons and text above it
 * in step. The three setters store their value and end in rebuild(), which derives each visible
 * part from the stored fields, so no widget is patched piecemeal. rebuild() makes a fresh m_tree,
 * then fillTree() loads it into the item model, puts back the open groups, creates rows for those
 * groups and fixes the view's height. The model holds raw pointers into m_tree, so the two have to
 * be replaced together. Commands and syncs call out through stored functions that may outlast the
 * section or the shown case, so runAll() and sync() check for that before touching members again.
 */
#include "QuillmarCompanion/Views/Sessions/SessionPlanSection.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "models/Foundation/Logging.h"
#include "models/Sessions/WorkTaskTree.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::sessionviews {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcPlanSection, QUILLMAR_LOG_COMPANION, "sessions")

constexpr int kTaskIDRole = Qt::UserRole + 1;
// Holds the address of a TaskNode inside m_tree as an integer. It stays valid only while m_tree is
// unchanged, so any code that alters m_tree must refill the model before this role is read again.
constexpr int kNodeRole = Qt::UserRole + 2;

// Builds the subtree below `task`, spending one node of `budget` on each node it adds.
struct TreeBuilder {
    // Held by reference: the index has to outlive the builder, as it does in taskTree().
    const WorkTaskTree& index;
    qsizetype budget = SessionPlanSection::kNodeBudget;
    bool logged = false;

    [[nodiscard]] bool take()
    {
        // One budget is shared by all roots and depths. With 5000 to spend, the 5000th call brings
        // it to 0 and still succeeds; the 5001st fails and logs. Later failures of the same
        // builder stay silent, because each open level of the recursion may ask again while it
        // unwinds.
        if (budget > 0) {
            --budget;
            return true;
        }
        if (!logged) {
            logged = true;
            qCWarning(lcPlanSection).noquote()
                << QStringLiteral("plan: the task tree reached %1 nodes; the rest is not shown").arg(SessionPlanSection::kNodeBudget);
        }
        return false;
    }

    void fill(TaskNode& node, int depth)
    {
        // Set before the depth check, so a node at the cap still gets its rolled-up status
        // although its children are left out.
        node.rolledUp = index.rolledUpStatus(node.task);
        if (depth >= SessionPlanSection::kDepthCap)
            return;
        for (const WorkTask& child : index.children(node.task)) {
            if (!take())
                return;
            node.children.push_back(TaskNode{child, child.status, {}});
            // The reference to back() holds during the recursion because the deeper calls append
            // to the child's own vector. The next push_back on this vector, which may move its
            // elements, comes after the call has returned.
            fill(node.children.back(), depth + 1);
        }
    }
};

// Walks depth first and judges childless nodes alone; a parent's own executor and status are not
// looked at. For a parent with three children, an agent step not yet started, an agent step that
// is running and a deterministic step, the result is the first child.
void collectRunnable(const std::vector<TaskNode>& nodes, QList<WorkTask>& steps)
{
    for (const TaskNode& node : nodes) {
        if (!node.children.empty()) {
            collectRunnable(node.children, steps);
            continue;
        }
        const WorkTask& task = node.task;
        if (task.executor && !task.executor->isDeterministic() && !isTerminal(task.status)
            && task.status != WorkTaskStatus::running)
            steps.append(task);
    }
}

} // namespace

SessionPlanSection::SessionPlanSection(ui::QMEnvironment& environment, SessionGroup group, QList<WorkTask> tasks,
                                       SessionPerform perform, bool isSyncing, Sync sync, QWidget* parent)
    : QWidget(parent),
      m_environment(environment),
      m_group(std::move(group)),
      m_tasks(std::move(tasks)),
      m_perform(std::move(perform)),
      m_isSyncing(isSyncing),
      m_sync(std::move(sync)),
      m_launched(new async::LaunchedTasks(this))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_heading = sectionLabel(kTitle);
    header->addWidget(m_heading);
    m_workState = new ui::TokenLabel(QString(), PaneFonts::caption(), ui::QMColor::inkTertiary());
    header->addWidget(m_workState);
    header->addStretch(1);
    m_column->addLayout(header);

    m_trackerBlock = new QWidget;
    auto* block = new QVBoxLayout(m_trackerBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(2);
    auto* trackerRow = new QHBoxLayout;
    trackerRow->setSpacing(4);
    trackerRow->addWidget(SymbolMark::inColumn(QStringLiteral("point.3.connected.trianglepath.dotted"), 11,
                                         ui::QMColor::inkTertiary(), 14));
    m_trackerSummary = new ui::TokenLabel(QString(), PaneFonts::caption(), ui::QMColor::inkSecondary);
    // The ignored width hint keeps a long summary from widening the section; the stretch of 1
    // gives the label whatever the row has left.
    m_trackerSummary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    trackerRow->addWidget(m_trackerSummary, 1);
    m_syncButton = new QPushButton;
    m_syncButton->setFont(PaneFonts::caption());
    m_syncButton->setFocusPolicy(Qt::StrongFocus);
    auto* syncLayout = new QHBoxLayout(m_syncButton);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new PaneSpinner(environment);
    syncLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_syncButton, &QPushButton::clicked, this, [this] {
        // m_launched is read at the click, not when connecting, so an owner given later through
        // setTaskOwner() receives the sync.
        m_launched->launchAction(QStringLiteral("Syncing the tracker"), this->sync());
    });
    trackerRow->addWidget(m_syncButton);
    block->addLayout(trackerRow);
    m_failure = wrappingLabel(QString(), PaneFonts::caption(), ui::QMColor::attention);
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    block->addWidget(m_failure);
    m_column->addWidget(m_trackerBlock);

    m_runButton = new QPushButton;
    m_runButton->setFont(PaneFonts::caption());
    m_runButton->setDefault(true);
    m_runButton->setFocusPolicy(Qt::StrongFocus);
    m_runButton->setIcon(QIcon(ui::QMSymbols::pixmap(QStringLiteral("play.fill"), ui::QMColor::ink.resolve(), 10, 2)));
    connect(m_runButton, &QPushButton::clicked, this, &SessionPlanSection::runAll);
    m_column->addWidget(m_runButton, 0, Qt::AlignLeft);

    m_model = new QStandardItemModel(this);
    m_view = new QTreeView;
    m_view->setModel(m_model);
    m_view->setHeaderHidden(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setUniformRowHeights(false);
    m_view->setIndentation(16);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAutoFillBackground(false);
    m_view->installEventFilter(this);
    connect(m_view, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // Rows come before the fit, because fitTree() reads the heights that ensureRows() stores.
        // The walk goes below the opened group too, since groups inside it may still be marked
        // open.
        ensureOpenRows(index);
        fitTree();
        Q_EMIT changed();
    });
    connect(m_view, &QTreeView::collapsed, this, [this] {
        fitTree();
        Q_EMIT changed();
    });
    m_column->addWidget(m_view);
    m_empty = new ui::TokenLabel(kNoTasks, PaneFonts::caption(), ui::QMColor::inkSecondary);
    m_column->addWidget(m_empty);

    // Comes last because it writes to nearly every widget made above.
    rebuild();
}

void SessionPlanSection::setGroup(SessionGroup group)
{
    if (group.id != m_group.id) {
        // Marks a sync still running for the former case as stale: sync() compares this number
        // after its wait and drops the result. Comparing ids would not do, as the user may have
        // left the case and come back meanwhile.
        ++m_caseGeneration;
        m_syncFailure.reset();
        m_runSent = false;
    }
    m_group = std::move(group);
    rebuild();
}

void SessionPlanSection::setTasks(QList<WorkTask> tasks)
{
    // An equal list leaves m_runSent set, so being handed the same tasks again does not switch the
    // Run button back on.
    if (tasks == m_tasks)
        return;
    m_tasks = std::move(tasks);
    m_runSent = false;
    rebuild();
}

void SessionPlanSection::setSyncing(bool syncing)
{
    if (syncing == m_isSyncing)
        return;
    m_isSyncing = syncing;
    rebuild();
}

std::vector<TaskNode> SessionPlanSection::taskTree(const WorkSessionID& sessionID, const QList<WorkTask>& tasks)
{
    const WorkTaskTree index(tasks);
    TreeBuilder builder{index};
    std::vector<TaskNode> roots;
    for (const WorkTask& root : index.roots(sessionID)) {
        if (!builder.take())
            break;
        // The status given here is a placeholder; fill() overwrites it with the rolled-up one.
        roots.push_back(TaskNode{root, root.status, {}});
        builder.fill(roots.back(), 0);
    }
    return roots;
}

qsizetype SessionPlanSection::nodeCount(const std::vector<TaskNode>& nodes)
{
    qsizetype count = 0;
    for (const TaskNode& node : nodes)
        count += 1 + nodeCount(node.children);
    return count;
}

QList<WorkTask> SessionPlanSection::runnableSteps(const std::vector<TaskNode>& tree)
{
    QList<WorkTask> steps;
    collectRunnable(tree, steps);
    return steps;
}

QList<WorkTask> SessionPlanSection::trackerTickets(const WorkSessionID& sessionID, const QList<WorkTask>& tasks)
{
    QList<WorkTask> tickets;
    for (const WorkTask& task : tasks)
        if (task.sessionID == sessionID && task.hasTrackerRef())
            tickets.append(task);
    return tickets;
}

QString SessionPlanSection::trackerSummary(const QList<WorkTask>& tickets)
{
    // Counts tickets and distinct slugs separately. Three tickets over two slugs read "3 tickets
    // across 2 repositories". If two share a slug and the third yields no reference, the text is
    // "3 tickets in" that slug; the last wording is for when no ticket yields one.
    QStringList slugs;
    for (const WorkTask& ticket : tickets)
        if (const std::optional<TrackerReference> reference = ticket.trackerReference())
            if (!slugs.contains(reference->slug))
                slugs.append(reference->slug);
    std::sort(slugs.begin(), slugs.end());
    QString text = tickets.size() == 1 ? QStringLiteral("1 ticket") : QStringLiteral("%1 tickets").arg(tickets.size());
    if (slugs.size() == 1)
        text += QStringLiteral(" in ") + slugs.first();
    else if (slugs.size() >= 2)
        text += QStringLiteral(" across %1 repositories").arg(slugs.size());
    else
        text += QStringLiteral(" mirrored from the issue tracker");
    return text;
}

QString SessionPlanSection::workStateWord(WorkTaskTree::SessionWorkState state)
{
    QString word = rawValue(state);
    // Guards the write to the first character, which an empty string does not have.
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

QString SessionPlanSection::runTitle(qsizetype steps)
{
    return steps == 1 ? QStringLiteral("Run step") : QStringLiteral("Run all %1 steps").arg(steps);
}

void SessionPlanSection::runAll()
{
    if (m_runSent)
        return;
    const QList<WorkTask> steps = runnableSteps(m_tree);
    if (steps.isEmpty())
        return;
    // Set before the first command goes out, so a call that comes back into runAll() sends
    // nothing. If a command changes the task list at once, setTasks() clears the flag and that
    // result stands.
    m_runSent = true;
    m_runButton->setEnabled(false);
    const QPointer<SessionPlanSection> self(this);
    // The steps and the function are local copies: a command may replace m_tree or destroy this
    // section while the loop runs, and the remaining steps are still sent. For the same reason the
    // signal goes through the guarded pointer.
    const SessionPerform perform = m_perform;
    for (const WorkTask& step : steps)
        perform(SessionCommandAction::TaskRun{step.id});
    if (self)
        Q_EMIT self->changed();
}

QCoro::Task<void> SessionPlanSection::sync()
{
    const QPointer<SessionPlanSection> self(this);
    const quint64 generation = m_caseGeneration;
    // Copied into the coroutine so that the callable stays alive across the wait even if the
    // section is destroyed.
    const Sync run = m_sync;
    // The earlier failure stays in view while this one runs.
    std::optional<QString> failure = co_await run();
    if (!self || self->m_caseGeneration != generation)
        co_return;
    // A sync that succeeded returns none, which clears the earlier failure text.
    self->m_syncFailure = std::move(failure);
    self->rebuild();
}

QString SessionPlanSection::trackerText() const
{
    // Asks isHidden() rather than isVisible(), so the text is also right while the section or its
    // window has not been shown.
    return m_trackerBlock->isHidden() ? QString() : m_trackerSummary->text();
}

QString SessionPlanSection::workStateText() const
{
    return m_workState->text();
}

QString SessionPlanSection::headingText() const
{
    return m_heading->text();
}

QFont SessionPlanSection::headingFont() const
{
    return m_heading->font();
}

void SessionPlanSection::rebuild()
{
    m_workState->setText(workStateWord(m_group.workState));

    const QList<WorkTask> tickets = trackerTickets(m_group.id, m_tasks);
    m_trackerBlock->setVisible(!tickets.isEmpty());
    m_trackerSummary->setText(tickets.isEmpty() ? QString() : trackerSummary(tickets));
    m_failure->setText(m_syncFailure.value_or(QString()));
    m_failure->setVisible(m_syncFailure.has_value());
    m_syncButton->setEnabled(!m_isSyncing);
    m_spinner->setVisible(m_isSyncing);
    if (m_isSyncing) {
        m_syncButton->setText(QString());
        m_syncButton->setIcon(QIcon());
        // With text and icon gone the button's own size hint has no content to go by, so the
        // spinner's width plus 16 is set as the minimum.
        m_syncButton->setMinimumWidth(m_spinner->sizeHint().width() + 16);
    } else {
        m_syncButton->setText(kSync);
        m_syncButton->setIcon(QIcon(ui::QMSymbols::pixmap(QStringLiteral("arrow.triangle.2.circlepath"),
                                                          ui::QMColor::inkSecondary.resolve(), 10, 2)));
    }

    // From here until fillTree() clears the model, its items point into the discarded tree.
    // Nothing in between may read kNodeRole; the collecting pass in fillTree() reads task ids
    // alone.
    m_tree = taskTree(m_group.id, m_tasks);
    const qsizetype steps = runnableSteps(m_tree).size();
    m_runButton->setVisible(steps > 0);
    m_runButton->setText(runTitle(steps));
    m_runButton->setEnabled(!m_runSent);

    fillTree();
    m_view->setVisible(!m_tree.empty());
    m_empty->setVisible(m_tree.empty());
    Q_EMIT changed();
}

QString SessionPlanSection::pathOf(const QModelIndex& index) const
{
    // Gives the ids from root to node, such as "a/b/c". The path is the key rather than the id
    // because one task can be listed under several parents, and each place opens on its own.
    QStringList ids;
    for (QModelIndex at = index; at.isValid(); at = at.parent())
        ids.prepend(at.data(kTaskIDRole).toString());
    return ids.join(u'/');
}

void SessionPlanSection::fillTree()
{
    // Which groups are open survives a new task list, by the path of ids that leads to them.
    QSet<QString> open;
    // Descends only into open groups. If "a" is closed while "a/b" inside it is still marked open,
    // neither is recorded, and "a/b" is closed after the refill.
    std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        for (int row = 0; row < m_model->rowCount(parent); ++row) {
            const QModelIndex index = m_model->index(row, 0, parent);
            if (m_view->isExpanded(index)) {
                open.insert(pathOf(index));
                collect(index);
            }
        }
    };
    collect(QModelIndex());

    // Clearing resets the model, which makes the view drop its expansions and row widgets. The
    // open paths therefore have to be collected first.
    m_model->clear();
    std::function<void(QStandardItem*, const std::vector<TaskNode>&)> add = [&](QStandardItem* parent,
                                                                                const std::vector<TaskNode>& nodes) {
        for (const TaskNode& node : nodes) {
            auto* item = new QStandardItem;
            item->setData(node.task.id.description(), kTaskIDRole);
            item->setData(QVariant::fromValue(reinterpret_cast<quintptr>(&node)), kNodeRole);
            item->setEditable(false);
            item->setAccessibleText(node.task.name);
            parent->appendRow(item);
            add(item, node.children);
        }
    };
    add(m_model->invisibleRootItem(), m_tree);

    // A group waiting on a step that failed or waits shows that step, with its Retry and Skip,
    // the first time it is listed so.
    const auto waitsOnAStep = [](const TaskNode& node) {
        return TaskRow::needsAttention(node.task)
               && std::any_of(node.children.cbegin(), node.children.cend(),
                              [](const TaskNode& child) { return TaskRow::needsAttention(child.task); });
    };
    // Works from the top down and skips what lies under a closed group. A waiting group "a/b"
    // under a closed "a" is neither opened nor marked as opened, so it still gets its one
    // automatic opening at a later refill that finds "a" open.
    std::function<void(const QModelIndex&)> reopen = [&](const QModelIndex& parent) {
        for (int row = 0; row < m_model->rowCount(parent); ++row) {
            const QModelIndex index = m_model->index(row, 0, parent);
            const QString path = pathOf(index);
            const auto* node = reinterpret_cast<const TaskNode*>(index.data(kNodeRole).value<quintptr>());
            bool opening = open.contains(path);
            if (!opening && waitsOnAStep(*node) && !m_openedForAttention.contains(path)) {
                m_openedForAttention.insert(path);
                opening = true;
            }
            if (opening) {
                m_view->expand(index);
                reopen(index);
            }
        }
    };
    reopen(QModelIndex());
    ensureOpenRows(QModelIndex());
    fitTree();
}

void SessionPlanSection::ensureOpenRows(const QModelIndex& parent)
{
    // A view not laid out yet takes an expansion without saying so: the rows of every open
    // group are made here, not only on the view's signal.
    ensureRows(parent);
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (m_view->isExpanded(index))
            ensureOpenRows(index);
    }
}

void SessionPlanSection::ensureRows(const QModelIndex& parent)
{
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        // A row that exists is kept, so repeated calls are cheap and do not replace a widget in
        // use. Rows are made for open groups alone, which spares a large plan thousands of
        // widgets.
        if (m_view->indexWidget(index))
            continue;
        const auto* node = reinterpret_cast<const TaskNode*>(index.data(kNodeRole).value<quintptr>());
        auto* taskRow = new TaskRow(m_environment, node->task, node->rolledUp, m_perform);
        // The delegate knows nothing of the row widget, so its height is handed over through the
        // item. The width of 1 just makes the size valid.
        m_model->itemFromIndex(index)->setSizeHint(QSize(1, taskRow->sizeHint().height()));
        m_view->setIndexWidget(index, taskRow);
    }
}

void SessionPlanSection::fitTree()
{
    int height = 0;
    std::function<void(const QModelIndex&)> sum = [&](const QModelIndex& parent) {
        for (int row = 0; row < m_model->rowCount(parent); ++row) {
            const QModelIndex index = m_model->index(row, 0, parent);
            // An index without a valid hint reports a negative height, which counts as 0. Two
            // roots of 30, one open with three children of 24, add up to 132. The view has no
            // scroll bars, so a smaller height would cut rows off.
            height += std::max(m_view->sizeHintForIndex(index).height(), 0);
            if (m_view->isExpanded(index))
                sum(index);
        }
    };
    sum(QModelIndex());
    m_view->setFixedHeight(height + 2 * m_view->frameWidth());
}

QModelIndex SessionPlanSection::indexAt(const QStringList& path) const
{
    QModelIndex at;
    for (const QString& id : path) {
        QModelIndex found;
        for (int row = 0; row < m_model->rowCount(at) && !found.isValid(); ++row) {
            const QModelIndex index = m_model->index(row, 0, at);
            if (index.data(kTaskIDRole).toString() == id)
                found = index;
        }
        if (!found.isValid())
            return {};
        at = found;
    }
    // An empty path also ends here with an invalid index, so rowAt() returns null for it just as
    // for an unknown id.
    return at;
}

TaskRow* SessionPlanSection::rowAt(const QStringList& path) const
{
    const QModelIndex index = indexAt(path);
    return index.isValid() ? qobject_cast<TaskRow*>(m_view->indexWidget(index)) : nullptr;
}

void SessionPlanSection::expand(const QStringList& path)
{
    // Opens each prefix in turn, "a" and then "a/b", since a group shows only if its ancestors are
    // open. With an unknown id in the path, the groups before it still open.
    for (qsizetype length = 1; length <= path.size(); ++length) {
        const QModelIndex index = indexAt(path.first(length));
        if (index.isValid())
            m_view->expand(index);
    }
    ensureOpenRows(QModelIndex());
    fitTree();
}

bool SessionPlanSection::eventFilter(QObject* watched, QEvent* event)
{
    // The menu key on the tree opens the current row's menu.
    if (watched == m_view && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Menu) {
        // Without a current row there is no widget, and the key goes on to the default handling.
        if (auto* row = qobject_cast<TaskRow*>(m_view->indexWidget(m_view->currentIndex()))) {
            row->openMenu(row->mapToGlobal(QPoint(row->width() / 4, row->height())));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillmar::sessionviews

#include "moc_SessionPlanSection.cpp"
