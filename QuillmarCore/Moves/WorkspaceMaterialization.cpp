#include "QuillmarCore/Moves/WorkspaceMaterialization.h"

#include "QuillmarCore/Workspaces/RemoteWorkspaceLayout.h"
#include "models/Runtime/RuntimeHostManifest.h"

#include <utility>

namespace quillmar::moves {

namespace {

// A name the preflight read from a folder listing, as a path under that folder: it must stay
// there, so nothing that climbs out, starts from the file-system root or hides a NUL passes.
bool staysInItsFolder(const QString& entry)
{
    if (entry.startsWith(u'/') || entry.contains(QChar(u'\0')))
        return false;
    for (const QStringView piece : QStringView(entry).split(u'/')) {
        if (piece == u"..")
            return false;
    }
    return true;
}

bool holdsRebuildablePiece(const QString& entry)
{
    const QStringList& rebuildable = WorkspaceMaterialization::rebuildable();
    for (const QStringView piece : QStringView(entry).split(u'/', Qt::SkipEmptyParts)) {
        if (rebuildable.contains(piece))
            return true;
    }
    return false;
}

bool hasItemOf(const QList<ShipItem>& items, std::initializer_list<ShipItem::Kind> kinds)
{
    for (const ShipItem& item : items) {
        for (const ShipItem::Kind kind : kinds) {
            if (item.kind == kind)
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<QString> RepoTransport::pushBranch() const
{
    if (!m_git)
        return std::nullopt;
    return m_git->pushBranch;
}

std::optional<RepoTransport::CloneMethod> RepoTransport::cloneVia() const
{
    if (!m_git)
        return std::nullopt;
    return m_git->cloneVia;
}

WorkspaceRealization::Kind RepoTransport::realizationKind(CloneMethod method)
{
    switch (method) {
    case CloneMethod::burrowkit:
        return WorkspaceRealization::Kind::burrowkit;
    case CloneMethod::gitWorktree:
        return WorkspaceRealization::Kind::gitWorktree;
    case CloneMethod::clone:
        break;
    }
    return WorkspaceRealization::Kind::directory;
}

WorkspaceLease MaterializationPlan::targetLease(const WorkspaceLease& sourceLease, const std::optional<QString>& leaseID,
                                                const std::optional<QString>& worktreePath) const
{
    WorkspaceRealization realization;
    switch (targetRealization) {
    case WorkspaceRealization::Kind::directory:
        break;
    case WorkspaceRealization::Kind::gitWorktree:
        realization = WorkspaceRealization::gitWorktree();
        break;
    case WorkspaceRealization::Kind::burrowkit:
        if (leaseID)
            realization = WorkspaceRealization::burrowkit(*leaseID);
        break;
    }

    if (targetHost == WorkspaceLease::kLocalHost && realization.kind() == WorkspaceRealization::Kind::directory
        && !worktreePath)
        return WorkspaceLease::local(sourceLease.sessionID);

    WorkspaceLease lease;
    lease.sessionID = sourceLease.sessionID;
    lease.host = targetHost;
    lease.realization = realization;
    lease.repo = sourceLease.repo;
    lease.branch = repo.isGitTransport() ? repo.pushBranch() : sourceLease.branch;
    lease.worktreePath = worktreePath;
    return lease;
}

QString explanation(MaterializationRefusal refusal)
{
    switch (refusal) {
    case MaterializationRefusal::targetCannotGit:
        return QStringLiteral("That host has no git, and a session's repository is the only thing Quillmar moves.");
    case MaterializationRefusal::notAGitWorkspace:
        return QStringLiteral(
            "This session's work folder has files but isn't a git repository. Quillmar moves work as git commits, never "
            "as a copied folder \u2014 make it a repository (git init and commit) and the move can carry it.");
    case MaterializationRefusal::targetCannotHostWorkers:
        break;
    }
    return QStringLiteral("That host isn't set up to run a worker yet (it needs a terminal and Node).");
}

MaterializationDecision::MaterializationDecision(MaterializationPlan plan) : m_value(std::move(plan)) {}
MaterializationDecision::MaterializationDecision(MaterializationRefusal refusal) : m_value(refusal) {}
MaterializationDecision::MaterializationDecision(const MaterializationDecision& other) = default;
MaterializationDecision::MaterializationDecision(MaterializationDecision&& other) noexcept = default;
MaterializationDecision& MaterializationDecision::operator=(const MaterializationDecision& other) = default;
MaterializationDecision& MaterializationDecision::operator=(MaterializationDecision&& other) noexcept = default;
MaterializationDecision::~MaterializationDecision() = default;

MaterializationDecision MaterializationDecision::plan(MaterializationPlan plan)
{
    return MaterializationDecision(std::move(plan));
}

MaterializationDecision MaterializationDecision::refused(MaterializationRefusal refusal)
{
    return MaterializationDecision(refusal);
}

std::optional<MaterializationPlan> MaterializationDecision::acceptedPlan() const
{
    if (const auto* plan = std::get_if<MaterializationPlan>(&m_value))
        return *plan;
    return std::nullopt;
}

std::optional<MaterializationRefusal> MaterializationDecision::refusal() const
{
    if (const auto* refusal = std::get_if<MaterializationRefusal>(&m_value))
        return *refusal;
    return std::nullopt;
}

namespace WorkspaceMaterialization {

const QStringList& rebuildable()
{
    return WorkspaceFacts::rebuildableNames();
}

const QStringList& controlManifests()
{
    static const QStringList names{QStringLiteral("_session.json"), QStringLiteral("_plan.json"),
                                   QStringLiteral("_contract.json")};
    return names;
}

MaterializationDecision decide(const WorkspaceLease& lease, const WorkspaceFacts& facts, const RuntimeHostManifest& target)
{
    if (!target.isWorkerReady())
        return MaterializationDecision::refused(MaterializationRefusal::targetCannotHostWorkers);

    RepoTransport repo;
    if (facts.workTreeIsGitRepo) {
        if (!target.supports(RuntimeHostCapability::git))
            return MaterializationDecision::refused(MaterializationRefusal::targetCannotGit);
        // The lease's stored form drops an empty branch, so an empty one counts as none here too.
        const QString pushBranch = lease.branch && !lease.branch->isEmpty() ? *lease.branch
                                                                            : WorkspaceLease::leaseBranchName(lease.sessionID);
        RepoTransport::CloneMethod method = RepoTransport::CloneMethod::clone;
        if (target.supports(RuntimeHostCapability::burrowkit))
            method = RepoTransport::CloneMethod::burrowkit;
        else if (target.host == lease.host)
            method = RepoTransport::CloneMethod::gitWorktree;
        repo = RepoTransport::gitTransport(pushBranch, method);
    } else if (facts.workTreeHasDurableFiles) {
        return MaterializationDecision::refused(MaterializationRefusal::notAGitWorkspace);
    }

    MaterializationPlan plan;
    plan.sessionID = lease.sessionID;
    plan.sourceHost = lease.host;
    plan.targetHost = target.host;
    plan.repo = repo;
    plan.ships = ships(facts);
    plan.rebuilds = rebuildable();
    if (const auto method = repo.cloneVia())
        plan.targetRealization = RepoTransport::realizationKind(*method);
    return MaterializationDecision::plan(std::move(plan));
}

QList<ShipItem> ships(const WorkspaceFacts& facts)
{
    QList<ShipItem> items;
    if (facts.hasSessionManifest)
        items.append({QStringLiteral("inbox/_session.json"), ShipItem::Kind::controlManifest});
    if (facts.hasPlanManifest)
        items.append({QStringLiteral("inbox/_plan.json"), ShipItem::Kind::controlManifest});
    if (facts.hasContractManifest)
        items.append({QStringLiteral("inbox/_contract.json"), ShipItem::Kind::controlManifest});
    for (const QString& entry : facts.inboxFiles) {
        if (controlManifests().contains(entry) || holdsRebuildablePiece(entry) || !staysInItsFolder(entry))
            continue;
        items.append({u"inbox/" + entry, ShipItem::Kind::inbox});
    }
    for (const QString& entry : facts.outboxFiles) {
        if (holdsRebuildablePiece(entry) || !staysInItsFolder(entry))
            continue;
        items.append({u"outbox/" + entry, ShipItem::Kind::outbox});
    }
    if (facts.hasStagedMemory)
        items.append({QStringLiteral("memory/MEMORY.md"), ShipItem::Kind::memory});
    if (facts.hasBrief)
        items.append({QStringLiteral("brief/AGENTS.md"), ShipItem::Kind::brief});
    return items;
}

workspaces::RemoteWorkspaceLayout remoteLayout(const QString& root, const MaterializationPlan& plan,
                                               const std::optional<QString>& workPath,
                                               const std::optional<QString>& gitCommonDir,
                                               const std::optional<QList<ShipItem>>& shipped,
                                               const QList<ShipItem>& extraShips)
{
    const QList<ShipItem> items = shipped.value_or(plan.ships) + extraShips;
    workspaces::RemoteWorkspaceLayout layout;
    layout.root = root;
    layout.workPath = workPath;
    layout.gitCommonDir = gitCommonDir;
    layout.hasInbox = true;
    layout.hasOutbox = true;
    layout.hasMemory = hasItemOf(items, {ShipItem::Kind::memory});
    layout.hasBrief = hasItemOf(items, {ShipItem::Kind::brief, ShipItem::Kind::continuity});
    return layout;
}

} // namespace WorkspaceMaterialization

} // namespace quillmar::moves
