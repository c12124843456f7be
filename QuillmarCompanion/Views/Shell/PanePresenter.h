#pragma once
// The pane of the main window: one panel shown as an opaque layer over the whole content
// area, above the home surface. Its header holds the panel's symbol and title and a close
// button; under a hairline the panel's content is the root of a navigation stack. The
// presenter never changes the route itself: the close button asks its owner with `pointer`,
// Escape (alive only while a pane shows) with `instant`.
//
// With no route the presenter is hidden, so every click reaches the surface beneath. A pane
// enters and leaves with a fade, plus an 8 px rise (and sink) for `pointer` unless Reduce
// Motion is on; the effect is installed only while the transition runs, and the outgoing
// pane is destroyed with its content when its fade ends. A route change while a pane shows
// swaps its header and content in place, the old content destroyed once back in the event
// loop. Opening moves the keyboard focus into the pane; closing gives it back to the widget
// that had it, if that still exists.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Panels/PanelScaffold.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QShortcut;
class QStackedWidget;

namespace quillmar::ui {
class QMEnvironment;
class SymbolButton;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::shell {

// What last opened or closed the pane: a click, or the keyboard and menus.
QUILLMAR_ENUM(PaneMotion, pointer, instant)

// How far a pane sits below its place when it is absent.
inline constexpr double kPaneRise = 8;

class PaneSymbol;

// One shown panel: header, hairline and the navigation stack.
class PaneView final : public QWidget {
    Q_OBJECT
public:
    PaneView(ui::QMEnvironment& environment, QWidget* parent = nullptr);

    [[nodiscard]] std::optional<CompanionPanel> panel() const { return m_panel; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString symbol() const;
    [[nodiscard]] ui::SymbolButton* closeButton() const { return m_close; }
    [[nodiscard]] QStackedWidget* root() const { return m_root; }
    [[nodiscard]] QShortcut* escape() const { return m_escape; }
    // Shows `panel` with `content` as the stack's root; the previous root is hidden at once and
    // destroyed when control is back in the event loop.
    void showPanel(CompanionPanel panel, QWidget* content);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::optional<CompanionPanel> m_panel;
    PaneSymbol* m_symbol;
    ui::TokenLabel* m_title;
    ui::SymbolButton* m_close;
    QStackedWidget* m_root;
    QShortcut* m_escape;
};

class PanePresenter final : public QWidget {
    Q_OBJECT
public:
    using ContentBuilder = std::function<QWidget*(CompanionPanel, ui::PanelChrome)>;
    using Dismiss = std::function<void(PaneMotion)>;

    enum class Transition { fade, riseAndFade };
    // The transition of a pane entering or leaving.
    [[nodiscard]] static Transition transition(PaneMotion motion, bool reduceMotion);

    PanePresenter(ui::QMEnvironment& environment, ContentBuilder content, Dismiss onDismiss,
                  QWidget* parent = nullptr);

    // Shows the route (none: no pane), entering or leaving with `animation`.
    void setRoute(std::optional<CompanionPanel> route, PaneMotion motion, const ui::QMAnimation& animation);
    [[nodiscard]] std::optional<CompanionPanel> route() const { return m_route; }
    [[nodiscard]] PaneMotion motion() const { return m_motion; }
    // The pane shown for the route (none while there is no route, even during a fade-out).
    [[nodiscard]] PaneView* pane() const { return m_route ? m_pane.data() : nullptr; }
    // The pane fading out, while it does.
    [[nodiscard]] PaneView* leavingPane() const { return m_leaving.data(); }
    [[nodiscard]] QVariantAnimation* transitionAnimation() { return &m_animation; }
    [[nodiscard]] std::optional<Transition> runningTransition() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void enter(CompanionPanel panel, const ui::QMAnimation& animation);
    void leave(const ui::QMAnimation& animation);
    // Runs the entering or leaving transition of `pane` (at once without a duration).
    void run(PaneView* pane, const ui::QMAnimation& animation);
    void apply(double presence);
    void finish();
    void focusInto(PaneView* pane);
    [[nodiscard]] QWidget* build(CompanionPanel panel);

    ui::QMEnvironment& m_environment;
    ContentBuilder m_content;
    Dismiss m_onDismiss;
    std::optional<CompanionPanel> m_route;
    PaneMotion m_motion = PaneMotion::pointer;
    QPointer<PaneView> m_pane;
    QPointer<PaneView> m_leaving;
    QPointer<QWidget> m_returnFocus;
    QVariantAnimation m_animation;
    Transition m_transition = Transition::fade;
    bool m_entering = false;
};

} // namespace quillmar::shell
