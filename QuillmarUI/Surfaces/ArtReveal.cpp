/*
 * Computes the stages through which a view develops into its plain look, and drives them. The
 * pixel passes behind QMTexture::revealImage turn a premultiplied image into a frame, which
 * ArtRevealEffect paints in place of the widget's own rendering. The ASCII style takes another
 * path: QMAsciiReveal renders its content into a grid once and cross-fades a character canvas with
 * it. ArtRevealOnAppear restarts an animation at each show of its target and passes the progress
 * to the effect or to the ASCII widget.
 */
#include "QuillmarUI/Surfaces/ArtReveal.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMTexture.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmar::ui {

namespace {

// Each pixel past the threshold of its Bayer cell shows; the rest is one-bit ink: white where its
// luma is above the threshold (b + 0.5)/16, that is where 256·luma > 8·(2·b + 1)·alpha.
QUILLMAR_PIXEL_PASS void ditherReveal(const QImage& source, QImage& frame, float progress)
{
    const int width = source.width();
    // Both tables hold one line for each of the four Bayer rows, widened to the image, so the
    // pixel loop needs only lookups.
    std::vector<quint32> limits(size_t(4 * width));
    std::vector<quint32> shows(size_t(4 * width));
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < width; ++x) {
            const int level = QMTexture::kBayer[size_t(row * 4 + (x & 3))];
            // The threshold scaled to integers: level 7 gives 8 · 15 = 120, so an opaque pixel
            // turns white when its scaled luma exceeds 255 · 120 = 30600, which is 7.5/16 of the
            // full 65280.
            limits[size_t(row * width + x)] = quint32(8 * (2 * level + 1));
            // An all-ones or all-zeros mask, so the choice below needs no branch. At progress 0.5
            // level 7 shows (0.469) and level 8 does not yet (0.531).
            shows[size_t(row * width + x)] = (float(level) + 0.5f) / 16.0f < progress ? 0xFFFFFFFFU : 0U;
        }
    }
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const quint32* limit = limits.data() + size_t((y & 3) * width);
        const quint32* show = shows.data() + size_t((y & 3) * width);
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = in[x];
            const quint32 alpha = pixel >> 24;
            const quint32 level = QMTexture::premultipliedLuma(pixel) > alpha * limit[x] ? alpha : 0U;
            // White ink is the alpha value in each channel, not 255, so the result stays
            // premultiplied. The product copies that one byte into red, green and blue.
            const QRgb ink = (alpha << 24) | level * 0x010101U;
            out[x] = (pixel & show[x]) | (ink & ~show[x]);
        }
    }
}

// The paper's scatter: a fixed hash of each pixel, 0 to 65535, in a tile of 256 × 256 pixels.
constexpr int kScatterTile = 256;

// Built on first use and then kept. The hash depends on the position alone, so a pixel that has
// come through stays through as the progress grows, and the grain does not flicker between frames.
const std::vector<quint16>& scatterTile()
{
    static const std::vector<quint16> tile = [] {
        std::vector<quint16> values(size_t(kScatterTile * kScatterTile));
        for (int y = 0; y < kScatterTile; ++y) {
            for (int x = 0; x < kScatterTile; ++x) {
                quint32 hash = quint32(x) * 374761393U + quint32(y) * 668265263U;
                hash = (hash ^ (hash >> 13)) * 1274126177U;
                values[size_t(y * kScatterTile + x)] = quint16((hash ^ (hash >> 16)) & 0xFFFFU);
            }
        }
        return values;
    }();
    return tile;
}

