/*
 * Runs the start-up's agent discovery against a PATH that begins with the pinned programs' folder,
 * and compares the provider, path and version reported for OpenCode and pi.
 */
#include "QuillmarCompanion/Runtime/Startup/AgentProgramDiscovery.h"

#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::tests;

// With the pinned programs first on PATH, the start-up finds OpenCode and pi with their
// provider, path and version, however long a busy machine makes them take to answer.
TEST(AgentProgramDiscovery, FindsThePinnedOpenCodeAndPi)
{
    EnvironmentOverride environment;
    // A prefix inherited from the machine could lead the search to another npm folder's programs.
    environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    // The folder is taken from OpenCode alone, yet both expected paths are built on it, so pi has
    // to lie in the same folder.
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
        const std::optional<adapters::DiscoveredAgent> found = runWithin(discovery.discover(item.agent), kTaskLimit);
        // Stops the test here on a miss, since the checks below read through the optional.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->provider, item.provider);
        EXPECT_EQ(found->executablePath, programs + u'/' + name);
        EXPECT_EQ(found->version, item.version);
    }
}
