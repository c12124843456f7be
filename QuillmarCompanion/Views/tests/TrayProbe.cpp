// Run by the tray test under Xvfb with a real tray host: shows the tray item of a real
// runtime hub, opens its menu, chooses "Open Quillmar" and reports, one fact per line, what
// happened. Exits 0 when every step came about, 1 at the first that did not (within its time).

#include "RuntimeFixture.h"
#include "ViewProbes.h"

#include "QuillmarCompanion/Views/App/TrayController.h"

#include "QuillmarUI/Platform/QMAppearance.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTextStream>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace {
namespace QUILLMAR_UNITY_ID {

QTextStream out(stdout);

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

int report(const char* fact, bool held)
{
    out << fact << ": " << (held ? "yes" : "no") << Qt::endl;
    return held ? 0 : 1;
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::app::tests::trayProbeMain(int argc, char** argv)
{
    using namespace QUILLMAR_UNITY_ID;
    QApplication application(argc, argv);
    using namespace quillmar;

    // The tray host starts beside this program: give it a moment to take the tray.
    if (report("tray available", waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000)) != 0)
        return 1;

    runtime::tests::RuntimeFixture hub;
    auto runtime = hub.compose();
    ui::QMAppearance appearance(*hub.defaults, QDBusConnection(QStringLiteral("none")));
    app::TrayController tray(*runtime, appearance, QSystemTrayIcon::isSystemTrayAvailable());
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmar"));
    window.resize(320, 200);
    QObject::connect(&tray, &app::TrayController::openMainWindowRequested, &window, [&window] { window.show(); });

    if (report("icon shown", tray.isShown() && tray.trayIcon()->isVisible()) != 0)
        return 1;
    if (report("icon embedded", waitFor([&] { return !tray.trayIcon()->geometry().isEmpty(); }, 10000)) != 0)
        return 1;

    QMenu* menu = tray.trayIcon()->contextMenu();
    menu->popup(tray.trayIcon()->geometry().bottomLeft());
    if (report("menu open", waitFor([&] { return menu->isVisible(); }, 5000)) != 0)
        return 1;
    QAction* open = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == u"Open Quillmar")
            open = action;
    }
    if (report("entry found", open != nullptr) != 0)
        return 1;
    menu->setActiveAction(open);
    open->trigger();
    menu->hide();
    return report("window shown", waitFor([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 5000));
}
