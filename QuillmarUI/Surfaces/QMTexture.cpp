#include "QuillmarUI/Surfaces/QMTexture.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <random>

namespace quillmar::ui::QMTexture {

namespace {

constexpr std::uint32_t kGrainSeed = 0x51a11a4u;

QImage makeTile(qreal dpr)
{
    QImage tile(kGrainTileSize, kGrainTileSize, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 generator(kGrainSeed);
    std::uniform_int_distribution<int> grey(0, 255);
    for (int y = 0; y < kGrainTileSize; ++y) {
        auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < kGrainTileSize; ++x) {
            const int value = grey(generator);
            line[x] = qRgb(value, value, value);
        }
    }
    tile.setDevicePixelRatio(dpr);
    return tile;
}

} // namespace

bool isSuppressed(const QMEnvironment& environment)
{
    return isSuppressed(environment.reduceTransparency(), environment.increaseContrast());
}

const QImage& grainTile(qreal dpr)
{
    static QHash<int, QImage> tiles;
    const int key = int(std::lround(dpr * 100));
    auto found = tiles.find(key);
    if (found == tiles.end())
        found = tiles.insert(key, makeTile(dpr));
    return *found;
}

void drawGrain(QPainter& painter, const QPainterPath& area, double opacity)
{
    if (area.isEmpty() || opacity <= 0)
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    static QHash<int, QPixmap> pixmaps;
    const int key = int(std::lround(dpr * 100));
    auto found = pixmaps.find(key);
    if (found == pixmaps.end())
        found = pixmaps.insert(key, QPixmap::fromImage(grainTile(dpr)));
    painter.save();
    painter.setClipPath(area, Qt::IntersectClip);
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawTiledPixmap(area.boundingRect(), *found);
    painter.restore();
}

void drawGrain(QPainter& painter, const QPainterPath& area, double opacity, const QMEnvironment& environment)
{
    if (isSuppressed(environment))
        return;
    drawGrain(painter, area, opacity);
}

} // namespace quillmar::ui::QMTexture
