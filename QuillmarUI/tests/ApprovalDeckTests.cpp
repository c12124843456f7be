// The approval deck, the tray row and the batch bar.

#include "QuillmarUI/Approvals/ApprovalBatchBar.h"
#include "QuillmarUI/Approvals/ApprovalDeck.h"
#include "QuillmarUI/Approvals/ApprovalTrayRow.h"
#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "models/Approvals/ApprovalBatchCopy.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::expectAccessibleControls;
using quillmar::tests::expectIdle;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;
using Verdict = ApprovalDecision::Verdict;
using Semantic = QMHaptics::Semantic;

// The number becomes the last twelve digits of a fixed UUID, zero-padded in decimal, so idOf(7)
// ends in 000000000007. Ids are the same on each run, and for positive numbers their text order
// follows the numeric order, which the "smaller id" tie-break relies on.
QUuid idOf(int n)
{
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// All times are seconds relative to kNow. A negative expiresIn makes a request that has already
// expired, and a larger createdAgo makes an older one. With no title given it is "Request n", the
// text that the call logs in the deck tests are compared against.
ApprovalRequest requestOf(int n, RiskLevel risk, std::optional<double> expiresIn = std::nullopt,
                          double createdAgo = 0, QString title = {})
{
    ApprovalRequest request;
    request.id = idOf(n);
    // Worker ids start at 100, so a test that uses small request numbers never has a request and a
    // worker with the same id. deckWorker applies the same offset, so equal numbers give matching
    // workers.
    request.workerID = WorkerID(idOf(100 + n));
    request.title = title.isEmpty() ? QStringLiteral("Request %1").arg(n) : std::move(title);
    request.detail = QStringLiteral("npm run step-%1").arg(n);
    request.risk = risk;
    request.createdAt = kNow.addingSeconds(-createdAgo);
    if (expiresIn)
        request.expiresAt = kNow.addingSeconds(*expiresIn);
    return request;
}

// The default number matches the worker id of requestOf(1). Tests pass the result straight to a
// tray row, so the golden rows for requests 5 and 6 can use it with the default as well.
Worker deckWorker(const QString& name, int n = 1)
{
    Worker worker;
    worker.id = WorkerID(idOf(100 + n));
    worker.name = name;
    worker.status = WorkerStatus::waitingApproval;
    return worker;
}

// A host that records every call and, like a real one, drops a request once it is decided.
struct DeckHost {
    // The host's own list, separate from the deck's. A change here reaches the deck only through
    // setRequests.
    QList<ApprovalRequest> requests;
    QStringList calls;
    ApprovalDeck* deck = nullptr;
    // When true, a decision is logged but the request stays listed and setRequests is not called,
    // so a test can see what the deck does with a decided request that comes back after its hold.
    bool keepsDecided = false;

    // Passing false leaves onWhy or onPauseWorker unset. The lambdas capture this host by pointer,
    // so it must not be copied or moved afterwards and must be alive whenever one of them is
    // called.
    ApprovalDeck::Callbacks callbacks(bool why = true, bool pause = true)
    {
        ApprovalDeck::Callbacks c;
        // Logs title and verdict, such as "Request 1:approve", then hands the shortened list back
        // while the deck is still inside its decision call. The deck must therefore cope with
        // setRequests arriving before that callback returns. The deck pointer has to be set before
        // the first click.
        c.onDecision = [this](const ApprovalRequest& request, Verdict verdict) {
            calls.append(request.title + QStringLiteral(":") + rawValue(verdict));
            if (!keepsDecided) {
                requests.removeIf([&](const ApprovalRequest& r) { return r.id == request.id; });
                deck->setRequests(requests);
            }
        };
        if (why)
            c.onWhy = [this](const ApprovalRequest& request) { calls.append(request.title + QStringLiteral(":why")); };
        if (pause)
            c.onPauseWorker = [this](const ApprovalRequest& request) {
                calls.append(request.title + QStringLiteral(":pause"));
            };
        c.onOpenTray = [this] { calls.append(QStringLiteral("tray")); };
        // No worker is ever found, so the cards in these tests are built without one.
        c.workerFor = [](const ApprovalRequest&) { return std::optional<Worker>(); };
        return c;
    }
};

// A deck 460 wide in a shown window, on the environment's clock.
struct DeckFixture {
    // Members are destroyed in reverse order: the window goes first and takes the deck with it,
    // while the host its callbacks point to and the environment it was built with still exist.
    Env env;
    DeckHost host;
    QWidget window;
    // Not owned here. The layout makes it a child of the window, which deletes it.
    ApprovalDeck* deck;

    // A scale of 0 makes animations and the hold's release take no time, so most tests only need
    // to let the event loop run. Tests that check real durations pass 1.
    explicit DeckFixture(QList<ApprovalRequest> requests, double scale = 0)
    {
        env.environment.setAnimationScale(scale);
        // The copy must come before the move into the deck two lines down, or the host would start
        // with an empty list.
        host.requests = requests;
        auto* layout = new QVBoxLayout(&window);
        deck = new ApprovalDeck(env.environment, std::move(requests), host.callbacks());
        host.deck = deck;
        layout->addWidget(deck);
        // The stretch takes the spare height of the 900-point window. Without it the deck could be
        // given that space, and the check that an empty deck has height 0 would say nothing.
        layout->addStretch();
        window.resize(460, 900);
        window.show();
        // Lets the show and layout events run, so tests can read geometry straight after
        // construction.
        QCoreApplication::processEvents();
    }
};

// --- Deck

TEST(ApprovalDeck, LayoutByCount)
{
    struct Row {
        int count;
        const char* pending;
        int depth;
        const char* more;
        const char* moreLabel;
    };
    // The "more" figure counts the requests behind the card, so 5 pending gives ＋4, while the
    // drawn depth stops at 2 strips however many wait. Two pending is the singular case of the
    // spoken label.
    const Row rows[] = {
        {0, "", 0, "", ""},
        {1, "(1)", 0, "", ""},
        {2, "(2)", 1, "＋1", "1 more approval waiting"},
        {5, "(5)", 2, "＋4", "4 more approvals waiting"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        QList<ApprovalRequest> requests;
        for (int i = 0; i < row.count; ++i)
            requests.append(requestOf(i + 1, RiskLevel::caution, std::nullopt, 10.0 * i));
        DeckFixture f(requests);
        ApprovalDeck& deck = *f.deck;
        EXPECT_EQ(deck.pendingCount(), row.count);
        EXPECT_EQ(deck.underCardDepth(), row.depth);
        // With no card there is nothing further to measure, so the empty case ends here, before
        // the lines that dereference the card.
        if (row.count == 0) {
            EXPECT_FALSE(deck.content()->isVisible()) << "no header either";
            EXPECT_EQ(deck.card(), nullptr);
            EXPECT_EQ(deck.height(), 0);
            continue;
        }
        ASSERT_NE(deck.card(), nullptr);
        EXPECT_EQ(ApprovalDeck::kHeading, QStringLiteral("NEEDS APPROVAL"));
        EXPECT_EQ(deck.countText(), QString::fromUtf8(row.pending));
        EXPECT_EQ(deck.triageButton()->isVisible(), row.count > 1);
        EXPECT_EQ(deck.moreButton()->isVisible(), row.count > 1);
        // The 26 points below the card stay, with or without the more line.
        EXPECT_EQ(deck.cardStack()->height() - deck.card()->geometry().bottom() - 1, ApprovalDeck::kMoreBand);
        if (row.count > 1) {
            EXPECT_EQ(deck.moreText(), QString::fromUtf8(row.more));
            EXPECT_EQ(spoken(deck.moreButton()), QString::fromUtf8(row.moreLabel));
            EXPECT_EQ(spoken(deck.moreButton(), QAccessible::Description), QStringLiteral("Opens the approvals tray"));
            EXPECT_EQ(spoken(deck.triageButton()), QStringLiteral("Triage all approvals"));
        }
        // The strips as drawn: each band below the card is inset by 10 points per level.
        const QImage image = renderAt(deck.cardStack()).convertToFormat(QImage::Format_ARGB32);
        const int bottom = deck.card()->geometry().bottom();
        const int mid = image.width() / 2;
        // The first strip shows in the 8 points directly below the card and the second in the 8
        // after that, so offsets of 4 and 12 fall in the middle of each. Sampling at half the
        // width keeps clear of insets and corners.
        EXPECT_EQ(qAlpha(image.pixel(mid, bottom + 4)) > 0, row.depth >= 1);
        EXPECT_EQ(qAlpha(image.pixel(mid, bottom + 12)) > 0, row.depth >= 2);
        // Column 5 lies outside the first strip's inset of 10, so it must be transparent at every
        // depth.
        EXPECT_EQ(qAlpha(image.pixel(5, bottom + 4)), 0);
        if (row.depth >= 1) {
            // Column 22 is past the inset of 10 plus the corner radius of 8, so the rounding of
            // the strip cannot make this pixel empty.
            EXPECT_GT(qAlpha(image.pixel(14 + 8, bottom + 2)), 0);
        }
        if (row.depth >= 2) {
            // Column 15 is inside the first strip's inset but outside the second's 20. At 12
            // points down only the second strip could be there, so an empty pixel proves the
            // deeper inset.
            EXPECT_EQ(qAlpha(image.pixel(15, bottom + 12)), 0);
            EXPECT_GT(qAlpha(image.pixel(20 + 14, bottom + 11)), 0);
        }
    }
    const ApprovalDeck::Strip one = ApprovalDeck::strip(1);
    const ApprovalDeck::Strip two = ApprovalDeck::strip(2);
    // The array comparison sits in its own parentheses because the macro would otherwise split its
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::array{one.height, one.inset, one.radius, one.offset, one.opacity}),
              (std::array{8.0, 10.0, 8.0, 8.0, 0.8}));
    EXPECT_EQ((std::array{two.height, two.inset, two.radius, two.offset, two.opacity}),
              (std::array{16.0, 20.0, 12.0, 16.0, 0.6}));
    EXPECT_EQ(ApprovalDeck::moreLabel(3), QStringLiteral("3 more approvals waiting"));
}

