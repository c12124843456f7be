/*
 * Drives GitOps against two kinds of git: a shell stub that records how it was called, and the
 * real /usr/bin/git talking to local servers. The fixture points HOME and git's own configuration
 * at a scratch folder before a test body runs, so the fixture commands and GitOps see the same
 * private settings. Clone tests build a GitSettings, await the clone within kTaskLimit, then look
 * at what the stub wrote, what the clone left on disk or which processes remain. The identity test
 * instead changes the global configuration between reads to show what a GitOps object remembers.
 */
#include "QuillmarCompanion/Runtime/Launch/GitOps.h"

#include "adapters/Framework/tests/ScriptFolder.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::tests;
using namespace std::chrono_literals;

namespace {

// Gives an empty string both for an empty file and for one that cannot be opened, so a check that
// some text is absent also passes when the file is missing.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs git synchronously for a fixture; fails the test when it fails.
void git(const QStringList& arguments, const QString& folder = {})
{
    // The process inherits the test's environment, so `config --global` writes below the fixture's
    // home. The ASSERT macros return from this helper alone: a failed command marks the test as
    // failed, but the calling test goes on to its next line.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/git"), arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

class GitOpsTest : public ::testing::Test {
protected:
    // GIT_CONFIG_NOSYSTEM makes git skip the machine-wide configuration; with HOME and
    // XDG_CONFIG_HOME moved as well, no setting of the host's user reaches the tests. The askpass
    // folder has to be made here, because GitOps does not create a missing one.
    void SetUp() override
    {
        home = scripts.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        environment.set("HOME", home);
        environment.set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
        environment.set("GIT_CONFIG_NOSYSTEM", QStringLiteral("1"));
        QDir().mkpath(askpassFolder());
    }

    QString askpassFolder() const { return scripts.filePath(QStringLiteral("askpass")); }

    // A folder without a git of that name can be passed as `executable` to make the start fail.
    // Tests that need another time-out or askpass folder change the returned copy before building
    // GitOps from it.
    GitSettings settings(const QString& executable = QStringLiteral("/usr/bin/git")) const
    {
        GitSettings out;
        out.executable = executable;
        out.askpassFolder = askpassFolder();
        out.home = home;
        out.cloneTimeout = 30;
        return out;
    }

    // A git that records its arguments, environment and the askpass answers, then succeeds.
    QString recordingGit()
    {
        // The record files land beside the script, as `$0` is its own path. A shell variable name
        // ends at the dot, so `$log.args` becomes `record.args`. That file is emptied first
        // because arguments are appended to it, one per line; the other files are overwritten.
        // Without GIT_ASKPASS the answers of an earlier run stay in record.user and record.pass.
        return scripts.write(QStringLiteral("git"),
                             "log=\"$(dirname \"$0\")/record\"\n"
                             ": > \"$log.args\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log.args\"; done\n"
                             "env > \"$log.env\"\n"
                             "if [ -n \"$GIT_ASKPASS\" ]; then\n"
                             "  \"$GIT_ASKPASS\" \"Username for 'https://h'\" > \"$log.user\"\n"
                             "  \"$GIT_ASKPASS\" \"Password for 'https://x-access-token@h'\" > \"$log.pass\"\n"
                             "fi\n");
    }
    QString record(const char* part) const { return readText(scripts.filePath(QStringLiteral("record.") + QLatin1String(part))); }
    // The stub creates record.args before it looks at its arguments, so the file exists after a
    // run even when none were given.
    bool recorded() const { return QFile::exists(scripts.filePath(QStringLiteral("record.args"))); }

    ScriptFolder scripts;
    EnvironmentOverride environment;
    QString home;
};

TEST_F(GitOpsTest, RefusedAddressesAndFoldersNeverRunGit)
{
    GitOps ops(settings(recordingGit()));
    const QString target = scripts.filePath(QStringLiteral("clone"));
    // The first eight cases have a usable destination and a refused address: one git would read as
    // an option, two holding spaces, schemes outside the accepted set, an `ext::` address that
    // would have git run a command, an empty one, and one whose last part is `..`. The last two
    // pair a good address with a destination ending in `..` or `.`.
    const struct {
        QString url;
        QString destination;
    } cases[] = {
        {QStringLiteral("-uhttps://h/x.git"), target},
        {QStringLiteral("https://h/x y.git"), target},
        {QStringLiteral(" https://h/x.git"), target},
        {QStringLiteral("file:///tmp/x.git"), target},
        {QStringLiteral("ext::sh -c touch% /tmp/pwned"), target},
        {QStringLiteral("http://h/x.git"), target},
        {QString(), target},
        {QStringLiteral("https://h/.."), target},
        {QStringLiteral("https://h/x.git"), scripts.filePath(QStringLiteral(".."))},
        {QStringLiteral("https://h/x.git"), scripts.filePath(QStringLiteral("a/."))},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.url.toStdString() + " -> " + item.destination.toStdString());
        EXPECT_FALSE(runWithin(ops.cloneRepository(item.url, QStringLiteral("tok"), item.destination), kTaskLimit));
        // A failed clone alone would not show that git was left out. The record folder is shared
        // by the loop, so once a case starts the stub this check fails for the cases after it too.
        EXPECT_FALSE(recorded());
    }
}

TEST_F(GitOpsTest, AnHttpsTokenReachesGitOnlyThroughAOneOffAskpass)
{
    GitOps ops(settings(recordingGit()));
    const QString token = QStringLiteral("ghp_secret123");
    ASSERT_TRUE(runWithin(ops.cloneRepository(QStringLiteral("https://h/o/r.git"), token,
                                              scripts.filePath(QStringLiteral("r"))),
                          kTaskLimit));
    // The `--` ends git's options, so the address and the folder can be read as nothing but
    // positional arguments. The token is absent from the list, where other processes could see it.
    EXPECT_EQ(record("args"), QStringLiteral("clone\n--\nhttps://h/o/r.git\n") + scripts.filePath(QStringLiteral("r")) +
                                  u'\n');
    const QString env = record("env");
    EXPECT_TRUE(env.contains(u"GIT_TERMINAL_PROMPT=0\n"));
    EXPECT_TRUE(env.contains(u"GIT_ALLOW_PROTOCOL=https:ssh:git\n"));
    // Just the folder is compared, since the script's file name differs from one clone to the
    // next.
    EXPECT_TRUE(env.contains(u"GIT_ASKPASS=" + askpassFolder() + u'/'));
    // The stub asks both questions git would ask over https. The script has to tell them apart by
    // the prompt: the user name gets a fixed answer, the password gets the token.
    EXPECT_EQ(record("user"), QStringLiteral("x-access-token"));
    EXPECT_EQ(record("pass"), token);
    // The script is gone and never held the token.
    EXPECT_TRUE(QDir(askpassFolder()).isEmpty());

    // For other transports the token is not used at all.
    for (const QString& url : {QStringLiteral("ssh://git@h/o/r.git"), QStringLiteral("git@h:o/r.git"),
                               QStringLiteral("HTTPS://h/o/r.git")}) {
        SCOPED_TRACE(url.toStdString());
        ASSERT_TRUE(runWithin(ops.cloneRepository(url, token, scripts.filePath(QStringLiteral("r"))), kTaskLimit));
        EXPECT_FALSE(record("env").contains(u"GIT_ASKPASS"));
        EXPECT_FALSE(record("env").contains(token));
    }
}

TEST_F(GitOpsTest, AskpassScriptsAreFreshPrivateAndAnswerWithoutANewline)
{
    GitOps ops(settings());
    const std::optional<GitAskpass> first = ops.gitAskpass(QStringLiteral("t1"));
    const std::optional<GitAskpass> second = ops.gitAskpass(QStringLiteral("t1"));
    ASSERT_TRUE(first && second);
    // The same token still gets two files, so one clone can remove its script without taking away
    // that of another running beside it.
    EXPECT_NE(first->path, second->path);
    EXPECT_TRUE(first->path.endsWith(u".sh"));
    // The mask picks out three bits, group read, other read and other execute, and the result must
    // be empty: none of them may be set.
    EXPECT_EQ(QFileInfo(first->path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo(first->path).isExecutable());
    // The file's text is the same whatever the token is. The token travels in QUILLMAR_GIT_TOKEN,
    // which is why the script is run below with that variable set.
    EXPECT_EQ(readText(first->path), GitOps::askpassScript());
    EXPECT_FALSE(readText(first->path).contains(u"t1"));

    QProcess answer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLMAR_GIT_TOKEN"), QStringLiteral("t1"));
    answer.setProcessEnvironment(env);
    answer.start(first->path, {QStringLiteral("Password for 'https://h'")});
    ASSERT_TRUE(answer.waitForFinished(60000));
    // Comparing the exact bytes is what shows that no newline follows the token.
    EXPECT_EQ(answer.readAllStandardOutput(), QByteArray("t1"));

    // No folder to write in: no script, and the clone still runs, without a token.
    GitSettings nowhere = settings(recordingGit());
    // Neither `missing` nor `deeper` exists. gitAskpass reports that with an empty optional and
    // does not make the folders.
    nowhere.askpassFolder = scripts.filePath(QStringLiteral("missing/deeper"));
    GitOps without(nowhere);
    EXPECT_EQ(without.gitAskpass(QStringLiteral("t")), std::nullopt);
}

TEST_F(GitOpsTest, AGitThatCannotStartStillRemovesTheScript)
{
    // No file named `no-git` is ever written, so the process fails to start. The address is https
    // with a token, which is the case that creates a script, so the empty folder afterwards shows
    // the clean-up also covers this path.
    GitOps ops(settings(scripts.filePath(QStringLiteral("no-git"))));
    EXPECT_FALSE(runWithin(ops.cloneRepository(QStringLiteral("https://h/o/r.git"), QStringLiteral("tok"),
                                               scripts.filePath(QStringLiteral("r"))),
                           kTaskLimit));
    EXPECT_TRUE(QDir(askpassFolder()).isEmpty());
}

TEST_F(GitOpsTest, ARealCloneOverTheGitProtocol)
{
    const QString served = scripts.filePath(QStringLiteral("served"));
    const QString work = scripts.filePath(QStringLiteral("work"));
    git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), served + QStringLiteral("/repo.git")});
    git({QStringLiteral("init"), QStringLiteral("-q"), work});
    QFile readme(work + QStringLiteral("/README"));
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.write("hello\n");
    readme.close();
    git({QStringLiteral("add"), QStringLiteral("README")}, work);
    // The scratch home has no identity and git refuses to commit without one, so it is given for
    // this command alone.
    git({QStringLiteral("-c"), QStringLiteral("user.name=T"), QStringLiteral("-c"), QStringLiteral("user.email=t@x"),
         QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one")},
        work);
    // Pushing HEAD uses the name of the current branch. Both repositories were initialised under
    // the same settings, so that is also the branch the bare one's HEAD names, and a clone checks
    // out README.
    git({QStringLiteral("push"), QStringLiteral("-q"), served + QStringLiteral("/repo.git"), QStringLiteral("HEAD")},
        work);

    // Listening on port 0 lets the system choose a free port. The probe must be closed again
    // before the daemon can bind the same number.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess daemon;
    // `--base-path` turns the address path `/repo.git` into `served/repo.git`, and `--export-all`
    // serves it without the marker file git daemon otherwise requires.
    daemon.start(QStringLiteral("/usr/bin/git"),
                 {QStringLiteral("daemon"), QStringLiteral("--listen=127.0.0.1"),
                  QStringLiteral("--port=%1").arg(port), QStringLiteral("--reuseaddr"), QStringLiteral("--export-all"),
                  QStringLiteral("--base-path=") + served, served});
    ASSERT_TRUE(daemon.waitForStarted());
    // An ASSERT below returns early from the test, so the daemon is stopped by a guard. Being
    // declared after `daemon`, the guard runs before the QProcess is destroyed.
    const auto stopDaemon = qScopeGuard([&] {
        daemon.terminate();
        daemon.waitForFinished(5000);
    });
    bool listening = false;
    // A started process is not yet a listening one. A refused connection fails at once, hence the
    // pause between attempts; the loop ends after at most 100 × (100 + 50) ms, about 15 seconds.
    for (int attempt = 0; attempt < 100 && !listening; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        listening = socket.waitForConnected(100);
        if (!listening)
            QThread::msleep(50);
    }
    ASSERT_TRUE(listening);

    GitOps ops(settings());
    const QString target = scripts.filePath(QStringLiteral("clone"));
    ASSERT_TRUE(runWithin(ops.cloneRepository(QStringLiteral("git://127.0.0.1:%1/repo.git").arg(port),
                                              QStringLiteral("unused"), target),
                          kTaskLimit));
    EXPECT_EQ(readText(target + QStringLiteral("/README")), QStringLiteral("hello\n"));
    // A second clone into the same folder fails (git refuses a non-empty folder).
    EXPECT_FALSE(runWithin(ops.cloneRepository(QStringLiteral("git://127.0.0.1:%1/repo.git").arg(port),
                                               std::nullopt, target),
                           kTaskLimit));
}

