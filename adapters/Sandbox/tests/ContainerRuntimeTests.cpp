/*
 * Exercises finding, probing, starting and stopping container engines, with small shell scripts in
 * a temporary folder playing the engines. EngineFolders writes the scripts, ScopedPath points PATH
 * at one of its folders, and a recording runner really launches them while noting each command
 * line, so a test can compare both the answer and the exact order of runs. Coroutine results are
 * collected by blocking under one shared time limit. The last test talks to a real Podman and
 * skips itself where Podman is not installed or cannot run.
 */
#include "adapters/Sandbox/ContainerRuntime.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"

#include "QuillmarCore/Process/tests/AwaitWithin.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <vector>

using namespace quillmar;
using namespace quillmar::sandbox;
using namespace std::chrono_literals;
using process::CommandResult;
using process::CommandRunner;

namespace {

// Bounds one awaited task, not a whole test. It has to stay above the longest run a script can
// produce, here a sleep of 30 seconds, so that a wrong answer shows up as a failed comparison and
// not as a wait cut short.
constexpr auto kLimit = 60s;

// Takes the task by value, so a task kept in a variable has to be moved in, as the test of shared
// checks does.
template <typename T>
T await(QCoro::Task<T> task)
{
    return tests::awaitWithin(std::move(task), kLimit);
}

// Runs real programs and notes each run as "<program> <arguments>", with the test's
// folder left out of the program's path.
CommandRunner recordingRunner(std::shared_ptr<QStringList> log, QString root)
{
    return CommandRunner([log, root](QString executable, QStringList arguments, double timeout,
                                     async::CancellationToken cancellation) {
        // The note is made before the launch, so a program that cannot be started is counted as
        // well. The probe case "program gone" depends on it: one line in the log although nothing
        // ran.
        QString shown = executable;
        // With the root /tmp/x, the program /tmp/x/first/docker is noted as first/docker.
        // /usr/bin/which lies outside the root and keeps its full path, which is why the expected
        // runs spell it out.
        shown.remove(root + QLatin1Char('/'));
        log->append((QStringList{shown} + arguments).join(QLatin1Char(' ')));
        // The arguments may be moved only here, after the log line has been built from them.
        return CommandRunner::live().run(std::move(executable), std::move(arguments), timeout, std::move(cancellation));
    });
}

// Answers every run with `result`, or fails it when there is none; notes each call.
CommandRunner fixedRunner(std::optional<CommandResult> result, std::shared_ptr<QStringList> log)
{
    return CommandRunner([result, log](QString executable, QStringList arguments, double timeout,
                                       async::CancellationToken) -> QCoro::Task<CommandResult> {
        // The time-out is part of the note, giving lines such as "/usr/bin/which tool within 5",
        // so a test can pin the limit its caller passes.
        log->append((QStringList{executable} + arguments).join(QLatin1Char(' ')) + QStringLiteral(" within ") +
                    QString::number(timeout));
        // The result goes in as a parameter because a coroutine copies its parameters into its own
        // frame. A capture would live in this temporary lambda, which is destroyed at the end of
        // the return statement while the task may still be waiting.
        return [](std::optional<CommandResult> answer) -> QCoro::Task<CommandResult> {
            // Thrown inside the coroutine, the failure surfaces when the task is awaited, not when
            // the runner is called.
            if (!answer)
                throw process::CommandRunnerError::spawnFailed();
            co_return *answer;
        }(result);
    });
}

// Succeeds for "info" alone and exits 2 for anything else, so a probe that sends another command
// counts as a failure. Both bodies keep to what the shell has built in, because they also run
// while PATH holds nothing but a test folder.
constexpr char kAnswers[] = "[ \"$1\" = info ] && exit 0; exit 2";
constexpr char kNoDaemon[] = "echo 'Cannot connect to the daemon' >&2; exit 1";

// A folder of fake engine programs standing in for the machine's folders and its PATH.
class EngineFolders {
public:
    // Makes the folders up front, since opening a QFile for writing does not create missing
    // parents.
    EngineFolders()
    {
        for (const char* folder : {"first", "second", "path"})
            QDir(m_root.path()).mkdir(QLatin1String(folder));
    }

