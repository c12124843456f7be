#include "QuillmarUI/Surfaces/QMTexture.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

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

bool writable(const QImage& image)
{
    return !image.isNull() && image.format() == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

bool prepareFrame(const QImage& source, QImage& frame)
{
    if (&frame != &source
        && (frame.size() != source.size() || frame.format() != QImage::Format_ARGB32_Premultiplied || !frame.isDetached()))
        frame = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull() || frame.bits() == nullptr)
        return false;
    frame.setDevicePixelRatio(source.devicePixelRatio());
    return true;
}

// The passes below run over whole scanlines in integer arithmetic, with what varies along a row
// looked up from rows of thresholds made once per frame, so the compiler can run them several
// pixels at a time.

namespace {

// For each channel c of alpha a: the level k = round(4·c/a + t) it snaps to (k·a/4) for the
// Bayer threshold t = (b + 0.5)/16 − 0.5 is k ≥ j exactly when 128·c ≥ a·(32·j − 2·b − 1). As b
// goes 0…15 the level is k(0) or k(0) + 1, the upper one from b ≥ ⌈(a·(32·k(0) + 31) − 128·c) / 2a⌉.
QUILLMAR_PIXEL_PASS void crawlLevels(const QImage& source, QImage& lower, QImage& upper, QImage& split, qint32 strength)
{
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* low = reinterpret_cast<QRgb*>(lower.scanLine(y));
        auto* high = reinterpret_cast<QRgb*>(upper.scanLine(y));
        auto* from = reinterpret_cast<quint32*>(split.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const QRgb pixel = in[x];
            const qint32 alpha = qint32(pixel >> 24);
            quint32 lowPixel = pixel & 0xFF000000U;
            quint32 highPixel = lowPixel;
            quint32 splits = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const qint32 value = qint32((pixel >> shift) & 0xFFU);
                qint32 level = 0;
                for (int j = 1; j <= 4; ++j)
                    level += qint32(128 * value >= alpha * (32 * j - 1));
                const auto mixed = [&](qint32 to) {
                    return quint32(value + (((to * alpha - 4 * value) * strength + 512) >> 10));
                };
                qint32 threshold = 16;
                if (level < 4 && alpha > 0) {
                    const qint32 over = alpha * (32 * level + 31) - 128 * value;
                    threshold = std::clamp(over <= 0 ? 0 : (over + 2 * alpha - 1) / (2 * alpha), 0, 16);
                }
                lowPixel |= mixed(level) << shift;
                highPixel |= mixed(std::min(level + 1, 4)) << shift;
                splits |= quint32(threshold) << shift;
            }
            low[x] = lowPixel;
            high[x] = highPixel;
            from[x] = splits;
        }
    }
}

// Each channel takes its upper level where the pixel's Bayer threshold b reaches its split: with
// b and the split below 128 in each byte, (b | 0x80) − split keeps the byte's top bit just then.
QUILLMAR_PIXEL_PASS void crawlPass(const QImage& lower, const QImage& upper, const QImage& split, QImage& frame,
                                   const quint32* thresholds, int shift)
{
    const int width = lower.width();
    for (int y = 0; y < lower.height(); ++y) {
        const auto* low = reinterpret_cast<const QRgb*>(lower.constScanLine(y));
        const auto* high = reinterpret_cast<const QRgb*>(upper.constScanLine(y));
        const auto* from = reinterpret_cast<const quint32*>(split.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const quint32* threshold = thresholds + size_t(((y + shift / 3) & 3) * width);
        for (int x = 0; x < width; ++x) {
            const quint32 reached = ((threshold[x] | 0x80808080U) - from[x]) & 0x00808080U;
            const quint32 mask = reached | (reached - (reached >> 7));
            out[x] = (high[x] & mask) | (low[x] & ~mask);
        }
    }
}

QUILLMAR_PIXEL_PASS void halftonePass(const QImage& source, QImage& frame, const qint32* inkedBelow, int cell, qint32 open)
{
    const int width = source.width();
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const qint32* threshold = inkedBelow + size_t((y % cell) * width);
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = in[x];
            const qint32 alpha = qint32(pixel >> 24);
            // Two channels to a product, each at most 255·256 + 128 in its half: c·open + a·(256 − open),
            // which leaves alpha as it is.
            const quint32 paper = quint32(alpha * (256 - open) + 128) * 0x00010001U;
            const QRgb opened = ((((pixel & 0x00FF00FFU) * quint32(open) + paper) >> 8) & 0x00FF00FFU)
                                | ((((pixel >> 8) & 0x00FF00FFU) * quint32(open) + paper) & 0xFF00FF00U);
            const bool inked = qint32(premultipliedLuma(pixel)) <= alpha * threshold[x];
            out[x] = inked ? pixel : opened;
        }
    }
}

// The print's grain at a device pixel, in 1/256ths of a level: −16 to 15, fixed by the position.
constexpr qint32 risoGrain(int x, int y)
{
    const quint32 mixed = (quint32(x) * 0x9E3779B1U) ^ (quint32(y) * 0x85EBCA77U);
    return qint32((mixed ^ (mixed >> 15)) & 31U) - 16;
}

