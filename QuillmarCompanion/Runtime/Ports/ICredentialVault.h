#pragma once
// The bring-your-own keys the user stored, as environment entries for agent processes, and
// the access tokens of the remote MCP servers the user signed in to.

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
    // The access token of the MCP connector's stored sign-in, refreshed when it expires within
    // 60 seconds; none without a usable sign-in. A secret: never logged.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) = 0;
};

} // namespace quillmar::runtime