TEST(ApprovalDeck, TopCardByUrgency)
{
    struct Row {
        const char* name;
        ApprovalRequest winner;
        ApprovalRequest loser;
    };
    // Each row isolates one step of the ordering: risk, then earlier expiry, then having an expiry
    // at all, then age, then id. Where possible the loser is better on the later steps. In the
    // first row it expires in 5 seconds and is 100 seconds older, and the critical request still
    // wins.
    const Row rows[] = {
        {"critical over caution", requestOf(1, RiskLevel::critical), requestOf(2, RiskLevel::caution, 5, 100)},
        {"earlier expiry", requestOf(3, RiskLevel::caution, 30), requestOf(1, RiskLevel::caution, 60, 100)},
        {"with over without expiry", requestOf(3, RiskLevel::safe, 600), requestOf(1, RiskLevel::safe, {}, 100)},
        {"older", requestOf(3, RiskLevel::safe, {}, 50), requestOf(1, RiskLevel::safe, {}, 10)},
        {"smaller id", requestOf(1, RiskLevel::safe), requestOf(2, RiskLevel::safe)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both input orders are tried, so a deck that simply took the first or last entry would
        // fail one of them.
        for (const bool winnerFirst : {true, false}) {
            DeckFixture f(winnerFirst ? QList{row.winner, row.loser} : QList{row.loser, row.winner});
            ASSERT_TRUE(f.deck->topRequest());
            EXPECT_EQ(f.deck->topRequest()->id, row.winner.id);
            EXPECT_EQ(f.deck->card()->request(), row.winner);
            EXPECT_EQ(f.deck->requests().first().id, (winnerFirst ? row.winner : row.loser).id)
                << "the host's list is never reordered";
        }
    }
}

TEST(ApprovalDeck, HoldKeepsTheDecidedCardThenMovesUp)
{
    // By urgency request 1 is on top: it is as risky as request 2 but expires 30 seconds sooner,
    // and request 3 is only safe.
    DeckFixture f({requestOf(1, RiskLevel::caution, 60), requestOf(2, RiskLevel::caution, 90),
                   requestOf(3, RiskLevel::safe)});
    ApprovalDeck& deck = *f.deck;
    // Kept to compare addresses later: a held card must be the same widget, not a new one built
    // for the same request.
    ApprovalCard* first = deck.card();
    QTest::mouseClick(first->approveButton(), Qt::LeftButton);
    EXPECT_EQ(f.host.calls, QStringList{QStringLiteral("Request 1:approve")});
    EXPECT_EQ(f.host.requests.size(), 2) << "the host dropped the decided request";
    // Held: the same card, decided, and the count unchanged.
    EXPECT_EQ(deck.card(), first);
    EXPECT_EQ(first->decided(), Verdict::approve);
    // The held request still counts although the host has dropped it: 2 listed plus 1 held gives
    // 3. After the arrival below it is 3 plus 1, and the release brings it back to 3.
    EXPECT_EQ(deck.countText(), QStringLiteral("(3)"));
    EXPECT_EQ(deck.moreText(), QStringLiteral("＋2"));
    // The generation goes up by one with each hold, so the unchanged value further down shows that
    // why and pause began none.
    EXPECT_EQ(deck.holdGeneration(), 1u);

    // A more urgent request arriving during the hold raises the counts only.
    f.host.requests.append(requestOf(4, RiskLevel::critical));
    // Request 4 is critical and would take the top at once if no card were held.
    deck.setRequests(f.host.requests);
    EXPECT_EQ(deck.card(), first);
    EXPECT_EQ(deck.countText(), QStringLiteral("(4)"));
    EXPECT_EQ(deck.moreText(), QStringLiteral("＋3"));

    // The release (0 s at the test's scale) moves the most urgent remaining request up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !deck.resolving(); }, 2000));
    ASSERT_NE(deck.card(), nullptr);
    EXPECT_EQ(deck.card()->request().id, idOf(4));
    EXPECT_EQ(deck.countText(), QStringLiteral("(3)"));
    EXPECT_FALSE(deck.card()->decided());

    // Why and pause start no hold.
    deck.card()->whyButton()->click();
    deck.card()->pauseButton()->click();
    // The first entry, the approval from above, is skipped. Both calls name request 4, so the new
    // card's buttons act on its own request and not on the one decided before.
    EXPECT_EQ(f.host.calls.mid(1), (QStringList{QStringLiteral("Request 4:why"), QStringLiteral("Request 4:pause")}));
    EXPECT_FALSE(deck.resolving());
    EXPECT_EQ(deck.holdGeneration(), 1u);
    EXPECT_EQ(deck.pendingReleases(), 0);

    // Deciding the last ones empties the deck.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(deck.card(), nullptr);
        // Requests 4, 2 and 3 go in that order of urgency. Each hold must end before the next
        // click, because until then card() still returns the card just decided.
        deck.card()->rejectButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !deck.resolving(); }, 2000));
    }
    EXPECT_EQ(deck.card(), nullptr);
    EXPECT_FALSE(deck.content()->isVisible());
    expectIdle(&deck);
}