QUILLMAR_PIXEL_PASS void risoPass(const QImage& source, QImage& frame, QRgb ink, QRgb paper)
{
    const qint32 inkRed = qRed(ink), inkGreen = qGreen(ink), inkBlue = qBlue(ink);
    const qint32 paperRed = qRed(paper), paperGreen = qGreen(paper), paperBlue = qBlue(paper);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const QRgb pixel = in[x];
            const qint32 alpha = qint32(pixel >> 24);
            if (alpha == 0) {
                out[x] = 0;
                continue;
            }
            // The lightness without the alpha, 0 to 256, and how much paper shows through.
            const qint32 light = qint32(premultipliedLuma(pixel)) / alpha;
            const qint32 shown = std::clamp(light + risoGrain(x, y), 0, 256);
            const auto channel = [&](qint32 inked, qint32 bare) {
                const qint32 plain = (inked * (256 - shown) + bare * shown + 128) >> 8;
                return (plain * alpha + 127) / 255;
            };
            out[x] = qRgba(channel(inkRed, paperRed), channel(inkGreen, paperGreen), channel(inkBlue, paperBlue),
                           alpha);
        }
    }
}

} // namespace

void riso(const QImage& source, QImage& frame, const QColor& ink, const QColor& paper)
{
    if (!writable(source)) {
        if (&frame != &source)
            frame = source;
        return;
    }
    if (!prepareFrame(source, frame))
        return;
    risoPass(source, frame, ink.rgb(), paper.rgb());
}

void riso(const QImage& source, QImage& frame, const QColor& ink, const QColor& paper,
          const QMEnvironment& environment)
{
    if (isSuppressed(environment)) {
        if (&frame != &source)
            frame = source;
        return;
    }
    riso(source, frame, ink, paper);
}

void DitherCrawl::draw(const QImage& source, QImage& frame, double time, double intensity)
{
    if (!writable(source) || !(intensity > 0)) {
        frame = source;
        return;
    }
    // The mix in 1/256ths.
    const qint32 strength = qint32(std::lround(std::min(intensity, 1.0) * 256));
    if (source.cacheKey() != m_sourceKey || strength != m_strength || m_lower.size() != source.size()) {
        m_lower = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
        m_upper = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
        m_split = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
        m_sourceKey = 0;
        if (m_lower.isNull() || m_upper.isNull() || m_split.isNull()) {
            frame = QImage();
            return;
        }
        crawlLevels(source, m_lower, m_upper, m_split, strength);
        m_sourceKey = source.cacheKey();
        m_strength = strength;
    }
    if (!prepareFrame(source, frame))
        return;
    // Folded while still a double: a float of 8·10^8 seconds moves only in 64 s steps.
    const double folded = std::fmod(std::fmod(time, kCrawlPeriod) + kCrawlPeriod, kCrawlPeriod);
    const int shift = int(folded * 12);
    const int width = source.width();
    std::vector<quint32> thresholds(size_t(4 * width));
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < width; ++x)
            thresholds[size_t(row * width + x)] = quint32(kBayer[size_t(row * 4 + ((x + shift) & 3))]) * 0x010101U;
    crawlPass(m_lower, m_upper, m_split, frame, thresholds.data(), shift);
}

void ditherCrawl(QImage& premultiplied, double time, double intensity)
{
    DitherCrawl crawl;
    QImage frame;
    crawl.draw(premultiplied, frame, time, intensity);
    if (!frame.isNull())
        premultiplied = frame;
}

void halftone(const QImage& source, QImage& frame, double progress, int cell)
{
    if (!writable(source) || progress >= 1 || cell < 2) {
        if (&frame != &source)
            frame = source;
        return;
    }
    if (!prepareFrame(source, frame))
        return;
    // A dot's area is the cell's darkness, its radius the square root of it: a pixel at d from
    // its cell's centre is inked when its luma is at most 1 − d²/r², r being 0.71 of the cell.
    const int width = source.width();
    const float half = float(cell) / 2.0f;
    const float reach = half * 1.42f * half * 1.42f;
    std::vector<qint32> inkedBelow(size_t(cell * width));
    for (int cy = 0; cy < cell; ++cy) {
        const float dy = float(cy) + 0.5f - half;
        for (int x = 0; x < width; ++x) {
            const float dx = float(x % cell) + 0.5f - half;
            inkedBelow[size_t(cy * width + x)] = qint32(std::lround(256.0f * (1.0f - (dx * dx + dy * dy) / reach)));
        }
    }
    // Outside a dot the pixel is paper, mixed back to itself as the reveal opens (in 1/256ths).
    const qint32 open = qint32(std::lround(std::max(progress, 0.0) * 256));
    halftonePass(source, frame, inkedBelow.data(), cell, open);
}

} // namespace quillmar::ui::QMTexture
