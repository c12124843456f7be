#pragma once
// The face shared by the launch pickers' choices (an agent tile, a placement card): a rounded
// rectangle (corner 12) filled with the accent at 0.14 and edged 1.5 in the accent when
// selected, else the surface edged 1 in the hairline. `ChoiceButton` is such a choice as one
// pressable button: the whole rounded rectangle takes clicks (a click, Space or Return), it
// shrinks while pressed (QMPressable), keyboard focus draws a ring, and it reads as a button
// that is checked while selected. Pressing it never unselects it: only the owner changes the
// selection. A subclass that is no choice (a recipe card) turns checking off. It is never a
// dialog's default button.

#include <QPushButton>

class QPainter;

namespace quillmar::ui {

class QMEnvironment;
class QMPressable;

namespace ChoiceTile {
inline constexpr double kCorner = 12;
inline constexpr double kSelectedFillOpacity = 0.14;
inline constexpr double kSelectedBorder = 1.5;
inline constexpr double kBorder = 1;
void paint(QPainter& painter, const QRectF& rect, bool selected);
} // namespace ChoiceTile

class ChoiceButton : public QPushButton {
    Q_OBJECT
public:
    ChoiceButton(QMEnvironment& environment, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return isChecked(); }
    [[nodiscard]] QMPressable* pressable() const { return m_pressable; }
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

protected:
    // The pressed scale and the face; subclasses draw their content after.
    void paintFace(QPainter& painter) const;
    void nextCheckState() override {}
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

    QMEnvironment& m_environment;

private:
    QMPressable* m_pressable;
    bool m_keyboardFocus = false;
};

} // namespace quillmar::ui
