#pragma once
// Crew members' own git work trees beside the lead's tree of a case: whether any can be cut
// for a session, cutting (or re-attaching) one member's tree on its branch, giving it back
// when the member's step ends (its branch stays for the lead to merge), and sweeping away
// trees no worker stands in any more.
//
// Every git run goes through `memberGit`: "/usr/bin/git" with exactly the environment below
// (nothing inherited), in the lead's work tree, stopped at 120 s on the continuous clock.
// Every argument list built here ends git's options with "--" before a path, so a folder
// name can never pass for an option. A tree is removed only when it lies directly inside the
// case's "members" folder, and a link found there is removed as a link, never followed.
//
// No operation throws: a failure is logged and turned into a plain answer. A sweep leaves
// alone a tree a preparation is still cutting and the tree of a member whose launch has not
// registered yet.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Process/CommandResult.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Workspaces/MemberWorkspace.h"

#include "models/Coding/TypedID.h"
#include "models/Sessions/GitIdentity.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmar::runtime {

class MemberWorkspaces final : public QObject {
    Q_OBJECT
public:
    using IdentitySource = std::function<QCoro::Task<std::optional<GitIdentity>>()>;

    static constexpr std::chrono::seconds kGitLimit{120};
    static constexpr QStringView kGitExecutable = u"/usr/bin/git";
    static constexpr QStringView kGitPath = u"/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin";

    struct Deps {
        ServiceBasics basics;
        // The user's Application Support folder; empty: none.
        QString applicationSupport = {};
        QString gitExecutable = kGitExecutable.toString();
        std::chrono::seconds gitLimit = kGitLimit;
        process::CommandRunner runner = process::CommandRunner::live();
        // The user's own git identity; none (or no source): git's own.
        IdentitySource identity = {};
        // The workers of the worker directory.
        std::function<QList<Worker>()> workers = {};
        // Whether a member launched under this name has still to register.
        std::function<bool(const QString& name)> stillStarting = {};
    };

    explicit MemberWorkspaces(Deps deps, QObject* parent = nullptr);

    // git's result whatever its exit status; none when git could not run or was stopped at
    // the limit (logged).
    [[nodiscard]] QCoro::Task<std::optional<process::CommandResult>> memberGit(QStringList arguments, QString folder);
    // True when no member tree can be cut for the session (git does not run in its work tree).
    [[nodiscard]] QCoro::Task<bool> crewMustShareLeadTree(WorkSessionID session);
    // The member's tree, cut or re-attached; none when git refused (the member then shares
    // the lead's tree read-only).
    [[nodiscard]] QCoro::Task<std::optional<workspaces::MemberWorkspace::Realization>>
    prepareMemberWorkspace(WorkSessionID session, QString roleID, qint64 ordinal);
    // Whatever stands at `path` removed: first as git's work tree, then from the disk. Only a
    // path directly inside the "members" folder beside `leadWork` is touched.
    [[nodiscard]] QCoro::Task<void> removeMemberTree(QString path, QString leadWork);
    // True when every command succeeded; stops at the first that did not. Empty: false.
    [[nodiscard]] QCoro::Task<bool> runMemberCommands(QList<workspaces::MemberWorkspace::Command> commands);
    // Gives back the tree the worker's metadata records, keeping its branch.
    [[nodiscard]] QCoro::Task<void> releaseMemberWorkspace(Worker worker);
    [[nodiscard]] QCoro::Task<void> sweepMemberWorkspaces(WorkSessionID session);

    // The member tree at `path` is kept from sweeps while a launch under `name` has still to
    // register.
    void holdForLaunch(const QString& path, const QString& name);

    // The case's "members" folder; none without an Application Support folder.
    [[nodiscard]] std::optional<QString> membersFolder(const WorkSessionID& session) const;

private:
    struct Reservation;

    [[nodiscard]] bool isReserved(const QString& path);
    [[nodiscard]] QString sessionRoot(const WorkSessionID& session) const;

    Deps m_deps;
    // Paths a preparation is cutting, with how many preparations are at it.
    QHash<QString, int> m_preparing;
    // Member trees of launches not registered yet, with the launch's name.
    QHash<QString, QString> m_launching;
};

} // namespace quillmar::runtime
