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
#include <array>
#include <cmath>

namespace quillmar::ui {

namespace {

constexpr std::array<int, 16> kBayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

float bayer(int x, int y)
{
    return (float(kBayer[size_t((y & 3) * 4 + (x & 3))]) + 0.5f) / 16.0f;
}

// A fixed scatter in 0…1 per pixel.
float scatter(int x, int y)
{
    quint32 h = quint32(x) * 374761393U + quint32(y) * 668265263U;
    h = (h ^ (h >> 13)) * 1274126177U;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

float luma(QRgb pixel)
{
    const int alpha = qAlpha(pixel);
    if (alpha == 0)
        return 1;
    return (0.299f * float(qRed(pixel)) + 0.587f * float(qGreen(pixel)) + 0.114f * float(qBlue(pixel))) / float(alpha);
}

QRgb grey(float value, int alpha)
{
    const int level = std::clamp(int(std::lround(value * float(alpha))), 0, alpha);
    return qRgba(level, level, level, alpha);
}

// Each pixel past the threshold of its Bayer cell shows; the rest is one-bit ink.
void ditherReveal(QImage& image, float progress)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const float threshold = bayer(x, y);
            if (threshold < progress || qAlpha(line[x]) == 0)
                continue;
            line[x] = grey(luma(line[x]) > threshold ? 1.0f : 0.0f, qAlpha(line[x]));
        }
    }
}

// Pixels come through a warm paper grain as the progress passes their scatter value.
void paperReveal(QImage& image, float progress)
{
    constexpr float paper[3] = {0.98f, 0.96f, 0.90f};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0 || scatter(x, y) < progress)
                continue;
            const float shade = 0.55f + 0.45f * luma(line[x]);
            const auto channel = [&](int i) {
                return std::clamp(int(std::lround(paper[i] * shade * float(alpha))), 0, alpha);
            };
            line[x] = qRgba(channel(0), channel(1), channel(2), alpha);
        }
    }
}

// Three plates printed out of register, coming together as the progress reaches 1.
void platesReveal(QImage& image, float progress, double pointPixels)
{
    const int offset = int(std::lround((1.0 - double(progress)) * ArtRevealEffect::kPlateOffset * pointPixels));
    if (offset <= 0)
        return;
    const QImage source = image.copy();
    const int width = image.width();
    const auto at = [&](const QRgb* line, int x) { return x >= 0 && x < width ? line[x] : QRgb(0); };
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        const auto* below = reinterpret_cast<const QRgb*>(source.constScanLine(std::min(image.height() - 1, y + offset / 2)));
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb red = at(from, x - offset);
            const QRgb green = at(below, x);
            const QRgb blue = at(from, x + offset);
            const int alpha = std::max({qAlpha(red), qAlpha(green), qAlpha(blue)});
            line[x] = qRgba(std::min(qRed(red), alpha), std::min(qGreen(green), alpha), std::min(qBlue(blue), alpha), alpha);
        }
    }
}

} // namespace

void QMTexture::revealImage(QImage& premultiplied, QMArtReveal style, double progress, double pointPixels)
{
    if (premultiplied.isNull() || premultiplied.format() != QImage::Format_ARGB32_Premultiplied || progress >= 1)
        return;
    const float shown = float(std::max(progress, 0.0));
    switch (style) {
    case QMArtReveal::plates:
        platesReveal(premultiplied, shown, pointPixels);
        break;
    case QMArtReveal::dither:
        ditherReveal(premultiplied, shown);
        break;
    case QMArtReveal::paper:
        paperReveal(premultiplied, shown);
        break;
    case QMArtReveal::halftone:
        halftone(premultiplied, progress, std::max(2, int(std::lround(6 * pointPixels))));
        break;
    case QMArtReveal::ascii:
        break;
    }
}

// --- Effect

