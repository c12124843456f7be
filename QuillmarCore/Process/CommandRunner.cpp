/*
 * Runs an outside program as a child process, reads its output pipes from the event loop and hands
 * the result to a waiting coroutine. CommandRunner only forwards to a stored function; for a live
 * runner that is runChild, whose frame owns one ChildRun until the run is done. Time-out and
 * cancellation both begin the staged stop and then wait for the child's exit. Apart from the relay
 * for cancellations, a run's state has no lock and belongs to the thread that started it.
 */
#include "QuillmarCore/Process/CommandRunner.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Process/ProcessGroup.h"

#include <QDir>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cmath>
#include <coroutine>
#include <fcntl.h>
#include <unistd.h>

namespace quillmar::process {

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;

// Resets the variable to -1 so that a second close does nothing; a stale number could by then name
// another descriptor.
void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// One pipe from the child to the runner. Both ends close on exec; the child gets its own
// copy of the write end as a standard descriptor. The write end is kept above the standard
// descriptors so that setting those in the child cannot overwrite it first.
struct Pipe {
    int read = -1;
    int write = -1;

    // On success the caller owns both ends, as the struct has no destructor; on failure both are
    // closed.
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        // With standard descriptors closed in the application, the write end may come back as 2;
        // the copy then gets the lowest free number from 3 up. A failed copy leaves -1, caught
        // below.
        if (write <= STDERR_FILENO) {
            const int moved = ::fcntl(write, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(write);
            write = moved;
        }
        // Only the read end becomes non-blocking, so readFrom can empty the pipe without stalling
        // the event loop.
        const int flags = ::fcntl(read, F_GETFL);
        if (write < 0 || flags < 0 || ::fcntl(read, F_SETFL, flags | O_NONBLOCK) != 0) {
            closeDescriptor(read);
            closeDescriptor(write);
            return false;
        }
        return true;
    }
};

// Passes a cancellation, which may come from any thread, to the run on its own thread. The
// run detaches itself before it goes away, so a late cancellation posts nothing.
class CancelRelay {
public:
    void attach(QObject* run, std::function<void()> onCancel)
    {
        const QMutexLocker lock(&m_mutex);
        m_run = run;
        m_onCancel = std::move(onCancel);
    }

    void detach()
    {
        const QMutexLocker lock(&m_mutex);
        m_run = nullptr;
    }

    // Queueing under the mutex keeps detach from returning, and so the run from being destroyed,
    // during the call. Qt drops events still queued for a destroyed run.
    void post()
    {
        const QMutexLocker lock(&m_mutex);
        if (m_run)
            QMetaObject::invokeMethod(m_run, m_onCancel, Qt::QueuedConnection);
    }

private:
    QMutex m_mutex;
    QObject* m_run = nullptr;
    std::function<void()> m_onCancel;
};

// One run of one child: the process, its two output pipes, the time-out and the staged stop.
// Lives on the thread that started it and ends only once the child has ended.
class ChildRun : public QObject {
public:
    enum class Outcome { running, spawnFailed, exited, cancelled };

    ChildRun(const CommandRunnerSettings& settings, async::CancellationToken cancellation)
        : m_settings(settings), m_stop(m_process, settings.killGrace), m_relay(std::make_shared<CancelRelay>())
    {
        m_timeout.setSingleShot(true);
        m_drain.setSingleShot(true);
        // The time-out only begins the stop; the outcome becomes exited, so the caller still gets
        // a result.
        m_timeout.callOnTimeout(this, [this] { m_stop.begin(); });
        m_drain.callOnTimeout(this, [this] { finish(); });
        m_relay->attach(this, [this] { cancel(); });
        const std::weak_ptr<CancelRelay> relay = m_relay;
        m_cancelRegistration = cancellation.onCancelled([relay] {
            if (const auto alive = relay.lock())
                alive->post();
        });
    }

