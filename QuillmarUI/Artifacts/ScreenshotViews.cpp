/*
 * Shows a screenshot in two forms: a tile that follows a load state, and a full-size viewer with
 * zoom, pan and drag to dismiss. The tile's setState() decodes the picture and updateShimmer()
 * decides whether a frame timer runs; painting then follows state and clock. In the viewer, mouse,
 * wheel and native gestures change the wanted scale, offset and dismiss drag, and every such
 * change ends in present(). That moves m_shown, the values painting reads, to the target at once
 * or through m_motion, with the chrome's opacity kept in step.
 */
#include "QuillmarUI/Artifacts/ScreenshotViews.h"

#include "QuillmarUI/Artifacts/ArtifactParts.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMDateText.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

// Corner radius of the tile, shared by its clip and its border.
constexpr double kCorner = 12;

void drawUnavailable(QPainter& painter, const QRectF& area, double symbolSide, const QColor& symbolColour,
                     const QString& text, const QFont& font, const QColor& textColour, double spacing)
{
    const QFontMetricsF metrics(font);
    // Symbol, gap and one line of text are centred as a single block. With a symbol of 44, a gap
    // of 8 and a line of 20 the block is 72 high and starts 36 above the centre.
    const double total = symbolSide + spacing + metrics.height();
    const double top = area.center().y() - total / 2;
    painter.drawPixmap(QPointF(area.center().x() - symbolSide / 2, top),
                       QMSymbols::pixmap(QStringLiteral("photo.badge.exclamationmark"), symbolColour, symbolSide,
                                         QMSymbols::pixelRatio(painter)));
    painter.setFont(font);
    painter.setPen(textColour);
    painter.drawText(QRectF(area.left(), top + symbolSide + spacing, area.width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, text);
}

} // namespace

ScreenshotThumbnail::ScreenshotThumbnail(QMEnvironment& environment, ScreenshotLoadState state, double width,
                                         QWidget* parent)
    : QWidget(parent), m_environment(environment), m_width(width), m_frames(this)
{
    // The same rounding as in sizeHint(), so the hint and the fixed size agree.
    setFixedSize(int(std::round(width)), heightForTileWidth(width));
    // About sixty repaints a second while the timer runs; the timer only asks for painting, and
    // the band's place comes from the clock, so late ticks don't slow the sweep.
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&environment, &QMEnvironment::reduceMotionChanged, this, [this] { updateShimmer(); });
    // Last, because it uses the timer and the environment. The widget isn't visible yet, so the
    // shimmer starts only with the show event.
    setState(std::move(state));
}

int ScreenshotThumbnail::heightForTileWidth(double width)
{
    // Three quarters of the width: a tile 160 wide is 120 high.
    return int(ArtifactParts::roundHalfAway(width * 3 * 0.25));
}

double ScreenshotThumbnail::bandWidth(double layerWidth)
{
    // Half the layer, but at least 48, which holds for layers narrower than 96.
    return std::max(layerWidth * 0.5, 48.0);
}

double ScreenshotThumbnail::bandOffset(double layerWidth, double phase)
{
    // One phase unit moves the band by its own width plus the layer's. At 160 wide the band is 80
    // and the offset runs from −240 to +240 around the centre, so the band lies wholly outside at
    // both ends and its jump back isn't seen.
    return (bandWidth(layerWidth) + layerWidth) * phase;
}

void ScreenshotThumbnail::setState(ScreenshotLoadState state)
{
    m_state = std::move(state);
    // Decoded once here, not at each paint. Any other state drops the old picture, and bytes that
    // don't decode leave a null image, which showsUnavailable() treats like a failed load.
    m_image = m_state.kind == ScreenshotLoadState::Kind::loaded ? ArtifactParts::decodeBounded(m_state.bytes) : QImage();
    switch (m_state.kind) {
    case ScreenshotLoadState::Kind::loading:
        setAccessibleName(QStringLiteral("Screenshot loading"));
        break;
    case ScreenshotLoadState::Kind::failed:
        setAccessibleName(QStringLiteral("Screenshot unavailable"));
        break;
    case ScreenshotLoadState::Kind::loaded:
        setAccessibleName(QStringLiteral("Screenshot, double-tap to enlarge"));
        break;
    }
    // A new state takes the loading layer away; a later loading starts the band from −1.
    m_shimmerStart.reset();
    updateShimmer();
    update();
}

