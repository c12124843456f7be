#pragma once
// Who a headless supervisor is at start: its machine and device ids, its own signing and
// agreement private keys, the two tokens it shares with the Mac, the phones it trusts and the
// worker channels it may hold from birth, and optionally the account root's public key. The
// identity travels as one line of text, the identity blob, in the supervisor's environment.
//
// The blob and the identity hold private keys: there is no printer or log form of either.
// Where a line must name an identity it names its machine id (`logName`).

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "protocol/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

namespace SupervisorEnv {
// The relay service's absolute URL, with its scheme.
inline constexpr QStringView relayURL = u"QUILLMAR_RELAY_URL";
// The identity blob.
inline constexpr QStringView identity = u"QUILLMAR_SUPERVISOR_IDENTITY";
// The folder in which the supervisor keeps its workspaces.
inline constexpr QStringView workspaceRoot = u"QUILLMAR_WORKSPACE_ROOT";
} // namespace SupervisorEnv

// A phone (or Mac) a supervisor trusts: keys are raw 32-byte public forms. Record coding:
// {"deviceID","name","signingKey","agreementKey","machineID"?}, UUIDs upper case, bytes
// base64; decoding takes any key size and ignores other members.
struct SupervisorPeer {
    QUuid deviceID;
    QString name;
    QByteArray signingKey;
    QByteArray agreementKey;
    std::optional<QUuid> machineID;

    void encode(JsonObjectWriter& out) const;
    static SupervisorPeer decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SupervisorPeer, deviceID, name, signingKey, agreementKey, machineID)
};

// A worker channel a supervisor may hold: the worker's raw public keys and, when the worker
// can be rescued from a lost computer, the 32-byte key the two share. Record coding as the peer's:
// {"channel","workerAgreementKey","workerSigningKey","breakGlassKey"?}.
struct SupervisorWorkerGrant {
    QString channel;
    QByteArray workerAgreementKey;
    QByteArray workerSigningKey;
    std::optional<QByteArray> breakGlassKey;

    void encode(JsonObjectWriter& out) const;
    static SupervisorWorkerGrant decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SupervisorWorkerGrant, channel, workerAgreementKey, workerSigningKey, breakGlassKey)
};

struct SupervisorIdentity {
    // The top-level names of the blob.
    struct Field {
        static constexpr QStringView machineID = u"machineID";
        static constexpr QStringView machineName = u"machineName";
        static constexpr QStringView deviceID = u"deviceID";
        static constexpr QStringView signingKey = u"signingKey";
        static constexpr QStringView agreementKey = u"agreementKey";
        static constexpr QStringView relayToken = u"relayToken";
        static constexpr QStringView pairingToken = u"pairingToken";
        static constexpr QStringView peers = u"peers";
        static constexpr QStringView workers = u"workers";
        static constexpr QStringView rootSigningKey = u"rootSigningKey";
    };
    // The ten names above; any other top-level key is refused.
    [[nodiscard]] static const QList<QStringView>& knownFields();

    // Why a blob was refused; the message is the sentence the supervisor stops with. It names
    // a field or key, never a value.
    class DecodeError : public Error {
    public:
        enum class Kind { missing, malformed, unexpectedField, notBase64, notAnObject };
        [[nodiscard]] static DecodeError missing(QString field);
        [[nodiscard]] static DecodeError malformed(QString field);
        [[nodiscard]] static DecodeError unexpectedField(QString key);
        [[nodiscard]] static DecodeError notBase64();
        [[nodiscard]] static DecodeError notAnObject();

        [[nodiscard]] Kind kind() const noexcept { return m_kind; }
        [[nodiscard]] const QString& name() const noexcept { return m_name; }
        [[nodiscard]] QString description() const { return message(); }

        friend bool operator==(const DecodeError& a, const DecodeError& b)
        {
            return a.m_kind == b.m_kind && a.m_name == b.m_name;
        }

    private:
        DecodeError(Kind kind, QString name, QString sentence);
        Kind m_kind;
        QString m_name;
    };

    QUuid machineID;
    QString machineName;
    DeviceID deviceID;
    // Raw Ed25519 and X25519 private keys; only the reader checks that they have 32 bytes.
    crypto::SecureBytes signingPrivateKey;
    crypto::SecureBytes agreementPrivateKey;
    QString relayToken;
    // Equal to the relay token unless set apart.
    QString pairingToken;
    QList<SupervisorPeer> peers;
    QList<SupervisorWorkerGrant> workers;
    std::optional<QByteArray> rootSigningKey;

    SupervisorIdentity() = default;
    // No pairing token: the relay token stands in.
    SupervisorIdentity(QUuid machineID, QString machineName, DeviceID deviceID, crypto::SecureBytes signingPrivateKey,
                       crypto::SecureBytes agreementPrivateKey, QString relayToken,
                       std::optional<QString> pairingToken, QList<SupervisorPeer> peers,
                       QList<SupervisorWorkerGrant> workers, std::optional<QByteArray> rootSigningKey);

    // The blob: base64 (standard, padded, no line breaks) of compact JSON with sorted keys,
    // "pairingToken" only when it differs from the relay token, "rootSigningKey" only when
    // present. "/" is written plainly; the reader takes "\/" too.
    [[nodiscard]] QString envValue() const;
    // Reads a blob strictly (unknown top-level keys, keys of the wrong size), leniently where
    // the format says so; throws DecodeError at the first failing step.
    [[nodiscard]] static SupervisorIdentity fromEnvValue(QStringView blob);

    // The machine id's text: the one form in which an identity may appear in a line.
    [[nodiscard]] QString logName() const;

    [[nodiscard]] auto fields() const
    {
        return std::make_tuple(std::cref(machineID), std::cref(machineName), std::cref(deviceID),
                               signingPrivateKey.view(), agreementPrivateKey.view(), std::cref(relayToken),
                               std::cref(pairingToken), std::cref(peers), std::cref(workers),
                               std::cref(rootSigningKey));
    }
    QUILLMAR_RECORD_EQUALITY(SupervisorIdentity)
};

} // namespace quillmar
