/*
 * Turns a typed relay address into a WebSocket URL or a health URL, and probes the latter. Both
 * forms go through parsed and then withScheme, so they accept the same schemes and both need a
 * host. The probe reports every outcome as a Result, including an address that cannot be used.
 */
#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"

#include "QuillmarCore/Http/HttpClient.h"

namespace quillmar::relay {
namespace {

// The URL's components, or none when the text is empty, does not parse or has no host.
std::optional<QUrl> parsed(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> withScheme(QUrl url, QLatin1StringView secure, QLatin1StringView plain)
{
    // "relay.example.com" parses as a mere path and "localhost:8080" as a scheme with a path, so
    // both end here without a host.
    if (url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // The secure or plain nature of the typed scheme is kept: https becomes wss for a socket, and
    // wss becomes https for the probe.
    if (scheme == QLatin1StringView("wss") || scheme == QLatin1StringView("https"))
        url.setScheme(secure);
    else if (scheme == QLatin1StringView("ws") || scheme == QLatin1StringView("http"))
        url.setScheme(plain);
    else
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QUrl> RelayEndpoint::webSocketURL(const QUrl& url)
{
    if (!url.isValid())
        return std::nullopt;
    return withScheme(url, QLatin1StringView("wss"), QLatin1StringView("ws"));
}

std::optional<QUrl> RelayEndpoint::normalize(const QString& text)
{
    const auto url = parsed(text);
    return url ? webSocketURL(*url) : std::nullopt;
}

std::optional<QString> RelayEndpoint::normalizedString(const QString& text)
{
    const auto url = normalize(text);
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

std::optional<QUrl> RelayHealth::healthURL(const QString& text)
{
    const auto url = parsed(text);
    if (!url)
        return std::nullopt;
    auto health = withScheme(*url, QLatin1StringView("https"), QLatin1StringView("http"));
    if (!health)
        return std::nullopt;
    health->setPath(QStringLiteral("/health"));
    health->setQuery(QString());
    health->setFragment(QString());
    return health;
}

QCoro::Task<RelayHealth::Result> RelayHealth::check(QString text, std::chrono::milliseconds timeout,
                                                    const Clock& clock)
{
    const auto url = healthURL(text);
    if (!url)
        co_return Result::invalidURL();
    http::HttpClientRequest request;
    request.url = *url;
    request.transferTimeout = timeout;
    try {
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request), {}, clock);
        const int status = response.status();
        if (status <= 0)
            co_return Result::unreachable(QStringLiteral("No HTTP response"));
        // Any 2xx passes, so 204 is ok, while 404 gives badStatus(404).
        if (status >= 200 && status <= 299)
            co_return Result::ok();
        co_return Result::badStatus(status);
    } catch (const Error& error) {
        // This type has its own handler because its text comes from message(), not what().
        co_return Result::unreachable(error.message());
    } catch (const std::exception& error) {
        co_return Result::unreachable(QString::fromUtf8(error.what()));
    }
}

} // namespace quillmar::relay
