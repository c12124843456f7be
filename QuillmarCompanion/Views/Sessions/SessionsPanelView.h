#pragma once
// The main window's page for cases: the frame "Sessions" with a subline of counts, and either
// the empty state or a roster column (the cases under "Active", "Paused" and "Completed", each
// heading pinned while its rows scroll beneath it) beside the detail of one case: its header
// with the actions, the plan drawer and the stream section. The pick is the main window's,
// written only by a click on a roster row; a pick that names no listed case shows the first
// one without being written back. Everything else is view state of the panel's own (the
// rename, delete and move in progress, the chosen stream, the picked chat worker, the draft and
// the drawer's last choice), none of it reset when another case is shown.
//
// Every change to a case goes to the hub as a session command, through the panel's
// `runtime::SessionsSurface`, which owns it; the panel shows no outcome and redraws when the
// lists change. The roster is a `SessionRosterModel`: a change builds, drops or redraws only the
// rows it announces, so the other rows, the focus and the scroll position stay. Pause, Resume and Archive act at
// once; Delete always asks. Names in the dialogs are peer text, shown as plain text. Choosing a
// destination opens the move sheet for that case and destination (`moving` holds the target
// until the sheet closes); a sheet whose move runs is never closed or replaced. Main thread only.

#include "QuillmarCompanion/Views/Sessions/MoveSessionSheet.h"
#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"
#include "QuillmarCompanion/Views/Sessions/SessionRosterModel.h"
#include "QuillmarCompanion/Views/Sessions/SessionStreams.h"

#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"

#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarUI/Panels/PanelScaffold.h"

#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/SessionGroup.h"
#include "models/Sessions/WorkTask.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHash>
#include <QMap>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {
class PanelColumns;
class PanelSectionCap;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class SessionPlanDrawer;
class SessionRosterRow;

// One case of the roster: its row as the label of a focusable button that picks the case; the
// menu key and the context menu open the case's actions when it has a session record. `menu`
// makes the actions of the case the button shows then.
class SessionRosterButton final : public QAbstractButton {
    Q_OBJECT
public:
    using MenuSource = std::function<SessionActionsMenu*(const SessionGroup& group)>;

    SessionRosterButton(ui::QMEnvironment& environment, SessionGroup group, bool isSelected, MenuSource menu,
                        QWidget* parent = nullptr);

    // The case's new record (a new row) or only its selected state (the same row).
    void setEntry(SessionGroup group, bool isSelected);

    [[nodiscard]] SessionRosterRow* row() const { return m_row; }
    [[nodiscard]] const SessionGroup& group() const;
    // Whether a context menu is offered (only for a case with a session record).
    [[nodiscard]] bool offersMenu() const;
    // The case's menu as the context menu would show it; none without a session record.
    [[nodiscard]] SessionActionsMenu* buildMenu();
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::QMEnvironment& m_environment;
    SessionRosterRow* m_row;
    MenuSource m_menu;
};

class SessionsPanelView final : public QWidget {
    Q_OBJECT
public:
    using HostSource = std::function<QList<runtime::VerifiedRuntimeHost>()>;

    struct Setup {
        runtime::SessionsPort runtime;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        workerviews::Binding<std::optional<WorkSessionID>> selection;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        // Empty: the runtime's hosts.
        HostSource hosts = {};
        // What "Open Agent keys" under a refused key's line in the conversation does; none: no link.
        std::function<void(const Worker&)> openAgentKeys = {};
    };

    struct Section {
        SessionBucket bucket;
        QList<SessionGroup> rows;
    };

