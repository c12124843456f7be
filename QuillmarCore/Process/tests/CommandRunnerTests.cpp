/*
 * Runs real shell scripts, and in one test a fake function, through `CommandRunner` and checks the
 * output, exit codes, truncation flags and errors that come back. The fixture writes the scripts
 * into a temporary folder; each run is awaited on a local event loop with a limit, so one that
 * hangs fails its test instead of blocking the others. Tests that stop a child use shortened
 * graces. Where a grandchild matters, the script writes its process id to a file, from which the
 * test learns which process to look at. The scripts need a POSIX shell and Linux's /proc.
 */
#include "QuillmarCore/Process/CommandRunner.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Process/tests/AwaitWithin.h"
#include "QuillmarCore/Process/tests/ProcessChecks.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

using namespace quillmar;
using namespace quillmar::process;
using quillmar::tests::processGone;
using quillmar::tests::waitUntil;
using namespace std::chrono_literals;

namespace {

// Children are bounded by their own time-outs; this bounds the wait for the run itself.
constexpr auto kRunLimit = 30s;

// Runner settings that keep the stop and drain stages short.
CommandRunnerSettings quickSettings()
{
    CommandRunnerSettings settings;
    settings.killGrace = 300ms;
    settings.drainGrace = 500ms;
    return settings;
}

} // namespace

// A named namespace: a fixture's tests derive from it.
namespace process_tests {

// Each test gets a folder of its own, which is removed together with the fixture. A script written
// twice under one name is overwritten, so a loop may reuse a name once the earlier run has ended.
class CommandRunnerTest : public ::testing::Test {
protected:
    // An executable shell script in the test's folder; its absolute path.
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        // Must be closed before the script runs: Linux refuses to execute a file that is still
        // open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QString path(const QString& name) const { return m_folder.filePath(name); }

    static CommandResult run(const CommandRunner& runner, const QString& executable, double timeout,
                             QStringList arguments = {}, async::CancellationToken cancellation = {})
    {
        // Failures of the run come out as exceptions, and so does an overrun of the limit, as
        // `std::runtime_error`; a test that does not catch them fails.
        return tests::awaitWithin(runner.run(executable, arguments, timeout, std::move(cancellation)), kRunLimit);
    }

    QTemporaryDir m_folder;
};

} // namespace process_tests

using process_tests::CommandRunnerTest;

namespace {

// Passes only when the run throws `CommandRunnerError` with `spawnFailed`. A result is reported as
// a failure, and an exception of another type leaves the function and fails the calling test.
void expectSpawnFailed(const CommandRunner& runner, const QString& executable)
{
    SCOPED_TRACE(executable.toStdString());
    try {
        const CommandResult result = tests::awaitWithin(runner.run(executable, {}, 5), kRunLimit);
        ADD_FAILURE() << "a result came back: exit " << result.exitCode;
    } catch (const CommandRunnerError& error) {
        EXPECT_EQ(error.code(), CommandRunnerErrorCode::spawnFailed);
    }
}

} // namespace

