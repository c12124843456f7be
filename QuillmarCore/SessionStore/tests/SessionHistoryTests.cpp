/*
 * Checks how git's text output becomes commits, file changes and branch names, how runs and
 * commits merge into one timeline, and how a free restore branch name is picked. The first tests
 * feed hand-built strings, so each malformed line is under the test's control. The fixture further
 * down runs git in a temporary folder and sends its real output through the same parsers. There
 * the results chain: the log yields a sha, the sha selects a diff and a branch name, and the
 * branch made from it appears in the next branch list.
 */
#include "QuillmarCore/SessionStore/SessionHistory.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quillmar::sessionstore::tests {
namespace {

namespace H = SessionHistory;

// Splits a log line into sha, time and subject. Only the first two separators count; a later one
// stays in the subject.
const QString kSep = QString(QChar(0x1f));

SessionRun runAt(const QString& id, double seconds)
{
    SessionRun run;
    run.id = id;
    run.startedAt = Date::fromUnixSeconds(seconds);
    return run;
}

H::Commit commitAt(const QString& sha, double seconds)
{
    return H::Commit{sha, Date::fromUnixSeconds(seconds), QStringLiteral("subject")};
}

// An entry's id carries its kind as a prefix, "run-" or "commit-", so one list of strings shows
// both the order and which kind stands where.
QStringList ids(const QList<H::Entry>& entries)
{
    QStringList result;
    for (const H::Entry& entry : entries)
        result.append(entry.id());
    return result;
}

TEST(SessionHistoryTest, LogLinesThatDoNotFitAreSkippedAndTheRestParse)
{
    // Each line tries one rule. Blanks and tabs around a subject are trimmed, and the empty line
    // after "\r\n" is passed over. A time must be a finite number with no leading blank, so
    // "soon", "nan", "inf" and " 5" cost their lines, as do an empty hash and a missing third
    // field. U+2028 ends a line just as "\n" does, and the last line needs no terminator.
    const QString output = QStringLiteral("aaa") + kSep + QStringLiteral("100") + kSep + QStringLiteral(" \tfirst\t ")
                           + QStringLiteral("\r\n\r\n")
                           + QStringLiteral("bbb") + kSep + QStringLiteral("soon") + kSep + QStringLiteral("bad time\n")
                           + kSep + QStringLiteral("200") + kSep + QStringLiteral("no hash\n")
                           + QStringLiteral("ccc") + kSep + QStringLiteral("300\n") // two fields
                           + QStringLiteral("ddd") + kSep + QStringLiteral("nan") + kSep + QStringLiteral("no time\n")
                           + QStringLiteral("eee") + kSep + QStringLiteral("inf") + kSep + QStringLiteral("no time\n")
                           + QStringLiteral("fff") + kSep + QStringLiteral(" 5") + kSep + QStringLiteral("blank time\n")
                           + QStringLiteral("ggg") + kSep + QStringLiteral("400.5") + kSep + QStringLiteral("a")
                           + kSep + QStringLiteral("b") + QChar(0x2028)
                           + QStringLiteral("hhh") + kSep + QStringLiteral("-1e3") + kSep + QStringLiteral("last");

    // Three of the nine non-empty lines survive. "400.5" keeps its fraction, "-1e3" is read as
    // -1000 seconds, before 1970, and the third separator in the "ggg" line stays inside the
    // subject.
    const QList<H::Commit> expected = {
        {QStringLiteral("aaa"), Date::fromUnixSeconds(100), QStringLiteral("first")},
        {QStringLiteral("ggg"), Date::fromUnixSeconds(400.5), QStringLiteral("a") + kSep + QStringLiteral("b")},
        {QStringLiteral("hhh"), Date::fromUnixSeconds(-1000), QStringLiteral("last")},
    };
    EXPECT_EQ(H::parseLog(output), expected);
    // Text without a single usable line gives an empty list, not an error.
    EXPECT_TRUE(H::parseLog(QStringLiteral("not git output at all")).isEmpty());
}

TEST(SessionHistoryTest, NumstatCountsAreAbsentWhereGitPrintsNoNumber)
{
    // Here a bad count costs only that count, unlike a bad time in the log, which costs the whole
    // line. "+5" is read as 5 while "x" becomes absent, and a "-" pair marks a binary file. The
    // path is all that follows the second tab, so later tabs belong to it; a line with no path is
    // dropped.
    const QString output = QStringLiteral("3\t1\tsrc/a.cpp\n"
                                          "-\t-\timage.png\n"
                                          "4\t0\t\n"             // no path
                                          "2\t2\n"               // two fields
                                          "+5\tx\tpath\twith tab\n"
                                          "\t\tempty counts\r\n"
                                          "0\t0\tsrc/{old.h => new.h}\n");
    // Absent and zero are different answers: the dashes give nullopt, while the pure rename in the
    // last row gives 0 and 0.
    const QList<H::FileChange> expected = {
        {QStringLiteral("src/a.cpp"), 3, 1},
        {QStringLiteral("image.png"), std::nullopt, std::nullopt},
        {QStringLiteral("path\twith tab"), 5, std::nullopt},
        {QStringLiteral("empty counts"), std::nullopt, std::nullopt},
        {QStringLiteral("src/{old.h => new.h}"), 0, 0},
    };
    EXPECT_EQ(H::parseNumstat(output), expected);
}

TEST(SessionHistoryTest, TimelineIsNewestFirstAndTiesGoToTheGreaterId)
{
    EXPECT_TRUE(H::timeline({}, {}).isEmpty());

    const QList<SessionRun> runs = {runAt(QStringLiteral("r1"), 100), runAt(QStringLiteral("r2"), 100),
                                    runAt(QStringLiteral("r0"), 50)};
    const QList<H::Commit> commits = {commitAt(QStringLiteral("aaa"), 100), commitAt(QStringLiteral("bbb"), 100),
                                      commitAt(QStringLiteral("ccc"), 200)};
    const QList<H::Entry> entries = H::timeline(runs, commits);
    // Four entries share second 100 and are ordered by id, greatest first. Since "run-" sorts
    // after "commit-", both runs precede both commits: run-r2, run-r1, commit-bbb, commit-aaa.
    EXPECT_EQ(ids(entries), QStringList({QStringLiteral("commit-ccc"), QStringLiteral("run-r2"),
                                         QStringLiteral("run-r1"), QStringLiteral("commit-bbb"),
                                         QStringLiteral("commit-aaa"), QStringLiteral("run-r0")}));
    EXPECT_EQ(entries.first().at, Date::fromUnixSeconds(200));
    // The entry carries the whole run, not just its id. The last one is r0, which started at 50
    // and is the oldest.
    EXPECT_EQ(std::get<SessionRun>(entries.last().kind), runs.last());
}

TEST(SessionHistoryTest, RestoreBranchNamesAvoidTakenOnes)
{
    // The name uses the first seven characters of the hash; a shorter hash is used whole.
    const QString base = H::restoreBranchName(QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(base, QStringLiteral("quillmar-restore/0123456"));
    EXPECT_EQ(H::restoreBranchName(QStringLiteral("abc")), QStringLiteral("quillmar-restore/abc"));

    QSet<QString> taken = H::parseBranchList(QStringLiteral("  main\t\n\n\t") + base + QStringLiteral("  \r\n"));
    EXPECT_EQ(taken, QSet<QString>({QStringLiteral("main"), base}));
    // "main2" is free although "main" is taken: names are compared whole, and a free name comes
    // back without a suffix.
    EXPECT_EQ(H::uniqueBranchName(QStringLiteral("main2"), taken), QStringLiteral("main2"));
    EXPECT_EQ(H::uniqueBranchName(base, taken), base + QStringLiteral("-2"));
    taken.insert(base + QStringLiteral("-2"));
    EXPECT_EQ(H::uniqueBranchName(base, taken), base + QStringLiteral("-3"));
    // Together with "-2" above and "-3" below, this takes every suffix up to "-99". The search
    // then gives up and returns the base name itself, although it is taken, so a caller can't
    // assume that the result is free.
    for (int n = 4; n <= 99; ++n)
        taken.insert(base + u'-' + QString::number(n));
    taken.insert(base + QStringLiteral("-3"));
    EXPECT_EQ(H::uniqueBranchName(base, taken), base);
}

// A repository made by the real git: a commit whose subject holds U+001F, a rename with a
// binary file, and a merge.
class SessionHistoryGitTest : public ::testing::Test {
protected:
    // Commit times rise by 100 seconds per step, which fixes the order git log prints. A failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        git({QStringLiteral("init"), QStringLiteral("-q")});
        write(QStringLiteral("d/a.txt"), "one\ntwo\nthree\n");
        commit(QStringLiteral("first") + kSep + QStringLiteral("part"), 1'700'000'000);
        git({QStringLiteral("mv"), QStringLiteral("d/a.txt"), QStringLiteral("d/b.txt")});
        // One added line keeps the move recognisable as a rename: 14 of the 19 bytes are
        // unchanged, above git's default similarity limit of 50 percent. The diff then shows 1
        // added and 0 deleted.
        write(QStringLiteral("d/b.txt"), "one\ntwo\nthree\nfour\n");
        // The length is given because the first byte is zero and would otherwise end the string at
        // once. That zero byte also makes git treat the file as binary.
        write(QStringLiteral("image.bin"), QByteArray("\x00\x01\x02\x03", 4));
        commit(QStringLiteral("  rename and add an image  "), 1'700'000'100);
        git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("side")});
        write(QStringLiteral("side.txt"), "side\n");
        commit(QStringLiteral("side work"), 1'700'000'200);
        git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
        // Main has not moved since the side branch left it, so a plain merge would just
        // fast-forward. With --no-ff git makes a fourth commit.
        git({QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-ff"), QStringLiteral("side"),
             QStringLiteral("-m"), QStringLiteral("merge side")},
            1'700'000'300);
    }

    // Runs one git command in the temporary repository and returns its standard output. The given
    // time becomes both author and committer date, so results don't depend on the clock.
    QString git(const QStringList& arguments, qint64 time = 1'700'000'000)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Shuts out the machine's system and user settings, which could change branch names,
        // signing or diff output.
        environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
        const QString date = QString::number(time) + QStringLiteral(" +0000");
        environment.insert(QStringLiteral("GIT_AUTHOR_DATE"), date);
        environment.insert(QStringLiteral("GIT_COMMITTER_DATE"), date);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        // The -c options must precede the subcommand. They supply the identity that commits need
        // once the user's settings are shut out, and the branch name "main" that the later
        // checkout relies on.
        process.start(QStringLiteral("git"),
                      QStringList({QStringLiteral("-c"), QStringLiteral("user.name=Tester"), QStringLiteral("-c"),
                                   QStringLiteral("user.email=tester@example.com"), QStringLiteral("-c"),
                                   QStringLiteral("init.defaultBranch=main")})
                          + arguments);
        // This is false on a timeout and also when git can't be started. EXPECT is used because
        // ASSERT can't appear in a function that returns a value; the caller goes on with whatever
        // output there was.
        const bool finished = process.waitForFinished(20'000);
        EXPECT_TRUE(finished && process.exitCode() == 0)
            << arguments.join(u' ').toStdString() << ": " << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    void write(const QString& path, const QByteArray& bytes)
    {
        // Creates missing parent folders first, since opening a file for writing doesn't. An
        // existing file is overwritten, and nothing is staged until commit() runs.
        QDir(m_dir.path()).mkpath(QFileInfo(m_dir.filePath(path)).path());
        QFile file(m_dir.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void commit(const QString& message, qint64 time)
    {
        git({QStringLiteral("add"), QStringLiteral("-A")}, time);
        git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message}, time);
    }

    QTemporaryDir m_dir;
};

TEST_F(SessionHistoryGitTest, ParsesRealGitOutput)
{
    const QList<H::Commit> commits =
        H::parseLog(git({QStringLiteral("log"), QStringLiteral("--max-count=100"),
                         QStringLiteral("--pretty=format:") + H::logFormat.toString()}));
    // Must stop the test on a mismatch, since commits[2] is read below.
    ASSERT_EQ(commits.size(), 4);
    QStringList subjects;
    for (const H::Commit& commit : commits) {
        EXPECT_EQ(commit.sha.size(), 40);
        subjects.append(commit.subject);
    }
    EXPECT_EQ(subjects, QStringList({QStringLiteral("merge side"), QStringLiteral("side work"),
                                     QStringLiteral("rename and add an image"),
                                     QStringLiteral("first") + kSep + QStringLiteral("part")}));
    EXPECT_EQ(commits.first().at, Date::fromUnixSeconds(1'700'000'300));
    EXPECT_EQ(commits.last().shortSHA(), commits.last().sha.left(7));

    const QString renameCommit = commits[2].sha;
    // Comparing the commit with its parent limits the diff to the rename and the image.
    const QList<H::FileChange> changes = H::parseNumstat(
        git({QStringLiteral("diff"), QStringLiteral("--numstat"), renameCommit + QStringLiteral("^"), renameCommit}));
    const QList<H::FileChange> expected = {
        {QStringLiteral("d/{a.txt => b.txt}"), 1, 0},
        {QStringLiteral("image.bin"), std::nullopt, std::nullopt},
    };
    // Compared as sets, so the order in which git lists files doesn't matter.
    EXPECT_EQ(QSet<H::FileChange>(changes.cbegin(), changes.cend()),
              QSet<H::FileChange>(expected.cbegin(), expected.cend()));

    const QSet<QString> branches =
        H::parseBranchList(git({QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")}));
    EXPECT_EQ(branches, QSet<QString>({QStringLiteral("main"), QStringLiteral("side")}));
    // The name is free at first and becomes a real branch. Asking again with the new list must
    // therefore give the same name with "-2".
    const QString name = H::uniqueBranchName(H::restoreBranchName(renameCommit), branches);
    git({QStringLiteral("branch"), name, renameCommit});
    const QSet<QString> after =
        H::parseBranchList(git({QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")}));
    EXPECT_EQ(H::uniqueBranchName(H::restoreBranchName(renameCommit), after), name + QStringLiteral("-2"));
}

} // namespace
} // namespace quillmar::sessionstore::tests
