// The window canvas, grain, cards, glass, the press look and the staggered entrance.

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Surfaces/QMGlassCard.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Surfaces/QMTexture.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;

// The settings and clock a surface reads, made afresh for a test. Neither bus name belongs to an
// open connection, so the settings come from the test's own setters. The clock is declared first
// because the environment is built from it, and members are destroyed in reverse order.
struct Environment {
    ManualClock clock{Date::fromReferenceSeconds(800'000'000)};
    QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                              clock};
};

// Paints a canvas without a widget and with no drift, so a test can leave out single layers
// through the mask, which a QMCanvas widget is not asked for here.
QImage canvasImage(QSize size, QMCanvas::Form form, int layers = QMCanvas::allLayers)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is painted or
    // compared.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QMCanvas::paintCanvas(painter, QRectF(QPointF(0, 0), QSizeF(size)), form, {}, layers);
    return image;
}

// True when every pixel equals the expected straight-alpha value. The conversion matters because a
// premultiplied image returns its stored, scaled channels from pixel(). An image without pixels
// also gives true.
bool allPixels(const QImage& image, QRgb expected)
{
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < straight.height(); ++y)
        for (int x = 0; x < straight.width(); ++x)
            if (straight.pixel(x, y) != expected)
                return false;
    return true;
}

