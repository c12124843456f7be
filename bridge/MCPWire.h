#pragma once
// Stateless readers and writers of the MCP JSON-RPC messages the bridge handles: the key
// that matches a response to its request, the hash that pins a tool definition, the risk
// floor a tool's annotations allow, the first image of a tool result, the answer to a denied
// call, the heartbeat, and the strict reading of the agent's lines.
//
// Thread: any; nothing here holds state.

#include "bridge/BridgeMessages.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace quillmar::bridge::MCPWire {

// "s:" and a string id; "n:" and a number's decimal text (7 and 7.0 alike, true as 1);
// none for null, objects and arrays.
[[nodiscard]] std::optional<QString> idKey(const QJsonValue& id);

// SHA-256, lower-case hexadecimal, of the definition's "name", "description",
// "inputSchema", "outputSchema" and "annotations" written compactly with sorted keys and,
// unlike every other text of the bridge, "/" escaped; empty should writing fail.
[[nodiscard]] QString pinHash(const QJsonObject& toolDefinition);

// `caution` without annotations; else from "readOnlyHint" (absent: false) and
// "destructiveHint" (absent: true), booleans or the numbers 1 and 0.
[[nodiscard]] BridgeRisk riskFloor(const std::optional<QJsonObject>& annotations);

struct ImageBlock {
    QString base64;
    QString mimeType;
    bool operator==(const ImageBlock&) const = default;
};
// The first "image" block with string "data" in the result's "content", when that is an
// array of objects only.
[[nodiscard]] std::optional<ImageBlock> firstImageBlock(const QJsonObject& result);

// What `denyResult` and `progressNotification` give should their JSON fail to be written.
inline const QByteArray kDenyResultFallback = QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"result\":{\"isError\":true}}");
inline const QByteArray kProgressFallback =
    QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}");

// A successful JSON-RPC response carrying an MCP tool error with `message`, for `id` as it
// was received.
[[nodiscard]] QByteArray denyResult(const QJsonValue& id, const QString& message);
// A JSON-RPC error response for `id` as it was received (null when none can be read).
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kInvalidParams = -32602;
inline const QByteArray kErrorFallback =
    QByteArrayLiteral("{\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
[[nodiscard]] QByteArray errorResponse(const QJsonValue& id, int code, const QString& message);
[[nodiscard]] QByteArray progressNotification(const QJsonValue& progressToken, qint64 progress, const QString& message);

// Whether a line (without its line feed) holds a carriage return anywhere but at its end.
// Python's text streams and Node's `readline` end a line at a carriage return too, so such a
// line may be several messages to its reader while it is one to the bridge.
[[nodiscard]] bool splitsElsewhere(QByteArrayView line);

// One line from the agent, read strictly. A line is malformed when it splits elsewhere, when
// it is not strict JSON (grammar, invalid UTF-8) or when it holds what parsers read
// differently: a key twice in one object at any depth, a lone surrogate escape, or a number
// outside ±2^53 or not finite.
struct ClientLine {
    enum class Kind { message, notMessage, malformed };
    Kind kind = Kind::malformed;
    // The parsed value of a message (an object) or of a line that is no message.
    QJsonValue value;
};
[[nodiscard]] ClientLine readClientLine(QByteArrayView line);

} // namespace quillmar::bridge::MCPWire