void ScreenshotThumbnail::updateShimmer()
{
    // Runs only while a loading tile can be seen and motion is allowed, so hidden tiles cost no
    // repaints. The last condition keeps a zero period out of the division in shimmerPhase().
    const bool runs = m_state.kind == ScreenshotLoadState::Kind::loading && !m_environment.reduceMotion() &&
                      isVisible() && m_environment.milliseconds(kShimmerSeconds) > 0;
    // A start already set is kept, so repeated calls don't throw a running band back to its
    // beginning. Stopping forgets it, and a tile shown again starts afresh.
    if (runs && !m_shimmerStart)
        m_shimmerStart = m_environment.clock().continuousNow();
    else if (!runs)
        m_shimmerStart.reset();
    if (runs)
        m_frames.start();
    else
        m_frames.stop();
}

double ScreenshotThumbnail::shimmerPhase() const
{
    if (!m_shimmerStart)
        return -1;
    // A linear sweep from −1 to +1 every 1.2 s of the continuous clock (through the environment's
    // animation scale),
    // starting again from −1 without reversing.
    const double period = m_environment.milliseconds(kShimmerSeconds) / 1000.0;
    // Held at zero or more, so the phase can't fall below −1.
    const double elapsed =
        std::max(0.0, std::chrono::duration<double>(m_environment.clock().continuousNow() - *m_shimmerStart).count());
    // With a period of 1.2 s, 0.3 s gives −1 + 2 × 0.25 = −0.5, and 1.5 s gives the same again one
    // sweep later.
    return -1 + 2 * std::fmod(elapsed, period) / period;
}

bool ScreenshotThumbnail::showsUnavailable() const
{
    return m_state.kind == ScreenshotLoadState::Kind::failed ||
           (m_state.kind == ScreenshotLoadState::Kind::loaded && m_image.isNull());
}

QSize ScreenshotThumbnail::sizeHint() const
{
    return {int(std::round(m_width)), heightForTileWidth(m_width)};
}

void ScreenshotThumbnail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After the base class; the widget already counts as visible here, which updateShimmer() asks.
    updateShimmer();
}

void ScreenshotThumbnail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The widget no longer counts as visible, so this stops the timer.
    updateShimmer();
}

void ScreenshotThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, kCorner, kCorner);
    // Everything up to the border is cut to the rounded shape, including the band and the
    // overhanging parts of the picture.
    painter.setClipPath(shape);
    painter.fillPath(shape, QMColor::surface.resolve());
    const double symbolSide = bounds.width() * 0.22;
    if (m_state.kind == ScreenshotLoadState::Kind::loading) {
        const QColor accent = QMColor::accent.resolve();
        // A flat wash in place of the moving band, so the tile still looks different from an empty
        // one.
        if (m_environment.reduceMotion()) {
            painter.fillRect(bounds, ArtifactParts::withOpacity(accent, 0.08));
        } else {
            const double band = bandWidth(bounds.width());
            const double centre = bounds.center().x() + bandOffset(bounds.width(), shimmerPhase());
            // The gradient spans just the band, clear at both edges and strongest in its middle.
            QLinearGradient gradient(centre - band / 2, 0, centre + band / 2, 0);
            gradient.setColorAt(0, Qt::transparent);
            gradient.setColorAt(0.5, ArtifactParts::withOpacity(accent, 0.18));
            gradient.setColorAt(1, Qt::transparent);
            painter.fillRect(QRectF(centre - band / 2, 0, band, bounds.height()), gradient);
        }
        painter.drawPixmap(QPointF(bounds.center().x() - symbolSide / 2, bounds.center().y() - symbolSide / 2),
                           QMSymbols::pixmap(QStringLiteral("camera"), QMColor::inkTertiary().resolve(), symbolSide,
                                             QMSymbols::pixelRatio(painter)));
    } else if (!showsUnavailable()) {
        // Filled and cropped, centred.
        const QSizeF picture = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        // Picture parts beyond the tile are cut by the clip. A 400 × 200 picture in a 160 × 120
        // tile is scaled to 240 × 120 and loses 40 on each side.
        painter.drawImage(QRectF(bounds.center().x() - picture.width() / 2, bounds.center().y() - picture.height() / 2,
                                 picture.width(), picture.height()),
                          m_image);
    } else {
        drawUnavailable(painter, bounds, symbolSide, QMColor::negative.resolve(), QStringLiteral("unavailable"),
                        QMTypography::font(QMType::statusWord), QMColor::inkSecondary.resolve(), 4);
    }
    // The clip ends before the border, which would otherwise have its outer edge thinned at the
    // corners.
    painter.setClipping(false);
    painter.setPen(QPen(QMColor::hairline.resolve(), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inward, so the one-pixel line lies fully inside the widget; the radius shrinks
    // by the same half to stay parallel to the shape.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCorner - 0.5, kCorner - 0.5);
}

ScreenshotViewer::ScreenshotViewer(QMEnvironment& environment, QByteArray data, QString workerName,
                                   std::optional<Date> capturedAt, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_image(ArtifactParts::decodeBounded(data)),
      m_workerName(std::move(workerName)), m_capturedAt(capturedAt), m_onDismiss(std::move(onDismiss))
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAccessibleName(ArtifactParts::shown(m_workerName) + QStringLiteral(" screenshot"));
    setFocusPolicy(Qt::StrongFocus);
    // Made before the first updateChrome(), which asks for its state. It runs from 0 to 1 as a
    // progress value and isn't tied to any one quantity.
    m_motion = new QVariantAnimation(this);
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    connect(m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The value arrives already eased, and one progress drives scale, offset and drag
        // together. Going from scale 1 to 2.5, a value of 0.4 draws 1.6.
        const double t = value.toDouble();
        const Shown to = target();
        m_shown.scale = m_from.scale + (to.scale - m_from.scale) * t;
        m_shown.offset = m_from.offset + (to.offset - m_from.offset) * t;
        m_shown.dismissDrag = m_from.dismissDrag + (to.dismissDrag - m_from.dismissDrag) * t;
        updateChrome();
        update();
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_close = new SymbolButton(QStringLiteral("xmark.circle.fill"), 28, QMColorToken::uniform({1, 1, 1, 1}), 8, this);
    m_close->setAccessibleName(QStringLiteral("Close screenshot"));
    // The opacity effects here and on the caption are what updateChrome() fades.
    m_close->setGraphicsEffect(new QGraphicsOpacityEffect(m_close));
    connect(m_close, &QAbstractButton::clicked, this, &ScreenshotViewer::dismiss);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addStretch(1);
    top->addWidget(m_close);
    column->addLayout(top);
    column->addStretch(1);

    m_caption = new QWidget(this);
    // Lets a drag or double click that begins on the caption reach the viewer beneath it.
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* lines = new QVBoxLayout(m_caption);
    lines->setContentsMargins(16, 16, 16, 16);
    lines->setSpacing(2);
    QLabel* name = ArtifactParts::plainLabel(ArtifactParts::shown(m_workerName), QMTypography::font(QMType::workerName),
                                             QMColorToken::uniform({1, 1, 1, 1}), m_caption);
    lines->addWidget(name);
    if (m_capturedAt) {
        QLabel* when = ArtifactParts::plainLabel(QMDateText::abbreviatedDateTimeWithSeconds(*m_capturedAt),
                                                 QMTypography::font(QMType::metadata),
                                                 QMColorToken::uniform({1, 1, 1, 0.7}),
                                                 m_caption);
        lines->addWidget(when);
    }
    m_caption->setGraphicsEffect(new QGraphicsOpacityEffect(m_caption));
    column->addWidget(m_caption);
    updateChrome();
}

double ScreenshotViewer::backdropOpacity() const
{
    // Falls from 1 at rest to 0.4 at twice the dismiss threshold and stays there; at the threshold
    // itself it is 0.7. The direction of the drag doesn't matter.
    return 1 - 0.6 * std::min(1.0, std::abs(m_dismissDrag) / (2 * kDismissThreshold));
}

double ScreenshotViewer::chromeOpacity() const
{
    if (m_dismissDrag == 0)
        return 1;
    // Fades faster than the backdrop: half way to the threshold gives 0.5, and from the threshold
    // on it is 0.
    return std::max(0.0, 1 - std::abs(m_dismissDrag) / kDismissThreshold);
}

QSizeF ScreenshotViewer::panBounds(double s) const
{
    const double w = width();
    const double h = height();
    // The offset at which the scaled view's edge meets the viewer's own edge. A viewer of 400 ×
    // 600 at scale 2 may move 200 sideways and 300 up or down; at scale 1 or less the bound is 0.
    return {std::max(0.0, (w * s - w) / 2), std::max(0.0, (h * s - h) / 2)};
}

double ScreenshotViewer::rubberBand(double value, double bound)
{
    // Beyond the bound only 35 percent of the excess counts. With a bound of 100, a value of 140
    // gives 114 and −140 gives −114, and the result is continuous at the bound itself.
    if (value < -bound)
        return -bound + 0.35 * (value + bound);
    if (value > bound)
        return bound + 0.35 * (value - bound);
    return value;
}

QPointF ScreenshotViewer::clamped(QPointF offset, double s) const
{
    const QSizeF bounds = panBounds(s);
    // The bounds are never negative, as std::clamp requires of its lower and upper limits.
    return {std::clamp(offset.x(), -bounds.width(), bounds.width()),
            std::clamp(offset.y(), -bounds.height(), bounds.height())};
}

QString ScreenshotViewer::caption() const
{
    // The name as it was given, whereas the visible label passes it through
    // ArtifactParts::shown().
    QString text = m_workerName;
    if (m_capturedAt)
        text += u'\n' + QMDateText::abbreviatedDateTimeWithSeconds(*m_capturedAt);
    return text;
}

void ScreenshotViewer::pinchChanged(double magnification)
{
    // The magnification is that of the whole pinch so far and applies to the scale at which the
    // last gesture settled. From 2, a magnification of 1.5 proposes 3 however many steps led
    // there.
    const double proposed = m_lastScale * magnification;
    // Past either limit the scale gives way at 35 percent: a proposal 0.2 under the minimum shows
    // 0.07 under it. pinchEnded() brings it back into range.
    if (proposed < kMinScale)
        m_scale = kMinScale - 0.35 * (kMinScale - proposed);
    else if (proposed > kMaxScale)
        m_scale = kMaxScale + 0.35 * (proposed - kMaxScale);
    else
        m_scale = proposed;
    present(std::nullopt);
}

void ScreenshotViewer::pinchEnded()
{
    const double settled = std::clamp(m_scale, kMinScale, kMaxScale);
    m_scale = settled;
    // At the minimum scale the picture returns to the centre. Otherwise the offset is clamped
    // below, since a smaller scale also has smaller bounds.
    if (settled <= kMinScale)
        m_offset = QPointF();
    m_offset = clamped(m_offset, settled);
    // The settled values become the base for the next pinch and pan.
    m_lastScale = settled;
    m_lastOffset = m_offset;
    present(QMMotion::settle(m_environment.reduceMotion()));
}

void ScreenshotViewer::dragChanged(QPointF translation)
{
    if (isZoomed()) {
        const QSizeF bounds = panBounds(m_scale);
        // `translation` is the whole way from the press, so it is added to the settled offset, not
        // to the current one, which would count earlier steps again.
        const QPointF proposed = m_lastOffset + translation;
        m_offset = QPointF(rubberBand(proposed.x(), bounds.width()), rubberBand(proposed.y(), bounds.height()));
    } else {
        const double ty = translation.y();
        // Downward the picture follows the pointer one to one; upward it resists, with −80 shown
        // as −20.
        m_dismissDrag = ty > 0 ? ty : ty * 0.25;
    }
    present(std::nullopt);
}

void ScreenshotViewer::dragEnded(QPointF translation)
{
    if (isZoomed()) {
        // Takes back the rubber-band excess before the offset becomes the base of the next drag.
        m_offset = clamped(m_offset, m_scale);
        m_lastOffset = m_offset;
        present(QMMotion::settle(m_environment.reduceMotion()));
        return;
    }
    // Tests the raw movement and only its downward part, so an upward drag of any length springs
    // back.
    if (translation.y() > kDismissThreshold) {
        dismiss();
        return;
    }
    m_dismissDrag = 0;
    present(QMMotion::bouncy(m_environment.reduceMotion()));
}

void ScreenshotViewer::doubleTap()
{
    if (isZoomed()) {
        m_scale = kMinScale;
        m_offset = QPointF();
    } else {
        m_scale = kDoubleTapScale;
    }
    // Both bases are renewed, so a pinch or drag after the double tap continues from the new view.
    m_lastScale = m_scale;
    m_lastOffset = m_offset;
    present(QMMotion::settle(m_environment.reduceMotion()));
}

void ScreenshotViewer::dismiss()
{
    // The target of the slide, in pixels downward. It is presented before the owner is told, so
    // the movement has begun if the owner keeps the viewer for a while.
    m_dismissDrag = 800;
    present(QMMotion::bouncy(m_environment.reduceMotion()));
    QMHaptics::play(m_environment, QMHaptics::Semantic::switchEvent);
    // Stays the last step: the callback may delete this object, and no member may be used after
    // it.
    if (m_onDismiss)
        m_onDismiss();
}

void ScreenshotViewer::present(std::optional<QMAnimation> animation)
{
    // Stopped first, so that a running animation can't overwrite the new values and updateChrome()
    // below sees the right state.
    m_motion->stop();
    // No animation means the pointer is being followed and the target is drawn at once. An
    // animation that comes out at zero milliseconds does the same but is still recorded in
    // m_lastAnimation.
    const int duration = animation ? m_environment.milliseconds(*animation) : 0;
    if (animation)
        m_lastAnimation = animation;
    if (duration > 0) {
        // Starts from what is drawn now, not from the old target, so interrupting an animation
        // shows no jump.
        m_from = m_shown;
        m_motion->setDuration(duration);
        m_motion->setEasingCurve(animation->easing);
        m_motion->start();
    } else {
        m_shown = target();
    }
    updateChrome();
    update();
}

void ScreenshotViewer::updateChrome()
{
    // The chrome follows what is drawn, so it fades with the sliding picture.
    const double drag = m_motion->state() == QAbstractAnimation::Running ? m_shown.dismissDrag : m_dismissDrag;
    const double opacity = drag == 0 ? 1 : std::max(0.0, 1 - std::abs(drag) / kDismissThreshold);
    for (QWidget* part : {static_cast<QWidget*>(m_close), m_caption}) {
        // A part that doesn't exist yet or has no opacity effect is passed over.
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(part ? part->graphicsEffect() : nullptr))
            effect->setOpacity(opacity);
    }
}

bool ScreenshotViewer::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture && decodes()) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            // Begin and end also frame gestures without any zoom, such as a rotation, so
            // m_pinching is set only by the first zoom step.
            m_pinching = false;
            m_magnification = 1;
            return true;
        case Qt::ZoomNativeGesture:
            m_pinching = true;
            // Each event reports just its own change, so the factors are multiplied: two steps of
            // 0.1 make 1.21. pinchChanged() expects this total.
            m_magnification *= 1 + gesture->value();
            pinchChanged(m_magnification);
            return true;
        case Qt::EndNativeGesture:
            // Without a zoom step there is nothing to settle and no animation is started.
            if (m_pinching)
                pinchEnded();
            m_pinching = false;
            m_magnification = 1;
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void ScreenshotViewer::wheelEvent(QWheelEvent* event)
{
    // Ctrl with the wheel stands in for a pinch: each step a whole pinch from the last scale.
    if (!decodes() || !(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event);
        return;
    }
    // A usual wheel notch reports 120; finer devices report less, which gives fractions of a step.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    // One notch forward enlarges by 1.25, two by 1.5625, and one back gives 0.8, so equal steps
    // there and back cancel out within the limits. Ending at once settles the scale and makes it
    // the base for the next step.
    pinchChanged(std::pow(1.25, steps));
    pinchEnded();
    event->accept();
}

