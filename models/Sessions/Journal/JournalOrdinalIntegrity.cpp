/*
 * Checks a journal's entries against its tenures and returns what breaks the numbering. One pass
 * over the entries finds unknown tenures and slots claimed twice, and gathers the ordinals held by
 * each known tenure. Unless gaps are allowed, a second pass over the tenures reports the holes, so
 * those follow the entry findings in the list.
 */
#include "models/Sessions/Journal/JournalOrdinalIntegrity.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quillmar {

namespace {

// The density rule lists at most this many missing ordinals per tenure.
constexpr qsizetype kMostHolesPerTenure = 100'000;

} // namespace

using Violation = JournalOrdinalIntegrity::Violation;

Violation Violation::duplicateSlot(const QUuid& tenure, quint64 ordinal)
{
    return Violation{Kind::duplicateSlot, tenure, ordinal};
}

Violation Violation::notDense(const QUuid& tenure, quint64 missing)
{
    // The missing number travels in the same field that holds an entry's ordinal for the other
    // kinds.
    return Violation{Kind::notDense, tenure, missing};
}

Violation Violation::orphanEntry(const QUuid& tenure, quint64 ordinal)
{
    return Violation{Kind::orphanEntry, tenure, ordinal};
}

QString Violation::description() const
{
    const QString id = uuidText(tenure).toLower();
    const QString number = QString::number(ordinal);
    switch (kind) {
    case Kind::duplicateSlot:
        return u"two entries claim (" + id + u", " + number + u") \u2014 one slot, two facts";
    case Kind::notDense:
        return u"tenure " + id + u" is missing ordinal " + number;
    case Kind::orphanEntry:
        return u"an entry at ordinal " + number + u" belongs to tenure " + id + u", which is not in the chain";
    }
    return {};
}

QList<Violation> JournalOrdinalIntegrity::violations(const SessionJournal& journal, Gaps gaps)
{
    QSet<QUuid> known;
    for (const SessionTenure& tenure : journal.tenures())
        known.insert(tenure.id);

    QList<Violation> found;
    QSet<SessionJournalEntry::Slot> seen;
    seen.reserve(journal.entries().size());
    // The ordinals held per known tenure, for the density rule.
    QHash<QUuid, QSet<quint64>> held;
    for (const SessionJournalEntry& entry : journal.entries()) {
        // An orphan is kept out of the density check but still goes through the slot check below,
        // so one entry can yield two findings.
        if (!known.contains(entry.tenure))
            found.append(Violation::orphanEntry(entry.tenure, entry.ordinal));
        else
            held[entry.tenure].insert(entry.ordinal);
        const qsizetype before = seen.size();
        seen.insert(entry.slot());
        // An insert that leaves the size unchanged means the slot was already taken. Three entries
        // in one slot give two findings.
        if (seen.size() == before)
            found.append(Violation::duplicateSlot(entry.tenure, entry.ordinal));
    }

    if (gaps == Gaps::allowed || journal.tenures().isEmpty())
        return found;

    for (const SessionTenure& tenure : journal.tenures()) {
        const auto ordinals = held.constFind(tenure.id);
        // A tenure without entries has no highest ordinal to measure against, so it reports no
        // holes.
        if (ordinals == held.cend())
            continue;
        // A QSet has no order, and the walk below needs the ordinals ascending.
        QList<quint64> ascending(ordinals->cbegin(), ordinals->cend());
        std::sort(ascending.begin(), ascending.end());
        // Walk the holes between held ordinals rather than every number up to the highest:
        // a peer's entry far out in a tenure would otherwise make the walk run for ever.
        quint64 next = 1;
        qsizetype reported = 0;
        for (quint64 ordinal : std::as_const(ascending)) {
            // Ordinals start at 1. Holding 2 and 5 reports 1, then 3 and 4; nothing is reported
            // past the highest held ordinal.
            for (; next < ordinal && reported < kMostHolesPerTenure; ++next, ++reported)
                found.append(Violation::notDense(tenure.id, next));
            // Ends the walk for this tenure only; the next one starts with a fresh count.
            if (reported == kMostHolesPerTenure)
                break;
            // For the largest quint64 the sum wraps to 0, and the maximum keeps next from moving
            // backwards.
            next = std::max(next, ordinal + 1);
        }
    }
    return found;
}

} // namespace quillmar
