// A worker's knowledge folded end to end through the real program with --headless --pair: a
// paired phone starts a claude worker of a solution on this computer with a report as a spawn
// attachment; the scripted model answers each turn with one shell call that writes a page, a
// sources manifest naming the report and the knowledge counters into the worker's outbox. At
// the turn's end the phone is sent the solutions' knowledge summaries and the store holds the
// page and the kept report; a second identical turn adds no page and doubles the counters.

#include "PairingLaunch.h"
#include "PhoneClaudeProgram.h"

#include <QCryptographicHash>
#include <QDirIterator>

namespace quillmar::companion::tests {
namespace {
namespace knowledgeprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::PhonePairing;

// The whole test stays within 200 s: each wait is bounded.

const QString kWorker = u"Researcher"_s;
const QString kSolution = u"bot-research"_s;
const QString kFirstTurn = u"Read the report into the knowledge base"_s;
const QString kSecondTurn = u"Read the report into the knowledge base once more"_s;
const QByteArray kReport = "%PDF-1.4\nA report about rivers.\n%%EOF\n";

class KnowledgeEndToEnd : public PhoneClaudeProgramTest {
protected:
    // The turn for a prompt holding `asked`: one shell call writing the worker's knowledge
    // output, then a closing text once its result is back.
    void scriptKnowledgeTurn(const QString& asked)
    {
        const QString out = outbox();
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(kReport, QCryptographicHash::Sha256).toHex());
        const QString command =
            u"mkdir -p '"_s + out + u"/knowledge/knowledge' '"_s + out + u"/knowledge/sources' && printf '%s\\n' '---' "
            u"'type: note' 'title: Report notes' '---' '' '## Summary' 'The report is about rivers.' > '"_s
            + out + u"/knowledge/knowledge/notes.md' && printf '%s' '{\"sources\": [{\"file\": \"report.pdf\", "
                    u"\"sha256\": \""_s
            + digest + u"\"}]}' > '"_s + out + u"/knowledge/sources/manifest.json' && printf '%s' '{\"searches\": 2, "
                                               u"\"answered\": 1, \"cited\": 1}' > '"_s
            + out + u"/knowledge-metrics.json'"_s;
        server.addShellCallTurn(asked, command, u"Writing the knowledge."_s, u"The report is in the knowledge base."_s);
    }

    [[nodiscard]] QString outbox() const { return home.path(u"home/Quillmar/"_s + kWorker + u"/outbox"_s); }

    // The solution's summary of the next summaries the phone is sent that carry `metrics`; the
    // worker's id noted from the snapshots on the way.
    std::optional<KnowledgeStoreSummary> awaitSummary(PhonePairing& phone, const KnowledgeMetrics& metrics)
    {
        std::optional<KnowledgeStoreSummary> found;
        (void)follow(phone, [&](const Payload* payload) {
            if (const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr) {
                for (const Worker& listed : snapshot->_0.workers) {
                    if (listed.name == kWorker)
                        worker = listed.id;
                }
            }
            const auto* stores = payload ? payload->as<Payload::KnowledgeStoreCase>() : nullptr;
            if (!stores)
                return false;
            for (const KnowledgeStoreSummary& summary : stores->stores) {
                if (summary.solutionID == kSolution && summary.metrics == metrics)
                    found = summary;
            }
            return found.has_value();
        });
        return found;
    }

    // The solution's folder in the store, once there is one.
    [[nodiscard]] QString solutionFolder() const
    {
        QDirIterator it(home.path(u"."_s), {kSolution}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString found = it.next();
            if (QFileInfo(found).dir().dirName() == u"projects")
                return found;
        }
        return {};
    }

    [[nodiscard]] static QStringList filesBelow(const QString& folder)
    {
        QStringList out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(QDir(folder).relativeFilePath(it.next()));
        out.sort();
        return out;
    }

