/*
 * Builds the tenures of a session's chain and turns them into JSON and back. A founding tenure
 * gets its id from the session; a later one is handed its id and takes only the id of the tenure
 * before it. Writing and reading use the same five keys, so a key renamed in one must be renamed
 * in the other.
 */
#include "models/Sessions/Journal/SessionTenure.h"

#include "models/Sessions/Journal/DerivedIdentifier.h"

namespace quillmar {

QUuid SessionTenure::foundingID(const WorkSessionID& session)
{
    // The prefix is part of the derived text. Changing it, or the form of the session's UUID,
    // gives each session another founding id than the one already written elsewhere.
    return derivedIdentifier(QString(u"quillmar.session.founding-tenure:" + uuidText(session.rawValue())));
}

SessionTenure SessionTenure::founding(const WorkSessionID& session, const QUuid& authority, Date startedAt)
{
    return SessionTenure{foundingID(session), authority, std::nullopt, startedAt, Entry::genesis};
}

SessionTenure SessionTenure::successor(const QUuid& id, const QUuid& authority,
                                       const std::optional<SessionTenure>& previous, Date startedAt, Entry entry)
{
    return SessionTenure{id, authority, previous ? std::optional(previous->id) : std::nullopt, startedAt, entry};
}

void SessionTenure::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"authority", authority);
    out.write(u"predecessor", predecessor);
    out.write(u"startedAt", startedAt);
    out.write(u"entry", entry);
}

SessionTenure SessionTenure::decode(const JsonObjectReader& in)
{
    SessionTenure tenure;
    tenure.id = in.required<QUuid>(u"id");
    tenure.authority = in.required<QUuid>(u"authority");
    tenure.predecessor = in.optional<QUuid>(u"predecessor");
    tenure.startedAt = in.required<Date>(u"startedAt");
    tenure.entry = in.required<Entry>(u"entry");
    return tenure;
}

} // namespace quillmar
