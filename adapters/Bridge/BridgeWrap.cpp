/*
 * Builds the bridge's command line in a fixed order, its own options first and the server's
 * command last, and adds the token to a copy of the server's environment.
 */
#include "adapters/Bridge/BridgeWrap.h"

namespace quillmar::bridgewrap::BridgeWrap {

Launch wrap(const QString& command, const QStringList& arguments, const StringMap& environment,
            const Endpoint& endpoint, const std::optional<QString>& provider)
{
    Launch launch;
    launch.command = endpoint.binaryPath;
    launch.arguments = {QStringLiteral("--gateway"), endpoint.gatewayOrigin, QStringLiteral("--worker-name"),
                        endpoint.workerName};
    if (provider && !provider->isEmpty())
        launch.arguments << QStringLiteral("--provider") << *provider;
    launch.arguments << QStringLiteral("--") << command;
    launch.arguments += arguments;
    launch.environment = environment;
    // Inserted after the copy, so it replaces a token the server's environment already held.
    launch.environment.insert(tokenVariable.toString(), endpoint.token);
    return launch;
}

} // namespace quillmar::bridgewrap::BridgeWrap
