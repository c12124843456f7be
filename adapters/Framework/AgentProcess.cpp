/*
 * Spawns one child in a process group of its own and looks after it with detached threads: a
 * reader hands on its output, a watcher reports its exit and reaps it, and a job with input gets a
 * writer. The threads that need the state share it through a shared_ptr, so it can outlive the
 * AgentProcess. The start methods differ in pipes and reader but use the same watcher. One
 * condition variable orders the end: output drained, exit recorded and reported, kill signal sent
 * if stopping, child reaped. Where both mutexes are needed, `writeMutex` is taken first.
 */
#include "adapters/Framework/AgentProcess.h"

#include "adapters/Framework/AdapterLogging.h"

#include <QDir>
#include <QProcessEnvironment>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillmar::adapters {

class AgentProcess::State {
public:
    explicit State(AgentProcessSettings settings) : settings(settings) {}

    AgentProcessSettings settings;
    std::mutex mutex;
    // Threads wait on this for different conditions: output ended, reading resumed, kill signal
    // sent, child reaped. It is therefore notified with notify_all, since waking a single waiter
    // could wake the wrong one.
    std::condition_variable changed;
    pid_t pid = -1;
    // Closed with both mutexes held, so a `write` in progress keeps a valid descriptor. It stays
    // -1 for a job, whose input goes through a thread of its own.
    int stdinFd = -1;
    // Set after a successful spawn and not cleared again, so one object launches one child; a
    // failed launch leaves it false and may be tried again.
    bool started = false;
    // Set when the exit is recorded, which can be up to `drainGrace` after the child really ended.
    bool exited = false;
    // Once this is set the process id may belong to another process, so `signalLocked` refuses to
    // use it.
    bool reaped = false;
    bool outputEnded = false;
    bool stopping = false;
    // Allows the watcher to reap after a stop; it is set even if there was nothing left to signal.
    bool killSent = false;
    bool readingPaused = false;
    std::optional<AgentExit> exit;
    // Serialises writes and the closing of standard input.
    std::mutex writeMutex;
};

namespace {

// Resetting to -1 makes a second call harmless: the number may by then have been given to another
// open file.
void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The strings a spawn needs, made before it, and the pointer arrays into them.
struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    explicit CStrings(const QStringList& items)
    {
        storage.reserve(items.size());
        for (const auto& item : items)
            storage.push_back(item.toLocal8Bit());
        // The pointers are taken once the storage is complete and are valid while it lives. The
        // closing null is what marks the end of the list for the spawn.
        for (auto& item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
    }
};

// With "A=1" inherited and "A" set to "2" in the launch, the child gets "A=2" once, not both
// entries.
QStringList environmentFor(const AgentLaunch& launch)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = launch.extraEnvironment.cbegin(); it != launch.extraEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment.toStringList();
}

// A pipe whose ends are closed with it, unless taken.
struct Pipe {
    int ends[2] = {-1, -1};

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }

    // Close-on-exec keeps these ends out of other children launched meanwhile. One that inherited
    // a write end would hold the pipe open, and its reader would not see the end.
    bool open() { return ::pipe2(ends, O_CLOEXEC) == 0; }
    void closeEnd(int end) { closeDescriptor(ends[end]); }
    // Hands the descriptor over and leaves -1 behind, so the destructor does not close what a
    // thread now owns.
    int take(int end) { return std::exchange(ends[end], -1); }
};

// The child's standard streams: a descriptor to take, or -1 for the null device.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int error = -1;
};

bool canStart(AgentProcess::State& state, const AgentLaunch& launch)
{
    {
        const std::lock_guard lock(state.mutex);
        if (state.started)
            return false;
    }
    // The child changes folder before the program is executed, so a relative path would be looked
    // up from `workingDirectory`, not from the application's folder.
    return !launch.executable.isEmpty() && QDir::isAbsolutePath(launch.executable);
}

