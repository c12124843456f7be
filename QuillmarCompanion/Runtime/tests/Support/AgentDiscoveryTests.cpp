#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"

#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "adapters/Framework/tests/ScriptFolder.h"

#include "models/Catalog/AgentCatalog.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::tests;

namespace {

// Finds what it is told to; records what it was asked.
class RecordingDiscovery final : public IAgentDiscovery {
public:
    QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover(StartupAgent agent) override
    {
        // Recorded before the lookup, so agents that are not found appear in the list too.
        asked.append(agent);
        if (!found.contains(agent))
            co_return std::nullopt;
        // From here on this local hides the member set of the same name, so the membership test
        // has to stay above it.
        adapters::DiscoveredAgent found;
        found.executablePath = QStringLiteral("/bin/agent");
        co_return found;
    }

    QList<StartupAgent> asked;
    QSet<StartupAgent> found;
};

TEST(AgentDiscovery, ProvidersGoThroughTheStartupDispatchOrNowhere)
{
    RecordingDiscovery dispatch;
    dispatch.found = {StartupAgent::codex, StartupAgent::openCode};
    EXPECT_TRUE(runWithin(discoverAgent(dispatch, AgentProvider::codexCLI)));
    EXPECT_TRUE(runWithin(discoverAgent(dispatch, AgentProvider::openCode)));
    EXPECT_FALSE(runWithin(discoverAgent(dispatch, AgentProvider::pi)));
    EXPECT_FALSE(runWithin(discoverAgent(dispatch, AgentProvider::geminiCLI)));
    // These providers have no startup agent and must come back empty without the dispatch being
    // asked.
    for (const AgentProvider provider : {AgentProvider::aider, AgentProvider::external, AgentProvider::deterministic,
                                         AgentProvider::localLLM})
        EXPECT_FALSE(runWithin(discoverAgent(dispatch, provider)));
    // Four requests for eight lookups: pi and gemini were asked for and not found, while the last
    // four providers left no trace. The order is that of the calls.
    EXPECT_EQ(dispatch.asked,
              (QList<StartupAgent>{StartupAgent::codex, StartupAgent::openCode, StartupAgent::pi, StartupAgent::gemini}));
}

// Names match whole and in any letter case. An unknown name falls back to the Claude provider but
// gets no command, so "cursor" gives claudeCode and an empty string. Nothing is trimmed or cut: a
// leading space or trailing text after "codex" makes the name unknown. "acp" is known as a
// provider yet names no single program, so its command is empty as well.
TEST(AgentDiscovery, RuntimeNamesGiveProvidersAndCommandNames)
{
    const struct {
        QString runtime;
        AgentProvider provider;
        QString command;
    } cases[] = {
        {QStringLiteral("Claude-Code"), AgentProvider::claudeCode, QStringLiteral("claude")},
        {QStringLiteral("CLAUDE"), AgentProvider::claudeCode, QStringLiteral("claude")},
        {QStringLiteral("codex"), AgentProvider::codexCLI, QStringLiteral("codex")},
        {QStringLiteral("Gemini"), AgentProvider::geminiCLI, QStringLiteral("gemini")},
        {QStringLiteral("grok"), AgentProvider::grok, QStringLiteral("grok")},
        {QStringLiteral("OpenCode"), AgentProvider::openCode, QStringLiteral("opencode")},
        {QStringLiteral("Hermes"), AgentProvider::acp, QStringLiteral("hermes")},
        {QStringLiteral("acp"), AgentProvider::acp, QString()},
        {QStringLiteral("PI"), AgentProvider::pi, QStringLiteral("pi")},
        {QStringLiteral("cursor"), AgentProvider::claudeCode, QString()},
        {QString(), AgentProvider::claudeCode, QString()},
        {QStringLiteral(" codex"), AgentProvider::claudeCode, QString()},
        {QStringLiteral("codex\n;rm"), AgentProvider::claudeCode, QString()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.runtime.toStdString());
        EXPECT_EQ(providerForRuntime(item.runtime), item.provider);
        EXPECT_EQ(terminalAgentName(item.runtime), item.command);
    }
}

TEST(AgentDiscovery, ReadinessPartitionsTheKeyedOptionsInCatalogOrder)
{
    QStringList all;
    for (const AgentOption& option : AgentCatalog::keyedOptions())
        all.append(option.id);

    // Without any keys each keyed option is not ready, and the metadata leaves out the candidates
    // entry altogether instead of storing an empty one.
    const BackendReadiness none = backendReadiness({});
    EXPECT_EQ(none, (BackendReadiness{{}, all}));
    EXPECT_EQ(handoffMetadata(none), (QMap<QString, QString>{{QStringLiteral("handoffUnfunded"), all.join(u',')}}));

    const BackendReadiness anthropic = backendReadiness({{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("k")}});
    EXPECT_TRUE(anthropic.ready.contains(u"claude"));
    EXPECT_TRUE(anthropic.notReady.contains(u"codex"));
    // The two checks below work as a pair. The merged list equals the full one only if each option
    // is in at least one half, and the sizes add up only if none is in both: with 5 options, one
    // listed twice would give 6.
    QStringList merged;
    for (const QString& id : all) {
        if (anthropic.ready.contains(id) || anthropic.notReady.contains(id))
            merged.append(id);
    }
    EXPECT_EQ(merged, all);
    EXPECT_EQ(anthropic.ready.size() + anthropic.notReady.size(), all.size());
    const QMap<QString, QString> metadata = handoffMetadata(anthropic);
    EXPECT_EQ(metadata.value(QStringLiteral("handoffCandidates")), anthropic.ready.join(u','));
    EXPECT_EQ(metadata.value(QStringLiteral("handoffUnfunded")), anthropic.notReady.join(u','));
}

TEST(AgentDiscovery, ThePinnedProgramsAreFound)
{
    EnvironmentOverride environment;
    environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    // The folder of one pinned program is put first on PATH and has to serve all the providers
    // looked up below.
    const QString programs =
        QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude)).absolutePath();
    environment.set("PATH", programs + QStringLiteral(":/usr/bin:/bin"));
    environment.set("GEMINI_CLI_NO_RELAUNCH", QStringLiteral("true"));
    AgentProgramDiscovery dispatch;
    for (const AgentProvider provider :
         {AgentProvider::claudeCode, AgentProvider::codexCLI, AgentProvider::geminiCLI, AgentProvider::acp,
          AgentProvider::openCode, AgentProvider::pi})
        EXPECT_TRUE(runWithin(discoverAgent(dispatch, provider), kTaskLimit)) << rawValue(provider).toStdString();

    // An option of the protocol whose runtime names a preset (any case) asks that preset.
    AgentOption acpGemini;
    acpGemini.id = QStringLiteral("x");
    acpGemini.runtime = QStringLiteral("GEMINI");
    acpGemini.provider = AgentProvider::acp;
    EXPECT_TRUE(runWithin(agentInstalled(dispatch, acpGemini), kTaskLimit));
    // This runtime names no preset, so the option does not count as installed, even though the
    // plain protocol provider was found above.
    acpGemini.runtime = QStringLiteral("kiro");
    EXPECT_FALSE(runWithin(agentInstalled(dispatch, acpGemini), kTaskLimit));

    // The same dispatch object found codex a moment ago, so this also shows that an earlier result
    // is not reused once PATH and HOME have changed. It relies on there being no codex in the two
    // system folders.
    environment.set("PATH", QStringLiteral("/usr/bin:/bin"));
    environment.set("HOME", programs + QStringLiteral("/no-home"));
    EXPECT_FALSE(runWithin(discoverAgent(dispatch, AgentProvider::codexCLI), kTaskLimit));
}

} // namespace
