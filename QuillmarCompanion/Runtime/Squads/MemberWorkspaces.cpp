/*
 * Cuts a git worktree for each crew member next to the lead's work folder, and removes it when it
 * is released or nobody stands in it. Preparation probes the lead's tree, makes it a repository
 * where needed, clears the member's path and then creates the worktree or re-attaches an existing
 * branch. Git is run through one method, which returns no result when a command could not run or
 * overran its limit. Preparations and pending launches are recorded on the object, and the sweep
 * consults both before it removes a tree. The coroutines can outlive the object, so they check a
 * guarded pointer before using it again after an await.
 */
#include "QuillmarCompanion/Runtime/Squads/MemberWorkspaces.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <exception>
#include <memory>
#include <utility>

namespace quillmar::runtime {

namespace MemberWorkspace = workspaces::MemberWorkspace;

namespace {

const QString kNoSupport = QStringLiteral("member workspace: no Application Support directory on this computer");
const QString kNoGitInLeadTree = QStringLiteral(
    "member workspace: git would not run in this session's work tree, so its crew shares the lead's tree read-only");

// The argument lists built here (the rest come from the member's plan).
const QStringList kProbeArguments{QStringLiteral("rev-parse"), QStringLiteral("--git-common-dir")};
const QStringList kPruneArguments{QStringLiteral("worktree"), QStringLiteral("prune")};

// Without "--force", git refuses to remove a worktree that has modified or untracked files.
QStringList removalArguments(const QString& path)
{
    return {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), QStringLiteral("--"), path};
}

void memberError(const QString& line)
{
    qCWarning(lcRuntime).noquote() << line;
}

void memberNote(const QString& line)
{
    qCInfo(lcRuntime).noquote() << line;
}

// False both when git gave no result and when it ran and exited with another code. Callers that
// must tell the two apart look at the optional itself.
bool succeeded(const std::optional<process::CommandResult>& result)
{
    return result && result->exitCode == 0;
}

// Something is at the path: a folder, a file, or a link (even one that leads nowhere).
bool standsAt(const QString& path)
{
    // exists() follows links and is false for a dangling one, hence the separate link test.
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

// Deleted from the disk: a link as a link, a folder with what it holds, links inside it
// removed as links. Failures are left for the next sweep.
void deleteFromDisk(const QString& path)
{
    // isDir() is also true for a link to a folder. Without the link test, the recursive removal
    // would be started on a path that leads to another folder.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        (void)QDir(path).removeRecursively();
    else
        (void)QFile::remove(path);
}

// Directly inside `members`, both resolved: the folder holding `path` is the members folder
// itself, and `path` names an entry of it.
bool liesInMembers(const QString& path, const QString& members)
{
    // Only the parent is resolved; the last part stays as written, so a link is judged by where it
    // stands and not by its target. With members at "/c/m", "/c/m/a" passes, while "/c/m/a/b" and
    // "/c/m/.." do not.
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    const QString holder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString folder = QFileInfo(members).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist. Without the emptiness test, two
    // missing folders would compare as equal.
    return !folder.isEmpty() && holder == folder;
}

// As `liesInMembers` for a path that may be gone already: such a path is judged by its text.
bool namesMembersEntry(const QString& path, const QString& members)
{
    // Release needs this looser form: the tree may already be gone while git still has a record of
    // it to clear. Whatever still stands gets the strict, resolved check.
    if (standsAt(path))
        return liesInMembers(path, members);
    const QFileInfo info(path);
    const QString name = info.fileName();
    return !name.isEmpty() && name != u"." && name != u".."
           && QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(members);
}

// The command with git's options ended by "--" right before the member's path, so that
// nothing after it is read as an option.
MemberWorkspace::Command endingOptions(MemberWorkspace::Command command, const QString& path)
{
    // For a path P, "worktree add -b x P" becomes "worktree add -b x -- P". A command that already
    // has "--" before the path, or doesn't have the path as an argument of its own, is returned
    // unchanged.
    const qsizetype at = command.arguments.indexOf(path);
    if (at >= 0 && !command.arguments.first(at).contains(QStringLiteral("--")))
        command.arguments.insert(at, QStringLiteral("--"));
    return command;
}

QList<MemberWorkspace::Command> endingOptions(const QList<MemberWorkspace::Command>& commands, const QString& path)
{
    QList<MemberWorkspace::Command> ended;
    for (const MemberWorkspace::Command& command : commands)
        ended.append(endingOptions(command, path));
    return ended;
}

QString membersBeside(const QString& leadWork)
{
    // Takes the parent of the lead's work folder, so "/c/work" leads to the members folder
    // directly under "/c".
    return QFileInfo(leadWork).absolutePath() + u'/' + MemberWorkspace::kMembersFolder;
}

} // namespace

// Keeps a path from sweeps while a preparation cuts it.
struct MemberWorkspaces::Reservation {
    Reservation(MemberWorkspaces* owner, QString reserved) : self(owner), path(std::move(reserved))
    {
        // This is a count and not a flag because two preparations of the same path can overlap;
        // the path becomes free when the last of them ends.
        ++self->m_preparing[path];
    }
    ~Reservation()
    {
        // The reservation lives in a coroutine frame that can outlast its owner, in which case
        // there is no map left to update.
        if (!self)
            return;
        if (--self->m_preparing[path] <= 0)
            self->m_preparing.remove(path);
    }
    // A copy would lower the count a second time when destroyed and free the path too early.
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    QPointer<MemberWorkspaces> self;
    QString path;
};

MemberWorkspaces::MemberWorkspaces(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QString MemberWorkspaces::sessionRoot(const WorkSessionID& session) const
{
    return workspaces::SessionWorkspace::make(session, m_deps.applicationSupport).root;
}

std::optional<QString> MemberWorkspaces::membersFolder(const WorkSessionID& session) const
{
    if (m_deps.applicationSupport.isEmpty())
        return std::nullopt;
    return MemberWorkspace::membersRoot(sessionRoot(session));
}

// Covers the gap between a finished preparation, whose reservation has ended, and the moment the
// worker is listed. There is no matching release call: the hold is dropped in `isReserved` once
// the name is no longer starting.
void MemberWorkspaces::holdForLaunch(const QString& path, const QString& name)
{
    m_launching.insert(path, name);
}

// More than a query: it erases a launch hold that has lapsed. A running preparation answers first,
// without touching the hold. When no `stillStarting` callback is set, a hold lapses the first time
// it is asked about.
bool MemberWorkspaces::isReserved(const QString& path)
{
    if (m_preparing.value(path) > 0)
        return true;
    const auto launching = m_launching.constFind(path);
    if (launching == m_launching.cend())
        return false;
    if (m_deps.stillStarting && m_deps.stillStarting(*launching))
        return true;
    // Registered (its worker now stands in the tree) or given up: the hold has lapsed.
    m_launching.erase(launching);
    return false;
}

// Runs one git command. A command that ran is returned whatever its exit code, so callers must
// check that themselves; no result means that git could not be run, was stopped at the limit, or
// that this object went away while the identity was fetched.
QCoro::Task<std::optional<process::CommandResult>> MemberWorkspaces::memberGit(QStringList arguments, QString folder)
{
    const QPointer<MemberWorkspaces> self(this);
    // This is the whole environment git gets, since inheriting is switched off below; a GIT_DIR
    // set for the application can't redirect a command to another repository. With
    // GIT_TERMINAL_PROMPT at 0, git fails instead of waiting for credentials nobody will type.
    QMap<QString, QString> environment{
        {QStringLiteral("PATH"), kGitPath.toString()},
        {QStringLiteral("HOME"), QDir::homePath()},
        {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
    };
    if (m_deps.identity) {
        // Called through a local copy, so the function object stays alive for the await even if
        // this object is destroyed. The runner, executable and limit are copied below for the same
        // reason.
        const IdentitySource identity = m_deps.identity;
        const std::optional<GitIdentity> known = co_await identity();
        if (!self)
            co_return std::nullopt;
        if (known)
            environment.insert(known->environment());
    }
    const process::CommandOptions options{
        .environment = std::move(environment),
        .inheritsEnvironment = false,
        .workingFolder = folder,
        .standardInput = std::nullopt};
    const process::CommandRunner runner = m_deps.runner;
    const QString executable = m_deps.gitExecutable;
    const std::chrono::seconds limit = m_deps.gitLimit;

    // The limit runs on the continuous clock; the runner's own time-out stays behind it as a
    // backstop.
    async::CancellationSource deadline;
    // Shared with the timer's callback and set before the cancel, so that code resumed by the
    // cancellation already sees that the limit was the cause.
    auto stopped = std::make_shared<bool>(false);
    async::ClockTimer timer(m_deps.basics.clock);
    timer.start(limit, [deadline, stopped] {
        *stopped = true;
        deadline.cancel();
    });
    // Taken now because the arguments are moved into the run, and the failure line still needs the
    // subcommand's name.
    const QString first = arguments.isEmpty() ? QStringLiteral("?") : arguments.first();
    QString failure;
    try {
        const async::CancellationToken token = deadline.token();
        // The runner gets 30 seconds more than the timer: with a limit of 60 it would stop at 90,
        // so the timer normally acts first and the log names the real limit.
        process::CommandResult result =
            co_await runner.run(executable, std::move(arguments), double(limit.count()) + 30, options, token);
        // A result that arrives after the stop is dropped, because the command may have been cut
        // off midway; it is then reported like any other failure to run.
        if (!*stopped)
            co_return result;
    } catch (const std::exception& error) {
        failure = messageOf(error);
    } catch (...) {
        failure = QStringLiteral("an unknown error");
    }
    // Replaces the text of an exception the cancellation may have raised, so the log gives the
    // cause and not its effect.
    if (*stopped)
        failure = u"it did not finish within " + QString::number(limit.count()) + u" s and was stopped";
    memberError(u"member workspace: git " + loggable(first) + u" would not run in " + folder + u": " + failure);
    co_return std::nullopt;
}

// Answers true only when there is no support folder or git gives no result at all. An exit code
// such as 128, which git uses outside a repository, still shows that git runs and so gives false.
QCoro::Task<bool> MemberWorkspaces::crewMustShareLeadTree(WorkSessionID session)
{
    if (m_deps.applicationSupport.isEmpty()) {
        memberError(kNoSupport);
        co_return true;
    }
    const workspaces::SessionWorkspace workspace = workspaces::SessionWorkspace::make(session, m_deps.applicationSupport);
    try {
        workspace.createFolders();
    } catch (...) {
        // git's answer below says whether the tree can be used.
    }
    const QString work = workspace.workFolder();
    const std::optional<process::CommandResult> probe = co_await memberGit(kProbeArguments, work);
    if (!probe) {
        memberNote(kNoGitInLeadTree);
        co_return true;
    }
    // A tree that is no repository yet still counts: the member preparation makes it one.
    co_return false;
}

// Returns the member's tree, or nothing, which means that the member works in the lead's tree
// read-only. The steps depend on their order: the probe shapes the plan, the repository must exist
// before a worktree can be cut from it, and the path must be clear before git is asked to create
// it.
QCoro::Task<std::optional<MemberWorkspace::Realization>>
MemberWorkspaces::prepareMemberWorkspace(WorkSessionID session, QString roleID, qint64 ordinal)
{
    if (m_deps.applicationSupport.isEmpty()) {
        memberError(kNoSupport);
        co_return std::nullopt;
    }
    const QPointer<MemberWorkspaces> self(this);
    const QString root = sessionRoot(session);
    const QString members = MemberWorkspace::membersRoot(root);
    // Taken before the first await, so a sweep that runs while this is suspended leaves the path
    // alone, and given back on every way out. The path must be put together just as the sweep does
    // it, since reservations are matched by text.
    const Reservation reserved(this, members + u'/' + MemberWorkspace::memberFolderName(roleID, ordinal));
    const workspaces::SessionWorkspace workspace = workspaces::SessionWorkspace::make(session, m_deps.applicationSupport);
    const QString work = workspace.workFolder();
    try {
        workspace.createFolders();
    } catch (...) {
        // git's answers below say whether the tree can be cut.
    }

    const std::optional<process::CommandResult> probe =
        co_await memberGit(kProbeArguments, work);
    if (!self)
        co_return std::nullopt;
    const bool isRepository = succeeded(probe);
    std::optional<QString> commonDir;
    if (isRepository) {
        const QString printed = probe->stdout.trimmed();
        // Git may print the folder relative to where it ran: ".git" printed in "/c/work" becomes
        // "/c/work/.git", while an absolute answer is kept as printed.
        if (!printed.isEmpty())
            commonDir = printed.startsWith(u'/') ? printed : QDir::cleanPath(QDir(work).absoluteFilePath(printed));
    }
    const MemberWorkspace::Plan plan =
        MemberWorkspace::plan(root, roleID, ordinal, MemberWorkspace::sessionShortID(session), isRepository,
                              WorkspaceRealization::Kind::gitWorktree, commonDir);

    for (const MemberWorkspace::Command& command : plan.initialize) {
        const std::optional<process::CommandResult> result =
            co_await memberGit(command.arguments, command.workingDirectory);
        if (!self)
            co_return std::nullopt;
        if (!succeeded(result)) {
            const QString firstArgument = plan.initialize.first().arguments.value(0, QStringLiteral("init"));
            memberError(u"member workspace: could not make " + work + u" a repository (" + firstArgument
                        + u"). This member will share the lead's tree read-only.");
            co_return std::nullopt;
        }
    }

    (void)QDir().mkpath(members);
    // Clears what an earlier run left at the path, since git won't add a worktree over a folder
    // that isn't empty.
    co_await removeMemberTree(plan.path, work);
    if (!self)
        co_return std::nullopt;

    // The outer optional says that a command failed; the inner one is empty when git gave no
    // result. That is how the last log line chooses between git's own error text and "no output".
    std::optional<std::optional<process::CommandResult>> refused;
    const QList<MemberWorkspace::Command> create = endingOptions(plan.create, plan.path);
    for (const MemberWorkspace::Command& command : create) {
        std::optional<process::CommandResult> result = co_await memberGit(command.arguments, command.workingDirectory);
        if (!self)
            co_return std::nullopt;
        if (!succeeded(result)) {
            refused = std::move(result);
            break;
        }
    }
    if (!refused) {
        memberNote(u"member workspace: " + loggable(roleID) + u" has its own tree at " + plan.path + u" on "
                   + plan.branch);
        co_return plan.realization(std::nullopt);
    }

    // Most often the member's branch is left from an earlier run: check it out again.
    const QList<MemberWorkspace::Command> reattach = endingOptions(plan.reattach, plan.path);
    const bool reattached = co_await runMemberCommands(reattach);
    if (!self)
        co_return std::nullopt;
    if (reattached) {
        memberNote(u"member workspace: " + loggable(roleID) + u" re-attached to " + plan.branch);
        co_return plan.realization(std::nullopt);
    }
    const QString said = *refused ? (*refused)->stderr.trimmed() : QStringLiteral("no output");
    memberError(u"member workspace: git refused a worktree for " + loggable(roleID) + u" at " + plan.path + u": "
                + loggable(said) + u". This member will share the lead's tree read-only.");
    co_return std::nullopt;
}

// Removes whatever stands at a member's path, after checking that it lies directly in the members
// folder. Git goes first because it also drops its own record of the worktree; deleting from the
// disk then covers what git refused, such as a folder it doesn't know as a worktree.
QCoro::Task<void> MemberWorkspaces::removeMemberTree(QString path, QString leadWork)
{
    if (!standsAt(path))
        co_return;
    if (!liesInMembers(path, membersBeside(leadWork))) {
        memberError(u"member workspace: " + path + u" is not inside this case's members folder — left alone");
        co_return;
    }
    if (QFileInfo(path).isSymLink()) {
        // A link planted where a tree belongs goes, and what it points at stays.
        (void)QFile::remove(path);
        co_return;
    }
    const QPointer<MemberWorkspaces> self(this);
    const QStringList removal = removalArguments(path);
    (void)co_await memberGit(removal, leadWork);
    if (!self)
        co_return;
    if (standsAt(path))
        deleteFromDisk(path);
}

QCoro::Task<bool> MemberWorkspaces::runMemberCommands(QList<MemberWorkspace::Command> commands)
{
    // An empty list counts as failure: nothing was re-attached, and a true here would have the
    // caller report a tree that doesn't exist.
    if (commands.isEmpty())
        co_return false;
    const QPointer<MemberWorkspaces> self(this);
    for (const MemberWorkspace::Command& command : commands) {
        const std::optional<process::CommandResult> result =
            co_await memberGit(command.arguments, command.workingDirectory);
        if (!self || !succeeded(result))
            co_return false;
    }
    co_return true;
}

// Gives back a worker's tree but keeps its branch. A worker without metadata or without a recorded
// tree is passed over in silence, while a recorded path that can't be tied to its session's
// members folder is logged and left.
QCoro::Task<void> MemberWorkspaces::releaseMemberWorkspace(Worker worker)
{
    if (!worker.metadata)
        co_return;
    const std::optional<MemberWorkspace::Realization> realization =
        MemberWorkspace::Realization::fromMetadata(*worker.metadata);
    if (!realization)
        co_return;
    const QString path = realization->path;
    const std::optional<WorkSessionID> session = worker.sessionID();
    const std::optional<QString> members = session ? membersFolder(*session) : std::nullopt;
    // A recorded path is the worker's word: only a tree of its own case's members is given back.
    if (!members || !namesMembersEntry(path, *members)) {
        memberError(u"member workspace: " + path + u" is not inside its case's members folder — left alone");
        co_return;
    }
    const QPointer<MemberWorkspaces> self(this);
    const QList<MemberWorkspace::Command> release = endingOptions(realization->releaseCommands(), path);
    // The results are ignored on purpose: the folder may be gone or half removed, and the deletion
    // below deals with what remains.
    for (const MemberWorkspace::Command& command : release) {
        (void)co_await memberGit(command.arguments, command.workingDirectory);
        if (!self)
            co_return;
    }
    if (standsAt(path))
        deleteFromDisk(path);
    const std::optional<QString> lead = realization->leadWorkPath();
    // Pruning drops git's records of worktrees whose folders no longer exist, so it has to come
    // after the deletion.
    if (lead) {
        (void)co_await memberGit(kPruneArguments, *lead);
        if (!self)
            co_return;
    }
    memberNote(u"member workspace: released " + path + u"; " + realization->branch + u" stays for the leader to merge");
}

// Removes the member folders of one session that no listed worker claims and that are neither
// being prepared nor held for a launch.
QCoro::Task<void> MemberWorkspaces::sweepMemberWorkspaces(WorkSessionID session)
{
    const std::optional<QString> members = membersFolder(session);
    if (!members)
        co_return;
    const QStringList names =
        QDir(*members).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    if (names.isEmpty())
        co_return;

    // A worker claims a folder in two ways: by the path it recorded, and by the name derived from
    // its role and ordinal. Either is enough, so a worker that has a role but no recorded tree
    // still keeps its folder.
    QSet<QString> standing;
    const QList<Worker> workers = m_deps.workers ? m_deps.workers() : QList<Worker>{};
    for (const Worker& worker : workers) {
        if (worker.sessionID() != session)
            continue;
        if (worker.metadata) {
            if (const std::optional<MemberWorkspace::Realization> realization =
                    MemberWorkspace::Realization::fromMetadata(*worker.metadata))
                standing.insert(realization->path);
            if (const auto role = worker.metadata->constFind(Worker::SquadKey::role); role != worker.metadata->cend())
                standing.insert(*members + u'/' + MemberWorkspace::memberFolderName(*role, worker.squadOrdinal()));
        }
    }

    const QPointer<MemberWorkspaces> self(this);
    const QString work = workspaces::SessionWorkspace::make(session, m_deps.applicationSupport).workFolder();
    qsizetype swept = 0;
    for (const QString& name : names) {
        const QString path = *members + u'/' + name;
        const QFileInfo info(path);
        // Plain files stay, and so does a link: it is no tree, and it is never followed.
        if (info.isSymLink() || !info.isDir())
            continue;
        // Reservations are asked about afresh for each folder, because a preparation can begin
        // while an earlier removal is suspended.
        if (standing.contains(path) || isReserved(path))
            continue;
        co_await removeMemberTree(path, work);
        if (!self)
            co_return;
        // Counted by looking at the disk, so a tree that could not be removed isn't reported as
        // swept.
        if (!standsAt(path))
            ++swept;
    }
    if (swept < 1)
        co_return;
    (void)co_await memberGit(kPruneArguments, work);
    memberNote(u"member workspace: swept " + QString::number(swept) + u" tree(s) under " + *members
               + u" that no worker was standing in");
}

} // namespace quillmar::runtime

#include "moc_MemberWorkspaces.cpp"
