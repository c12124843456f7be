#include "QuillmarCore/Database/StoreOwner.h"

#include "QuillmarCore/Database/DatabaseConnection.h"

#include <QCoreApplication>
#include <QEvent>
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

// The coroutines of one batch, resumed on the thread that awaits them.
class ResumeEvent final : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    explicit ResumeEvent(std::vector<std::coroutine_handle<>> handles) : QEvent(type()), handles(std::move(handles)) {}
    std::vector<std::coroutine_handle<>> handles;
};

// Lives on the waiting thread. The handles of every batch go through one queue, taken one
// at a time: a resumed caller that runs a nested event loop still sees the rest of its batch
// resumed, by the one extra event posted while a batch is being resumed.
class ResumeReceiver final : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() != ResumeEvent::type())
            return QObject::event(event);
        auto& handles = static_cast<ResumeEvent*>(event)->handles;
        if (handles.empty())
            m_continuePosted = false;
        m_queue.insert(m_queue.end(), handles.begin(), handles.end());
        while (!m_queue.empty()) {
            const std::coroutine_handle<> next = m_queue.front();
            m_queue.pop_front();
            if (!m_queue.empty() && !m_continuePosted) {
                m_continuePosted = true;
                QCoreApplication::postEvent(this, new ResumeEvent({}));
            }
            next.resume();
        }
        return true;
    }

private:
    std::deque<std::coroutine_handle<>> m_queue;
    bool m_continuePosted = false;
};

} // namespace

class StoreOwner::Resumer {
public:
    Resumer() : m_receiver(new ResumeReceiver) {}
    void post(std::vector<std::coroutine_handle<>> handles)
    {
        std::lock_guard lock(m_mutex);
        // A thread that has ended resumes nothing, as any waiting on an event of a thread that
        // is gone.
        if (m_receiver)
            QCoreApplication::postEvent(m_receiver, new ResumeEvent(std::move(handles)));
    }
    // At the end of its thread.
    void retire()
    {
        std::lock_guard lock(m_mutex);
        delete m_receiver;
        m_receiver = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_receiver;
};

class StoreOwner::CheckpointJob final : public Job {
public:
    explicit CheckpointJob(StoreOwner& owner) : Job(Kind::read), m_owner(owner) {}
    void runRead(const Database& database) override { database.checkpoint(); }
    void deliver(Wakes&) override { m_owner.checkpointEnded(nullptr); }
    void fail(std::exception_ptr error, Wakes&) override { m_owner.checkpointEnded(error); }
    using Job::fail;

private:
    StoreOwner& m_owner;
};

bool StoreOwner::checkpointDue(const Database& database)
{
    const int frames = database.logFrames();
    // Fewer frames than before: the log started over.
    if (frames < m_checkpointedFrames)
        m_checkpointedFrames = 0;
    return frames >= Database::kCheckpointFrames && frames > m_checkpointedFrames;
}

void StoreOwner::queueCheckpoint(const Database& database, bool idle)
{
    if (!checkpointDue(database))
        return;
    const int frames = database.logFrames();
    if (!idle && frames < m_checkpointedFrames + kCheckpointBusyFrames)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_checkpointQueued || m_state != State::open)
            return;
        m_checkpointQueued = true;
        m_reads.push_back(std::make_unique<CheckpointJob>(*this));
        startReaderIfNeeded();
    }
    m_checkpointedFrames = frames;
    m_readerWake.notify_one();
}

void StoreOwner::checkpointEnded(const std::exception_ptr& error)
{
    bool open = false;
    {
        std::lock_guard lock(m_mutex);
        m_checkpointQueued = false;
        open = m_state == State::open;
    }
    // Refused by the closing, which folds the log back itself; otherwise a later one tries
    // again.
    if (!error || !open)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        qCWarning(lcDatabase).noquote() << "store: a checkpoint of" << m_name << "failed:" << failure.what();
    } catch (...) {
        qCWarning(lcDatabase).noquote() << "store: a checkpoint of" << m_name << "failed";
    }
}

std::shared_ptr<StoreOwner::Resumer> StoreOwner::currentResumer()
{
    // Retired when its thread ends.
    struct ThreadResumer {
        std::shared_ptr<Resumer> resumer;
        ~ThreadResumer()
        {
            if (resumer)
                resumer->retire();
        }
    };
    thread_local ThreadResumer current;
    if (!current.resumer)
        current.resumer = std::make_shared<Resumer>();
    return current.resumer;
}

void StoreOwner::Wakes::complete(Completion& completion)
{
    if (completion.state.exchange(Completion::done, std::memory_order_acq_rel) == Completion::awaiting)
        m_waiting.emplace_back(std::move(completion.resumer), completion.handle);
}

