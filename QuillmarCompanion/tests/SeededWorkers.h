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

// The worker as the program's registry holds it now (the program stopped).
inline std::optional<Worker> storedWorker(const ProgramHome& home, const WorkerID& id)
{
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const eventstore::EventStore store = quillmar::tests::runTask(
        eventstore::EventStore::open(home.dataFolder() + u'/' + eventstore::EventStore::kFileName));
    Machine machine;
    machine.id = identity.identity.machineID;
    machine.name = identity.identity.machineName;
    std::optional<Worker> found;
    {
        const std::unique_ptr<registry::WorkerRegistry> registry =
            quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, SystemClock::shared()));
        found = registry->worker(id);
    }
    store.close();
    return found;
}

} // namespace quillmar::companion::tests
