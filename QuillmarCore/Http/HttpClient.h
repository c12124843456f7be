#pragma once
// The HTTP client every outgoing request goes through (model providers, model lists, the VM
// service): one request, its status and headers before the body, then the body read line by
// line as it arrives (server-sent events) or whole up to a size cap.
//
// - A request that carries a credential ("Authorization", "x-api-key") goes only over https
//   or to a loopback host; a redirect is followed only within the same origin, or not at all
//   when the request says so (the redirect answer is then the response).
// - No cookie is kept: none is stored from an answer and none is added to a request (a
//   "Cookie" header the request itself carries still goes).
// - At most `kReadBufferBytes` of a body wait unread; past that the server is held back
//   until the reader takes more.
// - The transfer stops after `HttpClientRequest::transferTimeout` without any data moving.
// - Cancelling the token given to `open` aborts the transfer; the reader then gets
//   `AsyncError::cancelled()`.
// - Request logging names the method, the address without its query and the header names,
//   never a credential header.
//
// Threads: each thread has its own network manager; a response is read on the thread that
// opened it. Only cancellation may come from another thread.

#include "QuillmarCore/Http/HttpMessage.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QUrl>
#include <qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar::http {

enum class HttpClientErrorCode {
    // The connection or the transfer failed; the message is the network layer's own text.
    transport,
    // Nothing moved for the transfer time-out.
    timedOut,
    // A line or a whole body went past its cap.
    tooLarge,
    // A credential would have crossed the network in the clear; nothing was sent.
    insecureCredential,
    // The address is not an http or https URL.
    invalidURL,
};

class HttpClientError : public ErrorWithCode<HttpClientErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static HttpClientError transport(const QString& networkText);
    [[nodiscard]] static HttpClientError timedOut();
    [[nodiscard]] static HttpClientError tooLarge(const QString& what);
    [[nodiscard]] static HttpClientError insecureCredential();
    [[nodiscard]] static HttpClientError invalidURL();
};

// Which redirects the client follows.
enum class Redirects {
    sameOrigin,
    // None: a 3xx answer reaches the reader as it came, with its "Location".
    none,
};

struct HttpClientRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    Redirects redirects = Redirects::sameOrigin;
    // Inactivity limit: the transfer fails when no data moves for this long.
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(120)};
};

// Caps of the two ways of reading a body.
inline constexpr qsizetype kMaxLineBytes = 8 * 1024 * 1024;
inline constexpr qsizetype kMaxWholeBodyBytes = 16 * 1024 * 1024;
// The most body bytes the network layer holds for a reader that has not taken them.
inline constexpr qint64 kReadBufferBytes = 1024 * 1024;
// An error answer's text is gathered until it holds this many characters; each of its lines
// is kept only up to the byte cap.
inline constexpr qsizetype kErrorTextCharacters = 601;
inline constexpr qsizetype kMaxErrorLineBytes = 64 * 1024;

// What to do with a line longer than the cap given to `nextLine`.
enum class LongLine {
    fail,
    // Hand back its first bytes up to the cap and drop the rest of the line.
    cut,
};

// "localhost" or a loopback address: this computer.
[[nodiscard]] bool isLoopbackHost(const QString& host);

// True when `request` may be sent: it carries no credential header, or it goes over https
// or to a loopback host.
[[nodiscard]] bool credentialTransportAllowed(const HttpClientRequest& request);

class HttpResponseState;

// One response being read. Move-only; dropping it aborts a transfer still running.
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;
    ~HttpResponse();

    [[nodiscard]] int status() const;
    [[nodiscard]] QList<HttpHeader> headers() const;
    // The first header of this name, compared without regard to case.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;

    // The next line of the body without its ending (LF, CR LF or CR); none at the end of the
    // body. A last line without an ending is still a line. Throws `HttpClientError`
    // (`tooLarge` for a longer line under `LongLine::fail`, `transport`, `timedOut`) or
    // `AsyncError::cancelled()`.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> nextLine(qsizetype maxBytes = kMaxLineBytes,
                                                                 LongLine longLine = LongLine::fail);

    // The text of an error answer: body lines joined without separators, each cut at
    // `kMaxErrorLineBytes`, read until the text holds `characters` user-perceived characters
    // or more, or the body ends. Throws as `nextLine`.
    [[nodiscard]] QCoro::Task<QString> errorText(qsizetype characters = kErrorTextCharacters);

    // The rest of the body; `tooLarge` past `maxBytes`, at once when the answer declares a
    // longer body (none of it is read), else as the byte past the cap arrives.
    [[nodiscard]] QCoro::Task<QByteArray> readAll(qsizetype maxBytes = kMaxWholeBodyBytes);

    // The next raw bytes of the body as they arrived, between 1 and `maxBytes` of them; none
    // at the end of the body. Taking bytes counts as the transfer moving. Throws as `nextLine`
    // (without `tooLarge`). Not to be mixed with the line readers on one response.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> nextChunk(qsizetype maxBytes = kReadBufferBytes);

private:
    friend class HttpClient;
    explicit HttpResponse(std::shared_ptr<HttpResponseState> state);

    std::shared_ptr<HttpResponseState> m_state;
};

class HttpClient {
public:
    // Sends `request` and returns once the status and headers arrived. Throws
    // `HttpClientError` (nothing is sent for `insecureCredential` and `invalidURL`) or
    // `AsyncError::cancelled()`. A status outside 200-299 is not an error here.
    [[nodiscard]] static QCoro::Task<HttpResponse> open(HttpClientRequest request,
                                                       async::CancellationToken cancellation = {},
                                                       const Clock& clock = SystemClock::shared());
};

} // namespace quillmar::http
