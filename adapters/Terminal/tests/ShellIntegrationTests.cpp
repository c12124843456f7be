// The zsh integration: its environment, its stub texts against golden copies, and the stub
// chain run by a real zsh over a temporary home.

#include "adapters/Terminal/ShellIntegration.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::terminal::tests {
namespace {

// Checks the shell detection, the environment entries and the stub texts by direct calls, then
// lets a real zsh read the stubs. The fixture's SetUp writes the stubs, a small marks script and
// two sets of user files into one temporary folder. run() starts zsh with the entries from
// ShellIntegration::environment and returns the log those files append to, so the order of its
// lines is the order of reading. A test that alters a user file has to do so before run(). The log
// lies beside the home, not in it, so homeSnapshot() can show that a run leaves the home
// unchanged.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, so a caller that must tell the two apart has to
    // check for emptiness itself.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncating matters when a test rewrites a user file that SetUp already wrote: none of the
    // earlier text may remain behind the new one.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

TEST(ShellIntegrationTest, IsZshOnTheLastComponent)
{
    // The match is exact and case-sensitive, so "zsh5" and "ZSH" fail. A trailing slash is
    // ignored, and a folder named zsh higher up in "/opt/zsh/bin/sh" doesn't count.
    const struct {
        QString path;
        bool zsh;
    } cases[] = {
        {u"/bin/zsh"_qs, true},   {u"zsh"_qs, true},        {u"/usr/local/bin/zsh/"_qs, true},
        {u"/bin/bash"_qs, false}, {u"/bin/zsh5"_qs, false}, {u"/opt/zsh/bin/sh"_qs, false},
        {u"/bin/ZSH"_qs, false},  {QString(), false},       {u"/"_qs, false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ShellIntegration::isZsh(row.path), row.zsh) << row.path.toStdString();
        EXPECT_EQ(ShellIntegration::appliesToShell(row.path), row.zsh);
    }
}

TEST(ShellIntegrationTest, EnvironmentEntries)
{
    const QString folder = u"/tmp/quillmar-shell"_qs;
    const QMap<QString, QString> two{{u"QUILLMAR_SHELL_INTEGRATION_DIR"_qs, folder},
                                     {u"ZDOTDIR"_qs, u"/tmp/quillmar-shell/zdotdir"_qs}};
    // An unset ZDOTDIR and an empty one must give the same two entries.
    EXPECT_EQ(ShellIntegration::environment(folder, std::nullopt), two);
    EXPECT_EQ(ShellIntegration::environment(folder, QString()), two);
    QMap<QString, QString> three = two;
    // ZDOTDIR itself points at the stubs, so the user's own folder has to travel in a variable of
    // its own.
    three.insert(u"QUILLMAR_ZDOTDIR_ORIG"_qs, u"/home/me/.config/zsh"_qs);
    EXPECT_EQ(ShellIntegration::environment(folder, u"/home/me/.config/zsh"_qs), three);
}

TEST(ShellIntegrationTest, StubTextsMatchTheirGoldenCopies)
{
    const QMap<QString, QString>& stubs = ShellIntegration::stubFiles();
    // QMap returns its keys sorted, so this list is alphabetical and not in the order zsh reads
    // the files.
    EXPECT_EQ(stubs.keys(), (QStringList{u".zlogin"_qs, u".zlogout"_qs, u".zprofile"_qs, u".zshenv"_qs, u".zshrc"_qs}));
    for (auto it = stubs.cbegin(); it != stubs.cend(); ++it) {
        // The golden copies carry no leading dot: ".zshrc" is compared with
        // "zdotdir/zshrc.golden".
        const QByteArray golden = readAll(QStringLiteral(QUILLMAR_TERMINAL_TEST_DATA "/zdotdir/") + it.key().mid(1)
                                          + u".golden"_qs);
        ASSERT_FALSE(golden.isEmpty()) << it.key().toStdString();
        EXPECT_EQ(it.value().toUtf8(), golden) << it.key().toStdString();
        // With the equality above, this also means a golden copy can't end in a line feed; an
        // editor that adds one breaks the test.
        EXPECT_FALSE(it.value().endsWith(u'\n'));
    }
    // These two texts are pinned apart from the golden copies, so replacing a stub and its copy
    // together can't drop them unnoticed.
    EXPECT_TRUE(stubs[u".zshenv"_qs].contains(u"\n    QUILLMAR_ZDOTDIR_ORIG=\"${ZDOTDIR}\"\n"_qs));
    EXPECT_TRUE(stubs[u".zshrc"_qs].startsWith(u"# The user's rc FIRST \u2014"_qs));
}

// A stub folder, a marks script and a home over temporary folders; every start-up file
// appends its name to one log.
class ShellIntegrationZshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        zsh = QStandardPaths::findExecutable(u"zsh"_qs);
        // A missing zsh fails the test instead of skipping it.
        ASSERT_FALSE(zsh.isEmpty()) << "zsh is installed by scripts/install-deps";
        integration = root.filePath(u"integration"_qs);
        home = root.filePath(u"home"_qs);
        second = root.filePath(u"second"_qs);
        log = root.filePath(u"log"_qs);
        const QString stubs = integration + u"/zdotdir"_qs;
        for (const QString& folder : {stubs, home, second})
            ASSERT_TRUE(QDir().mkpath(folder));
        const QMap<QString, QString>& files = ShellIntegration::stubFiles();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            ASSERT_TRUE(writeFile(stubs + u'/' + it.key(), it.value().toUtf8()));
        ASSERT_TRUE(writeFile(integration + u"/quillmar.zsh"_qs, "print -r -- marks >> \"$QM_LOG\"\n"));
        // The home's files log their bare name and the second folder's log "second/" before it, so
        // each line shows which folder a file was read from.
        for (const QString& name : {u".zshenv"_qs, u".zprofile"_qs, u".zshrc"_qs, u".zlogin"_qs, u".zlogout"_qs}) {
            ASSERT_TRUE(writeUserFile(home, name, name));
            ASSERT_TRUE(writeUserFile(second, name, u"second/"_qs + name));
        }
    }

    bool writeUserFile(const QString& folder, const QString& name, const QString& logged, const QByteArray& extra = {})
    {
        // The extra text comes after the print, so the file is logged before anything the extra
        // text changes.
        return writeFile(folder + u'/' + name, "print -r -- '" + logged.toUtf8() + "' >> \"$QM_LOG\"\n" + extra);
    }

    // Runs a login interactive zsh that only records ZDOTDIR, and returns the log's lines. The
    // login shell's exit then reads .zlogout from the folder ZDOTDIR was handed back to.
    QStringList run(const std::optional<QString>& userZdotdir)
    {
        // Starts empty rather than from the system environment, so a ZDOTDIR of whoever runs the
        // tests can't leak into the shell.
        QProcessEnvironment environment;
        environment.insert(u"PATH"_qs, u"/usr/bin:/bin"_qs);
        environment.insert(u"HOME"_qs, home);
        environment.insert(u"TERM"_qs, u"dumb"_qs);
        environment.insert(u"QM_LOG"_qs, log);
        const QMap<QString, QString> entries = ShellIntegration::environment(integration, userZdotdir);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            environment.insert(it.key(), it.value());
        QProcess shell;
        shell.setProcessEnvironment(environment);
        shell.setWorkingDirectory(home);
        // "-il" makes the shell both interactive and login, which .zshrc and .zprofile with
        // .zlogin need. The form ${ZDOTDIR-unset} prints "unset" only for a variable that doesn't
        // exist; an empty one would print nothing.
        shell.start(zsh, {u"-il"_qs, u"-c"_qs, u"print -r -- \"after ${ZDOTDIR-unset}\" >> \"$QM_LOG\"; exit"_qs});
        // Anything that reads standard input gets end of file instead of waiting for the timeout.
        shell.closeWriteChannel();
        if (!shell.waitForFinished(20000)) {
            shell.kill();
            shell.waitForFinished(5000);
            ADD_FAILURE() << "zsh did not finish";
            return {};
        }
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        return QString::fromUtf8(readAll(log)).split(u'\n', Qt::SkipEmptyParts);
    }

    // Every file under the home with its bytes.
    QMap<QString, QByteArray> homeSnapshot() const
    {
        QMap<QString, QByteArray> files;
        // Without the Hidden filter the iterator would pass over the dot files this snapshot is
        // about.
        QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, readAll(path));
        }
        return files;
    }

    QTemporaryDir root;
    QString zsh;
    QString integration;
    QString home;
    QString second;
    QString log;
};

