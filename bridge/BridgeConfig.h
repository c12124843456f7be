#pragma once
// The bridge's configuration, read once from its command line and environment: the gateway
// origin, the worker and provider labels, the real server's command after "--", the
// decision deadline and the heartbeat period. A refusal carries its usage message.
//
// Thread: plain values; the reading is a pure function.

#include <QByteArrayList>
#include <QHash>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::bridge {

struct BridgeConfig {
    static constexpr double kDefaultDeadlineSeconds = 240.0;
    static constexpr double kDefaultHeartbeatSeconds = 15.0;

    QString gatewayURL;
    std::optional<QString> gatewayToken;
    QString workerName;
    std::optional<QString> provider;
    // The server's program and arguments as the bridge received them, byte for byte.
    QByteArrayList serverArgv;
    double deadline = kDefaultDeadlineSeconds;
    double heartbeatInterval = kDefaultHeartbeatSeconds;

    // The arguments joined by single spaces, unquoted: a label for people, never a command.
    [[nodiscard]] QString serverCommandString() const;
    bool operator==(const BridgeConfig&) const = default;
};

// Environment names the bridge reads; neither is handed on to the server.
inline constexpr const char* kGatewayVariable = "QUILLMAR_BRIDGE_GATEWAY";
inline constexpr const char* kTokenVariable = "QUILLMAR_GATEWAY_TOKEN";

struct UsageError {
    // The message after "quillmar-mcp-bridge: ".
    QString message;
    bool operator==(const UsageError&) const = default;
};

using BridgeEnvironment = QHash<QByteArray, QByteArray>;

// `arguments` without the program name. The first error in argument order wins, then the
// checks of origin, worker name and server command in that order.
[[nodiscard]] std::variant<BridgeConfig, UsageError> readCommandLine(const QByteArrayList& arguments,
                                                                     const BridgeEnvironment& environment);

// A seconds value as POSIX strtod reads it in the C locale, the whole text consumed; none for
// an empty value or one with white space.
[[nodiscard]] std::optional<double> readSeconds(const QByteArray& value);

} // namespace quillmar::bridge
