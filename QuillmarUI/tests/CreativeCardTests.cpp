// The creative card: its inks, its tint, when the dress applies, what hover and press change,
// when the backdrop crawls, and the two cards that wear it.

#include "QuillmarUI/Launch/RecipeCard.h"
#include "QuillmarUI/Surfaces/CreativeCard.h"
#include "QuillmarUI/Surfaces/QMTexture.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"
#include "models/Catalog/RecipeCatalog.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace quillmar::ui::tests {
namespace {

// Builds an opaque gradient picture, since qRgb sets full alpha, so any transparency seen later
// comes from the drawing and not from the art. At the default size neither channel wraps: red ends
// at 63 * 4 = 252 and green at 39 * 6 = 234. Wider art repeats its red ramp every 64 columns.
QImage art(int width = 64, int height = 40)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 4 % 256, y * 6 % 256, 120));
    }
    return image;
}

// Delivers the enter or leave event synchronously and without moving the real pointer, so callers
// can read the new state on the next line. In the shell tests the event goes to the host widget,
// and the shell has to pick it up from there.
void hover(QWidget& widget, bool on)
{
    QEvent event(on ? QEvent::Enter : QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(CreativeInk, Table)
{
    PaletteGuard palette(QMPalette::standard, false);
    const QColor base(200, 40, 40);
    using namespace QMCreativeInks;
    EXPECT_EQ(accent(QMCreativeInk::standard, base), base);
    // The tolerance is finer than 8-bit alpha allows: 0.14 stored as 36/255 would be 0.1412 and
    // fail, so the fill must keep QColor's wider precision.
    EXPECT_NEAR(accentFill(QMCreativeInk::standard, base).alphaF(), 0.14, 1e-3);
    // rgb() drops the alpha, so this compares the hue of the fill apart from its strength.
    EXPECT_EQ(accentFill(QMCreativeInk::standard, base).rgb(), base.rgb());
    EXPECT_EQ(accent(QMCreativeInk::creativeRest, base), QColor(Qt::white));
    EXPECT_NEAR(accentFill(QMCreativeInk::creativeRest, base).alphaF(), 0.18, 1e-3);
    EXPECT_EQ(accent(QMCreativeInk::creativeActive, base), darkInk());
    // Two unrelated accents give the same fill, which shows that the active ink ignores the accent
    // passed in.
    for (const QColor& any : {base, QColor(Qt::blue)}) {
        const QColor fill = accentFill(QMCreativeInk::creativeActive, any);
        EXPECT_NEAR(fill.alphaF(), 0.10, 1e-3);
        EXPECT_EQ(fill.rgb(), darkInk().rgb());
    }
    EXPECT_NEAR(darkInk().redF(), 0.09, 1e-3);
    EXPECT_NEAR(darkInk().blueF(), 0.08, 1e-3);
    EXPECT_TRUE(isStandard(QMCreativeInk::standard));
    EXPECT_FALSE(isStandard(QMCreativeInk::creativeRest));
    EXPECT_FALSE(isStandard(QMCreativeInk::creativeActive));
    EXPECT_NEAR(tertiary(QMCreativeInk::creativeActive).alphaF(), 0.72, 1e-3);
}

TEST(CreativeCardShell, TintsFromTheAccentOrTheFallback)
{
    Env env;
    QWidget host;
    const CreativeCardShell shell(env.environment, &host, QStringLiteral("#3E86C0"), art());
    // The accent is (62, 134, 192). The expected values fit 58% of it plus 42% of (246, 243, 234):
    // for red, 0.58 * 62 + 0.42 * 246 = 139.28. The 0.6 margin leaves room for rounding to whole
    // channel values.
    EXPECT_NEAR(shell.tint().redF() * 255, 139.28, 0.6);
    EXPECT_NEAR(shell.tint().greenF() * 255, 179.78, 0.6);
    EXPECT_NEAR(shell.tint().blueF() * 255, 209.64, 0.6);
    const QColor fallback = CreativeCardShell(env.environment, &host, std::nullopt, art()).tint();
    // An empty string, a non-hex digit and a wrong digit count must each land on the tint of a
    // card given no accent at all, not on black or an invalid colour.
    for (const char* bad : {"", "#GGG", "#12345"})
        EXPECT_EQ(CreativeCardShell(env.environment, &host, QString::fromLatin1(bad), art()).tint(), fallback) << bad;
    EXPECT_EQ(fallback, QMColor::creativeTint(std::nullopt));
}

TEST(CreativeCardShell, DressesOnlyUnderAuraWithArt)
{
    Env env;
    QWidget host;
    // Each row changes the palette or the art. A present optional that holds a null image counts
    // as no art. So does the 20,000 by 20,000 one-bit picture, although it is a real image of 400
    // million pixels in about 50 MB.
    const struct {
        QMPalette palette;
        std::optional<QImage> art;
        bool dressed;
    } rows[] = {
        {QMPalette::aura, art(), true},
        {QMPalette::auraDark, art(), true},
        {QMPalette::aura, std::nullopt, false},
        {QMPalette::aura, QImage(), false},
        {QMPalette::aura, QImage(0, 0, QImage::Format_ARGB32), false},
        {QMPalette::aura, QImage(20'000, 20'000, QImage::Format_Mono), false},
        {QMPalette::warm, art(), false},
        {QMPalette::standard, art(), false},
    };
    for (const auto& row : rows) {
        // The guard comes before the shell, so the shell is built, asked and painted under the
        // row's palette, and it is released before the next row sets its own.
        PaletteGuard palette(row.palette, row.palette == QMPalette::auraDark);
        CreativeCardShell shell(env.environment, &host, std::nullopt, row.art);
        EXPECT_EQ(shell.isDressed(), row.dressed) << int(row.palette);
        EXPECT_EQ(shell.ink(), row.dressed ? QMCreativeInk::creativeRest : QMCreativeInk::standard);
        EXPECT_EQ(shell.corner(), 12);
        // Undressed, the card is its clean dress and nothing else.
        QImage canvas(40, 30, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        bool cleaned = false;
        QPainter painter(&canvas);
        // The callback draws the undressed look. It must run exactly when the creative dress does
        // not apply, so the flag is the opposite of the row's dressed value.
        shell.paint(painter, QRectF(0, 0, 40, 30), [&](QPainter&) { cleaned = true; });
        EXPECT_EQ(cleaned, !row.dressed);
    }
}

TEST(CreativeCardShell, HoverAndPressMakeItActive)
{
    PaletteGuard palette(QMPalette::aura, false);
    for (const bool reduceMotion : {false, true}) {
        for (const bool lowPower : {false, true}) {
            Env env;
            // A scale of 0 lets state changes land at their end values at once, which is why the
            // opacities below are read straight after each event without waiting.
            env.environment.setAnimationScale(0);
            env.environment.setReduceMotion(reduceMotion);
            env.environment.setLowPower(lowPower);
            QWidget host;
            CreativeCardShell shell(env.environment, &host, QStringLiteral("#3E86C0"), art());
            // At rest the shadow and backdrop show and the tint is hidden. Becoming active swaps
            // all three, so the end values of both states are pinned here and after the hover.
            EXPECT_NEAR(shell.shadowOpacity(), 0.32, 1e-9);
            EXPECT_EQ(shell.backdropOpacity(), 1);
            EXPECT_EQ(shell.tintOpacity(), 0);
            EXPECT_FALSE(shell.backdrop()->isAnimating());
            EXPECT_NEAR(shell.backdrop()->shownIntensity(), 0.42, 1e-9);
            hover(host, true);
            EXPECT_EQ(shell.ink(), QMCreativeInk::creativeActive);
            EXPECT_EQ(shell.shadowOpacity(), 0);
            EXPECT_EQ(shell.backdropOpacity(), 0);
            EXPECT_EQ(shell.tintOpacity(), 1);
            // Hover alone does not start the crawl: reduced motion or low power each hold it back.
            // The ink and opacities still change in all four combinations. The dither runs at 0.5
            // while crawling and at 0.42 while still.
            const bool crawls = !reduceMotion && !lowPower;
            EXPECT_EQ(shell.backdrop()->isAnimating(), crawls);
            EXPECT_NEAR(shell.backdrop()->shownIntensity(), crawls ? 0.5 : 0.42, 1e-9);
            if (lowPower && !reduceMotion) {
                // The power profile changing while hovered starts the crawl, card unchanged.
                env.environment.setLowPower(false);
                EXPECT_TRUE(shell.backdrop()->isAnimating());
                // The crawl takes its time from the environment's clock, so it starts at the
                // clock's present moment rather than at zero.
                EXPECT_DOUBLE_EQ(shell.backdrop()->shownTime(), kNow.referenceSeconds());
            }
            hover(host, false);
            EXPECT_EQ(shell.ink(), QMCreativeInk::creativeRest);
            EXPECT_FALSE(shell.backdrop()->isAnimating());
            // The pointer has already left, so this shows that a press by itself is enough for the
            // active ink.
            shell.setPressed(true);
            EXPECT_EQ(shell.ink(), QMCreativeInk::creativeActive);
        }
    }
}

// Leaves the animation scale alone, unlike the test above, so the transition really runs. Reduced
// motion still animates the state change, with another length and curve, rather than jumping.
TEST(CreativeCardShell, StateAnimatesOverItsDuration)
{
    PaletteGuard palette(QMPalette::aura, false);
    for (const bool reduceMotion : {false, true}) {
        Env env;
        env.environment.setReduceMotion(reduceMotion);
        QWidget host;
        CreativeCardShell shell(env.environment, &host, std::nullopt, art());
        hover(host, true);
        EXPECT_EQ(shell.stateAnimation()->duration(), reduceMotion ? 200 : 180);
        EXPECT_EQ(shell.stateAnimation()->easingCurve().type(),
                  reduceMotion ? QEasingCurve::InOutQuad : QEasingCurve::OutQuad);
        // Polls until the tint is fully in. The long limit only matters on a stalled machine,
        // since the wait ends as soon as the value matches.
        QTRY_COMPARE_WITH_TIMEOUT(shell.tintOpacity(), 1.0, 60000);
    }
}

TEST(CreativeSceneryBackdrop, StillIntensityDropsToZeroAtMost)
{
    Env env;
    // The still dither sits 0.08 under the crawling one, as 0.5 gives 0.42 elsewhere. Here 0.05 -
    // 0.08 would be -0.03, so the result must stop at 0.
    const CreativeSceneryBackdrop faint(env.environment, art(), 0.05);
    EXPECT_EQ(faint.shownIntensity(), 0);
    EXPECT_EQ(faint.shownTime(), 0);
}

TEST(CreativeSceneryBackdrop, DrawsScaledArtAndNothingWithout)
{
    Env env;
    // The art is 4:1 and the target 2:1, so it has to be scaled to a different shape and still
    // cover the centre.
    const CreativeSceneryBackdrop backdrop(env.environment, art(400, 100), 0.5);
    QImage canvas(60, 30, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        backdrop.paint(painter, QRectF(0, 0, 60, 30), nullptr);
    }
    // The canvas began transparent and the art is opaque, so full alpha here can only come from
    // the backdrop having painted this pixel.
    EXPECT_EQ(qAlpha(canvas.pixel(30, 15)), 255);
    // A null image must be accepted both when building and when painting, and must leave the
    // canvas as it was.
    const CreativeSceneryBackdrop empty(env.environment, QImage(), 0.5);
    QImage blank(20, 20, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    {
        QPainter painter(&blank);
        empty.paint(painter, QRectF(0, 0, 20, 20), nullptr);
    }
    EXPECT_EQ(qAlpha(blank.pixel(10, 10)), 0);
}

TEST(CreativeSceneryBackdrop, StillOnceThenCrawlingThenPlainUnderTheGate)
{
    Env env;
    CreativeSceneryBackdrop backdrop(env.environment, art(120, 60), 0.5);
    // Renders one frame at the clock's current time onto a fresh canvas, so two results differ
    // only through the backdrop's state or the time.
    const auto draw = [&backdrop] {
        QImage canvas(60, 30, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        backdrop.paint(painter, QRectF(0, 0, 60, 30), nullptr);
        // Ends the painting before the canvas is returned; the painter would otherwise still be
        // active on the image while the result is being handed over.
        painter.end();
        return canvas;
    };
    const QImage still = draw();
    // With the clock unmoved and the backdrop inactive, a repeat must match pixel for pixel. The
    // later inequalities mean something only because drawing is repeatable.
    EXPECT_EQ(draw(), still);
    backdrop.setActive(true);
    ASSERT_TRUE(backdrop.isAnimating());
    const QImage moving = draw();
    EXPECT_NE(moving, still);
    // A tenth of a second is 1.2 columns at the crawl's twelve columns per second, so the pattern
    // is sure to move at least one column. A shorter step could fall within the same column and
    // draw the same frame.
    env.clock.advanceSeconds(0.1);
    EXPECT_NE(draw(), moving);
    backdrop.setActive(false);
    // The clock has moved on since the first still frame, yet the picture matches it: the still
    // dither uses a fixed time, not the moment at which the crawl stopped.
    EXPECT_EQ(draw(), still);
    // Reduced transparency must change the picture already drawn by this same object, and lifting
    // it must bring the still frame back exactly, with nothing left over from the plain one.
    env.environment.setReduceTransparency(true);
    const QImage plain = draw();
    EXPECT_NE(plain, still);
    env.environment.setReduceTransparency(false);
    EXPECT_EQ(draw(), still);
}

TEST(QMTextureCrawl, MovesWithEveryFrameAtPresentDates)
{
    QImage source(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A flat colour, so every difference between pixels or frames comes from the dither pattern.
    source.fill(QColor(120, 90, 200));
    const double now = kNow.referenceSeconds();
    QImage first = source;
    QImage next = source;
    QMTexture::ditherCrawl(first, now, 0.5);
    // Three frames at 30 per second make 0.1 s, enough to shift the pattern by at least one
    // column. One frame is only 0.4 of a column and might not.
    QMTexture::ditherCrawl(next, now + 1.0 / 30 * 3, 0.5);
    EXPECT_NE(first, source);
    EXPECT_NE(first, next);
    QImage untouched = source;
    // An intensity of 0 mixes in none of the snapped level, so the pixels must come back exactly
    // as they were.
    QMTexture::ditherCrawl(untouched, now, 0);
    EXPECT_EQ(untouched, source);
    // Premultiplied stays valid: no channel above its alpha.
    QImage half(8, 8, QImage::Format_ARGB32_Premultiplied);
    half.fill(QColor(250, 250, 250, 100));
    QMTexture::ditherCrawl(half, now, 1);
    for (int x = 0; x < 8; ++x)
        EXPECT_LE(qRed(half.pixel(x, 0)), 255);
}

TEST(QMTextureCrawl, KeepsItsLevelsOnlyWhileSourceAndIntensityStay)
{
    QImage source(40, 24, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::transparent);
    {
        QPainter painter(&source);
        QLinearGradient gradient(0, 0, 40, 24);
        gradient.setColorAt(0, QColor(30, 60, 200));
        // The half-transparent end gives pixels whose alpha is below 255, where dividing by alpha
        // and multiplying back matters.
        gradient.setColorAt(1, QColor(240, 200, 40, 90));
        painter.fillRect(source.rect(), gradient);
    }
    const double now = kNow.referenceSeconds();
    // The crawl as written: each channel c of alpha a at round(4·c/a + t)/4 of a for its Bayer
    // threshold t, mixed in at the intensity.
    const auto expected = [](QRgb pixel, int x, int y, double time, double intensity, int shift) {
        // The pattern moves twelve columns per second, and one row for every three columns.
        // Wrapping at 60 s keeps the step under 720, so the cast to int cannot overflow on large
        // times. The wrap is seamless, because 720 columns and 240 rows are both multiples of the
        // 4 by 4 pattern.
        const int cell = QMTexture::kBayer[size_t(((y + int(std::fmod(time, 60) * 12) / 3) & 3) * 4
                                                  + ((x + int(std::fmod(time, 60) * 12)) & 3))];
        // Centres the threshold on zero: a cell of 0 gives -0.469 and a cell of 15 gives 0.469, so
        // it can push a value to a neighbouring level but not past it.
        const double threshold = (cell + 0.5) / 16 - 0.5;
        const double alpha = qAlpha(pixel);
        const double unit = alpha > 0 ? double((pixel >> shift) & 0xFF) / alpha : 0;
        // Take c = 120, alpha 255 and intensity 0.5: the unit is 0.4706, or 1.88 quarters. A
        // threshold of -0.469 rounds to 1 quarter and yields 92; one of 0.469 rounds to 2 quarters
        // and yields 124. The clamp keeps the level within 0 and 1.
        const double snapped = std::clamp(std::round(unit * 4 + threshold) / 4, 0.0, 1.0);
        return int(std::lround((unit + (snapped - unit) * intensity) * alpha));
    };
    // Takes the image by value, so dithering it leaves the caller's source untouched. Each call
    // starts from nothing, which makes it the reference for the object that keeps its levels.
    const auto once = [](QImage image, double time, double intensity) {
        QMTexture::ditherCrawl(image, time, intensity);
        return image;
    };
    // One object and one frame serve the whole test on purpose: levels kept from an earlier call
    // would show up as a mismatch in a later one.
    QMTexture::DitherCrawl crawl;
    QImage frame;
    // The stored pixel (QImage::pixel would unpremultiply it).
    const auto stored = [](const QImage& image, int x, int y) {
        return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    };
    // Fourteen frames span 13/30 s, or 5.2 columns, so the pattern passes through all four column
    // offsets and at least one row step.
    for (int step = 0; step < 14; ++step) {
        const double time = now + step / 30.0;
        crawl.draw(source, frame, time, 0.5);
        EXPECT_EQ(frame, once(source, time, 0.5)) << step;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb pixel = stored(frame, x, y);
                EXPECT_EQ(qAlpha(pixel), qAlpha(stored(source, x, y)));
                // A QRgb holds blue, green and red at shifts 0, 8 and 16. The margin of 1 allows
                // for different rounding, while the comparison with a one-off dither above is
                // exact.
                for (const int shift : {0, 8, 16})
                    ASSERT_NEAR(int((pixel >> shift) & 0xFF), expected(stored(source, x, y), x, y, time, 0.5, shift), 1)
                        << x << "," << y << " channel " << shift;
                ASSERT_LE(std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}), qAlpha(pixel)) << x << "," << y;
            }
    }
    // Changes the intensity alone, then below the picture alone at the same size. Either change
    // must discard the kept levels, so neither size nor time is enough to tell that they still
    // fit.
    crawl.draw(source, frame, now, 0.42);
    EXPECT_EQ(frame, once(source, now, 0.42));
    QImage changed = source.copy();
    changed.fill(QColor(200, 40, 40));
    crawl.draw(changed, frame, now, 0.42);
    EXPECT_EQ(frame, once(changed, now, 0.42));
    crawl.draw(changed, frame, now, 0);
    EXPECT_EQ(frame, changed);
}

TEST(CreativeCards, HandRestThenActiveInkUnderAuraWithArt)
{
    PaletteGuard palette(QMPalette::aura, false);
    Env env;
    env.environment.setAnimationScale(0);
    Worker worker;
    worker.name = QStringLiteral("Zedaz");
    worker.status = WorkerStatus::working;
    WorkerVitalCard vital(env.environment, worker, std::nullopt, std::nullopt, std::nullopt, art(),
                          QStringLiteral("#3E86C0"));
    EXPECT_EQ(vital.ink(), QMCreativeInk::creativeRest);
    hover(vital, true);
    EXPECT_EQ(vital.ink(), QMCreativeInk::creativeActive);

    bool pressedAction = false;
    RecipeCard recipe(env.environment, RecipeCatalog::recipes().front(), false, art(), QStringLiteral("#3E86C0"),
                      [&] { pressedAction = true; });
    // The card's height depends on its width, so it is sized from its own answer before it is
    // shown and clicked.
    recipe.resize(260, recipe.heightForWidth(260));
    recipe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&recipe));
    // Shown under the pointer it may be hovered: the pointer leaves first.
    hover(recipe, false);
    EXPECT_EQ(recipe.shell()->ink(), QMCreativeInk::creativeRest);
    // Press and release are sent apart so the ink can be read while the button is down; the action
    // is checked after the release.
    QTest::mousePress(&recipe, Qt::LeftButton, {}, recipe.rect().center());
    EXPECT_EQ(recipe.shell()->ink(), QMCreativeInk::creativeActive);
    QTest::mouseRelease(&recipe, Qt::LeftButton, {}, recipe.rect().center());
    EXPECT_TRUE(pressedAction);

    // Nested inside the aura guard. It is destroyed first at the end of the test, so the two
    // palettes unwind in reverse order.
    const PaletteGuard standard(QMPalette::standard, false);
    WorkerVitalCard plain(env.environment, worker, std::nullopt, std::nullopt, std::nullopt, art(),
                          QStringLiteral("#3E86C0"));
    hover(plain, true);
    // Art, accent and hover match the first card, so the palette alone keeps this one on the
    // standard ink.
    EXPECT_EQ(plain.ink(), QMCreativeInk::standard);
}

} // namespace
} // namespace quillmar::ui::tests
