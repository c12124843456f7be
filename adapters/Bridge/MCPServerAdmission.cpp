/*
 * Turns a server's definition and the worker's situation into one verdict through a chain of early
 * returns, so the order of the checks decides which reason is given when several apply.
 */
#include "adapters/Bridge/MCPServerAdmission.h"

namespace quillmar::bridgewrap::MCPServerAdmission {

Verdict decide(const MCPServer& server, const StringMap& credentials, bool onThisComputer,
               const std::optional<BridgeWrap::Endpoint>& endpoint)
{
    for (const QString& name : server.requiredCredentials) {
        // A name that isn't in the map yields empty text, so missing and empty credentials take
        // the same path.
        if (credentials.value(name).isEmpty())
            return Drop{Reason::missingCredential};
    }
    if (server.isHostOnly() && !onThisComputer)
        return Drop{Reason::notOnHost};
    if (!server.isGated())
        return PassThrough{};
    if (server.isRemote())
        return Drop{Reason::gatedButRemote};
    if (endpoint)
        return Bridge{*endpoint};
    return Drop{Reason::noGateAvailable};
}

std::optional<QString> bridgeProvider(const MCPServer& server)
{
    if (server.isHostOnly())
        return QStringLiteral("computerUse");
    return std::nullopt;
}

} // namespace quillmar::bridgewrap::MCPServerAdmission
