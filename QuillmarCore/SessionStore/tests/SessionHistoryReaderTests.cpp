// The history reader over real repositories, with git reached through a wrapper on the
// injected path that records each run's arguments and environment: what it asks git, what it
// never starts git for, its failures, and a workspace whose configuration tries to make git
// run the workers' programs.

#include "QuillmarCore/SessionStore/SessionHistoryReader.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestGit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace quillmar::sessionstore::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class HistoryReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_workspace = workspaces::SessionWorkspace{WorkSessionID::random(), m_dir.filePath(u"case"_s)};
        ASSERT_TRUE(QDir().mkpath(work()));
        wrap("");
    }

    QString work() const { return m_workspace.workFolder(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The wrapper at the injected path: logs the subcommand after the settings, the arguments
    // and the environment of each run, runs `before` (a shell line that may exit), then git.
    void wrap(const QByteArray& before)
    {
        QFile file(path(u"git"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray log = path(u"runs"_s).toUtf8();
        file.write("#!/bin/sh\n"
                   "n=$(($(cat '" + log + "' 2>/dev/null | wc -l) + 1))\n"
                   "printf '%s\\n' \"$@\" > '" + log + ".args.'$n\n"
                   "/usr/bin/env > '" + log + ".env.'$n\n"
                   "eval \"sub=\\${$(($# >= 9 ? 9 : $#))}\"\n"
                   "echo \"$sub\" >> '" + log + "'\n"
                   + before + "\nexec /usr/bin/git \"$@\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    SessionHistoryReader reader(double timeout = 10) const
    {
        return SessionHistoryReader(m_workspace, process::CommandRunner::live(), path(u"git"_s), timeout,
                                    path(u"home"_s));
    }

    // The subcommand of every run so far, in order.
    QStringList runs() const
    {
        QFile file(path(u"runs"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QStringList recorded(const QString& what, int run) const
    {
        QFile file(path(u"runs."_s + what + u'.' + QString::number(run)));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Plain git in the work tree, for setting the repository up.
    QString git(const QStringList& arguments, qint64 time = 1'700'000'000) const
    {
        return quillmar::tests::testGit(work(), arguments, time);
    }

    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(QDir(work()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Two commits: "first" adds a.txt, "second" changes it and adds a binary file.
    void makeRepository()
    {
        git({u"init"_s, u"-q"_s});
        write(u"a.txt"_s, "one\n");
        git({u"add"_s, u"-A"_s});
        git({u"commit"_s, u"-q"_s, u"-m"_s, u"first"_s}, 1'700'000'000);
        m_first = git({u"rev-parse"_s, u"HEAD"_s});
        write(u"a.txt"_s, "one\ntwo\nthree\n");
        write(u"image.bin"_s, QByteArray("\x00\x01\x02", 3));
        git({u"add"_s, u"-A"_s});
        git({u"commit"_s, u"-q"_s, u"-m"_s, u"second"_s}, 1'700'000'100);
        m_second = git({u"rev-parse"_s, u"HEAD"_s});
    }

    QTemporaryDir m_dir;
    workspaces::SessionWorkspace m_workspace;
    QString m_first;
    QString m_second;
};

TEST_F(HistoryReaderTest, ReadsCommitsAndChangesWithOnlyItsFourVariables)
{
    makeRepository();
    qputenv("QUILLMAR_READER_SECRET", "hunter2");
    const QList<SessionHistory::Commit> commits = runWithin(reader().commits(100));
    qunsetenv("QUILLMAR_READER_SECRET");
    ASSERT_EQ(commits.size(), 2);
    EXPECT_EQ(commits[0].sha, m_second);
    EXPECT_EQ(commits[0].subject, u"second"_s);
    EXPECT_EQ(commits[1].at, Date::fromUnixSeconds(1'700'000'000));

    const QStringList arguments = recorded(u"args"_s, 1);
    EXPECT_EQ(arguments.mid(0, 8), SessionHistoryReader::safeSettings());
    EXPECT_EQ(arguments.mid(8), (QStringList{u"log"_s, u"--no-ext-diff"_s, u"--no-textconv"_s,
                                             u"--max-count=100"_s, u"--pretty=format:%H%x1f%ct%x1f%s"_s}));
    QStringList environment = recorded(u"env"_s, 1);
    // The wrapper's own shell adds its working folder and level; nothing else may arrive.
    environment.removeIf([](const QString& line) {
        return line.startsWith(u"PWD=") || line.startsWith(u"OLDPWD=") || line.startsWith(u"SHLVL=")
               || line.startsWith(u"_=");
    });
    environment.sort();
    EXPECT_EQ(environment, (QStringList{u"GIT_OPTIONAL_LOCKS=0"_s, u"GIT_TERMINAL_PROMPT=0"_s,
                                        u"HOME="_s + path(u"home"_s), u"PATH=/usr/bin:/bin:/usr/local/bin"_s}));

    // An upper-case identifier is one; a binary file has no counts.
    const QList<SessionHistory::FileChange> changes = runWithin(reader().changes(m_second.toUpper()));
    EXPECT_EQ(changes, (QList<SessionHistory::FileChange>{{u"a.txt"_s, 2, 0}, {u"image.bin"_s, std::nullopt, std::nullopt}}));
    EXPECT_EQ(recorded(u"args"_s, 2).mid(8),
              (QStringList{u"diff"_s, u"--numstat"_s, u"--no-ext-diff"_s, u"--no-textconv"_s, m_second.toUpper() + u"^!"}));
}

TEST_F(HistoryReaderTest, GitNeverStartsWithoutAWorkFolderOrForAnIdentifierThatIsNotOne)
{
    makeRepository();
    const QString valid = m_first.left(7);
    for (const QString& bad : QStringList{m_first.left(6), m_first + u"a", u"abcdefg"_s, u"-abcdef0"_s, QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(runWithin(reader().changes(bad)), QList<SessionHistory::FileChange>{});
        EXPECT_EQ(runWithin(reader().restore(bad)), std::nullopt);
    }
    EXPECT_EQ(runs(), QStringList{});

    ASSERT_TRUE(QDir(work()).removeRecursively());
    EXPECT_EQ(runWithin(reader().commits(100)), QList<SessionHistory::Commit>{});
    EXPECT_EQ(runWithin(reader().changes(valid)), QList<SessionHistory::FileChange>{});
    EXPECT_EQ(runWithin(reader().restore(valid)), std::nullopt);
    EXPECT_EQ(runs(), QStringList{});
}

TEST_F(HistoryReaderTest, RestoresOntoTheFirstFreeBranchName)
{
    makeRepository();
    const QString base = u"quillmar-restore/"_s + m_first.left(7);
    EXPECT_EQ(runWithin(reader().restore(m_first)), base);
    EXPECT_EQ(git({u"rev-parse"_s, u"HEAD"_s}), m_first);
    EXPECT_EQ(git({u"branch"_s, u"--show-current"_s}), base);
    EXPECT_EQ(runs(), (QStringList{u"branch"_s, u"config"_s, u"checkout"_s}));
    EXPECT_EQ(recorded(u"args"_s, 3).mid(8), (QStringList{u"checkout"_s, u"-b"_s, base, m_first}));
    EXPECT_EQ(runWithin(reader().restore(m_first)), base + u"-2");
    git({u"branch"_s, base + u"-3"});
    EXPECT_EQ(runWithin(reader().restore(m_first)), base + u"-4");
    // The branch the work began on keeps its commits.
    EXPECT_EQ(git({u"rev-parse"_s, u"main"_s}), m_second);
}

TEST_F(HistoryReaderTest, FailuresGiveNothingRatherThanPartOfAnAnswer)
{
    makeRepository();
    const QString base = u"quillmar-restore/"_s + m_first.left(7);
    git({u"branch"_s, base});

    // A listing that fails: the base name is tried, and git refuses it as taken.
    wrap("[ \"$sub\" = branch ] && exit 1");
    EXPECT_EQ(runWithin(reader().restore(m_first)), std::nullopt);
    EXPECT_EQ(runs(), (QStringList{u"branch"_s, u"config"_s, u"checkout"_s}));
    EXPECT_EQ(recorded(u"args"_s, 3).mid(8), (QStringList{u"checkout"_s, u"-b"_s, base, m_first}));

    // A checkout git refuses: local changes the commit would overwrite stay as they are.
    wrap("");
    write(u"a.txt"_s, "edited\n");
    EXPECT_EQ(runWithin(reader().restore(m_first)), std::nullopt);
    EXPECT_EQ(git({u"branch"_s, u"--show-current"_s}), u"main"_s);

    // Not a repository.
    ASSERT_TRUE(QDir(work() + u"/.git").removeRecursively());
    EXPECT_EQ(runWithin(reader().commits(100)), QList<SessionHistory::Commit>{});

    // A git that is not there.
    const SessionHistoryReader missing(m_workspace, process::CommandRunner::live(), path(u"no-git"_s), 10);
    EXPECT_EQ(runWithin(missing.commits(100)), QList<SessionHistory::Commit>{});
}

TEST_F(HistoryReaderTest, AGitThatOutlivesItsLimitGivesNothing)
{
    makeRepository();
    // Prints a whole log first, then hangs: what it printed is not an answer.
    wrap("/usr/bin/git \"$@\"; exec sleep 30");
    EXPECT_EQ(runWithin(reader(0.5).commits(100), std::chrono::seconds(20)), QList<SessionHistory::Commit>{});
    EXPECT_EQ(runWithin(reader(0.5).changes(m_second), std::chrono::seconds(20)), QList<SessionHistory::FileChange>{});
    EXPECT_EQ(runWithin(reader(0.5).restore(m_first), std::chrono::seconds(20)), std::nullopt);
}

TEST_F(HistoryReaderTest, TheWorkspacesOwnConfigurationRunsNothing)
{
    makeRepository();
    const QString marker = path(u"markers"_s);
    // Each program writes its name into the marker file when git runs it.
    const auto program = [&](const QString& name) {
        const QString at = path(name);
        QFile file(at);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho " + name.toUtf8() + " >> '" + marker.toUtf8() + "'\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return at;
    };
    QDir().mkpath(work() + u"/.git/hooks");
    QFile::copy(program(u"post-checkout"_s), work() + u"/.git/hooks/post-checkout");
    git({u"config"_s, u"core.fsmonitor"_s, program(u"fsmonitor"_s)});
    git({u"config"_s, u"diff.external"_s, program(u"external"_s)});
    git({u"config"_s, u"diff.conv.textconv"_s, program(u"textconv"_s)});
    // A content filter that notes its run and passes the bytes through.
    const QString smudge = program(u"smudge"_s);
    {
        QFile file(smudge);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("exec cat\n");
    }
    git({u"config"_s, u"filter.pass.through.smudge"_s, smudge});
    git({u"config"_s, u"filter.pass.through.clean"_s, u"cat"_s});
    git({u"config"_s, u"filter.pass.through.required"_s, u"true"_s});
    write(u".git/info/attributes"_s, "*.txt diff=conv filter=pass.through\n");

    // The fixture is armed: plain git runs the hook, the external diff and the filter.
    git({u"checkout"_s, u"-q"_s, u"-b"_s, u"probe"_s, m_first});
    git({u"diff"_s, m_first, m_second});
    QFile markers(marker);
    ASSERT_TRUE(markers.open(QIODevice::ReadOnly));
    const QString armed = QString::fromUtf8(markers.readAll());
    markers.close();
    EXPECT_TRUE(armed.contains(u"post-checkout"));
    EXPECT_TRUE(armed.contains(u"external"));
    EXPECT_TRUE(armed.contains(u"smudge"));
    git({u"checkout"_s, u"-q"_s, u"main"_s});
    ASSERT_TRUE(QFile::remove(marker));

    EXPECT_EQ(runWithin(reader().commits(100)).size(), 2);
    EXPECT_EQ(runWithin(reader().changes(m_second)).size(), 2);
    EXPECT_EQ(runWithin(reader().restore(m_first)), u"quillmar-restore/"_s + m_first.left(7));
    EXPECT_EQ(QFile(work() + u"/a.txt"_s).size(), 4) << "the committed bytes, unfiltered";
    EXPECT_FALSE(QFileInfo::exists(marker)) << QFile(marker).open(QIODevice::ReadOnly);
}

TEST(HistoryReaderFilters, EveryConfiguredContentFilterIsEmptiedOrTheRestoreRefused)
{
    const auto settings = [](const QString& name) {
        QStringList expected;
        for (const QString& setting : {u".smudge="_s, u".clean="_s, u".process="_s, u".required=false"_s})
            expected << u"-c"_s << u"filter."_s + name + setting;
        return expected;
    };
    struct Case {
        QByteArray listing;
        std::optional<QStringList> arguments;
    };
    // "|" stands for the NUL that ends each entry.
    const Case cases[] = {
        {"", QStringList{}},
        {"filter.lfs.smudge\ngit-lfs smudge %f|filter.lfs.process\ngit-lfs filter-process|", settings(u"lfs"_s)},
        {"filter.a.b.clean\nx|filter.c d.smudge\ny|", settings(u"a.b"_s) + settings(u"c d"_s)},
        {"filter.x=y.smudge\nz|", std::nullopt},
        {"filter.smudge\nz|", QStringList{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing.toStdString());
        EXPECT_EQ(SessionHistoryReader::neutralisedFilters(QByteArray(c.listing).replace('|', '\0')), c.arguments);
    }
}

} // namespace
} // namespace quillmar::sessionstore::tests
