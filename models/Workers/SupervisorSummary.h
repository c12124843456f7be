#pragma once
// One headless supervisor as the phone lists it. It decodes leniently: every member but
// `id` takes a fixed default when missing, and a summary with unusable keys or no relay
// token is simply not usable.
//
// Holds security material (the relay token and public identity keys): it has no printer,
// and nothing here shows or logs them.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Workers/Machine.h"

namespace quillmar {

struct SupervisorSummary {
    QUILLMAR_NESTED_ENUM(Kind, mac, cloud)

    // Byte length of a usable public key, signing and key agreement alike.
    static constexpr qsizetype keyLength = 32;
    // The most summaries one list for the phone carries.
    static constexpr qsizetype projectionCap = 24;

    QUuid id;
    QString name;
    Kind kind = Kind::cloud;
    QString relayToken;
    // Raw Ed25519 public key.
    QByteArray signingKey;
    // Raw X25519 public key.
    QByteArray agreementKey;
    Machine::State state = Machine::State::offline;
    std::optional<Date> lastSeenAt;

    // A relay token that is not blank, and two keys of `keyLength` bytes.
    [[nodiscard]] bool isUsable() const;

    void encode(JsonObjectWriter& out) const;
    static SupervisorSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SupervisorSummary, id, name, kind, relayToken, signingKey, agreementKey, state, lastSeenAt)
};

} // namespace quillmar
