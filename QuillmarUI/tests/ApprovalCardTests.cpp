// The approval card, its risk chip and the always-allow affordance with its wording.

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Approvals/ApprovalGrantCopy.h"
#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/CharacterView.h"
#include "models/Coding/Text.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::expectAccessibleControls;
using quillmar::tests::expectIdle;
using quillmar::tests::expectMatchesGolden;
using quillmar::tests::renderAt;
using quillmar::tests::tabOrder;
using Verdict = ApprovalDecision::Verdict;
using GrantScope = ApprovalDecision::GrantScope;
using Semantic = QMHaptics::Semantic;

// Everything the card hands its host, in order.
struct Host {
    QStringList calls;
    ApprovalCard::Callbacks callbacks(bool why = true, bool pause = true, bool grant = true, bool always = true)
    {
        ApprovalCard::Callbacks c;
        c.onDecision = [this](Verdict v) { calls.append(QStringLiteral("decision:") + rawValue(v)); };
        if (why)
            c.onWhy = [this] { calls.append(QStringLiteral("why")); };
        if (pause)
            c.onPauseWorker = [this] { calls.append(QStringLiteral("pause")); };
        if (grant)
            c.onGrant = [this](GrantScope s) { calls.append(QStringLiteral("grant:") + rawValue(s)); };
        if (always)
            c.onAlways = [this] { calls.append(QStringLiteral("always")); };
        return c;
    }
};

ApprovalRequest requestOf(RiskLevel risk, std::optional<double> expiresIn = std::nullopt,
                          QString detail = QStringLiteral("rm -rf build"))
{
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    request.workerID = WorkerID(QUuid::createUuid());
    request.title = QStringLiteral("Delete build folder");
    request.detail = std::move(detail);
    request.risk = risk;
    request.createdAt = kNow;
    if (expiresIn)
        request.expiresAt = kNow.addingSeconds(*expiresIn);
    return request;
}

QPushButton* dialogButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

// --- Risk chip

TEST(RiskChip, Levels)
{
    for (const bool dark : {false, true}) {
        PaletteGuard palette(QMPalette::standard, dark);
        for (const RiskLevel level : {RiskLevel::safe, RiskLevel::caution, RiskLevel::critical}) {
            RiskChip chip(level);
            chip.resize(chip.sizeHint());
            EXPECT_EQ(spoken(&chip), RiskChip::word(level) + QStringLiteral(" risk"));
            EXPECT_EQ(RiskChip::hasBorder(level), level == RiskLevel::critical);
            // Fill at the middle of the left cap; the border only on the critical chip's edge.
            const QImage image = renderAt(&chip).convertToFormat(QImage::Format_ARGB32);
            const QColor fill = QMColor::risk(level).resolve();
            const QColor middle = image.pixelColor(4, image.height() / 2);
            EXPECT_NEAR(middle.red(), fill.red(), 3);
            const QColor edge = image.pixelColor(image.width() / 2, 0);
            if (level == RiskLevel::critical) {
                EXPECT_GT(edge.red() + edge.green() + edge.blue(), fill.red() + fill.green() + fill.blue() + 150);
            }
        }
    }
    EXPECT_EQ(RiskChip(RiskLevel::caution).accessibleLabel(), QStringLiteral("Caution risk"));
    // The border does not change the size: a critical chip is as large as a borderless one with its word.
    RiskChip critical(RiskLevel::critical);
    EXPECT_GT(critical.sizeHint().width(), RiskChip(RiskLevel::safe).sizeHint().width());
    EXPECT_EQ(critical.sizeHint().height(), RiskChip(RiskLevel::safe).sizeHint().height());
}

// --- Visible marks