TEST(QMCanvas, DriftIsAFunctionOfTheDate)
{
    // At the reference date the sine terms (dx1, dy2) are 0 and the cosine terms (dy1, dx2) are at
    // their peak, 0.014 across and 0.0084 down.
    const QMCanvas::Drift atReference = QMCanvas::driftAt(Date::fromReferenceSeconds(0));
    EXPECT_NEAR(atReference.dx1, 0, 1e-12);
    EXPECT_NEAR(atReference.dy1, 0.0084, 1e-12);
    EXPECT_NEAR(atReference.dx2, 0.014, 1e-12);
    EXPECT_NEAR(atReference.dy2, 0, 1e-12);
    // 13 seconds is a quarter of a 52-second period, so dx1 and dy2 reach their peaks; dy1 runs on
    // a 61-second period and is somewhere in between.
    const QMCanvas::Drift quarter = QMCanvas::driftAt(Date::fromReferenceSeconds(13));
    EXPECT_NEAR(quarter.dx1, 0.014, 1e-12);
    EXPECT_NEAR(quarter.dy2, 0.0084, 1e-12);
    EXPECT_NEAR(quarter.dy1, 0.0084 * std::cos(2 * M_PI * 13 / 61), 1e-12);
    // Exact equality: the drift depends on the date alone and keeps no state between calls.
    EXPECT_EQ(QMCanvas::driftAt(Date::fromReferenceSeconds(812'345.6)),
              QMCanvas::driftAt(Date::fromReferenceSeconds(812'345.6)));

    // Width and height differ so that a mix-up shows: the horizontal drift scales with the width
    // and the vertical one with the height.
    const QSizeF size(1000, 500);
    const QMCanvas::Geometry rest = QMCanvas::geometry(size, {});
    double mostX = 0;
    double mostY = 0;
    // 52 and 61 share no factor, so the two periods line up again after 52 × 61 = 3172 seconds.
    // The loop covers that whole cycle in quarter-second steps.
    for (double t = 0; t < 52 * 61; t += 0.25) {
        const QMCanvas::Geometry moved = QMCanvas::geometry(size, QMCanvas::driftAt(Date::fromReferenceSeconds(t)));
        for (const auto& [glow, still] : {std::pair{moved.top, rest.top}, std::pair{moved.highlight, rest.highlight}}) {
            mostX = std::max(mostX, std::abs(glow.centre.x() - still.centre.x()));
            mostY = std::max(mostY, std::abs(glow.centre.y() - still.centre.y()));
        }
        // The bottom glow never moves. An ASSERT ends the test at the first difference instead of
        // reporting thousands of steps.
        ASSERT_EQ(moved.bottom.centre, rest.bottom.centre);
    }
    // The largest shifts are 14 pixels across and 4.2 down.
    EXPECT_NEAR(mostX, 0.014 * 1000, 0.01);
    EXPECT_NEAR(mostY, 0.0084 * 500, 0.01);
}

TEST(QMCanvas, GlowRadii)
{
    // The two sizes swap their sides to tell which side a radius follows. The top glow takes 0.55
    // of the longer side and is 660 both times; the highlight takes half the width, 600 and then
    // 200.
    const QMCanvas::Geometry wide = QMCanvas::geometry({1200, 400}, {});
    EXPECT_DOUBLE_EQ(wide.top.radius, 0.55 * 1200);
    EXPECT_DOUBLE_EQ(wide.bottom.radius, 0.5 * 1200);
    EXPECT_DOUBLE_EQ(wide.highlight.radius, 600);
    const QMCanvas::Geometry tall = QMCanvas::geometry({400, 1200}, {});
    EXPECT_DOUBLE_EQ(tall.top.radius, 0.55 * 1200);
    EXPECT_DOUBLE_EQ(tall.highlight.radius, 200);
    // Centres may lie outside the canvas: the top glow sits 64 above the edge, the bottom one at
    // 480 on a canvas 400 high.
    EXPECT_EQ(wide.top.centre, QPointF(600, -0.16 * 400));
    EXPECT_EQ(wide.highlight.centre, QPointF(0.86 * 1200, -0.04 * 400));
    EXPECT_EQ(wide.bottom.centre, QPointF(600, 1.2 * 400));
}

TEST(QMCanvas, FormFollowsTheSettings)
{
    using Form = QMCanvas::Form;
    struct Case {
        bool reduceTransparency, reduceMotion, lowPower, increaseContrast, drift;
        Form form;
    };
    // The rows fix the order of precedence. Reduced transparency gives the flat form whatever else
    // is set. Otherwise drift needs its setting on, with neither reduced motion nor low power.
    // Increased contrast does not stop the drift; it takes the grain off the static form.
    const Case cases[] = {
        {true, false, false, false, true, Form::flat},
        {true, true, true, true, true, Form::flat},
        {false, false, false, false, false, Form::staticWithGrain},
        {false, false, false, false, true, Form::drifting},
        {false, true, false, false, true, Form::staticWithGrain},
        {false, false, true, false, true, Form::staticWithGrain},
        {false, false, false, true, false, Form::staticWithoutGrain},
        {false, false, false, true, true, Form::drifting},
    };
    PaletteGuard palette(QMPalette::standard, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reduceTransparency << c.reduceMotion << c.lowPower << c.increaseContrast
                                        << c.drift);
        // A fresh environment for each row, so no setting carries over from the row before.
        Environment env;
        env.environment.setReduceTransparency(c.reduceTransparency);
        env.environment.setReduceMotion(c.reduceMotion);
        env.environment.setLowPower(c.lowPower);
        env.environment.setIncreaseContrast(c.increaseContrast);
        env.environment.setCanvasDrift(c.drift);
        QMCanvas canvas(env.environment);
        canvas.resize(64, 48);
        // A canvas that is not shown does not drift, so isDrifting() could not match the form
        // without this.
        canvas.show();
        EXPECT_EQ(canvas.form(), c.form);
        EXPECT_EQ(canvas.isDrifting(), c.form == Form::drifting);
        // Works both ways: the flat form must be the plain canvas colour throughout, and the other
        // forms must differ from it in at least one pixel.
        EXPECT_EQ(allPixels(canvas.grab().toImage(), QMColor::canvas.resolve().rgba()), c.form == Form::flat);
    }
}

TEST(QMCanvas, LayersInDarkAndUnderIncreasedContrast)
{
    {
        // In dark the highlight is not drawn, so masking it out changes nothing. The block ends
        // this palette before the light one is set.
        PaletteGuard palette(QMPalette::standard, true);
        EXPECT_EQ(canvasImage({200, 120}, QMCanvas::Form::staticWithGrain),
                  canvasImage({200, 120}, QMCanvas::Form::staticWithGrain, QMCanvas::allLayers & ~QMCanvas::highlight));
    }
    PaletteGuard palette(QMPalette::standard, false);
    // The same mask does change the light picture, which shows that the equality in dark is not
    // due to a mask without effect.
    EXPECT_NE(canvasImage({200, 120}, QMCanvas::Form::staticWithGrain),
              canvasImage({200, 120}, QMCanvas::Form::staticWithGrain, QMCanvas::allLayers & ~QMCanvas::highlight));

    Environment env;
    env.environment.setIncreaseContrast(true);
    QMCanvas canvas(env.environment);
    canvas.resize(200, 120);
    // Images of different formats compare as unequal, so the grab is converted first. The widget
    // under increased contrast must match the grained form with its grain layer left out.
    EXPECT_EQ(canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              canvasImage({200, 120}, QMCanvas::Form::staticWithGrain, QMCanvas::allLayers & ~QMCanvas::grain));
}

TEST(QMCanvas, DriftsOnlyWhileShownAndNotMinimised)
{
    Environment env;
    env.environment.setCanvasDrift(true);
    QMCanvas canvas(env.environment);
    canvas.resize(100, 80);
    EXPECT_FALSE(canvas.isDrifting());
    canvas.show();
    EXPECT_TRUE(canvas.isDrifting());
    // A minimised window still counts as visible to Qt, so the visible flag alone would not stop
    // the drift.
    canvas.showMinimized();
    EXPECT_FALSE(canvas.isDrifting());
    canvas.showNormal();
    EXPECT_TRUE(canvas.isDrifting());
    // A setting changed while the canvas is on screen takes effect at once, without hiding and
    // showing it again.
    env.environment.setLowPower(true);
    EXPECT_FALSE(canvas.isDrifting());
    // Low power is switched off again first, so that the hiding is what stops the drift in the
    // next check.
    env.environment.setLowPower(false);
    canvas.hide();
    EXPECT_FALSE(canvas.isDrifting());
    quillmar::tests::expectIdle(&canvas);
}

TEST(QMCanvas, EmptyDrawsNothing)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // One empty width and one empty height, with a layered form and the flat one, so neither the
    // glows nor the plain fill may leave a pixel.
    QMCanvas::paintCanvas(painter, QRectF(0, 0, 0, 10), QMCanvas::Form::staticWithGrain, {});
    QMCanvas::paintCanvas(painter, QRectF(0, 0, 10, 0), QMCanvas::Form::flat, {});
    painter.end();
    EXPECT_TRUE(allPixels(image, 0));
}

TEST(QMCanvas, Golden)
{
    Environment env;
    for (const bool dark : {false, true}) {
        // Set before the canvas is made and kept until it is rendered, so both happen under the
        // same palette.
        PaletteGuard palette(QMPalette::standard, dark);
        QMCanvas canvas(env.environment);
        canvas.resize(640, 400);
        expectMatchesGolden(renderAt(&canvas), dark ? QStringLiteral("canvas-dark") : QStringLiteral("canvas-light"));
    }
}

TEST(QMTexture, Grain)
{
    // Either setting is enough to suppress the grain.
    EXPECT_FALSE(QMTexture::isSuppressed(false, false));
    EXPECT_TRUE(QMTexture::isSuppressed(true, false));
    EXPECT_TRUE(QMTexture::isSuppressed(false, true));
    EXPECT_TRUE(QMTexture::isSuppressed(true, true));

    EXPECT_EQ(QMTexture::grainTile(1).size(), QSize(128, 128));
    // The tile keeps 128 device pixels at both scales. At a ratio of 2 it therefore covers 64
    // logical pixels, and the grain stays as fine as the screen.
    EXPECT_EQ(QMTexture::grainTile(2).size(), QSize(128, 128));
    EXPECT_EQ(QMTexture::grainTile(2).devicePixelRatio(), 2);
    // Compares addresses, not contents: a second call must return the same stored tile rather than
    // make a new one.
    EXPECT_EQ(&QMTexture::grainTile(1), &QMTexture::grainTile(1));

    Environment env;
    // Captures the environment by reference, so each call paints under the settings of that
    // moment.
    const auto grained = [&] {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        QPainterPath area;
        area.addRect(0, 0, 40, 40);
        QMTexture::drawGrain(painter, area, 0.5, env.environment);
        return image;
    };
    EXPECT_FALSE(allPixels(grained(), qRgb(255, 255, 255)));
    env.environment.setReduceTransparency(true);
    EXPECT_TRUE(allPixels(grained(), qRgb(255, 255, 255)));
    // Reset before contrast is raised, so the last check tests contrast by itself.
    env.environment.setReduceTransparency(false);
    env.environment.setIncreaseContrast(true);
    EXPECT_TRUE(allPixels(grained(), qRgb(255, 255, 255)));
}

// The riso print: black prints as the ink and white as the paper, each pixel within the grain
// of its position; alpha and transparency are kept; the gate and another format leave the
// source as it is.
TEST(QMTexture, Riso)
{
    const QColor ink(20, 60, 200);
    const QColor paper(250, 240, 220);
    QImage source(32, 32, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::transparent);
    // Three bands: rows 0 to 11 opaque black, 12 to 23 opaque white, 24 to 31 black at alpha 128.
    // setPixel stores the value as given, so the translucent one has to be premultiplied by hand.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            source.setPixel(x, y, y < 12 ? qRgb(0, 0, 0) : y < 24 ? qRgb(255, 255, 255) : qPremultiply(qRgba(0, 0, 0, 128)));
    // One fully transparent pixel inside the translucent band; it must come out as 0 and pick up
    // no ink.
    source.setPixel(0, 31, 0);
    QImage frame;
    // The frame starts as a null image, so riso has to give it the size of the source.
    QMTexture::riso(source, frame, ink, paper);
    ASSERT_EQ(frame.size(), source.size());
    // Alpha must match exactly, while each colour channel may be up to 16 off for the grain.
    // Colours are compared unpremultiplied, so translucent pixels can be held against the same
    // ink.
    const auto near = [](QRgb pixel, const QColor& colour, int alpha) {
        const QRgb straight = qUnpremultiply(pixel);
        return qAlpha(pixel) == alpha && std::abs(qRed(straight) - colour.red()) <= 16
               && std::abs(qGreen(straight) - colour.green()) <= 16 && std::abs(qBlue(straight) - colour.blue()) <= 16;
    };
    bool grained = false;
    for (int x = 0; x < 32; ++x) {
        EXPECT_TRUE(near(frame.pixel(x, 3), ink, 255)) << x;
        EXPECT_TRUE(near(frame.pixel(x, 20), paper, 255)) << x;
        // One pixel that differs from the first of its row is enough; a flat print would pass the
        // colour checks above but fail this.
        grained = grained || frame.pixel(x, 3) != frame.pixel(0, 3);
    }
    EXPECT_TRUE(grained) << "the print has a grain";
    EXPECT_TRUE(near(frame.pixel(5, 28), ink, 128));
    EXPECT_EQ(frame.pixel(0, 31), 0U);
    // The same every time; in place too.
    QImage again = source;
    // Source and target are the same image here. It shared its data with source, but writing
    // detaches it, so source stays intact for the checks below.
    QMTexture::riso(again, again, ink, paper);
    EXPECT_EQ(again, frame);

    Environment env;
    QImage gated;
    QMTexture::riso(source, gated, ink, paper, env.environment);
    EXPECT_EQ(gated, frame);
    // Two passes, with one of the two settings on in each, so each has to close the gate on its
    // own.
    for (const bool reduce : {true, false}) {
        env.environment.setReduceTransparency(reduce);
        env.environment.setIncreaseContrast(!reduce);
        QMTexture::riso(source, gated, ink, paper, env.environment);
        EXPECT_EQ(gated, source);
    }
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    // The frame still holds the earlier print, so this also checks that the untouched source
    // replaces it.
    QMTexture::riso(rgb, frame, ink, paper);
    EXPECT_EQ(frame, rgb);
}

// A card on a white parent, so its shadow shows.
struct CardScene {
    // The card covers x 50 to 149 and y 40 to 99 of a 200 by 160 parent, which leaves room around
    // it for a shadow. The card is a child of the parent and is deleted with it.
    explicit CardScene(QMEnvironment& environment, QMCardLevel level, std::optional<double> corner = std::nullopt)
    {
        parent.resize(200, 160);
        // Without this a child widget's parent need not paint its Window colour, and the shadow
        // would have no white to be measured against.
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, Qt::white);
        parent.setPalette(palette);
        card = new QMCard(environment, level, corner, &parent);
        auto* content = new QWidget;
        content->setFixedSize(100, 60);
        card->setContent(content);
        card->move(50, 40);
        // Shrinks the card to its content's fixed 100 by 60; the positions the tests sample depend
        // on that size.
        card->adjustSize();
    }
    QWidget parent;
    QMCard* card = nullptr;
};

TEST(QMCard, Levels)
{
    Environment env;
    {
        PaletteGuard palette(QMPalette::standard, false);
        CardScene row(env.environment, QMCardLevel::row);
        // The row level has no surface of its own: it renders fully transparent and carries no
        // effect.
        EXPECT_TRUE(allPixels(renderAt(row.card), 0));
        EXPECT_EQ(row.card->graphicsEffect(), nullptr);
        // A row takes hits right into its corner, unlike the rounded paper card, which refuses the
        // same point.
        EXPECT_TRUE(row.card->hitTest({0.5, 0.5}));
    }
    for (const bool dark : {false, true}) {
        PaletteGuard palette(QMPalette::standard, dark);
        CardScene paper(env.environment, QMCardLevel::paper);
        CardScene raised(env.environment, QMCardLevel::raisedPaper);
        EXPECT_EQ(paper.card->size(), QSize(100, 60));
        EXPECT_EQ(raised.card->sizeHint(), QSize(100, 60));
        // The parent is grabbed rather than the card, because a shadow falls outside the card's
        // own rectangle.
        const QImage paperGrab = paper.parent.grab().toImage();
        const QImage raisedGrab = raised.parent.grab().toImage();
        // 8 below the bottom edge, in the middle.
        EXPECT_EQ(paperGrab.pixel(100, 40 + 60 + 8), qRgb(255, 255, 255));
        // The raised card casts a shadow in dark alone; in light the same spot stays pure white.
        if (dark) {
            EXPECT_LT(qRed(raisedGrab.pixel(100, 40 + 60 + 8)), 230);
        } else {
            EXPECT_EQ(raisedGrab.pixel(100, 40 + 60 + 8), qRgb(255, 255, 255));
        }
    }
}

TEST(QMCard, CornersStrokesAndHitArea)
{
    Environment env;
    EXPECT_EQ(QMCard(env.environment, QMCardLevel::paper).corner(), 12);
    EXPECT_EQ(QMCard(env.environment, QMCardLevel::paper, 14).corner(), 14);
    // A negative corner is clamped to 0.
    EXPECT_EQ(QMCard(env.environment, QMCardLevel::paper, -3).corner(), 0);

    PaletteGuard palette(QMPalette::standard, false);
    QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        QMCardPaint::paintSurface(painter, QRectF(10, 10, 100, 60), QMCardLevel::paper, 12, env.environment);
    }
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 120; ++x) {
            // Nothing may spill past the rectangle, not even the soft edge of a stroke. The image
            // leaves a 10-pixel margin to catch it.
            if (!QRect(10, 10, 100, 60).contains(x, y)) {
                ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
            }
        }
    }
    // The lit edge brightens the top; the bottom shows only the hairline.
    EXPECT_GT(qGray(image.pixel(60, 10)), qGray(image.pixel(60, 69)));

    QMCard card(env.environment, QMCardLevel::paper);
    card.resize(100, 60);
    EXPECT_TRUE(card.hitTest({50, 30}));
    EXPECT_TRUE(card.hitTest({50, 0.5}));
    // With a corner of 12 the arc's centre is at (12, 12), and this point is about 16.3 away from
    // it, so it lies outside the shape. (50, 0.5) is just as close to the edge but on its straight
    // part, so it hits.
    EXPECT_FALSE(card.hitTest({0.5, 0.5}));
    EXPECT_FALSE(card.hitTest({99.5, 59.5}));

    QImage empty(10, 10, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    QPainter painter(&empty);
    QMCardPaint::paintSurface(painter, QRectF(0, 0, 0, 10), QMCardLevel::paper, 12, env.environment);
    painter.end();
    EXPECT_TRUE(allPixels(empty, 0));
}