TEST_F(CommandRunnerTest, ProgramsThatCannotStartFailWithoutResult)
{
    // A valid script without the execute permission, so that the missing permission is the only
    // reason it cannot start.
    QFile plain(path(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\necho hi\n");
    plain.close();
    plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A relative path is refused even though a program of that name is on the search path.
    for (const QString& executable : {path(QStringLiteral("missing")), m_folder.path(), path(QStringLiteral("plain")),
                                      QStringLiteral("sh"), QStringLiteral("bin/sh"), QString()})
        expectSpawnFailed(CommandRunner::live(), executable);
}

TEST_F(CommandRunnerTest, OutputIsKeptExactlyAndExitCodesAreResults)
{
    struct Case {
        const char* body;
        QString stdout;
        QString stderr;
        int exitCode;
    };
    // The doubled backslashes leave octal escapes for the shell's `printf`. Bytes 0xFF and 0xC0
    // are never valid UTF-8, so each becomes one U+FFFD: `a\377b\300` gives four characters. 0xC3
    // 0xA9 is one valid character, U+00E9. The expected text with a null byte is built with an
    // explicit length of 3, as it would otherwise end after `a`.
    const Case cases[] = {
        {"exit 0", QString(), QString(), 0},
        {"echo 'no good' >&2; exit 1", QString(), QStringLiteral("no good\n"), 1},
        {"printf '  both ends \\n\\n'", QStringLiteral("  both ends \n\n"), QString(), 0},
        {"printf 'a\\377b\\300'; printf '\\377' >&2", QStringLiteral(u"a\uFFFDb\uFFFD"), QStringLiteral(u"\uFFFD"), 0},
        {"printf '\\303\\251t\\303\\251'; exit 200", QStringLiteral(u"\u00E9t\u00E9"), QString(), 200},
        {"printf 'a\\000b'", QString::fromUtf8("a\0b", 3), QString(), 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.body);
        const CommandResult result = run(CommandRunner::live(), script(QStringLiteral("case"), item.body), 10);
        EXPECT_EQ(result.stdout, item.stdout);
        EXPECT_EQ(result.stderr, item.stderr);
        EXPECT_EQ(result.exitCode, item.exitCode);
        EXPECT_FALSE(result.stdoutTruncated || result.stderrTruncated);
    }
}

TEST_F(CommandRunnerTest, ArgumentsReachTheChildUnchanged)
{
    // The brackets make the argument boundaries visible: a split at the space would print two
    // pairs, a dropped empty argument would lose the last `[]`, and an expansion by a shell would
    // change the second.
    const QString echo = script(QStringLiteral("args"), "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    const CommandResult result =
        run(CommandRunner::live(), echo, 10, {QStringLiteral("two words"), QStringLiteral("$HOME;rm -rf /"), QString()});
    EXPECT_EQ(result.stdout, QStringLiteral("[two words][$HOME;rm -rf /][]"));
}

TEST_F(CommandRunnerTest, OptionsLayEntriesOverTheInheritedEnvironmentAndSetTheFolder)
{
    // `pwd -P` prints the folder with symbolic links resolved, which is why it is compared with a
    // canonical path below. `${PATH:+inherited}` prints the word only when PATH is set and not
    // empty, so it shows that entries not overridden still come through.
    const QString show = script(QStringLiteral("env"), "printf '%s|%s|%s|%s' \"$QUILLMAR_RUN_X\" \"$HOME\" "
                                                       "\"$(pwd -P)\" \"${PATH:+inherited}\"");
    QTemporaryDir folder;
    CommandOptions options;
    options.environment.insert(QStringLiteral("QUILLMAR_RUN_X"), QStringLiteral("a=b c"));
    options.environment.insert(QStringLiteral("HOME"), folder.path());
    options.workingFolder = folder.path();
    const CommandResult result =
        tests::awaitWithin(CommandRunner::live().run(show, {}, 10, options), kRunLimit);
    const QString real = QDir(folder.path()).canonicalPath();
    EXPECT_EQ(result.stdout, QStringLiteral("a=b c|") + folder.path() + u'|' + real + u"|inherited");

    // Without options the child sees the application's own.
    const CommandResult plain = run(CommandRunner::live(), show, 10);
    // The first field is empty because the variable was set for the earlier run only, not in the
    // application's environment.
    EXPECT_EQ(plain.stdout, u"|" + qEnvironmentVariable("HOME") + u'|' + QDir::current().canonicalPath() +
                                u"|inherited");
}

TEST_F(CommandRunnerTest, AnEnvironmentThatIsNotInheritedIsTheChildsWhole)
{
    // The script's interpreter is found by its absolute path, so no PATH is needed to start it.
    const QString show = script(QStringLiteral("whole"), "/usr/bin/env");
    CommandOptions options;
    options.inheritsEnvironment = false;
    options.environment.insert(QStringLiteral("QUILLMAR_RUN_Y"), QStringLiteral("1"));
    const CommandResult result = tests::awaitWithin(CommandRunner::live().run(show, {}, 10, options), kRunLimit);
    // `env` prints one entry per line, so after the shell's own entries are dropped exactly one
    // line may remain.
    QStringList lines = result.stdout.split(u'\n', Qt::SkipEmptyParts);
    // A shell may add its own working-folder variables; nothing of the application's comes through.
    lines.removeIf([](const QString& line) {
        return line.startsWith(u"PWD=") || line.startsWith(u"OLDPWD=") || line.startsWith(u"SHLVL=")
               || line.startsWith(u"_=");
    });
    EXPECT_EQ(lines, QStringList{QStringLiteral("QUILLMAR_RUN_Y=1")});
}

TEST_F(CommandRunnerTest, MegabytesOnStandardErrorOnlyComeBackWhole)
{
    // Five million bytes are far more than a pipe holds. A runner that waited for standard output
    // to end before reading standard error would leave the child blocked in its write until the
    // time-out.
    const CommandResult result = run(
        CommandRunner::live(), script(QStringLiteral("loud"), "head -c 5000000 /dev/zero | tr '\\000' x >&2; echo end >&2"),
        20);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, QString());
    // 5,000,000 times `x` plus the four bytes of `end` and its newline.
    ASSERT_EQ(result.stderr.size(), 5000004);
    EXPECT_TRUE(result.stderr.endsWith(QStringLiteral("xxend\n")));
    EXPECT_EQ(result.stderr.count(QLatin1Char('x')), 5000000);
}

TEST_F(CommandRunnerTest, StreamsBeyondTheLimitAreCutAndTheChildStillEnds)
{
    // Default settings: 64 MiB kept of each stream.
    const qsizetype limit = qsizetype(64) * 1024 * 1024;
    // The limit is 67,108,864 bytes and the child writes 67,200,000. The 91,136 bytes beyond it do
    // not fit into a default 64 KiB Linux pipe, so a runner that stopped reading but kept the pipe
    // open would leave `tr` blocked and `done` unwritten.
    const CommandResult result = run(CommandRunner::live(),
                                     script(QStringLiteral("flood"), "head -c 67200000 /dev/zero | tr '\\000' y; echo done >&2"),
                                     60);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout.size(), limit);
    EXPECT_TRUE(result.stdoutTruncated);
    EXPECT_EQ(result.stderr, QStringLiteral("done\n"));
    // Truncation is reported for each stream separately: the flood on one must not mark the other.
    EXPECT_FALSE(result.stderrTruncated);
}

TEST_F(CommandRunnerTest, TimeOutTerminatesAndReturnsTheResult)
{
    struct Case {
        const char* name;
        const char* body;
        double timeout;
        QString stdout;
        int exitCode;
    };
    // 15 is SIGTERM, the number reported for a child which that signal ended. The catcher runs its
    // `sleep` in the background because a shell runs a trap only after the foreground command
    // ends, whereas `wait` is interrupted at once.
    const Case cases[] = {
        {"sleeper", "echo started; sleep 30", 1, QStringLiteral("started\n"), 15},
        {"at once", "echo started; sleep 30", 0, QString(), 15},
        // A child that catches the signal reports its own code.
        {"catcher", "trap 'echo caught; exit 3' TERM; echo started; sleep 30 & wait", 1,
         QStringLiteral("started\ncaught\n"), 3},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const CommandResult result =
            run(CommandRunner::live(quickSettings()), script(QStringLiteral("slow"), item.body), item.timeout);
        EXPECT_EQ(result.exitCode, item.exitCode);
        // With a time-out of 0 the child may be stopped before it writes anything.
        if (item.timeout > 0) {
            EXPECT_EQ(result.stdout, item.stdout);
        }
    }
}

TEST_F(CommandRunnerTest, ChildIgnoringTheTerminateSignalIsKilledAfterTheGrace)
{
    // An ignored signal stays ignored in the programs a shell starts, so `sleep` survives the
    // terminate signal too. The kill is due about 0.3 s after the time-out of 0.3 s, long before
    // the `sleep` would end by itself.
    const CommandResult result = run(CommandRunner::live(quickSettings()),
                                     script(QStringLiteral("stubborn"), "trap '' TERM; echo ignoring; sleep 30"), 0.3);
    EXPECT_EQ(result.exitCode, SIGKILL);
    EXPECT_EQ(result.stdout, QStringLiteral("ignoring\n"));
}

TEST_F(CommandRunnerTest, DescendantHoldingThePipesDelaysTheResultOnlyForTheGrace)
{
    // The child exits at once; its background grandchild keeps both pipes open for longer than
    // the wait for the run is allowed, and another writes once more while the runner still
    // reads. The time-out passes during that read: an exited child is never signalled, and
    // its descendants are left alone.
    const QString child = script(QStringLiteral("parent"),
                                 "(sleep 0.1; echo late) & (exec sleep 120) & echo $! > \"$1\"; echo early; exit 4");
    // The script receives this path as `$1`. It starts the long sleeper with `exec` inside the
    // subshell, so `$!` is the id of `sleep` itself and not of a shell waiting for it.
    const QString pidFile = path(QStringLiteral("grandchild"));
    // The default read-on grace after the child's exit (2 s) leaves the late line room to arrive.
    const CommandResult result = run(CommandRunner::live(), child, 0.2, {pidFile});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.stdout, QStringLiteral("early\nlate\n"));

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 grandchild = file.readAll().trimmed().toLongLong();
    // Checked before the id is used: for `kill`, 0 would mean the test's own process group.
    ASSERT_GT(grandchild, 0);
    // Still running after the result came back, which shows that neither the time-out nor the end
    // of the run signalled it. The test then has to end it itself.
    EXPECT_FALSE(processGone(grandchild));
    ::kill(pid_t(grandchild), SIGKILL);
}

