/*
 * Maps journal entries, slots and cursors to and from JSON, derives an entry's id from its slot
 * and sorts worker events into entry kinds. Encoding and decoding use the same field names, so a
 * name must change in both.
 */
#include "models/Sessions/Journal/SessionJournalEntry.h"

#include "models/Sessions/Journal/DerivedIdentifier.h"

namespace quillmar {

QUuid SessionJournalEntry::Slot::entryID() const
{
    // Built from tenure and ordinal alone, so body, time and authority have no influence. Ordinal
    // 12 ends the text in ":12"; changing the prefix or layout would change every derived id.
    return derivedIdentifier(
        QString(u"quillmar.session.journal-entry:" + uuidText(tenure) + u':' + QString::number(ordinal)));
}

void SessionJournalEntry::Slot::encode(JsonObjectWriter& out) const
{
    out.write(u"tenure", tenure);
    out.write(u"ordinal", ordinal);
}

SessionJournalEntry::Slot SessionJournalEntry::Slot::decode(const JsonObjectReader& in)
{
    return Slot{in.required<QUuid>(u"tenure"), in.required<quint64>(u"ordinal")};
}

SessionJournalEntry::Kind SessionJournalEntry::kindForEvent(const WorkerEventKind& event)
{
    if (event.is<WorkerEventKind::NeedsApproval>() || event.is<WorkerEventKind::NeedsClarification>())
        return Kind::approval;
    if (event.is<WorkerEventKind::ScreenshotAvailable>())
        return Kind::artifact;
    // Every event not named above lands here, including any kind added later.
    return Kind::taskStatus;
}

void SessionJournalEntry::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"tenure", tenure);
    out.write(u"ordinal", ordinal);
    out.write(u"at", at);
    out.write(u"authority", authority);
    out.write(u"kind", kind);
    out.write(u"body", body);
}

SessionJournalEntry SessionJournalEntry::decode(const JsonObjectReader& in)
{
    SessionJournalEntry entry;
    entry.id = in.required<QUuid>(u"id");
    entry.tenure = in.required<QUuid>(u"tenure");
    entry.ordinal = in.required<quint64>(u"ordinal");
    entry.at = in.required<Date>(u"at");
    entry.authority = in.required<QUuid>(u"authority");
    entry.kind = in.required<Kind>(u"kind");
    entry.body = in.required<QByteArray>(u"body");
    return entry;
}

void SessionJournalCursor::encode(JsonObjectWriter& out) const
{
    out.write(u"afterTenure", afterTenure);
    out.write(u"afterOrdinal", afterOrdinal);
}

SessionJournalCursor SessionJournalCursor::decode(const JsonObjectReader& in)
{
    // The tenure may be absent, as a cursor can stand before any tenure; the ordinal must be
    // present.
    return SessionJournalCursor{in.optional<QUuid>(u"afterTenure"), in.required<quint64>(u"afterOrdinal")};
}

} // namespace quillmar
