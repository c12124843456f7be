#include "QuillmarUI/Surfaces/QMPaintCache.h"

#include <QHash>
#include <QLocale>
#include <QPaintDevice>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>

namespace quillmar::ui::QMPaintCache {

namespace {

bool paintCacheBypassed = false;

bool paintCacheIsWhole(double value) { return std::abs(value - std::round(value)) < 1e-6; }

// Whether the pixels of a drawing of `size` at `dpr` can be kept: a larger one (a card as long as
// a whole list) would be painted whole into a new pixmap at every paint and thrown away, where
// painting it directly fills only what the paint exposes.
bool fitsTheCache(const QSize& size, qreal dpr)
{
    const double bytes = std::ceil(size.width() * dpr) * std::ceil(size.height() * dpr) * 4;
    return bytes <= double(QPixmapCache::cacheLimit()) * 1024;
}

} // namespace

void setBypassed(bool bypassed) { paintCacheBypassed = bypassed; }

bool isBypassed() { return paintCacheBypassed; }

bool copiesExactly(const QPainter& painter, const QRect& area)
{
    if (paintCacheBypassed || !painter.isActive() || !painter.device() || area.isEmpty())
        return false;
    if (painter.opacity() < 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale)
        return false;
    if (std::abs(device.m11() - dpr) > 1e-6 || std::abs(device.m22() - dpr) > 1e-6)
        return false;
    const QPointF origin = device.map(QPointF(area.topLeft()));
    return paintCacheIsWhole(origin.x()) && paintCacheIsWhole(origin.y()) && paintCacheIsWhole(area.width() * dpr)
           && paintCacheIsWhole(area.height() * dpr);
}

QByteArray colourKey(const QColor& colour)
{
    return QByteArray::number(colour.rgba64(), 16);
}

QByteArray fontKey(const QFont& font)
{
    // Fonts compare and hash by what they ask for, which is what their spelling says.
    // Never destroyed: fonts must not outlive the application's font database.
    static auto* const spelled = new QHash<QFont, QByteArray>;
    constexpr qsizetype kKeptSpellings = 256;
    if (const auto known = spelled->constFind(font); known != spelled->cend())
        return *known;
    if (spelled->size() >= kKeptSpellings)
        spelled->clear();
    QByteArray key = font.key().toUtf8();
    spelled->insert(font, key);
    return key;
}

bool draw(QPainter& painter, const QRect& area, const QByteArray& key, const std::function<void(QPainter&)>& paint)
{
    if (!copiesExactly(painter, area) || !fitsTheCache(area.size(), painter.device()->devicePixelRatioF())) {
        painter.save();
        painter.translate(area.topLeft());
        paint(painter);
        painter.restore();
        return false;
    }
    const qreal dpr = painter.device()->devicePixelRatioF();
    // Spelled out in one go: formatting with arg() costs more than the copy it keys.
    const QString full = QString::fromLatin1(key) + u'|' + QString::number(area.width()) + u'x'
                         + QString::number(area.height()) + u'@'
                         + QString::number(dpr, 'g', QLocale::FloatingPointShortest);
    QPixmap pixels;
    if (!QPixmapCache::find(full, &pixels)) {
        pixels = QPixmap(QSize(int(std::lround(area.width() * dpr)), int(std::lround(area.height() * dpr))));
        pixels.setDevicePixelRatio(dpr);
        pixels.fill(Qt::transparent);
        {
            QPainter offscreen(&pixels);
            paint(offscreen);
        }
        QPixmapCache::insert(full, pixels);
    }
    painter.drawPixmap(area.topLeft(), pixels);
    return true;
}

} // namespace quillmar::ui::QMPaintCache