// Spawns the child as the leader of a process group of its own; its id, or -1.
pid_t spawnChild(const AgentLaunch& launch, const ChildStreams& streams)
{
    const QByteArray executable = launch.executable.toLocal8Bit();
    // The program's own path goes first, as argv[0]: "/usr/bin/env" with the argument "which"
    // gives {"/usr/bin/env", "which"}.
    const CStrings arguments(QStringList{launch.executable} + launch.arguments);
    const CStrings environment(environmentFor(launch));
    const QByteArray folder = launch.workingDirectory.toLocal8Bit();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The duplicate made on the target number does not carry close-on-exec, so the child keeps its
    // three standard streams while the pipe's original descriptors close at the exec.
    const auto attach = [&](int fd, int target, int nullMode) {
        if (fd >= 0)
            ::posix_spawn_file_actions_adddup2(&actions, fd, target);
        else
            ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullMode, 0);
    };
    attach(streams.input, STDIN_FILENO, O_RDONLY);
    attach(streams.output, STDOUT_FILENO, O_WRONLY);
    attach(streams.error, STDERR_FILENO, O_WRONLY);
    if (!folder.isEmpty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // A spawned child inherits the calling thread's blocked signals and the application's ignored
    // ones. Clearing the mask and restoring the defaults makes sure that the terminate signal, for
    // one, reaches it. Group 0 means a new group with the child's own id.
    sigset_t noSignals;
    sigset_t allSignals;
    ::sigemptyset(&noSignals);
    ::sigfillset(&allSignals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &allSignals);

    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, executable.constData(), &actions, &attributes,
                                      const_cast<char* const*>(arguments.pointers.data()),
                                      const_cast<char* const*>(environment.pointers.data()));
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself and need not set errno, so `failure` is what
    // gets logged.
    if (failure != 0) {
        qCWarning(lcAgentProcess) << "spawn: cannot start" << launch.executable << "errno" << failure;
        return -1;
    }
    return pid;
}

// Sends `signal` to the group led by the child, while the child is not reaped (its id then
// still names the group). Called with the state's mutex held.
bool signalLocked(AgentProcess::State& state, int signal)
{
    if (!state.started || state.reaped || state.pid <= 0)
        return false;
    // A negative id addresses the group. If that fails, the leader alone is tried.
    if (::kill(-state.pid, signal) == 0)
        return true;
    return ::kill(state.pid, signal) == 0;
}

// The status field holds an exit code or a signal number, depending on si_code: a child that
// returns 3 gives code 3 and no signal, one ended by SIGTERM gives signal 15 and no code.
AgentExit exitFrom(const siginfo_t& info)
{
    AgentExit exit;
    if (info.si_code == CLD_EXITED)
        exit.code = info.si_status;
    else
        exit.signal = info.si_status;
    return exit;
}

void readOutput(std::shared_ptr<AgentProcess::State> state, int fd, AgentProcess::LineHandler onLine)
{
    LineSplitter splitter(state->settings.maxLineBytes);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    while (true) {
        const ssize_t count = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (count < 0 && errno == EINTR)
            continue;
        // Zero is the end of the pipe, reached when every process holding its write end has closed
        // it, descendants of the child included. A read error ends the loop the same way.
        if (count <= 0)
            break;
        for (const QByteArray& line : splitter.feed(QByteArrayView(chunk.constData(), count))) {
            if (onLine)
                onLine(line);
        }
    }
    ::close(fd);
    const std::lock_guard lock(state->mutex);
    // The watcher may be waiting for this before it records the exit.
    state->outputEnded = true;
    state->changed.notify_all();
}

// A relay's output in raw chunks; held before each read while its consumer is behind.
void readStream(std::shared_ptr<AgentProcess::State> state, int fd, AgentProcess::ChunkHandler onOutput)
{
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    while (true) {
        {
            std::unique_lock lock(state->mutex);
            // A pause is looked at between reads: a read already waiting for data still delivers
            // its chunk, up to 65536 bytes, after `pauseReading` has returned.
            state->changed.wait(lock, [&] { return !state->readingPaused || state->stopping; });
        }
        const ssize_t count = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        if (onOutput)
            onOutput(QByteArrayView(chunk.constData(), count));
    }
    ::close(fd);
    // The end mark goes out before `outputEnded` is set, so the consumer has it before the exit
    // report unless the drain grace ran out first.
    if (onOutput)
        onOutput(QByteArrayView());
    const std::lock_guard lock(state->mutex);
    state->outputEnded = true;
    state->changed.notify_all();
}

