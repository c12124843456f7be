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

// A host key other than the one this computer trusts for the box, with the fingerprints of the
// key it expected (as recorded when the host was first verified) and of the one that came, when
// they are known and are SHA-256 fingerprints ("SHA256:" and 43 characters of base64).
[[nodiscard]] RemoteDiagnosis hostKeyChanged(const QString& host, int port, const std::optional<QString>& expected,
                                             const std::optional<QString>& sent);
// The fingerprint of the key the box sent, from ssh's words on a key that does not match.
[[nodiscard]] std::optional<QString> sentHostKey(QStringView sshError);
// The fingerprint of the key the server presented, from ssh's debug output (ssh -v).
[[nodiscard]] std::optional<QString> serverHostKey(QStringView sshVerboseOutput);

// Every sentence names `port`, the port ssh was asked to reach.
[[nodiscard]] RemoteDiagnosis diagnose(SSHFailureSignature signature, const QString& host, int port, const QString& user,
                                       const ProviderEvidence& evidence, const std::optional<QString>& thisAddress,
                                       const QString& repairNote);

} // namespace quillmar::reachability::RemoteReachability
