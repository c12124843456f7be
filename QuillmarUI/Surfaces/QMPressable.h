#pragma once
// The press look of painted buttons: while held the button is drawn at 0.97 about its centre
// (ease-out 0.12 s down, a critically damped spring of 0.35 s back up); never under Reduce
// Motion. The owner paints with `scale()` and calls `setPressed`. The animation is the
// owner's child and stops, at its end value, when the owner hides.

#include <QObject>
#include <QVariantAnimation>

class QPainter;
class QWidget;

namespace quillmar::ui {

class QMEnvironment;

class QMPressable final : public QObject {
    Q_OBJECT
public:
    static constexpr double kPressedScale = 0.97;

    QMPressable(QWidget* owner, QMEnvironment& environment);

    void setPressed(bool pressed);
    [[nodiscard]] bool isPressed() const { return m_pressed; }
    [[nodiscard]] double scale() const { return m_scale; }
    [[nodiscard]] QVariantAnimation* animation() { return &m_animation; }
    // Scales `painter` about the centre of `owner` by the current scale.
    void apply(QPainter& painter) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();

    QWidget* m_owner;
    QMEnvironment& m_environment;
    QVariantAnimation m_animation;
    bool m_pressed = false;
    double m_scale = 1.0;
};

} // namespace quillmar::ui
