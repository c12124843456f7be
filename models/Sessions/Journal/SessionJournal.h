#pragma once
// The in-memory journal of one session: its tenures in chain order and its entries. A plain
// value with no storage of its own: the session store builds one from its rows, the fold of
// a peer's journal absorbs received entries into one, and peers are served pages of it.
//
// It keeps four rules: the tenures form one unbroken chain; an absorbed entry belongs to a
// tenure the journal knows; no two absorbed entries share a slot (the first keeps it); after
// every absorb the entries stand in journal order: by their tenure's place in the chain
// (tenures the journal does not know after all others), then by ordinal, then by the
// upper-case text of the id. Entries given when the journal is built are kept as given.
//
// A value: copies are independent, and the holder serialises changes to the copy it works on.
// Absorbed entries that do not belong at the end wait in a side list and are merged into
// place, all at once, when the entries are next read or the journal next changes otherwise;
// so a fold of many entries in any order costs about one sort, not a shift of the list per
// entry. Reads see the merged list; the merge is guarded, so reads from several threads at
// once stay safe.

#include "models/Foundation/Error.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/Journal/SessionTenure.h"
#include "models/Sessions/WorkSession.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <mutex>
#include <optional>

namespace quillmar {

class SessionJournal {
public:
    // The authority that is not known: the UUID of sixteen zero bytes.
    static constexpr QUuid unknownAuthority{};

    enum class JournalErrorCode { unknownTenure, brokenChain, authorityElsewhere, noOpenTenure, ordinalsExhausted };

    class JournalError : public ErrorWithCode<JournalErrorCode> {
    public:
        [[nodiscard]] static JournalError unknownTenure(const QUuid& tenure);
        [[nodiscard]] static JournalError brokenChain(const std::optional<QUuid>& expectedPredecessor,
                                                      const std::optional<QUuid>& got);
        // Raised by the session store when a machine that is not the authority tries to write.
        [[nodiscard]] static JournalError authorityElsewhere(const QString& sessionAuthority);
        [[nodiscard]] static JournalError noOpenTenure();
        // The tenure already holds the largest ordinal there is; no entry can follow it.
        [[nodiscard]] static JournalError ordinalsExhausted(const QUuid& tenure);

        // The tenure of `unknownTenure` and `ordinalsExhausted`.
        [[nodiscard]] const std::optional<QUuid>& tenure() const { return m_tenure; }
        [[nodiscard]] const std::optional<QUuid>& expectedPredecessor() const { return m_expected; }
        [[nodiscard]] const std::optional<QUuid>& got() const { return m_got; }
        [[nodiscard]] const QString& sessionAuthority() const { return m_sessionAuthority; }

        // Same case, same payload.
        friend bool operator==(const JournalError& a, const JournalError& b)
        {
            return a.code() == b.code() && a.m_tenure == b.m_tenure && a.m_expected == b.m_expected
                && a.m_got == b.m_got && a.m_sessionAuthority == b.m_sessionAuthority;
        }

    private:
        JournalError(JournalErrorCode code, QString message) : ErrorWithCode(code, std::move(message)) {}

        std::optional<QUuid> m_tenure;
        std::optional<QUuid> m_expected;
        std::optional<QUuid> m_got;
        QString m_sessionAuthority;
    };

    struct Page {
        QList<SessionJournalEntry> entries;
        bool hasMore = false;
    };

    SessionJournal() = default;
    // `tenures` in chain order, as stored (not checked); `entries` are kept in the order given.
    explicit SessionJournal(QList<SessionTenure> tenures, QList<SessionJournalEntry> entries = {});
    SessionJournal(const SessionJournal& other);
    SessionJournal(SessionJournal&& other) noexcept;
    SessionJournal& operator=(const SessionJournal& other);
    SessionJournal& operator=(SessionJournal&& other) noexcept;
    ~SessionJournal() = default;

    [[nodiscard]] const QList<SessionTenure>& tenures() const { return m_tenures; }
    // Valid until the journal next changes.
    [[nodiscard]] const QList<SessionJournalEntry>& entries() const;

    // Appends the tenure to the chain. Its predecessor must be the last tenure's id (none for
    // the first tenure); throws `brokenChain` otherwise and changes nothing.
    void openTenure(const SessionTenure& tenure);

