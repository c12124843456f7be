#include "adapters/Terminal/PtyProcess.h"

#include <QFile>
#include <QList>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace quillmar::terminal {
namespace {

constexpr qsizetype kReadSize = 64 * 1024;
// Reads per wake-up, so a child that writes without pause still lets the event loop run.
constexpr int kReadsPerWake = 16;
constexpr int kExitPollMilliseconds = 100;

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void writeErrnoAndExit(int fd, int error) noexcept
{
    [[maybe_unused]] const auto written = ::write(fd, &error, sizeof error);
    ::_exit(127);
}

void closeDescriptorsExcept(int keep) noexcept
{
    const auto closeRange = [](unsigned first, unsigned last) {
        if (first > last)
            return;
        if (::syscall(SYS_close_range, first, last, 0) == 0)
            return;
        // Kernels before 5.9: close what can be open one by one.
        for (unsigned fd = first; fd <= last && fd < 65536; ++fd)
            ::close(static_cast<int>(fd));
    };
    closeRange(3, static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, ~0U);
}

[[noreturn]] void runChild(const char* path, char* const* argv, char* const* envp, const char* folder,
                           int errorPipe) noexcept
{
    // The companion's signal mask and ignored signals would otherwise reach the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);

    if (folder != nullptr && ::chdir(folder) != 0)
        writeErrnoAndExit(errorPipe, errno);
    closeDescriptorsExcept(errorPipe);
    ::execve(path, argv, envp);
    writeErrnoAndExit(errorPipe, errno);
}

// Owns the byte strings and the null-terminated pointer array execve takes.
struct CStringList {
    std::vector<QByteArray> strings;
    std::vector<char*> pointers;

    void finish()
    {
        pointers.clear();
        for (QByteArray& string : strings)
            pointers.push_back(string.data());
        pointers.push_back(nullptr);
    }
};

// Stops the notifier or timer at once and deletes it once control is back in the event loop.
template <typename Object>
void retire(Object*& object)
{
    if (object == nullptr)
        return;
    if constexpr (std::is_same_v<Object, QSocketNotifier>)
        object->setEnabled(false);
    else
        object->stop();
    object->deleteLater();
    object = nullptr;
}

// The process groups with a member in `session`, read from /proc.
std::vector<pid_t> sessionGroups(pid_t session)
{
    std::vector<pid_t> groups;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return groups;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0')
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.read(4096);
        // The command name may hold blanks and parentheses: the fields follow the last ')'.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // state, parent, group, session
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 4)
            continue;
        bool groupRead = false;
        bool sessionRead = false;
        const int group = fields[2].toInt(&groupRead);
        const int sessionOf = fields[3].toInt(&sessionRead);
        if (groupRead && sessionRead && sessionOf == session && group > 0
            && std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    ::closedir(proc);
    return groups;
}

} // namespace

PtyProcess::PtyProcess(QObject* parent) : QObject(parent) {}

PtyProcess::~PtyProcess()
{
    if (m_stoppingSession > 0)
        signalSession(SIGKILL);
    if (m_pid > 0) {
        signalGroup(SIGKILL);
        int status = 0;
        while (::waitpid(static_cast<pid_t>(m_pid), &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    closeTerminal();
}

bool PtyProcess::start(const QString& executable, const QStringList& arguments,
                       const std::optional<QStringList>& environment, const std::optional<QString>& currentDirectory,
                       const std::optional<QString>& programName)
{
    if (m_pid > 0) {
        m_errorString = QStringLiteral("A program is already running in this terminal.");
        return false;
    }
    m_errorString.clear();

    const QByteArray path = QFile::encodeName(executable);
    CStringList argv;
    argv.strings.push_back(QFile::encodeName(programName.value_or(executable)));
    for (const QString& argument : arguments)
        argv.strings.push_back(argument.toLocal8Bit());
    argv.finish();

    CStringList envp;
    const QStringList variables = environment ? *environment : QProcessEnvironment::systemEnvironment().toStringList();
    bool hasTerm = false;
    for (const QString& variable : variables) {
        hasTerm = hasTerm || variable.startsWith(QLatin1StringView("TERM="));
        envp.strings.push_back(variable.toLocal8Bit());
    }
    if (!hasTerm)
        envp.strings.push_back(QByteArray("TERM=") + kDefaultTerm);
    envp.finish();

    const QByteArray folder = currentDirectory ? QFile::encodeName(*currentDirectory) : QByteArray();

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        m_errorString = QStringLiteral("Could not start the terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    const WindowSize asked = m_windowSizeQuery ? m_windowSizeQuery() : WindowSize{};
    struct winsize size {};
    size.ws_col = asked.cols > 0 ? asked.cols : 80;
    size.ws_row = asked.rows > 0 ? asked.rows : 24;
    size.ws_xpixel = asked.xPixels;
    size.ws_ypixel = asked.yPixels;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0)
        runChild(path.constData(), argv.pointers.data(), envp.pointers.data(),
                 currentDirectory ? folder.constData() : nullptr, errorPipe[1]);
    const int forkError = errno;
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        m_errorString =
            QStringLiteral("Could not open a terminal: %1").arg(QString::fromLocal8Bit(std::strerror(forkError)));
        return false;
    }

    // The pipe closes without a word when exec succeeded; otherwise it carries the errno.
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorPipe[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(master);
        m_errorString = QStringLiteral("Could not start %1: %2")
                            .arg(executable, QString::fromLocal8Bit(std::strerror(childError)));
        return false;
    }

    m_pid = pid;
    // A forced kill still due for an earlier child's session must not reach this one.
    m_stoppingSession = 0;
    retire(m_killTimer);
    m_master = master;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyProcess::readAvailable);
    m_readNotifier->setEnabled(!m_readingPaused);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyProcess::flushPending);

    // A process descriptor becomes readable when the child ends, whoever still holds the
    // terminal open; kernels without one are asked at intervals.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        ::fcntl(m_pidfd, F_SETFD, FD_CLOEXEC);
        m_exitNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &PtyProcess::checkExited);
    } else {
        m_exitPoll = new QTimer(this);
        m_exitPoll->callOnTimeout(this, &PtyProcess::checkExited);
        m_exitPoll->start(kExitPollMilliseconds);
    }
    return true;
}

