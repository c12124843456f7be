// The supervisor launch on a host reached over the loopback sshd, with a scripted `docker`
// there: the identity's env file on both sides, the start, the wait for the pairing block and
// each failure, with no env file left behind once it was written.

#include "adapters/Remote/RemoteSupervisorLauncher.h"

#include "adapters/Remote/RemoteCommand.h"
#include "QuillmarCore/Async/AsyncError.h"
#include "models/Foundation/Clock.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace quillmar;
using namespace quillmar::remote;
using namespace Qt::StringLiterals;
using quillmar::tests::LoopbackSshd;
using Launch = RemoteSupervisorLauncher::Launch;

namespace {

// Bounds each wait on a task in the tests that go through the sshd.
constexpr std::chrono::seconds kSupervisorTestWait{120};

// "run" keeps a copy of its env file and that file's mode and fails when $HOME/run-fails
// exists; "logs" prints $HOME/log.txt, and $HOME/block.txt from the look numbered in
// $HOME/block-at on; every call's words are logged to $HOME/docker.log, each ended by "|".
constexpr char kSupervisorDocker[] = R"sh(#!/bin/sh
printf '%s|' "$@" >> "$HOME/docker.log"; echo >> "$HOME/docker.log"
case "$1" in
run)
  while [ $# -gt 0 ]; do
    if [ "$1" = --env-file ]; then cp "$2" "$HOME/env-seen"; stat -c %a "$2" > "$HOME/env-mode"; fi
    shift
  done
  if [ -f "$HOME/run-fails" ]; then echo "Unable to find image 'quillmar/supervisor:latest'" >&2; exit 125; fi
  echo 0123abcd; exit 0 ;;
logs)
  if [ "$2" = --tail ]; then cat "$HOME/log.txt" 2>/dev/null; exit 0; fi
  n=$(cat "$HOME/looks" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$HOME/looks"
  cat "$HOME/log.txt" 2>/dev/null
  if [ -f "$HOME/block-at" ] && [ "$n" -ge "$(cat "$HOME/block-at")" ]; then cat "$HOME/block.txt"; fi
  exit 0 ;;
*) exit 0 ;;
esac
)sh";

const QString kPairingBegin = networking::SupervisorPairing::beginMarker.toString();
const QString kPairingEnd = networking::SupervisorPairing::endMarker.toString();

// Takes its parameters by value so that they live in the coroutine's own frame, whatever becomes
// of the callback that made it.
QCoro::Task<void> noteSupervisorPhase(std::shared_ptr<QList<RemoteSupervisorPhase>> phases, RemoteSupervisorPhase phase)
{
    phases->append(phase);
    co_return;
}