TEST(ApprovalCard, CommandShowsEveryHiddenCharacter)
{
    const QString detail = QStringLiteral("echo a\x1b[2Jb\tc") + QChar(0x202E) + QStringLiteral("txt.exe\nls");
    EXPECT_EQ(text::withVisibleMarks(detail), QStringLiteral("echo a␛[2Jb␉c⟨U+202E⟩txt.exe\nls"));
    EXPECT_EQ(text::withVisibleMarks(QString(QChar(0x7F)) + QChar(0x85) + QChar(0x2066)),
              QStringLiteral("␡⟨U+0085⟩⟨U+2066⟩"));
    Env env;
    Host host;
    ApprovalCard card(env.environment, requestOf(RiskLevel::caution, std::nullopt, detail), std::nullopt,
                      host.callbacks());
    const QString shown = card.commandView()->toPlainText();
    EXPECT_EQ(shown, text::withVisibleMarks(detail));
    EXPECT_TRUE(card.commandView()->isReadOnly());
    EXPECT_TRUE(card.commandView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(card.commandView()->accessibleName(), QStringLiteral("Command: ") + shown);
    EXPECT_EQ(spoken(&card), QStringLiteral("Approval request: Delete build folder"));
    EXPECT_EQ(card.hiddenKeyNote(), nullptr);

    // A megabyte of command is shown whole, scrolling; the view stays at twelve lines.
    QString huge;
    for (int i = 0; i < 20000; ++i)
        huge += QStringLiteral("line %1 of a very long generated script\n").arg(i);
    ApprovalCard big(env.environment, requestOf(RiskLevel::caution, std::nullopt, huge), std::nullopt, host.callbacks());
    EXPECT_EQ(big.commandView()->toPlainText(), huge);
    EXPECT_LT(big.commandView()->height(), 400);
}

// A credential in the command or the title is not shown; the card says one was hidden.
TEST(ApprovalCard, ACredentialInTheCommandIsHiddenAndSaidToBe)
{
    const QString key = QStringLiteral("sk-ant-api03-Q7vT2xKp9LmN4bR8cW1zY6hJ");
    const QString detail = QStringLiteral("curl -H 'Authorization: Bearer Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5' "
                                          "https://alice:hunter2Hunter2@example.com/?k=") + key;
    Env env;
    Host host;
    ApprovalRequest request = requestOf(RiskLevel::caution, std::nullopt, detail);
    request.title = QStringLiteral("Upload with ") + key;
    ApprovalCard card(env.environment, request, std::nullopt, host.callbacks());
    const QString shown = card.commandView()->toPlainText();
    EXPECT_EQ(shown, QStringLiteral("curl -H 'Authorization: \u2039redacted: bearer token\u203a' \u2039redacted: "
                                    "credential in URL\u203aexample.com/?k=\u2039redacted: Anthropic key\u203a"));
    EXPECT_FALSE(card.commandView()->accessibleName().contains(key));
    ASSERT_NE(card.hiddenKeyNote(), nullptr);
    EXPECT_EQ(card.hiddenKeyNote()->text(), ApprovalCard::kHiddenKeyNote.toString());
    EXPECT_EQ(spoken(&card), QStringLiteral("Approval request: Upload with \u2039redacted: Anthropic key\u203a"));
}

// --- Card

TEST(ApprovalCard, TintHapticAndDecision)
{
    struct Row {
        RiskLevel risk;
        Semantic appear;
    };
    for (const Row row : {Row{RiskLevel::safe, Semantic::warning}, Row{RiskLevel::caution, Semantic::warning},
                          Row{RiskLevel::critical, Semantic::critical}}) {
        for (const Verdict verdict : {Verdict::approve, Verdict::reject}) {
            Env env;
            Host host;
            ApprovalCard card(env.environment, requestOf(row.risk), std::nullopt, host.callbacks());
            QColor tint = QMColor::risk(row.risk).resolve();
            tint.setAlphaF(0.15f);
            ASSERT_TRUE(card.tint());
            EXPECT_EQ(*card.tint(), tint);
            card.show();
            EXPECT_TRUE(env.played(row.appear));
            EXPECT_FALSE(env.played(Semantic::safeEvent));
            EXPECT_FALSE(env.played(Semantic::success));
            FilledActionButton* button = verdict == Verdict::approve ? card.approveButton() : card.rejectButton();
            QTest::mouseClick(button, Qt::LeftButton);
            // A second press in the same turn calls nothing.
            card.decide(Verdict::approve);
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(host.calls, QStringList{QStringLiteral("decision:") + rawValue(verdict)});
            EXPECT_TRUE(env.played(Semantic::success));
            EXPECT_TRUE(card.badge()->isVisible());
            EXPECT_EQ(card.badge()->accessibleName(),
                      verdict == Verdict::approve ? QStringLiteral("Approved") : QStringLiteral("Rejected"));
            for (QAbstractButton* b : card.findChildren<QAbstractButton*>())
                EXPECT_FALSE(b->isEnabled());
            EXPECT_EQ(spoken(&card), QStringLiteral("Approval request: Delete build folder"));
        }
    }
}

TEST(ApprovalCard, NoDefaultButtonAndTabOrder)
{
    Env env;
    Host host;
    ApprovalRequest request = requestOf(RiskLevel::caution);
    request.title = QStringLiteral("Run tests");
    request.detail = QStringLiteral("npm test");
    ApprovalCard card(env.environment, request, std::nullopt, host.callbacks(),
                      ApprovalCard::GrantAffordance::offered({GrantScope::worker, GrantScope::session}));
    card.resize(460, card.sizeHint().height());
    card.show();
    QTest::keyClick(&card, Qt::Key_Return);
    QTest::keyClick(&card, Qt::Key_Enter);
    EXPECT_TRUE(host.calls.isEmpty()) << "a stray Return approves nothing";
    QList<QWidget*> expected = {card.rejectButton(), card.approveButton(), card.whyButton(), card.pauseButton()};
    for (FilledActionButton* scope : card.scopeButtons())
        expected.append(scope);
    expected.append(card.everyTimeButton());
    QList<QWidget*> order;
    for (QWidget* widget : tabOrder(&card)) {
        if (qobject_cast<FilledActionButton*>(widget))
            order.append(widget);
    }
    EXPECT_EQ(order, expected);
    expectAccessibleControls(&card);
    card.whyButton()->setFocus();
    QTest::keyClick(card.whyButton(), Qt::Key_Space);
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("why")});
}

