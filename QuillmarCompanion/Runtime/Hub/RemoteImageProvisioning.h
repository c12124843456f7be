#pragma once
// The owner of the worker images on runtime hosts: it holds the process's one coordinator of
// remote image work and builds each host's provisioner with it ("/usr/bin/ssh",
// "/usr/bin/scp", "/usr/bin/tar", a one-hour build limit). Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IRemoteImageProvisioning.h"

#include "adapters/Remote/RemoteImageProvisioner.h"
#include "QuillmarCore/Process/CommandRunner.h"

#include <memory>

namespace quillmar::runtime {

class RemoteImageProvisioning final : public IRemoteImageProvisioning {
public:
    explicit RemoteImageProvisioning(process::CommandRunner runner = process::CommandRunner::live());

    [[nodiscard]] QCoro::Task<RemoteImageReadiness> readiness(RemoteHost host,
                                                              RemoteImageBuildRequest request) override;

    // The provisioner of one host, sharing this owner's coordinator.
    [[nodiscard]] remote::RemoteImageProvisioner provisioner(RemoteHost host) const;
    [[nodiscard]] const std::shared_ptr<remote::RemoteImageEnsureCoordinator>& coordinator() const
    {
        return m_coordinator;
    }

private:
    process::CommandRunner m_runner;
    std::shared_ptr<remote::RemoteImageEnsureCoordinator> m_coordinator;
};

} // namespace quillmar::runtime
