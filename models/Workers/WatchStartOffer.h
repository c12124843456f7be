#pragma once
// A short-lived offer, shown on the user's watch, to start a bot, a job or an automation.
// The records only carry the times; nothing here checks an offer's expiry.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar {

struct WatchStartOffer {
    QUILLMAR_NESTED_ENUM(Kind, bot, job, automation)

    // The life of an offer made without an expiry, in seconds.
    static constexpr double lifetime = 600;

    QUuid id;
    Kind kind = Kind::bot;
    QString title;
    QString detail;
    std::optional<QString> colorID;
    Date createdAt;
    Date expiresAt;

    WatchStartOffer() = default;
    // Without `expiresAt` the offer lapses `lifetime` after `createdAt`; a given expiry is
    // kept as it is.
    WatchStartOffer(QUuid id, Kind kind, QString title, QString detail, std::optional<QString> colorID, Date createdAt,
                    std::optional<Date> expiresAt = std::nullopt);

    void encode(JsonObjectWriter& out) const;
    static WatchStartOffer decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WatchStartOffer, id, kind, title, detail, colorID, createdAt, expiresAt)
};

} // namespace quillmar
