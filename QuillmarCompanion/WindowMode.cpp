// The window mode, in the module only it loads (see WindowMode.h): the runtime hub with its
// tray item and windows (see WindowHost), the one-instance lock and the same clean stop as the
// headless mode.

#include "QuillmarCompanion/WindowMode.h"

#include "QuillmarCompanion/DataPrivacy.h"
#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/InstanceLock.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"

#include "QuillmarUI/Components/WheelGuard.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

void printError(const char* line)
{
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

void printError(const QString& line) { printError(line.toLocal8Bit().constData()); }

void printLine(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int runWindow(int argc, char** argv, int stopSignals)
{
    using namespace quillmar;
    // The web view of HTML artifacts, loaded when the first one is shown, shares its GL
    // contexts, which must be asked for before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    companion::setUpProgram(QStringLiteral(QUILLMAR_VERSION));
    // The installed menu entry, which names the icon the desktop shows for the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmar-companion"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Windows come and go; the program ends through its clean stop only.
    QApplication::setQuitOnLastWindowClosed(false);
    ui::WheelGuard wheelGuard;
    app.installEventFilter(&wheelGuard);

    companion::privacy::secureAtStart();
    companion::InstanceLock lock(false);
    if (!lock.acquire()) {
        const std::optional<QByteArray> answer = companion::InstanceLock::askToOpen();
        if (answer == "headless") {
            printError("another companion runs headless");
            return 1;
        }
        if (answer != "ok") {
            printError("another companion is running");
            return 1;
        }
        return 0;
    }
    if (const std::optional<QString> refusal = lock.lockDataFolder(companion::privacy::dataFolder())) {
        printError(*refusal);
        return 1;
    }

    UserDefaults defaults(UserDefaults::standardFilePath());
    const QDBusConnection sessionBus = QDBusConnection::sessionBus();
    ui::QMEnvironment environment(sessionBus, QDBusConnection::systemBus());
    environment.readDefaults(defaults);
    ui::QMAppearance appearance(defaults, sessionBus);

    companion::HeadlessHost host(SystemClock::shared(), defaults, stopSignals);
    std::unique_ptr<app::WindowHost> windows;
    bool reopenPending = false;
    QObject::connect(&host, &companion::HeadlessHost::runtimeStarted, &host, [&](runtime::CompanionRuntime& hub) {
        windows = std::make_unique<app::WindowHost>(hub, environment, defaults, appearance,
                                                    QSystemTrayIcon::isSystemTrayAvailable());
        QObject::connect(windows.get(), &app::WindowHost::quitRequested, &host, &companion::HeadlessHost::requestStop);
        QObject::connect(windows.get(), &app::WindowHost::mainWindowShown, [] { printLine("window: shown"); });
        windows->start();
        if (reopenPending)
            windows->openMainWindow();
    });
    QObject::connect(&lock, &companion::InstanceLock::openRequested, &host, [&] {
        if (windows)
            windows->openMainWindow();
        else
            reopenPending = true;
        printLine("window: reopened");
    });
    QTimer::singleShot(0, &host, [&host] { host.begin(); });
    const int code = QApplication::exec();
    windows.reset();
    return code;
}

} // namespace

extern "C" Q_DECL_EXPORT int quillmarRunWindow(int argc, char** argv, int stopSignals)
{
    // Checked against the program's declaration.
    [[maybe_unused]] const quillmar::companion::RunWindow entry = &quillmarRunWindow;
    return runWindow(argc, argv, stopSignals);
}
