#pragma once
// One entry of a session's journal, its slot (tenure, ordinal) and the cursor that says how
// far a reader has seen. The slot, not the entry's id, makes an entry unique in a journal;
// the entry's id is by default derived from the slot, so two machines that hold the entry of
// one slot agree on its id.
//
// Decoded strictly: every key is required (a cursor's "afterTenure" may be missing or null).
// Ordinals are unsigned 64-bit JSON integers; the body is opaque bytes in the coder's form.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Workers/WorkerEventKind.h"

#include <QByteArray>
#include <QUuid>

#include <optional>

namespace quillmar {

struct SessionJournalEntry {
    // What the entry records; the body's form belongs to the kind.
    QUILLMAR_NESTED_ENUM(Kind, run, checkpoint, taskStatus, artifact, approval, adopted, released, moved)

    // The position of an entry: its tenure and its ordinal within that tenure.
    struct Slot {
        QUuid tenure;
        quint64 ordinal = 0;

        // The identifier derived from the slot alone.
        [[nodiscard]] QUuid entryID() const;

        void encode(JsonObjectWriter& out) const;
        static Slot decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(Slot, tenure, ordinal)
    };

    QUuid id;
    QUuid tenure;
    // Counts the entries of the tenure from 1.
    quint64 ordinal = 0;
    Date at;
    // The machine that wrote the entry.
    QUuid authority;
    Kind kind = Kind::run;
    // May be empty.
    QByteArray body;

    [[nodiscard]] Slot slot() const { return Slot{tenure, ordinal}; }

    // The kind under which a worker event of this kind is journaled: approvals and
    // clarifications as `approval`, screenshots as `artifact`, everything else `taskStatus`.
    [[nodiscard]] static Kind kindForEvent(const WorkerEventKind& event);

    void encode(JsonObjectWriter& out) const;
    static SessionJournalEntry decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SessionJournalEntry, id, tenure, ordinal, at, authority, kind, body)
};

// A position in a journal: everything up to and including the slot it names has been seen.
// Without a tenure it means the entries whose ordinal is above `afterOrdinal`, whatever
// their tenure; `start()` (no tenure, 0) stands before the first entry.
struct SessionJournalCursor {
    std::optional<QUuid> afterTenure;
    quint64 afterOrdinal = 0;

    [[nodiscard]] static SessionJournalCursor start() { return {}; }

    void encode(JsonObjectWriter& out) const;
    static SessionJournalCursor decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SessionJournalCursor, afterTenure, afterOrdinal)
};

} // namespace quillmar

Q_DECLARE_TYPEINFO(quillmar::SessionJournalEntry, Q_RELOCATABLE_TYPE);
