#pragma once
// The text formats on both sides of the egress proxy: the request head cut from a boxed
// worker's byte stream and parsed, the host and port of an authority, the token in the proxy
// credentials, the head forwarded upstream for a plain request, and the exact bytes of every
// reply the proxy writes itself.
//
// The head is judged before it is parsed: a bare CR or LF, a control character, a folded line
// or a doubled length or credential is refused whole, so that the proxy, the framing of the
// body and the upstream can never read one head in two ways.
//
// Thread: pure functions over values; `respond` uses the socket on its own thread.

#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QTcpSocket;

namespace quillmar::egressproxy {

// The longest head (the bytes before the blank line) the proxy reads.
inline constexpr qsizetype kMaxHeadBytes = 65'536;

struct ParsedRequest {
    // Upper-cased ("CONNECT", "GET" …).
    QString method;
    // As written, without user information, brackets and port; case kept.
    QString host;
    int port = 0;
    // Origin form with query ("/x?y") for plain requests; empty for CONNECT.
    QString path;

    QUILLMAR_RECORD_FIELDS(ParsedRequest, method, host, port, path)
};

struct HostPort {
    QString host;
    int port = 0;

    QUILLMAR_RECORD_FIELDS(HostPort, host, port)
};

// A token offered in proxy credentials. Deliberately without a printer or debug stream
// operator: a token never reaches a log or a test's failure message.
struct ProxyToken {
    QString text;
    bool operator==(const ProxyToken&) const = default;
};

enum class HeadStatus { incomplete, complete, oversize };

struct HeadCut {
    HeadStatus status = HeadStatus::incomplete;
    // The bytes before the first CR LF CR LF, and those after it.
    QByteArray head;
    QByteArray rest;
};

// The replies the proxy writes itself, each with its status, reason text and header lines.
enum class Refusal {
    malformed,      // 400 "malformed or oversize proxy request"
    unparseable,    // 400 "unparseable request line"
    noCredentials,  // 407 "no proxy credentials offered", with Proxy-Authenticate
    unknownToken,   // 403 "unknown proxy token"
    hostBlocked,    // 403 "host blocked by policy"
    notAllowlisted, // 403 "host not on allowlist"
    didNotResolve,  // 403 "host did not resolve"
    blockedAddress, // 403 "resolved to a blocked address"
    unroutable,     // 403 "unroutable upstream address"
};

namespace wire {

inline constexpr char kConnectEstablished[] = "HTTP/1.1 200 Connection Established\r\n\r\n";
// A refusal's body starts with these words, and its Proxy-Status header names the proxy so.
inline constexpr QStringView kRefusalLead = u"Quillmar's egress proxy refused this request: ";
inline constexpr QStringView kProxyStatusName = u"quillmar-egress";

// Where the head ends in what a client sent so far. Oversize once no head of at most
// kMaxHeadBytes can end in the buffer any more.
[[nodiscard]] HeadCut cutHead(const QByteArray& buffer);

// Whether a head (without its blank line) has exactly one reading: lines end in CR LF only,
// no control character but tab, a token for the method and every header name, no folded
// line, at most one Content-Length and never with Transfer-Encoding, at most one
// Proxy-Authorization.
[[nodiscard]] bool isWellFormedHead(QByteArrayView head);

[[nodiscard]] std::optional<ParsedRequest> parseRequest(QStringView head);
[[nodiscard]] std::optional<HostPort> splitHostPort(QStringView authority, int defaultPort);
[[nodiscard]] std::optional<ProxyToken> proxyToken(QStringView head);

// The head sent upstream for a plain request, blank line included: the origin-form request
// line in HTTP/1.1, no proxy lines, "Connection: close" in place of the client's Connection
// lines, and a Host line naming the target (added when the client sent none). None when the
// client's Host names another host or port than the target, or is given twice.
[[nodiscard]] std::optional<QString> rewriteHead(QStringView head, const ParsedRequest& request);

[[nodiscard]] QByteArray reply(QStringView status, QStringView body, const QStringList& extraHeaders = {});
// A refusal's reply: its status, a Proxy-Status header (RFC 9209) with its error type and
// reason, and the body kRefusalLead + reason.
[[nodiscard]] QByteArray reply(Refusal refusal);
[[nodiscard]] QString reason(Refusal refusal);

// Writes the reply and closes the connection once it has gone out.
void respond(QTcpSocket& connection, Refusal refusal);

} // namespace wire
} // namespace quillmar::egressproxy
