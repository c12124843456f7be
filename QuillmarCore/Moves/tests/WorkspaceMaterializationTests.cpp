/*
 * Checks how a workspace move is planned and what follows from the plan. Tables of rows go through
 * decide, which turns a lease, facts about the work folder and the target's manifest into either a
 * refusal or a plan. Other tests build plans by hand and follow them onward, into the lease held
 * after the move and the folder layout on the remote host. The rest pins the fixed lists, the
 * sentences that explain refusals, and how the records compare and hash. Each test builds its own
 * values, so none depends on another having run.
 */
#include "QuillmarCore/Moves/WorkspaceMaterialization.h"

#include "MoveSamples.h"
#include "QuillmarCore/Workspaces/RemoteWorkspaceLayout.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::moves;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

using Kind = ShipItem::Kind;
using Method = RepoTransport::CloneMethod;
using Realization = WorkspaceRealization::Kind;

// The branch expected when a lease names none or an empty one. The hex digits are upper case on
// purpose: a lower-case rendering of the same id would be a different git branch and must fail the
// rows that use this.
const QString kLeaseBranch = u"quillmar/lease-0F0E0D0C-0B0A-4908-8706-0504030201AA"_s;

// A work folder that holds files and is a repository, the case in which git has something to
// carry. Setting only the durable-files flag instead, as durableNoRepo does, leads to the
// notAGitWorkspace refusal.
WorkspaceFacts gitWorkTree()
{
    WorkspaceFacts facts;
    facts.workTreeIsGitRepo = true;
    facts.workTreeHasDurableFiles = true;
    return facts;
}

// One input triple with its expected outcome. The trailing members have defaults, so a refusal row
// can stop after the refusal; the loop doesn't read the plan members of such a row.
struct DecisionRow {
    const char* what;
    WorkspaceLease lease;
    WorkspaceFacts facts;
    RuntimeHostManifest target;
    // A refusal, or else the plan's repository, realization and ships.
    std::optional<MaterializationRefusal> refusal;
    RepoTransport repo = RepoTransport::none();
    Realization realization = Realization::directory;
    QList<ShipItem> ships = {};
};

} // namespace