    // Writes a new entry in the last tenure at its next ordinal, with the last tenure's
    // authority, and adds it to the end of the entries. Without an id the entry takes its
    // slot's derived id. Throws `noOpenTenure` on a journal without tenures, and
    // `ordinalsExhausted` when the tenure holds the largest ordinal; nothing is added then.
    SessionJournalEntry append(SessionJournalEntry::Kind kind, QByteArray body, Date at,
                               std::optional<QUuid> id = std::nullopt);

    // One more than the highest ordinal held in the tenure, 1 when it holds none. Throws
    // `ordinalsExhausted` when the highest is the largest unsigned 64-bit value.
    [[nodiscard]] quint64 nextOrdinal(const QUuid& tenure) const;

    // Takes in an entry written elsewhere. False, changing nothing, when its slot is already
    // held (whatever the other entry holds). Throws `unknownTenure` when the journal has no
    // tenure of the entry's, and changes nothing.
    bool absorb(const SessionJournalEntry& entry);

    // The journal's tenure of the entry; a tenure it does not know is first learned from the
    // entry (`granted`, following the last tenure, started at the entry's time) and appended
    // without the chain check.
    SessionTenure ensureTenure(const SessionJournalEntry& entry);

    // `ensureTenure`, then `absorb`; false where `absorb` would throw.
    bool absorbOpeningTenure(const SessionJournalEntry& entry);

    // The entries after the cursor in journal order, at most `limit` of them (a limit below 1
    // counts as 1), and whether more follow.
    [[nodiscard]] Page page(const SessionJournalCursor& cursor, qsizetype limit) const;

    // The slot of the last entry in journal order; the start cursor without entries.
    [[nodiscard]] SessionJournalCursor endCursor() const;

    // How many positions after the cursor the journal no longer holds: per tenure from the
    // cursor's on, the ordinals below the lowest held one that the cursor has not seen. Gaps
    // between held entries are not counted. A cursor at the largest ordinal has nothing after
    // it in its tenure, so no hole there; the sum stops at the largest value.
    [[nodiscard]] quint64 countAfter(const SessionJournalCursor& cursor) const;

    // Whether `a` stands before `b` in journal order.
    [[nodiscard]] bool journalOrder(const SessionJournalEntry& a, const SessionJournalEntry& b) const;

    friend bool operator==(const SessionJournal& a, const SessionJournal& b)
    {
        return a.m_tenures == b.m_tenures && a.entries() == b.entries();
    }

private:
    // The lowest and highest ordinal held per tenure id (known or not).
    struct OrdinalRange {
        quint64 lowest = 0;
        quint64 highest = 0;
    };

    [[nodiscard]] qsizetype chainPosition(const QUuid& tenure) const;
    void addTenure(const SessionTenure& tenure);
    void noteOrdinal(const SessionJournalEntry& entry);
    // Merges the waiting entries into place; the caller holds `m_settling`.
    void settle() const;
    // The entries with none waiting.
    [[nodiscard]] const QList<SessionJournalEntry>& settled() const;

    QList<SessionTenure> m_tenures;
    // The entries: in journal order (when `m_ordered`) apart from those waiting in `m_pending`,
    // which all belong in journal order too. Merging them in changes only where they stand.
    mutable QList<SessionJournalEntry> m_entries;
    mutable QList<SessionJournalEntry> m_pending;
    mutable std::mutex m_settling;
    // Tenure id → first place in the chain.
    QHash<QUuid, qsizetype> m_chain;
    QSet<SessionJournalEntry::Slot> m_slots;
    QHash<QUuid, OrdinalRange> m_ordinals;
    // Whether `m_entries` stands in journal order; entries given at construction or tenures
    // learned for entries already held may leave it out of order until the next absorb.
    bool m_ordered = true;
};

// The session authority marker: the session's metadata holds, under "authority", the text of
// the machine that is the session's authority.
inline constexpr char16_t kWorkSessionAuthorityKey[] = u"authority";

// The marker's value, trimmed of white space and line breaks; none when the session has no
// metadata, no such key or a blank value.
[[nodiscard]] std::optional<QString> sessionAuthority(const WorkSession& session);
// True when the session names no authority, or names this machine (letter case ignored).
[[nodiscard]] bool isAuthority(const WorkSession& session, const QUuid& machine);

} // namespace quillmar
