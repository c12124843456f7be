/*
 * Prepares the folders a session's workers mount and gives a crew member a git worktree of its
 * own, taking it away again on release. The public calls hand a copy of the object to static
 * coroutines, which work through git commands and the optional lease callback. Failures are turned
 * into a lesser outcome instead of reaching the caller: a mount list without the lease, or an
 * empty result that leaves the member on the session's shared tree. Releasing deletes a folder
 * only after its path is shown to lie under this root's member trees.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillmar::supervisor {

namespace {

using workspaces::MemberWorkspace::Command;
using workspaces::MemberWorkspace::Realization;

void createFoldersQuietly(const workspaces::SessionWorkspace& workspace)
{
    try {
        workspace.createFolders();
    } catch (const std::exception&) {
        // A folder that cannot be made shows up in what is mounted or run next.
    }
}

// Joins the two paths in the engine's host:container form, so "/a" and "/b" give "/a:/b".
QString mountText(const QString& hostPath, QStringView containerPath)
{
    return hostPath + u':' + containerPath;
}

QString withoutTrailingSlash(QString path)
{
    // The size check keeps "/" itself from being cut down to an empty path.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

SupervisorWorkspaces::SupervisorWorkspaces(QString workspaceRoot, LeaseWorkspace lease, LogLine log,
                                           SupervisorHostProbe::GitTool git)
    : m_root(std::move(workspaceRoot)), m_lease(std::move(lease)), m_log(std::move(log)), m_git(std::move(git))
{
}

workspaces::SessionWorkspace SupervisorWorkspaces::sessionWorkspace(const WorkSessionID& session) const
{
    return workspaces::SessionWorkspace::make(session, m_root);
}

void SupervisorWorkspaces::log(const QString& line) const
{
    if (m_log)
        m_log(line);
}

// Guards the recursive delete in `releaseWith`: true only for an absolute path exactly one name
// below a session's members folder under this root. It compares text and does not look at the
// disk.
bool SupervisorWorkspaces::ownsMemberTree(const QString& path) const
{
    const QString tidied = withoutTrailingSlash(path);
    if (!tidied.startsWith(u'/'))
        return false;
    // The leading slash makes the first piece empty, so it is skipped. An empty, "." or ".." piece
    // elsewhere is refused because it could make the text match while naming another folder.
    const QStringList pieces = tidied.split(u'/');
    for (const QString& piece : pieces.sliced(1)) {
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            return false;
    }
    // ".../Quillmar/Workspaces/<session>/members/<name>"
    if (pieces.size() < 5 || pieces.at(pieces.size() - 2) != workspaces::MemberWorkspace::kMembersFolder)
        return false;
    // For "/r/Quillmar/Workspaces/s/members/dev" there are seven pieces; dropping the last three
    // leaves "/r/Quillmar/Workspaces", which must equal the cleaned path under the root.
    const QString workspacesFolder = pieces.first(pieces.size() - 3).join(u'/');
    return workspacesFolder == QDir::cleanPath(m_root + QStringLiteral("/Quillmar/Workspaces"));
}

QCoro::Task<WorkerMounts> SupervisorWorkspaces::workerMounts(WorkSessionID session, QString holder) const
{
    return mountsWith(*this, session, std::move(holder));
}

// Static, with `self` by value: the coroutine's frame owns its copy, so a suspended task stays
// valid if the object it was asked of is gone.
QCoro::Task<WorkerMounts> SupervisorWorkspaces::mountsWith(SupervisorWorkspaces self, WorkSessionID session,
                                                           QString holder)
{
    using workspaces::SessionWorkspace;
    const SessionWorkspace workspace = self.sessionWorkspace(session);
    createFoldersQuietly(workspace);
    const QString inbox = mountText(workspace.inboxFolder(), SessionWorkspace::containerInboxPath);
    const QString outbox = mountText(workspace.outboxFolder(), SessionWorkspace::containerOutboxPath);
    const QString work = mountText(workspace.workFolder(), SessionWorkspace::containerWorkPath);

    // Stays false when there is no lease callback or when it throws, so the work folder goes in
    // the first list only on an explicit yes.
    bool granted = false;
    if (self.m_lease) {
        try {
            QCoro::Task<bool> asking = self.m_lease(session, holder);
            const bool answer = co_await asking;
            granted = answer;
        } catch (const std::exception&) {
            granted = false;
        }
    }
    if (granted)
        co_return WorkerMounts{{inbox, outbox, work}, {}};
    co_return WorkerMounts{{inbox, outbox}, {work}};
}

// Runs the commands in order and stops at the first that fails or cannot be run. An empty list
// succeeds, which lets a plan with nothing to initialize go on.
QCoro::Task<bool> SupervisorWorkspaces::runAll(SupervisorHostProbe::GitTool git, QList<Command> commands)
{
    for (const Command& command : commands) {
        try {
            const SupervisorHostProbe::GitResult result =
                co_await SupervisorHostProbe::git(git, command.arguments, command.workingDirectory);
            if (result.status != 0)
                co_return false;
        } catch (const std::exception&) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<std::optional<Realization>> SupervisorWorkspaces::realizeMemberWorkspace(WorkSessionID session, QString role,
                                                                                     qint64 ordinal) const
{
    return realizeWith(*this, session, std::move(role), ordinal);
}

QCoro::Task<std::optional<Realization>> SupervisorWorkspaces::realizeWith(SupervisorWorkspaces self,
                                                                          WorkSessionID session, QString role,
                                                                          qint64 ordinal)
{
    namespace member = workspaces::MemberWorkspace;
    const workspaces::SessionWorkspace workspace = self.sessionWorkspace(session);
    createFoldersQuietly(workspace);

    // A throw here means git could not be run at all and ends the attempt; a non-zero status only
    // means the work folder is no repository, which the plan's initialize commands are there to
    // handle.
    std::optional<SupervisorHostProbe::GitResult> probe;
    try {
        const QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--git-common-dir")};
        SupervisorHostProbe::GitResult ran = co_await SupervisorHostProbe::git(self.m_git, arguments, workspace.workFolder());
        probe = std::move(ran);
    } catch (const std::exception&) {
        self.log(u"no git on this box, so " + role + u" shares the session tree instead of getting its own");
        co_return std::nullopt;
    }
    const bool isRepository = probe->status == 0;
    const std::optional<QString> commonDir =
        SupervisorHostProbe::resolveGitPath(isRepository, probe->output, workspace.workFolder());
    const member::Plan plan = member::plan(workspace.root, role, ordinal, member::sessionShortID(session), isRepository,
                                           WorkspaceRealization::Kind::gitWorktree, commonDir);

    const bool initialized = co_await runAll(self.m_git, plan.initialize);
    if (!initialized) {
        self.log(u"could not make this session's work/ a repository, so " + role + u" shares it read-only");
        co_return std::nullopt;
    }
    QDir().mkpath(member::membersRoot(workspace.root));

    const QString ownTree = role + u" has its own tree at " + plan.path + u" on " + plan.branch;
    // Nothing to create means the planned tree is used as it stands.
    if (plan.create.isEmpty()) {
        self.log(ownTree);
        co_return plan.realization(std::nullopt);
    }
    const bool created = co_await runAll(self.m_git, plan.create);
    if (created) {
        self.log(ownTree);
        co_return plan.realization(std::nullopt);
    }
    // Tried only after creating has failed, and only if the plan offers it.
    bool reattached = false;
    if (!plan.reattach.isEmpty()) {
        const bool ran = co_await runAll(self.m_git, plan.reattach);
        reattached = ran;
    }
    if (!reattached) {
        self.log(u"git refused a worktree for " + role + u" on this box, so it shares the session tree read-only");
        co_return std::nullopt;
    }
    self.log(role + u" re-attached to " + plan.branch + u" on this box");
    co_return plan.realization(std::nullopt);
}

QCoro::Task<> SupervisorWorkspaces::releaseMemberWorkspace(Realization realization) const
{
    return releaseWith(*this, std::move(realization));
}

QCoro::Task<> SupervisorWorkspaces::releaseWith(SupervisorWorkspaces self, Realization realization)
{
    // Unlike `runAll`, a failing command does not stop the ones after it, since the removal below
    // still follows.
    const QList<Command> release = realization.releaseCommands();
    for (const Command& command : release) {
        try {
            const SupervisorHostProbe::GitResult ignored =
                co_await SupervisorHostProbe::git(self.m_git, command.arguments, command.workingDirectory);
            Q_UNUSED(ignored);
        } catch (const std::exception&) {
            // What the command could not remove is deleted below.
        }
    }
    const QFileInfo tree(realization.path);
    // `exists()` follows links and is false for a dangling one, so `isSymLink()` is asked as well.
    if (self.ownsMemberTree(realization.path) && (tree.exists() || tree.isSymLink())) {
        // A link is removed itself, never followed into what it names.
        if (tree.isSymLink() || !tree.isDir())
            QFile::remove(realization.path);
        else
            QDir(realization.path).removeRecursively();
    }
    // Must come after the folder is removed: git prunes only worktree entries whose folder is
    // gone.
    if (const std::optional<QString> lead = realization.leadWorkPath()) {
        try {
            const QStringList prune{QStringLiteral("worktree"), QStringLiteral("prune")};
            const SupervisorHostProbe::GitResult ignored = co_await SupervisorHostProbe::git(self.m_git, prune, *lead);
            Q_UNUSED(ignored);
        } catch (const std::exception&) {
            // A lead tree git cannot reach has no list to prune.
        }
    }
    self.log(u"released " + realization.path + u"; " + realization.branch + u" stays to be merged");
}

} // namespace quillmar::supervisor