// A folder that does not exist gives an empty list, just like an empty folder, so comparing with
// QStringList() accepts both. The System filter adds entries such as sockets and broken links.
QStringList supervisorEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The mask keeps the permission bits only: a folder's 040700 becomes 0700. A path that cannot be
// read gives 0, which equals none of the modes expected below.
unsigned supervisorMode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Runs the real ssh and scp against a loopback sshd whose "docker" is the script above. Tests
// steer that script through files in the home folder and read back what it logged there, while
// m_runs and m_phases record the launch from the local side.
class RemoteSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        // "home" stands for the host's home folder, "programs" goes in front of its PATH, and
        // "local" is the launching side's temporary folder.
        for (const char* folder : {"home", "programs", "local"})
            ASSERT_TRUE(QDir(m_work.path()).mkpath(QString::fromLatin1(folder)));
        // Has to be executable, since the host's shell finds and runs it by name.
        write("programs/docker", kSupervisorDocker, true);
        LoopbackSshd::Options options;
        options.pathPrefix = path("programs");
        options.startInHome = true;
        m_sshd = std::make_unique<LoopbackSshd>(path("home"), options);
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();
        // The launch names its files on the host relative to the login folder, such as
        // "quillmar/supervisor/team-sup-one.env", so the shell really has to start in home.
        const process::CommandResult where = tests::runWithin(
            runRemote(host(), m_sshd->ssh(), process::CommandRunner::live(), SshOptionSet::standard, {},
                      {QStringLiteral("pwd")}, 30),
            kSupervisorTestWait);
        if (where.stdout.trimmed() != path("home"))
            GTEST_SKIP() << "the host's login shell does not start in the test's folder";
    }

    [[nodiscard]] QString path(const char* relative) const { return m_work.filePath(QString::fromLatin1(relative)); }

    // Replaces earlier content. With executable set, the owner alone may read, write and run the
    // file.
    void write(const char* relative, const QByteArray& text, bool executable = false) const
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        if (executable)
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The placeholder keeps a file that was never written apart from an empty one.
    [[nodiscard]] QString read(const char* relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<none>");
    }

    [[nodiscard]] RemoteHost host() const
    {
        return RemoteHost{QStringLiteral("127.0.0.1"), m_sshd->port(), m_sshd->user(), m_sshd->identityFile()};
    }

    // Real runs; each ssh run moves the manual clock on by a second.
    [[nodiscard]] RemoteSupervisorLauncher launcher()
    {
        // The callback captures the shared list and a plain pointer to the clock, so a launcher
        // must not outlive the fixture. It is a coroutine itself and touches its captures only
        // before the co_await; after that it no longer depends on the lambda object being alive.
        const auto runs = m_runs;
        ManualClock* clock = &m_clock;
        RemoteSupervisorLauncher launcher{
            host(), process::CommandRunner([runs, clock](QString executable, QStringList arguments, double timeout,
                                                         async::CancellationToken token) -> QCoro::Task<process::CommandResult> {
                runs->append(QStringList{executable} + arguments);
                // The slash matters: it picks runs of the ssh program and leaves out scp, so
                // copying the identity takes no time on the clock.
                if (executable.endsWith(u"/ssh"))
                    clock->advanceSeconds(1);
                co_return co_await process::CommandRunner::live().run(executable, arguments, timeout, token);
            })};
        launcher.sshPath = m_sshd->ssh();
        launcher.scpPath = m_sshd->scp();
        // With no pause between looks, nothing has to wait for the manual clock; it moves only
        // because of the ssh runs themselves.
        launcher.pollInterval = 0;
        // At one second per ssh run, this allows five looks at the log.
        launcher.announcementBudget = 5;
        launcher.clock = &m_clock;
        launcher.temporaryFolder = path("local");
        return launcher;
    }

    // The name has a slash and a space to show how file names are derived, and the URL has a space
    // that must arrive as "%20".
    [[nodiscard]] Launch order(const QString& name = QStringLiteral("team/sup one")) const
    {
        // The armor lines left to their defaults: the supervisor's own.
        return Launch{name, QUrl(QStringLiteral("wss://relay.example/ws?room=a b")), QStringLiteral("eyJrZXkiOiJzZWNyZXQifQ==")};
    }

    template <typename T>
    T settle(QCoro::Task<T>&& task)
    {
        return tests::runTask(task, kSupervisorTestWait);
    }

    // Phases are added to m_phases and never cleared, so a second launch in the same test
    // continues the first one's list.
    QString launchNoting(const RemoteSupervisorLauncher& with, const Launch& spec)
    {
        const auto phases = m_phases;
        return settle(with.launch(spec, [phases](RemoteSupervisorPhase phase) { return noteSupervisorPhase(phases, phase); }));
    }

    // Empty means that the launch succeeded. An exception of another type is not caught and fails
    // the test by itself.
    template <typename Error>
    std::optional<Error> launchFailure(const RemoteSupervisorLauncher& with, const Launch& spec)
    {
        try {
            (void)launchNoting(with, spec);
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    }

    // No env file on either side.
    void expectNoEnvFileLeft() const
    {
        // The local folder must have no entry at all, while on the host only names containing
        // ".env" count.
        EXPECT_EQ(supervisorEntries(path("local/quillmar-envfiles")), QStringList());
        // The supervisor's workspace folder stays: it is what it keeps across restarts.
        EXPECT_EQ(supervisorEntries(path("home/quillmar/supervisor")).filter(QStringLiteral(".env")), QStringList());
    }

    QTemporaryDir m_work{QDir::tempPath() + QStringLiteral("/qm-supervisor-XXXXXX")};
    // Declared after m_work, so the server is destroyed before the folder it works in.
    std::unique_ptr<LoopbackSshd> m_sshd;
    ManualClock m_clock;
    std::shared_ptr<QList<QStringList>> m_runs = std::make_shared<QList<QStringList>>();
    std::shared_ptr<QList<RemoteSupervisorPhase>> m_phases = std::make_shared<QList<RemoteSupervisorPhase>>();
};

} // namespace

