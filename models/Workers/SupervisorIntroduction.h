#pragma once
// Tells this Mac about a headless supervisor: its machine and device, its two public
// identity keys, its relay token, the container it runs in and the work sessions it holds.
// Every member is required.
//
// Holds security material (the relay token and public identity keys): it has no printer,
// and nothing here shows or logs them.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

namespace quillmar {

struct SupervisorIntroduction {
    QUuid machineID;
    // The device under which the supervisor signs and is paired.
    QUuid deviceID;
    QString name;
    // Its relay route: 32 random bytes as pairing-code text (43 characters) when minted here.
    QString relayToken;
    // Raw Ed25519 public key.
    QByteArray signingKey;
    // Raw X25519 public key.
    QByteArray agreementKey;
    QString containerName;
    QList<WorkSessionID> sessions;

    // A relay token that is not blank, and two keys of `SupervisorSummary::keyLength` bytes.
    // The token is trimmed as the summary's is, so a token of blanks is refused here too.
    [[nodiscard]] bool isUsable() const;

    void encode(JsonObjectWriter& out) const;
    static SupervisorIntroduction decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SupervisorIntroduction, machineID, deviceID, name, relayToken, signingKey, agreementKey,
                           containerName, sessions)
};

} // namespace quillmar
