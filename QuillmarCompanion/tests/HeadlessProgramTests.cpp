// The real program, started as a child with HOME and every XDG folder in a fresh temporary
// folder: its start-up to "ready:", the loopback listener, the stop on a signal, and the
// stores it leaves behind. The keyring is the private one of scripts/with-keyring, or none.

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/SessionStore/SessionStore.h"

#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <iostream>

namespace quillmar::companion::tests {
namespace {

using std::chrono::milliseconds;

// One private home for one or more launches of the program.
struct ProgramHome {
    QTemporaryDir root;

    ProgramHome()
    {
        for (const char* folder : {"home", "data", "config", "cache", "state", "runtime"})
            QDir(root.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                    | QFileDevice::ExeOwner);
    }
    [[nodiscard]] QString path(const QString& relative) const { return root.filePath(relative); }
    [[nodiscard]] QString dataFolder() const { return path(QStringLiteral("data/QuillmarCompanion")); }
    [[nodiscard]] QString defaultsFile() const { return path(QStringLiteral("config/QuillmarCompanion/defaults.ini")); }
    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        return environment;
    }
};

// The program running, its standard output read line by line.
class Program {
public:
    explicit Program(const ProgramHome& home, const QStringList& arguments = {QStringLiteral("--headless")})
    {
        m_process.setProcessEnvironment(home.environment());
        m_clock.start();
        m_process.start(QStringLiteral(QUILLMAR_COMPANION_PROGRAM), arguments);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The first line (from the next unread one on) that matches; none when the program ended
    // or `limit` passed first.
    std::optional<QString> waitForLine(const QRegularExpression& pattern, milliseconds limit)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
                m_lines.append(line);
                if (pattern.match(line).hasMatch())
                    return line;
            }
            if (waited.elapsed() >= limit.count() || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            m_process.waitForReadyRead(50);
        }
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    // The exit code, or -1 when it did not end within `limit`.
    int waitForExit(milliseconds limit)
    {
        if (!m_process.waitForFinished(static_cast<int>(limit.count())))
            return -1;
        m_lines += QString::fromUtf8(m_process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    [[nodiscard]] qint64 elapsedMs() const { return m_clock.elapsed(); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    [[nodiscard]] QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
    QStringList m_lines;
};

const QRegularExpression kReady(QStringLiteral("^ready: Listening on port (\\d+)$"));
const QRegularExpression kStopped(QStringLiteral("^stopped$"));

quint16 readyPort(const QString& line)
{
    return static_cast<quint16>(kReady.match(line).captured(1).toUInt());
}

qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The stores the program left open again as the companion opens them.
void expectStoresReopen(const ProgramHome& home)
{
    const QString events = home.dataFolder() + u"/quillmar.sqlite";
    if (QFile::exists(events)) {
        const eventstore::EventStore store = quillmar::tests::runTask(eventstore::EventStore::open(events));
        EXPECT_TRUE(quillmar::tests::runTask(store.verifyChain()).isIntact());
        store.close();
    }
    const QString sessions = home.dataFolder() + u"/sessions.sqlite";
    if (QFile::exists(sessions)) {
        {
            const database::Database database = database::Database::open(sessions);
            EXPECT_EQ(database::DatabaseMigrator::appliedMigrations(database).size(), 7) << "no migration pending";
        }
        const sessionstore::SessionStore store =
            quillmar::tests::runTask(sessionstore::SessionStore::open(sessions, QUuid::createUuid()));
        store.close();
    }
}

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

TEST(HeadlessProgramUsage, refusesUnknownOptionsAndAMissingHeadless)
{
    ProgramHome home;
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--headless"), QStringLiteral("--fast")},
                                         QStringList{QStringLiteral("--window")}}) {
        Program program(home, arguments);
        EXPECT_EQ(program.waitForExit(milliseconds(10000)), 2);
        EXPECT_TRUE(program.errors().contains(u"usage: QuillmarCompanion --headless"));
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
