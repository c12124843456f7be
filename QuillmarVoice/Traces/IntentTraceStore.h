#pragma once
// The most recent voice command traces in a bounded ring, oldest first, kept across restarts in
// one JSON file ("QuillmarVoice/intent-traces.json" under the application-support folder).
// The traces hold what the user said: they stay on this computer in that file (owner-only, in
// an owner-only folder) and no log line carries one.
//
// The ring belongs to the store's own thread: every operation is a job queued there in the
// order of the calls, run one at a time, and the caller `co_await`s its end. The file is read
// there when the store is made and rewritten whole, atomically, after every change.
//
// Failures of the file never reach the caller: a file that cannot be read leaves the ring
// empty, a write that fails leaves the previous file in place, and the store goes on in
// memory. Each is logged once with its reason and the file's path. A file that is there but
// does not read (not JSON of traces, over 8 MiB, a link) is not repaired: before the first
// write replaces it, it is moved beside as "intent-traces.json.unreadable" (the last one only),
// so nothing the user had goes unseen.

#include "QuillmarVoice/Intents/IntentTrace.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quillmar::voice {

class IntentTraceStore {
public:
    static constexpr qsizetype defaultCapacity = 200;
    // The largest trace file read.
    static constexpr qint64 kLargestFileBytes = 8 * 1024 * 1024;

    // "QuillmarVoice/intent-traces.json" in the application-support folder; none when there is
    // no such folder (nothing is created).
    [[nodiscard]] static std::optional<QString> defaultFileURL();

    // At most `capacity` traces (1 for anything smaller); without a file, memory only. Queues
    // the reading of the file as the store's first job.
    explicit IntentTraceStore(qint64 capacity = defaultCapacity, std::optional<QString> fileURL = defaultFileURL());
    // Waits for the jobs still queued.
    ~IntentTraceStore();
    IntentTraceStore(const IntentTraceStore&) = delete;
    IntentTraceStore& operator=(const IntentTraceStore&) = delete;

    [[nodiscard]] qsizetype capacity() const { return m_capacity; }
    // The file's path; none keeps the ring in memory only.
    [[nodiscard]] const std::optional<QString>& fileURL() const { return m_fileURL; }

    // Appends a copy of `trace`, drops the oldest beyond the capacity and rewrites the file.
    // The job is queued at the call, so calls keep their order of arrival.
    QCoro::Task<void> record(IntentTrace trace);
    // The ring, oldest first.
    QCoro::Task<QList<IntentTrace>> all();
    // Empties the ring and writes the empty list.
    QCoro::Task<void> clear();
    // Writes the ring to the file.
    QCoro::Task<void> persist();

private:
    struct Ring;

    qsizetype m_capacity;
    std::optional<QString> m_fileURL;
    std::unique_ptr<Ring> m_ring;
};

} // namespace quillmar::voice
