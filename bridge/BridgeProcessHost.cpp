#include "bridge/BridgeProcessHost.h"

#include "bridge/BridgeGatewayClient.h"
#include "bridge/BridgeScheduler.h"
#include "bridge/MCPBridgeRouter.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmar::bridge {

namespace {

constexpr const char* kLauncher = "/usr/bin/env";
constexpr size_t kReadBytes = 64 * 1024;
// How often a group that was asked to end is looked at again.
constexpr std::chrono::milliseconds kGroupPoll{20};

// Every byte, across partial writes; a failure drops the rest.
void writeAll(int fd, QByteArrayView bytes)
{
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        at += written;
        left -= written;
    }
}

void diagnose(const QByteArray& message)
{
    const QByteArray line = QByteArrayLiteral("quillmar-mcp-bridge: ") + message + '\n';
    writeAll(STDERR_FILENO, line);
}

// The bridge's environment for the server, without what lets a process speak to the gateway.
std::vector<QByteArray> serverEnvironment()
{
    std::vector<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const QByteArray name = text.left(text.indexOf('='));
        if (name != kTokenVariable && name != kGatewayVariable)
            entries.push_back(text);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<QByteArray>& texts)
{
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (QByteArray& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
};

// What the threads of one run share; they may outlive `run`, until the process exits.
struct RunState {
    std::mutex clientWriteMutex;
    std::mutex serverWriteMutex;
    int serverInput = -1;

    std::mutex mutex;
    std::condition_variable changed;
    bool serverEnded = false;
    bool serverOutputEnded = false;
    bool clientInputEnded = false;
    bool errorOutputEnded = false;
    bool terminated = false;
    // The server is reaped only once this is set: until then its id names no other process
    // and no other group, so signals sent to its group reach only what it started.
    bool reapAllowed = false;
    bool serverReaped = false;
    int status = 0;

    std::unique_ptr<MCPBridgeRouter> router;

    void mark(bool RunState::*flag)
    {
        {
            const std::lock_guard lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
};

// A pipe's reads go on after a signal handler ran; any other failure ends it like end of stream.
ssize_t readSome(int fd, char* into, size_t size)
{
    while (true) {
        const ssize_t read = ::read(fd, into, size);
        if (read >= 0 || errno != EINTR)
            return read;
    }
}

// Whether a process other than `leader` itself is still in the process group `leader` leads
// (a process that ended and was not reaped yet counts as gone).
bool groupHasOthers(pid_t leader)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == leader)
            continue;
        const QByteArray path = QByteArrayLiteral("/proc/") + entry->d_name + QByteArrayLiteral("/stat");
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::array<char, 1024> text{};
        const ssize_t read = readSome(fd, text.data(), text.size() - 1);
        ::close(fd);
        if (read <= 0)
            continue;
        // "pid (name) state ppid pgrp …": the name may hold anything, so read after its last ")".
        const QByteArrayView stat(text.data(), read);
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.sliced(close + 1).toByteArray().simplified().split(' ');
        if (fields.size() > 2 && fields.at(0) != "Z" && fields.at(0) != "X" && fields.at(2).toLong() == leader) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace

BridgeProcessHost::BridgeProcessHost(BridgeConfig config, std::shared_ptr<BridgeGatewayClient> gateway)
    : m_config(std::move(config)), m_gateway(std::move(gateway))
{
}

void BridgeProcessHost::pumpLines(int fd, const LineSink& sink, const std::function<void()>& dropped,
                                  qsizetype limit)
{
    QByteArray buffer;
    // Bytes of `buffer` known to hold no line feed.
    qsizetype scanned = 0;
    bool discarding = false;
    std::array<char, kReadBytes> chunk{};
    const auto drop = [&] {
        if (dropped)
            dropped();
    };
    while (true) {
        const ssize_t read = readSome(fd, chunk.data(), chunk.size());
        if (read <= 0)
            break;
        QByteArrayView incoming(chunk.data(), read);
        if (discarding) {
            const qsizetype feed = incoming.indexOf('\n');
            if (feed < 0)
                continue;
            discarding = false;
            incoming = incoming.sliced(feed + 1);
        }
        buffer.append(incoming);
        qsizetype start = 0;
        for (qsizetype feed = buffer.indexOf('\n', scanned); feed >= 0; feed = buffer.indexOf('\n', start)) {
            const qsizetype length = feed - start;
            if (length > limit)
                drop();
            else if (length > 0)
                sink(QByteArrayView(buffer).sliced(start, length));
            start = feed + 1;
        }
        buffer.remove(0, start);
        scanned = buffer.size();
        if (buffer.size() > limit) {
            drop();
            buffer.clear();
            scanned = 0;
            discarding = true;
        }
    }
    if (!discarding && !buffer.isEmpty())
        sink(buffer);
}

int BridgeProcessHost::run()
{
    if (m_config.serverArgv.isEmpty()) {
        diagnose("no server command after --");
        return kUsageStatus;
    }

    // The pipes must not land on the standard descriptors should one of them be closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0)
            (void)::open("/dev/null", O_RDWR);
    }

    Pipe input;
    Pipe output;
    Pipe error;
    if (!input.open() || !output.open() || !error.open()) {
        diagnose("failed to launch " + m_config.serverArgv.first() + ": " + std::strerror(errno));
        return kNotStartedStatus;
    }

    // A write to a reader that has gone fails instead of ending the bridge; the server starts
    // with the disposition the bridge was given.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    // SIGTERM is taken by a thread of its own (below): blocked in every thread from here on,
    // and not in the server, which starts with the mask the bridge was given.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t givenMask;
    ::pthread_sigmask(SIG_BLOCK, &terminate, &givenMask);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The server leads a process group of its own, so what it starts ends with it.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &givenMask);
    if (previous.sa_handler != SIG_IGN) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);

    // "--" keeps env from reading a program name that begins with "-" as its own option.
    std::vector<QByteArray> arguments{QByteArray(kLauncher), QByteArrayLiteral("--")};
    for (const QByteArray& argument : m_config.serverArgv)
        arguments.push_back(argument);
    std::vector<QByteArray> environment = serverEnvironment();
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, kLauncher, &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input.read);
    ::close(output.write);
    ::close(error.write);
    if (spawned != 0) {
        diagnose("failed to launch " + m_config.serverArgv.first() + ": " + std::strerror(spawned));
        return kNotStartedStatus;
    }

    auto state = std::make_shared<RunState>();
    state->serverInput = input.write;
    MCPBridgeRouter::Writers writers;
    writers.toClient = [state](QByteArrayView bytes) {
        const std::lock_guard lock(state->clientWriteMutex);
        writeAll(STDOUT_FILENO, bytes);
    };
    writers.toServer = [state](QByteArrayView bytes) {
        const std::lock_guard lock(state->serverWriteMutex);
        if (state->serverInput >= 0)
            writeAll(state->serverInput, bytes);
    };
    writers.diagnostics = [](QByteArrayView bytes) { writeAll(STDERR_FILENO, bytes); };
    state->router = std::make_unique<MCPBridgeRouter>(
        MCPBridgeRouter::Config{m_config.workerName, m_config.provider, m_config.serverCommandString(),
                                m_config.heartbeatInterval},
        std::move(writers), m_gateway, std::make_shared<ThreadBridgeScheduler>());

    // The server's end is seen before it is reaped, so a signal sent while `serverEnded` is
    // false under the mutex never reaches a process that took its id.
    std::thread([state, pid] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        {
            const std::lock_guard lock(state->mutex);
            state->status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            state->serverEnded = true;
        }
        state->changed.notify_all();
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->reapAllowed; });
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->mark(&RunState::serverReaped);
    }).detach();

    std::thread([state, terminate] {
        int signal = 0;
        while (::sigwait(&terminate, &signal) != 0) {
        }
        state->mark(&RunState::terminated);
    }).detach();

    std::thread([state, fd = error.read] {
        std::array<char, kReadBytes> chunk{};
        for (ssize_t read = readSome(fd, chunk.data(), chunk.size()); read > 0;
             read = readSome(fd, chunk.data(), chunk.size()))
            writeAll(STDERR_FILENO, QByteArrayView(chunk.data(), read));
        state->mark(&RunState::errorOutputEnded);
    }).detach();

    std::thread([state, fd = output.read] {
        pumpLines(
            fd, [&state](QByteArrayView line) { state->router->handleServerLine(line); },
            [] { diagnose("dropped a line of more than 64 MiB from the server"); });
        state->mark(&RunState::serverOutputEnded);
    }).detach();

    std::thread([state] {
        pumpLines(
            STDIN_FILENO, [&state](QByteArrayView line) { state->router->handleClientLine(line); },
            [] { diagnose("dropped a line of more than 64 MiB from the agent"); });
        state->router->close();
        state->mark(&RunState::clientInputEnded);
    }).detach();

    std::unique_lock lock(state->mutex);
    // A server that closed its output but runs on is waited for, until the agent's end.
    state->changed.wait(lock, [&] { return state->serverEnded || state->clientInputEnded || state->terminated; });
    if (!state->serverEnded) {
        lock.unlock();
        state->router->close();
        {
            const std::lock_guard writing(state->serverWriteMutex);
            if (state->serverInput >= 0)
                ::close(state->serverInput);
            state->serverInput = -1;
        }
        lock.lock();
        for (const auto& [grace, signal] : {std::pair{kCloseGrace, SIGTERM}, std::pair{kTermGrace, SIGKILL}}) {
            if (state->changed.wait_for(lock, grace, [&] { return state->serverEnded; }))
                break;
            ::kill(-pid, signal);
        }
        state->changed.wait(lock, [&] { return state->serverEnded; });
    }
    // What the server started and left behind ends with it: its group is asked to end, then
    // killed. The server is not reaped yet, so the group's id is still its own.
    lock.unlock();
    if (groupHasOthers(pid)) {
        ::kill(-pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
        while (groupHasOthers(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kGroupPoll);
        if (groupHasOthers(pid))
            ::kill(-pid, SIGKILL);
    }
    lock.lock();
    // What the server wrote just before it ended still reaches the agent.
    state->changed.wait_for(lock, kDrainTime, [&] { return state->serverOutputEnded && state->errorOutputEnded; });
    // No zombie is left behind for whoever adopts it.
    state->reapAllowed = true;
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->serverReaped; });
    return state->status;
}

} // namespace quillmar::bridge
