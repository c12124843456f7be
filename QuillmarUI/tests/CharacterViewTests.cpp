// The character view on a manual clock: what a still, a live and a frozen view show, the
// follow-up state, the morph window after a change, Reduce Motion, hiding, and the body's size
// for each fit.

#include "QuillmarUI/Workers/CharacterView.h"

#include "QuillmarUI/Character/PindleSkins.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"

#include "ViewHarness.h"

#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::ui::tests {
namespace {

using character::BotEngine;
using character::StateDef;
using character::StateId;
using ColorId = WorkerCharacter::ColorId;
using ExpressionId = WorkerCharacter::ExpressionId;
using ShapeId = WorkerCharacter::ShapeId;
using Action = WorkerCharacter::Action;

// Colour and expression are fixed, so tests differ only in what they pass. A reference engine
// compared with such a view must use the same attentif expression.
WorkerCharacter characterWith(Action action, bool drained = false, ShapeId shape = ShapeId::squircle)
{
    return {shape, ColorId::bleu, ExpressionId::attentif, action, drained};
}

struct CharacterViewTest : ::testing::Test {
    // Members are built in this order, so the palette is already set when the environment is
    // created.
    PaletteGuard palette{QMPalette::aura, false};
    Env env;

    // Returns a view that is not yet shown, because showing is what can start the ticking, and
    // each test decides when that happens. The view refers to env, so it has to be gone before the
    // fixture is; a local in the test body is.
    std::unique_ptr<CharacterView> make(const WorkerCharacter& character, bool animating,
                                        CharacterFit fit = CharacterFit::snug, CharacterView::Options options = {})
    {
        auto view = std::make_unique<CharacterView>(env.environment, character, animating, QColor(Qt::white), fit,
                                                    std::move(options));
        view->resize(52, 52);
        return view;
    }
};

TEST_F(CharacterViewTest, StillViewsShowTheirStillStateAtItsRestTime)
{
    // A still view skips the action's opening state: burst followed by exclaim shows exclaim,
    // while thinking without a follow-up falls back to idle. The last column is the fixed time at
    // which that state is drawn.
    const struct {
        Action action;
        StateId shown;
        double at;
    } rows[] = {
        {{StateId::burst, StateId::exclaim}, StateId::exclaim, 0.8},
        {{StateId::thinking, std::nullopt}, StateId::idle, 1.0},
    };
    for (const auto& row : rows) {
        auto view = make(characterWith(row.action), false);
        view->show();
        EXPECT_EQ(view->engine().cur(), row.shown);
        EXPECT_DOUBLE_EQ(view->clockTime(env.clock.now()), row.at);
        EXPECT_FALSE(view->isTicking());
        // Ticks by hand after time has passed, to show that neither the clock nor a stray tick
        // moves a still view on.
        env.clock.advanceSeconds(0.5);
        view->tick();
        EXPECT_EQ(view->engine().cur(), row.shown);
        EXPECT_FALSE(view->isTicking());
        quillmar::tests::expectIdle(view.get());
    }
}

TEST_F(CharacterViewTest, ALiveCardTakesItsFollowUpAfterTheMinimumDuration)
{
    auto view = make(characterWith({StateId::alert, StateId::wide}), true);
    view->show();
    ASSERT_TRUE(view->isLive());
    EXPECT_TRUE(view->isTicking());
    EXPECT_EQ(view->engine().cur(), StateId::alert);
    // The steps of 1.9 and 0.1 seconds below are built on this figure, so the test stops here if
    // the table changes.
    ASSERT_EQ(StateDef::table().value(StateId::alert).minDuration, 2.0);

    // The state is read after asking for a frame, which is when the engine gets to move on. At 1.9
    // s alert still holds; at 2.0 s the minimum is reached and wide takes over.
    env.clock.advanceSeconds(1.9);
    (void)view->currentFrame();
    EXPECT_EQ(view->engine().cur(), StateId::alert);
    env.clock.advanceSeconds(0.1);
    (void)view->currentFrame();
    EXPECT_EQ(view->engine().cur(), StateId::wide);

    // Hiding must stop the ticking of a live view, even though its state would go on animating.
    view->hide();
    EXPECT_FALSE(view->isTicking());
    quillmar::tests::expectIdle(view.get());
}

TEST_F(CharacterViewTest, AChangeRedrawsThroughItsMorphWindowThenStops)
{
    // A drained character is drawn in gris whatever its own colour, so undraining it below is a
    // visible change to bleu.
    auto view = make(characterWith({StateId::idle, std::nullopt}, true), false);
    view->show();
    EXPECT_EQ(view->currentBodyColor(), character::PindleSkins::color(ColorId::gris));
    EXPECT_FALSE(view->isTicking());

    view->setCharacter(characterWith({StateId::idle, std::nullopt}, false));
    // The body colour reports the new target at once; the ticking only serves to draw the
    // transition, and a still view needs it too.
    EXPECT_EQ(view->currentBodyColor(), character::PindleSkins::color(ColorId::bleu));
    EXPECT_TRUE(view->isTicking());
    // The longer of the state's morph and 0.45 s, plus a 0.2 s margin, so never less than 0.65 s.
    // The two ticks fall 0.05 s before and 0.05 s after its end.
    const double window = std::max(StateDef::table().value(StateId::idle).morph, 0.45) + 0.2;
    env.clock.advanceSeconds(window - 0.05);
    view->tick();
    EXPECT_TRUE(view->isTicking());
    env.clock.advanceSeconds(0.1);
    view->tick();
    EXPECT_FALSE(view->isTicking());

    // The same character again changes nothing.
    const double shapeAt = view->engine().shapeAt();
    // An equal character must not restart the morph, so the engine's change time stays as it was
    // and no ticking begins.
    view->setCharacter(characterWith({StateId::idle, std::nullopt}, false));
    EXPECT_EQ(view->engine().shapeAt(), shapeAt);
    EXPECT_FALSE(view->isTicking());
}

TEST_F(CharacterViewTest, ReduceMotionNeverTicks)
{
    // Set before the view is made, so that it starts out still although animating is true.
    env.environment.setReduceMotion(true);
    auto view = make(characterWith({StateId::alert, StateId::wide}), true);
    view->show();
    EXPECT_FALSE(view->isLive());
    EXPECT_FALSE(view->isTicking());
    // The still state is not simply the follow-up: alert followed by wide rests in idle at 1.0,
    // whereas burst followed by exclaim, further down, rests in exclaim.
    EXPECT_EQ(view->engine().cur(), StateId::idle);
    EXPECT_DOUBLE_EQ(view->clockTime(env.clock.now()), 1.0);

    view->setCharacter(characterWith({StateId::burst, StateId::exclaim}, false, ShapeId::galet));
    EXPECT_EQ(view->engine().cur(), StateId::exclaim);
    EXPECT_FALSE(view->isTicking());

    // The view is shown and still asked to animate, so lifting the setting alone starts it, with
    // no new character or paint request from the test.
    env.environment.setReduceMotion(false);
    EXPECT_TRUE(view->isTicking());
    view->hide();
    EXPECT_FALSE(view->isTicking());
}

TEST_F(CharacterViewTest, ScrolledOutOfSightItStopsAndItsNextPaintStartsIt)
{
    QScrollArea area;
    area.resize(120, 120);
    // The scroll area takes over content, and content owns the view, so the raw pointers need no
    // delete.
    auto* content = new QWidget;
    content->setFixedSize(100, 2000);
    auto* view = new CharacterView(env.environment, characterWith({StateId::thinking, std::nullopt}), true,
                                   QColor(Qt::white), CharacterFit::snug, {}, content);
    // At y = 1900 the view lies far below the 120-pixel window, so it counts as shown but has no
    // visible region.
    view->setGeometry(10, 1900, 52, 52);
    area.setWidget(content);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    EXPECT_TRUE(view->isTicking()) << "shown";
    // Showing starts the ticking even out of sight; the first tick finds nothing visible and stops
    // it.
    view->tick();
    EXPECT_FALSE(view->isTicking()) << "nothing of it is visible";
    quillmar::tests::expectIdle(&area);

    area.ensureWidgetVisible(view);
    ASSERT_FALSE(view->visibleRegion().isEmpty());
    // repaint() paints immediately, so the paint that restarts the ticking has happened before the
    // check; update() would wait for the event loop.
    view->repaint();
    EXPECT_TRUE(view->isTicking());
}

TEST_F(CharacterViewTest, AFrozenViewShowsItsMomentAlways)
{
    CharacterView::Options frozen;
    // A frozen moment outranks the animating flag passed below: the view does not tick and its
    // clock time stays 1.2.
    frozen.frozenAt = 1.2;
    auto view = make(characterWith({StateId::orbit, std::nullopt}), true, CharacterFit::snug, frozen);
    view->show();
    EXPECT_FALSE(view->isTicking());
    EXPECT_EQ(view->engine().cur(), StateId::orbit);
    env.clock.advanceSeconds(5);
    EXPECT_DOUBLE_EQ(view->clockTime(env.clock.now()), 1.2);
    // The engine keeps orbit after a new character is set, since the frozen moment belongs to the
    // original one.
    view->setCharacter(characterWith({StateId::alert, StateId::wide}));
    EXPECT_EQ(view->engine().cur(), StateId::orbit);

    // Built from the values characterWith supplies, so the frame at 1.2 must give an identical
    // body path.
    const BotEngine reference(100, StateId::orbit, ShapeId::squircle, ExpressionId::attentif);
    EXPECT_EQ(view->currentFrame().bodyPath, reference.frame(true, 1.2, 1, 0).bodyPath);
}

// The body's width across the centre row of a rendered still view, in device pixels.
int bodyWidth(CharacterView& view)
{
    // A fully clear row leaves left at the width and right at -1, giving a negative result (-52
    // for 52 pixels) that fails the callers' checks.
    const QImage image = quillmar::tests::renderAt(&view);
    const int y = image.height() / 2;
    int left = image.width();
    int right = -1;
    for (int x = 0; x < image.width(); ++x) {
        // The threshold of half opacity leaves out the faint antialiased rim pixels.
        if (qAlpha(image.pixel(x, y)) > 128) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // Both ends count: opaque pixels from 1 to 50 make a width of 50.
    return right - left + 1;
}

TEST_F(CharacterViewTest, TheFitSetsTheBodysScale)
{
    // The circle is widest on its centre row, so that one row measures its diameter.
    auto roomy = make(characterWith({StateId::idle, std::nullopt}, false, ShapeId::cercle), false, CharacterFit::roomy);
    // Replaces the 52 by 52 size from make(): roomy leaves a wide margin, 200 of 316 pixels, while
    // snug fills about 50 of 52.
    roomy->resize(316, 400);
    EXPECT_NEAR(bodyWidth(*roomy), 200, 8);

    auto snug = make(characterWith({StateId::idle, std::nullopt}, false, ShapeId::cercle), false);
    EXPECT_NEAR(bodyWidth(*snug), 50, 3);
}

TEST_F(CharacterViewTest, TheFactoryMakesStillOrAnimatingViews)
{
    const CharacterView::Factory factory(env.environment);
    QWidget parent;
    QWidget* made = factory.create(characterWith({StateId::thinking, std::nullopt}), true, QColor(Qt::white),
                                   CharacterFit::snug, &parent);
    // The factory returns a plain QWidget, so the cast also checks the type; it gives null for any
    // other class.
    auto* view = qobject_cast<CharacterView*>(made);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget(), &parent);
    // The child was created before its parent was shown, so it appears and starts ticking with it,
    // and hiding the parent stops it again.
    parent.show();
    EXPECT_TRUE(view->isTicking());
    EXPECT_EQ(view->engine().cur(), StateId::thinking);
    parent.hide();
    quillmar::tests::expectIdle(&parent);
}

} // namespace
} // namespace quillmar::ui::tests
