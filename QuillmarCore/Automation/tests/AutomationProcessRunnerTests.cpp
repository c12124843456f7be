/*
 * Real shell scripts written into a temporary folder drive the runner through its two entries:
 * run, which gives the collected output or throws, and stream, which hands out text as it comes
 * and throws at the end if the exit was bad. Scripts that leave a background process behind write
 * its id to a file, and the tests then watch /proc until that id is gone, so a time limit or
 * cancel has to reach the whole family of processes. The id file is the only link between script
 * and test, so a stale one must be removed before a second such script runs. The last test checks
 * the environment map by itself and then through a live child.
 */
#include "QuillmarCore/Automation/AutomationProcessRunner.h"

#include "QuillmarCore/Async/AsyncError.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <thread>

namespace quillmar::automation {
namespace {

using namespace std::chrono_literals;
using Request = AutomationProcessRunner::Request;
using tests::runWithin;

// An empty optional marks the end of the stream. If next() throws, the exception passes through
// and the chunks gathered so far are lost with the coroutine, so a test that needs them has to
// collect into a list of its own.
QCoro::Task<QStringList> collect(async::Stream<QString> stream)
{
    QStringList chunks;
    while (std::optional<QString> chunk = co_await stream.next())
        chunks.append(*chunk);
    co_return chunks;
}

// Whether the process is gone: no such process, or a zombie nobody has reaped yet.
bool isGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The /proc entry disappears once the process has been reaped, so a failed open counts as
    // gone.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself contain spaces or a ')', so the search
    // runs from the end. The state letter is two past the last ')': in "12 (sh) Z 1" the ')' is at
    // 6 and the Z at 8.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// A killed process takes a moment to vanish, so this looks every 20 ms for up to 5 s. That is far
// below the 30 s the grandchild sleeps, so a true result can't come from the sleep running out.
bool becomesGone(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (isGone(pid))
            return true;
        QThread::msleep(20);
    }
    return false;
}

class AutomationProcessRunnerTest : public ::testing::Test {
protected:
    QString script(const QString& name, const QByteArray& body) const
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        // Linux refuses to execute a file that is still open for writing, so the script is closed
        // before its path is handed out. Writing the same name again replaces the earlier body, as
        // the loop over failures does with fail.sh.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A script that starts a grandchild, writes its id, and waits on it.
    QString grandchildScript() const
    {
        // The sleep inherits the script's standard output, so it can hold that pipe open even
        // after the shell has died. The wait keeps the shell itself running until something stops
        // it.
        return script(QStringLiteral("grandchild.sh"),
                      "sleep 30 &\necho $! > '" + m_folder.filePath(QStringLiteral("pid")).toUtf8() + "'\nwait\n");
    }

    qint64 grandchildPid() const
    {
        QFile file(m_folder.filePath(QStringLiteral("pid")));
        // The script runs at its own pace, so this allows 250 rounds of 20 ms, about 5 s, for the
        // id file to appear. A missing file or unreadable number gives 0. Callers must assert a
        // positive id first, because /proc/0 does not exist and isGone(0) would be true.
        for (int i = 0; i < 250 && !file.exists(); ++i)
            QThread::msleep(20);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toLongLong();
    }

