// The terminal surface card over scripted answers of the terminal server (which cannot run
// here): the summary line, status area and footer for the reports that matter, the rows of
// each state on both kinds of card, reading only on Refresh and (this computer, once read) on a
// pane change, busy controls, failures, closing an orphan after the confirmation, and the
// terminal sheet of a host row. Then the card over a composed runtime, whose hub reaches the
// runtime's own terminal service.

#include "QuillmarCompanion/Views/Runtimes/CorrandelSurfaceCard.h"
#include "QuillmarCompanion/Views/Runtimes/CorrandelTerminalSheet.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "RuntimesFixture.h"
#include "ScriptedPanes.h"
#include "ViewHarness.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using corrandel::CorrandelSurfaceState;
using corrandel::HostOrphanRow;
using corrandel::HostSurfaceReport;
using corrandel::HostSurfaceRow;
using quillmar::tests::waitUntil;
using runtime::CorrandelSurfaceTarget;

const WorkerID kOrphanWorker = WorkerID(QUuid::fromString(u"abcdef12-3456-4789-8abc-def012345678"_s));

VerifiedRuntimeHost hostNamed(const QString& name)
{
    VerifiedRuntimeHost host;
    host.address = u"10.0.0.7"_s;
    host.user = u"dev"_s;
    host.manifest.host = name;
    host.manifest.capabilities = {u"terminal"_s, u"corrandel"_s};
    host.ok = true;
    return host;
}

HostSurfaceRow rowOf(const QString& name, CorrandelSurfaceState state, std::optional<QString> path = std::nullopt)
{
    return {corrandel::HostWorkerSubject{WorkerID::random(), name, u"claude"_s, std::move(path), u"shim.js"_s, u"main"_s},
            std::move(state)};
}

HostOrphanRow orphanOf(const QString& pane, std::optional<QString> cwd = std::nullopt)
{
    return {kOrphanWorker, u"main"_s, pane, std::move(cwd)};
}

struct SurfaceCardTest : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(clock);
    ScriptedPanes panes;

    std::unique_ptr<CorrandelSurfaceCard> cardFor(CorrandelSurfaceTarget target)
    {
        auto card = std::make_unique<CorrandelSurfaceCard>(panes, *environment, std::move(target));
        card->resize(640, 480);
        card->show();
        settle(*card);
        return card;
    }
    // Presses Refresh and waits for the read to end.
    static void read(CorrandelSurfaceCard& card)
    {
        QSignalSpy ended(&card, &CorrandelSurfaceCard::readEnded);
        card.refreshButton()->click();
        ASSERT_TRUE(!ended.isEmpty() || ended.wait(2000));
        settle(card);
    }
};

TEST_F(SurfaceCardTest, beforeTheFirstReadOnlyThePromptShowsAndAPaneChangeReadsNothing)
{
    const auto card = cardFor(CorrandelSurfaceTarget::thisComputer());
    EXPECT_EQ(card->summaryLine(), u"This computer"_s);
    EXPECT_EQ(card->statusTexts(), QStringList{u"Read this machine's terminal surface to see which workers have one."_s});
    EXPECT_FALSE(card->warningLabel()->isVisible());
    panes.bumpRevision();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panes.calls.isEmpty());

    // Once a report is shown, a pane change reads again.
    panes.reports = {HostSurfaceReport{}};
    read(*card);
    EXPECT_EQ(card->summaryLine(), u"This computer \u00B7 no workers"_s);
    EXPECT_EQ(card->statusTexts(), QStringList{u"No terminals are running in corrandel on this computer."_s});
    EXPECT_FALSE(card->warningLabel()->isVisible());
    QSignalSpy ended(card.get(), &CorrandelSurfaceCard::readEnded);
    panes.bumpRevision();
    ASSERT_TRUE(!ended.isEmpty() || ended.wait(2000));
    EXPECT_EQ(panes.calls, (QStringList{u"read local"_s, u"read local"_s}));
}

