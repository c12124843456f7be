/*
 * Builds leases and carries them to and from JSON; a lease filled by `make` has a renewal time
 * even before it is renewed, which `decode` requires.
 */
#include "models/Sessions/SessionLease.h"


namespace quillmar {

SessionLease SessionLease::make(WorkSessionID sessionID, QString holder, Date acquiredAt, std::optional<Date> renewedAt,
                                double ttlSeconds, qint64 priority)
{
    // Positional, so the values must stay in the struct's member order. With no renewal time and a
    // ttl of 30, `isExpired` is still false 30000 ms after the acquisition and true at 30001 ms.
    return SessionLease{sessionID, std::move(holder), acquiredAt, renewedAt.value_or(acquiredAt), ttlSeconds, priority};
}

void SessionLease::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"holder", holder);
    out.write(u"acquiredAt", acquiredAt);
    out.write(u"renewedAt", renewedAt);
    out.write(u"ttlSeconds", ttlSeconds);
    out.write(u"priority", priority);
}

SessionLease SessionLease::decode(const JsonObjectReader& in)
{
    SessionLease lease;
    lease.sessionID = in.required<WorkSessionID>(u"sessionID");
    lease.holder = in.required<QString>(u"holder");
    lease.acquiredAt = in.required<Date>(u"acquiredAt");
    lease.renewedAt = in.required<Date>(u"renewedAt");
    lease.ttlSeconds = in.required<double>(u"ttlSeconds");
    lease.priority = in.required<qint64>(u"priority");
    return lease;
}


} // namespace quillmar
