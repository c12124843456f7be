// A key typed in Settings reaches a worker, under Xvfb (xvfb-run) and the private keyring of
// scripts/with-keyring: the program's window mode with no ANTHROPIC_API_KEY in its own or its
// login shell's environment, the pinned claude pointed at the scripted model server. The key
// saved on the Claude row is the x-api-key of the first worker's requests; it is in neither
// the program's output nor defaults.ini; after Remove the second worker's requests carry none.
// Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::AgentProgram;

TEST(SettingsKeysWindow, AKeySavedInSettingsIsTheWorkersKeyUntilRemoved)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) << "run under scripts/with-keyring";
    ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
        << "the pinned claude is not installed";
    const QString first = QStringLiteral("Name the first settings check");
    const QString second = QStringLiteral("Name the second settings check");
    const QString key = QStringLiteral("sk-ant-api03-typed-in-settings-4f1c");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(QStringLiteral("Checked."));
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);

    ProgramHome home;
    const QString folder = home.path(QStringLiteral("work/project"));
    writeFile(folder + u"/README", "the settings test's files\n");
    QProcessEnvironment environment = windowProbeEnvironment(home, agents);
    // The key comes from Settings alone: none in the program's environment, and no login shell
    // (SHELL is unset) to bring one.
    environment.remove(QStringLiteral("ANTHROPIC_API_KEY"));
    environment.remove(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"));
    ASSERT_TRUE(environment.contains(QStringLiteral("ANTHROPIC_BASE_URL")));

    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_SETTINGS_KEYS_PROBE), {folder, first, second, key}), xvfb,
                  true);
    const int code = probe.waitForExit(milliseconds(240000));
    const QString output = probe.lines().join(u'\n');
    const QString errors = probe.errors();
    for (const char* fact : {"window shown: yes", "settings opened by Ctrl+,: yes", "settings read the keyring: yes", "claude row reads Not set: yes",
                             "field is masked: yes", "save enabled: yes", "claude row reads Saved: yes",
                             "first worker listed: yes", "first turn finished: yes", "remove shown: yes",
                             "claude row reads Not set after Remove: yes", "next launch holds no Claude key: yes",
                             "second worker listed: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << errors.toStdString();

    int firstRequests = 0;
    int secondRequests = 0;
    for (const quillmar::testing::RecordedRequest& request : server.requests()) {
        if (request.body.contains(first.toUtf8())) {
            ++firstRequests;
            EXPECT_EQ(request.header("x-api-key"), std::optional<QByteArray>(key.toUtf8()));
        }
        if (request.body.contains(second.toUtf8())) {
            ++secondRequests;
            EXPECT_EQ(request.header("x-api-key"), std::nullopt);
            EXPECT_EQ(request.header("authorization"), std::nullopt);
        }
    }
    EXPECT_GE(firstRequests, 1);
    // Without a key the pinned claude may end before asking anything: none asked is no key sent.
    RecordProperty("secondWorkerRequests", secondRequests);
    EXPECT_FALSE(output.contains(key)) << "the key is in the program's output";
    EXPECT_FALSE(errors.contains(key)) << "the key is in the program's errors";
    QFile defaults(home.defaultsFile());
    if (defaults.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(defaults.readAll().contains(key.toUtf8())) << "the key is in defaults.ini";
    }
}

} // namespace
} // namespace quillmar::companion::tests
