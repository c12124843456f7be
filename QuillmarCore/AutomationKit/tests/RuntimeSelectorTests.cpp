/*
 * Checks the choice of where a job runs, in its two steps: RuntimeAvailabilityRule reduces the
 * facts about a host to what is usable for an automation, and RuntimeSelector picks one runtime
 * from that by preference and recipe. A table compares both the runtime and the explanatory note.
 * The remaining tests cover worker filtering, labels, and a dispatcher that offers nothing.
 */
#include "QuillmarCore/AutomationKit/AutomationJobDispatching.h"
#include "QuillmarCore/AutomationKit/RuntimeSelector.h"

#include "models/AutomationRules/Automation.h"
#include "models/Catalog/WorkerRecipe.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace quillmar;
using namespace quillmar::automationkit;
using quillmar::tests::q;

namespace {

// Fixed identifiers, so a failure shows which worker was taken. kOther marks the workers that must
// not be chosen.
const WorkerID kIdle(QUuid::fromString(u"00000000-0000-0000-0000-000000000001"));
const WorkerID kSecond(QUuid::fromString(u"00000000-0000-0000-0000-000000000002"));
const WorkerID kOther(QUuid::fromString(u"00000000-0000-0000-0000-000000000003"));

// The full list of reasons given when nothing can be selected. Its order and wording are compared
// exactly, and "codex" is the runtime named by the recipe in these tests.
const char* const kReasons = "no idle Solution worker, container unavailable, native runtime \"codex\" not launchable, "
                             "no connected cloud server or verified machine";

RuntimeHostManifest host(const char* name, QList<QString> capabilities)
{
    RuntimeHostManifest manifest;
    manifest.host = q(name);
    manifest.capabilities = std::move(capabilities);
    return manifest;
}

// Meets the conditions for the container runtime. The separate Docker flag is left alone, so a
// preference for Docker cannot be met by these facts.
HostRuntimeFacts boxesReady()
{
    HostRuntimeFacts facts;
    facts.containerEngineAvailable = true;
    facts.sandboxedRuntimesEnabled = true;
    facts.ingestHostConfigured = true;
    facts.ingestTokenConfigured = true;
    return facts;
}

// The first four workers each break one condition: another solution, no solution, and one of the
// two flags turned off in each of the last two. Only the final pair fits "invoices", and since the
// first fit is the one reused, their order matters.
HostRuntimeFacts withWorkers(HostRuntimeFacts facts)
{
    facts.workers = {
        {kOther, q("other-solution"), true, true},
        {kOther, std::nullopt, true, true},
        {kOther, q("invoices"), false, true},
        {kOther, q("invoices"), true, false},
        {kIdle, q("invoices"), true, true},
        {kSecond, q("invoices"), true, true},
    };
    return facts;
}

// The runtime and the note are independent: a fallback sets both, a preference that is met leaves
// the note empty, and a failed selection has a note alone.
struct SelectionCase {
    const char* what;
    HostRuntimeFacts facts;
    RuntimePreference preference;
    std::optional<SelectedRuntime> runtime;
    std::optional<QString> note;
};

} // namespace