TEST_F(CommandRunnerTest, CancellingStopsTheWholeGroupAndFailsTheRun)
{
    const QString child = script(QStringLiteral("group"), "sleep 30 & echo $! > \"$1\"; wait");
    const QString pidFile = path(QStringLiteral("grandchild"));
    async::CancellationSource source;
    // The task starts running at the call, before anything awaits it, so the child can be up while
    // the test still waits for the file. The runner is a temporary that is gone after this
    // statement; the run must carry on without it.
    auto running = CommandRunner::live(quickSettings()).run(child, {pidFile}, 60, source.token());
    // The file gets its content only after the background `sleep` has started, so from here on
    // there is a grandchild to stop.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 60s));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 grandchild = file.readAll().trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);

    // Cancelled from another thread.
    std::thread([&source] { source.cancel(); }).join();
    try {
        (void)tests::awaitWithin(std::move(running), kRunLimit);
        ADD_FAILURE() << "the cancelled run returned a result";
    } catch (const async::AsyncError& error) {
        EXPECT_EQ(error.code(), async::AsyncErrorCode::cancelled);
    }
    // The cancellation has to reach the whole group: the script's own end would leave `sleep`
    // running for up to 30 s. A zombie counts as gone.
    EXPECT_TRUE(waitUntil([&] { return processGone(grandchild); }, 60s));
    // Leaves no stray process behind when the expectation above failed.
    if (!processGone(grandchild))
        ::kill(pid_t(grandchild), SIGKILL);
}

