// Kept paintings: copies land only where they match, look as the painting they stand for, and
// follow what they were painted from (a card's new state, the appearance).

#include "QuillmarUI/Components/KeptScrollBar.h"
#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"

#include <QApplication>
#include <QPixmapCache>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::renderAt;

Worker paintCacheWorker(WorkerStatus status)
{
    Worker worker;
    worker.id = WorkerID(QUuid::fromString(QLatin1String("1a2b3c4d-0000-4000-8000-000000000007")));
    worker.name = QStringLiteral("Zedaz");
    worker.status = status;
    worker.runtime = QStringLiteral("claude-code 1.0.42");
    return worker;
}

// The largest difference of any channel of any pixel (straight RGBA); -1 for another size.
int paintCacheLargestDifference(const QImage& left, const QImage& right)
{
    if (left.size() != right.size())
        return -1;
    const QImage a = left.convertToFormat(QImage::Format_ARGB32);
    const QImage b = right.convertToFormat(QImage::Format_ARGB32);
    int out = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            out = std::max({out, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                            std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return out;
}

class PaintCacheBypass {
public:
    PaintCacheBypass() { QMPaintCache::setBypassed(true); }
    ~PaintCacheBypass() { QMPaintCache::setBypassed(false); }
    PaintCacheBypass(const PaintCacheBypass&) = delete;
    PaintCacheBypass& operator=(const PaintCacheBypass&) = delete;
};

// A vital card and a chat text on the canvas, away from the host's origin.
struct PaintCacheHost {
    explicit PaintCacheHost(QMEnvironment& environment, WorkerStatus status)
    {
        fillWithCanvas(widget);
        auto* column = new QVBoxLayout(&widget);
        column->setContentsMargins(7, 5, 9, 11);
        card = new WorkerVitalCard(environment, paintCacheWorker(status));
        column->addWidget(card);
        text = new MarkdownText(QStringLiteral("**Step 4** ran `make test`, see [the log](https://example.com/log)."),
                                QMTypography::font(QMType::body), QMColor::ink);
        column->addWidget(text);
        // A label that wraps and a scroll bar part way along, both drawn as the style draws them.
        label = new TokenLabel(QStringLiteral("A caption long enough to wrap onto a second line in this column, "
                                              "then a third one if the font is wide."),
                               QMTypography::font(QMType::metadata), QMColor::inkSecondary);
        label->setWordWrap(true);
        column->addWidget(label);
        bar = new KeptScrollBar(Qt::Horizontal);
        bar->setRange(0, 100);
        bar->setPageStep(20);
        bar->setValue(40);
        column->addWidget(bar);
        widget.resize(520, 320);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        QApplication::processEvents();
    }
    QWidget widget;
    WorkerVitalCard* card = nullptr;
    MarkdownText* text = nullptr;
    TokenLabel* label = nullptr;
    KeptScrollBar* bar = nullptr;
};

TEST(PaintCache, CopiesLandOnlyWhereTheyMatchThePainting)
{
    struct Case {
        const char* name;
        qreal dpr;
        QTransform transform;
        double opacity;
        bool exact;
    };
    const Case cases[] = {
        {"whole pixels", 1, QTransform::fromTranslate(3, 4), 1, true},
        {"whole device pixels at 2x", 2, QTransform::fromTranslate(0.5, 1), 1, true},
        {"half a pixel", 1, QTransform::fromTranslate(0.5, 0), 1, false},
        {"scaled", 1, QTransform::fromScale(1.5, 1.5), 1, false},
        {"rotated", 1, QTransform().rotate(10), 1, false},
        {"translucent", 1, QTransform(), 0.5, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QImage image(QSize(64, 64) * row.dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(row.dpr);
        QPainter painter(&image);
        painter.setTransform(row.transform);
        painter.setOpacity(row.opacity);
        EXPECT_EQ(QMPaintCache::copiesExactly(painter, QRect(2, 2, 20, 10)), row.exact);
    }
}

TEST(PaintCache, CopiesLookAsThePaintingTheyStandFor)
{
    for (const bool dark : {false, true}) {
        for (const qreal dpr : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "dark " << dark << " at " << dpr);
            const PaletteGuard palette(QMPalette::standard, dark);
            Env env;
            QPixmapCache::clear();
            PaintCacheHost host(env.environment, WorkerStatus::error);
            QImage direct;
            {
                const PaintCacheBypass bypassed;
                direct = renderAt(&host.widget, dpr);
            }
            // The first paints fill the kept pixels; the later ones are copies.
            for (int pass = 0; pass < 3; ++pass)
                EXPECT_LE(paintCacheLargestDifference(renderAt(&host.widget, dpr), direct), 2) << "pass " << pass;
            // The bar's kept look follows its handle and its ends.
            for (const int value : {0, 100, 40}) {
                host.bar->setValue(value);
                QImage moved;
                {
                    const PaintCacheBypass bypassed;
                    moved = renderAt(&host.widget, dpr);
                }
                EXPECT_LE(paintCacheLargestDifference(renderAt(&host.widget, dpr), moved), 2) << "bar at " << value;
            }
            // A render at another ratio than the screen's paints directly (the painting reads
            // the device's ratio, which the scale does not change).
            EXPECT_EQ(host.text->paintedFromCache(), dpr == host.text->devicePixelRatioF());
        }
    }
}

// Counts the paint events a widget receives.
class PaintCacheCounter final : public QObject {
public:
    explicit PaintCacheCounter(QWidget* watched) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// A bar on screen repaints when a change moves its handle or brings it to an end or away from
// one, and for no other change; changes held in a scope are judged as they stand at its end.
TEST(PaintCache, AScrollBarOnScreenRepaintsWhenItsLookChangesAndOnlyThen)
{
    QWidget window;
    fillWithCanvas(window);
    auto* bar = new KeptScrollBar(Qt::Vertical, &window);
    bar->setGeometry(184, 0, 16, 300);
    bar->setRange(0, 100'000);
    bar->setPageStep(300);
    bar->setValue(100'000);
    window.setGeometry(400, 300, 200, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // The pointer over it would have it paint directly at every change.
    ASSERT_FALSE(bar->underMouse());
    PaintCacheCounter counter(bar);
    const auto repaints = [&](const std::function<void()>& change) {
        counter.paints = 0;
        change();
        QApplication::processEvents();
        return counter.paints > 0;
    };
    // A thread that grows under a bar at its end, the value following it.
    EXPECT_FALSE(repaints([&] {
        const KeptScrollBar::Changes held(*bar);
        bar->setMaximum(100'072);
        bar->setValue(100'072);
    }));
    EXPECT_FALSE(repaints([&] {
        const KeptScrollBar::Changes held(*bar);
        const KeptScrollBar::Changes nested(*bar);
        bar->setMaximum(100'144);
        bar->setValue(100'144);
    }));
    // Left alone, the range growing first takes the handle off the end.
    EXPECT_TRUE(repaints([&] { bar->setMaximum(100'216); }));
    EXPECT_TRUE(repaints([&] { bar->setValue(50'000); }));
    // Within the same pixel, away from both ends: the same look.
    EXPECT_FALSE(repaints([&] { bar->setValue(50'001); }));
    EXPECT_TRUE(repaints([&] {
        const KeptScrollBar::Changes held(*bar);
        bar->setValue(0);
    }));
}

TEST(PaintCache, ACardInANewStateLooksAndReadsAsOneBuiltForIt)
{
    Env env;
    // An error dot pulses from its start: two cards that began at different times would be
    // caught at different phases.
    env.environment.setReduceMotion(true);
    PaintCacheHost changed(env.environment, WorkerStatus::working);
    (void)renderAt(&changed.widget);
    changed.card->setStatus(WorkerStatus::error);
    QApplication::processEvents();
    PaintCacheHost built(env.environment, WorkerStatus::error);
    EXPECT_LE(paintCacheLargestDifference(renderAt(&changed.widget), renderAt(&built.widget)), 0);
    EXPECT_EQ(changed.card->accessibleLabel(), built.card->accessibleLabel());
    EXPECT_EQ(changed.card->worker(), built.card->worker());
}

TEST(PaintCache, ChatTextWithASelectionOrMeasuredElsewherePaintsAndHitsAtItsWidth)
{
    Env env;
    PaintCacheHost host(env.environment, WorkerStatus::idle);
    MarkdownText& text = *host.text;
    const int width = text.viewport()->width();
    // A measure at another width leaves a shown text laid out at its own.
    const int narrow = text.heightForWidth(width / 3);
    EXPECT_GT(narrow, text.heightForWidth(width));
    EXPECT_EQ(text.document()->textWidth(), width);

    for (int pass = 0; pass < 2; ++pass)
        (void)renderAt(&host.widget);
    EXPECT_TRUE(text.paintedFromCache());
    QTextCursor all(text.document());
    all.select(QTextCursor::Document);
    text.setTextCursor(all);
    const QImage selected = renderAt(&host.widget);
    EXPECT_FALSE(text.paintedFromCache());
    text.setTextCursor(QTextCursor(text.document()));
    EXPECT_GT(paintCacheLargestDifference(selected, renderAt(&host.widget)), 16) << "the selection shows";
}


// A drawing larger than the cache can keep is painted directly at every paint (a new pixmap of
// it each time would be thrown away), and looks the same; one that fits is copied after.
TEST(PaintCache, ADrawingTooLargeToKeepIsPaintedDirectly)
{
    const int limit = QPixmapCache::cacheLimit();
    QPixmapCache::clear();
    QPixmapCache::setCacheLimit(64);
    int painted = 0;
    const auto paint = [&painted](QPainter& painter) {
        ++painted;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(40, 120, 200));
        painter.setPen(QPen(QColor(200, 40, 40), 1));
        painter.drawRoundedRect(QRectF(0.5, 0.5, 139, 139), 12, 12);
    };
    const auto drawn = [&](const QRect& area, bool& fromCache) {
        QImage image(QSize(160, 160), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        fromCache = QMPaintCache::draw(painter, area, QByteArrayLiteral("too-large-test"), paint);
        return image;
    };
    bool fromCache = true;
    const QImage large = drawn(QRect(10, 10, 140, 140), fromCache);
    EXPECT_FALSE(fromCache);
    (void)drawn(QRect(10, 10, 140, 140), fromCache);
    EXPECT_FALSE(fromCache);
    EXPECT_EQ(painted, 2);
    QMPaintCache::setBypassed(true);
    bool direct = true;
    const QImage bypassed = drawn(QRect(10, 10, 140, 140), direct);
    QMPaintCache::setBypassed(false);
    EXPECT_EQ(paintCacheLargestDifference(large, bypassed), 0);

    painted = 0;
    (void)drawn(QRect(10, 10, 40, 40), fromCache);
    (void)drawn(QRect(10, 10, 40, 40), fromCache);
    EXPECT_TRUE(fromCache);
    EXPECT_EQ(painted, 1);
    QPixmapCache::setCacheLimit(limit);
    QPixmapCache::clear();
}

} // namespace
} // namespace quillmar::ui::tests
