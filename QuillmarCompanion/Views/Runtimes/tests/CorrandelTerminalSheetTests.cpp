// The terminal sheet of a host pane over scripted answers of the terminal server and the
// environment's manual clock: the age wording, a row without a pane, how screens are drawn,
// when the last change moves, a failed read turning Follow off, the follow loop and its end at
// closing, and sending one line.

#include "QuillmarCompanion/Views/Runtimes/CorrandelTerminalSheet.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "RuntimesFixture.h"
#include "ScriptedPanes.h"
#include "ViewHarness.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using corrandel::CorrandelPaneText;
using corrandel::CorrandelSurfaceState;
using quillmar::tests::waitUntil;

VerifiedRuntimeHost boxHost()
{
    VerifiedRuntimeHost host;
    host.address = u"10.0.0.7"_s;
    host.user = u"dev"_s;
    host.manifest.host = u"box-1"_s;
    host.ok = true;
    return host;
}

corrandel::HostSurfaceRow rowIn(CorrandelSurfaceState state)
{
    return {corrandel::HostWorkerSubject{WorkerID::random(), u"alpha"_s, u"claude"_s, std::nullopt, u"shim.js"_s,
                                         u"main"_s},
            std::move(state)};
}

CorrandelPaneText screenOf(QString text, qint64 revision = 1, bool truncated = false)
{
    return {u"a1"_s, std::move(text), revision, truncated};
}

struct TerminalSheetTest : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(clock);
    ScriptedPanes panes;

    std::unique_ptr<CorrandelTerminalSheet> open(CorrandelSurfaceState state = CorrandelSurfaceState::attached(u"a1"_s))
    {
        auto sheet = std::make_unique<CorrandelTerminalSheet>(panes, *environment, boxHost(), rowIn(std::move(state)));
        sheet->show();
        settle(*sheet);
        return sheet;
    }
    static void refresh(CorrandelTerminalSheet& sheet)
    {
        QSignalSpy ended(&sheet, &CorrandelTerminalSheet::loadEnded);
        sheet.refreshButton()->click();
        ASSERT_TRUE(!ended.isEmpty() || ended.wait(2000));
    }
};

TEST_F(TerminalSheetTest, theAgeOfTheLastChangeIsWordedInSecondsThenWholeMinutes)
{
    const Date since = clock.now();
    const QList<std::pair<double, QString>> cases{
        {0, u"just now"_s},   {1.9, u"just now"_s}, {-30, u"just now"_s}, {2, u"2s ago"_s},     {59.9, u"59s ago"_s},
        {60, u"1m ago"_s},    {119, u"1m ago"_s},   {120, u"2m ago"_s},   {7200, u"120m ago"_s},
    };
    for (const auto& [seconds, words] : cases)
        EXPECT_EQ(CorrandelTerminalSheet::changedAgo(since, since.addingSeconds(seconds)), words) << seconds;
}

TEST_F(TerminalSheetTest, aRowWithoutAPaneSaysSoAndNeverReads)
{
    const auto sheet = open(CorrandelSurfaceState::absent());
    EXPECT_EQ(sheet->screenTexts(), QStringList{u"This worker has no terminal surface on box-1."_s});
    EXPECT_TRUE(sheet->captionLabel()->text().endsWith(u" \u00B7 "_s));
    sheet->followTick();
    EXPECT_TRUE(sheet->isFollowing());
    EXPECT_TRUE(panes.calls.isEmpty());
}