    // The worker, once a snapshot listed it.
    std::optional<WorkerID> worker;
};

TEST_F(KnowledgeEndToEnd, aWorkersKnowledgeIsFoldedKeptAndSummarisedForThePhoneAtEachTurnsEnd)
{
    QElapsedTimer whole;
    whole.start();
    scriptKnowledgeTurn(kFirstTurn);
    scriptKnowledgeTurn(kSecondTurn);
    server.setDefaultText(u"side answer"_s);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(
        std::make_unique<Program>(hostEnvironment(), QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0 && phone.connectTo(running.payload)
                && phone.pair(running.payload, false));

    // A claude worker of the solution on this computer, with the report in its inbox.
    spawnClaudeCaseHere(phone, kWorker, kFirstTurn,
                        {.attachments = {SpawnAttachment{u"report.pdf"_s, kReport}},
                         .role = u"Researcher"_s,
                         .solutionID = kSolution});

    // After the first turn: one page, the report kept, no index and so stale, the counters.
    const std::optional<KnowledgeStoreSummary> first = awaitSummary(phone, KnowledgeMetrics{2, 1, 1});
    ASSERT_TRUE(first) << running.program->errors().toStdString();
    EXPECT_EQ(first->pageCount, 1);
    ASSERT_EQ(first->sources.size(), 1);
    EXPECT_EQ(first->sources[0].file, u"report.pdf"_s);
    EXPECT_TRUE(first->sources[0].retained);
    EXPECT_EQ(first->retainedBytes, kReport.size());
    EXPECT_EQ(first->indexBuiltAt, std::nullopt);
    EXPECT_TRUE(first->stale);

    // The report came by the worker's inbox.
    QFile delivered(home.path(u"home/Quillmar/"_s + kWorker + u"/inbox/report.pdf"_s));
    ASSERT_TRUE(delivered.open(QIODevice::ReadOnly)) << filesBelow(home.path(u"home/Quillmar"_s)).join(u' ').toStdString();
    EXPECT_EQ(delivered.readAll(), kReport);

    const QString store = solutionFolder();
    ASSERT_FALSE(store.isEmpty());
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(kReport, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(filesBelow(store + u"/knowledge"_s), QStringList{u"notes.md"_s});
    EXPECT_EQ(filesBelow(store + u"/sources"_s), (QStringList{u"files/"_s + digest + u".pdf"_s, u"manifest.json"_s}));
    QFile kept(store + u"/sources/files/"_s + digest + u".pdf"_s);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), kReport);

    // The same turn again: no page more, the counters doubled.
    ASSERT_TRUE(worker);
    sayTo(phone, *worker, kSecondTurn);
    const std::optional<KnowledgeStoreSummary> second = awaitSummary(phone, KnowledgeMetrics{4, 2, 2});
    ASSERT_TRUE(second) << running.program->errors().toStdString();
    EXPECT_EQ(second->pageCount, 1);
    EXPECT_EQ(second->sources.size(), 1);
    EXPECT_TRUE(second->stale);
    EXPECT_EQ(filesBelow(store + u"/knowledge"_s), QStringList{u"notes.md"_s});

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();
    EXPECT_LT(whole.elapsed(), 200'000);
}

// Through the real program with --headless: a solution's claude worker runs a command with a
// bearer key in it that the phone approves, then one the policy file refuses. Neither the
// worker folder's journal nor the solution store holds the key afterwards: no page, no file
// name, no log line.
TEST_F(KnowledgeEndToEnd, aCommandsKeyReachesNoJournalOfTheWorkerOrTheSolution)
{
    const QString key = u"sk-ant-api03-Hq7ZrX2vN9kL4pW8tJ3mB6cF1dY5sG0aE"_s;
    const QString approved = u"printf '%s' 'Authorization: Bearer "_s + key + u"' > /dev/null; echo ok"_s;
    const QString refused = u"printf '%s' 'Authorization: Bearer "_s + key + u"' > /dev/null; echo nope"_s;
    tests::writeFile(home.path(u"home/.quillmar/policy.md"_s), "## Quillmar Policy\n- never: /echo nope$/\n");
    const QString prompt = u"Fetch the two pages"_s;
    using quillmar::testing::ModelRule;
    ModelRule first;
    first.userTextHolds = prompt;
    first.toolResult = ModelRule::ToolResult::absent;
    first.text = u"The first one."_s;
    first.shellCommand = approved;
    ModelRule second = first;
    second.toolResult = ModelRule::ToolResult::present;
    second.times = 1;
    second.text = u"The second one."_s;
    second.shellCommand = refused;
    ModelRule last;
    last.userTextHolds = prompt;
    last.toolResult = ModelRule::ToolResult::present;
    last.text = u"Both tried."_s;
    server.addRule(second);
    server.addRule(last);
    server.addRule(first);
    server.setDefaultText(u"side answer"_s);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(
        std::make_unique<Program>(hostEnvironment(), QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0 && phone.connectTo(running.payload)
                && phone.pair(running.payload, false));
    spawnClaudeCaseHere(phone, kWorker, prompt, {.role = u"Researcher"_s, .solutionID = kSolution});

    // The journals: every ".qkf" folder under the home, and the solution store.
    const auto journalFiles = [this] {
        const QString solution = solutionFolder();
        // The store's root holds its "projects" folder.
        const QString store = solution.isEmpty() ? QString() : QFileInfo(QFileInfo(solution).path()).path() + u'/';
        QStringList files;
        QDirIterator it(home.path(u"."_s), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(u"/.qkf/"_s) || (!store.isEmpty() && path.startsWith(store)))
                files.append(path);
        }
        return files;
    };
    const auto decisionPages = [&] {
        qsizetype count = 0;
        for (const QString& file : journalFiles())
            count += file.contains(u"/.qkf/"_s) && file.contains(u"/decisions/"_s) && file.endsWith(u".md"_s) ? 1 : 0;
        return count;
    };
    // Both decisions, each in the worker's journal and in the solution store's.
    EXPECT_TRUE(follow(phone, [&](const Payload*) { return decisionPages() >= 4; }, 120s))
        << journalFiles().join(u'\n').toStdString() << running.program->errors().toStdString();
    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();

    QString everything;
    for (const QString& path : journalFiles()) {
        QFile file(path);
        everything += path + u'\n' + (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    }
    EXPECT_EQ(decisionPages(), 4) << everything.toStdString();
    // The phone's approval and the policy's refusal.
    EXPECT_EQ(everything.count(u"- Verdict: approve"_s), 2) << everything.toStdString();
    EXPECT_EQ(everything.count(u"- Verdict: reject"_s), 2) << everything.toStdString();
    EXPECT_TRUE(everything.contains(u"echo nope"_s)) << everything.toStdString();
    EXPECT_TRUE(everything.contains(u"\u2039redacted: "_s)) << everything.toStdString();
    EXPECT_FALSE(everything.contains(u"Hq7ZrX2vN9kL4pW8tJ3mB6cF1dY5sG0aE"_s)) << everything.toStdString();
}

} // namespace knowledgeprogram
} // namespace
} // namespace quillmar::companion::tests
