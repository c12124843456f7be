#pragma once
// Carries out one move: the eight step operations the move runner walks (prepare, freeze,
// materialize, confirm, rebind, resume, release, the hand-back of a claim), with git run on
// this computer and ssh and scp towards runtime hosts; everything else of the application is
// reached only through the move's effects.
//
// Outside text never shapes a command: every path, branch, message and URL placed in a remote
// command is one single-quoted word; an origin URL that could read as an option or holds a
// line break is no origin, an http(s) one loses its user and password before it reaches a
// host, an argument list or the log, and git gets "--" before it. A ship item is copied only
// when every piece of its path is a real file or folder (a link anywhere is skipped), so a
// link planted in the workspace never ships what it points at. Failure details are redacted,
// stripped of control characters and cut before they reach a sentence.
//
// Main thread only; one instance per move; nothing throws out of it.

#include "QuillmarCompanion/Runtime/Moves/MoveExecution.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Sessions/GitIdentity.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace quillmar::runtime {

class MoveExecutor final : public moves::MoveSteps {
public:
    struct Programs {
        process::CommandRunner runner = process::CommandRunner::live();
        QString git = QStringLiteral("/usr/bin/git");
        QString ssh = QStringLiteral("/usr/bin/ssh");
        QString scp = QStringLiteral("/usr/bin/scp");
        // The folder a key path's "~" means (empty: the user's home).
        QString home;
        // The ssh words for a host (options, destination, then the command as one word); none
        // when a field of the host must not reach ssh (empty: no host is ever asked).
        std::function<std::optional<QStringList>(const VerifiedRuntimeHost&, const QString&)> sshWords;
        // This computer's git identity, read once per process (empty: none).
        std::function<QCoro::Task<std::optional<GitIdentity>>()> hostIdentity;
        // The identity a commit on a source host falls back to.
        GitIdentity moveIdentity{GitIdentity::kMoveName.toString(), GitIdentity::kDefaultMoveEmail.toString()};
    };

    // What the runner makes of a failed child process.
    enum class RunFailure { connection, git, address, scp };

    static constexpr QStringView kLostTrack = u"Quillmar lost track of this move part-way through.";
    static constexpr QStringView kNoWorkspaceHere = u"This session has no workspace on this computer.";
    static constexpr QStringView kAccess = u" The host needs its own access to that repository \u2014 "
                                           u"Quillmar does not forward this computer's git credentials.";
    static constexpr QStringView kUntouched =
        u"The worker is still running here and its workspace and every Quillmar record are untouched.";
    static constexpr QStringView kLostRemote = u"Lost track of this session's git remote between freeze and materialize.";
    static constexpr QStringView kNotPublishedCommit =
        u"The commit this computer got from this case's origin isn't the one its box published, so the case wasn't "
        u"brought back here.";
    static constexpr qsizetype kDetailLimit = 300;

    MoveExecutor(MoveEffects effects, Programs programs);

    // The factory the move service builds its steps with: one executor per move.
    [[nodiscard]] static MoveStepsFactory factory(Programs programs);

    // Works out the run's context (the workspace root at the destination among it); the
    // sentence of the stop before the first step when this computer holds no workspace for a
    // move here.
    [[nodiscard]] QCoro::Task<std::variant<MoveRunContext, QString>>
    begin(moves::MovePlan plan, MoveDestination destination, std::optional<VerifiedRuntimeHost> source,
          WorkspaceLease lease, std::optional<moves::MoveOrigin> channelOrigin);
    // Takes a run context and starts the run's state afresh.
    void adopt(MoveRunContext context);
    // Begins the run and walks the plan through the move runner.
    [[nodiscard]] QCoro::Task<moves::MoveOutcome> run(moves::MovePlan plan, MoveDestination destination,
                                                      std::optional<VerifiedRuntimeHost> source, WorkspaceLease lease,
                                                      std::optional<moves::MoveOrigin> channelOrigin,
                                                      moves::MoveRunner::Progress progress);

