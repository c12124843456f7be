// Run under Xvfb by the box cancel window test: the program's window mode over the runtime it
// starts, sandboxes on over the test's Podman. The probe asks the runtime for a box of the
// image it is given (one whose worker never registers, so the box stays being started), as a
// launch from the phone or a solution asks, with no start sheet. Once its container runs, it
// opens the menu of the case's row in the rail as a right click does, chooses "Cancel Launch",
// and waits: the box's start is given up, the case leaves the rail, and the engine lists no
// container of the name. It starts the box again, which runs, opens the Sessions panel from the
// rail and chooses "Cancel Launch" from the case's menu in the roster: the container goes
// again. One "fact: yes|no" line per check, then the host stops; exits 0 when every check held.
// Each wait has its own deadline.
//
//   quillmar_box_cancel_probe <image> <box name>

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Shell/CaseRailRow.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::screenshot;
using e2e::waitFor;

// The runtime's box start, its result kept for the probe.
QCoro::Task<void> startBox(QPointer<runtime::SandboxService> sandbox, runtime::RecipeSpawn spawn,
                           std::shared_ptr<std::optional<bool>> started)
{
    if (!sandbox) {
        *started = false;
        co_return;
    }
    *started = co_await sandbox->spawnFromRecipe(std::move(spawn));
}

// The engines looked for again, as the start sheet and the Runtimes panel do when they open.
QCoro::Task<void> detectEngines(QPointer<runtime::SandboxService> sandbox, std::shared_ptr<bool> done)
{
    if (sandbox)
        co_await sandbox->refreshContainerEngines();
    *done = true;
}

// The names of the containers the engine lists, running or not, as the program's engine sees
// them (the program's environment names the test's store).
QStringList listedContainers()
{
    QProcess podman;
    podman.start(QStringLiteral("/usr/bin/podman"),
                 {QStringLiteral("ps"), QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("{{.Names}}")});
    if (!podman.waitForFinished(60000) || podman.exitCode() != 0)
        return {QStringLiteral("(podman ps failed)")};
    return QString::fromUtf8(podman.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The popup a right click on `widget` opens; none within ten seconds.
QPointer<QMenu> rightClick(QWidget& widget)
{
    const QPoint at = widget.rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget.mapToGlobal(at));
    QApplication::sendEvent(&widget, &event);
    QPointer<QMenu> menu;
    waitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }, 10000);
    return menu && menu->isVisible() ? menu : nullptr;
}

