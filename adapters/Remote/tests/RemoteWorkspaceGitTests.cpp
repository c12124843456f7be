// The work tree lines and their readers, and the lines run for real by bash and git on a
// loopback host against a bare origin.

#include "adapters/Remote/RemoteCommand.h"
#include "adapters/Remote/RemoteWorkspaceGit.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace quillmar;
using namespace quillmar::remote;
namespace RWG = quillmar::remote::RemoteWorkspaceGit;

namespace {

// Single quotes can't hold a single quote, so a quoted piece closes, adds an escaped quote and
// opens again: /srv/it's becomes '/srv/it'\''s'. The expected texts below double that backslash
// only for C++.
const QString kQuotedTree = QStringLiteral("/srv/it's");

// Compares the built lines character by character and runs nothing, so even a changed space fails
// here. What the lines do in a shell is checked by the host tests further down.
TEST(RemoteWorkspaceGit, LinesQuoteEveryVariablePiece)
{
    EXPECT_EQ(RWG::originCommand(kQuotedTree), QStringLiteral("git -C '/srv/it'\\''s' config --get remote.origin.url"));

    // With no ignored names the '.git' pattern is still there, otherwise the repository's own
    // folder would count as a file. The unquoted /.git joins the quoted folder into one shell
    // word, and -e also accepts a .git that is a plain file, as in a linked work tree.
    EXPECT_EQ(RWG::workTreeFactsCommand(kQuotedTree, {}),
              QStringLiteral("if [ -e '/srv/it'\\''s'/.git ]; then echo repo=yes; else echo repo=no; fi; "
                             "if [ -n \"$(ls -A '/srv/it'\\''s' 2>/dev/null | grep -vxF -e '.git')\" ]; "
                             "then echo files=yes; else echo files=no; fi"));
    // Each ignored name gets its own quoted -e. Through -F and -x a name is literal and must fill
    // the line, so 'node_modules' does not hide a folder called node_modules2.
    EXPECT_EQ(RWG::workTreeFactsCommand(QStringLiteral("/w"), {QStringLiteral("node_modules"), QStringLiteral("a b'c")}),
              QStringLiteral("if [ -e '/w'/.git ]; then echo repo=yes; else echo repo=no; fi; "
                             "if [ -n \"$(ls -A '/w' 2>/dev/null | grep -vxF -e '.git' -e 'node_modules' -e 'a b'\\''c')\" ]; "
                             "then echo files=yes; else echo files=no; fi"));

    // "diff --cached --quiet" exits 0 when nothing is staged, so the commit is skipped and the
    // "if" still succeeds, letting the push run. A failed add or commit stops the chain before the
    // push. The identity travels in -c options, so the host needs no git configuration, and the
    // message's newline and $HOME stay literal inside single quotes.
    EXPECT_EQ(RWG::freezeCommand(kQuotedTree, QStringLiteral("quillmar/it's"), QStringLiteral("say \"hi\" $HOME\nnext"),
                                 QStringLiteral("O'Brien"), QStringLiteral("o@x")),
              QStringLiteral("git -C '/srv/it'\\''s' add -A && if ! git -C '/srv/it'\\''s' diff --cached --quiet; then "
                             "git -C '/srv/it'\\''s' -c user.name='O'\\''Brien' -c user.email='o@x' "
                             "commit -m 'say \"hi\" $HOME\nnext'; fi && "
                             "git -C '/srv/it'\\''s' push --force-with-lease origin 'HEAD:refs/heads/quillmar/it'\\''s'"));

    // The empty source before the colon asks to delete a branch, which needs no commit in the
    // throwaway repository, and --dry-run keeps the remote unchanged. GIT_TERMINAL_PROMPT=0 makes
    // git fail instead of asking for credentials. When mktemp gives no folder, neither answer is
    // printed.
    EXPECT_EQ(RWG::publishProbeCommand(QStringLiteral("git@host:o/it's.git")),
              QStringLiteral("d=$(mktemp -d 2>/dev/null || true); if [ -n \"$d\" ]; then trap 'rm -rf \"$d\"' EXIT HUP "
                             "INT TERM; git init -q \"$d\" 2>/dev/null; if GIT_TERMINAL_PROMPT=0 git -C \"$d\" push "
                             "--dry-run --quiet 'git@host:o/it'\\''s.git' ':refs/heads/quillmar-publish-probe-do-not-create' "
                             ">/dev/null 2>&1; then echo publish=yes; else echo publish=no; fi; fi"));
}

TEST(RemoteWorkspaceGit, ReadersMatchWholeTrimmedLinesOnly)
{
    struct FactsCase {
        const char16_t* output;
        RWG::WorkTreeFacts facts;
    };
    // Lines may end in CR, LF, CRLF or U+2029, and the space around them, a no-break space
    // included, is dropped. Two markers on one line, or a marker with punctuation after it, match
    // nothing and leave both facts false.
    const FactsCase facts[] = {
        {u"repo=yes\r\nfiles=no\r\n", {true, false}},
        {u"repo=yes\rfiles=yes\r", {true, true}},
        {u"  repo=yes \t\n\tfiles=yes\u00a0\n", {true, true}},
        {u"\u2028repo=yes\u2029files=yes\u0085", {true, true}},
        {u"repo=yes files=yes\n", {false, false}},
        {u"repo=yes!\nfiles=yes.\n", {false, false}},
        {u"repo=no\nfiles=no\n", {false, false}},
        {u"", {false, false}},
    };
    for (const FactsCase& c : facts) {
        SCOPED_TRACE(QString::fromUtf16(c.output).toStdString());
        EXPECT_EQ(RWG::readWorkTreeFacts(QString::fromUtf16(c.output)), c.facts);
    }

    struct ProbeCase {
        const char16_t* output;
        // Three outcomes: yes, no, and empty when the output holds no answer line.
        std::optional<bool> publish;
    };
    // A yes counts even after an earlier no. "publish=yes please" is not a whole matching line, so
    // it gives no answer rather than a no.
    const ProbeCase probes[] = {
        {u"publish=no\npublish=yes\n", true},
        {u"publish=no\r\n", false},
        {u" publish=yes \r", true},
        {u"publish=yes please\n", std::nullopt},
        {u"", std::nullopt},
        {u"\n\n", std::nullopt},
    };
    for (const ProbeCase& c : probes) {
        SCOPED_TRACE(QString::fromUtf16(c.output).toStdString());
        EXPECT_EQ(RWG::readPublishProbe(QString::fromUtf16(c.output)), c.publish);
    }
}

// Runs git locally for the test's own set-up and checks.
QString workTreeGit(const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess git;
    // Errors and warnings join the output, so comparing with an empty string also shows that git
    // had nothing to complain about.
    git.setProcessChannelMode(QProcess::MergedChannels);
    git.start(QStringLiteral("/usr/bin/git"), arguments);
    git.waitForFinished(30000);
    if (exitCode)
        *exitCode = git.exitCode();
    return QString::fromUtf8(git.readAll()).trimmed();
}

class RemoteWorkspaceGitHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The server is given this folder, so it is made first.
        ASSERT_TRUE(QDir(m_folder.path()).mkpath(QStringLiteral("home")));
        m_sshd = std::make_unique<tests::LoopbackSshd>(m_folder.filePath(QStringLiteral("home")));
        // A skip in SetUp also keeps the test body from running, so the tests never use a server
        // that did not start.
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();
    }

    process::CommandResult onHost(const QString& line)
    {
        // The whole line is handed over as one string, so the quoting under test is read by the
        // shell on the host.
        return tests::runWithin(runRemote(RemoteHost{QStringLiteral("127.0.0.1"), m_sshd->port(), m_sshd->user(),
                                                   m_sshd->identityFile()},
                                        m_sshd->ssh(), process::CommandRunner::live(), SshOptionSet::brief, {}, {line}, 30),
                              std::chrono::seconds(60));
    }

    // Declared before the server, so it is destroyed after it: members go in reverse order, and
    // the folder outlives the server using it.
    QTemporaryDir m_folder{QStringLiteral("/tmp/qmrgit-XXXXXX")};
    std::unique_ptr<tests::LoopbackSshd> m_sshd;
};

