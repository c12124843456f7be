#include "QuillmarUI/Surfaces/QMTexture.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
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

namespace {

constexpr std::array<int, 16> kBayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

bool writable(const QImage& image)
{
    return !image.isNull() && image.format() == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

void ditherCrawl(QImage& premultiplied, double time, double intensity)
{
    if (!writable(premultiplied) || !(intensity > 0))
        return;
    const float strength = float(std::min(intensity, 1.0));
    // Folded while still a double: a float of 8·10^8 seconds moves only in 64 s steps.
    const double folded = std::fmod(std::fmod(time, kCrawlPeriod) + kCrawlPeriod, kCrawlPeriod);
    const int shift = int(folded * 12);
    constexpr float kLevels = 5;
    for (int y = 0; y < premultiplied.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(premultiplied.scanLine(y));
        const int row = ((y + shift / 3) & 3) * 4;
        for (int x = 0; x < premultiplied.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            const float threshold = (float(kBayer[size_t(row + ((x + shift) & 3))]) + 0.5f) / 16.0f - 0.5f;
            const auto channel = [&](int value) {
                const float unit = float(value) / float(alpha);
                const float snapped = std::clamp(std::round(unit * (kLevels - 1) + threshold) / (kLevels - 1), 0.0f, 1.0f);
                const float mixed = unit + (snapped - unit) * strength;
                return std::clamp(int(std::lround(mixed * float(alpha))), 0, alpha);
            };
            line[x] = qRgba(channel(qRed(pixel)), channel(qGreen(pixel)), channel(qBlue(pixel)), alpha);
        }
    }
}

void halftone(QImage& premultiplied, double progress, int cell)
{
    if (!writable(premultiplied) || progress >= 1 || cell < 2)
        return;
    const float open = float(std::max(progress, 0.0));
    const float half = float(cell) / 2.0f;
    for (int y = 0; y < premultiplied.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(premultiplied.scanLine(y));
        const float dy = float(y % cell) + 0.5f - half;
        for (int x = 0; x < premultiplied.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            const float luma = (0.299f * float(qRed(pixel)) + 0.587f * float(qGreen(pixel)) + 0.114f * float(qBlue(pixel)))
                               / float(alpha);
            const float dx = float(x % cell) + 0.5f - half;
            // A dot's area is the cell's darkness: its radius the square root of it.
            const float radius = half * 1.42f * std::sqrt(std::clamp(1.0f - luma, 0.0f, 1.0f));
            const bool inked = dx * dx + dy * dy <= radius * radius;
            // Inside a dot the pixel keeps its colour; outside it is paper, until the reveal opens.
            const float keep = inked ? 1.0f : open;
            const auto channel = [&](int value) {
                return std::clamp(int(std::lround(float(value) * keep + float(alpha) * (1.0f - keep))), 0, alpha);
            };
            line[x] = qRgba(channel(qRed(pixel)), channel(qGreen(pixel)), channel(qBlue(pixel)), alpha);
        }
    }
}

} // namespace quillmar::ui::QMTexture
