/*
 * Works out where a crew member's tree lies, which branch it uses and which git commands manage
 * it, without running any of them. `plan` builds the paths and command lists; once they have been
 * carried out, `Plan::realization` turns the plan into a record of what was made. That record is
 * written to metadata and read back later, and from it come the container mounts and the release
 * commands. All paths pass through the same tidying and joining helpers, so paths built here can
 * be compared as text.
 */
#include "QuillmarCore/Workspaces/MemberWorkspace.h"

#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/Coding.h"

namespace quillmar::workspaces::MemberWorkspace {
namespace {

// Stops at one character, so "/" stays "/" while "/a//" becomes "/a".
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Trimmed of white space and line breaks, then without trailing "/".
QString memberTidied(const QString& path)
{
    return withoutTrailingSlashes(path.trimmed());
}

QString memberJoined(const QString& folder, const QString& name)
{
    const QString tidied = memberTidied(folder);
    // The root already ends in a slash, and joining it the usual way would give "//name".
    if (tidied == u"/")
        return u'/' + name;
    return tidied + u'/' + name;
}

// Ordinals below 2 add nothing: the first "reviewer" keeps the bare name and the second becomes
// "reviewer-2".
QString memberWithOrdinal(QString text, qint64 ordinal)
{
    if (ordinal >= 2)
        text += u'-' + QString::number(ordinal);
    return text;
}

Command memberCommand(const QString& folder, QStringList arguments)
{
    return Command{std::move(arguments), folder};
}

} // namespace

std::optional<QString> externalGitCommonDir(const std::optional<QString>& commonDir, const QString& workspacePath)
{
    if (!commonDir)
        return std::nullopt;
    const QString folder = withoutTrailingSlashes(commonDir->trimmed());
    // A relative folder such as ".git" says nothing about its place on the host, so it cannot be
    // mounted by itself.
    if (folder.isEmpty() || !folder.startsWith(u'/'))
        return std::nullopt;
    const QString workspace = withoutTrailingSlashes(workspacePath);
    // The added slash keeps siblings apart: "/s/work2/.git" is not inside "/s/work", although the
    // text starts the same. A folder inside the tree is already covered by the tree's own mount.
    if (folder == workspace || folder.startsWith(workspace + u'/'))
        return std::nullopt;
    return folder;
}

QString membersRoot(const QString& root)
{
    return memberJoined(root, kMembersFolder.toString());
}

QString memberFolderName(const QString& role, qint64 ordinal)
{
    return memberWithOrdinal(tasks::SquadDelegation::roleSlug(role), ordinal);
}

QString branchName(const QString& sessionShortID, const QString& role, qint64 ordinal)
{
    // Short identifier "1234abcd", role "reviewer" and ordinal 2 give
    // "quillmar/crew-1234abcd-reviewer-2". Both parts are slugged, so neither can add a "/" to the
    // branch name.
    return memberWithOrdinal(
        kBranchPrefix + tasks::SquadDelegation::roleSlug(sessionShortID) + u'-' + tasks::SquadDelegation::roleSlug(role),
        ordinal);
}

QString sessionShortID(const WorkSessionID& sessionID)
{
    return tasks::SquadDelegation::roleSlug(sessionID.description().left(8));
}

std::optional<QString> leadWorkPath(const QString& memberPath)
{
    const QStringList pieces = memberTidied(memberPath).split(u'/');
    // The size is tested first, because the index below it needs at least two pieces.
    // "/s/members/reviewer" splits into "", "s", "members" and "reviewer"; dropping the last two
    // leaves "/s", so the result is "/s/work". For "/members/x" the workspace is empty and there
    // is none.
    if (pieces.size() < 3 || pieces[pieces.size() - 2] != kMembersFolder)
        return std::nullopt;
    const QString workspace = pieces.first(pieces.size() - 2).join(u'/');
    if (workspace.isEmpty() || workspace == u"/")
        return std::nullopt;
    return memberJoined(workspace, QStringLiteral("work"));
}

std::optional<Realization> Realization::fromMetadata(const StringMap& metadata)
{
    if (metadata.isEmpty())
        return std::nullopt;
    const QString path = metadata.value(MetadataKey::path.toString()).trimmed();
    const QString branch = metadata.value(MetadataKey::branch.toString()).trimmed();
    if (path.isEmpty() || branch.isEmpty())
        return std::nullopt;

    // Starts as a plain directory, so a missing or unknown kind also reads as one, and no release
    // commands will be made for it.
    WorkspaceRealization kind = WorkspaceRealization::directory();
    const QString recorded = metadata.value(MetadataKey::kind.toString());
    if (recorded == rawValue(WorkspaceRealization::Kind::gitWorktree)) {
        kind = WorkspaceRealization::gitWorktree();
    } else if (recorded == rawValue(WorkspaceRealization::Kind::burrowkit)) {
        const QString lease = metadata.value(MetadataKey::lease.toString()).trimmed();
        if (!lease.isEmpty())
            kind = WorkspaceRealization::burrowkit(lease);
    }

    std::optional<QString> shared;
    // A cloned directory has its own repository and shares nothing. For the other kinds the folder
    // is rebuilt from the layout: "/s/members/a" gives "/s/work/.git".
    if (kind.kind() != WorkspaceRealization::Kind::directory) {
        if (const std::optional<QString> lead = MemberWorkspace::leadWorkPath(path))
            shared = memberJoined(*lead, QStringLiteral(".git"));
    }
    return Realization{kind, path, branch, shared};
}

StringMap Realization::metadata() const
{
    StringMap entries{
        {MetadataKey::kind.toString(), rawValue(kind.kind())},
        {MetadataKey::path.toString(), path},
        {MetadataKey::branch.toString(), branch},
    };
    if (const std::optional<QString> lease = kind.leaseID(); lease && !lease->isEmpty())
        entries.insert(MetadataKey::lease.toString(), *lease);
    return entries;
}

QList<Mount> Realization::mounts() const
{
    // The `false` values mean read-write. The shared folder keeps its host path inside the
    // container because the ".git" of a linked tree is a file that names an absolute path, and it
    // must be writable since commits store their objects there.
    QList<Mount> mounts{{path, SessionWorkspace::containerWorkPath.toString(), false}};
    if (const std::optional<QString> shared = externalGitCommonDir(gitCommonDir, path))
        mounts.append({*shared, *shared, false});
    return mounts;
}

QList<Command> Realization::releaseCommands() const
{
    // A clone is not registered as a work tree of the lead's repository, so git has nothing to
    // remove there.
    if (kind.kind() == WorkspaceRealization::Kind::directory)
        return {};
    const std::optional<QString> lead = leadWorkPath();
    if (!lead)
        return {};
    // Run from the lead's tree, so git is not working inside the folder it deletes.
    return {memberCommand(*lead, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), path})};
}