TEST(ApprovalDeck, RealHoldAndItsRestart)
{
    // Scale 1 gives the hold its real length, so the time it takes can be measured.
    DeckFixture f({requestOf(1, RiskLevel::caution), requestOf(2, RiskLevel::safe)}, 1);
    ApprovalDeck& deck = *f.deck;
    QElapsedTimer clock;
    clock.start();
    deck.card()->rejectButton()->click();
    // Copied out, because resolving() becomes empty when the hold ends and the request is needed
    // again for the restart.
    const ApprovalRequest held = *deck.resolving();
    QTest::qWait(300);
    // A second hold-starting action on the held card restarts the wait; the first release is stale.
    const qint64 restarted = clock.elapsed();
    deck.beginHold(held);
    // Restarting does not cancel the first release, so two are outstanding. The older one must do
    // nothing when it fires, since the hold now belongs to the newer generation.
    EXPECT_EQ(deck.pendingReleases(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !deck.resolving(); }, 10000));
    // Measured from the restart and not from the click. If the first release ended the hold, it
    // would do so about 300 ms sooner by this clock. Only a lower bound is checked, as a busy
    // machine can always be later.
    EXPECT_GE(clock.elapsed() - restarted, 650);
    EXPECT_EQ(deck.card()->request().id, idOf(2));
    f.window.hide();
    expectIdle(&deck);
}

