// The cloud job runner against the https fake of the sandbox bridge, with a case workspace in
// a temporary folder: inputs sent, the command's outcome, outputs saved, the input cap, the
// names it refuses and the sandbox deleted on every path after its creation.

#include "adapters/Cloud/CloudJobRunner.h"

#include "CloudBridgeTesting.h"
#include "CloudflareBridgeFake.h"
#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::cloud;
using namespace quillmar::cloud::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

namespace {

// Shared by both ends: the fake is built with these bytes and run() hands the client the same ones
// as text.
const QByteArray kJobBridgeKey = "job-bridge-key-90ce";
constexpr qsizetype kJobMiB = 1024 * 1024;

// Builds the event stream a command replies with. The text of both outputs travels as base64, so
// "done\n" is sent as ZG9uZQo=. Their two events are present even when empty; the exit event is
// left out for nullopt, which stands for a stream that ends without a result and differs from exit
// code 0.
QByteArray jobStream(const QByteArray& out, const QByteArray& err, std::optional<int> code)
{
    QList<std::pair<QByteArray, QByteArray>> events{{"stdout", out.toBase64()}, {"stderr", err.toBase64()}};
    if (code)
        events.append({"exit", CloudflareBridgeFake::exitData(*code)});
    return CloudflareBridgeFake::stream(events);
}

// gtest builds a new fixture for each test, so the folder, the fake and its sandbox numbers start
// afresh: the first run in a test gets sb-1, the second sb-2.
class CloudJobRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const BridgeTrust* trust = bridgeTrust();
        // Skipping in SetUp also keeps the test body from running, which matters because m_bridge
        // is still null at this point.
        if (!trust)
            GTEST_SKIP() << "openssl could not make the test certificates";
        m_bridge = std::make_unique<CloudflareBridgeFake>(trust->certificates.localhost,
                                                          trust->certificates.localhostKey, kJobBridgeKey);
        // The workspace is a sub-folder of the temporary one, which leaves room beside it for
        // files that lie outside the workspace but are still cleaned up.
        m_workspace.root = m_folder.path() + u"/case"_s;
        ASSERT_TRUE(QDir().mkpath(m_workspace.inboxFolder()));
        ASSERT_TRUE(QDir().mkpath(m_workspace.outboxFolder()));
    }

    // Input names are relative to the inbox and output names to the outbox, whereas stage() and
    // local() take paths from the workspace root. Each call makes a new client and runner against
    // the same fake, so requests and deletions add up over several runs.
    [[nodiscard]] JobRunResult run(const QStringList& inputs, const QStringList& argv, const QStringList& outputs)
    {
        const CloudJobRunner runner(CloudflareSandboxClient({m_bridge->url(), QString::fromUtf8(kJobBridgeKey)}),
                                    m_workspace);
        return tests::runWithin(runner.run(inputs, argv, outputs), 60s);
    }
    // A failed assertion here only leaves this method; the test carries on, with the failure
    // recorded.
    void stage(const QString& relative, const QByteArray& bytes) const
    {
        const QString path = m_workspace.root + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The placeholder text keeps a missing file apart from an empty one, which would read as no
    // bytes.
    [[nodiscard]] QByteArray local(const QString& relative) const
    {
        QFile file(m_workspace.root + u'/' + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // Every sandbox made was deleted, or none was made.
    [[nodiscard]] bool allDeleted() const
    {
        // Waits for the list to empty instead of looking once, so a deletion that reaches the fake
        // after run() has returned still counts.
        return waitUntil([this] { return m_bridge->liveSandboxes().isEmpty(); });
    }

    // Declared first and so destroyed last: the fake is gone before the folder is removed.
    QTemporaryDir m_folder;
    workspaces::SessionWorkspace m_workspace;
    std::unique_ptr<CloudflareBridgeFake> m_bridge;
};

TEST_F(CloudJobRunnerTest, SendsTheInputsRunsTheCommandAndSavesTheOutputs)
{
    stage(u"inbox/notes.md"_s, "# notes\n");
    stage(u"inbox/data/rows.csv"_s, "a,b\n");
    // Longer than its replacement on purpose, 31 bytes against 19: writing over the old file
    // without cutting it off would leave its tail behind.
    stage(u"outbox/summary.txt"_s, "an older summary that is longer");
    QStringList ran;
    // Both outputs are made from what was uploaded, so the right local content proves the whole
    // way there and back.
    m_bridge->setCommand([&ran](CloudflareBridgeFake::Files& files, const QStringList& argv) {
        ran = argv;
        files.insert(u"outbox/summary.txt"_s, "summary of " + files.value(u"inbox/notes.md"_s));
        files.insert(u"outbox/rows.csv"_s, files.value(u"inbox/data/rows.csv"_s));
        return jobStream("done\n", {}, 0);
    });

    const JobRunResult result = run({u"notes.md"_s, u"data/rows.csv"_s}, {u"digest"_s, u"--all"_s},
                                    {u"summary.txt"_s, u"rows.csv"_s});
    EXPECT_EQ(result, (JobRunResult{{u"outbox/summary.txt"_s, u"outbox/rows.csv"_s}, u"done\n"_s, std::nullopt}));
    EXPECT_EQ(ran, (QStringList{u"digest"_s, u"--all"_s}));
    EXPECT_EQ(local(u"outbox/summary.txt"_s), QByteArray("summary of # notes\n"));
    EXPECT_EQ(local(u"outbox/rows.csv"_s), QByteArray("a,b\n"));
    EXPECT_TRUE(allDeleted());
    EXPECT_EQ(m_bridge->deletedSandboxes(), QStringList{u"sb-1"_s});
}

// The cap covers the sum of the inputs: 10 + 15 MiB is exactly 25 and passes, and a single byte
// more is refused.
TEST_F(CloudJobRunnerTest, InputsUpToTwentyFiveMebibytesInAllAreSent)
{
    stage(u"inbox/ten.bin"_s, QByteArray(10 * kJobMiB, 'a'));
    stage(u"inbox/fifteen.bin"_s, QByteArray(15 * kJobMiB, 'b'));
    stage(u"inbox/fifteen-and-one.bin"_s, QByteArray(15 * kJobMiB + 1, 'c'));
    qsizetype received = 0;
    m_bridge->setCommand([&received](CloudflareBridgeFake::Files& files, const QStringList&) {
        for (const QByteArray& bytes : std::as_const(files))
            received += bytes.size();
        return jobStream({}, {}, 0);
    });
    EXPECT_EQ(run({u"ten.bin"_s, u"fifteen.bin"_s}, {u"wc"_s}, {}), (JobRunResult{{}, {}, std::nullopt}));
    EXPECT_EQ(received, 25 * kJobMiB);

    // The total is checked as the inputs are sent, not beforehand: ten.bin still fits and goes
    // out, then the second file would pass the cap. By then sb-2 exists, so this refusal has to
    // delete it as well.
    const JobRunResult over = run({u"ten.bin"_s, u"fifteen-and-one.bin"_s}, {u"wc"_s}, {});
    EXPECT_EQ(over.error, u"This job's inputs are too large to send to the cloud runtime."_s);
    QStringList sent;
    for (const BridgeRequest& request : m_bridge->requests())
        sent.append(request.line());
    EXPECT_TRUE(sent.contains(u"PUT /v1/sandbox/sb-2/file/workspace/inbox/ten.bin"_s));
    EXPECT_FALSE(sent.contains(u"PUT /v1/sandbox/sb-2/file/workspace/inbox/fifteen-and-one.bin"_s));
    EXPECT_FALSE(sent.contains(u"POST /v1/sandbox/sb-2/exec"_s));
    EXPECT_TRUE(allDeleted());
}

TEST_F(CloudJobRunnerTest, AFailedRunGivesItsSentenceAndNoOutputs)
{
    struct Case {
        QByteArray stream;
        QString sentence;
    };
    // Three ways to fail: a non-zero exit code, whose sentence takes the error output without its
    // line break; no exit event at all; and an error event, which wins even though an exit code of
    // 0 follows it.
    const QList<Case> cases{
        {jobStream("partial\n", "boom\n", 2), u"The remote run failed (exit 2): boom"_s},
        {jobStream("partial\n", {}, std::nullopt), u"The remote run ended without reporting a result."_s},
        {CloudflareBridgeFake::stream({{"error", R"({"error":"out of memory","code":"oom"})"}, {"exit", "{\"exit_code\":0}"}}),
         u"out of memory"_s},
    };
    // Removed beforehand so that the check after the loop can tell whether a failed run makes the
    // outbox again.
    ASSERT_TRUE(QDir(m_workspace.outboxFolder()).removeRecursively());
    for (const Case& entry : cases) {
        m_bridge->setCommand([&entry](CloudflareBridgeFake::Files&, const QStringList&) { return entry.stream; });
        const JobRunResult result = run({}, {u"job"_s}, {u"out.txt"_s});
        EXPECT_EQ(result.produced, QStringList());
        EXPECT_EQ(result.error, entry.sentence);
        // Text printed before the failure is kept in the result. The third stream has no stdout
        // event, so its output is empty.
        EXPECT_EQ(result.output, entry.stream.contains("stdout") ? u"partial\n"_s : QString());
    }
    EXPECT_FALSE(QFileInfo::exists(m_workspace.outboxFolder()));
    EXPECT_TRUE(allDeleted());
    EXPECT_EQ(m_bridge->deletedSandboxes().size(), 3);
}

TEST_F(CloudJobRunnerTest, WithoutDeclaredOutputsTheOutboxIsStillMade)
{
    ASSERT_TRUE(QDir(m_workspace.outboxFolder()).removeRecursively());
    m_bridge->setCommand([](CloudflareBridgeFake::Files&, const QStringList&) { return jobStream("ok\n", {}, 0); });
    EXPECT_EQ(run({}, {u"true"_s}, {}), (JobRunResult{{}, u"ok\n"_s, std::nullopt}));
    EXPECT_TRUE(QFileInfo(m_workspace.outboxFolder()).isDir());
    EXPECT_TRUE(allDeleted());
}

// Outputs are fetched in the order asked for, and the first failure ends the run while keeping
// what was already saved: a stays in the result, b gives the sentence, and c is not requested.
TEST_F(CloudJobRunnerTest, AnOutputThatDoesNotComeBackEndsTheFetching)
{
    m_bridge->setCommand([](CloudflareBridgeFake::Files& files, const QStringList&) {
        files.insert(u"outbox/a"_s, "A");
        // The file exists in the sandbox but holds no bytes, and an empty output counts as one
        // that did not come back.
        files.insert(u"outbox/b"_s, {});
        files.insert(u"outbox/c"_s, "C");
        return jobStream("out\n", {}, 0);
    });
    const JobRunResult result = run({}, {u"job"_s}, {u"a"_s, u"b"_s, u"c"_s});
    EXPECT_EQ(result, (JobRunResult{{u"outbox/a"_s}, u"out\n"_s, u"The cloud run finished but b never came back."_s}));
    EXPECT_FALSE(m_bridge->lines().contains(u"GET /v1/sandbox/sb-1/file/workspace/outbox/c"_s));
    EXPECT_FALSE(QFileInfo::exists(m_workspace.outboxFolder() + u"/c"_s));
    EXPECT_TRUE(allDeleted());
}

TEST_F(CloudJobRunnerTest, ARefusedCreationDeletesNothing)
{
    m_bridge->setIntercept([](const BridgeRequest&) -> std::optional<BridgeReply> {
        return BridgeReply{503, "busy\n", "text/plain"};
    });
    EXPECT_EQ(run({}, {u"job"_s}, {}), (JobRunResult{{}, {}, u"The cloud runtime replied 503: busy"_s}));
    // Gives a stray request a short while to arrive before the list is compared: after a refused
    // creation there must be neither a second attempt nor a deletion.
    EXPECT_FALSE(waitUntil([this] { return m_bridge->requests().size() > 1; }, 300));
    EXPECT_EQ(m_bridge->lines(), QStringList{u"POST /v1/sandbox"_s});
}

TEST_F(CloudJobRunnerTest, NamesOutsideTheInboxAndOutboxAreRefused)
{
    // Lies in the workspace root, so ../secret.txt from the inbox points at a file that does
    // exist; the refusal cannot be put down to a missing file.
    stage(u"secret.txt"_s, "not for the cloud");
    const QString elsewhere = m_folder.path() + u"/elsewhere.txt"_s;
    {
        // The block ends the file's life, which flushes and closes it before a run could touch it.
        QFile target(elsewhere);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("untouched");
    }
    ASSERT_TRUE(QFile::link(elsewhere, m_workspace.outboxFolder() + u"/linked.txt"_s));
    // The job writes these three names in the sandbox, so for them the local saving is what has to
    // refuse.
    m_bridge->setCommand([](CloudflareBridgeFake::Files& files, const QStringList&) {
        for (const QString& name : {u"outbox/etc/passwd"_s, u"outbox/linked.txt"_s, u"outbox/sub/x"_s})
            files.insert(name, "written by the job");
        return jobStream({}, {}, 0);
    });
    struct Case {
        QStringList inputs;
        QStringList outputs;
        QString sentence;
    };
    // The output sentences tell two stages apart: ../secret.txt fails at the fetch, while the
    // other three fail when they are to be saved.
    const QList<Case> cases{
        {{u"../secret.txt"_s}, {}, u"Couldn't read ../secret.txt to send to the cloud runtime."_s},
        {{u"/etc/passwd"_s}, {}, u"Couldn't read /etc/passwd to send to the cloud runtime."_s},
        {{u"missing.txt"_s}, {}, u"Couldn't read missing.txt to send to the cloud runtime."_s},
        {{}, {u"../secret.txt"_s}, u"The cloud run finished but ../secret.txt never came back."_s},
        {{}, {u"/etc/passwd"_s}, u"Couldn't save /etc/passwd from the cloud run."_s},
        {{}, {u"linked.txt"_s}, u"Couldn't save linked.txt from the cloud run."_s},
        {{}, {u"sub/x"_s}, u"Couldn't save sub/x from the cloud run."_s},
    };
    for (const Case& entry : cases) {
        const JobRunResult result = run(entry.inputs, {u"job"_s}, entry.outputs);
        EXPECT_EQ(result.error, entry.sentence);
        EXPECT_TRUE(result.produced.isEmpty());
    }
    // Looks through the requests of all seven runs, so the secret's text must not have left by any
    // of them.
    for (const BridgeRequest& request : m_bridge->requests())
        EXPECT_FALSE(request.body.contains("not for the cloud")) << request.line().toStdString();
    EXPECT_EQ(local(u"../elsewhere.txt"_s), QByteArray("untouched"));
    // Still a link: the refusal neither wrote through it nor put a regular file in its place.
    EXPECT_TRUE(QFileInfo(m_workspace.outboxFolder() + u"/linked.txt"_s).isSymLink());

    // Once the sub-folder exists, the name with a folder is saved.
    ASSERT_TRUE(QDir().mkpath(m_workspace.outboxFolder() + u"/sub"_s));
    // The same name was refused in the table's last row, so what decided it was the missing
    // folder. The runner does not make sub-folders of the outbox itself.
    EXPECT_EQ(run({}, {u"job"_s}, {u"sub/x"_s}).produced, QStringList{u"outbox/sub/x"_s});
    EXPECT_EQ(local(u"outbox/sub/x"_s), QByteArray("written by the job"));
    EXPECT_TRUE(allDeleted());
}

} // namespace
