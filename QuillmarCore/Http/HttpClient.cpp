#include "QuillmarCore/Http/HttpClient.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Wakeup.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <coroutine>
#include <utility>

QUILLMAR_LOGGING_CATEGORY(lcHttpClient, QUILLMAR_LOG_CORE, "http-client")

namespace quillmar::http {

namespace {

[[nodiscard]] bool isCredentialHeader(const QByteArray& name)
{
    return name.compare("authorization", Qt::CaseInsensitive) == 0
        || name.compare("x-api-key", Qt::CaseInsensitive) == 0;
}

// The main thread's manager, while it lives.
QPointer<QNetworkAccessManager>& mainThreadManager()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// Run first thing in the application's destructor: the manager's connection thread closes
// its kept TLS connections while the application's TLS backend is still there (Qt lets the
// backend go on the application's `destroyed`, before the application's children).
void deleteMainThreadManager()
{
    delete mainThreadManager().data();
}

// The manager of the calling thread, made on first use: owned by the application on the
// main thread and deleted as the application ends, deleted with its thread elsewhere.
QNetworkAccessManager& threadManager()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager;
        QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) {
            manager->setParent(app);
            mainThreadManager() = manager;
            qAddPostRoutine(deleteMainThreadManager);
        } else {
            QObject::connect(QThread::currentThread(), &QThread::finished, manager.data(), &QObject::deleteLater);
        }
    }
    return *manager;
}

// Errors Qt sets for an answer whose status is outside 200-299: the answer itself, not a
// failure of the transfer.
[[nodiscard]] bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    if (error == QNetworkReply::ContentReSendError)
        return false;
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || (code >= QNetworkReply::ProtocolUnknownError && code <= QNetworkReply::ProtocolFailure)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

[[nodiscard]] QNetworkRequest networkRequest(const HttpClientRequest& request)
{
    QNetworkRequest outgoing(request.url);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          request.redirects == Redirects::none ? QNetworkRequest::ManualRedirectPolicy
                                                               : QNetworkRequest::SameOriginRedirectPolicy);
    // The manager's cookie jar is shared by every request of the thread: nothing goes in or out.
    outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const HttpHeader& header : request.headers)
        outgoing.setRawHeader(header.name, header.value);
    return outgoing;
}

// The method, the address without its query or user part, and the header names other than
// credentials: never a key.
void logRequest(const HttpClientRequest& request)
{
    QList<QByteArray> names;
    for (const HttpHeader& header : request.headers) {
        if (!isCredentialHeader(header.name))
            names.append(header.name);
    }
    qCDebug(lcHttpClient).noquote() << "request:" << request.method
                                    << request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                    << "headers:" << names.join(", ");
}

void logRefusal(const HttpClientRequest& request)
{
    qCWarning(lcHttpClient) << "request: refused, a credential over plain http to" << request.url.host();
}

} // namespace

HttpClientError HttpClientError::transport(const QString& networkText)
{
    return {HttpClientErrorCode::transport, networkText};
}

HttpClientError HttpClientError::timedOut()
{
    return {HttpClientErrorCode::timedOut, QStringLiteral("The server stopped answering.")};
}

HttpClientError HttpClientError::tooLarge(const QString& what)
{
    return {HttpClientErrorCode::tooLarge, what};
}

HttpClientError HttpClientError::insecureCredential()
{
    return {HttpClientErrorCode::insecureCredential,
            QStringLiteral("A key is only sent over https, or over http to this computer.")};
}

