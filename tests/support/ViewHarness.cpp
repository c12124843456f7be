/*
 * Renders widgets to images, compares images with stored goldens within a tolerance, and walks
 * widget trees to check names, focus order and idleness. A golden check loads the PNG, counts the
 * pixels that are off, and writes the actual and difference pictures only on a mismatch.
 * Comparison and difference picture share one pixel test, so red marks what was counted. Failures
 * are reported through gtest without ending the test.
 */
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace quillmar::tests {

namespace {

// Both limits are inclusive: a channel may differ by 16 but not 17, and a 200 by 100 image, 20000
// pixels, may have 100 pixels off but not 101.
constexpr int kChannelTolerance = 16;
constexpr double kShareTolerance = 0.005;

// Each channel is judged alone, so a pixel with all four channels off by 16 still counts as equal.
bool pixelOff(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) > kChannelTolerance || std::abs(qGreen(a) - qGreen(b)) > kChannelTolerance
           || std::abs(qBlue(a) - qBlue(b)) > kChannelTolerance
           || std::abs(qAlpha(a) - qAlpha(b)) > kChannelTolerance;
}

// Renders are premultiplied while a loaded PNG may have another format. One 32-bit format for both
// makes the channels comparable and lets a scan line be read as QRgb values.
QImage straight(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A button counts even with no focus policy, since it can still be clicked.
bool takesInput(const QWidget* widget)
{
    return widget->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

} // namespace

bool ImageDifference::matches() const
{
    // Images of different size leave both counts at zero, where the share test alone would pass,
    // so the size flag has to be asked too.
    return sameSize && double(pixelsOff) <= kShareTolerance * double(pixels);
}

ImageDifference compareImages(const QImage& actual, const QImage& golden)
{
    ImageDifference difference;
    difference.sameSize = actual.size() == golden.size();
    if (!difference.sameSize)
        return difference;
    const QImage a = straight(actual);
    const QImage b = straight(golden);
    // Widened before multiplying, so the product is not computed in int.
    difference.pixels = qsizetype(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (pixelOff(lineA[x], lineB[x]))
                ++difference.pixelsOff;
        }
    }
    return difference;
}

QImage differenceImage(const QImage& actual, const QImage& golden)
{
    const QImage a = straight(actual);
    const QImage b = straight(golden);
    // Large enough for both images: 100 by 50 against 80 by 60 gives 100 by 60. The corner that
    // lies in neither stays white.
    QImage diff(a.size().expandedTo(b.size()), QImage::Format_ARGB32);
    diff.fill(Qt::white);
    for (int y = 0; y < diff.height(); ++y) {
        for (int x = 0; x < diff.width(); ++x) {
            const bool inA = a.rect().contains(x, y);
            const bool inB = b.rect().contains(x, y);
            // A pixel only one image has is red. When both flags agree, `inA` means both images
            // can be read here.
            if (inA != inB || (inA && pixelOff(a.pixel(x, y), b.pixel(x, y)))) {
                diff.setPixel(x, y, qRgb(255, 0, 0));
            } else if (inB) {
                // Maps the golden's grey 0 to 255 onto 255 down to 192, pale enough for red to
                // stand out.
                const int grey = 255 - qGray(b.pixel(x, y)) / 4;
                diff.setPixel(x, y, qRgb(grey, grey, grey));
            }
        }
    }
    return diff;
}

QString goldenOutputFolder()
{
    // The test main replaces TMPDIR with a folder that goes away; it keeps the outer one.
    QByteArray base = qgetenv("QUILLMAR_OUTER_TMPDIR");
    if (base.isEmpty())
        base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    return QString::fromLocal8Bit(base) + QStringLiteral("/quillmar-golden");
}

QString goldenFolderBeside(const char* sourceFile, const char* compiledIn)
{
    // An absolute source path is kept as it is. A relative one such as "../lib/tests/a.cpp"
    // compiled in "/b" ends up as "/lib/tests/golden" once the path is cleaned.
    const QFileInfo source(QDir(QString::fromUtf8(compiledIn)).absoluteFilePath(QString::fromUtf8(sourceFile)));
    const QDir folder = source.absoluteDir();
    if (folder.dirName() != QStringLiteral("tests")) {
        ADD_FAILURE() << "a golden compared from " << sourceFile << ", not from a source in a tests/ folder";
        return {};
    }
    return QDir::cleanPath(folder.filePath(QStringLiteral("golden")));
}

void expectMatchesGoldenIn(const QString& folder, const QImage& image, const QString& name)
{
    const QString goldenPath = folder + u'/' + name + QStringLiteral(".png");
    // Updating rewrites a golden only when it is missing, unreadable or outside the tolerance, so
    // small rendering noise does not change files that still match.
    if (qEnvironmentVariableIntValue("QUILLMAR_UPDATE_GOLDENS") == 1) {
        QDir().mkpath(folder);
        const QImage previous(goldenPath);
        if (previous.isNull() || !compareImages(image, previous).matches()) {
            EXPECT_TRUE(image.save(goldenPath)) << "cannot write " << goldenPath.toStdString();
        }
        return;
    }
    const QImage golden(goldenPath);
    if (golden.isNull()) {
        ADD_FAILURE() << "no golden image " << goldenPath.toStdString()
                      << " (QUILLMAR_UPDATE_GOLDENS=1 writes it)";
        return;
    }
    const ImageDifference difference = compareImages(image, golden);
    if (difference.matches())
        return;
    const QString out = goldenOutputFolder();
    QDir().mkpath(out);
    const QString actualPath = out + u'/' + name + QStringLiteral(".actual.png");
    const QString diffPath = out + u'/' + name + QStringLiteral(".diff.png");
    image.save(actualPath);
    differenceImage(image, golden).save(diffPath);
    ADD_FAILURE() << "image differs from the golden " << goldenPath.toStdString() << ": "
                  << (difference.sameSize ? "" : "size differs; ") << difference.pixelsOff << " of "
                  << difference.pixels << " pixels off; actual " << actualPath.toStdString() << ", diff "
                  << diffPath.toStdString();
}

QImage renderAt(QWidget* widget, qreal dpr)
{
    // Polishing comes first because style and font can change the size hints that the layout and
    // the size adjustment below rely on.
    widget->ensurePolished();
    if (QLayout* layout = widget->layout())
        layout->activate();
    // A size the test has set is kept; only an empty one is replaced.
    if (widget->size().isEmpty())
        widget->adjustSize();
    // The image is sized in device pixels, so 100 by 40 at ratio 2 gives 200 by 80. With the ratio
    // set before painting, the widget still draws in its logical coordinates.
    QImage image(widget->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    // The background only where the widget fills it itself, so transparent parts stay so.
    QWidget::RenderFlags flags = QWidget::DrawChildren;
    if (widget->autoFillBackground())
        flags |= QWidget::DrawWindowBackground;
    widget->render(&image, QPoint(), QRegion(), flags);
    return image;
}

void expectAccessibleControls(QWidget* root)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // Visibility depends on the parents too, so under a root that was never shown nothing is
        // checked.
        if (!widget->isVisible() || !takesInput(widget))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        EXPECT_FALSE(name.trimmed().isEmpty())
            << "no accessible name: " << widget->metaObject()->className() << " \""
            << widget->objectName().toStdString() << "\"";
    }
}

