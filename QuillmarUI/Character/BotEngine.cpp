/*
 * Keeps the current and previous state, shape and expression of a character, each with the time it
 * changed, and derives the picture for a clock time from them. The setters record a change, and
 * all reading methods are const, so the same call at the same time gives the same result until the
 * next change. `frame` takes the blended pose and the matching face offset and hands both to
 * `BotFrame::of`, which adds the idle life and converts unit space to frame space. `pose`
 * evaluates the current choreography and, while a morph runs, blends it with the departure pose.
 */
#include "QuillmarUI/Character/BotEngine.h"

#include "QuillmarUI/Character/EyePose.h"
#include "QuillmarUI/Character/PindleDecor.h"
#include "QuillmarUI/Character/PindleEyeFit.h"
#include "QuillmarUI/Character/Silhouette.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::ui::character {

namespace {

constexpr double kHalfTurn = std::numbers::pi;
// Frame space is unit space times this.
constexpr double kFrameScale = 100;
// Below this an eye, dot or ring is not drawn.
constexpr double kVisible = 0.01;
// An eye this little turned towards the viewer is left out.
constexpr double kEyeMinDepth = 0.02;
// Seconds of the blink that opens a state starting with one.
constexpr double kForcedBlink = 0.2;

double lerpNumber(double a, double b, double p)
{
    return a + (b - a) * p;
}

// NaN or infinity would otherwise spread through the sines into the coordinates of a frame.
double finiteOr0(double value)
{
    return std::isfinite(value) ? value : 0;
}

// The state's pose at `local` seconds with the character's own body and face where the state
// asks for them.
Pose statePose(const StateDef& def, double local, const std::optional<QList<double>>& radii,
               const std::optional<BotExpression>& expression)
{
    // The choreographies expect t ≥ 0, so a clock reading earlier than the state's start shows its
    // first moment.
    Pose pose = def.pose(std::max(0.0, local));
    if (def.baseBody && radii)
        pose.sil.radii = *radii;
    // With no expression set, the face the choreography itself supplies stays.
    if (def.baseFace && expression) {
        pose.gaze = expression->gaze;
        pose.split = expression->split;
        pose.eyes = expression->eyes;
    }
    return pose;
}

std::pair<double, double> mixPair(std::pair<double, double> a, std::pair<double, double> b, double p)
{
    return {lerpNumber(a.first, b.first, p), lerpNumber(a.second, b.second, p)};
}

// How far a blend begun at `since` has come: eased, and exactly 1 once over.
double blendWeight(double t, double since, double seconds)
{
    // An engine whose shape or expression never changed has `since` at -10, so at t = 0 with 0.45
    // seconds k is about 22 and the blend counts as over.
    const double k = (t - since) / seconds;
    return k >= 1 ? 1 : BotEngine::ease(k);
}

// The layered wave of the idle life.
double wave(double t, double period, double phase)
{
    const double omega = 2 * kHalfTurn / period;
    // The three amplitudes add up to 1, so the result stays within -1 … 1 and a caller's factor is
    // the largest swing it can get. The upper two terms run at twice and three times the base
    // frequency, so the whole wave repeats after `period` seconds.
    return 0.55 * std::sin(omega * t + phase) + 0.3 * std::sin(2 * omega * t + 1.7 * phase + 1.1) +
           0.15 * std::sin(3 * omega * t + 2.3 * phase + 2.4);
}

double degreesToRadians(double degrees)
{
    return degrees * kHalfTurn / 180;
}

// The defaults are neutral: added or multiplied into a pose they change nothing, which is how a
// still frame is drawn.
struct IdleLife {
    HeadGaze wander;
    double driftX = 0;
    double driftY = 0;
    double breath = 1;
    double sweepFactor = 1;
    double openCap = 1;
};

// Depends on the clock alone apart from the forced blink, so the movement runs on smoothly across
// state changes.
IdleLife idleLife(const Pose& pose, double t, double wander, double sweep, double blinkAt)
{
    IdleLife life;
    const bool face = pose.eyeAlpha > kVisible;
    // A pose that hides its eyes, such as thinking, gets no head wander or scheduled blink, but
    // still drifts and breathes.
    const double w = face ? wander : 0;
    // The two waves can add up to 7.1 degrees of yaw at a wander of 1.
    life.wander.yaw = (5.5 * wave(t, 11.3, 0.4) + 1.6 * wave(t, 3.7, 2.1)) * w;
    life.wander.pitch = (4.2 * wave(t, 9.1, 1.3) + 1.3 * wave(t, 4.3, 0.7)) * w;
    life.wander.roll = 2.2 * wave(t, 13.7, 3.2) * w;
    life.driftX = 0.006 * wave(t, 7.9, 1.9);
    life.driftY = 0.007 * wave(t, 5.3, 0.3);
    life.breath = 1 + 0.005 * std::sin(2 * kHalfTurn * t / 3.4);
    // At sweep 1 the factor swings between 1 and -1, turning the yaw to the mirrored side 9.5 s
    // into each 19 s cycle; at sweep 0.5 it stays between 0 and 1.
    if (sweep > 0)
        life.sweepFactor = (1 - sweep) + sweep * std::cos(2 * kHalfTurn * t / 19);
    const double scheduled = face ? blinkOpenness(t) : 1;
    const double k = (t - blinkAt) / kForcedBlink;
    // The forced blink closes and reopens linearly: 0.05 s in, k is 0.25 and the cap 0.5; at 0.1 s
    // it is 0. Taking the minimum lets a scheduled blink close the eye further, never reopen it.
    life.openCap = (k >= 0 && k < 1) ? std::min(std::abs(2 * k - 1), scheduled) : std::min(1.0, scheduled);
    return life;
}

std::optional<RenderedEye> renderEye(const EyePose& place, const EyeCfg& eye, const Pose& pose, QPointF face,
                                     double openCap)
{
    if (place.depth <= kEyeMinDepth)
        return std::nullopt;
    // The radii are stored in the silhouette's own unturned frame, so its rotation is taken off
    // the eye's direction first. Scaling the place by this radius keeps the face within shapes
    // narrower than the round body.
    const double rho = Silhouette::radiusAt(std::atan2(place.y, place.x) - pose.sil.rot, pose.sil.radii);
    const double tau = degreesToRadians(eye.tilt);
    const double c = std::cos(tau);
    const double s = std::sin(tau);
    const double m = std::min(eye.open, openCap);
    // A closed eye keeps 6 % of its height and so remains a visible line; an openness of 0.5 gives
    // 0.53.
    const double squash = m < 0 ? 0.06 : 0.06 + 0.94 * std::min(m, 1.0);
    RenderedEye rendered;
    // The eye is tilted first, then mapped by its place on the head. The squash multiplies only
    // the outputs that feed y, so a tilted eye closes along the frame's vertical, not along its
    // own axis, and its centre doesn't move.
    rendered.transform = QTransform(place.a * c + place.c * s, (place.b * c + place.d * s) * squash,
                                    place.c * c - place.a * s, (place.d * c - place.b * s) * squash,
                                    face.x() + place.x * rho, face.y() + place.y * rho);
    // The floor keeps the rectangle from collapsing to nothing when a size is zero or negative.
    const auto half = [](double size) {
        const double full = size * kFrameScale;
        return full <= kVisible ? 0.005 : full / 2;
    };
    const double hw = half(eye.w);
    const double hh = half(eye.h);
    const double corner = std::min(hw, hh);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(-hw, -hh, 2 * hw, 2 * hh), corner, corner);
    rendered.path = rendered.transform.map(outline);
    // Fades an eye in as it turns towards the viewer: a depth of 0.06 gives half the pose's
    // opacity, 0.12 and more all of it.
    rendered.alpha = pose.eyeAlpha * std::min(place.depth / 0.12, 1.0);
    return rendered;
}

} // namespace

