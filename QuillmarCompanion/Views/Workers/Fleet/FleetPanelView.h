#pragma once
// The Workers panel's fleet view: the frame "Fleet" with a summary of workers and connected
// devices, the approvals capsule while any request is pending, and either the empty state
// (with "Start Claude Worker…") or the roster beside the picked worker's header and
// conversation, its details in the inspector. It keeps two values of its own, the worker whose
// deletion awaits confirmation and the composer's draft (shared by every worker shown); the pick
// is the main window's, read and written through a binding. Everything else is read through
// the panel's `runtime::FleetSurface` on every redraw, and every change is one of its actions,
// owned by the hub (a failure reaches the status line).
//
// Worker names are peer text: plain everywhere; the confirmation's destructive button cuts the
// name at 40 characters. Main thread only.

#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Panels/PanelScaffold.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/Worker.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {
class PanelColumns;
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class ApprovalsCapsule;
class RosterList;
class WorkerActionHeader;
class WorkerDetailPane;

class FleetPanelView final : public QWidget {
    Q_OBJECT
public:
    // Asks the user for a folder; none when the chooser is cancelled.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;
    // What a chosen folder starts: the Claude Code worker "Zedaz", an "Engineer", there.
    struct WorkerStart {
        QString name;
        QString role;
        AgentProvider provider = AgentProvider::claudeCode;
        QString folder;
        friend bool operator==(const WorkerStart&, const WorkerStart&) = default;
    };
    using WorkerStarter = std::function<void(WorkerStart start)>;

    struct Setup {
        // The hub, or a surface in its place; the panel hands its surface on to its panes.
        runtime::FleetPort runtime;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        Binding<std::optional<WorkerID>> selection;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        // Empty: the non-native folder dialog (`chooseFolder`).
        FolderChooser chooseFolder = {};
        // Empty: the hub's `startWorkerInFolder`, unawaited.
        WorkerStarter startWorker = {};
        // Opens Settings at its Agent keys; empty: the inspector offers no way there.
        std::function<void(const Worker&)> openAgentKeys = {};
    };

    static inline const QString kPanelKey = QStringLiteral("fleet");
    static inline const QString kNoWorkersTitle = QStringLiteral("No Workers Yet");
    static inline const QString kNoWorkersText =
        QStringLiteral("Start a worker to bring the fleet online. Workers appear here the moment they attach.");
    static inline const QString kStartButton = QStringLiteral("Start Claude Worker\u2026");
    static inline const QString kSelectWorker = QStringLiteral("Select a Worker");
    static inline const QString kNoWorkerSelected = QStringLiteral("No worker selected.");
    static inline const QString kChooserMessage = QStringLiteral("Choose a working directory for the Claude Code worker.");
    static inline const QString kChooserConfirm = QStringLiteral("Start Worker");
    static inline const QString kDeleteTitle = QStringLiteral("Delete this worker?");
    static constexpr qsizetype kDeleteNameLength = 40;

    explicit FleetPanelView(Setup setup, QWidget* parent = nullptr);
    ~FleetPanelView() override;

    // "1 worker · 0 devices connected".
    [[nodiscard]] static QString summaryLine(qsizetype workers, int devices);
    // 0 awaiting approval, then by status (1 waiting, 2 error, 3 busy, 4 paused, 5 idle, 6 offline).
    [[nodiscard]] static int orderKey(const Worker& worker, const QList<ApprovalRequest>& pending);
    // By order key, then the lower-cased name; equal ones keep the directory's order.
    [[nodiscard]] static QList<Worker> roster(const QList<Worker>& workers, const QList<ApprovalRequest>& pending);