TEST(RuntimeSelector, FactsPreferenceAndRecipeGiveTheRuntimeAndNote)
{
    // The mirror image of boxesReady: Docker is there and the other container engine is not, with
    // the remaining settings equal.
    HostRuntimeFacts dockerOnly;
    dockerOnly.dockerEngineAvailable = true;
    dockerOnly.sandboxedRuntimesEnabled = true;
    dockerOnly.ingestHostConfigured = true;
    dockerOnly.ingestTokenConfigured = true;
    // Both engines are present and only the token is missing, so the token alone must be what
    // rules out the two box runtimes.
    HostRuntimeFacts noToken = boxesReady();
    noToken.dockerEngineAvailable = true;
    noToken.ingestTokenConfigured = false;
    HostRuntimeFacts native;
    native.nativeRuntimes = {q("codex")};
    HostRuntimeFacts clouds;
    clouds.cloudServerIDs = {q("s1"), q("s2")};
    HostRuntimeFacts hosts;
    // The host without "node" stands first, so choosing h1 shows that it was skipped and not
    // merely listed later.
    hosts.verifiedRuntimeHosts = {host("no-node", {q("terminal"), q("git")}), host("h1", {q("terminal"), q("node")})};
    // Offers a worker, a container, a native runtime and a cloud server together, to show which
    // one is taken first.
    HostRuntimeFacts everything = withWorkers(boxesReady());
    everything.nativeRuntimes = {q("codex")};
    everything.cloudServerIDs = {q("s1")};

    const QString nothing = u"no runtime available: " + q(kReasons);
    // A preference that cannot be met adds a "runtime overridden" note and the search goes on: a
    // Docker preference with boxesReady ends in the container. If that search also fails, the list
    // of reasons follows after a semicolon. A cloud preference naming an unknown server is
    // stricter: s9 does not fall back to s1 or s2. Docker is not picked under the automatic
    // preference, even when it is the only engine.
    const SelectionCase cases[] = {
        {"idle solution worker reused before a container", everything, RuntimePreference::automatic(),
         SelectedRuntime::existingWorker(kIdle), std::nullopt},
        {"container when no worker fits", boxesReady(), RuntimePreference::automatic(), SelectedRuntime::container(),
         std::nullopt},
        {"docker alone is never chosen automatically", dockerOnly, RuntimePreference::automatic(), std::nullopt, nothing},
        {"no ingest token: no box at all", noToken, RuntimePreference::dockerContainer(), std::nullopt,
         u"runtime overridden: Docker isn't available on this computer; " + nothing},
        {"native member", native, RuntimePreference::automatic(), SelectedRuntime::mac(), std::nullopt},
        {"native member preferred", native, RuntimePreference::mac(), SelectedRuntime::mac(), std::nullopt},
        {"native non-member, nothing else", HostRuntimeFacts{},
         RuntimePreference::mac(), std::nullopt,
         u"runtime overridden: native runtime \"codex\" not launchable on this computer; " + nothing},
        {"native non-member falls back to the cloud", clouds, RuntimePreference::mac(), SelectedRuntime::cloud(q("s1")),
         q("runtime overridden: native runtime \"codex\" not launchable on this computer")},
        {"docker preferred and ready", dockerOnly, RuntimePreference::dockerContainer(),
         SelectedRuntime::dockerContainer(), std::nullopt},
        {"docker preferred, container ready", boxesReady(), RuntimePreference::dockerContainer(),
         SelectedRuntime::container(), q("runtime overridden: Docker isn't available on this computer")},
        {"container preferred, worker reused", withWorkers(HostRuntimeFacts{}), RuntimePreference::container(),
         SelectedRuntime::existingWorker(kIdle), q("runtime overridden: container runtime not available")},
        {"existing worker preferred, none idle", boxesReady(), RuntimePreference::existingWorker(),
         SelectedRuntime::container(), q("runtime overridden: no idle Solution worker to reuse")},
        {"named cloud server", clouds, RuntimePreference::cloud(q("s2")), SelectedRuntime::cloud(q("s2")), std::nullopt},
        {"unknown cloud server skips the cloud", clouds, RuntimePreference::cloud(q("s9")), std::nullopt,
         u"runtime overridden: cloud needs a connected server; " + nothing},
        {"verified host as cloud", hosts, RuntimePreference::cloud(), SelectedRuntime::cloud(q("h1")), std::nullopt},
        {"host lacking node is no candidate", hosts, RuntimePreference::cloud(q("no-node")), std::nullopt,
         u"runtime overridden: cloud needs a connected server; " + nothing},
        {"nothing available", HostRuntimeFacts{}, RuntimePreference::automatic(), std::nullopt, nothing},
    };

    Automation automation;
    // Matches the solution of the workers that fit; any other value would make the rows that reuse
    // a worker fail.
    automation.action.solutionID = q("invoices");
    WorkerRecipe recipe;
    // The name looked up among the host's native runtimes; "codex" also appears in the expected
    // notes.
    recipe.runtime = q("codex");
    for (const SelectionCase& c : cases) {
        // Each row goes through both steps, so a wrong result may come from the availability rule
        // as well as from the selector.
        const RuntimeAvailability availability = RuntimeAvailabilityRule::availability(automation, c.facts);
        const RuntimeSelector::Selection selection = RuntimeSelector::select(c.preference, recipe, availability);
        EXPECT_EQ(selection.runtime, c.runtime) << c.what;
        EXPECT_EQ(selection.note, c.note) << c.what;
    }
}

