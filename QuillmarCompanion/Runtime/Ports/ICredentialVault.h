#pragma once
// The bring-your-own keys the user stored, as environment entries for agent processes, and
// the access tokens of the remote MCP servers the user signed in to.

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class ICredentialVault {
public:
    virtual ~ICredentialVault() = default;
    // Every known key variable with a non-empty stored value; read afresh on each call.
    [[nodiscard]] virtual QCoro::Task<QMap<QString, QString>> byokEnvironment() = 0;
    // The access token of the MCP connector's stored sign-in, refreshed when it expires within
    // 60 seconds; none without a usable sign-in. A secret: never logged.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) = 0;
};

} // namespace quillmar::runtime
