#pragma once
// The "Steps" section of a case: its work state, a line about the tickets mirrored from the
// issue tracker with a Sync button, a button that runs every runnable step, and the task tree,
// one task row per task, a parent showing the status rolled up from its leaves and opening like
// a folder (which groups are open lives in the tree view).
//
// It changes nothing itself: every edit leaves as one command through `perform`, and the sync
// is handed in. The tree follows the parents' `children` lists, skips ids that name no task,
// stops 64 levels down and holds at most `kNodeBudget` nodes, so a cycle of lists that name each
// other several times stays small. Once "Run all" has sent its commands the button stays off
// until the task list next changes, so a second click does not send them again. Main thread
// only.

#include "QuillmarCompanion/Views/Sessions/TaskRow.h"

#include "models/Sessions/SessionGroup.h"
#include "models/Sessions/WorkTask.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;
class QVBoxLayout;

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class PaneSpinner;

// One node of the plan tree; a node without children shows none.
struct TaskNode {
    WorkTask task;
    // The status rolled up over every listed task, not over the shown children.
    WorkTaskStatus rolledUp = WorkTaskStatus::draft;
    std::vector<TaskNode> children;
};

class SessionPlanSection final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDepthCap = 64;
    static constexpr int kNodeBudget = 5000;
    static inline const QString kTitle = QStringLiteral("Steps");
    static inline const QString kNoTasks = QStringLiteral("This case holds no tasks yet.");
    static inline const QString kSync = QStringLiteral("Sync");

    // Runs one tracker sync of the case; its failure text, or none.
    using Sync = std::function<QCoro::Task<std::optional<QString>>()>;

    SessionPlanSection(ui::QMEnvironment& environment, SessionGroup group, QList<WorkTask> tasks,
                       SessionPerform perform, bool isSyncing, Sync sync, QWidget* parent = nullptr);
    // Where the user's sync goes once started; until given, a holder of the section's own.
    void setTaskOwner(async::LaunchedTasks& tasks) { m_launched = &tasks; }

    // Another case drops the failure text of the last one's sync.
    void setGroup(SessionGroup group);
    void setTasks(QList<WorkTask> tasks);
    void setSyncing(bool syncing);

    // The case's roots (sort index, then creation) with their subtrees.
    [[nodiscard]] static std::vector<TaskNode> taskTree(const WorkSessionID& sessionID, const QList<WorkTask>& tasks);
    [[nodiscard]] static qsizetype nodeCount(const std::vector<TaskNode>& nodes);
    // The childless nodes run by an agent whose own status is neither final nor running, in
    // tree order.
    [[nodiscard]] static QList<WorkTask> runnableSteps(const std::vector<TaskNode>& tree);
    // The case's tasks with a tracker reference (the whole list, not only the tree).
    [[nodiscard]] static QList<WorkTask> trackerTickets(const WorkSessionID& sessionID, const QList<WorkTask>& tasks);
    [[nodiscard]] static QString trackerSummary(const QList<WorkTask>& tickets);
    // The work state's name with its first letter upper-cased.
    [[nodiscard]] static QString workStateWord(WorkTaskTree::SessionWorkState state);
    // "Run step", else "Run all N steps".
    [[nodiscard]] static QString runTitle(qsizetype steps);

    // The Run button's action: one `taskRun` per runnable step, then the button stays off
    // until the list changes.
    void runAll();
    // The Sync button's action.
    QCoro::Task<void> sync();

    [[nodiscard]] const std::vector<TaskNode>& tree() const { return m_tree; }
    [[nodiscard]] const std::optional<QString>& syncFailure() const { return m_syncFailure; }
    // None while there is nothing to run or no ticket.
    [[nodiscard]] QPushButton* runButton() const { return m_runButton; }
    [[nodiscard]] QPushButton* syncButton() const { return m_syncButton; }
    [[nodiscard]] PaneSpinner* syncSpinner() const { return m_spinner; }
    [[nodiscard]] QTreeView* treeView() const { return m_view; }
    [[nodiscard]] QString trackerText() const;
    [[nodiscard]] QString workStateText() const;
    [[nodiscard]] QString headingText() const;
    [[nodiscard]] QFont headingFont() const;
    // The row of the node at this path of task ids from a root, created when its parent is open.
    [[nodiscard]] TaskRow* rowAt(const QStringList& path) const;
    void expand(const QStringList& path);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void fillTree();
    void ensureRows(const QModelIndex& parent);
    void ensureOpenRows(const QModelIndex& parent);
    void fitTree();
    [[nodiscard]] QModelIndex indexAt(const QStringList& path) const;
    [[nodiscard]] QString pathOf(const QModelIndex& index) const;

    ui::QMEnvironment& m_environment;
    SessionGroup m_group;
    QList<WorkTask> m_tasks;
    SessionPerform m_perform;
    bool m_isSyncing = false;
    Sync m_sync;
    async::LaunchedTasks* m_launched;
    std::optional<QString> m_syncFailure;
    bool m_runSent = false;
    quint64 m_caseGeneration = 0;
    std::vector<TaskNode> m_tree;
    // The groups opened by themselves once, as they waited on a step that needs the user: a
    // group the user closes again stays closed.
    QSet<QString> m_openedForAttention;

    QVBoxLayout* m_column = nullptr;
    ui::TokenLabel* m_heading = nullptr;
    ui::TokenLabel* m_workState = nullptr;
    QWidget* m_trackerBlock = nullptr;
    ui::TokenLabel* m_trackerSummary = nullptr;
    ui::TokenLabel* m_failure = nullptr;
    QPushButton* m_syncButton = nullptr;
    PaneSpinner* m_spinner = nullptr;
    QPushButton* m_runButton = nullptr;
    QTreeView* m_view = nullptr;
    QStandardItemModel* m_model = nullptr;
    ui::TokenLabel* m_empty = nullptr;
};

} // namespace quillmar::sessionviews
