#include "adapters/Framework/AdapterHealth.h"
#include "adapters/Framework/AgentProcess.h"

#include "ScriptFolder.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <csignal>
#include <mutex>

using namespace quillmar;
using namespace quillmar::adapters;
using namespace quillmar::tests;

namespace {

// What a child gave back: its lines and its exit, gathered from the process's threads.
struct Recorder {
    std::mutex mutex;
    QList<QByteArray> lines;
    QList<AgentExit> exits;

    AgentProcess::LineHandler onLine()
    {
        return [this](const QByteArray& line) {
            const std::lock_guard lock(mutex);
            lines.append(line);
        };
    }
    AgentProcess::ExitHandler onExit()
    {
        return [this](const AgentExit& exit) {
            const std::lock_guard lock(mutex);
            exits.append(exit);
        };
    }
    QList<QByteArray> linesNow()
    {
        const std::lock_guard lock(mutex);
        return lines;
    }
    qsizetype exitCount()
    {
        const std::lock_guard lock(mutex);
        return exits.size();
    }
    bool waitForExit(int limitMs = 60000)
    {
        return waitUntil([this] { return exitCount() > 0; }, limitMs);
    }
};

AgentLaunch launchOf(const QString& script, const QString& folder, QStringList arguments = {})
{
    return AgentLaunch{script, std::move(arguments), folder, {}};
}

RuntimeHealth healthOf(const AgentProcess& process)
{
    const auto exit = process.exit();
    return adapterHealth(HealthFlags{true, process.isRunning(), std::nullopt, false,
                                     exit && !exit->isSuccess() && !process.stopRequested()});
}

qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

TEST(AgentProcess, RunsInTheFolderWithTheExtraEnvironmentAndPipes)
{
    ScriptFolder scripts;
    const QString script = scripts.write(QStringLiteral("agent"), "pwd\n"
                                                                  "echo \"$QM_EXTRA|$HOME\"\n"
                                                                  "echo to-stderr >&2\n"
                                                                  "read line\n"
                                                                  "echo \"got $line $1\"\n");
    AgentLaunch launch = launchOf(script, scripts.path(), {QStringLiteral("arg one")});
    launch.extraEnvironment.insert(QStringLiteral("QM_EXTRA"), QStringLiteral("extra"));
    launch.extraEnvironment.insert(QStringLiteral("HOME"), QStringLiteral("/replaced"));
    Recorder recorder;
    AgentProcess process;
    ASSERT_TRUE(process.start(launch, recorder.onLine(), recorder.onExit()));
    EXPECT_TRUE(process.write("hello\n"));
    ASSERT_TRUE(recorder.waitForExit());

    EXPECT_EQ(recorder.linesNow(), (QList<QByteArray>{QFileInfo(scripts.path()).canonicalFilePath().toUtf8(),
                                                      "extra|/replaced", "got hello arg one"}));
    EXPECT_EQ(process.exit()->code, 0);
    EXPECT_FALSE(process.isRunning());
    EXPECT_FALSE(process.write("late\n"));
    EXPECT_FALSE(process.signalGroup(SIGINT));
}

TEST(AgentProcess, ARelativeOrMissingProgramDoesNotStart)
{
    Recorder recorder;
    EXPECT_FALSE(AgentProcess().start(launchOf(QStringLiteral("sh"), {}), recorder.onLine(), recorder.onExit()));
    EXPECT_FALSE(AgentProcess().start(launchOf(QStringLiteral("/nonexistent/agent"), {}), recorder.onLine(),
                                      recorder.onExit()));
    ScriptFolder scripts;
    const QString script = scripts.write(QStringLiteral("agent"), "exit 0\n");
    EXPECT_FALSE(AgentProcess().start(launchOf(script, scripts.filePath(QStringLiteral("no-such-folder"))),
                                      recorder.onLine(), recorder.onExit()));
    EXPECT_EQ(recorder.exitCount(), 0);
}

TEST(AgentProcess, ALastFragmentWithoutLineFeedNeverArrivesAndAnOverlongLineIsSkipped)
{
    ScriptFolder scripts;
    const QString script = scripts.write(QStringLiteral("agent"), "echo first\n"
                                                                  "head -c 5000 /dev/zero | tr '\\000' a\n"
                                                                  "printf '\\nafter\\nunfinished'\n");
    AgentProcessSettings settings;
    settings.maxLineBytes = 1024;
    Recorder recorder;
    AgentProcess process(settings);
    ASSERT_TRUE(process.start(launchOf(script, scripts.path()), recorder.onLine(), recorder.onExit()));
    ASSERT_TRUE(recorder.waitForExit());
    EXPECT_EQ(recorder.linesNow(), (QList<QByteArray>{"first", "after"}));
}

TEST(AgentProcess, StopEndsAGroupThatIgnoresTheTerminateSignal)
{
    ScriptFolder scripts;
    const QString script = scripts.write(QStringLiteral("agent"), "trap '' TERM\n"
                                                                  "sleep 300 &\n"
                                                                  "echo ready\n"
                                                                  "while true; do sleep 1; done\n");
    AgentProcessSettings settings;
    settings.killGrace = std::chrono::milliseconds(400);
    Recorder recorder;
    AgentProcess process(settings);
    ASSERT_TRUE(process.start(launchOf(script, scripts.path()), recorder.onLine(), recorder.onExit()));
    ASSERT_TRUE(waitUntil([&] { return !recorder.linesNow().isEmpty(); }, 60000));
    const qint64 group = *process.processID();
    ASSERT_GE(liveGroupMembers(group).size(), 2) << "the script and its sleep 300";

    process.stop();
    process.stop();
    ASSERT_TRUE(recorder.waitForExit());
    EXPECT_TRUE(waitUntil([&] { return liveGroupMembers(group).isEmpty(); }, 60000));
    EXPECT_EQ(process.exit()->signal, SIGKILL);
    EXPECT_EQ(recorder.exitCount(), 1);
    EXPECT_EQ(healthOf(process), RuntimeHealth::offline);
}

TEST(AgentProcess, PauseAndResumeReachTheGrandchild)
{
    ScriptFolder scripts;
    const QString counter = scripts.filePath(QStringLiteral("counter"));
    const QString script = scripts.write(QStringLiteral("agent"), "(while true; do echo x >> \"$1\"; sleep 0.02; done) &\n"
                                                                  "wait\n");
    AgentProcessSettings settings;
    settings.killGrace = std::chrono::milliseconds(300);
    Recorder recorder;
    AgentProcess process(settings);
    ASSERT_TRUE(process.start(launchOf(script, scripts.path(), {counter}), recorder.onLine(), recorder.onExit()));
    ASSERT_TRUE(waitUntil([&] { return fileSize(counter) > 10; }, 60000));

    ASSERT_TRUE(process.signalGroup(SIGSTOP));
    QThread::msleep(150);
    const qint64 paused = fileSize(counter);
    QThread::msleep(400);
    EXPECT_EQ(fileSize(counter), paused);

    ASSERT_TRUE(process.signalGroup(SIGCONT));
    EXPECT_TRUE(waitUntil([&] { return fileSize(counter) > paused + 10; }, 60000));
    process.stop();
    ASSERT_TRUE(recorder.waitForExit());
}

TEST(AgentProcess, HealthFollowsTheExit)
{
    ScriptFolder scripts;
    const struct {
        QByteArray body;
        RuntimeHealth health;
    } cases[] = {
        {"exit 0\n", RuntimeHealth::offline},
        {"exit 3\n", RuntimeHealth::crashed},
        {"kill -9 $$\n", RuntimeHealth::crashed},
    };
    for (const auto& [body, health] : cases) {
        const QString script = scripts.write(QStringLiteral("agent"), body);
        Recorder recorder;
        AgentProcess process;
        ASSERT_TRUE(process.start(launchOf(script, scripts.path()), recorder.onLine(), recorder.onExit()));
        ASSERT_TRUE(recorder.waitForExit());
        EXPECT_EQ(healthOf(process), health) << body.constData();
    }

    EXPECT_EQ(adapterHealth(HealthFlags{}), RuntimeHealth::unknown);
    EXPECT_EQ(adapterHealth(HealthFlags{true, true, false, false, false}), RuntimeHealth::idle);
    EXPECT_EQ(adapterHealth(HealthFlags{true, true, true, true, false}), RuntimeHealth::busy);
    EXPECT_EQ(adapterHealth(HealthFlags{true, true, true, false, false}), RuntimeHealth::healthy);
    EXPECT_EQ(adapterHealth(HealthFlags{true, true, std::nullopt, false, false}), RuntimeHealth::healthy);
}

} // namespace

