#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Startup/StartupTables.h"

#include "adapters/ACP/ACPAdapter.h"
#include "adapters/ACP/GrokBuildAdapter.h"
#include "adapters/Codex/CodexCLIAdapter.h"
#include "adapters/Gemini/GeminiCLIAdapter.h"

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

void AgentProgramDiscovery::noteMissing(StartupAgent agent)
{
    if (m_noted.contains(agent))
        return;
    m_noted.insert(agent);
    AbsentNotice(QStringLiteral("startup"), u"step 30 (discovery of " + startupAgentName(agent) + u')',
                 QStringLiteral("its adapter"))
        .note();
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> AgentProgramDiscovery::discover(StartupAgent agent)
{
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
    case StartupAgent::pi:
        break;
    }
    noteMissing(agent);
    co_return std::nullopt;
}

} // namespace quillmar::runtime
