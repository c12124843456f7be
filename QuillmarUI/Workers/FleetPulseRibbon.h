#pragma once
// A summary strip of the fleet: one coloured segment per group of workers, as wide as its share
// with a 46 px minimum, showing its count and name and, where there is room, up to three worker
// faces (drawn by the environment's character factory; none without one). Choosing a segment
// (click or Space) hands its filter back through `onSelect`. The row wipes in from the leading
// edge once when the ribbon first shows (a fade under Reduce Motion). Segments with a count of
// 0 or less are dropped. Each segment is a focusable button spoken "3 running", hint "Filters
// the worker list".

#include "QuillmarUI/Workers/WorkerCharacter.h"

#include <QColor>
#include <QList>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace quillmar::ui {

class QMEnvironment;

struct FleetPulseSegment {
    QString id;
    qint64 count = 0;
    QColor tint;
    QString label;
    QVariant filter;
    bool isActive = false;
    QList<WorkerCharacter> faces;

    FleetPulseSegment(qint64 count, QColor tint, QString label, QVariant filter, bool isActive,
                      QList<WorkerCharacter> faces = {});
};

class FleetPulseSegmentButton;

class FleetPulseRibbon final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 62;
    static constexpr double kSegmentSpacing = 3;
    static constexpr double kMinSegmentWidth = 46;
    static constexpr double kInset = 3;
    static constexpr double kCorner = 14;

    FleetPulseRibbon(QMEnvironment& environment, QList<FleetPulseSegment> segments,
                     std::function<void(const QVariant&)> onSelect, QWidget* parent = nullptr);

    [[nodiscard]] static QList<double> segmentWidths(const QList<qint64>& counts, double totalWidth);
    [[nodiscard]] static int maxFaces(double width);

    [[nodiscard]] const QList<FleetPulseSegment>& segments() const { return m_segments; }
    [[nodiscard]] QList<FleetPulseSegmentButton*> buttons() const { return m_buttons; }
    [[nodiscard]] bool revealed() const { return m_revealed; }
    // The reveal's progress: the mask's share of the width, or the opacity under Reduce Motion.
    // The row is masked only while the wipe runs.
    [[nodiscard]] double revealProgress() const { return m_reveal; }
    [[nodiscard]] QVariantAnimation* revealAnimation() { return &m_animation; }
    [[nodiscard]] QRectF contentRect() const;
    [[nodiscard]] QWidget* row() const { return m_row; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void place();
    void applyReveal();
    QMEnvironment& m_environment;
    QList<FleetPulseSegment> m_segments;
    std::function<void(const QVariant&)> m_onSelect;
    QList<FleetPulseSegmentButton*> m_buttons;
    QWidget* m_row;
    bool m_revealed = false;
    double m_reveal = 0;
    QVariantAnimation m_animation;
};

// One segment: count over label (or faces over label with the count in the corner), on the
// tint at 0.16, pressed to 0.97 (never under Reduce Motion).
class FleetPulseSegmentButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCorner = 10;
    static constexpr double kFaceSide = 28;
    static constexpr double kPressedScale = 0.97;

    FleetPulseSegmentButton(QMEnvironment& environment, const FleetPulseSegment& segment,
                            std::function<void()> onSelect, QWidget* parent);

    [[nodiscard]] const FleetPulseSegment& segment() const { return m_segment; }
    [[nodiscard]] QList<QWidget*> faceViews() const { return m_faces; }
    [[nodiscard]] double pressScale() const { return m_scale; }
    // The face paper: the paper colour moved 16 % toward the tint.
    [[nodiscard]] static QColor facePaper(const QColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setPressed(bool pressed);
    void layoutFaces();
    QMEnvironment& m_environment;
    FleetPulseSegment m_segment;
    std::function<void()> m_onSelect;
    QList<QWidget*> m_faces;
    bool m_pressed = false;
    double m_scale = 1;
    QVariantAnimation m_press;
};

} // namespace quillmar::ui
