/*
 * Drives the agent picker and the recipe card as a user and a screen reader would: it builds each
 * over the environment of a fresh Env, clicks it, and reads back its signals, callbacks, state and
 * accessible text. The picker reports a click through its signal but changes its selection through
 * setSelection, so the two are checked apart. The card tests start from one recipe helper that
 * replaces the catalogue's wording with fixed text, which the spoken sentences are then compared
 * with.
 */
#include "QuillmarUI/Launch/AgentPicker.h"
#include "QuillmarUI/Launch/RecipeCard.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Catalog/RecipeCatalog.h"

#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace quillmar::ui::tests {
namespace {

TEST(AgentPicker, SelectionIsTheOwnersAndExact)
{
    Env env;
    AgentPicker picker(env.environment, AgentCatalog::sheetOptions(), QStringLiteral("codex"));
    // The height depends on the width through the number of columns, so it is asked for at the
    // width the picker is given.
    picker.resize(480, picker.heightForWidth(480));
    picker.show();
    QSignalSpy picked(&picker, &AgentPicker::picked);
    ASSERT_EQ(picker.tiles().size(), 11);
    EXPECT_EQ(picker.tiles()[0]->agent().id, QStringLiteral("claude"));
    EXPECT_EQ(picker.columnCount(480), 4);
    EXPECT_EQ(picker.columnCount(100), 1);
    // Checks every tile, so a second selected tile would fail as well as a missing one.
    for (AgentTile* tile : picker.tiles())
        EXPECT_EQ(tile->isSelected(), tile->agent().id == u"codex") << tile->agent().id.toStdString();

    // Pressing the selected tile writes its id again and keeps it selected.
    QTest::mouseClick(picker.tile(QStringLiteral("codex")), Qt::LeftButton);
    // An ASSERT, because reading the first signal below needs one to be there.
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.at(0).at(0).toString(), QStringLiteral("codex"));
    EXPECT_TRUE(picker.tile(QStringLiteral("codex"))->isSelected());
    // Another tile only asks; the owner decides.
    QTest::mouseClick(picker.tile(QStringLiteral("pi")), Qt::LeftButton);
    EXPECT_EQ(picked.at(1).at(0).toString(), QStringLiteral("pi"));
    EXPECT_FALSE(picker.tile(QStringLiteral("pi"))->isSelected());

    // An id in another case, an id no tile has and a null string each clear the selection. Ids are
    // compared exactly, with no fallback to the previous or first tile.
    for (const QString& unknown : {QStringLiteral("Codex"), QStringLiteral("cursor"), QString()}) {
        picker.setSelection(unknown);
        for (AgentTile* tile : picker.tiles())
            EXPECT_FALSE(tile->isSelected()) << unknown.toStdString();
    }
    picker.setSelection(QStringLiteral("pi"));
    AgentTile* pi = picker.tile(QStringLiteral("pi"));
    EXPECT_EQ(spoken(pi), QStringLiteral("Pi"));
    // Qt keeps and owns the interface, so the test must not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pi);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(picker.tile(QStringLiteral("claude")))->state().checked);
    quillmar::tests::expectAccessibleControls(&picker);

    // With no options the selection names no tile, and the picker takes no height at all.
    AgentPicker empty(env.environment, {}, QStringLiteral("claude"));
    EXPECT_TRUE(empty.tiles().isEmpty());
    EXPECT_EQ(empty.heightForWidth(480), 0);
}

TEST(AgentPicker, ALongNameShrinksThenIsCut)
{
    Env env;
    AgentOption long_ = AgentCatalog::sheetOptions().front();
    long_.name = QStringLiteral("A very long agent name indeed");
    AgentTile tile(env.environment, long_);
    const QFont full = QMTypography::font(QMType::metadata);
    // 60 is the width the name may take, too little for it at full size, so the font shrinks.
    const QFont shrunk = tile.nameFont(60);
    EXPECT_LT(shrunk.pixelSize(), full.pixelSize());
    // Pixel sizes are whole numbers, so the scaled size is cut to an int and one more pixel is
    // allowed for rounding.
    EXPECT_GE(shrunk.pixelSize(), int(full.pixelSize() * AgentTile::kSmallestNameScale) - 1);
    // With room to spare the name keeps its full size and doesn't grow to fill the width.
    EXPECT_EQ(tile.nameFont(1000).pixelSize(), full.pixelSize());
}

