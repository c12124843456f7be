#include "adapters/Corrandel/CorrandelClient.h"

#include "adapters/Corrandel/CorrandelSocket.h"

#include "models/Coding/NDJSONLineBuffer.h"
#include "models/Coding/Text.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmar::corrandel {

// The one thread on which a local client's blocking exchanges run, shared by its copies: a
// queue of jobs and a plain thread (a wake costs one futex, not an event loop), started by
// the first job. Going away, it closes the exchange under way (which wakes its blocked call)
// and waits for the queue to empty.
class CorrandelClient::ExchangeThread {
public:
    ExchangeThread() = default;

    ~ExchangeThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
            if (m_current)
                m_current->close();
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    ExchangeThread(const ExchangeThread&) = delete;
    ExchangeThread& operator=(const ExchangeThread&) = delete;

    void post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] {
                    ::pthread_setname_np(::pthread_self(), QByteArray("quillmar.corrandel.client").left(15).constData());
                    run();
                });
            }
        }
        m_wake.notify_one();
    }

    // The exchange under way; false when the thread is going away (the exchange then ends).
    bool begin(std::shared_ptr<CorrandelSocket> socket)
    {
        const std::lock_guard lock(m_mutex);
        m_current = std::move(socket);
        return !m_closing;
    }

    void end()
    {
        const std::lock_guard lock(m_mutex);
        m_current.reset();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::shared_ptr<CorrandelSocket> m_current;
    bool m_closing = false;
    std::thread m_thread;
};

namespace {

QString seconds(double value)
{
    return QString::number(value);
}

QString decodeFailureRendering(const CorrandelResponse::DecodeFailure& failure)
{
    if (failure.code() == CorrandelResponse::DecodeFailureCode::empty)
        return QStringLiteral("empty");
    return QStringLiteral("notAReply(%1)").arg(failure.start());
}

// The client's error for a failure of the socket.
CorrandelClientError socketError(const CorrandelSocket::Failure& failure, const QString& path, double timeout)
{
    if (failure.code() == CorrandelSocket::FailureCode::notRunning)
        return CorrandelClientError::serverNotRunning(QStringLiteral("no corrandel server at ") + path);
    if (failure.errorNumber() == ETIMEDOUT)
        return CorrandelClientError::transportFailed(QStringLiteral("timed out after %1 s").arg(seconds(timeout)));
    return CorrandelClientError::transportFailed(failure.rendering());
}

CorrandelClientError lineError(const NDJSONLineBuffer::Failure& failure)
{
    return CorrandelClientError::transportFailed(QStringLiteral("lineTooLong(%1 bytes)").arg(failure.bytes()));
}

// The reply in the first line the server answered; throws when there was none or it is not one.
CorrandelReply replyIn(const std::optional<QString>& answer)
{
    if (!answer)
        throw CorrandelClientError::transportFailed(QStringLiteral("the server closed without answering"));
    const QString first = text::trimmed(*answer);
    if (std::optional<CorrandelReply> reply = CorrandelResponse::decodeLine(first.toUtf8()))
        return std::move(*reply);
    throw CorrandelClientError::transportFailed(text::prefixCharacters(first, 300));
}

// The blocking exchange: connect, write the line, read the first line, close, all by
// `deadline`. Runs on the exchange thread.
CorrandelReply exchange(CorrandelClient::ExchangeThread& thread, const QByteArray& line, const QString& path,
                        double timeout, std::chrono::steady_clock::time_point deadline)
{
    const auto socket = std::make_shared<CorrandelSocket>(path);
    struct Finish {
        CorrandelClient::ExchangeThread& thread;
        CorrandelSocket& socket;
        ~Finish()
        {
            socket.close();
            thread.end();
        }
    } finish{thread, *socket};

    socket->setDeadline(deadline);
    try {
        if (!thread.begin(socket))
            throw CorrandelClientError::transportFailed(QStringLiteral("the client was closed"));
        socket->connect();
        socket->send(line);
        NDJSONLineBuffer buffer;
        return replyIn(socket->readLine(buffer));
    } catch (const CorrandelSocket::Failure& failure) {
        throw socketError(failure, socket->path(), timeout);
    } catch (const NDJSONLineBuffer::Failure& failure) {
        throw lineError(failure);
    }
}

// What the exchange hands back, and the awaiting coroutine to resume with it. `context`
// lives on the awaiting thread and is cleared when the awaiter goes away first.
struct ExchangeOutcome {
    std::mutex mutex;
    QObject* context = nullptr;
    std::coroutine_handle<> waiter;
    std::optional<CorrandelReply> reply;
    std::exception_ptr failure;
};

// An exchange on the awaiting thread itself: the connect, the line's write and the answer's
// read never wait in a system call; the socket's notifications in that thread's event loop
// carry them on, and one timer is the deadline. A wake-up of another thread costs about as
// much as the whole exchange, so this is the road of nearly every exchange. A connect that
// would wait for room in the server's queue is handed to the exchange thread instead.
class LocalExchange : public QObject {
public:
    enum class Start { ended, waiting, handOff };

