/*
 * Applies a repair plan to a group's SSH rules: the plan is checked, the new address admitted, and
 * only then are old rules revoked through the provider's steps.
 */
#include "adapters/Cloud/CloudHostIngress.h"

#include "adapters/Cloud/CloudHostDoorman.h"
#include "adapters/Cloud/CloudProvisionError.h"

#include <algorithm>

namespace quillmar::cloud {

using reachability::IngressRepairPlan;
using reachability::SSHIngressRule;

void CloudHostIngressRepairer::requireSoundPlan(const IngressRepairPlan& plan)
{
    CloudHostDoorman::requireSingleAddress(plan.allow);
    const bool revokesWhatItAdds = std::any_of(plan.revoke.cbegin(), plan.revoke.cend(),
                                               [&](const SSHIngressRule& rule) { return rule.cidr == plan.allow; });
    if (plan.groupID.isEmpty() || revokesWhatItAdds)
        throw CloudProvisionError::invalidSpecField(QStringLiteral("firewall rule (it would revoke what it adds)"));
}

QCoro::Task<QList<SSHIngressRule>> CloudHostIngressRepairer::repairSSHIngress(IngressRepairPlan plan,
                                                                              QString region) const
{
    requireSoundPlan(plan);
    // If this throws, nothing has been revoked and the existing access stays.
    co_await allowSSH(plan.groupID, plan.allow, plan.note, region);
    QList<SSHIngressRule> ofGroup;
    for (const SSHIngressRule& rule : std::as_const(plan.revoke)) {
        if (rule.groupID == plan.groupID)
            ofGroup.append(rule);
    }
    // With no rule of this group left to revoke, the provider's revoke step is not called.
    if (ofGroup.isEmpty())
        co_return QList<SSHIngressRule>();
    co_return co_await revokeSSH(plan.groupID, std::move(ofGroup), std::move(region));
}

} // namespace quillmar::cloud