// Runs each row through decide and compares the whole decision, not just the part the row is
// about, so a change that leaks into another field of the plan shows up too.
TEST(WorkspaceMaterialization, DecidesByTheTargetAndTheWorkFolderInOrder)
{
    // Each of the next two hosts lacks one capability, which ties a refusal to its cause: this one
    // has git but no node, and noGit has node but no git.
    const RuntimeHostManifest noNode = hostManifest(u"build-1"_s, {u"terminal"_s, u"git"_s});
    const RuntimeHostManifest noGit = hostManifest(u"build-1"_s, {u"terminal"_s, u"node"_s, u"burrowkit"_s});
    // Carries the same name as the leases on mac-local and offers Burrowkit as well, so both the
    // worktree and the Burrowkit route would fit. The row using it shows that Burrowkit is picked.
    const RuntimeHostManifest pooled = hostManifest(u"mac-local"_s, {u"terminal"_s, u"node"_s, u"git"_s, u"burrowkit"_s});
    WorkspaceFacts durableNoRepo;
    durableNoRepo.workTreeHasDurableFiles = true;
    WorkspaceFacts emptyWork;
    emptyWork.hasBrief = true;
    // The plan manifest is both flagged and listed among the inbox files, yet it must ship once,
    // as a control manifest. Rebuildable names match whole path pieces: cache/node_modules/a.js is
    // dropped for its middle piece, while node_modules_old stays because it only starts like one.
    WorkspaceFacts inboxEntries = gitWorkTree();
    inboxEntries.hasPlanManifest = true;
    inboxEntries.inboxFiles = {u"_plan.json"_s, u"notes.txt"_s, u"cache/node_modules/a.js"_s, u"node_modules_old"_s};
    // Turns on every source of shipped items at once to fix their order. _Plan.json differs from
    // the manifest name in case and so ships as a plain inbox file, and photos/ keeps its trailing
    // slash.
    WorkspaceFacts everyKind;
    everyKind.hasSessionManifest = everyKind.hasPlanManifest = everyKind.hasContractManifest = true;
    everyKind.hasStagedMemory = everyKind.hasBrief = true;
    everyKind.inboxFiles = {u"_session.json"_s, u"_contract.json"_s, u"brief.md"_s, u"build"_s, u"dist"_s, u"target"_s,
                            u"_Plan.json"_s, u"photos/"_s};
    // _plan.json is an ordinary file here, because manifest names are set apart in the inbox only.
    // The doubled slash in site//dist/index.html must not hide the dist piece, so that entry is
    // dropped.
    everyKind.outboxFiles = {u"_plan.json"_s, u"build"_s, u"report.pdf"_s, u"site//dist/index.html"_s};
    // Absolute paths, a ".." piece and an embedded null character each keep a name from shipping.
    // The dots in notes..txt are part of a longer piece and ./draft.md stays inside its folder, so
    // both ship, with the path kept as written. The _s literal keeps the characters after the
    // null, so the name really contains it.
    WorkspaceFacts unsafeNames;
    unsafeNames.inboxFiles = {u"../x"_s,       u"/etc/passwd"_s, u"a/../../b"_s, u"nul\0x"_s,
                              u"notes..txt"_s, u"./draft.md"_s};
    unsafeNames.outboxFiles = {u"../../home/.ssh/id_ed25519"_s, u"/tmp/x"_s, u".."_s, u"ok.csv"_s};

    // The first five rows fix the order of refusals. A host that can't run workers is refused
    // before the folder is looked at, and files without a repository give notAGitWorkspace even
    // where git is missing too. An empty work folder needs no git, so it is accepted on noGit. The
    // accepted rows after it go from the choice of clone method to the branch name and then to the
    // ships.
    const QList<DecisionRow> rows{
        {"no node: refused before anything about the workspace", leaseOn(u"mac-local"_s), gitWorkTree(), noNode,
         MaterializationRefusal::targetCannotHostWorkers},
        {"nothing at all: still the worker refusal first", leaseOn(u"mac-local"_s), durableNoRepo,
         hostManifest(u"build-1"_s, {}), MaterializationRefusal::targetCannotHostWorkers},
        {"a repository for a host without git", leaseOn(u"mac-local"_s), gitWorkTree(), noGit,
         MaterializationRefusal::targetCannotGit},
        {"files but no repository", leaseOn(u"mac-local"_s), durableNoRepo, readyHost(),
         MaterializationRefusal::notAGitWorkspace},
        {"files but no repository, on a host without git", leaseOn(u"mac-local"_s), durableNoRepo, noGit,
         MaterializationRefusal::notAGitWorkspace},
        {"empty work folder: nothing travels, ships as usual", leaseOn(u"mac-local"_s, u"topic"_s), emptyWork, noGit,
         std::nullopt, RepoTransport::none(), Realization::directory, {{u"brief/AGENTS.md"_s, Kind::brief}}},
        {"Burrowkit wins over the same host name", leaseOn(u"mac-local"_s, u"topic"_s), gitWorkTree(), pooled,
         std::nullopt, RepoTransport::gitTransport(u"topic"_s, Method::burrowkit), Realization::burrowkit},
        {"same host name without Burrowkit: a worktree", leaseOn(u"build-1"_s, u"topic"_s), gitWorkTree(), readyHost(),
         std::nullopt, RepoTransport::gitTransport(u"topic"_s, Method::gitWorktree), Realization::gitWorktree},
        {"another host: a clone in a plain directory", leaseOn(u"mac-local"_s, u"topic"_s), gitWorkTree(), readyHost(),
         std::nullopt, RepoTransport::gitTransport(u"topic"_s, Method::clone), Realization::directory},
        {"host names compare exactly", leaseOn(u"Build-1"_s, u"topic"_s), gitWorkTree(), readyHost(), std::nullopt,
         RepoTransport::gitTransport(u"topic"_s, Method::clone), Realization::directory},
        {"no branch: the lease branch of the upper-case id", leaseOn(u"mac-local"_s), gitWorkTree(), readyHost(),
         std::nullopt, RepoTransport::gitTransport(kLeaseBranch, Method::clone), Realization::directory},
        {"an empty branch counts as none", leaseOn(u"mac-local"_s, QString()), gitWorkTree(), readyHost(), std::nullopt,
         RepoTransport::gitTransport(kLeaseBranch, Method::clone), Realization::directory},
        {"inbox entries: manifest, plain, rebuildable piece, look-alike", leaseOn(u"mac-local"_s), inboxEntries,
         readyHost(), std::nullopt, RepoTransport::gitTransport(kLeaseBranch, Method::clone), Realization::directory,
         {{u"inbox/_plan.json"_s, Kind::controlManifest},
          {u"inbox/notes.txt"_s, Kind::inbox},
          {u"inbox/node_modules_old"_s, Kind::inbox}}},
        {"every kind in order; manifest names skipped in the inbox only", leaseOn(u"mac-local"_s), everyKind,
         readyHost(), std::nullopt, RepoTransport::none(), Realization::directory,
         {{u"inbox/_session.json"_s, Kind::controlManifest},
          {u"inbox/_plan.json"_s, Kind::controlManifest},
          {u"inbox/_contract.json"_s, Kind::controlManifest},
          {u"inbox/brief.md"_s, Kind::inbox},
          {u"inbox/_Plan.json"_s, Kind::inbox},
          {u"inbox/photos/"_s, Kind::inbox},
          {u"outbox/_plan.json"_s, Kind::outbox},
          {u"outbox/report.pdf"_s, Kind::outbox},
          {u"memory/MEMORY.md"_s, Kind::memory},
          {u"brief/AGENTS.md"_s, Kind::brief}}},
        {"names that could leave their folder never ship", leaseOn(u"mac-local"_s), unsafeNames, readyHost(),
         std::nullopt, RepoTransport::none(), Realization::directory,
         {{u"inbox/notes..txt"_s, Kind::inbox}, {u"inbox/./draft.md"_s, Kind::inbox}, {u"outbox/ok.csv"_s, Kind::outbox}}},
    };
    for (const DecisionRow& row : rows) {
        // Adds the row's description to any failure below, since the line number is the same for
        // every row.
        SCOPED_TRACE(row.what);
        const MaterializationDecision decision = WorkspaceMaterialization::decide(row.lease, row.facts, row.target);
        // A refused decision must also offer no plan. The row's plan members are only defaults
        // here, so the loop moves on before comparing them.
        if (row.refusal) {
            EXPECT_EQ(decision, MaterializationDecision::refused(*row.refusal));
            EXPECT_EQ(decision.acceptedPlan(), std::nullopt);
            continue;
        }
        // ASSERT ends the test here on an unexpected refusal, because the lines below dereference
        // the accepted plan.
        ASSERT_EQ(decision.refusal(), std::nullopt);
        // The plan is built up from the row: hosts come from the lease and the target, and
        // rebuilds is the full fixed list whether or not the folder holds any of those names.
        MaterializationPlan expected;
        expected.sessionID = moveSession();
        expected.sourceHost = row.lease.host;
        expected.targetHost = row.target.host;
        expected.repo = row.repo;
        expected.ships = row.ships;
        expected.rebuilds = WorkspaceMaterialization::rebuildable();
        expected.targetRealization = row.realization;
        EXPECT_EQ(decision.acceptedPlan(), expected);
        EXPECT_EQ(decision.acceptedPlan()->ships, row.ships);
        // The ships depend on the facts alone: asked without a lease or a target, the same list
        // must come back.
        EXPECT_EQ(WorkspaceMaterialization::ships(row.facts), row.ships);
    }
}

