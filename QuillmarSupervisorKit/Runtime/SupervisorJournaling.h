#pragma once
// Writing one entry into a held worker's journal on the supervisor: the worker's id is the
// session's id, the body is the wire encoder's JSON, and every append that succeeds is
// followed by trimming that journal to its newest entries. A failed append is logged and
// otherwise ignored: a journal never holds back what a worker or the phone is owed.

#include "QuillmarCore/SessionStore/SessionStore.h"

#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"

#include <QString>

#include <functional>
#include <optional>

#include <qcorotask.h>

namespace quillmar::supervisor {

namespace SupervisorJournaling {

// The newest entries a worker's journal keeps.
inline constexpr std::int64_t journalCap = 5000;

using Log = std::function<void(const QString& line)>;
// The runtime's append to a session's journal (its tenure and trim its own); throws when
// nothing was appended.
using Appender =
    std::function<QCoro::Task<SessionJournalEntry>(WorkSessionID, SessionJournalEntry::Kind, QByteArray, Date)>;

// The journal of a held worker: the session whose id is the worker's.
[[nodiscard]] WorkSessionID sessionOf(const WorkerID& worker);

// "could not journal a " + kind name + ": " + what went wrong.
[[nodiscard]] QString failureLine(SessionJournalEntry::Kind kind, const QString& error);

// Appends `body` through `appender` when one is given, else to the store and trims the
// journal; false when nothing was appended (no store, or the append failed, which is logged).
// A failed trim is not.
[[nodiscard]] QCoro::Task<bool> append(std::optional<sessionstore::SessionStore> store, Appender appender,
                                       WorkerID worker, SessionJournalEntry::Kind kind, QByteArray body, Date at,
                                       Log log);

// The same for a record encoded by the wire encoder; a record that cannot be encoded is
// skipped without a line.
template <typename Record>
[[nodiscard]] QCoro::Task<bool> appendRecord(std::optional<sessionstore::SessionStore> store, Appender appender,
                                             WorkerID worker, SessionJournalEntry::Kind kind, Record record, Date at,
                                             Log log)
{
    QByteArray body;
    try {
        body = encodeJson(record);
    } catch (const std::exception&) {
        co_return false;
    }
    auto appendedTask =
        append(std::move(store), std::move(appender), std::move(worker), kind, std::move(body), at, std::move(log));
    const bool appended = co_await appendedTask;
    co_return appended;
}

} // namespace SupervisorJournaling

} // namespace quillmar::supervisor