// Walks an ellipse with half axes `a` and `k * a`, turned by `tilt`, and sorts its points into
// front and back by the sign of their depth. `speed` counts turns per unit of `arc.t`, and `sweep`
// is the fraction of a turn covered.
ArcRender ArcRender::of(const ArcSpec& arc)
{
    const ArcSeed& seed = arc.seed;
    ArcRender rendered;
    rendered.id = arc.id;
    const double cosTilt = std::cos(seed.tilt);
    const double sinTilt = std::sin(seed.tilt);
    // The clamp avoids the root of a negative number when k exceeds 1. At k = 1 the depth is zero
    // all round, so the whole ring counts as front.
    const double depthScale = std::sqrt(std::max(0.0, 1 - seed.k * seed.k)) * seed.a;
    const double start = seed.phase + arc.t * seed.speed * 2 * kHalfTurn;
    constexpr int kSteps = 64;
    bool previousFront = true;
    for (int i = 0; i <= kSteps; ++i) {
        const double phi = start + seed.sweep * 2 * kHalfTurn * i / kSteps;
        const double cosPhi = std::cos(phi);
        const double sinPhi = std::sin(phi);
        const QPointF point((seed.cx + seed.a * (cosTilt * cosPhi - seed.k * sinPhi * sinTilt)) * kFrameScale,
                            (seed.cy + seed.a * (sinTilt * cosPhi + seed.k * cosTilt * sinPhi)) * kFrameScale);
        const bool front = depthScale * sinPhi >= 0;
        QPainterPath& path = front ? rendered.front : rendered.back;
        // A change of side begins a new subpath; without it a line would cut across to where that
        // side was last left.
        if (i == 0 || front != previousFront)
            path.moveTo(point);
        else
            path.lineTo(point);
        previousFront = front;
    }
    rendered.width = seed.width * kFrameScale;
    rendered.opacity = arc.opacity;
    // The gradient ends lie on the ellipse's major axis and don't depend on `start`, so the
    // colours stay in place while the arc travels round.
    rendered.gradStart = {(seed.cx - seed.a * cosTilt) * kFrameScale, (seed.cy - seed.a * sinTilt) * kFrameScale};
    rendered.gradEnd = {(seed.cx + seed.a * cosTilt) * kFrameScale, (seed.cy + seed.a * sinTilt) * kFrameScale};
    rendered.stops = {PindleDecor::hsl(seed.hue, 0.55, 0.62), PindleDecor::hsl(seed.hue + seed.hueSpan / 2, 0.55, 0.62),
                      PindleDecor::hsl(seed.hue + seed.hueSpan, 0.55, 0.62)};
    return rendered;
}

