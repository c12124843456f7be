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
// tests/golden/ beside a test source of a library's tests/ (the path the compiler was given,
// relative to `compiledIn` when not absolute); empty, with a failure, for a source elsewhere.
[[nodiscard]] QString goldenFolderBeside(const char* sourceFile, const char* compiledIn);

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
#elif defined(QUILLMAR_GOLDEN_BESIDE_CALLER)
// In a test executable that several view libraries' tests share, one definition cannot name
// each library's folder (a per-source one would take the source out of its unity batch): the
// goldens are those of the calling source's folder, tests/golden/ of the library whose test
// calls (every caller is a source in its library's tests/). QUILLMAR_GOLDEN_BESIDE_CALLER is
// the folder the sources are compiled in.
#include <source_location>

namespace quillmar::tests {
inline void expectMatchesGolden(const QImage& image, const QString& name,
                                std::source_location caller = std::source_location::current())
{
    const QString folder = goldenFolderBeside(caller.file_name(), QUILLMAR_GOLDEN_BESIDE_CALLER);
    if (!folder.isEmpty())
        expectMatchesGoldenIn(folder, image, name);
}
} // namespace quillmar::tests
#endif
