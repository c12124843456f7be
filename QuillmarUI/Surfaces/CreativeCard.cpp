/*
 * Dresses a host widget as an art card: artwork under a dark scrim, a tint over it, and text inks
 * that match the card's state. CreativeCardShell filters its host's events for hover and is told
 * of presses by the button helper; both go through one state change that animates a progress,
 * switches the backdrop's movement and announces a changed ink. The backdrop's frame signal
 * repaints the host. Outside the aura theme, or without usable art, the shell falls back to the
 * plain surface and standard inks.
 */
#include "QuillmarUI/Surfaces/CreativeCard.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Surfaces/QMTexture.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "models/Foundation/Clock.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

QColor withOpacity(QColor colour, double opacity)
{
    // Scales the colour's own alpha rather than replacing it: alpha 0.5 at opacity 0.14 becomes
    // 0.07.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// The two opacities apply to the creative inks only; the standard colour is returned as given.
QColor pick(QMCreativeInk ink, const QColor& standard, double restOpacity, double activeOpacity)
{
    switch (ink) {
    case QMCreativeInk::creativeRest:
        return withOpacity(Qt::white, restOpacity);
    case QMCreativeInk::creativeActive:
        return withOpacity(QMCreativeInks::darkInk(), activeOpacity);
    case QMCreativeInk::standard:
        break;
    }
    return standard;
}

} // namespace

namespace QMCreativeInks {

const QColor& darkInk()
{
    static const QColor ink = QColor::fromRgbF(0.09f, 0.09f, 0.08f);
    return ink;
}

QColor primary(QMCreativeInk ink)
{
    // The palette colour is resolved only for the standard ink. The creative inks ignore that
    // argument, so an empty colour will do.
    return pick(ink, ink == QMCreativeInk::standard ? QMColor::ink.resolve() : QColor(), 1, 1);
}

QColor secondary(QMCreativeInk ink)
{
    return pick(ink, ink == QMCreativeInk::standard ? QMColor::inkSecondary.resolve() : QColor(), 0.86, 0.82);
}

QColor tertiary(QMCreativeInk ink)
{
    return pick(ink, ink == QMCreativeInk::standard ? QMColor::inkTertiary().resolve() : QColor(), 0.72, 0.72);
}

QColor accent(QMCreativeInk ink, const QColor& base)
{
    return pick(ink, base, 1, 1);
}

QColor accentFill(QMCreativeInk ink, const QColor& base)
{
    return pick(ink, withOpacity(base, 0.14), 0.18, 0.10);
}

} // namespace QMCreativeInks

// --- Backdrop

CreativeSceneryBackdrop::CreativeSceneryBackdrop(QMEnvironment& environment, QImage art, double intensity,
                                                 QObject* parent)
    : QObject(parent), m_environment(environment), m_art(std::move(art)), m_intensity(intensity)
{
    m_timer.setInterval(kFrameMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &CreativeSceneryBackdrop::frame);
    connect(&environment, &QMEnvironment::lowPowerChanged, this, &CreativeSceneryBackdrop::follow);
    connect(&environment, &QMEnvironment::reduceMotionChanged, this, &CreativeSceneryBackdrop::follow);
}

void CreativeSceneryBackdrop::setActive(bool active)
{
    m_active = active;
    follow();
}

void CreativeSceneryBackdrop::follow()
{
    // The timer runs only while the card is active and neither Reduce Motion nor low power is on.
    // It is started only when idle, because start() on a running QTimer begins its interval anew.
    const bool animated = m_active && !m_environment.reduceMotion() && !m_environment.lowPower();
    if (animated && !m_timer.isActive())
        m_timer.start();
    else if (!animated && m_timer.isActive())
        m_timer.stop();
    // Sent even if the timer did not change, so that the host repaints once for the new state when
    // no more ticks will come.
    Q_EMIT frame();
}

double CreativeSceneryBackdrop::shownIntensity() const
{
    // A still picture uses a weaker effect than a moving one; an intensity below kStillDrop ends
    // at 0.
    return isAnimating() ? m_intensity : std::max(m_intensity - kStillDrop, 0.0);
}

double CreativeSceneryBackdrop::shownTime() const
{
    // The fixed time 0 gives a still card the same picture at each paint, which is what lets
    // paint() keep it.
    return isAnimating() ? m_environment.clock().now().referenceSeconds() : 0.0;
}

