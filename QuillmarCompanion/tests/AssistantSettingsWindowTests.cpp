// The assistant's settings in the real window, under Xvfb (xvfb-run) and the private keyring of
// scripts/with-keyring, on a private home: Custom, the scripted server's base URL, a model id
// and a key; Test connection answers "Connected — <model> replied." with the key as its bearer
// token, Save key stores the item "quillmar.llm.custom.apiKey", Load models lists the server's
// models; after a restart the provider and model are kept and the key field is empty. The key
// is in neither the program's output nor defaults.ini. Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarLLM/KeychainService.h"

#include <QStandardPaths>
#include "TaskWait.h"

namespace quillmar::companion::tests {
namespace {

TEST(AssistantSettingsWindow, ACustomProviderIsTestedSavedListedAndKeptAcrossARestart)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) << "run under scripts/with-keyring";
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(QStringLiteral("ok"));
    const QString baseURL = server.url(QStringLiteral("/v1")).toString();
    const QString model = QStringLiteral("scripted-model");
    const QString key = QStringLiteral("sk-custom-typed-in-settings-7d2a");

    ProgramHome home;
    QProcessEnvironment environment = home.environment();
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A picture of the card, where the one running the test asks for it.
    for (const char* shot : {"QUILLMAR_PROBE_SCREENSHOT", "QUILLMAR_PROBE_SCREENSHOT_MODELS"})
        if (qEnvironmentVariableIsSet(shot))
            environment.insert(QString::fromLatin1(shot), qEnvironmentVariable(shot));
    const auto run = [&](const QString& phase, const QStringList& facts) {
        Program probe(environment,
                      xvfbProbeArguments(QStringLiteral(QUILLMAR_ASSISTANT_SETTINGS_PROBE), {phase, baseURL, model, key}),
                      xvfb, true);
        const int code = probe.waitForExit(milliseconds(120000));
        const QString output = probe.lines().join(u'\n');
        for (const QString& fact : facts)
            EXPECT_TRUE(output.contains(fact + u": yes")) << fact.toStdString() << "\n" << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
        EXPECT_FALSE(output.contains(key) || probe.errors().contains(key)) << "the key is in the program's output";
    };
    run(QStringLiteral("first"),
        {QStringLiteral("chat and voice card shown"), QStringLiteral("custom chosen"), QStringLiteral("key field masked"),
         QStringLiteral("connection test succeeded"), QStringLiteral("test line reads Connected"),
         QStringLiteral("key saved"), QStringLiteral("notice reads Key saved on this computer"),
         QStringLiteral("key field emptied"), QStringLiteral("models loaded"), QStringLiteral("menu reads Models"),
         QStringLiteral("menu lists the server's models")});
    const QList<quillmar::testing::RecordedRequest> chats = server.requests("/v1/chat/completions");
    ASSERT_FALSE(chats.isEmpty());
    EXPECT_EQ(chats.first().header("authorization"), std::optional<QByteArray>("Bearer " + key.toUtf8()));
    const QList<quillmar::testing::RecordedRequest> lists = server.requests("/v1/models");
    ASSERT_FALSE(lists.isEmpty());
    EXPECT_EQ(lists.first().header("authorization"), std::optional<QByteArray>("Bearer " + key.toUtf8()));
    EXPECT_EQ(quillmar::tests::runWithin(llm::KeychainService::read(QStringLiteral("quillmar.llm.custom.apiKey"))),
              std::optional<QString>(key));

    run(QStringLiteral("again"),
        {QStringLiteral("preset kept"), QStringLiteral("model kept"), QStringLiteral("base URL kept"),
         QStringLiteral("key field empty"), QStringLiteral("stored key reported"),
         QStringLiteral("notice reads A key is saved on this computer")});
    QFile defaults(home.defaultsFile());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    const QByteArray stored = defaults.readAll();
    EXPECT_FALSE(stored.contains(key.toUtf8())) << "the key is in defaults.ini";
    EXPECT_TRUE(stored.contains("quillmar.llm.providerSettings"));
}

} // namespace
} // namespace quillmar::companion::tests