TEST_F(SurfaceCardTest, theSummaryStatusAndWarningFollowTheReport)
{
    struct Case {
        const char* what;
        HostSurfaceReport report;
        QString summary;
        QStringList status;
        bool warning;
    };
    const QList<Case> cases{
        {"one orphan, no rows",
         {{}, {orphanOf(u"p7"_s)}, 0},
         u"This computer \u00B7 0 of 0 attached"_s,
         {u"No terminals are running in corrandel on this computer."_s,
          u"1 pane claiming workers Quillmar doesn't list here \u2014 left running."_s, u"p7 \u00B7 ABCDEF12"_s,
          u"corrandel --session quillmar"_s},
         true},
        {"two orphans, one with a folder and one with an empty one",
         {{}, {orphanOf(u"p1"_s, u"/srv/a"_s), orphanOf(u"p2"_s, u""_s)}, 0},
         u"This computer \u00B7 0 of 0 attached"_s,
         {u"No terminals are running in corrandel on this computer."_s,
          u"2 panes claiming workers Quillmar doesn't list here \u2014 left running."_s, u"p1 \u00B7 ABCDEF12"_s,
          u"/srv/a"_s, u"p2 \u00B7 ABCDEF12"_s, u"corrandel --session quillmar"_s},
         true},
        {"all attached, one foreign pane",
         {{rowOf(u"alpha"_s, CorrandelSurfaceState::attached(u"a1"_s)),
           rowOf(u"bravo"_s, CorrandelSurfaceState::attached(u"b1"_s))},
          {},
          1},
         u"This computer \u00B7 2 of 2 attached"_s,
         {u"alpha"_s, u"bravo"_s, u"1 other pane on this host belong to whoever is using it \u2014 untouched."_s},
         false},
        {"a stale row, two foreign panes",
         {{rowOf(u"alpha"_s, CorrandelSurfaceState::stale(u"a1"_s))}, {}, 2},
         u"This computer \u00B7 0 of 1 attached"_s,
         {u"alpha"_s, u"2 other panes on this host belong to whoever is using it \u2014 untouched."_s},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panes.reports = {c.report};
        const auto card = cardFor(CorrandelSurfaceTarget::thisComputer());
        read(*card);
        EXPECT_EQ(card->summaryLine(), c.summary);
        EXPECT_EQ(card->statusTexts(), c.status);
        EXPECT_EQ(card->warningLabel()->isVisible(), c.warning);
    }
}

TEST_F(SurfaceCardTest, rowsShowTheirStateAndOnlyHostRowsWithAPaneOfferTheTerminal)
{
    const HostSurfaceReport report{{rowOf(u"alpha"_s, CorrandelSurfaceState::attached(u"a1"_s), u"/work/alpha"_s),
                                    rowOf(u"bravo"_s, CorrandelSurfaceState::stale(u"b1"_s), u""_s),
                                    rowOf(u"charlie"_s, CorrandelSurfaceState::unobserved(u"c1"_s)),
                                    rowOf(u"delta"_s, CorrandelSurfaceState::absent())},
                                   {},
                                   0};
    struct Look {
        QColor dot;
        QString label;
        QColor labelColour;
    };
    const QList<Look> looks{
        {ui::QMColor::positive.resolve(), u"terminal attached"_s, ui::QMColor::inkSecondary.resolve()},
        {ui::QMColor::attention.resolve(), u"surface idle \u2014 no process"_s, ui::QMColor::attention.resolve()},
        {ui::QMColor::mutedFaint.resolve(), u"surface unreadable"_s, ui::QMColor::inkTertiary().resolve()},
        {ui::QMColor::idle.resolve(), u"no terminal surface"_s, ui::QMColor::inkTertiary().resolve()},
    };
    panes.reports = {report};
    const auto host = cardFor(CorrandelSurfaceTarget::onHost(hostNamed(u"box-1"_s)));
    read(*host);
    EXPECT_EQ(panes.calls, QStringList{u"read host box-1"_s});
    EXPECT_EQ(host->summaryLine(), u"box-1 \u00B7 1 of 4 attached"_s);
    const QList<CorrandelWorkerRow*> rows = host->rows();
    ASSERT_EQ(rows.size(), 4);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]->row().subject.name.toStdString());
        EXPECT_EQ(std::get<QColor>(rows[i]->dot()->kind()), looks[i].dot);
        EXPECT_EQ(rows[i]->stateLabel()->accessibleName(), looks[i].label);
        EXPECT_EQ(static_cast<ui::TokenLabel*>(rows[i]->stateLabel())->resolvedColour(), looks[i].labelColour);
        EXPECT_EQ(rows[i]->terminalButton() != nullptr, i < 3);
        // Only a present, non-empty path takes a second line.
        EXPECT_EQ(rows[i]->pathLabel() != nullptr, i == 0);
    }
    // A host card ignores pane changes.
    panes.bumpRevision();
    QCoreApplication::processEvents();
    EXPECT_EQ(panes.count(u"read"_s), 1);

    const auto here = cardFor(CorrandelSurfaceTarget::thisComputer());
    read(*here);
    for (const CorrandelWorkerRow* row : here->rows())
        EXPECT_EQ(row->terminalButton(), nullptr);
    quillmar::tests::expectAccessibleControls(host.get());
}

