/*
 * Maps each start-up agent to the adapter that searches for it, and shares a cache of program
 * versions with those searches. Three agents go through one Agent Client Protocol profile search
 * by id, the others to a discovery of their own. The class adds no search logic: its constructor
 * installs the cache in the static lookup, its discover call forwards to the free function, and
 * its destructor takes the cache out again.
 */
#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"

#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "adapters/ACP/ACPAdapter.h"
#include "adapters/ACP/GrokBuildAdapter.h"
#include "adapters/Codex/CodexCLIAdapter.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/AgentVersionCache.h"
#include "adapters/Gemini/GeminiCLIAdapter.h"
#include "adapters/OpenCode/OpenCodeAdapter.h"
#include "adapters/Pi/PiCLIAdapter.h"

namespace quillmar::runtime {

namespace {

// A preset found gives an Agent Client Protocol agent at its path with its version.
QCoro::Task<std::optional<adapters::DiscoveredAgent>> discoverPreset(QString id)
{
    const std::optional<acp::DetectedAgent> detected = co_await acp::ACPAdapter::discoverProfile(std::move(id));
    if (!detected)
        co_return std::nullopt;
    adapters::DiscoveredAgent found;
    found.provider = AgentProvider::acp;
    found.executablePath = detected->executablePath;
    found.version = detected->version;
    co_return found;
}

} // namespace

QCoro::Task<std::optional<adapters::DiscoveredAgent>> discoverAgentProgram(StartupAgent agent)
{
    // With no default case, a compiler can warn when a new agent has no branch here.
    switch (agent) {
    case StartupAgent::codex:
        co_return co_await codex::CodexCLIAdapter::discover();
    case StartupAgent::acp:
        co_return co_await acp::ACPAdapter::discover();
    case StartupAgent::dsh:
        co_return co_await discoverPreset(QStringLiteral("dsh"));
    case StartupAgent::kimi:
        co_return co_await discoverPreset(QStringLiteral("kimi"));
    case StartupAgent::gemini:
        co_return co_await gemini::GeminiCLIAdapter::discover();
    case StartupAgent::grok:
        co_return co_await acp::GrokBuildAdapter::discover();
    case StartupAgent::openCode:
        co_return co_await opencode::OpenCodeAdapter::discover();
    case StartupAgent::pi:
        co_return co_await pi::PiCLIAdapter::discover();
    case StartupAgent::hermes:
        co_return co_await discoverPreset(QStringLiteral("hermes"));
    }
    // Reached only by a value outside the cases above, which counts as not found.
    co_return std::nullopt;
}

AgentProgramDiscovery::AgentProgramDiscovery(const QString& applicationSupport)
{
    // Without a folder m_versions stays null, so the destructor leaves the shared lookup alone
    // too.
    if (applicationSupport.isEmpty())
        return;
    // The path is folder, data folder name, file name: "/a" gives "/a/", then kDataFolderName,
    // then "/agent-versions.json".
    m_versions = std::make_shared<adapters::AgentVersionCache>(applicationSupport + u'/'
                                                               + StartupService::kDataFolderName + u'/'
                                                               + QLatin1String(kVersionCacheFile));
    // The member keeps a second reference, by which the destructor recognises its own cache.
    adapters::AgentLookup::setVersionCache(m_versions);
}

AgentProgramDiscovery::~AgentProgramDiscovery()
{
    // Another discovery's cache, installed since, stays.
    if (m_versions && adapters::AgentLookup::versionCache() == m_versions)
        adapters::AgentLookup::setVersionCache(nullptr);
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> AgentProgramDiscovery::discover(StartupAgent agent)
{
    co_return co_await discoverAgentProgram(agent);
}

} // namespace quillmar::runtime