// Compares whole lists and sentences, so order, spelling and case all count, and an intended
// change to any of them has to be made here as well.
TEST(WorkspaceMaterialization, FixedListsAndSentences)
{
    EXPECT_EQ(WorkspaceMaterialization::rebuildable(),
              QStringList({u"node_modules"_s, u".venv"_s, u"venv"_s, u"__pycache__"_s, u"target"_s, u"build"_s, u"dist"_s,
                           u".next"_s, u".nuxt"_s, u".cache"_s, u".gradle"_s, u"Pods"_s, u".turbo"_s, u".pytest_cache"_s,
                           u"DerivedData"_s}));
    // This is also the order in which manifests ship. In the everyKind row _contract.json is
    // listed in the inbox with no regard to the plan, yet comes out after it.
    EXPECT_EQ(WorkspaceMaterialization::controlManifests(),
              QStringList({u"_session.json"_s, u"_plan.json"_s, u"_contract.json"_s}));

    EXPECT_EQ(explanation(MaterializationRefusal::targetCannotGit),
              u"That host has no git, and a session's repository is the only thing Quillmar moves."_s);
    EXPECT_EQ(explanation(MaterializationRefusal::notAGitWorkspace),
              u"This session's work folder has files but isn't a git repository. Quillmar moves work as git commits, "
              u"never as a copied folder \u2014 make it a repository (git init and commit) and the move can carry it."_s);
    EXPECT_EQ(explanation(MaterializationRefusal::targetCannotHostWorkers),
              u"That host isn't set up to run a worker yet (it needs a terminal and Node)."_s);

    EXPECT_EQ(allCases<Method>(), QList<Method>({Method::burrowkit, Method::gitWorktree, Method::clone}));
    EXPECT_EQ(rawValue(Method::gitWorktree), u"gitWorktree"_s);
    // The method decides how the target folder is described. A clone has no kind of its own and
    // becomes a plain directory, which is why the clone rows above expect Realization::directory.
    EXPECT_EQ(RepoTransport::realizationKind(Method::burrowkit), Realization::burrowkit);
    EXPECT_EQ(RepoTransport::realizationKind(Method::gitWorktree), Realization::gitWorktree);
    EXPECT_EQ(RepoTransport::realizationKind(Method::clone), Realization::directory);
    // The first five kinds stand in the order the everyKind row ships them. Continuity doesn't
    // come out of ships in these tests; the layout test hands it over separately.
    EXPECT_EQ(allCases<Kind>(), QList<Kind>({Kind::controlManifest, Kind::inbox, Kind::outbox, Kind::memory, Kind::brief,
                                             Kind::continuity}));
    EXPECT_EQ(rawValue(Kind::controlManifest), u"controlManifest"_s);
}