// Neither input is altered, since dots and rings are copied before their opacity changes. The
// result may serve as an input again, which happens when a morph is interrupted.
Pose Pose::lerp(const Pose& a, const Pose& b, double p)
{
    Pose blend;
    blend.sil = Silhouette::lerp(a.sil, b.sil, p);
    blend.offX = lerpNumber(a.offX, b.offX, p);
    blend.offY = lerpNumber(a.offY, b.offY, p);
    // The face numbers blend as an expression's do.
    const BotExpression face = BotExpression::lerp({BotExpression::Id::neutre, a.gaze, a.split, a.eyes},
                                                   {BotExpression::Id::neutre, b.gaze, b.split, b.eyes}, p);
    blend.gaze = face.gaze;
    blend.split = face.split;
    blend.eyes = face.eyes;
    blend.eyeAlpha = lerpNumber(a.eyeAlpha, b.eyeAlpha, p);
    blend.bodyAlpha = lerpNumber(a.bodyAlpha, b.bodyAlpha, p);
    blend.dots.reserve(a.dots.size() + b.dots.size());
    // Fully faded dots stay in the list at p = 0 or 1; `BotFrame::of` drops them when drawing.
    for (DotRender dot : a.dots) {
        dot.opacity *= 1 - p;
        blend.dots.append(std::move(dot));
    }
    for (DotRender dot : b.dots) {
        dot.opacity *= p;
        blend.dots.append(std::move(dot));
    }
    blend.arcs.reserve(a.arcs.size() + b.arcs.size());
    for (ArcSpec arc : a.arcs) {
        // The suffix keeps ids apart when both poses hold a ring of the same name. Repeated blends
        // lengthen it: "x" becomes "xa", then "xaa".
        arc.id += QLatin1Char('a');
        arc.opacity *= 1 - p;
        blend.arcs.append(std::move(arc));
    }
    for (ArcSpec arc : b.arcs) {
        arc.id += QLatin1Char('b');
        arc.opacity *= p;
        blend.arcs.append(std::move(arc));
    }
    // `p` arrives already eased from `BotEngine::pose`, so the switch comes early: about 13 % into
    // the morph, or 0.06 s of 0.45 s.
    const Pose& switched = p < 0.5 ? a : b;
    blend.notif = switched.notif;
    blend.dotsBehind = switched.dotsBehind;
    return blend;
}

// There is no previous state, shape or expression yet, so the first picture shows the given ones
// without a blend.
BotEngine::BotEngine(double scale, StateId state, std::optional<PindleSkins::ShapeId> shape,
                     std::optional<BotExpression::Id> expression)
    : scale_(scale)
    , cur_(state)
{
    if (shape)
        shape_ = Shape{*shape, PindleSkins::radii(*shape)};
    if (expression)
        expr_ = BotExpression::table(*expression);
}

double BotEngine::ease(double x)
{
    const double rest = 1 - std::clamp(x, 0.0, 1.0);
    // Most of the way is covered at the start: x = 0.2 gives 0.67 and x = 0.5 gives 0.97.
    return 1 - rest * rest * rest * rest * rest;
}