// Follows one launch from both ends: the text it returns, the phases it reports, the files and
// modes it leaves, the docker calls the host logged and the command lines run locally.
TEST_F(RemoteSupervisorTest, LaunchHandsOverTheIdentityStartsAndReadsTheBlock)
{
    write("home/log.txt", "starting supervisor\n");
    // The blob a supervisor prints, read back from what the launch cut out of the log.
    const networking::PairingQRPayload payload{QUuid(QStringLiteral("{6f1c2a3b-1111-4222-8333-444455556666}")),
                                               QStringLiteral("beta-box"), QStringLiteral("one-time"), QString(),
                                               QByteArray(), QStringLiteral("pairing"), std::nullopt};
    // Made by the code under networking, so the test does not depend on how the block is laid out.
    const QByteArray block = networking::SupervisorPairing::blob(payload).toUtf8();
    // The extra line after the block must not be part of what the launch returns.
    write("home/block.txt", block + "\nlistening\n");
    // The first two looks show only "starting supervisor"; the third and later ones add the block.
    write("home/block-at", "3\n");

    const QString announced = launchNoting(launcher(), order());
    EXPECT_EQ(announced, QString::fromUtf8(block));
    EXPECT_EQ(networking::SupervisorPairing::read(announced), payload);
    EXPECT_EQ(*m_phases, (QList<RemoteSupervisorPhase>{RemoteSupervisorPhase::deliveringIdentity,
                                                       RemoteSupervisorPhase::starting,
                                                       RemoteSupervisorPhase::waitingForIdentity}));

    // The env file as the start saw it: two lines, the host's copy still 600.
    EXPECT_EQ(read("home/env-seen"), QStringLiteral("QUILLMAR_RELAY_URL=wss://relay.example/ws?room=a%20b\n"
                                                    "QUILLMAR_SUPERVISOR_IDENTITY=eyJrZXkiOiJzZWNyZXQifQ==\n"));
    // stat ends its output with a line break, hence the trim.
    EXPECT_EQ(read("home/env-mode").trimmed(), QStringLiteral("600"));
    // The supervisor's folder on the host, its data folder and the local staging folder are all
    // closed to other users.
    EXPECT_EQ(supervisorMode(path("home/quillmar/supervisor")), 0700u);
    EXPECT_EQ(supervisorMode(path("home/quillmar/supervisor/team-sup-one-data")), 0700u);
    EXPECT_EQ(supervisorMode(path("local/quillmar-envfiles")), 0700u);
    expectNoEnvFileLeft();

    // The older container removed first, then the start with a restart policy, its data
    // folder at the same path inside with the workspace root in it, and the Docker socket; the
    // name's space and slash are "-" in the file and folder names.
    const QStringList docker = read("home/docker.log").split(u'\n', Qt::SkipEmptyParts);
    // One removal, one start and three looks. The check has to stop the test, since the at() calls
    // below need these entries.
    ASSERT_GE(docker.size(), 5);
    EXPECT_EQ(docker.at(0), QStringLiteral("rm|-f|team/sup one|"));
    // A bind mount needs an absolute path. Paths sent through the mounted Docker socket are
    // resolved on the host, so using the same path inside and outside makes both sides mean the
    // same folder.
    const QString data = QFileInfo(path("home")).absoluteFilePath() + u"/quillmar/supervisor/team-sup-one-data";
    EXPECT_EQ(docker.at(1), u"run|-d|--name|team/sup one|--cap-drop|ALL|--cap-add|CHOWN|--cap-add|DAC_OVERRIDE|--cap-add|FOWNER|--cap-add|FSETID|--cap-add|SETUID|--cap-add|SETGID|--security-opt|no-new-privileges|--restart|unless-stopped|--env-file|"
                            u"quillmar/supervisor/team-sup-one.env|-e|QUILLMAR_WORKSPACE_ROOT="_s
                                + data + u"/workspace|-v|" + data + u':' + data
                                + u"|-v|/var/run/docker.sock:/var/run/docker.sock|quillmar/supervisor|"_s);
    // Compares everything after the start, so it also shows that a successful launch neither
    // fetches a tail nor removes the container.
    EXPECT_EQ(docker.mid(2), QStringList(3, QStringLiteral("logs|team/sup one|")));

    // The copy keeps the file's mode, after "--".
    const auto copy = std::find_if(m_runs->cbegin(), m_runs->cend(),
                                   [](const QStringList& run) { return run.first().endsWith(u"/scp"); });
    ASSERT_NE(copy, m_runs->cend());
    // The slice skips the executable. For scp, "-p" keeps the mode and times while "-P" gives the
    // port.
    EXPECT_EQ(copy->mid(1, 5), (QStringList{QStringLiteral("-i"), m_sshd->identityFile(), QStringLiteral("-p"),
                                             QStringLiteral("-P"), QString::number(m_sshd->port())}));
    // "--" ends the options, so the two paths after it cannot be read as one.
    EXPECT_EQ(copy->at(copy->size() - 3), QStringLiteral("--"));
    EXPECT_EQ(copy->last(), m_sshd->user() + QStringLiteral("@127.0.0.1:quillmar/supervisor/team-sup-one.env"));
    // Nothing of the identity on any command line.
    for (const QStringList& run : *m_runs)
        EXPECT_FALSE(run.join(u' ').contains(QStringLiteral("eyJrZXki")));
}