void CreativeSceneryBackdrop::paint(QPainter& painter, const QRectF& rect, const QLinearGradient* scrim) const
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so that the image covers a fractional size: 100.5 points at a ratio of 1.5 need
    // 151 pixels.
    const QSize device(int(std::ceil(rect.width() * dpr)), int(std::ceil(rect.height() * dpr)));
    if (device.isEmpty() || m_art.isNull())
        return;
    // Aspect-filled and cropped to the frame first: the per-pixel pass never sees more pixels
    // than the card has.
    if (m_scaled.size() != device) {
        // Art of 400 × 200 for a 100 × 100 frame is scaled to 200 × 100, then 50 pixels are cut
        // from each side.
        const QImage filled = m_art.scaled(device, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_scaled = filled.isNull() ? QImage()
                                   : filled.copy((filled.width() - device.width()) / 2,
                                                 (filled.height() - device.height()) / 2, device.width(), device.height())
                                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // After a failed scaling the null image's size can't match the frame, so the next paint tries
    // again.
    if (m_scaled.isNull())
        return;
    // drawImage then measures the image in points: 200 pixels at a ratio of 2 cover 100.
    m_scaled.setDevicePixelRatio(dpr);
    if (QMTexture::isSuppressed(m_environment)) {
        m_frame = m_scaled;
        // Marks that m_frame holds no still picture, so one is drawn afresh when the effect
        // returns. The animated branch resets it for the same reason.
        m_stillOf = 0;
    } else if (isAnimating()) {
        m_crawl.draw(m_scaled, m_frame, shownTime(), shownIntensity());
        m_stillOf = 0;
    } else if (m_stillOf != m_scaled.cacheKey()) {
        // Reached once for each scaled image; later still paints find the matching cache key and
        // reuse m_frame.
        m_crawl.draw(m_scaled, m_frame, shownTime(), shownIntensity());
        // Replaces the crawl's working state with a new one, since a still card draws from m_frame
        // from here on.
        m_crawl = QMTexture::DitherCrawl();
        m_stillOf = m_scaled.cacheKey();
    }
    const QImage& shown = m_frame.isNull() ? m_scaled : m_frame;
    painter.save();
    // The size was rounded up, so the image may reach slightly past the rectangle.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawImage(rect.topLeft(), shown);
    if (scrim)
        painter.fillRect(rect, *scrim);
    painter.restore();
}

// --- Shell

CreativeCardShell::CreativeCardShell(QMEnvironment& environment, QWidget* host, std::optional<QString> accentHex,
                                     std::optional<QImage> art, std::optional<double> corner,
                                     std::optional<QColor> stroke)
    : QObject(host), m_environment(environment), m_host(host), m_accentHex(std::move(accentHex)),
      m_art(showsArt(art) ? std::move(art) : std::nullopt), m_corner(corner.value_or(kDefaultCorner)),
      m_stroke(std::move(stroke)), m_animation(new QVariantAnimation(this))
{
    // The initialiser has already dropped art that showsArt() refuses, so a backdrop exists
    // exactly when m_art has a value. paint() relies on that when it uses m_backdrop.
    if (m_art) {
        m_backdrop = new CreativeSceneryBackdrop(environment, *m_art, 0.5, this);
        connect(m_backdrop, &CreativeSceneryBackdrop::frame, host, qOverload<>(&QWidget::update));
    }
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        m_host->update();
    });
    // Makes Qt send hover events to the host. They may arrive together with Enter and Leave, and
    // setHovering() ignores the repeat.
    host->setAttribute(Qt::WA_Hover);
    host->installEventFilter(this);
}

bool CreativeCardShell::showsArt(const std::optional<QImage>& art)
{
    // Art larger than kMaxArtSide on either side counts as no art, which leaves the card in its
    // plain look.
    return art && !art->isNull() && art->width() > 0 && art->height() > 0 && art->width() <= kMaxArtSide
           && art->height() <= kMaxArtSide;
}

bool CreativeCardShell::isDressed() const
{
    // The theme is asked at each call, so a theme change takes effect at the next paint without
    // rebuilding the shell.
    return QMTheme::isAura() && m_art.has_value();
}

QMCreativeInk CreativeCardShell::ink() const
{
    if (!isDressed())
        return QMCreativeInk::standard;
    return isActive() ? QMCreativeInk::creativeActive : QMCreativeInk::creativeRest;
}

QColor CreativeCardShell::tint() const
{
    return QMColor::creativeTint(m_accentHex);
}

void CreativeCardShell::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    // The ink depends on the flag set next, so it must be read first for stateChanged() to see a
    // difference.
    const QMCreativeInk before = ink();
    m_pressed = pressed;
    stateChanged(before);
}

void CreativeCardShell::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    const QMCreativeInk before = ink();
    m_hovering = hovering;
    stateChanged(before);
}

