#pragma once
// Checks a journal against the rules that make its positions comparable across machines:
// every entry belongs to a tenure of the chain, no slot is claimed twice, and each tenure's
// ordinals run 1, 2, 3 … without a hole up to the highest held. Reports every breach and
// changes nothing; nothing else depends on the result. A journal the store has trimmed to
// its newest entries lacks its low ordinals, so the density rule can be turned off.

#include "models/Coding/Hashing.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace quillmar {

struct JournalOrdinalIntegrity {
    struct Violation {
        enum class Kind { duplicateSlot, notDense, orphanEntry };

        Kind kind = Kind::duplicateSlot;
        QUuid tenure;
        // The claimed ordinal (`duplicateSlot`, `orphanEntry`) or the missing one (`notDense`).
        quint64 ordinal = 0;

        // An entry claims a slot an earlier entry of the list already claimed.
        [[nodiscard]] static Violation duplicateSlot(const QUuid& tenure, quint64 ordinal);
        // The tenure holds higher ordinals but not this one.
        [[nodiscard]] static Violation notDense(const QUuid& tenure, quint64 missing);
        // An entry names a tenure that is not in the chain.
        [[nodiscard]] static Violation orphanEntry(const QUuid& tenure, quint64 ordinal);

        // One sentence for logs and diagnostics, the identifier in lower case.
        [[nodiscard]] QString description() const;

        QUILLMAR_RECORD_FIELDS(Violation, kind, tenure, ordinal)
    };

    enum class Gaps { reported, allowed };

    // Orphans and duplicate slots in entry order, then the holes of each tenure in chain
    // order, lowest first; empty when the journal keeps every rule. At most 100 000 holes are
    // listed per tenure, so an entry far out in a tenure cannot make the list endless.
    [[nodiscard]] static QList<Violation> violations(const SessionJournal& journal, Gaps gaps = Gaps::reported);
};

} // namespace quillmar