// A focused filled button keeps its ring clear of its fill: the ring at the edge, a gap of
// what is behind, then the fill; without the focus the fill reaches the edge.
TEST(ApprovalCard, TheFocusRingOfAFilledButtonStandsOutsideItsFill)
{
    Env env;
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Qt::white);
    host.setPalette(palette);
    host.resize(200, 60);
    const QColor fill = QMColor::success.resolve();
    auto* approve = new FilledActionButton(env.environment, QStringLiteral("Approve"), QStringLiteral("checkmark"),
                                           fill, std::nullopt, Qt::white, true, &host);
    auto* other = new QPushButton(QStringLiteral("Other"), &host);
    approve->setGeometry(10, 8, 160, 44);
    other->move(0, 100);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto pixel = [&](int x) {
        const QImage image = approve->grab().toImage();
        return image.pixelColor(int(x * image.devicePixelRatio()), image.height() / 2);
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    other->setFocus();
    EXPECT_TRUE(near(pixel(3), fill));

    approve->setFocus();
    ASSERT_TRUE(approve->hasFocus());
    EXPECT_TRUE(near(pixel(1), QMColor::accent.resolve())) << pixel(1).name().toStdString();
    EXPECT_FALSE(near(pixel(3), fill)) << pixel(3).name().toStdString();
    EXPECT_FALSE(near(pixel(3), QMColor::accent.resolve())) << pixel(3).name().toStdString();
    EXPECT_TRUE(near(pixel(int(FilledActionButton::kFocusInset) + 3), fill));
}

TEST(ApprovalCard, Biometrics)
{
    Env env;
    Host host;
    ApprovalRequest request = requestOf(RiskLevel::caution);
    request.requiresBiometrics = true;
    ApprovalCard blocked(env.environment, request, std::nullopt, host.callbacks());
    EXPECT_EQ(blocked.approveButton()->symbol(), QStringLiteral("lock.fill"));
    EXPECT_EQ(spoken(blocked.approveButton(), QAccessible::Description),
              QStringLiteral("Requires biometric confirmation"));
    EXPECT_FALSE(blocked.approveButton()->isEnabled());
    ASSERT_NE(blocked.biometricsLabel(), nullptr);
    EXPECT_EQ(blocked.biometricsLabel()->text(), QStringLiteral("Needs your phone's confirmation — approve it there."));
    EXPECT_TRUE(blocked.rejectButton()->isEnabled());
    EXPECT_TRUE(blocked.whyButton()->isEnabled());
    blocked.approveButton()->click();
    EXPECT_TRUE(host.calls.isEmpty());

    ApprovalCard confirmed(env.environment, request, std::nullopt, host.callbacks(), std::nullopt, true);
    EXPECT_TRUE(confirmed.approveButton()->isEnabled());
    EXPECT_EQ(confirmed.biometricsLabel(), nullptr);
    confirmed.approveButton()->click();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("decision:approve")});
}

