/*
 * Paints the surface and shadow of cards and decides which clicks belong to them.
 * QMCard::paintEvent goes to paintSurface, which copies a cached picture when the rect lies on
 * whole pixels and otherwise draws directly; both ways use paintCardSurfaceDirect. A raised card
 * also carries a QMRaisedShadow effect, which takes the painted card as a pixmap and puts a
 * blurred shadow under it in the dark appearance. Fill, strokes, shadow and the rounded hit test
 * all get their outline from shape(), so they agree on the corners.
 */
#include "QuillmarUI/Surfaces/QMCard.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Surfaces/QMTexture.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::ui {

namespace {

// Three box passes approximate a Gaussian; each pass over rows then columns of the alpha.
void boxBlurAlpha(QImage& image, int radius)
{
    // A radius of 0 would average each pixel with itself alone, so the image is left as it is.
    if (radius < 1)
        return;
    const int width = image.width();
    const int height = image.height();
    std::vector<int> line(size_t(std::max(width, height)));
    // Averages each row or column with a running sum, so the cost per pixel does not grow with the
    // radius. The image must have 32 bits per pixel, and its colours are replaced by black. With
    // radius 1, the alphas 0, 0, 255, 0, 0 become 0, 85, 85, 85, 0.
    const auto pass = [&](bool horizontal) {
        const int outer = horizontal ? height : width;
        const int inner = horizontal ? width : height;
        for (int o = 0; o < outer; ++o) {
            const auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(o))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
            };
            // The line is copied first because the results are written over the same pixels the
            // sum still has to read.
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = qAlpha(at(i));
            int sum = 0;
            const int window = 2 * radius + 1;
            // Pixels outside the image count as 0 but still weigh in the window, so alpha fades
            // towards the border.
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? line[size_t(i)] : 0;
            for (int i = 0; i < inner; ++i) {
                const int alpha = sum / window;
                at(i) = qRgba(0, 0, 0, alpha);
                const int leaving = i - radius;
                const int entering = i + radius + 1;
                if (leaving >= 0)
                    sum -= line[size_t(leaving)];
                if (entering < inner)
                    sum += line[size_t(entering)];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
}

} // namespace

const QMColorToken& QMCardLevels::fill(QMCardLevel level)
{
    switch (level) {
    case QMCardLevel::row:
        return QMColor::surface;
    case QMCardLevel::paper:
        return QMColor::paper;
    case QMCardLevel::raisedPaper:
        return QMColor::raisedPaper;
    }
    // Reached only by a value outside the enum.
    return QMColor::paper;
}

QColor QMChipStyle::fill(const QColor& tint)
{
    QColor result = tint;
    result.setAlphaF(float(tint.alphaF() * fillOpacity));
    return result;
}

QPainterPath QMCardPaint::shape(const QRectF& rect, double corner)
{
    QPainterPath path;
    if (rect.width() <= 0 || rect.height() <= 0)
        return path;
    // A 100 by 16 rect with corner 12 gets radius 8, which makes its short ends half circles.
    const double radius = std::min(std::max(corner, 0.0), std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void QMCardPaint::paintEdgeHighlight(QPainter& painter, const QRectF& rect, double corner)
{
    if (rect.width() <= 1 || rect.height() <= 1)
        return;
    // A 1 wide stroke is centred on its path, so the inset of 0.5 keeps it wholly inside the rect.
    // The radius shrinks by the same 0.5, for example from 12 to 11.5, to stay concentric with the
    // fill.
    const QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()));
    const QColor sheen = QMColor::sheen.resolve();
    QColor clear = sheen;
    clear.setAlpha(0);
    gradient.setColorAt(0, sheen);
    gradient.setColorAt(0.5, clear);
    gradient.setColorAt(1, clear);
    QPen pen(QBrush(gradient), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape(inset, corner - 0.5));
    painter.restore();
}

namespace {

void paintCardSurfaceDirect(QPainter& painter, const QRectF& rect, QMCardLevel level, double corner,
                            const QMEnvironment& environment)
{
    using namespace QMCardPaint;
    const QPainterPath card = shape(rect, corner);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(card, QMCardLevels::fill(level).resolve());
    QMTexture::drawGrain(painter, card, kGrainOpacity, environment);
    // At a side of 1 or less the inset outline would have no area left.
    if (rect.width() > 1 && rect.height() > 1) {
        QPen hairline(QMColor::hairline.resolve(), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        hairline.setMiterLimit(10);
        painter.setPen(hairline);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape(rect.adjusted(0.5, 0.5, -0.5, -0.5), corner - 0.5));
    }
    painter.restore();
    // Drawn last, so the sheen lies over the hairline, which follows the same outline.
    paintEdgeHighlight(painter, rect, corner);
}

} // namespace

void QMCardPaint::paintSurface(QPainter& painter, const QRectF& rect, QMCardLevel level, double corner,
                               const QMEnvironment& environment)
{
    if (level == QMCardLevel::row || rect.width() <= 0 || rect.height() <= 0)
        return;
    // A card of whole pixels is painted once per size, level, corner and colours and then copied.
    const QRect whole = rect.toRect();
    // A rect at x = 10.5 no longer equals its rounded form and is drawn directly, since a copy
    // could not match its edges.
    if (QRectF(whole) != rect || !QMPaintCache::copiesExactly(painter, whole)) {
        paintCardSurfaceDirect(painter, rect, level, corner, environment);
        return;
    }
    // The key has to name whatever changes the picture apart from the size, which goes along in
    // `whole`. Holding resolved colours, it changes with the appearance, so a stale card is not
    // reused. A new input to paintCardSurfaceDirect must be added here too.
    const QByteArray key = QByteArrayLiteral("card|") + QByteArray::number(int(level)) + '|' + QByteArray::number(corner)
                           + '|' + QMPaintCache::colourKey(QMCardLevels::fill(level).resolve()) + '|'
                           + QMPaintCache::colourKey(QMColor::hairline.resolve()) + '|'
                           + QMPaintCache::colourKey(QMColor::sheen.resolve()) + '|'
                           + (QMTexture::isSuppressed(environment) ? '0' : '1');
    // The offscreen picture starts at its own origin, hence the rect at (0, 0) instead of the
    // card's position.
    QMPaintCache::draw(painter, whole, key, [&](QPainter& offscreen) {
        paintCardSurfaceDirect(offscreen, QRectF(QPointF(0, 0), rect.size()), level, corner, environment);
    });
}

QMRaisedShadow::QMRaisedShadow(double corner, QObject* parent) : QGraphicsEffect(parent), m_corner(corner) {}

QRectF QMRaisedShadow::boundingRectFor(const QRectF& rect) const
{
    // The shadow's reach must be included here, or Qt would clip it. A 100 by 50 rect at the
    // origin grows to x from -18 to 118 and y from -10 to 76.
    return rect.united(rect.adjusted(-kBlur, -kBlur + kOffsetY, kBlur, kBlur + kOffsetY));
}

void QMRaisedShadow::draw(QPainter* painter)
{
    // In device pixels with no transform, as the source pixmap comes.
    QPoint offset;
    QPixmap card = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (card.isNull())
        return;
    // With a ratio of 1, drawPixmap does not shrink the pixmap by the screen's ratio.
    card.setDevicePixelRatio(1);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QTransform saved = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    if (QMTheme::isDark) {
        const QSize size = card.size();
        // The shadow depends on size, device ratio and corner, and the corner is fixed at
        // construction. New content in a card of the same size therefore reuses the blurred image.
        if (size != m_shadowFor || dpr != m_shadowDpr) {
            // The margin gives the blur room to spread. At ratio 1 the box radius is 9 / 1.7,
            // rounded to 5, so three passes reach 15 pixels into a margin of 18; at ratio 2 it is
            // 11, reaching 33 of 36.
            const int margin = int(std::ceil(kBlur * dpr));
            QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter shadowPainter(&image);
                shadowPainter.setRenderHint(QPainter::Antialiasing);
                shadowPainter.fillPath(QMCardPaint::shape(QRectF(QPointF(margin, margin), QSizeF(size)), m_corner * dpr),
                                       Qt::black);
            }
            // A blur radius of 18 spreads about 9 on each side (a Gaussian of sigma 9, from
            // three box passes).
            boxBlurAlpha(image, int(std::lround(kBlur / 2 * dpr / 1.7)));
            m_shadow = image;
            m_shadowFor = size;
            m_shadowDpr = dpr;
            ++m_blurs;
        }
        const double margin = std::ceil(kBlur * dpr);
        painter->save();
        painter->setOpacity(painter->opacity() * kOpacity);
        // The image begins one margin before the card and is then lowered. At ratio 2 that is 36
        // left and 36 - 16 = 20 up from the card's corner.
        painter->drawImage(QPointF(offset) + QPointF(-margin, -margin + kOffsetY * dpr), m_shadow);
        painter->restore();
    }
    painter->drawPixmap(offset, card);
    painter->setWorldTransform(saved);
}

