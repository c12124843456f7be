#pragma once
// One task of a case's plan tree: a status symbol (for the status it is given, which the plan
// rolls up from the task's leaves), the tracker label and name, the error, and at the trailing
// edge either the attention buttons or the cost (while hovered) and the executor badge. Its
// context menu and buttons each send one command through `perform`; nothing asks for
// confirmation and nothing waits for the outcome. Everything but the hover comes from the task's
// own status. Names and errors are peer text, shown as plain text; the error can be selected.
// The tracker link opens only the address built from a parsed reference. Main thread only.

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Tokens/QMColorToken.h"

#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/WorkTask.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPushButton;
class QVariantAnimation;

namespace quillmar::ui {
class QMEnvironment;
class SymbolMark;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

// Sends one edit of the shown case.
using SessionPerform = std::function<void(SessionCommand::Action)>;

class TaskRow final : public QWidget {
    Q_OBJECT
public:
    // One entry of the context menu: a command, a divider or the tracker link.
    struct MenuEntry {
        enum class Kind { command, divider, link };
        Kind kind = Kind::command;
        QString title;
        std::optional<SessionCommand::Action> action;
        std::optional<QUrl> link;
        bool destructive = false;
    };
    // One attention button.
    struct Button {
        QString title;
        SessionCommand::Action action;
    };

    TaskRow(ui::QMEnvironment& environment, WorkTask task, WorkTaskStatus status, SessionPerform perform,
            QWidget* parent = nullptr);

    // The task's own status is failed or waiting.
    [[nodiscard]] static bool needsAttention(const WorkTask& task);
    // A leaf run by an agent whose own status is neither final nor running, or any failed leaf
    // with an executor (its goal asks for it to be retried).
    [[nodiscard]] static bool isRunnable(const WorkTask& task);
    // "Human" without executor, "Job" for a deterministic one, "AI" for an agent.
    [[nodiscard]] static QString executorBadge(const WorkTask& task);
    [[nodiscard]] static QString symbol(WorkTaskStatus status);
    [[nodiscard]] static ui::QMColorToken tint(WorkTaskStatus status);
    [[nodiscard]] static QList<MenuEntry> menuEntries(const WorkTask& task);
    [[nodiscard]] static QList<Button> attentionButtons(const WorkTask& task);

    [[nodiscard]] const WorkTask& task() const { return m_task; }
    [[nodiscard]] WorkTaskStatus status() const { return m_status; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    // The animation of the last hover change.
    [[nodiscard]] const std::optional<ui::QMAnimation>& lastHoverAnimation() const { return m_lastHoverAnimation; }
    [[nodiscard]] ui::SymbolMark* statusMark() const { return m_mark; }
    // None when the task has no error to show.
    [[nodiscard]] ui::TokenLabel* errorLabel() const { return m_error; }
    [[nodiscard]] ui::TokenLabel* costLabel() const { return m_cost; }
    [[nodiscard]] ui::TokenLabel* badgeLabel() const { return m_badge; }
    [[nodiscard]] const QList<QPushButton*>& buttons() const { return m_buttons; }
    // The error line shows now (attention, or hovered).
    [[nodiscard]] bool showsError() const;
    // The cost shows now (hovered, above 0, no attention).
    [[nodiscard]] bool showsCost() const;

    // The context menu as built for the task (not shown); its actions send the commands.
    [[nodiscard]] QMenu* makeMenu(QWidget* parent);
    // Shows the context menu at a screen position; none when it has no entries.
    void openMenu(const QPoint& globalPosition);
    // What opens the tracker link (the desktop's handler unless set).
    void setLinkOpener(std::function<void(const QUrl&)> opener) { m_openLink = std::move(opener); }

    void setHovering(bool hovering);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyReveal(double shown);

    ui::QMEnvironment& m_environment;
    WorkTask m_task;
    WorkTaskStatus m_status;
    SessionPerform m_perform;
    bool m_hovering = false;
    std::optional<ui::QMAnimation> m_lastHoverAnimation;
    std::function<void(const QUrl&)> m_openLink;
    ui::SymbolMark* m_mark = nullptr;
    ui::TokenLabel* m_error = nullptr;
    ui::TokenLabel* m_cost = nullptr;
    ui::TokenLabel* m_badge = nullptr;
    QList<QPushButton*> m_buttons;
    QVariantAnimation* m_reveal = nullptr;
};

} // namespace quillmar::sessionviews
