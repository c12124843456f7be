/*
 * Keeps secrets and tokens in two separate maps, so that a secret set through the port is seen by
 * the next read. Names are noted before each lookup, misses included.
 */
#include "RecordingCredentialVault.h"

namespace quillmar::runtime::tests {

RecordingCredentialVault::RecordingCredentialVault() = default;
RecordingCredentialVault::~RecordingCredentialVault() = default;

QCoro::Task<QMap<QString, QString>> RecordingCredentialVault::byokEnvironment()
{
    // A copy: the keys stay for the next read.
    QMap<QString, QString> stored = keys;
    co_return stored;
}

QCoro::Task<std::optional<QString>> RecordingCredentialVault::byokSecret(QString name)
{
    secretsAsked.append(name);
    const auto found = keys.constFind(name);
    co_return found == keys.constEnd() ? std::nullopt : std::optional<QString>(found.value());
}

QCoro::Task<VaultWrite> RecordingCredentialVault::setBYOKSecret(QString value, QString name)
{
    secretsSet.append(name);
    const QString trimmed = value.trimmed();
    // A value of "  " trims to nothing and so deletes the name, while " k " is stored as "k".
    if (trimmed.isEmpty()) {
        keys.remove(name);
        co_return VaultWrite{};
    }
    keys.insert(name, trimmed);
    co_return VaultWrite{true, std::nullopt};
}

QCoro::Task<std::optional<QString>> RecordingCredentialVault::validAccessToken(QString connectorID)
{
    tokensAsked.append(connectorID);
    const auto found = tokens.constFind(connectorID);
    // An entry that holds nullopt is answered as no token and does not reach the prefix. With the
    // prefix "t-", an unlisted connector "c" gets "t-c".
    if (found != tokens.constEnd())
        co_return found.value();
    co_return tokenPrefix ? std::optional<QString>(*tokenPrefix + connectorID) : std::nullopt;
}

} // namespace quillmar::runtime::tests
