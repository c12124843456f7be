#pragma once
// The road to a runtime host the move tests share: a loopback SSH host whose docker is the real
// CLI over Podman, registered in the program's settings as verified, and a case whose workspace
// here holds a git work tree with uncommitted work, an inbox file and staged memory, and whose
// worker is a stub record started from a remembered setup. The program runs in a mount
// namespace of its own with the private home over the account's (ssh reads the account's home,
// never $HOME), with a short TMPDIR of its own for the tunnels' control sockets. After a move,
// what the host holds is checked: the frozen commit on the case's branch, the host's clone at
// it with the inbox and memory files beside it, the worker's container on that work tree, and
// the lease naming the host. Skips with the reason where podman, the docker CLI, node, sshd or
// a mount namespace are missing; fails outside scripts/with-keyring.

#include "CompanionProgram.h"
#include "PrivateHomeSshHost.h"
#include "SeededWorkers.h"

#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/SessionResume.h"
#include "models/Sessions/WorkspaceLease.h"

#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::companion::tests {

// Runs git in `folder`; its standard output trimmed, none when it failed.
inline std::optional<QString> moveGitOutput(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Tester"),
                                                     QStringLiteral("-c"),
                                                     QStringLiteral("user.email=tester@example.invalid")}
                                             + arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline QByteArray moveFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MoveHostFixture : public PrivateHomeSshHostTest {
protected:
    MoveHostFixture() : PrivateHomeSshHostTest(QStringLiteral("/tmp/qmmv-XXXXXX")) {}

    inline static const QString kHostName = QStringLiteral("loop-box");
    inline static const QString kCaseName = QStringLiteral("Quarterly report");

    // The case as seeded, and where its pieces are.
    struct SeededCase {
        WorkSessionID session;
        Worker worker;
        // The bare repository both sides reach.
        QString origin;
        // The case's folder here.
        workspaces::SessionWorkspace here;
        QString sessionsFile;
        // This machine's identity, as the program's first start stored it.
        networking::CompanionIdentityStore::IdentityLoad identity;
        // The case's folder on the host.
        QString there;
    };

    // The ssh processes (a tunnel's master among them) whose command line names the program's
    // TMPDIR, the tunnels' control sockets' folder, and the sockets left in it.
    [[nodiscard]] QStringList tunnelsLeft() const
    {
        QStringList left;
        const QByteArray folder = QFile::encodeName(m_temporary.path());
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(u"/proc/" + pid + u"/cmdline");
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = file.readAll();
            const QByteArray program = line.left(line.indexOf('\0'));
            if ((program == "ssh" || program.endsWith("/ssh")) && line.contains(folder))
                left << u"process " + pid + u": " + QString::fromLocal8Bit(QByteArray(line).replace('\0', ' '));
        }
        for (QDirIterator found(m_temporary.path(), {QStringLiteral("*.sock")}, QDir::System | QDir::Files,
                                QDirIterator::Subdirectories);
             found.hasNext();)
            left << u"socket " + found.next();
        return left;
    }

    // The program's environment: the home's, a TMPDIR of its own (short: the tunnels' control
    // sockets live under it), no repository host token, the runtime's info lines on.
    [[nodiscard]] QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("TMPDIR"), m_temporary.path());
        environment.remove(QStringLiteral("GITHUB_TOKEN"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
        return environment;
    }

    // The host as its verification would have left it, its folders in the test's own.
    [[nodiscard]] VerifiedRuntimeHost loopbackHost() const
    {
        VerifiedRuntimeHost host;
        host.address = QStringLiteral("127.0.0.1");
        host.user = m_sshd->user();
        host.port = m_sshd->port();
        host.identityFile = m_sshd->identityFile();
        host.manifest.host = kHostName;
        host.manifest.capabilities = {QStringLiteral("terminal"), QStringLiteral("git"), QStringLiteral("node")};
        host.manifest.arch = RuntimeHostManifest::thisMachineArchitecture();
        host.manifest.os = QStringLiteral("linux");
        host.verifiedAt = SystemClock::shared().now();
        host.ok = true;
        host.workDir = m_hostFolder.filePath(QStringLiteral("work"));
        host.quillmarDir = m_hostFolder.filePath(QStringLiteral("quillmar"));
        return host;
    }

    // Writes `bytes` at `path`, its folders made first.
    static void writeCaseFile(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
    }

    // Runs the program once to make its stores and identity, then seeds the case, its worker
    // and the host into them (sandboxes on, so this computer could take the case back).
    void seedCase(SeededCase& seeded)
    {
        runOnce(home);
        seeded.identity = storedIdentity(home);
        const networking::CompanionIdentityStore::IdentityLoad& identity = seeded.identity;
        const Date now = SystemClock::shared().now();
        seeded.session = WorkSessionID::random();
        const VerifiedRuntimeHost host = loopbackHost();
        seeded.there = host.workDir + u'/' + seeded.session.description();

        // The case's workspace here: a work tree whose origin is a bare repository both sides
        // reach, with work not yet committed; an inbox file and staged memory beside it.
        seeded.origin = m_hostFolder.filePath(QStringLiteral("origin.git"));
        ASSERT_TRUE(QDir().mkpath(seeded.origin));
        ASSERT_TRUE(moveGitOutput(seeded.origin, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare")}));
        seeded.here = workspaces::SessionWorkspace::make(seeded.session, home.path(QStringLiteral("data")));
        const QString work = seeded.here.workFolder();
        writeCaseFile(work + QStringLiteral("/README.md"), "# Quarterly report\n");
        ASSERT_TRUE(moveGitOutput(work, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                                         QStringLiteral("main")}));
        ASSERT_TRUE(moveGitOutput(work, {QStringLiteral("add"), QStringLiteral("-A")}));
        ASSERT_TRUE(moveGitOutput(work, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"),
                                         QStringLiteral("first")}));
        ASSERT_TRUE(moveGitOutput(work, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
                                         seeded.origin}));
        ASSERT_TRUE(moveGitOutput(work, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"),
                                         QStringLiteral("main")}));
        writeCaseFile(work + QStringLiteral("/draft.md"), "figures so far\n");
        writeCaseFile(seeded.here.inboxFolder() + QStringLiteral("/brief.md"), "Summarise the quarter.\n");
        writeCaseFile(seeded.here.memoryFolder() + QStringLiteral("/MEMORY.md"), "The totals are in thousands.\n");
        // The commit the move makes here carries the identity git finds in the (private) home.
        writeCaseFile(home.path(QStringLiteral("home/.gitconfig")),
                  "[user]\n\tname = Case Owner\n\temail = owner@example.invalid\n");

        // Its worker: a record on this computer, started from a remembered setup.
        Worker& worker = seeded.worker;
        worker.id = WorkerID::random();
        worker.name = m_run + QStringLiteral("-mover");
        worker.wakeName = worker.name;
        worker.runtime = QStringLiteral("claude");
        worker.metadata = StringMap{{QStringLiteral("backend"), QStringLiteral("docker:local")}};
        worker.setSessionID(seeded.session);
        recordWorker(home, identity, worker);
        m_name = worker.containerName();
        seeded.sessionsFile = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
        {
            const std::shared_ptr<sessions::SessionManager> manager = quillmar::tests::runTask(
                sessions::SessionManager::open(seeded.sessionsFile, identity.identity.machineID));
            manager->sessionOrCreate(seeded.session, kCaseName, identity.identity.deviceID, std::nullopt, {worker.id},
                                     now);
            manager->setResume(SessionResume(std::nullopt, QStringLiteral("claude"), std::nullopt, kWorkerImage,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                               seeded.session, now);
            manager->createTask(WorkTaskID::random(), seeded.session, std::nullopt, kCaseName, std::nullopt, {},
                                std::nullopt, WorkTaskStatus::draft, std::nullopt, std::nullopt, std::nullopt, now);
            ASSERT_EQ(quillmar::tests::runTask(manager->flushPending()), 0);
        }
        UserDefaults defaults(home.defaultsFile());
        defaults.setData(runtime::RuntimeHostRegistry::kDefaultsKey.toString(),
                         encodeJson(QList<VerifiedRuntimeHost>{host}, DateForm::platformDefault));
        defaults.setBool(QStringLiteral("companion.sandboxRuntimesEnabled"), true);
    }

    // The work was committed here and pushed to the case's branch; the host's work tree is a
    // clone at that commit, with the inbox and memory files beside it; the worker's container
    // there runs on it.
    void expectWorkTreeOnHost(const SeededCase& seeded)
    {
        const QString work = seeded.here.workFolder();
        const QString branch = WorkspaceLease::leaseBranchName(seeded.session);
        const std::optional<QString> frozen = moveGitOutput(work, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        ASSERT_TRUE(frozen);
        EXPECT_EQ(moveGitOutput(work, {QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")}),
                  u"quillmar: freeze session " + seeded.session.description() + u" for move to " + kHostName);
        EXPECT_EQ(moveGitOutput(seeded.origin, {QStringLiteral("rev-parse"), u"refs/heads/" + branch}), frozen);
        EXPECT_EQ(moveGitOutput(seeded.there + QStringLiteral("/work"), {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}),
                  frozen);
        EXPECT_EQ(moveFileBytes(seeded.there + QStringLiteral("/work/draft.md")), "figures so far\n");
        EXPECT_EQ(moveFileBytes(seeded.there + QStringLiteral("/inbox/brief.md")), "Summarise the quarter.\n");
        EXPECT_EQ(moveFileBytes(seeded.there + QStringLiteral("/memory/MEMORY.md")), "The totals are in thousands.\n");
        const auto [inspected, mounts] = podmanOutput(
            {QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{range .Mounts}}{{.Source}} {{end}}"),
             m_name});
        EXPECT_EQ(inspected, 0) << mounts.toStdString();
        EXPECT_TRUE(mounts.contains(seeded.there + QStringLiteral("/work"))) << mounts.toStdString();
    }

    // Once the program has stopped: the lease it left names the host and the host's work tree.
    void expectLeaseOnHost(const SeededCase& seeded)
    {
        const std::shared_ptr<sessions::SessionManager> manager = quillmar::tests::runTask(
            sessions::SessionManager::open(seeded.sessionsFile, seeded.identity.identity.machineID));
        const std::optional<WorkSession> stored = manager->session(seeded.session);
        ASSERT_TRUE(stored);
        const WorkspaceLease lease = WorkspaceLease::fromVariables(seeded.session, stored->metadata);
        EXPECT_EQ(lease.host, kHostName);
        EXPECT_EQ(lease.branch, WorkspaceLease::leaseBranchName(seeded.session));
        EXPECT_EQ(lease.worktreePath, seeded.there + QStringLiteral("/work"));
    }

};

} // namespace quillmar::companion::tests