TEST_F(CommandRunnerTest, AlreadyCancelledRunStartsNothing)
{
    // The script would create this file, so its absence shows that no child ran, which the
    // exception alone does not.
    const QString marker = path(QStringLiteral("ran"));
    async::CancellationSource source;
    source.cancel();
    EXPECT_THROW((void)tests::awaitWithin(CommandRunner::live().run(script(QStringLiteral("touch"), "touch \"$1\""),
                                                                    {marker}, 5, source.token()),
                                          kRunLimit),
                 async::AsyncError);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(CommandRunnerTest, ChildReadingStandardInputSeesItsEnd)
{
    // `read` fails at the end of the input, which selects `end`. `$$` is the script's own shell,
    // so the link names what that shell has as its standard input.
    const CommandResult result =
        run(CommandRunner::live(),
            script(QStringLiteral("reader"), "if read line; then echo got; else echo end; fi; readlink /proc/$$/fd/0"), 10);
    // The null device, never the application's own input.
    EXPECT_EQ(result.stdout, QStringLiteral("end\n/dev/null\n"));
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(CommandRunnerTest, GivenStandardInputReachesTheChildWholeAndThenEnds)
{
    // 3,145,735 bytes: more than a pipe holds, so the input has to be written in several steps
    // while the child reads, and the odd 7 bytes make the last piece an incomplete block.
    QByteArray binary(3 * 1024 * 1024 + 7, '\0');
    // 131 is odd, so any 256 neighbouring bytes within a 4096-byte block take all 256 values, null
    // and newline included; `i / 4096` shifts the pattern from block to block.
    for (qsizetype i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + i / 4096) & 0xff);
    // The link reads like `pipe:[12345]`; its number differs from run to run, so only the first
    // five characters are kept.
    const QString counter = script(QStringLiteral("count"), "cat | wc -c; readlink /proc/$$/fd/0 | cut -c1-5");
    const QString copier = script(QStringLiteral("copy"), "cat");
    const QString ignorer = script(QStringLiteral("ignore"), "exit 3");
    struct Case {
        const char* name;
        QString executable;
        QByteArray input;
        QString stdout;
        int exitCode;
    };
    // An input given with no bytes still makes a pipe, unlike no input at all, which gives the
    // null device. The last child exits with most or all of the input unread; the broken pipe must
    // neither fail the run nor replace exit code 3.
    const Case cases[] = {
        {"text comes back as written", copier, "line one\n'two' \\ $3\n", QStringLiteral("line one\n'two' \\ $3\n"), 0},
        {"no bytes: a pipe that ends at once", counter, QByteArray(), QStringLiteral("0\npipe:\n"), 0},
        {"megabytes of every byte value", counter, binary, QString::number(binary.size()) + QStringLiteral("\npipe:\n"), 0},
        {"a child that never reads", ignorer, binary, QString(), 3},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        CommandOptions options;
        options.standardInput = item.input;
        const CommandResult result =
            tests::awaitWithin(CommandRunner::live().run(item.executable, {}, 20, options), kRunLimit);
        EXPECT_EQ(result.stdout, item.stdout);
        EXPECT_EQ(result.exitCode, item.exitCode);
    }
}

// A descriptor given as the standard input is the very file the caller opened: removing the
// name or putting another file there changes nothing of what the child reads.
TEST_F(CommandRunnerTest, GivenDescriptorIsTheChildsStandardInput)
{
    const QString path = m_folder.filePath(QStringLiteral("input"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the opened file\n");
    file.close();
    // Opened before the name is removed: the open descriptor keeps the file's content alive after
    // that.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(QFile::remove(path));
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("another file\n");
    other.close();
    CommandOptions options;
    options.standardInputDescriptor = fd;
    // On Linux, opening `/proc/self/fd/0` opens the file anew with a read position of its own. The
    // first `cat` therefore leaves the inherited position at the start, and the second prints the
    // same text again.
    const CommandResult result = tests::awaitWithin(
        CommandRunner::live().run(script(QStringLiteral("readfd"), "cat /proc/self/fd/0; cat"), {}, 20, options),
        kRunLimit);
    ::close(fd);
    EXPECT_EQ(result.stdout, QStringLiteral("the opened file\nthe opened file\n"));
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(CommandRunnerTest, RunsAtTheSameMomentKeepTheirOwnOutput)
{
    // The pause makes the two runs overlap, and text and exit code differ between them, so any
    // mix-up shows in the results.
    const QString child = script(QStringLiteral("say"), "sleep 0.2; echo \"$1\"; echo \"$1\" >&2; exit $2");
    // Copies of a runner share its function.
    const CommandRunner runner = CommandRunner::live();
    const CommandRunner copy = runner;
    auto first = runner.run(child, {QStringLiteral("one"), QStringLiteral("1")}, 10);
    auto second = copy.run(child, {QStringLiteral("two"), QStringLiteral("2")}, 10);
    // Awaited in the reverse order of starting. The same event loop serves both runs, so the first
    // may end during this wait; its task keeps the result until it is awaited.
    const CommandResult two = tests::awaitWithin(std::move(second), kRunLimit);
    const CommandResult one = tests::awaitWithin(std::move(first), kRunLimit);
    EXPECT_EQ(one, (CommandResult{QStringLiteral("one\n"), QStringLiteral("one\n"), 1}));
    EXPECT_EQ(two, (CommandResult{QStringLiteral("two\n"), QStringLiteral("two\n"), 2}));
}

TEST(CommandRunner, GivenFunctionReplacesTheChildProcess)
{
    QStringList calls;
    const CommandRunner fake([&calls](QString executable, QStringList arguments, double timeout,
                                      async::CancellationToken) -> QCoro::Task<CommandResult> {
        // Recorded in the plain outer function, at the call itself; the expected entry joins path,
        // arguments and time-out as `/bin/x a 2.5`.
        calls << executable + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QLatin1Char(' ') + QString::number(timeout);
        // The inner coroutine captures nothing on purpose: its lambda is a temporary, and captures
        // would be gone if the coroutine resumed after this statement.
        return []() -> QCoro::Task<CommandResult> { co_return CommandResult{QStringLiteral("out"), QString(), 7}; }();
    });
    const CommandResult result = tests::awaitWithin(fake.run(QStringLiteral("/bin/x"), {QStringLiteral("a")}, 2.5), 5s);
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_EQ(calls, QStringList{QStringLiteral("/bin/x a 2.5")});
}