QMCard::QMCard(QMEnvironment& environment, QMCardLevel level, std::optional<double> corner, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_level(level),
      m_corner(std::max(0.0, corner.value_or(QMCardPaint::kDefaultCorner)))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The effect is installed in either appearance, because its draw() checks for dark each time;
    // a change of theme needs no new effect. The widget owns it.
    if (QMCardLevels::isRaised(level))
        setGraphicsEffect(new QMRaisedShadow(m_corner, this));
}

void QMCard::setContent(QWidget* content)
{
    // Deletion waits for the event loop, so old content that is still running a handler can finish
    // it. Deleting the widget also takes it out of the layout. Null leaves the card empty.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

bool QMCard::hitTest(const QPointF& point) const
{
    // A row paints no shape, so its whole rectangle counts. On other levels the cut corners miss:
    // with corner 12 on a large card, (1, 1) is about 15.6 from the arc's centre at (12, 12) and
    // lies outside, while (4, 4) is about 11.3 away and hits.
    if (m_level == QMCardLevel::row)
        return rect().contains(point.toPoint());
    return QMCardPaint::shape(QRectF(rect()), m_corner).contains(point);
}

void QMCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QMCardPaint::paintSurface(painter, QRectF(rect()), m_level, m_corner, m_environment);
}

void QMCard::mousePressEvent(QMouseEvent* event)
{
    // An ignored event goes on to the parent widget, so a press in a cut corner reaches what the
    // card sits on.
    if (!hitTest(event->position()))
        event->ignore();
    else
        QWidget::mousePressEvent(event);
}

void QMCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The release is judged by its own position, not by where the press landed.
    if (!hitTest(event->position()))
        event->ignore();
    else
        QWidget::mouseReleaseEvent(event);
}

} // namespace quillmar::ui

#include "moc_QMCard.cpp"
