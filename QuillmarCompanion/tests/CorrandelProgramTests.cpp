// The real program picks up, at each start, the pane of the fake terminal-session server that
// is labelled for a worker of its registry, with "companion.corrandelTerminals" on: killed and
// started again over the same home, it finds the same pane again and makes none. A Live
// Terminal box's pane picked up so gets the box's way out through the egress proxy back, as
// the keyring kept it, on the proxy's port of the last run.

#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUuid>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace quillmar::companion::tests {
namespace {

class CorrandelProgram : public quillmar::tests::PrivateKeyringTest {};

int requestsOf(const corrandel::tests::FakeCorrandelServer& server, const QByteArray& method)
{
    const QByteArray wanted = QByteArray(R"("method":")") + method + '"';
    int count = 0;
    for (const QByteArray& line : server.requests())
        count += line.contains(wanted) ? 1 : 0;
    return count;
}

// Starts the program until it is ready and ends it with `stopSignal`: SIGKILL as a crash
// would end it (its workers are not stopped), SIGTERM as the user quits it. What it logged
// until then.
QString runUntilReadyAndEnd(const ProgramHome& home, const QString& configFolder, int stopSignal)
{
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(120000));
    EXPECT_TRUE(ready) << program.errors().toStdString();
    // The pane is adopted in the start-up's last steps, after ready.
    QString log = program.errors();
    for (int i = 0; i < 100 && !log.contains(u"reattached corrandel terminal"); ++i) {
        QTest::qWait(50);
        log += program.errors();
    }
    program.signal(stopSignal);
    (void)program.waitForExit(milliseconds(120000));
    return log + program.errors();
}

TEST_F(CorrandelProgram, aWorkersPaneIsPickedUpAgainAfterARestartAndNoPaneIsMade)
{
    ProgramHome home;
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = QStringLiteral("qm-pane-1");
    worker.wakeName = worker.name;
    worker.runtime = QStringLiteral("shell");
    recordWorker(home, identity, worker);
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setBool(QStringLiteral("companion.corrandelTerminals"), true);
    }

    // The session's socket path must stay within a socket address: the program is given its
    // configuration folder through a short link to it.
    QTemporaryDir shortFolder(QStringLiteral("/tmp/qcp-XXXXXX"));
    const QString config = shortFolder.filePath(QStringLiteral("c"));
    ASSERT_TRUE(QFile::link(home.path(QStringLiteral("config")), config));
    corrandel::tests::FakeCorrandelServer server(config + QStringLiteral("/corrandel/sessions/quillmar/corrandel.sock"));
    ASSERT_TRUE(server.isListening()) << server.path().toStdString();
    server.setRealPanes(true);
    (void)server.installTerminalProgram(home.path(QStringLiteral("home")));
    ASSERT_TRUE(server.addRealPane(QJsonObject{{QStringLiteral("pane_id"), QStringLiteral("p1")},
                                               {QStringLiteral("workspace_id"), QStringLiteral("w0")},
                                               {QStringLiteral("tab_id"), QStringLiteral("t0")},
                                               {QStringLiteral("label"), QString(u"quillmar:" + worker.id.description())},
                                               {QStringLiteral("cwd"), home.path(QStringLiteral("home"))}},
                                   {QStringLiteral("/bin/sh")}, {}, home.path(QStringLiteral("home"))));

    const QString line = u"reattached corrandel terminal p1 \u2192 worker " + worker.id.description();
    // A crash, then a quit: neither closes the pane, and each next start adopts it again.
    const QString first = runUntilReadyAndEnd(home, config, SIGKILL);
    EXPECT_TRUE(first.contains(line)) << first.toStdString();
    const QString second = runUntilReadyAndEnd(home, config, SIGTERM);
    EXPECT_TRUE(second.contains(line)) << second.toStdString();
    EXPECT_EQ(server.panes().size(), 1);
    const QString third = runUntilReadyAndEnd(home, config, SIGKILL);
    EXPECT_TRUE(third.contains(line)) << third.toStdString();
    for (const QString& log : {first, second, third}) {
        for (const QString& entry : log.split(u'\n'))
            EXPECT_FALSE(entry.contains(u"not present yet") && (entry.contains(u"step 24") || entry.contains(u"step 25")))
                << entry.toStdString();
    }
    EXPECT_EQ(requestsOf(server, "layout.apply"), 0);
    EXPECT_EQ(requestsOf(server, "pane.close"), 0);
    EXPECT_EQ(server.panes().size(), 1);
}

