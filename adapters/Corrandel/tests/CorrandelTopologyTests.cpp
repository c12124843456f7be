/*
 * Checks how listed panes are matched to the surfaces that are wanted, and how the outcome becomes
 * the rows shown for a host. classify() sorts panes into matched, orphaned and foreign by label
 * and lists the wanted surfaces left without a pane; CorrandelSurfaceProjection::report() then
 * joins that with liveness verdicts by pane ID. project() reaches the same kind of report from a
 * list of planned actions. The small builders at the top make panes and subjects with distinct
 * IDs, so an expected value names its pane.
 */
#include "adapters/Corrandel/CorrandelTopology.h"
#include "adapters/Corrandel/tests/CorrandelPrinters.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::tests::q;

namespace {
// Apart from the namesakes of the other test sources of a unity batch.
namespace QUILLMAR_UNITY_ID {

using Liveness = CorrandelLiveness;
using State = CorrandelSurfaceState;

// Each literal must be a complete UUID, because the optional is dereferenced without a check while
// the constants are initialised.
const WorkerID kA = *WorkerID::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
const WorkerID kB = *WorkerID::fromString(u"7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const WorkerID kC = *WorkerID::fromString(u"16FD2706-8BAF-433B-82EB-8C7FADA847DA");

CorrandelSurfaceID surface(const WorkerID& worker, const char* tab = "main")
{
    return CorrandelSurfaceID(worker, q(tab));
}

// Gives the pane a tab ID of its own, such as tab-p1, so two panes with one label still differ.
CorrandelPane labelled(const char* id, std::optional<QString> label, std::optional<QString> cwd = std::nullopt)
{
    CorrandelPane made;
    made.paneID = q(id);
    made.workspaceID = q("ws");
    made.tabID = q("tab-") + q(id);
    made.label = std::move(label);
    made.cwd = std::move(cwd);
    return made;
}

// The label comes from the program's own writer, so these tests also show that classify() can read
// what make() writes.
CorrandelPane ours(const char* id, const CorrandelSurfaceID& of, std::optional<QString> cwd = std::nullopt)
{
    return labelled(id, CorrandelPaneLabel::make(of), std::move(cwd));
}

TEST(CorrandelTopology, SortsPanesByTheirLabels)
{
    const CorrandelPane unlabelled = labelled("f1", std::nullopt);
    const CorrandelPane otherProgram = labelled("f2", q("otherprogram:") + kA.description());
    // The last group has ten digits instead of twelve, so the prefix is right but the UUID does
    // not parse.
    const CorrandelPane badUuid = labelled("f3", q("quillmar:0F8FAD5B-D9CB-469F-A165-7086772895:main"));
    const CorrandelPane firstA = ours("p1", surface(kA));
    const CorrandelPane secondA = ours("p2", surface(kA));
    const CorrandelPane leftOver = ours("o1", surface(kC, "logs"));
    // The label carries the slug, which is not the tab: "build logs" stays unmatched.
    const CorrandelPane slugged = ours("o2", surface(kA, "build logs"));
    // Another pane under an ID the server already listed is still sorted by its own label.
    const CorrandelPane sameID = labelled("p1", std::nullopt);
    struct Case {
        const char* name;
        QList<CorrandelPane> panes;
        QList<CorrandelSurfaceID> expected;
        CorrandelTopologyReport report;
        bool settled;
        QString summary;
    };
    // Matched and orphaned entries follow the order of the panes, absent ones the order of the
    // expected list. A surface expected twice but without a pane is listed twice. The absent list
    // is written with its element type because the report also takes worker IDs in that place.
    // Foreign panes do not stop a report from being settled; an orphan or an absent surface does.
    const Case cases[] = {
        {"nothing listed, two surfaces expected", {}, {surface(kB), surface(kA)},
         {{}, {}, {}, QList<CorrandelSurfaceID>{surface(kB), surface(kA)}}, false,
         q("0 matched \u00b7 0 orphaned \u00b7 2 absent \u00b7 0 foreign")},
        {"no label, another program's, a bad UUID: foreign", {unlabelled, otherProgram, badUuid}, {},
         {{}, {}, {unlabelled, otherProgram, badUuid}, QList<CorrandelSurfaceID>{}}, true,
         q("0 matched \u00b7 0 orphaned \u00b7 0 absent \u00b7 3 foreign")},
        {"two panes with one label are both matched", {firstA, unlabelled, secondA}, {surface(kA)},
         {{{surface(kA), firstA}, {surface(kA), secondA}}, {}, {unlabelled}, QList<CorrandelSurfaceID>{}}, true,
         q("2 matched \u00b7 0 orphaned \u00b7 0 absent \u00b7 1 foreign")},
        {"an unmatched surface expected twice is absent twice", {firstA}, {surface(kB), surface(kA), surface(kB)},
         {{{surface(kA), firstA}}, {}, {}, QList<CorrandelSurfaceID>{surface(kB), surface(kB)}}, false, {}},
        {"orphans only: not settled", {leftOver}, {}, {{}, {{surface(kC, "logs"), leftOver}}, {}, QList<CorrandelSurfaceID>{}},
         false, q("0 matched \u00b7 1 orphaned \u00b7 0 absent \u00b7 0 foreign")},
        {"tabs compare exactly", {slugged}, {surface(kA, "build logs")},
         {{}, {{surface(kA, "build-logs"), slugged}}, {}, QList<CorrandelSurfaceID>{surface(kA, "build logs")}}, false, {}},
        {"a repeated pane ID", {firstA, sameID}, {surface(kA)},
         {{{surface(kA), firstA}}, {}, {sameID}, QList<CorrandelSurfaceID>{}}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CorrandelTopologyReport report = CorrandelTopology::classify(c.panes, c.expected);
        EXPECT_EQ(report, c.report);
        EXPECT_EQ(report.isSettled(), c.settled);
        // An empty summary in the table means that the text is not checked for that case.
        if (!c.summary.isEmpty()) {
            EXPECT_EQ(report.summary(), c.summary);
        }
    }

    // Duplicates and order survive, and the tab is dropped: surface x of A comes back as plain A.
    const CorrandelTopologyReport twice = CorrandelTopology::classify({}, {surface(kB), surface(kA, "x"), surface(kB)});
    EXPECT_EQ(twice.absentWorkers(), (QList<WorkerID>{kB, kA, kB}));
    // The other way round, a bare worker ID stands for the main tab of that worker.
    EXPECT_EQ(CorrandelTopologyReport({}, {}, {}, QList<WorkerID>{kB, kA}).absentSurfaces,
              (QList<CorrandelSurfaceID>{surface(kB), surface(kA)}));
}

// The default tab is empty and stands for main, so subject(kA) and subject(kA, "main") share one
// surface.
HostWorkerSubject subject(const WorkerID& worker, const char* tab = "", const char* marker = "claude")
{
    return HostWorkerSubject{worker, q("worker"), q("claude"), q("/work/space"), q(marker), q(tab)};
}

// The report as the client builds it: the topology of the subjects' surfaces, then the projection.
HostSurfaceReport reportFor(const QList<HostWorkerSubject>& subjects, const QList<CorrandelPane>& panes,
                            const CorrandelLivenessMap& liveness)
{
    // Holds one entry per subject, so two subjects on one surface ask for it twice.
    QList<CorrandelSurfaceID> expected;
    for (const HostWorkerSubject& one : subjects)
        expected.append(one.surface());
    const CorrandelTopologyReport topology = CorrandelTopology::classify(panes, expected);
    return CorrandelSurfaceProjection::report(subjects, topology.matched, topology.orphanedPanes, topology.foreignPanes,
                                              topology.absentSurfaces, liveness);
}

TEST(CorrandelSurfaceProjection, RowsFollowTheVerdictsWithTheirCaptions)
{
    struct Case {
        const char* name;
        std::optional<Liveness> liveness;
        bool withPane;
        State state;
        const char* caption;
    };
    // Only an alive verdict counts as attached. A missing verdict is treated like an unknown one
    // and not like a dead one, and without a pane the row is absent whatever the verdict says.
    const Case cases[] = {
        {"alive", Liveness::alive, true, State::attached(q("p1")), "terminal attached"},
        {"dead", Liveness::dead, true, State::stale(q("p1")), "surface idle \u2014 no process"},
        {"unknown", Liveness::unknown, true, State::unobserved(q("p1")), "surface unreadable"},
        {"no verdict", std::nullopt, true, State::unobserved(q("p1")), "surface unreadable"},
        {"no pane", Liveness::alive, false, State::absent(), "no terminal surface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The subject's tab is empty: its pane carries the main label.
        const QList<HostWorkerSubject> subjects{subject(kA, "")};
        CorrandelLivenessMap liveness;
        if (c.liveness)
            liveness.insert(q("p1"), *c.liveness);
        // Without the pane the verdict for p1 is still in the map, which shows that liveness alone
        // does not create a row state.
        const QList<CorrandelPane> panes = c.withPane ? QList<CorrandelPane>{ours("p1", surface(kA))} : QList<CorrandelPane>{};
        const HostSurfaceReport report = reportFor(subjects, panes, liveness);
        ASSERT_EQ(report.rows.size(), 1);
        EXPECT_EQ(report.rows.first(), (HostSurfaceRow{subjects.first(), c.state}));
        EXPECT_EQ(report.rows.first().state.caption(), q(c.caption));
        // Every state but the absent one carries the ID of its pane.
        EXPECT_EQ(report.rows.first().state.paneID(), c.withPane ? std::optional<QString>(q("p1")) : std::nullopt);
        EXPECT_EQ(report.rows.first().id(), surface(kA));
        EXPECT_TRUE(report.orphans.isEmpty());
        EXPECT_EQ(report.foreignPaneCount, 0);
    }
}

TEST(CorrandelSurfaceProjection, AWholeHost)
{
    // The first and third subjects share A's main surface and differ only in the marker, so both
    // must get the same state.
    const QList<HostWorkerSubject> subjects{
        subject(kA), subject(kB, "logs"), subject(kA, "main", "other marker"), subject(kC)};
    // p1 and p2 carry one label, and o1 appears twice with different folders; these two duplicates
    // are resolved in opposite ways. B's main pane is an orphan because the only subject of B is
    // on the logs tab.
    const QList<CorrandelPane> panes{
        ours("o1", surface(kC, "old"), q("/srv/old")),
        ours("p1", surface(kA)),
        labelled("f1", std::nullopt, q("/home/someone")),
        ours("p2", surface(kA)),
        ours("o2", surface(kB)),
        labelled("f2", q("otherprogram:x")),
        ours("o1", surface(kB, "again"), q("/srv/second")),
        ours("p3", surface(kB, "logs")),
    };
    // p1 is alive and p2 dead, so the expected state tells which of the two panes decided.
    const CorrandelLivenessMap liveness{{q("p1"), Liveness::alive}, {q("p2"), Liveness::dead}, {q("p3"), Liveness::alive}};
    const HostSurfaceReport report = reportFor(subjects, panes, liveness);

    // Two panes on A's surface: the later one's verdict stands, for both subjects of that surface.
    const HostSurfaceReport expected{
        {{subjects[0], State::stale(q("p2"))},
         {subjects[1], State::attached(q("p3"))},
         {subjects[2], State::stale(q("p2"))},
         {subjects[3], State::absent()}},
        // A repeated pane ID takes the folder of the first pane under it.
        {{kC, q("old"), q("o1"), q("/srv/old")}, {kB, q("main"), q("o2"), std::nullopt}, {kB, q("again"), q("o1"), q("/srv/old")}},
        2};
    EXPECT_EQ(report, expected);
    // Only the logs row of B is attached; both rows of A are stale and C has no pane.
    EXPECT_EQ(report.attachedCount(), 1);
    EXPECT_TRUE(report.needsAttention());
    EXPECT_EQ(report.orphans.first().id(), q("o1"));
}

TEST(CorrandelSurfaceProjection, AttentionAndAttachedCount)
{
    // One row is used twice below, and it is counted twice: the attached count is by row, not by
    // surface.
    const HostSurfaceRow attached{subject(kA), State::attached(q("p1"))};
    const HostOrphanRow orphan{kB, q("main"), q("o1"), std::nullopt};
    struct Case {
        const char* name;
        HostSurfaceReport report;
        qsizetype attached;
        bool attention;
    };
    // Foreign panes raise no attention, whatever their number. One orphan does, even when all rows
    // are attached, and so does a row that is absent or merely unobserved.
    const Case cases[] = {
        {"empty", {}, 0, false},
        {"foreign panes alone", {{}, {}, 5}, 0, false},
        {"all attached", {{attached, attached}, {}, 3}, 2, false},
        {"all attached and one orphan", {{attached}, {orphan}, 0}, 1, true},
        {"one unobserved", {{attached, {subject(kB), State::unobserved(q("p2"))}}, {}, 0}, 1, true},
        {"one absent", {{{subject(kB), State::absent()}}, {}, 0}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.report.attachedCount(), c.attached);
        EXPECT_EQ(c.report.needsAttention(), c.attention);
    }
}

TEST(CorrandelSurfaceProjection, AProjectedPlanKeepsTheLastStateOfASurface)
{
    using Action = CorrandelReconcileAction;
    const QList<HostWorkerSubject> subjects{subject(kA), subject(kB), subject(kC)};
    // A and B each get two actions to show that the later one decides: create after reuse leaves A
    // absent, and respawn after preserve leaves B stale on p3.
    const HostSurfaceReport projected = CorrandelSurfaceProjection::project(
        subjects, {Action::reuse(surface(kA), q("p1")), Action::create(surface(kA)), Action::preserve(surface(kB), q("p2")),
                   Action::respawn(surface(kB), q("p3"), q("t3")), Action::report(surface(kC, "x"), q("o1")),
                   Action::leaveAlone(q("f1")), Action::leaveAlone(q("f2"))});
    // The one action for C concerns its tab x, not its main surface, so C's row stays absent and
    // the pane turns up as an orphan.
    EXPECT_EQ(projected.rows, (QList<HostSurfaceRow>{{subjects[0], State::absent()},
                                                     {subjects[1], State::stale(q("p3"))},
                                                     {subjects[2], State::absent()}}));
    // An action carries no folder, so the orphan has none.
    EXPECT_EQ(projected.orphans, (QList<HostOrphanRow>{{kC, q("x"), q("o1"), std::nullopt}}));
    EXPECT_EQ(projected.foreignPaneCount, 2);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
