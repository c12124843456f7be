#pragma once
// The session trees of workers started on the supervisor's box: the mounts a worker's
// container gets (its work tree read-write only while it holds the session's workspace lease),
// a crew member's own git work tree beside the lead's in the session's "members" folder, and
// that tree's release, which keeps the member's branch for the lead to merge.
//
// Nothing here fails towards its caller: each failure leaves a smaller capability (a shared
// or read-only tree) and one log line. Only the landed member-tree rules name a member's
// folder, so a role never names a path outside "members", and a release deletes a tree only
// inside a "members" folder of a session under this supervisor's workspace root, whatever the
// realization it is handed says.
//
// A value of its settings and callbacks; each operation works on a copy, so the value may go
// while an operation runs.

#include "QuillmarSupervisorKit/Runtime/SupervisorHostProbe.h"

#include "QuillmarCore/Workspaces/MemberWorkspace.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"
#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::supervisor {

struct WorkerMounts {
    // "host:container" pairs; the launcher adds ":ro" to the read-only ones.
    QStringList readWrite;
    QStringList readOnly;

    friend bool operator==(const WorkerMounts&, const WorkerMounts&) = default;
};

class SupervisorWorkspaces {
public:
    // Whether `holder` now holds the session's workspace lease. The runtime asks its session
    // manager for the lease with the workspace root as base folder, the current time, no live
    // holders and `kLeaseSeconds`.
    using LeaseWorkspace = std::function<QCoro::Task<bool>(WorkSessionID session, QString holder)>;
    using LogLine = std::function<void(const QString& line)>;

    static constexpr double kLeaseSeconds = 60;

    // `workspaceRoot` is a local folder path.
    SupervisorWorkspaces(QString workspaceRoot, LeaseWorkspace lease, LogLine log,
                         SupervisorHostProbe::GitTool git = {});

    [[nodiscard]] const QString& workspaceRoot() const { return m_root; }
    [[nodiscard]] const SupervisorHostProbe::GitTool& gitTool() const { return m_git; }
    // The session's workspace under the root's "Quillmar/Workspaces".
    [[nodiscard]] workspaces::SessionWorkspace sessionWorkspace(const WorkSessionID& session) const;

    // The session's folders made; inbox and outbox read-write at "/app/inbox" and
    // "/app/outbox", and "/app/work" read-write when the lease is granted to `holder`, else
    // read-only.
    [[nodiscard]] QCoro::Task<WorkerMounts> workerMounts(WorkSessionID session, QString holder) const;
    // The member's own linked work tree in "members", on its crew branch; its work folder made
    // a repository first when it is none. None (the member shares the session tree) when git
    // cannot be started, the work folder cannot be made a repository, or git refuses both a
    // new tree and a re-attached one.
    [[nodiscard]] QCoro::Task<std::optional<workspaces::MemberWorkspace::Realization>>
    realizeMemberWorkspace(WorkSessionID session, QString role, qint64 ordinal) const;
    // The tree's release commands, the tree deleted when it is still there (only inside a
    // "members" folder of this root's sessions), the lead's work-tree list pruned; the branch
    // stays.
    [[nodiscard]] QCoro::Task<> releaseMemberWorkspace(workspaces::MemberWorkspace::Realization realization) const;

    // Whether a member tree path is one this supervisor may delete: "<root>/Quillmar/Workspaces/
    // <session>/members/<name>", no step of it "." or "..".
    [[nodiscard]] bool ownsMemberTree(const QString& path) const;

private:
    [[nodiscard]] static QCoro::Task<WorkerMounts> mountsWith(SupervisorWorkspaces self, WorkSessionID session,
                                                              QString holder);
    [[nodiscard]] static QCoro::Task<std::optional<workspaces::MemberWorkspace::Realization>>
    realizeWith(SupervisorWorkspaces self, WorkSessionID session, QString role, qint64 ordinal);
    [[nodiscard]] static QCoro::Task<> releaseWith(SupervisorWorkspaces self,
                                                   workspaces::MemberWorkspace::Realization realization);
    // Runs the commands in order; false at the first that cannot start or exits non-zero.
    [[nodiscard]] static QCoro::Task<bool> runAll(SupervisorHostProbe::GitTool git,
                                                  QList<workspaces::MemberWorkspace::Command> commands);

    void log(const QString& line) const;

    QString m_root;
    LeaseWorkspace m_lease;
    LogLine m_log;
    SupervisorHostProbe::GitTool m_git;
};

} // namespace quillmar::supervisor