TEST_F(ShellIntegrationZshTest, ReadsTheUserFilesInOrderThenTheMarksAndHandsZdotdirBack)
{
    const auto before = homeSnapshot();
    EXPECT_EQ(run(std::nullopt),
              (QStringList{u".zshenv"_qs, u".zprofile"_qs, u".zshrc"_qs, u"marks"_qs, u".zlogin"_qs, u"after unset"_qs,
                           u".zlogout"_qs}));
    EXPECT_EQ(homeSnapshot(), before);
}

TEST_F(ShellIntegrationZshTest, FollowsAZdotdirSetByTheUserZshenv)
{
    // The home's .zshenv is still read and logged first; the ZDOTDIR it sets then moves the other
    // four files to the second folder.
    ASSERT_TRUE(writeUserFile(home, u".zshenv"_qs, u".zshenv"_qs, "ZDOTDIR='" + second.toUtf8() + "'\n"));
    const auto before = homeSnapshot();
    EXPECT_EQ(run(std::nullopt), (QStringList{u".zshenv"_qs, u"second/.zprofile"_qs, u"second/.zshrc"_qs, u"marks"_qs,
                                              u"second/.zlogin"_qs, u"after "_qs + second, u"second/.zlogout"_qs}));
    EXPECT_EQ(homeSnapshot(), before);
}

TEST_F(ShellIntegrationZshTest, ReadsEveryFileFromTheUsersOwnZdotdir)
{
    // Here ZDOTDIR is known before zsh starts, so even .zshenv comes from the second folder and
    // nothing of the home is logged.
    EXPECT_EQ(run(second), (QStringList{u"second/.zshenv"_qs, u"second/.zprofile"_qs, u"second/.zshrc"_qs, u"marks"_qs,
                                        u"second/.zlogin"_qs, u"after "_qs + second, u"second/.zlogout"_qs}));
}

} // namespace
} // namespace quillmar::terminal::tests
