#pragma once
// The remote-host steps of the start-up: the sweep of spawn keys an earlier run left behind
// (step 33) is done here; the host failure diagnosis (step 2) stays with its stand-in until
// the host registry is built.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <memory>

namespace quillmar::runtime {

class RemoteHostStartup final : public IStartupRemoteHosts {
public:
    RemoteHostStartup();
    void giveFailureDiagnosis() override;
    // Every spawn key that exists now was left by an earlier run.
    void sweepStagedSSHKeys(Date now) override;

private:
    std::shared_ptr<IStartupRemoteHosts> m_standIn;
};

} // namespace quillmar::runtime
