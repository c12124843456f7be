/*
 * Appends one journal entry for a worker and turns the outcome into a bool instead of an
 * exception. The entry goes through the appender if there is one, otherwise to the store, and only
 * the store path trims afterwards.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorJournaling.h"

#include "models/Foundation/Error.h"

namespace quillmar::supervisor {

WorkSessionID SupervisorJournaling::sessionOf(const WorkerID& worker)
{
    return WorkSessionID(worker.rawValue());
}

QString SupervisorJournaling::failureLine(SessionJournalEntry::Kind kind, const QString& error)
{
    return u"could not journal a " + rawValue(kind) + u": " + error;
}

// Everything is passed by value because the coroutine suspends during the write and the trim, and
// must own what it uses until then.
QCoro::Task<bool> SupervisorJournaling::append(std::optional<sessionstore::SessionStore> store, Appender appender,
                                               WorkerID worker, SessionJournalEntry::Kind kind, QByteArray body,
                                               Date at, Log log)
{
    if (!store && !appender)
        co_return false;
    const WorkSessionID session = sessionOf(worker);
    QString failure;
    try {
        if (appender) {
            auto writtenTask = appender(session, kind, std::move(body), at);
            const SessionJournalEntry written = co_await writtenTask;
            Q_UNUSED(written);
        } else {
            auto writtenTask = store->appendJournalEntry(session, kind, body, at, std::nullopt);
            const SessionJournalEntry written = co_await writtenTask;
            Q_UNUSED(written);
        }
    } catch (const std::exception& error) {
        failure = messageOf(error);
        // An empty failure text means success further down, so an error without a message needs
        // some text here or it would be reported as written.
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    if (!failure.isEmpty()) {
        if (log)
            log(failureLine(kind, failure));
        co_return false;
    }
    // The appender trims its own journal.
    if (appender)
        co_return true;
    // The entry is already written at this point, so an exception from trimming is swallowed and
    // the result stays true.
    try {
        auto removedTask = store->trimJournal(session, journalCap);
        const std::int64_t removed = co_await removedTask;
        Q_UNUSED(removed);
    } catch (const std::exception&) {
    }
    co_return true;
}

} // namespace quillmar::supervisor
