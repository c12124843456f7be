// Run by TerminalOnX11Tests under Xvfb: a terminal surface over a real bash through the test
// driver, in a real window. Prints one "fact: yes|no" line per check and exits 0 when all hold.

#include "QuillmarCompanion/Views/Terminal/TerminalSurface.h"

#include "ProbeReport.h"
#include "PtyTerminalDriver.h"
#include "ViewProbes.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace quillmar;
using quillmar::terminalviews::TerminalSurface;

// The match is exact and untrimmed, so a typed command line such as "$ echo hi" does not count as
// "hi"; only a row holding the output alone does. Gives the topmost such row, or -1.
int rowShowing(const ui::VTermView& view, const QString& text)
{
    for (int row = 0; row < view.rows(); ++row)
        if (view.rowText(row) == text)
            return row;
    return -1;
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::terminalviews::tests::terminalProbeMain(int argc, char** argv)
{
    using namespace QUILLMAR_UNITY_ID;
    QApplication application(argc, argv);
    const WorkerID worker(QUuid::createUuid());
    terminalviews::tests::PtyTerminalDriver driver(worker, QStringLiteral("main"));
    QTemporaryDir home;
    // With both startup files switched off, PS1 from this list stays the prompt.
    const bool started = driver.process().start(
        QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-i")},
        QStringList{QStringLiteral("PS1=$ "), QStringLiteral("HOME=") + home.path(),
                    QStringLiteral("PATH=/usr/bin:/bin")});
    // Without a shell the later checks could only run out their waits, so the probe ends here.
    if (!report("shell started", started))
        return 1;

    // Filled by onResize below, which holds it by reference; declared before the window, it
    // outlives the view.
    QList<QPair<int, int>> sizes;
    TerminalSurface surface;
    surface.workerID = worker;
    surface.sessionID = QStringLiteral("main");
    surface.output = TerminalSurface::outputOf(&driver);
    surface.onInput = [&driver](const QByteArray& bytes) { driver.writeInput(bytes); };
    surface.onResize = [&driver, &sizes](int columns, int rows) {
        sizes.append({columns, rows});
        driver.resize(columns, rows);
    };
    surface.replay = [&driver] { return driver.replay(); };

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Without margins the view fills the window, so a size from sizeForGrid can be given to the
    // window itself.
    layout->setContentsMargins(0, 0, 0, 0);
    ui::VTermView* view = surface.makeView(&window);
    layout->addWidget(view);
    window.resize(view->sizeForGrid(60, 16));
    window.show();
    // In this and the later checks report stands left of "&& all", so its line is printed even
    // after an earlier check failed.
    bool all = report("window shown", QTest::qWaitForWindowExposed(&window));
    // No window manager activates the window here: the view is its window's focus widget.
    all = report("focus taken", waitFor([&window, view] { return window.focusWidget() == view; })) && all;

    QTest::keyClicks(view, QStringLiteral("echo hi"));
    QTest::keyClick(view, Qt::Key_Return);
    all = report("echo shown", waitFor([view] { return rowShowing(*view, QStringLiteral("hi")) >= 0; })) && all;

    window.resize(view->sizeForGrid(47, 16));
    // Waiting for 47 columns here means the driver has been told the new width before tput asks
    // for it.
    all = report("size reported", waitFor([&sizes] { return !sizes.isEmpty() && sizes.last().first == 47; })) && all;
    QTest::keyClicks(view, QStringLiteral("tput cols"));
    QTest::keyClick(view, Qt::Key_Return);
    all = report("tput answers 47", waitFor([view] { return rowShowing(*view, QStringLiteral("47")) >= 0; })) && all;

    // The shell receives \e[31m, which printf turns into an escape sequence: 31 is 30 + 1,
    // foreground colour 1, hence kPalette[1] below.
    QTest::keyClicks(view, QStringLiteral("clear; printf '\\e[31mred\\e[0m\\n'"));
    QTest::keyClick(view, Qt::Key_Return);
    // Kept because the cell check needs it: with no such row, rowShowing gives -1, which must not
    // reach cellAt.
    const bool red = waitFor([view] { return rowShowing(*view, QStringLiteral("red")) >= 0; });
    all = report("red drawn in palette colour 1",
                 red && view->cellAt(rowShowing(*view, QStringLiteral("red")), 0).foreground ==
                            TerminalSurface::kPalette[1]) &&
          all;
    // The pixels too: the view's picture holds the palette's red.
    const QImage picture = view->grab().toImage();
    // One pixel of exactly the palette's colour is enough, and both loops stop at it; blended
    // glyph edges do not count.
    bool redPixel = false;
    for (int y = 0; y < picture.height() && !redPixel; ++y)
        for (int x = 0; x < picture.width() && !redPixel; ++x)
            redPixel = picture.pixelColor(x, y) == TerminalSurface::kPalette[1];
    all = report("red pixels", redPixel) && all;

    driver.process().stop();
    // The result is not reported, so a shell slow to end leaves the exit code as it was.
    waitFor([&driver] { return !driver.process().isRunning(); }, 5000);
    return all ? 0 : 1;
}

// The test driver's moc code, compiled with the probe that uses it.
#include "moc_PtyTerminalDriver.cpp"