TEST(ApprovalDeck, CardIdentityFollowsTheRequest)
{
    DeckFixture f({requestOf(1, RiskLevel::caution), requestOf(2, RiskLevel::safe)});
    // The decision is now logged without touching the list, so request 1 stays in it and, being
    // the riskier of the two, is again the top request once the hold is over.
    f.host.keepsDecided = true;
    ApprovalDeck& deck = *f.deck;
    ApprovalCard* first = deck.card();
    first->approveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !deck.resolving(); }, 2000));
    // Still listed after its hold: back on top with its card as it was.
    EXPECT_EQ(deck.card(), first);
    EXPECT_EQ(first->decided(), Verdict::approve);

    // The same id asking something else gets a new card.
    ApprovalRequest changed = requestOf(1, RiskLevel::caution);
    // Only the detail differs from the original; id, title, risk and times are equal. A card
    // matched by id alone would go on showing the old command, already marked as approved.
    changed.detail = QStringLiteral("rm -rf /");
    deck.setRequests({changed, requestOf(2, RiskLevel::safe)});
    ASSERT_NE(deck.card(), first);
    EXPECT_EQ(deck.card()->request().detail, QStringLiteral("rm -rf /"));
    EXPECT_FALSE(deck.card()->decided());

    // Equal ids count once; a hidden deck holds nothing and runs nothing.
    deck.setRequests({requestOf(7, RiskLevel::safe), requestOf(7, RiskLevel::safe)});
    // Two entries with the same id leave one pending and none behind it, which also keeps the
    // triage button hidden.
    EXPECT_EQ(deck.pendingCount(), 1);
    EXPECT_EQ(deck.behindCount(), 0);
    EXPECT_FALSE(deck.triageButton()->isVisible());
    f.window.hide();
    // The top request still exists while hidden, but a hold asked for now is refused. Otherwise a
    // release would be left pending on a deck that nobody sees.
    deck.beginHold(*deck.topRequest());
    EXPECT_FALSE(deck.resolving());
    expectIdle(&deck);
}

TEST(ApprovalDeck, HideEndsAHoldAtOnce)
{
    // At scale 1 the hold is still waiting when the window is hidden. Nothing runs the event loop
    // between the hide and the checks, so the hold has to end within the hide itself.
    DeckFixture f({requestOf(1, RiskLevel::caution), requestOf(2, RiskLevel::safe)}, 1);
    f.deck->card()->approveButton()->click();
    ASSERT_TRUE(f.deck->resolving());
    f.window.hide();
    EXPECT_FALSE(f.deck->resolving());
    EXPECT_EQ(f.deck->topRequest()->id, idOf(2));
    expectIdle(f.deck);
}

TEST(ApprovalDeck, TriageAndMoreLineOpenTheTray)
{
    DeckFixture f({requestOf(1, RiskLevel::caution), requestOf(2, RiskLevel::safe)});
    ApprovalDeck& deck = *f.deck;
    expectAccessibleControls(&deck);
    QTest::mouseClick(deck.triageButton(), Qt::LeftButton);
    // Kept as the reference: if the last haptic still equals it after two more activations,
    // neither of them played one.
    const auto first = f.env.environment.lastHaptic(Semantic::switchEvent);
    ASSERT_TRUE(first);
    // Within 2 s the haptic is dropped, never the call.
    f.env.clock.advanceSeconds(1);
    // The whole band under the card takes the click, its empty leading part too.
    QTest::mouseClick(deck.moreButton(), Qt::LeftButton, {}, QPoint(20, ApprovalDeck::kMoreBand / 2));
    deck.triageButton()->setFocus();
    QTest::keyClick(deck.triageButton(), Qt::Key_Space);
    // Three copies of the same entry, for the click on triage, the click in the band and the Space
    // key. Dropping the haptic must not drop the call.
    EXPECT_EQ(f.host.calls, QStringList(3, QStringLiteral("tray")));
    EXPECT_EQ(f.env.environment.lastHaptic(Semantic::switchEvent), first);
    EXPECT_FALSE(deck.resolving()) << "opening the tray holds nothing";
}

