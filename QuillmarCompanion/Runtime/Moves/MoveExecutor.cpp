// The move executor: the run's start, the eight steps, and the shared operations and wording
// every step uses.

#include "QuillmarCompanion/Runtime/Moves/MoveExecutor.h"

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Sessions/SessionContextAssembler.h"
#include "QuillmarCore/Workspaces/GitEnvironment.h"
#include "QuillmarCore/Workspaces/RemoteMounts.h"
#include "QuillmarCore/Workspaces/RemoteWorkspaceLayout.h"
#include "adapters/Remote/RemoteCommand.h"
#include "adapters/Remote/RemoteWorkspaceGit.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/SSHKeyPath.h"

#include <QDir>

#include <exception>
#include <filesystem>
#include <system_error>

namespace quillmar::runtime {

namespace {

// Time limits, in seconds.
constexpr double kHomeLimit = 30;
// Bounds the lookup of remote.origin.url, both for a local git config and for the ssh command on
// the source host.
constexpr double kOriginLimit = 60;
constexpr double kLocalGitLimit = 60;
constexpr double kPushLimit = 300;
// One ssh command does the whole publish on the source host, so this limit covers all of it, while
// publishHere gives status, add, commit and push a limit apiece.
constexpr double kRemoteFreezeLimit = 300;
constexpr double kFolderLimit = 120;
// Also bounds a fetch, and on a host the fetch and checkout chained in one command share it.
constexpr double kCloneLimit = 900;
// Applies to one scp run, and a folder is copied file by file: ten files may take up to 10 x 300 =
// 3000 seconds before the step gives up.
constexpr double kCopyLimit = 300;
constexpr double kConfirmLimit = 60;

// For values spliced into command text that a remote shell will read. Local git and scp calls pass
// argument lists and must not be quoted, or the quotes would become part of the path. A suffix may
// follow the quoted text, as in quoted(work) + "/.git", because the shell joins adjacent pieces.
QString quoted(const QString& text)
{
    return remote::shellQuote(text);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? path.left(slash == 0 ? 1 : 0) : path.left(slash);
}

// The local git calls of the executor start from these options, so a status, a push and a
// rev-parse see the same base environment. runGitStep lays further variables over it.
process::CommandOptions gitOptions(const QString& folder)
{
    process::CommandOptions options;
    options.environment = workspaces::gitEnvironment();
    options.workingFolder = folder;
    return options;
}

// A run that fails in begin has not reached the runner, so its abort is built by hand and reported
// as a stop in prepare. The step is named here while the rest comes from the contract's first
// entry, so the two agree only as long as prepare stays first in the contract.
moves::MoveAbort stopBeforeFirstStep(QString reason)
{
    const moves::MoveStepSpec& spec = moves::MoveContract::steps().first();
    return moves::MoveAbort{moves::MoveStep::prepare, moves::MovePhase::preConfirmation, std::move(reason),
                            spec.onAbortLeavesBehind, spec.abortIsRestartableAtSource};
}

// No branch means there is no work to carry as commits: freeze then publishes nothing and a move
// back to this computer just makes the work folder.
std::optional<QString> pushBranchOf(const moves::MovePlan& plan)
{
    return plan.materialization.repo.pushBranch();
}

} // namespace

MoveExecutor::MoveExecutor(MoveEffects effects, Programs programs)
    : m_effects(std::move(effects)), m_programs(std::move(programs))
{
}

// The returned function may be called many times: it copies the programs into a new executor on
// each call, so no run state is shared between moves. The context is adopted before the steps are
// handed out, because the steps refuse to work without one.
MoveStepsFactory MoveExecutor::factory(Programs programs)
{
    return [programs = std::move(programs)](const MoveRunContext& context,
                                            MoveEffects effects) -> std::unique_ptr<moves::MoveSteps> {
        auto executor = std::make_unique<MoveExecutor>(std::move(effects), programs);
        executor->adopt(context);
        return executor;
    };
}

// --- Starting a run.

QCoro::Task<std::variant<MoveRunContext, QString>>
MoveExecutor::begin(moves::MovePlan plan, MoveDestination destination, std::optional<VerifiedRuntimeHost> source,
                    WorkspaceLease lease, std::optional<moves::MoveOrigin> channelOrigin)
{
    // Nearly everything is copied from the arguments; the target root is what has to be worked
    // out. The answer is a filled context, or the sentence to show when there is nowhere to land.
    MoveRunContext context{.plan = plan,
                           .destination = destination,
                           .source = source,
                           .lease = lease,
                           .targetRoot = {},
                           .sourceWorkTree = source ? lease.worktreePath : std::nullopt,
                           .channelOrigin = std::move(channelOrigin)};
    if (const VerifiedRuntimeHost* target = destination.targetHost()) {
        // With no work folder set, a home of /home/ci and session 42, the root becomes
        // /home/ci/quillmar/work/42. An absolute work folder such as /srv/q gives /srv/q/42
        // without asking the host for its home.
        QString base = target->workDir.isEmpty() ? QStringLiteral("quillmar/work") : target->workDir;
        if (!base.startsWith(u'/')) {
            // Without a home folder the root stays relative to the remote shell's login folder.
            if (const std::optional<QString> home = co_await homeDirectory(*target))
                base = *home + u'/' + base;
        }
        context.targetRoot = base + u'/' + plan.sessionID.description();
    } else if (const std::optional<workspaces::SessionWorkspace> here =
                   m_effects.sourceWorkspace ? m_effects.sourceWorkspace(plan.sessionID) : std::nullopt) {
        // Coming back to this computer, the case reuses the workspace root it already has here. If
        // none is known the run ends before its first step, with nothing touched.
        context.targetRoot = here->root;
    } else {
        co_return kNoWorkspaceHere.toString();
    }
    co_return context;
}

// Has to run before any step. It clears what an earlier run left, since a stale published commit,
// origin or staged note would otherwise leak into the next move. The steps check that a context is
// there, but helpers such as publishHere and shipItem read it unchecked and rely on their callers.
void MoveExecutor::adopt(MoveRunContext context)
{
    m_context = std::move(context);
    m_extraShips.clear();
    m_publishedSHA.reset();
    m_workerFrozen = false;
    m_originURL.reset();
}

// Works out the context, adopts it, then hands this object to the runner, which calls the steps
// back on it. The plan is copied into begin, not moved, because the runner needs it again
// afterwards.
QCoro::Task<moves::MoveOutcome> MoveExecutor::run(moves::MovePlan plan, MoveDestination destination,
                                                  std::optional<VerifiedRuntimeHost> source, WorkspaceLease lease,
                                                  std::optional<moves::MoveOrigin> channelOrigin,
                                                  moves::MoveRunner::Progress progress)
{
    std::variant<MoveRunContext, QString> begun =
        co_await begin(plan, std::move(destination), std::move(source), std::move(lease), std::move(channelOrigin));
    if (const QString* stop = std::get_if<QString>(&begun))
        co_return moves::MoveOutcome::aborted(stopBeforeFirstStep(*stop));
    adopt(std::get<MoveRunContext>(std::move(begun)));
    // Each report goes on to the caller at once.
    const moves::MoveRunner::Progress forward = [progress](const moves::MoveProgress& step) {
        // The caller may give no callback, and calling an empty std::function throws, so the
        // report is dropped instead.
        if (progress)
            progress(step);
    };
    const moves::MoveOutcome outcome = co_await moves::MoveRunner::run(plan, *this, forward);
    co_return outcome;
}

// --- Prepare.

QCoro::Task<MoveExecutor::Reason> MoveExecutor::prepare(Detail detail)
{
    if (!m_context)
        co_return kLostTrack.toString();
    // No target host means the case is coming back to this computer, where there is no remote
    // image to make ready, so the step passes at once.
    const VerifiedRuntimeHost* host = m_context->destination.targetHost();
    if (!host)
        co_return std::nullopt;
    // A missing effect stops the move here instead of letting it pass: later steps would freeze
    // the worker with no known image to start at the destination.
    if (!m_effects.ensureRemoteImage)
        co_return kLostTrack.toString();
    const MoveEffects::Detail forward = [detail](const QString& line) {
        if (detail)
            detail(line);
    };
    // The pointer leads into m_context, which adopt replaces, so a copy is what lives across the
    // wait.
    const VerifiedRuntimeHost target = *host;
    const std::optional<QString> answer =
        co_await m_effects.ensureRemoteImage(m_context->plan.sessionID, target, forward);
    co_return answer;
}

// --- Freeze.

QString MoveExecutor::freezeMessage(const moves::MovePlan& plan)
{
    // For session 42 going to build-box this reads "quillmar: freeze session 42 for move to
    // build-box". The three ways to publish share it, so the commit message does not depend on
    // where the case was.
    return u"quillmar: freeze session " + plan.sessionID.description() + u" for move to " + plan.target;
}

// Freeze can stop on either side of the moment the worker is frozen: a missing origin is found
// before it, a failed push comes after it. m_workerFrozen tells the two apart, and the untouched
// sentence is given for the first alone. No value means there is nothing to say beyond the step's
// usual wording.
std::optional<QString> MoveExecutor::leftBehind(moves::MoveStep step) const
{
    if (step == moves::MoveStep::freeze && !m_workerFrozen)
        return kUntouched.toString();
    return std::nullopt;
}

// Makes the work reachable as a commit and stops the worker. There are three ways through: the box
// publishes over its channel, there is no branch and nothing to publish, or git pushes from here
// or from the source host. The checks that can refuse a move come before the worker is frozen,
// which is what lets their sentences say that nothing has been stopped.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::freeze()
{
    if (!m_context)
        co_return kLostTrack.toString();
    const moves::MovePlan plan = m_context->plan;
    if (m_effects.stageContinuity) {
        // The notes are staged while the worker is not yet frozen and kept in m_extraShips. From
        // there materialize ships them, confirm looks for them, and resume mounts them and picks
        // the first prompt by them.
        if (std::optional<moves::ShipItem> notes = co_await m_effects.stageContinuity(plan))
            m_extraShips.append(std::move(*notes));
    }
    const std::optional<QString> branch = pushBranchOf(plan);

    // Here the order is the reverse of the git paths below: the box does the publishing itself, so
    // it must still be running. It is frozen once it has answered with a commit, and a failed
    // publish leaves it as it was.
    if (m_effects.publishOverChannel) {
        if (!branch)
            co_return QStringLiteral(
                "This case has no work tree to publish, so there is nothing to move. Nothing has been stopped.");
        if (!m_context->channelOrigin)
            co_return QStringLiteral("Quillmar has nowhere to publish this case's work. Nothing has been stopped.");
        const moves::MoveOrigin origin = *m_context->channelOrigin;
        const MovePublishResult published =
            co_await m_effects.publishOverChannel(plan.workerID, origin, *branch, freezeMessage(plan));
        if (const auto* failure = std::get_if<moves::MovePublishFailure>(&published))
            co_return failure->message;
        // Kept for a move back to this computer, where isPublishedCommit compares what was fetched
        // with the commit the box reported.
        m_publishedSHA = std::get<QString>(published);
        // Never the push URL: it carries the token.
        m_originURL = origin.displayURL;
        if (m_effects.freezeInstance)
            co_await m_effects.freezeInstance(plan.workerID);
        m_workerFrozen = true;
        co_return std::nullopt;
    }

    // Without a branch there is no push and no origin to find; freezing the worker is the whole
    // step.
    if (!branch) {
        if (m_effects.freezeInstance)
            co_await m_effects.freezeInstance(plan.workerID);
        m_workerFrozen = true;
        co_return std::nullopt;
    }

    // An empty path counts as an unknown one. The check stands before the freeze so that a case
    // whose work cannot be found keeps its worker running.
    if (m_context->source && (!m_context->sourceWorkTree || m_context->sourceWorkTree->isEmpty())) {
        co_return u"Quillmar doesn't know where this case's work tree is on " + plan.source
            + u", so it can't publish the work before moving it. Nothing has been stopped.";
    }
    // Looked up before the worker is frozen: without a place to push to, the move cannot carry the
    // work, and the worker would have been stopped for nothing.
    const std::optional<QString> origin = co_await lookUpOrigin();
    if (!origin) {
        co_return QStringLiteral(
            "This session's repository has no `origin` to push to. Quillmar moves work as git commits, so "
            "add a remote the target host can also reach, and the move can carry it. Nothing has been stopped.");
    }
    // Remembered so that materialize clones from the same origin the work is pushed to, without
    // asking the source again.
    m_originURL = *origin;
    if (m_effects.freezeInstance)
        co_await m_effects.freezeInstance(plan.workerID);
    // Set before the push is tried, so that a push that fails from here on is not reported as
    // having left the worker untouched.
    m_workerFrozen = true;
    // From here on the worker is frozen.
    if (!m_context->source)
        co_return co_await publishHere();
    co_return co_await publishOnSource(*m_context->source);
}

// Publishes from the work tree on this computer: commits what is uncommitted, if anything, then
// pushes HEAD to the case's branch. The first git command that fails ends the step with its
// reason.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::publishHere()
{
    const moves::MovePlan plan = m_context->plan;
    const std::optional<workspaces::SessionWorkspace> here =
        m_effects.sourceWorkspace ? m_effects.sourceWorkspace(plan.sessionID) : std::nullopt;
    if (!here)
        co_return kNoWorkspaceHere.toString();
    const QString work = here->workFolder();
    // freeze has already returned for a plan without a push branch, so the empty fallback is not
    // reached from there.
    const QString branch = pushBranchOf(plan).value_or(QString());

    // git commit exits with an error when there is nothing to commit, which would stop the move of
    // a clean tree. Stage and commit therefore run only when status printed something. Status
    // lists changed and untracked files, and "add -A" takes in new, changed and deleted ones
    // alike.
    bool changed = false;
    try {
        const QStringList arguments{QStringLiteral("status"), QStringLiteral("--porcelain")};
        const process::CommandResult status =
            co_await m_programs.runner.run(m_programs.git, arguments, kLocalGitLimit, gitOptions(work));
        changed = status.exitCode == 0 && !status.stdout.trimmed().isEmpty();
    } catch (const std::exception&) {
        // No usable status: the push is still tried.
    }
    if (changed) {
        const QStringList add{QStringLiteral("add"), QStringLiteral("-A")};
        if (Reason failure = co_await runGitStep(add, work, QStringLiteral("stage the work tree"), kLocalGitLimit))
            co_return failure;
        const QStringList commit{QStringLiteral("commit"), QStringLiteral("-m"), freezeMessage(plan)};
        if (Reason failure = co_await runGitStep(commit, work, QStringLiteral("commit the work tree"), kLocalGitLimit))
            co_return failure;
    }
    // HEAD is pushed by name, so it does not matter which local branch is checked out, or whether
    // one is. The full refs/heads/ name lets git create the branch when the remote does not have
    // it yet. The lease option lets the push replace a rewritten branch, but makes git refuse if
    // the remote branch is no longer where this repository last saw it.
    const QStringList push{QStringLiteral("push"), QStringLiteral("--force-with-lease"), QStringLiteral("origin"),
                           QString(u"HEAD:refs/heads/" + branch)};
    co_return co_await runGitStep(push, work, QStringLiteral("push the lease branch"), kPushLimit);
}

// Publishes from the source host's work tree with one command over ssh, run after freeze has
// stopped the worker.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::publishOnSource(VerifiedRuntimeHost host)
{
    const moves::MovePlan plan = m_context->plan;
    const std::optional<QString> workTree = m_context->sourceWorkTree;
    // freeze has checked this path already; the second look guards the dereference below. The
    // worker is frozen by now, so this sentence, unlike the one in freeze, does not say that
    // nothing was stopped.
    if (!workTree || workTree->isEmpty()) {
        co_return u"Quillmar lost track of this case's work tree on " + plan.source
            + u" part-way through the move, so its work wasn't published.";
    }
    // The commit needs a name and an email. An identity that lacks either one is replaced as a
    // whole, so a name from one source is not paired with an email from the other.
    std::optional<GitIdentity> identity;
    if (m_programs.hostIdentity)
        identity = co_await m_programs.hostIdentity();
    if (!identity || identity->name.isEmpty() || identity->email.isEmpty())
        identity = m_programs.moveIdentity;
    const QString command = remote::RemoteWorkspaceGit::freezeCommand(*workTree, pushBranchOf(plan).value_or(QString()),
                                                                      freezeMessage(plan), identity->name,
                                                                      identity->email);
    co_return co_await hostStep(std::move(host), command, u"publish this case's work from " + plan.source,
                                kRemoteFreezeLimit);
}

// Reads the origin from the work tree here or on the source host. A failed connection, a failed
// command and an unusable URL all come back as none, because the callers need to know just one
// thing: whether there is an origin to use. They supply the sentence.
QCoro::Task<std::optional<QString>> MoveExecutor::lookUpOrigin()
{
    if (!m_context)
        co_return std::nullopt;
    if (!m_context->source) {
        const std::optional<workspaces::SessionWorkspace> here =
            m_effects.sourceWorkspace ? m_effects.sourceWorkspace(m_context->plan.sessionID) : std::nullopt;
        if (!here)
            co_return std::nullopt;
        try {
            const QStringList arguments{QStringLiteral("config"), QStringLiteral("--get"),
                                        QStringLiteral("remote.origin.url")};
            const process::CommandResult result =
                co_await m_programs.runner.run(m_programs.git, arguments, kOriginLimit, gitOptions(here->workFolder()));
            // git config --get exits with an error when the key is not set, so a repository
            // without an origin ends here.
            if (result.exitCode != 0)
                co_return std::nullopt;
            co_return usableOrigin(result.stdout);
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    }
    const std::optional<QString> workTree = m_context->sourceWorkTree;
    if (!workTree || workTree->isEmpty())
        co_return std::nullopt;
    // The URL is read over ssh from the work tree the case has on its host. No result means the
    // command could not be run; a result with a non-zero exit means it ran and failed.
    const std::optional<process::CommandResult> result =
        co_await runOnHost(*m_context->source, remote::RemoteWorkspaceGit::originCommand(*workTree), kOriginLimit);
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    co_return usableOrigin(result->stdout);
}

// Takes a URL as git printed it, so the newline at its end is trimmed: "/srv/git/app.git\n" passes
// as "/srv/git/app.git". A text starting with a dash is refused because git could read it as an
// option, and a line break inside means it is not a single URL. What remains goes through
// withoutCredentials before it is stored or put in a command.
std::optional<QString> MoveExecutor::usableOrigin(const QString& url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'-') || trimmed.contains(u'\n') || trimmed.contains(u'\r'))
        return std::nullopt;
    return MoveService::withoutCredentials(trimmed);
}

