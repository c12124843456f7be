// quillmar-mcp-bridge: started by an agent in place of an MCP server, with the real server's
// command after "--". Reads its command line and environment, then runs the server behind
// the approval router until it ends.

#include "bridge/BridgeConfig.h"
#include "bridge/BridgeGatewayClient.h"
#include "bridge/BridgeProcessHost.h"

#include <cstdio>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    using namespace quillmar::bridge;

    BridgeEnvironment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const qsizetype equals = text.indexOf('=');
        if (equals > 0 && !environment.contains(text.left(equals)))
            environment.insert(text.left(equals), text.mid(equals + 1));
    }
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));

    const auto read = readCommandLine(arguments, environment);
    if (const auto* usage = std::get_if<UsageError>(&read)) {
        const QByteArray line = "quillmar-mcp-bridge: " + usage->message.toUtf8() + '\n';
        (void)!::write(STDERR_FILENO, line.constData(), static_cast<size_t>(line.size()));
        return BridgeProcessHost::kUsageStatus;
    }
    const BridgeConfig& config = std::get<BridgeConfig>(read);
    auto gateway = std::make_shared<HTTPBridgeGatewayClient>(config.gatewayURL, config.gatewayToken, config.deadline);
    BridgeProcessHost host(config, gateway);
    const int status = host.run();
    // Threads still reading the agent or the server end with the process, without unwinding.
    std::fflush(nullptr);
    ::_exit(status);
}