    // ASSERT_TRUE returns from this helper only: if the file cannot be opened the test is marked
    // failed, but its caller carries on without the script.
    void add(const char* folder, const char* name, const char* body, bool executable = true)
    {
        QFile file(m_root.filePath(QLatin1String(folder) + QLatin1Char('/') + QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The interpreter is named by its absolute path, so a script starts even when PATH holds
        // none of the system's folders.
        file.write(QByteArray("#!/bin/sh\n") + body + "\n");
        // Closed before anything may launch it: Linux refuses to execute a file that is still open
        // for writing.
        file.close();
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                             QFile::ExeOther
                                       : QFile::ReadOwner | QFile::WriteOwner);
    }

    [[nodiscard]] QString root() const { return m_root.path(); }
    [[nodiscard]] QString path(const QString& relative) const { return m_root.filePath(relative); }
    // Lists the folders in the order they are searched. The folder "path" is absent, so a program
    // placed there can be found only through the PATH lookup.
    [[nodiscard]] QStringList searched() const { return {path(QStringLiteral("first")), path(QStringLiteral("second"))}; }

private:
    // Deletes the folder and its scripts when the object goes, so an EngineFolders has to outlive
    // every run that uses one of its paths.
    QTemporaryDir m_root;
};

// Sets PATH (the command lookup's folders) for the life of the object.
class ScopedPath {
public:
    // The old value is read in the initialiser, before the body overwrites it. The change applies
    // to the whole process and is inherited by the programs it launches, which is how it reaches
    // /usr/bin/which.
    explicit ScopedPath(const QString& value) : m_saved(qgetenv("PATH")) { qputenv("PATH", value.toLocal8Bit()); }
    ~ScopedPath() { qputenv("PATH", m_saved); }
    // A copy would put PATH back a second time, and the first of the two restores would come while
    // the other object still relies on the changed value.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    QByteArray m_saved;
};

} // namespace

TEST(ContainerRuntimeDetection, FindsTheDockerFamilyInFoldersThenThroughTheLookup)
{
    // With the defaults, a folder and a name are enough to describe an executable engine that
    // answers "info". Only the cases about a missing daemon or a missing execute permission need
    // the last two fields.
    struct Program {
        const char* folder;
        const char* name;
        const char* body = kAnswers;
        bool executable = true;
    };
    struct Case {
        const char* name;
        std::vector<Program> programs;
        std::optional<ContainerEngine> engine;
        std::optional<QString> program;
        // The whole sequence of launches in order, not a set: an extra lookup, or a probe made too
        // early, fails the case even when the right engine is found.
        QStringList runs;
        // The status answers handed on, as "<program> running|stopped".
        QStringList answers = {};
    };
    // The lookup is itself a program started through the runner, so each one leaves a line in the
    // log.
    const QString whichDocker = QStringLiteral("/usr/bin/which docker");
    const QString whichPodman = QStringLiteral("/usr/bin/which podman");
    const QString whichColima = QStringLiteral("/usr/bin/which colima");
    // A program found in a searched folder costs no run, so an absent "which" line means the
    // folders already held it. In the first case docker is in a folder, which leaves podman and
    // colima to be looked up. "info" is asked only where both docker and podman were found, and
    // podman is asked only after docker has failed; one program alone is taken without a question.
    const Case cases[] = {
        {"first folder wins",
         {{"first", "docker"}, {"second", "docker"}},
         ContainerEngine::docker,
         QStringLiteral("first/docker"),
         {whichPodman, whichColima}},
        {"a file that may not be executed is passed over",
         {{"first", "docker", kAnswers, false}, {"second", "docker"}},
         ContainerEngine::docker,
         QStringLiteral("second/docker"),
         {whichPodman, whichColima}},
        {"lookup only when no folder holds it",
         {{"path", "docker"}},
         ContainerEngine::docker,
         QStringLiteral("path/docker"),
         {whichDocker, whichPodman, whichColima}},
        {"colima beside docker",
         {{"second", "docker"}, {"second", "colima"}},
         ContainerEngine::colima,
         QStringLiteral("second/docker"),
         {whichPodman}},
        {"colima without docker is not looked for", {{"second", "colima"}}, std::nullopt, std::nullopt, {whichDocker, whichPodman}},
        {"a container program is ignored",
         {{"first", "container"}, {"second", "docker"}},
         ContainerEngine::docker,
         QStringLiteral("second/docker"),
         {whichPodman, whichColima}},
        {"podman alone, no probe",
         {{"path", "podman"}},
         ContainerEngine::docker,
         QStringLiteral("path/podman"),
         {whichDocker, whichPodman}},
        {"docker without its daemon beside a working podman",
         {{"first", "docker", kNoDaemon}, {"path", "podman"}},
         ContainerEngine::docker,
         QStringLiteral("path/podman"),
         {whichPodman, QStringLiteral("first/docker info"), QStringLiteral("path/podman info"), whichColima},
         {QStringLiteral("first/docker stopped"), QStringLiteral("path/podman running")}},
        {"both answer: docker first",
         {{"first", "docker"}, {"second", "podman"}},
         ContainerEngine::docker,
         QStringLiteral("first/docker"),
         {QStringLiteral("first/docker info"), whichColima},
         {QStringLiteral("first/docker running")}},
        {"neither answers: docker",
         {{"first", "docker", kNoDaemon}, {"second", "podman", kNoDaemon}},
         ContainerEngine::docker,
         QStringLiteral("first/docker"),
         {QStringLiteral("first/docker info"), QStringLiteral("second/podman info"), whichColima},
         {QStringLiteral("first/docker stopped"), QStringLiteral("second/podman stopped")}},
        {"colima is never driven through podman",
         {{"first", "docker", kNoDaemon}, {"first", "colima"}, {"second", "podman"}},
         ContainerEngine::docker,
         QStringLiteral("second/podman"),
         {QStringLiteral("first/docker info"), QStringLiteral("second/podman info")},
         {QStringLiteral("first/docker stopped"), QStringLiteral("second/podman running")}},
        {"nothing installed", {}, std::nullopt, std::nullopt, {whichDocker, whichPodman}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Made anew for each case, so a script written for an earlier case can never be found by a
        // later one.
        EngineFolders folders;
        for (const Program& program : item.programs)
            folders.add(program.folder, program.name, program.body, program.executable);
        // Declared after the folders and therefore destroyed before them: PATH is back to its old
        // value by the time the folder it pointed to is deleted.
        const ScopedPath lookupPath(folders.path(QStringLiteral("path")));
        auto log = std::make_shared<QStringList>();

        const ContainerRuntime::EngineDetection detection = await(
            ContainerRuntime::detectEnginesWithAnswers(recordingRunner(log, folders.root()), folders.searched()));
        const ContainerRuntime::LocalEngines& engines = detection.engines;
        const std::optional<QString> program =
            item.program ? std::optional<QString>(folders.path(*item.program)) : std::nullopt;
        // A default status is required every time, even in the case that puts a program named
        // "container" into the first folder.
        EXPECT_EQ(engines.apple, ContainerEngineStatus());
        EXPECT_EQ(engines.docker, (ContainerEngineStatus{item.engine, program}));
        EXPECT_EQ(*log, item.runs);
        QStringList answers;
        for (const ContainerRuntime::EngineAnswer& answer : detection.answers) {
            QString shown = answer.status.executablePath.value_or(QString());
            shown.remove(folders.root() + QLatin1Char('/'));
            answers.append(shown + (answer.running == true ? QStringLiteral(" running") : QStringLiteral(" stopped")));
        }
        EXPECT_EQ(answers, item.answers);
        // Whenever the pass asked, it asked the program it chose.
        const ContainerRuntime::EngineAnswer* chosen = detection.answerFor(engines.docker);
        EXPECT_EQ(chosen ? chosen->status.executablePath : std::nullopt,
                  item.answers.isEmpty() ? std::nullopt : program);
        // A second, separate pass through the plainer entry point has to choose the same engine.
        // ScopedPath is still in force, so both passes see the same programs, and this one uses
        // the live runner, which leaves the log alone.
        EXPECT_EQ(await(ContainerRuntime::detect(CommandRunner::live(), folders.searched())), engines.docker);
    }
}

// The lookup's output is made up while the files it names are real, so each case shows how which()
// judges a text and an exit code against what is on disk.
TEST(ContainerRuntimeDetection, LookupAcceptsOnlyAnAbsolutePathToAnExecutableFile)
{
    EngineFolders folders;
    folders.add("first", "tool", "exit 0");
    folders.add("first", "plain", "exit 0", false);
    const QString tool = folders.path(QStringLiteral("first/tool"));
    struct Case {
        const char* name;
        std::optional<CommandResult> answer;
        std::optional<QString> found;
    };
    // The case "not found" prints the path of a perfectly usable tool but exits with 1, so the
    // exit code has to outrank the output. The relative path names a file that exists below the
    // root and is still turned down.
    const Case cases[] = {
        {"path with spaces and newline", CommandResult{QStringLiteral("  ") + tool + QStringLiteral(" \n"), {}, 0}, tool},
        {"non-executable file",
         CommandResult{folders.path(QStringLiteral("first/plain")) + QLatin1Char('\n'), {}, 0},
         std::nullopt},
        {"folder", CommandResult{folders.path(QStringLiteral("first")), {}, 0}, std::nullopt},
        {"missing file", CommandResult{folders.path(QStringLiteral("first/none")), {}, 0}, std::nullopt},
        {"relative path", CommandResult{QStringLiteral("first/tool"), {}, 0}, std::nullopt},
        {"blank output", CommandResult{QStringLiteral(" \n"), {}, 0}, std::nullopt},
        {"not found", CommandResult{tool, QStringLiteral("no tool"), 1}, std::nullopt},
        {"lookup could not run", std::nullopt, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto log = std::make_shared<QStringList>();
        EXPECT_EQ(await(ContainerRuntime::which(QStringLiteral("tool"), fixedRunner(item.answer, log))), item.found);
        // Each case asks exactly once with a limit of five seconds, also the one that throws,
        // because fixedRunner makes its note before it fails.
        EXPECT_EQ(*log, QStringList{QStringLiteral("/usr/bin/which tool within 5")});
    }
}

TEST(ContainerRuntimeProbe, DockerFamilyRunsWhenInfoSucceeds)
{
    EngineFolders folders;
    folders.add("first", "docker", kAnswers);
    folders.add("first", "stopped", kNoDaemon);
    const QString docker = folders.path(QStringLiteral("first/docker"));
    const QString stopped = folders.path(QStringLiteral("first/stopped"));
    struct Case {
        const char* name;
        ContainerEngineStatus status;
        // Three outcomes: true when "info" succeeded, false when the program ran and failed, and
        // empty when nothing could be asked because the engine or the program is not given or the
        // program cannot be started.
        std::optional<bool> running;
    };
    const Case cases[] = {
        {"docker answers", {ContainerEngine::docker, docker}, true},
        {"colima answers", {ContainerEngine::colima, docker}, true},
        {"no daemon", {ContainerEngine::docker, stopped}, false},
        {"program gone", {ContainerEngine::docker, folders.path(QStringLiteral("first/gone"))}, std::nullopt},
        {"no program", {ContainerEngine::docker, std::nullopt}, std::nullopt},
        {"no engine", {std::nullopt, docker}, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto log = std::make_shared<QStringList>();
        EXPECT_EQ(await(ContainerRuntime::isEngineRunning(item.status, recordingRunner(log, folders.root()))),
                  item.running);
        // Nothing runs without both an engine and a program.
        EXPECT_EQ(log->size(), item.status.isAvailable() ? 1 : 0);
    }
}

TEST(ContainerRuntimeProbe, DockerInfoPastItsTimeOutMeansNotRunning)
{
    EngineFolders folders;
    // Left to finish, this script would exit 0 after 30 seconds, still inside await's limit, and
    // count as running. The answer false can therefore come only from the one-second time-out.
    folders.add("first", "docker", "sleep 30");
    // A time-out of a second instead of the ten the probe allows: the answer never comes.
    EXPECT_EQ(await(ContainerRuntime::isEngineRunning({ContainerEngine::docker, folders.path(QStringLiteral("first/docker"))},
                                                      CommandRunner::live(), 1)),
              false);
}

TEST(ContainerRuntimeProbe, ChecksUnderWayAreSharedAndALaterOneRunsAgain)
{
    EngineFolders folders;
    // Each run takes a moment and notes itself; the first answers running, every later one not.
    folders.add("first", "docker",
                "n=$(cat \"$0.runs\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$0.runs\"; sleep 0.3; [ \"$n\" = 0 ]");
    folders.add("first", "podman", kAnswers);
    auto log = std::make_shared<QStringList>();
    // The recorder sits beneath the sharing layer, so the log holds real launches only; a check
    // that joins one already under way leaves no line.
    const CommandRunner shared = ContainerRuntime::sharingStatusChecks(recordingRunner(log, folders.root()));
    const QString docker = folders.path(QStringLiteral("first/docker"));
    const ContainerEngineStatus viaDocker{ContainerEngine::docker, docker};
    // Colima is checked through the same program with the same command.
    const ContainerEngineStatus viaColima{ContainerEngine::colima, docker};
    const ContainerEngineStatus podman{ContainerEngine::docker, folders.path(QStringLiteral("first/podman"))};

    // The tasks are created together before any is awaited, so that they overlap. The script's
    // sleep of 0.3 seconds keeps the docker check under way while the Colima check joins it.
    QCoro::Task<std::optional<bool>> first = ContainerRuntime::isEngineRunning(viaDocker, shared);
    QCoro::Task<std::optional<bool>> joined = ContainerRuntime::isEngineRunning(viaColima, shared);
    QCoro::Task<std::optional<bool>> another = ContainerRuntime::isEngineRunning(podman, shared);
    // Nothing else is shared: not Apple Container's status check (this program starts that engine).
    const ContainerEngineStatus apple{ContainerEngine::appleContainer, podman.executablePath};
    QCoro::Task<std::optional<bool>> appleStatus = ContainerRuntime::isEngineRunning(apple, shared);
    QCoro::Task<std::optional<bool>> appleAgain = ContainerRuntime::isEngineRunning(apple, shared);
    QCoro::Task<CommandResult> version = shared.run(*podman.executablePath, {QStringLiteral("version")}, 10);
    QCoro::Task<CommandResult> versionAgain = shared.run(*podman.executablePath, {QStringLiteral("version")}, 10);
    // The joined check is collected before the one that launched the program, so the shared result
    // has to reach both, whichever is awaited first.
    EXPECT_EQ(await(std::move(joined)), true);
    EXPECT_EQ(await(std::move(first)), true);
    EXPECT_EQ(await(std::move(another)), true);
    await(std::move(appleStatus));
    await(std::move(appleAgain));
    await(std::move(version));
    await(std::move(versionAgain));
    // Two docker checks left one line, while the status and version commands, asked twice each,
    // left two. The lines stand in the order the runs were started.
    EXPECT_EQ(*log, QStringList({QStringLiteral("first/docker info"), QStringLiteral("first/podman info"),
                                 QStringLiteral("first/podman system status"), QStringLiteral("first/podman system status"),
                                 QStringLiteral("first/podman version"), QStringLiteral("first/podman version")}));

    // The check ended: the next one is a run of its own, with that run's answer.
    log->clear();
    // The first run found no count, stored 1 and succeeded. This run reads 1, so the script's
    // closing comparison with 0 fails and the answer turns to false; a remembered result would
    // still say true.
    EXPECT_EQ(await(ContainerRuntime::isEngineRunning(viaDocker, shared)), false);
    EXPECT_EQ(*log, QStringList{QStringLiteral("first/docker info")});
}

TEST(ContainerRuntimeProbe, AppleContainerStatusIsReadFromItsWords)
{
    struct Case {
        const char* name;
        const char* body;
        bool running;
    };
    // "is not running" also contains "running", so a plain search for that word would get the
    // second case wrong. The refusing words count in any letter case and on stderr too, and in the
    // last case a failed exit outweighs a text that says "running".
    const Case cases[] = {
        {"running", "echo 'apiserver is running'", true},
        {"not running", "echo 'apiserver is not running'", false},
        {"stopped in capitals", "echo 'Status: STOPPED'", false},
        {"no such service on stderr", "echo 'No such service' >&2", false},
        {"non-zero exit", "echo 'running'; exit 1", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EngineFolders folders;
        // Exits with 64 unless the arguments begin with "system status", so the case that expects
        // true also proves which command was sent.
        const QByteArray body = QByteArray("[ \"$1 $2\" = 'system status' ] || exit 64\n") + item.body;
        folders.add("first", "container", body.constData());
        const ContainerEngineStatus status{ContainerEngine::appleContainer, folders.path(QStringLiteral("first/container"))};
        EXPECT_EQ(await(ContainerRuntime::isEngineRunning(status, CommandRunner::live())), item.running);
    }
}

TEST(ContainerRuntimeService, OnlyAppleContainerIsStartedOrStopped)
{
    EngineFolders folders;
    // Start succeeds silently, and any other "system" command fails with a padded message. The C++
    // escape puts a real line feed inside the shell's quotes, so the expected text "could not
    // stop" also shows that blanks and line ends are trimmed.
    folders.add("first", "container", "[ \"$1\" = system ] || exit 64; [ \"$2\" = start ] && exit 0; echo '  could not stop \n' >&2; exit 1");
    const QString container = folders.path(QStringLiteral("first/container"));
    using Result = ContainerRuntime::EngineServiceResult;
    auto log = std::make_shared<QStringList>();
    const CommandRunner runner = recordingRunner(log, folders.root());

    // Docker and Colima are given a program that does exist, so an attempt to start or stop them
    // would appear in the log. The other two lack a program or everything.
    for (const ContainerEngineStatus& status :
         {ContainerEngineStatus{ContainerEngine::docker, container}, ContainerEngineStatus{ContainerEngine::colima, container},
          ContainerEngineStatus{ContainerEngine::appleContainer, std::nullopt}, ContainerEngineStatus{}}) {
        // Having nothing to do counts as success with an empty message, not as an error.
        EXPECT_EQ(await(ContainerRuntime::startEngine(status, runner)), (Result{true, QString()}));
        EXPECT_EQ(await(ContainerRuntime::stopEngine(status, runner)), (Result{true, QString()}));
    }
    EXPECT_EQ(*log, QStringList());

    const ContainerEngineStatus apple{ContainerEngine::appleContainer, container};
    EXPECT_EQ(await(ContainerRuntime::startEngine(apple, runner)), (Result{true, QStringLiteral("Apple Container started.")}));
    EXPECT_EQ(await(ContainerRuntime::stopEngine(apple, runner)), (Result{false, QStringLiteral("could not stop")}));
    EXPECT_EQ(*log, QStringList({QStringLiteral("first/container system start"), QStringLiteral("first/container system stop")}));

    // A program that cannot be launched gives a failed result carrying the runner's message; the
    // exception does not reach the caller.
    const Result gone = await(ContainerRuntime::startEngine(
        {ContainerEngine::appleContainer, folders.path(QStringLiteral("first/gone"))}, CommandRunner::live()));
    EXPECT_EQ(gone, (Result{false, process::CommandRunnerError::spawnFailed().message()}));
}

TEST(ContainerRuntimeWithPodman, RealPodmanAnswersRunningAndStandsInForADockerWithoutDaemon)
{
    const QString podman = QStandardPaths::findExecutable(QStringLiteral("podman"));
    if (podman.isEmpty())
        GTEST_SKIP() << "podman is not installed (scripts/install-deps installs it)";

    // Has to live until the last podman run of the test, because CONTAINERS_CONF points into it
    // and is read by the programs launched below.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString conf = config.filePath(QStringLiteral("containers.conf"));
    ASSERT_TRUE(sandboxtest::writeTestContainersConf(conf));
    const QByteArray savedConf = qgetenv("CONTAINERS_CONF");
    qputenv("CONTAINERS_CONF", conf.toLocal8Bit());
    // A null value means the variable was not set, and it is then removed again instead of being
    // left behind as an empty one. Created before the first GTEST_SKIP that follows the change,
    // the guard also runs on that early return.
    const auto restore = qScopeGuard([&] {
        if (savedConf.isNull())
            qunsetenv("CONTAINERS_CONF");
        else
            qputenv("CONTAINERS_CONF", savedConf);
    });

    // The test's own check that this machine can run Podman at all.
    QProcess check;
    check.start(podman, {QStringLiteral("info")});
    // Treats a program that never started, one still busy after 60 seconds, a crash and a non-zero
    // exit alike: the machine cannot run Podman, so the test is skipped, not failed.
    if (!check.waitForFinished(60000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        // Ends a process that may still be running and waits for it, so the QProcess is not
        // destroyed over a live child.
        check.kill();
        check.waitForFinished(5000);
        GTEST_SKIP() << "podman info does not work here: "
                     << QString::fromUtf8(check.readAllStandardError()).trimmed().toStdString();
    }

    const ContainerEngineStatus status{ContainerEngine::docker, podman};
    EXPECT_EQ(await(ContainerRuntime::isEngineRunning(status, CommandRunner::live())), true);

    EngineFolders folders;
    // The fake docker is found in the only folder searched and fails its probe, so detection has
    // to move on to Podman. PATH is unchanged here, and the lookup must give the same path that
    // findExecutable gave, or the comparison of the whole status fails.
    folders.add("first", "docker", kNoDaemon);
    const ContainerRuntime::LocalEngines engines =
        await(ContainerRuntime::detectEngines(CommandRunner::live(), {folders.path(QStringLiteral("first"))}));
    EXPECT_EQ(engines.docker, status);
}
