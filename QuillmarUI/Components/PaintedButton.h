#pragma once
// A painted element that acts as one button: a left click released inside it, or Space while
// it has keyboard focus, emits `activated`. Its role is a button while it is actionable; an
// element that is not (a bar with nothing to do) takes no focus, ignores clicks and reads as
// static text. Children never take the clicks: the whole rectangle is the hit area.

#include "QuillmarUI/Components/PaintedElement.h"

class QPainter;

namespace quillmar::ui {

class PaintedButton : public PaintedElement {
    Q_OBJECT
public:
    explicit PaintedButton(QWidget* parent = nullptr);

    void setActionable(bool actionable);
    [[nodiscard]] bool isActionable() const { return m_actionable; }
    // Makes a child part of the drawing: clicks go through it to the button.
    static void takeClicksFrom(QWidget* child);

Q_SIGNALS:
    void activated();

protected:
    // The keyboard-focus ring inside the edge, in the accent colour.
    void paintFocusRing(QPainter& painter, double radius) const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    bool m_actionable = true;
    bool m_pressed = false;
};

} // namespace quillmar::ui
