#pragma once
// The one thread model of the stores: a store's database belongs to one owner object that
// runs it on threads of its own, never on the caller's thread or the global thread pool.
//
// The owner opens the database on its named writer thread and keeps it there. Callers hand
// it jobs and `co_await` their results; results and errors come back to the awaiting
// coroutine on its own thread. Write jobs wait in one queue; the writer thread takes every
// write queued so far (a drain) and runs them in one transaction, each job inside its own
// savepoint: a job that throws rolls back only itself and its caller gets its error, the
// rest of the drain commits. Before committing, the writer takes into the same transaction
// the writes queued while it ran the drain, so the busier the store the fewer its commits.
// A result is delivered only once its drain has committed; a failed commit fails every job
// of the drain that had succeeded. The callers of one drain that wait on one thread are
// woken together, by one event on that thread, in the order their jobs were handed in. Read jobs run on reader
// threads of the owner, each in one read transaction on a write-ahead-log reader, beside
// the writer; a reader starts with the first read that finds no reader free. The owner takes over the log's checkpoints, so that no commit waits for the
// file's own sync: once the log holds `Database::kCheckpointFrames` frames that no checkpoint
// has seen, a passive checkpoint runs on a reader thread when the writer has been idle for
// `kCheckpointIdle` (so that it does not slow the commits beside it, and the next commit
// starts the log over from its beginning), or while the writer goes on when the log has
// grown by `kCheckpointBusyFrames` since the last one without a pause (see
// `Database::takeOverCheckpoints` for the bound on the log). Savepoints journal the pages a
// job changes: a store puts
// "PRAGMA temp_store = MEMORY" in its configuration so that journal stays in memory.
//
// Closing finishes or refuses every job still queued, as the caller chooses, and refuses
// every job handed in afterwards; nothing is dropped without its caller hearing of it. The
// owner then closes the database on its writer thread, so a clean shutdown folds the log
// back into the file. Its state is guarded by one mutex; it may be called from any thread.

#include "QuillmarCore/Database/Database.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

class QThread;

namespace quillmar::database {

class StoreOwner {
public:
    // What closing does with the jobs still waiting in the queues.
    enum class QueuedJobs { finish, refuse };

    using Opener = std::function<Database()>;

    // Starts the writer thread named after `name` and opens the database there with `opener`
    // (which may run migrations); up to `readerThreads` readers start as reads come in. Jobs handed in before the opening ends wait for it; when
    // it fails, each of them, and every later one, fails with its error.
    StoreOwner(const QString& name, Opener opener, int readerThreads = 2);
    // Closes, finishing the queued jobs.
    ~StoreOwner();
    StoreOwner(const StoreOwner&) = delete;
    StoreOwner& operator=(const StoreOwner&) = delete;

    // `body(WriteTransaction&)` inside the next drain, in its own savepoint.
    template <typename Body>
    QCoro::Task<std::invoke_result_t<Body&, WriteTransaction&>> write(Body body)
    {
        using Result = std::invoke_result_t<Body&, WriteTransaction&>;
        static_assert(!holdsStatement<Result>, "a statement cannot outlive its transaction");
        auto job = std::make_unique<TypedJob<Result, WriteCall<Body>>>(Job::Kind::write, WriteCall<Body>{std::move(body)});
        std::shared_ptr<Outcome<Result>> outcome = job->outcome();
        submit(std::move(job));
        return awaitResult(std::move(outcome));
    }

    // `body(ReadTransaction&)` in one read transaction on a reader thread.
    template <typename Body>
    QCoro::Task<std::invoke_result_t<Body&, ReadTransaction&>> read(Body body)
    {
        using Result = std::invoke_result_t<Body&, ReadTransaction&>;
        static_assert(!holdsStatement<Result>, "a statement cannot outlive its transaction");
        auto job = std::make_unique<TypedJob<Result, ReadCall<Body>>>(Job::Kind::read, ReadCall<Body>{std::move(body)});
        std::shared_ptr<Outcome<Result>> outcome = job->outcome();
        submit(std::move(job));
        return awaitResult(std::move(outcome));
    }

