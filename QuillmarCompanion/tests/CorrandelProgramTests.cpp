// The real program picks up, at each start, the pane of the fake terminal-session server that
// is labelled for a worker of its registry, with "companion.corrandelTerminals" on: killed and
// started again over the same home, it finds the same pane again and makes none. A Live
// Terminal box's pane picked up so gets the box's way out through the egress proxy back, as
// the keyring kept it, on the proxy's port of the last run.

#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "QuillmarCore/EventStore/EventStore.h"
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
#include <memory>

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

// A home whose last run left a Live Terminal box's pane, the proxy's port and the box's grant
// in the keyring, the model server of this computer's settings (a loopback stand-in) pinned
// for it.
class CorrandelBoxProgram : public CorrandelProgram {
protected:
    void SetUp() override
    {
        CorrandelProgram::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        runOnce(home);
        const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("Box");
        worker.wakeName = worker.name;
        worker.runtime = QStringLiteral("shell");
        box = u"quillmar-preview-" + worker.id.description().left(8).toLower();
        worker.metadata = StringMap{{QStringLiteral("host"), QStringLiteral("container")},
                                    {QStringLiteral("containerName"), box},
                                    {QStringLiteral("terminal"), QStringLiteral("corrandel")}};
        recordWorker(home, identity, worker);
        for (quillmar::testing::ScriptedHttpServer* server : {&models, &other})
            server->script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
        {
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            proxyPort = probe.serverPort();
        }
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
        ASSERT_TRUE(QFile::link(home.path(QStringLiteral("config")), config));
        server = std::make_unique<corrandel::tests::FakeCorrandelServer>(
            config + QStringLiteral("/corrandel/sessions/quillmar/corrandel.sock"));
        ASSERT_TRUE(server->isListening()) << server->path().toStdString();
        server->setRealPanes(true);
        (void)server->installTerminalProgram(home.path(QStringLiteral("home")));
        ASSERT_TRUE(server->addRealPane(QJsonObject{{QStringLiteral("pane_id"), QStringLiteral("p1")},
                                                   {QStringLiteral("workspace_id"), QStringLiteral("w0")},
                                                   {QStringLiteral("tab_id"), QStringLiteral("t0")},
                                                   {QStringLiteral("label"), QString(u"quillmar:" + worker.id.description())},
                                                   {QStringLiteral("cwd"), home.path(QStringLiteral("home"))}},
                                       {QStringLiteral("/bin/sh")}, {}, home.path(QStringLiteral("home"))));
    }

    // Starts the program over the home; what it logged until it wrote `line`, or for 30 s.
    QString startUntil(Program& program, const QString& line)
    {
        EXPECT_TRUE(program.waitForLine(kReady, milliseconds(120000)));
        QString log;
        (void)program.readErrorsUntil(log, line, milliseconds(30000));
        return log;
    }

    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
        return environment;
    }

    ProgramHome home;
    Worker worker;
    QString box;
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    quillmar::testing::ScriptedHttpServer models;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 modelsPort = models.start();
    const quint16 otherPort = other.start();
    quint16 proxyPort = 0;
    // The session's socket path must stay within a socket address.
    QTemporaryDir shortFolder{QStringLiteral("/tmp/qcp-XXXXXX")};
    const QString config = shortFolder.filePath(QStringLiteral("c"));
    std::unique_ptr<corrandel::tests::FakeCorrandelServer> server;
};

TEST_F(CorrandelBoxProgram, aBoxsPanePickedUpAgainGetsItsWayOutThroughTheProxyBack)
{
    Program program(environment(), {QStringLiteral("--headless")});
    QString log = startUntil(program, u"egress proxy: the box " + box + u" has its way out again");
    ASSERT_TRUE(log.contains(u"egress proxy: the box " + box + u" has its way out again")) << log.toStdString();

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

// Another program holds the proxy's port of the last run: the proxy listens on a new one, and
// the box, whose variables name the old port, is told in its worker's trail that it has no way
// out.
TEST_F(CorrandelBoxProgram, aBoxWhoseProxyPortIsTakenIsToldSoInItsTrail)
{
    QTcpServer taker;
    ASSERT_TRUE(taker.listen(QHostAddress::LocalHost, proxyPort));
    const QString line = u"The box \u201C" + box
                         + u"\u201D has no way out after the restart: the egress proxy could not get its port "
                         + QString::number(proxyPort) + u" back. End it and open a new one.";
    Program program(environment(), {QStringLiteral("--headless")});
    const QString log = startUntil(program, line);
    EXPECT_TRUE(log.contains(line)) << log.toStdString();
    // Quit as the user does: what the start-up had under way is written before the program ends.
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);

    const eventstore::EventStore store = quillmar::tests::runTask(
        eventstore::EventStore::open(home.dataFolder() + u'/' + eventstore::EventStore::kFileName));
    QStringList said;
    for (const WorkerEvent& event : quillmar::tests::runTask(store.recentEvents(300)))
        if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>(); unknown && event.workerID == worker.id)
            said.append(unknown->label);
    store.close();
    EXPECT_TRUE(said.contains(line)) << said.join(u'|').toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