TEST(RuntimeSelector, AvailabilityKeepsOnlyIdleLiveWorkersOfTheSolution)
{
    Automation automation;
    automation.action.solutionID = q("invoices");
    const RuntimeAvailability availability = RuntimeAvailabilityRule::availability(automation, withWorkers({}));
    // The order of the facts is kept, which is what makes the selector's pick of the first worker
    // predictable.
    EXPECT_EQ(availability.idleSolutionWorkers, (QList<WorkerID>{kIdle, kSecond}));

    // A worker without a solution never serves one, not even the empty one.
    automation.action.solutionID.clear();
    HostRuntimeFacts facts;
    // The worker is otherwise eligible, with both flags set, so only its absent solution can keep
    // it out.
    facts.workers = {{kOther, std::nullopt, true, true}};
    EXPECT_TRUE(RuntimeAvailabilityRule::availability(automation, facts).idleSolutionWorkers.isEmpty());
}

TEST(RuntimeSelector, Labels)
{
    EXPECT_EQ(SelectedRuntime::container().label(), q("container"));
    EXPECT_EQ(SelectedRuntime::dockerContainer().label(), q("docker"));
    EXPECT_EQ(SelectedRuntime::mac().label(), q("mac"));
    EXPECT_EQ(SelectedRuntime::cloud(std::nullopt).label(), q("cloud"));
    // An empty server name is still a name: the label keeps its colon, and the value differs from
    // a cloud without any server, as checked below.
    EXPECT_EQ(SelectedRuntime::cloud(QString()).label(), q("cloud:"));
    EXPECT_EQ(SelectedRuntime::cloud(q("s1")).label(), q("cloud:s1"));
    EXPECT_EQ(SelectedRuntime::existingWorker(kIdle).label(), q("worker"));
    EXPECT_NE(SelectedRuntime::cloud(std::nullopt), SelectedRuntime::cloud(QString()));
    // Workers share the label "worker", so the label cannot tell them apart; equality also
    // compares the identifier.
    EXPECT_NE(SelectedRuntime::existingWorker(kIdle), SelectedRuntime::existingWorker(kSecond));
}

namespace {

// A dispatcher with nothing to offer, as the application's is before anything is set up.
class NothingAvailable final : public AutomationJobDispatching {
public:
    // Answers with a default availability instead of failing, which the selector must treat like
    // any other answer.
    QCoro::Task<RuntimeAvailability> runtimeAvailability(Automation) override { co_return RuntimeAvailability{}; }
    QCoro::Task<WorkerID> dispatchRun(Automation, AutomationEvent, QString, std::optional<QString>,
                                      SelectedRuntime) override
    {
        // The dispatch methods are here because the interface needs them; the test below asks only
        // for the availability.
        co_return kIdle;
    }
    QCoro::Task<WorkerID> dispatchWorkflowStep(Automation, AutomationEvent, WorkflowStep, std::optional<QString>,
                                               SelectedRuntime) override
    {
        co_return kIdle;
    }
};

} // namespace

TEST(RuntimeSelector, AnEmptyAvailabilityIsAnAnswerThatSelectsNothing)
{
    NothingAvailable dispatcher;
    const RuntimeAvailability availability = QCoro::waitFor(dispatcher.runtimeAvailability(Automation{}));
    WorkerRecipe recipe;
    recipe.runtime = q("codex");
    const RuntimeSelector::Selection selection =
        RuntimeSelector::select(RuntimePreference::automatic(), recipe, availability);
    EXPECT_FALSE(selection.runtime);
    // The preference was automatic, so nothing was overridden and the note holds the reasons
    // alone.
    EXPECT_EQ(selection.note, u"no runtime available: " + q(kReasons));
}