TEST(ApprovalCard, ExpiryLine)
{
    struct Row {
        double remaining;
        const char* text;
        const QMColorToken* colour;
    };
    const Row rows[] = {
        {29.4, "Expires in 0:30", &QMColor::danger},
        {30, "Expires in 0:30", &QMColor::inkSecondary},
        {90.2, "Expires in 1:31", &QMColor::inkSecondary},
        {0, "✕ Expired — request auto-declined", &QMColor::danger},
        {-5, "✕ Expired — request auto-declined", &QMColor::danger},
    };
    for (const Row& row : rows) {
        Env env;
        Host host;
        ApprovalCard card(env.environment, requestOf(RiskLevel::safe, row.remaining), std::nullopt, host.callbacks());
        ASSERT_NE(card.expiryLabel(), nullptr);
        EXPECT_EQ(card.expiryLabel()->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(card.expiryLabel()->palette().color(QPalette::WindowText), row.colour->resolve()) << row.text;
        EXPECT_EQ(card.approveButton()->isEnabled(), row.remaining > 0);
    }

    Env env;
    Host host;
    ApprovalCard card(env.environment, requestOf(RiskLevel::caution, 3), std::nullopt, host.callbacks(),
                      ApprovalCard::GrantAffordance::offered({GrantScope::worker}));
    EXPECT_FALSE(card.expiryTimer()->isActive()) << "no tick before it shows";
    card.show();
    EXPECT_TRUE(card.expiryTimer()->isActive());
    EXPECT_EQ(card.expiryTimer()->interval(), 1000);
    EXPECT_TRUE(card.grantSection()->isVisible());
    env.clock.advanceSeconds(3);
    card.refresh();
    EXPECT_FALSE(card.approveButton()->isEnabled());
    EXPECT_FALSE(card.grantSection()->isVisible());
    card.rejectButton()->click();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("decision:reject")});
    expectIdle(&card);

    ApprovalCard lasting(env.environment, requestOf(RiskLevel::caution), std::nullopt, host.callbacks());
    lasting.show();
    EXPECT_EQ(lasting.expiryLabel(), nullptr);
    env.clock.advanceSeconds(1e6);
    lasting.refresh();
    EXPECT_TRUE(lasting.approveButton()->isEnabled());
    expectIdle(&lasting);
}

TEST(ApprovalCard, SecondaryRowAndConcern)
{
    Env env;
    for (const auto& [why, pause] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true},
                                     std::pair{false, false}}) {
        Host host;
        ApprovalCard card(env.environment, requestOf(RiskLevel::safe), std::nullopt, host.callbacks(why, pause));
        EXPECT_EQ(card.whyButton() != nullptr, why);
        EXPECT_EQ(card.pauseButton() != nullptr, pause);
        if (card.pauseButton()) {
            card.pauseButton()->click();
        }
        EXPECT_EQ(host.calls, pause ? QStringList{QStringLiteral("pause")} : QStringList{});
        EXPECT_FALSE(card.decided()) << "pausing decides nothing";
    }
    Host host;
    ApprovalRequest empty = requestOf(RiskLevel::safe);
    empty.concern = QString();
    EXPECT_EQ(ApprovalCard(env.environment, empty, std::nullopt, host.callbacks()).concernLabel(), nullptr);
    empty.concern = QStringLiteral("Touches files outside the workspace");
    ApprovalCard concerned(env.environment, empty, std::nullopt, host.callbacks());
    ASSERT_NE(concerned.concernLabel(), nullptr);
    EXPECT_EQ(concerned.concernLabel()->accessibleName(),
              QStringLiteral("Safety check: Touches files outside the workspace"));
    EXPECT_EQ(concerned.concernLabel()->textFormat(), Qt::PlainText);
}

// --- Always-allow affordance

