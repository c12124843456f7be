#pragma once
// The runtime's memory of which outbox files each worker has already shown in its chat (or
// held back), with the modification date each had then; and the names the start-up assumed
// were in the chat of a session's workers, so they can be taken back. A plain value, kept in
// memory only.

#include "QuillmarCore/Outbox/OutboxSurfacing.h"

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace quillmar::outbox {

struct SurfacedLedger {
    using Files = OutboxSurfacing::Ledger;

    QHash<WorkerID, Files> byWorker;
    QHash<WorkSessionID, QSet<QString>> assumedBySession;

    // The worker's map; empty, and nothing created, when it has none.
    [[nodiscard]] Files ledger(const WorkerID& worker) const { return byWorker.value(worker); }
    // Replaces the worker's map; an empty one is stored as such.
    void setLedger(const WorkerID& worker, Files files) { byWorker.insert(worker, std::move(files)); }
    // Merges the files into the worker's map (created when missing), the new dates winning.
    void record(const Files& files, const WorkerID& worker);
    // Nothing for no files. Otherwise the names become the session's assumption (replacing an
    // earlier one) and each listed worker gains the names its map lacks, keeping its own dates.
    void assume(const Files& files, const WorkSessionID& session, const QList<WorkerID>& workers);
    // Takes the session's assumption back: its names leave every listed worker's map, whatever
    // date they hold there. Nothing without an assumption.
    void forgetSession(const WorkSessionID& session, const QList<WorkerID>& workers);
    void forgetWorker(const WorkerID& worker) { byWorker.remove(worker); }
    // True when `workers` is not empty and none of them is in `known`.
    [[nodiscard]] static bool noneKnown(const QList<WorkerID>& workers, const QSet<WorkerID>& known);

    friend bool operator==(const SurfacedLedger&, const SurfacedLedger&) = default;
};

} // namespace quillmar::outbox