    ~ChildRun() override
    {
        m_cancelRegistration.reset();
        m_relay->detach();
        closeStream(m_out);
        closeStream(m_err);
        closeDescriptor(m_outWrite);
        closeDescriptor(m_errWrite);
    }

    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    void start(const QString& executable, const QStringList& arguments, double timeout,
               const CommandOptions& options)
    {
        Pipe out;
        Pipe err;
        if (!out.open() || !err.open()) {
            closeDescriptor(out.read);
            closeDescriptor(out.write);
            fail();
            return;
        }
        m_out.fd = out.read;
        m_err.fd = err.read;
        m_outWrite = out.write;
        m_errWrite = err.write;

        m_process.setProgram(executable);
        m_process.setArguments(arguments);
        // The child's own descriptors 1 and 2 are set by the modifier below; its standard
        // input is the given bytes or the null device, never the application's.
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // A given descriptor wins over given bytes; the null device set here is then replaced in
        // the child by the modifier.
        const bool writesInput = options.standardInput && options.standardInputDescriptor < 0;
        if (!writesInput)
            m_process.setStandardInputFile(QProcess::nullDevice());
        // If nothing changes, QProcess passes on the application's environment. With inheritance
        // off even an empty one must be set, or the child would inherit after all.
        if (!options.environment.isEmpty() || !options.inheritsEnvironment) {
            QProcessEnvironment environment = options.inheritsEnvironment ? QProcessEnvironment::systemEnvironment()
                                                                          : QProcessEnvironment();
            for (auto entry = options.environment.cbegin(); entry != options.environment.cend(); ++entry)
                environment.insert(entry.key(), entry.value());
            m_process.setProcessEnvironment(environment);
        }
        if (!options.workingFolder.isEmpty())
            m_process.setWorkingDirectory(options.workingFolder);
        const int outWrite = m_outWrite;
        const int errWrite = m_errWrite;
        const int inputFile = options.standardInputDescriptor;
        // Runs in the child between fork and exec, where only async-signal-safe calls are allowed,
        // so it captures plain integers. dup2 clears close-on-exec on the output copies, which
        // therefore survive exec. If the input cannot be set, the child ends with 127 instead of
        // reading the null device.
        m_process.setChildProcessModifier([outWrite, errWrite, inputFile] {
            becomeGroupLeader();
            if (inputFile >= 0 && ::dup2(inputFile, STDIN_FILENO) < 0)
                ::_exit(127);
            ::dup2(outWrite, STDOUT_FILENO);
            ::dup2(errWrite, STDERR_FILENO);
        });

        // Connected before start, which may report failure from inside the call. Other errors do
        // not end the run here: after a crash, finished still arrives.
        QObject::connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail();
        });
        QObject::connect(&m_process, &QProcess::finished, this,
                         [this](int code, QProcess::ExitStatus) { exited(code); });

        m_process.start(writesInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        if (writesInput && m_outcome == Outcome::running) {
            // Written from the event loop as the child reads; closed once all of it is out.
            m_process.write(*options.standardInput);
            m_process.closeWriteChannel();
        }
        // The child holds its own copies now; ours would keep the pipes from ever ending.
        closeDescriptor(m_outWrite);
        closeDescriptor(m_errWrite);
        if (m_outcome != Outcome::running)
            return;

        watch(m_out);
        watch(m_err);
        if (m_cancelRequested) {
            m_stop.begin();
        } else if (const auto delay = timeoutDelay(timeout)) {
            m_timeout.start(*delay);
        }
    }

    [[nodiscard]] bool isDone() const { return m_done; }
    [[nodiscard]] Outcome outcome() const { return m_outcome; }

    // Decodes all kept bytes together, so a character split between two reads comes out whole.
    [[nodiscard]] CommandResult result() const
    {
        CommandResult result;
        result.stdout = QString::fromUtf8(m_out.kept);
        result.stderr = QString::fromUtf8(m_err.kept);
        result.exitCode = m_exitCode;
        result.stdoutTruncated = m_out.truncated;
        result.stderrTruncated = m_err.truncated;
        return result;
    }

    // Resumes `waiter` from the event loop once the run is done.
    void setWaiter(std::coroutine_handle<> waiter) { m_waiter = waiter; }

private:
    struct Stream {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QByteArray kept;
        bool truncated = false;
    };

