#include "models/Sessions/Journal/SessionJournal.h"

#include <algorithm>
#include <limits>

namespace quillmar {

namespace {

constexpr quint64 kLargestOrdinal = std::numeric_limits<quint64>::max();

QString textOrNil(const std::optional<QUuid>& id)
{
    return id ? uuidText(*id) : QStringLiteral("nil");
}

// The order of the identifiers' upper-case texts: the bytes in order, as each byte's two hex
// digits sort like the byte.
bool idTextLess(const QUuid& a, const QUuid& b)
{
    if (a.data1 != b.data1)
        return a.data1 < b.data1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2;
    if (a.data3 != b.data3)
        return a.data3 < b.data3;
    return std::lexicographical_compare(std::begin(a.data4), std::end(a.data4), std::begin(b.data4),
                                        std::end(b.data4));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Errors

SessionJournal::JournalError SessionJournal::JournalError::unknownTenure(const QUuid& tenure)
{
    JournalError error(JournalErrorCode::unknownTenure,
                       u"no tenure " + uuidText(tenure)
                           + u" in this journal \u2014 an entry cannot belong to a segment that does not exist");
    error.m_tenure = tenure;
    return error;
}

SessionJournal::JournalError SessionJournal::JournalError::brokenChain(const std::optional<QUuid>& expectedPredecessor,
                                                                       const std::optional<QUuid>& got)
{
    JournalError error(JournalErrorCode::brokenChain, u"tenure chain broken: expected predecessor "
                                                          + textOrNil(expectedPredecessor) + u", got " + textOrNil(got));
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
    m_tenures.reserve(tenures.size());
    for (const SessionTenure& tenure : tenures)
        addTenure(tenure);
    m_entries = std::move(entries);
    m_slots.reserve(m_entries.size());
    for (const SessionJournalEntry& entry : std::as_const(m_entries))
        noteEntry(entry);
    m_ordered = std::is_sorted(m_entries.cbegin(), m_entries.cend(),
                               [this](const auto& a, const auto& b) { return journalOrder(a, b); });
}

qsizetype SessionJournal::chainPosition(const QUuid& tenure) const
{
    return m_chain.value(tenure, -1);
}

void SessionJournal::addTenure(const SessionTenure& tenure)
{
    m_tenures.append(tenure);
    if (m_chain.contains(tenure.id))
        return;
    m_chain.insert(tenure.id, m_tenures.size() - 1);
    // Entries of a tenure the journal did not know stood after every tenure; now they have a
    // place of their own, and the next absorb puts them in it.
    if (m_ordinals.contains(tenure.id))
        m_ordered = false;
}

void SessionJournal::noteEntry(const SessionJournalEntry& entry)
{
    m_slots.insert(entry.slot());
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

QList<SessionJournalEntry> SessionJournal::inJournalOrder() const
{
    QList<SessionJournalEntry> sorted = m_entries;
    if (!m_ordered)
        std::stable_sort(sorted.begin(), sorted.end(), [this](const auto& a, const auto& b) { return journalOrder(a, b); });
    return sorted;
}

// ---------------------------------------------------------------------------------------
// Writing

void SessionJournal::openTenure(const SessionTenure& tenure)
{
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
    const quint64 ordinal = nextOrdinal(last.id);
    SessionJournalEntry entry{id ? *id : SessionJournalEntry::Slot{last.id, ordinal}.entryID(),
                              last.id,
                              ordinal,
                              at,
                              last.authority,
                              kind,
                              std::move(body)};
    if (m_ordered && !m_entries.isEmpty() && journalOrder(entry, m_entries.last()))
        m_ordered = false;
    m_entries.append(entry);
    noteEntry(entry);
    return entry;
}

bool SessionJournal::absorb(const SessionJournalEntry& entry)
{
    if (!m_chain.contains(entry.tenure))
        throw JournalError::unknownTenure(entry.tenure);
    if (m_slots.contains(entry.slot()))
        return false;
    if (m_ordered) {
        // After every entry that does not stand after it, as appending and sorting would.
        const auto place = std::upper_bound(m_entries.cbegin(), m_entries.cend(), entry,
                                            [this](const auto& a, const auto& b) { return journalOrder(a, b); });
        m_entries.insert(place - m_entries.cbegin(), entry);
    } else {
        m_entries.append(entry);
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [this](const auto& a, const auto& b) { return journalOrder(a, b); });
        m_ordered = true;
    }
    noteEntry(entry);
    return true;
}

SessionTenure SessionJournal::ensureTenure(const SessionJournalEntry& entry)
{
    const qsizetype place = chainPosition(entry.tenure);
    if (place >= 0)
        return m_tenures.at(place);
    const std::optional<QUuid> last = m_tenures.isEmpty() ? std::nullopt : std::optional(m_tenures.last().id);
    const SessionTenure learned{entry.tenure, entry.authority, last, entry.at, SessionTenure::Entry::granted};
    addTenure(learned);
    return learned;
}

bool SessionJournal::absorbOpeningTenure(const SessionJournalEntry& entry)
{
    try {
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
    const QList<SessionJournalEntry> sorted = inJournalOrder();
    qsizetype position = sorted.size();
    if (cursor.afterTenure) {
        const qsizetype cursorPlace = chainPosition(*cursor.afterTenure);
        if (cursorPlace >= 0) {
            for (qsizetype i = 0; i < sorted.size(); ++i) {
                const qsizetype place = chainPosition(sorted.at(i).tenure);
                if (place > cursorPlace || (place == cursorPlace && sorted.at(i).ordinal > cursor.afterOrdinal)) {
                    position = i;
                    break;
                }
            }
        }
    } else {
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            if (sorted.at(i).ordinal > cursor.afterOrdinal) {
                position = i;
                break;
            }
        }
    }
    Page page;
    page.entries = sorted.mid(position, std::max<qsizetype>(limit, 1));
    page.hasMore = position + page.entries.size() < sorted.size();
    return page;
}

SessionJournalCursor SessionJournal::endCursor() const
{
    if (m_entries.isEmpty())
        return SessionJournalCursor::start();
    const SessionJournalEntry& last =
        m_ordered ? m_entries.last()
                  : *std::max_element(m_entries.cbegin(), m_entries.cend(),
                                      [this](const auto& a, const auto& b) { return journalOrder(a, b); });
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
        const quint64 missing = held->lowest - firstUnseen;
        hole = missing > kLargestOrdinal - hole ? kLargestOrdinal : hole + missing;
    }
    return hole;
}

// ---------------------------------------------------------------------------------------
// Session authority marker

std::optional<QString> authority(const WorkSession& session)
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
    const std::optional<QString> holder = authority(session);
    return !holder || holder->compare(uuidText(machine), Qt::CaseInsensitive) == 0;
}

} // namespace quillmar