// --- Materialize.

QCoro::Task<std::optional<QString>> MoveExecutor::materializeOrigin()
{
    // The origin found by freeze comes first. It is checked again because the channel path stores
    // a display URL that has not been through usableOrigin. If it is missing or unusable, the work
    // tree is asked afresh.
    if (m_originURL) {
        if (const std::optional<QString> usable = usableOrigin(*m_originURL))
            co_return usable;
    }
    co_return co_await lookUpOrigin();
}

// Builds the workspace on the target host in order: the case's folders, the work tree, then the
// shipped files. The work tree is a plain folder, a clone of its own, or a leased workspace from a
// pool. Once a lease has been taken, failures carry its claim, so that whoever receives the
// outcome can hand it back through returnClaim.
QCoro::Task<moves::MaterializeOutcome> MoveExecutor::materialize()
{
    using moves::MaterializeOutcome;
    if (!m_context)
        co_return MaterializeOutcome::failed(kLostTrack.toString());
    const VerifiedRuntimeHost* target = m_context->destination.targetHost();
    if (!target)
        co_return co_await materializeOnThisMac();
    const VerifiedRuntimeHost host = *target;
    const moves::MovePlan plan = m_context->plan;
    const QString root = m_context->targetRoot;
    // Needed even when the case sits on another host, because the files to ship are read from the
    // workspace root on this computer.
    const std::optional<workspaces::SessionWorkspace> here =
        m_effects.sourceWorkspace ? m_effects.sourceWorkspace(plan.sessionID) : std::nullopt;
    if (!here)
        co_return MaterializeOutcome::failed(kNoWorkspaceHere.toString());

    // "mkdir -p" succeeds on folders that exist, so a second attempt at the same move can pass
    // over them. The work folder is left out on purpose: git clone makes it, and a leased
    // workspace lives elsewhere.
    const QString folders = QStringLiteral("mkdir -p ") + quoted(root + u"/inbox") + u' ' + quoted(root + u"/outbox")
                            + u' ' + quoted(root + u"/memory") + u' ' + quoted(root + u"/brief");
    if (Reason failure = co_await hostStep(host, folders, u"create the workspace on " + plan.target, kFolderLimit))
        co_return MaterializeOutcome::failed(*failure);

    const moves::RepoTransport& repo = plan.materialization.repo;
    const QString work = quoted(root + u"/work");
    std::optional<WorkspaceClaim> claim;
    if (!repo.isGitTransport()) {
        if (Reason failure = co_await hostStep(host, u"mkdir -p " + work, u"create the work folder on " + plan.target,
                                               kFolderLimit))
            co_return MaterializeOutcome::failed(*failure);
    } else {
        // A plan that names no clone method is treated as a plain clone.
        const moves::RepoTransport::CloneMethod method = repo.cloneVia().value_or(moves::RepoTransport::CloneMethod::clone);
        const QString branch = quoted(repo.pushBranch().value_or(QString()));
        if (method == moves::RepoTransport::CloneMethod::gitWorktree) {
            co_return MaterializeOutcome::failed(QStringLiteral(
                "That host was planned as a re-realization of a checkout it already holds, which isn't what a move "
                "across machines is. Re-verify the host and try again."));
        }
        const std::optional<QString> origin = co_await materializeOrigin();
        if (!origin)
            co_return MaterializeOutcome::failed(kLostRemote.toString());
        if (method == moves::RepoTransport::CloneMethod::clone) {
            // The first attempt clones the case's branch into the work folder. If an earlier one
            // already left a repository there, git clone would refuse the folder, so the branch is
            // fetched and reset to FETCH_HEAD instead. The "--" keeps the origin from being read
            // as an option.
            const QString command = u"if [ -d " + work + u"/.git ]; then git -C " + work + u" fetch origin " + branch
                                    + u" && git -C " + work + u" checkout -B " + branch
                                    + u" FETCH_HEAD; else git clone --branch " + branch + u" -- " + quoted(*origin)
                                    + u' ' + work + u"; fi";
            if (Reason failure =
                    co_await hostStep(host, command, u"clone the repository on " + plan.target, kCloneLimit))
                co_return MaterializeOutcome::failed(*failure + kAccess.toString());
        } else {
            // The pool's folder name comes from the origin, so cases of one repository on this
            // host share a clone. It is made once, when no .git folder is there, and without a
            // branch, because it belongs to no single case.
            const QString pool = host.quillmarDir + u"/repos/" + workspaces::repositoryFolderName(*origin);
            const QString command = u"if [ ! -d " + quoted(pool) + u"/.git ]; then mkdir -p " + quoted(parentOf(pool))
                                    + u" && git clone -- " + quoted(*origin) + u' ' + quoted(pool) + u"; fi";
            if (Reason failure =
                    co_await hostStep(host, command, u"prepare the workspace pool on " + plan.target, kCloneLimit))
                co_return MaterializeOutcome::failed(*failure + kAccess.toString());
            if (!m_effects.allocateWorkspace)
                co_return MaterializeOutcome::failed(kLostTrack.toString());
            const moves::WorkspaceAllocation allocation = co_await m_effects.allocateWorkspace(host, plan, pool);
            // Both a refusal and an answer without a claim end the step here, so the claim can be
            // dereferenced below. No lease is held yet, and the failure carries none.
            if (allocation.kind() == moves::WorkspaceAllocation::Kind::refused || !allocation.claim())
                co_return MaterializeOutcome::failed(allocation.reason());
            // From this line on a lease is held, and each failure below must return it along with
            // its reason.
            claim = allocation.claim();
            const QString leased = quoted(claim->path);
            // The pool may have been cloned before this case's branch was pushed, so the branch is
            // fetched now. "checkout -B" creates the local branch, or resets one left by an
            // earlier use, to the fetched commit.
            const QString checkout = u"git -C " + leased + u" fetch origin " + branch + u" && git -C " + leased
                                     + u" checkout -B " + branch + u" FETCH_HEAD";
            if (Reason failure = co_await hostStep(
                    host, checkout, u"check out this case's branch in the leased workspace on " + plan.target,
                    kCloneLimit))
                co_return MaterializeOutcome::failed(*failure + kAccess.toString(), claim);
        }
    }
    // Shipped files go under the case's target root, not into a leased workspace. A copy that
    // fails still returns the claim.
    if (Reason failure = co_await ship(host, *here))
        co_return MaterializeOutcome::failed(*failure, claim);
    co_return MaterializeOutcome::realized(claim);
}

