#pragma once
// A figure that rolls when it changes: the old text moves up and out while the new one comes in
// from below (counting upward), ease-out over 0.18 s. It changes at once under Reduce Motion,
// while the owner is hidden and for the first text; a hide finishes a running roll.

#include <QObject>
#include <QString>
#include <QVariantAnimation>

class QPainter;
class QRectF;
class QWidget;

namespace quillmar::ui {

class QMEnvironment;

class NumericRoll final : public QObject {
    Q_OBJECT
public:
    NumericRoll(QWidget* owner, QMEnvironment& environment);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] QVariantAnimation* animation() { return &m_animation; }
    // Draws the text (or the roll in progress) in `rect` with the painter's font and pen.
    void paint(QPainter& painter, const QRectF& rect, int flags) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_owner;
    QMEnvironment& m_environment;
    QString m_text;
    QString m_previous;
    double m_progress = 1;
    QVariantAnimation m_animation;
};

} // namespace quillmar::ui