bool PtyProcess::write(const QByteArray& bytes)
{
    if (m_pid <= 0 || m_master < 0)
        return false;
    m_pending.append(bytes);
    flushPending();
    return true;
}

void PtyProcess::flushPending()
{
    while (!m_pending.isEmpty() && m_master >= 0) {
        const ssize_t written = ::write(m_master, m_pending.constData(), static_cast<size_t>(m_pending.size()));
        if (written > 0) {
            m_pending.remove(0, written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        // The terminal is gone: nothing will ever take these bytes.
        m_pending.clear();
    }
    if (m_writeNotifier != nullptr)
        m_writeNotifier->setEnabled(false);
}

bool PtyProcess::setWindowSize(int columns, int rows)
{
    if (m_master < 0 || columns < 1 || rows < 1)
        return false;
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(std::min(columns, 0xFFFF));
    size.ws_row = static_cast<unsigned short>(std::min(rows, 0xFFFF));
    return ::ioctl(m_master, TIOCSWINSZ, &size) == 0;
}

void PtyProcess::readAvailable()
{
    if (m_master < 0)
        return;
    for (int reads = 0; reads < kReadsPerWake && !m_readingPaused; ++reads) {
        QByteArray buffer(kReadSize, Qt::Uninitialized);
        const ssize_t got = ::read(m_master, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got > 0) {
            buffer.truncate(got);
            Q_EMIT dataReceived(buffer);
            if (m_master < 0)
                return;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // EIO (or end of file): no process holds the terminal any more. The exit itself comes
        // from the process descriptor or the poll.
        if (m_readNotifier != nullptr)
            m_readNotifier->setEnabled(false);
        return;
    }
}

void PtyProcess::checkExited()
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == static_cast<pid_t>(m_pid))
        finish(status);
    else if (reaped < 0)
        finish(0); // Reaped elsewhere: the status is lost.
}

void PtyProcess::finish(int status)
{
    // What the child wrote before it ended is delivered before the end, paused or not: the
    // terminal closes below.
    m_readingPaused = false;
    readAvailable();
    m_pid = 0;
    // This may run inside the exit notifier's or the poll's own signal: they go later.
    retire(m_exitNotifier);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    retire(m_exitPoll);
    // A stop's forced kill still reaches what the child left running in its session.
    if (m_stoppingSession <= 0)
        retire(m_killTimer);
    closeTerminal();
    std::optional<int> exitCode;
    if (WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode = 128 + WTERMSIG(status);
    Q_EMIT terminated(exitCode);
}

void PtyProcess::closeTerminal()
{
    retire(m_readNotifier);
    retire(m_writeNotifier);
    m_pending.clear();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyProcess::signalGroup(int signal)
{
    if (m_pid <= 0)
        return;
    // Unreaped, so the id still names the child and the group it leads.
    const auto pid = static_cast<pid_t>(m_pid);
    if (::kill(-pid, signal) != 0)
        ::kill(pid, signal);
}

void PtyProcess::signalSession(int signal)
{
    if (m_stoppingSession > 0) {
        for (const pid_t group : sessionGroups(static_cast<pid_t>(m_stoppingSession)))
            ::kill(-group, signal);
    }
    // Also when /proc could not be read.
    signalGroup(signal);
}

void PtyProcess::stop()
{
    if (m_pid <= 0 || m_stoppingSession > 0)
        return;
    // forkpty made the child the leader of a new session: its id is the session's.
    m_stoppingSession = m_pid;
    signalSession(SIGHUP);
    signalSession(SIGTERM);
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    m_killTimer->callOnTimeout(this, [this] {
        signalSession(SIGKILL);
        m_stoppingSession = 0;
        retire(m_killTimer);
    });
    m_killTimer->start(kStopGraceMilliseconds);
}

void PtyProcess::pauseReading()
{
    m_readingPaused = true;
    if (m_readNotifier != nullptr)
        m_readNotifier->setEnabled(false);
}

void PtyProcess::resumeReading()
{
    if (!m_readingPaused)
        return;
    m_readingPaused = false;
    if (m_readNotifier != nullptr)
        m_readNotifier->setEnabled(true);
}

} // namespace quillmar::terminal

#include "moc_PtyProcess.cpp"
