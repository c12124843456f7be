#pragma once
// The workspace allocator of a host that offers a pool of ready git work trees through the
// Burrowkit tool: leases a tree of a repository folder for a holder, learns the git common
// folder it shares, and returns it. Every call is a remote command run with the brief option
// set and the allocator's own limit; the lease itself lives in the tool's records on the host.
//
// A value that keeps nothing: leases and returns may run at once; the tool arbitrates. Failure
// texts come only from the failing run's detail (standard error, else standard output, trimmed,
// its last 300 characters), never from its exit status.

#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Sessions/WorkspaceAllocator.h"

#include <QString>

#include <optional>

namespace quillmar::remote {

class BurrowkitAllocator final : public WorkspaceAllocator {
public:
    // The tool's JSON answer to a lease.
    struct LeaseResponse {
        QString path;
        QString leaseID;

        friend bool operator==(const LeaseResponse&, const LeaseResponse&) = default;
    };

    BurrowkitAllocator(RemoteHost host, QString binaryPath, process::CommandRunner runner,
                       QString sshPath = QStringLiteral("/usr/bin/ssh"), double timeout = 600);

    // Fails with `repositoryUnreachable`, `poolExhausted`, `poolNeedsAttention`,
    // `allocatorUnavailable` or `unreadableResponse`. A tree whose answer is unreadable (or
    // whose path is not absolute) is not handed back automatically.
    [[nodiscard]] QCoro::Task<WorkspaceClaim> claim(QString repo, QString holder) const override;
    // Fails with `claimSuperseded` (the claim's own lease id) or `allocatorUnavailable`.
    [[nodiscard]] QCoro::Task<void> release(WorkspaceClaim claim) const override;

    // "cd <repo> && <binary> get --lease --lease-holder <holder> --json".
    [[nodiscard]] QString leaseCommand(const QString& repo, const QString& holder) const;
    // "<binary> return --force --if-lease-id <id> --if-lease-holder <holder> <path>".
    [[nodiscard]] QString returnCommand(const WorkspaceClaim& claim) const;
    // "git -C <path> rev-parse --path-format=absolute --git-common-dir".
    [[nodiscard]] static QString gitCommonDirCommand(const QString& path);

    // The last non-blank line of the output decoded as an object with the texts "path" and
    // "lease_id"; none when there is no such line or it does not decode.
    [[nodiscard]] static std::optional<LeaseResponse> parseLeaseResponse(const QString& output);
    // The case a failed lease's detail names (first matching list wins; none matched:
    // `allocatorUnavailable`).
    [[nodiscard]] static WorkspaceAllocatorErrorCode classifyFailure(const QString& detail);
    // The detail says the tree changed hands.
    [[nodiscard]] static bool isLeaseMismatch(const QString& detail);

    [[nodiscard]] const RemoteHost& host() const { return m_host; }
    [[nodiscard]] double timeout() const { return m_timeout; }

private:
    [[nodiscard]] QCoro::Task<process::CommandResult> run(QString line) const;

    RemoteHost m_host;
    QString m_binaryPath;
    process::CommandRunner m_runner;
    QString m_sshPath;
    double m_timeout;
};

} // namespace quillmar::remote