    // Each test gets a new fixture, so scripts and id files do not carry over between tests. The
    // runner is declared after the folder and is therefore destroyed before the folder is deleted.
    QTemporaryDir m_folder;
    AutomationProcessRunner m_runner;
};

TEST_F(AutomationProcessRunnerTest, RunGivesBothTextsAndFailsANonZeroExitWithItsStandardError)
{
    // The request is filled by position: the executable comes first, the third value is the
    // working folder, the fourth the extra environment and the fifth the time limit in seconds.
    const auto output = runWithin(m_runner.run({script(QStringLiteral("ok.sh"), "printf 'out'\nprintf 'err' >&2\n"),
                                                {}, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(output.stdout, QStringLiteral("out"));
    EXPECT_EQ(output.stderr, QStringLiteral("err"));

    const struct {
        QByteArray body;
        qint32 code;
        QString description;
    } failures[] = {
        {"printf boom >&2\nexit 3\n", 3, QStringLiteral("Process exited with code 3: boom")},
        // Standard error that is not UTF-8 reads as the empty text.
        {"printf '\\377\\376' >&2\nexit 4\n", 4, QStringLiteral("Process exited with code 4: ")},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.code);
        try {
            runWithin(m_runner.run({script(QStringLiteral("fail.sh"), failure.body), {}, std::nullopt, std::nullopt, std::nullopt}));
            // Reached only when nothing was thrown; without it a run that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "the run did not fail";
        } catch (const ProcessError& error) {
            EXPECT_EQ(error.code(), ProcessErrorCode::nonZeroExit);
            EXPECT_EQ(error.exitCode(), failure.code);
            EXPECT_EQ(error.message(), failure.description);
        }
    }
}

TEST_F(AutomationProcessRunnerTest, TimeLimitAndCancelEndTheGrandchildToo)
{
    {
        QElapsedTimer timer;
        timer.start();
        try {
            // The limit of 1.5 s appears in the message as 1 because the fraction is dropped. The
            // bound of 5 s on the elapsed time shows that the run does not wait for the 30 s sleep
            // to finish.
            runWithin(m_runner.run({grandchildScript(), {}, std::nullopt, std::nullopt, 1.5}));
            ADD_FAILURE() << "the run did not time out";
        } catch (const ProcessError& error) {
            EXPECT_EQ(error.code(), ProcessErrorCode::timedOut);
            EXPECT_EQ(error.message(), QStringLiteral("Process timed out after 1 seconds"));
        }
        EXPECT_LT(timer.elapsed(), 5000);
        const qint64 pid = grandchildPid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(becomesGone(pid));
        // Left in place, the old id would be read at once in the next block, and as that process
        // is already gone the check there would prove nothing.
        QFile::remove(m_folder.filePath(QStringLiteral("pid")));
    }
    {
        // From another thread, while the run waits.
        std::thread canceller([this] {
            std::this_thread::sleep_for(500ms);
            m_runner.cancel();
        });
        // With a limit of 0.0 the expected end is the AsyncError of the cancel, not the timedOut
        // error of the block above. EXPECT_THROW also lets the test go on after a mismatch, so the
        // join is still reached; destroying a joinable std::thread would end the program.
        EXPECT_THROW(runWithin(m_runner.run({grandchildScript(), {}, std::nullopt, std::nullopt, 0.0})), async::AsyncError);
        canceller.join();
        const qint64 pid = grandchildPid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(becomesGone(pid));
    }
    // A cancel with nothing running is cleared by the next start.
    m_runner.cancel();
    EXPECT_NO_THROW(runWithin(m_runner.run({QStringLiteral("/bin/true"), {}, std::nullopt, std::nullopt, std::nullopt})));
}

TEST_F(AutomationProcessRunnerTest, AnExecutableThatIsRelativeMissingOrAFolderIsRefusedBothWays)
{
    // The relative path is refused although /bin/sh exists, and the folder is a path that exists
    // but cannot be run, hence its different code.
    const struct {
        QString path;
        ProcessErrorCode code;
    } cases[] = {
        {QStringLiteral("bin/sh"), ProcessErrorCode::executableNotFound},
        {m_folder.filePath(QStringLiteral("missing")), ProcessErrorCode::executableNotFound},
        {m_folder.path(), ProcessErrorCode::executionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            runWithin(m_runner.run({c.path, {}, std::nullopt, std::nullopt, std::nullopt}));
            ADD_FAILURE() << "the run started";
        } catch (const ProcessError& error) {
            EXPECT_EQ(error.code(), c.code);
            if (c.code == ProcessErrorCode::executableNotFound) {
                EXPECT_EQ(error.message(), QStringLiteral("Executable not found"));
            }
        }
        try {
            // The refusal may surface from stream() or from the first next(), and this try covers
            // both.
            runWithin(collect(m_runner.stream({c.path, {}, std::nullopt, std::nullopt, std::nullopt})));
            ADD_FAILURE() << "the stream started";
        } catch (const ProcessError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }
}

TEST_F(AutomationProcessRunnerTest, StreamGivesLinesInOrderAndEndsWithTheExit)
{
    // The pauses spread the lines over time, so they can arrive as separate chunks. Where chunks
    // split is not promised, which is why the joined text is compared.
    const QString lines = script(QStringLiteral("lines.sh"),
                                 "for n in one two three; do echo $n; sleep 0.05; done\necho warn >&2\nexit 2\n");
    QStringList chunks;
    try {
        runWithin(collect(m_runner.stream({lines, {}, std::nullopt, std::nullopt, std::nullopt})));
        ADD_FAILURE() << "the stream ended normally";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Process exited with code 2: warn\n"));
    }
    // The same program's output, read to its end.
    const QString ok = script(QStringLiteral("ok.sh"), "for n in one two three; do echo $n; sleep 0.05; done\n");
    chunks = runWithin(collect(m_runner.stream({ok, {}, std::nullopt, std::nullopt, std::nullopt})));
    EXPECT_EQ(chunks.join(QString()), QStringLiteral("one\ntwo\nthree\n"));

    // At the limit the line is written and the program stopped, grandchild and all.
    QFile::remove(m_folder.filePath(QStringLiteral("pid")));
    try {
        chunks.clear();
        auto stream = m_runner.stream({grandchildScript(), {}, std::nullopt, std::nullopt, 1.2});
        // The stream is moved into the coroutine, while the list stays outside by reference, so
        // the text received before the throw is still there to compare.
        runWithin([](async::Stream<QString> s, QStringList& out) -> QCoro::Task<> {
            while (std::optional<QString> chunk = co_await s.next())
                out.append(*chunk);
        }(std::move(stream), chunks));
        ADD_FAILURE() << "the stream ended normally";
    } catch (const ProcessError& error) {
        // At its limit a stream ends with nonZeroExit, where run reports timedOut; the timeout
        // itself shows only in the text. The script prints nothing to standard output, so the
        // notice is all there is, with 1.2 shown as 1s.
        EXPECT_EQ(error.code(), ProcessErrorCode::nonZeroExit);
    }
    EXPECT_EQ(chunks.join(QString()), QStringLiteral("\nProcess exceeded 1s - stopping (timeout).\n"));
    const qint64 pid = grandchildPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(becomesGone(pid));
}

TEST_F(AutomationProcessRunnerTest, TheChildEnvironmentHasTheSearchPathAndNoCompanionSecrets)
{
    // The expected path starts with the fixed system folders, then .local/bin under HOME, then
    // what PATH adds. Here /usr/bin is already listed, the empty entry between the two colons is
    // dropped, and /opt/tool/bin is kept once.
    const QMap<QString, QString> application = {
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/opt/tool/bin::/opt/tool/bin")},
        {QStringLiteral("HOME"), QStringLiteral("/home/u")},
        {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
        {QStringLiteral("QUILLMAR_GATEWAY_TOKEN"), QStringLiteral("secret")},
        {QStringLiteral("QUILLMAR_CAPABILITY_URL"), QStringLiteral("http://127.0.0.1:1/x")},
        {QStringLiteral("QUILLMAR_INGEST_TOKEN"), QStringLiteral("secret")},
    };
    const QMap<QString, QString> child = AutomationProcessRunner::childEnvironment(std::nullopt, application);
    EXPECT_EQ(child, (QMap<QString, QString>{
                         {QStringLiteral("PATH"),
                          QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/home/u/.local/bin:/opt/tool/bin")},
                         {QStringLiteral("HOME"), QStringLiteral("/home/u")},
                         {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}}));
    // A PATH given by the caller replaces the built one whole; nothing is merged into it.
    const auto overridden = AutomationProcessRunner::childEnvironment(
        QMap<QString, QString>{{QStringLiteral("PATH"), QStringLiteral("/only")}}, application);
    EXPECT_EQ(overridden.value(QStringLiteral("PATH")), QStringLiteral("/only"));

    // What a real child sees.
    qputenv("QUILLMAR_GATEWAY_TOKEN", "secret");
    const auto output = runWithin(m_runner.run(
        {script(QStringLiteral("env.sh"), "printf '%s|%s|%s' \"${QUILLMAR_GATEWAY_TOKEN-unset}\" \"$EXTRA\" \"$PWD\"\n"),
         {},
         m_folder.path(),
         QMap<QString, QString>{{QStringLiteral("EXTRA"), QStringLiteral("x")}},
         std::nullopt}));
    qunsetenv("QUILLMAR_GATEWAY_TOKEN");
    // The temporary folder may be reached through a symbolic link, so the canonical path is
    // compared.
    EXPECT_EQ(output.stdout, QStringLiteral("unset|x|") + QDir(m_folder.path()).canonicalPath());
}

} // namespace
} // namespace quillmar::automation
