// The avatar and placement rule, the vital card, the runtime stats card and the fleet ribbon.

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/Sparkline.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "QuillmarUI/Workers/CharacterView.h"
#include "QuillmarUI/Workers/ContextMeter.h"
#include "QuillmarUI/Workers/FleetPulseRibbon.h"
#include "QuillmarUI/Workers/RuntimeStatsCard.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::expectAccessibleControls;
using quillmar::tests::expectIdle;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;

// Stands in for the character engine: a disc in a colour of its own.
class DiscFactory final : public CharacterViewFactory {
public:
    // Ignores everything but the character and the parent. The widget belongs to its Qt parent, so
    // a caller never deletes it through the factory.
    [[nodiscard]] QWidget* create(const WorkerCharacter& character, bool, const QColor&, CharacterFit,
                                  QWidget* parent) const override
    {
        auto* view = new Disc(parent);
        view->character = character;
        ++created;
        return view;
    }
    mutable int created = 0;

    class Disc final : public QWidget {
    public:
        using QWidget::QWidget;
        WorkerCharacter character;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setBrush(QColor(200, 60, 160));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(rect()));
        }
    };
};

// The fixed default id makes everything derived from it repeatable, such as the tint and the
// synthetic activity curve. Two workers built without an id of their own share it, and some tests
// rely on that.
Worker workerNamed(const QString& name, const QString& symbol = {}, WorkerStatus status = WorkerStatus::working,
                   const char* id = "1a2b3c4d-0000-4000-8000-000000000001")
{
    Worker worker;
    worker.id = WorkerID(QUuid::fromString(QLatin1String(id)));
    worker.name = name;
    worker.avatarSymbol = symbol;
    worker.status = status;
    worker.runtime = QStringLiteral("claude-code 1.0.42");
    return worker;
}

// --- Placement

TEST(WorkerPlacementRead, Rules)
{
    const QUuid supervisor = QUuid::fromString(QLatin1String("aaaaaaaa-0000-4000-8000-000000000000"));
    // One supervisor machine is known. A row puts its worker either on this machine or on one with
    // a random id.
    const WorkerPlacementFacts facts{{supervisor}};
    struct Row {
        std::optional<StringMap> metadata;
        bool onSupervisor;
        const WorkerPlacementFacts* facts;
        AvatarPlacement placement;
        const char* what;
    };
    // The rows fix an order of precedence. A docker or sandbox backend, with blanks trimmed, gives
    // sandbox even on a supervisor's machine. A remote backend or a host id that is not empty
    // gives cloud. Then "adopted" with exactly "true" gives mac, a supervisor's machine gives
    // phone, and what is left is mac.
    const Row rows[] = {
        {StringMap{{QStringLiteral("backend"), QStringLiteral("  docker:local\n")}}, false, &facts,
         AvatarPlacement::sandbox, "docker with blanks"},
        {StringMap{{QStringLiteral("backend"), QStringLiteral("sandbox:local")}}, true, &facts, AvatarPlacement::sandbox,
         "sandbox before the supervisor"},
        {StringMap{{QStringLiteral("backend"), QStringLiteral("remote:cloud")},
                   {QStringLiteral("runtimeHostID"), QStringLiteral("host-1")}},
         false, &facts, AvatarPlacement::cloud, "remote with a host"},
        {StringMap{{QStringLiteral("backend"), QStringLiteral("ollama:qwen")},
                   {QStringLiteral("runtimeHostID"), QStringLiteral("host-1")}},
         false, &facts, AvatarPlacement::cloud, "any host id"},
        {StringMap{{QStringLiteral("runtimeHostID"), QString()}}, true, &facts, AvatarPlacement::phone,
         "an empty host id counts as none"},
        {StringMap{{QStringLiteral("adopted"), QStringLiteral("true")}}, true, &facts, AvatarPlacement::mac, "adopted"},
        {StringMap{{QStringLiteral("adopted"), QStringLiteral("TRUE")}}, true, &facts, AvatarPlacement::phone,
         "TRUE is not adopted"},
        {std::nullopt, true, &facts, AvatarPlacement::phone, "no metadata, a supervisor's machine"},
        {std::nullopt, true, &WorkerPlacementFacts::empty(), AvatarPlacement::mac, "empty facts never give phone"},
        {std::nullopt, false, &facts, AvatarPlacement::mac, "no metadata"},
    };
    for (const Row& row : rows) {
        Worker worker = workerNamed(QStringLiteral("w"));
        worker.metadata = row.metadata;
        // A random id is not in the facts, so such a worker can't become a phone by accident.
        worker.machineID = row.onSupervisor ? supervisor : QUuid::createUuid();
        EXPECT_EQ(WorkerPlacementRead::placement(worker, *row.facts), row.placement) << row.what;
    }
    EXPECT_EQ(enumFromRawValue<AvatarPlacement>(u"phone"), AvatarPlacement::phone);
    // Raw values are matched with regard to case, so "Phone" is no placement.
    EXPECT_FALSE(enumFromRawValue<AvatarPlacement>(u"Phone"));
}

// --- Avatar

TEST(AvatarView, Forms)
{
    using Form = AvatarView::Form;
    struct Row {
        QString symbol;
        QMPalette palette;
        bool factory;
        Form form;
    };
    const Row rows[] = {
        {QString(), QMPalette::standard, false, Form::initials},
        {QStringLiteral("1"), QMPalette::standard, false, Form::initials},
        {QStringLiteral("\u00A9"), QMPalette::standard, false, Form::initials},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), QMPalette::standard, false, Form::emoji},
        {QString::fromUtf8("\xE2\x8F\xB3 x"), QMPalette::standard, false, Form::emoji},
        {QStringLiteral("sparkle"), QMPalette::standard, true, Form::symbol},
        {QStringLiteral("sparkle"), QMPalette::aura, false, Form::symbol},
        {QStringLiteral("sparkle"), QMPalette::aura, true, Form::character},
        {QStringLiteral("shippingbox"), QMPalette::auraDark, true, Form::character},
        {QStringLiteral("cpu"), QMPalette::aura, true, Form::symbol},
        {QStringLiteral("no.such.symbol"), QMPalette::standard, false, Form::initials},
    };
    for (const Row& row : rows) {
        // The form depends on the palette in force, so it is set before the form is asked for.
        PaletteGuard palette(row.palette, row.palette == QMPalette::auraDark);
        EXPECT_EQ(AvatarView::form(workerNamed(QStringLiteral("Ada"), row.symbol), row.factory), row.form)
            << row.symbol.toStdString();
    }
    EXPECT_EQ(AvatarView::metrics(AvatarView::Size::card).side, 72);
    EXPECT_EQ(AvatarView::metrics(AvatarView::Size::large).ringWidth, 3.2);
    // Ids sharing their first two bytes share their tint.
    EXPECT_EQ(&AvatarView::tint(workerNamed(QStringLiteral("a"), {}, WorkerStatus::idle,
                                            "1a2b0000-0000-4000-8000-000000000000")),
              &AvatarView::tint(workerNamed(QStringLiteral("b"))));
}

