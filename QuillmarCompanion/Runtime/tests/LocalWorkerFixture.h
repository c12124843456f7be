#pragma once
// What the tests of the phone's local worker request share: a real `git daemon` on loopback
// serving a bare repository "tool.git" with two commits, the recording terminal port, and a
// listing of every path under a folder, to show that a refused request left nothing behind.

#include "support/RecordingTerminals.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace quillmar::runtime::tests {

// git's standard output of one run in `folder`, trimmed; empty when it failed.
inline QString gitOutput(const QString& folder, const QStringList& arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Test"),
                                                 QStringLiteral("-c"), QStringLiteral("user.email=test@example.invalid")}
                                         + arguments);
    if (!git.waitForFinished(20000) || git.exitCode() != 0)
        return {};
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

// The commit subjects of the work tree, newest first.
inline QStringList commitSubjects(const QString& tree)
{
    const QString log = gitOutput(tree, {QStringLiteral("log"), QStringLiteral("--format=%s")});
    return log.isEmpty() ? QStringList() : log.split(u'\n');
}

class GitDaemon {
public:
    // Serves `root`/served; the repository is built in `root`/work.
    explicit GitDaemon(QString root) : m_root(std::move(root)) {}
    GitDaemon(const GitDaemon&) = delete;
    GitDaemon& operator=(const GitDaemon&) = delete;
    ~GitDaemon()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }

    // The repository with the commits "first" and "second", and the daemon answering on its
    // port; false when either failed within 10 s.
    bool start()
    {
        const QString work = m_root + u"/work";
        const QString served = m_root + u"/served";
        QDir().mkpath(work);
        QDir().mkpath(served);
        gitOutput(work, {QStringLiteral("init"), QStringLiteral("-q")});
        for (const QString& subject : {QStringLiteral("first"), QStringLiteral("second")}) {
            QFile file(work + u'/' + subject + u".txt");
            if (!file.open(QIODevice::WriteOnly) || file.write(subject.toUtf8()) < 0)
                return false;
            file.close();
            gitOutput(work, {QStringLiteral("add"), QStringLiteral(".")});
            gitOutput(work, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), subject});
        }
        gitOutput(served, {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work,
                           QStringLiteral("tool.git")});
        if (commitSubjects(served + u"/tool.git").size() != 2)
            return false;

        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        probe.close();
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start(QStringLiteral("git"),
                       {QStringLiteral("daemon"), QStringLiteral("--export-all"), u"--base-path=" + served,
                        QStringLiteral("--listen=127.0.0.1"), u"--port=" + QString::number(m_port),
                        QStringLiteral("--reuseaddr")});
        if (!m_daemon.waitForStarted(5000))
            return false;
        return QTest::qWaitFor(
            [this] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, m_port);
                return socket.waitForConnected(200);
            },
            10000);
    }

    [[nodiscard]] QString url() const { return u"git://127.0.0.1:" + QString::number(m_port) + u"/tool.git"; }

private:
    QString m_root;
    QProcess m_daemon;
    quint16 m_port = 0;
};

// Every path under `folder` (hidden ones and links included), relative and sorted.
inline QStringList pathsUnder(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(folder).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

} // namespace quillmar::runtime::tests