void CreativeCardShell::stateChanged(QMCreativeInk before)
{
    // An undressed card keeps its flags up to date but has nothing to animate, and its ink is
    // standard either way.
    if (!isDressed())
        return;
    const double target = isActive() ? 1.0 : 0.0;
    if (m_backdrop)
        m_backdrop->setActive(isActive());
    m_animation->stop();
    // Ease-out over 0.18 s; with Reduce Motion a gentler ease-in-out over 0.2 s.
    const bool reduced = m_environment.reduceMotion();
    // At an animation scale of 0.5 the 180 ms become 90; at 0 the progress jumps straight to its
    // target.
    const int duration = int(std::lround((reduced ? 200 : 180) * m_environment.animationScale()));
    if (duration <= 0) {
        m_progress = target;
        m_host->update();
    } else {
        m_animation->setEasingCurve(reduced ? QEasingCurve::InOutQuad : QEasingCurve::OutQuad);
        m_animation->setDuration(duration);
        // Starts from where the last run stopped: a pointer leaving at progress 0.4 takes the card
        // from 0.4 back to 0 without a jump.
        m_animation->setStartValue(m_progress);
        m_animation->setEndValue(target);
        m_animation->start();
    }
    // Sent as the animation starts, not when it ends, so the text changes colour while the card is
    // still fading.
    if (ink() != before)
        Q_EMIT inkChanged(ink());
}

bool CreativeCardShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host) {
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::Enter:
            setHovering(true);
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
        // Hiding ends the hover as well, so a card hidden under the pointer does not keep a stale
        // hover.
        case QEvent::Hide:
            setHovering(false);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void CreativeCardShell::paint(QPainter& painter, const QRectF& rect, const std::function<void(QPainter&)>& clean) const
{
    if (!isDressed()) {
        // A caller's own painter for the plain look takes precedence over the paper surface.
        if (clean)
            clean(painter);
        else
            QMCardPaint::paintSurface(painter, rect, QMCardLevel::paper, kDefaultCorner, m_environment);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = QMCardPaint::shape(rect, m_corner);
    // Keeps artwork and tint inside the rounded shape while respecting a clip the painter already
    // had.
    painter.setClipPath(shape, Qt::IntersectClip);
    if (backdropOpacity() > 0) {
        QLinearGradient scrim(rect.topLeft(), rect.bottomLeft());
        // The scrim deepens downwards, from alpha 102 at the top to 140 at the bottom.
        scrim.setColorAt(0, QColor(0, 0, 0, int(std::lround(0.40 * 255))));
        scrim.setColorAt(1, QColor(0, 0, 0, int(std::lround(0.55 * 255))));
        painter.setOpacity(backdropOpacity());
        m_backdrop->paint(painter, rect, &scrim);
    }
    // Painted after the backdrop, so the tint covers the artwork as its opacity grows.
    if (tintOpacity() > 0) {
        painter.setOpacity(tintOpacity());
        painter.fillRect(rect, tint());
    }
    painter.restore();
    if (m_stroke) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(*m_stroke, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A 1-point line straddles its path, so the path moves in by half a point to keep the line
        // within the card. The corner shrinks by the same half to stay parallel to the edge.
        painter.drawPath(QMCardPaint::shape(rect.adjusted(0.5, 0.5, -0.5, -0.5), m_corner - 0.5));
        painter.restore();
    }
}

void CreativeCardShell::drawShadowed(QPainter& painter,
                                     const std::function<void(QPainter&, std::optional<QColor>)>& draw) const
{
    if (isDressed() && shadowOpacity() > 0) {
        // The nearest to a 3-point blur a text pass allows: the text once more, 1 point down.
        painter.save();
        painter.translate(0, 1);
        painter.setOpacity(painter.opacity() * shadowOpacity());
        // The callback runs twice for a shadowed text, first with black and then with no colour,
        // which leaves the choice to it. It should therefore do nothing but draw.
        draw(painter, QColor(Qt::black));
        painter.restore();
    }
    draw(painter, std::nullopt);
}

bool creativeOrPressableButtonStyle(QAbstractButton* button)
{
    // Otherwise the button keeps its QMPressable look.
    if (!QMTheme::isAura())
        return false;
    // Every shell under the label is pressed while the button is held; nothing else changes.
    const auto press = [button](bool pressed) {
        // Looked up at each press, so shells added under the button after this call are included.
        for (CreativeCardShell* shell : button->findChildren<CreativeCardShell*>())
            shell->setPressed(pressed);
    };
    // Using the button as context ends the connections with it, so the captured pointer is not
    // used after its deletion.
    QObject::connect(button, &QAbstractButton::pressed, button, [press] { press(true); });
    QObject::connect(button, &QAbstractButton::released, button, [press] { press(false); });
    return true;
}

} // namespace quillmar::ui

#include "moc_CreativeCard.cpp"
