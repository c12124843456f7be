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
};

struct HttpServerSettings {
    HttpLimits limits;
    // Checked as soon as the head is complete, before any of the body is read.
    std::optional<HttpTokenCheck> token;
    // How the core's own refusals are answered.
    std::function<HttpReply(HttpRefusal)> refusalReply = &HttpReply::refusal;
};

} // namespace quillmar::http
