/*
 * Starts one real script as the leader of its own process group, stops it through `StagedStop` and
 * checks that the script and its background child are both gone.
 */
#include "QuillmarCore/Process/ProcessGroup.h"

#include "QuillmarCore/Process/tests/ProcessChecks.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>

using namespace quillmar::process;
using namespace std::chrono_literals;

TEST(StagedStop, EndsAChildThatIgnoresTheTerminateSignalTogetherWithItsGroup)
{
    QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("stubborn"));
    const QString pidFile = folder.filePath(QStringLiteral("grandchild"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An ignored signal stays ignored across fork and exec, so `sleep` inherits the empty trap and
    // the terminate signal ends neither process. `wait` keeps the script, the group's leader,
    // running meanwhile.
    file.write("#!/bin/sh\ntrap '' TERM\nsleep 60 & echo $! > \"$1\"\nwait\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess process;
    process.setProgram(script);
    process.setArguments({pidFile});
    process.setStandardInputFile(QProcess::nullDevice());
    startInOwnGroup(process);
    // Declared after `process`, so it is destroyed first: it holds a reference to it.
    StagedStop stop(process, 200ms);
    process.start();
    ASSERT_TRUE(process.waitForStarted(60000));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return QFile(pidFile).size() > 0; }, 60s));
    QFile pids(pidFile);
    ASSERT_TRUE(pids.open(QIODevice::ReadOnly));
    const pid_t grandchild = pid_t(pids.readAll().trimmed().toInt());
    ASSERT_GT(grandchild, 0);

    stop.begin();
    stop.begin();
    EXPECT_TRUE(stop.hasBegun());
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    // For a child ended by a signal the exit code is the signal's number, so this shows that the
    // second stage ended it.
    EXPECT_EQ(process.exitCode(), SIGKILL);
    // The grandchild, in the same group and ignoring the terminate signal too, got the kill.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return quillmar::tests::processGone(grandchild); }, 60s));
    if (!quillmar::tests::processGone(grandchild))
        ::kill(grandchild, SIGKILL);
}
