#pragma once
// The frame of every panel but home: a header (title, optional subline, the panel's actions
// and, with an inspector, its toggle) over a hairline, then the body, either a readable
// scrolling column (at most 940 wide, padded 24/16/48) or filling the area. A panel may have
// an inspector: a column on the trailing side behind a divider, opened and closed by the
// toggle, its close button or the window's inspector command. Whether it is open and its
// width (a fraction of the body's) are remembered per panel under
// "companion.inspector.<key>" and "companion.inspector.width.<key>".
//
// In a pane (`PanelChrome::pane`) the title is left out and the header is padded 8 instead of
// 16; a pane panel with neither subline, actions nor inspector has no header at all.
//
// While shown, a scaffold with an inspector publishes its `InspectorToggle` in its window's
// FocusedValues, and withdraws it when hidden or destroyed. The toggle and the close button
// animate the column (ease-out 0.18 s, moving from the trailing edge with a fade); a write
// through the published toggle does not.

#include "models/Coding/Coding.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {

class FocusedValues;
class PanelDivider;
class QMEnvironment;
class SymbolButton;
class TokenLabel;

QUILLMAR_ENUM(PanelLayout, scrolling, fill)
// Where a panel is drawn: in the window itself or in the window's pane.
QUILLMAR_ENUM(PanelChrome, window, pane)

class PanelScaffold final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kReadableWidth = 940;

    struct Setup {
        QString title;
        std::optional<QString> subline;
        // The inspector's heading (empty without an inspector).
        QString inspectorTitle;
        PanelLayout layout = PanelLayout::scrolling;
        // The panel's key, its case name in the panel list.
        QString panelKey;
        QWidget* content = nullptr;
        QWidget* actions = nullptr;
        QWidget* inspector = nullptr;
        PanelChrome chrome = PanelChrome::window;
    };

    PanelScaffold(QMEnvironment& environment, UserDefaults& defaults, Setup setup, QWidget* parent = nullptr);
    ~PanelScaffold() override;

    [[nodiscard]] bool hasInspector() const { return m_inspectorBody != nullptr; }
    [[nodiscard]] bool hasActions() const { return m_hasActions; }
    [[nodiscard]] PanelChrome chrome() const { return m_chrome; }
    [[nodiscard]] bool showsHeader() const { return m_header != nullptr; }
    // Whether the inspector column is open (stored flag, only with an inspector).
    [[nodiscard]] bool isInspectorOpen() const;
    // Writes the stored flag; `animated` as from the toggle or the close button.
    void setInspectorOpen(bool open, bool animated);
    [[nodiscard]] double storedInspectorFraction() const;
    // The inspector's width in the current layout.
    [[nodiscard]] double currentInspectorWidth() const;

    [[nodiscard]] QWidget* header() const { return m_header; }
    [[nodiscard]] TokenLabel* titleLabel() const { return m_titleLabel; }
    [[nodiscard]] TokenLabel* sublineLabel() const { return m_sublineLabel; }
    // A failure of an action taken in the panel ("Deleting the worker failed: …"), shown under
    // the subline in the attention colour until the next one or `clearFailure`; nothing for a
    // panel without a header.
    void showFailure(const QString& line);
    void clearFailure();
    // None until a failure is shown.
    [[nodiscard]] TokenLabel* failureLabel() const { return m_failureLabel; }
    [[nodiscard]] SymbolButton* inspectorToggleButton() const { return m_toggle; }
    [[nodiscard]] SymbolButton* inspectorCloseButton() const { return m_close; }
    [[nodiscard]] PanelDivider* inspectorDivider() const { return m_divider; }
    [[nodiscard]] QWidget* inspectorColumn() const { return m_column; }
    // The area the body lies in (the scroll area for `scrolling`).
    [[nodiscard]] QWidget* contentArea() const { return m_contentArea; }
    [[nodiscard]] QVariantAnimation* inspectorAnimation() { return &m_animation; }

    // The header's margins for a chrome: 24 at the sides, 16 (window) or 8 (pane) above and below.
    [[nodiscard]] static QMargins headerMargins(PanelChrome chrome);
    // Whether a header is drawn.
    [[nodiscard]] static bool showsHeaderFor(PanelChrome chrome, bool hasSubline, bool hasActions, bool hasInspector);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(const Setup& setup);
    void buildInspector(const QString& title);
    void refreshToggle();
    void layoutBody();
    void dragChanged(double translation);
    void finishAnimation();
    void publish();
    void withdraw();

    QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    QString m_openKey;
    QString m_widthKey;
    PanelChrome m_chrome;
    bool m_hasActions;
    QWidget* m_header = nullptr;
    TokenLabel* m_titleLabel = nullptr;
    TokenLabel* m_sublineLabel = nullptr;
    TokenLabel* m_failureLabel = nullptr;
    QVBoxLayout* m_titles = nullptr;
    SymbolButton* m_toggle = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_contentArea = nullptr;
    QWidget* m_inspectorBody = nullptr;
    QWidget* m_side = nullptr;
    QWidget* m_column = nullptr;
    SymbolButton* m_close = nullptr;
    PanelDivider* m_divider = nullptr;
    std::optional<double> m_dragBase;
    QVariantAnimation m_animation;
    // How far the column is in: 1 in place, 0 out at the trailing edge.
    double m_presence = 0;
    QPointer<FocusedValues> m_publishedIn;
};

} // namespace quillmar::ui