// Copies the first catalogue recipe, which must exist, and overwrites the fields the tests read
// aloud. The rest, such as its toolchains, stays as the catalogue has it. Tools are numbered from
// 1, so 2 gives "Tool 1" and "Tool 2".
WorkerRecipe recipeWith(qsizetype inside)
{
    WorkerRecipe recipe = RecipeCatalog::recipes().front();
    recipe.role = QStringLiteral("Data Analyst");
    recipe.tagline = QStringLiteral("Notebooks and charts");
    recipe.inside.clear();
    for (qsizetype i = 0; i < inside; ++i)
        recipe.inside.append(QStringLiteral("Tool %1").arg(i + 1));
    return recipe;
}

TEST(RecipeCard, ChipsOverflowBusyAndAccessibility)
{
    Env env;
    struct Case {
        qsizetype inside;
        qsizetype chips;
        const char* overflow;
    };
    // At most three chips are shown and the rest are counted: five tools give three chips and
    // "+2". Exactly three leave no overflow text.
    for (const Case& c : {Case{0, 0, ""}, Case{3, 3, ""}, Case{5, 3, "+2"}}) {
        const RecipeCard card(env.environment, recipeWith(c.inside), false, {});
        EXPECT_EQ(card.chips().size(), c.chips) << c.inside;
        EXPECT_EQ(card.overflowText(), QString::fromUtf8(c.overflow)) << c.inside;
    }

    int pressed = 0;
    RecipeCard card(env.environment, recipeWith(2), true, [&] { ++pressed; });
    card.resize(card.sizeHint());
    card.show();
    EXPECT_TRUE(card.isEnabled());
    EXPECT_EQ(card.spinner()->state(), QAbstractAnimation::Running);
    // The card is still busy here: being busy runs the spinner but neither disables the card nor
    // holds back its callback.
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    card.setBusy(false);
    EXPECT_NE(card.spinner()->state(), QAbstractAnimation::Running);
    quillmar::tests::expectIdle(&card);

    EXPECT_EQ(spoken(&card), QStringLiteral("Data Analyst. Notebooks and charts. Includes Tool 1, Tool 2."));
    EXPECT_EQ(spoken(&card, QAccessible::Description), QStringLiteral("Starts a sandboxed Data Analyst worker"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&card)->role(), QAccessible::Button);
    // The chips are not children to a screen reader. Their words are already in the card's own
    // name, so the card is met as a single button.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&card)->childCount(), 0);
    // The padding counts twice, once above and once below the content.
    EXPECT_GE(card.heightForWidth(230), RecipeCard::kMinimumContentHeight + 2 * RecipeCard::kPadding);

    // A toolchain no box can install is named on the card, the whole reason in its hint.
    WorkerRecipe go = recipeWith(2);
    go.toolchains = {Toolchain{Toolchain::Kind::go, QStringLiteral("1.26.5")}};
    RecipeCard refused(env.environment, go, false, {});
    EXPECT_EQ(RecipeCard::shownTagline(go), QStringLiteral("\u201cgo@1.26.5\u201d can't be installed in a box"));
    // The problem is dereferenced, so it must hold a value, as it does for this toolchain. The
    // card's short line is a separate, shorter text.
    EXPECT_EQ(spoken(&refused, QAccessible::Description), *go.toolchainProblem());
    EXPECT_EQ(refused.toolTip(), *go.toolchainProblem());
    // A recipe whose toolchains raise no problem keeps its own tagline.
    EXPECT_EQ(RecipeCard::shownTagline(recipeWith(2)), recipeWith(2).tagline);
}

} // namespace
} // namespace quillmar::ui::tests