HttpClientError HttpClientError::invalidURL()
{
    return {HttpClientErrorCode::invalidURL, QStringLiteral("The address is not an http or https URL.")};
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool credentialTransportAllowed(const HttpClientRequest& request)
{
    const bool carriesCredential = std::any_of(request.headers.cbegin(), request.headers.cend(),
                                               [](const HttpHeader& header) { return isCredentialHeader(header.name); });
    if (!carriesCredential)
        return true;
    const QString scheme = request.url.scheme().toLower();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && isLoopbackHost(request.url.host());
}

// The reply and what has been read of it. Signals of the reply wake the one reader through
// the event loop, so a reader that drops the response never runs inside the reply's signal.
class HttpResponseState : public std::enable_shared_from_this<HttpResponseState> {
public:
    HttpResponseState(QNetworkReply* reply, const Clock& clock, std::chrono::milliseconds idleLimit)
        : m_reply(reply), m_context(new QObject), m_idle(clock), m_idleLimit(idleLimit)
    {
    }

    HttpResponseState(const HttpResponseState&) = delete;
    HttpResponseState& operator=(const HttpResponseState&) = delete;

    ~HttpResponseState()
    {
        m_cancelWatch.reset();
        m_idle.stop();
        if (m_reply) {
            QObject::disconnect(m_reply, nullptr, m_context, nullptr);
            if (!m_reply->isFinished())
                m_reply->abort();
            m_reply->deleteLater();
        }
        m_context->deleteLater();
    }

    void begin(const async::CancellationToken& cancellation)
    {
        std::weak_ptr<HttpResponseState> weak = weak_from_this();
        const auto poke = [weak] {
            if (auto alive = weak.lock())
                alive->activity();
        };
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_context, poke);
        QObject::connect(m_reply, &QNetworkReply::readyRead, m_context, poke);
        QObject::connect(m_reply, &QNetworkReply::uploadProgress, m_context, poke);
        QObject::connect(m_reply, &QNetworkReply::finished, m_context, [weak] {
            if (auto alive = weak.lock())
                alive->finish();
        });
        restartIdle();
        m_cancelWatch = cancellation.onCancelled([weak] {
            // May run on another thread: the abort happens on the reply's own.
            auto alive = weak.lock();
            if (!alive)
                return;
            QMetaObject::invokeMethod(
                alive->m_context,
                [weak] {
                    if (auto alive = weak.lock())
                        alive->stop(Stop::cancelled);
                },
                Qt::QueuedConnection);
        });
    }

    // Reader side.

    [[nodiscard]] bool headersReady() const
    {
        return m_finished || m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    void throwIfCancelled() const
    {
        if (m_stop == Stop::cancelled)
            throw async::AsyncError::cancelled();
    }

    // Throws when the reading has to stop: cancelled, timed out or failed. Lines that were
    // whole before a failure are handed out first.
    void check() const
    {
        throwIfCancelled();
        if (m_failure)
            throw *m_failure;
    }

    // Moves what the reply holds into the buffer.
    void pull()
    {
        if (m_reply && m_reply->bytesAvailable() > 0) {
            if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
                m_buffer.remove(0, m_offset);
                m_scanned = std::max<qsizetype>(0, m_scanned - m_offset);
                m_offset = 0;
            }
            const QByteArray arrived = m_reply->readAll();
            m_received += arrived.size();
            m_buffer += arrived;
        }
    }

    // The body length the answer declares; none for an answer that has no body whatever it
    // declares, or when the network layer decompresses the body (it then drops the length).
    [[nodiscard]] std::optional<qint64> declaredLength() const
    {
        const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!declared.isValid() || m_reply->operation() == QNetworkAccessManager::HeadOperation || status < 200
            || status == 204 || status == 304)
            return std::nullopt;
        return declared.toLongLong();
    }

    // Bytes taken out of the reply by a raw reader.
    void counted(qint64 bytes) { m_received += bytes; }

    [[nodiscard]] bool finished() const { return m_finished; }

    // Until the reply reports anything new.
    [[nodiscard]] async::Wakeup::Wait changed() const { return m_wakeup.changed(); }

    void abortTransfer()
    {
        if (m_reply && !m_reply->isFinished())
            m_reply->abort();
    }

    // The reader took bytes: a held-back server is not silent.
    void taken() { restartIdle(); }

    QNetworkReply* m_reply;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    // Where the search for the end of the current line goes on: bytes before it hold none.
    qsizetype m_scanned = 0;
    // The last line ended with CR: a LF right after it belongs to that ending.
    bool m_skipLF = false;
    // Dropping the rest of a line that was cut; `m_cutLine` is what is kept of it.
    bool m_discarding = false;
    QByteArray m_cutLine;