void BotEngine::setState(StateId state, double t)
{
    // Asking for the running state again neither restarts its choreography nor its blink.
    if (state == cur_)
        return;
    const auto& table = StateDef::table();
    // A change in mid-morph freezes the picture as it stands, because the next morph has only one
    // pose to start from. Going from idle to notify at 10 s (morph 0.5) and on to wink at 10.2 s
    // freezes the mixture. `pose(t)` must run before the members below are overwritten.
    if (prev_ && t - tCur_ < table.value(cur_).morph)
        departFige_ = pose(t);
    else
        departFige_.reset();
    prev_ = cur_;
    // Keeping the old start time lets the departing choreography play on during the morph.
    tPrev_ = tCur_;
    cur_ = state;
    tCur_ = t;
    if (table.value(state).blinkIn)
        blinkAt_ = t;
}

void BotEngine::setShape(std::optional<PindleSkins::ShapeId> shape, double t)
{
    const std::optional<PindleSkins::ShapeId> current =
        shape_ ? std::optional<PindleSkins::ShapeId>(shape_->id) : std::nullopt;
    // Passing the shape already set must not restart its blend.
    if (shape == current)
        return;
    shapePrev_ = shape_;
    if (shape)
        shape_ = Shape{*shape, PindleSkins::radii(*shape)};
    else
        shape_.reset();
    shapeAt_ = t;
}

void BotEngine::setExpression(const std::optional<BotExpression>& expression, double t)
{
    if (expression == expr_)
        return;
    exprPrev_ = expr_;
    expr_ = expression;
    exprAt_ = t;
}

// Blends only between two shapes; a first shape, or the removal of one, takes effect at once.
std::optional<QList<double>> BotEngine::radii(double t) const
{
    if (!shape_)
        return std::nullopt;
    if (!shapePrev_)
        return shape_->radii;
    const double k = (t - shapeAt_) / kBlendSeconds;
    if (k >= 1)
        return shape_->radii;
    const double w = ease(k);
    const QList<double>& current = shape_->radii;
    const QList<double>& previous = shapePrev_->radii;
    QList<double> blend;
    blend.reserve(current.size());
    for (qsizetype i = 0; i < current.size(); ++i) {
        // The result has as many radii as the current shape; where the previous list is shorter,
        // the current value is used unblended.
        const double from = i < previous.size() ? previous[i] : current[i];
        blend.append(from + w * (current[i] - from));
    }
    return blend;
}

std::optional<BotExpression> BotEngine::expression(double t) const
{
    if (!expr_)
        return std::nullopt;
    if (!exprPrev_)
        return expr_;
    const double k = (t - exprAt_) / kBlendSeconds;
    if (k >= 1)
        return expr_;
    return BotExpression::lerp(*exprPrev_, *expr_, ease(k));
}

// Mixes four offsets: previous and current expression for each of the previous and current shape,
// then the two results across the shapes. Both weights use the same duration and easing as `radii`
// and `expression`, so the face keeps pace with the outline.
std::pair<double, double> BotEngine::eyeFit(StateId state, double t) const
{
    const auto id = [](const std::optional<Shape>& shape) {
        return shape ? std::optional<PindleSkins::ShapeId>(shape->id) : std::nullopt;
    };
    const auto exprId = [](const std::optional<BotExpression>& expression) {
        return expression ? std::optional<BotExpression::Id>(expression->id) : std::nullopt;
    };
    const double pe = blendWeight(t, exprAt_, kBlendSeconds);
    const auto acrossExpression = [&](std::optional<PindleSkins::ShapeId> shape) {
        return mixPair(PindleEyeFit::offset(shape, state, exprId(exprPrev_)),
                       PindleEyeFit::offset(shape, state, exprId(expr_)), pe);
    };
    const auto from = acrossExpression(id(shapePrev_));
    const auto to = acrossExpression(id(shape_));
    const double ps = blendWeight(t, shapeAt_, kBlendSeconds);
    if (ps >= 1)
        return to;
    return mixPair(from, to, ps);
}

Pose BotEngine::pose(double t) const
{
    // `operator[]` on a const QHash returns a copy, which the reference keeps alive to the end of
    // the function. A state lacking a row in the table would yield a default definition with a
    // null pose function, so a new state needs its row.
    const StateDef& def = StateDef::table()[cur_];
    const auto rr = radii(t);
    const auto ee = expression(t);
    Pose pose = statePose(def, t - tCur_, rr, ee);
    const double elapsed = t - tCur_;
    // A state with a morph of 0 never gets here, which also rules out a division by zero.
    if (elapsed < def.morph) {
        if (auto departure = departurePose(rr, ee, t))
            pose = Pose::lerp(*departure, pose, ease(elapsed / def.morph));
    }
    return pose;
}

