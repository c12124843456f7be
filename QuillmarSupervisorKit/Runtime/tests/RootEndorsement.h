#pragma once
// An account root's delegation of a machine's keys, signed and encoded as a pin carries it.

#include "protocol/Authority/AuthorityRootDelegation.h"
#include "protocol/Crypto/Ed25519.h"

#include <QUuid>

namespace quillmar::tests {

inline QByteArray rootEndorsement(const crypto::Ed25519PrivateKey& root, const QByteArray& signingKey,
                                  const QByteArray& agreementKey)
{
    authority::AuthorityRootDelegation delegation;
    delegation.tenure = QUuid(QStringLiteral("00000000-0000-4000-8000-000000000040"));
    delegation.workerID = WorkerID(QUuid(QStringLiteral("00000000-0000-4000-8000-000000000041")));
    delegation.signingKey = signingKey;
    delegation.agreementKey = agreementKey;
    delegation.issuedAtMilliseconds = 1'700'000'000'000;
    delegation.signature = root.sign(*delegation.signingBytes());
    return *delegation.encode();
}

} // namespace quillmar::tests