    LocalExchange(std::shared_ptr<ExchangeOutcome> outcome, QByteArray line, const QString& path, double timeout,
                  std::chrono::steady_clock::time_point deadline)
        : m_outcome(std::move(outcome)), m_line(std::move(line)), m_path(CorrandelSocket(path).path()),
          m_timeout(timeout), m_deadline(deadline)
    {
    }

    ~LocalExchange() override { closeSocket(); }

    LocalExchange(const LocalExchange&) = delete;
    LocalExchange& operator=(const LocalExchange&) = delete;

    // Connects and writes what the socket takes at once; the answer is read once it comes.
    Start start()
    {
        const std::optional<bool> connected = attempt([this] { return connect(); });
        if (!connected)
            return Start::ended;
        if (!*connected)
            return Start::handOff;
        if (!attempt([this] { return write(); }))
            return Start::ended;
        arm();
        return Start::waiting;
    }

    // The awaiter went away: nothing more happens, nothing is resumed.
    void abandon()
    {
        m_abandoned = true;
        closeSocket();
    }

private:
    // Runs a step; none once the exchange ended with a failure (kept in the outcome).
    template <typename Step>
    std::optional<bool> attempt(Step step)
    {
        try {
            try {
                return step();
            } catch (const CorrandelSocket::Failure& failure) {
                throw socketError(failure, m_path, m_timeout);
            } catch (const NDJSONLineBuffer::Failure& failure) {
                throw lineError(failure);
            }
        } catch (...) {
            m_outcome->failure = std::current_exception();
        }
        closeSocket();
        return std::nullopt;
    }

    // False when the server's queue is full (the connect would wait).
    bool connect()
    {
        const QByteArray bytes = m_path.toUtf8();
        if (bytes.size() > CorrandelSocket::maxPathBytes)
            throw CorrandelSocket::Failure::cannotConnect(m_path, ENAMETOOLONG);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            throw CorrandelSocket::Failure::cannotConnect(m_path, errno);
        int result = 0;
        do {
            result = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            closeSocket();
            if (error == EAGAIN)
                return false;
            if (error == ENOENT || error == ECONNREFUSED)
                throw CorrandelSocket::Failure::notRunning(m_path);
            throw CorrandelSocket::Failure::cannotConnect(m_path, error);
        }
        // Another user's listener at this path gets nothing.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer
            || peer.uid != ::geteuid())
            throw CorrandelSocket::Failure::cannotConnect(m_path, EACCES);
        return true;
    }

    // True once the whole line is written.
    bool write()
    {
        while (m_sent < m_line.size()) {
            // Never the broken-pipe signal: a peer that went away is a failure, not the end.
            const ssize_t count = ::send(m_fd, m_line.constData() + m_sent, size_t(m_line.size() - m_sent),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count > 0) {
                m_sent += count;
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            throw CorrandelSocket::Failure::writeFailed(count < 0 ? errno : 0);
        }
        return true;
    }

    // True once the answer is in the outcome (the first line, or at the end the unfinished
    // rest); any further lines of the same read are dropped, as a connection serves one reply.
    bool read()
    {
        char chunk[CorrandelSocket::readChunkBytes];
        for (;;) {
            const ssize_t count = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count > 0) {
                const QStringList lines = m_buffer.append(QByteArrayView(chunk, qsizetype(count)));
                if (!lines.isEmpty())
                    return answered(lines.first());
                continue;
            }
            if (count == 0)
                return answered(m_buffer.finish());
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return false;
            throw CorrandelSocket::Failure::readFailed(errno);
        }
    }

