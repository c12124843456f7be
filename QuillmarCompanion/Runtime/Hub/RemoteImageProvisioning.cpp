#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"

namespace quillmar::runtime {

RemoteImageProvisioning::RemoteImageProvisioning(process::CommandRunner runner)
    : m_runner(std::move(runner)), m_coordinator(std::make_shared<remote::RemoteImageEnsureCoordinator>())
{
}

remote::RemoteImageProvisioner RemoteImageProvisioning::provisioner(RemoteHost host) const
{
    remote::RemoteImageProvisioner provisioner{std::move(host), m_runner};
    provisioner.coordinator = m_coordinator;
    return provisioner;
}

QCoro::Task<RemoteImageReadiness> RemoteImageProvisioning::readiness(RemoteHost host, RemoteImageBuildRequest request)
{
    const remote::RemoteImageProvisioner asked = provisioner(std::move(host));
    co_return co_await asked.readiness(std::move(request));
}

} // namespace quillmar::runtime
