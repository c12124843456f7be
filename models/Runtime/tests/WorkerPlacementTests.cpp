/*
 * Checks the rules that decide where a worker may run and when a launch is refused. The tests
 * start from one set of facts in which nothing is blocked, change a few of them, and compare the
 * rule's answer with a table row. The placement table covers offers, the default and the fallback
 * to the Mac; the launch table covers the three verbs and the order in which reasons win. A last
 * test changes the records one field at a time. Rows that break two rules at once are what pin the
 * order, so they lose their point if simplified.
 */
#include "models/Runtime/WorkerPlacement.h"

#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using B = PlacementBlocker;
using K = LaunchRefusal::Kind;
using P = WorkerPlacement;
using V = WorkerLaunchVerb;

// The baseline in which neither container engine has a blocker. The engine name is not set here,
// so it keeps its member default.
PlacementFacts allGood()
{
    return {.appleContainerInstalled = true,
            .appleContainerRunning = true,
            .dockerInstalled = true,
            .dockerRunning = true,
            .sandboxedRuntimesEnabled = true,
            .ingestReady = true};
}

// Hands the edit a fresh copy of the baseline, so cases cannot affect one another. The edit must
// take its argument by reference, as the lambdas here do with auto&; one that took it by value
// would change a temporary and leave the facts as they were.
template <typename Edit>
PlacementFacts with(Edit edit)
{
    PlacementFacts facts = allGood();
    edit(facts);
    return facts;
}

} // namespace

TEST(WorkerPlacement, RawValuesAreTheCaseNamesExactly)
{
    EXPECT_EQ(allCases<P>(), (QList<P>{P::mac, P::appleContainer, P::docker}));
    // The JSON form is the bare case name in quotes, so renaming a case changes what is written
    // and what can be read back.
    EXPECT_EQ(encodeJson(P::appleContainer), QByteArrayLiteral("\"appleContainer\""));
    EXPECT_EQ(decodeJson<P>(QByteArrayLiteral("\"docker\"")), P::docker);
    // Matching is exact: a different letter case, an empty string and an unknown word all give no
    // value rather than a nearest match or a default.
    for (const char* raw : {"Docker", "MAC", "applecontainer", "", "local"})
        EXPECT_EQ(enumFromRawValue<P>(QString::fromUtf8(raw)), std::nullopt) << raw;
    EXPECT_EQ(allCases<V>(), (QList<V>{V::startWorker, V::liveTerminal, V::openInTerminal}));
    EXPECT_EQ(rawValue(V::openInTerminal), QStringLiteral("openInTerminal"));
    EXPECT_FALSE(runsInContainer(P::mac));
    EXPECT_TRUE(runsInContainer(P::appleContainer) && runsInContainer(P::docker));
}

