// The reveals: raw values, the ASCII grid and canvas, the cross-fade, the plain view at the end
// and under the gate, and the restart on every showing.

#include "QuillmarUI/Surfaces/ArtReveal.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVariantAnimation>

namespace quillmar::ui::tests {
namespace {

// A painted square with a gradient, so every style changes something.
class Swatch final : public QWidget {
public:
    // The size is set here because a widget that was never shown still has to give grab something
    // to draw.
    Swatch() { resize(80, 60); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(30, 60, 200));
        gradient.setColorAt(1, QColor(240, 200, 40));
        painter.fillRect(rect(), gradient);
    }
};

// Brings each picture to one pixel format, since QImage equality also compares formats. It draws
// the widget synchronously, so an effect on it has run by the time this returns.
QImage shot(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(QMArtReveal, RawValues)
{
    // The order of the list counts here, not just its members.
    EXPECT_EQ(allCases<QMArtReveal>(), (QList<QMArtReveal>{QMArtReveal::plates, QMArtReveal::dither, QMArtReveal::paper,
                                                           QMArtReveal::halftone, QMArtReveal::ascii}));
    EXPECT_EQ(enumFromRawValue<QMArtReveal>(u"ascii"), QMArtReveal::ascii);
    // Lookup is exact: another case or an empty string gives no value rather than a default style.
    for (const char16_t* bad : {u"Ascii", u"PLATES", u""})
        EXPECT_FALSE(enumFromRawValue<QMArtReveal>(bad).has_value());
    EXPECT_EQ(QMTexture::unitValue(true), 1.0);
    EXPECT_EQ(QMTexture::unitValue(false), 0.0);
}

TEST(QMAsciiGrid, SizesCellsAndGlyphs)
{
    // Each picture is sampled with 20 asked for. A picture 10 pixels wide gets 10 columns and one
    // of 3 pixels gets 4, while the rows run from 3 for the flat picture to 40 for the tall one.
    const struct {
        int width, height, cols, rows;
    } sizes[] = {{400, 300, 20, 8}, {1000, 100, 20, 3}, {10, 1000, 10, 40}, {3, 3, 4, 3}};
    for (const auto& size : sizes) {
        QImage image(size.width, size.height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        const auto grid = QMAsciiGrid::sample(image, 20);
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->cols, size.cols) << size.width << "x" << size.height;
        EXPECT_EQ(grid->rows, size.rows) << size.width << "x" << size.height;
        EXPECT_EQ(grid->cells.size(), size.cols * size.rows);
    }
    EXPECT_FALSE(QMAsciiGrid::sample(QImage(), 20));

    // A clear cell is marked -1 and has no glyph, which keeps it apart from a black cell at 0.
    // Brightness runs against the ramp: white, 1, takes index 0 and black takes index 9, the '@'
    // checked below.
    const struct {
        QColor colour;
        double cell;
        int glyph;
    } cells[] = {{Qt::transparent, -1, -1}, {Qt::white, 1, 0}, {Qt::black, 0, 9}};
    for (const auto& row : cells) {
        QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(row.colour);
        const auto grid = QMAsciiGrid::sample(image, 20);
        ASSERT_TRUE(grid);
        EXPECT_NEAR(grid->cells.front(), row.cell, 1e-6);
        EXPECT_EQ(QMAsciiCanvas::glyphIndex(grid->cells.front()), row.glyph);
    }
    EXPECT_EQ(QMAsciiCanvas::kRamp[9], u'@');
}

TEST(QMAsciiReveal, CrossFadesFromTheCharacters)
{
    QMAsciiReveal reveal(new Swatch, 0);
    EXPECT_EQ(reveal.overlayOpacity(), 0);
    reveal.resize(80, 60);
    reveal.show();
    // The grid is there as soon as show returns. The stages below depend on it, so the test stops
    // here without one.
    ASSERT_TRUE(reveal.grid());
    // The characters stay at full strength up to 0.35, then hand over during the remaining 0.65.
    // At 0.675 that is (0.675 - 0.35) / 0.65 = 0.5, and 1.5 counts as 1.
    const struct {
        double progress, content, overlay;
    } stages[] = {{0, 0, 1}, {0.35, 0, 1}, {0.675, 0.5, 0.5}, {1, 1, 0}, {1.5, 1, 0}};
    for (const auto& stage : stages) {
        reveal.setProgress(stage.progress);
        EXPECT_NEAR(reveal.contentOpacity(), stage.content, 1e-9) << stage.progress;
        EXPECT_NEAR(reveal.overlayOpacity(), stage.overlay, 1e-9) << stage.progress;
        // Visibility is asked relative to the reveal, so the answer doesn't depend on whether the
        // reveal's own window is on screen. At zero opacity the canvas is hidden, not just drawn
        // clear.
        EXPECT_EQ(reveal.canvas()->isVisibleTo(&reveal), stage.overlay > 0);
    }
    EXPECT_TRUE(reveal.canvas()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Sampled once: a new size keeps the grid.
    const int cols = reveal.grid()->cols;
    reveal.resize(400, 30);
    EXPECT_EQ(reveal.grid()->cols, cols);
}

TEST(ArtRevealEffect, EndsAndStepsAsideAsThePlainView)
{
    Env env;
    Swatch plain;
    const QImage expected = shot(plain);
    for (const QMArtReveal style : {QMArtReveal::plates, QMArtReveal::dither, QMArtReveal::paper, QMArtReveal::halftone}) {
        Swatch revealed;
        // The widget takes ownership of the effect, so each pass gets a new effect that goes away
        // with its widget.
        auto* effect = new ArtRevealEffect(env.environment, style, 0.3);
        revealed.setGraphicsEffect(effect);
        EXPECT_NE(shot(revealed), expected) << qPrintable(rawValue(style));
        EXPECT_FALSE(effect->drewPlain());
        effect->setProgress(1);
        EXPECT_EQ(shot(revealed), expected) << qPrintable(rawValue(style));
        // Progress goes back to 0.3 first, so the plain picture that follows can only come from
        // the environment setting, not from a finished reveal.
        effect->setProgress(0.3);
        env.environment.setReduceTransparency(true);
        EXPECT_EQ(shot(revealed), expected) << qPrintable(rawValue(style));
        // Each setting is switched off before the next check, so that each is tested alone. The
        // environment is shared by the styles, so a setting left on would also break the next
        // style's first check.
        env.environment.setReduceTransparency(false);
        env.environment.setIncreaseContrast(true);
        EXPECT_EQ(shot(revealed), expected) << qPrintable(rawValue(style));
        env.environment.setIncreaseContrast(false);
    }
}

// A gradient fading from opaque to clear, so the passes meet every alpha.
QImage fadingCard(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the gradient is blended over what is there.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(30, 60, 200));
    gradient.setColorAt(0.6, QColor(240, 200, 40, 160));
    gradient.setColorAt(1, QColor(250, 250, 250, 0));
    painter.fillRect(image.rect(), gradient);
    return image;
}

// In premultiplied form a colour channel can't exceed its pixel's alpha: at alpha 160, a red of
// 161 fails. The cast to QRgb needs a format with 32 bits per pixel.
bool validPremultiplied(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (qRed(line[x]) > alpha || qGreen(line[x]) > alpha || qBlue(line[x]) > alpha)
                return false;
        }
    }
    return true;
}

