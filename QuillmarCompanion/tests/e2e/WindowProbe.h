#pragma once
// What the window probes share: one "fact: yes|no" line per check, waits with a deadline, and
// the program's window mode (the headless host with the window host over the runtime it
// starts) driven once the start-up has ended, then stopped.

#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace quillmar::e2e {

inline bool report(const char* fact, bool holds)
{
    std::printf("%s: %s\n", fact, holds ? "yes" : "no");
    std::fflush(stdout);
    return holds;
}

inline bool waitFor(const std::function<bool()>& condition, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > limitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The screen under `window` saved as "<which>.png" in the folder QUILLMAR_PROBE_SCREENSHOTS
// names; nothing without one.
inline void screenshot(QWidget* window, const char* which)
{
    const QString folder = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (folder.isEmpty() || !window)
        return;
    QApplication::processEvents();
    if (QScreen* screen = window->screen())
        (void)screen->grabWindow(0).save(folder + u'/' + QLatin1StringView(which) + u".png");
}

// The main window once it is shown; none when it is not shown within `limitMs`.
inline shell::MainWindow* shownMainWindow(const app::WindowHost& windows, int limitMs = 60000)
{
    shell::MainWindow* window = nullptr;
    waitFor([&] {
        window = windows.mainWindow();
        return window != nullptr && window->isVisible();
    }, limitMs);
    return window != nullptr && window->isVisible() ? window : nullptr;
}

// Ctrl+, typed into `window`: the Settings window once it is shown; none when it is not shown
// within a minute.
inline QWidget* settingsByShortcut(QWidget& window, const app::WindowHost& windows)
{
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = nullptr;
    waitFor([&] {
        settings = windows.settingsWindow();
        return settings != nullptr && settings->isVisible();
    }, 60000);
    return settings != nullptr && settings->isVisible() ? settings : nullptr;
}

// The main window shown and made active and Ctrl+, typed into it, each step reported through
// `check` ("window shown", "settings opened by Ctrl+,"): the Settings window, or none when a
// step did not hold.
inline QWidget* settingsOpened(const app::WindowHost& windows, const std::function<void(const char*, bool)>& check)
{
    QWidget* window = shownMainWindow(windows);
    check("window shown", window != nullptr);
    if (!window)
        return nullptr;
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, 10000);
    QWidget* settings = settingsByShortcut(*window, windows);
    check("settings opened by Ctrl+,", settings != nullptr);
    return settings;
}

// The scroll area `widget` lies in scrolled to show it.
inline void scrollIntoView(QWidget* widget)
{
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(widget, 0, 0);
            break;
        }
    }
    QApplication::processEvents();
}

// The panel the rail's entry opens, once it is shown; none when it is not shown within a minute.
template <typename Panel>
QPointer<Panel> openFromRail(shell::MainWindow& window, shell::CompanionPanel which)
{
    shell::SessionRail* rail = window.view()->rail();
    shell::RailButton* go = rail ? rail->goRow(which) : nullptr;
    if (!go)
        return nullptr;
    QTest::mouseClick(go, Qt::LeftButton);
    QPointer<Panel> panel;
    waitFor([&] {
        panel = window.findChild<Panel*>();
        return panel && panel->isVisible();
    }, 60000);
    return panel && panel->isVisible() ? panel : nullptr;
}

// Runs the window mode under the application `main` made; `drive` runs once the start-up has
// ended and answers whether every check held. Exits 0 when the program stopped cleanly and
// every check held; prints "all: yes|no". With `printPairingLinks` the host prints its pairing
// links as --pair has it, for a phone of the test's to pair over.
inline int runWindowProbe(int stopSignals,
                          const std::function<bool(runtime::CompanionRuntime&, app::WindowHost&)>& drive,
                          bool printPairingLinks = false)
{
    companion::setUpProgram(QStringLiteral("e2e"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setQuitOnLastWindowClosed(false);

    UserDefaults defaults(UserDefaults::standardFilePath());
    const QDBusConnection none(QStringLiteral("none"));
    ui::QMEnvironment environment(none, none);
    environment.setAnimationScale(0);
    ui::QMAppearance appearance(defaults, none);
    companion::HeadlessHost host(SystemClock::shared(), defaults, stopSignals);
    host.setPrintPairingLinks(printPairingLinks);
    std::unique_ptr<app::WindowHost> windows;
    bool all = false;
    QObject::connect(&host, &companion::HeadlessHost::runtimeStarted, &host, [&](runtime::CompanionRuntime& hub) {
        windows = std::make_unique<app::WindowHost>(hub, environment, defaults, appearance, false);
        windows->start();
        QObject::connect(&hub.startup(), &runtime::StartupService::startupEnded, &hub, [&, hub = QPointer(&hub)] {
            QTimer::singleShot(0, &host, [&, hub] {
                all = hub && windows ? drive(*hub, *windows) : report("runtime started", false);
                report("all", all);
                host.requestStop();
            });
        });
    });
    QTimer::singleShot(0, &host, [&host] { host.begin(); });
    const int code = QApplication::exec();
    windows.reset();
    return code == 0 && all ? 0 : 1;
}

// A probe program's `main`: exactly `arguments` arguments after the program's name (otherwise
// the usage line and 2), then the application, the probe `make` builds from the arguments, and
// its `drive(hub, windows)` in the window mode, every check held when its `all` stays true.
template <typename Probe>
int probeMain(int argc, char** argv, int arguments, const char* usage,
              const std::function<Probe(const QStringList&)>& make, bool printPairingLinks = false)
{
    const int stopSignals = companion::installStopSignals();
    if (stopSignals < 0 || argc != arguments + 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    Probe probe = make(given);
    return runWindowProbe(stopSignals, [&probe](runtime::CompanionRuntime& hub, app::WindowHost& windows) {
        probe.drive(hub, windows);
        return probe.all;
    }, printPairingLinks);
}

} // namespace quillmar::e2e