    bool answered(const std::optional<QString>& answer)
    {
        closeSocket();
        m_outcome->reply = replyIn(answer);
        return true;
    }

    // Waits for the socket (to write the rest of the line, then to read) and for the deadline.
    void arm()
    {
        const bool written = m_sent == m_line.size();
        m_readable = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        m_readable->setEnabled(written);
        QObject::connect(m_readable, &QSocketNotifier::activated, this, [this] { carryOn(); });
        // A line longer than the socket's buffer is rare: only then is its writing watched.
        if (!written) {
            m_writable = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write, this);
            QObject::connect(m_writable, &QSocketNotifier::activated, this, [this] { carryOn(); });
        }
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, this, [this] {
            m_outcome->failure = std::make_exception_ptr(
                CorrandelClientError::transportFailed(QStringLiteral("timed out after %1 s").arg(seconds(m_timeout))));
            end();
        });
        using namespace std::chrono;
        const auto left = ceil<milliseconds>(m_deadline - steady_clock::now()).count();
        m_timer->start(int(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max())));
    }

    void carryOn()
    {
        if (m_fd < 0 || m_abandoned)
            return;
        const std::optional<bool> done = attempt([this] {
            if (m_sent < m_line.size()) {
                if (!write())
                    return false;
                m_writable->setEnabled(false);
                m_readable->setEnabled(true);
            }
            return read();
        });
        if (done.value_or(true))
            end();
    }

    // The outcome is in: the waiter goes on. It may drop this exchange as it does, so nothing
    // here is touched after the resume.
    void end()
    {
        closeSocket();
        if (m_timer)
            m_timer->stop();
        if (m_abandoned)
            return;
        m_abandoned = true;
        m_outcome->waiter.resume();
    }

    void closeSocket()
    {
        if (m_readable)
            m_readable->setEnabled(false);
        if (m_writable)
            m_writable->setEnabled(false);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    std::shared_ptr<ExchangeOutcome> m_outcome;
    QByteArray m_line;
    QString m_path;
    double m_timeout;
    std::chrono::steady_clock::time_point m_deadline;
    NDJSONLineBuffer m_buffer;
    int m_fd = -1;
    qsizetype m_sent = 0;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QTimer* m_timer = nullptr;
    bool m_abandoned = false;
};

class ExchangeAwaiter {
public:
    ExchangeAwaiter(std::shared_ptr<CorrandelClient::ExchangeThread> thread, QByteArray line, QString path,
                    double timeout)
        : m_thread(std::move(thread)), m_line(std::move(line)), m_path(std::move(path)), m_timeout(timeout),
          m_outcome(std::make_shared<ExchangeOutcome>())
    {
    }

    ExchangeAwaiter(ExchangeAwaiter&&) noexcept = default;
    ExchangeAwaiter& operator=(ExchangeAwaiter&&) = delete;

    ~ExchangeAwaiter()
    {
        // Most often this runs inside the exchange's own notification, which Qt's event
        // dispatchers let a notifier or timer be deleted in (a later deletion would cost a
        // wake-up of the event loop for every exchange).
        if (m_local)
            m_local->abandon();
        m_local.reset();
        if (!m_outcome)
            return;
        {
            const std::lock_guard lock(m_outcome->mutex);
            m_outcome->context = nullptr;
        }
        m_context.reset();
    }

    [[nodiscard]] bool await_ready() const noexcept { return false; }

    // False (the caller goes on at once) when the exchange ended as it started.
    bool await_suspend(std::coroutine_handle<> waiter)
    {
        m_outcome->waiter = waiter;
        const auto deadline = std::chrono::steady_clock::now()
                              + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(m_timeout > 0 ? m_timeout : 0));
        m_local = std::make_unique<LocalExchange>(m_outcome, m_line, m_path, m_timeout, deadline);
        switch (m_local->start()) {
        case LocalExchange::Start::ended:
            return false;
        case LocalExchange::Start::waiting:
            return true;
        case LocalExchange::Start::handOff:
            break;
        }
        m_local.reset();
        handOff(deadline);
        return true;
    }

    CorrandelReply await_resume()
    {
        if (m_outcome->failure)
            std::rethrow_exception(m_outcome->failure);
        return std::move(*m_outcome->reply);
    }