// Both outputs of a job, read as they come so that a full pipe never stalls the job.
void readJobOutputs(std::shared_ptr<AgentProcess::State> state, int outputFd, int errorFd,
                    AgentProcess::ChunkHandler onOutput, AgentProcess::ChunkHandler onError)
{
    pollfd polled[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
    const AgentProcess::ChunkHandler* handlers[2] = {&onOutput, &onError};
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    // An output that has ended has its descriptor set to -1, which poll skips; the loop runs until
    // both are there.
    while (polled[0].fd >= 0 || polled[1].fd >= 0) {
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcAgentProcess) << "output: cannot poll the job's outputs, errno" << errno;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data makes the read
            // return 0, which is how the end is noticed.
            if (polled[i].fd < 0 || polled[i].revents == 0)
                continue;
            const ssize_t count = ::read(polled[i].fd, chunk.data(), size_t(chunk.size()));
            if (count < 0 && errno == EINTR)
                continue;
            if (count > 0) {
                if (*handlers[i])
                    (*handlers[i])(QByteArrayView(chunk.constData(), count));
                continue;
            }
            ::close(polled[i].fd);
            polled[i].fd = -1;
            if (*handlers[i])
                (*handlers[i])(QByteArrayView());
        }
    }
    // Reached with open descriptors when poll failed. Each consumer still gets its end mark, so
    // none is left waiting.
    for (int i = 0; i < 2; ++i) {
        if (polled[i].fd < 0)
            continue;
        ::close(polled[i].fd);
        if (*handlers[i])
            (*handlers[i])(QByteArrayView());
    }
    const std::lock_guard lock(state->mutex);
    state->outputEnded = true;
    state->changed.notify_all();
}

// Waits for the child to end, then for its output to drain, records the exit, closes standard
// input, calls the handler and reaps last. The handler therefore finds `isRunning` false and
// `exit` filled in.
void watchExit(std::shared_ptr<AgentProcess::State> state, pid_t pid, AgentProcess::ExitHandler onExit)
{
    siginfo_t info{};
    // Observed without reaping: the zombie keeps the group id reserved until the reap below.
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            qCWarning(lcAgentProcess) << "exit: cannot wait for process" << pid << "errno" << errno;
            // With the real outcome unknown, the exit is reported as a kill, so that it does not
            // count as a success.
            info.si_code = CLD_KILLED;
            info.si_status = SIGKILL;
            break;
        }
    }
    const AgentExit exit = exitFrom(info);
    {
        std::unique_lock lock(state->mutex);
        // Lines the child wrote before it exited are handled before its exit is.
        state->changed.wait_for(lock, state->settings.drainGrace, [&] { return state->outputEnded; });
        state->exit = exit;
        state->exited = true;
    }
    {
        // Nothing will read what is written from now on.
        const std::lock_guard writing(state->writeMutex);
        const std::lock_guard lock(state->mutex);
        closeDescriptor(state->stdinFd);
    }
    if (onExit)
        onExit(exit);
    // The lock is held from the `stopping` check until `reaped` is set, so `stop` cannot slip in
    // between and signal an id that was just released. If a stop has begun, the zombie is kept
    // until the kill signal has gone to the group. The waitpid under the lock does not block for
    // long, as the child has already ended.
    std::unique_lock lock(state->mutex);
    if (state->stopping)
        state->changed.wait(lock, [&] { return state->killSent; });
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->reaped = true;
    state->changed.notify_all();
}