// Gives the local path of an item below the root, or none when it must not or cannot be shipped.
// ship, confirm and isShippedFromHere share this test, which keeps them agreed on what was sent.
// Doubled slashes collapse: "brief//notes.md" becomes the root plus "/brief/notes.md". An empty
// path gives none, so the root itself is not shipped.
std::optional<QString> MoveExecutor::shippable(const QString& root, const QString& path, bool* isFolder)
{
    // lstat every piece below the root: a link anywhere (a planted "inbox" included) is not
    // followed, so nothing outside the workspace ships.
    std::filesystem::path entry = std::filesystem::path(root.toStdString());
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    std::filesystem::file_status status;
    for (const QString& piece : pieces) {
        // A ".." piece would climb out of the root without any link being involved.
        if (piece == u"." || piece == u"..")
            return std::nullopt;
        entry /= piece.toStdString();
        std::error_code error;
        // A piece that does not exist ends in none as well, either by the error or because its
        // status is neither a folder nor a regular file.
        status = std::filesystem::symlink_status(entry, error);
        if (error || std::filesystem::is_symlink(status))
            return std::nullopt;
    }
    const bool folder = std::filesystem::is_directory(status);
    if (!folder && !std::filesystem::is_regular_file(status))
        return std::nullopt;
    // Written on success alone, so callers set their variable beforehand. A caller that does not
    // care passes no pointer.
    if (isFolder)
        *isFolder = folder;
    return root + u'/' + pieces.join(u'/');
}

