/*
 * Lets a test started by root run again as an ordinary user, as rootless Podman needs.
 * ensureTestUser first makes or completes the account; runTestsAsUser then starts this same test
 * program under it with a gtest filter, in folders and a mount namespace of its own, and collects
 * its output. In that second process runningAsTestUser answers true, which tells a test to do the
 * work itself. Afterwards the parent, still root, ends leftover processes and removes leftover
 * stores, and expectEveryCasePassed judges the output.
 */
#include "adapters/Sandbox/tests/TestUser.h"

#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quillmar::sandboxtest {

namespace {

constexpr char kUserName[] = "qmtestbox";
constexpr char kAsUserVariable[] = "QUILLMAR_TEST_AS_USER";
// Subordinate ids far above those useradd hands out, so that they meet no other user's.
constexpr char kSubordinateIds[] = "1100000000-1100065535";

// The system folders are named because PATH may lack the sbin ones. An empty result means the
// program was not found.
QString userSystemProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
}

// Changes no ids itself: the program runs as root because ensureTestUser has already turned other
// callers away. Gives the exit code and standard error, with -1 for a crash or a run past 60
// seconds.
std::pair<int, QString> runAsRoot(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, u"timed out"_s};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

// A line of these files reads name:first:count. The colon is part of the prefix compared, so a
// longer user name that begins the same does not count. An unreadable file counts as holding none.
bool holdsSubordinateIds(const QString& file)
{
    QFile ids(file);
    if (!ids.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : ids.readAll().split('\n')) {
        if (line.startsWith(QByteArray(QByteArray(kUserName) + ':')))
            return true;
    }
    return false;
}

void endProcessesNaming(const QByteArray& text)
{
    tests::endProcesses(tests::processesNaming(text));
}

} // namespace

// Each step looks at what is there before changing it, so the call can be repeated and also
// completes an account left half made. A refusal gives nullopt and, when `whyNot` is not null, the
// reason. The user is not removed at the end, so later runs find it.
std::optional<TestUser> ensureTestUser(QString* whyNot, const QString& group)
{
    const auto refuse = [whyNot](const QString& why) -> std::optional<TestUser> {
        if (whyNot)
            *whyNot = why;
        return std::nullopt;
    };
    if (::geteuid() != 0)
        return refuse(u"only root can make the tests' user, and this test runs as another user"_s);
    if (userSystemProgram(u"newuidmap"_s).isEmpty())
        return refuse(u"newuidmap is not installed (scripts/install-deps installs uidmap)"_s);
    if (!::getpwnam(kUserName)) {
        const QString useradd = userSystemProgram(u"useradd"_s);
        if (useradd.isEmpty())
            return refuse(u"useradd is not installed"_s);
        const auto [code, error] = runAsRoot(useradd, {u"--system"_s, u"--no-create-home"_s, u"--home-dir"_s,
                                                     u"/nonexistent"_s, u"--shell"_s, u"/usr/sbin/nologin"_s,
                                                     QLatin1String(kUserName)});
        // Another test program may have made it meanwhile.
        if (code != 0 && !::getpwnam(kUserName))
            return refuse(u"the tests' user could not be made: "_s + error.trimmed());
    }
    // Rootless Podman maps a container's users onto these ids. Both files are needed, and the
    // range given is 1100000000 to 1100065535, which is 65536 ids.
    if (!holdsSubordinateIds(u"/etc/subuid"_s) || !holdsSubordinateIds(u"/etc/subgid"_s)) {
        const auto [code, error] = runAsRoot(userSystemProgram(u"usermod"_s),
                                           {u"--add-subuids"_s, QLatin1String(kSubordinateIds), u"--add-subgids"_s,
                                            QLatin1String(kSubordinateIds), QLatin1String(kUserName)});
        // The files are read again after a failure, as another test program may have added the
        // ranges in the meantime.
        if (code != 0 && !(holdsSubordinateIds(u"/etc/subuid"_s) && holdsSubordinateIds(u"/etc/subgid"_s)))
            return refuse(u"the tests' user was given no subordinate ids: "_s + error.trimmed());
    }
    if (!group.isEmpty()) {
        // getgrnam returns storage that a later lookup may overwrite, so membership is settled
        // here, before anything else is called.
        const struct group* member = ::getgrnam(group.toLocal8Bit().constData());
        bool in = false;
        for (char** name = member ? member->gr_mem : nullptr; name && *name; ++name)
            in = in || std::strcmp(*name, kUserName) == 0;
        if (!member)
            return refuse(u"there is no group "_s + group);
        if (!in) {
            // Without --append, usermod would replace the user's other supplementary groups with
            // this one.
            const auto [code, error] = runAsRoot(userSystemProgram(u"usermod"_s),
                                                 {u"--append"_s, u"--groups"_s, group, QLatin1String(kUserName)});
            if (code != 0)
                return refuse(u"the tests' user could not be put in "_s + group + u": "_s + error.trimmed());
        }
    }
    // Looked up afresh, since the account may have been made only just above.
    const struct passwd* entry = ::getpwnam(kUserName);
    if (!entry)
        return refuse(u"the tests' user is not there"_s);
    return TestUser{QLatin1String(kUserName), entry->pw_uid, entry->pw_gid};
}

// The variable alone is not enough: it can be inherited, so the process must also have left root.
bool runningAsTestUser()
{
    return qEnvironmentVariableIsSet(kAsUserVariable) && ::geteuid() != 0;
}

