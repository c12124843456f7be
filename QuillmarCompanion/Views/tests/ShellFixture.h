#pragma once
// A main window over the real runtime hub composed on temporary stores (the container engines'
// detection answers asked once per test program), with defaults of its own, a clock that
// stands still and animations that run in the test's hands.

#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Views/Shell/HomeGreeting.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "EngineProbesAskedOnce.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "support/HostOwnerFakes.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::shell::tests {

// 2026-03-02 10:30 in the local zone.
inline Date morning()
{
    return Date::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(10, 30)));
}

struct ShellFixture {
    QTemporaryDir folder;
    ManualClock clock{morning()};
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    std::unique_ptr<runtime::CompanionRuntime> hub = quillmar::runtime::tests::composeHosted({
        .basics = {clock, defaults},
        .applicationSupport = folder.filePath(QStringLiteral("support")),
        .defaultCatalogEndpoint = QString(),
        .engineRunner = runtime::tests::engineProbesAskedOnce(),
    });
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock};
    ui::QMAppearance appearance{defaults, QDBusConnection(QStringLiteral("none")), QColor(Qt::white)};

    [[nodiscard]] std::unique_ptr<MainWindow> window(bool show = true)
    {
        auto made = std::make_unique<MainWindow>(*hub, environment, defaults, appearance);
        made->view()->greeting()->setAccountSource([] {
            return HomeGreeting::Account{QStringLiteral("Ada Lovelace"), QStringLiteral("ada")};
        });
        if (show) {
            made->show();
            made->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(made.get()));
        }
        return made;
    }
};

// Runs a running animation to its end.
inline void finish(QVariantAnimation* animation)
{
    if (animation->state() == QAbstractAnimation::Running)
        animation->setCurrentTime(animation->duration());
}

// Every entrance under `root` run to its end, as after the window has been up a moment.
inline void settleEntrances(QWidget* root)
{
    for (ui::AppearStagger* entrance : root->findChildren<ui::AppearStagger*>()) {
        entrance->delayTimer()->stop();
        QVariantAnimation* animation = entrance->animation();
        if (animation->state() != QAbstractAnimation::Running)
            animation->start();
        animation->setCurrentTime(animation->duration());
    }
    QCoreApplication::processEvents();
}

} // namespace quillmar::shell::tests