    // --- MoveSteps
    QCoro::Task<Reason> prepare(Detail detail) override;
    QCoro::Task<Reason> freeze() override;
    QCoro::Task<moves::MaterializeOutcome> materialize() override;
    QCoro::Task<Reason> confirm(std::optional<WorkspaceClaim> claim) override;
    QCoro::Task<Reason> rebind() override;
    QCoro::Task<Reason> resume(std::optional<WorkspaceClaim> claim) override;
    QCoro::Task<Reason> release(std::optional<WorkspaceClaim> claim) override;
    QCoro::Task<std::optional<QString>> returnClaim(WorkspaceClaim claim) override;
    // A freeze that failed before the worker was stopped leaves it running here: `kUntouched`.
    [[nodiscard]] std::optional<QString> leftBehind(moves::MoveStep step) const override;

    // --- Shared operations.
    // The command's result whatever its exit status; none when it could not be run (a host
    // field unfit for ssh, or ssh would not start).
    [[nodiscard]] QCoro::Task<std::optional<process::CommandResult>> runOnHost(VerifiedRuntimeHost host, QString command,
                                                                                double limit);
    // `environment` is laid over git's own (a remote's credentials).
    [[nodiscard]] QCoro::Task<Reason> runGitStep(QStringList arguments, QString folder, QString what, double limit,
                                                 QMap<QString, QString> environment = {});
    [[nodiscard]] QCoro::Task<Reason> copyToHost(VerifiedRuntimeHost host, QString localPath, QString remotePath,
                                                 QString what);
    // The origin URL of the case's work tree as it may be used (see usableOrigin), or none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> lookUpOrigin();
    // The host login's home folder (an absolute path), or none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> homeDirectory(VerifiedRuntimeHost host);

    // --- The wording, open for tests.
    [[nodiscard]] static QString failed(const QString& what, RunFailure failure);
    // Nothing for exit status 0; else "Couldn't " + what + ": " + the detail.
    [[nodiscard]] static Reason judged(const QString& what, const process::CommandResult& result);
    // Standard error when it is not empty, else standard output: redacted, control characters
    // removed, trimmed, then its last 300 characters from a whole word ("…" before it when cut).
    [[nodiscard]] static QString detail(const process::CommandResult& result);
    // The last non-empty line of "cd && pwd" when it is absolute.
    [[nodiscard]] static std::optional<QString> homeFromOutput(const QString& output);
    // Trimmed; none when empty, beginning with "-" or holding a line break; an http(s) user
    // and password cut.
    [[nodiscard]] static std::optional<QString> usableOrigin(const QString& url);
    // "quillmar: freeze session <UUID> for move to <target>".
    [[nodiscard]] static QString freezeMessage(const moves::MovePlan& plan);

    // A ship item's local entry when every piece of its path below `root` is a real file or
    // folder (no link); none otherwise. True in `isFolder` for a folder.
    [[nodiscard]] static std::optional<QString> shippable(const QString& root, const QString& path,
                                                          bool* isFolder = nullptr);
    [[nodiscard]] bool isShippedFromHere(const moves::ShipItem& item) const;

private:
    [[nodiscard]] QCoro::Task<Reason> publishHere();
    [[nodiscard]] QCoro::Task<Reason> publishOnSource(VerifiedRuntimeHost host);
    [[nodiscard]] QCoro::Task<std::optional<QString>> materializeOrigin();
    [[nodiscard]] QCoro::Task<moves::MaterializeOutcome> materializeOnThisMac();
    // Whether the commit `ref` names in `work` is the one the box acknowledged.
    [[nodiscard]] QCoro::Task<bool> isPublishedCommit(QString work, QString ref);
    [[nodiscard]] QCoro::Task<Reason> ship(VerifiedRuntimeHost host, workspaces::SessionWorkspace here);
    [[nodiscard]] QCoro::Task<Reason> shipItem(VerifiedRuntimeHost host, QString localPath, QString path, bool isFolder);
    [[nodiscard]] QCoro::Task<Reason> hostStep(VerifiedRuntimeHost host, QString command, QString what, double limit);
    [[nodiscard]] QCoro::Task<Reason> confirmOnThisMac();
    [[nodiscard]] QList<moves::ShipItem> consideredShips() const;

    MoveEffects m_effects;
    Programs m_programs;
    std::optional<MoveRunContext> m_context;
    QList<moves::ShipItem> m_extraShips;
    std::optional<QString> m_publishedSHA;
    std::optional<QString> m_originURL;
    // The freeze stopped the worker's execution instance.
    bool m_workerFrozen = false;
};

} // namespace quillmar::runtime
