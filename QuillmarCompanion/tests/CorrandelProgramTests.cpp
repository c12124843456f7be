// The real program picks up, at each start, the pane of the fake terminal-session server that
// is labelled for a worker of its registry, with "companion.corrandelTerminals" on: killed and
// started again over the same home, it finds the same pane again and makes none.

#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QFile>
#include <QJsonObject>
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

} // namespace
} // namespace quillmar::companion::tests