void ScreenshotViewer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !decodes()) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Remembers the place only; whether this becomes a drag is decided as the pointer moves.
    m_pressAt = event->position();
    m_dragging = false;
}

void ScreenshotViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt)
        return;
    const QPointF translation = event->position() - *m_pressAt;
    // Small movements of a click don't count as a drag. Once past the distance it stays a drag,
    // even if the pointer comes back close to the press.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < kDragStart)
        return;
    m_dragging = true;
    dragChanged(translation);
}

void ScreenshotViewer::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressAt)
        return;
    const QPointF translation = event->position() - *m_pressAt;
    // Copied before the reset, so the press is fully cleared by the time dragEnded() runs.
    const bool dragged = m_dragging;
    m_pressAt.reset();
    m_dragging = false;
    // Last: a drag that dismisses hands the viewer to its owner, who may delete it.
    if (dragged)
        dragEnded(translation);
}

void ScreenshotViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && decodes())
        doubleTap();
    // The second click arrives as this event instead of a press. With no press recorded, the moves
    // and the release that follow it do nothing.
    m_pressAt.reset();
}

void ScreenshotViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

void ScreenshotViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    const double drag = m_shown.dismissDrag;
    // The same curve as backdropOpacity(), but taken from the drawn drag, so it also changes
    // during an animation: alpha 255 at rest and 102 from twice the threshold on.
    painter.fillRect(bounds, QColor(0, 0, 0, int(std::round(255 * (1 - 0.6 * std::min(1.0, std::abs(drag) /
                                                                                             (2 * kDismissThreshold)))))));
    if (m_image.isNull()) {
        // The message moves by the drag too, so it slides away when the viewer is closed with the
        // button.
        drawUnavailable(painter, bounds.translated(0, drag), 44, QColor(255, 255, 255, 204),
                        QStringLiteral("Screenshot unavailable"), QMTypography::font(QMType::body),
                        QColor(255, 255, 255, 204), 8);
    } else {
        // Fitted whole into the viewer and then scaled. An 800 × 400 picture in a 400 × 800 viewer
        // is 400 × 200 at scale 1 and 1000 × 500 at 2.5.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatio) * m_shown.scale;
        // Pan and dismiss drag are separate shifts of the picture's centre and simply add up.
        const QPointF centre = bounds.center() + m_shown.offset + QPointF(0, drag);
        painter.drawImage(QRectF(centre.x() - fitted.width() / 2, centre.y() - fitted.height() / 2, fitted.width(),
                                 fitted.height()),
                          m_image);
    }
    // The caption's shade: clear at its top to black at 0.55 at the bottom.
    const QRectF shade(0, m_caption->y(), bounds.width(), bounds.height() - m_caption->y());
    QLinearGradient gradient(shade.topLeft(), shade.bottomLeft());
    gradient.setColorAt(0, Qt::transparent);
    gradient.setColorAt(1, QColor(0, 0, 0, int(std::round(0.55 * 255))));
    // Fades by the same rule as updateChrome(), so the shade and the caption lying on it disappear
    // together.
    painter.setOpacity(drag == 0 ? 1 : std::max(0.0, 1 - std::abs(drag) / kDismissThreshold));
    painter.fillRect(shade, gradient);
}

} // namespace quillmar::ui

#include "moc_ScreenshotViews.cpp"
