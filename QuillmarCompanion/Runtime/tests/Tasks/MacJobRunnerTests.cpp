/*
 * Runs real `sh` commands through MacJobRunner in a temporary session workspace and checks the
 * failure sentence, the copied outputs, the log and the progress reports. The tests share one
 * helper, `run`, which builds the request, waits for the outcome and checks that no job folder is
 * left behind. Inputs are written to the session's inbox before a run, and outputs are read from
 * its outbox afterwards. Launches and progress reports pile up in the fixture across runs, so a
 * test that runs several jobs has to clear or count them itself.
 */
#include "QuillmarCompanion/Runtime/Tasks/MacJobRunner.h"

#include "QuillmarCore/Automation/AutomationProcessRunner.h"
#include "models/Foundation/Paths.h"

#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

struct Progress {
    std::optional<double> fraction;
    std::optional<QString> note;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Progress. A report of 0.5 with a note prints as "0.500000|Rendering".
void PrintTo(const Progress& progress, std::ostream* out)
{
    *out << (progress.fraction ? std::to_string(*progress.fraction) : "none") << '|'
         << (progress.note ? progress.note->toStdString() : "none");
}

class MacJobRunnerTest : public ::testing::Test {
protected:
    // Has to be declared before m_workspace, whose initializer reads its path.
    QTemporaryDir m_root;
    workspaces::SessionWorkspace m_workspace{.sessionID = {}, .root = m_root.path()};
    QList<Progress> m_progress;
    int m_launches = 0;

    // Only the inbox is made here; the session outbox is left to the runner.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(m_workspace.inboxFolder())); }

