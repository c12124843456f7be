/*
 * Paints a window's background and decides when it has to move. Environment changes, showing,
 * hiding and the window's state all lead to updateTicking, which runs the timer only while form()
 * gives drifting and the widget can be seen. A tick merely asks for a repaint; paintEvent then
 * reads the form and the clock anew and passes the result to paintCanvas. No position is stored
 * between frames, so a missed tick loses nothing.
 */
#include "QuillmarUI/Surfaces/QMCanvas.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMTexture.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QEvent>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace quillmar::ui {

namespace {

constexpr double kGrainOpacity = 0.04;

// The warm highlight: warm, aura, auraDark, standard dark, standard light.
constexpr QMColorToken kWarmHighlight(rgb(255, 247, 226, 0.55), rgb(255, 247, 226, 0.55), white(0), white(0),
                                      rgb(255, 247, 226, 0.55));

// The glow's centre is relative to the rect's top left corner and may lie outside the rect. Past
// the radius the gradient continues its last stop, which is fully clear, so filling the whole rect
// leaves the area beyond the glow as it was.
void paintGlow(QPainter& painter, const QRectF& rect, const QMCanvas::Glow& glow, const QColor& colour)
{
    if (glow.radius <= 0 || colour.alpha() == 0)
        return;
    QColor clear = colour;
    clear.setAlpha(0);
    QRadialGradient gradient(rect.topLeft() + glow.centre, glow.radius);
    gradient.setColorAt(0, colour);
    gradient.setColorAt(1, clear);
    painter.fillRect(rect, gradient);
}

} // namespace

QMCanvas::QMCanvas(QMEnvironment& environment, QWidget* parent) : QWidget(parent), m_environment(environment)
{
    // Qt does not erase the widget before painting, so paintEvent has to cover all of it; the base
    // layer does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_tick.setInterval(kTickMilliseconds);
    m_tick.setObjectName(QStringLiteral("canvas drift"));
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    const auto refresh = [this] {
        // The repaint is needed besides the timer: a switch between the still forms starts no tick
        // that would show it.
        updateTicking();
        update();
    };
    connect(&environment, &QMEnvironment::reduceTransparencyChanged, this, refresh);
    connect(&environment, &QMEnvironment::reduceMotionChanged, this, refresh);
    connect(&environment, &QMEnvironment::lowPowerChanged, this, refresh);
    connect(&environment, &QMEnvironment::increaseContrastChanged, this, refresh);
    connect(&environment, &QMEnvironment::canvasDriftChanged, this, refresh);
}

QMCanvas::Form QMCanvas::form() const
{
    // The order of the tests sets the precedence: Reduce Transparency wins over drift, and drift
    // is considered before contrast.
    if (m_environment.reduceTransparency())
        return Form::flat;
    if (m_environment.canvasDrift() && !m_environment.reduceMotion() && !m_environment.lowPower())
        return Form::drifting;
    return m_environment.increaseContrast() ? Form::staticWithoutGrain : Form::staticWithGrain;
}

QMCanvas::Drift QMCanvas::driftAt(Date date)
{
    const double t = date.referenceSeconds();
    // The periods are 52 and 61 seconds, so the whole pattern repeats only after 52 × 61 = 3172
    // seconds. At t = 0, s is 0 and c is 1, which gives (0, 0.0084, 0.014, 0).
    const double s = std::sin(2 * std::numbers::pi * t / 52);
    const double c = std::cos(2 * std::numbers::pi * t / 61);
    return {0.014 * s, 0.0084 * c, 0.014 * c, 0.0084 * s};
}

QMCanvas::Geometry QMCanvas::geometry(QSizeF size, const Drift& drift)
{
    const double w = size.width();
    const double h = size.height();
    // For 1000 by 600 without drift, m is 1000: the top glow sits at (500, -96) with radius 550,
    // the highlight at (860, -24) with radius 500, and the bottom one at (500, 720) with radius
    // 500.
    const double m = std::max(w, h);
    return {
        {QPointF((0.5 + drift.dx1) * w, (-0.16 + drift.dy1) * h), 0.55 * m},
        {QPointF((0.86 + drift.dx2) * w, (-0.04 + drift.dy2) * h), 0.5 * w},
        {QPointF(0.5 * w, 1.2 * h), 0.5 * m},
    };
}

void QMCanvas::paintCanvas(QPainter& painter, const QRectF& rect, Form form, const Drift& drift, int layers)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    if (layers & base)
        painter.fillRect(rect, QMColor::canvas.resolve());
    if (form == Form::flat)
        return;
    // A still form ignores the drift it is given.
    const Geometry glows = geometry(rect.size(), form == Form::drifting ? drift : Drift{});
    if (layers & topGlow)
        paintGlow(painter, rect, glows.top, QMColor::canvasGlowTop.resolve());
    if (layers & highlight)
        paintGlow(painter, rect, glows.highlight, kWarmHighlight.resolve());
    if (layers & bottomGlow)
        paintGlow(painter, rect, glows.bottom, QMColor::canvasGlowBottom.resolve());
    if ((layers & grain) && form != Form::staticWithoutGrain) {
        QPainterPath area;
        area.addRect(rect);
        QMTexture::drawGrain(painter, area, kGrainOpacity);
    }
}

void QMCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Form current = form();
    const Drift drift = current == Form::drifting ? driftAt(m_environment.clock().now()) : Drift{};
    paintCanvas(painter, QRectF(rect()), current, drift);
}

void QMCanvas::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* top = window();
    // The card's top-level window can differ between shows if the canvas is reparented, so the
    // filter moves along with it.
    if (top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    updateTicking();
}

void QMCanvas::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTicking();
}

bool QMCanvas::eventFilter(QObject* watched, QEvent* event)
{
    // Minimising changes the window's state, which the canvas hears of only through this filter.
    // The event is passed on, not consumed.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange)
        updateTicking();
    return QWidget::eventFilter(watched, event);
}

void QMCanvas::updateTicking()
{
    const bool run = form() == Form::drifting && isVisible() && !window()->isMinimized() && width() > 0
                     && height() > 0;
    // start() on a running timer would begin its interval again, so frequent calls could keep
    // putting off the next tick.
    if (run && !m_tick.isActive())
        m_tick.start();
    else if (!run)
        m_tick.stop();
}

} // namespace quillmar::ui

#include "moc_QMCanvas.cpp"