Realization Plan::realization(const std::optional<QString>& leaseID) const
{
    WorkspaceRealization made = WorkspaceRealization::directory();
    switch (kind) {
    case WorkspaceRealization::Kind::directory:
        break;
    case WorkspaceRealization::Kind::gitWorktree:
        made = WorkspaceRealization::gitWorktree();
        break;
    case WorkspaceRealization::Kind::burrowkit:
        // The requested kind is kept only with a usable lease; otherwise `made` stays a directory.
        if (leaseID && !leaseID->isEmpty())
            made = WorkspaceRealization::burrowkit(*leaseID);
        break;
    }
    return Realization{made, path, branch, gitCommonDir};
}

// Root "/s", role "reviewer" and ordinal 2 give the lead's tree "/s/work" and the member's tree
// "/s/members/reviewer-2". The lists are meant to run in order, `initialize` before `create`.
Plan plan(const QString& root, const QString& role, qint64 ordinal, const QString& sessionShortID,
          bool workIsRepository, WorkspaceRealization::Kind via, const std::optional<QString>& gitCommonDir)
{
    const QString tidiedRoot = memberTidied(root);
    const QString work = memberJoined(tidiedRoot, QStringLiteral("work"));
    const QString member = memberJoined(membersRoot(tidiedRoot), memberFolderName(role, ordinal));

    Plan result;
    result.kind = via;
    result.path = member;
    result.branch = branchName(sessionShortID, role, ordinal);
    // A new repository has no commit, so "HEAD" would not resolve when the member's branch is made
    // from it; the empty commit provides one.
    if (!workIsRepository)
        result.initialize = {
            memberCommand(work, {QStringLiteral("init")}),
            memberCommand(work, {QStringLiteral("commit"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                            kFirstCommitMessage.toString()}),
        };

    // Without "--force" git refuses to remove a tree that has modified or untracked files.
    const Command removeTree =
        memberCommand(work, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), member});
    const QString shared = memberTidied(gitCommonDir ? *gitCommonDir : memberJoined(work, QStringLiteral(".git")));
    switch (via) {
    case WorkspaceRealization::Kind::gitWorktree:
        // "-b" creates the branch at the lead's current commit. `reattach` leaves it out, because
        // git refuses to create a branch that already exists.
        result.create = {memberCommand(work, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"),
                                         result.branch, member, QStringLiteral("HEAD")})};
        result.reattach = {memberCommand(work, {QStringLiteral("worktree"), QStringLiteral("add"), member, result.branch})};
        result.release = {removeTree};
        result.gitCommonDir = shared;
        break;
    case WorkspaceRealization::Kind::burrowkit:
        // `create` and `reattach` stay empty, as the host supplies this tree.
        result.release = {removeTree};
        result.gitCommonDir = shared;
        break;
    case WorkspaceRealization::Kind::directory:
        // The checkout runs inside the folder that the clone makes, so the order matters.
        // `release` and `gitCommonDir` stay unset: the clone has a repository of its own.
        result.create = {
            memberCommand(tidiedRoot, {QStringLiteral("clone"), work, member}),
            memberCommand(member, {QStringLiteral("checkout"), QStringLiteral("-b"), result.branch}),
        };
        result.reattach = {
            memberCommand(tidiedRoot, {QStringLiteral("clone"), work, member}),
            memberCommand(member, {QStringLiteral("checkout"), result.branch}),
        };
        break;
    }
    return result;
}

} // namespace quillmar::workspaces::MemberWorkspace