// Writes a job's input whole and closes it, off the caller's thread: a child that reads
// slowly must not hold up the launch. A child that stops reading ends the write.
void writeJobInput(int fd, QByteArray input)
{
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // A write may take just a part: of 100000 bytes, a first write of 65536 leaves 34464 for the
    // next round. Empty input skips the loop, and the child sees the end of its input at once.
    qsizetype offset = 0;
    while (offset < input.size()) {
        const ssize_t n = ::write(fd, input.constData() + offset, size_t(input.size() - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        offset += n;
    }
    closeDescriptor(fd);
}

void killAfterGrace(std::shared_ptr<AgentProcess::State> state)
{
    std::unique_lock lock(state->mutex);
    const auto deadline = std::chrono::steady_clock::now() + state->settings.killGrace;
    // When the watcher sees the stop it waits for `killSent` before it reaps, so this normally
    // lasts the full `killGrace` even if the leader ends at once; its descendants get that time
    // too. A child reaped earlier ends the wait, and `signalLocked` then sends nothing.
    state->changed.wait_until(lock, deadline, [&] { return state->reaped; });
    // Whatever is left of the group: a leader that ignored the terminate signal, or a
    // descendant that outlived it.
    signalLocked(*state, SIGKILL);
    state->killSent = true;
    state->changed.notify_all();
}

// Starts the child with its standard input kept open for `write` and its output handed to
// `read` (given the state and the output's descriptor) on a thread of its own.
template <typename Reader>
bool startWithInput(const std::shared_ptr<AgentProcess::State>& state, const AgentLaunch& launch, Reader read,
                    AgentProcess::ExitHandler onExit)
{
    if (!canStart(*state, launch))
        return false;
    Pipe input;
    Pipe output;
    if (!input.open() || !output.open())
        return false;
    const pid_t pid = spawnChild(launch, ChildStreams{input.ends[0], output.ends[1], -1});
    // The child has its own copies now. Keeping the output's write end open here would stop the
    // reader from ever seeing the end, and keeping the input's read end would hide from `write`
    // that the child has closed it.
    input.closeEnd(0);
    output.closeEnd(1);
    if (pid < 0)
        return false;

    {
        // The state is filled in before the threads start, because the watcher may find the child
        // already ended and closes `stdinFd` when it does.
        const std::lock_guard lock(state->mutex);
        state->pid = pid;
        state->stdinFd = input.take(1);
        state->started = true;
    }
    std::thread(std::move(read), state, output.take(0)).detach();
    std::thread(watchExit, state, pid, std::move(onExit)).detach();
    return true;
}

} // namespace

AgentProcess::AgentProcess(AgentProcessSettings settings) : m_state(std::make_shared<State>(settings)) {}

AgentProcess::~AgentProcess() { stop(); }

bool AgentProcess::start(const AgentLaunch& launch, LineHandler onLine, ExitHandler onExit)
{
    return startWithInput(
        m_state, launch,
        [onLine = std::move(onLine)](std::shared_ptr<State> state, int fd) mutable {
            readOutput(std::move(state), fd, std::move(onLine));
        },
        std::move(onExit));
}

bool AgentProcess::startJob(const AgentLaunch& launch, ChunkHandler onOutput, ChunkHandler onError, ExitHandler onExit,
                            std::optional<QByteArray> input)
{
    if (!canStart(*m_state, launch))
        return false;
    // When the launch fails, the pipes close with these: no reader waits for an end.
    Pipe output;
    // Unlike the other two ways to start, standard error gets a pipe here instead of the null
    // device.
    Pipe error;
    Pipe inputPipe;
    if (!output.open() || !error.open() || (input && !inputPipe.open()))
        return false;
    const pid_t pid = spawnChild(launch, ChildStreams{input ? inputPipe.ends[0] : -1, output.ends[1], error.ends[1]});
    output.closeEnd(1);
    error.closeEnd(1);
    inputPipe.closeEnd(0);
    if (pid < 0)
        return false;

    {
        const std::lock_guard lock(m_state->mutex);
        m_state->pid = pid;
        m_state->started = true;
    }
    // The descriptor goes straight to the writing thread and not into the state, so `write`
    // returns false for a job.
    if (input)
        std::thread(writeJobInput, inputPipe.take(1), std::move(*input)).detach();
    std::thread(readJobOutputs, m_state, output.take(0), error.take(0), std::move(onOutput), std::move(onError))
        .detach();
    std::thread(watchExit, m_state, pid, std::move(onExit)).detach();
    return true;
}

bool AgentProcess::startStream(const AgentLaunch& launch, ChunkHandler onOutput, ExitHandler onExit)
{
    return startWithInput(
        m_state, launch,
        [onOutput = std::move(onOutput)](std::shared_ptr<State> state, int fd) mutable {
            readStream(std::move(state), fd, std::move(onOutput));
        },
        std::move(onExit));
}

void AgentProcess::pauseReading()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->readingPaused = true;
}