// Copies the items in order and stops at the first failed copy. An item that cannot be shipped is
// skipped and does not fail the move.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::ship(VerifiedRuntimeHost host, workspaces::SessionWorkspace here)
{
    for (const moves::ShipItem& item : consideredShips()) {
        bool isFolder = false;
        const std::optional<QString> local = shippable(here.root, item.path, &isFolder);
        if (!local) {
            std::error_code error;
            const std::filesystem::path entry = std::filesystem::path(QString(here.root + u'/' + item.path).toStdString());
            // Tells a refused item from an absent one: an item that is not there is skipped
            // silently, one that is there but not shippable is logged. The entry's own status is
            // read, so a link whose target is gone still counts as there.
            if (std::filesystem::exists(std::filesystem::symlink_status(entry, error)))
                qCInfo(lcRuntime).noquote() << u"move: " + item.path
                                                   + u" is not shipped: it is a link or lies under one, or is "
                                                     u"neither a file nor a folder";
            continue;
        }
        if (Reason failure = co_await shipItem(host, *local, item.path, isFolder))
            co_return failure;
    }
    co_return std::nullopt;
}

// Sends one item to the same relative path under the target root. For a root of /srv/q/42,
// "brief/notes.md" first makes /srv/q/42/brief, since scp does not create missing parent folders,
// and then copies the file.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::shipItem(VerifiedRuntimeHost host, QString localPath, QString path,
                                                         bool isFolder)
{
    const moves::MovePlan& plan = m_context->plan;
    const QString root = m_context->targetRoot;
    const QString remotePath = root + u'/' + path;
    if (!isFolder) {
        const QString parent = parentOf(remotePath);
        if (Reason failure = co_await hostStep(host, u"mkdir -p " + quoted(parent),
                                               u"create " + parent + u" on " + plan.target, kFolderLimit))
            co_return failure;
        co_return co_await copyToHost(host, localPath, remotePath, u"copy " + path + u" to " + plan.target);
    }

    // A folder: scp would follow links inside it, so its folders are made on the host in one
    // command and its files copied one at a time; a link inside is skipped.
    QStringList folders{remotePath};
    // Pairs of the full local path and the path relative to the shipped folder.
    QList<std::pair<QString, QString>> files;
    std::error_code error;
    // By default this iterator does not descend into linked folders. A link is therefore seen as
    // an entry of its own and falls to the last branch below.
    std::filesystem::recursive_directory_iterator walk(std::filesystem::path(localPath.toStdString()), error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        const std::filesystem::file_status status = walk->symlink_status(error);
        if (error)
            break;
        // For a local folder /w/memory, the entry /w/memory/a/b.md becomes "a/b.md". The generic
        // form uses forward slashes, as the remote path needs.
        const QString relative = QString::fromStdString(
            std::filesystem::path(walk->path()).lexically_relative(localPath.toStdString()).generic_string());
        // Folders are listed even when they hold nothing, so empty ones reach the host too.
        if (std::filesystem::is_directory(status)) {
            folders.append(remotePath + u'/' + relative);
        } else if (std::filesystem::is_regular_file(status)) {
            files.append({QString::fromStdString(walk->path().string()), relative});
        } else {
            qCInfo(lcRuntime).noquote() << u"move: " + path + u'/' + relative
                                               + u" is not shipped: it is a link or neither a file nor a folder";
        }
    }
    QStringList words;
    for (const QString& folder : std::as_const(folders))
        words.append(quoted(folder));
    // All folders must stand before the first file is copied into them. One command makes them,
    // which saves a connection per folder.
    if (Reason failure = co_await hostStep(host, u"mkdir -p " + words.join(u' '),
                                           u"create " + remotePath + u" on " + plan.target, kFolderLimit))
        co_return failure;
    for (const auto& [file, relative] : std::as_const(files)) {
        if (Reason failure = co_await copyToHost(host, file, remotePath + u'/' + relative,
                                                 u"copy " + path + u'/' + relative + u" to " + plan.target))
            co_return failure;
    }
    co_return std::nullopt;
}

