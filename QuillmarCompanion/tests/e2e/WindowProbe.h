#pragma once
// What the window probes share: one "fact: yes|no" line per check, waits with a deadline, and
// the program's window mode (the headless host with the window host over the runtime it
// starts) driven once the start-up has ended, then stopped.

#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPointer>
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

// Runs the window mode under the application `main` made; `drive` runs once the start-up has
// ended and answers whether every check held. Exits 0 when the program stopped cleanly and
// every check held; prints "all: yes|no".
inline int runWindowProbe(int stopSignals,
                          const std::function<bool(runtime::CompanionRuntime&, app::WindowHost&)>& drive)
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

} // namespace quillmar::e2e
