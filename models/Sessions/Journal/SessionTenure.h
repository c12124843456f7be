#pragma once
// One tenure of a session: the span during which one machine holds the session's authority.
// The tenures of a session form a chain, each naming the one it follows. A founding tenure
// has an identifier derived from the session alone, so every machine names it alike.
//
// Decoded strictly: every key but "predecessor" is required; a missing or null "predecessor"
// means none, and an absent one is left out when written.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QUuid>

#include <optional>

namespace quillmar {

struct SessionTenure {
    // How the tenure came about. A tenure learned from a received entry is `granted`.
    QUILLMAR_NESTED_ENUM(Entry, genesis, granted, rootEndorsed)

    QUuid id;
    // The machine that holds the session's authority during this tenure.
    QUuid authority;
    // The tenure this one follows; none only for the first of the chain.
    std::optional<QUuid> predecessor;
    Date startedAt;
    Entry entry = Entry::genesis;

    // The identifier of the session's founding tenure: the same on every machine.
    [[nodiscard]] static QUuid foundingID(const WorkSessionID& session);
    // The founding tenure: derived id, no predecessor, `genesis`.
    [[nodiscard]] static SessionTenure founding(const WorkSessionID& session, const QUuid& authority, Date startedAt);
    // A tenure following `previous` (the first of a chain without one).
    [[nodiscard]] static SessionTenure successor(const QUuid& id, const QUuid& authority,
                                                 const std::optional<SessionTenure>& previous, Date startedAt,
                                                 Entry entry);

    void encode(JsonObjectWriter& out) const;
    static SessionTenure decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SessionTenure, id, authority, predecessor, startedAt, entry)
};

} // namespace quillmar