// Brings the work back to this computer. An existing repository gets the branch fetched into it,
// otherwise the repository is cloned. No lease is taken here, so the outcomes carry no claim.
QCoro::Task<moves::MaterializeOutcome> MoveExecutor::materializeOnThisMac()
{
    using moves::MaterializeOutcome;
    const moves::MovePlan plan = m_context->plan;
    const std::optional<workspaces::SessionWorkspace> here =
        m_effects.sourceWorkspace ? m_effects.sourceWorkspace(plan.sessionID) : std::nullopt;
    if (!here)
        co_return MaterializeOutcome::failed(kNoWorkspaceHere.toString());
    const QString work = here->workFolder();
    const std::optional<QString> branch = pushBranchOf(plan);
    if (!branch) {
        // Nothing to fetch: the folder is made if it is missing, and files already in it stay.
        QDir().mkpath(work);
        co_return MaterializeOutcome::realized();
    }
    // A box that published over its channel pushed to the case's own origin; the tree's
    // origin here never holds that commit. Its credentials ride in git's environment.
    std::optional<MoveService::AuthorizedRemote> channel;
    // Used when a box has reported a commit and the move has an origin of its own. In other cases
    // git works with the tree's usual origin and gets no extra environment.
    if (m_publishedSHA && m_context->channelOrigin)
        channel = MoveService::authorizedRemote(m_context->channelOrigin->pushURL);
    const QMap<QString, QString> credentials = channel ? channel->environment : QMap<QString, QString>();
    std::error_code error;
    // In a linked worktree .git is a file, not a folder, so any kind of entry by that name counts
    // as a repository.
    if (std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(QString(work + u"/.git").toStdString()), error))) {
        // The channel's repository is named directly because no remote is set up for it in this
        // tree. Both forms leave the fetched commit in FETCH_HEAD, which the steps below read.
        const QStringList fetch = channel ? QStringList{QStringLiteral("fetch"), QStringLiteral("--"), channel->repository,
                                                        u"refs/heads/" + *branch}
                                          : QStringList{QStringLiteral("fetch"), QStringLiteral("origin"), *branch};
        if (Reason failure = co_await runGitStep(fetch, work, QStringLiteral("fetch this case's branch back"),
                                                 kCloneLimit, credentials))
            co_return MaterializeOutcome::failed(*failure);
        // Checked before the checkout, so if the fetched commit is not the one the box reported,
        // the branch and files here have not been changed.
        if (channel) {
            const bool acknowledged = co_await isPublishedCommit(work, QStringLiteral("FETCH_HEAD"));
            if (!acknowledged)
                co_return MaterializeOutcome::failed(kNotPublishedCommit.toString());
        }
        // "-B" moves the branch to the fetched commit, or creates it if this tree does not have
        // it.
        const QStringList checkout{QStringLiteral("checkout"), QStringLiteral("-B"), *branch,
                                   QStringLiteral("FETCH_HEAD")};
        if (Reason failure =
                co_await runGitStep(checkout, work, u"stand this case's work tree on " + *branch, kLocalGitLimit))
            co_return MaterializeOutcome::failed(*failure);
        co_return MaterializeOutcome::realized();
    }
    std::optional<QString> origin;
    if (channel)
        origin = channel->repository;
    else
        origin = co_await materializeOrigin();
    if (!origin)
        co_return MaterializeOutcome::failed(kLostRemote.toString());
    // The clone runs with this root as its working folder, so the root has to exist first.
    QDir().mkpath(here->root);
    const QStringList clone{QStringLiteral("clone"), QStringLiteral("--branch"), *branch, QStringLiteral("--"), *origin,
                            work};
    if (Reason failure = co_await runGitStep(
            clone, here->root, QStringLiteral("clone this case's repository back onto this computer"), kCloneLimit,
            credentials))
        co_return MaterializeOutcome::failed(*failure);
    // The same check as after a fetch, but a fresh clone stands on the branch itself, so HEAD is
    // compared here.
    if (channel) {
        const bool acknowledged = co_await isPublishedCommit(work, QStringLiteral("HEAD"));
        if (!acknowledged)
            co_return MaterializeOutcome::failed(kNotPublishedCommit.toString());
    }
    co_return MaterializeOutcome::realized();
}

