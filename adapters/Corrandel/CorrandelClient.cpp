#include "adapters/Corrandel/CorrandelClient.h"

#include "adapters/Corrandel/CorrandelSocket.h"

#include "models/Coding/NDJSONLineBuffer.h"
#include "models/Coding/Text.h"

#include <QObject>

#include <cerrno>
#include <chrono>
#include <coroutine>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace quillmar::corrandel {

// The one thread on which a local client's exchanges run, shared by its copies: a queue of
// jobs and a plain thread (a wake costs one futex, not an event loop). Going away, it closes
// the exchange under way (which wakes its blocked call) and waits for the queue to empty.
class CorrandelClient::ExchangeThread {
public:
    ExchangeThread()
        : m_thread([this] {
              ::pthread_setname_np(::pthread_self(), QByteArray("quillmar.corrandel.client").left(15).constData());
              run();
          })
    {
    }

    ~ExchangeThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
            if (m_current)
                m_current->close();
        }
        m_wake.notify_one();
        m_thread.join();
    }

    ExchangeThread(const ExchangeThread&) = delete;
    ExchangeThread& operator=(const ExchangeThread&) = delete;

    void post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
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

// The blocking exchange: connect, write the line, read the first line, close. Runs on the
// exchange thread.
CorrandelReply exchange(CorrandelClient::ExchangeThread& thread, const QByteArray& line, const QString& path,
                        double timeout)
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

    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(timeout > 0 ? timeout : 0));
    socket->setDeadline(std::chrono::steady_clock::now() + limit);
    try {
        if (!thread.begin(socket))
            throw CorrandelClientError::transportFailed(QStringLiteral("the client was closed"));
        socket->connect();
        socket->send(line);
        NDJSONLineBuffer buffer;
        const std::optional<QString> answer = socket->readLine(buffer);
        if (!answer)
            throw CorrandelClientError::transportFailed(QStringLiteral("the server closed without answering"));
        const QString first = text::trimmed(*answer);
        if (std::optional<CorrandelReply> reply = CorrandelResponse::decodeLine(first.toUtf8()))
            return std::move(*reply);
        throw CorrandelClientError::transportFailed(text::prefixCharacters(first, 300));
    } catch (const CorrandelSocket::Failure& failure) {
        if (failure.code() == CorrandelSocket::FailureCode::notRunning)
            throw CorrandelClientError::serverNotRunning(QStringLiteral("no corrandel server at ") + socket->path());
        if (failure.errorNumber() == ETIMEDOUT)
            throw CorrandelClientError::transportFailed(QStringLiteral("timed out after %1 s").arg(seconds(timeout)));
        throw CorrandelClientError::transportFailed(failure.rendering());
    } catch (const NDJSONLineBuffer::Failure& failure) {
        throw CorrandelClientError::transportFailed(QStringLiteral("lineTooLong(%1 bytes)").arg(failure.bytes()));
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
        if (!m_outcome)
            return;
        {
            const std::lock_guard lock(m_outcome->mutex);
            m_outcome->context = nullptr;
        }
        m_context.reset();
    }

    [[nodiscard]] bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_context = std::make_unique<QObject>();
        m_outcome->context = m_context.get();
        m_outcome->waiter = waiter;
        // The job holds the thread only by pointer: the thread waits for it when it goes away.
        CorrandelClient::ExchangeThread* thread = m_thread.get();
        m_thread->post([outcome = m_outcome, thread, line = m_line, path = m_path, timeout = m_timeout] {
            try {
                outcome->reply = exchange(*thread, line, path, timeout);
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

    CorrandelReply await_resume()
    {
        if (m_outcome->failure)
            std::rethrow_exception(m_outcome->failure);
        return std::move(*m_outcome->reply);
    }

private:
    std::shared_ptr<CorrandelClient::ExchangeThread> m_thread;
    QByteArray m_line;
    QString m_path;
    double m_timeout;
    std::shared_ptr<ExchangeOutcome> m_outcome;
    std::unique_ptr<QObject> m_context;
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
    return text::suffixCharacters(text::trimmed(stderr.isEmpty() ? stdout : stderr), 300);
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
