#pragma once
// The grip between two columns: a transparent strip 9 px wide over the full height with a
// 1 px line at its centre (the hairline, or the accent at 0.55 while the pointer is over it,
// when the cursor is the split cursor). A drag of at least 1 px reports its horizontal
// translation since it began on every move, then its end; a double click asks for a reset.
// The translation is measured in the window's coordinates, so the strip moving under the
// pointer as the columns resize does not feed back into the drag.
//
// From the keyboard: the divider takes focus; Left and Right move it 16 px (reported as a
// drag of that length, then its end) and Home asks for a reset.

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillmar::ui {

class PanelDivider final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 9;
    static constexpr double kMinimumDrag = 1;
    static constexpr double kKeyStep = 16;
    static constexpr double kHoverOpacity = 0.55;

    struct Actions {
        std::function<void(double translation)> changed;
        std::function<void()> ended;
        std::function<void()> reset;
    };

    explicit PanelDivider(Actions actions, QWidget* parent = nullptr);

    [[nodiscard]] bool isHovering() const { return m_hovering; }
    [[nodiscard]] bool isDragging() const { return m_dragging; }
    // The line's colour as it is drawn now.
    [[nodiscard]] QColor lineColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovering(bool hovering);
    void endDrag();

    Actions m_actions;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    bool m_hovering = false;
};

} // namespace quillmar::ui