TEST(AvatarView, CharacterFormTextsAndLabels)
{
    Env env;
    DiscFactory factory;
    env.environment.setCharacterFactory(&factory);
    {
        // Limited to this block, because the character form needs the aura palette and the avatars
        // after it are to be drawn without it.
        PaletteGuard palette(QMPalette::aura, false);
        AvatarView character(env.environment, workerNamed(QStringLiteral("Zedaz"), QStringLiteral("sparkle"),
                                                          WorkerStatus::waitingApproval),
                             AvatarView::Size::large, true, false, CharacterFit::snug);
        character.show();
        EXPECT_EQ(character.currentForm(), AvatarView::Form::character);
        ASSERT_NE(character.characterView(), nullptr);
        // A character draws itself, so the backdrop, the ring and the pulse stay off, even though
        // the ring was asked for and a waiting worker would otherwise pulse. The status is still
        // spoken.
        EXPECT_FALSE(character.drawsBackdrop());
        EXPECT_FALSE(character.drawsRing());
        EXPECT_FALSE(character.isPulsing());
        EXPECT_EQ(spoken(&character), QStringLiteral("Zedaz, Awaiting approval"));
    }
    AvatarView emoji(env.environment,
                     workerNamed(QStringLiteral("E"), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(20)),
                     AvatarView::Size::small, false, false, CharacterFit::snug);
    // Twenty emoji are cut to eight, and whole characters are counted: each is two UTF-16 units,
    // so a cut by units could split one.
    EXPECT_EQ(emoji.shownText(), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(8));
    EXPECT_EQ(spoken(&emoji), QStringLiteral("E")) << "no ring, no status word";

    AvatarView blank(env.environment, workerNamed(QStringLiteral("  ")), AvatarView::Size::small, true, false,
                     CharacterFit::snug);
    // A name of blanks has no initials, so a bullet stands in and the avatar is never empty.
    EXPECT_EQ(blank.shownText(), QStringLiteral("•"));
    AvatarView controls(env.environment, workerNamed(QStringLiteral("build\nrunner")), AvatarView::Size::small, true,
                        false, CharacterFit::snug);
    // The line break in the name becomes a space for the screen reader and also separates words
    // for the initials, hence "BR".
    EXPECT_EQ(spoken(&controls), QStringLiteral("build runner, Working"));
    EXPECT_EQ(controls.shownText(), QStringLiteral("BR"));
}

TEST(AvatarView, PulseOnlyWhileShownBusyAndMotionOn)
{
    Env env;
    AvatarView waiting(env.environment, workerNamed(QStringLiteral("W"), {}, WorkerStatus::waitingApproval),
                       AvatarView::Size::medium, true, false, CharacterFit::snug);
    EXPECT_FALSE(waiting.isPulsing()) << "not before it shows";
    waiting.show();
    EXPECT_TRUE(waiting.isPulsing());
    EXPECT_EQ(waiting.pulseAnimation()->duration(), 1300);
    waiting.hide();
    expectIdle(&waiting);
    // Shown again first, so that Reduce Motion is what stops the pulse below and not the earlier
    // hide. The setting must reach an avatar that is already on the screen.
    waiting.show();
    env.environment.setReduceMotion(true);
    EXPECT_FALSE(waiting.isPulsing());
    expectIdle(&waiting);

    // A new environment, since the first one now has Reduce Motion on and would keep any avatar
    // still.
    Env other;
    // With the ring and without it, a status that calls for no pulse must leave the shown avatar
    // without a running animation.
    for (const auto& [status, ring] : {std::pair{WorkerStatus::paused, true}, std::pair{WorkerStatus::error, false}}) {
        AvatarView still(other.environment, workerNamed(QStringLiteral("S"), {}, status), AvatarView::Size::medium, ring,
                         false, CharacterFit::snug);
        still.show();
        expectIdle(&still);
    }
}

// --- Vital card