TEST_F(RemoteSupervisorTest, StartThatFailsStillDeletesTheHostsEnvFile)
{
    // The script only asks whether the file exists, so it can be empty.
    write("home/run-fails", "");
    const auto error = launchFailure<RemoteSupervisorError>(launcher(), order());
    ASSERT_TRUE(error.has_value());
    // The host's error output becomes the detail, without its closing line break.
    EXPECT_EQ(*error, RemoteSupervisorError::startFailed(QStringLiteral("Unable to find image 'quillmar/supervisor:latest'")));
    EXPECT_EQ(error->sentence(), QStringLiteral("The supervisor container wouldn't start on that box: Unable to find image "
                                                "'quillmar/supervisor:latest'"));
    // Shows that the env file had reached the host, so its absence afterwards is a deletion and
    // not a delivery that never took place.
    EXPECT_EQ(read("home/env-mode").trimmed(), QStringLiteral("600"));
    expectNoEnvFileLeft();
    // Delivering and starting; the launch never gets to waiting for the block.
    EXPECT_EQ(m_phases->size(), 2);
}

TEST_F(RemoteSupervisorTest, NoAnnouncementKeepsTheLastLinesAndRemovesTheContainer)
{
    // Only the end marker before the begin marker, and only a begin marker: neither is a block.
    write("home/log.txt", "one\n\ntwo\n" + kPairingEnd.toUtf8() + "\nthree\nfour\nfive\n" + kPairingBegin.toUtf8() + "\nsix\n");
    const auto error = launchFailure<RemoteSupervisorError>(launcher(), order(QStringLiteral("sup")));
    ASSERT_TRUE(error.has_value());
    // The last six lines of the log: the end marker, "three", "four", "five", the begin marker and
    // "six". The closing line break does not count as a line.
    const QString kept = kPairingEnd + QStringLiteral("\nthree\nfour\nfive\n") + kPairingBegin + QStringLiteral("\nsix");
    EXPECT_EQ(*error, RemoteSupervisorError::neverAnnouncedItself(kept));
    EXPECT_EQ(error->sentence(), QStringLiteral("The supervisor container started on that box but never said who it "
                                                "is. Its log said: ") + kept);

    // Looks until the 5 s budget has passed (a second per ssh run here), then the tail and removal.
    const QStringList docker = read("home/docker.log").split(u'\n', Qt::SkipEmptyParts);
    // The tail request is logged as "logs|--tail|20|sup|", so this counts only the looks for the
    // block.
    EXPECT_EQ(docker.count(QStringLiteral("logs|sup|")), 5);
    ASSERT_GE(docker.size(), 2);
    // The tail has to be read before the removal, because removing a container discards its log.
    EXPECT_EQ(docker.at(docker.size() - 2), QStringLiteral("logs|--tail|20|sup|"));
    EXPECT_EQ(docker.last(), QStringLiteral("rm|-f|sup|"));
    expectNoEnvFileLeft();
}

