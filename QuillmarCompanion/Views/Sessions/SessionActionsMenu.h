#pragma once
// Every action on one case, and the top of its detail. `SessionActionsMenu` only offers them:
// "Cancel Launch" while the case's box is being started, "Rename…", "Move to…" (this computer when the case's workspace is held elsewhere, then one
// entry per runtime host, enabled only for a host that verified cleanly, can run a worker and
// does not already hold the case), "Pause" or "Resume", "Archive" unless archived, and
// "Delete case…"; each calls one of its owner's handlers. `SessionDetailHeader` is the case
// name (at most two lines, in the screen-title style while it is the screen's title), the
// actions button that opens the menu (focusable; disabled for a case without a session
// record) and a line with the case's activity, its solution (cut in the middle) and the time
// of its last activity; for a case on a runtime host whose workers there have all stopped
// (cut off, or in error), "Retry" beside it when the panel has a step to run again, and while
// that runs a sentence saying its worker is being started there again. Names, solution ids and
// host names are peer text, shown as plain text. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/MovePreflight.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"

#include "models/Sessions/SessionGroup.h"

#include <QList>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace quillmar::ui {
class ElidedLabel;
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

// The four things a case's actions lead to; the panel binds them to the case shown.
struct SessionCaseHandlers {
    std::function<void()> onRename;
    std::function<void()> onDelete;
    std::function<void(WorkSessionStatus)> onStatus;
    std::function<void(runtime::MoveDestination)> onMove;
    // The header's Retry of a case stopped on its host: the case's step run again.
    std::function<void()> onRetry = {};
    // Whether the case's box is being started now, asked as the menu opens, and the cancel of
    // that start.
    std::function<bool()> startingBox = {};
    std::function<void()> onCancelLaunch = {};
};

class SessionActionsMenu final : public QMenu {
    Q_OBJECT
public:
    static inline const QString kLocalHost = QStringLiteral("mac-local");
    static inline const QString kRename = QStringLiteral("Rename\u2026");
    static inline const QString kMoveTo = QStringLiteral("Move to\u2026");
    // This desktop's own word for the machine the program runs on.
    static inline const QString kThisComputer = QStringLiteral("This computer");
    static inline const QString kNoHosts = QStringLiteral("No Linux runtime hosts yet \u2014 add one in Runtimes");
    static inline const QString kPause = QStringLiteral("Pause");
    static inline const QString kResume = QStringLiteral("Resume");
    static inline const QString kArchive = QStringLiteral("Archive");
    static inline const QString kDelete = QStringLiteral("Delete case\u2026");
    // First, while the case's box is being started.
    static inline const QString kCancelLaunch = QStringLiteral("Cancel Launch");

    // One entry as built: an action (enabled or not, destructive or not) or a divider.
    struct Entry {
        enum class Kind { action, divider };
        enum class Choice { none, rename, status, move, remove };
        Kind kind = Kind::action;
        QString title;
        bool enabled = true;
        bool destructive = false;
        Choice choice = Choice::none;
        std::optional<WorkSessionStatus> status;
        std::optional<runtime::MoveDestination> destination;
    };

    // The machine that holds the case's workspace: "mac-local" without a session record, else
    // the record's "workspace.host" ("mac-local" when missing or empty).
    [[nodiscard]] static QString currentHost(const SessionGroup& group);
    // Whether a case can move to this host.
    [[nodiscard]] static bool hostEnabled(const runtime::VerifiedRuntimeHost& host, const QString& currentHost);
    // The menu's own entries ("Move to…" stands for its submenu) and the submenu's.
    [[nodiscard]] static QList<Entry> entries(const SessionGroup& group);
    [[nodiscard]] static QList<Entry> moveEntries(const SessionGroup& group,
                                                  const QList<runtime::VerifiedRuntimeHost>& hosts);

    SessionActionsMenu(SessionGroup group, QList<runtime::VerifiedRuntimeHost> hosts, SessionCaseHandlers handlers,
                       QWidget* parent = nullptr);

