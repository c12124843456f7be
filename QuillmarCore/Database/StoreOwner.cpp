#include "QuillmarCore/Database/StoreOwner.h"

#include "QuillmarCore/Database/DatabaseConnection.h"

#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace quillmar::database {

namespace {

// Nothing may leave a thread's run: it would end the process.
template <typename Run>
void guarded(const QString& name, Run&& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        qCCritical(lcDatabase).noquote() << "store: the thread of" << name << "stopped on an error:" << error.what();
    } catch (...) {
        qCCritical(lcDatabase).noquote() << "store: the thread of" << name << "stopped on an unknown error";
    }
}

} // namespace

StoreOwner::StoreOwner(const QString& name, Opener opener, int readerThreads)
    : m_name(name), m_opener(std::move(opener))
{
    m_writer = QThread::create([this] { guarded(m_name, [this] { runWriter(); }); });
    m_writer->setObjectName(name);
    for (int i = 0; i < std::max(1, readerThreads); ++i) {
        QThread* reader = QThread::create([this] { guarded(m_name, [this] { runReader(); }); });
        reader->setObjectName(name + u" reader");
        m_readers.push_back(reader);
    }
    m_writer->start();
    for (QThread* reader : m_readers)
        reader->start();
}

StoreOwner::~StoreOwner()
{
    close(QueuedJobs::finish);
    delete m_writer;
    for (QThread* reader : m_readers)
        delete reader;
}

std::exception_ptr StoreOwner::closedError(Job::Kind kind) const
{
    const auto operation = kind == Job::Kind::read ? DatabaseError::Operation::read : DatabaseError::Operation::write;
    return std::make_exception_ptr(
        DatabaseError(operation, SQLITE_ABORT, QStringLiteral("the store %1 is closed").arg(m_name)));
}

void StoreOwner::submit(std::unique_ptr<Job> job)
{
    std::exception_ptr refusal;
    {
        std::lock_guard lock(m_mutex);
        switch (m_state) {
        case State::opening:
        case State::open:
            if (job->kind() == Job::Kind::read) {
                m_reads.push_back(std::move(job));
                m_readerWake.notify_one();
            } else {
                m_writes.push_back(std::move(job));
                m_writerWake.notify_one();
            }
            return;
        case State::failed:
            refusal = m_openError;
            break;
        case State::closing:
        case State::closed:
            refusal = closedError(job->kind());
            break;
        }
    }
    job->fail(refusal);
}

void StoreOwner::close(QueuedJobs queued)
{
    // A job closing its own store would wait for itself.
    const QThread* current = QThread::currentThread();
    if (current == m_writer || std::find(m_readers.begin(), m_readers.end(), current) != m_readers.end())
        throw std::logic_error("a store cannot be closed from one of its own jobs");
    std::deque<std::unique_ptr<Job>> refused;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::closing || m_state == State::closed)
            return;
        m_state = State::closing;
        m_closeMode = queued;
        if (queued == QueuedJobs::refuse) {
            refused = std::move(m_writes);
            for (auto& job : m_reads)
                refused.push_back(std::move(job));
            m_writes.clear();
            m_reads.clear();
        }
    }
    m_writerWake.notify_all();
    m_readerWake.notify_all();
    for (auto& job : refused)
        job->fail(closedError(job->kind()));
    // The writer waits for the readers, then closes the database.
    m_writer->wait();
    std::lock_guard lock(m_mutex);
    m_state = State::closed;
}