TEST(ApprovalDeck, ReduceMotionFadesOnly)
{
    for (const bool reduce : {false, true}) {
        // The deck starts empty, so the first setRequests below is an entrance. The reduce-motion
        // setting is changed after construction and must be read when the transition starts.
        DeckFixture f({}, 1);
        f.env.environment.setReduceMotion(reduce);
        ApprovalDeck& deck = *f.deck;
        deck.setRequests({requestOf(1, RiskLevel::safe)});
        QVariantAnimation* entrance = deck.deckTransition();
        ASSERT_EQ(entrance->state(), QAbstractAnimation::Running);
        const QMAnimation expected = reduce ? QMMotion::reduced() : QMMotion::settle();
        EXPECT_EQ(entrance->duration(), f.env.environment.milliseconds(expected));
        EXPECT_EQ(entrance->easingCurve(), expected.easing);
        // The opacity effect is expected with and without reduced motion; the setting changes the
        // animation's duration and easing, not whether the content fades.
        EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(deck.content()->graphicsEffect()), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return entrance->state() != QAbstractAnimation::Running; }, 5000));
        EXPECT_EQ(deck.content()->graphicsEffect(), nullptr) << "no effect left once the fade ends";
        // The departure fades too; a hide finishes it.
        deck.setRequests({});
        // The departure runs on the same animation object as the entrance, so the pointer taken
        // above serves for both.
        EXPECT_EQ(entrance->state(), QAbstractAnimation::Running);
        EXPECT_TRUE(deck.content()->isVisible()) << "the last card stays while it fades";
        // Hiding in the middle of the departure must take it to its end state, with the content
        // hidden and the card removed, and not leave a half-faded card for the next show.
        f.window.hide();
        EXPECT_TRUE(deck.content()->isHidden());
        EXPECT_EQ(deck.card(), nullptr);
        expectIdle(&deck);
    }
}

// --- Tray row

TEST(ApprovalTrayRow, RunsAndHints)
{
    struct Row {
        qint64 repeat;
        std::optional<QString> badge;
        const char* label;
        const char* collapsed;
        const char* expanded;
    };
    // Repeats of -1, 0 and 1 all count as a single request, with no badge and no "repeated" text.
    // From 2 on the badge appears and the hints speak of a run.
    const Row rows[] = {
        {-1, std::nullopt, "Delete build folder, caution risk", "Opens this request", "Collapses this request"},
        {0, std::nullopt, "Delete build folder, caution risk", "Opens this request", "Collapses this request"},
        {1, std::nullopt, "Delete build folder, caution risk", "Opens this request", "Collapses this request"},
        {2, QStringLiteral("×2"), "Delete build folder, caution risk, repeated 2 times", "Lists the repeats",
         "Collapses this run"},
    };
    Env env;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.repeat);
        ApprovalTrayRow tray(env.environment, requestOf(1, RiskLevel::caution, {}, 0, QStringLiteral("Delete build folder")),
                             std::nullopt, false, row.repeat, std::nullopt, {});
        EXPECT_EQ(ApprovalTrayRow::badgeText(row.repeat), row.badge);
        EXPECT_EQ(spoken(&tray), QString::fromUtf8(row.label));
        EXPECT_EQ(spoken(&tray, QAccessible::Description), QString::fromUtf8(row.collapsed));
        tray.setExpanded(true);
        EXPECT_EQ(spoken(&tray, QAccessible::Description), QString::fromUtf8(row.expanded));
    }
    // The Part's example, with a worker: the name comes last, controls flattened.
    ApprovalRequest request = requestOf(1, RiskLevel::caution, {}, 0, QStringLiteral("Delete build\nfolder"));
    ApprovalTrayRow scout(env.environment, request, deckWorker(QStringLiteral("Scout")), false, 3,
                          QStringLiteral("2"), {});
    // The spoken order is position, title, risk, repeats, worker. The line break in the title is
    // read as a space.
    EXPECT_EQ(spoken(&scout), QStringLiteral("2, Delete build folder, caution risk, repeated 3 times, Scout"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&scout)->role(), QAccessible::Button);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&scout)->childCount(), 0) << "badge, chip and avatar are not read";
}

