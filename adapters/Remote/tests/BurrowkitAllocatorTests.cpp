// Workspace leases through a scripted Burrowkit tool, first on the PATH of a loopback host's
// login, with real git there for the trees' common folders.

#include "adapters/Remote/BurrowkitAllocator.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

using namespace quillmar;
using namespace quillmar::remote;

namespace {

using Code = WorkspaceAllocatorErrorCode;

// Several rows match more than one kind, which pins the order of the checks: "unable to access the
// remote, pool is full" is repositoryUnreachable, and "pool EXHAUSTED; the state file is damaged"
// is poolExhausted, not poolNeedsAttention. Text that matches nothing, the empty text included,
// ends as allocatorUnavailable. Upper and lower case are mixed on purpose, since matching must not
// depend on them.
TEST(BurrowkitAllocator, ClassifiesFailureDetailsInListOrder)
{
    const std::pair<const char*, Code> cases[] = {
        {"fatal: unable to access the remote, pool is full", Code::repositoryUnreachable},
        {"Fetch failed: exit 128", Code::repositoryUnreachable},
        {"ssh: Could not resolve host github.com", Code::repositoryUnreachable},
        {"couldn't connect to server", Code::repositoryUnreachable},
        {"Pool is full (0 available)", Code::poolExhausted},
        {"no available workspaces", Code::poolExhausted},
        {"pool EXHAUSTED; the state file is damaged", Code::poolExhausted},
        {"the state file needs repair", Code::poolNeedsAttention},
        {"recovered 2 trees, run verify", Code::poolNeedsAttention},
        {"burrowkit: command not found", Code::allocatorUnavailable},
        {"sh: 1: /opt/bk: No such file or directory", Code::allocatorUnavailable},
        {"something else entirely", Code::allocatorUnavailable},
        {"", Code::allocatorUnavailable},
    };
    for (const auto& [detail, code] : cases) {
        // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which row was
        // wrong.
        SCOPED_TRACE(detail);
        EXPECT_EQ(BurrowkitAllocator::classifyFailure(QString::fromUtf8(detail)), code);
    }

    // The two false rows mark the limits: "holder mismatch" does not speak of a lease, and "lease
    // returned" speaks of one without any conflict.
    for (const auto& [detail, mismatch] : std::initializer_list<std::pair<const char*, bool>>{
             {"lease L7 is held by another holder", true},
             {"LEASE MISMATCH", true},
             {"lease id does not match", true},
             {"the lease is no longer valid", true},
             {"holder mismatch", false},
             {"lease returned", false},
         }) {
        SCOPED_TRACE(detail);
        EXPECT_EQ(BurrowkitAllocator::isLeaseMismatch(QString::fromUtf8(detail)), mismatch);
    }
}

// The answer must be a JSON object on the last line that holds more than white space, with `path`
// and `lease_id` both strings. Unknown keys are ignored, a numeric id such as 7 is not converted,
// and a good object followed by "progress done" counts as no answer.
TEST(BurrowkitAllocator, ReadsOnlyTheLastNonBlankLine)
{
    using Response = BurrowkitAllocator::LeaseResponse;
    const std::pair<const char16_t*, std::optional<Response>> cases[] = {
        {u"fetching origin…\n{\"path\":\"/w/t1\",\"lease_id\":\"L7\",\"extra\":1}\n \t\n", Response{QStringLiteral("/w/t1"), QStringLiteral("L7")}},
        {u"{\"path\":\"/w/t1\",\"lease_id\":\"L7\"}\r\n\r\n", Response{QStringLiteral("/w/t1"), QStringLiteral("L7")}},
        {u"{\"path\":\"/w/t1\",\"lease_id\":\"L7\"}\nprogress done\n", std::nullopt},
        {u"{\"path\":\"/w/t1\"}\n", std::nullopt},
        {u"{\"path\":\"/w/t1\",\"lease_id\":7}\n", std::nullopt},
        {u"[\"/w/t1\",\"L7\"]\n", std::nullopt},
        {u"\n \n", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& [output, response] : cases) {
        SCOPED_TRACE(QString::fromUtf16(output).toStdString());
        EXPECT_EQ(BurrowkitAllocator::parseLeaseResponse(QString::fromUtf16(output)), response);
    }
}

// Runs a program locally for the test's set-up.
int burrowkitLocalRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The limit is in milliseconds, so one set-up command blocks for at most 30 seconds; no event
    // loop has to run for it.
    process.waitForFinished(30000);
    return process.exitCode();
}

// Returns void because the ASSERT macros need that. A failed assertion leaves only this helper,
// and the calling test goes on with the failure recorded.
void writeBurrowkitScript(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    // Closed before anything runs it: this writes out the buffered text, and Linux can refuse to
    // execute a file that is still open for writing.
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Each test gets a fresh fixture: its own temporary folder with the login's home, a `bin` for
// scripted programs, a repository with one worktree, and the files `out`, `err` and `calls`
// through which the test and the scripted tool talk.
class BurrowkitHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QDir(m_folder.path()).mkpath(QStringLiteral("home")));
        ASSERT_TRUE(QDir(m_folder.path()).mkpath(QStringLiteral("bin")));
        tests::LoopbackSshd::Options options;
        // Programs are looked up again for each remote command, so a test can write or replace
        // scripts in `bin` after the server has started.
        options.pathPrefix = m_folder.filePath(QStringLiteral("bin"));
        m_sshd = std::make_unique<tests::LoopbackSshd>(m_folder.filePath(QStringLiteral("home")), options);
        // A machine that cannot run the ssh server skips the test instead of failing it; a skip in
        // SetUp also keeps the test body from running, so the bodies may use `m_sshd` freely.
        if (!m_sshd->started())
            GTEST_SKIP() << m_sshd->problem().toStdString();