private:
    // The whole exchange on the exchange thread, whose connect may wait; the waiter is
    // resumed on its own thread.
    void handOff(std::chrono::steady_clock::time_point deadline)
    {
        m_context = std::make_unique<QObject>();
        m_outcome->context = m_context.get();
        // The job holds the thread only by pointer: the thread waits for it when it goes away.
        CorrandelClient::ExchangeThread* thread = m_thread.get();
        m_thread->post([outcome = m_outcome, thread, line = m_line, path = m_path, timeout = m_timeout, deadline] {
            try {
                outcome->reply = exchange(*thread, line, path, timeout, deadline);
            } catch (...) {
                outcome->failure = std::current_exception();
            }
            const std::lock_guard lock(outcome->mutex);
            if (outcome->context) {
                QMetaObject::invokeMethod(
                    outcome->context, [waiter = outcome->waiter] { waiter.resume(); }, Qt::QueuedConnection);
            }
        });
    }

    std::shared_ptr<CorrandelClient::ExchangeThread> m_thread;
    QByteArray m_line;
    QString m_path;
    double m_timeout;
    std::shared_ptr<ExchangeOutcome> m_outcome;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<LocalExchange> m_local;
};

// A single-quoted word for the remote shell.
QString sq(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

bool safeSessionName(const QString& session)
{
    if (session.isEmpty())
        return false;
    for (const QChar c : session) {
        const char16_t unit = c.unicode();
        const bool letter = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
        const bool digit = unit >= u'0' && unit <= u'9';
        if (!letter && !digit && unit != u'_' && unit != u'-')
            return false;
    }
    return true;
}

} // namespace

CorrandelClientError::CorrandelClientError(CorrandelClientErrorCode code, QString message, QString detail,
                                           QString serverCode, std::optional<CorrandelCompatibility::Verdict> verdict)
    : ErrorWithCode(code, std::move(message)), m_detail(std::move(detail)), m_serverCode(std::move(serverCode)),
      m_verdict(std::move(verdict))
{
}

CorrandelClientError CorrandelClientError::serverNotRunning(const QString& detail)
{
    return CorrandelClientError(CorrandelClientErrorCode::serverNotRunning,
                                QStringLiteral("The Corrandel server isn’t running (%1). Nothing was sent.").arg(detail),
                                detail);
}

CorrandelClientError CorrandelClientError::transportFailed(const QString& detail)
{
    return CorrandelClientError(
        CorrandelClientErrorCode::transportFailed,
        QStringLiteral("The request to the Corrandel server didn’t get through (%1). Nothing was changed.").arg(detail),
        detail);
}

CorrandelClientError CorrandelClientError::protocolMismatch(const CorrandelCompatibility::Verdict& verdict,
                                                            const QString& explanation)
{
    return CorrandelClientError(CorrandelClientErrorCode::protocolMismatch, explanation, explanation, QString(),
                                verdict);
}

CorrandelClientError CorrandelClientError::serverError(const QString& code, const QString& message)
{
    return CorrandelClientError(
        CorrandelClientErrorCode::serverError,
        QStringLiteral("The Corrandel server refused the request (%1: %2). Nothing was changed.").arg(code, message),
        message, code);
}

CorrandelClientError CorrandelClientError::unexpectedResult(const QString& detail)
{
    return CorrandelClientError(
        CorrandelClientErrorCode::unexpectedResult,
        QStringLiteral("The Corrandel server answered with something else (%1). Nothing was changed.").arg(detail),
        detail);
}

QString commandFailureDetail(const QString& stdout, const QString& stderr)
{
    const QString whole = text::trimmed(stderr.isEmpty() ? stdout : stderr);
    const QString kept = text::suffixCharacters(whole, 300);
    if (kept.size() == whole.size())
        return kept;
    // Cut inside a word: the detail begins with the next whole one, after a mark of the cut.
    qsizetype start = 0;
    if (!whole.at(whole.size() - kept.size() - 1).isSpace()) {
        while (start < kept.size() && !kept.at(start).isSpace())
            ++start;
    }
    const QString rest = text::trimmed(kept.mid(start));
    return rest.isEmpty() ? kept : u"\u2026" + rest;
}

