#pragma once
// The owner of the worker images on runtime hosts: it holds the process's one coordinator of
// remote image work and builds each host's provisioner with it ("/usr/bin/ssh",
// "/usr/bin/scp", "/usr/bin/tar" unless told otherwise, a one-hour build limit). Main thread
// only.

#include "QuillmarCompanion/Runtime/Ports/IRemoteImageProvisioning.h"

#include "adapters/Remote/RemoteImageProvisioner.h"
#include "QuillmarCore/Process/CommandRunner.h"

#include <memory>

namespace quillmar::runtime {

class RemoteImageProvisioning final : public IRemoteImageProvisioning {
public:
    explicit RemoteImageProvisioning(process::CommandRunner runner = process::CommandRunner::live());
    // The ssh and scp programs (empty: the standard ones).
    RemoteImageProvisioning(process::CommandRunner runner, QString sshPath, QString scpPath);

    [[nodiscard]] QCoro::Task<RemoteImageReadiness> readiness(RemoteHost host,
                                                              RemoteImageBuildRequest request) override;
    [[nodiscard]] QCoro::Task<RemoteImageEnsureOutcome> ensure(RemoteHost host, RemoteImageBuildRequest request,
                                                               QString contextRoot, PhaseReport phase) override;

    // The provisioner of one host, sharing this owner's coordinator.
    [[nodiscard]] remote::RemoteImageProvisioner provisioner(RemoteHost host) const;
    [[nodiscard]] const std::shared_ptr<remote::RemoteImageEnsureCoordinator>& coordinator() const
    {
        return m_coordinator;
    }

private:
    process::CommandRunner m_runner;
    QString m_sshPath;
    QString m_scpPath;
    std::shared_ptr<remote::RemoteImageEnsureCoordinator> m_coordinator;
};

} // namespace quillmar::runtime