// Pixels come through a warm paper grain as the progress passes their scatter value; the rest
// is the paper shaded by its luma, 0.55 + 0.45·luma.
QUILLMAR_PIXEL_PASS void paperReveal(const QImage& source, QImage& frame, float progress)
{
    // Rounded up onto the 16-bit range of the scatter: progress 0 gives 0 and lets no pixel
    // through, 0.5 gives 32768 and lets through the values up to 32767.
    const quint32 shownBelow = quint32(std::ceil(double(progress) * 65535.0));
    // The paper's channels in 1/256ths.
    constexpr quint32 paperRedBlue = (251U << 16) | 230U, paperGreen = 246;
    const int width = source.width();
    const quint16* tile = scatterTile().data();
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const quint16* scatter = tile + size_t((y % kScatterTile) * kScatterTile);
        for (int start = 0; start < width; start += kScatterTile) {
            // The row is walked in runs of at most one tile, which spares the inner loop a modulo:
            // a width of 600 is done as 256, 256 and 88.
            const int count = std::min(kScatterTile, width - start);
            for (int i = 0; i < count; ++i) {
                const QRgb pixel = in[start + i];
                const quint32 alpha = pixel >> 24;
                // The shade times alpha (at most alpha); red and blue take it in one product.
                const quint32 shade = (141U * alpha + ((115U * QMTexture::premultipliedLuma(pixel)) >> 8)) >> 8;
                // Red and blue share one 32-bit product. With shade at most 255, blue reaches 230
                // · 255 = 58650, below 65536, so it can't carry into red, and red's part still
                // fits the word. The masks drop the fractions: opaque white becomes 250, 245, 229.
                const QRgb paper = (alpha << 24) | (((paperRedBlue * shade) >> 8) & 0x00FF00FFU)
                                   | ((paperGreen * shade) & 0xFF00U);
                out[start + i] = scatter[i] < shownBelow ? pixel : paper;
            }
        }
    }
}

// Takes each colour channel from a different pixel. The largest alpha of the three wins and each
// channel is capped at it, so the result is valid premultiplied colour even where a plate
// contributes nothing.
inline QRgb overprint(QRgb red, QRgb green, QRgb blue)
{
    const quint32 alpha = std::max(std::max(red >> 24, green >> 24), blue >> 24);
    return (alpha << 24) | std::min((red >> 16) & 0xFFU, alpha) << 16 | std::min((green >> 8) & 0xFFU, alpha) << 8
           | std::min(blue & 0xFFU, alpha);
}

// Three plates printed out of register, coming together as the progress reaches 1: red from
// `offset` to the left, green from half of it below, blue from it to the right.
QUILLMAR_PIXEL_PASS void platesReveal(const QImage& source, QImage& frame, int offset)
{
    const int width = source.width();
    const int height = source.height();
    // Where both sideways reads fall inside the row.
    const int inside = std::min(offset, width);
    // With width 100 and offset 6, pixels 6 to 93 need no bounds checks. With width 10 and offset
    // 6 both limits become 6, the middle range is empty and each pixel goes through the checked
    // path.
    const int insideEnd = std::max(inside, width - offset);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        // Near the bottom the green plate repeats the last row rather than reading past the image.
        // The halving rounds down, so an offset of 1 has no vertical shift.
        const auto* below = reinterpret_cast<const QRgb*>(source.constScanLine(std::min(height - 1, y + offset / 2)));
        auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const auto edge = [&](int x) {
            // A plate that would read beyond the left or right edge prints nothing there.
            out[x] = overprint(x >= offset ? from[x - offset] : 0U, below[x], x + offset < width ? from[x + offset] : 0U);
        };
        for (int x = 0; x < inside; ++x)
            edge(x);
        for (int x = inside; x < insideEnd; ++x)
            out[x] = overprint(from[x - offset], below[x], from[x + offset]);
        for (int x = insideEnd; x < width; ++x)
            edge(x);
    }
}

} // namespace

