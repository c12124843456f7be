#pragma once
// Makes supervisor families: a new supervisor's identity with fresh keys and tokens, its first
// worker's grant and the two blobs that carry them into the supervisor's and the worker's
// environments; and one more worker for a supervisor that already holds its identity.
// Stateless; any thread. Every key and token is fresh from the secure random source.

#include "protocol/Supervisor/SupervisorIdentity.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar::SupervisorFamilyMint {

struct Family {
    SupervisorIdentity identity;
    // The value of QUILLMAR_SUPERVISOR_IDENTITY; empty when the blob could not be written.
    QString identityEnvValue;
    // The value of QUILLMAR_RELAY_IDENTITY for the first worker.
    QString workerRelayIdentityEnvValue;
    QString workerChannel;
    // The single element of the identity's workers.
    SupervisorWorkerGrant workerGrant;
};

// 32 random bytes as base64url without padding: 43 characters.
[[nodiscard]] QString mintToken();

// A whole family. Without a relay token a new one is drawn; the pairing token is always drawn
// apart from it. Throws crypto::CryptoError only when no randomness can be drawn.
[[nodiscard]] Family mint(const QString& machineName, const QList<SupervisorPeer>& peers,
                          const std::optional<QByteArray>& rootSigningKey = std::nullopt,
                          const std::optional<QString>& relayToken = std::nullopt);

// One more worker for the supervisor holding these raw private keys: its grant (public keys
// only) and its relay identity blob, whose holder keys are the supervisor's public halves.
// Nothing when either key is not 32 bytes. The identity is not changed: recording the grant
// is the caller's.
[[nodiscard]] std::optional<std::pair<SupervisorWorkerGrant, QString>>
mintWorker(const QString& relayToken, QByteArrayView agreementPrivateKey, QByteArrayView signingPrivateKey,
           const std::optional<QByteArray>& rootSigningKey);

} // namespace quillmar::SupervisorFamilyMint
