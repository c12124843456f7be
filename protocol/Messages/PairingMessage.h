#pragma once
// The pairing handshake: the phone's hello, the accept or reject this computer answers with,
// and the phone's confirm. Coded as an object with exactly one member named after the case.
// The messages carry keys: no printer, and nothing of them is logged.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar {

struct PairingMessage {
    struct Hello {
        static constexpr std::u16string_view kCaseName = u"hello";
        // Raw key sizes a hello must have before anything is done with it.
        static constexpr qsizetype kSigningKeyLength = 32;
        static constexpr qsizetype kAgreementKeyLength = 32;
        static constexpr qsizetype kKemPublicKeyLength = 1216;

        DeviceID deviceID;
        QString deviceName;
        QString token;
        QByteArray signingKey;
        QByteArray agreementKey;
        // Absent means classic only.
        std::optional<QList<quint16>> supportedSuites;
        std::optional<QByteArray> kemPublicKey;
        std::optional<QByteArray> mlDSAPublicKey;

        // Ed25519 and X25519 keys of 32 bytes, and an X-Wing key of 1216 bytes when there is
        // one. A hello is read before any signature can be checked; the pairing service refuses
        // one that fails this.
        [[nodiscard]] bool keyLengthsValid() const;

        void encode(JsonObjectWriter& out) const;
        static Hello decode(const JsonObjectReader& in);
        [[nodiscard]] auto fields() const
        {
            return std::tuple(deviceID, hashing::CanonicalText{deviceName}, hashing::CanonicalText{token}, signingKey,
                              agreementKey, supportedSuites, kemPublicKey, mlDSAPublicKey);
        }
        QUILLMAR_RECORD_EQUALITY(Hello)
    };

    struct Accept {
        static constexpr std::u16string_view kCaseName = u"accept";
        DeviceID deviceID;
        QByteArray macSigningKey;
        QByteArray macAgreementKey;
        QUuid machineID;
        QString machineName;
        // The X-Wing path's suite, ciphertext and transcript hash; absent for a classic pairing.
        std::optional<quint16> suite;
        std::optional<QByteArray> kemCiphertext;
        std::optional<QByteArray> macMLDSAPublicKey;
        std::optional<QByteArray> transcriptHash;

        void encode(JsonObjectWriter& out) const;
        static Accept decode(const JsonObjectReader& in);
        [[nodiscard]] auto fields() const
        {
            return std::tuple(deviceID, macSigningKey, macAgreementKey, machineID, hashing::CanonicalText{machineName},
                              suite, kemCiphertext, macMLDSAPublicKey, transcriptHash);
        }
        QUILLMAR_RECORD_EQUALITY(Accept)
    };

    struct Confirm {
        static constexpr std::u16string_view kCaseName = u"confirm";
        DeviceID deviceID;
        QByteArray transcriptHash;

        void encode(JsonObjectWriter& out) const;
        static Confirm decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Confirm, deviceID, transcriptHash)
    };

    struct Reject {
        static constexpr std::u16string_view kCaseName = u"reject";
        QString reason;

        void encode(JsonObjectWriter& out) const;
        static Reject decode(const JsonObjectReader& in);
        [[nodiscard]] auto fields() const { return std::tuple(hashing::CanonicalText{reason}); }
        QUILLMAR_RECORD_EQUALITY(Reject)
    };

    using Value = std::variant<Hello, Accept, Confirm, Reject>;
    Value message;

    // Out of line (PairingMessage.cpp): copying, moving or destroying the variant builds a
    // chain per case, which every includer of the message set would otherwise build.
    PairingMessage();
    PairingMessage(Value message) noexcept; // NOLINT: a case is a message
    PairingMessage(const PairingMessage& other);
    PairingMessage(PairingMessage&& other) noexcept;
    PairingMessage& operator=(const PairingMessage& other);
    PairingMessage& operator=(PairingMessage&& other) noexcept;
    ~PairingMessage();

    QUILLMAR_RECORD_FIELDS(PairingMessage, message)
};

template <>
struct Codec<PairingMessage> {
    static QStringView typeName() { return u"PairingMessage"; }
    static QJsonValue encode(const PairingMessage& value, const CodingContext& context, const CodingPathNode* path);
    static PairingMessage decode(const JsonReader& reader);
};

} // namespace quillmar
