#pragma once
// Seeding a program home between runs: the identity its first run stored, and a worker
// recorded in its registry as this machine's.

#include "CompanionProgram.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

namespace quillmar::companion::tests {

inline networking::CompanionIdentityStore::IdentityLoad storedIdentity(const ProgramHome& home)
{
    UserDefaults defaults(home.defaultsFile());
    return quillmar::tests::runTask(
        networking::CompanionIdentityStore::loadOrCreateIdentity(defaults, networking::hostMachineName()));
}

inline void recordWorker(const ProgramHome& home, const networking::CompanionIdentityStore::IdentityLoad& identity,
                         const Worker& worker)
{
    const eventstore::EventStore store = quillmar::tests::runTask(
        eventstore::EventStore::open(home.dataFolder() + u'/' + eventstore::EventStore::kFileName));
    Machine machine;
    machine.id = identity.identity.machineID;
    machine.name = identity.identity.machineName;
    const std::unique_ptr<registry::WorkerRegistry> registry =
        quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, SystemClock::shared()));
    registry->upsertWorker(worker);
    quillmar::tests::runTask(registry->flushPending());
    store.close();
}

// What `read` finds in the program's registry as it holds it now (the program stopped).
template <typename Read>
auto readStoredRegistry(const ProgramHome& home, Read read)
{
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const eventstore::EventStore store = quillmar::tests::runTask(
        eventstore::EventStore::open(home.dataFolder() + u'/' + eventstore::EventStore::kFileName));
    Machine machine;
    machine.id = identity.identity.machineID;
    machine.name = identity.identity.machineName;
    auto found = [&] {
        const std::unique_ptr<registry::WorkerRegistry> registry =
            quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, SystemClock::shared()));
        return read(*registry);
    }();
    store.close();
    return found;
}

// The workers the program's registry holds now.
inline QList<Worker> storedWorkers(const ProgramHome& home)
{
    return readStoredRegistry(home, [](const registry::WorkerRegistry& registry) { return registry.snapshot().workers; });
}

// The worker the program's registry holds now under `id`.
inline std::optional<Worker> storedWorker(const ProgramHome& home, const WorkerID& id)
{
    return readStoredRegistry(home, [&](const registry::WorkerRegistry& registry) { return registry.worker(id); });
}

} // namespace quillmar::companion::tests