TEST_F(SurfaceCardTest, whileAReadRunsRefreshAndCloseRefusePressesAndAFailureHidesTheReport)
{
    const HostSurfaceReport shown{{rowOf(u"alpha"_s, CorrandelSurfaceState::attached(u"a1"_s))}, {orphanOf(u"p7"_s)}, 1};
    panes.reports = {shown, u"corrandel isn't running on this computer."_s, shown};
    const auto card = cardFor(CorrandelSurfaceTarget::thisComputer());
    read(*card);

    panes.holding = true;
    card->refreshButton()->click();
    settle(*card);
    EXPECT_TRUE(card->isBusy());
    EXPECT_TRUE(card->refreshButton()->isBusy());
    EXPECT_FALSE(card->refreshButton()->isEnabled());
    ASSERT_EQ(card->closeButtons().size(), 1);
    EXPECT_FALSE(card->closeButtons()[0]->isEnabled());
    card->requestClose(shown.orphans[0]);
    EXPECT_EQ(card->confirmation(), nullptr);
    QSignalSpy ended(card.get(), &CorrandelSurfaceCard::readEnded);
    panes.release();
    ASSERT_TRUE(!ended.isEmpty() || ended.wait(2000));
    EXPECT_EQ(card->statusTexts(), QStringList{u"corrandel isn't running on this computer."_s});
    EXPECT_EQ(card->summaryLine(), u"This computer"_s);
    EXPECT_FALSE(card->warningLabel()->isVisible());

    read(*card);
    EXPECT_FALSE(card->error().has_value());
    EXPECT_EQ(card->rows().size(), 1);
}

