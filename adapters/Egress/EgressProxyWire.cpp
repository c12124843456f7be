/*
 * Turns the bytes of a proxy request into the pieces needed to judge it, and builds what is sent
 * on or sent back. `cutHead` separates the head from whatever follows it and `isWellFormedHead`
 * checks its raw bytes; `parseRequest`, `proxyToken` and `rewriteHead` then work on the head as
 * text and do not repeat those checks, so they rely on a head that passed them. `rewriteHead` also
 * needs the `ParsedRequest` taken from the same head. Refusals take their status, body and error
 * type from one table, `textOf`. No state is kept between calls; only `respond` touches a socket.
 */
#include "adapters/Egress/EgressProxyWire.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include <QTcpSocket>

#include <algorithm>

namespace quillmar::egressproxy::wire {
namespace {

using egress::EgressPolicy;
using egress::trimEgressSpace;

constexpr QByteArrayView kBlankLine("\r\n\r\n");

// The views point into `head`, which must outlive the list. Skipping empty parts hides blank
// lines; keeping them leaves that choice to the caller.
[[nodiscard]] QList<QStringView> headLines(QStringView head, Qt::SplitBehavior behavior)
{
    return head.split(u"\r\n", behavior);
}

// A decimal port of 1 to 65535: ASCII digits only (no sign, no space).
[[nodiscard]] std::optional<int> portNumber(QStringView text)
{
    // At most five digits keeps `value` at 99999 or below, so the sum cannot overflow before the
    // range check.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// Leading zeros are still a port ("0080"), but more than five digits are none.
[[nodiscard]] std::optional<int> lenientPortNumber(QStringView text)
{
    // One digit is kept, so "0" reaches the range check and is refused there; "000443" becomes
    // "443" and passes.
    while (text.size() > 1 && text.front() == u'0')
        text = text.sliced(1);
    return portNumber(text);
}

// Every scheme but https gives 80, the empty one that `targetScheme` returns for a target without
// "://" included.
[[nodiscard]] int defaultPortOf(QStringView scheme)
{
    return scheme.compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// The scheme of the request line's absolute-form target, lower-cased.
[[nodiscard]] QString targetScheme(QStringView requestLine)
{
    const QList<QStringView> pieces = requestLine.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return QString();
    const qsizetype separator = pieces[1].indexOf(u"://");
    return separator < 0 ? QString() : pieces[1].first(separator).toString().toLower();
}

// Strict standard Base64: the alphabet, padding only at the end, whole quanta.
[[nodiscard]] std::optional<QByteArray> strictBase64(QStringView text)
{
    // Padded Base64 comes in groups of four characters; other lengths are refused before decoding.
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
                              || c == u'/';
        if (c == u'=') {
            // Once a "=" was seen, a letter or digit is refused: "ab=c" fails at the "c".
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    if (padding > 2)
        return std::nullopt;
    // The loop let only ASCII through, so the Latin-1 conversion loses nothing.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// Puts back the brackets that `splitHostPort` took off an IPv6 host and leaves out a default port.
// With default 80, host "::1" gives "[::1]:8080" on port 8080 and plain "[::1]" on port 80.
[[nodiscard]] QString authorityOf(const ParsedRequest& request, int defaultPort)
{
    QString authority = request.host.contains(u':') ? u'[' + request.host + u']' : request.host;
    if (request.port != defaultPort)
        authority += u':' + QString::number(request.port);
    return authority;
}

// The colon must follow the name at once, so "Hostname: x" is not taken for "host". The size test
// comes first because it guards the index after it.
[[nodiscard]] bool startsWithName(QStringView line, QStringView lowerName)
{
    return line.size() > lowerName.size() && line.startsWith(lowerName, Qt::CaseInsensitive)
           && line[lowerName.size()] == u':';
}

// A token of HTTP: a method or a header name.
[[nodiscard]] bool isToken(QByteArrayView text)
{
    static constexpr QByteArrayView kMarks("!#$%&'*+-.^_`|~");
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kMarks.contains(c);
    });
}

// The pointers refer to string literals, so copies stay valid for the whole run. Entries of
// `textOf` that give two values take the default error type.
struct RefusalText {
    const char16_t* status;
    const char16_t* body;
    // The RFC 9209 error type its Proxy-Status header names.
    const char16_t* proxyError = u"http_request_denied";
};

// The one source for the wire reply and for `reason`, which keeps the two in step. There is no
// default case: `unroutable` breaks out to the last return, so each path returns a text.
[[nodiscard]] RefusalText textOf(Refusal refusal)
{
    switch (refusal) {
    case Refusal::malformed:
        return {u"400 Bad Request", u"malformed or oversize proxy request", u"http_request_error"};
    case Refusal::unparseable:
        return {u"400 Bad Request", u"unparseable request line", u"http_request_error"};
    case Refusal::noCredentials:
        return {u"407 Proxy Authentication Required", u"no proxy credentials offered"};
    case Refusal::unknownToken:
        return {u"403 Forbidden", u"unknown proxy token"};
    case Refusal::hostBlocked:
        return {u"403 Forbidden", u"host blocked by policy"};
    case Refusal::notAllowlisted:
        return {u"403 Forbidden", u"host not on allowlist"};
    case Refusal::didNotResolve:
        return {u"403 Forbidden", u"host did not resolve", u"dns_error"};
    case Refusal::blockedAddress:
        return {u"403 Forbidden", u"resolved to a blocked address", u"destination_ip_prohibited"};
    case Refusal::unroutable:
        break;
    }
    return {u"403 Forbidden", u"unroutable upstream address", u"destination_ip_unroutable"};
}

} // namespace

HeadCut cutHead(const QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf(kBlankLine);
    if (end >= 0) {
        // The limit counts the head without its blank line; bytes after the blank line are handed
        // back as the rest, not dropped.
        if (end > kMaxHeadBytes)
            return {HeadStatus::oversize, {}, {}};
        return {HeadStatus::complete, buffer.first(end), buffer.sliced(end + kBlankLine.size())};
    }
    // Past the limit only the start of the blank line may still come.
    if (buffer.size() > kMaxHeadBytes && !kBlankLine.startsWith(QByteArrayView(buffer).sliced(kMaxHeadBytes)))
        return {HeadStatus::oversize, {}, {}};
    return {HeadStatus::incomplete, {}, {}};
}

// Works in two passes: first the control characters, then the lines. An empty head passes here,
// and `parseRequest` is what turns it down.
bool isWellFormedHead(QByteArrayView head)
{
    for (qsizetype i = 0; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        // CR and LF are accepted only as a pair. That makes the split at LF below and the parsers'
        // split at CRLF yield the same lines; with a lone LF they would disagree on where a header
        // starts.
        if (c == '\r') {
            if (i + 1 >= head.size() || head[i + 1] != '\n')
                return false;
        } else if (c == '\n') {
            if (i == 0 || head[i - 1] != '\r')
                return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    int lengths = 0;
    int encodings = 0;
    int credentials = 0;
    bool requestLineSeen = false;
    for (const QByteArrayView line : QByteArray::fromRawData(head.data(), head.size()).split('\n')) {
        const QByteArrayView text = line.endsWith('\r') ? line.chopped(1) : line;
        if (!requestLineSeen) {
            if (text.isEmpty())
                continue;
            // The method is a token: a colon or a control in it would make the forwarded
            // request line read as a header.
            const qsizetype space = text.indexOf(' ');
            // A line without a space is judged as a whole; if it passes as a token, `parseRequest`
            // still refuses it for having no target.
            if (!isToken(space < 0 ? text : text.first(space)))
                return false;
            requestLineSeen = true;
            continue;
        }
        // An empty line here ends the head; a line opening with white space continues the
        // one before it, which upstream servers read in different ways.
        if (text.isEmpty() || text.front() == ' ' || text.front() == '\t')
            return false;
        // A header is a token, a colon and its value: "Host : x" is read as Host by some
        // servers and as nothing by others.
        const qsizetype colon = text.indexOf(':');
        if (colon < 0 || !isToken(text.first(colon)))
            return false;
        const QByteArray name = text.first(colon).toByteArray().toLower();
        lengths += name == "content-length";
        encodings += name == "transfer-encoding";
        credentials += name == "proxy-authorization";
    }
    // Two lengths, or a length beside a transfer encoding, let two servers disagree on where the
    // body ends, so even two equal lengths are refused. A second credentials header is refused
    // because `proxyToken` stops at the first it can read.
    return lengths <= 1 && !(lengths > 0 && encodings > 0) && credentials <= 1;
}

// Splits "host", "host:port" or "[address]:port", and returns the host without brackets. None for
// empty text, an empty host or, outside brackets, an unusable port: "example.com:" and ":80" both
// fail.
std::optional<HostPort> splitHostPort(QStringView authority, int defaultPort)
{
    QStringView text = trimEgressSpace(authority);
    if (text.isEmpty())
        return std::nullopt;
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0)
        text = text.sliced(at + 1);
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0 || close == 1)
            return std::nullopt;
        const QStringView after = text.sliced(close + 1);
        int port = defaultPort;
        if (after.startsWith(u':'))
            port = lenientPortNumber(after.sliced(1)).value_or(defaultPort);
        return HostPort{text.sliced(1, close - 1).toString(), port};
    }
    // Exactly one colon means host and port. Several without brackets, as in "::1", are a bare
    // IPv6 address, kept whole with the default port.
    if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        const std::optional<int> port = lenientPortNumber(text.sliced(colon + 1));
        if (colon == 0 || !port)
            return std::nullopt;
        return HostPort{text.first(colon).toString(), *port};
    }
    // Nothing is left once the user information is gone ("user@").
    if (text.isEmpty())
        return std::nullopt;
    return HostPort{text.toString(), defaultPort};
}

std::optional<ParsedRequest> parseRequest(QStringView head)
{
    const QList<QStringView> lines = headLines(head, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QStringView> pieces = lines.front().split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const QString method = pieces[0].toString().toUpper();
    const QStringView target = pieces[1];
    if (method == u"CONNECT") {
        const std::optional<HostPort> hostPort = splitHostPort(target, 443);
        if (!hostPort)
            return std::nullopt;
        // A CONNECT target has no path, so the field stays empty.
        return ParsedRequest{method, hostPort->host, hostPort->port, QString()};
    }
    const qsizetype separator = target.indexOf(u"://");
    if (separator < 0)
        return std::nullopt;
    const QStringView remainder = target.sliced(separator + 3);
    const qsizetype slash = remainder.indexOf(u'/');
    const QStringView authority = slash < 0 ? remainder : remainder.first(slash);
    const QString path = slash < 0 ? QStringLiteral("/") : remainder.sliced(slash).toString();
    const std::optional<HostPort> hostPort = splitHostPort(authority, defaultPortOf(target.first(separator)));
    if (!hostPort)
        return std::nullopt;
    return ParsedRequest{method, hostPort->host, hostPort->port, path};
}

// Takes a Bearer credential as it stands, or the password part of a Basic one. The first such
// header with a value decides: if its scheme or encoding is not accepted the result is none, with
// no look at later lines.
std::optional<ProxyToken> proxyToken(QStringView head)
{
    for (const QStringView line : headLines(head, Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0 || colon + 1 >= line.size())
            continue;
        if (line.first(colon).toString().toLower() != u"proxy-authorization")
            continue;
        const QStringView value = trimEgressSpace(line.sliced(colon + 1));
        const qsizetype space = value.indexOf(u' ');
        if (space <= 0 || space + 1 >= value.size())
            return std::nullopt;
        const QStringView scheme = value.first(space);
        const QStringView credentials = value.sliced(space + 1);
        if (scheme.compare(u"bearer", Qt::CaseInsensitive) == 0)
            return ProxyToken{credentials.toString()};
        if (scheme.compare(u"basic", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        const std::optional<QByteArray> decoded = strictBase64(credentials);
        if (!decoded)
            return std::nullopt;
        const QString pair = QString::fromUtf8(*decoded);
        const qsizetype split = pair.indexOf(u':');
        // The user name is ignored: "u:tok" and "tok" both give "tok". "u:" gives an empty token
        // rather than none.
        return ProxyToken{split < 0 ? pair : pair.sliced(split + 1)};
    }
    return std::nullopt;
}

// Builds the head for the upstream server: a request line with the path alone, the client's other
// headers in their order, and no proxy or connection headers. None when a Host header is repeated,
// unreadable or differs from the judged host and port.
std::optional<QString> rewriteHead(QStringView head, const ParsedRequest& request)
{
    QList<QStringView> lines = headLines(head, Qt::KeepEmptyParts);
    // Empty lines before the request line are not headers.
    while (!lines.isEmpty() && lines.front().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty())
        return std::nullopt;
    // A Host without a port means the default of the target's scheme. For a target on port 8080, a
    // plain "Host: example.com" counts as port 80 and is refused.
    const int defaultPort = defaultPortOf(targetScheme(lines.front()));

    QStringList out;
    out.append(request.method + u' ' + request.path + u" HTTP/1.1");
    bool hostSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (startsWithName(line, u"proxy-authorization") || startsWithName(line, u"proxy-connection")
            || startsWithName(line, u"connection"))
            continue;
        if (startsWithName(line, u"host")) {
            // A shared front end routes by Host: it must name the host that was judged.
            const std::optional<HostPort> named = splitHostPort(line.sliced(5), defaultPort);
            if (hostSeen || !named || named->port != request.port
                || EgressPolicy::normalizeHost(named->host) != EgressPolicy::normalizeHost(request.host))
                return std::nullopt;
            hostSeen = true;
        }
        out.append(line.toString());
    }
    // Index 1 places it directly after the request line.
    if (!hostSeen)
        out.insert(1, u"Host: "_qs + authorityOf(request, defaultPort));
    // One request per connection: what follows the body is never forwarded, so the upstream
    // must not wait for more.
    out.append(u"Connection: close"_qs);
    return out.join(u"\r\n") + u"\r\n\r\n";
}

// The length is counted on the UTF-8 bytes, not the characters. Extra headers are written as
// given, so they must hold no line breaks.
QByteArray reply(QStringView status, QStringView body, const QStringList& extraHeaders)
{
    const QByteArray bodyBytes = body.toUtf8();
    QByteArray out = "HTTP/1.1 " + status.toUtf8() + "\r\n";
    for (const QString& header : extraHeaders)
        out += header.toUtf8() + "\r\n";
    out += "Content-Type: text/plain\r\n";
    out += "Content-Length: " + QByteArray::number(bodyBytes.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += bodyBytes;
    return out;
}

QByteArray reply(Refusal refusal)
{
    const RefusalText text = textOf(refusal);
    QStringList extra;
    // A 407 must name a scheme, and many clients send their credentials only after this challenge.
    if (refusal == Refusal::noCredentials)
        extra.append(u"Proxy-Authenticate: Basic realm=\"quillmar\""_qs);
    // Said as the proxy's own refusal (RFC 9209, and in the body's first words), so that an
    // agent given a 403 does not take it for the server refusing its key.
    extra.append(u"Proxy-Status: "_qs + kProxyStatusName + u"; error="_qs + QString::fromUtf16(text.proxyError)
                 + u"; details=\""_qs + QString::fromUtf16(text.body) + u'"');
    return reply(QStringView(text.status), QString(kRefusalLead + QString::fromUtf16(text.body)), extra);
}

// The body text alone, without the `kRefusalLead` that `reply` puts before it.
QString reason(Refusal refusal)
{
    return QString::fromUtf16(textOf(refusal).body);
}

// Neither call waits for the peer, so the socket must outlive this function for the reply to go
// out.
void respond(QTcpSocket& connection, Refusal refusal)
{
    connection.write(reply(refusal));
    // Closes once the reply has been handed on.
    connection.disconnectFromHost();
}

} // namespace quillmar::egressproxy::wire