TEST(ApprovalTrayRow, MarksExpansionAndTitle)
{
    Env env;
    env.environment.setAnimationScale(0);
    // With 200 filler characters the title cannot fit a row 360 wide, so it has to be shortened.
    // Its distinct first and last words show where the cut was made.
    QString title = QStringLiteral("Start ") + QString(200, u'x') + QStringLiteral(" end");
    ApprovalTrayRow bare(env.environment, requestOf(1, RiskLevel::critical, 60, 0, title), std::nullopt, false, 1,
                         std::nullopt, {});
    bare.resize(360, bare.sizeHint().height());
    bare.show();
    EXPECT_EQ(bare.avatar(), nullptr);
    ASSERT_NE(bare.handMark(), nullptr);
    // The hand on a faint disc of the risk colour.
    const QImage mark = renderAt(bare.handMark()).convertToFormat(QImage::Format_ARGB32);
    // Two points in from the left edge at half height, the sample lies on the disc and beside the
    // hand.
    const QColor disc = mark.pixelColor(2, ApprovalTrayRow::kMarkSide / 2);
    EXPECT_NEAR(disc.alphaF(), 0.18, 0.05);
    // An opacity of 0.18 is about 46 of 255. A colour premultiplied at that alpha and divided back
    // can be off by nearly 3 from rounding alone, hence the tolerance.
    EXPECT_NEAR(disc.red(), QMColor::critical.resolve().red(), 3);
    EXPECT_GE(bare.height(), ApprovalTrayRow::kMinimumHeight);
    // A long title stays on one line, cut in the middle.
    const QString shown = bare.shownTitle();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Start")) && shown.endsWith(QStringLiteral("end"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_TRUE(bare.riskLine()->isVisible());
    EXPECT_EQ(bare.riskChip()->risk(), RiskLevel::critical);
    EXPECT_EQ(bare.chevronAngle(), 0);

    bare.setExpanded(true);
    EXPECT_FALSE(bare.riskLine()->isVisible());
    // The request does expire, in 60 seconds, but an expanded row shows no countdown.
    EXPECT_FALSE(bare.shownCountdown());
    // At scale 0 the chevron is at its end angle as soon as setExpanded returns.
    EXPECT_EQ(bare.chevronAngle(), 90);
    EXPECT_EQ(bare.shownTitle(), shown);
    expectIdle(&bare);

    ApprovalTrayRow withWorker(env.environment, requestOf(1, RiskLevel::safe), deckWorker(QStringLiteral("Ada")),
                               true, 1, std::nullopt, {});
    ASSERT_NE(withWorker.avatar(), nullptr);
    EXPECT_EQ(withWorker.handMark(), nullptr);
    EXPECT_FALSE(withWorker.avatar()->drawsRing());
    EXPECT_EQ(withWorker.chevronAngle(), 90);

    // The chevron turns with the standard ease-out, or the shared reduced animation.
    env.environment.setAnimationScale(1);
    for (const bool reduce : {false, true}) {
        env.environment.setReduceMotion(reduce);
        // The row is expanded at this point, so the two passes turn the chevron once each way.
        bare.setExpanded(!bare.isExpanded());
        const QMAnimation expected = reduce ? QMMotion::reduced() : QMMotion::standard();
        EXPECT_EQ(bare.chevronAnimation()->duration(), env.environment.milliseconds(expected));
        EXPECT_EQ(bare.chevronAnimation()->easingCurve(), expected.easing);
    }
    // The last turn may still be running at scale 1, so the row is hidden before it is checked for
    // being idle.
    bare.hide();
    expectIdle(&bare);
}

TEST(ApprovalTrayRow, Countdown)
{
    struct Row {
        double remaining;
        const char* text;
        const char* symbol;
        const QMColorToken* colour;
    };
    // The text rounds up to whole seconds, so 75.2 becomes 76 and reads 1:16, and 0.3 still reads
    // 0:01. The colour uses the unrounded time: 29.5 and 30 both read 0:30, but only the first is
    // under 30 and takes the danger colour. Minutes do not roll over into hours. From 0 down it is
    // expired, with its own symbol.
    const Row rows[] = {
        {29.5, "0:30", "hourglass", &QMColor::danger},
        {30, "0:30", "hourglass", &QMColor::inkSecondary},
        {75.2, "1:16", "hourglass", &QMColor::inkSecondary},
        {7200, "120:00", "hourglass", &QMColor::inkSecondary},
        {0.3, "0:01", "hourglass", &QMColor::danger},
        {0, "Expired", "xmark.shield.fill", &QMColor::danger},
        {-90, "Expired", "xmark.shield.fill", &QMColor::danger},
    };
    Env env;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ApprovalTrayRow tray(env.environment, requestOf(1, RiskLevel::safe, row.remaining), std::nullopt, false, 1,
                             std::nullopt, {});
        const auto shown = tray.shownCountdown();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text, QString::fromUtf8(row.text));
        EXPECT_EQ(shown->symbol, QString::fromUtf8(row.symbol));
        EXPECT_EQ(tray.countdownColour(), row.colour->resolve());
    }
    // It ticks only while shown, collapsed and with an expiry, and reads the clock each time.
    ApprovalTrayRow tray(env.environment, requestOf(1, RiskLevel::safe, 31), std::nullopt, false, 1, std::nullopt, {});
    EXPECT_FALSE(tray.countdownTimer()->isActive());
    tray.show();
    EXPECT_TRUE(tray.countdownTimer()->isActive());
    EXPECT_EQ(tray.countdownTimer()->interval(), 1000);
    EXPECT_EQ(tray.countdownColour(), QMColor::inkSecondary.resolve());
    env.clock.advanceSeconds(2);
    // 31 seconds less 2 leaves 29. No timer tick has run since the clock moved, so the text and
    // the colour must come from the clock at the moment of the call.
    EXPECT_EQ(tray.shownCountdown()->text, QStringLiteral("0:29"));
    EXPECT_EQ(tray.countdownColour(), QMColor::danger.resolve());
    env.clock.advanceSeconds(60);
    EXPECT_EQ(tray.shownCountdown()->text, QStringLiteral("Expired"));
    EXPECT_TRUE(tray.countdownTimer()->isActive()) << "keeps showing Expired until the caller removes it";
    // Expanding hides the countdown and so stops the timer; collapsing starts it again, even
    // though the request has expired by now.
    tray.setExpanded(true);
    EXPECT_FALSE(tray.countdownTimer()->isActive());
    tray.setExpanded(false);
    EXPECT_TRUE(tray.countdownTimer()->isActive());
    tray.hide();
    expectIdle(&tray);

    ApprovalTrayRow lasting(env.environment, requestOf(1, RiskLevel::safe), std::nullopt, false, 1, std::nullopt, {});
    lasting.show();
    EXPECT_FALSE(lasting.shownCountdown());
    EXPECT_TRUE(lasting.riskLine()->isVisible()) << "the chip alone";
    expectIdle(&lasting);
}