    void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A file that can't be opened reads as "<missing>", so it is not mistaken for an empty one.
    QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Scripts name their files as inbox/... and outbox/..., relative to the job folder they run
    // in, not to the session workspace.
    JobRunOutcome run(const QString& script, QStringList outputs, QStringList inputs = {}, double timeout = 600)
    {
        MacJobRequest request{
            .inputs = std::move(inputs),
            .arguments = {u"sh"_s, u"-c"_s, script},
            .outputs = std::move(outputs),
            .onLaunch = [this](const automation::AutomationProcessRunner&) -> QCoro::Task<void> {
                ++m_launches;
                co_return;
            },
            .onProgress = [this](std::optional<double> fraction, std::optional<QString> note) -> QCoro::Task<void> {
                m_progress.append({fraction, std::move(note)});
                co_return;
            },
            .timeout = timeout,
        };
        MacJobRunner runner;
        // The wait is bounded at 30 seconds, well under the default time limit of 600, so a
        // command that hangs fails the test instead of holding it for ten minutes.
        const JobRunOutcome outcome = quillmar::tests::runWithin(runner.run(m_workspace, std::move(request)),
                                                                 std::chrono::seconds(30));
        // The job folder goes on every path.
        EXPECT_TRUE(QDir(paths::privateTemporaryFolder() + u"/quillmar-mac-jobs"_s)
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .isEmpty());
        return outcome;
    }
};

TEST_F(MacJobRunnerTest, ScriptsAndTheirOutcomes)
{
    writeFile(m_workspace.inboxFolder() + u"/in.txt"_s, "staged");
    // 604 characters, so the last 500 are 496 times `e` and then TAIL. The ending shows that the
    // error text is cut at its front.
    const QByteArray longError = QByteArray(600, 'e') + "TAIL";
    const struct {
        const char* name;
        QString script;
        QStringList outputs;
        QStringList inputs;
        double timeout;
        std::optional<QString> failure;
        QStringList produced;
        QString log;
        // A stage of 50 becomes 0.5 and one of 250 is held to 1.0. A metric has a note but no
        // fraction, and the artifact line adds no report.
        QList<Progress> progress;
    } cases[] = {
        {"inputs staged, outputs copied", u"echo working; cat inbox/in.txt > outbox/out.txt"_s, {u"out.txt"_s},
         {u"in.txt"_s}, 600, std::nullopt, {u"outbox/out.txt"_s}, u"working\n"_s, {}},
        {"a last line without a newline", u"printf 'one\\npartial'"_s, {}, {}, 600, std::nullopt, {},
         u"one\npartial\n"_s, {}},
        {"tool lines report progress, never log",
         u"echo '@@STAGE 50 Rendering'; echo '@@STAGE 250'; echo '@@METRIC pages=3'; echo '@@ARTIFACT a'; echo plain"_s,
         {}, {}, 600, std::nullopt, {}, u"plain\n"_s,
         {{0.5, u"Rendering"_s}, {1.0, std::nullopt}, {std::nullopt, u"pages 3"_s}}},
        {"its own time-out text, then a failure", u"echo 'x stopping (timeout) y'; exit 2"_s, {}, {}, 600,
         u"Stopped after 600 s without finishing."_s, {}, u"x stopping (timeout) y\n"_s, {}},
        {"exit 3 with the last 500 characters of standard error",
         u"printf '%s' '"_s + QString::fromLatin1(longError) + u"' >&2; exit 3"_s, {}, {}, 600,
         u"exit 3: "_s + QString::fromLatin1(longError.right(500)), {}, {}, {}},
        {"an empty output is never produced", u": > outbox/a"_s, {u"a"_s}, {}, 600,
         u"The run finished but a was never produced."_s, {}, {}, {}},
        {"a, b missing, c: a copied, c not looked at", u"echo A > outbox/a; echo C > outbox/c"_s,
         {u"a"_s, u"b"_s, u"c"_s}, {}, 600, u"The run finished but b was never produced."_s, {u"outbox/a"_s}, {}, {}},
    };
    for (const auto& c : cases) {
        // Reports from the case before would otherwise be compared with this one's.
        m_progress.clear();
        // Clearing the outbox keeps an earlier case's `a` from passing as this one's.
        QDir(m_workspace.outboxFolder()).removeRecursively();
        const JobRunOutcome outcome = run(c.script, c.outputs, c.inputs, c.timeout);
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(outcome.produced, c.produced) << c.name;
        EXPECT_EQ(outcome.log, c.log) << c.name;
        EXPECT_EQ(m_progress, c.progress) << c.name;
    }
    // These two look at the last case only. Outputs are copied in the order asked for and copying
    // stops at the first one missing, so `a` is there and `c` is not, although the command wrote
    // it.
    EXPECT_EQ(readFile(m_workspace.outboxFolder() + u"/a"_s), "A\n");
    EXPECT_FALSE(QFile::exists(m_workspace.outboxFolder() + u"/c"_s));
    // One launch per case, also for those that end in a failure.
    EXPECT_EQ(m_launches, int(std::size(cases)));
}

TEST_F(MacJobRunnerTest, TheTimeLimitStopsTheCommandWithItsNotice)
{
    // `exec` puts sleep in the shell's place, so stopping the command stops the sleep itself and
    // leaves no child behind.
    const JobRunOutcome outcome = run(u"echo started; exec sleep 30"_s, {u"a"_s}, {}, 1);
    EXPECT_EQ(outcome.failure, u"Stopped after 1 s without finishing."_s);
    // What the command printed before it was stopped stays in the log, ahead of the notice.
    EXPECT_TRUE(outcome.log.startsWith(u"started\n"_s));
    EXPECT_TRUE(outcome.log.contains(u"stopping (timeout)"_s)) << outcome.log.toStdString();
    EXPECT_TRUE(outcome.produced.isEmpty());
}

TEST_F(MacJobRunnerTest, NamesThatLeaveTheirFolderAndLinksAreRefused)
{
    QTemporaryDir elsewhere;
    const QString secret = elsewhere.filePath(u"secret"_s);
    writeFile(secret, "secret");
    // The name "linked" is plain and lies in the inbox; only its target is outside. It has to be
    // refused for being a link.
    ASSERT_TRUE(QFile::link(secret, m_workspace.inboxFolder() + u"/linked"_s));
    // The command touches this file by its absolute path, so its absence proves that a refused
    // input stops the job before the command starts.
    const QString marker = elsewhere.filePath(u"ran"_s);
    const QString touch = u"touch '"_s + marker + u"'"_s;
    // The literal keeps its embedded null character, because the string's length comes from the
    // literal and not from a terminator.
    for (const QString& name : {u""_s, u"."_s, u".."_s, u"../secret"_s, u"a/b"_s, u"x\0y"_s, u"linked"_s}) {
        const JobRunOutcome outcome = run(touch, {}, {name});
        EXPECT_EQ(outcome.failure, u"Couldn't read "_s + name + u" to stage for the run."_s) << name.toStdString();
        EXPECT_FALSE(QFile::exists(marker)) << name.toStdString();
    }
    // Outputs are judged after the command has run, hence the other sentence. The script really
    // creates outbox/a/b and an `x` beside the outbox, so "a/b" and "../x" are refused although a
    // file is there.
    for (const QString& name : {u""_s, u"."_s, u".."_s, u"../x"_s, u"a/b"_s, u"x\0y"_s}) {
        const JobRunOutcome outcome = run(u"mkdir -p outbox/a; echo x > outbox/a/b; echo x > x"_s, {name});
        EXPECT_EQ(outcome.failure, u"The run finished but "_s + name + u" was never produced."_s) << name.toStdString();
    }
    // A link the command leaves in its outbox is not followed; a link at the session outbox's
    // name is replaced, not written through.
    JobRunOutcome outcome = run(u"ln -s '"_s + secret + u"' outbox/a"_s, {u"a"_s});
    EXPECT_EQ(outcome.failure, u"The run finished but a was never produced."_s);
    ASSERT_TRUE(QFile::link(secret, m_workspace.outboxFolder() + u"/b"_s));
    outcome = run(u"echo made > outbox/b"_s, {u"b"_s});
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_FALSE(QFileInfo(m_workspace.outboxFolder() + u"/b"_s).isSymLink());
    EXPECT_EQ(readFile(m_workspace.outboxFolder() + u"/b"_s), "made\n");
    // The target keeps its bytes, which shows that the copy replaced the link instead of writing
    // through it.
    EXPECT_EQ(readFile(secret), "secret");
}

TEST_F(MacJobRunnerTest, InputsUpTo25MiBAreStaged)
{
    // The limit is on the sum of the inputs: `a` is one byte short of it, `b` brings the total to
    // exactly 26214400, which still runs, and `c` takes it one byte over.
    writeFile(m_workspace.inboxFolder() + u"/a"_s, QByteArray(MacJobRunner::kInputLimit - 1, 'a'));
    writeFile(m_workspace.inboxFolder() + u"/b"_s, "b");
    writeFile(m_workspace.inboxFolder() + u"/c"_s, "c");
    EXPECT_EQ(run(u"wc -c < inbox/a"_s, {}, {u"a"_s, u"b"_s}).log, u"26214399\n"_s);
    const JobRunOutcome over = run(u"echo ran"_s, {}, {u"a"_s, u"b"_s, u"c"_s});
    EXPECT_EQ(over.failure, u"This job's inputs are too large to run."_s);
    EXPECT_TRUE(over.log.isEmpty());
    // Only the first run launched; the oversized one was refused before its command started.
    EXPECT_EQ(m_launches, 1);
}

} // namespace
} // namespace quillmar::runtime::tests
