#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::tests;

// With the pinned programs first on PATH, the start-up finds OpenCode and pi with their
// provider, path and version. A missing version is accepted only from a program that
// answers slower than 1.5 s (the probe waits 2.0 s; under load both take longer).
TEST(AgentProgramDiscovery, FindsThePinnedOpenCodeAndPi)
{
    EnvironmentOverride environment;
    environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    const QString programs = QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::openCode)).absolutePath();
    environment.set("PATH", programs + QStringLiteral(":/usr/bin:/bin"));
    const struct {
        StartupAgent agent;
        AgentProgram program;
        AgentProvider provider;
        QString version;
    } cases[] = {
        {StartupAgent::openCode, AgentProgram::openCode, AgentProvider::openCode, QStringLiteral("1.19.5")},
        {StartupAgent::pi, AgentProgram::pi, AgentProvider::pi, QStringLiteral("0.73.1")},
    };
    AgentProgramDiscovery discovery;
    for (const auto& item : cases) {
        const QString name = quillmar::testing::agentProgramName(item.program);
        SCOPED_TRACE(name.toStdString());
        std::optional<adapters::DiscoveredAgent> found;
        for (int attempt = 0; attempt < 3 && (!found || found->version != item.version); ++attempt)
            found = runWithin(discovery.discover(item.agent), kTaskLimit);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->provider, item.provider);
        EXPECT_EQ(found->executablePath, programs + u'/' + name);
        if (found->version != item.version) {
            const double seconds = versionAnswerSeconds(found->executablePath);
            EXPECT_EQ(found->version, std::nullopt);
            EXPECT_GT(seconds, 1.5) << name.toStdString() << " answered in " << seconds << " s, yet no version";
        }
    }
}