CorrandelClient::CorrandelClient(const QString& socketPath, double timeout)
    : m_endpoint(Local{socketPath}), m_host{QString(), 22, QString(), QString()}, m_socketPath(socketPath),
      m_runner(process::CommandRunner::live()), m_sshPath(QStringLiteral("/usr/bin/ssh")), m_timeout(timeout),
      m_exchanges(std::make_shared<ExchangeThread>())
{
}

CorrandelClient::CorrandelClient(RemoteHost host, const QString& socketPath, const QString& ncPath,
                                 process::CommandRunner runner, const QString& sshPath, double timeout)
    : m_endpoint(Remote{host, socketPath, ncPath}), m_host(std::move(host)), m_socketPath(socketPath),
      m_ncPath(ncPath), m_runner(std::move(runner)), m_sshPath(sshPath), m_timeout(timeout)
{
}

QString CorrandelClient::remoteSocketPath(const QString& session)
{
    // The name goes into a remote shell command unquoted, beside the "$HOME" that shell
    // expands: anything but a plain name could run there.
    if (!safeSessionName(session)) {
        throw CorrandelClientError::transportFailed(
            QStringLiteral("the session name can hold only letters, digits, \"_\" and \"-\""));
    }
    return QStringLiteral("\"$HOME\"/.config/corrandel/sessions/") + session + QStringLiteral("/corrandel.sock");
}

QCoro::Task<CorrandelReply> CorrandelClient::send(QByteArray line) const
{
    if (const Local* local = std::get_if<Local>(&m_endpoint))
        co_return co_await ExchangeAwaiter(m_exchanges, std::move(line), local->socketPath, m_timeout);
    co_return co_await sendRemotely(std::move(line));
}

QCoro::Task<CorrandelReply> CorrandelClient::sendQuery(const CorrandelQuery& query, const QString& id) const
{
    return send(CorrandelRequest::queryLine(query, id));
}

QString CorrandelClient::remoteCommand() const
{
    return sq(m_ncPath) + QStringLiteral(" -U -q 1 -w 5 ") + m_socketPath;
}

bool CorrandelClient::indicatesServerNotRunning(const QString& text)
{
    const QString lower = text::lowercased(text);
    return lower.contains(QLatin1StringView("connect failed")) || lower.contains(QLatin1StringView("connection refused"))
           || lower.contains(QLatin1StringView("no such file or directory"));
}

QCoro::Task<CorrandelReply> CorrandelClient::sendRemotely(QByteArray line) const
{
    m_host.validate();
    const QStringList arguments{QStringLiteral("-i"),
                                m_host.identityFile,
                                QStringLiteral("-p"),
                                QString::number(m_host.port),
                                QStringLiteral("-o"),
                                QStringLiteral("BatchMode=yes"),
                                QStringLiteral("-o"),
                                QStringLiteral("StrictHostKeyChecking=accept-new"),
                                QStringLiteral("-o"),
                                QStringLiteral("ConnectTimeout=15"),
                                QStringLiteral("--"),
                                m_host.user + u'@' + m_host.host,
                                remoteCommand()};
    // The line (typed text, pane environments) goes to ssh's standard input: an argument
    // would be readable by every local user.
    process::CommandOptions options;
    options.standardInput = std::move(line);
    const process::CommandResult result = co_await m_runner.run(m_sshPath, arguments, m_timeout, std::move(options));

    const QString detail = commandFailureDetail(result.stdout, result.stderr);
    if (result.exitCode != 0) {
        if (indicatesServerNotRunning(detail))
            throw CorrandelClientError::serverNotRunning(detail);
        throw CorrandelClientError::transportFailed(detail);
    }
    try {
        co_return CorrandelResponse::decodeOutput(result.stdout);
    } catch (const CorrandelResponse::DecodeFailure& failure) {
        if (failure.code() == CorrandelResponse::DecodeFailureCode::empty && indicatesServerNotRunning(detail))
            throw CorrandelClientError::serverNotRunning(detail);
        throw CorrandelClientError::transportFailed(detail.isEmpty() ? decodeFailureRendering(failure) : detail);
    }
}

} // namespace quillmar::corrandel