void QMTexture::revealImage(const QImage& source, QImage& frame, QMArtReveal style, double progress, double pointPixels)
{
    // Assigning a QImage shares its pixels, so passing the source through costs no copy until one
    // of the two is written.
    const auto passThrough = [&] {
        if (&frame != &source)
            frame = source;
    };
    if (source.isNull() || source.format() != QImage::Format_ARGB32_Premultiplied || progress >= 1
        || style == QMArtReveal::ascii) {
        passThrough();
        return;
    }
    const float shown = float(std::max(progress, 0.0));
    switch (style) {
    case QMArtReveal::plates: {
        // At 2 pixels to a point the offset is 12 at progress 0 and 1 at progress 0.9. Once it
        // rounds to 0 the plates are in register and the source passes through, slightly before
        // progress 1.
        const int offset = int(std::lround((1.0 - double(shown)) * ArtRevealEffect::kPlateOffset * pointPixels));
        if (offset <= 0) {
            passThrough();
        } else if (&frame == &source) {
            // The plates read pixels beside and below the one they write, so working in place
            // would pick up pixels already overwritten. The dither and paper passes read just the
            // pixel they write and need no copy.
            const QImage original = source.copy();
            if (prepareFrame(original, frame))
                platesReveal(original, frame, offset);
        } else if (prepareFrame(source, frame)) {
            platesReveal(source, frame, offset);
        }
        break;
    }
    case QMArtReveal::dither:
        if (prepareFrame(source, frame))
            ditherReveal(source, frame, shown);
        break;
    case QMArtReveal::paper:
        if (prepareFrame(source, frame))
            paperReveal(source, frame, shown);
        break;
    case QMArtReveal::halftone:
        // The last argument is 6 points in device pixels, at least 2: at a ratio of 1.5 it is 9.
        halftone(source, frame, progress, std::max(2, int(std::lround(6 * pointPixels))));
        break;
    // Already returned above; the case is here so that the switch names each style.
    case QMArtReveal::ascii:
        break;
    }
}

// --- Effect

ArtRevealEffect::ArtRevealEffect(QMEnvironment& environment, QMArtReveal style, double progress, QObject* parent)
    : QGraphicsEffect(parent), m_environment(environment), m_style(style), m_progress(progress)
{
    // draw() reads these settings anew each time, so a change needs nothing more than a repaint.
    connect(&environment, &QMEnvironment::reduceTransparencyChanged, this, &QGraphicsEffect::update);
    connect(&environment, &QMEnvironment::increaseContrastChanged, this, &QGraphicsEffect::update);
}

void ArtRevealEffect::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

void ArtRevealEffect::draw(QPainter* painter)
{
    // Stays true through each early return and is cleared only after a developed frame has been
    // painted.
    m_drewPlain = true;
    if (QMTexture::isSuppressed(m_environment) || m_progress >= 1 || m_style == QMArtReveal::ascii) {
        m_frame = QImage();
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    QImage image = pixmap.isNull() ? QImage() : pixmap.toImage();
    // revealImage hands any other format back undeveloped, so the conversion has to come first.
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        // Nothing to develop from (an allocation that failed): the plain content.
        drawSource(painter);
        return;
    }
    image.setDevicePixelRatio(1);
    // The plate offset and the halftone cell are given in points, and this ratio turns them into
    // pixels.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QMTexture::revealImage(image, m_frame, m_style, m_progress, dpr);
    if (m_frame.isNull()) {
        drawSource(painter);
        return;
    }
    painter->save();
    // The offset from sourcePixmap is in device coordinates, so the painter's own transform must
    // not be applied to it again.
    painter->setWorldTransform(QTransform());
    painter->drawImage(offset, m_frame);
    painter->restore();
    m_drewPlain = false;
}

// --- ASCII