TEST(ApprovalCard, AffordanceMatrix)
{
    using Refusal = ApprovalGrantMirror::Refusal;
    Env env;
    struct Row {
        ApprovalCard::GrantAffordance grant;
        bool grantCallback;
        QStringList scopes;
        bool everyTime;
        const char* refusal;
    };
    const Row rows[] = {
        {ApprovalCard::GrantAffordance::offered({GrantScope::worker, GrantScope::session}), true,
         {QStringLiteral("This worker"), QStringLiteral("This session")}, true, nullptr},
        {ApprovalCard::GrantAffordance::offered({GrantScope::worker}), true, {QStringLiteral("This worker")}, true,
         nullptr},
        {ApprovalCard::GrantAffordance::offered({}), true, {}, false, nullptr},
        {ApprovalCard::GrantAffordance::offered({GrantScope::worker}), false, {}, false, nullptr},
        {ApprovalCard::GrantAffordance::refused(Refusal::criticalIsUngrantable), false, {}, false,
         "Critical actions are always asked — they can't be set to always allow."},
        {ApprovalCard::GrantAffordance::refused(Refusal::biometricsAreAlwaysPerAct), false, {}, false,
         "The phone's confirmation is per action, so this one can't be set to always allow."},
    };
    for (const Row& row : rows) {
        Host host;
        ApprovalCard card(env.environment, requestOf(RiskLevel::caution, std::nullopt, QStringLiteral("npm test")),
                          std::nullopt, host.callbacks(true, true, row.grantCallback, row.grantCallback), row.grant);
        ASSERT_NE(card.grantSection(), nullptr);
        QStringList scopes;
        for (FilledActionButton* button : card.scopeButtons())
            scopes.append(button->text());
        EXPECT_EQ(scopes, row.scopes);
        EXPECT_EQ(card.everyTimeButton() != nullptr, row.everyTime);
        EXPECT_EQ(card.refusalLabel() != nullptr, row.refusal != nullptr);
        if (row.refusal && card.refusalLabel()) {
            EXPECT_EQ(card.refusalLabel()->text(), QString::fromUtf8(row.refusal));
        }
    }
    // Every time only for a request an always-allow rule could mirror.
    const auto everyTimeFor = [&](ApprovalRequest request) {
        Host host;
        ApprovalCard card(env.environment, std::move(request), std::nullopt, host.callbacks(),
                          ApprovalCard::GrantAffordance::offered({GrantScope::worker}));
        return card.everyTimeButton() != nullptr;
    };
    EXPECT_TRUE(everyTimeFor(requestOf(RiskLevel::caution, std::nullopt, QStringLiteral("npm test"))));
    EXPECT_FALSE(everyTimeFor(requestOf(RiskLevel::critical, std::nullopt, QStringLiteral("npm test"))));
    EXPECT_FALSE(everyTimeFor(requestOf(RiskLevel::caution, std::nullopt, QStringLiteral("a; b"))));
    ApprovalRequest biometric = requestOf(RiskLevel::caution, std::nullopt, QStringLiteral("npm test"));
    biometric.requiresBiometrics = true;
    EXPECT_FALSE(everyTimeFor(biometric));
}

TEST(ApprovalCard, GrantDialogs)
{
    Env env;
    Host host;
    ApprovalCard card(env.environment, requestOf(RiskLevel::caution, std::nullopt, QStringLiteral("npm test")),
                      std::nullopt, host.callbacks(),
                      ApprovalCard::GrantAffordance::offered({GrantScope::worker, GrantScope::session}));
    card.show();
    const auto warned = env.environment.lastHaptic(Semantic::warning);
    ASSERT_TRUE(warned) << "the appear haptic";

    // Within 2 s of the appear haptic the tap plays nothing, but the dialog opens.
    card.scopeButtons()[1]->click();
    EXPECT_EQ(env.environment.lastHaptic(Semantic::warning), warned);
    QMessageBox* dialog = card.openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QStringLiteral("Approve and always allow for this session?"));
    EXPECT_EQ(dialog->informativeText(),
              QStringLiteral("Matching requests from this session auto-approve on this computer until the session ends."));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->escapeButton(), dialogButton(dialog, QStringLiteral("Cancel")));
    // Escape cancels: nothing called, every button still enabled.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::qWait(0);
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(card.approveButton()->isEnabled() && card.scopeButtons()[0]->isEnabled());

    card.everyTimeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.openDialog() != nullptr; }, 1000));
    dialog = card.openDialog();
    EXPECT_EQ(dialog->text(), ApprovalGrantCopy::everyTimeConfirmTitle);
    dialogButton(dialog, QStringLiteral("Cancel"))->click();
    QTest::qWait(0);
    EXPECT_TRUE(host.calls.isEmpty());

    card.scopeButtons()[1]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.openDialog() != nullptr; }, 1000));
    dialogButton(card.openDialog(), ApprovalGrantCopy::confirmButton)->click();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("grant:session")}) << "never onDecision";
    EXPECT_EQ(card.decided(), Verdict::approve);
    EXPECT_EQ(card.badge()->accessibleName(), QStringLiteral("Approved"));
}