    [[nodiscard]] QMenu* moveMenu() const { return m_move; }
    // The action of that title, in the menu or its submenu; none when not shown.
    [[nodiscard]] QAction* action(const QString& title) const;

private:
    void fill(QMenu* menu, const QList<Entry>& entries);

    SessionGroup m_group;
    SessionCaseHandlers m_handlers;
    QMenu* m_move = nullptr;
};

class SessionDetailHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleLines = 2;
    static inline const QString kActionsName = QStringLiteral("Case actions");
    static inline const QString kRetry = QStringLiteral("Retry");

    // What the header's Retry is: not offered, offered, or pressed and starting the worker.
    enum class Retry { none, offered, working };

    // A case whose workspace a runtime host holds and whose workers there have all stopped,
    // none finished: listed ended by the start (cut off), or left in the error of their last
    // turn. Nothing of them runs for it until it is started there again.
    [[nodiscard]] static bool stoppedOnHost(const SessionGroup& group);
    // Of those, one whose workers were all listed ended by the start: whatever its steps still
    // say, nothing of it runs, and it reads as ended, here and in the roster.
    [[nodiscard]] static bool cutOffOnHost(const SessionGroup& group);
    // The case's activity as the header and the roster show it.
    [[nodiscard]] static SessionActivity shownActivity(const SessionGroup& group);
    // "Starting its worker on <host> again…".
    [[nodiscard]] static QString retryingLine(const QString& host);

    SessionDetailHeader(ui::QMEnvironment& environment, SessionGroup group, bool carriesScreenTitle,
                        std::function<QList<runtime::VerifiedRuntimeHost>()> hosts, SessionCaseHandlers handlers,
                        QWidget* parent = nullptr);

    void setGroup(SessionGroup group);
    void setCarriesScreenTitle(bool carries);
    [[nodiscard]] const SessionGroup& group() const { return m_group; }
    [[nodiscard]] bool carriesScreenTitle() const { return m_screenTitle; }

    [[nodiscard]] ui::TokenLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QToolButton* actionsButton() const { return m_actions; }
    [[nodiscard]] ui::TokenLabel* activityLabel() const { return m_activity; }
    // Hidden without a solution.
    [[nodiscard]] ui::ElidedLabel* solutionLabel() const { return m_solution; }
    // The last activity as the Sessions list tells it ("just now", "5 minutes ago"), told again
    // at the list's tick so the two agree.
    [[nodiscard]] ui::ElidedLabel* timeLabel() const { return m_time; }
    // Shown only while the case is stopped on its host and the panel offers it.
    [[nodiscard]] QPushButton* retryButton() const { return m_retryButton; }
    // The sentence while the Retry works; hidden otherwise.
    [[nodiscard]] ui::TokenLabel* retryLine() const { return m_retryLine; }
    void setRetry(Retry retry);
    [[nodiscard]] Retry retry() const { return m_retry; }
    void refreshTime();
    // The menu the button opens now, built afresh.
    [[nodiscard]] SessionActionsMenu* buildMenu();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void fitTitle();

    ui::QMEnvironment& m_environment;
    SessionGroup m_group;
    bool m_screenTitle;
    std::function<QList<runtime::VerifiedRuntimeHost>()> m_hosts;
    SessionCaseHandlers m_handlers;
    ui::TokenLabel* m_title = nullptr;
    QToolButton* m_actions = nullptr;
    QLabel* m_activityMark = nullptr;
    ui::TokenLabel* m_activity = nullptr;
    ui::ElidedLabel* m_solution = nullptr;
    ui::ElidedLabel* m_time = nullptr;
    QPushButton* m_retryButton = nullptr;
    ui::TokenLabel* m_retryLine = nullptr;
    Retry m_retry = Retry::none;
    QTimer m_timeTick;
};

} // namespace quillmar::sessionviews