private:
    enum class Stop { none, cancelled, timedOut };

    void activity()
    {
        restartIdle();
        wake();
    }

    void restartIdle()
    {
        if (m_finished)
            return;
        std::weak_ptr<HttpResponseState> weak = weak_from_this();
        m_idle.start(m_idleLimit, [weak] {
            if (auto alive = weak.lock())
                alive->stop(Stop::timedOut);
        });
    }

    void stop(Stop why)
    {
        if (m_finished || m_stop != Stop::none)
            return;
        m_stop = why;
        abortTransfer();
        // The abort finishes the reply at once; wake in case it was already past that.
        wake();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_idle.stop();
        const QNetworkReply::NetworkError error = m_reply->error();
        if (m_stop == Stop::timedOut) {
            m_failure = HttpClientError::timedOut();
        } else if (m_stop == Stop::none && error != QNetworkReply::NoError) {
            const bool answered = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            if (!answered || !isStatusError(error))
                m_failure = HttpClientError::transport(m_reply->errorString());
        } else if (m_stop == Stop::none && cutShort()) {
            m_failure = HttpClientError::transport(QStringLiteral("The connection closed before the whole body arrived."));
        }
        if (m_failure)
            qCDebug(lcHttpClient) << "transfer: failed:" << m_failure->message();
        wake();
    }

    // The reader resumes from the event loop, never inside a signal of the reply or a timer.
    void wake() { m_wakeup.wake(); }

    // A body shorter than its declared length. With a bounded read buffer the network layer
    // may finish such a reply without an error; the length it declared still tells. (When the
    // layer decompresses a body it drops the length, which then counts compressed bytes.)
    [[nodiscard]] bool cutShort() const
    {
        const std::optional<qint64> declared = declaredLength();
        return declared && m_received + m_reply->bytesAvailable() < *declared;
    }

    QObject* m_context;
    async::Wakeup m_wakeup{m_context};
    qint64 m_received = 0;
    async::ClockTimer m_idle;
    std::chrono::milliseconds m_idleLimit;
    async::CancellationRegistration m_cancelWatch;
    std::optional<HttpClientError> m_failure;
    bool m_finished = false;
    Stop m_stop = Stop::none;
};

