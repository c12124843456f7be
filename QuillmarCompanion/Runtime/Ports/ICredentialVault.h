#pragma once
// The bring-your-own keys the user stored, as environment entries for agent processes and
// cloud providers, the private keys of cloud boxes, and the access tokens of the remote MCP
// servers the user signed in to.

#include <QMap>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

// The outcome of a save: whether a value was written, and when the keyring (or the value's
// form) refused it, the reason for the user; never the value.
struct VaultWrite {
    bool stored = false;
    std::optional<QString> refusal;

    friend bool operator==(const VaultWrite&, const VaultWrite&) = default;
};

class ICredentialVault {
public:
    virtual ~ICredentialVault() = default;
    // Every known key variable with a non-empty stored value; read afresh on each call.
    [[nodiscard]] virtual QCoro::Task<QMap<QString, QString>> byokEnvironment() = 0;
    // Why the last read of those variables reached no keyring, in the keyring's own words: none
    // when it answered (a key that is not stored is no trouble).
    [[nodiscard]] virtual std::optional<QString> keyringTrouble() const { return std::nullopt; }
    // The names alone of those variables, for views that say whether a key is there; the
    // values never leave the vault. By default read through `byokEnvironment`.
    [[nodiscard]] virtual QCoro::Task<QSet<QString>> storedBYOKNames()
    {
        const QMap<QString, QString> stored = co_await byokEnvironment();
        QSet<QString> names;
        for (auto entry = stored.constBegin(); entry != stored.constEnd(); ++entry) {
            if (!entry.value().isEmpty())
                names.insert(entry.key());
        }
        co_return names;
    }
    // The stored value of one variable ("GITHUB_TOKEN" for an automation source); none when it
    // is not stored. A secret: never logged. By default read through `byokEnvironment`.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> byokSecret(QString name)
    {
        const QMap<QString, QString> stored = co_await byokEnvironment();
        const auto found = stored.constFind(name);
        if (found == stored.constEnd() || found.value().isEmpty())
            co_return std::nullopt;
        co_return found.value();
    }
    // Stores one variable's value under the vault's rules for its form; a blank value removes
    // the stored item and stores nothing.
    [[nodiscard]] virtual QCoro::Task<VaultWrite> setBYOKSecret(QString value, QString name) = 0;
    // The variables a cloud provider's credentials are stored under, in order: "hetzner" and
    // "aws", matched exactly; any other provider has none.
    [[nodiscard]] static QStringList cloudProviderVariables(const QString& providerID)
    {
        if (providerID == u"hetzner")
            return {QStringLiteral("HCLOUD_TOKEN")};
        if (providerID == u"aws")
            return {QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("AWS_SECRET_ACCESS_KEY"),
                    QStringLiteral("AWS_SESSION_TOKEN")};
        return {};
    }
    // The provider's stored credentials, each read as `byokSecret` reads it; only those stored.
    // A map without the provider's required variables means its credentials are missing.
    [[nodiscard]] virtual QCoro::Task<QMap<QString, QString>> cloudProviderEnvironment(QString providerID)
    {
        QMap<QString, QString> found;
        for (const QString& name : cloudProviderVariables(providerID)) {
            if (const std::optional<QString> value = co_await byokSecret(name))
                found.insert(name, *value);
        }
        co_return found;
    }
    // The private key a cloud box keeps under its name; none when nothing is stored. A secret.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> boxSecret(QString name)
    {
        Q_UNUSED(name);
        co_return std::nullopt;
    }
    // Stores a box's key as given; nothing is stored for an empty name or value, and nothing is
    // ever removed here (the box's owner removes it when the box is gone).
    [[nodiscard]] virtual QCoro::Task<VaultWrite> setBoxSecret(QString value, QString name)
    {
        Q_UNUSED(value);
        Q_UNUSED(name);
        co_return VaultWrite{};
    }
    // The access token of the MCP connector's stored sign-in, refreshed when it expires within
    // 60 seconds; none without a usable sign-in. A secret: never logged.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) = 0;
};

} // namespace quillmar::runtime