TEST_F(SurfaceCardTest, anOrphanClosesOnlyOnceConfirmedAndAFailedCloseStaysUntilRefresh)
{
    const VerifiedRuntimeHost box = hostNamed(u"box-1"_s);
    panes.reports = {HostSurfaceReport{{}, {orphanOf(u"p7"_s, u"/srv"_s)}, 0}};
    const auto card = cardFor(CorrandelSurfaceTarget::onHost(box));
    read(*card);
    ASSERT_EQ(card->closeButtons().size(), 1);
    EXPECT_EQ(card->closeButtons()[0]->toolTip(), u"End this pane and whatever is running in it."_s);

    // Leave it running: nothing is closed.
    card->closeButtons()[0]->click();
    ASSERT_NE(card->confirmation(), nullptr);
    EXPECT_EQ(card->confirmation()->text(), u"Close this pane?"_s);
    EXPECT_EQ(card->closeExplanation(),
              u"Whatever is running in p7 ends. This closes the window onto that work, not the work itself \u2014 a "
              "worker on this host runs in its own box beside the pane."_s);
    QPushButton* leave = nullptr;
    for (QAbstractButton* button : card->confirmation()->buttons())
        if (button->text() == u"Leave it running"_s)
            leave = qobject_cast<QPushButton*>(button);
    ASSERT_NE(leave, nullptr);
    leave->click();
    ASSERT_TRUE(waitUntil([&] { return card->confirmation() == nullptr; }));
    EXPECT_FALSE(card->closing().has_value());
    EXPECT_EQ(panes.count(u"close"_s), 0);

    // Close pane, and the host refuses: the message outlives the re-read.
    panes.closeFailure = u"pane p7 is busy"_s;
    card->closeButtons()[0]->click();
    QPushButton* close = nullptr;
    for (QAbstractButton* button : card->confirmation()->buttons())
        if (button->text() == u"Close pane"_s)
            close = qobject_cast<QPushButton*>(button);
    ASSERT_NE(close, nullptr);
    QSignalSpy reread(card.get(), &CorrandelSurfaceCard::readEnded);
    close->click();
    ASSERT_TRUE(waitUntil([&] { return !reread.isEmpty(); }));
    EXPECT_TRUE(panes.calls.contains(u"close p7 "_s + kOrphanWorker.description() + u" box-1"_s));
    EXPECT_EQ(card->error(), u"pane p7 is busy"_s);
    EXPECT_EQ(card->statusTexts(), QStringList{u"pane p7 is busy"_s});
    read(*card);
    EXPECT_FALSE(card->error().has_value());

    // A re-read that drops the orphan while the question is open: nothing is closed.
    const qsizetype closes = panes.count(u"close"_s);
    card->requestClose(orphanOf(u"p7"_s, u"/srv"_s));
    panes.reports = {HostSurfaceReport{}};
    read(*card);
    card->confirmClose();
    EXPECT_EQ(panes.count(u"close"_s), closes);
    // A pane the report never listed is never closed either.
    card->requestClose(orphanOf(u"p-unknown"_s));
    card->confirmClose();
    EXPECT_EQ(panes.count(u"close"_s), closes);
}

TEST_F(SurfaceCardTest, aHostRowsTerminalButtonOpensItsSheetAndDismissingForgetsTheRow)
{
    const HostSurfaceRow alpha = rowOf(u"alpha"_s, CorrandelSurfaceState::attached(u"a1"_s));
    panes.reports = {HostSurfaceReport{{alpha}, {}, 0}};
    panes.screens = {corrandel::CorrandelPaneText{u"a1"_s, u"$ "_s, 1, false}};
    const auto card = cardFor(CorrandelSurfaceTarget::onHost(hostNamed(u"box-1"_s)));
    read(*card);
    card->rows()[0]->terminalButton()->click();
    ASSERT_NE(card->terminalSheet(), nullptr);
    EXPECT_EQ(card->watching(), alpha);
    EXPECT_EQ(card->terminalSheet()->paneID(), u"a1"_s);
    card->terminalSheet()->doneButton()->click();
    EXPECT_FALSE(card->watching().has_value());
}

TEST_F(SurfaceCardTest, theCardReachesTheRuntimesOwnTerminalServiceThroughTheHub)
{
    RuntimesHubFixture composed;
    auto card = std::make_unique<CorrandelSurfaceCard>(*composed.port, *environment, CorrandelSurfaceTarget::thisComputer());
    card->show();
    read(*card);
    // No terminal server runs on this machine.
    EXPECT_EQ(card->error(),
              u"corrandel isn't running on this computer \u2014 install it as the README says."_s);
    // The runtime is composed but not started: a host report has no registry to read yet.
    const auto host = std::make_unique<CorrandelSurfaceCard>(*composed.port, *environment,
                                                             CorrandelSurfaceTarget::onHost(hostNamed(u"box-9"_s)));
    read(*host);
    EXPECT_EQ(host->error(), u"Quillmar isn't running yet."_s);
}

} // namespace
} // namespace quillmar::runtimeviews::tests
