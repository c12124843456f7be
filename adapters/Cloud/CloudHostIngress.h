#pragma once
// The provider's side of the diagnosis of an unreachable box: reading which addresses may
// reach its port 22, and applying a repair plan. The repair's refusals are kept here, before
// any provider step: a plan must allow exactly one IPv4 host, name a group, and never
// revoke what it adds; the new rule is in place before anything is revoked, and only rules
// of the plan's group are revoked.

#include "QuillmarCore/Reachability/IngressRepairPlan.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::cloud {

class CloudHostIngressInspector {
public:
    virtual ~CloudHostIngressInspector() = default;

    // The box by its instance ID when given, otherwise by its public address, in the region.
    // Provider failures are thrown.
    [[nodiscard]] virtual QCoro::Task<reachability::HostIngressFacts>
    sshIngress(std::optional<QString> instanceID, QString address, QString region) const = 0;
};

class CloudHostIngressRepairer {
public:
    virtual ~CloudHostIngressRepairer() = default;

    // Adds port 22 from the plan's `allow` with its note, then revokes the plan's rules of
    // its group; the rules actually removed. Throws `CloudProvisionError::invalidSpecField`
    // before any change for an unsound plan.
    [[nodiscard]] QCoro::Task<QList<reachability::SSHIngressRule>> repairSSHIngress(reachability::IngressRepairPlan plan,
                                                                                    QString region) const;

    static void requireSoundPlan(const reachability::IngressRepairPlan& plan);

protected:
    // An identical rule already there counts as success.
    [[nodiscard]] virtual QCoro::Task<> allowSSH(QString groupID, QString range, QString note,
                                                 QString region) const = 0;
    // Every rule belongs to `groupID`; a rule already gone counts as removed.
    [[nodiscard]] virtual QCoro::Task<QList<reachability::SSHIngressRule>>
    revokeSSH(QString groupID, QList<reachability::SSHIngressRule> rules, QString region) const = 0;
};

} // namespace quillmar::cloud