// Checks the lease that a finished move leaves behind, given the plan, the source lease and what
// the target reported: an optional lease id and an optional work tree path.
TEST(WorkspaceMaterialization, TargetLeaseAfterTheMove)
{
    // Host and branch differ from those in the plans, so a value wrongly kept from the source is
    // visible in the comparison.
    const WorkspaceLease source = leaseOn(u"build-1"_s, u"old-branch"_s);
    const auto planFor = [](const QString& targetHost, Realization realization, RepoTransport repo) {
        MaterializationPlan plan;
        plan.sessionID = moveSession();
        plan.sourceHost = u"build-1"_s;
        plan.targetHost = targetHost;
        plan.repo = std::move(repo);
        plan.targetRealization = realization;
        return plan;
    };
    // Starts from a copy of the source lease and replaces four members, so any other member is
    // expected to survive the move unchanged.
    const auto lease = [&](const QString& host, WorkspaceRealization realization, std::optional<QString> branch,
                           std::optional<QString> path) {
        WorkspaceLease out = source;
        out.host = host;
        out.realization = std::move(realization);
        out.branch = std::move(branch);
        out.worktreePath = std::move(path);
        return out;
    };
    // The clone method stays the same in rows with a Burrowkit or worktree realization, which
    // shows that the new lease follows the plan's targetRealization and not the repository's
    // method.
    const RepoTransport pushed = RepoTransport::gitTransport(u"topic"_s, Method::clone);
    struct Row {
        const char* what;
        MaterializationPlan plan;
        std::optional<QString> leaseID;
        std::optional<QString> path;
        WorkspaceLease expected;
    };
    // On mac-local with no path the result is the local default, even though a branch travelled. A
    // path changes that: /srv/trees/case needs a full lease to be recorded. A Burrowkit
    // realization needs its lease id; without one it falls back to a plain directory. The branch
    // is replaced only when a repository travelled.
    const QList<Row> rows{
        {"home to this computer: the local default, repo and branch dropped",
         planFor(u"mac-local"_s, Realization::directory, pushed), std::nullopt, std::nullopt,
         WorkspaceLease::local(moveSession())},
        {"this computer with a work tree path: a full lease",
         planFor(u"mac-local"_s, Realization::directory, pushed), std::nullopt, u"/srv/trees/case"_s,
         lease(u"mac-local"_s, WorkspaceRealization::directory(), u"topic"_s, u"/srv/trees/case"_s)},
        {"Burrowkit without a lease id on this computer: the local default",
         planFor(u"mac-local"_s, Realization::burrowkit, pushed), std::nullopt, std::nullopt,
         WorkspaceLease::local(moveSession())},
        {"Burrowkit without a lease id: a plain directory", planFor(u"box-2"_s, Realization::burrowkit, pushed),
         std::nullopt, u"/pool/7"_s, lease(u"box-2"_s, WorkspaceRealization::directory(), u"topic"_s, u"/pool/7"_s)},
        {"Burrowkit with a lease id", planFor(u"box-2"_s, Realization::burrowkit, pushed), u"L-7"_s, u"/pool/7"_s,
         lease(u"box-2"_s, WorkspaceRealization::burrowkit(u"L-7"_s), u"topic"_s, u"/pool/7"_s)},
        {"a lease id is ignored for a worktree", planFor(u"box-2"_s, Realization::gitWorktree, pushed), u"L-7"_s,
         std::nullopt, lease(u"box-2"_s, WorkspaceRealization::gitWorktree(), u"topic"_s, std::nullopt)},
        {"no repository travelled: the old branch stays", planFor(u"box-2"_s, Realization::directory, RepoTransport::none()),
         std::nullopt, std::nullopt, lease(u"box-2"_s, WorkspaceRealization::directory(), u"old-branch"_s, std::nullopt)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both calls must give the same lease for the same arguments.
        EXPECT_EQ(row.plan.leaseAfterMove(source, row.leaseID, row.path), row.expected);
        EXPECT_EQ(row.plan.targetLease(source, row.leaseID, row.path), row.expected);
    }
}

// Checks which folders the remote layout asks for, from the items that ship.
TEST(WorkspaceMaterialization, RemoteLayoutOfAMove)
{
    MaterializationPlan plan;
    plan.ships = {{u"inbox/_plan.json"_s, Kind::controlManifest}, {u"memory/MEMORY.md"_s, Kind::memory}};
    const QList<ShipItem> continuity{{u"brief/CONTINUITY.md"_s, Kind::continuity}};

    // With no list of shipped items given, the plan's own ships count, so its memory item sets the
    // third flag. The plan holds no brief, so the fourth flag comes from the continuity item,
    // which also lives under brief/.
    const workspaces::RemoteWorkspaceLayout fromPlan = WorkspaceMaterialization::remoteLayout(
        u"/srv/ws"_s, plan, u"/pool/7"_s, u"/pool/.git"_s, std::nullopt, continuity);
    EXPECT_EQ(fromPlan, (workspaces::RemoteWorkspaceLayout{u"/srv/ws"_s, u"/pool/7"_s, u"/pool/.git"_s, true, true, true, true}));

    // Only the items found in the source count once they are given: the plan's memory is gone.
    const workspaces::RemoteWorkspaceLayout shipped = WorkspaceMaterialization::remoteLayout(
        u"/srv/ws"_s, plan, std::nullopt, std::nullopt, QList<ShipItem>{{u"brief/AGENTS.md"_s, Kind::brief}}, {});
    EXPECT_EQ(shipped, (workspaces::RemoteWorkspaceLayout{u"/srv/ws"_s, std::nullopt, std::nullopt, true, true, false, true}));

    // An empty list is not the same as no list: it still replaces the plan's ships, so the memory
    // flag goes off. The first two flags stay on even when nothing ships.
    const workspaces::RemoteWorkspaceLayout bare =
        WorkspaceMaterialization::remoteLayout(u"/srv/ws"_s, plan, std::nullopt, std::nullopt, QList<ShipItem>{}, {});
    EXPECT_EQ(bare, (workspaces::RemoteWorkspaceLayout{u"/srv/ws"_s, std::nullopt, std::nullopt, true, true, false, false}));
}

// Each entry below changes a single member of the sample, so a member left out of the comparison
// can be told by its name.
TEST(WorkspaceMaterialization, RecordsCompareAndHashByEveryMember)
{
    MaterializationPlan sample;
    sample.sessionID = moveSession();
    sample.sourceHost = u"mac-local"_s;
    sample.targetHost = u"build-1"_s;
    sample.repo = RepoTransport::gitTransport(u"topic"_s, Method::clone);
    // Must not be empty, because two of the changes edit ships[0]; rebuilds likewise needs an
    // element for removeLast.
    sample.ships = {{u"inbox/a"_s, Kind::inbox}};
    sample.rebuilds = WorkspaceMaterialization::rebuildable();
    checkFieldChanges<MaterializationPlan>(
        sample, {
                    {"sessionID", [](MaterializationPlan& p) { p.sessionID = WorkSessionID(sampleUuid(9)); }},
                    {"sourceHost", [](MaterializationPlan& p) { p.sourceHost += u'x'; }},
                    {"targetHost", [](MaterializationPlan& p) { p.targetHost += u'x'; }},
                    {"repo branch", [](MaterializationPlan& p) { p.repo = RepoTransport::gitTransport(u"other"_s, Method::clone); }},
                    {"repo method", [](MaterializationPlan& p) { p.repo = RepoTransport::gitTransport(u"topic"_s, Method::burrowkit); }},
                    {"repo none", [](MaterializationPlan& p) { p.repo = RepoTransport::none(); }},
                    {"ship path", [](MaterializationPlan& p) { p.ships[0].path += u'x'; }},
                    {"ship kind", [](MaterializationPlan& p) { p.ships[0].kind = Kind::outbox; }},
                    {"rebuilds", [](MaterializationPlan& p) { p.rebuilds.removeLast(); }},
                    {"targetRealization", [](MaterializationPlan& p) { p.targetRealization = Realization::gitWorktree; }},
                });
    EXPECT_NE(MaterializationDecision::plan(sample), MaterializationDecision::refused(MaterializationRefusal::targetCannotGit));
    EXPECT_NE(MaterializationDecision::refused(MaterializationRefusal::targetCannotGit),
              MaterializationDecision::refused(MaterializationRefusal::notAGitWorkspace));
    // Unequal values may share a hash in general. This pins that the reason enters the hash, so
    // that these two refusals differ.
    EXPECT_NE(qHash(MaterializationDecision::refused(MaterializationRefusal::targetCannotGit)),
              qHash(MaterializationDecision::refused(MaterializationRefusal::notAGitWorkspace)));
}