// A job's input is written whole and closed, even past what a pipe holds, while the job
// writes as much back; without an input the job reads the null device.
TEST(AgentProcess, JobReadsItsInputWholeAndThenItsEnd)
{
    ScriptFolder scripts;
    const QString echo = scripts.write(QStringLiteral("echo.sh"), "cat; echo end\n");
    const QByteArray input(1024 * 1024, 'i');
    for (const std::optional<QByteArray>& given : {std::optional(input), std::optional<QByteArray>()}) {
        AgentProcess process;
        Recorder recorder;
        std::mutex mutex;
        QByteArray output;
        ASSERT_TRUE(process.startJob(
            launchOf(echo, scripts.path()),
            [&](QByteArrayView chunk) {
                const std::lock_guard lock(mutex);
                output.append(chunk.data(), chunk.size());
            },
            [](QByteArrayView) {}, recorder.onExit(), given));
        ASSERT_TRUE(recorder.waitForExit());
        const std::lock_guard lock(mutex);
        EXPECT_EQ(output, given.value_or(QByteArray()) + "end\n");
    }
}

TEST(AgentProcess, StreamKeepsInputOpenAndHoldsItsReaderWhilePaused)
{
    ScriptFolder scripts;
    const QString relay = scripts.write(QStringLiteral("relay.sh"), "echo to-stderr >&2\nprintf 'ready\\n'\ncat\n");
    AgentProcess process;
    Recorder recorder;
    std::mutex mutex;
    QByteArray output;
    int ends = 0;
    const auto taken = [&] {
        const std::lock_guard lock(mutex);
        return output;
    };
    ASSERT_TRUE(process.startStream(
        launchOf(relay, scripts.path()),
        [&](QByteArrayView chunk) {
            const std::lock_guard lock(mutex);
            if (chunk.isEmpty())
                ++ends;
            output.append(chunk.data(), chunk.size());
        },
        recorder.onExit()));
    ASSERT_TRUE(waitUntil([&] { return taken() == "ready\n"; }, 60000));

    // A read already waiting still hands over its chunk; the next one is held.
    process.pauseReading();
    EXPECT_TRUE(process.write("one\n"));
    ASSERT_TRUE(waitUntil([&] { return taken() == "ready\none\n"; }, 60000));
    EXPECT_TRUE(process.write("two\n"));
    EXPECT_FALSE(waitUntil([&] { return taken().contains("two"); }, 300));
    process.resumeReading();
    ASSERT_TRUE(waitUntil([&] { return taken() == "ready\none\ntwo\n"; }, 60000));

    process.stop();
    ASSERT_TRUE(recorder.waitForExit());
    const std::lock_guard lock(mutex);
    EXPECT_EQ(ends, 1);
    // Standard error went to the null device.
    EXPECT_FALSE(output.contains("to-stderr"));
}