QAction* entry(QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

struct Probe {
    QString image;
    QString name;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // The case of the box while it is being started.
    [[nodiscard]] std::optional<WorkSessionID> startingCase(runtime::CompanionRuntime& hub) const
    {
        for (const SessionGroup& group : hub.sessionGroups())
            if (hub.sandbox().startingBoxOf(group.id) == name)
                return group.id;
        return std::nullopt;
    }

    // Asks for the box and waits until its container runs: the case being started, or none.
    std::optional<WorkSessionID> start(runtime::CompanionRuntime& hub)
    {
        runtime::RecipeSpawn spawn;
        spawn.recipe.id = QStringLiteral("general");
        spawn.recipe.role = QStringLiteral("General");
        spawn.recipe.runtime = QStringLiteral("claude-code");
        spawn.recipe.image = image;
        spawn.name = name;
        spawn.prompt = QStringLiteral("Compare the two reports");
        spawn.engine = sandbox::ContainerEngine::docker;
        auto started = std::make_shared<std::optional<bool>>();
        hub.tasks().launchAction(QStringLiteral("The probe's box"),
                                 startBox(QPointer<runtime::SandboxService>(&hub.sandbox()), std::move(spawn), started));
        if (!waitFor([&] { return started->has_value(); }, 120000) || !**started) {
            std::printf("status: %s\n", qPrintable(hub.statusMessage().value_or(QString())));
            return std::nullopt;
        }
        // Its case is listed once the runtime's cases are read again.
        std::optional<WorkSessionID> found;
        waitFor([&] { return (found = startingCase(hub)).has_value(); }, 30000);
        std::printf("containers: %s\n", qPrintable(listedContainers().join(u", ")));

        return found;
    }

    // Waits until the case's box start is given up and the engine lists no container of it.
    bool cancelled(runtime::CompanionRuntime& hub)
    {
        const bool given = waitFor([&] {
            return !startingCase(hub) && !hub.sandbox().pendingSandboxNames().contains(name);
        }, 60000);
        std::printf("status: %s\n", qPrintable(hub.statusMessage().value_or(QString())));
        return given && hub.statusMessage() == u"The launch was cancelled \u2014 its box was removed."
               && waitFor([&] { return !listedContainers().contains(name); }, 60000);
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->activateWindow();
        shell::SessionRail* rail = window->view()->rail();
        check("the rail is shown", rail != nullptr);
        if (!rail)
            return;

        auto detected = std::make_shared<bool>(false);
        hub.tasks().launchAction(QStringLiteral("The probe's engine check"),
                                 detectEngines(QPointer<runtime::SandboxService>(&hub.sandbox()), detected));
        check("the engine is found", waitFor([&] { return *detected; }, 60000)
                                         && hub.sandbox().engineProvider(sandbox::ContainerEngine::docker)
                                         && hub.sandbox().engineProvider(sandbox::ContainerEngine::docker)->isAvailable());

        // From the case's row in the rail.
        const std::optional<WorkSessionID> first = start(hub);
        check("the box runs, its worker not registered", first.has_value() && listedContainers().contains(name));
        if (!first)
            return;
        const QString key = first->description().toUpper();
        const auto rowOf = [&]() -> shell::CaseRailRow* {
            for (shell::CaseRailRow* row : rail->caseRows())
                if (row->row().id == key)
                    return row;
            return nullptr;
        };
        check("the rail lists its case", waitFor([&] { return rowOf() != nullptr; }, 30000));
        shell::CaseRailRow* row = rowOf();
        QPointer<QMenu> menu = row ? rightClick(*row) : nullptr;
        QAction* cancel = menu ? entry(*menu, QStringLiteral("Cancel Launch")) : nullptr;
        check("the row's menu offers Cancel Launch", cancel && cancel->isEnabled());
        screenshot(window, "box-cancel-rail-menu");
        if (!cancel)
            return;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(cancel).center());
        check("the row's cancel gives the start up and removes the container", cancelled(hub));
        check("the case leaves the rail", waitFor([&] { return rowOf() == nullptr; }, 30000));
        screenshot(window, "box-cancel-rail-cancelled");

        // Started again, then from the case's menu in the Sessions roster.
        const std::optional<WorkSessionID> second = start(hub);
        check("a later start runs the box", second.has_value() && listedContainers().contains(name));
        if (!second)
            return;
        QPointer<sessionviews::SessionsPanelView> sessions =
            e2e::openFromRail<sessionviews::SessionsPanelView>(*window, shell::CompanionPanel::sessions);
        check("the rail opens Sessions", sessions != nullptr);
        if (!sessions)
            return;
        const auto buttonOf = [&]() -> sessionviews::SessionRosterButton* {
            if (sessions)
                for (sessionviews::SessionRosterButton* button : sessions->rosterButtons())
                    if (button->group().id == *second)
                        return button;
            return nullptr;
        };
        check("the roster lists its case", waitFor([&] { return buttonOf() != nullptr; }, 30000));
        sessionviews::SessionRosterButton* button = buttonOf();
        menu = button ? rightClick(*button) : nullptr;
        cancel = menu ? entry(*menu, sessionviews::SessionActionsMenu::kCancelLaunch) : nullptr;
        check("the roster's menu leads with Cancel Launch", cancel && menu->actions().value(0) == cancel);
        screenshot(window, "box-cancel-roster-menu");
        if (!cancel)
            return;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(cancel).center());
        check("the roster's cancel gives the start up and removes the container", cancelled(hub));
        screenshot(window, "box-cancel-roster-cancelled");
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::boxCancelWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(argc, argv, 2, "usage: quillmar_box_cancel_probe <image> <box name>\n",
                                 [](const QStringList& given) { return Probe{given[0], given[1]}; });
}
