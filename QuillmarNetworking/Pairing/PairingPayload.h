#pragma once
// What a machine that can be paired publishes (as a QR code, a copyable code, a link or a
// supervisor's blob), and the fixed rule by which the pairing client picks how to reach it
// and which sentence it shows when that fails. The payload carries a one-time token: it has
// no printer and is never logged.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar::networking {

struct PairingQRPayload {
    QUuid machineID;
    QString machineName;
    // 32 random bytes, base64url without padding.
    QString token;
    // Empty when the machine offers no local endpoint.
    QString endpointHint;
    QByteArray tlsCertificateHash;
    // Absent when the machine offers no relay route.
    std::optional<QString> relayPairingKey;
    // Absent in payloads that predate suites.
    std::optional<QList<quint16>> supportedSuites;

    // "quillmar://pair?d=" followed by the wire JSON in base64url without padding.
    static constexpr QStringView kLinkPrefix = u"quillmar://pair?d=";
    [[nodiscard]] QString link() const;
    // Nothing for text without the prefix, a rest that is not base64url, or JSON that does
    // not decode.
    [[nodiscard]] static std::optional<PairingQRPayload> fromLink(QStringView link);
    // Nothing for bytes that do not decode.
    [[nodiscard]] static std::optional<PairingQRPayload> fromJson(QByteArrayView json);

    void encode(JsonObjectWriter& out) const;
    static PairingQRPayload decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(PairingQRPayload, machineID, machineName, token, endpointHint, tlsCertificateHash,
                           relayPairingKey, supportedSuites)
};

class PairingRoute {
public:
    struct LocalNetwork {
        QString endpointHint;
        friend bool operator==(const LocalNetwork&, const LocalNetwork&) = default;
    };
    struct Relay {
        QUrl url;
        QString token;
        friend bool operator==(const Relay&, const Relay&) = default;
    };
    struct Unreachable {
        QString message;
        friend bool operator==(const Unreachable&, const Unreachable&) = default;
    };
    using Value = std::variant<LocalNetwork, Relay, Unreachable>;

    // A local endpoint hint wins over a relay key; never fails.
    PairingRoute(const PairingQRPayload& payload, const std::optional<QUrl>& relayURL);
    explicit PairingRoute(Value value) : m_value(std::move(value)) {}

    [[nodiscard]] const Value& value() const { return m_value; }

    [[nodiscard]] QString rejectedMessage(const QString& reason) const;
    [[nodiscard]] QString noAnswerMessage() const;
    [[nodiscard]] QString closedEarlyMessage() const;
    // `errorDescription` is the error's user-readable description.
    [[nodiscard]] QString connectFailureMessage(const QString& errorDescription) const;

    friend bool operator==(const PairingRoute&, const PairingRoute&) = default;

private:
    Value m_value;
};

} // namespace quillmar::networking