// Compares by prefix and without regard to case, so a shortened commit works: "A1B2C3D" matches a
// full hash that begins with a1b2c3d. Fewer than seven characters are refused; this also covers an
// empty value, which would match anything as a prefix. The "^{commit}" suffix makes git fail if
// the ref does not lead to a commit. Any failure to ask git counts as no match.
QCoro::Task<bool> MoveExecutor::isPublishedCommit(QString work, QString ref)
{
    const QString published = m_publishedSHA ? m_publishedSHA->toLower() : QString();
    if (published.size() < 7)
        co_return false;
    try {
        const QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--verify"), ref + u"^{commit}"};
        const process::CommandResult result =
            co_await m_programs.runner.run(m_programs.git, arguments, kLocalGitLimit, gitOptions(work));
        co_return result.exitCode == 0 && result.stdout.trimmed().toLower().startsWith(published);
    } catch (const std::exception&) {
        co_return false;
    }
}

// --- Confirm, rebind, resume.

QList<moves::ShipItem> MoveExecutor::consideredShips() const
{
    // The plan's items first, then the notes staged by freeze. ship and confirm both walk this
    // list, so what is checked follows from what was sent.
    QList<moves::ShipItem> items = m_context ? m_context->plan.materialization.ships : QList<moves::ShipItem>();
    items += m_extraShips;
    return items;
}

// Looks at the disk again instead of keeping a record of copies. resume uses it to leave out of
// the layout those plan items that ship skipped, which do not exist at the destination.
bool MoveExecutor::isShippedFromHere(const moves::ShipItem& item) const
{
    if (!m_context || !m_effects.sourceWorkspace)
        return false;
    const std::optional<workspaces::SessionWorkspace> here = m_effects.sourceWorkspace(m_context->plan.sessionID);
    return here && shippable(here->root, item.path).has_value();
}

// Asks the host in a single command whether the workspace is really there. The tests are joined
// with "&&", so one that fails makes the whole command fail, for example: test -d root && git
// rev-parse HEAD && test -f root/brief/notes.md.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::confirm(std::optional<WorkspaceClaim> claim)
{
    if (!m_context)
        co_return kLostTrack.toString();
    const VerifiedRuntimeHost* target = m_context->destination.targetHost();
    if (!target)
        co_return co_await confirmOnThisMac();
    const QString root = m_context->targetRoot;
    // With a lease the work tree is at the claim's path; otherwise it is the work folder under the
    // root.
    const QString workPath = claim ? claim->path : root + u"/work";
    QStringList checks{u"test -d " + quoted(root)};
    // "rev-parse --verify HEAD" fails in a repository without a commit, so an empty one is not
    // accepted as the case's work.
    if (m_context->plan.materialization.repo.isGitTransport())
        checks.append(u"git -C " + quoted(workPath) + u" rev-parse --verify HEAD >/dev/null 2>&1");
    const std::optional<workspaces::SessionWorkspace> here =
        m_effects.sourceWorkspace ? m_effects.sourceWorkspace(m_context->plan.sessionID) : std::nullopt;
    if (here) {
        for (const moves::ShipItem& item : consideredShips()) {
            bool isFolder = false;
            // Items that ship skipped are not asked for; testing for them would fail a move that
            // went as planned.
            if (shippable(here->root, item.path, &isFolder))
                checks.append((isFolder ? u"test -d " : u"test -f ") + quoted(root + u'/' + item.path));
        }
    }
    const std::optional<process::CommandResult> result =
        co_await runOnHost(*target, checks.join(u" && "), kConfirmLimit);
    // A host that cannot be reached and a test that failed are treated alike: neither is a
    // confirmation.
    if (!result || result->exitCode != 0) {
        co_return m_context->plan.target
            + u" didn't confirm it holds the workspace. Nothing on this computer changed \u2014 the session is still "
              u"runnable here.";
    }
    co_return std::nullopt;
}

