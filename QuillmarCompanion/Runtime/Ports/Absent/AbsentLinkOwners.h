#pragma once
// Stand-ins for the owners the device link calls, until pairing and the catalog mirror's jobs
// are built. Each logs its absence once on first use and answers as the link treats a missing
// owner: no identity, no phone on the local network, no sealer, nothing relayed, no job.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"

namespace quillmar::runtime {

class AbsentPairingCentre final : public IPairingCentre {
public:
    AbsentPairingCentre();
    std::optional<networking::CompanionIdentity> identity() const override { return std::nullopt; }
    QSet<DeviceID> locallyConnected() const override { return {}; }
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID device) override;
    QCoro::Task<void> relayBroadcast(Payload payload) override;
    void installHooks(PairingHooks) override {}

private:
    AbsentNotice m_notice;
};

class AbsentCatalogJobs final : public ICatalogJobs {
public:
    AbsentCatalogJobs();
    QCoro::Task<std::optional<SolutionJob>> resolveJobRefreshing(QString reference) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
