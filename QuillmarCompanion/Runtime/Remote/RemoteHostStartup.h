#pragma once
// The remote-host steps of the start-up: the host failure diagnosis (step 2) installs the
// remote service's diagnosis as the host registry's hook, and the sweep of spawn keys an
// earlier run left behind (step 33), with the seal of cloud-box doors left open; and the
// reverse tunnels of remote workers, ended at the start (an earlier run's) and at the stop.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <functional>

namespace quillmar::runtime {

class RemoteHostStartup final : public IStartupRemoteHosts {
public:
    // `installDiagnosis` sets the registry's hook; empty: nothing to install.
    // `sealOpenDoors` starts the seal of the doors left open; empty: none.
    // `tunnelFolder` holds the tunnels' control sockets (empty: the remote workers' own).
    explicit RemoteHostStartup(std::function<void()> installDiagnosis = nullptr,
                               std::function<void()> sealOpenDoors = nullptr, QString tunnelFolder = {});
    void giveFailureDiagnosis() override;
    // Every spawn key that exists now was left by an earlier run.
    void sweepStagedSSHKeys(Date now) override;
    [[nodiscard]] QCoro::Task<void> closeTunnels() override;

private:
    std::function<void()> m_installDiagnosis;
    std::function<void()> m_sealOpenDoors;
    QString m_tunnelFolder;
};

} // namespace quillmar::runtime
