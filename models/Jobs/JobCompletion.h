#pragma once
// After a worker's turn: which required outputs of its job exist and which are still
// missing. The runtime nudges the worker on about the missing ones, copies produced
// deliverables to the outbox, and after a restart decides whether a job is complete.

#include "models/Coding/Hashing.h"
#include "models/Jobs/JobContract.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quillmar {

struct JobCompletion {
    // Required slots found, in the order of the evaluated list.
    QList<JobContract::Slot> satisfied;
    // Required slots not found, in the same order.
    QList<JobContract::Slot> missing;

    [[nodiscard]] bool isComplete() const { return missing.isEmpty(); }
    [[nodiscard]] qsizetype requiredCount() const { return satisfied.size() + missing.size(); }
    [[nodiscard]] bool hasRequiredSlots() const { return requiredCount() > 0; }

    QUILLMAR_RECORD_FIELDS(JobCompletion, satisfied, missing)
};

class JobCompletionEngine {
public:
    JobCompletionEngine() = delete;

    // Judges the required slots (optional ones are in neither list). A slot is found by its
    // lower-cased id among `foundIDs` (the worker's deliverable files, names without
    // extension) or `sharedIDs` (the session's shared work folder), or by its lower-cased
    // label among `foundTitles` (inline artifacts). Callers put lower-cased texts in the sets.
    [[nodiscard]] static JobCompletion evaluate(const QList<JobContract::Slot>& slots, const QSet<QString>& foundIDs,
                                                const QSet<QString>& foundTitles, const QSet<QString>& sharedIDs);

    // The lower-cased ids of required slots that were produced in the work folder but not
    // yet delivered, in slot order; the runtime copies those files to the outbox.
    [[nodiscard]] static QStringList pendingDeliverables(const QList<JobContract::Slot>& slots,
                                                         const QSet<QString>& delivered, const QSet<QString>& produced);
};

} // namespace quillmar
