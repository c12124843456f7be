#pragma once
// Every value the two sides of an X-Wing pairing exchanged or agreed on. Its hash (SHA-256 of
// its wire JSON) salts the pairwise key, travels in the accept and the confirm, and is bound
// into every payload sealed between the two afterwards. It holds public keys only, but has no
// printer all the same: nothing of a pairing is written to a log.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct PairingTranscript {
    qint64 version = 1;
    QUuid machineID;
    DeviceID deviceID;
    // The one-time token the hello presented.
    QString token;
    QList<quint16> macAdvertisedSuites;
    // The hello's list as sent, or [1] when it had none.
    QList<quint16> deviceSupportedSuites;
    quint16 negotiatedSuite = 1;
    QByteArray deviceSigningKey;
    QByteArray deviceAgreementKey;
    std::optional<QByteArray> deviceKemPublicKey;
    std::optional<QByteArray> deviceMLDSAPublicKey;
    QByteArray macSigningKey;
    QByteArray macAgreementKey;
    std::optional<QByteArray> kemCiphertext;
    // Always absent: this computer holds no ML-DSA key.
    std::optional<QByteArray> macMLDSAPublicKey;

    // SHA-256 (32 bytes) of the canonical wire JSON; throws EncodingError when it has none.
    [[nodiscard]] QByteArray transcriptHash() const;

    void encode(JsonObjectWriter& out) const;
    static PairingTranscript decode(const JsonObjectReader& in);

    [[nodiscard]] auto fields() const
    {
        return std::tuple(version, machineID, deviceID, hashing::CanonicalText{token}, macAdvertisedSuites,
                          deviceSupportedSuites, negotiatedSuite, deviceSigningKey, deviceAgreementKey,
                          deviceKemPublicKey, deviceMLDSAPublicKey, macSigningKey, macAgreementKey, kemCiphertext,
                          macMLDSAPublicKey);
    }
    QUILLMAR_RECORD_EQUALITY(PairingTranscript)
};

} // namespace quillmar