ArtRevealEffect::ArtRevealEffect(QMEnvironment& environment, QMArtReveal style, double progress, QObject* parent)
    : QGraphicsEffect(parent), m_environment(environment), m_style(style), m_progress(progress)
{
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
    m_drewPlain = true;
    if (QMTexture::isSuppressed(m_environment) || m_progress >= 1 || m_style == QMArtReveal::ascii) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    QImage image = pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        // Nothing to develop from (an allocation that failed): the plain content.
        drawSource(painter);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QMTexture::revealImage(image, m_style, m_progress, dpr);
    image.setDevicePixelRatio(1);
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawImage(offset, image);
    painter->restore();
    m_drewPlain = false;
}

// --- ASCII

std::optional<QMAsciiGrid> QMAsciiGrid::sample(const QImage& image, int maxColumns)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return std::nullopt;
    QMAsciiGrid grid;
    grid.cols = std::max(std::min(image.width(), maxColumns), 4);
    const double n = double(image.height()) / double(image.width()) * grid.cols * 0.5;
    grid.rows = std::min(std::max(int(std::lround(n)), 3), 40);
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
            if (a < 0.15) {
                grid.cells.append(-1);
                continue;
            }
            const double l = (0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2]) / 255.0;
            const double q = l / std::max(a, 0.001);
            grid.cells.append(q < 1 ? a * q : a);
        }
    }
    return grid;
}

QMAsciiCanvas::QMAsciiCanvas(QMAsciiGrid grid, QWidget* parent) : QWidget(parent), m_grid(std::move(grid))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

int QMAsciiCanvas::glyphIndex(double value)
{
    if (value < 0)
        return -1;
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
    font.setPixelSize(std::max(1, int(std::lround(std::min(cellW, cellH) * 1.25))));
    painter.setFont(font);
    painter.setPen(QMColor::asciiInk.resolve());
    for (int row = 0; row < m_grid.rows; ++row) {
        for (int column = 0; column < m_grid.cols; ++column) {
            const int index = glyphIndex(m_grid.cells.value(row * m_grid.cols + column, -1));
            if (index <= 0)
                continue;
            const QRectF cell(cellW * column, cellH * row, cellW, cellH);
            painter.drawText(cell.center().x() - cellW, cell.top() - cellH, 2 * cellW, 3 * cellH, Qt::AlignCenter,
                             QString(QChar(kRamp[size_t(index)])));
        }
    }
}

QMAsciiReveal::QMAsciiReveal(QWidget* content, double progress, QWidget* parent)
    : QWidget(parent), m_content(content), m_opacity(new QGraphicsOpacityEffect(this)), m_progress(progress)
{
    content->setParent(this);
    content->setGraphicsEffect(m_opacity);
    follow();
}

QSize QMAsciiReveal::sizeHint() const
{
    return m_content->sizeHint();
}

double QMAsciiReveal::contentOpacity() const
{
    return std::clamp((m_progress - 0.35) / 0.65, 0.0, 1.0);
}

double QMAsciiReveal::overlayOpacity() const
{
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
    if (m_grid || width() <= 1 || height() <= 1)
        return;
    // The content as it looks, at one pixel per point, without its fade.
    QImage rendering(size(), QImage::Format_ARGB32_Premultiplied);
    if (rendering.isNull())
        return;
    rendering.setDevicePixelRatio(1);
    rendering.fill(Qt::transparent);
    const bool faded = m_opacity->isEnabled();
    m_opacity->setEnabled(false);
    m_content->render(&rendering, QPoint(), QRegion(), QWidget::DrawChildren);
    m_opacity->setEnabled(faded);
    m_grid = QMAsciiGrid::sample(rendering, kMaxColumns);
    if (!m_grid)
        return;
    m_canvas = new QMAsciiCanvas(*m_grid, this);
    m_canvas->setGeometry(rect());
    m_canvas->raise();
    follow();
}

// --- On appear

ArtRevealOnAppear::ArtRevealOnAppear(QMEnvironment& environment, QWidget* target, QMArtReveal style, double duration)
    : QObject(target), m_environment(environment), m_target(target), m_style(style), m_duration(duration),
      m_animation(new QVariantAnimation(this))
{
    if (style != QMArtReveal::ascii) {
        m_effect = new ArtRevealEffect(environment, style, 0, target);
        target->setGraphicsEffect(m_effect);
    }
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setProgress(value.toDouble()); });
    target->installEventFilter(this);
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
        m_animation->stop();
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