std::optional<Pose> BotEngine::departurePose(const std::optional<QList<double>>& radii,
                                             const std::optional<BotExpression>& expression, double t) const
{
    // A frozen pose is returned as it was, ignoring the radii and expression passed in, so shape
    // or expression changes during the morph reach only the arriving pose.
    if (departFige_)
        return departFige_;
    if (!prev_)
        return std::nullopt;
    return statePose(StateDef::table()[*prev_], t - tPrev_, radii, expression);
}

BotFrame BotEngine::frame(bool animated, double t, double wander, double sweep) const
{
    t = finiteOr0(t);
    const Pose pose = this->pose(t);
    auto fit = eyeFit(cur_, t);
    const double morph = StateDef::table()[cur_].morph;
    // Same condition and easing as the morph in `pose`, so the face offset moves in step with the
    // body.
    if (prev_ && t - tCur_ < morph)
        fit = mixPair(eyeFit(*prev_, t), fit, ease((t - tCur_) / morph));
    return BotFrame::of(pose, fit, animated, t, wander, sweep, blinkAt_);
}

BotFrame BotFrame::of(const Pose& pose, std::pair<double, double> fit, bool animated, double t, double wander,
                      double sweep, double blinkAt)
{
    t = finiteOr0(t);
    wander = finiteOr0(wander);
    sweep = finiteOr0(sweep);
    // A still picture takes the neutral values and so shows no blink, not even a forced one.
    const IdleLife life = animated ? idleLife(pose, t, wander, sweep, blinkAt) : IdleLife{};
    const double offX = pose.offX + life.driftX;
    const double offY = pose.offY + life.driftY;

    BotFrame frame;
    // Only this copy gets the offsets and breathing; eyes and badge look up their radius in the
    // unchanged `pose.sil` and add the offset themselves.
    Silhouette body = pose.sil;
    body.cx += offX;
    body.cy += offY;
    body.sy *= life.breath;
    frame.bodyPath = Silhouette::smoothPath(Silhouette::outlinePoints(body, kFrameScale), 1.0 / 6);
    frame.bodyAlpha = pose.bodyAlpha;

    if (pose.eyeAlpha > kVisible) {
        // The sweep scales only the pose's own yaw; the wander is added afterwards and keeps its
        // size.
        const HeadGaze gaze{life.sweepFactor * pose.gaze.yaw + life.wander.yaw, pose.gaze.pitch + life.wander.pitch,
                            pose.gaze.roll + life.wander.roll};
        const auto [left, right] = EyePose::pair(gaze, kFrameScale, pose.split);
        const QPointF face((fit.first + offX) * kFrameScale, (fit.second + offY) * kFrameScale);
        for (const auto& [place, eye] : {std::pair{left, pose.eyes.first}, std::pair{right, pose.eyes.second}}) {
            if (auto rendered = renderEye(place, eye, pose, face, life.openCap))
                frame.eyes.append(std::move(*rendered));
        }
    }

    for (const DotRender& dot : pose.dots) {
        if (dot.opacity <= kVisible || dot.r <= 0.0005)
            continue;
        // Only position and radius are converted here; the dot's other fields, including its path
        // and rotation, pass through as they are.
        DotRender placed = dot;
        placed.x = (offX + dot.x) * kFrameScale;
        placed.y = (offY + dot.y) * kFrameScale;
        placed.r = dot.r * kFrameScale;
        frame.dots.append(std::move(placed));
    }
    frame.dotsBehind = pose.dotsBehind;

    if (pose.notif) {
        const NotifBadge& badge = *pose.notif;
        // The badge's direction is scaled by the body's radius there, so it sits on the rim of
        // whatever shape is shown. On the round body notify's badge lands at about (74.5, -67.1),
        // before drift.
        const double rho = Silhouette::radiusAt(std::atan2(badge.y, badge.x) - pose.sil.rot, pose.sil.radii);
        const double x = (offX + rho * badge.x) * kFrameScale;
        const double y = (offY + rho * badge.y) * kFrameScale;
        frame.notif = FrameCircle{x, y, badge.r * kFrameScale};
        frame.notch = FrameCircle{x, y, badge.notch * kFrameScale};
    }

    // Rings take their centre from their seed alone; neither the pose's offset nor the drift moves
    // them.
    for (const ArcSpec& arc : pose.arcs) {
        if (arc.opacity > kVisible)
            frame.arcs.append(ArcRender::of(arc));
    }
    return frame;
}

} // namespace quillmar::ui::character
