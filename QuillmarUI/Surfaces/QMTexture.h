#pragma once
// Surface textures, drawn on the CPU. The grain is a fixed 128 × 128 noise tile (one per device pixel ratio,
// from a fixed seed) drawn tiled at a given opacity; like every texture it steps aside under
// Reduce Transparency or Increase Contrast, drawing nothing at all. The dither crawl, the
// halftone and the riso print are passes over an image of the content. Main thread only.

#include <QColor>
#include <QImage>
#include <QPainterPath>

#include <array>

class QPainter;

// The per-pixel passes are built twice, for AVX2 and for the baseline processor, and the one the
// machine can run is picked when the library loads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QUILLMAR_PIXEL_PASS [[gnu::target_clones("avx2", "default")]]
#else
#define QUILLMAR_PIXEL_PASS
#endif

namespace quillmar::ui {

class QMEnvironment;

namespace QMTexture {

inline constexpr int kGrainTileSize = 128;

// True when either setting asks for plain surfaces.
[[nodiscard]] constexpr bool isSuppressed(bool reduceTransparency, bool increaseContrast)
{
    return reduceTransparency || increaseContrast;
}
[[nodiscard]] bool isSuppressed(const QMEnvironment& environment);

// The noise tile for `dpr`: 128 × 128 device pixels, the same on every call.
[[nodiscard]] const QImage& grainTile(qreal dpr);

// Lays the grain over `area` at `opacity`, clipped to it; nothing when suppressed.
void drawGrain(QPainter& painter, const QPainterPath& area, double opacity, const QMEnvironment& environment);
// The same without the environment's gate.
void drawGrain(QPainter& painter, const QPainterPath& area, double opacity);

// The 4 × 4 ordered-dither matrix, row-major: thresholds 0 to 15.
inline constexpr std::array<int, 16> kBayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// The luma of a premultiplied pixel in 1/256ths of a level: 0 to 256 × its alpha, that is
// 77·red + 150·green + 29·blue. Red and blue are weighed in one product: (red·2¹⁶ + blue) ×
// (29·2¹⁶ + 77) holds 77·red + 29·blue in its upper half, 77·blue staying below.
[[nodiscard]] constexpr quint32 premultipliedLuma(QRgb pixel)
{
    return (((pixel & 0x00FF00FFU) * ((29U << 16) | 77U)) >> 16) + 150U * ((pixel >> 8) & 0xFFU);
}

// Makes `frame` an image of `source`'s size and device pixel ratio in premultiplied ARGB32 that
// no other image shares, keeping its buffer from the last frame when it can; false when it
// could not be had. `frame` may be `source` itself (then it is only detached).
[[nodiscard]] bool prepareFrame(const QImage& source, QImage& frame);

// The crawl's period in seconds: its time is folded by it in double precision, so the pattern
// moves at every frame however late the clock reads.
inline constexpr double kCrawlPeriod = 60;
// An ordered dither of a premultiplied ARGB32 source, frame by frame: each colour channel snapped
// to a few levels through a 4 × 4 Bayer matrix that drifts with the time, mixed in at the
// intensity (0 leaves the source as it is). Alpha is kept; any other format is passed through.
// A channel can only land on one of its two nearest levels, so those, mixed in, and the
// threshold between them are worked out once for a source and an intensity; a frame then picks
// between them. Keeps the last frame's buffer too.
class DitherCrawl {
public:
    // `frame` becomes `source` through the crawl at `time` (seconds) and `intensity`.
    void draw(const QImage& source, QImage& frame, double time, double intensity);

private:
    qint64 m_sourceKey = 0;
    int m_strength = -1;
    // For each pixel: its channels at their lower and upper level, and from which Bayer
    // threshold each channel takes the upper one (16: never).
    QImage m_lower;
    QImage m_upper;
    QImage m_split;
};
// The crawl of one frame in place.
void ditherCrawl(QImage& premultiplied, double time, double intensity);
// A halftone of a premultiplied ARGB32 `source` into `frame`, in cells of `cell` device pixels:
// each cell's ink is gathered into a round dot whose area follows its darkness, opened up to the
// image as `progress` goes to 1 (1 or more passes it through). `frame` may be `source` itself.
void halftone(const QImage& source, QImage& frame, double progress, int cell);
// A two-ink risograph print of a premultiplied ARGB32 `source` into `frame`: each pixel's
// lightness, roughened by a fixed grain of its position, sets how much of the `paper` colour
// shows through the `ink` (black prints as ink, white as paper), at the pixel's own alpha; the
// colours' own alpha plays no part. Any other format is passed through. `frame` may be
// `source` itself.
void riso(const QImage& source, QImage& frame, const QColor& ink, const QColor& paper);
// The same behind the environment's gate: under Reduce Transparency or Increase Contrast the
// frame is the source as it is.
void riso(const QImage& source, QImage& frame, const QColor& ink, const QColor& paper,
          const QMEnvironment& environment);

} // namespace QMTexture

} // namespace quillmar::ui