TEST(WorkerPlacement, OffersDefaultAndResolvedPlacement)
{
    struct Case {
        const char* what;
        PlacementFacts facts;
        // The blocker expected on each engine's offer; nullopt means the engine can be chosen. The
        // Mac has no column because its offer is expected without a blocker in all the rows.
        std::optional<B> apple;
        std::optional<B> docker;
    };
    // The rows fix the order of the checks: installed, then stopped, then the switch, then the
    // gateway. In the third row the switch is off for both engines, but only Docker is stopped, so
    // Docker reports engineStopped while the other reports sandboxedRuntimesOff. A running state
    // that was never learned is an unset optional and does not block, unlike false.
    const QList<Case> cases = {
        {"nothing installed", {}, B::engineNotInstalled, B::engineNotInstalled},
        {"running unknown is not stopped", with([](auto& f) { f.appleContainerRunning.reset(); f.dockerRunning.reset(); }),
         std::nullopt, std::nullopt},
        {"stopped before the switch", with([](auto& f) { f.dockerRunning = false; f.sandboxedRuntimesEnabled = false; }),
         B::sandboxedRuntimesOff, B::engineStopped},
        {"gateway not ready", with([](auto& f) { f.ingestReady = false; }), B::gatewayNotReady, B::gatewayNotReady},
        {"all good", allGood(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the whole list, so the order of the offers and the presence of blocked ones are
        // checked too: a blocked engine is still offered, with its reason.
        EXPECT_EQ(WorkerPlacementRule::offers(c.facts),
                  (QList<PlacementOffer>{{P::mac, std::nullopt}, {P::appleContainer, c.apple}, {P::docker, c.docker}}));
        // The default stays on the Mac even in the row where both engines are free, so a container
        // is used only when it is asked for.
        EXPECT_EQ(WorkerPlacementRule::defaultPlacement(c.facts), P::mac);
        EXPECT_EQ(WorkerPlacementRule::resolvedPlacement(std::nullopt, c.facts), P::mac);
        EXPECT_EQ(WorkerPlacementRule::resolvedPlacement(P::mac, c.facts), P::mac);
        // A chosen engine is kept only while nothing blocks it. With the gateway not ready, asking
        // for appleContainer resolves to mac; with all good it stays appleContainer.
        EXPECT_EQ(WorkerPlacementRule::resolvedPlacement(P::appleContainer, c.facts),
                  c.apple ? P::mac : P::appleContainer);
        EXPECT_EQ(WorkerPlacementRule::resolvedPlacement(P::docker, c.facts), c.docker ? P::mac : P::docker);
    }
}

TEST(WorkerPlacement, EveryVerbsRefusal)
{
    struct Case {
        const char* what;
        V verb;
        // Filled by position in the rows below: placement, its facts, has name, has folder,
        // runtime has a terminal gate, container terminal available, runtime runs in a box. The
        // five flags are all plain true or false, so swapping two still compiles and quietly tests
        // something else. Rows that give four flags leave the last at its default, true.
        LaunchFacts facts;
        std::optional<LaunchRefusal> refusal;
    };
    const PlacementFacts good = allGood();
    const PlacementFacts none{};
    // Two blockers hold at once here, which lets a row show that the stopped engine is reported
    // ahead of the switch. The next set differs only in an unset running state, and there the
    // switch is reported instead.
    const PlacementFacts stoppedOff = with([](auto& f) { f.appleContainerRunning = false; f.sandboxedRuntimesEnabled = false; });
    const PlacementFacts unknownOff = with([](auto& f) { f.appleContainerRunning.reset(); f.sandboxedRuntimesEnabled = false; });
    const PlacementFacts noGateway = with([](auto& f) { f.ingestReady = false; });
    const auto place = [](B b) { return LaunchRefusal::place(b); };
    const auto of = [](K k) { return LaunchRefusal::of(k); };
    // Starting a worker needs a name, and on the Mac a folder as well. A live terminal needs a
    // folder on the Mac but no name, and a container terminal in a box. Opening in Terminal checks
    // the gate first, then that the placement is the Mac, then the folder. An agent that cannot
    // run in a box is refused only after the engine and name checks pass.
    const QList<Case> cases = {
        {"mac, nothing typed", V::startWorker, {P::mac, none, false, false, true, false}, place(B::needsName)},
        {"mac, no folder", V::startWorker, {P::mac, none, true, false, true, false}, place(B::needsFolder)},
        {"mac, ready", V::startWorker, {P::mac, none, true, true, false, false}, std::nullopt},
        {"box, not installed", V::startWorker, {P::docker, none, true, true, true, true}, place(B::engineNotInstalled)},
        {"box, stopped wins over the switch", V::startWorker, {P::appleContainer, stoppedOff, true, false, true, true},
         place(B::engineStopped)},
        {"box, running unknown", V::startWorker, {P::appleContainer, unknownOff, true, false, true, true},
         place(B::sandboxedRuntimesOff)},
        {"box, gateway before the name", V::startWorker, {P::docker, noGateway, false, false, true, true},
         place(B::gatewayNotReady)},
        {"box, no name", V::startWorker, {P::appleContainer, good, false, false, true, true}, place(B::needsName)},
        {"box needs no folder", V::startWorker, {P::appleContainer, good, true, false, true, true}, std::nullopt},
        {"box, an agent the image cannot run", V::startWorker, {P::docker, good, true, false, true, true, false},
         of(K::runtimeNotInBox)},
        {"box, the name before the agent", V::startWorker, {P::docker, good, false, false, true, true, false},
         place(B::needsName)},
        {"mac runs any agent", V::startWorker, {P::mac, none, true, true, true, false, false}, std::nullopt},
        {"live on mac needs no name", V::liveTerminal, {P::mac, none, false, true, false, false}, std::nullopt},
        {"live on mac, no folder", V::liveTerminal, {P::mac, none, true, false, false, false}, place(B::needsFolder)},
        {"live on box, engine first", V::liveTerminal, {P::docker, noGateway, true, true, true, true},
         place(B::gatewayNotReady)},
        {"live on docker", V::liveTerminal, {P::docker, good, false, false, true, true}, std::nullopt},
        {"live on docker, no terminal", V::liveTerminal, {P::docker, good, false, false, true, false},
         of(K::containerTerminalUnavailable)},
        {"live on apple, no terminal", V::liveTerminal, {P::appleContainer, good, false, false, true, false},
         of(K::containerTerminalUnavailable)},
        {"live on apple", V::liveTerminal, {P::appleContainer, good, false, false, false, true}, std::nullopt},
        {"terminal, gate first", V::openInTerminal, {P::docker, good, true, true, false, true}, of(K::terminalGateMissing)},
        {"terminal on a box", V::openInTerminal, {P::docker, good, true, true, true, true}, of(K::terminalIsMacOnly)},
        {"terminal, no folder", V::openInTerminal, {P::mac, none, true, false, true, false}, place(B::needsFolder)},
        {"terminal needs no name", V::openInTerminal, {P::mac, none, false, true, true, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WorkerLaunchRule::refusal(c.verb, c.facts), c.refusal);
        // Keeps the yes-or-no answer tied to the refusal, so the two cannot drift apart.
        EXPECT_EQ(WorkerLaunchRule::allows(c.verb, c.facts), !c.refusal);
        // For starting a worker, the launch rule must agree with the placement rule's own blocker,
        // wrapped as a place refusal. Rows whose agent cannot run in a box are skipped, since the
        // blocker call is given no fact about the agent and could not report runtimeNotInBox.
        if (c.verb == V::startWorker && c.facts.runtimeRunsInBox) {
            const auto blocker = WorkerPlacementRule::blocker(c.facts.placement, c.facts.placementFacts,
                                                              c.facts.hasName, c.facts.hasFolder);
            EXPECT_EQ(blocker ? std::optional(LaunchRefusal::place(*blocker)) : std::nullopt, c.refusal);
        }
    }
    // Both refusals have the same kind, so equality has to look at the blocker as well.
    EXPECT_NE(LaunchRefusal::place(B::needsName), LaunchRefusal::place(B::needsFolder));
}

TEST(WorkerPlacement, RecordsCompareFieldByField)
{
    // An edit must move its field away from the starting value, or there is no difference to see.
    // That is why the first running state is set to false: the field starts unset, and false has
    // to count as different from unknown.
    tests::checkFieldChanges(PlacementFacts{}, {
        {"appleContainerInstalled", [](PlacementFacts& f) { f.appleContainerInstalled = true; }},
        {"appleContainerRunning", [](PlacementFacts& f) { f.appleContainerRunning = false; }},
        {"dockerInstalled", [](PlacementFacts& f) { f.dockerInstalled = true; }},
        {"dockerRunning", [](PlacementFacts& f) { f.dockerRunning = true; }},
        {"sandboxedRuntimesEnabled", [](PlacementFacts& f) { f.sandboxedRuntimesEnabled = true; }},
        {"ingestReady", [](PlacementFacts& f) { f.ingestReady = true; }},
        {"dockerEngineName", [](PlacementFacts& f) { f.dockerEngineName = QStringLiteral("Podman"); }},
    });
    tests::checkFieldChanges(PlacementOffer{}, {
        {"placement", [](PlacementOffer& o) { o.placement = P::docker; }},
        {"blocker", [](PlacementOffer& o) { o.blocker = B::needsName; }},
    });
    tests::checkFieldChanges(LaunchRefusal::place(B::needsName), {
        {"kind", [](LaunchRefusal& r) { r.kind = K::terminalIsMacOnly; }},
        {"blocker", [](LaunchRefusal& r) { r.blocker = B::needsFolder; }},
    });
    // The last flag is turned off where the other flags are turned on, because it starts out true.
    // A field added to the record needs its own entry here.
    tests::checkFieldChanges(LaunchFacts{}, {
        {"placement", [](LaunchFacts& f) { f.placement = P::appleContainer; }},
        {"placementFacts", [](LaunchFacts& f) { f.placementFacts.ingestReady = true; }},
        {"hasName", [](LaunchFacts& f) { f.hasName = true; }},
        {"hasFolder", [](LaunchFacts& f) { f.hasFolder = true; }},
        {"runtimeHasTerminalGate", [](LaunchFacts& f) { f.runtimeHasTerminalGate = true; }},
        {"containerTerminalAvailable", [](LaunchFacts& f) { f.containerTerminalAvailable = true; }},
        {"runtimeRunsInBox", [](LaunchFacts& f) { f.runtimeRunsInBox = false; }},
    });
}
