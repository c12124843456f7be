/*
 * Checks how ssh and scp command lines are built for a host, how a word is quoted for a POSIX
 * shell, and how a remote run goes through a command runner to its result. The argument vectors
 * are compared whole, so the order of options counts as much as their values. A real /bin/sh
 * judges the quoting, a fake runner that records its calls shows that a bad host starts nothing,
 * and a live runner with a script in place of ssh covers the time limit. Runs are coroutine tasks,
 * driven to their end by tests::runTask.
 */
#include "adapters/Remote/RemoteCommand.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

using namespace quillmar;
using namespace quillmar::remote;

namespace {

constexpr std::chrono::seconds kCommandWait{30};

QStringList words(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Port 2222 isn't ssh's default of 22, so a vector that lost the port would not match.
RemoteHost buildbox()
{
    return RemoteHost{QStringLiteral("buildbox"), 2222, QStringLiteral("ubuntu"), QStringLiteral("/k")};
}

// What a POSIX shell reads back from a word.
QString shellReads(const QString& word)
{
    QProcess shell;
    // The word is pasted into the script as it is, so the shell parses it just as in a real
    // command line. An unquoted "a b" would reach printf as two arguments and come back as "ab".
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + word});
    shell.waitForFinished(10000);
    return QString::fromUtf8(shell.readAllStandardOutput());
}

TEST(RemoteCommand, ShellQuoteKeepsEveryPieceOneInertWord)
{
    EXPECT_EQ(shellQuote(QString()), QStringLiteral("''"));
    // A single quote can't be escaped inside single quotes, so the quoting closes, adds \' and
    // opens again: 'a' then \' then 'b', which the shell joins into one word.
    EXPECT_EQ(shellQuote(QStringLiteral("a'b")), QStringLiteral("'a'\\''b'"));
    EXPECT_EQ(shellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    // Unquoted, these would run a command, split into words, expand to file names or vanish. The
    // last one is a backslash and an n, then a real newline and a tab.
    for (const char* text : {"", "a'b", "$(touch /tmp/quillmar-quote-x)", "a b;c|d&`id`", "''", "*", "\\n\n\t"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shellReads(shellQuote(QString::fromUtf8(text))), QString::fromUtf8(text));
    }
}

TEST(RemoteCommand, ArgumentVectors)
{
    EXPECT_EQ(sshArguments(buildbox(), SshOptionSet::standard, {}, {QStringLiteral("uptime")}),
              (words({"-i", "/k", "-p", "2222", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                           "ServerAliveInterval=20", "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=15", "--",
                           "ubuntu@buildbox", "uptime"})));
    // The brief set leaves out the ServerAlive pair. Extra options come after the fixed ones but
    // before "--", where ssh stops reading options, and "/c s" stays one element because no local
    // shell splits it.
    EXPECT_EQ(sshArguments(buildbox(), SshOptionSet::brief, {QStringLiteral("-S"), QStringLiteral("/c s")}, {}),
              (words({"-i", "/k", "-p", "2222", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                           "ConnectTimeout=15", "-S", "/c s", "--", "ubuntu@buildbox"})));
    // scp takes its port as -P, since its lowercase -p means something else.
    EXPECT_EQ(scpArguments(buildbox(), QStringLiteral("/tmp/e"), QStringLiteral("quillmar/env/x.env")),
              (words({"-i", "/k", "-P", "2222", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                           "ConnectTimeout=15", "--", "/tmp/e", "ubuntu@buildbox:quillmar/env/x.env"})));
}

TEST(RemoteCommand, RunChecksTheHostFirstAndHandsTheResultBack)
{
    auto calls = std::make_shared<QList<QStringList>>();
    const process::CommandRunner runner([calls](QString executable, QStringList arguments, double timeout,
                                                async::CancellationToken) -> QCoro::Task<process::CommandResult> {
        // Flattened to executable, timeout and then arguments, so the checks below find the first
        // two at the front and the remote command at the end.
        calls->append(QStringList{executable, QString::number(timeout)} + arguments);
        co_return process::CommandResult{QStringLiteral("out"), QStringLiteral("err"), 3, false, false};
    });

    RemoteHost bad = buildbox();
    // Given to ssh as a word of its own, this user would be read as an option that names a local
    // command to run.
    bad.user = QStringLiteral("-oProxyCommand=x");
    auto refused = runRemote(bad, QStringLiteral("/usr/bin/ssh"), runner, SshOptionSet::standard, {}, {QStringLiteral("id")}, 5);
    try {
        (void)tests::runTask(refused, kCommandWait);
        ADD_FAILURE() << "ran";
    } catch (const VPSProviderError& error) {
        EXPECT_EQ(error, VPSProviderError::invalidHost(QStringLiteral("ssh user")));
    }
    EXPECT_TRUE(calls->isEmpty());

    auto run = runRemote(buildbox(), QStringLiteral("/usr/bin/ssh"), runner, SshOptionSet::standard, {}, {QStringLiteral("id")}, 5);
    const process::CommandResult result = tests::runTask(run, kCommandWait);
    // Exit code 3 comes back as a plain result: judging a non-zero exit is left to the caller.
    EXPECT_EQ(result, (process::CommandResult{QStringLiteral("out"), QStringLiteral("err"), 3, false, false}));
    ASSERT_EQ(calls->size(), 1);
    EXPECT_EQ(calls->at(0).mid(0, 2), words({"/usr/bin/ssh", "5"}));
    EXPECT_EQ(calls->at(0).last(), QStringLiteral("id"));
}

TEST(RemoteCommand, ARunPastItsLimitIsAFinishedNonZeroResult)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString slow = folder.filePath(QStringLiteral("ssh"));
    QFile script(slow);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // exec puts sleep in the shell's own process, so ending that process leaves no child sleeping
    // on.
    script.write("#!/bin/sh\nexec sleep 30\n");
    // Linux refuses to execute a file that is still open for writing, so it is closed before the
    // run.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    auto run = runRemote(buildbox(), slow, process::CommandRunner::live({std::chrono::milliseconds(500)}),
                         SshOptionSet::standard, {}, {QStringLiteral("uptime")}, 0.5);
    const process::CommandResult result = tests::runTask(run, kCommandWait);
    EXPECT_NE(result.exitCode, 0);
}

TEST(RemoteCommand, ShownDetailDropsControlsAndCuts)
{
    // Carriage return and newline each become a space, hence the two spaces. Escape and bell are
    // dropped, and the rest of the colour sequence stays as harmless text.
    EXPECT_EQ(shownDetail(QStringLiteral("Permission denied\r\n\x1b[31mred\a")), QStringLiteral("Permission denied  [31mred"));
    const QString longText(1000, u'x');
    EXPECT_EQ(shownDetail(longText).size(), kShownDetailLength);
    // Only shownDetail cuts: the error itself keeps all 1000 characters.
    EXPECT_EQ(VPSProviderError::unreachable(longText).text(), longText);
}

} // namespace