// Needs root, for the chown, the device node, the mount and the change of user. It blocks until
// the run ends or `limitMs` is over. When the run cannot be prepared or started, or does not end
// in time, `exitCode` is left as it was and `output` says why.
UserRun runTestsAsUser(const TestUser& user, const QString& filter, int limitMs, const QMap<QString, QString>& extra,
                       const QStringList& launcher)
{
    UserRun run;
    // Short paths: rootless Podman keeps sockets under the runtime folder.
    QTemporaryDir folder(u"/tmp/qmuser-XXXXXX"_s);
    if (!folder.isValid()) {
        run.output = u"no folder for the user's run"_s;
        return run;
    }
    if (const QByteArray id = qgetenv("QUILLMAR_TEST_RUN"); !id.isEmpty()) {
        QFile mark(folder.filePath(u".quillmar-test-run"_s));
        if (mark.open(QIODevice::WriteOnly))
            mark.write(id + '\n');
    }
    const QString home = folder.filePath(u"home"_s);
    const QString runtime = folder.filePath(u"run"_s);
    const QString temporary = folder.filePath(u"tmp"_s);
    const QString tun = folder.filePath(u"tun"_s);
    // Encoded before the fork, so that the child only has to read a pointer.
    const QByteArray tunPath = QFile::encodeName(tun);
    // QTemporaryDir makes its folder for the owner alone, here root. 0755 lets the user pass
    // through to the folders below, which are its own and closed to others.
    bool made = ::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0;
    for (const QString& path : {home, runtime, temporary}) {
        const QByteArray native = QFile::encodeName(path);
        made = made && ::mkdir(native.constData(), 0700) == 0 && ::chown(native.constData(), user.uid, user.gid) == 0;
    }
    // The device's own node, open to every user here and seen at /dev/net/tun by the run alone.
    made = made && ::mknod(tunPath.constData(), S_IFCHR | 0666, makedev(10, 200)) == 0
           && ::chmod(tunPath.constData(), 0666) == 0;
    if (!made) {
        run.output = u"the user's folders could not be made"_s;
        return run;
    }

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These would be inherited from the calling process and lead the run to that process's engine
    // settings, session bus or keyring instead of the user's own.
    for (const char* name : {"CONTAINERS_CONF", "CONTAINERS_STORAGE_CONF", "DOCKER_HOST", "DOCKER_CONFIG",
                             "DBUS_SESSION_BUS_ADDRESS", "QUILLMAR_KEYRING_DIR"})
        environment.remove(QLatin1String(name));
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    environment.insert(u"TMPDIR"_s, temporary);
    environment.insert(u"USER"_s, user.name);
    environment.insert(u"LOGNAME"_s, user.name);
    environment.insert(QLatin1String(kAsUserVariable), u"1"_s);
    // Applied last, so an entry of `extra` wins over the settings above.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(temporary);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs while the child is still root. The mounts are made private first, so that the bind over
    // /dev/net/tun does not spread to the rest of the machine; it ends with the namespace.
    process.setChildProcessModifier([tunPath] {
        // Only system calls here: this runs in the forked child before it execs.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(tunPath.constData(), "/dev/net/tun", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(125);
    });
    // --init-groups loads the groups of the account, including one that ensureTestUser has just
    // added. "--" ends setpriv's own options, so what follows is taken as the command.
    const QStringList as{u"--reuid"_s, QString::number(user.uid), u"--regid"_s, QString::number(user.gid),
                         u"--init-groups"_s, u"--"_s};
    // A launcher, if given, runs as the user and receives the test program and its filter as
    // arguments; with none, setpriv executes the test program directly.
    process.start(userSystemProgram(u"setpriv"_s),
                  as + launcher + QStringList{QCoreApplication::applicationFilePath(), u"--gtest_filter="_s + filter});
    if (!process.waitForStarted(10000)) {
        run.output = u"the user's run did not start: "_s + process.errorString();
        return run;
    }
    if (!process.waitForFinished(limitMs)) {
        // Ends the whole tree, because killing the direct child alone could leave engine processes
        // running. What was printed until then is still added to `output` below.
        tests::endProcessTree(process);
        run.output = u"the user's run did not end in time\n"_s;
    } else {
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    run.output += QString::fromUtf8(process.readAll());
    // What the run left: processes naming its folders, then its stores (whose files belong to
    // the user's subordinate ids, out of the user's own reach).
    endProcessesNaming(QFile::encodeName(folder.path()) + '/');
    // PodmanFixture makes its stores directly in /tmp, not under TMPDIR, so they lie outside
    // `folder` and have to be looked for by name.
    for (const QFileInfo& store : QDir(u"/tmp"_s).entryInfoList({u"qmpod-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Stores of other users are left alone. A link is passed over because ownerId speaks of
        // the link's target. Processes go before the files they may still be using.
        if (store.ownerId() == user.uid && !store.isSymLink()) {
            endProcessesNaming(QFile::encodeName(store.filePath()) + '/');
            QDir(store.filePath()).removeRecursively();
        }
    }
    return run;
}

// Exit code 0 is not proof enough: gtest also returns it when tests were skipped or the filter
// matched none. So the count must fit too, "[  PASSED  ] 3 tests." for 3 and the singular "1
// test." for 1. Each check prints the run's whole output when it fails.
void expectEveryCasePassed(const UserRun& run, int cases)
{
    const QString passed = cases == 1 ? QStringLiteral("[  PASSED  ] 1 test.")
                                      : QStringLiteral("[  PASSED  ] %1 tests.").arg(cases);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(passed)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("[  SKIPPED ]"))) << run.output.toStdString();
}

} // namespace quillmar::sandboxtest
