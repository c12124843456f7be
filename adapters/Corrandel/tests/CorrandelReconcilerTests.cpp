/*
 * Checks how a plan is built from desired surfaces, classified panes and liveness verdicts, and
 * how a process marker is looked up in a pane's processes. Small builders supply surfaces, panes
 * and processes with fixed defaults, and the table-driven tests compare whole plans with expected
 * ones. The last test generates panes from seeded random numbers, runs them through the topology
 * classifier and then the planner, and checks rules that hold for each generated pane instead of a
 * written-out plan. The tests share only constants and builders, so they can run in any order.
 */
#include "adapters/Corrandel/CorrandelReconciler.h"
#include "adapters/Corrandel/CorrandelTopology.h"
#include "adapters/Corrandel/tests/CorrandelPrinters.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <random>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::tests::q;

namespace {
// Apart from the namesakes of the other test sources of a unity batch.
namespace QUILLMAR_UNITY_ID {

using Action = CorrandelReconcileAction;
using Liveness = CorrandelLiveness;

// Both results are dereferenced unchecked during static initialisation, so the texts must stay
// parseable as UUIDs. The two workers must also differ, since several rows rely on a surface of kB
// not being one of kA.
const WorkerID kA = *WorkerID::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
const WorkerID kB = *WorkerID::fromString(u"7C9E6679-7425-40DE-944B-E07FC1F90AE7");

CorrandelSurfaceID surface(const WorkerID& worker, const char* tab = "main")
{
    return CorrandelSurfaceID(worker, q(tab));
}

// The tab defaults to empty here but to "main" in surface(). Rows that pair desired(kA) with
// surface(kA) therefore also depend on an empty tab being read as main.
DesiredWorkerSurface desired(const WorkerID& worker, const char* tab = "")
{
    DesiredWorkerSurface wanted;
    wanted.worker = worker;
    wanted.tab = q(tab);
    wanted.processMarker = q("claude");
    return wanted;
}

CorrandelPane pane(const char* id, const char* tabID = "tab-1")
{
    CorrandelPane made;
    made.paneID = q(id);
    made.workspaceID = q("ws");
    made.tabID = q(tabID);
    return made;
}

CorrandelWorkerPane workerPane(const CorrandelSurfaceID& of, const char* id, const char* tabID = "tab-1")
{
    return CorrandelWorkerPane(of, pane(id, tabID));
}

// Each row feeds the planner hand-made lists directly, without the classifier, so it can combine
// inputs in ways a classification might not, such as one surface both matched and absent. Plans
// are compared as whole lists, which makes the order part of the expectation: actions for matched
// panes, then creates, or reports followed by leave-alones.
TEST(CorrandelReconciler, PlansAgainstTheTopologyInItsFixedOrder)
{
    // The summary expected when all six counts are zero. A preserve action is counted under
    // "unknown", a report under "orphan" and a leave-alone under "foreign".
    const QString ok = q("0 reuse \u00b7 0 respawn \u00b7 0 unknown \u00b7 0 create \u00b7 0 orphan \u00b7 0 foreign");
    // The fields from desired to liveness are the planner's arguments in call order, and the rest
    // are expectations. An empty summary means the text is not compared for that row, not that an
    // empty text is expected.
    struct Case {
        const char* name;
        QList<DesiredWorkerSurface> desired;
        QList<CorrandelWorkerPane> matched;
        QList<CorrandelWorkerPane> orphaned;
        QList<CorrandelPane> foreign;
        QList<CorrandelSurfaceID> absent;
        CorrandelLivenessMap liveness;
        QList<Action> plan;
        bool settled;
        QString summary;
    };
    // Traced example: in the two-pane row, p1 is alive and p2 dead on the same surface, giving one
    // reuse and one respawn, and kB listed twice as absent gives two creates. The planner thus
    // merges neither panes nor absent entries. In the last row the dead verdicts for o1 and f1
    // change nothing, because a verdict counts only for a matched pane of a desired surface, and
    // the plan is still settled since reports and leave-alones alter no surface.
    const Case cases[] = {
        {"all empty", {}, {}, {}, {}, {}, {}, {}, true, ok},
        {"no verdict: preserve, never respawn", {desired(kA)}, {workerPane(surface(kA), "p1")}, {}, {}, {}, {},
         {Action::preserve(surface(kA), q("p1"))}, true,
         q("0 reuse \u00b7 0 respawn \u00b7 1 unknown \u00b7 0 create \u00b7 0 orphan \u00b7 0 foreign")},
        {"unknown: preserve", {desired(kA)}, {workerPane(surface(kA), "p1")}, {}, {}, {}, {{q("p1"), Liveness::unknown}},
         {Action::preserve(surface(kA), q("p1"))}, true, {}},
        {"alive: reuse", {desired(kA)}, {workerPane(surface(kA), "p1")}, {}, {}, {}, {{q("p1"), Liveness::alive}},
         {Action::reuse(surface(kA), q("p1"))}, true, {}},
        {"dead: respawn in the pane's server tab", {desired(kA)}, {workerPane(surface(kA), "p1", "tab-9")}, {}, {}, {},
         {{q("p1"), Liveness::dead}}, {Action::respawn(surface(kA), q("p1"), q("tab-9"))}, false,
         q("0 reuse \u00b7 1 respawn \u00b7 0 unknown \u00b7 0 create \u00b7 0 orphan \u00b7 0 foreign")},
        {"a verdict for another pane is no verdict", {desired(kA)}, {workerPane(surface(kA), "p1")}, {}, {}, {},
         {{q("p2"), Liveness::dead}}, {Action::preserve(surface(kA), q("p1"))}, true, {}},
        {"matched and absent entries nobody desires yield nothing", {desired(kA)},
         {workerPane(surface(kB), "p2")}, {}, {}, {surface(kB, "logs")}, {{q("p2"), Liveness::dead}}, {}, true, ok},
        {"an empty desired tab is main", {desired(kA, "")}, {workerPane(surface(kA), "p1")}, {}, {}, {surface(kA)},
         {{q("p1"), Liveness::alive}}, {Action::reuse(surface(kA), q("p1")), Action::create(surface(kA))}, false, {}},
        {"a tab compares exactly", {desired(kA, "build logs")}, {workerPane(surface(kA, "build-logs"), "p1")}, {}, {},
         {surface(kA, "build logs")}, {{q("p1"), Liveness::alive}}, {Action::create(surface(kA, "build logs"))}, false, {}},
        {"two panes on one surface, an absent surface listed twice", {desired(kA), desired(kB)},
         {workerPane(surface(kA), "p1"), workerPane(surface(kA), "p2")}, {}, {}, {surface(kB), surface(kB)},
         {{q("p1"), Liveness::alive}, {q("p2"), Liveness::dead}},
         {Action::reuse(surface(kA), q("p1")), Action::respawn(surface(kA), q("p2"), q("tab-1")),
          Action::create(surface(kB)), Action::create(surface(kB))},
         false, q("1 reuse \u00b7 1 respawn \u00b7 0 unknown \u00b7 2 create \u00b7 0 orphan \u00b7 0 foreign")},
        {"orphans and foreign panes last, an orphan of a desired surface reported all the same", {desired(kA)},
         {workerPane(surface(kA), "p1")}, {workerPane(surface(kB), "o1"), workerPane(surface(kA), "o2")},
         {pane("f1"), pane("f2")}, {surface(kA, "logs")},
         {{q("p1"), Liveness::alive}, {q("o1"), Liveness::dead}, {q("f1"), Liveness::dead}},
         {Action::reuse(surface(kA), q("p1")), Action::report(surface(kB), q("o1")), Action::report(surface(kA), q("o2")),
          Action::leaveAlone(q("f1")), Action::leaveAlone(q("f2"))},
         true, q("1 reuse \u00b7 0 respawn \u00b7 0 unknown \u00b7 0 create \u00b7 2 orphan \u00b7 2 foreign")},
    };
    for (const Case& c : cases) {
        // Adds the row's name to failure messages, which otherwise would all point at the same
        // lines of the loop.
        SCOPED_TRACE(c.name);
        const CorrandelReconcilePlan plan =
            CorrandelReconciler::plan(c.desired, c.matched, c.orphaned, c.foreign, c.absent, c.liveness);
        EXPECT_EQ(plan, CorrandelReconcilePlan{c.plan});
        EXPECT_EQ(plan.isSettled(), c.settled);
        if (!c.summary.isEmpty()) {
            EXPECT_EQ(plan.summary(), c.summary);
        }
    }
}

// Actions of different kinds are interleaved on purpose, and the surfaces within a kind are not
// sorted by worker: creates name kB before kA. A query that sorted or regrouped its results would
// fail, while one that filters the list front to back passes.
TEST(CorrandelReconciler, PlanQueriesKeepPlanOrder)
{
    const CorrandelReconcilePlan plan{{
        Action::create(surface(kB)),
        Action::respawn(surface(kA), q("p2"), q("t2")),
        Action::preserve(surface(kA, "logs"), q("p3")),
        Action::report(surface(kB, "x"), q("o1")),
        Action::create(surface(kA, "logs")),
        Action::respawn(surface(kB, "y"), q("p4"), q("t4")),
        Action::preserve(surface(kB), q("p5")),
        Action::report(surface(kA, "z"), q("o2")),
        Action::leaveAlone(q("f1")),
    }};
    EXPECT_EQ(plan.creates(), (QList<CorrandelSurfaceID>{surface(kB), surface(kA, "logs")}));
    EXPECT_EQ(plan.respawns(), (QList<Action::Respawn>{{surface(kA), q("p2"), q("t2")}, {surface(kB, "y"), q("p4"), q("t4")}}));
    EXPECT_EQ(plan.preserved(), (QList<Action::Preserve>{{surface(kA, "logs"), q("p3")}, {surface(kB), q("p5")}}));
    EXPECT_EQ(plan.orphans(), (QList<Action::Report>{{surface(kB, "x"), q("o1")}, {surface(kA, "z"), q("o2")}}));
    EXPECT_EQ(plan.summary(), q("0 reuse \u00b7 2 respawn \u00b7 2 unknown \u00b7 2 create \u00b7 2 orphan \u00b7 1 foreign"));

    // One row per kind of action. Only respawn and create change a surface, and a plan holding
    // that single action must then be unsettled, which ties changesSurface() to isSettled().
    const std::pair<Action, bool> changes[] = {
        {Action::reuse(surface(kA), q("p")), false},         {Action::respawn(surface(kA), q("p"), q("t")), true},
        {Action::preserve(surface(kA), q("p")), false},      {Action::create(surface(kA)), true},
        {Action::report(surface(kA), q("p")), false},        {Action::leaveAlone(q("p")), false},
    };
    for (const auto& [action, changesSurface] : changes) {
        SCOPED_TRACE(::testing::PrintToString(action));
        EXPECT_EQ(action.changesSurface(), changesSurface);
        EXPECT_EQ(CorrandelReconcilePlan{{action}}.isSettled(), !changesSurface);
    }
}

// The constructor taking a bare worker must equal the one taking that worker's main surface. The
// unequal case shows that the surface takes part in the comparison even when the panes are
// identical.
TEST(CorrandelReconciler, AWorkerPaneFromAWorkerIsOnMain)
{
    const CorrandelWorkerPane made(kA, pane("p1", "tab-7"));
    EXPECT_EQ(made.surface, surface(kA));
    EXPECT_EQ(made.pane.tabID, q("tab-7"));
    EXPECT_EQ(made, CorrandelWorkerPane(surface(kA), pane("p1", "tab-7")));
    EXPECT_NE(made, CorrandelWorkerPane(surface(kA, "other"), pane("p1", "tab-7")));
}

// The fixed folder contains the word "marker" so that a row below can show that a search for it
// finds nothing.
CorrandelProcess process(const char* name, QStringList argv = {}, qint64 pid = 100)
{
    return CorrandelProcess{pid, q(name), std::move(argv), q("/home/marker")};
}

// All three entry points are asked the same question in each row: hostsMarker and carries must
// agree, and lacksMarker must be their exact negation. An empty marker is therefore reported as
// lacking, although an empty string is a substring of every text.
TEST(CorrandelPaneLiveness, TheMarkerTest)
{
    // The match sits in the third process's second argument, so a search that stopped at the first
    // process or the first argument would miss it. The name "node" supplies the "od" match, and
    // 4242 appears only as the shell's pid.
    const CorrandelPaneProcessInfo threeProcesses{
        q("p1"), 4242,
        {process("zsh"), process("node", {q("/usr/bin/node")}),
         process("sh", {q("-c"), q("exec /opt/bin/claude-code --print"), q("tail")})}};
    const CorrandelPaneProcessInfo emptyName{q("p1"), std::nullopt, {process("")}};
    const CorrandelPaneProcessInfo noProcesses{q("p1"), 1, {}};
    struct Case {
        const char* name;
        // Held by reference, so the process records above must outlive the table; being locals of
        // the same test, they do.
        const CorrandelPaneProcessInfo& info;
        const char* marker;
        bool found;
    };
    const Case cases[] = {
        {"an empty marker, even against an empty name", emptyName, "", false},
        {"an empty marker against processes", threeProcesses, "", false},
        {"a substring of the third process's second argument", threeProcesses, "claude-code", true},
        {"a substring of a name", threeProcesses, "od", true},
        {"case matters", threeProcesses, "Claude", false},
        {"the shell's pid is not looked at", threeProcesses, "4242", false},
        {"a process's folder is not looked at", threeProcesses, "marker", false},
        {"no foreground process", noProcesses, "zsh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CorrandelPaneLiveness::hostsMarker(c.info, q(c.marker)), c.found);
        EXPECT_EQ(CorrandelPaneLiveness::lacksMarker(c.info, q(c.marker)), !c.found);
        EXPECT_EQ(c.info.carries(q(c.marker)), c.found);
    }
}

// Generated servers: whatever the panes, labels and verdicts, a pane that is not ours gets
// exactly one leave-alone, a left-over pane exactly one report, a pane of a desired surface
// exactly one action of its verdict, and no action names a pane it was not made for.
TEST(CorrandelReconciler, NeverTouchesAPaneThatIsNotAWantedOne)
{
    // What the test itself expects of a pane, worked out from its label and the wanted set,
    // independently of the classifier's answer.
    enum class Kind { foreign, orphan, matched };
    const QStringList tabs{q("main"), q("logs"), q("build")};
    // Fixed seeds make a failing round repeatable with the same build. The standard leaves the
    // algorithm of uniform_int_distribution open, so another standard library may generate
    // different rounds from the same seeds.
    for (const unsigned seed : {1u, 7u, 42u, 2026u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Yields 0 to n - 1 inclusive, so n must be at least 1.
        const auto below = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
        for (int round = 0; round < 200; ++round) {
            QList<WorkerID> workers;
            // Name-based UUIDs depend only on seed, round and index, so the workers repeat from
            // run to run, where random UUIDs would not.
            for (int i = 0; i < 5; ++i)
                workers.append(WorkerID(QUuid::createUuidV5(QUuid(), QStringLiteral("%1-%2-%3").arg(seed).arg(round).arg(i))));
            QList<DesiredWorkerSurface> wanted;
            QSet<CorrandelSurfaceID> wantedSet;
            for (const WorkerID& worker : workers) {
                for (const QString& tab : tabs) {
                    // Each of the 15 worker and tab pairs is wanted with a chance of one in three
                    // and is visited once, so no surface is wanted twice. The count of creates at
                    // the end relies on that.
                    if (below(3) != 0)
                        continue;
                    DesiredWorkerSurface surface;
                    surface.worker = worker;
                    // About half of the wanted main tabs are spelled as an empty string. The
                    // wanted set stores surface(), the resolved form, so that it can be compared
                    // with surfaces read from labels.
                    surface.tab = tab == u"main" && below(2) ? QString() : tab;
                    wanted.append(surface);
                    wantedSet.insert(surface.surface());
                }
            }
            QList<CorrandelSurfaceID> expected;
            for (const DesiredWorkerSurface& surface : wanted)
                expected.append(surface.surface());

            QList<CorrandelPane> panes;
            QList<Kind> kinds;
            CorrandelLivenessMap liveness;
            const int paneCount = below(12);
            for (int i = 0; i < paneCount; ++i) {
                CorrandelPane made = pane("", "");
                // The index makes ids unique within a round. Liveness and the per-pane grouping
                // are keyed by id, so a duplicate would mix up two panes.
                made.paneID = QStringLiteral("pane-%1").arg(i);
                made.tabID = QStringLiteral("tab-%1").arg(below(4));
                const CorrandelSurfaceID labelled(workers[below(5)], tabs[below(3)]);
                // Half of the draws, 3 to 5, get a well-formed label; the others get none, another
                // program's prefix, or a worker part that is not a UUID. With few workers and
                // tabs, several panes can carry the same surface, and each of them must still get
                // its own action.
                switch (below(6)) {
                case 0:
                    break; // no label
                case 1:
                    made.label = q("otherprogram:") + labelled.worker.description();
                    break;
                case 2:
                    made.label = q("quillmar:not-a-uuid:main");
                    break;
                default:
                    made.label = CorrandelPaneLabel::make(labelled);
                    break;
                }
                // A label that does not parse makes the pane foreign before the wanted set is
                // consulted. This order matters because the drawn surface exists even for panes
                // that were not labelled with it.
                kinds.append(!CorrandelPaneLabel::parse(made.label) ? Kind::foreign
                             : wantedSet.contains(labelled)         ? Kind::matched
                                                                    : Kind::orphan);
                // The fourth outcome leaves the pane out of the map, which must lead to the same
                // action as an explicit unknown.
                switch (below(4)) {
                case 0:
                    liveness.insert(made.paneID, Liveness::alive);
                    break;
                case 1:
                    liveness.insert(made.paneID, Liveness::dead);
                    break;
                case 2:
                    liveness.insert(made.paneID, Liveness::unknown);
                    break;
                default:
                    break;
                }
                panes.append(made);
            }

            const CorrandelTopologyReport topology = CorrandelTopology::classify(panes, expected);
            const CorrandelReconcilePlan plan = CorrandelReconciler::plan(
                wanted, topology.matched, topology.orphanedPanes, topology.foreignPanes, topology.absentSurfaces, liveness);

            QHash<QString, QList<Action>> byPane;
            qsizetype creates = 0;
            for (const Action& action : plan.actions) {
                // Create is the one alternative without a paneID. The branch has to be if
                // constexpr, because an ordinary if would still compile item.paneID for Create and
                // fail.
                std::visit(
                    [&](const auto& item) {
                        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Action::Create>) {
                            ++creates;
                            EXPECT_TRUE(wantedSet.contains(item.surface));
                        } else {
                            byPane[item.paneID].append(action);
                        }
                    },
                    action.value);
            }
            QSet<CorrandelSurfaceID> withPane;
            for (qsizetype i = 0; i < panes.size(); ++i) {
                const QString& id = panes[i].paneID;
                // An ASSERT, since first() on the next line needs a non-empty list. It also
                // catches a pane that was given two actions.
                ASSERT_EQ(byPane.value(id).size(), 1) << "pane " << id.toStdString();
                const Action action = byPane.value(id).first();
                switch (kinds[i]) {
                case Kind::foreign:
                    EXPECT_EQ(action, Action::leaveAlone(id));
                    break;
                case Kind::orphan:
                    // Dereferencing the parsed label is sound here and in the matched case,
                    // because either kind was assigned only after the same label had parsed.
                    EXPECT_EQ(action, Action::report(*CorrandelPaneLabel::parse(panes[i].label), id));
                    break;
                case Kind::matched: {
                    const CorrandelSurfaceID of = *CorrandelPaneLabel::parse(panes[i].label);
                    withPane.insert(of);
                    // Falls back to unknown for a pane without a verdict, so the expectation below
                    // is preserve in both cases.
                    const Liveness verdict = liveness.value(id, Liveness::unknown);
                    EXPECT_EQ(action, verdict == Liveness::alive  ? Action::reuse(of, id)
                                      : verdict == Liveness::dead ? Action::respawn(of, id, panes[i].tabID)
                                                                  : Action::preserve(of, id));
                    break;
                }
                }
            }
            // Each listed pane has already been found in the map, so equal sizes rule out any
            // further id.
            EXPECT_EQ(byPane.size(), panes.size()); // no action names a pane that was not listed
            // Panes are counted by surface, not singly: with five wanted surfaces and three
            // matched panes on two of them, three creates are expected. An orphan or foreign pane
            // does not stand in for a wanted surface.
            qsizetype paneless = 0;
            for (const CorrandelSurfaceID& surface : expected)
                if (!withPane.contains(surface))
                    ++paneless;
            EXPECT_EQ(creates, paneless);
        }
    }
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
