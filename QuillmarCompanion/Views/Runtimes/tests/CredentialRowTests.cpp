// The credential row and the copy control offscreen: the mask (ICU's characters, at most 28),
// revealing, what a copy leaves on the clipboard, and how long "Copied" shows on a manual clock.

#include "QuillmarCompanion/Views/Runtimes/CredentialRow.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"
#include "RuntimesFixture.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;

TEST(RuntimesMask, CountsUserPerceivedCharactersUpTo28)
{
    struct Case {
        QString value;
        qsizetype bullets;
    };
    const QList<Case> cases{
        {QString(40, u'a'), 28},
        {u"abcde"_s, 5},
        {QString(), 0},
        // A family emoji and an accented letter written as two code points are one each.
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467e\u0301"_s, 2},
        {QString(28, u'x'), 28},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maskedSecret(c.value), QString(c.bullets, QChar(0x2022))) << c.value.toStdString();
    }
}

TEST(RuntimesPlainText, ControlCharactersBecomeVisibleMarks)
{
    EXPECT_EQ(plainLine(u"lab\nbox\x1b[31m\u202Eevil"_s), u"lab\u240Abox\u241B[31m\u27E8U+202E\u27E9evil"_s);
    EXPECT_EQ(plainLine(u"<b>bold</b>"_s), u"<b>bold</b>"_s);
}

struct CredentialRowTest : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(clock);
};

TEST_F(CredentialRowTest, APlainRowShowsItsValueAndHasNoRevealButton)
{
    CredentialRow row(*environment, u"Ingest endpoint"_s, u"ws://127.0.0.1:4100"_s, u"network"_s, false);
    EXPECT_EQ(row.shownText(), u"ws://127.0.0.1:4100"_s);
    EXPECT_EQ(row.revealButton(), nullptr);
    EXPECT_EQ(row.plateLabel()->accessibleName(), u"Ingest endpoint"_s);
}

TEST_F(CredentialRowTest, ASecretIsMaskedUntilRevealedAndNeverNamedOrShownInATooltip)
{
    const QString token = u"tok-"_s + QString(36, u'7');
    CredentialRow row(*environment, u"Bearer token"_s, token, u"key.fill"_s, true);
    row.resize(260, row.sizeHint().height());
    row.show();
    ASSERT_NE(row.revealButton(), nullptr);
    EXPECT_EQ(row.shownText(), QString(28, QChar(0x2022)));
    EXPECT_FALSE(row.plateLabel()->text().contains(u"tok-"_s));
    EXPECT_EQ(row.revealButton()->toolTip(), u"Reveal token"_s);

    QTest::mouseClick(row.revealButton(), Qt::LeftButton);
    EXPECT_TRUE(row.isRevealed());
    EXPECT_EQ(row.shownText(), token);
    EXPECT_EQ(row.revealButton()->toolTip(), u"Hide token"_s);
    EXPECT_EQ(row.revealButton()->symbol(), u"eye.slash"_s);
    // One line, cut in the middle where it does not fit.
    const QString shown = row.plateLabel()->text();
    EXPECT_FALSE(shown.contains(u'\n'));
    EXPECT_TRUE(shown.startsWith(u"tok-"_s) && shown.contains(QChar(0x2026))) << shown.toStdString();

    for (QWidget* widget : row.findChildren<QWidget*>()) {
        EXPECT_FALSE(widget->accessibleName().contains(u"tok-"_s));
        EXPECT_FALSE(widget->toolTip().contains(u"tok-"_s));
    }
    quillmar::tests::expectAccessibleControls(&row);

    QTest::mouseClick(row.revealButton(), Qt::LeftButton);
    EXPECT_EQ(row.shownText(), QString(28, QChar(0x2022)));
}

TEST_F(CredentialRowTest, ACopyFromAMaskedRowPutsTheRealValueAloneOnTheClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* before = new QMimeData;
    before->setText(u"old"_s);
    before->setHtml(u"<p>old</p>"_s);
    clipboard->setMimeData(before);

    CredentialRow row(*environment, u"Bearer token"_s, u"s3cret-token"_s, u"key.fill"_s, true);
    row.show();
    QTest::mouseClick(row.copyControl(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), u"s3cret-token"_s);
    EXPECT_FALSE(clipboard->mimeData()->hasHtml());
    EXPECT_TRUE(row.copyControl()->isCopied());

    CopyControl empty(*environment, QString(), u"Copy"_s);
    empty.show();
    QTest::mouseClick(&empty, Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), QString());
    EXPECT_EQ(empty.caption(), u"Copied"_s);
}

TEST_F(CredentialRowTest, CopiedShowsUntil1point4SecondsAfterTheFirstOfTwoPresses)
{
    CopyControl control(*environment, u"snippet"_s, u"Copy snippet"_s);
    control.show();
    EXPECT_EQ(control.caption(), u"Copy snippet"_s);
    QTest::mouseClick(&control, Qt::LeftButton);
    EXPECT_EQ(control.accessibleName(), u"Copied snippet"_s);
    clock.advanceSeconds(1.0);
    QCoreApplication::processEvents();
    QTest::mouseClick(&control, Qt::LeftButton);
    clock.advanceSeconds(0.39);
    QCoreApplication::processEvents();
    EXPECT_TRUE(control.isCopied());
    clock.advanceSeconds(0.02);
    QCoreApplication::processEvents();
    EXPECT_FALSE(control.isCopied()) << "the first press's reset ends it, 0.4 s after the second";
    EXPECT_EQ(control.caption(), u"Copy snippet"_s);
    EXPECT_EQ(control.accessibleName(), u"Copy snippet"_s);
    // The second press's own reset runs later and changes nothing.
    clock.advanceSeconds(1.5);
    QCoreApplication::processEvents();
    EXPECT_FALSE(control.isCopied());
}

} // namespace
} // namespace quillmar::runtimeviews::tests
