// The view-test harness itself: golden comparison, HiDPI renders, accessible names, tab order.

#include "ViewHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::compareImages;
using quillmar::tests::expectMatchesGoldenIn;

// Neighbouring pixels differ by 2 in red or green, and the largest value is 198, so no channel
// overflows. Every call returns equal pixels, which lets one copy serve as the golden and another
// as the render.
QImage gradient()
{
    QImage image(100, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            image.setPixel(x, y, qRgb(x * 2, y * 2, 128));
    return image;
}

TEST(ViewHarness, Comparison)
{
    const QImage golden = gradient();
    EXPECT_TRUE(compareImages(golden, golden).matches());

    QImage onePixel = golden;
    // The gradient holds (20, 20, 128) at (10, 10), so only red moves, by 40. One pixel in 10000
    // is within the tolerance, yet pixelsOff still counts it.
    onePixel.setPixel(10, 10, qRgb(20 + 40, 20, 128));
    EXPECT_TRUE(compareImages(onePixel, golden).matches());
    EXPECT_EQ(compareImages(onePixel, golden).pixelsOff, 1);

    QImage block = golden;
    // x and y run from 40 to 49, which gives 100 white pixels, or 1% of the image. That is past
    // the tolerance.
    for (int y = 40; y < 50; ++y)
        for (int x = 40; x < 50; ++x)
            block.setPixel(x, y, qRgb(255, 255, 255));
    EXPECT_FALSE(compareImages(block, golden).matches());
    // An image one column narrower is a mismatch whatever its pixels hold.
    EXPECT_FALSE(compareImages(golden.copy(0, 0, 99, 100), golden).matches());
}

TEST(ViewHarness, AFailedGoldenWritesTheActualAndTheDiff)
{
    // Not in update mode, where every golden would be rewritten.
    const QByteArray update = qgetenv("QUILLMAR_UPDATE_GOLDENS");
    qunsetenv("QUILLMAR_UPDATE_GOLDENS");
    // A guard, because a failed ASSERT returns from the middle of the test. The null check tells a
    // variable that was unset from one that was set to nothing, so an unset one stays unset.
    const auto restore = qScopeGuard([&] {
        if (!update.isNull())
            qputenv("QUILLMAR_UPDATE_GOLDENS", update);
    });
    QTemporaryDir goldens;
    // The golden has to be on disk before the comparison, which takes its name without the .png
    // ending.
    ASSERT_TRUE(gradient().save(goldens.filePath(QStringLiteral("gradient.png"))));
    expectMatchesGoldenIn(goldens.path(), gradient(), QStringLiteral("gradient"));

    QImage block = gradient();
    for (int y = 40; y < 50; ++y)
        for (int x = 40; x < 50; ++x)
            block.setPixel(x, y, qRgb(255, 255, 255));
    // The process id keeps two test processes running at once from writing and removing each
    // other's files in the output folder.
    const QString name = QStringLiteral("harness-block-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(gradient().save(goldens.filePath(name + QStringLiteral(".png"))));
    // The macro swallows the one failure it expects. It fails the test if there is none, more than
    // one, or one with another text.
    EXPECT_NONFATAL_FAILURE(expectMatchesGoldenIn(goldens.path(), block, name), "100 of 10000 pixels off");

    const QString out = quillmar::tests::goldenOutputFolder();
    const QImage diff(out + u'/' + name + QStringLiteral(".diff.png"));
    ASSERT_FALSE(diff.isNull());
    // (45, 45) lies inside the white block and is marked pure red; (5, 5) matches the golden and
    // must not be.
    EXPECT_EQ(diff.pixel(45, 45), qRgb(255, 0, 0));
    EXPECT_NE(diff.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_TRUE(QFile::exists(out + u'/' + name + QStringLiteral(".actual.png")));
    // The output folder is not the temporary one, so these two files don't go away with it.
    QFile::remove(out + u'/' + name + QStringLiteral(".diff.png"));
    QFile::remove(out + u'/' + name + QStringLiteral(".actual.png"));
}

// A family of view tests reads each golden from beside the source that compares it, as the
// compiler named that source: absolute, or relative to the folder it was compiled in.
TEST(ViewHarness, AFamilysGoldensAreBesideTheCallingSource)
{
    using quillmar::tests::goldenFolderBeside;
    // Each case joins the source to the compile folder when it is relative, cleans out "..", and
    // "." parts, and swaps the file name for golden. So "../QuillmarCompanion/…" compiled in
    // /src/build lands under /src/QuillmarCompanion.
    const struct {
        const char* source;
        const char* compiledIn;
        QString folder;
    } cases[] = {
        {"/src/QuillmarCompanion/Views/Audit/tests/AuditPanelTests.cpp", "/src/build",
         QStringLiteral("/src/QuillmarCompanion/Views/Audit/tests/golden")},
        {"../QuillmarCompanion/Views/Audit/tests/AuditPanelTests.cpp", "/src/build",
         QStringLiteral("/src/QuillmarCompanion/Views/Audit/tests/golden")},
        {"QuillmarUI/tests/./PanelTests.cpp", "/src", QStringLiteral("/src/QuillmarUI/tests/golden")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(goldenFolderBeside(c.source, c.compiledIn), c.folder);
    }
    // A golden compared from a fixture elsewhere would land in no library's goldens.
    QString folder = QStringLiteral("unset");
    EXPECT_NONFATAL_FAILURE(folder = goldenFolderBeside("/src/QuillmarUI/Panels/Panel.cpp", "/src/build"),
                            "not from a source in a tests/ folder");
    // The string started as "unset", so being empty proves that the refused call returned and gave
    // an empty folder.
    EXPECT_TRUE(folder.isEmpty());
}

TEST(ViewHarness, RenderAtAPixelRatio)
{
    QWidget widget;
    widget.resize(30, 20);
    widget.setAutoFillBackground(true);
    // 30 by 20 logical pixels at ratio 2 make 60 by 40 device pixels, and the image carries the
    // ratio with it.
    const QImage image = quillmar::tests::renderAt(&widget, 2);
    EXPECT_EQ(image.size(), QSize(60, 40));
    EXPECT_EQ(image.devicePixelRatio(), 2);
}

TEST(ViewHarness, AccessibleNamesAndTabOrder)
{
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* named = new QPushButton(QStringLiteral("Start"), &root);
    auto* field = new QLineEdit(&root);
    field->setAccessibleName(QStringLiteral("Search"));
    auto* unnamed = new QPushButton(&root);
    layout->addWidget(named);
    layout->addWidget(field);
    layout->addWidget(unnamed);
    root.show();

    // The first button is named by its text and the field by its accessible name, so exactly one
    // control is left to fail.
    EXPECT_NONFATAL_FAILURE(quillmar::tests::expectAccessibleControls(&root), "no accessible name");
    unnamed->setAccessibleName(QStringLiteral("More"));
    quillmar::tests::expectAccessibleControls(&root);

    EXPECT_EQ(quillmar::tests::tabOrder(&root), (QList<QWidget*>{named, field, unnamed}));
    // Each call places its second widget right after its first, so the pairs must be given in
    // chain order: named to unnamed, then unnamed to field.
    QWidget::setTabOrder(named, unnamed);
    QWidget::setTabOrder(unnamed, field);
    EXPECT_EQ(quillmar::tests::tabOrder(&root), (QList<QWidget*>{named, unnamed, field}));
    // Hiding leaves the button in Qt's focus chain, so the tab order has to skip it by itself.
    unnamed->hide();
    EXPECT_EQ(quillmar::tests::tabOrder(&root), (QList<QWidget*>{named, field}));
}

} // namespace
} // namespace quillmar::ui::tests