TEST_F(GitOpsTest, AListenerThatNeverAnswersEndsAtTheTimeOutWithNothingLeft)
{
    // The system completes the connection for a listening socket, but nothing is ever sent back,
    // so git connects and then waits for an answer.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The mark has to be in the environment before the clone starts, so that git and its helper
    // processes inherit it and can be found afterwards.
    const QByteArray mark = markChildren(environment);
    GitSettings quick = settings();
    quick.cloneTimeout = 1;
    GitOps ops(quick, process::CommandRunner::live(process::CommandRunnerSettings{.killGrace = 300ms,
                                                                                  .drainGrace = 300ms}));
    EXPECT_FALSE(runWithin(ops.cloneRepository(QStringLiteral("git://127.0.0.1:%1/repo.git").arg(silent.serverPort()),
                                               std::nullopt, scripts.filePath(QStringLiteral("never"))),
                           kTaskLimit));
    EXPECT_TRUE(processesMarkedWith(mark).isEmpty());
}

TEST_F(GitOpsTest, TheIdentityIsReadOnceAndStaysAbsentUntilARestart)
{
    git({QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("user.name"), QStringLiteral("Ada L")});
    GitOps ops(settings());
    // Two first readers share one read.
    QCoro::Task<std::optional<GitIdentity>> first = ops.hostGitIdentity();
    EXPECT_EQ(runWithin(ops.hostGitIdentity(), kTaskLimit), std::nullopt);
    EXPECT_EQ(runWithin(std::move(first), kTaskLimit), std::nullopt);

    git({QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("user.email"), QStringLiteral("ada@x.org")});
    // The identity is complete on disk now, but this object keeps its earlier absent answer.
    // gitConfigValue asks git again, which proves the file did change, and returns the output with
    // its newline.
    EXPECT_EQ(runWithin(ops.hostGitIdentity(), kTaskLimit), std::nullopt);
    EXPECT_EQ(runWithin(ops.gitConfigValue(QStringLiteral("user.email")), kTaskLimit), QStringLiteral("ada@x.org\n"));
    EXPECT_EQ(runWithin(ops.gitConfigValue(QStringLiteral("user.missing")), kTaskLimit), std::nullopt);

    // A new object stands for a restart. Its identity fields carry no trailing newline, unlike the
    // raw values above, and repeated reads give the same answer.
    GitOps restarted(settings());
    for (int reader = 0; reader < 3; ++reader) {
        EXPECT_EQ(runWithin(restarted.hostGitIdentity(), kTaskLimit),
                  (GitIdentity{QStringLiteral("Ada L"), QStringLiteral("ada@x.org")}))
            << "reader " << reader;
    }
}

} // namespace
