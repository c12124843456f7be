#pragma once
// A credential vault held in memory: the key variables a test stores, read afresh on each
// call, and the connectors' access tokens, each connector and each secret asked for noted in
// order; the keyring's trouble as the test sets it.

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime::tests {

class RecordingCredentialVault final : public ICredentialVault {
public:
    RecordingCredentialVault();
    ~RecordingCredentialVault() override;

    // `keys`, whole.
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override;
    // `trouble`.
    std::optional<QString> keyringTrouble() const override { return trouble; }
    // The token `tokens` holds for the connector; none for one it does not hold.
    // The value `keys` holds for `name` as it is stored, an empty one too; none for a name it
    // does not hold.
    QCoro::Task<std::optional<QString>> byokSecret(QString name) override;
    // Keeps the trimmed value in `keys` (a blank one removes the name) and notes the name.
    QCoro::Task<VaultWrite> setBYOKSecret(QString value, QString name) override;
    // The token `tokens` holds for the connector, else `tokenPrefix` and the connector's id
    // when it is set; none otherwise.
    QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) override;

    QMap<QString, QString> keys;
    QMap<QString, std::optional<QString>> tokens;
    std::optional<QString> tokenPrefix;
    // What a keyring that did not answer said; none: it answered.
    std::optional<QString> trouble;
    QStringList tokensAsked;
    QStringList secretsAsked;
    QStringList secretsSet;
};

} // namespace quillmar::runtime::tests