    // `body(const Database&)` on the writer thread between two drains, in the order of the
    // write queue: for work that runs outside any transaction (a vacuum).
    template <typename Body>
    QCoro::Task<std::invoke_result_t<Body&, const Database&>> exclusive(Body body)
    {
        using Result = std::invoke_result_t<Body&, const Database&>;
        static_assert(!holdsStatement<Result>, "a statement cannot outlive its transaction");
        auto job = std::make_unique<TypedJob<Result, ExclusiveCall<Body>>>(Job::Kind::exclusive,
                                                                          ExclusiveCall<Body>{std::move(body)});
        std::shared_ptr<Outcome<Result>> outcome = job->outcome();
        submit(std::move(job));
        return awaitResult(std::move(outcome));
    }

    // Finishes or refuses the queued jobs, refuses later ones, closes the database and
    // ends the threads; blocks until then. Meant for shutdown; a second call does nothing.
    void close(QueuedJobs queued = QueuedJobs::finish);

    [[nodiscard]] const QString& name() const { return m_name; }
    // The most jobs one drain takes.
    static constexpr size_t kDrainLimit = 4096;
    // When the log's checkpoints run beside the writer (see the class comment).
    static constexpr std::chrono::milliseconds kCheckpointIdle{10};
    static constexpr int kCheckpointBusyFrames = 4 * Database::kCheckpointFrames;

private:
    // The threads that wait on results, each woken by one event for all the results of a
    // drain meant for it; defined in the source.
    class Resumer;
    // The checkpoint of the log on a reader thread; defined in the source.
    class CheckpointJob;

    // Where a job's result meets the coroutine that awaits it: whichever of the two comes
    // second (the result, or the caller suspending) arranges the caller's resumption.
    struct Completion {
        enum : int { pending, awaiting, done };
        std::atomic<int> state{pending};
        std::coroutine_handle<> handle;
        std::shared_ptr<Resumer> resumer;
    };

    // The coroutines to resume once a drain's results are all set, gathered so that each
    // waiting thread gets one event.
    class Wakes {
    public:
        Wakes() = default;
        Wakes(const Wakes&) = delete;
        Wakes& operator=(const Wakes&) = delete;
        // Posts what is left.
        ~Wakes() { post(); }
        // Marks `completion` done; the caller that already waits on it is resumed by `post`.
        void complete(Completion& completion);
        void post();

    private:
        std::vector<std::pair<std::shared_ptr<Resumer>, std::coroutine_handle<>>> m_waiting;
    };

    template <typename Result>
    struct Outcome : Completion {
        std::conditional_t<std::is_void_v<Result>, std::monostate, std::optional<Result>> value;
        std::exception_ptr error;
    };

    // The resumer of the calling thread.
    static std::shared_ptr<Resumer> currentResumer();

    template <typename Result>
    struct OutcomeAwaiter {
        std::shared_ptr<Outcome<Result>> outcome;

        bool await_ready() const noexcept { return outcome->state.load(std::memory_order_acquire) == Completion::done; }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            outcome->handle = handle;
            outcome->resumer = currentResumer();
            int expected = Completion::pending;
            // Not suspended when the result came in meanwhile.
            return outcome->state.compare_exchange_strong(expected, Completion::awaiting, std::memory_order_acq_rel,
                                                          std::memory_order_acquire);
        }
        Result await_resume()
        {
            if (outcome->error)
                std::rethrow_exception(outcome->error);
            if constexpr (!std::is_void_v<Result>)
                return std::move(*outcome->value);
        }
    };

    class Job {
    public:
        enum class Kind { write, read, exclusive };
        explicit Job(Kind kind) : m_kind(kind) {}
        virtual ~Job() = default;
        [[nodiscard]] Kind kind() const { return m_kind; }
        // Each runs the body and keeps its result for `deliver`; throws what the body throws.
        virtual void runWrite(WriteTransaction&) {}
        virtual void runRead(const Database&) {}
        virtual void runExclusive(const Database&) {}
        virtual void deliver(Wakes& wakes) = 0;
        virtual void fail(std::exception_ptr error, Wakes& wakes) = 0;
        void fail(std::exception_ptr error)
        {
            Wakes wakes;
            fail(std::move(error), wakes);
        }

    private:
        Kind m_kind;
    };

