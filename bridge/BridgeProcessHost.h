#pragma once
// Stands in for the real MCP server towards the agent: starts the server through
// "/usr/bin/env" with three pipes, cuts both directions into lines for the router, copies the
// server's error output to the bridge's own, and ends with the server's status. Neither the
// gateway's origin nor its token is handed on to the server.
//
// It ends as an MCP client ends a stdio server: when the agent's input ends or the bridge is
// sent SIGTERM, the server's input is closed; a server still running after `kCloseGrace` is
// sent SIGTERM, and one still running `kTermGrace` after that SIGKILL. The server leads a
// process group of its own and the signals go to that group; once the server ended, what it
// started and left in its group is sent SIGTERM, and SIGKILL `kTermGrace` later. The bridge
// ends with the server, never before it.
//
// Thread: `run` on the program's main thread, once. It starts a thread per pump, one copying
// the server's error output and one waiting for the server; writes to the agent and to the
// server each take their own mutex, so lines never interleave.

#include "bridge/BridgeConfig.h"

#include <chrono>
#include <functional>
#include <memory>

namespace quillmar::bridge {

class BridgeGatewayClient;

class BridgeProcessHost {
public:
    // A longer line is dropped, never forwarded; the pump goes on after its line feed.
    static constexpr qsizetype kLineLimit = qsizetype(64) * 1024 * 1024;
    // How long the server's output is still read after it ended.
    static constexpr std::chrono::seconds kDrainTime{2};
    static constexpr std::chrono::milliseconds kCloseGrace{1000};
    static constexpr std::chrono::milliseconds kTermGrace{1000};
    static constexpr int kUsageStatus = 64;
    static constexpr int kNotStartedStatus = 69;

    BridgeProcessHost(BridgeConfig config, std::shared_ptr<BridgeGatewayClient> gateway);

    // The server's exit status (128 and the signal for one ended by a signal), 64 for an
    // empty server command, 69 when it could not be started.
    [[nodiscard]] int run();

    using LineSink = std::function<void(QByteArrayView line)>;
    // Lines of `fd` without their line feed, empty ones left out, until end of stream or a
    // failed read; the last line needs no line feed. `dropped` hears of each line over the
    // limit.
    static void pumpLines(int fd, const LineSink& sink, const std::function<void()>& dropped,
                          qsizetype limit = kLineLimit);

private:
    BridgeConfig m_config;
    std::shared_ptr<BridgeGatewayClient> m_gateway;
};

} // namespace quillmar::bridge