TEST(QMCard, ShadowIsBlurredOncePerSize)
{
    Environment env;
    // Dark is needed here, as that is where the raised card's shadow shows.
    PaletteGuard palette(QMPalette::standard, true);
    CardScene raised(env.environment, QMCardLevel::raisedPaper);
    auto* shadow = qobject_cast<QMRaisedShadow*>(raised.card->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    (void)raised.parent.grab();
    (void)raised.parent.grab();
    // Two paints, one blur: the second grab reuses the first result.
    EXPECT_EQ(shadow->blurCount(), 1);
    raised.card->content()->setFixedSize(120, 60);
    // The card does not count as resized until it adjusts to its wider content; the new size then
    // calls for one more blur.
    raised.card->adjustSize();
    (void)raised.parent.grab();
    EXPECT_EQ(shadow->blurCount(), 2);
}

TEST(QMCard, ChipFill)
{
    EXPECT_NEAR(QMChipStyle::fill(QColor(10, 20, 30)).alphaF(), 0.14, 0.002);
    // The fill multiplies the colour's own alpha by 0.14 rather than replacing it: 0.5 × 0.14 =
    // 0.07.
    EXPECT_NEAR(QMChipStyle::fill(QColor::fromRgbF(0.1f, 0.2f, 0.3f, 0.5f)).alphaF(), 0.07, 0.002);
    // rgb() ignores alpha, so this compares the colour channels alone.
    EXPECT_EQ(QMChipStyle::fill(QColor(10, 20, 30)).rgb(), QColor(10, 20, 30).rgb());
    EXPECT_EQ(QMChipStyle::lineWidth, 1.5);
}

TEST(QMCard, Golden)
{
    Environment env;
    for (const bool dark : {false, true}) {
        PaletteGuard palette(QMPalette::standard, dark);
        for (const QMCardLevel level : {QMCardLevel::paper, QMCardLevel::raisedPaper}) {
            CardScene scene(env.environment, level);
            // Replaces the scene's white with the canvas colour, so the images show the card on
            // the background of its palette.
            QPalette background = scene.parent.palette();
            background.setColor(QPalette::Window, QMColor::canvas.resolve());
            scene.parent.setPalette(background);
            expectMatchesGolden(renderAt(&scene.parent),
                                QStringLiteral("card-%1-%2")
                                    .arg(level == QMCardLevel::paper ? QStringLiteral("paper") : QStringLiteral("raised"),
                                         dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
}

TEST(QMGlassCard, ReduceTransparencyIsOpaquePaper)
{
    PaletteGuard palette(QMPalette::standard, false);
    Environment env;
    const QColor tint(255, 0, 0, 128);
    QMGlassCard card(env.environment, tint, QStringLiteral("morph"));
    card.resize(100, 60);
    const QColor paper = QMColor::paper.resolve();

    env.environment.setReduceTransparency(true);
    QRgb centre = renderAt(&card).convertToFormat(QImage::Format_ARGB32).pixel(50, 30);
    // Exact equality with the paper colour: the tint is gone too, not just the transparency.
    EXPECT_EQ(centre, paper.rgba());

    env.environment.setReduceTransparency(false);
    centre = renderAt(&card).convertToFormat(QImage::Format_ARGB32).pixel(50, 30);
    EXPECT_LT(qAlpha(centre), 255);
    // The red tint must show clearly over the glass, not just shift it by a shade.
    EXPECT_GT(qRed(centre), qGreen(centre) + 60);

    QMGlassCard plain(env.environment);
    plain.resize(100, 60);
    centre = renderAt(&plain).convertToFormat(QImage::Format_ARGB32).pixel(50, 30);
    // Without a tint the glass has an alpha of 0.78, about 199 of 255.
    EXPECT_NEAR(qAlpha(centre), 0.78 * 255, 1.5);
}

TEST(QMPressable, ScalesWhileHeld)
{
    Environment env;
    QWidget button;
    button.resize(50, 30);
    button.show();
    QMPressable pressable(&button, env.environment);
    pressable.setPressed(true);
    ASSERT_EQ(pressable.animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(pressable.animation()->duration(), 120);
    // Jumps to the end of the animation so the test need not wait for it.
    pressable.animation()->setCurrentTime(pressable.animation()->duration());
    EXPECT_DOUBLE_EQ(pressable.scale(), 0.97);
    pressable.setPressed(false);
    // Letting go takes at least 400 ms against the 120 of the press.
    EXPECT_GE(pressable.animation()->duration(), 400);
    pressable.animation()->setCurrentTime(pressable.animation()->duration());
    EXPECT_DOUBLE_EQ(pressable.scale(), 1.0);

    pressable.setPressed(true);
    // Hidden just after a press: the animation must not go on, and the scale lands on its target
    // of 0.97 instead of stopping part way.
    button.hide();
    quillmar::tests::expectIdle(&button);
    EXPECT_DOUBLE_EQ(pressable.scale(), 0.97);
    pressable.setPressed(false);

    env.environment.setReduceMotion(true);
    button.show();
    // With reduced motion a press starts no animation and leaves the scale at 1.
    pressable.setPressed(true);
    EXPECT_EQ(pressable.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(pressable.scale(), 1.0);
}

TEST(AppearStagger, DelayOffsetAndRemoval)
{
    Environment env;
    QWidget list;
    auto* late = new QLabel(QStringLiteral("late"), &list);
    // The delay is the index times the step: 20 × 0.05 s = 1 s. Index 0 therefore starts without a
    // delay.
    AppearStagger* lateEntrance = AppearStagger::apply(late, 20, 0.05, env.environment);
    EXPECT_DOUBLE_EQ(lateEntrance->delaySeconds(), 1.0);
    EXPECT_DOUBLE_EQ(lateEntrance->offset(), 10);
    auto* first = new QLabel(QStringLiteral("first"), &list);
    EXPECT_DOUBLE_EQ(AppearStagger::apply(first, 0, 0.05, env.environment)->delaySeconds(), 0);

    // Showing the list starts the entrances: the late one waits on its timer with its animation
    // stopped, while the first is already running.
    list.show();
    EXPECT_TRUE(lateEntrance->delayTimer()->isActive());
    EXPECT_EQ(lateEntrance->delayTimer()->interval(), 1000);
    EXPECT_EQ(lateEntrance->animation()->state(), QAbstractAnimation::Stopped);
    // The entrance is installed as the widget's graphics effect, so it can be found from the
    // label.
    auto* firstEntrance = qobject_cast<AppearStagger*>(first->graphicsEffect());
    ASSERT_NE(firstEntrance, nullptr);
    EXPECT_EQ(firstEntrance->animation()->state(), QAbstractAnimation::Running);
    firstEntrance->animation()->setCurrentTime(firstEntrance->animation()->duration());
    // The effect is removed once the entrance is over, possibly in a later turn of the event loop,
    // hence the wait. firstEntrance must not be used after this.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->graphicsEffect() == nullptr; }, 1000));

    env.environment.setReduceMotion(true);
    auto* calm = new QLabel(QStringLiteral("calm"), &list);
    AppearStagger* calmEntrance = AppearStagger::apply(calm, 20, 0.05, env.environment);
    // Reduced motion drops both the delay and the offset, even at index 20, and leaves a short 200
    // ms animation.
    EXPECT_DOUBLE_EQ(calmEntrance->delaySeconds(), 0);
    EXPECT_DOUBLE_EQ(calmEntrance->offset(), 0);
    EXPECT_EQ(calmEntrance->animation()->duration(), 200);

    env.environment.setAnimationScale(0);
    // Hiding the list ends the entrance of the late label as well; its effect must go, or the
    // label could stay in its starting look.
    list.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return late->graphicsEffect() == nullptr; }, 1000));
    quillmar::tests::expectIdle(&list);
}

} // namespace
} // namespace quillmar::ui::tests
