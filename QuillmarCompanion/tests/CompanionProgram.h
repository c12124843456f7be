#pragma once
// The real program, started as a child with HOME and every XDG folder (the runtime folder
// user-only) in a fresh temporary folder, its standard output read line by line; and the
// checks on what it leaves behind. A start on a fresh home finds the agent programs' versions
// the test programs' earlier starts learnt (SharedAgentVersions.h); a test of the program's
// own version cache holds a ColdAgentVersions.

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/SessionStore/SessionStore.h"

#include "ProcessTree.h"
#include "SharedAgentVersions.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <optional>

#include <unistd.h>

namespace quillmar::companion::tests {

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
    // The same, on the offscreen platform (which has no tray).
    [[nodiscard]] QProcessEnvironment windowEnvironment() const
    {
        QProcessEnvironment out = environment();
        out.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return out;
    }
};

// The program running, its standard output read line by line.
class Program {
public:
    explicit Program(const ProgramHome& home, const QStringList& arguments = {QStringLiteral("--headless")})
        : Program(home.environment(), arguments)
    {
    }
    // `program`: the companion itself, or a program that runs it. In a session of its own,
    // the program and everything it starts can be found again, and a signal sent to its
    // process group reaches it as a terminal's Ctrl-C reaches a shell's foreground job.
    Program(const QProcessEnvironment& environment, const QStringList& arguments,
            const QString& program = QStringLiteral(QUILLMAR_COMPANION_PROGRAM), bool ownSession = false)
        : m_versions(environment)
    {
        if (ownSession)
            m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.setProcessEnvironment(environment);
        m_clock.start();
        m_process.start(program, arguments);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    // A program still running (a test that failed or ran out of time) ends with everything
    // it started.
    ~Program() { quillmar::tests::endProcessTree(m_process); }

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
    // To every process of its group (the program leads it when it has a session of its own).
    void signalGroup(int number) { ::kill(-static_cast<pid_t>(m_process.processId()), number); }
    // Whether it has ended, waiting at most `limit` for it.
    bool hasEnded(milliseconds limit)
    {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(static_cast<int>(limit.count()));
    }
    // The exit code, or -1 when it did not end within `limit` or was ended by a signal. An end
    // already seen while its output was read counts: Qt's wait answers false for it.
    int waitForExit(milliseconds limit)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(static_cast<int>(limit.count())))
            return -1;
        m_lines += QString::fromUtf8(m_process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    [[nodiscard]] qint64 elapsedMs() const { return m_clock.elapsed(); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    [[nodiscard]] QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }
    // Adds to `log` what the program writes to its standard error, as it comes, until `log`
    // holds `text`, the program ends or `limit` passes; whether `log` holds it.
    bool readErrorsUntil(QString& log, const QString& text, milliseconds limit)
    {
        const QDeadlineTimer deadline(limit);
        log += errors();
        while (!log.contains(text) && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            QEventLoop loop;
            QObject::connect(&m_process, &QProcess::readyReadStandardError, &loop, &QEventLoop::quit);
            QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(std::chrono::milliseconds(deadline.remainingTime()), &loop, &QEventLoop::quit);
            loop.exec();
            log += errors();
        }
        return log.contains(text);
    }

private:
    // Seeded before the start; what the start wrote is shared once the program has ended.
    quillmar::tests::SharedAgentVersions m_versions;
    QProcess m_process;
    QElapsedTimer m_clock;
    QStringList m_lines;
};

inline const QRegularExpression kReady(QStringLiteral("^ready: Listening on port (\\d+)$"));
inline const QRegularExpression kStopped(QStringLiteral("^stopped$"));

inline quint16 readyPort(const QString& line)
{
    return static_cast<quint16>(kReady.match(line).captured(1).toUInt());
}

// The processes still in the session `session` leads.
inline QList<qint64> sessionProcesses(qint64 session)
{
    QList<qint64> out;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/" + name + u"/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // After "(name)": state, parent, group, session.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 3 && fields[3].toLongLong() == session)
            out.append(pid);
    }
    return out;
}

inline qint64 residentKilobytes(qint64 pid)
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

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Runs the program to "ready:", stops it with SIGTERM, and gives what it logged (the runtime's
// info lines included).
inline QString runOnce(const ProgramHome& home)
{
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(120000));
    EXPECT_TRUE(ready) << program.errors().toStdString();
    // "ready:" follows the whole start-up, recovery and the outbox rescan included.
    QString log = program.errors();
    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    return log + program.errors();
}

// The stores the program left open again as the companion opens them.
inline void expectStoresReopen(const ProgramHome& home)
{
    const QString events = home.dataFolder() + u"/quillmar.sqlite";
    if (QFile::exists(events)) {
        const eventstore::EventStore store = quillmar::tests::runTask(eventstore::EventStore::open(events));
        EXPECT_TRUE(quillmar::tests::runTask(store.verifyChain()).isIntact());
        store.close();
    }
    const QString sessions = home.dataFolder() + u"/sessions.sqlite";
    // The program creates both files empty (and private) first: an empty one was never opened.
    if (QFileInfo(sessions).size() > 0) {
        {
            const database::Database database = database::Database::open(sessions);
            EXPECT_EQ(database::DatabaseMigrator::appliedMigrations(database).size(), 7) << "no migration pending";
        }
        const sessionstore::SessionStore store =
            quillmar::tests::runTask(sessionstore::SessionStore::open(sessions, QUuid::createUuid()));
        store.close();
    }
}

} // namespace quillmar::companion::tests