    // The workers of `now` in the order of `before`, those new to it after them in their order.
    [[nodiscard]] static QList<Worker> keptOrder(const QList<Worker>& before, const QList<Worker>& now);
    // The picked worker when listed, else the first of the roster; none for an empty roster.
    [[nodiscard]] static std::optional<Worker> selectedWorker(const QList<Worker>& roster,
                                                             const std::optional<WorkerID>& selection);
    // The worker of the first pending request whose worker is listed; none without one.
    [[nodiscard]] static std::optional<WorkerID> jumpTarget(const QList<ApprovalRequest>& pending,
                                                            const QList<Worker>& workers);
    // "Delete " and the name, cut to 40 characters with an ellipsis.
    [[nodiscard]] static QString deleteButtonText(const QString& name);
    [[nodiscard]] static QString deleteMessage(const QString& name);
    // Where the chooser opens: ~/Desktop when it exists, else the home folder.
    [[nodiscard]] static QString chooserStartFolder();
    // The non-native folder dialog.
    [[nodiscard]] static std::optional<QString> chooseFolder(QWidget* parent);

    // Reads the hub and the binding again.
    void refresh();
    // The approvals capsule's press.
    void jumpToApproval();
    // The row menu's item and Delete on a row: opens the confirmation for the worker.
    void requestDelete(const Worker& worker);
    // The confirmation's buttons (and its dismissal, which is `cancelDelete`).
    void confirmDelete();
    void cancelDelete();
    // The empty state's button: the chooser, then the start in the folder chosen.
    void startClaudeWorker();
    [[nodiscard]] static WorkerStart claudeStart(QString folder);

    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] ApprovalsCapsule* approvalsButton() const { return m_capsule; }
    [[nodiscard]] QWidget* emptyState() const { return m_empty; }
    [[nodiscard]] QPushButton* startButton() const { return m_start; }
    [[nodiscard]] ui::PanelColumns* columns() const { return m_columns; }
    [[nodiscard]] RosterList* rosterList() const { return m_roster; }
    [[nodiscard]] const QList<Worker>& shownRoster() const { return m_shownRoster; }
    [[nodiscard]] const std::optional<Worker>& shownWorker() const { return m_shown; }
    // None while no worker is shown.
    [[nodiscard]] WorkerActionHeader* header() const { return m_header; }
    [[nodiscard]] ConversationPane* conversation() const { return m_conversation; }
    [[nodiscard]] WorkerDetailPane* detailPane() const { return m_detail; }
    [[nodiscard]] QWidget* noSelection() const { return m_noSelection; }
    [[nodiscard]] ui::TokenLabel* inspectorPlaceholder() const { return m_inspectorEmpty; }
    [[nodiscard]] const std::optional<Worker>& workerToDelete() const { return m_workerToDelete; }
    // Open exactly while a worker awaits confirmation.
    [[nodiscard]] QMessageBox* deleteDialog() const { return m_dialog; }
    [[nodiscard]] const QString& draft() const { return m_draft; }

protected:
    // The roster's order catches up when the pointer leaves it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWorkerColumn(const Worker& worker, const QList<ApprovalRequest>& approvals);
    void dropWorkerColumn();

    // Also the panes' surface.
    runtime::FleetSurface* m_fleet;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    Binding<std::optional<WorkerID>> m_selection;
    FolderChooser m_chooseFolder;
    WorkerStarter m_startWorker;
    std::function<void(const Worker&)> m_openAgentKeys;
    std::optional<Worker> m_workerToDelete;
    QString m_draft;

    ui::PanelScaffold* m_scaffold = nullptr;
    ApprovalsCapsule* m_capsule = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_empty = nullptr;
    QPushButton* m_start = nullptr;
    ui::PanelColumns* m_columns = nullptr;
    RosterList* m_roster = nullptr;
    // How the next refresh moves the selection (the jump's spring), else the rows' own ease.
    std::optional<ui::QMAnimation> m_selectionMove;
    QStackedWidget* m_workerSide = nullptr;
    QWidget* m_noSelection = nullptr;
    QWidget* m_workerColumn = nullptr;
    WorkerActionHeader* m_header = nullptr;
    ConversationPane* m_conversation = nullptr;
    QStackedWidget* m_inspector = nullptr;
    ui::TokenLabel* m_inspectorEmpty = nullptr;
    WorkerDetailPane* m_detail = nullptr;
    QPointer<QMessageBox> m_dialog;
    QList<Worker> m_shownRoster;
    std::optional<Worker> m_shown;
};

} // namespace quillmar::workerviews