TEST(QMTextureReveal, DevelopsIntoAReusedFrameAsInPlace)
{
    // 7 × 5 is narrower than the plates' offset at ratio 2 on both sides.
    for (const QSize size : {QSize(80, 60), QSize(7, 5)}) {
        const QImage source = fadingCard(size);
        for (const QMArtReveal style : {QMArtReveal::plates, QMArtReveal::dither, QMArtReveal::paper, QMArtReveal::halftone}) {
            for (const double progress : {0.0, 0.3, 0.8}) {
                const QString label = QStringLiteral("%1 at %2, %3 wide").arg(rawValue(style)).arg(progress).arg(size.width());
                QImage inPlace = source.copy();
                // One image is both input and output here. The result is the reference for the two
                // calls below that write to a separate frame.
                QMTexture::revealImage(inPlace, inPlace, style, progress, 2);
                // A frame left from a last draw, of the same size with other pixels, then of another size.
                QImage frame(size, QImage::Format_ARGB32_Premultiplied);
                // Opaque red would show through if a pass blended into the old frame instead of
                // replacing it.
                frame.fill(Qt::red);
                QMTexture::revealImage(source, frame, style, progress, 2);
                EXPECT_EQ(frame, inPlace) << qPrintable(label);
                // Equality includes the size, so the call has to bring this 3 × 3 frame to the
                // source's size.
                QImage resized(3, 3, QImage::Format_ARGB32_Premultiplied);
                QMTexture::revealImage(source, resized, style, progress, 2);
                EXPECT_EQ(resized, inPlace) << qPrintable(label);
                // The card is drawn anew for this check, which catches a write to the source even
                // if it happened in an earlier round.
                EXPECT_EQ(source, fadingCard(size)) << qPrintable(label);
                EXPECT_TRUE(validPremultiplied(frame)) << qPrintable(label);
                if (size.width() > 8) {
                    EXPECT_NE(frame, source) << qPrintable(label);
                }
            }
        }
        // At progress 1 even a null frame comes back as an exact copy of the source.
        QImage frame;
        QMTexture::revealImage(source, frame, QMArtReveal::dither, 1, 2);
        EXPECT_EQ(frame, source);
    }
}

TEST(ArtRevealOnAppear, RestartsOnEveryShowing)
{
    Env env;
    Swatch target;
    ArtRevealOnAppear appear(env.environment, &target, QMArtReveal::dither, 0.4);
    EXPECT_EQ(appear.progress(), 0);
    target.show();
    // No event loop runs between show and this check, so the start has to happen within the show
    // event itself. The 0.4 given in seconds becomes 400 milliseconds.
    EXPECT_EQ(appear.animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(appear.animation()->duration(), 400);
    // The wait runs the event loop and ends as soon as the value is reached, so the long limit
    // costs time only on a slow machine or a failure.
    QTRY_COMPARE_WITH_TIMEOUT(appear.progress(), 1.0, 60000);
    target.hide();
    target.show();
    // Progress stood at 1 when the target was hidden. Reading less right after show proves that
    // the showing rewound it.
    EXPECT_LT(appear.progress(), 1.0);
    target.hide();
    // Set while the target is hidden, so it is the next showing that has to obey it. The end value
    // is then expected at once, without a wait.
    env.environment.setReduceMotion(true);
    target.show();
    EXPECT_EQ(appear.progress(), 1.0);
    EXPECT_EQ(appear.effect()->progress(), 1.0);
}

} // namespace
} // namespace quillmar::ui::tests
