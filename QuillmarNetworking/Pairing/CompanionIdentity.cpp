/*
 * Builds this machine's identity from stored key bytes and a display name, and maps the stored
 * record to and from JSON. Signing bytes that form no key make the assembly throw, while bad
 * agreement bytes only leave that public key empty, so a loader has to check the signing key
 * first. The display name falls back from the machine-info file to the host name and then to a
 * fixed text.
 */
#include "QuillmarNetworking/Pairing/CompanionIdentity.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/X25519.h"

#include <QFile>
#include <QSysInfo>

namespace quillmar::networking {

std::optional<crypto::Ed25519PrivateKey> RawSigningKey::signingKey() const
{
    try {
        return crypto::Ed25519PrivateKey::fromRaw(rawRepresentation);
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
}

void IdentityRecord::encode(JsonObjectWriter& out) const
{
    // These names are the stored format: a changed key would make records already in the keyring
    // fail to decode.
    out.write(u"machineID", machineID);
    out.write(u"deviceID", deviceID);
    out.write(u"signingKeyRaw", signingKeyRaw);
    out.write(u"agreementKeyRaw", agreementKeyRaw);
}

IdentityRecord IdentityRecord::decode(const JsonObjectReader& in)
{
    IdentityRecord record;
    record.machineID = in.required<QUuid>(u"machineID");
    record.deviceID = in.required<QUuid>(u"deviceID");
    record.signingKeyRaw = in.required<QByteArray>(u"signingKeyRaw");
    // Optional, so that a record without this key still decodes and the loader can add one instead
    // of replacing the identity.
    record.agreementKeyRaw = in.optional<QByteArray>(u"agreementKeyRaw");
    return record;
}

CompanionIdentity makeCompanionIdentity(const QUuid& machineID, const QUuid& deviceID, const QByteArray& signingKeyRaw,
                                        const QByteArray& agreementPrivateRaw, const QString& machineName)
{
    CompanionIdentity identity;
    identity.machineID = machineID;
    identity.machineName = machineName;
    identity.deviceID = DeviceID(deviceID);
    identity.signer = RawSigningKey{signingKeyRaw};
    // Outside the try block on purpose: an identity that cannot sign must not be returned.
    identity.signingPublicKey = crypto::Ed25519PrivateKey::fromRaw(signingKeyRaw).publicKey();
    try {
        identity.agreementPublicKey = crypto::X25519PrivateKey::fromRaw(agreementPrivateRaw).publicKey().rawRepresentation();
    } catch (const crypto::CryptoError&) {
        // Bytes that form no key give no public key; the loader decides what that means.
    }
    identity.agreementPrivateRaw = agreementPrivateRaw;
    return identity;
}

// Names are trimmed before the test, so one made only of spaces counts as empty.
QString machineNameFrom(const QString& prettyName, const QString& hostName)
{
    if (!prettyName.trimmed().isEmpty())
        return prettyName.trimmed();
    if (!hostName.trimmed().isEmpty())
        return hostName.trimmed();
    return QStringLiteral("Linux computer");
}

QString prettyHostName(const QString& machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString name;
    // An environment-style file: the last assignment wins; a value may be quoted.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(u"PRETTY_HOSTNAME="))
            continue;
        // 16 is the length of "PRETTY_HOSTNAME=".
        QString value = line.mid(16);
        // Only a matching pair of quotes is removed; a single stray quote stays part of the name.
        // The size check also ensures that position 16 exists below.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
            // Backslash escapes are undone only in double quotes; text in single quotes is
            // literal.
            if (line.at(16) == u'"') {
                value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
                value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            }
        }
        name = value;
    }
    return name;
}

QString hostMachineName() { return machineNameFrom(prettyHostName(), QSysInfo::machineHostName()); }

} // namespace quillmar::networking
