#pragma once
// A credential vault held in memory: the key variables a test stores, read afresh on each
// call, and the connectors' access tokens, each connector asked for noted in order.

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace quillmar::runtime::tests {

class RecordingCredentialVault final : public ICredentialVault {
public:
    RecordingCredentialVault();
    ~RecordingCredentialVault() override;

    // `keys`, whole.
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override;
    // The token `tokens` holds for the connector; none for one it does not hold.
    QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) override;

    QMap<QString, QString> keys;
    QMap<QString, std::optional<QString>> tokens;
    QStringList tokensAsked;
};

} // namespace quillmar::runtime::tests
