#pragma once
// The diagnosis of an unreachable box: the ssh failure's class, the provider's evidence and
// this computer's public address make one `RemoteDiagnosis`. Host names, state words and
// provider details are outside text: control characters are removed before they enter a
// sentence.

#include "QuillmarCore/Reachability/RemoteDiagnosis.h"
#include "QuillmarCore/Reachability/SSHFailureSignature.h"

namespace quillmar::reachability::RemoteReachability {

// "a", "a and b", "a, b and c"; none for no items.
[[nodiscard]] std::optional<QString> spokenList(const QStringList& items);

// Allow address/32 on the group of the box's first rule (or its only group), revoking the
// stale rules of that group; none when no address or no single group can be named.
[[nodiscard]] std::optional<IngressRepairPlan> repairPlan(const HostIngressFacts& facts, const QString& address,
                                                          const QString& label);

[[nodiscard]] RemoteDiagnosis diagnose(SSHFailureSignature signature, const QString& host, const QString& user,
                                       const ProviderEvidence& evidence, const std::optional<QString>& thisAddress,
                                       const QString& repairNote);

} // namespace quillmar::reachability::RemoteReachability