        // A repository whose trees are git worktrees sharing its .git folder.
        m_repo = m_folder.filePath(QStringLiteral("it's repo"));
        // The apostrophe and the space in the folder's name make each claim depend on correct
        // quoting in the remote shell.
        ASSERT_EQ(burrowkitLocalRun(QStringLiteral("/usr/bin/git"), {QStringLiteral("init"), QStringLiteral("-q"), m_repo}), 0);
        // The worktree below needs a commit to check out. The identity is passed with -c, so the
        // commit does not depend on the git configuration of whoever runs the tests.
        ASSERT_EQ(burrowkitLocalRun(QStringLiteral("/usr/bin/git"),
                           {QStringLiteral("-C"), m_repo, QStringLiteral("-c"), QStringLiteral("user.name=T"),
                            QStringLiteral("-c"), QStringLiteral("user.email=t@x"), QStringLiteral("commit"),
                            QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"), QStringLiteral("base")}),
                  0);
        m_tree = m_folder.filePath(QStringLiteral("trees/t1"));
        ASSERT_EQ(burrowkitLocalRun(QStringLiteral("/usr/bin/git"), {QStringLiteral("-C"), m_repo, QStringLiteral("worktree"),
                                                            QStringLiteral("add"), QStringLiteral("-q"),
                                                            QStringLiteral("--detach"), m_tree}),
                  0);
    }

    // The tool prints `out` and `err` and exits with `code`, after noting its folder and
    // arguments, one a line, in "calls".
    void scriptTool(const QByteArray& out, const QByteArray& err, int code)
    {
        // The texts go through files that the script prints with cat, so quotes, newlines and
        // non-ASCII bytes need no escaping inside the script.
        for (const auto& [name, text] : {std::pair{"out", out}, std::pair{"err", err}}) {
            QFile file(m_folder.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        }
        const QByteArray folder = m_folder.path().toUtf8();
        // A new script replaces the old one, but `calls` is appended to, so the records of
        // successive runs pile up until a test removes the file.
        writeBurrowkitScript(m_folder.filePath(QStringLiteral("bin/burrowkit")),
                        "#!/bin/sh\n"
                        "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + folder + "/calls'\n"
                        "cat '" + folder + "/out'\ncat '" + folder + "/err' >&2\nexit " + QByteArray::number(code) + "\n");
    }

    [[nodiscard]] QStringList calls() const
    {
        QFile file(m_folder.filePath(QStringLiteral("calls")));
        // No file means that the tool has not run, which a test can check as an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    [[nodiscard]] BurrowkitAllocator allocator() const
    {
        return BurrowkitAllocator(RemoteHost{QStringLiteral("127.0.0.1"), m_sshd->port(), m_sshd->user(),
                                             m_sshd->identityFile()},
                                  QStringLiteral("burrowkit"), process::CommandRunner::live(), m_sshd->ssh(), 30);
    }

    // Drives the coroutine to its end, for at most 60 seconds; an exception thrown inside the task
    // comes out here, which `failure` relies on.
    template <typename T>
    static T settle(QCoro::Task<T>&& task)
    {
        return tests::runTask(task, std::chrono::seconds(60));
    }

    // The allocator error a claim or release fails with; none when it did not fail so.
    template <typename T>
    static std::optional<WorkspaceAllocatorError> failure(QCoro::Task<T>&& task)
    {
        try {
            // The result of a success is dropped. An exception of an unrelated type is not caught
            // and fails the test.
            settle(std::move(task));
        } catch (const WorkspaceAllocatorError& error) {
            return error;
        }
        return std::nullopt;
    }

    QByteArray leaseJson(const QString& path) const
    {
        // The compact form keeps the object on one line, as the parser looks at a single line
        // only.
        return QJsonDocument(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("lease_id"), QStringLiteral("L7")}})
            .toJson(QJsonDocument::Compact);
    }

    // Declared before `m_sshd` so that it is destroyed after it: the server is gone before the
    // folder holding its home is deleted.
    QTemporaryDir m_folder{QStringLiteral("/tmp/qmrbk-XXXXXX")};
    std::unique_ptr<tests::LoopbackSshd> m_sshd;
    QString m_repo;
    QString m_tree;
};

TEST_F(BurrowkitHost, ClaimReadsTheAnswerAmidProgressAndFindsTheSharedGitFolder)
{
    // The object stands between a progress line and a blank line, with chatter on standard error;
    // with exit code 0 none of this may disturb the claim.
    scriptTool("cloning into the pool…\n" + leaseJson(m_tree) + "\n\n", "warming up\n", 0);
    // Quotes, spaces and a variable name must reach the tool unchanged; a remote shell that
    // expanded $HOME would show up in `calls`.
    const QString holder = QStringLiteral("case 'one' $HOME");
    const BurrowkitAllocator pool = allocator();
    const WorkspaceClaim claim = settle(pool.claim(m_repo, holder));
    EXPECT_EQ(claim, (WorkspaceClaim{m_tree, QStringLiteral("L7"), holder, m_repo + QStringLiteral("/.git")}));
    // The first entry is the working folder, so this also proves that the tool ran inside the
    // repository.
    EXPECT_EQ(calls(), (QStringList{m_repo, QStringLiteral("get"), QStringLiteral("--lease"), QStringLiteral("--lease-holder"),
                                    holder, QStringLiteral("--json")}));

    // The return names the lease and holder it expects, from the login's home.
    QFile::remove(m_folder.filePath(QStringLiteral("calls")));
    // With the old record removed above, `calls` now holds the release alone.
    scriptTool("", "", 0);
    settle(pool.release(claim));
    const QStringList returned = calls();
    // Stops here on an empty list, because `first()` below needs an element.
    ASSERT_FALSE(returned.isEmpty());
    EXPECT_NE(returned.first(), m_repo);
    EXPECT_EQ(returned.mid(1), (QStringList{QStringLiteral("return"), QStringLiteral("--force"), QStringLiteral("--if-lease-id"),
                                            QStringLiteral("L7"), QStringLiteral("--if-lease-holder"), holder, m_tree}));
}

// The scripted git comes before the real one on the host's PATH and rejects the option with exit
// code 129. The claim must still succeed, only without a common folder. Set-up is unaffected, as
// it calls /usr/bin/git by its full path.
TEST_F(BurrowkitHost, AGitTooOldForAbsolutePathsStillLeases)
{
    // This host's git knows no --path-format.
    writeBurrowkitScript(m_folder.filePath(QStringLiteral("bin/git")),
                    "#!/bin/sh\necho \"error: unknown option \\`path-format=absolute'\" >&2\nexit 129\n");
    scriptTool(leaseJson(m_tree) + "\n", "", 0);
    EXPECT_EQ(settle(allocator().claim(m_repo, QStringLiteral("h"))),
              (WorkspaceClaim{m_tree, QStringLiteral("L7"), QStringLiteral("h"), std::nullopt}));
}

TEST_F(BurrowkitHost, FailuresCarryTheRunsDetail)
{
    // One allocator serves all the runs below; only the script behind it changes.
    const BurrowkitAllocator pool = allocator();
    scriptTool("", "fatal: unable to access the remote, pool is full\n", 3);
    EXPECT_EQ(failure(pool.claim(m_repo, QStringLiteral("h"))),
              WorkspaceAllocatorError::repositoryUnreachable(QStringLiteral("fatal: unable to access the remote, pool is full")));
    // Standard output stands in for an empty standard error.
    scriptTool("  Pool is full (0 available)\n", "", 1);
    // The detail is trimmed at both ends, so the leading spaces and the newline are gone before it
    // is compared.
    EXPECT_EQ(failure(pool.claim(m_repo, QStringLiteral("h"))),
              WorkspaceAllocatorError::poolExhausted(QStringLiteral("Pool is full (0 available)")));

    // Exit zero with nothing readable, or a path that is not absolute: unreadable, never used.
    for (const QByteArray& out : {QByteArray("{\"path\":\"/w/t1\"}\n"), QByteArray("not json\n"), QByteArray(),
                                  QByteArray("{\"path\":\"\",\"lease_id\":\"L7\"}"),
                                  QByteArray("{\"path\":\"w/t1\",\"lease_id\":\"L7\"}")}) {
        SCOPED_TRACE(out.toStdString());
        scriptTool(out, "", 0);
        const auto refused = failure(pool.claim(m_repo, QStringLiteral("h")));
        // Must hold before `refused` is dereferenced; an accepted answer would leave it empty.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code(), Code::unreadableResponse);
        // The error carries the raw output, trimmed: "not json\n" becomes "not json", and no
        // output gives an empty text.
        EXPECT_EQ(refused->text(), QString::fromUtf8(out).trimmed());
    }

    const WorkspaceClaim claim{m_tree, QStringLiteral("L7"), QStringLiteral("h"), std::nullopt};
    scriptTool("", "lease L9 is held by another holder\n", 1);
    // The error names the lease of the claim being returned, L7, not the L9 that the tool's
    // message mentions.
    EXPECT_EQ(failure(pool.release(claim)), WorkspaceAllocatorError::claimSuperseded(QStringLiteral("L7")));
    scriptTool("", "holder mismatch\n", 1);
    // This text is not a lease mismatch, so it goes through the general classification and ends in
    // its fallback.
    EXPECT_EQ(failure(pool.release(claim)), WorkspaceAllocatorError::allocatorUnavailable(QStringLiteral("holder mismatch")));

    // A refused host runs nothing.
    QFile::remove(m_folder.filePath(QStringLiteral("calls")));
    // The login name starts with a dash, so ssh could read it as an option; the host must be
    // refused before any command is started.
    BurrowkitAllocator refusedHost(RemoteHost{QStringLiteral("127.0.0.1"), m_sshd->port(), QStringLiteral("-oProxyCommand=x"),
                                              m_sshd->identityFile()},
                                   QStringLiteral("burrowkit"), process::CommandRunner::live(), m_sshd->ssh(), 30);
    // The refusal is a VPSProviderError rather than an allocator error, so `failure` would not
    // catch it and the task is settled directly.
    EXPECT_THROW(settle(refusedHost.claim(m_repo, QStringLiteral("h"))), VPSProviderError);
    EXPECT_EQ(calls(), QStringList());
}

} // namespace
