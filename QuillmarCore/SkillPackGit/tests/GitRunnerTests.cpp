/*
 * Runs real child processes through `GitRunner` and real lookups through `HostResolver`, so it
 * needs git, sh and env at their usual paths. The fixture supplies a temporary working folder and
 * a default environment, and `awaitWithin` turns each coroutine into a plain result for the test
 * to check. Git itself shows that status, streams and configuration come through; small shell
 * scripts stand in for it where output size, time limits or signals matter. The last test checks
 * the resolver and the thread on which its caller resumes.
 */
#include "QuillmarCore/SkillPackGit/GitRunner.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Process/tests/AwaitWithin.h"
#include "QuillmarCore/SkillPackGit/HostResolver.h"
#include "models/Skills/SkillPack.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

using namespace quillmar;
using namespace quillmar::skillpackgit;
using namespace std::chrono_literals;

namespace {

// Children are bounded by their own limits; this bounds the wait for the run itself.
constexpr auto kRunLimit = 60s;
const QString kGit = u"/usr/bin/git"_qs;
// Stands in for git where a test needs a child that behaves in one way: "-c" and a script.
const QString kShell = u"/bin/sh"_qs;

// Short graces keep the time limit test quick. The default limit of 64 MiB is far above what these
// scripts write, so output is cut only where a test passes a smaller one.
process::CommandRunner quickRunner(qsizetype outputLimit = qsizetype(64) * 1024 * 1024)
{
    process::CommandRunnerSettings settings;
    settings.killGrace = 300ms;
    settings.drainGrace = 500ms;
    settings.outputLimit = outputLimit;
    return process::CommandRunner::live(settings);
}

} // namespace

namespace skillpackgit_tests {

class GitRunnerLive : public ::testing::Test {
protected:
    GitResult run(const GitRunner& runner, const QStringList& arguments, double timeLimit = 30,
                  QMap<QString, QString> environment = {})
    {
        // An empty map means the locked environment, so a test cannot ask for a truly empty one
        // through this helper.
        if (environment.isEmpty())
            environment = GitRunner::lockedEnvironment(m_folder.path(), {});
        // The default limit of 30 s ends a stuck child well before the 60 s wait gives up.
        return tests::awaitWithin(runner.run(arguments, m_folder.path(), environment, timeLimit), kRunLimit);
    }

    QTemporaryDir m_folder;
};

} // namespace skillpackgit_tests

using skillpackgit_tests::GitRunnerLive;

namespace {

TEST_F(GitRunnerLive, ReportsGitsStatusAndBothStreams)
{
    const GitRunner git = GitRunner::live(kGit);
    const GitResult version = run(git, {u"--version"_qs});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.trimmedStdout().startsWith(u"git version "_qs)) << version.stdout.toStdString();
    EXPECT_TRUE(version.stdout.endsWith(u'\n'));
    EXPECT_EQ(version.stderr, QString());

    // Outside a repository: a failure is a result, not an error.
    QMap<QString, QString> outside = GitRunner::lockedEnvironment(m_folder.path(), {});
    outside.insert(u"GIT_CEILING_DIRECTORIES"_qs, QDir(m_folder.path()).absolutePath());
    const GitResult notARepository = run(git, {u"rev-parse"_qs, u"--show-toplevel"_qs}, 30, outside);
    // 128 is git's status for a fatal error.
    EXPECT_EQ(notARepository.exitCode, 128);
    EXPECT_EQ(notARepository.stdout, QString());
    EXPECT_TRUE(notARepository.stderr.contains(u"not a git repository"_qs)) << notARepository.stderr.toStdString();

    // The configuration pairs of the locked environment reach git.
    const GitResult setting = run(git, {u"config"_qs, u"--get"_qs, u"http.followRedirects"_qs}, 30,
                                  GitRunner::lockedEnvironment(m_folder.path(), {{u"http.followRedirects"_qs, u"false"_qs}}));
    // `git config --get` exits with 1 when the key is not set, so 0 shows that the pair was found.
    EXPECT_EQ(setting.exitCode, 0);
    EXPECT_EQ(setting.trimmedStdout(), u"false"_qs);
}

TEST_F(GitRunnerLive, TheChildsEnvironmentIsExactlyTheMap)
{
    // env prints its whole environment, so an inherited variable such as PATH would break the
    // exact comparison below. The map is sorted by key, which puts A first.
    const QMap<QString, QString> environment{{u"A"_qs, u"1"_qs}, {u"B"_qs, u"two words"_qs}};
    const GitResult result = run(GitRunner::live(u"/usr/bin/env"_qs), {}, 30, environment);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, u"A=1\nB=two words\n"_qs);
}

