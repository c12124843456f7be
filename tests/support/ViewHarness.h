#pragma once
// What view tests check widgets with: goldens, HiDPI renders, accessible names, tab order
// and idleness. For GUI test executables (quillmar_add_tests(... GUI ...)).
//
// Goldens live in the library's tests/golden/<name>.png. An image matches when it has the
// golden's size and at most 0.5 % of its pixels differ by more than 16 in a channel. On a
// mismatch the actual image and a diff image (changed pixels red over a faded golden) are
// written to ${TMPDIR:-/tmp}/quillmar-golden/ (the TMPDIR the tests were started with).
// QUILLMAR_UPDATE_GOLDENS=1 writes the actual image as the golden instead and passes.

#include <QImage>
#include <QList>
#include <QString>

class QWidget;

namespace quillmar::tests {

struct ImageDifference {
    bool sameSize = false;
    qsizetype pixelsOff = 0;
    qsizetype pixels = 0;
    [[nodiscard]] bool matches() const;
};

// Pixel by pixel, on straight (not premultiplied) RGBA.
[[nodiscard]] ImageDifference compareImages(const QImage& actual, const QImage& golden);
// A picture of the difference: off pixels red, the rest the golden faded.
[[nodiscard]] QImage differenceImage(const QImage& actual, const QImage& golden);
// Where failed comparisons are written.
[[nodiscard]] QString goldenOutputFolder();

void expectMatchesGoldenIn(const QString& folder, const QImage& image, const QString& name);

// The widget (laid out and polished) drawn at a device pixel ratio, on transparency unless it
// fills its own background.
[[nodiscard]] QImage renderAt(QWidget* widget, qreal dpr = 1.0);

// Every visible widget under `root` that takes focus or clicks has an accessible name.
void expectAccessibleControls(QWidget* root);
// The widgets Tab visits under `root`, in order.
[[nodiscard]] QList<QWidget*> tabOrder(QWidget* root);
// No running animation and no active timer among `root`'s descendants.
void expectIdle(QObject* root);

} // namespace quillmar::tests

#ifdef QUILLMAR_GOLDEN_DIR
namespace quillmar::tests {
inline void expectMatchesGolden(const QImage& image, const QString& name)
{
    expectMatchesGoldenIn(QStringLiteral(QUILLMAR_GOLDEN_DIR), image, name);
}
} // namespace quillmar::tests
#endif