TEST(ApprovalGrantCopy, Wording)
{
    EXPECT_EQ(ApprovalGrantCopy::scopeAccessibilityLabel(GrantScope::worker),
              QStringLiteral("Approve and always allow for this worker"));
    EXPECT_EQ(ApprovalGrantCopy::confirmTitle(GrantScope::worker), QStringLiteral("Approve and always allow for this worker?"));
    EXPECT_EQ(ApprovalGrantCopy::confirmMessage(GrantScope::worker),
              QStringLiteral("Matching requests from this worker auto-approve on this computer until the worker stops."));
    EXPECT_EQ(ApprovalGrantCopy::refusalSentence(ApprovalGrantMirror::Refusal::actionIsIndescribable),
              QStringLiteral("This request doesn't say what it would do, so it can't be set to always allow."));
    EXPECT_TRUE(ApprovalGrantCopy::everyTimeConfirmMessage.contains(QStringLiteral("policy file on this computer")));
}

TEST(ApprovalCard, IconIsTheWorkersCharacterUnderAura)
{
    Worker worker;
    worker.id = WorkerID(QUuid::fromString(QLatin1String("01020500-0000-4000-8000-000000000000")));
    worker.name = QStringLiteral("Ada");
    worker.status = WorkerStatus::offline;
    for (const QMPalette shown : {QMPalette::standard, QMPalette::warm, QMPalette::aura, QMPalette::auraDark}) {
        for (const bool withWorker : {false, true}) {
            Env env;
            PaletteGuard palette(shown, shown == QMPalette::auraDark);
            Host host;
            ApprovalCard card(env.environment, requestOf(RiskLevel::caution),
                              withWorker ? std::optional<Worker>(worker) : std::nullopt, host.callbacks());
            auto* icon = card.findChild<CharacterView*>();
            const bool aura = shown == QMPalette::aura || shown == QMPalette::auraDark;
            ASSERT_EQ(icon != nullptr, aura && withWorker) << int(shown) << withWorker;
            if (!icon)
                continue;
            EXPECT_EQ(icon->size(), QSize(40, 40));
            EXPECT_EQ(icon->character().expression, WorkerCharacter::ExpressionId::surpris);
            EXPECT_EQ(icon->character().color, WorkerCharacter::ColorId::ambre);
            EXPECT_TRUE(icon->character().isDrained);
            card.show();
            EXPECT_TRUE(icon->isTicking());
            EXPECT_EQ(icon->engine().cur(), character::StateId::alert);
            card.decide(Verdict::approve);
            EXPECT_EQ(icon->character().action, (WorkerCharacter::Action{character::StateId::wink, std::nullopt}));
            EXPECT_EQ(icon->engine().cur(), character::StateId::wink);
            card.hide();
            EXPECT_FALSE(icon->isTicking());
        }
    }
}

// --- Goldens