QList<QWidget*> tabOrder(QWidget* root)
{
    QList<QWidget*> order;
    QWidget* widget = root;
    do {
        // The focus chain runs through the whole window, so widgets outside `root` are stepped
        // over without ending the walk. Click-only focus lacks the Tab bit and is left out.
        if ((widget == root || root->isAncestorOf(widget)) && widget->isVisible() && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            order.append(widget);
        // The chain is a ring that normally leads back to `root`; meeting a widget already listed
        // also ends the walk.
        widget = widget->nextInFocusChain();
    } while (widget && widget != root && !order.contains(widget));
    return order;
}

void expectIdle(QObject* root)
{
    // Only the running state fails; a paused animation passes.
    for (const QAbstractAnimation* animation : root->findChildren<QAbstractAnimation*>()) {
        EXPECT_NE(animation->state(), QAbstractAnimation::Running)
            << "a " << animation->metaObject()->className() << " still runs under "
            << root->metaObject()->className();
    }
    // A single-shot timer still waiting counts as active. Timers started with QObject::startTimer
    // are no QTimer objects and are not seen here.
    for (const QTimer* timer : root->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << "a timer \"" << timer->objectName().toStdString()
                                        << "\" is still active under " << root->metaObject()->className();
    }
}

} // namespace quillmar::tests
