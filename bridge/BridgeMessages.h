#pragma once
// The messages the bridge and the companion's approval gateway exchange over loopback HTTP:
// the tool-call query (the body of the blocking decision call), the gateway's decision (its
// answer) and the events (fire-and-forget notices). Whatever cannot be read is a denial.
//
// Thread: plain values, safe to copy and hand between threads.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::bridge {

enum class BridgeRisk { safe, caution, critical };

[[nodiscard]] QString riskText(BridgeRisk risk);
// Only the exact texts "safe", "caution" and "critical".
[[nodiscard]] std::optional<BridgeRisk> riskFromText(QStringView text);

struct BridgeToolCallQuery {
    QString workerName;
    std::optional<QString> provider;
    // The real server's program and arguments joined by single spaces.
    QString serverCommand;
    QString tool;
    // The call's arguments as compact JSON with sorted keys and bare slashes.
    QString argumentsJSON;
    BridgeRisk risk = BridgeRisk::caution;
    QString pinHash;
    bool pinChanged = false;
    std::optional<QString> previousPinHash;
    QString requestID;

    // Compact, keys sorted, "/" bare; "{}" should writing fail.
    [[nodiscard]] QByteArray httpBody() const;
    bool operator==(const BridgeToolCallQuery&) const = default;
};

struct BridgeDecision {
    enum class Kind { allow, deny };

    static inline const QString kDefaultDenialText = QStringLiteral("Denied by Quillmar policy.");
    static inline const QString kUnreadableText =
        QStringLiteral("Quillmar gateway returned an unreadable verdict; denying (fail-closed).");

    Kind kind = Kind::deny;
    // Only for a denial; may be empty.
    QString reason;

    [[nodiscard]] static BridgeDecision allow() { return {Kind::allow, {}}; }
    [[nodiscard]] static BridgeDecision deny(QString reason) { return {Kind::deny, std::move(reason)}; }
    // Allow only for an object whose "decision" is exactly "allow"; any other text denies with
    // its "reason" (when a string); anything else, text with more than one reading too, is the
    // unreadable-verdict denial.
    [[nodiscard]] static BridgeDecision parse(QByteArrayView responseBody);
    [[nodiscard]] bool isAllow() const { return kind == Kind::allow; }
    bool operator==(const BridgeDecision&) const = default;
};

struct BridgeScreenshotEvent {
    QString workerName;
    // The image data exactly as the server sent it.
    QString base64;
    QString mimeType;
    bool operator==(const BridgeScreenshotEvent&) const = default;
};

struct BridgePinViolationEvent {
    QString workerName;
    QString tool;
    QString previousPinHash;
    QString pinHash;
    bool operator==(const BridgePinViolationEvent&) const = default;
};

struct BridgeEvent {
    std::variant<BridgeScreenshotEvent, BridgePinViolationEvent> value;

    [[nodiscard]] QByteArray httpBody() const;
    bool operator==(const BridgeEvent&) const = default;
};

// A JSON object's text for the gateway: compact, keys sorted, "/" bare; "{}" should writing
// fail.
[[nodiscard]] QByteArray gatewayJson(const QJsonObject& object);

} // namespace quillmar::bridge