// The counterpart of confirm for a case that comes back here, with the same two demands: the root
// exists and, for a git case, the work tree has a commit.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::confirmOnThisMac()
{
    const moves::MovePlan plan = m_context->plan;
    const std::optional<workspaces::SessionWorkspace> here =
        m_effects.sourceWorkspace ? m_effects.sourceWorkspace(plan.sessionID) : std::nullopt;
    if (!here || !QFileInfo::exists(here->root)) {
        co_return u"This computer's workspace for this case isn't there. Nothing has been given up \u2014 the session "
                  u"is still runnable at "
            + plan.source + u'.';
    }
    if (plan.materialization.repo.isGitTransport()) {
        // Starts as false, so a git that cannot be run leaves the work unconfirmed.
        bool committed = false;
        try {
            const QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")};
            const process::CommandResult result =
                co_await m_programs.runner.run(m_programs.git, arguments, kConfirmLimit, gitOptions(here->workFolder()));
            committed = result.exitCode == 0;
        } catch (const std::exception&) {
        }
        if (!committed) {
            co_return u"This computer's copy of this case's work tree has no commit on it, so the work that came back "
                      u"can't be confirmed. Nothing has been given up \u2014 the session is still runnable at "
                + plan.source + u'.';
        }
    }
    co_return std::nullopt;
}

QCoro::Task<MoveExecutor::Reason> MoveExecutor::rebind()
{
    if (!m_context)
        co_return kLostTrack.toString();
    // The step passes on a true answer alone. A missing effect is treated like an unknown worker,
    // so the move does not go on to start a worker whose record was not changed.
    const bool rebound = m_effects.rebindWorker
                             ? co_await m_effects.rebindWorker(m_context->plan.workerID, m_context->plan.target)
                             : false;
    if (!rebound)
        co_return QStringLiteral("That worker's record is gone \u2014 it was removed while the move was in flight.");
    co_return std::nullopt;
}

// Starts the worker at the destination: works out its mounts, picks its first prompt, spawns it,
// then notes the move in its run.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::resume(std::optional<WorkspaceClaim> claim)
{
    if (!m_context)
        co_return kLostTrack.toString();
    const moves::MovePlan plan = m_context->plan;
    // Stays empty for a worker started on this computer, as the layout below describes a remote
    // workspace.
    QList<MountSpec> mounts;
    if (m_context->destination.targetHost()) {
        QList<moves::ShipItem> shipped;
        for (const moves::ShipItem& item : plan.materialization.ships) {
            // Only items that can be shipped from here enter the layout; one that was skipped has
            // no folder on the host to mount.
            if (isShippedFromHere(item))
                shipped.append(item);
        }
        const workspaces::RemoteWorkspaceLayout layout = moves::WorkspaceMaterialization::remoteLayout(
            m_context->targetRoot, plan.materialization, claim ? std::optional<QString>(claim->path) : std::nullopt,
            claim ? claim->gitCommonDir : std::nullopt, shipped, m_extraShips);
        // A layout that is refused ends the step before anything is started.
        const workspaces::RemoteMountDecision decision = workspaces::RemoteMounts::decide(layout);
        if (const std::optional<workspaces::RemoteMountRefusal> refusal = decision.refusal())
            co_return refusal->message();
        mounts = decision.mounts().value_or(QList<MountSpec>());
    }
    std::optional<QString> prompt;
    // The worker is told about the notes only when a continuity item was staged; otherwise it
    // starts without a prompt. One such item is enough, so the search stops there.
    for (const moves::ShipItem& item : std::as_const(m_extraShips)) {
        if (item.kind == moves::ShipItem::Kind::continuity) {
            prompt = sessions::ContinuityPackage::instruction.toString();
            break;
        }
    }
    if (!m_effects.spawnOnTarget)
        co_return kLostTrack.toString();
    if (Reason failure = co_await m_effects.spawnOnTarget(plan.workerID, m_context->destination, mounts, prompt))
        co_return failure;
    // Written after the start succeeded, so a failed start leaves no entry saying the worker
    // moved. The fields are joined as key=value pairs with spaces between them, such as "a=1 b=2".
    const StringMap fields = plan.auditFields();
    QStringList detail;
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        detail.append(field.key() + u'=' + field.value());
    if (m_effects.journal)
        m_effects.journal(plan.workerID, moves::MovePlan::movedSummary(plan.source, plan.target), detail.join(u' '));
    co_return std::nullopt;
}

// --- Release and the hand-back of a claim.

QCoro::Task<MoveExecutor::Reason> MoveExecutor::release(std::optional<WorkspaceClaim> claim)
{
    if (!m_context)
        co_return kLostTrack.toString();
    // This step records the new lease. A pooled workspace at the source is logged here and not
    // handed back by this step.
    const WorkspaceLease& old = m_context->lease;
    if (const std::optional<QString> pooled = old.realization.leaseID()) {
        qCInfo(lcRuntime).noquote() << u"move: source realization " + *pooled + u" on " + old.host
                                           + u" is a pooled allocation; it is returned by the move's own release arm "
                                             u"once this new lease record is committed.";
    }
    // The leased path when there is a claim, root/work for a plain workspace on a host, and none
    // when the case now lives on this computer.
    std::optional<QString> workPath;
    if (claim)
        workPath = claim->path;
    else if (m_context->destination.targetHost())
        workPath = m_context->targetRoot + u"/work";
    const std::optional<QString> leaseID = claim ? std::optional<QString>(claim->leaseID) : std::nullopt;
    const WorkspaceLease after = m_context->plan.materialization.leaseAfterMove(old, leaseID, workPath);
    // The move is done only once the new record is stored: a stale one would point the case
    // at the workspace it left.
    const std::optional<QString> notStored =
        m_effects.writeLease ? m_effects.writeLease(after) : std::optional<QString>(QStringLiteral("nothing stores it."));
    if (notStored)
        co_return u"Couldn't record where this case's workspace lives now: " + *notStored;
    co_return std::nullopt;
}

// Hands a leased workspace back to the pool on the target host. If that cannot be asked for,
// because the context, the effect or the target host is missing, the sentence names the lease and
// its path so that a person can find it and return it.
QCoro::Task<std::optional<QString>> MoveExecutor::returnClaim(WorkspaceClaim claim)
{
    if (m_context && m_effects.releaseWorkspace) {
        if (const VerifiedRuntimeHost* host = m_context->destination.targetHost())
            co_return co_await m_effects.releaseWorkspace(*host, claim);
    }
    co_return u"Quillmar couldn't hand the workspace it had leased (" + claim.leaseID + u") back, so it stays held at "
        + claim.path + u" until someone returns it.";
}

// --- Shared operations.

