#pragma once
// The plan drawer of a case's detail: one toggle row (a chevron, "PLAN" and a one-line summary
// of the case's tasks) and, open, a scrolling body at most 320 high with the case's plan, its
// facts (when it has any) and its workers (when it has any). The panel keeps the only state, the
// user's last choice (`pickedPlanExpansion`): before the first toggle a running case opens
// closed and every other case open; after it, every case follows the choice.
//
// Each case shown asks the hub for the quiet tracker sync (none within 60 s of the case's
// last attempt); showing another case drops the earlier one's. Commands leave through
// `perform`; the user's sync is the hub's. It reads and asks through the panel's
// `runtime::SessionsSurface`, and takes only the case's own tasks: a change of another case's
// tasks leaves it alone. Main thread only.

#include "QuillmarCompanion/Views/Sessions/TaskRow.h"

#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "models/Sessions/SessionGroup.h"
#include "models/Sessions/WorkTask.h"

#include <QList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class SessionFactsSection;
class SessionMembersSection;
class SessionPlanSection;

class SessionPlanDrawer final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBodyMaximumHeight = 320;
    static inline const QString kTitle = QStringLiteral("PLAN");

    // `pickedPlanExpansion` is the panel's and outlives the drawer.
    SessionPlanDrawer(runtime::SessionsPort sessions, ui::QMEnvironment& environment, const Clock& clock,
                      SessionGroup group, std::optional<bool>& pickedPlanExpansion, SessionPerform perform,
                      QWidget* parent = nullptr);

    // "no steps yet", else "D/N done", with " · B blocked" when any failed or wait.
    [[nodiscard]] static QString planSummary(const WorkSessionID& sessionID, const QList<WorkTask>& tasks);
    [[nodiscard]] static bool isOpen(const std::optional<bool>& picked, SessionActivity activity);

    // Another case asks for its quiet sync; the same id only takes the new record.
    void setGroup(SessionGroup group);
    [[nodiscard]] const SessionGroup& group() const { return m_group; }
    // The toggle row's action.
    void toggle();

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QAbstractButton* toggleButton() const { return m_toggle; }
    [[nodiscard]] QScrollArea* body() const { return m_body; }
    [[nodiscard]] SessionPlanSection* planSection() const { return m_plan; }
    // None while the case has no facts, or no workers.
    [[nodiscard]] SessionFactsSection* factsSection() const { return m_facts; }
    [[nodiscard]] SessionMembersSection* membersSection() const { return m_members; }
    // The chevron's turn in degrees (90 open, 0 closed).
    [[nodiscard]] double chevronAngle() const;
    // The animation of the last toggle.
    [[nodiscard]] const std::optional<ui::QMAnimation>& lastToggleAnimation() const { return m_lastToggleAnimation; }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // This case's tasks, in the hub's order.
    [[nodiscard]] QList<WorkTask> caseTasks() const;
    void rebuildBody();
    void fitBody();
    void syncWhenDue();

    runtime::SessionsSurface& m_sessions;
    ui::QMEnvironment& m_environment;
    const Clock& m_clock;
    SessionGroup m_group;
    std::optional<bool>& m_picked;
    SessionPerform m_perform;
    std::optional<ui::QMAnimation> m_lastToggleAnimation;
    QWidget* m_chevron = nullptr;

    QAbstractButton* m_toggle = nullptr;
    ui::TokenLabel* m_summary = nullptr;
    QScrollArea* m_body = nullptr;
    QVBoxLayout* m_stack = nullptr;
    SessionPlanSection* m_plan = nullptr;
    SessionFactsSection* m_facts = nullptr;
    SessionMembersSection* m_members = nullptr;
    bool m_refitPending = false;
    // The case's tasks last shown; none before the first.
    std::optional<QList<WorkTask>> m_shownTasks;
};

} // namespace quillmar::sessionviews
