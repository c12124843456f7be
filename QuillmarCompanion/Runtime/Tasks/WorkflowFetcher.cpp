/*
 * Admits an address by a fixed set of rules and downloads its body in one time-limited GET. fetch
 * hands the text to allowedSource before it builds a request, so a refused address causes no
 * traffic. After that, a bad status or an exception gives the same outcome, unreachable, with an
 * empty body. The timer and the transfer share one cancellation source, through which the time
 * limit ends the exchange.
 */
#include "QuillmarCompanion/Runtime/Tasks/WorkflowFetcher.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Http/HttpClient.h"

#include "models/Foundation/Clock.h"

#include <algorithm>

namespace quillmar::runtime {

namespace {

const QString kScheme = QStringLiteral("https");
constexpr int kPort = 443;
constexpr int kStatusOK = 200;

// The authority as written: what follows "//" up to the path, query or fragment.
QStringView writtenAuthority(QStringView rawURL)
{
    // From "//user@host:443/a?b" this gives "user@host:443": the earliest of the three stop
    // characters ends the slice. Text without "//" gives an empty view.
    const qsizetype start = rawURL.indexOf(u"//");
    if (start < 0)
        return {};
    QStringView rest = rawURL.mid(start + 2);
    qsizetype end = rest.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0)
            end = std::min(end, at);
    }
    return rest.left(end);
}

} // namespace

WorkflowFetcher::WorkflowFetcher(const Clock& clock, std::optional<LoopbackRoute> route)
    : m_clock(clock), m_route(route)
{
}

const QStringList& WorkflowFetcher::sourceHosts()
{
    static const QStringList hosts{QStringLiteral("raw.githubusercontent.com"), QStringLiteral("api.n8n.io")};
    return hosts;
}

std::optional<QUrl> WorkflowFetcher::allowedSource(const QString& rawURL)
{
    // The scheme is compared as written: the URL parser would lower-case it.
    const qsizetype colon = rawURL.indexOf(u':');
    if (colon < 0 || QStringView(rawURL).left(colon) != kScheme)
        return std::nullopt;
    const QUrl url(rawURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != kScheme || url.host().isEmpty())
        return std::nullopt;
    if (!sourceHosts().contains(url.host(QUrl::FullyEncoded)))
        return std::nullopt;
    // An "@" with nothing before it leaves userInfo empty, so the text as written is searched as
    // well.
    if (writtenAuthority(rawURL).contains(u'@') || !url.userInfo().isEmpty())
        return std::nullopt;
    // port(-1) answers -1 when no port is written, so a missing port and 443 pass while 8443 is
    // refused.
    if (const int port = url.port(-1); port != -1 && port != kPort)
        return std::nullopt;
    return url;
}

QCoro::Task<WorkflowFetch> WorkflowFetcher::fetch(QString rawURL)
{
    const std::optional<QUrl> source = allowedSource(rawURL);
    if (!source)
        co_return WorkflowFetch{WorkflowFetch::Outcome::notAllowed, {}};
    // No member is read after the first co_await below; the clock itself must outlive the fetch.
    const Clock& clock = m_clock;
    http::HttpClientRequest request;
    request.url = *source;
    // The route is applied after allowedSource has judged the original address, so a test cannot
    // reach the loopback server with a refused one.
    if (m_route) {
        request.url.setHost(QStringLiteral("localhost"));
        request.url.setPort(m_route->port);
    }
    request.redirects = http::Redirects::none;
    request.transferTimeout = kTimeLimit;
    // The whole exchange, not only a quiet spell, ends at the time limit.
    const async::CancellationSource deadline;
    async::ClockTimer limit(clock);
    limit.start(kTimeLimit, [deadline] { deadline.cancel(); });
    try {
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request), deadline.token(), clock);
        if (response.status() != kStatusOK)
            co_return WorkflowFetch{WorkflowFetch::Outcome::unreachable, {}};
        QByteArray body = co_await response.readAll(kMaxBodyBytes);
        co_return WorkflowFetch{WorkflowFetch::Outcome::fetched, std::move(body)};
    } catch (...) {
        co_return WorkflowFetch{WorkflowFetch::Outcome::unreachable, {}};
    }
}

} // namespace quillmar::runtime
