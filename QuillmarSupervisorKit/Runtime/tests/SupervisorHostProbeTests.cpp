// The box probe: the meminfo rows and their units, free disk, the capped tree walk, git's
// identity and its fixed environment, the common-folder resolution, and real git runs.

#include "QuillmarSupervisorKit/Runtime/SupervisorHostProbe.h"

#include "QuillmarCore/Process/CommandRunnerError.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace host_probe_tests {

namespace probe = supervisor::SupervisorHostProbe;

// ASSERT_TRUE and ASSERT_EQ return from this helper alone, not from the test that called it, so
// after a failure the test runs on with a missing or short file. They also need a void return
// type, so the helper cannot hand back a value. The QFile destructor closes the file, which
// flushes the bytes before the caller reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(SupervisorHostProbe, AvailableMemoryReadsTheFirstMemAvailableRowWithItsUnit)
{
    struct Case {
        const char* name;
        QString text;
        std::optional<qint64> bytes;
    };
    // Units are powers of 1024 and match whatever their case: 8123456 kB is 8123456 * 1024 =
    // 8318418944 bytes, and 2048 mB is 2048 * 1024 * 1024 = 2147483648. A unit that is not
    // recognised leaves the figure as it stands. In the last row the digits alone fit a qint64 but
    // the product with 1024^3 does not, so the row must read as absent and not wrap round.
    const QList<Case> cases{
        {"kilobytes", QStringLiteral("MemTotal: 1 kB\nMemAvailable:    8123456 kB\n"), 8'318'418'944},
        {"mixed-case megabytes", QStringLiteral("MemAvailable: 2048 mB"), 2'147'483'648},
        {"gigabytes, tab separated", QStringLiteral("MemAvailable:\t3\tGB\r\n"), qint64(3) * 1024 * 1024 * 1024},
        {"no unit is bytes", QStringLiteral("MemAvailable: 512"), 512},
        {"an unknown unit is bytes", QStringLiteral("MemAvailable: 512 pages"), 512},
        {"a leading plus", QStringLiteral("MemAvailable: +7 kB"), 7 * 1024},
        {"the first row wins", QStringLiteral("MemAvailable: 1\nMemAvailable: 2"), 1},
        {"other line breaks", QStringLiteral(u"MemFree: 1 kB\u2028MemAvailable: 4 kB"), 4 * 1024},
        {"not digits", QStringLiteral("MemAvailable: x kB"), std::nullopt},
        {"no number", QStringLiteral("MemAvailable:   \n"), std::nullopt},
        {"no row", QStringLiteral("MemTotal: 16 kB\nMemFree: 8 kB\n"), std::nullopt},
        {"the prefix must start the line", QStringLiteral(" MemAvailable: 5 kB"), std::nullopt},
        {"a figure that would not fit", QStringLiteral("MemAvailable: 9223372036854775 GB"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe::availableMemory(c.text), c.bytes) << c.name;
}

TEST(SupervisorHostProbe, FreeDiskIsAbsentForNothingFreeOrNoVolume)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::optional<qint64> free = probe::freeDiskBytes(folder.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0);
    // The process file system has no free blocks: zero is reported as unknown.
    EXPECT_EQ(probe::freeDiskBytes(QStringLiteral("/proc")), std::nullopt);
    // Both the folder and its parent are missing. The answer is absent and not the figure of the
    // nearest folder that does exist.
    EXPECT_EQ(probe::freeDiskBytes(folder.filePath(QStringLiteral("missing/deeper"))), std::nullopt);
}

TEST(SupervisorHostProbe, HostResourcesReadTheGivenMeminfoAndLeaveUnreadableFiguresAbsent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString meminfo = folder.filePath(QStringLiteral("meminfo"));
    // The figure is given in megabytes so that the expected 2147483648 also proves the unit is
    // applied on this path, through the file, and not just in availableMemory.
    writeFile(meminfo, "MemTotal:       16000000 kB\nMemAvailable:    2048 mB\n");

    const auto measured = probe::hostResources(folder.path(), meminfo);
    EXPECT_EQ(measured.freeMemoryBytes, 2'147'483'648);
    EXPECT_TRUE(measured.freeDiskBytes.has_value());
    ASSERT_TRUE(measured.cpuCount.has_value());
    EXPECT_GE(*measured.cpuCount, 1);

    // Both paths are missing here, and each figure fails by itself: memory and disk turn absent
    // while the processor count, which depends on neither path, is still reported.
    const auto unreadable = probe::hostResources(folder.filePath(QStringLiteral("gone")),
                                                 folder.filePath(QStringLiteral("no-meminfo")));
    EXPECT_EQ(unreadable.freeMemoryBytes, std::nullopt);
    EXPECT_EQ(unreadable.freeDiskBytes, std::nullopt);
    EXPECT_TRUE(unreadable.cpuCount.has_value());

    // This machine's own file reads.
    EXPECT_TRUE(probe::hostResources(folder.path()).freeMemoryBytes.has_value());
}

TEST(SupervisorHostProbe, DirectoryBytesCountRegularVisibleFilesOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir root(folder.path());
    EXPECT_EQ(probe::directoryBytes(folder.filePath(QStringLiteral("missing"))), std::nullopt);
    ASSERT_TRUE(root.mkpath(QStringLiteral("empty")));
    // An existing folder without files gives the same absent answer as a missing one, so a caller
    // cannot read the result as a measured zero.
    EXPECT_EQ(probe::directoryBytes(folder.filePath(QStringLiteral("empty"))), std::nullopt);

    ASSERT_TRUE(root.mkpath(QStringLiteral("tree/src/deep")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("tree/.git/objects")));
    writeFile(folder.filePath(QStringLiteral("tree/a.txt")), "12345");
    writeFile(folder.filePath(QStringLiteral("tree/src/deep/b.txt")), "123");
    writeFile(folder.filePath(QStringLiteral("tree/.hidden")), QByteArray(100, 'h'));
    // The name "pack" is not hidden itself. Its 1000 bytes stay out because the walk does not go
    // down into the hidden .git folder, so testing file names alone would not be enough.
    writeFile(folder.filePath(QStringLiteral("tree/.git/objects/pack")), QByteArray(1000, 'g'));
    writeFile(folder.filePath(QStringLiteral("outside.bin")), QByteArray(10'000, 'o'));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("outside.bin")), folder.filePath(QStringLiteral("tree/link.bin"))));
    // This link points at the folder that holds the tree, so a walk that followed it would come
    // back to the tree through its own parent and would also count outside.bin.
    ASSERT_TRUE(QFile::link(folder.path(), folder.filePath(QStringLiteral("tree/loop"))));
    // The sum is 5 bytes from a.txt plus 3 from src/deep/b.txt. A wrong total tells which rule
    // broke: 100 more means the hidden file, 1000 more the .git content, 10000 more the linked
    // file.
    EXPECT_EQ(probe::directoryBytes(folder.filePath(QStringLiteral("tree"))), 8);
}

TEST(SupervisorHostProbe, DirectoryBytesStopAfterTheFileLimit)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir root(folder.path());
    // This makes 30 * 1000 = 30000 files of one byte, so the byte total equals the number of files
    // counted. The expected 20000 therefore shows the limit directly, whichever folders the walk
    // happens to visit first. Going over the limit gives the partial sum, not an absent value.
    for (int d = 0; d < 30; ++d) {
        const QString sub = QStringLiteral("d%1").arg(d);
        ASSERT_TRUE(root.mkpath(sub));
        for (int f = 0; f < 1000; ++f) {
            QFile file(folder.filePath(sub + QStringLiteral("/f%1").arg(f)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x", 1);
        }
    }
    EXPECT_EQ(probe::directoryBytes(folder.path()), 20'000);
}

TEST(SupervisorHostProbe, GitIdentityTakesTheAuthorVariablesThenTheSupervisorOnes)
{
    using Env = QHash<QString, QString>;
    // The one name and e-mail pair fills both the author and the committer variables, so a single
    // pair in the environment has to yield four entries.
    const QMap<QString, QString> quill{{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Quill")},
                                       {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("q@example.com")},
                                       {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Quill")},
                                       {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("q@example.com")}};
    struct Case {
        const char* name;
        Env environment;
        QMap<QString, QString> identity;
    };
    // Name and e-mail are looked up separately, which is why one may come from each source. What
    // counts is whether the author variable is set, not whether it has text: an empty
    // GIT_AUTHOR_EMAIL is taken as the answer, and then the identity is incomplete. An incomplete
    // identity gives an empty map, not half of the variables.
    const QList<Case> cases{
        {"supervisor variables",
         {{QStringLiteral("QUILLMAR_GIT_USER_NAME"), QStringLiteral("Quill")},
          {QStringLiteral("QUILLMAR_GIT_USER_EMAIL"), QStringLiteral("q@example.com")}},
         quill},
        {"author variables win",
         {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Quill")},
          {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("q@example.com")},
          {QStringLiteral("QUILLMAR_GIT_USER_NAME"), QStringLiteral("Other")},
          {QStringLiteral("QUILLMAR_GIT_USER_EMAIL"), QStringLiteral("o@example.com")}},
         quill},
        {"mixed sources",
         {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Quill")},
          {QStringLiteral("QUILLMAR_GIT_USER_EMAIL"), QStringLiteral("q@example.com")}},
         quill},
        {"a name without any e-mail", {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Quill")}}, {}},
        {"a set but empty author e-mail hides the fallback",
         {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Quill")},
          {QStringLiteral("GIT_AUTHOR_EMAIL"), QString()},
          {QStringLiteral("QUILLMAR_GIT_USER_EMAIL"), QStringLiteral("q@example.com")}},
         {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe::gitIdentityEnvironment(c.environment), c.identity) << c.name;
}

TEST(SupervisorHostProbe, ResolveGitPathMakesTheCommonFolderAbsolute)
{
    struct Case {
        bool succeeded;
        std::optional<QString> output;
        std::optional<QString> path;
    };
    // Output is trimmed, then a relative path is joined to /x/work and cleaned: "../repo/.git"
    // becomes /x/work/../repo/.git and so /x/repo/.git. An absolute path is kept apart from the
    // trimming. Blank output gives no path, since joining it would name the working folder itself,
    // and a failed run gives none even when its output looks like a path.
    const QList<Case> cases{
        {true, QStringLiteral(".git\n"), QStringLiteral("/x/work/.git")},
        {true, QStringLiteral("../repo/.git"), QStringLiteral("/x/repo/.git")},
        {true, QStringLiteral("/srv/repo/.git\n"), QStringLiteral("/srv/repo/.git")},
        {true, QStringLiteral(" \n\t"), std::nullopt},
        {true, std::nullopt, std::nullopt},
        {false, QStringLiteral(".git"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe::resolveGitPath(c.succeeded, c.output, QStringLiteral("/x/work")), c.path)
            << c.output.value_or(QStringLiteral("<none>")).toStdString();
}

// Home and repository are separate folders inside one temporary folder. With HOME pointing there,
// git does not pick up the ~/.gitconfig of whoever runs the tests, whose user.name could otherwise
// hide a fault in the identity variables.
class SupervisorHostProbeGit : public ::testing::Test {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so the tests can rely on both
    // folders being there.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_tool.homeFolder = m_folder.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(m_tool.homeFolder));
        m_repo = m_folder.filePath(QStringLiteral("repo"));
        ASSERT_TRUE(QDir().mkpath(m_repo));
    }

    probe::GitResult run(const QStringList& arguments, const QString& folder)
    {
        // Waits for the coroutine and hands its result back as a plain value. An exception thrown
        // inside the task comes out of this call, which the EXPECT_THROW checks below depend on.
        return runWithin(probe::git(m_tool, arguments, folder), std::chrono::seconds(60));
    }

    QTemporaryDir m_folder;
    probe::GitTool m_tool;
    QString m_repo;
};

TEST_F(SupervisorHostProbeGit, RunsWithTheFixedEnvironmentAndTheIdentity)
{
    m_tool.identity = probe::gitIdentityEnvironment({{QStringLiteral("QUILLMAR_GIT_USER_NAME"), QStringLiteral("Quill Bot")},
                                                     {QStringLiteral("QUILLMAR_GIT_USER_EMAIL"), QStringLiteral("bot@example.com")}});
    // The whole map is compared, so a variable added to the environment fails here as well as one
    // left out. GIT_TERMINAL_PROMPT=0 makes git fail where it would otherwise wait for credentials
    // at a terminal.
    EXPECT_EQ(probe::gitEnvironment(m_tool),
              (QMap<QString, QString>{{QStringLiteral("PATH"), probe::kGitSearchPath.toString()},
                                      {QStringLiteral("HOME"), m_tool.homeFolder},
                                      {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")},
                                      {QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Quill Bot")},
                                      {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("bot@example.com")},
                                      {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Quill Bot")},
                                      {QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("bot@example.com")}}));

    // This has to run before the init below, while the folder is still no repository. Git writes
    // this message to standard error, so the check also shows that the output of a failed run
    // includes that stream.
    const probe::GitResult outside = run({QStringLiteral("rev-parse"), QStringLiteral("--git-common-dir")}, m_repo);
    EXPECT_NE(outside.status, 0);
    EXPECT_TRUE(outside.output.contains(u"not a git repository")) << outside.output.toStdString();

    ASSERT_EQ(run({QStringLiteral("init"), QStringLiteral("-q")}, m_repo).status, 0);
    // Git prints the identity followed by a timestamp and a time zone, hence the comparison by
    // prefix.
    const probe::GitResult committer = run({QStringLiteral("var"), QStringLiteral("GIT_COMMITTER_IDENT")}, m_repo);
    EXPECT_EQ(committer.status, 0);
    EXPECT_TRUE(committer.output.startsWith(u"Quill Bot <bot@example.com>")) << committer.output.toStdString();
    // Run from the top of the work tree, git answers with the relative ".git", so this ties the
    // real output to the joining done by resolveGitPath.
    const probe::GitResult common = run({QStringLiteral("rev-parse"), QStringLiteral("--git-common-dir")}, m_repo);
    EXPECT_EQ(probe::resolveGitPath(common.status == 0, common.output, m_repo), m_repo + QStringLiteral("/.git"));
}

TEST_F(SupervisorHostProbeGit, AGitThatCannotStartThrows)
{
    // The home folder exists but is still empty, so the search finds no git there. The failure has
    // to arrive as an exception and not as a GitResult with a non-zero status, which is kept for a
    // git that did run.
    m_tool.searchPath = m_folder.filePath(QStringLiteral("home"));
    EXPECT_THROW(run({QStringLiteral("--version")}, m_repo), process::CommandRunnerError);
    // The good search path goes back first, so that the second exception can come only from the
    // missing env program.
    m_tool.searchPath = probe::kGitSearchPath.toString();
    m_tool.envProgram = m_folder.filePath(QStringLiteral("no-env"));
    EXPECT_THROW(run({QStringLiteral("--version")}, m_repo), process::CommandRunnerError);
}

} // namespace host_probe_tests
} // namespace quillmar::tests