    template <typename Body>
    struct WriteCall {
        Body body;
        decltype(auto) operator()(WriteTransaction& tx) { return body(tx); }
    };
    template <typename Body>
    struct ReadCall {
        Body body;
        decltype(auto) operator()(const Database& database) { return database.read(body); }
    };
    template <typename Call>
    struct ReadCallOfHelper {
        using type = void;
    };
    template <typename Body>
    struct ReadCallOfHelper<ReadCall<Body>> {
        using type = ReadCall<Body>;
    };
    template <typename Call>
    using ReadCallOf = typename ReadCallOfHelper<Call>::type;

    template <typename Body>
    struct ExclusiveCall {
        Body body;
        decltype(auto) operator()(const Database& database) { return body(database); }
    };

    template <typename Result, typename Call>
    class TypedJob final : public Job {
    public:
        TypedJob(Kind kind, Call call) : Job(kind), m_call(std::move(call)) {}
        [[nodiscard]] std::shared_ptr<Outcome<Result>> outcome() const { return m_outcome; }

        void runWrite(WriteTransaction& tx) override
        {
            if constexpr (std::is_invocable_v<Call&, WriteTransaction&>)
                keep([&] { return m_call(tx); });
        }
        void runRead(const Database& database) override
        {
            if constexpr (std::is_same_v<Call, ReadCallOf<Call>>)
                keep([&] { return m_call(database); });
        }
        void runExclusive(const Database& database) override
        {
            if constexpr (!std::is_same_v<Call, ReadCallOf<Call>> && std::is_invocable_v<Call&, const Database&>)
                keep([&] { return m_call(database); });
        }
        void deliver(Wakes& wakes) override { wakes.complete(*m_outcome); }
        void fail(std::exception_ptr error, Wakes& wakes) override
        {
            m_outcome->error = std::move(error);
            wakes.complete(*m_outcome);
        }
        using Job::fail;

    private:
        template <typename Run>
        void keep(Run&& run)
        {
            if constexpr (std::is_void_v<Result>)
                run();
            else
                m_outcome->value.emplace(run());
        }

        Call m_call;
        // The result is read only once the job is marked done, and only when no error came.
        std::shared_ptr<Outcome<Result>> m_outcome = std::make_shared<Outcome<Result>>();
    };

    template <typename Result>
    static QCoro::Task<Result> awaitResult(std::shared_ptr<Outcome<Result>> outcome)
    {
        OutcomeAwaiter<Result> awaiter{std::move(outcome)};
        if constexpr (std::is_void_v<Result>)
            co_await awaiter;
        else
            co_return co_await awaiter;
    }

    enum class State { opening, open, failed, closing, closed };

    void submit(std::unique_ptr<Job> job);
    // With the lock held, after a read was queued.
    void startReaderIfNeeded();
    void runWriter();
    void runReader();
    void runDrain(const Database& database, std::vector<std::unique_ptr<Job>>& drain);
    // Moves the writes at the front of the queue into `drain`, up to the limit; false when
    // none was there.
    bool takeQueuedWrites(std::vector<std::unique_ptr<Job>>& drain);
    // Whether the log holds frames past the threshold that no checkpoint was queued for.
    [[nodiscard]] bool checkpointDue(const Database& database);
    // After a commit, or once the writer was idle: a checkpoint queued for the readers as
    // the class comment says, unless one is queued or running.
    void queueCheckpoint(const Database& database, bool idle);
    void checkpointEnded(const std::exception_ptr& error);
    [[nodiscard]] std::exception_ptr closedError(Job::Kind kind) const;

    QString m_name;
    Opener m_opener;

    std::mutex m_mutex;
    std::condition_variable m_writerWake;
    std::condition_variable m_readerWake;
    State m_state = State::opening;
    bool m_openDone = false;
    QueuedJobs m_closeMode = QueuedJobs::finish;
    std::exception_ptr m_openError;
    std::deque<std::unique_ptr<Job>> m_writes;
    std::deque<std::unique_ptr<Job>> m_reads;
    bool m_checkpointQueued = false;
    // The log's frames when the latest checkpoint was queued; the writer's alone.
    int m_checkpointedFrames = 0;
    std::optional<Database> m_database;

    QThread* m_writer = nullptr;
    // Started one at a time, when a read finds every reader started so far busy, up to
    // `m_readerLimit`: a store nobody reads runs its writer alone.
    std::vector<QThread*> m_readers;
    int m_readerLimit = 1;
    size_t m_busyReaders = 0;
};

} // namespace quillmar::database
