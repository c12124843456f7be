// The real program, started as a child with HOME and every XDG folder in a fresh temporary
// folder: its start-up to "ready:", the loopback listener, the stop on a signal, and the
// stores it leaves behind. The keyring is the private one of scripts/with-keyring, or none.

#include "CompanionProgram.h"

#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <iostream>

namespace quillmar::companion::tests {
namespace {

class HeadlessProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(HeadlessProgram, startsListensStopsCleanlyAndBindsTheSamePortAgain)
{
    ProgramHome home;
    quint16 port = 0;
    {
        Program program(home);
        const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(20000));
        ASSERT_TRUE(ready) << program.lines().join(u'\n').toStdString() << program.errors().toStdString();
        const qint64 startup = program.elapsedMs();
        port = readyPort(*ready);
        EXPECT_EQ(program.lines().first(), QStringLiteral("status: Starting\u2026"));

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(2000));
        QTest::qWait(2000);
        std::cout << "[ measure ] start-up to ready: " << startup << " ms, idle RSS: "
                  << residentKilobytes(program.pid()) / 1024.0 << " MB" << std::endl;

        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(10000)));
        EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0) << program.errors().toStdString();
        EXPECT_EQ(program.lines().filter(QRegularExpression(QStringLiteral("^(warning|ready|status|stopped)"))),
                  program.lines())
            << "standard output carries status texts only";
    }
    expectStoresReopen(home);
    EXPECT_EQ(UserDefaults(home.defaultsFile()).intValue(QStringLiteral("companion.listenPort"), -1), port);

    Program again(home);
    const std::optional<QString> ready = again.waitForLine(kReady, milliseconds(20000));
    ASSERT_TRUE(ready) << again.errors().toStdString();
    EXPECT_EQ(readyPort(*ready), port);
    again.signal(SIGINT);
    EXPECT_EQ(again.waitForExit(milliseconds(10000)), 0);
}

TEST_F(HeadlessProgram, aBusySavedPortGivesAnotherPortAndStaysSaved)
{
    ProgramHome home;
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = holder.serverPort();
    UserDefaults(home.defaultsFile()).setInt(QStringLiteral("companion.listenPort"), busy);

    Program program(home);
    const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(20000));
    ASSERT_TRUE(ready) << program.errors().toStdString();
    EXPECT_NE(readyPort(*ready), busy);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0);
    EXPECT_EQ(UserDefaults(home.defaultsFile()).intValue(QStringLiteral("companion.listenPort"), -1), busy);
}

TEST_F(HeadlessProgram, anEventStoreThatIsNotADatabaseIsFatalAndLeftAsItWas)
{
    ProgramHome home;
    QDir().mkpath(home.dataFolder());
    const QByteArray text = QByteArray("a shopping list, not a database\n").repeated(100);
    {
        QFile file(home.dataFolder() + u"/quillmar.sqlite");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    Program program(home);
    EXPECT_TRUE(program.waitForLine(QRegularExpression(QStringLiteral("^status: Failed to open event store: ")),
                                    milliseconds(20000)));
    EXPECT_EQ(program.waitForExit(milliseconds(10000)), 1);
    QFile file(home.dataFolder() + u"/quillmar.sqlite");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

TEST_F(HeadlessProgram, aStopDuringTheStartUpEndsCleanly)
{
    ProgramHome home;
    Program program(home);
    ASSERT_TRUE(program.waitForLine(QRegularExpression(QStringLiteral("^status: ")), milliseconds(20000)));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0) << program.errors().toStdString();
    EXPECT_EQ(program.lines().last(), QStringLiteral("stopped"));
    expectStoresReopen(home);
}

// Each approval gateway may hold a thousand connections: the program raises its soft limit of
// open files to the hard one at start.
TEST_F(HeadlessProgram, raisesItsOpenFileLimitToTheHardLimit)
{
    ProgramHome home;
    Program program(home.environment(),
                    {QStringLiteral("--nofile=1024:8192"), QStringLiteral(QUILLMAR_COMPANION_PROGRAM), QStringLiteral("--headless")},
                    QStringLiteral("/usr/bin/prlimit"));
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(20000))) << program.errors().toStdString();
    QFile limits(QStringLiteral("/proc/%1/limits").arg(program.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString openFiles = QString::fromUtf8(limits.readAll())
                                  .split(u'\n')
                                  .filter(QStringLiteral("Max open files"))
                                  .value(0)
                                  .simplified();
    EXPECT_EQ(openFiles, QStringLiteral("Max open files 8192 8192 files"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0) << program.errors().toStdString();
}

TEST(HeadlessProgramUsage, refusesUnknownOptions)
{
    ProgramHome home;
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--headless"), QStringLiteral("--fast")}, QStringList{QStringLiteral("--window")}}) {
        Program program(home, arguments);
        EXPECT_EQ(program.waitForExit(milliseconds(10000)), 2);
        EXPECT_EQ(program.errors().trimmed(), QStringLiteral("usage: QuillmarCompanion [--headless]"));
        EXPECT_TRUE(program.lines().isEmpty());
    }
}

class NoSessionBusHeadlessProgram : public quillmar::tests::NoSessionBusTest {};

TEST_F(NoSessionBusHeadlessProgram, warnsThatTheIdentityIsForThisRunAndStillStarts)
{
    ProgramHome home;
    Program program(home);
    const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(20000));
    ASSERT_TRUE(ready) << program.errors().toStdString();
    EXPECT_TRUE(program.lines().contains(QStringLiteral(
        "warning: The companion identity could not be saved in the keychain: paired devices and session authority "
        "will not survive a restart.")));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0);
}

} // namespace
} // namespace quillmar::companion::tests