    // The time-out as a timer interval; none when it is too far away to ever fire.
    static std::optional<std::chrono::milliseconds> timeoutDelay(double seconds)
    {
        // The negated test makes NaN count as zero, like negative values.
        if (!(seconds > 0))
            return std::chrono::milliseconds(0);
        // Rounding up keeps a tiny time-out above zero: 0.0004 s gives 1 ms. 3,000,000 s is
        // 3,000,000,000 ms, beyond INT_MAX, and gets no timer.
        const double ms = std::ceil(seconds * 1000.0);
        if (ms >= double(INT_MAX))
            return std::nullopt;
        return std::chrono::milliseconds(qint64(ms));
    }

    void watch(Stream& stream)
    {
        stream.notifier = new QSocketNotifier(qintptr(stream.fd), QSocketNotifier::Read, this);
        // The captured reference stays valid because both streams are members. Pipes that end
        // before the child exits do not finish the run, as the exit code is still unknown.
        QObject::connect(stream.notifier, &QSocketNotifier::activated, this, [this, &stream] {
            readFrom(stream);
            if (m_exited && atEnd())
                finish();
        });
    }

    // Reads what the pipe holds now; closes it at its end.
    void readFrom(Stream& stream)
    {
        char buffer[kReadChunk];
        while (stream.fd >= 0) {
            const ssize_t count = ::read(stream.fd, buffer, sizeof buffer);
            if (count > 0) {
                // With a limit of 100 and 90 bytes kept, a read of 25 appends 10 and marks the
                // stream truncated. Reading goes on past the limit, or the child would block on a
                // full pipe.
                const qsizetype room = m_settings.outputLimit - stream.kept.size();
                if (count > room)
                    stream.truncated = true;
                if (room > 0)
                    stream.kept.append(buffer, std::min<qsizetype>(room, count));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // Reached at end of file, once no process holds the write end, and on other read
            // errors; fd becomes -1, which ends the loop.
            closeStream(stream);
        }
    }

    static void closeStream(Stream& stream)
    {
        if (stream.notifier) {
            // Disabled before the descriptor closes, so it never watches a reused number. Deletion
            // is deferred because this can run inside the notifier's own signal.
            stream.notifier->setEnabled(false);
            stream.notifier->deleteLater();
            stream.notifier = nullptr;
        }
        closeDescriptor(stream.fd);
    }

    [[nodiscard]] bool atEnd() const { return m_out.fd < 0 && m_err.fd < 0; }

    // If a pipe is still open after the last read, a descendant may hold its write end; the
    // notifiers then keep reading until both end or m_drain fires.
    void exited(int code)
    {
        if (m_exited)
            return;
        m_exited = true;
        // For a child ended by a signal QProcess reports the signal's number.
        m_exitCode = code;
        m_timeout.stop();
        // What the child wrote before it exited is in the pipes already.
        readFrom(m_out);
        readFrom(m_err);
        if (atEnd() || m_cancelRequested)
            finish();
        else
            m_drain.start(m_settings.drainGrace);
    }

    // While the child lives this only begins the stop, and exited completes the run later; during
    // the drain it finishes directly. Cancelling after the time-out has fired still makes the
    // outcome cancelled.
    void cancel()
    {
        if (m_done || m_cancelRequested)
            return;
        m_cancelRequested = true;
        if (m_exited) {
            finish();
            return;
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_timeout.stop();
            m_stop.begin();
        }
    }

    void fail()
    {
        if (m_outcome != Outcome::running)
            return;
        m_outcome = Outcome::spawnFailed;
        complete();
    }

    // The notifiers, the drain timer, the exit and a cancellation all lead here; m_done lets only
    // the first through.
    void finish()
    {
        if (m_done)
            return;
        readFrom(m_out);
        readFrom(m_err);
        closeStream(m_out);
        closeStream(m_err);
        m_drain.stop();
        m_outcome = m_cancelRequested ? Outcome::cancelled : Outcome::exited;
        complete();
    }

    // Without a waiter nothing is queued: the later co_await sees m_done and does not suspend.
    // Resuming can destroy this object, so the lambda does nothing afterwards.
    void complete()
    {
        m_done = true;
        if (!m_waiter)
            return;
        // Resumed from the event loop, never from inside a QProcess or notifier signal.
        QMetaObject::invokeMethod(
            this, [waiter = std::exchange(m_waiter, {})] { waiter.resume(); }, Qt::QueuedConnection);
    }

    CommandRunnerSettings m_settings;
    QProcess m_process;
    // Refers to m_process, so it must be declared after it to be destroyed first.
    StagedStop m_stop;
    QTimer m_timeout;
    QTimer m_drain;
    Stream m_out;
    Stream m_err;
    int m_outWrite = -1;
    int m_errWrite = -1;
    int m_exitCode = 0;
    bool m_exited = false;
    bool m_cancelRequested = false;
    bool m_done = false;
    Outcome m_outcome = Outcome::running;
    std::coroutine_handle<> m_waiter;
    std::shared_ptr<CancelRelay> m_relay;
    async::CancellationRegistration m_cancelRegistration;
};

// Completion arrives through the same thread's event loop, so it cannot slip in between
// await_ready and setWaiter.
struct Finished {
    ChildRun& run;
    [[nodiscard]] bool await_ready() const noexcept { return run.isDone(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { run.setWaiter(waiter); }
    void await_resume() const noexcept {}
};

// Parameters are taken by value so that they live in the coroutine frame across the suspension.
QCoro::Task<CommandResult> runChild(CommandRunnerSettings settings, QString executable, QStringList arguments,
                                    double timeout, CommandOptions options, async::CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        throw async::AsyncError::cancelled();
    // Only absolute paths run: a bare name is never looked up.
    if (executable.isEmpty() || !QDir::isAbsolutePath(executable))
        throw CommandRunnerError::spawnFailed();

    ChildRun run(settings, cancellation);
    run.start(executable, arguments, timeout, options);
    co_await Finished{run};

    switch (run.outcome()) {
    case ChildRun::Outcome::spawnFailed:
        throw CommandRunnerError::spawnFailed();
    case ChildRun::Outcome::cancelled:
        throw async::AsyncError::cancelled();
    // Not possible after the wait, since the outcome changes before complete is called; listed to
    // cover the whole enum.
    case ChildRun::Outcome::running:
    case ChildRun::Outcome::exited:
        break;
    }
    co_return run.result();
}

} // namespace

// Wraps the function in the form that takes options, so both kinds share one call path.
CommandRunner::CommandRunner(RunFunction run)
    : m_run(std::make_shared<const OptionsRunFunction>(
          [run = std::move(run)](QString executable, QStringList arguments, double timeout, CommandOptions,
                                 async::CancellationToken cancellation) {
              return run(std::move(executable), std::move(arguments), timeout, std::move(cancellation));
          }))
{
}

CommandRunner::CommandRunner(OptionsRunFunction run) : m_run(std::make_shared<const OptionsRunFunction>(std::move(run)))
{
}

QCoro::Task<CommandResult> CommandRunner::run(QString executable, QStringList arguments, double timeout,
                                              async::CancellationToken cancellation) const
{
    return (*m_run)(std::move(executable), std::move(arguments), timeout, {}, std::move(cancellation));
}

QCoro::Task<CommandResult> CommandRunner::run(QString executable, QStringList arguments, double timeout,
                                              CommandOptions options, async::CancellationToken cancellation) const
{
    return (*m_run)(std::move(executable), std::move(arguments), timeout, std::move(options),
                    std::move(cancellation));
}

const CommandRunner& CommandRunner::live()
{
    // Initialised once, even when several threads make the first call together.
    static const CommandRunner runner = live(CommandRunnerSettings{});
    return runner;
}

CommandRunner CommandRunner::live(CommandRunnerSettings settings)
{
    // Each run gets its own copy of the settings.
    return CommandRunner(OptionsRunFunction([settings](QString executable, QStringList arguments, double timeout,
                                                       CommandOptions options,
                                                       async::CancellationToken cancellation) {
        return runChild(settings, std::move(executable), std::move(arguments), timeout, std::move(options),
                        std::move(cancellation));
    }));
}

} // namespace quillmar::process