TEST_F(RemoteSupervisorTest, DeliveryFailuresDeleteTheLocalFile)
{
    // The host's folder cannot be made: "quillmar" is a file there.
    write("home/quillmar", "not a folder");
    auto error = launchFailure<RemoteSupervisorError>(launcher(), order());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), RemoteSupervisorErrorCode::identityDeliveryFailed);
    // Only the start is compared, since the rest is whatever the host's shell says about the
    // failure.
    EXPECT_TRUE(error->detail().startsWith(QStringLiteral("couldn't prepare quillmar/supervisor on the host: ")))
        << error->detail().toStdString();
    EXPECT_TRUE(error->sentence().startsWith(QStringLiteral("Couldn't hand the supervisor's identity to that box: ")));
    EXPECT_EQ(supervisorEntries(path("local/quillmar-envfiles")), QStringList());
    // Left in place, the file would make the second launch fail at preparing the folder, before it
    // ever came to the copy.
    QFile::remove(path("home/quillmar"));

    // The copy fails.
    write("programs/scp-fails", "#!/bin/sh\necho 'scp: lost connection' >&2\nexit 1\n", true);
    // Only the copy is replaced; ssh still works, so the folder on the host is prepared as usual.
    RemoteSupervisorLauncher failingCopy = launcher();
    failingCopy.scpPath = path("programs/scp-fails");
    error = launchFailure<RemoteSupervisorError>(failingCopy, order());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, RemoteSupervisorError::identityDeliveryFailed(
                          QStringLiteral("couldn't copy the identity file: scp: lost connection")));
    expectNoEnvFileLeft();
    // The script logs each call, so no log means that not even the older container's removal was
    // tried: a failed delivery leaves a running supervisor alone.
    EXPECT_FALSE(QFile::exists(path("home/docker.log"))); // nothing was started
}

namespace {

using SupervisorAnswer = std::function<process::CommandResult(const QString& line)>;

// Runs nothing: each run is recorded and answered by its last argument (the remote line).
process::CommandRunner supervisorScripted(std::shared_ptr<QStringList> lines, SupervisorAnswer answer)
{
    // The line is recorded before the answer is looked at, so an attempt shows up in the list even
    // when the runner then throws. For a copy, the last argument is the destination and not a
    // command.
    return process::CommandRunner([lines, answer](QString, QStringList arguments, double,
                                                  async::CancellationToken) -> QCoro::Task<process::CommandResult> {
        lines->append(arguments.last());
        if (!answer)
            throw std::runtime_error("no program");
        co_return answer(arguments.last());
    });
}

// Tests the launch without any ssh: answers come from a function, and m_lines shows what would
// have been sent. An empty function stands for a program that cannot be started.
class RemoteSupervisorOfflineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_local.isValid()); }

    [[nodiscard]] RemoteSupervisorLauncher launcher(SupervisorAnswer answer,
                                                    RemoteHost target = {QStringLiteral("box"), 22, QStringLiteral("ops"),
                                                                         QStringLiteral("/k")}) const
    {
        RemoteSupervisorLauncher launcher{std::move(target), supervisorScripted(m_lines, std::move(answer))};
        launcher.clock = &m_clock;
        launcher.temporaryFolder = m_local.path();
        return launcher;
    }

    [[nodiscard]] static Launch order()
    {
        return Launch{QStringLiteral("sup"), QUrl(QStringLiteral("wss://relay.example/ws")), QStringLiteral("id")};
    }

    QTemporaryDir m_local;
    ManualClock m_clock;
    std::shared_ptr<QStringList> m_lines = std::make_shared<QStringList>();
};

} // namespace