void AgentProcess::resumeReading()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->readingPaused = false;
    // Needed to wake a reader held in `readStream`; pausing has no such call because no thread
    // waits for a pause to begin.
    m_state->changed.notify_all();
}

bool AgentProcess::isRunning() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->started && !m_state->exited;
}

std::optional<AgentExit> AgentProcess::exit() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->exit;
}

std::optional<qint64> AgentProcess::processID() const
{
    // The id is still returned after the child was reaped, when it may name another process; use
    // `signalGroup` for signals, which checks this.
    const std::lock_guard lock(m_state->mutex);
    if (!m_state->started)
        return std::nullopt;
    return qint64(m_state->pid);
}

bool AgentProcess::stopRequested() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->stopping;
}

bool AgentProcess::write(QByteArrayView bytes)
{
    // Held for the whole write, while `mutex` is released before it: the pipe may be full and
    // block, and the state must stay readable meanwhile.
    const std::lock_guard writing(m_state->writeMutex);
    int fd = -1;
    {
        const std::lock_guard lock(m_state->mutex);
        if (!m_state->started || m_state->exited)
            return false;
        fd = m_state->stdinFd;
    }
    if (fd < 0)
        return false;

    // A child that closed its input must not end this process with SIGPIPE.
    sigset_t pipeSignal;
    sigset_t previous;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pendingBefore;
    ::sigpending(&pendingBefore);
    // A SIGPIPE that was pending before belongs to someone else and must stay pending, so it is
    // noted here and left alone below.
    const bool wasPending = ::sigismember(&pendingBefore, SIGPIPE) == 1;

    bool written = true;
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + offset, size_t(bytes.size() - offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            written = false;
            break;
        }
        offset += count;
    }
    // The failed write left a blocked SIGPIPE pending on this thread. It is taken away with a zero
    // timeout before the old mask returns; otherwise it would be delivered at that moment.
    if (!written && errno == EPIPE && !wasPending) {
        const timespec none{0, 0};
        ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

bool AgentProcess::signalGroup(int signal)
{
    const std::lock_guard lock(m_state->mutex);
    // Refused once the exit is recorded, even if the child is not reaped yet. `stop` does not
    // check this, so it can still reach descendants that outlived the leader.
    if (m_state->exited)
        return false;
    return signalLocked(*m_state, signal);
}

void AgentProcess::stop()
{
    {
        const std::lock_guard lock(m_state->mutex);
        // A repeated call returns here, so a single kill thread is started. The destructor relies
        // on this when `stop` was called before.
        if (!m_state->started || m_state->stopping || m_state->reaped)
            return;
        m_state->stopping = true;
        // A paused reader lets the output drain, so the exit report does not wait on it.
        m_state->changed.notify_all();
        signalLocked(*m_state, SIGTERM);
        // A paused group cannot act on the terminate signal until it runs again.
        signalLocked(*m_state, SIGCONT);
    }
    {
        const std::lock_guard writing(m_state->writeMutex);
        const std::lock_guard lock(m_state->mutex);
        closeDescriptor(m_state->stdinFd);
    }
    std::thread(killAfterGrace, m_state).detach();
}

} // namespace quillmar::adapters
