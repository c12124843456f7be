// Where a worker is placed: the stated preference against the Docker engine picture, the
// worker-ready hosts and their health, with the background checks it starts.

#include "PlacementFakes.h"

#include "QuillmarCompanion/Runtime/Support/Placement.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/Worker.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

// These tests run Placement against fakes: a stopped clock, a scripted engine picture and a host
// registry that records calls. PlacementSetup holds all of them along with one shared log, and
// builds a Placement on request. The first test walks a table of stated preferences through decide
// and checks the chosen host, the wording, the background work in the log and the resulting
// execution summary. The later tests cover host lookup by name, the local fallback after a remote
// start fails, and the agent counts sent to the registry. Ages are measured back from this fixed
// moment, so results don't depend on the real time.
constexpr double kNowSeconds = 1'700'000'000;

// Builds a record of a host that answered the given number of seconds before the fixed now and has
// no failure. The name has to match the key it is stored under in healthByName.
RuntimeHostHealth seenAgo(const QString& name, double seconds)
{
    RuntimeHostHealth health;
    health.hostID = name;
    health.lastSeen = Date::fromUnixSeconds(kNowSeconds - seconds);
    return health;
}

RuntimeHostHealth failedAgo(const QString& name, double seconds)
{
    // The last answer is put 60 seconds before the failure, so the failure is the newer event.
    // failedAgo("alpha", 125) means seen 185 seconds ago and failed 125 seconds ago. Were the
    // answer the newer of the two, the record would describe a host that has recovered.
    RuntimeHostHealth health = seenAgo(name, seconds + 60);
    health.lastFailure = Date::fromUnixSeconds(kNowSeconds - seconds);
    return health;
}

// Bundles the fakes for one test. The launch callback captures this, so a setup must stay in place
// and outlive any Placement it hands out.
struct PlacementSetup {
    ManualClock clock{Date::fromUnixSeconds(kNowSeconds)};
    // Must be declared before hosts, whose initializer passes this pointer on. Sharing one list
    // puts registry calls and launches into a single order that the tests can compare.
    PlacementLog log = std::make_shared<QStringList>();
    std::shared_ptr<FakeRuntimeFacts> engines = std::make_shared<FakeRuntimeFacts>();
    std::shared_ptr<RecordingRuntimeHosts> hosts = std::make_shared<RecordingRuntimeHosts>(log);
    // Keeps the launched tasks alive until the setup is destroyed. No test awaits them.
    std::vector<QCoro::Task<void>> launched;

    // Returns a new Placement on every call, so whatever carries over between two calls in a test
    // lives in the fakes.
    Placement placement()
    {
        return Placement(Placement::Deps{
            .clock = clock,
            .facts = engines,
            .hosts = hosts,
            .launch = [this](QString name, QCoro::Task<void> task) {
                // Records the launch before storing the task. Anything the task logged while it
                // was being created therefore comes earlier, which is why the table expects "ping
                // beta" ahead of "launch host check".
                log->append(u"launch " + name);
                launched.push_back(std::move(task));
            },
        });
    }
};

// Both engines carry a path because an engine status without one counts as not installed, as the
// "docker without a path" row shows.
const ContainerEngineStatus kDocker{ContainerEngineKind::docker, QStringLiteral("/usr/bin/docker")};
const ContainerEngineStatus kColima{ContainerEngineKind::colima, QStringLiteral("/usr/bin/colima")};

