#pragma once
// A real runtime hub over temporary stores with the shell terminal owner bound for its worker
// terminals, the design system's environment with no desktop behind it, and the workers the
// tests put into the hub's directory through a registry snapshot.

#include "RuntimeFixture.h"
#include "ShellTerminalOwner.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Views/Terminal/TerminalPanelView.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/Worker.h"
#include "support/HostOwnerFakes.h"

#include <QDBusConnection>
#include <QTemporaryDir>

namespace quillmar::terminalviews::tests {

struct PanelFixture {
    QTemporaryDir home;
    std::shared_ptr<ShellTerminalOwner> owner = std::make_shared<ShellTerminalOwner>(home.path());
    runtime::tests::RuntimeFixture hub;
    std::unique_ptr<runtime::CompanionRuntime> runtime = quillmar::runtime::tests::composeHosted({
        .basics = {hub.clock, *hub.defaults},
        .applicationSupport = hub.folder.filePath(QStringLiteral("support")),
        .defaultCatalogEndpoint = QStringLiteral("https://built-in.example/catalog"),
        .catalogMirrors = hub.catalogMirrors,
        .knowledgeCuration = hub.knowledgeCuration,
        .workerTerminals = owner,
    });
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    QList<Worker> workers;

    PanelFixture() { environment.setAnimationScale(0); }

    [[nodiscard]] UserDefaults& defaults() { return *hub.defaults; }

    // A folder of the test's own.
    [[nodiscard]] QString folder(const QString& name)
    {
        QDir(home.path()).mkpath(name);
        return QDir(home.path()).filePath(name);
    }

    // A worker in the directory (in the order added) whose own terminal is a real shell in
    // `folder` (none: inside a box); `agent` is its "terminalAgent" entry.
    WorkerID add(const QString& name, std::optional<QString> folder, std::optional<QString> agent = std::nullopt,
                 WorkerStatus status = WorkerStatus::idle, bool start = true)
    {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = name;
        worker.status = status;
        worker.runtime = QStringLiteral("pty: ") + name;
        if (agent)
            worker.metadata = StringMap{{QStringLiteral("terminalAgent"), *agent}};
        workers.append(worker);
        apply();
        owner->addWorker(worker.id, std::move(folder), start);
        return worker.id;
    }

    void remove(const WorkerID& id)
    {
        workers.removeIf([&id](const Worker& worker) { return worker.id == id; });
        owner->removeWorker(id);
        apply();
    }

    void apply()
    {
        RegistrySnapshot snapshot;
        snapshot.workers = workers;
        runtime->fleet().applySnapshot(snapshot);
    }

    [[nodiscard]] std::unique_ptr<TerminalPanelView> panel(ui::PanelChrome chrome = ui::PanelChrome::pane)
    {
        return std::make_unique<TerminalPanelView>(*runtime, environment, defaults(), chrome);
    }
};

} // namespace quillmar::terminalviews::tests
