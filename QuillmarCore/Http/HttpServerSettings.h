#pragma once
// What one loopback server enforces and how it answers its own refusals.

#include "QuillmarCore/Http/HttpMessage.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::http {

class ConnectionBudget;

struct HttpLimits {
    // Request line and headers, terminator included.
    qsizetype headBytes = 16 * 1024;
    int headerCount = 100;
    // Default for routes that set none.
    qint64 bodyBytes = 1024 * 1024;
    // From accepting the connection until the head is in, then until the body is in.
    std::chrono::nanoseconds headTime = std::chrono::seconds(10);
    std::chrono::nanoseconds bodyTime = std::chrono::seconds(10);
    // Open connections, held and streaming ones included; one more is refused at once when
    // every one of them is past its head.
    int connections = 64;
    // Of those, the connections still sending their head (none: half of `connections`, at
    // least 1). A newcomer that finds this share or all connections taken sends the oldest
    // unfinished head away (refused as timed out): clients that trickle their heads cannot
    // keep a request that arrives whole from finding room.
    std::optional<int> headConnections;
    // Shared with other servers of the process: past it, one more is refused at once too.
    std::shared_ptr<ConnectionBudget> budget;
};

enum class TokenScheme {
    // "Authorization: Bearer <token>"
    bearer,
    // The token is the whole value of the header.
    plain,
};

struct HttpTokenCheck {
    QByteArray expected;
    // Lower case; "authorization" with the bearer scheme.
    QByteArray header = "authorization";
    TokenScheme scheme = TokenScheme::bearer;
    // When set, decides in place of `expected`: a gateway that accepts a set of tokens
    // looks the presented one up in its own table.
    std::function<bool(QByteArrayView token)> accepts = nullptr;
    // With the bearer scheme: failing a bearer credential in the header (none, another
    // scheme, or the scheme word alone), the query item "token" of the target is the token.
    // A bearer credential always wins over the query item.
    bool queryItem = false;
};

// How one route departs from the server's defaults.
struct HttpRouteOptions {
    // Replaces the server's body limit for this route.
    std::optional<qint64> bodyBytes = std::nullopt;
    // Reached without the server's token (the route checks its own credential).
    bool open = false;
    // The route's target matches with any query string after it.
    bool anyQuery = false;
    // The route's target matches every request target that begins with it (a path prefix).
    bool prefix = false;
    // The body is delimited by Content-Length alone: a Transfer-Encoding is refused as
    // malformed rather than decoded.
    bool lengthOnly = false;
    // The route's own answers to the core's refusals, once a request is known to be for it.
    std::function<HttpReply(HttpRefusal)> refusalReply = nullptr;
};

struct HttpServerSettings {
    HttpLimits limits;
    // Checked as soon as the head is complete, before any of the body is read.
    std::optional<HttpTokenCheck> token;
    // How the core's own refusals are answered.
    std::function<HttpReply(HttpRefusal)> refusalReply = &HttpReply::refusal;
};

} // namespace quillmar::http
