#pragma once
// Agents that speak the Agent Client Protocol: finding which preset's program is installed.

#include "adapters/ACP/ACPAgentProfile.h"
#include "adapters/Framework/AgentAdapter.h"

#include <qcorotask.h>

#include <optional>

namespace quillmar::acp {

// A preset whose program was found, with the program's path and version.
struct DetectedAgent {
    ACPAgentProfile profile;
    QString executablePath;
    std::optional<QString> version;

    QUILLMAR_RECORD_FIELDS(DetectedAgent, profile, executablePath, version)
};

class ACPAdapter {
public:
    static constexpr AgentProvider kProvider = AgentProvider::acp;

    // The PATH lookup of `name`.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> which(QString name);
    // The first executable candidate for `name`.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> locateExecutable(QString name);
    // The trimmed "--version" answer of the program at `path`.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path);
    // The first preset of `ACPAgentProfile::all()` whose program is installed.
    [[nodiscard]] static QCoro::Task<std::optional<DetectedAgent>> detectInstalled();
    [[nodiscard]] static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();
    // The preset of `all()` with exactly this id (callers lower-case it), when installed.
    [[nodiscard]] static QCoro::Task<std::optional<DetectedAgent>> discoverProfile(QString id);
    [[nodiscard]] static QCoro::Task<std::optional<ACPAgentProfile>> detectedProfile();
};

} // namespace quillmar::acp