TEST_F(RemoteWorkspaceGitHost, FactsAndFreezeRunForReal)
{
    const QString origin = m_folder.filePath(QStringLiteral("origin.git"));
    // A quote, a variable and a newline in one folder name: any piece left unquoted would change
    // the path or split the line.
    const QString tree = m_folder.filePath(QStringLiteral("it's $HOME\ntree"));
    const QString ignored = QStringLiteral("node_modules");
    ASSERT_EQ(workTreeGit({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), origin}), QString());
    int code = 0;
    // Cloning an empty repository can print a warning, so the exit code is checked here and not
    // the output.
    workTreeGit({QStringLiteral("clone"), QStringLiteral("-q"), origin, tree}, &code);
    ASSERT_EQ(code, 0);

    const auto facts = [this, &ignored](const QString& folder) {
        const process::CommandResult answer = onHost(RWG::workTreeFactsCommand(folder, {ignored}));
        // Both "if" parts end in an echo, so the line exits 0 even for a folder that does not
        // exist.
        EXPECT_EQ(answer.exitCode, 0) << answer.stderr.toStdString();
        return RWG::readWorkTreeFacts(answer.stdout);
    };
    EXPECT_EQ(facts(tree), (RWG::WorkTreeFacts{true, false}));
    ASSERT_TRUE(QDir(tree).mkpath(ignored));
    EXPECT_EQ(facts(tree), (RWG::WorkTreeFacts{true, false}));
    EXPECT_EQ(facts(m_folder.filePath(QStringLiteral("missing"))), (RWG::WorkTreeFacts{false, false}));

    QFile notes(tree + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("first\n");
    notes.close();
    EXPECT_EQ(facts(tree), (RWG::WorkTreeFacts{true, true}));

    const process::CommandResult url = onHost(RWG::originCommand(tree));
    EXPECT_EQ(url.stdout.trimmed(), origin);

    // A commit lands on the branch with its message and author exactly.
    const QString branch = QStringLiteral("quillmar/case-1");
    const QString message = QStringLiteral("it's \"done\" $HOME `id`\nsecond line");
    const process::CommandResult frozen =
        onHost(RWG::freezeCommand(tree, branch, message, QStringLiteral("Q 'A' Bot"), QStringLiteral("q@example.org")));
    ASSERT_EQ(frozen.exitCode, 0) << frozen.stderr.toStdString();
    // Reads the bare origin rather than the work tree, so the checks see what was pushed and not
    // merely what was committed.
    const QStringList head{QStringLiteral("--git-dir"), origin, QStringLiteral("log"), QStringLiteral("-1"),
                           QStringLiteral("refs/heads/") + branch};
    EXPECT_EQ(workTreeGit(head + QStringList{QStringLiteral("--format=%B")}), message);
    EXPECT_EQ(workTreeGit(head + QStringList{QStringLiteral("--format=%an <%ae>")}), QStringLiteral("Q 'A' Bot <q@example.org>"));
    const QString landed = workTreeGit({QStringLiteral("--git-dir"), origin, QStringLiteral("rev-parse"), QStringLiteral("refs/heads/") + branch});

    // A clean tree makes no empty commit and still succeeds.
    ASSERT_EQ(onHost(RWG::freezeCommand(tree, branch, QStringLiteral("again"), QStringLiteral("Q"), QStringLiteral("q@x"))).exitCode, 0);
    EXPECT_EQ(workTreeGit({QStringLiteral("--git-dir"), origin, QStringLiteral("rev-parse"), QStringLiteral("refs/heads/") + branch}), landed);

    // Someone else moves the branch: the lease refuses to overwrite it.
    const QString other = m_folder.filePath(QStringLiteral("other"));
    workTreeGit({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--branch"), branch, origin, other}, &code);
    ASSERT_EQ(code, 0);
    // An empty commit is enough to move the branch to a new hash.
    workTreeGit({QStringLiteral("-C"), other, QStringLiteral("-c"), QStringLiteral("user.name=O"), QStringLiteral("-c"),
              QStringLiteral("user.email=o@x"), QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
              QStringLiteral("-m"), QStringLiteral("moved")}, &code);
    ASSERT_EQ(code, 0);
    workTreeGit({QStringLiteral("-C"), other, QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), branch}, &code);
    ASSERT_EQ(code, 0);
    const QString moved = workTreeGit({QStringLiteral("--git-dir"), origin, QStringLiteral("rev-parse"), QStringLiteral("refs/heads/") + branch});
    // Without a real move the refusal below would prove nothing.
    ASSERT_NE(moved, landed);

    ASSERT_TRUE(notes.open(QIODevice::Append));
    notes.write("second\n");
    notes.close();
    // The lease compares origin's branch with the work tree's own record of it, which still holds
    // the hash in `landed` because the move came from another clone. They differ, so the push,
    // last in the chain, fails and gives the line its exit code.
    const process::CommandResult refused =
        onHost(RWG::freezeCommand(tree, branch, QStringLiteral("mine"), QStringLiteral("Q"), QStringLiteral("q@x")));
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(workTreeGit({QStringLiteral("--git-dir"), origin, QStringLiteral("rev-parse"), QStringLiteral("refs/heads/") + branch}), moved);
}

TEST_F(RemoteWorkspaceGitHost, PublishProbeAsksTheRemoteWithoutPushing)
{
    const QString origin = m_folder.filePath(QStringLiteral("it's origin.git"));
    ASSERT_EQ(workTreeGit({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), origin}), QString());
    EXPECT_EQ(RWG::readPublishProbe(onHost(RWG::publishProbeCommand(origin)).stdout), true);
    // No refs at all: the accepted dry run left nothing behind.
    EXPECT_EQ(workTreeGit({QStringLiteral("--git-dir"), origin, QStringLiteral("for-each-ref")}), QString());
    // A repository that isn't there makes the push fail, which must read as a definite no and not
    // as a missing answer.
    EXPECT_EQ(RWG::readPublishProbe(onHost(RWG::publishProbeCommand(m_folder.filePath(QStringLiteral("none.git")))).stdout),
              false);
}

} // namespace