void StoreOwner::runWriter()
{
    std::optional<Database> database;
    std::exception_ptr openError;
    try {
        database.emplace(m_opener());
    } catch (...) {
        openError = std::current_exception();
    }
    std::deque<std::unique_ptr<Job>> unopened;
    {
        std::lock_guard lock(m_mutex);
        m_openDone = true;
        if (database) {
            m_database = database;
            if (m_state == State::opening)
                m_state = State::open;
        } else {
            m_openError = openError;
            if (m_state == State::opening)
                m_state = State::failed;
            unopened = std::move(m_writes);
            for (auto& job : m_reads)
                unopened.push_back(std::move(job));
            m_writes.clear();
            m_reads.clear();
        }
    }
    m_readerWake.notify_all();
    for (auto& job : unopened)
        job->fail(openError);

    while (database) {
        std::vector<std::unique_ptr<Job>> drain;
        {
            std::unique_lock lock(m_mutex);
            m_writerWake.wait(lock, [&] { return !m_writes.empty() || m_state == State::closing; });
            if (m_writes.empty())
                break;
            // Writes and exclusive jobs keep the order they were handed in: a drain stops
            // before an exclusive job, which runs alone.
            const bool exclusive = m_writes.front()->kind() == Job::Kind::exclusive;
            do {
                drain.push_back(std::move(m_writes.front()));
                m_writes.pop_front();
            } while (!exclusive && !m_writes.empty() && m_writes.front()->kind() == Job::Kind::write
                     && drain.size() < kDrainLimit);
        }
        runDrain(*database, drain);
    }

    for (QThread* reader : m_readers)
        reader->wait();
    // The last connection closes here, on the store's own thread and outside the lock: a
    // clean close folds the write-ahead log back into the file and removes it.
    std::optional<Database> last;
    {
        std::lock_guard lock(m_mutex);
        last.swap(m_database);
    }
    database.reset();
    last.reset();
}

void StoreOwner::runDrain(const Database& database, std::vector<std::unique_ptr<Job>>& drain)
{
    if (drain.front()->kind() == Job::Kind::exclusive) {
        try {
            drain.front()->runExclusive(database);
        } catch (...) {
            drain.front()->fail(std::current_exception());
            return;
        }
        drain.front()->deliver();
        return;
    }

    std::vector<std::exception_ptr> errors(drain.size());
    // Jobs to run again in a later drain: SQLite dropped the transaction they ran in.
    std::vector<std::unique_ptr<Job>> again;
    try {
        WriteTransaction tx = database.beginWrite();
        for (size_t i = 0; i < drain.size(); ++i) {
            tx.execute(u"SAVEPOINT job");
            try {
                drain[i]->runWrite(tx);
                tx.execute(u"RELEASE job");
                continue;
            } catch (...) {
                errors[i] = std::current_exception();
            }
            if (tx.isActive()) {
                tx.execute(u"ROLLBACK TO job");
                tx.execute(u"RELEASE job");
                continue;
            }
            // The failure took the whole transaction with it: the failing job keeps its
            // error, every other job of the drain runs again in the next one.
            std::unique_ptr<Job> failing = std::move(drain[i]);
            const std::exception_ptr error = errors[i];
            for (auto& job : drain) {
                if (job)
                    again.push_back(std::move(job));
            }
            drain.clear();
            drain.push_back(std::move(failing));
            errors.assign(1, error);
            break;
        }
        if (again.empty())
            tx.commit();
    } catch (...) {
        // Beginning, a savepoint or the commit failed: no job of the drain is stored.
        const std::exception_ptr failure = std::current_exception();
        for (auto& error : errors) {
            if (!error)
                error = failure;
        }
    }
    if (!again.empty()) {
        std::lock_guard lock(m_mutex);
        for (auto it = again.rbegin(); it != again.rend(); ++it)
            m_writes.push_front(std::move(*it));
    }
    for (size_t i = 0; i < drain.size(); ++i) {
        if (errors[i])
            drain[i]->fail(errors[i]);
        else
            drain[i]->deliver();
    }
}

void StoreOwner::runReader()
{
    for (;;) {
        std::unique_ptr<Job> job;
        std::optional<Database> database;
        std::exception_ptr openError;
        {
            std::unique_lock lock(m_mutex);
            m_readerWake.wait(lock, [&] { return m_openDone && (!m_reads.empty() || m_state != State::open); });
            if (m_reads.empty())
                return;
            job = std::move(m_reads.front());
            m_reads.pop_front();
            database = m_database;
            openError = m_openError;
        }
        if (!database) {
            job->fail(openError ? openError : closedError(job->kind()));
            continue;
        }
        try {
            job->runRead(*database);
        } catch (...) {
            job->fail(std::current_exception());
            continue;
        }
        job->deliver();
    }
}

} // namespace quillmar::database
