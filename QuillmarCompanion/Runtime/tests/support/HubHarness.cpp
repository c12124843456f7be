/*
 * Builds a runtime environment over one folder and opens real stores there. `compose` and
 * `openStores` are separate steps: the first makes the runtime, the second fills a `RuntimeStores`
 * and keeps what it opened in the harness's members.
 */
#include "HubHarness.h"

#include "HostOwnerFakes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/Machine.h"

#include "TaskWait.h"

#include <QDir>

namespace quillmar::runtime::tests {

// `filePath` reads the member `folder`, which is declared before `defaults` and so is already set
// when the defaults path is built.
HubHarness::HubHarness(QString folder, const Clock& clock)
    : folder(std::move(folder))
    , clock(clock)
    , defaults(std::make_unique<UserDefaults>(filePath(QStringLiteral("defaults.ini"))))
{
}

HubHarness::~HubHarness() = default;

QString HubHarness::filePath(const QString& name) const
{
    return QDir(folder).filePath(name);
}

Environment HubHarness::environment()
{
    Environment environment{
        .basics = {clock, *defaults},
        .applicationSupport = filePath(QStringLiteral("support")),
    };
    // An empty text still counts as set and replaces the default endpoint; only an unset optional
    // leaves it.
    if (catalogEndpoint)
        environment.defaultCatalogEndpoint = *catalogEndpoint;
    giveHostOwners(environment);
    return environment;
}

std::unique_ptr<CompanionRuntime> HubHarness::compose()
{
    // Uses a fresh environment, so changes made to one obtained earlier do not reach this runtime.
    return composeRuntime(environment());
}

void HubHarness::openStores(RuntimeStores& stores)
{
    openStores(stores, Stores{});
}

void HubHarness::openStores(RuntimeStores& stores, Stores which)
{
    // Opened first because the registry and the bus are both built on it.
    store = quillmar::tests::runTask(eventstore::EventStore::open(filePath(QStringLiteral("events.sqlite"))));
    Machine machine;
    machine.id = machineID;
    machine.name = machineName;
    registry = quillmar::tests::runTask(registry::WorkerRegistry::open(machine, *store, clock));
    stores.setRegistry(registry);
    bus = std::make_shared<registry::EventBus>(*store);
    stores.setBus(bus);
    // Decides only whether the runtime is handed the store itself; it is open either way.
    if (which.eventStore)
        stores.setStore(*store);
    if (which.sessions) {
        sessions = quillmar::tests::runTask(
            sessions::SessionManager::open(filePath(QStringLiteral("sessions.sqlite")), sessionAuthority));
        stores.setSessions(sessions);
    }
}

} // namespace quillmar::runtime::tests
