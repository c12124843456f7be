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

QCoro::Task<std::optional<QString>> RecordingCredentialVault::validAccessToken(QString connectorID)
{
    tokensAsked.append(connectorID);
    co_return tokens.value(connectorID);
}

} // namespace quillmar::runtime::tests