HttpResponse::HttpResponse(std::shared_ptr<HttpResponseState> state) : m_state(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const
{
    return m_state ? m_state->m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QList<HttpHeader> HttpResponse::headers() const
{
    QList<HttpHeader> out;
    if (!m_state)
        return out;
    for (const auto& [name, value] : m_state->m_reply->rawHeaderPairs())
        out.append({name, value});
    return out;
}

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    if (!m_state)
        return std::nullopt;
    for (const auto& [key, value] : m_state->m_reply->rawHeaderPairs()) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> HttpResponse::nextLine(qsizetype maxBytes, LongLine longLine)
{
    const std::shared_ptr<HttpResponseState> state = m_state;
    if (!state)
        co_return std::nullopt;
    for (;;) {
        state->throwIfCancelled();
        state->pull();
        QByteArray& buffer = state->m_buffer;
        qsizetype& offset = state->m_offset;
        if (state->m_skipLF && offset < buffer.size()) {
            if (buffer.at(offset) == '\n')
                ++offset;
            state->m_skipLF = false;
        }
        const char* const bytes = std::as_const(buffer).constData();
        const char* const stop = bytes + buffer.size();
        const qsizetype end = std::find_if(bytes + std::max(offset, state->m_scanned), stop,
                                           [](char c) { return c == '\n' || c == '\r'; })
            - bytes;
        const bool ended = end < buffer.size();
        state->m_scanned = ended ? 0 : end;
        const qsizetype length = end - offset;
        if (!state->m_discarding && length > maxBytes) {
            if (longLine == LongLine::fail) {
                state->abortTransfer();
                throw HttpClientError::tooLarge(QStringLiteral("A line of the response is longer than %1 bytes.")
                                                    .arg(maxBytes));
            }
            state->m_discarding = true;
            state->m_cutLine = buffer.mid(offset, maxBytes);
        }
        if (ended) {
            QByteArray line = state->m_discarding ? std::exchange(state->m_cutLine, {}) : buffer.mid(offset, length);
            state->m_discarding = false;
            qsizetype next = end + 1;
            if (buffer.at(end) == '\r') {
                if (next < buffer.size()) {
                    if (buffer.at(next) == '\n')
                        ++next;
                } else {
                    state->m_skipLF = true;
                }
            }
            offset = next;
            co_return line;
        }
        if (state->m_discarding) {
            // Nothing of a cut line is kept past its first bytes.
            buffer.clear();
            offset = 0;
            state->m_scanned = 0;
        }
        if (state->finished()) {
            state->check();
            if (state->m_discarding) {
                state->m_discarding = false;
                co_return std::exchange(state->m_cutLine, {});
            }
            if (offset < buffer.size()) {
                QByteArray line = buffer.mid(offset);
                buffer.clear();
                offset = 0;
                state->m_scanned = 0;
                co_return line;
            }
            co_return std::nullopt;
        }
        co_await state->changed();
    }
}

QCoro::Task<QString> HttpResponse::errorText(qsizetype characters)
{
    QString text;
    while (text::characterCount(text) < characters) {
        const std::optional<QByteArray> line = co_await nextLine(kMaxErrorLineBytes, LongLine::cut);
        if (!line)
            break;
        text += QString::fromUtf8(*line);
    }
    co_return text;
}

QCoro::Task<QByteArray> HttpResponse::readAll(qsizetype maxBytes)
{
    const std::shared_ptr<HttpResponseState> state = m_state;
    if (!state)
        co_return QByteArray();
    const auto tooLarge = [&] {
        state->abortTransfer();
        return HttpClientError::tooLarge(QStringLiteral("The response is longer than %1 bytes.").arg(maxBytes));
    };
    // A declared length past the cap is refused before any of the body is read.
    const std::optional<qint64> declared = state->declaredLength();
    if (declared && *declared > maxBytes)
        throw tooLarge();
    // The body goes into one buffer reserved up front, to its declared length or else to one
    // byte past the cap: no piece is held twice and nothing is copied at the end. The pages
    // of a reservation cost memory only once bytes are written into them. (A cap past the
    // usual one reserves the usual one, and the buffer grows past it as bytes come.)
    QByteArray body;
    body.reserve(declared ? std::max<qint64>(*declared, 1)
                          : std::min<qint64>(maxBytes, kMaxWholeBodyBytes) + 1);
    body.append(QByteArrayView(state->m_buffer).sliced(state->m_offset));
    state->m_buffer.clear();
    state->m_offset = 0;
    state->m_scanned = 0;
    for (;;) {
        state->check();
        if (QNetworkReply* reply = state->m_reply; reply && reply->bytesAvailable() > 0 && body.size() <= maxBytes) {
            const qsizetype held = body.size();
            const qint64 wanted = std::min<qint64>(reply->bytesAvailable(), qint64(maxBytes) + 1 - held);
            body.resize(held + wanted);
            const qint64 got = std::max<qint64>(0, reply->read(body.data() + held, wanted));
            body.resize(held + got);
            state->counted(got);
        }
        if (body.size() > maxBytes) {
            body = QByteArray();
            throw tooLarge();
        }
        if (state->finished() && !(state->m_reply && state->m_reply->bytesAvailable() > 0)) {
            state->check();
            // A reservation far larger than the body is given back.
            if (body.capacity() - body.size() > kReadBufferBytes)
                body.squeeze();
            co_return body;
        }
        co_await state->changed();
    }
}

QCoro::Task<std::optional<QByteArray>> HttpResponse::nextChunk(qsizetype maxBytes)
{
    const std::shared_ptr<HttpResponseState> state = m_state;
    if (!state)
        co_return std::nullopt;
    maxBytes = std::max<qsizetype>(1, maxBytes);
    for (;;) {
        state->throwIfCancelled();
        QByteArray& buffer = state->m_buffer;
        qsizetype& offset = state->m_offset;
        if (offset >= buffer.size() && state->m_reply && state->m_reply->bytesAvailable() > 0) {
            buffer = state->m_reply->read(maxBytes);
            state->counted(buffer.size());
            offset = 0;
        }
        if (offset < buffer.size()) {
            QByteArray chunk;
            if (offset == 0 && buffer.size() <= maxBytes) {
                chunk = std::exchange(buffer, {});
            } else {
                chunk = buffer.mid(offset, maxBytes);
                offset += chunk.size();
                if (offset >= buffer.size()) {
                    buffer.clear();
                    offset = 0;
                }
            }
            state->taken();
            co_return chunk;
        }
        // What arrived before a failure is handed out first.
        if (state->finished()) {
            state->check();
            co_return std::nullopt;
        }
        co_await state->changed();
    }
}

QCoro::Task<HttpResponse> HttpClient::open(HttpClientRequest request, async::CancellationToken cancellation,
                                           const Clock& clock)
{
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw HttpClientError::invalidURL();
    if (!credentialTransportAllowed(request)) {
        logRefusal(request);
        throw HttpClientError::insecureCredential();
    }
    if (cancellation.isCancelled())
        throw async::AsyncError::cancelled();

    logRequest(request);
    QNetworkReply* reply = threadManager().sendCustomRequest(networkRequest(request), request.method, request.body);
    reply->setReadBufferSize(kReadBufferBytes);
    // The size given here, as the request starts, does not hold on the network thread (Qt 6.4
    // reads the body ahead of the reader as fast as it comes, many MiB): it is given again
    // once the request went out and as the answer begins, and holds from then on.
    const auto bound = [reply] { reply->setReadBufferSize(kReadBufferBytes); };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, bound);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, bound);
    auto state = std::make_shared<HttpResponseState>(reply, clock, request.transferTimeout);
    state->begin(cancellation);
    while (!state->headersReady()) {
        state->check();
        co_await state->changed();
    }
    state->check();
    co_return HttpResponse(std::move(state));
}

} // namespace quillmar::http
