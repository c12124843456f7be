// The tool connectors card in the real window, under Xvfb (xvfb-run) and the private keyring of
// scripts/with-keyring, on a private home: a connector added for the OAuth fake with a client
// secret is in defaults.ini without the secret, the secret is in the keyring under
// "quillmar.mcp.secret.<id>", Connect signs in through xdg-open and a $BROWSER that fetches the
// page with curl, so the row reads connected and the keyring holds "quillmar.mcp.<id>" with the
// fake's tokens; after a restart the connector still reads connected; once its access token
// has run out the row says the next use renews it, and after that use (a worker's
// configuration asking for the token) it no longer does; a second connector added without a
// client ID is registered by its server and signs in. Skipped, saying why,
// without xvfb-run, xdg-open or curl, or while another program holds the callback port.

#include "WindowProbeRun.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/MCPOAuth/MCPOAuthCoordinator.h"
#include "QuillmarCore/MCPOAuth/tests/OAuthFake.h"
#include "models/Foundation/Clock.h"
#include "models/Catalog/MCPConnector.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include <QStandardPaths>
#include <QTcpServer>
#include "TaskWait.h"

namespace quillmar::companion::tests {
namespace {

TEST(ConnectorsSettingsWindow, AConnectorIsStoredWithoutItsSecretSignedInThroughTheBrowserAndKeptAcrossARestart)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "curl or xdg-open is not installed (scripts/install-deps installs xdg-utils)";
    {
        QTcpServer callback;
        if (!callback.listen(QHostAddress::LocalHost, 8930))
            GTEST_SKIP() << "another program holds 127.0.0.1:8930, the sign-in's callback port";
    }
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) << "run under scripts/with-keyring";
    const QString name = QStringLiteral("Mail (work)");
    const QString id = QStringLiteral("mail-work");
    const QString secret = QStringLiteral("client-secret-typed-in-settings-41c9");

    testing::OAuthFake fake;
    fake.clientID = QStringLiteral("client-77");
    fake.clientSecret = secret;

    ProgramHome home;
    // The browser: the page fetched with its redirects followed, as a browser would.
    const QString browser = home.path(QStringLiteral("browser"));
    {
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec " + curl.toUtf8() + " --silent --location --max-time 60 -o /dev/null \"$1\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QProcessEnvironment environment = home.environment();
    environment.remove(QStringLiteral("SHELL"));
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("DESKTOP_SESSION"));
    environment.insert(QStringLiteral("BROWSER"), browser);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const auto runWith = [&](const QString& phase, const QStringList& arguments, const QStringList& facts) {
        Program probe(environment,
                      xvfbProbeArguments(QStringLiteral(QUILLMAR_CONNECTORS_SETTINGS_PROBE), QStringList{phase} + arguments),
                      xvfb, true);
        // The fake answers from this process's event loop while the program runs.
        int code = -1;
        QElapsedTimer waited;
        waited.start();
        while ((code = probe.waitForExit(milliseconds(20))) == -1 && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
        const QString output = probe.lines().join(u'\n');
        for (const QString& fact : facts)
            EXPECT_TRUE(output.contains(fact + u": yes")) << fact.toStdString() << "\n" << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
        EXPECT_FALSE(output.contains(secret) || probe.errors().contains(secret)) << "the secret is in the output";
    };
    const auto run = [&](const QString& phase, const QStringList& facts) {
        runWith(phase, {name, fake.url(QStringLiteral("/mcp")), QStringLiteral("client-77"), secret}, facts);
    };
    run(QStringLiteral("first"),
        {QStringLiteral("tool connectors card shown"), QStringLiteral("editor opened"),
         QStringLiteral("redirect reads http://127.0.0.1:8930/mcp/callback"), QStringLiteral("secret field masked"),
         QStringLiteral("save enabled"), QStringLiteral("no error line"), QStringLiteral("connector listed"),
         QStringLiteral("row reads connected")});
    EXPECT_EQ(fake.codeGrants, 1);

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
    const keychain::KeychainReadResult signIn = quillmar::tests::runWithin(
        keychain::readItem(networking::CompanionIdentityStore::service, u"quillmar.mcp." + id));
    ASSERT_TRUE(signIn.status.isSuccess()) << signIn.status.errorText.toStdString();
    const std::optional<MCPConnection> connection = MCPConnection::fromStoredForm(signIn.data);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->accessToken, fake.lastAccessToken);
    EXPECT_EQ(connection->clientSecret, std::optional(secret));
    EXPECT_EQ(connection->tokenEndpoint, fake.url(QStringLiteral("/token")));

    run(QStringLiteral("again"), {QStringLiteral("connector kept"), QStringLiteral("row reads connected"),
                                  QStringLiteral("no error line"), QStringLiteral("no token line")});

    // Its access token runs out: the row says so, and the next use renews it.
    MCPConnection lapsed = *connection;
    lapsed.expiresAt = SystemClock::shared().now().addingSeconds(-30);
    const keychain::KeychainStatus written = quillmar::tests::runWithin(keychain::writeItem(
        networking::CompanionIdentityStore::service, u"quillmar.mcp." + id, lapsed.storedForm()));
    ASSERT_TRUE(written.isSuccess()) << written.errorText.toStdString();
    run(QStringLiteral("expired"), {QStringLiteral("row reads connected"),
                                    QStringLiteral("row says the next use renews its token")});
    // The use: what a worker's MCP configuration asks the credential vault for.
    const std::optional<QString> token = quillmar::tests::runWithin(
        MCPOAuthCoordinator::validAccessToken(id, nullptr, SystemClock::shared()), std::chrono::seconds(60));
    EXPECT_EQ(fake.refreshGrants, 1);
    EXPECT_EQ(token, std::optional(fake.lastAccessToken));
    run(QStringLiteral("again"), {QStringLiteral("connector kept"), QStringLiteral("row reads connected"),
                                  QStringLiteral("no token line")});

    // A second connector without a client ID: its server registers one.
    testing::OAuthFake registering;
    registering.offersRegistration = true;
    runWith(QStringLiteral("register"), {QStringLiteral("Calendar"), registering.url(QStringLiteral("/mcp")), QString(), QString()},
            {QStringLiteral("one connector listed"), QStringLiteral("save enabled"), QStringLiteral("no error line"),
             QStringLiteral("connector listed"), QStringLiteral("row reads connected")});
    EXPECT_EQ(registering.registrations, 1);
    EXPECT_EQ(registering.codeGrants, 1);
    const keychain::KeychainReadResult registered = quillmar::tests::runWithin(
        keychain::readItem(networking::CompanionIdentityStore::service, QStringLiteral("quillmar.mcp.calendar")));
    ASSERT_TRUE(registered.status.isSuccess()) << registered.status.errorText.toStdString();
    const std::optional<MCPConnection> calendar = MCPConnection::fromStoredForm(registered.data);
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->clientID, QStringLiteral("registered-1"));
}

} // namespace
} // namespace quillmar::companion::tests