std::optional<QMAsciiGrid> QMAsciiGrid::sample(const QImage& image, int maxColumns)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return std::nullopt;
    QMAsciiGrid grid;
    // The minimum of 4 wins over both the image and maxColumns: an image 2 pixels wide is scaled
    // up to 4 columns.
    grid.cols = std::max(std::min(image.width(), maxColumns), 4);
    // The factor 0.5 treats a character cell as twice as tall as it is wide. With 20 columns a 200
    // × 100 image gets 5 rows; a 100 × 1000 one would get 100 and is held to 40.
    const double n = double(image.height()) / double(image.width()) * grid.cols * 0.5;
    grid.rows = std::min(std::max(int(std::lround(n)), 3), 40);
    // This format stores red, green, blue and alpha as bytes in that order on every machine, which
    // the indexing below relies on.
    const QImage cells = image.scaled(grid.cols, grid.rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (cells.isNull() || cells.width() != grid.cols || cells.height() != grid.rows)
        return std::nullopt;
    grid.cells.reserve(grid.cols * grid.rows);
    for (int y = 0; y < grid.rows; ++y) {
        const uchar* line = cells.constScanLine(y);
        for (int x = 0; x < grid.cols; ++x) {
            const uchar* pixel = line + x * 4;
            const double a = pixel[3] / 255.0;
            // A cell covered by less than 15 % counts as an empty spot.
            if (a < 0.15) {
                grid.cells.append(-1);
                continue;
            }
            const double l = (0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2]) / 255.0;
            // Dividing by alpha undoes the premultiplication; the luma is then capped at 1 and
            // weighted by the coverage again. A half-covered white cell comes out as 0.5, the same
            // as an opaque mid-grey one.
            const double q = l / std::max(a, 0.001);
            grid.cells.append(q < 1 ? a * q : a);
        }
    }
    return grid;
}