    static inline const QString kPanelKey = QStringLiteral("sessions");
    static inline const QString kTitle = QStringLiteral("Sessions");
    static inline const QString kEmptyTitle = QStringLiteral("No cases yet");
    static inline const QString kEmptyText =
        QStringLiteral("Capture a page from the browser, start a job from your phone, or launch a worker.");
    static inline const QString kRenameTitle = QStringLiteral("Rename case");
    static inline const QString kRenamePlaceholder = QStringLiteral("Name");
    static inline const QString kRenameButton = QStringLiteral("Rename");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kDeleteTitle = QStringLiteral("Delete this case?");
    static inline const QString kDeleteButton = QStringLiteral("Delete case");
    static constexpr int kMinRosterWidth = 200;
    static constexpr int kMinDetailWidth = 360;
    static constexpr double kWideDetailWidth = 560;

    explicit SessionsPanelView(Setup setup, QWidget* parent = nullptr);
    ~SessionsPanelView() override;

    // "N case(s) · O open · T task(s)", open being neither completed nor paused, tasks not runs.
    [[nodiscard]] static QString subline(const QList<SessionGroup>& groups, const QList<WorkTask>& tasks);
    // Active, paused and completed, each only with cases, in list order.
    [[nodiscard]] static QList<Section> sections(const QList<SessionGroup>& groups);
    // The picked case when listed, else the first; none for an empty list.
    [[nodiscard]] static std::optional<SessionGroup> currentGroup(const QList<SessionGroup>& groups,
                                                                  const std::optional<WorkSessionID>& selection);
    [[nodiscard]] static QString deleteMessage(const SessionGroup& group);
    // The roster's default width and the wide-detail flag, from the content's whole width.
    [[nodiscard]] static double defaultRosterWidth(double contentWidth);
    [[nodiscard]] static bool wideDetail(double contentWidth);