QCoro::Task<std::optional<process::CommandResult>> MoveExecutor::runOnHost(VerifiedRuntimeHost host, QString command,
                                                                            double limit)
{
    // None from this method means that no command ran: no ssh words could be built, or the program
    // could not be run. A command that ran and failed comes back as a result with its exit code,
    // and so does ssh's own 255 for a connection error.
    const std::optional<QStringList> words = m_programs.sshWords ? m_programs.sshWords(host, command) : std::nullopt;
    if (!words)
        co_return std::nullopt;
    try {
        co_return co_await m_programs.runner.run(m_programs.ssh, *words, limit);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Runs a command on the host and turns the outcome into a reason, or none on success. The text in
// "what" completes the words "Couldn't ...", so it must begin with a verb, as in "create the
// workspace on build-box".
QCoro::Task<MoveExecutor::Reason> MoveExecutor::hostStep(VerifiedRuntimeHost host, QString command, QString what,
                                                         double limit)
{
    const std::optional<process::CommandResult> result = co_await runOnHost(std::move(host), std::move(command), limit);
    if (!result)
        co_return failed(what, RunFailure::connection);
    co_return judged(what, *result);
}

// Like hostStep, but for git on this computer, with "what" worded the same way.
QCoro::Task<MoveExecutor::Reason> MoveExecutor::runGitStep(QStringList arguments, QString folder, QString what,
                                                           double limit, QMap<QString, QString> environment)
{
    try {
        process::CommandOptions options = gitOptions(folder);
        // Laid over the base environment. Credentials for the channel's repository travel this way
        // and so stay out of the argument list.
        options.environment.insert(environment);
        const process::CommandResult result =
            co_await m_programs.runner.run(m_programs.git, std::move(arguments), limit, options);
        co_return judged(what, result);
    } catch (const std::exception&) {
        co_return failed(what, RunFailure::git);
    }
}

QCoro::Task<MoveExecutor::Reason> MoveExecutor::copyToHost(VerifiedRuntimeHost host, QString localPath,
                                                           QString remotePath, QString what)
{
    const QString keyFile = m_programs.home.isEmpty() ? SSHKeyPath::expand(host.identityFile)
                                                      : SSHKeyPath::expandWithHome(host.identityFile, m_programs.home);
    // The range is checked before the cast, so an oversized number cannot wrap into a port that
    // looks valid: 22 stays 22, 70000 becomes 0.
    const int port = host.port >= 1 && host.port <= 65535 ? int(host.port) : 0;
    const RemoteHost target{host.address, port, host.user, keyFile};
    try {
        // Throws when the address parts cannot be used, which ends the copy before scp is started.
        target.validate();
    } catch (const std::exception&) {
        co_return failed(what, RunFailure::address);
    }
    // The remote path goes as it is: scp's SFTP mode (the default, never "-O") takes it
    // literally, with no remote shell reading it.
    const QStringList arguments = remote::scpArguments(target, localPath, remotePath);
    try {
        const process::CommandResult result = co_await m_programs.runner.run(m_programs.scp, arguments, kCopyLimit);
        co_return judged(what, result);
    } catch (const std::exception&) {
        co_return failed(what, RunFailure::scp);
    }
}

QCoro::Task<std::optional<QString>> MoveExecutor::homeDirectory(VerifiedRuntimeHost host)
{
    // "cd" without an argument goes to the login user's home, and pwd prints it. If this fails,
    // begin goes on with a relative root.
    const std::optional<process::CommandResult> result =
        co_await runOnHost(std::move(host), QStringLiteral("cd && pwd"), kHomeLimit);
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    co_return homeFromOutput(result->stdout);
}

// --- Wording.

QString MoveExecutor::failed(const QString& what, RunFailure failure)
{
    // Fixed sentences for the cases where no program gave any output to quote. judged handles a
    // program that ran and exited with an error.
    switch (failure) {
    case RunFailure::connection:
        return u"Couldn't " + what + u" \u2014 the connection to that host failed.";
    case RunFailure::git:
        return u"Couldn't " + what + u" \u2014 git wouldn't run.";
    case RunFailure::address:
        return u"Couldn't " + what + u" \u2014 that host's address isn't usable.";
    case RunFailure::scp:
        return u"Couldn't " + what + u" \u2014 scp wouldn't run.";
    }
    return u"Couldn't " + what + u'.';
}

// A failed push reads "Couldn't push the lease branch: " followed by what git printed, cleaned and
// shortened by detail.
MoveExecutor::Reason MoveExecutor::judged(const QString& what, const process::CommandResult& result)
{
    if (result.exitCode == 0)
        return std::nullopt;
    return u"Couldn't " + what + u": " + detail(result);
}

QString MoveExecutor::detail(const process::CommandResult& result)
{
    // Error output is preferred; standard output is used when there is none.
    const QString& source = result.stderr.isEmpty() ? result.stdout : result.stderr;
    // Redaction comes before the shortening below: a cut through the middle of a secret could
    // leave a piece the redactor no longer recognises.
    QString cleaned = policy::CredentialRedactor::redact(source);
    // Line breaks inside become spaces; every other control character goes.
    QString kept;
    kept.reserve(cleaned.size());
    for (const QChar c : std::as_const(cleaned)) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            kept.append(u' ');
        else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            kept.append(c);
    }
    kept = kept.trimmed();
    if (kept.size() <= kDetailLimit)
        return kept;
    // Its last words, from a whole one: a cut inside a word drops that word's rest.
    const qsizetype cut = kept.size() - kDetailLimit;
    // With a limit of 10, "fatal: no such ref" has 18 characters, so the cut falls at 8, inside
    // "no". The start moves on to the next space and the result is "…such ref". If the character
    // before the cut is a space, the cut already lies at the start of a word and nothing more is
    // dropped.
    qsizetype start = cut;
    if (!kept.at(cut - 1).isSpace()) {
        while (start < kept.size() && !kept.at(start).isSpace())
            ++start;
    }
    const QString rest = kept.mid(start).trimmed();
    // When the tail is one unbroken word longer than the limit, skipping it leaves nothing, so its
    // last characters are kept as they are.
    return rest.isEmpty() ? kept.right(kDetailLimit) : u"\u2026" + rest;
}

// Takes the last line, because a login shell may print a greeting first: "Welcome\n/home/ci\n"
// gives /home/ci. Output that is empty, or whose last line is not an absolute path, gives none.
std::optional<QString> MoveExecutor::homeFromOutput(const QString& output)
{
    const QStringList lines = output.trimmed().split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QString last = lines.last().trimmed();
    if (!last.startsWith(u'/'))
        return std::nullopt;
    return last;
}

} // namespace quillmar::runtime
