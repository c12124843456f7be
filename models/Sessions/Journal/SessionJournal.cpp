/*
 * Holds one session's journal in memory and keeps its entries findable in journal order while they
 * arrive in any order. The chain map, the slot set and the ordinal ranges are indexes over the
 * tenures and entries, so each path that adds an entry also updates the slots and ranges. An
 * absorbed entry goes straight to the end when it belongs there and otherwise waits in a side
 * list, which reads, appends and new tenures merge in first. Entries wait only while the main list
 * is in order, so every step that clears the order flag settles beforehand.
 */
#include "models/Sessions/Journal/SessionJournal.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace quillmar {

namespace {

constexpr quint64 kLargestOrdinal = std::numeric_limits<quint64>::max();

// Spells out a missing identifier, so that a chain error about a first tenure reads "expected
// predecessor nil, got …" instead of leaving a blank.
QString textOrNil(const std::optional<QUuid>& id)
{
    return id ? uuidText(*id) : QStringLiteral("nil");
}

// The order of the identifiers' upper-case texts: the bytes in order, as each byte's two hex
// digits sort like the byte.
bool idTextLess(const QUuid& a, const QUuid& b)
{
    // Comparing the leading fields as numbers matches comparing their fixed-width hex digits from
    // the left: 0x0A000000 stands before 0x10000000 just as "0A000000" stands before "10000000".
    // The order must be the same on every machine, because it breaks ties in journal order.
    if (a.data1 != b.data1)
        return a.data1 < b.data1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2;
    if (a.data3 != b.data3)
        return a.data3 < b.data3;
    return std::lexicographical_compare(std::begin(a.data4), std::end(a.data4), std::begin(b.data4), std::end(b.data4));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Errors

SessionJournal::JournalError SessionJournal::JournalError::unknownTenure(const QUuid& tenure)
{
    JournalError error(JournalErrorCode::unknownTenure,
                       u"no tenure " + uuidText(tenure)
                           + u" in this journal \u2014 an entry cannot belong to a segment that does not exist");
    // The constructor takes only code and message; the payload is set afterwards, and equality
    // compares it, so two errors of the same code for different tenures differ.
    error.m_tenure = tenure;
    return error;
}

SessionJournal::JournalError SessionJournal::JournalError::brokenChain(const std::optional<QUuid>& expectedPredecessor,
                                                                       const std::optional<QUuid>& got)
{
    JournalError error(JournalErrorCode::brokenChain,
                       u"tenure chain broken: expected predecessor " + textOrNil(expectedPredecessor) + u", got "
                           + textOrNil(got));
    error.m_expected = expectedPredecessor;
    error.m_got = got;
    return error;
}

SessionJournal::JournalError SessionJournal::JournalError::authorityElsewhere(const QString& sessionAuthority)
{
    JournalError error(JournalErrorCode::authorityElsewhere,
                       u"this session's authority is " + sessionAuthority
                           + u" \u2014 a host that is not the authority reconciles by replay and does not write");
    error.m_sessionAuthority = sessionAuthority;
    return error;
}

SessionJournal::JournalError SessionJournal::JournalError::noOpenTenure()
{
    return JournalError(JournalErrorCode::noOpenTenure,
                        QStringLiteral("this journal has no open tenure \u2014 `openTenure` must precede any append"));
}

SessionJournal::JournalError SessionJournal::JournalError::ordinalsExhausted(const QUuid& tenure)
{
    JournalError error(JournalErrorCode::ordinalsExhausted,
                       u"tenure " + uuidText(tenure)
                           + u" already holds the largest ordinal \u2014 no entry can follow it, nothing was added");
    error.m_tenure = tenure;
    return error;
}

// ---------------------------------------------------------------------------------------
// Building

SessionJournal::SessionJournal(QList<SessionTenure> tenures, QList<SessionJournalEntry> entries)
{
    // Tenures go in before entries because both the order check below and the place of each entry
    // depend on the chain map. No ordinals are noted yet, so `addTenure` cannot clear the order
    // flag here.
    m_tenures.reserve(tenures.size());
    for (const SessionTenure& tenure : tenures)
        addTenure(tenure);
    m_entries = std::move(entries);
    m_slots.reserve(m_entries.size());
    for (const SessionJournalEntry& entry : std::as_const(m_entries)) {
        // Entries that share a slot collapse to one element of the set while the list keeps them
        // all, so the set can be smaller than the list.
        m_slots.insert(entry.slot());
        noteOrdinal(entry);
    }
    m_ordered = std::is_sorted(m_entries.cbegin(), m_entries.cend(),
                               [this](const auto& a, const auto& b) { return journalOrder(a, b); });
}

SessionJournal::SessionJournal(const SessionJournal& other)
{
    // Another thread may be reading `other` and merging its waiting entries at this moment; the
    // lock keeps the copy from catching the two lists half merged. The mutex itself cannot be
    // copied, which is why the members are listed one by one: a new member must be added to all
    // four copy and move functions.
    const std::lock_guard lock(other.m_settling);
    m_tenures = other.m_tenures;
    m_entries = other.m_entries;
    m_pending = other.m_pending;
    m_chain = other.m_chain;
    m_slots = other.m_slots;
    m_ordinals = other.m_ordinals;
    m_ordered = other.m_ordered;
}

SessionJournal::SessionJournal(SessionJournal&& other) noexcept
{
    const std::lock_guard lock(other.m_settling);
    m_tenures = std::move(other.m_tenures);
    m_entries = std::move(other.m_entries);
    m_pending = std::move(other.m_pending);
    m_chain = std::move(other.m_chain);
    m_slots = std::move(other.m_slots);
    m_ordinals = std::move(other.m_ordinals);
    m_ordered = other.m_ordered;
}

SessionJournal& SessionJournal::operator=(const SessionJournal& other)
{
    if (this != &other) {
        // Both mutexes are taken together, so two threads assigning in opposite directions cannot
        // deadlock. The self check above has to come first, as locking the same mutex twice is
        // undefined.
        const std::scoped_lock lock(m_settling, other.m_settling);
        m_tenures = other.m_tenures;
        m_entries = other.m_entries;
        m_pending = other.m_pending;
        m_chain = other.m_chain;
        m_slots = other.m_slots;
        m_ordinals = other.m_ordinals;
        m_ordered = other.m_ordered;
    }
    return *this;
}

SessionJournal& SessionJournal::operator=(SessionJournal&& other) noexcept
{
    if (this != &other) {
        const std::scoped_lock lock(m_settling, other.m_settling);
        m_tenures = std::move(other.m_tenures);
        m_entries = std::move(other.m_entries);
        m_pending = std::move(other.m_pending);
        m_chain = std::move(other.m_chain);
        m_slots = std::move(other.m_slots);
        m_ordinals = std::move(other.m_ordinals);
        m_ordered = other.m_ordered;
    }
    return *this;
}

// Const because it changes only where entries stand, not which ones the journal holds. It relies
// on `m_entries` being in journal order whenever something waits, since both the binary search and
// the merge need a sorted list.
void SessionJournal::settle() const
{
    if (m_pending.isEmpty())
        return;
    if (m_pending.size() <= 8) {
        // After every entry that does not stand after it, as appending and sorting would.
        for (SessionJournalEntry& entry : m_pending) {
            // With held ordinals 1, 4 and 6 of one tenure, a waiting 5 gets place 2, in front of
            // the 6. Each insertion shifts the tail of the list, which is acceptable for a handful
            // of entries but not for thousands.
            const auto place = std::upper_bound(m_entries.cbegin(), m_entries.cend(), entry,
                                                [this](const auto& a, const auto& b) { return journalOrder(a, b); });
            m_entries.insert(place - m_entries.cbegin(), std::move(entry));
        }
        m_pending.clear();
        return;
    }

    // Many at once: sort the waiting entries by their keys, each chain place looked up once,
    // and merge them into the list, waiting entries after held ones they tie with (as the
    // list's own entries came first).
    struct Key {
        qsizetype place;
        quint64 ordinal;
        const QUuid* id;
        qsizetype index;
    };
    // The same order as `journalOrder`, with the index as a last tie-break. Held entries are given
    // index -1, so on a full tie they come before a waiting entry, whose index is 0 or more.
    const auto keyLess = [](const Key& a, const Key& b) {
        if (a.place != b.place)
            return a.place < b.place;
        if (a.ordinal != b.ordinal)
            return a.ordinal < b.ordinal;
        if (*a.id != *b.id)
            return idTextLess(*a.id, *b.id);
        return a.index < b.index;
    };
    // The keys point into both lists: make them this journal's own before taking any.
    m_pending.detach();
    // Non-const access to a list that shares its data with a copy would reallocate it in the
    // middle of the merge, and the id pointers would still refer to the old buffer.
    m_entries.detach();
    const auto keyOf = [this](const SessionJournalEntry& entry, qsizetype index) {
        const qsizetype place = chainPosition(entry.tenure);
        // An unknown tenure gets the chain's length as its place, one past the last real place, as
        // in `journalOrder`.
        return Key{place < 0 ? m_tenures.size() : place, entry.ordinal, &entry.id, index};
    };
    std::vector<Key> waiting;
    waiting.reserve(static_cast<size_t>(m_pending.size()));
    for (qsizetype i = 0; i < m_pending.size(); ++i)
        waiting.push_back(keyOf(m_pending.at(i), i));
    std::sort(waiting.begin(), waiting.end(), keyLess);

    QList<SessionJournalEntry> merged;
    merged.reserve(m_entries.size() + m_pending.size());
    auto next = waiting.cbegin();
    // Takes from whichever side comes first: held ordinals 1, 4, 6 and waiting 2, 5 give 1, 2, 4,
    // 5, 6. An entry is moved out only after its key has been compared for the last time.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Key held = keyOf(m_entries.at(i), -1);
        for (; next != waiting.cend() && keyLess(*next, held); ++next)
            merged.append(std::move(m_pending[next->index]));
        merged.append(std::move(m_entries[i]));
    }
    // What is left stands after every held entry and is already sorted.
    for (; next != waiting.cend(); ++next)
        merged.append(std::move(m_pending[next->index]));
    m_entries = std::move(merged);
    m_pending.clear();
}

// The reference outlives the lock. That holds because nothing waits any more: further reads find
// the side list empty and leave `m_entries` alone until the journal is changed.
const QList<SessionJournalEntry>& SessionJournal::settled() const
{
    const std::lock_guard lock(m_settling);
    settle();
    return m_entries;
}

const QList<SessionJournalEntry>& SessionJournal::entries() const
{
    return settled();
}

// Gives -1 for a tenure outside the chain; callers that sort must turn that into a place after all
// others, or such entries would come first.
qsizetype SessionJournal::chainPosition(const QUuid& tenure) const
{
    return m_chain.value(tenure, -1);
}

void SessionJournal::addTenure(const SessionTenure& tenure)
{
    // Waiting entries take their places by the chain they were absorbed under.
    {
        const std::lock_guard lock(m_settling);
        settle();
    }
    // A repeated id is still listed among the tenures, but its place stays that of its first
    // appearance.
    m_tenures.append(tenure);
    if (m_chain.contains(tenure.id))
        return;
    // Entries of unknown tenures share one place and mix by ordinal, for example U1, V1, U2. Once
    // U is learned the order must be U1, U2, V1, so the list may no longer be sorted.
    m_chain.insert(tenure.id, m_tenures.size() - 1);
    // Entries of a tenure the journal did not know stood after every tenure; now they have a
    // place of their own, and the next absorb puts them in it.
    if (m_ordinals.contains(tenure.id))
        m_ordered = false;
}

// Ranges only ever widen, and they say nothing about gaps inside them: ordinals 3 and 9 give 3 to
// 9. `nextOrdinal` uses the upper end and `countAfter` the lower.
void SessionJournal::noteOrdinal(const SessionJournalEntry& entry)
{
    auto it = m_ordinals.find(entry.tenure);
    if (it == m_ordinals.end()) {
        m_ordinals.insert(entry.tenure, OrdinalRange{entry.ordinal, entry.ordinal});
        return;
    }
    it->lowest = std::min(it->lowest, entry.ordinal);
    it->highest = std::max(it->highest, entry.ordinal);
}

bool SessionJournal::journalOrder(const SessionJournalEntry& a, const SessionJournalEntry& b) const
{
    // One past the last place, so entries of unknown tenures sort behind the whole chain and,
    // among themselves, by ordinal and then id.
    const qsizetype unknown = m_tenures.size();
    qsizetype placeA = chainPosition(a.tenure);
    qsizetype placeB = chainPosition(b.tenure);
    if (placeA < 0)
        placeA = unknown;
    if (placeB < 0)
        placeB = unknown;
    if (placeA != placeB)
        return placeA < placeB;
    if (a.ordinal != b.ordinal)
        return a.ordinal < b.ordinal;
    return idTextLess(a.id, b.id);
}

// ---------------------------------------------------------------------------------------
// Writing

void SessionJournal::openTenure(const SessionTenure& tenure)
{
    // For an empty chain this is none, so a first tenure that names a predecessor is refused. The
    // check precedes `addTenure`, which does not look at predecessors itself.
    const std::optional<QUuid> last = m_tenures.isEmpty() ? std::nullopt : std::optional(m_tenures.last().id);
    if (tenure.predecessor != last)
        throw JournalError::brokenChain(last, tenure.predecessor);
    addTenure(tenure);
}

quint64 SessionJournal::nextOrdinal(const QUuid& tenure) const
{
    const auto it = m_ordinals.constFind(tenure);
    if (it == m_ordinals.cend())
        return 1;
    // Adding one here would wrap round to 0, below every ordinal already held.
    if (it->highest == kLargestOrdinal)
        throw JournalError::ordinalsExhausted(tenure);
    return it->highest + 1;
}

SessionJournalEntry SessionJournal::append(SessionJournalEntry::Kind kind, QByteArray body, Date at,
                                           std::optional<QUuid> id)
{
    if (m_tenures.isEmpty())
        throw JournalError::noOpenTenure();
    const SessionTenure& last = m_tenures.last();
    // This may throw, so it runs before any list or index is touched.
    const quint64 ordinal = nextOrdinal(last.id);
    SessionJournalEntry entry{id ? *id : SessionJournalEntry::Slot{last.id, ordinal}.entryID(),
                              last.id,
                              ordinal,
                              at,
                              last.authority,
                              kind,
                              std::move(body)};
    {
        const std::lock_guard lock(m_settling);
        // Waiting entries are merged first so that the comparison below sees the true last entry
        // and nothing is left waiting if the order flag is cleared.
        settle();
        // The new entry can belong before the last one when the journal holds entries of tenures
        // it does not know, as those stand after the whole chain. The entry still goes to the end,
        // and the next absorb sorts the list.
        if (m_ordered && !m_entries.isEmpty() && journalOrder(entry, m_entries.last()))
            m_ordered = false;
        m_entries.append(entry);
    }
    m_slots.insert(entry.slot());
    noteOrdinal(entry);
    return entry;
}

bool SessionJournal::absorb(const SessionJournalEntry& entry)
{
    if (!m_chain.contains(entry.tenure))
        throw JournalError::unknownTenure(entry.tenure);
    // Inserting a slot that is already present leaves the size unchanged, so one insertion both
    // tests for the slot and claims it. The tenure check comes before it so that a refused entry
    // claims nothing.
    const qsizetype held = m_slots.size();
    m_slots.insert(entry.slot());
    if (m_slots.size() == held)
        return false;
    {
        const std::lock_guard lock(m_settling);
        if (!m_ordered) {
            // Nothing waits in a journal out of order: the first absorb sorts it whole.
            m_entries.append(entry);
            std::stable_sort(m_entries.begin(), m_entries.end(),
                             [this](const auto& a, const auto& b) { return journalOrder(a, b); });
            // From here on entries may wait again, since the list is sorted.
            m_ordered = true;
        } else if (m_pending.isEmpty() && (m_entries.isEmpty() || !journalOrder(entry, m_entries.last()))) {
            // The cheap path for entries arriving in order: nothing waits and the entry does not
            // stand before the last one. Once one entry waits, later ones wait too until the next
            // merge.
            m_entries.append(entry);
        } else {
            m_pending.append(entry);
        }
    }
    noteOrdinal(entry);
    return true;
}

SessionTenure SessionJournal::ensureTenure(const SessionJournalEntry& entry)
{
    const qsizetype place = chainPosition(entry.tenure);
    if (place >= 0)
        return m_tenures.at(place);
    // The learned tenure is linked to the current end of the chain, so the order in which unknown
    // tenures are first met decides their places.
    const std::optional<QUuid> last = m_tenures.isEmpty() ? std::nullopt : std::optional(m_tenures.last().id);
    const SessionTenure learned{entry.tenure, entry.authority, last, entry.at, SessionTenure::Entry::granted};
    addTenure(learned);
    return learned;
}

bool SessionJournal::absorbOpeningTenure(const SessionJournalEntry& entry)
{
    try {
        // A tenure learned here stays in the chain even when the entry is then turned away because
        // its slot is already held.
        ensureTenure(entry);
        return absorb(entry);
    } catch (const JournalError&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Reading

SessionJournal::Page SessionJournal::page(const SessionJournalCursor& cursor, qsizetype limit) const
{
    const QList<SessionJournalEntry>& held = settled();
    QList<SessionJournalEntry> copy;
    if (!m_ordered) {
        // Reading must not reorder the stored entries, so a journal out of order is sorted in a
        // copy made for this page.
        copy = held;
        std::stable_sort(copy.begin(), copy.end(), [this](const auto& a, const auto& b) { return journalOrder(a, b); });
    }
    const QList<SessionJournalEntry>& sorted = m_ordered ? held : copy;
    // Starts past the end, so a cursor with nothing after it, or one naming a tenure outside the
    // chain, yields an empty page with `hasMore` false.
    qsizetype position = sorted.size();
    if (cursor.afterTenure) {
        const qsizetype cursorPlace = chainPosition(*cursor.afterTenure);
        if (cursorPlace >= 0) {
            for (qsizetype i = 0; i < sorted.size(); ++i) {
                const qsizetype place = chainPosition(sorted.at(i).tenure);
                // A cursor at place 1, ordinal 7 skips place 0 and ordinals up to 7 of place 1,
                // then starts at the next higher ordinal there or at the first entry of a later
                // tenure.
                if (place > cursorPlace || (place == cursorPlace && sorted.at(i).ordinal > cursor.afterOrdinal)) {
                    position = i;
                    break;
                }
            }
        }
    } else {
        // Without a tenure only ordinals are compared, and the page starts at the first entry in
        // journal order that exceeds the cursor's.
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            if (sorted.at(i).ordinal > cursor.afterOrdinal) {
                position = i;
                break;
            }
        }
    }
    Page page;
    page.entries = sorted.mid(position, std::max<qsizetype>(limit, 1));
    // With five entries, position 2 and limit 2, the page ends at 4, which is below 5, so more
    // follow.
    page.hasMore = position + page.entries.size() < sorted.size();
    return page;
}

SessionJournalCursor SessionJournal::endCursor() const
{
    const QList<SessionJournalEntry>& held = settled();
    if (held.isEmpty())
        return SessionJournalCursor::start();
    const auto before = [this](const auto& a, const auto& b) { return journalOrder(a, b); };
    // Finding the greatest entry takes one pass, so a list out of order need not be sorted for it.
    const SessionJournalEntry& last = m_ordered ? held.last() : *std::max_element(held.cbegin(), held.cend(), before);
    return SessionJournalCursor{last.tenure, last.ordinal};
}

quint64 SessionJournal::countAfter(const SessionJournalCursor& cursor) const
{
    // A cursor without a tenure, or naming one the journal does not know, counts every tenure
    // from its start.
    const qsizetype cursorPlace = cursor.afterTenure ? chainPosition(*cursor.afterTenure) : -1;
    quint64 hole = 0;
    for (qsizetype i = 0; i < m_tenures.size(); ++i) {
        if (cursorPlace >= 0 && i < cursorPlace)
            continue;
        const QUuid& tenure = m_tenures.at(i).id;
        quint64 firstUnseen = 1;
        if (cursorPlace >= 0 && tenure == *cursor.afterTenure) {
            // Nothing comes after the largest ordinal, so nothing there can be missing.
            if (cursor.afterOrdinal == kLargestOrdinal)
                continue;
            firstUnseen = cursor.afterOrdinal + 1;
        }
        const auto held = m_ordinals.constFind(tenure);
        if (held == m_ordinals.cend() || held->lowest <= firstUnseen)
            continue;
        // A cursor at ordinal 4 has 5 as its first unseen; if the lowest held is 8, then 5, 6 and
        // 7 are missing, which is 3. A following tenure starting at 3 adds 2, for a total of 5.
        // Tenures without entries add nothing.
        const quint64 missing = held->lowest - firstUnseen;
        // The room left is compared before adding, because the unsigned sum would otherwise wrap
        // to a small number.
        hole = missing > kLargestOrdinal - hole ? kLargestOrdinal : hole + missing;
    }
    return hole;
}

// ---------------------------------------------------------------------------------------
// Session authority marker

std::optional<QString> sessionAuthority(const WorkSession& session)
{
    if (!session.metadata)
        return std::nullopt;
    const auto it = session.metadata->constFind(QString::fromUtf16(kWorkSessionAuthorityKey));
    if (it == session.metadata->cend())
        return std::nullopt;
    QString value = it->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

bool isAuthority(const WorkSession& session, const QUuid& machine)
{
    const std::optional<QString> holder = sessionAuthority(session);
    // The marker is compared as text and not parsed, so a value that is no identifier matches no
    // machine.
    return !holder || holder->compare(uuidText(machine), Qt::CaseInsensitive) == 0;
}

} // namespace quillmar
