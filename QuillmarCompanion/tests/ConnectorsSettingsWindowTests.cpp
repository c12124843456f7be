// The tool connectors card in the real window, under Xvfb (xvfb-run) and the private keyring of
// scripts/with-keyring, on a private home: a connector added with a client secret is in
// defaults.ini without the secret, the secret is in the keyring under
// "quillmar.mcp.secret.<id>", Connect answers with the stand-in sign-in's sentence, and after
// a restart the connector is listed with "Connect". Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include <QStandardPaths>
#include "TaskWait.h"

namespace quillmar::companion::tests {
namespace {

TEST(ConnectorsSettingsWindow, AConnectorIsStoredWithoutItsSecretRefusedBySignInAndKeptAcrossARestart)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) << "run under scripts/with-keyring";
    const QString name = QStringLiteral("Mail (work)");
    const QString id = QStringLiteral("mail-work");
    const QString secret = QStringLiteral("client-secret-typed-in-settings-41c9");

    ProgramHome home;
    QProcessEnvironment environment = home.environment();
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const auto run = [&](const QString& phase, const QStringList& facts) {
        Program probe(environment,
                      xvfbProbeArguments(QStringLiteral(QUILLMAR_CONNECTORS_SETTINGS_PROBE),
                                         {phase, name, QStringLiteral("https://mcp.example.com/mcp"),
                                          QStringLiteral("client-77"), secret}),
                      xvfb, true);
        const int code = probe.waitForExit(milliseconds(120000));
        const QString output = probe.lines().join(u'\n');
        for (const QString& fact : facts)
            EXPECT_TRUE(output.contains(fact + u": yes")) << fact.toStdString() << "\n" << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
        EXPECT_FALSE(output.contains(secret) || probe.errors().contains(secret)) << "the secret is in the output";
    };
    run(QStringLiteral("first"),
        {QStringLiteral("tool connectors card shown"), QStringLiteral("editor opened"),
         QStringLiteral("redirect reads http://127.0.0.1:8930/mcp/callback"), QStringLiteral("secret field masked"),
         QStringLiteral("save enabled"), QStringLiteral("card shows the stand-in's sentence"),
         QStringLiteral("connector listed"), QStringLiteral("row offers Connect")});

    QFile defaults(home.defaultsFile());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    const QByteArray stored = defaults.readAll();
    EXPECT_TRUE(stored.contains("quillmar.mcp.connectors")) << stored.toStdString();
    EXPECT_TRUE(stored.contains(id.toUtf8())) << stored.toStdString();
    EXPECT_FALSE(stored.contains(secret.toUtf8())) << "the secret is in defaults.ini";
    const keychain::KeychainReadResult item = quillmar::tests::runWithin(
        keychain::readItem(networking::CompanionIdentityStore::service, u"quillmar.mcp.secret." + id));
    EXPECT_TRUE(item.status.isSuccess()) << item.status.errorText.toStdString();
    EXPECT_EQ(item.data, secret.toUtf8());
    EXPECT_FALSE(quillmar::tests::runWithin(
        keychain::containsItem(networking::CompanionIdentityStore::service, u"quillmar.mcp." + id)));

    run(QStringLiteral("again"), {QStringLiteral("connector kept"), QStringLiteral("row offers Connect"),
                                  QStringLiteral("not connected"), QStringLiteral("no error line")});
}

} // namespace
} // namespace quillmar::companion::tests