TEST_F(CorrandelProgram, aBoxsPanePickedUpAgainGetsItsWayOutThroughTheProxyBack)
{
    ProgramHome home;
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = QStringLiteral("Box");
    worker.wakeName = worker.name;
    worker.runtime = QStringLiteral("shell");
    const QString box = u"quillmar-preview-" + worker.id.description().left(8).toLower();
    worker.metadata = StringMap{{QStringLiteral("host"), QStringLiteral("container")},
                                {QStringLiteral("containerName"), box},
                                {QStringLiteral("terminal"), QStringLiteral("corrandel")}};
    recordWorker(home, identity, worker);

    // What the last run left: the proxy's port, and the box's grant in the keyring, the model
    // server of this computer's settings pinned for it.
    quillmar::testing::ScriptedHttpServer models;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 modelsPort = models.start();
    const quint16 otherPort = other.start();
    for (quillmar::testing::ScriptedHttpServer* server : {&models, &other})
        server->script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    quint16 proxyPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        proxyPort = probe.serverPort();
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QJsonObject grant{
        {QStringLiteral("token"), token},
        {QStringLiteral("port"), int(proxyPort)},
        {QStringLiteral("pinned"),
         QJsonArray{QJsonObject{{QStringLiteral("host"), QStringLiteral("models.quillmar.internal")},
                                {QStringLiteral("port"), int(modelsPort)},
                                {QStringLiteral("address"), QStringLiteral("127.0.0.1")}}}}};
    ASSERT_TRUE(quillmar::tests::runTask(keychain::writeItem(
                    networking::CompanionIdentityStore::service, QStringLiteral("companion.keptEgressGrants"),
                    QJsonDocument(QJsonObject{{box, grant}}).toJson(QJsonDocument::Compact)))
                    .isSuccess());
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setBool(QStringLiteral("companion.corrandelTerminals"), true);
        defaults.setInt(QStringLiteral("companion.egressPort"), proxyPort);
    }

    QTemporaryDir shortFolder(QStringLiteral("/tmp/qcp-XXXXXX"));
    const QString config = shortFolder.filePath(QStringLiteral("c"));
    ASSERT_TRUE(QFile::link(home.path(QStringLiteral("config")), config));
    corrandel::tests::FakeCorrandelServer server(config + QStringLiteral("/corrandel/sessions/quillmar/corrandel.sock"));
    ASSERT_TRUE(server.isListening()) << server.path().toStdString();
    server.setRealPanes(true);
    (void)server.installTerminalProgram(home.path(QStringLiteral("home")));
    ASSERT_TRUE(server.addRealPane(QJsonObject{{QStringLiteral("pane_id"), QStringLiteral("p1")},
                                               {QStringLiteral("workspace_id"), QStringLiteral("w0")},
                                               {QStringLiteral("tab_id"), QStringLiteral("t0")},
                                               {QStringLiteral("label"), QString(u"quillmar:" + worker.id.description())},
                                               {QStringLiteral("cwd"), home.path(QStringLiteral("home"))}},
                                   {QStringLiteral("/bin/sh")}, {}, home.path(QStringLiteral("home"))));

    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    QString log = program.errors();
    const QString regranted = u"egress proxy: the box " + box + u" has its way out again";
    for (int i = 0; i < 600 && !log.contains(regranted); ++i) {
        QTest::qWait(50);
        log += program.errors();
    }
    ASSERT_TRUE(log.contains(regranted)) << log.toStdString();

    // The box's proxy variables as it was made with them: this port, this token.
    const auto ask = [&](const QByteArray& authority) {
        quillmar::testing::RawHttpClient client(proxyPort);
        EXPECT_TRUE(client.connected());
        client.write("GET http://" + authority + "/ping HTTP/1.1\r\nHost: " + authority
                     + "\r\nProxy-Authorization: Basic " + QByteArray("quillmar:" + token.toUtf8()).toBase64()
                     + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(client.waitClosed(20000));
        return client.received();
    };
    EXPECT_TRUE(ask("models.quillmar.internal:" + QByteArray::number(modelsPort)).contains("pong"));
    EXPECT_TRUE(ask("127.0.0.1:" + QByteArray::number(otherPort)).contains("refused this request"));
    EXPECT_EQ(models.requests().size(), 1);
    EXPECT_TRUE(other.requests().isEmpty());
    program.signal(SIGKILL);
    (void)program.waitForExit(milliseconds(120000));
    log += program.errors();
    EXPECT_FALSE(log.contains(token)) << "a log line holds the box's token";
}

} // namespace
} // namespace quillmar::companion::tests