TEST(ApprovalCard, TheCommandBoxGrowsWithItsWrappedLinesUpToTwelve)
{
    Env env;
    Host host;
    const QString command = QStringLiteral(
        "git push origin feature/window-texts --force-with-lease && gh pr create --title \"Show every text whole\" "
        "--body \"The roster, the approval card, the terminal's empty state and the plan's steps\"");
    ApprovalCard card(env.environment, requestOf(RiskLevel::caution, std::nullopt, command), std::nullopt,
                      host.callbacks());
    QPlainTextEdit* box = card.commandView();
    const auto linesAt = [&](int width) {
        card.resize(width, card.sizeHint().height());
        card.show();
        QApplication::processEvents();
        card.resize(width, card.sizeHint().height());
        QApplication::processEvents();
        return ApprovalCard::commandLineCount(box->toPlainText(), box->font(),
                                              box->contentsRect().width() - 2 * box->document()->documentMargin());
    };
    // Narrow (a card beside an open inspector) it wraps onto more lines, and shows them all.
    const int wide = linesAt(900);
    const int wideHeight = box->height();
    const int narrow = linesAt(300);
    EXPECT_GT(narrow, wide);
    EXPECT_GT(box->height(), wideHeight);
    EXPECT_EQ(box->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(box->verticalScrollBar()->isVisible());

    // Line breaks count, an empty line too; a word longer than the line breaks anywhere.
    const QFont font = box->font();
    const double letter = QFontMetricsF(font).horizontalAdvance(u'x');
    EXPECT_EQ(ApprovalCard::commandLineCount(QStringLiteral("ls\n\npwd"), font, 400), 3);
    EXPECT_EQ(ApprovalCard::commandLineCount(QString(40, u'x'), font, letter * 10.5), 4);
}

TEST(ApprovalCard, Goldens)
{
    for (const bool dark : {false, true}) {
        Env env;
        env.environment.setAnimationScale(0);
        PaletteGuard palette(QMPalette::standard, dark);
        QWidget column;
        fillWithCanvas(column);
        auto* layout = new QVBoxLayout(&column);
        Host host;
        auto* chips = new QHBoxLayout;
        for (const RiskLevel level : {RiskLevel::safe, RiskLevel::caution, RiskLevel::critical})
            chips->addWidget(new RiskChip(level));
        chips->addStretch();
        layout->addLayout(chips);
        ApprovalRequest safe = requestOf(RiskLevel::safe, 90);
        safe.title = QStringLiteral("Run the test suite");
        safe.detail = QStringLiteral("npm test");
        layout->addWidget(new ApprovalCard(env.environment, safe, std::nullopt, host.callbacks(false, false)));
        ApprovalRequest caution = requestOf(RiskLevel::caution, 20, QStringLiteral("git push --force origin main"));
        caution.concern = QStringLiteral("Rewrites the remote history");
        layout->addWidget(new ApprovalCard(env.environment, caution, std::nullopt, host.callbacks(),
                                           ApprovalCard::GrantAffordance::offered({GrantScope::worker, GrantScope::session})));
        ApprovalRequest critical = requestOf(RiskLevel::critical);
        critical.requiresBiometrics = true;
        layout->addWidget(new ApprovalCard(env.environment, critical, std::nullopt, host.callbacks(),
                                           ApprovalCard::GrantAffordance::refused(
                                               ApprovalGrantMirror::Refusal::criticalIsUngrantable)));
        auto* decided = new ApprovalCard(env.environment, requestOf(RiskLevel::caution), std::nullopt, host.callbacks());
        decided->decide(Verdict::approve);
        layout->addWidget(decided);
        column.resize(460, column.sizeHint().height());
        column.show();
        expectMatchesGolden(renderAt(&column), QStringLiteral("approval-cards-%1")
                                                   .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

TEST(ApprovalCard, CharacterIconGoldens)
{
    Worker worker;
    worker.id = WorkerID(QUuid::fromString(QLatin1String("00000300-0000-4000-8000-000000000000")));
    worker.name = QStringLiteral("Ada");
    worker.status = WorkerStatus::waitingApproval;
    for (const QMPalette shown : {QMPalette::aura, QMPalette::auraDark}) {
        Env env;
        env.environment.setAnimationScale(0);
        PaletteGuard palette(shown, shown == QMPalette::auraDark);
        QWidget column;
        fillWithCanvas(column);
        auto* layout = new QVBoxLayout(&column);
        Host host;
        layout->addWidget(new ApprovalCard(env.environment, requestOf(RiskLevel::caution), worker,
                                           host.callbacks(false, false, false, false)));
        layout->addWidget(new ApprovalCard(env.environment, requestOf(RiskLevel::critical), std::nullopt,
                                           host.callbacks(false, false, false, false)));
        column.resize(460, column.sizeHint().height());
        column.show();
        expectMatchesGolden(renderAt(&column),
                            QStringLiteral("approval-card-icons-%1")
                                .arg(shown == QMPalette::auraDark ? QStringLiteral("aura-dark") : QStringLiteral("aura")));
    }
}

} // namespace
} // namespace quillmar::ui::tests
