// The roads of a phone's worker over recording remote and sandboxed starts: the host first
// when the worker has a name, then this Mac (natively for `mac`, else in a container), the
// fallback's reason and latency, and the summaries filed for started workers.

#include "PlacementFakes.h"
#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"

#include "models/Workers/Worker.h"

#include "TaskWait.h"
#include "QtPrinters.h"
#include "support/HostOwnerFakes.h"

#include <gtest/gtest.h>

#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::runWithin;

struct Road {
    const char* name;
    bool host;
    std::optional<QString> workerName;
    RuntimePreference preference;
    ContainerEngineKind engine;
    bool remoteStarts;
    std::optional<QString> clause;
    bool sandboxStarts;
    bool started;
    QStringList log;
    // The summary filed under the worker name's key: runtime, fallback reason, latency.
    std::optional<QString> runtime;
    std::optional<QString> reason;
    std::optional<double> latency;
};

TEST(PhoneSpawnRoads, RoadsByHostNameAndPreference)
{
    const QString worker = QStringLiteral("Fixer-ab12c");
    const std::vector<Road> roads = {
        {"host and name, started there", true, worker, RuntimePreference::cloud(), ContainerEngineKind::appleContainer,
         true, std::nullopt, true, true, {QStringLiteral("spawnRecipeOnHost alpha Fixer-ab12c")},
         QStringLiteral("cloud:alpha"), std::nullopt, 2.0},
        {"host fails with a clause, then a container", true, worker, RuntimePreference::cloud(),
         ContainerEngineKind::appleContainer, false, QStringLiteral("its disk is full"), true, true,
         {QStringLiteral("spawnRecipeOnHost alpha Fixer-ab12c"),
          QStringLiteral("spawnFromRecipe Fixer-ab12c appleContainer")},
         QStringLiteral("container"), QStringLiteral("alpha didn't take it: its disk is full"), 5.0},
        {"host fails, then the container fails", true, worker, RuntimePreference::automatic(),
         ContainerEngineKind::appleContainer, false, std::nullopt, false, false,
         {QStringLiteral("spawnRecipeOnHost alpha Fixer-ab12c"),
          QStringLiteral("spawnFromRecipe Fixer-ab12c appleContainer")},
         std::nullopt, std::nullopt, std::nullopt},
        {"host fails under mac, the native start fails, nothing else", true, worker, RuntimePreference::mac(),
         ContainerEngineKind::appleContainer, false, QStringLiteral("no route"), true, false,
         {QStringLiteral("spawnRecipeOnHost alpha Fixer-ab12c")}, std::nullopt, std::nullopt, std::nullopt},
        {"host without a name: never on the host", true, std::nullopt, RuntimePreference::automatic(),
         ContainerEngineKind::appleContainer, true, std::nullopt, true, true,
         {QStringLiteral("spawnFromRecipe - appleContainer")}, std::nullopt, std::nullopt, std::nullopt},
        {"host without a name under mac: native only", true, std::nullopt, RuntimePreference::mac(),
         ContainerEngineKind::appleContainer, true, std::nullopt, true, false, {}, std::nullopt, std::nullopt,
         std::nullopt},
        {"this computer in Docker", false, worker, RuntimePreference::dockerContainer(), ContainerEngineKind::docker, true,
         std::nullopt, true, true, {QStringLiteral("spawnFromRecipe Fixer-ab12c docker")},
         QStringLiteral("docker"), std::nullopt, 3.0},
        {"this computer, the container fails", false, worker, RuntimePreference::container(),
         ContainerEngineKind::appleContainer, true, std::nullopt, false, false,
         {QStringLiteral("spawnFromRecipe Fixer-ab12c appleContainer")}, std::nullopt, std::nullopt, std::nullopt},
        {"this computer under mac, the native start fails", false, worker, RuntimePreference::mac(),
         ContainerEngineKind::appleContainer, true, std::nullopt, true, false, {}, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        RuntimeFixture fixture;
        const PlacementLog log = std::make_shared<QStringList>();
        const auto remote = std::make_shared<RecordingRemoteSpawn>(log);
        const auto sandbox = std::make_shared<RecordingSandboxSpawn>(log);
        remote->starts = road.remoteStarts;
        remote->failureClause = road.clause;
        // The remote attempt takes 2 s, the container start 3 s.
        remote->during = [&] { fixture.clock.advanceSeconds(2); };
        sandbox->starts = road.sandboxStarts;
        const std::unique_ptr<CompanionRuntime> hub = quillmar::runtime::tests::composeHosted({
            .basics = {fixture.clock, *fixture.defaults},
            .applicationSupport = fixture.folder.filePath(QStringLiteral("support")),
            .catalogMirrors = fixture.catalogMirrors,
            .knowledgeCuration = fixture.knowledgeCuration,
            .sandboxSpawn = sandbox,
            .remoteSpawn = remote,
        });
        sandbox->whenAsked = [&] { fixture.clock.advanceSeconds(3); };

        PhoneSpawn spawn;
        spawn.recipe.runtime = QStringLiteral("claude-code");
        spawn.recipe.role = QStringLiteral("Engineer");
        spawn.workerName = road.workerName;
        spawn.intent.runtimePreference = road.preference;
        // A display name that gives no folder: the native start refuses before anything runs.
        spawn.intent.solutionDisplayName = QStringLiteral("..");
        RuntimePlace place;
        place.stated = road.preference;
        place.localEngine = road.engine;
        if (road.host) {
            place.host = readyHost(QStringLiteral("alpha"));
            place.startingNote = QStringLiteral("Starting a worker on alpha\u2026");
        }

        const bool started = runWithin(hub->launch().launchPhoneSpawn(spawn, place));
        EXPECT_EQ(started, road.started);
        EXPECT_EQ(*log, road.log);
        EXPECT_EQ(remote->clause, std::nullopt); // read and cleared after a failed start
        EXPECT_EQ(hub->nativeStarts().lastNativeFailureClause(), std::nullopt);

        const LaunchService::ExecutionsByName& filedByName = hub->launch().pendingExecutionByName();
        if (!road.runtime) {
            EXPECT_TRUE(filedByName.isEmpty());
            continue;
        }
        ASSERT_EQ(filedByName.keys(), QStringList{Worker::nameSlug(*road.workerName)});
        const std::optional<ExecutionSummary> filed = filedByName.value(Worker::nameSlug(*road.workerName));
        EXPECT_EQ(filed->runtime.shortForm(), *road.runtime);
        EXPECT_EQ(filed->statedRuntime, road.preference);
        EXPECT_EQ(filed->fallbackReason, road.reason);
        EXPECT_EQ(filed->launchLatency, road.latency);
    }
}

// Composed as the program is, the placed road goes through the remote service's host start:
// the key read from the host's file, the host's health told of the outcome, the worker then
// in a container here. The remote start cannot run in this composition (no ingest gateway), so
// the host records the failure without a clause.
TEST(PhoneSpawnRoads, APlacedWorkerIsRecordedInItsHostsHealth)
{
    RuntimeFixture fixture;
    const PlacementLog log = std::make_shared<QStringList>();
    const auto sandbox = std::make_shared<RecordingSandboxSpawn>(log);
    const auto hosts = std::make_shared<RecordingRuntimeHosts>(log);
    const QString keyFile = fixture.folder.filePath(QStringLiteral("id_alpha"));
    {
        QFile key(keyFile);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n-----END OPENSSH PRIVATE KEY-----\n");
    }
    const std::unique_ptr<CompanionRuntime> hub = quillmar::runtime::tests::composeHosted({
        .basics = {fixture.clock, *fixture.defaults},
        .applicationSupport = fixture.folder.filePath(QStringLiteral("support")),
        .catalogMirrors = fixture.catalogMirrors,
        .knowledgeCuration = fixture.knowledgeCuration,
        .sandboxSpawn = sandbox,
        .runtimeHosts = hosts,
    });

    PhoneSpawn spawn;
    spawn.recipe.runtime = QStringLiteral("claude-code");
    spawn.recipe.role = QStringLiteral("Engineer");
    spawn.workerName = QStringLiteral("Fixer-ab12c");
    spawn.intent.runtimePreference = RuntimePreference::cloud();
    RuntimePlace place;
    place.stated = RuntimePreference::cloud();
    place.host = readyHost(QStringLiteral("alpha"));
    place.host->identityFile = keyFile;
    EXPECT_TRUE(runWithin(hub->launch().launchPhoneSpawn(spawn, place)));
    EXPECT_EQ(*log, (QStringList{QStringLiteral("record alpha failed it couldn't start a worker"),
                                 QStringLiteral("spawnFromRecipe Fixer-ab12c appleContainer")}));

    // A key that cannot be read starts nothing there and tells the host's health nothing.
    log->clear();
    place.host->identityFile = fixture.folder.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(runWithin(hub->launch().launchPhoneSpawn(spawn, place)));
    EXPECT_EQ(*log, QStringList{QStringLiteral("spawnFromRecipe Fixer-ab12c appleContainer")});
}

} // namespace
} // namespace quillmar::runtime::tests
