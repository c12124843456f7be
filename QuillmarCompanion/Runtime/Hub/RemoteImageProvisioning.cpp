#include "QuillmarCompanion/Runtime/Hub/RemoteImageProvisioning.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

RemoteImageProvisioning::RemoteImageProvisioning(process::CommandRunner runner)
    : m_runner(std::move(runner)), m_coordinator(std::make_shared<remote::RemoteImageEnsureCoordinator>())
{
}

RemoteImageProvisioning::RemoteImageProvisioning(process::CommandRunner runner, QString sshPath, QString scpPath)
    : RemoteImageProvisioning(std::move(runner))
{
    m_sshPath = std::move(sshPath);
    m_scpPath = std::move(scpPath);
}

remote::RemoteImageProvisioner RemoteImageProvisioning::provisioner(RemoteHost host) const
{
    remote::RemoteImageProvisioner provisioner{std::move(host), m_runner};
    provisioner.coordinator = m_coordinator;
    if (!m_sshPath.isEmpty())
        provisioner.sshPath = m_sshPath;
    if (!m_scpPath.isEmpty())
        provisioner.scpPath = m_scpPath;
    return provisioner;
}

QCoro::Task<RemoteImageEnsureOutcome> RemoteImageProvisioning::ensure(RemoteHost host, RemoteImageBuildRequest request,
                                                                      QString contextRoot, PhaseReport phase)
{
    const remote::RemoteImageProvisioner asked = provisioner(std::move(host));
    RemoteImageEnsureOutcome outcome;
    try {
        const remote::RemoteImageResult result =
            co_await asked.ensure(std::move(request), std::move(contextRoot), std::move(phase));
        outcome.rebuilt = result.rebuilt;
        outcome.warning = result.warning;
    } catch (const remote::RemoteImageError& error) {
        outcome.failureSentence = error.sentence();
    } catch (const std::exception& error) {
        outcome.failure = messageOf(error);
    }
    co_return outcome;
}

QCoro::Task<RemoteImageReadiness> RemoteImageProvisioning::readiness(RemoteHost host, RemoteImageBuildRequest request)
{
    const remote::RemoteImageProvisioner asked = provisioner(std::move(host));
    co_return co_await asked.readiness(std::move(request));
}

} // namespace quillmar::runtime