QMAsciiCanvas::QMAsciiCanvas(QMAsciiGrid grid, QWidget* parent) : QWidget(parent), m_grid(std::move(grid))
{
    // The canvas lies over live content, so clicks must pass through it and its background must
    // stay unpainted.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

int QMAsciiCanvas::glyphIndex(double value)
{
    if (value < 0)
        return -1;
    // The ramp runs from light to dark, so the value is inverted: 1 gives 0 (the space), 0.5 gives
    // 4 (=) and 0 gives 9 (@).
    return std::clamp(int((1 - value) * 9), 0, 9);
}

void QMAsciiCanvas::setShownOpacity(double opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void QMAsciiCanvas::paintEvent(QPaintEvent*)
{
    if (m_grid.cols < 1 || m_grid.rows < 1 || m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const double cellW = double(width()) / m_grid.cols;
    const double cellH = double(height()) / m_grid.rows;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sized by the shorter side of a cell: 10 × 20 gives 13 pixels. The minimum of 1 matters
    // because QFont rejects a pixel size of 0.
    font.setPixelSize(std::max(1, int(std::lround(std::min(cellW, cellH) * 1.25))));
    painter.setFont(font);
    painter.setPen(QMColor::asciiInk.resolve());
    for (int row = 0; row < m_grid.rows; ++row) {
        for (int column = 0; column < m_grid.cols; ++column) {
            const int index = glyphIndex(m_grid.cells.value(row * m_grid.cols + column, -1));
            // Skips empty cells (−1) and the ramp's space (0), neither of which leaves a mark.
            if (index <= 0)
                continue;
            const QRectF cell(cellW * column, cellH * row, cellW, cellH);
            // The text box is two cells wide and three tall around the cell's centre, so a glyph
            // larger than its cell stays centred and whole.
            painter.drawText(cell.center().x() - cellW, cell.top() - cellH, 2 * cellW, 3 * cellH, Qt::AlignCenter,
                             QString(QChar(kRamp[size_t(index)])));
        }
    }
}

QMAsciiReveal::QMAsciiReveal(QWidget* content, double progress, QWidget* parent)
    : QWidget(parent), m_content(content), m_opacity(new QGraphicsOpacityEffect(this)), m_progress(progress)
{
    content->setParent(this);
    // The content takes ownership of the effect here, although it was created with this widget as
    // parent.
    content->setGraphicsEffect(m_opacity);
    follow();
}

QSize QMAsciiReveal::sizeHint() const
{
    return m_content->sizeHint();
}

double QMAsciiReveal::contentOpacity() const
{
    // Stays 0 up to progress 0.35, then rises evenly: 0.675 gives 0.5 and 1 gives 1.
    return std::clamp((m_progress - 0.35) / 0.65, 0.0, 1.0);
}

double QMAsciiReveal::overlayOpacity() const
{
    // Mirrors contentOpacity(), so the two add up to 1 once a grid exists. Up to progress 0.35 the
    // characters stand alone at full opacity.
    const double t = std::max((m_progress - 0.35) / 0.65, 0.0);
    return m_grid && t < 1 ? 1 - t : 0;
}

void QMAsciiReveal::setProgress(double progress)
{
    m_progress = progress;
    follow();
}

void QMAsciiReveal::follow()
{
    m_opacity->setOpacity(contentOpacity());
    // At full opacity the effect is switched off, so the content paints without the detour through
    // it.
    m_opacity->setEnabled(contentOpacity() < 1);
    if (m_canvas) {
        m_canvas->setShownOpacity(overlayOpacity());
        m_canvas->setVisible(overlayOpacity() > 0);
    }
}

void QMAsciiReveal::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_content->setGeometry(rect());
    if (m_canvas)
        m_canvas->setGeometry(rect());
    sampleOnce();
}

void QMAsciiReveal::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_content->setGeometry(rect());
    sampleOnce();
}

void QMAsciiReveal::sampleOnce()
{
    // Both the show and the resize handler end here. As long as no grid has been made, because the
    // size was too small or sampling failed, the next such event tries again.
    if (m_grid || width() <= 1 || height() <= 1)
        return;
    // The content as it looks, at one pixel per point, without its fade.
    QImage rendering(size(), QImage::Format_ARGB32_Premultiplied);
    if (rendering.isNull())
        return;
    rendering.setDevicePixelRatio(1);
    rendering.fill(Qt::transparent);
    const bool faded = m_opacity->isEnabled();
    // At progress 0 the fade would render the content fully transparent and each cell would count
    // as empty. The earlier state is put back afterwards, since follow() may have left the effect
    // disabled.
    m_opacity->setEnabled(false);
    // Drawing children without the window background leaves uncovered areas transparent, so they
    // become empty cells.
    m_content->render(&rendering, QPoint(), QRegion(), QWidget::DrawChildren);
    m_opacity->setEnabled(faded);
    m_grid = QMAsciiGrid::sample(rendering, kMaxColumns);
    if (!m_grid)
        return;
    m_canvas = new QMAsciiCanvas(*m_grid, this);
    m_canvas->setGeometry(rect());
    m_canvas->raise();
    // A child created under a visible parent stays hidden until it is shown; this shows the canvas
    // and gives it the current opacity.
    follow();
}

// --- On appear

ArtRevealOnAppear::ArtRevealOnAppear(QMEnvironment& environment, QWidget* target, QMArtReveal style, double duration)
    : QObject(target), m_environment(environment), m_target(target), m_duration(duration),
      m_animation(new QVariantAnimation(this))
{
    // The ASCII style gets no effect, since QMAsciiReveal does its own drawing; setProgress()
    // tells the cases apart by whether m_effect is set.
    if (style != QMArtReveal::ascii) {
        m_effect = new ArtRevealEffect(environment, style, 0, target);
        target->setGraphicsEffect(m_effect);
    }
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setProgress(value.toDouble()); });
    target->installEventFilter(this);
    // A QMAsciiReveal may have been built with another progress, so it is brought to the start
    // before the animation first runs.
    setProgress(0);
}

void ArtRevealOnAppear::setProgress(double progress)
{
    m_progress = progress;
    if (m_effect)
        m_effect->setProgress(progress);
    else if (auto* ascii = qobject_cast<QMAsciiReveal*>(m_target.data()))
        ascii->setProgress(progress);
}

bool ArtRevealOnAppear::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target && event->type() == QEvent::Show) {
        // start() does nothing on a running animation, so a second show in mid-run would not
        // restart the reveal without this stop.
        m_animation->stop();
        // Seconds become scaled milliseconds: 0.6 s at scale 1 is 600. A scale of 0 leads to the
        // finished view at once.
        const int duration = int(std::lround(m_duration * 1000 * m_environment.animationScale()));
        if (m_environment.reduceMotion() || duration <= 0) {
            setProgress(1);
        } else {
            setProgress(0);
            m_animation->setDuration(duration);
            m_animation->start();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillmar::ui

#include "moc_ArtReveal.cpp"