TEST_F(GitRunnerLive, DrainsBothStreamsWhileItRunsAndSaysWhenOutputWasCut)
{
    // Each stream carries 2 MiB, far more than a pipe holds. A runner that read stdout to its end
    // before touching stderr would hang: the stderr writer would block, and the shell waiting for
    // it would keep stdout open.
    const QStringList writer{u"-c"_qs, u"head -c 2097152 /dev/zero | tr '\\000' o &\n"
                                       u"head -c 2097152 /dev/zero | tr '\\000' e >&2 &\n"
                                       u"wait"_qs};
    const GitResult whole = run(GitRunner::live(kShell), writer);
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(whole.stdout, QString(2097152, u'o'));
    EXPECT_EQ(whole.stderr, QString(2097152, u'e'));
    EXPECT_FALSE(whole.truncated());

    // The limit counts for each stream separately. A cut shortens what is kept but does not fail
    // the run, hence status 0.
    const GitResult cut = run(GitRunner::live(kShell, quickRunner(1024)), writer);
    EXPECT_EQ(cut.exitCode, 0);
    EXPECT_EQ(cut.stdout, QString(1024, u'o'));
    EXPECT_TRUE(cut.stdoutTruncated && cut.stderrTruncated && cut.truncated());
}

TEST_F(GitRunnerLive, StopsARunAtItsTimeLimitAndKillsOneThatIgnoresTheRequest)
{
    // The expected codes are signal numbers, 15 for SIGTERM and 9 for SIGKILL. `exec` puts sleep
    // in the shell's place, so the signal reaches it directly and no grandchild is left holding
    // the pipes. An ignored signal stays ignored across `exec`, which keeps the second script
    // deaf.
    const struct {
        const char16_t* script;
        qint32 exitCode;
    } cases[] = {
        {u"echo started\nexec sleep 60", 15},
        // Deaf to the terminate signal: killed after the grace.
        {u"trap '' TERM\necho started\nexec sleep 60", 9},
    };
    for (const auto& c : cases) {
        const QString script = QString::fromUtf16(c.script);
        SCOPED_TRACE(script.toStdString());
        QElapsedTimer clock;
        clock.start();
        // The second case takes about 0.8 s: the 0.5 s limit, then the 300 ms grace before the
        // kill.
        const GitResult result = run(GitRunner::live(kShell, quickRunner()), {u"-c"_qs, script}, 0.5);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Output written before the stop is kept.
        EXPECT_EQ(result.stdout, u"started\n"_qs);
        // Half of the 60 s sleep, so a child left to finish by itself fails here even on a slow
        // machine.
        EXPECT_LT(clock.elapsed(), 30'000);
    }
}

TEST_F(GitRunnerLive, AGitThatCannotStartFailsTheRun)
{
    // A missing program and a missing working folder must give the same error.
    const std::pair<QString, QString> cases[] = {
        {m_folder.filePath(u"no-such-git"_qs), m_folder.path()},
        {kGit, m_folder.filePath(u"no-such-folder"_qs)},
    };
    for (const auto& [program, folder] : cases) {
        SCOPED_TRACE(program.toStdString() + " in " + folder.toStdString());
        try {
            (void)tests::awaitWithin(GitRunner::live(program).run({u"--version"_qs}, folder, {}, 10), kRunLimit);
            // Reached only when nothing was thrown; without it a successful run would pass
            // unnoticed.
            ADD_FAILURE() << "it ran";
        } catch (const SkillPackError& error) {
            EXPECT_EQ(error.code(), SkillPackErrorCode::gitFailed);
            EXPECT_EQ(error.message(), u"git failed: could not launch git"_qs);
        }
    }
}

// A coroutine that notes the thread it resumes on.
QCoro::Task<std::pair<QStringList, QThread*>> resolvedWithThread(QString host)
{
    QStringList addresses = co_await HostResolver::live().resolve(std::move(host));
    co_return std::pair(std::move(addresses), QThread::currentThread());
}

TEST(HostResolverLive, ResolvesLocalhostAndNumericAddressesAndResumesTheCaller)
{
    const auto [local, thread] = tests::awaitWithin(resolvedWithThread(u"localhost"_qs), kRunLimit);
    // The lookup may happen elsewhere, but the awaiting coroutine must continue on the thread that
    // started it.
    EXPECT_EQ(thread, QThread::currentThread());
    ASSERT_FALSE(local.isEmpty());
    // Machines differ in whether localhost gives IPv4, IPv6 or both, so each loopback form is
    // accepted.
    for (const QString& address : local)
        EXPECT_TRUE(address.startsWith(u"127."_qs) || address == u"::1") << address.toStdString();

    // Numeric text comes back unchanged as the only entry. The resolver does not judge addresses:
    // 2001:db8::1 is answered here, though `isNonPublicAddress` counts it as not public.
    for (const QString& literal : {u"1.2.3.4"_qs, u"2001:db8::1"_qs})
        EXPECT_EQ(tests::awaitWithin(HostResolver::live().resolve(literal), kRunLimit), QStringList{literal});
}

} // namespace
