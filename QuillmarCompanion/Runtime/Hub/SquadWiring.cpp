/*
 * Builds the squad service in two steps: first its dependencies, some of them callbacks that look
 * a service up when called, then its ports. The callbacks hold the stores and launch services
 * weakly, so they give null or no identity once those are gone.
 */
#include "QuillmarCompanion/Runtime/Hub/SquadWiring.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Hub/SquadCards.h"
#include "QuillmarCompanion/Runtime/Hub/SquadLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Tasks/PlannerPlanFiles.h"

#include <QPointer>

namespace quillmar::runtime {

std::shared_ptr<SquadService> wireSquads(SquadsNeeds needs)
{
    const auto squadService = std::make_shared<SquadService>(SquadService::Deps{
        .basics = needs.basics,
        .applicationSupport = needs.applicationSupport,
        .catalog = [storesGuard = QPointer<RuntimeStores>(&needs.stores)]() -> std::shared_ptr<ICatalogMirror> {
            return storesGuard ? storesGuard->catalog() : nullptr;
        },
        .recipes = needs.recipes,
        .planFiles = needs.planFiles,
        // Members start in boxes through the launch's sandboxed spawn, bound further down.
        .sandbox = [launchGuard = QPointer<LaunchService>(&needs.launch)]() -> std::shared_ptr<ISandboxSpawn> {
            // Read from the launch ports at each call, so a sandbox bound after this function
            // returns is still found.
            return launchGuard ? launchGuard->ports().sandboxSpawn : nullptr;
        },
        // Member trees' commits carry the user's own git identity when known.
        .gitIdentity =
            [launchGuard = QPointer<LaunchService>(&needs.launch)]() {
                // The guard is passed as a parameter, not captured, because a coroutine copies its
                // parameters into its own frame. Captures stay in the lambda object, a temporary
                // that is destroyed while the coroutine may still be waiting.
                return [](QPointer<LaunchService> held) -> QCoro::Task<std::optional<GitIdentity>> {
                    if (!held)
                        co_return std::nullopt;
                    co_return co_await held->git().hostGitIdentity();
                }(launchGuard);
            },
    });
    // The ports are bound before the service is returned, so the caller does not receive it
    // without them.
    squadService->ports().fleet.bind(needs.fleet);
    squadService->ports().stores.bind(needs.stores);
    // This adapter and the notes one below are made here and handed over as shared pointers. Both
    // hold their services weakly, so binding them does not prolong a service's life.
    squadService->ports().cards.bind(std::make_shared<SquadCards>(needs.approvals));
    squadService->ports().dispatch.bind(needs.capabilities);
    squadService->ports().skills.bind(needs.launch);
    squadService->ports().notes.bind(std::make_shared<SquadLaunchNotes>(
        QPointer<LaunchService>(&needs.launch), QPointer<MessagingService>(&needs.messaging)));
    return squadService;
}

} // namespace quillmar::runtime