TEST(WorkerVitalCard, SyntheticCurve)
{
    const QUuid id = QUuid::fromString(QLatin1String("1a2b3c4d-0000-4000-8000-000000000001"));
    const QList<double> curve = WorkerVitalCard::syntheticActivity(id, std::nullopt);
    ASSERT_EQ(curve.size(), 12);
    // The same id and progress must give the same curve; a card that is rebuilt would otherwise
    // show a different line each time.
    EXPECT_EQ(curve, WorkerVitalCard::syntheticActivity(id, std::nullopt));
    // Without progress the curve ends near 0.15. The noise is (draw / 255 - 0.5) * 0.18 with a
    // draw from 0 to 255, so it is at most 0.09 either way; 1e-9 covers rounding.
    EXPECT_NEAR(curve.last(), 0.15, 0.09 + 1e-9);
    const QList<double> high = WorkerVitalCard::syntheticActivity(id, WorkerVitalCard::Progress{0.8, std::nullopt});
    // With progress given, the curve heads for that value instead, here 0.8.
    EXPECT_NEAR(high.last(), 0.8, 0.09 + 1e-9);
    for (const double value : curve)
        EXPECT_GE(value, 0);

    // Bytes 00 00: the first draw is the increment alone.
    const QUuid zero = QUuid::fromString(QLatin1String("0000ffff-0000-4000-8000-000000000001"));
    const quint64 s = 1442695040888963407ULL;
    // The first point has no height of its own, so it is the noise alone, cut off at 0. Here the
    // eight bits are 191, which gives (191 / 255 - 0.5) * 0.18, about 0.045. A change to the
    // shift, the mask or the seed shows up in this value.
    const double expected = std::max(0.0, (double((s >> 33) & 255) / 255.0 - 0.5) * 0.18);
    EXPECT_DOUBLE_EQ(WorkerVitalCard::syntheticActivity(zero, std::nullopt).first(), expected);
    const QList<double> nan =
        WorkerVitalCard::syntheticActivity(zero, WorkerVitalCard::Progress{std::numeric_limits<double>::quiet_NaN(), {}});
    // NaN must not spread into the drawing, so the whole curve becomes 0, noise included.
    for (const double value : nan)
        EXPECT_EQ(value, 0);

    Env env;
    WorkerVitalCard given(env.environment, workerNamed(QStringLiteral("Z")), std::nullopt, std::nullopt, QList<double>{});
    // An empty list means that there is no activity, while leaving the argument out asks for the
    // synthetic curve.
    EXPECT_TRUE(given.activity().isEmpty()) << "an empty list stays empty";
    WorkerVitalCard a(env.environment, workerNamed(QStringLiteral("Z")));
    WorkerVitalCard b(env.environment, workerNamed(QStringLiteral("Z")));
    // Both cards have the default id, so two separate cards must arrive at the same curve.
    EXPECT_EQ(a.activity(), b.activity());
}