TEST(Placement, StatedPreferenceAgainstEnginesHostsAndHealth)
{
    struct Case {
        const char* name;
        RuntimePreference stated;
        // Empty means no engine was detected.
        std::optional<ContainerEngineStatus> docker;
        // Three states: running, stopped, and empty for not known. Unknown is treated like
        // running, so only a definite false sends a Docker request to the local container.
        std::optional<bool> dockerRunning;
        // Order matters: with no name stated, the hosts are considered from the front of this
        // list.
        QList<QString> ready;
        QHash<QString, RuntimeHostHealth> health;
        // Empty when the worker stays on this computer.
        std::optional<QString> host;
        // Empty when the preference is simply followed on this computer outside Docker, as in the
        // auto, mac and container rows.
        std::optional<QString> note;
        // The bare clause, without the opening words or the full stop that the note adds around
        // it.
        std::optional<QString> reason;
        QString runtime;
        // The full expected log in order. An empty list asserts that no background check was
        // started.
        QStringList log;
    };
    // Shared start of every local fallback note. The rest of the note is the row's reason plus a
    // full stop.
    const QString mac = QStringLiteral("Starting a worker on this computer \u2014 ");
    // The remote rows carry the subtle rules. A name that isn't ready goes local even though alpha
    // is available, while an empty name counts as no name. An answer 299 seconds old needs no
    // check, but at 301 seconds the host is still used and also pinged. Without a name, a host
    // whose latest event is a failure is passed over for the next one. When every host has failed,
    // the first is named and pinged: 125 seconds gives "2 min ago", and 5 seconds gives "just
    // now".
    const std::vector<Case> cases = {
        {"docker not detected", RuntimePreference::dockerContainer(), std::nullopt, true, {}, {}, std::nullopt,
         mac + u"Docker isn't installed on this computer.", QStringLiteral("Docker isn't installed on this computer"),
         QStringLiteral("container"), {}},
        {"docker without a path", RuntimePreference::dockerContainer(),
         ContainerEngineStatus{ContainerEngineKind::docker, std::nullopt}, true, {}, {}, std::nullopt,
         mac + u"Docker isn't installed on this computer.", QStringLiteral("Docker isn't installed on this computer"),
         QStringLiteral("container"), {}},
        {"docker stopped", RuntimePreference::dockerContainer(), kDocker, false, {}, {}, std::nullopt,
         mac + u"Docker isn't running on this computer.", QStringLiteral("Docker isn't running on this computer"),
         QStringLiteral("container"), {}},
        {"docker running state unknown", RuntimePreference::dockerContainer(), kDocker, std::nullopt, {}, {},
         std::nullopt, QStringLiteral("Starting a worker in Docker on this computer\u2026"), std::nullopt,
         QStringLiteral("docker"), {}},
        {"colima as docker", RuntimePreference::dockerContainer(), kColima, true, {}, {}, std::nullopt,
         QStringLiteral("Starting a worker in Docker on this computer\u2026"), std::nullopt, QStringLiteral("docker"), {}},
        {"remote, no host", RuntimePreference::cloud(), std::nullopt, std::nullopt, {}, {}, std::nullopt,
         mac + u"no remote machine is connected to this computer.",
         QStringLiteral("no remote machine is connected to this computer"), QStringLiteral("container"), {}},
        {"remote, empty name is no name", RuntimePreference::cloud(QString()), std::nullopt, std::nullopt,
         {QStringLiteral("alpha")}, {{QStringLiteral("alpha"), seenAgo(QStringLiteral("alpha"), 10)}},
         QStringLiteral("alpha"), QStringLiteral("Starting a worker on alpha\u2026"), std::nullopt,
         QStringLiteral("cloud:alpha"), {}},
        {"remote, unknown name", RuntimePreference::cloud(QStringLiteral("gamma")), std::nullopt, std::nullopt,
         {QStringLiteral("alpha")}, {}, std::nullopt, mac + u"gamma isn't set up on this computer.",
         QStringLiteral("gamma isn't set up on this computer"), QStringLiteral("container"), {}},
        {"remote, healthy named host, no check", RuntimePreference::cloud(QStringLiteral("beta")), std::nullopt,
         std::nullopt, {QStringLiteral("alpha"), QStringLiteral("beta")},
         {{QStringLiteral("beta"), seenAgo(QStringLiteral("beta"), 299)}}, QStringLiteral("beta"),
         QStringLiteral("Starting a worker on beta\u2026"), std::nullopt, QStringLiteral("cloud:beta"), {}},
        {"remote, stale host used and checked", RuntimePreference::cloud(QStringLiteral("beta")), std::nullopt,
         std::nullopt, {QStringLiteral("beta")}, {{QStringLiteral("beta"), seenAgo(QStringLiteral("beta"), 301)}},
         QStringLiteral("beta"), QStringLiteral("Starting a worker on beta\u2026"), std::nullopt,
         QStringLiteral("cloud:beta"), {QStringLiteral("ping beta"), QStringLiteral("launch host check")}},
        {"remote, first unreachable, second without record", RuntimePreference::cloud(), std::nullopt, std::nullopt,
         {QStringLiteral("alpha"), QStringLiteral("beta")},
         {{QStringLiteral("alpha"), failedAgo(QStringLiteral("alpha"), 30)}}, QStringLiteral("beta"),
         QStringLiteral("Starting a worker on beta\u2026"), std::nullopt, QStringLiteral("cloud:beta"),
         {QStringLiteral("ping beta"), QStringLiteral("launch host check")}},
        {"remote, every host unreachable", RuntimePreference::cloud(), std::nullopt, std::nullopt,
         {QStringLiteral("alpha"), QStringLiteral("beta")},
         {{QStringLiteral("alpha"), failedAgo(QStringLiteral("alpha"), 125)},
          {QStringLiteral("beta"), failedAgo(QStringLiteral("beta"), 10)}},
         std::nullopt, mac + u"alpha didn't answer 2 min ago.", QStringLiteral("alpha didn't answer 2 min ago"),
         QStringLiteral("container"), {QStringLiteral("ping alpha"), QStringLiteral("launch host check")}},
        {"remote, named host unreachable just now", RuntimePreference::cloud(QStringLiteral("beta")), std::nullopt,
         std::nullopt, {QStringLiteral("beta")}, {{QStringLiteral("beta"), failedAgo(QStringLiteral("beta"), 5)}},
         std::nullopt, mac + u"beta didn't answer just now.", QStringLiteral("beta didn't answer just now"),
         QStringLiteral("container"), {QStringLiteral("ping beta"), QStringLiteral("launch host check")}},
        {"auto", RuntimePreference::automatic(), kDocker, true, {QStringLiteral("alpha")}, {}, std::nullopt,
         std::nullopt, std::nullopt, QStringLiteral("container"), {}},
        {"mac", RuntimePreference::mac(), std::nullopt, std::nullopt, {}, {}, std::nullopt, std::nullopt,
         std::nullopt, QStringLiteral("container"), {}},
        {"container", RuntimePreference::container(), kDocker, true, {}, {}, std::nullopt, std::nullopt,
         std::nullopt, QStringLiteral("container"), {}},
        {"existing worker", RuntimePreference::existingWorker(), std::nullopt, std::nullopt, {}, {}, std::nullopt,
         std::nullopt, std::nullopt, QStringLiteral("container"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new setup for each row, so one row's hosts and log entries can't leak into the next.
        PlacementSetup setup;
        setup.engines->docker = c.docker;
        setup.engines->dockerRunning = c.dockerRunning;
        for (const QString& name : c.ready)
            setup.hosts->ready.append(readyHost(name));
        setup.hosts->healthByName = c.health;

        const RuntimePlace place = setup.placement().decide(c.stated);
        // Compares names, because the table states hosts by name while the place holds a whole
        // host.
        EXPECT_EQ(place.host ? std::optional(place.host->name()) : std::nullopt, c.host);
        EXPECT_EQ(place.startingNote, c.note);
        EXPECT_EQ(place.fallbackReason, c.reason);
        // The stated preference survives even when the worker ends up somewhere else.
        EXPECT_EQ(place.stated, c.stated);
        EXPECT_EQ(Placement::runtime(place).shortForm(), c.runtime);
        // Checked before the summary is built, so the entries come from decide alone.
        EXPECT_EQ(*setup.log, c.log);

        // The workspace source passed in is a local one on purpose, so the last check can tell
        // whether a remote place overrides it.
        const ExecutionSummary summary = Placement::executionSummary(place, 1.5, WorkspaceSource::sessionWorkspace);
        EXPECT_EQ(summary.statedRuntime, c.stated);
        EXPECT_EQ(summary.runtime, Placement::runtime(place));
        EXPECT_EQ(summary.fallbackReason, c.reason);
        EXPECT_EQ(summary.launchLatency, std::optional(1.5));
        // A remote place reports containerLayer whatever source was passed. A local one reports
        // the caller's value unchanged.
        EXPECT_EQ(summary.workspaceSource,
                  place.host ? WorkspaceSource::containerLayer : WorkspaceSource::sessionWorkspace);
    }
}

// Looks up hosts directly through preferredRemoteHost, without the health rules that decide adds
// on top.
TEST(Placement, ANamedHostMustBeWorkerReady)
{
    PlacementSetup setup;
    // Registered but failed verification: the registry does not offer it as a launch target.
    setup.hosts->ready = {readyHost(QStringLiteral("alpha"))};
    // A name that isn't in the ready list gives nothing; alpha is not offered in its place.
    EXPECT_EQ(setup.placement().preferredRemoteHost(QStringLiteral("beta")), std::nullopt);
    EXPECT_EQ(setup.placement().preferredRemoteHost(QStringLiteral("alpha")), readyHost(QStringLiteral("alpha")));
    // Health is not applied to a named host here.
    setup.hosts->healthByName.insert(QStringLiteral("alpha"), failedAgo(QStringLiteral("alpha"), 1));
    EXPECT_EQ(setup.placement().preferredRemoteHost(QStringLiteral("alpha")), readyHost(QStringLiteral("alpha")));
    // Without a name, a lone host is returned even though it failed a second ago. An empty result
    // therefore doesn't cover unreachable hosts, and decide is where such a host turns into a
    // local start.
    EXPECT_EQ(setup.placement().preferredRemoteHost(std::nullopt), readyHost(QStringLiteral("alpha")));
}

// Covers the second way to end up local: decide chose a healthy host, but the start there failed
// afterwards.
TEST(Placement, FallbackAfterAFailedStartKeepsTheStatedPreference)
{
    PlacementSetup setup;
    setup.hosts->ready = {readyHost(QStringLiteral("alpha"))};
    setup.hosts->healthByName.insert(QStringLiteral("alpha"), seenAgo(QStringLiteral("alpha"), 1));
    const RuntimePlace remote = setup.placement().decide(RuntimePreference::cloud());
    // Asserts rather than expects, because the next step dereferences the host.
    ASSERT_TRUE(remote.host);

    const RuntimePlace withClause =
        Placement::fallbackToThisMac(remote, *remote.host, QStringLiteral("its disk is full"));
    // The host must be cleared, since the runtime and the workspace source in the summary depend
    // on whether one is set.
    EXPECT_EQ(withClause.host, std::nullopt);
    EXPECT_EQ(withClause.localEngine, ContainerEngineKind::appleContainer);
    EXPECT_EQ(withClause.startingNote,
              QStringLiteral("Starting a worker on this computer \u2014 alpha didn't take it: its disk is full."));
    EXPECT_EQ(withClause.fallbackReason, QStringLiteral("alpha didn't take it: its disk is full"));
    const ExecutionSummary summary = Placement::executionSummary(withClause, std::nullopt, WorkspaceSource::none);
    // The summary keeps both sides apart: cloud is what was asked for, container is what was used.
    EXPECT_EQ(summary.statedRuntime, RuntimePreference::cloud());
    EXPECT_EQ(summary.runtime, RuntimePreference::container());

    // With no explanation for the failure, a general reason takes the place of the "didn't take
    // it" clause.
    const RuntimePlace withoutClause = Placement::fallbackToThisMac(remote, *remote.host, std::nullopt);
    EXPECT_EQ(withoutClause.fallbackReason, QStringLiteral("alpha couldn't start a worker"));
    EXPECT_EQ(withoutClause.startingNote,
              QStringLiteral("Starting a worker on this computer \u2014 alpha couldn't start a worker."));
}

// Checks that noteHostAgentCounts reports the counts first and then starts a health pass through
// launch instead of waiting for it.
TEST(Placement, AgentCountsPerHostAndAHealthPassNotAwaited)
{
    PlacementSetup setup;
    setup.hosts->healthByName.insert(QStringLiteral("alpha"), seenAgo(QStringLiteral("alpha"), 1));
    setup.hosts->healthByName.insert(QStringLiteral("beta"), seenAgo(QStringLiteral("beta"), 1));
    // No workers at all still yields an explicit zero for both hosts. The ready list is empty
    // here, so the names come from the health records.
    setup.placement().noteHostAgentCounts({});
    EXPECT_EQ(*setup.log, (QStringList{QStringLiteral("agentCounts alpha=0 beta=0"), QStringLiteral("refreshHealthIfDue"),
                                       QStringLiteral("launch host health pass")}));

    // Cleared so that first() below reads the entry from the second call.
    setup.log->clear();
    const auto workerOn = [](std::optional<QString> host) {
        Worker worker;
        // A worker without a host gets no runtimeHostID entry at all, which is a different case
        // from the empty string tested below.
        if (host)
            worker.metadata = StringMap{{QStringLiteral("runtimeHostID"), *host}};
        return worker;
    };
    // Two workers on beta give 2. Gamma has no health record but is still counted from its worker.
    // The worker with no host and the one with an empty host name add to nothing, and alpha stays
    // listed at 0.
    setup.placement().noteHostAgentCounts(
        {workerOn(QStringLiteral("beta")), workerOn(QStringLiteral("beta")), workerOn(QStringLiteral("gamma")),
         workerOn(std::nullopt), workerOn(QString())});
    EXPECT_EQ(setup.log->first(), QStringLiteral("agentCounts alpha=0 beta=2 gamma=1"));
}

} // namespace
} // namespace quillmar::runtime::tests
