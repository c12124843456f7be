#pragma once
// A holder's time-limited claim on a session, renewed by moving `renewedAt` forward. Decoded
// strictly: every member is required.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>

#include <optional>

namespace quillmar {

struct SessionLease {
    WorkSessionID sessionID;
    QString holder;
    Date acquiredAt;
    // Equal to `acquiredAt` until the first renewal.
    Date renewedAt;
    // Counted from `renewedAt`.
    double ttlSeconds = 0;
    qint64 priority = 0;

    // Without `renewedAt` the lease counts as renewed when it was acquired.
    [[nodiscard]] static SessionLease make(WorkSessionID sessionID, QString holder, Date acquiredAt,
                                           std::optional<Date> renewedAt, double ttlSeconds, qint64 priority);

    // More than `ttlSeconds` have passed from `renewedAt` to `at`.
    [[nodiscard]] bool isExpired(Date at) const { return at.elapsedMillisecondsSince(renewedAt) > ttlSeconds * 1000.0; }

    void encode(JsonObjectWriter& out) const;
    static SessionLease decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(SessionLease, sessionID, holder, acquiredAt, renewedAt, ttlSeconds, priority)
};

} // namespace quillmar
