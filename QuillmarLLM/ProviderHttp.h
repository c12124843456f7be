#pragma once
// What every provider client does the same way over the HTTP client layer: the endpoint from
// a typed base URL, opening a streamed request with the error-status rules, reading its
// server-sent "data:" payloads, and turning failures of the layer into `LLMError`.

#include "QuillmarLLM/LLMClient.h"
#include "QuillmarLLM/LLMError.h"

#include "QuillmarCore/Http/HttpClient.h"

#include <QJsonObject>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace quillmar::llm::provider_http {

// Used by every provider request: the transfer fails after this long without data moving.
inline constexpr auto kTransferTimeout = std::chrono::seconds(120);

// `baseURL` without spaces and tabs at both ends (line breaks stay), then without "/" at both
// ends, followed by `path` (which begins with "/"). Throws `LLMError::invalidURL()` when
// nothing is left or the result is not a URL.
[[nodiscard]] QUrl endpointURL(const QString& baseURL, QStringView path);

// A "retry-after" of whole seconds: an optional sign and digits, nothing else.
[[nodiscard]] std::optional<qint64> retryAfterSeconds(const std::optional<QByteArray>& header);

// The bytes as one JSON object; none for anything else.
[[nodiscard]] std::optional<QJsonObject> parseObject(const QByteArray& bytes);

// Qt drops a header whose value is a null byte array; this one is sent even when empty.
[[nodiscard]] QByteArray headerValue(const QString& text);

// The failure as the providers report it: the HTTP layer's line cap and whole-body cap as
// `decoding`, its refusal of a credential in the clear as `notConfigured`, its address
// refusal as `invalidURL`, a cancellation as `LLMError::cancelled()`; anything else (the
// layer's transport errors included) unchanged.
[[nodiscard]] std::exception_ptr asLLMFailure(std::exception_ptr failure);

// Sends `request` and returns the response once it answered 200-299. Throws
// `LLMError::rateLimited` for 429 with the integer "retry-after", `LLMError::http` with the
// gathered error text for any other status, or a failure through `asLLMFailure`.
[[nodiscard]] QCoro::Task<http::HttpResponse> open(http::HttpClientRequest request, async::CancellationToken token);

// The payload of the next "data:" line (case-sensitive) with spaces and tabs trimmed at both
// ends; other lines (event names, comments, blank lines) are skipped. None at the end of the
// body. Throws `LLMError::cancelled()` once `token` is cancelled, checked before each line,
// or a failure through `asLLMFailure`.
[[nodiscard]] QCoro::Task<std::optional<QByteArray>> nextData(http::HttpResponse& response,
                                                              async::CancellationToken token);

// The end of a response with tools: one tool-calls event when there are calls, then one usage
// event when there is a usage, which then goes to `onUsage` as well.
void yieldCallsAndUsage(async::StreamWriter<LLMStreamEvent>& out, const QList<LLMToolCall>& calls,
                        const std::optional<Usage>& usage, const std::function<void(const Usage&)>& onUsage);

// A stream that has already ended with `failure`.
template <typename T>
[[nodiscard]] async::Stream<T> failedStream(std::exception_ptr failure)
{
    auto [stream, writer] = async::Stream<T>::make(cancelledFailure());
    writer.fail(std::move(failure));
    return std::move(stream);
}

} // namespace quillmar::llm::provider_http
