/*
 * Turns replies into the bytes sent to the client and pulls headers and query items out of
 * requests. The JSON builders all end in `HttpReply::json`, and a refusal is mapped to a status
 * and message there too. `serialize` writes a whole reply with its length, while
 * `serializeStreamHead` writes only the head of one whose body follows in pieces. Both filter the
 * caller's headers through `appendHeaders` and add their own `Connection: close`. Nothing here
 * keeps state between calls.
 */
#include "QuillmarCore/Http/HttpMessage.h"

#include "models/Coding/Coding.h"

#include <QLoggingCategory>

#include <algorithm>

namespace quillmar::http {

namespace {

// Header names and values go on the wire as given: one carrying a line break would split
// the reply, so it is left out.
[[nodiscard]] bool writableHeader(const HttpHeader& header)
{
    const auto breaks = [](const QByteArray& bytes) { return bytes.contains('\r') || bytes.contains('\n'); };
    return !header.name.isEmpty() && !breaks(header.name) && !breaks(header.value);
}

[[nodiscard]] bool named(const HttpHeader& header, QByteArrayView name)
{
    return header.name.compare(name, Qt::CaseInsensitive) == 0;
}

// Unwritable headers are skipped silently and the rest still go out. A caller's Connection header
// is skipped too, because both callers append `Connection: close` themselves and a second one
// could contradict it.
void appendHeaders(QByteArray& out, const QList<HttpHeader>& headers)
{
    for (const auto& header : headers) {
        if (!writableHeader(header) || named(header, "connection"))
            continue;
        out += header.name + ": " + header.value + "\r\n";
    }
}

// Gives 0 to 15 for a hex digit of either case, -1 for anything else, so callers must test the
// sign before using it.
[[nodiscard]] int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Collects raw bytes first and reads them as UTF-8 only at the end, since one character may span
// several escapes: "%C3%A9" is two bytes but one letter.
[[nodiscard]] QString percentDecoded(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so a "%" with fewer than two characters after it
        // counts as malformed.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        // One bad escape gives back the whole text undecoded, including escapes already handled:
        // "%41%zz" stays "%41%zz", not "A%zz".
        if (high < 0 || low < 0)
            return QString::fromUtf8(text);
        // For "%2F" this is 2 * 16 + 15 = 47, the byte for "/". The loop's own increment then
        // passes the last digit.
        out += char(high * 16 + low);
        i += 2;
    }
    return QString::fromUtf8(out);
}

} // namespace

QMap<QString, QString> queryItems(QByteArrayView target)
{
    QMap<QString, QString> items;
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return items;
    const QByteArrayView query = target.sliced(mark + 1);
    qsizetype start = 0;
    // `<=` lets a trailing "&" yield one last empty item, which is skipped below. With no "&"
    // left, `end` becomes the size and `start` one more, which ends the loop.
    while (start <= query.size()) {
        qsizetype end = query.indexOf('&', start);
        if (end < 0)
            end = query.size();
        const QByteArrayView item = query.sliced(start, end - start);
        start = end + 1;
        // Only "=" signs: no key at all.
        if (item.isEmpty() || std::all_of(item.begin(), item.end(), [](char c) { return c == '='; }))
            continue;
        const qsizetype equals = item.indexOf('=');
        // Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or
        // value: "a=1%262" gives "a" the value "1&2".
        QByteArrayView key = equals < 0 ? item : item.first(equals);
        QByteArrayView value = equals < 0 ? QByteArrayView() : item.sliced(equals + 1);
        // An empty piece before the first "=" is dropped: the rest is the key, whole.
        if (key.isEmpty()) {
            // For "=a=b" the first "=" is at 0, so the value "a=b" becomes the key and the value
            // is left empty.
            key = value;
            value = {};
        }
        items.insert(percentDecoded(key), percentDecoded(value));
    }
    return items;
}

std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    for (const auto& header : headers) {
        if (named(header, name))
            return header.value;
    }
    // A header sent with an empty value returns an empty array above, so nullopt means only that
    // it is absent.
    return std::nullopt;
}

HttpReply HttpReply::json(int status, const QJsonObject& body)
{
    return HttpReply{status, {{"Content-Type", "application/json"}}, canonicalJson(body)};
}

HttpReply HttpReply::ok(QJsonObject fields)
{
    // Inserted last, so it replaces any "ok" the caller put in `fields`.
    fields.insert(QStringLiteral("ok"), true);
    return json(200, fields);
}

HttpReply HttpReply::error(int status, const QString& message)
{
    return json(status, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}});
}

HttpReply HttpReply::refusal(HttpRefusal refusal)
{
    switch (refusal) {
    case HttpRefusal::badToken:
        return error(401, QStringLiteral("missing or wrong token"));
    case HttpRefusal::malformed:
        return error(400, QStringLiteral("malformed request"));
    case HttpRefusal::incomplete:
        return error(400, QStringLiteral("incomplete request"));
    case HttpRefusal::headTooLarge:
        return error(431, QStringLiteral("request head too large"));
    case HttpRefusal::tooManyHeaders:
        return error(431, QStringLiteral("too many header fields"));
    case HttpRefusal::bodyTooLarge:
        return error(413, QStringLiteral("request body too large"));
    case HttpRefusal::timedOut:
        return error(408, QStringLiteral("request not delivered in time"));
    case HttpRefusal::unknownRoute:
        return error(404, QStringLiteral("unknown route"));
    case HttpRefusal::wrongMethod:
        return error(405, QStringLiteral("method not allowed"));
    case HttpRefusal::tooManyConnections:
        return error(503, QStringLiteral("too many connections"));
    case HttpRefusal::internalError:
        // Leaves the switch for the 500 below, which also answers any value not listed.
        break;
    }
    return error(500, QStringLiteral("request could not be handled"));
}

QByteArray HttpReply::serialize() const
{
    QByteArray out;
    out.reserve(body.size() + 160);
    QByteArray phrase = reason ? *reason : reasonPhrase(status);
    // A handler may supply its own phrase, and a line break in it would end the status line early
    // and start a new header.
    phrase.replace('\r', ' ').replace('\n', ' ');
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + phrase + "\r\n";
    QList<HttpHeader> kept;
    for (const auto& header : headers) {
        // The length is written below from the actual body, so a caller's own framing headers must
        // not compete with it.
        if (!named(header, "content-length") && !named(header, "transfer-encoding"))
            kept.push_back(header);
    }
    appendHeaders(out, kept);
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

QByteArray serializeStreamHead(int status, const QList<HttpHeader>& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // Unlike in `serialize`, a caller's Content-Length is passed through here.
    appendHeaders(out, headers);
    out += "Connection: close\r\n\r\n";
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

} // namespace quillmar::http
