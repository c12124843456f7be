#pragma once
// The entrance of list items: the item fades in and rises 10 px into place, index × base
// delay after it first shows (a settle spring), or under Reduce Motion fades in at once with
// the reduced animation and no offset. It draws the item through a graphics effect that is
// removed when the entrance ends, so the item paints directly afterwards. The delay timer
// and the animation are children of the effect, which is the item's.

#include <QGraphicsEffect>
#include <QTimer>
#include <QVariantAnimation>

class QWidget;

namespace quillmar::ui {

class QMEnvironment;

class AppearStagger final : public QGraphicsEffect {
    Q_OBJECT
public:
    static constexpr double kRise = 10;

    // Installs the entrance on `item`; it runs when `item` first shows.
    static AppearStagger* apply(QWidget* item, int index, double baseDelay, QMEnvironment& environment);

    [[nodiscard]] double delaySeconds() const { return m_delaySeconds; }
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] double offset() const;
    [[nodiscard]] QVariantAnimation* animation() { return &m_animation; }
    [[nodiscard]] QTimer* delayTimer() { return &m_delay; }

protected:
    void draw(QPainter* painter) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppearStagger(QWidget* item, int index, double baseDelay, QMEnvironment& environment);
    void begin();
    void end();

    QWidget* m_item;
    QMEnvironment& m_environment;
    bool m_reduceMotion;
    double m_delaySeconds;
    double m_progress = 0;
    bool m_started = false;
    QTimer m_delay;
    QVariantAnimation m_animation;
};

} // namespace quillmar::ui