TEST(ApprovalTrayRow, TapAnywhereOnce)
{
    Env env;
    int taps = 0;
    ApprovalTrayRow tray(env.environment, requestOf(1, RiskLevel::caution), std::nullopt, false, 1,
                         QStringLiteral("1"), [&] { ++taps; });
    tray.resize(420, tray.sizeHint().height());
    tray.show();
    // The empty space before the chevron, the chip, the padding.
    for (const QPoint point : {QPoint(tray.width() - 40, tray.height() / 2), tray.riskChip()->geometry().center(),
                               QPoint(2, 2)}) {
        QTest::mouseClick(&tray, Qt::LeftButton, {}, point);
    }
    // Three clicks give exactly three taps, so no part of the row ignores a click or reports it
    // twice.
    EXPECT_EQ(taps, 3);
    tray.setFocus();
    QTest::keyClick(&tray, Qt::Key_Space);
    EXPECT_EQ(taps, 4);
    expectAccessibleControls(&tray);
}

// --- Batch bar

ApprovalTriage::BatchPlan examplePlan()
{
    // All five requests are safe, but the fourth expired 5 seconds before kNow and the fifth
    // requires biometrics. That leaves 3 eligible and 2 held back, the figures used in the labels
    // below.
    QList<ApprovalRequest> requests = {requestOf(1, RiskLevel::safe), requestOf(2, RiskLevel::safe),
                                       requestOf(3, RiskLevel::safe), requestOf(4, RiskLevel::safe, -5)};
    ApprovalRequest faceID = requestOf(5, RiskLevel::safe);
    faceID.requiresBiometrics = true;
    requests.append(faceID);
    return ApprovalTriage::batchPlan(requests, kNow);
}

TEST(ApprovalBatchBar, States)
{
    using State = ApprovalBatchBar::State;
    const ApprovalTriage::BatchPlan example = examplePlan();
    ASSERT_EQ(example.eligible.size(), 3);
    // Keeps the held-back requests while leaving none to approve, which must look like "nothing
    // safe" and still explain what was held back.
    ApprovalTriage::BatchPlan heldOnly = example;
    heldOnly.eligible.clear();
    struct Row {
        const char* name;
        ApprovalTriage::BatchPlan plan;
        std::optional<QString> progress;
        State state;
        const char* symbol;
        const QMColorToken* colour;
        const char* first;
        double opacity;
        bool acts;
    };
    // The first argument is the number already finished, so 1 of 3 reads "Approving 2 of 3…".
    const QString progress = ApprovalBatchCopy::progress(1, 3);
    // The rows store pointers to colour tokens, and inkTertiary() is a call that returns one, so
    // the token is kept in a local that lives as long as the rows.
    const QMColorToken tertiary = QMColor::inkTertiary();
    // Progress takes precedence over the plan: the last row has nothing eligible and still counts
    // as working, at full opacity. Only the ready state can be activated.
    const Row rows[] = {
        {"ready", example, std::nullopt, State::ready, "checkmark.circle", &QMColor::success, "Approve 3 safe", 1, true},
        {"nothing safe", {}, std::nullopt, State::nothingSafe, "checkmark.circle", &tertiary,
         "Nothing safe to batch", 0.7, false},
        {"held back only", heldOnly, std::nullopt, State::nothingSafe, "checkmark.circle", &tertiary,
         "Nothing safe to batch", 0.7, false},
        {"working", example, progress, State::working, "hourglass", &QMColor::success, "Approving 2 of 3…", 1, false},
        {"working, none eligible", {}, progress, State::working, "hourglass", &QMColor::success, "Approving 2 of 3…",
         1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new environment for each row, so the haptic played by the ready bar cannot be mistaken
        // for one from a later row.
        Env env;
        int approvals = 0;
        ApprovalBatchBar bar(env.environment, row.plan, ApprovalBatchCopy::everyPendingScope, row.progress,
                             [&] { ++approvals; });
        bar.resize(420, bar.heightForWidth(420));
        bar.show();
        EXPECT_EQ(bar.state(), row.state);
        EXPECT_EQ(bar.symbol(), QString::fromUtf8(row.symbol));
        EXPECT_EQ(bar.symbolColour(), row.colour->resolve());
        EXPECT_EQ(bar.firstLine(), QString::fromUtf8(row.first));
        EXPECT_EQ(bar.showsPill(), row.acts);
        EXPECT_DOUBLE_EQ(bar.opacity(), row.opacity);
        EXPECT_EQ(bar.heldBackLine(), row.plan.heldBackSummary()) << "shown in every state";
        EXPECT_GE(bar.height(), ApprovalBatchBar::kMinimumHeight);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&bar);
        // A bar that cannot act is announced as plain text, with no hint and no keyboard focus, so
        // assistive technology does not offer a button that does nothing.
        EXPECT_EQ(accessible->role(), row.acts ? QAccessible::Button : QAccessible::StaticText);
        EXPECT_EQ(spoken(&bar, QAccessible::Description), row.acts ? ApprovalBatchBar::kHint : QString());
        EXPECT_EQ(bar.focusPolicy() == Qt::StrongFocus, row.acts);
        // The click lands in the bottom right corner, so the whole bar and not just its pill has
        // to react when it is ready.
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() - 2, bar.height() - 2));
        EXPECT_EQ(approvals, row.acts ? 1 : 0);
        EXPECT_EQ(env.played(Semantic::warning), row.acts);
        if (row.progress) {
            // While working, the progress text is the entire label; scope and held-back line are
            // left out of it although the latter stays visible.
            EXPECT_EQ(spoken(&bar), *row.progress);
        }
    }
}

