/*
 * Holds the steps shared by the provider clients, from the endpoint address to the last events of
 * a response. A client builds its request with `endpointURL` and `headerValue`, passes it to
 * `open`, then calls `nextData` on the returned response until it gives none. Both coroutines send
 * their failures through `asLLMFailure`, so callers see the same errors whichever step failed.
 */
#include "QuillmarLLM/ProviderHttp.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "models/Coding/Text.h"

#include <QJsonDocument>

namespace quillmar::llm::provider_http {

namespace {

// Spaces and tabs at both ends, not line breaks.
[[nodiscard]] QByteArray trimSpacesAndTabs(const QByteArray& bytes)
{
    qsizetype start = 0;
    qsizetype end = bytes.size();
    while (start < end && (bytes[start] == ' ' || bytes[start] == '\t'))
        ++start;
    while (end > start && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    return bytes.mid(start, end - start);
}

} // namespace

QUrl endpointURL(const QString& baseURL, QStringView path)
{
    const QString base = text::trimmedSpacesAndTabs(baseURL);
    // Slashes are cut at both ends because `path` brings its own: a base ending in "/v1//" with
    // "/chat/completions" ends in "/v1/chat/completions". A base of slashes alone leaves `start`
    // equal to `end` and is refused.
    qsizetype start = 0;
    qsizetype end = base.size();
    while (start < end && base[start] == u'/')
        ++start;
    while (end > start && base[end - 1] == u'/')
        --end;
    if (start == end)
        throw LLMError::invalidURL();
    // Strict mode makes Qt reject malformed characters instead of repairing them, which the
    // validity test below relies on.
    const QUrl url(base.mid(start, end - start) + path, QUrl::StrictMode);
    if (!url.isValid())
        throw LLMError::invalidURL();
    return url;
}

std::optional<qint64> retryAfterSeconds(const std::optional<QByteArray>& header)
{
    if (!header || header->isEmpty())
        return std::nullopt;
    const QByteArray& text = *header;
    // Skips one sign, so "+30" gives 30, while a lone "+" has no digits and gives none. The digit
    // loop also turns away "30.5", inner or outer spaces, and the date form of the header.
    const qsizetype digitsFrom = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digitsFrom == text.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    // Digits alone are not enough: a number too large for 64 bits clears `ok` and gives none.
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(seconds) : std::nullopt;
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray headerValue(const QString& text)
{
    QByteArray value = text.toUtf8();
    return value.isNull() ? QByteArray("") : value;
}

std::exception_ptr asLLMFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpClientError& error) {
        switch (error.code()) {
        case http::HttpClientErrorCode::tooLarge:
            return std::make_exception_ptr(LLMError::decoding(error.message()));
        case http::HttpClientErrorCode::insecureCredential:
            return std::make_exception_ptr(LLMError::notConfigured(error.message()));
        case http::HttpClientErrorCode::invalidURL:
            return std::make_exception_ptr(LLMError::invalidURL());
        case http::HttpClientErrorCode::transport:
        // Leaves the switch, so the original exception is returned at the end and keeps its type.
        case http::HttpClientErrorCode::timedOut:
            break;
        }
    } catch (const async::AsyncError& error) {
        if (error.code() == async::AsyncErrorCode::cancelled)
            return std::make_exception_ptr(LLMError::cancelled());
    } catch (...) {
    }
    return failure;
}

QCoro::Task<http::HttpResponse> open(http::HttpClientRequest request, async::CancellationToken token)
{
    std::exception_ptr failure;
    try {
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request), token);
        const int status = response.status();
        if (status >= 200 && status <= 299)
            co_return response;
        // Handled before the general case so that the wait time is kept; the error body is not
        // read for this status.
        if (status == 429)
            throw LLMError::rateLimited(retryAfterSeconds(response.header("retry-after")));
        const QString body = co_await response.errorText();
        throw LLMError::http(status, body);
    } catch (...) {
        // A successful response has already left through `co_return`, so the code from here on
        // runs only for failures, including the errors thrown just above.
        failure = asLLMFailure(std::current_exception());
    }
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QByteArray>> nextData(http::HttpResponse& response, async::CancellationToken token)
{
    std::exception_ptr failure;
    try {
        for (;;) {
            if (token.isCancelled())
                throw LLMError::cancelled();
            const std::optional<QByteArray> line = co_await response.nextLine();
            if (!line)
                co_return std::nullopt;
            // The prefix is 5 bytes long: "data: {}" gives "{}". A bare "data:" gives an empty
            // payload, which is not the end of the body. Consecutive data lines are returned one
            // by one, not joined.
            if (line->startsWith("data:"))
                co_return trimSpacesAndTabs(line->mid(5));
        }
    } catch (...) {
        failure = asLLMFailure(std::current_exception());
    }
    std::rethrow_exception(failure);
}

void yieldCallsAndUsage(async::StreamWriter<LLMStreamEvent>& out, const QList<LLMToolCall>& calls,
                        const std::optional<Usage>& usage, const std::function<void(const Usage&)>& onUsage)
{
    if (!calls.isEmpty())
        out.yield(LLMStreamEvent::toolCalls(calls));
    // The usage event is written before the callback runs, and a missing callback does not hold
    // the event back.
    if (usage) {
        out.yield(LLMStreamEvent::usage(*usage));
        if (onUsage)
            onUsage(*usage);
    }
}

} // namespace quillmar::llm::provider_http
