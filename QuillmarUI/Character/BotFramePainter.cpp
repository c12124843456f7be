/*
 * Draws one finished frame back to front on a painter the caller has already moved and scaled. The
 * ring backs come first and the ring fronts last, so the body sits inside the rings, while the
 * dots go under or over the body according to one flag in the frame. Eyes and notch are not holes:
 * they are fills in the paper colour, clipped to the body. The helpers rely on the painter's
 * opacity being 1 between steps, and paint() gives the painter back in the state it received it.
 */
#include "QuillmarUI/Character/BotFramePainter.h"

#include "QuillmarUI/Character/PindleDecor.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace quillmar::ui::character::BotFramePainter {

namespace {

// Called twice per frame, once for each half of the rings. A ring with nothing on the requested
// side has an empty path and is skipped.
void strokeRings(QPainter& painter, const QList<ArcRender>& arcs, bool front)
{
    for (const ArcRender& arc : arcs) {
        const QPainterPath& path = front ? arc.front : arc.back;
        if (path.isEmpty())
            continue;
        QLinearGradient gradient(arc.gradStart, arc.gradEnd);
        gradient.setColorAt(0, arc.stops[0]);
        gradient.setColorAt(0.5, arc.stops[1]);
        gradient.setColorAt(1, arc.stops[2]);
        QPen pen(QBrush(gradient), arc.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        // setOpacity replaces the previous value instead of multiplying it, so each ring sets its
        // own and the loop's end puts back 1 for whatever is drawn next.
        painter.setOpacity(arc.opacity);
        painter.strokePath(path, pen);
    }
    painter.setOpacity(1);
}

// A dot's own colour wins, then shading by depth, then the plain body colour. Depth 0 gives paper
// and 1 gives body: with paper red 1, body red 0 and depth 0.25, red is 0.75.
QColor dotColor(const DotRender& dot, const QColor& body, const QColor& paper)
{
    QColor color = body;
    if (dot.color)
        color = *dot.color;
    else if (dot.depth) {
        const double k = *dot.depth;
        color = QColor::fromRgbF(float(paper.redF() + (body.redF() - paper.redF()) * k),
                                 float(paper.greenF() + (body.greenF() - paper.greenF()) * k),
                                 float(paper.blueF() + (body.blueF() - paper.blueF()) * k));
    }
    // Multiplied into the existing alpha, so a colour that is already translucent stays so.
    color.setAlphaF(float(color.alphaF() * dot.opacity));
    return color;
}

void paintDots(QPainter& painter, const QList<DotRender>& dots, const QColor& body, const QColor& paper)
{
    for (const DotRender& dot : dots) {
        const QColor color = dotColor(dot, body, paper);
        if (!dot.path) {
            QPainterPath circle;
            circle.addEllipse(QPointF(dot.x, dot.y), dot.r, dot.r);
            painter.fillPath(circle, color);
            continue;
        }
        // Qt applies these calls to a point in reverse order: scale, rotate, then translate. With
        // the dot at (20, 0) and rot 90, the shape point (0.1, 0) becomes (10, 0), then (0, 10),
        // then (20, 10).
        QTransform place;
        place.translate(dot.x, dot.y);
        place.rotate(dot.rot);
        place.scale(100, 100);
        painter.fillPath(place.map(*dot.path), color);
    }
}

} // namespace

void paint(QPainter& painter, const BotFrame& frame, const QColor& body, const QColor& paper)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    strokeRings(painter, frame.arcs, false);
    if (frame.dotsBehind)
        paintDots(painter, frame.dots, body, paper);

    painter.save();
    painter.setOpacity(frame.bodyAlpha);
    // The paper goes underneath so that a translucent body colour shows paper, not the rings and
    // dots behind. With opaque colours and bodyAlpha 0.5, the result is half body, a quarter paper
    // and a quarter backdrop.
    painter.fillPath(frame.bodyPath, paper);
    painter.fillPath(frame.bodyPath, body);
    // Keeps eyes and notch from spilling past the outline when they sit near the edge.
    painter.setClipPath(frame.bodyPath);
    for (const RenderedEye& eye : frame.eyes) {
        painter.setOpacity(frame.bodyAlpha * eye.alpha);
        painter.fillPath(eye.path, paper);
    }
    if (frame.notch) {
        painter.setOpacity(frame.bodyAlpha);
        QPainterPath notch;
        notch.addEllipse(QPointF(frame.notch->x, frame.notch->y), frame.notch->r, frame.notch->r);
        painter.fillPath(notch, paper);
    }
    // Drops the clip and the body's opacity together; otherwise the dots, badge and ring fronts
    // would be cut to the body.
    painter.restore();

    if (!frame.dotsBehind)
        paintDots(painter, frame.dots, body, paper);
    if (frame.notif) {
        QPainterPath badge;
        badge.addEllipse(QPointF(frame.notif->x, frame.notif->y), frame.notif->r, frame.notif->r);
        painter.fillPath(badge, PindleDecor::accent());
    }
    strokeRings(painter, frame.arcs, true);
    painter.restore();
}

} // namespace quillmar::ui::character::BotFramePainter