    // Reads the runtime and the pick again.
    void refresh();
    // The command for that case, started and not awaited.
    void runCommand(SessionCommand::Action action, const SessionGroup& group);
    // The step the header's Retry runs for a case stopped on its host: its latest step that
    // failed and can run again, else its latest that waits; none without one.
    [[nodiscard]] std::optional<WorkTaskID> retryStep(const SessionGroup& group) const;
    // The header's Retry pressed: that step run again, as its own Retry runs it.
    void retryShown();
    // The header's Retry told what it is now, from the shown case and its steps.
    void refreshRetry();
    // The case handlers of the menus and the header.
    void beginRename(const SessionGroup& group);
    void beginDelete(const SessionGroup& group);
    void setStatus(const SessionGroup& group, WorkSessionStatus status);
    // Opens the move sheet for the case and destination; a sheet already open for the same
    // target, or one whose move runs, stays as it is.
    void beginMove(const SessionGroup& group, runtime::MoveDestination destination);
    // The dialogs' buttons (a dismissal is the cancel).
    void confirmRename();
    void cancelRename();
    void confirmDelete();
    void cancelDelete();
    // Closes the move sheet, unless its move runs.
    void closeMove();
    // A roster click.
    void pick(const WorkSessionID& id);

    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] QWidget* emptyState() const { return m_empty; }
    [[nodiscard]] ui::PanelColumns* columns() const { return m_columns; }
    [[nodiscard]] QScrollArea* roster() const { return m_roster; }
    [[nodiscard]] QList<SessionRosterButton*> rosterButtons() const { return m_buttons; }
    [[nodiscard]] const SessionRosterModel& rosterModel() const { return m_rosterModel; }
    [[nodiscard]] QList<ui::PanelSectionCap*> sectionCaps() const { return m_caps; }
    // The heading pinned over the roster's top while its section scrolls beneath; hidden
    // while every heading is in its place.
    [[nodiscard]] ui::PanelSectionCap* pinnedCap() const { return m_pinned; }
    [[nodiscard]] const QList<SessionGroup>& shownGroups() const { return m_groups; }
    [[nodiscard]] const std::optional<SessionGroup>& shownGroup() const { return m_shown; }
    [[nodiscard]] bool isWideDetail() const { return m_wide; }
    // None while no case is shown.
    [[nodiscard]] SessionDetailHeader* header() const { return m_header; }
    [[nodiscard]] SessionPlanDrawer* planDrawer() const { return m_drawer; }
    [[nodiscard]] SessionStreamSection* streams() const { return m_streams; }

    [[nodiscard]] const std::optional<SessionGroup>& renaming() const { return m_renaming; }
    [[nodiscard]] const QString& renameText() const { return m_renameText; }
    void setRenameText(QString text);
    [[nodiscard]] const std::optional<SessionGroup>& deleting() const { return m_deleting; }
    [[nodiscard]] const std::optional<MoveTarget>& moving() const { return m_moving; }
    [[nodiscard]] SessionStream stream() const { return m_stream; }
    [[nodiscard]] const std::optional<WorkerID>& chatTarget() const { return m_chatTarget; }
    [[nodiscard]] const QString& draft() const { return m_draft; }
    [[nodiscard]] const std::optional<bool>& pickedPlanExpansion() const { return m_pickedPlanExpansion; }
    // Open exactly while their state holds a case.
    [[nodiscard]] QDialog* renameDialog() const { return m_renameDialog; }
    [[nodiscard]] QLineEdit* renameField() const { return m_renameField; }
    [[nodiscard]] QMessageBox* deleteDialog() const { return m_deleteDialog; }
    [[nodiscard]] MoveSessionSheet* moveSheet() const { return m_moveSheet; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] SessionCaseHandlers handlers(const SessionGroup& group);
    [[nodiscard]] QList<runtime::VerifiedRuntimeHost> hosts() const;
    // The roster's rows from the model: built, dropped or redrawn as it announces them.
    void connectRoster();
    void rosterRowsChanged(int first, int last);
    // The buttons, headings and rules in the model's order, after rows came, went or moved.
    void placeRoster();
    void refreshDetail();
    void dropDetail();
    void updateWidth();
    void updatePinnedCap();

    runtime::SessionsSurface& m_sessions;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    workerviews::Binding<std::optional<WorkSessionID>> m_selection;
    HostSource m_hosts;
    std::function<void(const Worker&)> m_openAgentKeys;

    std::optional<SessionGroup> m_renaming;
    QString m_renameText;
    std::optional<SessionGroup> m_deleting;
    std::optional<WorkerID> m_chatTarget;
    QString m_draft;
    SessionStream m_stream = SessionStream::chat;
    std::optional<bool> m_pickedPlanExpansion;
    std::optional<MoveTarget> m_moving;
    // The header's Retry pressed: the case and step it ran, and whether the step has been
    // seen queued or running since (a failure after that ends it).
    struct Retrying {
        WorkSessionID session;
        WorkTaskID step;
        bool seenStarting = false;
    };
    std::optional<Retrying> m_retrying;

    QList<SessionGroup> m_groups;
    std::optional<SessionGroup> m_shown;
    bool m_wide = false;

    ui::PanelScaffold* m_scaffold = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_empty = nullptr;
    ui::PanelColumns* m_columns = nullptr;
    QScrollArea* m_roster = nullptr;
    QWidget* m_rosterColumn = nullptr;
    QVBoxLayout* m_rosterStack = nullptr;
    ui::PanelSectionCap* m_pinned = nullptr;
    SessionBucket m_pinnedBucket = SessionBucket::active;
    SessionRosterModel m_rosterModel;
    QHash<WorkSessionID, SessionRosterButton*> m_buttonOf;
    QMap<SessionBucket, QWidget*> m_capHolders;
    bool m_rosterPlaced = true;
    QList<SessionRosterButton*> m_buttons;
    QList<ui::PanelSectionCap*> m_caps;
    QList<SessionBucket> m_capBuckets;
    QWidget* m_detailSide = nullptr;
    QWidget* m_detail = nullptr;
    SessionDetailHeader* m_header = nullptr;
    SessionPlanDrawer* m_drawer = nullptr;
    SessionStreamSection* m_streams = nullptr;
    QPointer<QDialog> m_renameDialog;
    QPointer<QLineEdit> m_renameField;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<MoveSessionSheet> m_moveSheet;
};

} // namespace quillmar::sessionviews