TEST_F(TerminalSheetTest, theScreenIsDrawnLineByLineAsPlainTextWithControlsMarked)
{
    const QList<std::pair<QString, QStringList>> cases{
        {u""_s, {u"The pane is showing nothing."_s}},
        {u"  \n\t\n"_s, {u"The pane is showing nothing."_s}},
        {u"$ ls\n\n  indented\n\n\n"_s, {u"$ ls"_s, u" "_s, u"  indented"_s}},
        {u"\u001b[31mred\u001b[0m <b>bold</b>"_s, {u"\u241b[31mred\u241b[0m <b>bold</b>"_s}},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text.toStdString());
        panes.screens = {screenOf(text)};
        const auto sheet = open();
        EXPECT_EQ(sheet->screenTexts(), shown);
        for (QLabel* label : sheet->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST_F(TerminalSheetTest, theLastChangeMovesOnlyWhenTheTextChanges)
{
    panes.screens = {screenOf(u"one"_s, 1), screenOf(u"one"_s, 2, true), screenOf(u"two"_s, 3)};
    const Date opened = clock.now();
    const auto sheet = open();
    EXPECT_EQ(sheet->lastChange(), opened);
    EXPECT_EQ(sheet->noteLabel()->text(), u"The visible screen only. History lives in the session, not here."_s);

    clock.advanceSeconds(5);
    refresh(*sheet);
    EXPECT_EQ(sheet->lastChange(), opened);
    EXPECT_EQ(sheet->changedLabel()->text(), u"changed 5s ago"_s);
    EXPECT_EQ(sheet->noteLabel()->text(),
              u"The host dropped older rows to fit \u2014 this is the visible screen, not the history."_s);

    clock.advanceSeconds(5);
    refresh(*sheet);
    EXPECT_EQ(sheet->lastChange(), clock.now());
    EXPECT_EQ(sheet->changedLabel()->text(), u"changed just now"_s);
    EXPECT_EQ(sheet->noteLabel()->text(), u"The visible screen only. History lives in the session, not here."_s);
}

TEST_F(TerminalSheetTest, aFailedReadHidesTheScreenAndTurnsFollowOffUntilARefreshSucceeds)
{
    panes.screens = {screenOf(u"$ top"_s), u"ssh: connection refused"_s, screenOf(u"$ top"_s)};
    const auto sheet = open();
    EXPECT_TRUE(sheet->followTimer().isActive());
    EXPECT_EQ(sheet->followTimer().interval(), 2000);
    sheet->followTick();
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    EXPECT_EQ(sheet->screenTexts(), QStringList{u"ssh: connection refused"_s});
    EXPECT_FALSE(sheet->isFollowing());
    EXPECT_FALSE(sheet->followSwitch()->isChecked());
    EXPECT_FALSE(sheet->followTimer().isActive());
    EXPECT_EQ(sheet->text()->text, u"$ top"_s);

    refresh(*sheet);
    EXPECT_FALSE(sheet->error().has_value());
    EXPECT_EQ(sheet->screenTexts(), QStringList{u"$ top"_s});
    // Follow switched on again reads nothing at once; its loop comes back in 2 s.
    const qsizetype reads = panes.count(u"screen"_s);
    sheet->followSwitch()->click();
    EXPECT_TRUE(sheet->isFollowing());
    EXPECT_TRUE(sheet->followTimer().isActive());
    EXPECT_EQ(panes.count(u"screen"_s), reads);
}

TEST_F(TerminalSheetTest, followReadsEveryTwoSecondsAndClosingStopsEveryRead)
{
    panes.screens = {screenOf(u"$"_s)};
    const auto sheet = open();
    EXPECT_EQ(panes.calls, QStringList{u"screen box-1 a1"_s});
    // The real timer: the next read comes about 2 s after the first ended.
    ASSERT_TRUE(waitUntil([&] { return panes.count(u"screen"_s) == 2; }, 60000));
    EXPECT_TRUE(sheet->followTimer().isActive());

    sheet->followSwitch()->click();
    EXPECT_FALSE(sheet->followTimer().isActive());
    sheet->followSwitch()->click();
    sheet->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->followTimer().isActive());
    sheet->followTick();
    EXPECT_EQ(panes.count(u"screen"_s), 2);
}

TEST_F(TerminalSheetTest, aLineIsSentOnceTrimmedAndALineBreakInsideItIsRefused)
{
    panes.screens = {screenOf(u"$"_s)};
    const auto sheet = open();
    struct Draft {
        QString typed;
        bool offered;
        std::optional<QString> sent;
    };
    const QList<Draft> drafts{
        {u"   \t "_s, false, std::nullopt},
        {u"\n\n"_s, true, std::nullopt},
        {u"  ls -la \t"_s, true, u"send ls -la a1 box-1"_s},
        {u"echo a\nrm -rf b"_s, true, std::nullopt},
    };
    for (const Draft& draft : drafts) {
        SCOPED_TRACE(draft.typed.toStdString());
        const qsizetype before = panes.count(u"send"_s);
        sheet->draftField()->setText(draft.typed);
        EXPECT_EQ(sheet->sendButton()->isEnabled(), draft.offered);
        sheet->send();
        ASSERT_TRUE(waitUntil([&] { return !sheet->isSending(); }));
        if (draft.sent) {
            EXPECT_EQ(panes.calls.mid(before + 1).first(), *draft.sent);
            EXPECT_TRUE(sheet->draftField()->text().isEmpty());
        } else {
            EXPECT_EQ(panes.count(u"send"_s), before);
        }
    }
    EXPECT_EQ(sheet->sendError(),
              u"The line holds a line break or control character \u2014 nothing was sent."_s);
}

TEST_F(TerminalSheetTest, aSendReReadsBeforeItEndsAndAFailureKeepsTheDraft)
{
    panes.screens = {screenOf(u"$"_s)};
    const auto sheet = open();
    panes.holding = true;
    sheet->draftField()->setText(u"make test"_s);
    QTest::keyClick(sheet->draftField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isSending());
    EXPECT_FALSE(sheet->draftField()->isEnabled());
    EXPECT_TRUE(sheet->sendButton()->isBusy());
    // A second Return while it runs sends nothing more.
    sheet->send();
    EXPECT_EQ(panes.count(u"send"_s), 1);
    const qsizetype reads = panes.count(u"screen"_s);
    QSignalSpy ended(sheet.get(), &CorrandelTerminalSheet::sendEnded);
    panes.release();
    ASSERT_TRUE(!ended.isEmpty() || ended.wait(2000));
    EXPECT_EQ(panes.count(u"screen"_s), reads + 1);
    EXPECT_TRUE(sheet->draftField()->text().isEmpty());
    EXPECT_FALSE(sheet->isSending());

    panes.sendFailure = u"pane a1 is gone"_s;
    sheet->draftField()->setText(u"make test"_s);
    sheet->send();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSending(); }));
    EXPECT_EQ(sheet->draftField()->text(), u"make test"_s);
    EXPECT_EQ(sheet->sendErrorLabel()->text(), u"pane a1 is gone"_s);
    EXPECT_TRUE(sheet->sendErrorLabel()->isVisible());
    EXPECT_EQ(panes.count(u"send"_s), 2);
    quillmar::tests::expectAccessibleControls(sheet.get());
}

} // namespace
} // namespace quillmar::runtimeviews::tests