TEST(ApprovalBatchBar, LabelsAndHostChanges)
{
    Env env;
    env.environment.setAnimationScale(0);
    int approvals = 0;
    ApprovalBatchBar bar(env.environment, examplePlan(), ApprovalBatchCopy::everyPendingScope, std::nullopt,
                         [&] { ++approvals; });
    EXPECT_EQ(spoken(&bar), QStringLiteral("Approve 3 safe. Across every pending approval. 2 held back: 1 needs the "
                                           "phone, 1 has expired"));
    // The empty plan has nothing held back either, so that part disappears from the label. The
    // line break in the new scope is read as a space.
    bar.setPlan({});
    bar.setScope(QStringLiteral("In the session Build\nnow"));
    EXPECT_EQ(spoken(&bar), QStringLiteral("Nothing safe to batch. In the session Build now"));
    EXPECT_DOUBLE_EQ(bar.opacity(), 0.7);
    bar.setProgress(ApprovalBatchCopy::progress(0, 5));
    EXPECT_EQ(spoken(&bar), QStringLiteral("Approving 1 of 5…"));
    EXPECT_DOUBLE_EQ(bar.opacity(), 1.0) << "working is never dimmed";
    bar.setProgress(std::nullopt);
    bar.setPlan(examplePlan());
    EXPECT_EQ(bar.state(), ApprovalBatchBar::State::ready);

    // Two taps before the host reacts: two calls, the second haptic dropped within 2 s.
    bar.resize(420, bar.heightForWidth(420));
    bar.show();
    QTest::mouseClick(&bar, Qt::LeftButton);
    const auto first = env.environment.lastHaptic(Semantic::warning);
    env.clock.advanceSeconds(1.5);
    bar.setFocus();
    QTest::keyClick(&bar, Qt::Key_Space);
    // The bar does not lock itself after a tap. It leaves the ready state only when the host sets
    // progress or a new plan, so a host must expect a second call before then.
    EXPECT_EQ(approvals, 2);
    EXPECT_EQ(env.environment.lastHaptic(Semantic::warning), first);
    expectIdle(&bar);
}

// --- Goldens

TEST(ApprovalDeck, Goldens)
{
    for (const bool dark : {false, true}) {
        Env env;
        // With scale 0 no widget is caught part-way through an animation, so the image is the same
        // each time.
        env.environment.setAnimationScale(0);
        PaletteGuard palette(QMPalette::standard, dark);
        QWidget column;
        fillWithCanvas(column);
        auto* layout = new QVBoxLayout(&column);
        DeckHost host;
        host.requests = {requestOf(1, RiskLevel::caution, 75, 0, QStringLiteral("Push to main")),
                         requestOf(2, RiskLevel::safe, {}, 30, QStringLiteral("Run the tests")),
                         requestOf(3, RiskLevel::safe, {}, 60, QStringLiteral("Read the logs"))};
        host.deck = new ApprovalDeck(env.environment, host.requests, host.callbacks(false, false));
        layout->addWidget(host.deck);
        ApprovalRequest expiring = requestOf(4, RiskLevel::critical, 20, 0, QStringLiteral("Delete build folder"));
        // With 20 seconds left the countdown is below the 30-second limit, so the golden includes
        // the danger colour, along with a repeat badge.
        layout->addWidget(new ApprovalTrayRow(env.environment, expiring, std::nullopt, false, 3, QStringLiteral("1"), {}));
        layout->addWidget(new ApprovalTrayRow(env.environment, requestOf(5, RiskLevel::caution, 90), 
                                              deckWorker(QStringLiteral("Scout")), false, 1, QStringLiteral("2"), {}));
        layout->addWidget(new ApprovalTrayRow(env.environment, requestOf(6, RiskLevel::safe, 90),
                                              deckWorker(QStringLiteral("Ada")), true, 2, std::nullopt, {}));
        // This bar and the next two show the ready, nothing-safe and working states one below the
        // other.
        layout->addWidget(new ApprovalBatchBar(env.environment, examplePlan(), ApprovalBatchCopy::everyPendingScope,
                                               std::nullopt, {}));
        layout->addWidget(new ApprovalBatchBar(env.environment, {}, ApprovalBatchCopy::everyPendingScope, std::nullopt,
                                               {}));
        layout->addWidget(new ApprovalBatchBar(env.environment, examplePlan(), ApprovalBatchCopy::everyPendingScope,
                                               ApprovalBatchCopy::progress(1, 3), {}));
        column.resize(460, column.sizeHint().height());
        column.show();
        // Each palette is compared with its own image, approval-deck-light or approval-deck-dark.
        expectMatchesGolden(renderAt(&column),
                            QStringLiteral("approval-deck-%1").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

} // namespace
} // namespace quillmar::ui::tests