TEST(RemoteSupervisorLauncher, PairingBlockFromBeginToEnd)
{
    const QString block = kPairingBegin + QStringLiteral("\nbody\n") + kPairingEnd;
    // Both markers are needed, in order. The last row fixes the less obvious rule: the first end
    // marker in the whole log counts, so a stray one hides a complete block that follows it.
    const struct {
        const char* label;
        QString log;
        std::optional<QString> found;
    } cases[] = {
        {"surrounded", QStringLiteral("boot\n") + block + QStringLiteral("\nready\n"), block},
        {"only the block", block, block},
        {"end before begin", kPairingEnd + u'\n' + kPairingBegin + QStringLiteral("\nbody\n"), std::nullopt},
        {"only begin", kPairingBegin + QStringLiteral("\nbody\n"), std::nullopt},
        {"only end", kPairingEnd, std::nullopt},
        {"nothing", QString(), std::nullopt},
        {"first end before a later block", kPairingEnd + u'\n' + block, std::nullopt},
    };
    for (const auto& item : cases) {
        // Names the failing row in the output, as all rows share one EXPECT.
        SCOPED_TRACE(item.label);
        EXPECT_EQ(RemoteSupervisorLauncher::pairingBlock(item.log, kPairingBegin, kPairingEnd), item.found);
    }
    // Eight numbered lines go in and the last six come out, "3" to "8"; the break after "8" does
    // not use up one of the six.
    EXPECT_EQ(RemoteSupervisorLauncher::lastLogLines(QStringLiteral("1\n2\n\n3\n4\n5\n6\n7\n8\n")),
              QStringLiteral("3\n4\n5\n6\n7\n8"));
    // An empty log is spelled out as "(nothing)" so that the sentence does not end in the air.
    EXPECT_EQ(RemoteSupervisorError::neverAnnouncedItself(QString()).sentence(),
              QStringLiteral("The supervisor container started on that box but never said who it is. Its log said: "
                             "(nothing)"));
    EXPECT_EQ(RemoteSupervisorError::identityStagingFailed(QStringLiteral("disk full")).sentence(),
              QStringLiteral("This computer couldn't stage the supervisor's identity file: disk full"));
}

TEST(RemoteSupervisorLauncher, ImageRequestNamesTheSupervisorContext)
{
    const RemoteImageBuildRequest request = RemoteSupervisorLauncher::imageRequest(QStringLiteral("v7"));
    EXPECT_EQ(request.image, QStringLiteral("quillmar/supervisor"));
    EXPECT_EQ(request.dockerfile, QStringLiteral("containers/supervisor/Dockerfile"));
    // The folder the Dockerfile copies from, alone: a folder the context lacks fails the packing.
    EXPECT_EQ(request.include, QStringList{QStringLiteral("containers/supervisor")});
    EXPECT_EQ(request.freshness, RemoteImageFreshness::contentVersion(QStringLiteral("v7")));
}

TEST_F(RemoteSupervisorOfflineTest, RefusalsComeBeforeAnyRun)
{
    // A host that fails its check: nothing here or there.
    const RemoteHost unsafe{QStringLiteral("box"), 22, QStringLiteral("-oProxyCommand=x"), QStringLiteral("/k")};
    // A user name that begins with "-" could be read by ssh as an option. The runner would throw a
    // different error type, so VPSProviderError comes from the check and not from a run.
    EXPECT_THROW(tests::runWithin(launcher({}, unsafe).launch(order(), {})), VPSProviderError);
    // For the same host, stop returns quietly where launch throws.
    tests::runWithin(launcher({}, unsafe).stop(QStringLiteral("sup")));
    EXPECT_TRUE(m_lines->isEmpty());

    // An identity with a line break would add variables to the env file.
    Launch broken = order();
    broken.identityBlob = QStringLiteral("id\nLD_PRELOAD=/tmp/x.so");
    try {
        (void)tests::runWithin(launcher({}).launch(broken, {}));
        ADD_FAILURE() << "launched";
    } catch (const RemoteSupervisorError& error) {
        EXPECT_EQ(error.code(), RemoteSupervisorErrorCode::identityStagingFailed);
    }
    EXPECT_TRUE(m_lines->isEmpty());
    // Holds whether the staging folder was never made or was made and left empty.
    EXPECT_EQ(supervisorEntries(m_local.filePath(QStringLiteral("quillmar-envfiles"))), QStringList());

    // A local folder that cannot be made.
    QFile blocker(m_local.filePath(QStringLiteral("quillmar-envfiles")));
    // An earlier launch may have made this folder. It has to go, so that a plain file can take its
    // path and keep the next launch from creating it.
    QDir(blocker.fileName()).removeRecursively();
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        (void)tests::runWithin(launcher({}).launch(order(), {}));
        ADD_FAILURE() << "launched";
    } catch (const RemoteSupervisorError& error) {
        EXPECT_EQ(error.code(), RemoteSupervisorErrorCode::identityStagingFailed);
    }
    EXPECT_TRUE(m_lines->isEmpty());

    // Stopping ignores a runner that cannot start ssh.
    tests::runWithin(launcher({}).stop(QStringLiteral("sup")));
    // The list was empty until now, so stop sent exactly this one line. The runner recorded it and
    // then threw, and stop swallowed that; "|| true" separately covers a docker that fails on the
    // host.
    EXPECT_EQ(*m_lines, QStringList{QStringLiteral("docker rm -f 'sup' >/dev/null 2>&1 || true")});
}

