/*
 * Reads an ingest request on demand: each accessor works its answer out from the referenced
 * request again, and nothing is cached. Header lookups compare names byte for byte with lower-case
 * literals, so they rely on names that were lower-cased before they got here. When a field is
 * repeated the last one wins, in the map and in the single lookups alike.
 */
#include "adapters/Ingest/IngestHTTPRequest.h"

namespace quillmar::ingest {

namespace {

// The last field of that name: a later line replaces an earlier one.
[[nodiscard]] std::optional<QByteArray> lastHeader(const http::HttpRequest& request, QByteArrayView name)
{
    for (auto it = request.headers.crbegin(); it != request.headers.crend(); ++it) {
        if (it->name == name)
            return it->value;
    }
    return std::nullopt;
}

} // namespace

QByteArray IngestHTTPRequest::path() const
{
    // "/nope?token=x" has its mark at 5 and gives "/nope"; a target without a mark is returned
    // whole.
    const qsizetype mark = m_request.target.indexOf('?');
    return mark < 0 ? m_request.target : m_request.target.first(mark);
}

QMap<QString, QString> IngestHTTPRequest::query() const
{
    return http::queryItems(m_request.target);
}

QMap<QByteArray, QByteArray> IngestHTTPRequest::headers() const
{
    QMap<QByteArray, QByteArray> out;
    for (const auto& header : m_request.headers)
        out.insert(header.name, header.value);
    return out;
}

qint64 IngestHTTPRequest::contentLength() const
{
    const auto value = lastHeader(m_request, "content-length");
    if (!value)
        return 0;
    bool ok = false;
    const qint64 length = value->toLongLong(&ok, 10);
    // A value that does not parse as a decimal number counts as 0, just like an absent header.
    return ok ? length : 0;
}

std::optional<QByteArray> IngestHTTPRequest::token() const
{
    if (const auto authorization = lastHeader(m_request, "authorization")) {
        const qsizetype blank = authorization->indexOf(' ');
        // No blank, or one at index 0, leaves no scheme word to compare, so both go on to the
        // query item.
        if (blank > 0 && QByteArrayView(*authorization).first(blank).compare("bearer", Qt::CaseInsensitive) == 0) {
            // For "Bearer  abc" the blank is at 6, the slice from 7 still starts with a blank, and
            // trimming leaves "abc".
            QByteArray credential = authorization->sliced(blank + 1).trimmed();
            if (!credential.isEmpty())
                return credential;
        }
    }
    const auto items = query();
    const auto item = items.constFind(QStringLiteral("token"));
    if (item == items.constEnd())
        return std::nullopt;
    return item->toUtf8();
}

bool IngestHTTPRequest::isWebSocketUpgrade() const
{
    const auto upgrade = lastHeader(m_request, "upgrade");
    return upgrade && upgrade->toLower().contains("websocket") && lastHeader(m_request, "sec-websocket-key").has_value();
}

http::HttpReply IngestHTTPRequest::jsonResponse(int status, const QByteArray& reason, const QByteArray& body)
{
    return http::HttpReply{status, {{"Content-Type", "application/json"}}, body, reason};
}

} // namespace quillmar::ingest