void StoreOwner::Wakes::post()
{
    // One event per waiting thread, its coroutines in the order they completed.
    while (!m_waiting.empty()) {
        const std::shared_ptr<Resumer> resumer = m_waiting.front().first;
        std::vector<std::coroutine_handle<>> handles;
        auto rest = m_waiting.begin();
        for (auto& [target, handle] : m_waiting) {
            if (target == resumer)
                handles.push_back(handle);
            else
                *rest++ = std::pair(target, handle);
        }
        m_waiting.erase(rest, m_waiting.end());
        resumer->post(std::move(handles));
    }
}

StoreOwner::StoreOwner(const QString& name, Opener opener, int readerThreads)
    : m_name(name), m_opener(std::move(opener))
{
    m_readerLimit = std::max(1, readerThreads);
    m_writer = QThread::create([this] { guarded(m_name, [this] { runWriter(); }); });
    m_writer->setObjectName(name);
    m_writer->start();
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
                startReaderIfNeeded();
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
    std::deque<std::unique_ptr<Job>> refused;
    {
        std::lock_guard lock(m_mutex);
        if (current == m_writer || std::find(m_readers.begin(), m_readers.end(), current) != m_readers.end())
            throw std::logic_error("a store cannot be closed from one of its own jobs");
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
    if (database)
        database->takeOverCheckpoints();

    while (database) {
        std::vector<std::unique_ptr<Job>> drain;
        // Whether the writer waited `kCheckpointIdle` in vain with a checkpoint due.
        bool idle = false;
        {
            std::unique_lock lock(m_mutex);
            const auto ready = [&] { return !m_writes.empty() || m_state == State::closing; };
            if (checkpointDue(*database))
                idle = !m_writerWake.wait_for(lock, kCheckpointIdle, ready);
            else
                m_writerWake.wait(lock, ready);
            if (idle) {
                lock.unlock();
                queueCheckpoint(*database, true);
                continue;
            }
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
        queueCheckpoint(*database, false);
    }

    // No reader starts once the store closes: the ones started so far are all there are.
    std::vector<QThread*> readers;
    {
        std::lock_guard lock(m_mutex);
        readers = m_readers;
    }
    for (QThread* reader : readers)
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

bool StoreOwner::takeQueuedWrites(std::vector<std::unique_ptr<Job>>& drain)
{
    std::lock_guard lock(m_mutex);
    const size_t before = drain.size();
    while (!m_writes.empty() && m_writes.front()->kind() == Job::Kind::write && drain.size() < kDrainLimit) {
        drain.push_back(std::move(m_writes.front()));
        m_writes.pop_front();
    }
    return drain.size() > before;
}

void StoreOwner::runDrain(const Database& database, std::vector<std::unique_ptr<Job>>& drain)
{
    Wakes wakes;
    if (drain.front()->kind() == Job::Kind::exclusive) {
        try {
            drain.front()->runExclusive(database);
        } catch (...) {
            drain.front()->fail(std::current_exception(), wakes);
            return;
        }
        drain.front()->deliver(wakes);
        return;
    }

    std::vector<std::exception_ptr> errors;
    // Jobs to run again in a later drain: SQLite dropped the transaction they ran in.
    std::vector<std::unique_ptr<Job>> again;
    try {
        WriteTransaction tx = database.beginWrite();
        size_t next = 0;
        // The writes queued while the drain ran join it before the commit.
        while (again.empty() && (next < drain.size() || takeQueuedWrites(drain))) {
            errors.resize(drain.size());
            for (size_t i = next; i < drain.size(); ++i) {
                next = i + 1;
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
        }
        if (again.empty())
            tx.commit();
    } catch (...) {
        // Beginning, a savepoint or the commit failed: no job of the drain is stored.
        const std::exception_ptr failure = std::current_exception();
        errors.resize(drain.size());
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
            drain[i]->fail(errors[i], wakes);
        else
            drain[i]->deliver(wakes);
    }
}

void StoreOwner::startReaderIfNeeded()
{
    // Every reader started so far is busy, or about to take a job queued before this one.
    const size_t idle = m_readers.size() - m_busyReaders;
    if (m_reads.size() <= idle || m_readers.size() >= static_cast<size_t>(m_readerLimit))
        return;
    QThread* reader = QThread::create([this] { guarded(m_name, [this] { runReader(); }); });
    reader->setObjectName(m_name + u" reader");
    m_readers.push_back(reader);
    reader->start();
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
            ++m_busyReaders;
            database = m_database;
            openError = m_openError;
        }
        std::exception_ptr failure;
        if (!database) {
            failure = openError ? openError : closedError(job->kind());
        } else {
            try {
                job->runRead(*database);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Free again before its caller hears: a read the caller hands in next finds this
        // reader rather than starting another.
        {
            std::lock_guard lock(m_mutex);
            --m_busyReaders;
        }
        Wakes wakes;
        if (failure)
            job->fail(failure, wakes);
        else
            job->deliver(wakes);
    }
}

} // namespace quillmar::database
