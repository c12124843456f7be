#pragma once
// How a case's workspace is rebuilt on the machine it moves to, decided from what the preflight
// saw in the source workspace and from the target's manifest: whether the repository travels
// as git commits and how the target obtains it, which files are copied across, which folders
// are rebuilt there instead, and how the target workspace is realized. The work travels only
// as commits, never as a copied folder. Pure: no files, no network; callable from any thread.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkspaceFacts.h"
#include "models/Sessions/WorkspaceLease.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {
struct RuntimeHostManifest;
}

namespace quillmar::workspaces {
struct RemoteWorkspaceLayout;
}

namespace quillmar::moves {

// How the repository travels: committed and pushed to a branch, then obtained by the target
// by one of three methods; or not at all.
class RepoTransport {
public:
    QUILLMAR_NESTED_ENUM(CloneMethod, burrowkit, gitWorktree, clone)

    // `none`.
    RepoTransport() = default;
    [[nodiscard]] static RepoTransport gitTransport(QString pushBranch, CloneMethod cloneVia)
    {
        RepoTransport transport;
        transport.m_git = Git{std::move(pushBranch), cloneVia};
        return transport;
    }
    [[nodiscard]] static RepoTransport none() { return {}; }

    [[nodiscard]] bool isGitTransport() const { return m_git.has_value(); }
    // The branch pushed at the freeze and the clone method; none without git transport.
    [[nodiscard]] std::optional<QString> pushBranch() const;
    [[nodiscard]] std::optional<CloneMethod> cloneVia() const;

    // The realization a target workspace obtained by `method` gets: `clone` makes a plain
    // directory.
    [[nodiscard]] static WorkspaceRealization::Kind realizationKind(CloneMethod method);

    QUILLMAR_RECORD_FIELDS(RepoTransport, m_git)

private:
    struct Git {
        QString pushBranch;
        CloneMethod cloneVia = CloneMethod::clone;
        QUILLMAR_RECORD_FIELDS(Git, pushBranch, cloneVia)
    };
    std::optional<Git> m_git;
};

// One file or folder copied to the target, its path relative to the workspace root.
struct ShipItem {
    QUILLMAR_NESTED_ENUM(Kind, controlManifest, inbox, outbox, memory, brief, continuity)

    QString path;
    Kind kind = Kind::inbox;

    QUILLMAR_RECORD_FIELDS(ShipItem, path, kind)
};

struct MaterializationPlan {
    WorkSessionID sessionID;
    // The source lease's host ("mac-local" for this computer) and the target manifest's host.
    QString sourceHost;
    QString targetHost;
    RepoTransport repo;
    QList<ShipItem> ships;
    // The folder names rebuilt on the target: always the rebuildable list.
    QStringList rebuilds;
    WorkspaceRealization::Kind targetRealization = WorkspaceRealization::Kind::directory;

    // The lease the target workspace is recorded under once materialized: the session's
    // default local lease for a plain directory on this computer without a work tree path;
    // otherwise the source lease's session and repository on the target host, realized as
    // planned (a Burrowkit lease by `leaseID`, a plain directory when none is given), on the
    // pushed branch when the repository travels, else the source lease's branch.
    [[nodiscard]] WorkspaceLease targetLease(const WorkspaceLease& sourceLease, const std::optional<QString>& leaseID,
                                             const std::optional<QString>& worktreePath) const;
    // The session's lease after the move; the same as `targetLease`.
    [[nodiscard]] WorkspaceLease leaseAfterMove(const WorkspaceLease& oldLease, const std::optional<QString>& leaseID,
                                                const std::optional<QString>& workPath) const
    {
        return targetLease(oldLease, leaseID, workPath);
    }

    QUILLMAR_RECORD_FIELDS(MaterializationPlan, sessionID, sourceHost, targetHost, repo, ships, rebuilds, targetRealization)
};

enum class MaterializationRefusal { targetCannotGit, notAGitWorkspace, targetCannotHostWorkers };

// The sentence shown to the user, unchanged.
[[nodiscard]] QString explanation(MaterializationRefusal refusal);

class MaterializationDecision {
public:
    // Out of line (WorkspaceMaterialization.cpp): building, copying, moving or destroying the variant builds a
    // chain per case, which every includer would otherwise build.
    MaterializationDecision(const MaterializationDecision& other);
    MaterializationDecision(MaterializationDecision&& other) noexcept;
    MaterializationDecision& operator=(const MaterializationDecision& other);
    MaterializationDecision& operator=(MaterializationDecision&& other) noexcept;
    ~MaterializationDecision();

    [[nodiscard]] static MaterializationDecision plan(MaterializationPlan plan);
    [[nodiscard]] static MaterializationDecision refused(MaterializationRefusal refusal);

    [[nodiscard]] std::optional<MaterializationPlan> acceptedPlan() const;
    [[nodiscard]] std::optional<MaterializationRefusal> refusal() const;

    QUILLMAR_RECORD_FIELDS(MaterializationDecision, m_value)

private:
    explicit MaterializationDecision(MaterializationPlan plan);
    explicit MaterializationDecision(MaterializationRefusal refusal);

    std::variant<MaterializationPlan, MaterializationRefusal> m_value;
};

namespace WorkspaceMaterialization {

// The 15 folder names never copied and rebuilt on the target, in order.
[[nodiscard]] const QStringList& rebuildable();
// "_session.json", "_plan.json", "_contract.json".
[[nodiscard]] const QStringList& controlManifests();

// The first refusal met, in this order: a target that cannot host a worker; a repository for
// a target without git; a work folder with files that is no repository. Otherwise the plan.
[[nodiscard]] MaterializationDecision decide(const WorkspaceLease& lease, const WorkspaceFacts& facts,
                                             const RuntimeHostManifest& target);

// The control manifests, the inbox and outbox entries, the staged memory and the brief, in
// that order. An entry is never shipped when a piece of its path is a rebuildable name, nor
// (inbox only) when it is a control manifest's name, nor when it could name something outside
// its folder: a ".." piece, a leading "/" or a NUL.
[[nodiscard]] QList<ShipItem> ships(const WorkspaceFacts& facts);

// The host-side layout of a move's target workspace under `root`: `shipped` (the plan's ships
// when none are given) and `extraShips` decide the folders mounted; the inbox and outbox always
// are, the memory folder for a memory item, the brief folder for a brief or continuity item
// (the continuity notes are read inside the brief folder).
[[nodiscard]] workspaces::RemoteWorkspaceLayout remoteLayout(const QString& root, const MaterializationPlan& plan,
                                                             const std::optional<QString>& workPath,
                                                             const std::optional<QString>& gitCommonDir,
                                                             const std::optional<QList<ShipItem>>& shipped,
                                                             const QList<ShipItem>& extraShips);

} // namespace WorkspaceMaterialization

} // namespace quillmar::moves
