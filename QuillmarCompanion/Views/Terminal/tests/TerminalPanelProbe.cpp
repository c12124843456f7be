// Run by TerminalOnX11Tests under Xvfb: the main window's Terminal panel over a real runtime
// whose two terminal workers are real shells in two folders (the shell terminal owner). Prints
// one "fact: yes|no" line per check and exits 0 when all hold.

#include "PanelFixture.h"

#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Terminal/VTermView.h"

#include "ProbeReport.h"
#include "ViewProbes.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cstdio>

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace quillmar;
using quillmar::terminalviews::TerminalPanelView;

bool shows(const ui::VTermView* view, const QString& text)
{
    if (view == nullptr)
        return false;
    for (int row = 0; row < view->rows(); ++row)
        if (view->rowText(row).trimmed() == text)
            return true;
    return false;
}

void type(ui::VTermView* view, const QString& line)
{
    QTest::keyClicks(view, line);
    QTest::keyClick(view, Qt::Key_Return);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::terminalviews::tests::terminalPanelProbeMain(int argc, char** argv)
{
    using namespace QUILLMAR_UNITY_ID;
    QApplication application(argc, argv);
    terminalviews::tests::PanelFixture f;
    ui::QMAppearance appearance{f.defaults(), QDBusConnection(QStringLiteral("none")), QColor(Qt::white)};
    const QString one = f.folder(QStringLiteral("one"));
    const QString two = f.folder(QStringLiteral("two"));
    f.add(QStringLiteral("first"), one);
    const WorkerID second = f.add(QStringLiteral("second"), two);

    shell::MainWindow window(*f.runtime, f.environment, f.defaults(), appearance);
    window.resize(1280, 820);
    window.show();
    bool all = report("window shown", QTest::qWaitForWindowExposed(&window));
    window.view()->open(shell::CompanionPanel::terminal, shell::PaneMotion::instant);
    TerminalPanelView* panel = nullptr;
    all = report("panel shown", waitFor([&] {
              panel = window.findChild<TerminalPanelView*>();
              return panel != nullptr && panel->isVisible() && panel->tabs().size() == 2;
          })) &&
          all;
    if (panel == nullptr)
        return 1;

    // The second tab, clicked: its shell answers pwd with its folder.
    QTest::mouseClick(panel->tabs()[1], Qt::LeftButton);
    all = report("second tab shown", panel->shownWorker() == second) && all;
    waitFor([&] { return panel->surfaceView() != nullptr && panel->surfaceView()->isVisible(); });
    type(panel->surfaceView(), QStringLiteral("pwd"));
    all = report("pwd shows its folder", waitFor([&] { return shows(panel->surfaceView(), two); })) && all;

    // "+": another shell in the same folder, shown at once.
    QTest::mouseClick(panel->plusButton(), Qt::LeftButton);
    all = report("shell chip added", panel->chips().size() == 2 && panel->shownSession() != u"main") && all;
    waitFor([&] { return panel->surfaceView() != nullptr && panel->surfaceView()->isVisible(); });
    type(panel->surfaceView(), QStringLiteral("clear; pwd"));
    all = report("new shell in the same folder", waitFor([&] { return shows(panel->surfaceView(), two); })) && all;

    // A smaller window: a new size in the status bar, and the shell agrees.
    const QString before = panel->sizeLabel()->text();
    window.resize(1000, 640);
    all = report("status bar size changed", waitFor([&] { return panel->sizeLabel()->text() != before; })) && all;
    const QString size = QString::number(panel->rows()) + u' ' + QString::number(panel->cols());
    type(panel->surfaceView(), QStringLiteral("clear; stty size"));
    all = report("stty size agrees", waitFor([&] { return shows(panel->surfaceView(), size); })) && all;
    std::printf("size: %s, status bar: %s\n", qPrintable(size), qPrintable(panel->sizeLabel()->text()));

    // exit ends the shell; once the owner forgets it, its chip goes and "main" shows.
    type(panel->surfaceView(), QStringLiteral("exit"));
    all = report("chip gone after exit", waitFor([&] { return panel->chips().size() == 1; })) && all;
    all = report("main shown again", panel->shownSession() == u"main") && all;

    if (const char* picture = std::getenv("QUILLMAR_TERMINAL_PANEL_PICTURE"))
        window.grab().save(QString::fromLocal8Bit(picture));
    return all ? 0 : 1;
}

// The shell terminal owner's moc code, compiled with the probe that uses it.
#include "moc_ShellTerminalOwner.cpp"
