#pragma once
// One shown character's animation state: the state playing and the one before it, the body
// shape and the expression and what they were, so that every change is eased instead of cut;
// and the frame of a clock time, the ready-made paths and numbers its view paints. Changes only
// record their target and time; nothing is computed until a pose or frame is asked for. Times
// are seconds on the view's clock. Main thread only, one engine per view.

#include "QuillmarUI/Character/AnimationStates.h"
#include "QuillmarUI/Character/PindleSkins.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QTransform>

#include <array>
#include <optional>
#include <utility>

namespace quillmar::ui::character {

// An eye of a frame: its outline already in frame space, the map that placed it and its opacity.
struct RenderedEye {
    QPainterPath path;
    QTransform transform;
    double alpha = 1;
};

// A ring of a frame: the part facing the viewer, the part turned away (each a run of subpaths
// of straight lines), and the stroke's width, opacity and gradient along the major axis.
struct ArcRender {
    QString id;
    QPainterPath front;
    QPainterPath back;
    double width = 0;
    double opacity = 1;
    QPointF gradStart;
    QPointF gradEnd;
    std::array<QColor, 3> stops;

    // The ring in frame space: 65 points along its arc, split where its depth changes sign.
    [[nodiscard]] static ArcRender of(const ArcSpec& arc);
};

// A circle in frame space.
struct FrameCircle {
    double x = 0;
    double y = 0;
    double r = 0;

    friend bool operator==(const FrameCircle&, const FrameCircle&) = default;
};

// Frame space: unit space × 100, origin at the body centre, y downwards.
struct BotFrame {
    QPainterPath bodyPath;
    double bodyAlpha = 1;
    // The visible eyes, left first.
    QList<RenderedEye> eyes;
    QList<DotRender> dots;
    bool dotsBehind = false;
    QList<ArcRender> arcs;
    std::optional<FrameCircle> notif;
    // The paper-coloured ring around the notification dot, same centre.
    std::optional<FrameCircle> notch;

    // The picture of `pose` with the face moved by `faceOffset` (unit space): what
    // `BotEngine::frame` draws once it has blended the pose, with the forced blink counted
    // from `blinkAt`.
    [[nodiscard]] static BotFrame of(const Pose& pose, std::pair<double, double> faceOffset, bool animated, double t,
                                     double wander, double sweep, double blinkAt);
};

class BotEngine {
public:
    struct Shape {
        PindleSkins::ShapeId id = PindleSkins::ShapeId::cercle;
        QList<double> radii;

        friend bool operator==(const Shape&, const Shape&) = default;
    };

    // Seconds over which shape and expression changes blend.
    static constexpr double kBlendSeconds = 0.45;

    BotEngine(double scale, StateId state, std::optional<PindleSkins::ShapeId> shape,
              std::optional<BotExpression::Id> expression);

    // The quintic ease-out of a clamped x.
    [[nodiscard]] static double ease(double x);

    void setState(StateId state, double t);
    void setShape(std::optional<PindleSkins::ShapeId> shape, double t);
    void setExpression(const std::optional<BotExpression>& expression, double t);

    // The blended radius profile; none without a shape.
    [[nodiscard]] std::optional<QList<double>> radii(double t) const;
    // The blended expression; none without one.
    [[nodiscard]] std::optional<BotExpression> expression(double t) const;
    // The face offset (dx, dy) in state `state`, cross-faded over the shape and expression blends.
    [[nodiscard]] std::pair<double, double> eyeFit(StateId state, double t) const;
    // The blended pose.
    [[nodiscard]] Pose pose(double t) const;
    // The pose the running morph starts from: the frozen one, else the previous state's live pose.
    [[nodiscard]] std::optional<Pose> departurePose(const std::optional<QList<double>>& radii,
                                                    const std::optional<BotExpression>& expression, double t) const;
    // The picture at `t`: with the idle life (head wander scaled by `wander`, yaw sweep weighted
    // by `sweep`, 0 … 1, drift, breathing, blinks) when animated. A time that is not finite
    // counts as 0, as do a wander or sweep that is not finite.
    [[nodiscard]] BotFrame frame(bool animated, double t, double wander, double sweep) const;

    [[nodiscard]] double scale() const { return scale_; }
    [[nodiscard]] StateId cur() const { return cur_; }
    [[nodiscard]] std::optional<StateId> prev() const { return prev_; }
    [[nodiscard]] const std::optional<Pose>& departFige() const { return departFige_; }
    [[nodiscard]] double tCur() const { return tCur_; }
    [[nodiscard]] double tPrev() const { return tPrev_; }
    [[nodiscard]] double blinkAt() const { return blinkAt_; }
    [[nodiscard]] const std::optional<Shape>& shape() const { return shape_; }
    [[nodiscard]] const std::optional<Shape>& shapePrev() const { return shapePrev_; }
    [[nodiscard]] double shapeAt() const { return shapeAt_; }
    [[nodiscard]] const std::optional<BotExpression>& expr() const { return expr_; }
    [[nodiscard]] const std::optional<BotExpression>& exprPrev() const { return exprPrev_; }
    [[nodiscard]] double exprAt() const { return exprAt_; }

private:
    double scale_;
    StateId cur_;
    std::optional<StateId> prev_;
    std::optional<Pose> departFige_;
    double tCur_ = 0;
    double tPrev_ = 0;
    double blinkAt_ = -10;
    std::optional<Shape> shape_;
    std::optional<Shape> shapePrev_;
    double shapeAt_ = -10;
    std::optional<BotExpression> expr_;
    std::optional<BotExpression> exprPrev_;
    double exprAt_ = -10;
};

} // namespace quillmar::ui::character
