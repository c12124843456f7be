#include "adapters/ACP/ACPAdapter.h"

#include "adapters/Framework/AgentLookup.h"

namespace quillmar::acp {

using adapters::AgentLookup;
using adapters::DiscoveredAgent;

QCoro::Task<std::optional<QString>> ACPAdapter::which(QString name)
{
    co_return co_await AgentLookup::which(std::move(name));
}

QCoro::Task<std::optional<QString>> ACPAdapter::locateExecutable(QString name)
{
    co_return co_await AgentLookup::locate(std::move(name));
}

QCoro::Task<std::optional<QString>> ACPAdapter::probeVersion(QString path)
{
    co_return co_await AgentLookup::probeVersion(std::move(path));
}

QCoro::Task<std::optional<DetectedAgent>> ACPAdapter::detectInstalled()
{
    for (const ACPAgentProfile& profile : ACPAgentProfile::all()) {
        const auto path = co_await locateExecutable(profile.executableName);
        if (!path)
            continue;
        auto version = co_await probeVersion(*path);
        co_return DetectedAgent{profile, *path, std::move(version)};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<DiscoveredAgent>> ACPAdapter::discover()
{
    const auto detected = co_await detectInstalled();
    if (!detected)
        co_return std::nullopt;
    co_return DiscoveredAgent{kProvider, detected->executablePath, detected->version};
}

QCoro::Task<std::optional<DetectedAgent>> ACPAdapter::discoverProfile(QString id)
{
    for (const ACPAgentProfile& profile : ACPAgentProfile::all()) {
        if (profile.id != id)
            continue;
        const auto path = co_await locateExecutable(profile.executableName);
        if (!path)
            co_return std::nullopt;
        auto version = co_await probeVersion(*path);
        co_return DetectedAgent{profile, *path, std::move(version)};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ACPAgentProfile>> ACPAdapter::detectedProfile()
{
    const auto detected = co_await detectInstalled();
    if (!detected)
        co_return std::nullopt;
    co_return detected->profile;
}

} // namespace quillmar::acp