TEST(WorkerVitalCard, StatusCostContextAndLabel)
{
    // The first figure is today's cost and the second the session's. Leaving one out is different
    // from giving 0, which the rows below depend on.
    const auto stats = [](std::optional<double> today, std::optional<double> session) {
        WorkerRuntimeStats s;
        s.usageTodayCostUSD = today;
        s.sessionUsage.costUSD = session;
        return std::optional<WorkerRuntimeStats>(s);
    };
    // Today's cost wins whenever it is a number: 0 today and 3 for the session shows "$0.00". The
    // session's cost is used if today's is missing or NaN. An amount above 0 but under a cent
    // shows "<$0.01", so it is not mistaken for nothing, and thousands are not separated. With
    // neither figure there is no text at all.
    const std::pair<std::optional<WorkerRuntimeStats>, std::optional<QString>> costs[] = {
        {stats(0.004, std::nullopt), QStringLiteral("<$0.01")},
        {stats(0, 3), QStringLiteral("$0.00")},
        {stats(std::nullopt, 2.5), QStringLiteral("$2.50")},
        {stats(1234.5, std::nullopt), QStringLiteral("$1234.50")},
        {stats(std::numeric_limits<double>::quiet_NaN(), 2.5), QStringLiteral("$2.50")},
        {stats(std::nullopt, std::nullopt), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [given, text] : costs)
        EXPECT_EQ(WorkerVitalCard::costText(given), text);

    WorkerRuntimeStats context;
    context.contextUsedTokens = 150'000;
    context.contextMaxTokens = 100'000;
    // The share is not capped: 150 000 of 100 000 tokens gives 1.5. Whoever draws it has to deal
    // with values above 1.
    EXPECT_EQ(WorkerVitalCard::contextFraction(context), 1.5);
    context.contextMaxTokens = 0;
    // A maximum of 0 gives no share, which also avoids the division.
    EXPECT_FALSE(WorkerVitalCard::contextFraction(context));

    const Worker zedaz = workerNamed(QStringLiteral("Zedaz"));
    const WorkerVitalCard::Progress labelled{0.4, QStringLiteral("Refactoring parser")};
    EXPECT_EQ(WorkerVitalCard::statusLine(WorkerStatus::working, labelled), QStringLiteral("Refactoring parser"));
    // An empty label counts as none, so the status word takes its place.
    EXPECT_EQ(WorkerVitalCard::statusLine(WorkerStatus::working, WorkerVitalCard::Progress{0.4, QString()}),
              QStringLiteral("Working"));
    // The spoken text always has the status word, also when the visible line shows the progress
    // label instead of it.
    EXPECT_EQ(WorkerVitalCard::spokenLabel(zedaz, labelled, stats(1.2, std::nullopt)),
              QStringLiteral("Zedaz, Working, Refactoring parser, cost $1.20 today"));
    EXPECT_EQ(WorkerVitalCard::spokenLabel(zedaz, std::nullopt, stats(std::nullopt, 2.5)),
              QStringLiteral("Zedaz, Working, cost $2.50 today"));

    Env env;
    WorkerVitalCard card(env.environment, zedaz, labelled, context);
    // These stats hold context figures and no cost, so the cost part is left out rather than
    // spoken as zero.
    EXPECT_EQ(spoken(&card), QStringLiteral("Zedaz, Working, Refactoring parser"));
    EXPECT_FALSE(card.meter()->fraction()) << "maximum 0: the meter's dash";
    EXPECT_EQ(card.meter()->width(), 66);
    EXPECT_TRUE(spoken(card.avatar()).isEmpty() || card.avatar()->parentWidget() == &card);
}

TEST(WorkerVitalCard, ANarrowCardGivesTheFiguresRoomToTheWholeName)
{
    Env env;
    WorkerVitalCard card(env.environment, workerNamed(QStringLiteral("Ottoline")), std::nullopt, std::nullopt);
    // Resizes the card, lets the layout settle and returns the name as it is drawn at the label's
    // final width. A result equal to the full name proves that nothing was elided.
    const auto shownAt = [&](int width) {
        card.resize(width, card.sizeHint().height());
        card.show();
        QApplication::processEvents();
        // The second round handles events that were posted during the first, such as a layout
        // change after the figures are shown or hidden, before the label is read.
        QApplication::processEvents();
        return card.nameLabel()->shownText(card.nameLabel()->width());
    };
    // Wide: name and figures; as narrow as a roster in the smallest window: the name whole, no figures.
    EXPECT_EQ(shownAt(420), QStringLiteral("Ottoline"));
    EXPECT_TRUE(card.sparkline()->isVisible());
    EXPECT_TRUE(card.meter()->isVisible());
    EXPECT_EQ(shownAt(245), QStringLiteral("Ottoline"));
    // At 245 pixels the figures give way as a whole; the name is not shortened to keep them.
    EXPECT_FALSE(card.sparkline()->isVisible());
    EXPECT_FALSE(card.meter()->isVisible());
    // Widening the card again must bring the figures back, so hiding them can't be a one-way step.
    EXPECT_EQ(shownAt(420), QStringLiteral("Ottoline"));
    EXPECT_TRUE(card.sparkline()->isVisible());

    // The texts and the sparkline take the look in force at once.
    for (const bool dark : {true, false}) {
        // The guard changes the tokens' look but not necessarily this widget's palette, so the
        // event that makes the card take its colours again is sent by hand. sendEvent delivers it
        // before returning, which lets the colours be checked right away.
        PaletteGuard theme(QMPalette::standard, dark);
        QEvent changed(QEvent::PaletteChange);
        QApplication::sendEvent(&card, &changed);
        EXPECT_EQ(card.nameLabel()->inkColour(), QMColor::ink.resolve());
        EXPECT_EQ(card.statusLabel()->inkColour(), QMColor::inkTertiary().resolve());
        EXPECT_EQ(card.sparkline()->tint(), QMColor::status(WorkerStatus::working).resolve());
    }
}

TEST(QMCreativeInk, Table)
{
    // The standard ink follows the palette in force, so it is compared with the tokens in the
    // light and in the dark look.
    for (const bool dark : {false, true}) {
        PaletteGuard palette(QMPalette::standard, dark);
        EXPECT_EQ(QMCreativeInks::primary(QMCreativeInk::standard), QMColor::ink.resolve());
        EXPECT_EQ(QMCreativeInks::secondary(QMCreativeInk::standard), QMColor::inkSecondary.resolve());
        EXPECT_EQ(QMCreativeInks::tertiary(QMCreativeInk::standard), QMColor::inkTertiary().resolve());
    }
    // The creative inks are checked outside the loop against fixed values. Resting ink is white,
    // fading from full to 0.86 and 0.72 alpha for the lesser levels.
    EXPECT_EQ(QMCreativeInks::primary(QMCreativeInk::creativeRest), QColor(Qt::white));
    EXPECT_NEAR(QMCreativeInks::tertiary(QMCreativeInk::creativeRest).alphaF(), 0.72, 1e-3);
    EXPECT_NEAR(QMCreativeInks::secondary(QMCreativeInk::creativeRest).alphaF(), 0.86, 1e-3);
    const QColor dark = QMCreativeInks::primary(QMCreativeInk::creativeActive);
    // QColor keeps its channels as integers, so a decimal comes back slightly rounded; hence the
    // tolerance.
    EXPECT_NEAR(dark.redF(), 0.09, 1e-3);
    EXPECT_NEAR(dark.blueF(), 0.08, 1e-3);
    EXPECT_NEAR(QMCreativeInks::secondary(QMCreativeInk::creativeActive).alphaF(), 0.82, 1e-3);
}

// --- Runtime stats card

Worker withCapabilities(std::initializer_list<RuntimeCapability> capabilities)
{
    Worker worker = workerNamed(QStringLiteral("R"));
    // Workers hold capabilities as raw values and not as the enum, so each one is converted first.
    for (const RuntimeCapability capability : capabilities)
        worker.capabilities.insert(rawValue(capability));
    return worker;
}

TEST(RuntimeStatsCard, CapabilityMatrix)
{
    using C = RuntimeCapability;
    WorkerRuntimeStats stats;
    stats.usageTodayCostUSD = 1.5;
    struct Row {
        Worker worker;
        std::optional<WorkerRuntimeStats> stats;
        QStringList blocks;
    };
    // Blocks come in the order usage, context, session, with a divider between neighbours and none
    // at the ends: two blocks take one divider, three take two. A capability without a block, such
    // as tools, gives an empty card. If the capability is there but no stats are, a single "empty"
    // block is shown.
    const Row rows[] = {
        {withCapabilities({C::tools}), stats, {}},
        {withCapabilities({C::usage}), std::nullopt, {QStringLiteral("empty")}},
        {withCapabilities({C::usage}), stats, {QStringLiteral("usage")}},
        {withCapabilities({C::usage, C::sessionLimits}), stats,
         {QStringLiteral("usage"), QStringLiteral("divider"), QStringLiteral("session")}},
        {withCapabilities({C::context, C::sessionLimits}), stats,
         {QStringLiteral("context"), QStringLiteral("divider"), QStringLiteral("session")}},
        {withCapabilities({C::usage, C::context, C::sessionLimits}), stats,
         {QStringLiteral("usage"), QStringLiteral("divider"), QStringLiteral("context"), QStringLiteral("divider"),
          QStringLiteral("session")}},
    };
    Env env;
    for (const Row& row : rows) {
        RuntimeStatsCard card(env.environment, row.worker, row.stats, RuntimeStatsCard::Style::card);
        EXPECT_EQ(card.blocks(), row.blocks);
        EXPECT_EQ(card.showsNothing(), row.blocks.isEmpty());
        RuntimeStatsCard inlineRow(env.environment, row.worker, row.stats, RuntimeStatsCard::Style::inlineRow);
        // Checked in one direction: a worker with no blocks must leave the row empty as well. That
        // the row may show nothing where the card has blocks is left open.
        if (row.blocks.isEmpty()) {
            EXPECT_TRUE(inlineRow.showsNothing());
        }
    }
    RuntimeStatsCard empty(env.environment, withCapabilities({C::usage}), std::nullopt, RuntimeStatsCard::Style::card);
    EXPECT_TRUE(spoken(&empty).contains(QStringLiteral("No usage reported yet")));

    // Whether the card applies depends on the capabilities alone, and neither tools nor voice has
    // a block in it.
    EXPECT_FALSE(RuntimeStatsCard::applies(withCapabilities({C::tools, C::voice})));
    EXPECT_FALSE(RuntimeStatsCard::hasReportedData(withCapabilities({C::usage}), std::nullopt));
    // Data counts as reported when the worker has the capability and the stats hold a usable
    // figure for it.
    EXPECT_TRUE(RuntimeStatsCard::hasReportedData(withCapabilities({C::usage}), stats));
    WorkerRuntimeStats contextOnly;
    contextOnly.contextUsedTokens = 10;
    contextOnly.contextMaxTokens = 0;
    // Ten tokens used of a maximum of 0 is no usable figure; with a maximum of 100 it becomes one.
    EXPECT_FALSE(RuntimeStatsCard::hasReportedData(withCapabilities({C::context}), contextOnly));
    contextOnly.contextMaxTokens = 100;
    EXPECT_TRUE(RuntimeStatsCard::hasReportedData(withCapabilities({C::context}), contextOnly));
    // The same stats count for nothing here, because a worker with the usage capability is asked
    // for usage and these hold context.
    EXPECT_FALSE(RuntimeStatsCard::hasReportedData(withCapabilities({C::usage}), contextOnly));
}

TEST(RuntimeStatsCard, FiguresAndTints)
{
    // Counts below 1000 are printed as they are, negative ones too. Thousands are rounded to whole
    // K with halves going to the even number: 2500 gives "2K" and 3500 gives "4K". The unit is
    // chosen before rounding, so 999 999 gives "1000K" and not "1.0M". From a million on there is
    // one decimal.
    const std::pair<qint64, const char*> tokens[] = {
        {0, "0"},          {999, "999"},         {-5, "-5"},            {1000, "1K"},         {1499, "1K"},
        {1600, "2K"},      {2500, "2K"},         {3500, "4K"},          {999'999, "1000K"},   {1'000'000, "1.0M"},
        {12'345'678, "12.3M"},
    };
    for (const auto& [count, text] : tokens)
        EXPECT_EQ(RuntimeStatsCard::compactCount(count), QLatin1String(text)) << count;

    WorkerRuntimeStats stats;
    stats.sessionUsage.inputTokens = std::numeric_limits<qint64>::max();
    stats.sessionUsage.outputTokens = 10;
    // The sum of input and output tokens stops at the largest qint64; adding ten would otherwise
    // overflow, which is undefined for signed numbers.
    EXPECT_EQ(RuntimeStatsCard::tokenCount(stats), std::numeric_limits<qint64>::max());
    // Without a cost the caller's own placeholder is returned.
    EXPECT_EQ(RuntimeStatsCard::costText(stats, QStringLiteral("—")), QStringLiteral("—"));

    // The limits belong to the higher step: 0.9 is already negative and 0.75 already caution.
    // 0.745 stays positive although it would be shown as 75%.
    const std::pair<double, const QMColorToken*> shares[] = {
        {0.9, &QMColor::negative}, {0.75, &QMColor::caution}, {0.745, &QMColor::positive}, {0.0, &QMColor::positive}};
    for (const auto& [share, tint] : shares)
        EXPECT_EQ(RuntimeStatsCard::shareTint(share), *tint) << share;

    using C = RuntimeCapability;
    const Worker both = withCapabilities({C::usage, C::context});
    // The tint comes from the exact share and the text from the rounded one. 149 000 of 200 000 is
    // 0.745 and prints "75%" but stays positive; 150 000 is 0.75, prints the same and turns to
    // caution.
    for (const auto& [used, text, tint] : {std::tuple{149'000, "75%", &QMColor::positive},
                                           std::tuple{150'000, "75%", &QMColor::caution}}) {
        WorkerRuntimeStats s;
        s.contextUsedTokens = used;
        s.contextMaxTokens = 200'000;
        const QList<RuntimeStatsCard::InlineItem> items = RuntimeStatsCard::inlineItems(both, s);
        // The worker has the usage capability too, but a missing cost drops that item instead of
        // showing a placeholder.
        ASSERT_EQ(items.size(), 1) << "no cost item without today's cost";
        EXPECT_EQ(items[0].symbol, QStringLiteral("chart.pie"));
        EXPECT_EQ(items[0].text, QLatin1String(text));
        EXPECT_EQ(*items[0].tint, *tint);
    }
}

TEST(RuntimeStatsCard, SessionReset)
{
    using C = RuntimeCapability;
    Env env;
    // Builds a card whose only capability is session limits, so the text depends on nothing but
    // the three figures given. Each of them may be missing.
    const auto sessionText = [&](std::optional<Date> resetAt, std::optional<qint64> minutes,
                                 std::optional<double> used) {
        WorkerRuntimeStats stats;
        SessionInfo session;
        session.resetAt = resetAt;
        session.remainingMinutes = minutes;
        session.usedPercent = used;
        stats.session = session;
        RuntimeStatsCard card(env.environment, withCapabilities({C::sessionLimits}), stats,
                              RuntimeStatsCard::Style::card);
        return card.sessionText();
    };
    // Less than a minute to go and a reset that has already passed both read "soon", so no zero or
    // negative time is shown.
    EXPECT_EQ(sessionText(kNow.addingSeconds(45), std::nullopt, std::nullopt), QStringLiteral("soon"));
    EXPECT_EQ(sessionText(kNow.addingSeconds(-30), std::nullopt, std::nullopt), QStringLiteral("soon"));
    // The time is cut down to the largest whole unit, not rounded: 90 minutes is "≈1h". Exactly 60
    // minutes is already an hour and exactly 1440 a day.
    EXPECT_EQ(sessionText(std::nullopt, 90, std::nullopt), QStringLiteral("≈1h"));
    EXPECT_EQ(sessionText(std::nullopt, 2, std::nullopt), QStringLiteral("≈2m"));
    EXPECT_EQ(sessionText(std::nullopt, 60, std::nullopt), QStringLiteral("≈1h"));
    EXPECT_EQ(sessionText(std::nullopt, 1440, std::nullopt), QStringLiteral("≈1d"));
    EXPECT_EQ(sessionText(kNow.addingSeconds(7200), std::nullopt, 0.5), QStringLiteral("≈2h")) << "the countdown wins";
    // A used share without a time proves that there is a session but not when it ends, so a plain
    // word is shown. With no figure at all it is the dash.
    EXPECT_EQ(sessionText(std::nullopt, std::nullopt, 0.5), QStringLiteral("Session"));
    EXPECT_EQ(sessionText(std::nullopt, std::nullopt, std::nullopt), QStringLiteral("—"));
}

// --- Fleet ribbon

TEST(FleetPulseRibbon, WidthsAndFaces)
{
    const QList<double> two = FleetPulseRibbon::segmentWidths({3, 1}, 300);
    ASSERT_EQ(two.size(), 2);
    // The figures fit a gap of 3 between segments and a base of 46 for each. From 300 that leaves
    // 297, less twice 46 makes 205, which is split 3 to 1: 46 + 153.75 = 199.75 and 46 + 51.25 =
    // 97.25.
    EXPECT_DOUBLE_EQ(two[0], 199.75);
    EXPECT_DOUBLE_EQ(two[1], 97.25);
    // Three bases of 46 don't fit into 100, so the counts no longer matter: the 94 left after two
    // gaps is divided equally, 31.33 each.
    for (const double width : FleetPulseRibbon::segmentWidths({5, 1, 1}, 100))
        EXPECT_NEAR(width, 31.33, 0.01);
    EXPECT_TRUE(FleetPulseRibbon::segmentWidths({}, 300).isEmpty());
    // Here the gap alone is wider than the ribbon. Widths stop at 0 and never turn negative.
    for (const double width : FleetPulseRibbon::segmentWidths({1, 1}, 2))
        EXPECT_EQ(width, 0) << "no room at all";
    // There is at least one face, even at width 0, and at most three, however wide the segment is.
    // The pairs lie on both sides of the steps: 54 still gives one and 60 two, 73 still two and 80
    // three.
    for (const auto& [width, faces] : {std::pair{50.0, 1}, std::pair{54.0, 1}, std::pair{60.0, 2}, std::pair{73.0, 2},
                                       std::pair{80.0, 3}, std::pair{500.0, 3}, std::pair{0.0, 1}})
        EXPECT_EQ(FleetPulseRibbon::maxFaces(width), faces) << width;
}

TEST(FleetPulseRibbon, SegmentsSelectAndSpeak)
{
    Env env;
    QList<QVariant> chosen;
    // Filters are variants, so one ribbon can mix text and numbers; the ribbon hands back whatever
    // the segment was given.
    FleetPulseRibbon ribbon(env.environment,
                            {FleetPulseSegment(3, QMColor::positive.resolve(), QStringLiteral("Running"),
                                               QStringLiteral("running"), true),
                             FleetPulseSegment(0, QMColor::caution.resolve(), QStringLiteral("Waiting"), 2, false),
                             FleetPulseSegment(-1, QMColor::negative.resolve(), QStringLiteral("Failed"), 3, false),
                             FleetPulseSegment(1, QMColor::idle.resolve(), QStringLiteral("Idle"), 4, false)},
                            [&chosen](const QVariant& filter) { chosen.append(filter); });
    // Segments with a count of 0 or below get no button. Running and Idle remain, so button 1 is
    // Idle and not Waiting.
    ASSERT_EQ(ribbon.buttons().size(), 2);
    ribbon.resize(300, 62);
    ribbon.show();
    EXPECT_EQ(spoken(ribbon.buttons()[0]), QStringLiteral("3 running"));
    EXPECT_EQ(spoken(ribbon.buttons()[0], QAccessible::Description), QStringLiteral("Filters the worker list"));
    expectAccessibleControls(&ribbon);
    QTest::mouseClick(ribbon.buttons()[1], Qt::LeftButton);
    ribbon.buttons()[0]->setFocus();
    QTest::keyClick(ribbon.buttons()[0], Qt::Key_Space);
    // The mouse click on Idle reports 4 and the space bar on Running reports its text, in that
    // order, so mouse and keyboard take the same path to the callback.
    EXPECT_EQ(chosen, (QList<QVariant>{4, QStringLiteral("running")}));

    FleetPulseRibbon none(env.environment, {}, {});
    // A ribbon without segments keeps its height, so the layout around it does not jump when
    // workers appear. An empty callback is accepted.
    EXPECT_EQ(none.sizeHint().height(), 62);
    EXPECT_TRUE(none.buttons().isEmpty());
}

TEST(FleetPulseRibbon, RevealOnceAndReduceMotion)
{
    Env env;
    // With a scale of 0 the reveal is over as soon as it starts, so the end state can be checked
    // directly after show.
    env.environment.setAnimationScale(0);
    FleetPulseRibbon ribbon(env.environment,
                            {FleetPulseSegment(2, QMColor::positive.resolve(), QStringLiteral("Running"), 1, false)}, {});
    ribbon.resize(200, 62);
    EXPECT_FALSE(ribbon.revealed());
    // An empty mask on a QWidget means no mask, so a row wiped to nothing has to be hidden
    // instead.
    EXPECT_TRUE(ribbon.row()->isHidden()) << "wiped to nothing before it shows";
    ribbon.show();
    EXPECT_TRUE(ribbon.revealed());
    EXPECT_EQ(ribbon.revealProgress(), 1);
    // The mask must be gone at the end, since one that stayed would go on clipping the row.
    EXPECT_TRUE(ribbon.row()->mask().isEmpty());
    EXPECT_TRUE(ribbon.row()->isVisible());
    expectIdle(&ribbon);

    Env reduced;
    reduced.environment.setReduceMotion(true);
    FleetPulseRibbon fading(reduced.environment,
                            {FleetPulseSegment(2, QMColor::positive.resolve(), QStringLiteral("Running"), 1, false)}, {});
    fading.resize(200, 62);
    EXPECT_TRUE(fading.row()->mask().isEmpty() && !fading.row()->isHidden()) << "never masked under Reduce Motion";
    // Under Reduce Motion the row fades in through an opacity effect instead of being wiped. It
    // starts at 0, so the row is not seen before the fade although it is not hidden.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(fading.row()->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->opacity(), 0);
    fading.show();
    EXPECT_EQ(fading.revealAnimation()->duration(), 200);
    // Jumps to the end of the 200 ms fade instead of waiting for it.
    fading.revealAnimation()->setCurrentTime(200);
    EXPECT_EQ(fade->opacity(), 1);
    // The scale is read while the button is still held down, as this is when a press would show.
    QTest::mousePress(fading.buttons()[0], Qt::LeftButton);
    EXPECT_EQ(fading.buttons()[0]->pressScale(), 1) << "no press scale under Reduce Motion";
    QTest::mouseRelease(fading.buttons()[0], Qt::LeftButton);
}

TEST(FleetPulseRibbon, FacesFromTheFactory)
{
    Env env;
    DiscFactory factory;
    env.environment.setCharacterFactory(&factory);
    env.environment.setAnimationScale(0);
    QList<WorkerCharacter> faces;
    // Five faces are offered, more than any segment shows, so the width alone decides how many
    // appear.
    for (int i = 0; i < 5; ++i)
        faces.append(WorkerCharacter::init(workerNamed(QStringLiteral("w%1").arg(i)), WorkerPlacementFacts::empty()));
    for (const auto& [width, shown] : {std::pair{50, 1}, std::pair{60, 2}, std::pair{80, 3}}) {
        FleetPulseRibbon ribbon(env.environment,
                                {FleetPulseSegment(5, QMColor::positive.resolve(), QStringLiteral("Running"), 1, false,
                                                   faces)},
                                {});
        // The ribbon is 6 pixels wider than the width named in the case. The numbers of faces are
        // those that maxFaces gives for 50, 60 and 80.
        ribbon.resize(width + 6, 62);
        ribbon.show();
        const QList<QWidget*> views = ribbon.buttons()[0]->faceViews();
        // Counts the visible views, because a view that exists but is hidden for lack of room must
        // not count as shown.
        EXPECT_EQ(std::count_if(views.begin(), views.end(), [](QWidget* v) { return v->isVisible(); }), shown) << width;
    }
}

TEST(AvatarView, TheProgramsCharactersBlendAndStopWhenHidden)
{
    Env env;
    // The program's own factory is used here instead of the discs, since the test is about how the
    // real view ticks.
    const CharacterView::Factory factory(env.environment);
    env.environment.setCharacterFactory(&factory);
    PaletteGuard palette(QMPalette::aura, false);
    AvatarView avatar(env.environment, workerNamed(QStringLiteral("Ada"), QStringLiteral("sparkle"), WorkerStatus::offline),
                      AvatarView::Size::large, true, false, CharacterFit::snug);
    avatar.show();
    auto* view = qobject_cast<CharacterView*>(avatar.characterView());
    ASSERT_NE(view, nullptr);
    // An offline worker gives a drained character. Nothing in it changes after it is drawn, so no
    // timer needs to run.
    EXPECT_TRUE(view->character().isDrained);
    EXPECT_FALSE(view->isTicking()) << "a still avatar draws once";

    avatar.setWorker(workerNamed(QStringLiteral("Ada"), QStringLiteral("sparkle"), WorkerStatus::working));
    // Replacing the view would make the change a hard cut, so the pointer has to stay the same
    // while the character in it changes.
    EXPECT_EQ(avatar.characterView(), view) << "the same view blends into the new character";
    EXPECT_FALSE(view->character().isDrained);
    // Checked right after the change, without returning to the event loop, while the blend is
    // still going on.
    EXPECT_TRUE(view->isTicking()) << "inside the morph window";
    avatar.hide();
    expectIdle(&avatar);

    {
        // The factory is still set; under the standard palette alone the avatar must make no
        // character view.
        PaletteGuard standard(QMPalette::standard, false);
        AvatarView plain(env.environment, workerNamed(QStringLiteral("Ada"), QStringLiteral("sparkle")),
                         AvatarView::Size::large, true, false, CharacterFit::snug);
        EXPECT_EQ(plain.characterView(), nullptr);
    }
}

// --- Goldens

TEST(WorkerCards, Goldens)
{
    for (const bool dark : {false, true}) {
        // Two looks at two pixel ratios make four images, such as worker-cards-dark@2x.
        for (const qreal dpr : {1.0, 2.0}) {
            // A new environment for each image, because the animation scale is changed further
            // down. It is declared before the column, so the widgets that were given it are
            // destroyed first.
            Env env;
            // Set before any widget is built, so colours taken in constructors already belong to
            // the look being drawn.
            PaletteGuard palette(QMPalette::standard, dark);
            QWidget column;
            column.setAutoFillBackground(true);
            QPalette background = column.palette();
            background.setColor(QPalette::Window, QMColor::canvas.resolve());
            column.setPalette(background);
            auto* layout = new QVBoxLayout(&column);
            layout->setSpacing(8);

            // Created without a parent; adding a widget to the layout hands it to the column,
            // which deletes it. The column itself is on the stack and must not be deleted.
            auto* avatars = new QWidget;
            auto* avatarRow = new QHBoxLayout(avatars);
            avatarRow->setContentsMargins(0, 0, 0, 0);
            for (const AvatarView::Size size :
                 {AvatarView::Size::small, AvatarView::Size::medium, AvatarView::Size::large, AvatarView::Size::card}) {
                // An empty symbol, an emoji and "cpu" give the three forms of the standard
                // palette, initials, emoji and symbol. In four sizes that makes twelve avatars.
                for (const QString& symbol : {QString(), QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("cpu")})
                    avatarRow->addWidget(new AvatarView(env.environment,
                                                        workerNamed(QStringLiteral("Build Runner"), symbol,
                                                                    WorkerStatus::reviewing),
                                                        size, true, false, CharacterFit::snug));
            }
            avatarRow->addStretch();
            layout->addWidget(avatars);

            Worker worker = workerNamed(QStringLiteral("Zedaz"), QStringLiteral("cpu"), WorkerStatus::working);
            worker.setBackend(QStringLiteral("ollama:llama3.1"));
            // All three capabilities are set, so the runtime card shows every block and both
            // dividers.
            worker.capabilities = {rawValue(RuntimeCapability::usage), rawValue(RuntimeCapability::context),
                                   rawValue(RuntimeCapability::sessionLimits)};
            WorkerRuntimeStats stats;
            stats.usageTodayCostUSD = 1.2;
            stats.sessionUsage.inputTokens = 12'000;
            stats.sessionUsage.outputTokens = 345;
            stats.sessionUsage.model = QStringLiteral("claude-sonnet");
            // 160 000 of 200 000 is 0.8, between the limits of 0.75 and 0.9, so the picture has
            // the caution tint in it.
            stats.contextUsedTokens = 160'000;
            stats.contextMaxTokens = 200'000;
            SessionInfo session;
            // Shown as "≈1h", as no reset time is given and 90 minutes are cut down to the whole
            // hour.
            session.remainingMinutes = 90;
            stats.session = session;
            layout->addWidget(new WorkerVitalCard(env.environment, worker,
                                                  WorkerVitalCard::Progress{0.6, QStringLiteral("Refactoring parser")},
                                                  stats));
            layout->addWidget(new RuntimeStatsCard(env.environment, worker, stats, RuntimeStatsCard::Style::card));
            layout->addWidget(new RuntimeStatsCard(env.environment, worker, stats, RuntimeStatsCard::Style::inlineRow));
            // Set before the ribbon is built and shown, so the image has the finished reveal and
            // not a moment in the middle of it.
            env.environment.setAnimationScale(0);
            auto* ribbon = new FleetPulseRibbon(
                env.environment,
                {FleetPulseSegment(5, QMColor::positive.resolve(), QStringLiteral("Running"), 1, false),
                 FleetPulseSegment(2, QMColor::caution.resolve(), QStringLiteral("Waiting"), 2, false),
                 FleetPulseSegment(1, QMColor::negative.resolve(), QStringLiteral("Failed"), 3, false)},
                {});
            layout->addWidget(ribbon);
            // The width is fixed and the height follows from the contents, so a card that grows
            // changes the size of the image as well.
            column.resize(420, column.sizeHint().height());
            column.show();
            expectMatchesGolden(renderAt(&column, dpr), QStringLiteral("worker-cards-%1@%2x")
                                                            .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                                            .arg(int(dpr)));
        }
    }
}

// Avatars of the four bodies (one drained) and a ribbon segment with three faces, drawn by the
// program's character views.
TEST(WorkerCards, CharacterGoldens)
{
    const QUuid supervisor = QUuid::fromString(QLatin1String("5e000000-0000-4000-8000-00000000000a"));
    // Characters appear under the two aura palettes, so the standard one is not drawn here.
    for (const QMPalette shown : {QMPalette::aura, QMPalette::auraDark}) {
        Env env;
        env.environment.setAnimationScale(0);
        const CharacterView::Factory factory(env.environment);
        env.environment.setCharacterFactory(&factory);
        // The same facts go to the environment, for the avatars, and to WorkerCharacter::init
        // further down, for the faces, so both work from the same supervisor machines.
        WorkerPlacementFacts facts;
        facts.supervisorMachineIDs.insert(supervisor);
        env.environment.setPlacementFacts(facts);
        PaletteGuard palette(shown, shown == QMPalette::auraDark);
        QWidget column;
        fillWithCanvas(column);
        auto* layout = new QVBoxLayout(&column);
        auto* avatars = new QHBoxLayout;
        // Takes the worker by value and replaces its whole metadata with one pair, so the worker
        // passed in is left as it was.
        const auto placed = [](Worker worker, const char* key, const char* value) {
            worker.metadata = StringMap{{QLatin1String(key), QLatin1String(value)}};
            return worker;
        };
        Worker phone = workerNamed(QStringLiteral("P"), QStringLiteral("shippingbox"), WorkerStatus::waitingApproval,
                                   "00000600-0000-4000-8000-000000000004");
        // Without metadata, a machine listed in the facts is what makes this worker a phone.
        phone.machineID = supervisor;
        // One worker for each placement: M has no metadata and gives mac, S has a docker backend
        // and gives sandbox, C has a remote backend with blanks to trim and gives cloud, and the
        // last is the phone. S is offline and so the drained one. All four ids begin with 00 00,
        // so their tints are the same and the bodies make the difference.
        const QList<Worker> workers{
            workerNamed(QStringLiteral("M"), QStringLiteral("sparkle"), WorkerStatus::working,
                        "00000000-0000-4000-8000-000000000001"),
            placed(workerNamed(QStringLiteral("S"), QStringLiteral("person.crop.circle"), WorkerStatus::offline,
                               "00000300-0000-4000-8000-000000000002"),
                   "backend", "docker:local"),
            placed(workerNamed(QStringLiteral("C"), QStringLiteral("sparkle"), WorkerStatus::error,
                               "00000500-0000-4000-8000-000000000003"),
                   "backend", " remote:cloud "),
            phone,
        };
        for (const Worker& worker : workers)
            avatars->addWidget(new AvatarView(env.environment, worker, AvatarView::Size::large, true, false,
                                              CharacterFit::snug));
        avatars->addStretch();
        layout->addLayout(avatars);
        QList<WorkerCharacter> faces;
        // The first three workers, as many as a segment shows at most.
        for (const Worker& worker : workers.mid(0, 3))
            faces.append(WorkerCharacter::init(worker, facts));
        auto* ribbon = new FleetPulseRibbon(
            env.environment, {FleetPulseSegment(3, QMColor::positive.resolve(), QStringLiteral("Running"), 1, false, faces)},
            {});
        // 86 is 80 + 6, the ribbon width at which FacesFromTheFactory expects all three faces; a
        // narrower one would leave some out of the image.
        ribbon->setFixedSize(86, 62);
        layout->addWidget(ribbon);
        column.resize(320, column.sizeHint().height());
        column.show();
        expectMatchesGolden(renderAt(&column), QStringLiteral("worker-characters-%1")
                                                   .arg(shown == QMPalette::auraDark ? QStringLiteral("aura-dark")
                                                                                     : QStringLiteral("aura")));
    }
}

} // namespace
} // namespace quillmar::ui::tests