TEST_F(RemoteSupervisorOfflineTest, WaitPausesOnTheClockAndEndsWhenCancelled)
{
    int looks = 0;
    const auto answer = [&looks](const QString& line) {
        // The counter goes up only when the line is a look at the log, because && stops at the
        // first false part. Look 1 falls through to "booting", and look 2 gets the block.
        if (line.startsWith(QStringLiteral("docker logs 'sup'")) && ++looks >= 2)
            return process::CommandResult{kPairingBegin + QStringLiteral("\nx\n") + kPairingEnd, QString(), 0};
        // Exit code 1 with some output: a look that fails does not end the wait, it is simply
        // repeated.
        if (line.startsWith(QStringLiteral("docker logs")))
            return process::CommandResult{QStringLiteral("booting\n"), QString(), 1};
        // Answers the remaining steps, such as preparing the folder, copying and starting, with an
        // empty result.
        return process::CommandResult{};
    };
    RemoteSupervisorLauncher slow = launcher(answer);
    // Unlike the ssh tests, the launch now pauses for two seconds of the manual clock between
    // looks.
    slow.pollInterval = 2;
    QTimer pusher;
    // Moves the clock by a whole pause on each tick of about a millisecond, so the wait ends
    // without two real seconds passing.
    QObject::connect(&pusher, &QTimer::timeout, &pusher, [this] { m_clock.advanceSeconds(2); });
    pusher.start(1);
    EXPECT_EQ(tests::runWithin(slow.launch(order(), {})), kPairingBegin + QStringLiteral("\nx\n") + kPairingEnd);
    // From here on nothing moves the clock, so the next launch stays in its first pause until it
    // is cancelled.
    pusher.stop();
    EXPECT_EQ(looks, 2);

    // The clock stands still; cancelled in the pause, the container is left running.
    looks = -100;
    // Starting from -100, the counter stays below 2 for many looks, so the block cannot end this
    // launch. Clearing the lines limits the checks below to this launch alone.
    m_lines->clear();
    async::CancellationSource source;
    // Runs on real time through the event loop, so it fires although the manual clock stands
    // still.
    QTimer::singleShot(20, &pusher, [&source] { source.cancel(); });
    try {
        (void)tests::runWithin(slow.launch(order(), {}, source.token()));
        ADD_FAILURE() << "the launch ended without its cancellation";
    } catch (const async::AsyncError& error) {
        EXPECT_EQ(error.code(), async::AsyncErrorCode::cancelled);
    }
    // The last thing sent is a look, so cancelling fetches no tail and removes nothing.
    EXPECT_EQ(m_lines->last(), QStringLiteral("docker logs 'sup' 2>&1"));
    // The single removal is the one made before the start, for an older container of the same
    // name.
    EXPECT_EQ(m_lines->count(QStringLiteral("docker rm -f 'sup' >/dev/null 2>&1 || true")), 1);
}
