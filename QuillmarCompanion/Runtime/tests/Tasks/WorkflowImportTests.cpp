// Importing an automation from the web into a case: the allowed sources and the fetch's limits
// against a loopback TLS server, the template or workflow recognition and each refusal, the
// staged files, the automation task with its intent, attachments and steps, the template
// install with its missing connectors, the keys question and the worker's boot.

#include "HubFixture.h"
#include "RuntimeFixture.h"
#include "StartupFixture.h"
#include "WorkflowImportHarness.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCompanion/Runtime/Ports/IAutomationFileReader.h"

#include "QuillmarCore/Tasks/TaskRefusal.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "support/HostOwnerFakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::LogCapture;
using tasks::TaskRefusal;

// A reader that recognises no automation file: no file is a template or a workflow, so every
// import ends as an unrecognised automation file.
class RecognisesNothing final : public IAutomationFileReader {
public:
    [[nodiscard]] bool looksLikeTemplate(const QByteArray&) const override { return false; }
    // The return type has no empty value, so "not a template" has to be an exception here, where
    // the workflow methods can answer nullopt.
    [[nodiscard]] QuillmarTemplate parseTemplate(const QString&) const override
    {
        throw QuillmarTemplateError::plain(QuillmarTemplateErrorCode::notATemplate);
    }
    [[nodiscard]] std::optional<WorkflowStructure> parseWorkflow(const QByteArray&) const override
    {
        return std::nullopt;
    }
    [[nodiscard]] std::optional<QByteArray> workflowJSON(const QByteArray&) const override { return std::nullopt; }
    [[nodiscard]] QString workflowBrief(const WorkflowStructure&, const QString&,
                                        const QList<N8NConnectorMap::CredentialBinding>&) const override
    {
        return {};
    }
    [[nodiscard]] QList<N8NConnectorMap::CredentialBinding> credentials(const QStringList&,
                                                                      const QSet<QString>&) const override
    {
        return {};
    }
};

// The target is the path part of this URL and has to change with it, because the server's reply is
// scripted under the target while the import is given the URL.
const QString kFlowURL = QStringLiteral("https://raw.githubusercontent.com/acme/flows/main/weekly.json");
const QByteArray kFlowTarget = "/acme/flows/main/weekly.json";
// The node list is empty on purpose of no test: the steps a test expects come from the structure
// set on its scripted reader, and these bytes matter where the staged file is compared with the
// download.
const QByteArray kFlowBody = R"({"name":"Weekly report","nodes":[],"connections":{}})";

// Gives empty bytes for a file that cannot be opened, so where absence itself matters the tests
// ask QFileInfo::exists instead.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The import's own lines: what it refused, failed, installed or skipped.
QStringList importLines(const QStringList& lines)
{
    // Two needles are needed: "critical template parse failed: ..." holds no "install", while the
    // other lines of interest do. The order of the log is kept, which lets tests compare whole
    // lists and take the last line.
    QStringList kept;
    for (const QString& line : lines) {
        if (line.contains(u"install") || line.contains(u"template parse"))
            kept.append(line);
    }
    return kept;
}

// Fixes the workflow's own name to "Weekly report", which the expected task names, brief headings
// and question titles below rely on. The steps keep the order they are given in.
WorkflowStructure weeklyReport(QList<WorkflowStructure::Step> steps)
{
    return WorkflowStructure{QStringLiteral("Weekly report"), std::move(steps)};
}

class WorkflowImportTest : public ::testing::Test {
protected:
    // The store lives in memory, so a test on this fixture imitates a restart with a second import
    // over the same manager and does not reopen anything.
    WorkflowImportTest() : h(sessions::SessionManager::memoryOnly(QStringLiteral("test"))) {}

    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests can rely on a
        // serving harness without asking again.
        if (!h.serve())
            GTEST_SKIP() << "openssl could not make the test certificates";
    }

    ImportHarness h;
};

// --- Sources, limits and recognition

TEST_F(WorkflowImportTest, OnlyAllowedSourcesAreFetchedAndEachFailureIsRefusedOnTheCase)
{
    // The three patterns take the row's URL for %1 when the log is compared, so the message has to
    // name the address exactly as it was given, capitals and user name included.
    const QString refused = u"critical workflow install refused: %1 is not an allowed source"_qs;
    const QString unreachable = u"critical template install failed to fetch %1"_qs;
    const QString unparsed = u"critical workflow install failed to parse %1"_qs;
    // scripted uses the harness's reader as it is, standIn swaps in the one that recognises
    // nothing, and throwing makes the scripted reader fail with an exception.
    enum class Reader { scripted, standIn, throwing };
    const std::optional<TaskRefusal> none;
    const TaskRefusal sourceUnreachable = TaskRefusal::of(TaskRefusal::Kind::automationSourceUnreachable);
    const TaskRefusal unrecognized = TaskRefusal::of(TaskRefusal::Kind::unrecognizedAutomationFile);
    const QString invalidSentence = QuillmarTemplateError::plain(QuillmarTemplateErrorCode::missingName).message();
    // requests tells where a row stops: 0 means the URL alone was enough to refuse it, 1 means the
    // server was asked and its answer was turned down. A row without a refusal leaves the task
    // untouched. The size rows sit on both sides of the limit of 2,097,152 bytes: one brace and
    // 2,097,152 spaces make 2,097,153 bytes and count as unreachable, while one brace and
    // 2,097,151 spaces are fetched and get as far as the reader.
    const struct Case {
        const char* label;
        QString url;
        int status;
        QByteArray body;
        Reader reader;
        std::function<void()> templateFailure;
        qsizetype requests;
        QString line;
        std::optional<TaskRefusal> refusal;
    } cases[] = {
        {"plain http", u"http://raw.githubusercontent.com/a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused, none},
        {"https in capitals", u"HTTPS://raw.githubusercontent.com/a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused, none},
        {"a subdomain", u"https://evil.raw.githubusercontent.com/a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused, none},
        {"an allowed name as a prefix", u"https://raw.githubusercontent.com.example.org/a/w.json"_qs, 200, kFlowBody,
         Reader::scripted, {}, 0, refused, none},
        {"another host", u"https://example.org/a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused, none},
        {"user and password", u"https://me:pw@raw.githubusercontent.com/a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0,
         refused, none},
        {"a user name only", u"https://me@api.n8n.io/a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused, none},
        {"port 8443", u"https://raw.githubusercontent.com:8443/a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused,
         none},
        {"no host", u"https:///a/w.json"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused, none},
        {"not a URL", u"weekly report"_qs, 200, kFlowBody, Reader::scripted, {}, 0, refused, none},
        {"status 201", u"https://raw.githubusercontent.com/a/w.json"_qs, 201, kFlowBody, Reader::scripted, {}, 1, unreachable,
         sourceUnreachable},
        {"status 404", u"https://raw.githubusercontent.com/a/w.json"_qs, 404, "missing", Reader::scripted, {}, 1, unreachable,
         sourceUnreachable},
        {"a redirect is not followed", u"https://raw.githubusercontent.com/a/w.json"_qs, 302, {}, Reader::scripted, {}, 1,
         unreachable, sourceUnreachable},
        {"one byte over 2 MiB", u"https://raw.githubusercontent.com/a/w.json"_qs, 200, '{' + QByteArray(2'097'152, ' '),
         Reader::scripted, {}, 1, unreachable, sourceUnreachable},
        {"exactly 2 MiB, read by the stand-in", u"https://raw.githubusercontent.com/a/w.json"_qs, 200,
         '{' + QByteArray(2'097'151, ' '), Reader::standIn, {}, 1, unparsed, unrecognized},
        {"n8n's API host and port 443, read by the stand-in", u"https://api.n8n.io:443/a/w.json"_qs, 200, kFlowBody,
         Reader::standIn, {}, 1, unparsed, unrecognized},
        {"neither a template nor a workflow", u"https://raw.githubusercontent.com/a/w.json"_qs, 200, "<html>", Reader::scripted,
         {}, 1, unparsed, unrecognized},
        {"a reader that throws", u"https://raw.githubusercontent.com/a/w.json"_qs, 200, kFlowBody, Reader::throwing, {}, 1,
         unparsed, unrecognized},
        {"a template the format refuses", u"https://raw.githubusercontent.com/a/w.json"_qs, 200, "---\nsummary: x\n---\n",
         Reader::scripted, [] { throw QuillmarTemplateError::plain(QuillmarTemplateErrorCode::missingName); }, 1,
         u"critical template parse failed: "_qs + invalidSentence, TaskRefusal::templateInvalid(invalidSentence)},
        {"a template the reader cannot read", u"https://raw.githubusercontent.com/a/w.json"_qs, 200, "---\n\xff\n",
         Reader::scripted, [] { throw std::runtime_error("bad bytes"); }, 1, QString(),
         TaskRefusal::of(TaskRefusal::Kind::templateUnreadable)},
    };
    // This reader holds no state, so one instance can serve several rows.
    const auto standIn = std::make_shared<RecognisesNothing>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new harness for each row keeps the request count, the task index and the spawned
        // workers of one row out of the next.
        ImportHarness one(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
        ASSERT_TRUE(one.serve());
        // A workflow is ready in the scripted reader even for the rows with a refused URL, so
        // their outcome is owed to the source check and not to a reader with nothing to give.
        one.reader->workflow = weeklyReport({});
        one.reader->throwing = c.reader == Reader::throwing;
        // An empty function means that parsing the template does not fail. The two rows that set
        // one tell a refusal of the format, whose sentence is shown to the user, from an ordinary
        // exception, which is reported as unreadable.
        one.reader->templateFailure = c.templateFailure;
        if (c.reader == Reader::standIn)
            one.import.ports().reader = standIn;
        testing::ScriptedReply reply = testing::ScriptedReply::text(c.status, c.body, "application/json");
        // The redirect points at an allowed host, so the destination gives no reason to refuse it.
        // Following it would show as a second request, and the row expects one.
        if (c.status == 302)
            reply.headers.append(http::HttpHeader{"Location", "https://raw.githubusercontent.com/a/elsewhere.json"});
        // The rows that reach the server share the path /a/w.json whatever host they name, so one
        // script covers them, api.n8n.io with port 443 included.
        one.server.script("GET", "/a/w.json", reply);
        // The refusal is written on the case's first task, so there has to be one. The next test
        // covers a case that has none.
        const WorkTaskID first = one.addTask(QStringLiteral("Collect the numbers"));
        // The capture starts after the setup and right before the import, so the lines compared
        // below come from the attach.
        LogCapture log("com.quillmar.companion.runtime");
        one.attach(QStringLiteral("Weekly"), c.url);
        EXPECT_EQ(one.server.requests().size(), c.requests);
        EXPECT_EQ(importLines(log.lines), c.line.isEmpty() ? QStringList{} : QStringList{c.line.arg(c.url)});
        const WorkTask task = *one.manager->task(first);
        // A URL refused at the source check leaves a log line and nothing on the task, which stays
        // a draft without an error. A failure after the request puts its sentence on the task and
        // sets it to waiting.
        EXPECT_EQ(task.error, c.refusal ? std::optional(c.refusal->sentence()) : std::nullopt);
        EXPECT_EQ(task.status, c.refusal ? WorkTaskStatus::waiting : WorkTaskStatus::draft);
        // The one task is the one added above: a failed import creates neither an automation task
        // nor a worker.
        EXPECT_EQ(one.manager->taskIndex().size(), 1);
        EXPECT_TRUE(one.spawner->spawns.isEmpty());
    }
}

TEST_F(WorkflowImportTest, AFailedFetchInACaseWithoutTasksIsOnlyLogged)
{
    h.server.script("GET", kFlowTarget, testing::ScriptedReply::text(404, "missing"));
    LogCapture log("com.quillmar.companion.runtime");
    h.attach(QString(), kFlowURL);
    // With no task to carry the refusal, this single log line is the whole trace of the failure;
    // no task is created just to hold it.
    EXPECT_EQ(importLines(log.lines), QStringList{u"critical template install failed to fetch "_qs + kFlowURL});
    EXPECT_TRUE(h.manager->taskIndex().isEmpty());
    // A failed fetch must not leave an empty staging folder behind for the case.
    EXPECT_FALSE(QFileInfo::exists(h.caseFolder()));
}

TEST_F(WorkflowImportTest, AnAnswerStillOpenAfterFifteenSecondsIsUnreachable)
{
    // The server takes the request and leaves it unanswered, so the import can end only through
    // its own time limit.
    h.server.script("GET", kFlowTarget, testing::ScriptedReply::never());
    const WorkTaskID first = h.addTask(QStringLiteral("Collect the numbers"));
    // The task is kept and not awaited here, because the test has to move the clock while the
    // fetch is still open.
    QCoro::Task<void> importing = h.import.attachWorkflow(QString(), kFlowURL, h.session, h.clock.now());
    // The clock may move only once the request has arrived. Moving it earlier could spend the
    // seconds before the fetch is waiting on them.
    ASSERT_TRUE(h.server.waitForRequests(1));
    h.clock.advanceSeconds(14.9);
    // Gives a timeout that fired too early, at 14.9 seconds, the chance to run and show itself as
    // an error on the task.
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.manager->task(first)->error);
    // Brings the total to 15.1 seconds, just past the limit of 15, after which the import has to
    // finish by itself.
    h.clock.advanceSeconds(0.2);
    quillmar::tests::runWithin(std::move(importing));
    EXPECT_EQ(h.manager->task(first)->error, TaskRefusal::of(TaskRefusal::Kind::automationSourceUnreachable).sentence());
}

// --- The workflow install

TEST_F(WorkflowImportTest, AWorkflowIsStagedBecomesTheCasesTaskWithItsStepsAndBootsItsRunner)
{
    h.server.script("GET", kFlowTarget, testing::ScriptedReply::text(200, kFlowBody, "application/json"));
    // The third step repeats the first one's name and type. It has to be recognised as the same
    // step, so three entries give two children and one log line about the repeat.
    h.reader->workflow = weeklyReport({{u"Fetch the sheet"_qs, u"n8n-nodes-base.googleSheets"_qs},
                                       {u"Summarise"_qs, u"@n8n/n8n-nodes-langchain.openAi"_qs},
                                       {u"Fetch the sheet"_qs, u"n8n-nodes-base.googleSheets"_qs}});
    // The reader's unwrapped workflow differs from the downloaded bytes, which lets the next check
    // tell which of the two was staged.
    h.reader->unwrapped = QByteArray(R"({"nodes":[]})");
    LogCapture log("com.quillmar.companion.runtime");
    h.attach(QString(), kFlowURL);

    EXPECT_EQ(readFile(h.caseFolder() + u"/workflow.json"), QByteArray(R"({"nodes":[]})"));
    const QString brief = QString::fromUtf8(readFile(h.caseFolder() + u"__brief/AGENTS.md"));
    EXPECT_TRUE(brief.contains(u"# Weekly report\nfrom " + kFlowURL)) << brief.toStdString();
    // The listing shows that the brief does not land among the case's own files: it is staged in
    // the folder beside this one.
    EXPECT_EQ(QDir(h.caseFolder()).entryList(QDir::Files), QStringList{u"workflow.json"_qs});

    const QList<WorkTask> roots = h.roots();
    ASSERT_EQ(roots.size(), 1);
    const WorkTask& automation = roots.first();
    EXPECT_EQ(automation.name, u"Weekly report");
    // The intent names the paths as the worker sees them, under /app, and not the staging folders
    // on this machine. They end in the same relative paths as the attachments below.
    EXPECT_EQ(automation.intent, u"Run the \u201cWeekly report\u201d automation, imported from n8n. The step-by-step brief "
                                 u"is in /app/brief/AGENTS.md and the original workflow is /app/inbox/workflow.json."_qs);
    EXPECT_EQ(automation.attachments, (QList<QString>{u"brief/AGENTS.md"_qs, u"inbox/workflow.json"_qs}));
    const QList<WorkTask> steps = h.children(automation);
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].name, u"Fetch the sheet");
    EXPECT_EQ(steps[1].name, u"Summarise");
    // The mark tells which kind of import made a step; the template install below leaves
    // "template-import" instead.
    EXPECT_EQ(steps[0].createdBy, u"workflow-import");
    // The line about the repeated step carries the id of the step that was kept, in capitals, and
    // comes before the closing count, which counts the two steps kept and not the three given.
    EXPECT_EQ(importLines(log.lines),
              (QStringList{u"info workflow install: step already in this case as "_qs
                               + uuidText(steps[0].id.rawValue()).toUpper(),
                           u"info installed workflow with 2 steps"_qs}));

    ASSERT_EQ(h.spawner->spawns.size(), 1);
    // An imported workflow is booted with the n8n runner's recipe, while a template gets
    // "general".
    EXPECT_EQ(h.spawner->spawns[0].metadata.value(u"recipeID"_qs), u"n8n-runner");
    // The worker's name starts with the title in lower case, its space turned into a hyphen. What
    // follows the last hyphen is left open here.
    EXPECT_TRUE(h.spawner->spawns[0].name.startsWith(u"weekly-report-")) << h.spawner->spawns[0].name.toStdString();
    EXPECT_TRUE(h.spawner->spawns[0].credentials.isEmpty());
    // No credential bindings are set on the reader, so there is nothing to ask about and the
    // worker starts without waiting for an answer.
    EXPECT_TRUE(h.ask->asked.isEmpty());
}

TEST_F(WorkflowImportTest, TheTitleAndTheAutomationTaskFollowTheNameTheWorkflowAndTheCase)
{
    // The given name comes first, then the workflow's, then "Imported automation". A case that
    // already has a task keeps that task's name, and the title appears in the intent alone: the
    // task stays "Collect the numbers" while the intent says "Mondays". A name of two spaces still
    // counts as given, so "Weekly report" does not replace it, and in an empty case it yields no
    // task.
    const struct Case {
        const char* label;
        QString given;
        QString workflowName;
        bool existingTask;
        QList<WorkflowStructure::Step> steps;
        std::optional<QString> automationName;
        QString intentTitle;
    } cases[] = {
        {"the given name", u"Mondays"_qs, u"Weekly report"_qs, false, {{u"Send"_qs, u"n8n-nodes-base.gmail"_qs}},
         u"Mondays"_qs, u"Mondays"_qs},
        {"no name, no workflow name", QString(), QString(), false, {{u"Send"_qs, u"n8n-nodes-base.gmail"_qs}},
         u"Imported automation"_qs, u"Imported automation"_qs},
        {"a case with tasks keeps its first task's name", u"Mondays"_qs, QString(), true,
         {{u"Send"_qs, u"n8n-nodes-base.gmail"_qs}}, u"Collect the numbers"_qs, u"Mondays"_qs},
        {"no steps still installs", QString(), u"Weekly report"_qs, false, {}, u"Weekly report"_qs, u"Weekly report"_qs},
        {"a blank name in an empty case chooses no task", u"  "_qs, u"Weekly report"_qs, false,
         {{u"Send"_qs, u"n8n-nodes-base.gmail"_qs}}, std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImportHarness one(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
        ASSERT_TRUE(one.serve());
        one.server.script("GET", kFlowTarget, testing::ScriptedReply::text(200, kFlowBody));
        // The bytes served are the same in each row; the workflow's name and steps vary through
        // the reader.
        one.reader->workflow = WorkflowStructure{c.workflowName, c.steps};
        if (c.existingTask)
            one.addTask(QStringLiteral("Collect the numbers"));
        LogCapture log("com.quillmar.companion.runtime");
        one.attach(c.given, kFlowURL);
        // The files are staged whatever task is chosen; the downloaded bytes when nothing is unwrapped.
        EXPECT_EQ(readFile(one.caseFolder() + u"/workflow.json"), kFlowBody);
        const QList<WorkTask> roots = one.roots();
        // Without a task there is nothing for a worker to work on, so the import ends quietly: no
        // root, no boot and no line of its own in the log.
        if (!c.automationName) {
            EXPECT_TRUE(roots.isEmpty());
            EXPECT_TRUE(one.spawner->spawns.isEmpty());
            EXPECT_TRUE(importLines(log.lines).isEmpty());
            continue;
        }
        ASSERT_EQ(roots.size(), 1);
        EXPECT_EQ(roots[0].name, *c.automationName);
        EXPECT_TRUE(roots[0].intent->startsWith(u"Run the \u201c" + c.intentTitle + u"\u201d automation"));
        EXPECT_EQ(one.children(roots[0]).size(), c.steps.size());
        // The closing line is written for a workflow without steps too, then with the count 0, and
        // the boot still follows.
        EXPECT_EQ(importLines(log.lines).last(), u"info installed workflow with %1 steps"_qs.arg(c.steps.size()));
        ASSERT_EQ(one.spawner->spawns.size(), 1);
    }
}

TEST_F(WorkflowImportTest, ASecondImportAdoptsTheSameTaskWithoutRepeatingAttachmentsOrSteps)
{
    h.server.script("GET", kFlowTarget, testing::ScriptedReply::text(200, kFlowBody));
    h.reader->workflow = weeklyReport({{u"Send"_qs, u"n8n-nodes-base.gmail"_qs}});
    h.attach(QString(), kFlowURL);
    // The second import brings a new name for the same file. The task found in the case is used
    // again: its name stays, and its intent is rewritten with the new title.
    h.attach(u"Renamed"_qs, kFlowURL);
    const QList<WorkTask> roots = h.roots();
    ASSERT_EQ(roots.size(), 1);
    EXPECT_EQ(roots[0].name, u"Weekly report");
    EXPECT_TRUE(roots[0].intent->startsWith(u"Run the \u201cRenamed\u201d"));
    // Still the brief and the workflow, once each. Adding them again without looking would make
    // four.
    EXPECT_EQ(roots[0].attachments.size(), 2);
    // The step is found again by the second import, so a repeated import does not double the work
    // listed in the case.
    EXPECT_EQ(h.children(roots[0]).size(), 1);
}

// --- The template install

TEST_F(WorkflowImportTest, ATemplateStagesItsBriefAddsItsStepsNamesMissingConnectorsAndBootsWithoutKeys)
{
    // A connector counts as ready when each of its variables is stored. Here openai has its one
    // key, gmail has none, and airtable has AIRTABLE_KEY but lacks AIRTABLE_BASE, so it counts as
    // missing.
    h.catalog->requiredEnv = {{u"gmail"_qs, {u"GMAIL_TOKEN"_qs}},
                           {u"openai"_qs, {u"OPENAI_API_KEY"_qs}},
                           {u"airtable"_qs, {u"AIRTABLE_KEY"_qs, u"AIRTABLE_BASE"_qs}}};
    h.vault->keys = {{u"OPENAI_API_KEY"_qs, u"sk-stored"_qs}, {u"AIRTABLE_KEY"_qs, u"key-stored"_qs}};
    const QString run = u"Run the \u201c%1\u201d automation. The brief is in /app/brief/AGENTS.md."_qs;
    // With gmail, openai, airtable, gmail the missing list is gmail, airtable, gmail: the
    // template's order is kept and a repeat stays a repeat. "fax" is not in the catalogue and is
    // not reported. A summary goes before the run sentence with an empty line between them, and a
    // blank one is left out. The blank given name works in the last row because that case already
    // has a task to take over.
    const struct Case {
        const char* label;
        QString given;
        std::optional<QString> summary;
        QStringList connectors;
        bool existingTask;
        QString title;
        QString intent;
        QStringList missing;
    } cases[] = {
        {"no connectors", QString(), u"Sorts new mail"_qs, {}, false, u"Inbox triage"_qs,
         u"Sorts new mail\n\n"_qs + run.arg(u"Inbox triage"), {}},
        {"every key stored", u"Triage"_qs, std::nullopt, {u"openai"_qs}, false, u"Triage"_qs, run.arg(u"Triage"), {}},
        {"one of two keys stored", QString(), std::nullopt, {u"airtable"_qs}, false, u"Inbox triage"_qs,
         run.arg(u"Inbox triage"), {u"airtable"_qs}},
        {"an unknown connector", QString(), std::nullopt, {u"fax"_qs, u"openai"_qs}, false, u"Inbox triage"_qs,
         run.arg(u"Inbox triage"), {}},
        {"two missing, in order", QString(), std::nullopt, {u"gmail"_qs, u"openai"_qs, u"airtable"_qs, u"gmail"_qs}, false,
         u"Inbox triage"_qs, run.arg(u"Inbox triage"), {u"gmail"_qs, u"airtable"_qs, u"gmail"_qs}},
        {"a blank given name is kept", u"  "_qs, u"  "_qs, {}, true, u"  "_qs, run.arg(u"  "), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImportHarness one(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
        ASSERT_TRUE(one.serve());
        // The fixture's own harness only holds the catalogue and the keys for this test; the
        // import under test runs in the row's harness.
        one.catalog->requiredEnv = h.catalog->requiredEnv;
        one.vault->keys = h.vault->keys;
        one.server.script("GET", kFlowTarget, testing::ScriptedReply::text(200, "---\nname: Inbox triage\n---\n"));
        // The served text is enough to be taken for a template, while the summary, connectors,
        // steps and brief that the checks expect are set here.
        one.reader->parsedTemplate = QuillmarTemplate{u"Inbox triage"_qs, c.summary, c.connectors,
                                                      {u"Read new mail"_qs, u"File it"_qs}, u"Sort the inbox."_qs};
        if (c.existingTask)
            one.addTask(QStringLiteral("Collect the numbers"));
        LogCapture log("com.quillmar.companion.runtime");
        one.attach(c.given, kFlowURL);

        // The catalogue is asked about the template's connectors exactly as listed, repeats and
        // unknown names included.
        EXPECT_EQ(one.catalog->connectorsAsked, c.connectors);
        const QList<WorkTask> roots = one.roots();
        ASSERT_EQ(roots.size(), 1);
        const WorkTask& automation = roots.first();
        EXPECT_EQ(automation.name, c.existingTask ? u"Collect the numbers"_qs : c.title.trimmed());
        EXPECT_EQ(automation.intent, c.intent);
        EXPECT_EQ(automation.attachments, QList<QString>{u"brief/AGENTS.md"_qs});
        const QList<WorkTask> steps = one.children(automation);
        ASSERT_EQ(steps.size(), 2);
        EXPECT_EQ(steps[1].name, u"File it");
        EXPECT_EQ(steps[1].createdBy, u"template-import");
        // Missing connectors are noted on the task as an error and do not stop the install: the
        // steps are added and the worker is booted all the same.
        EXPECT_EQ(automation.error, c.missing.isEmpty() ? std::nullopt
                                                        : std::optional(TaskRefusal::missingCredentials(c.missing).sentence()));
        EXPECT_EQ(importLines(log.lines), QStringList{u"info installed Quillmar template with 2 steps"_qs});
        EXPECT_TRUE(QString::fromUtf8(readFile(one.caseFolder() + u"__brief/AGENTS.md")).contains(u"Sort the inbox."));
        EXPECT_TRUE(QFileInfo(one.caseFolder()).isDir());
        // A template has no workflow file to stage. Its case folder is still created, and stays
        // empty.
        EXPECT_TRUE(QDir(one.caseFolder()).isEmpty());
        ASSERT_EQ(one.spawner->spawns.size(), 1);
        EXPECT_EQ(one.spawner->spawns[0].metadata.value(u"recipeID"_qs), u"general");
        // Even the row whose keys are all stored hands none over and asks no question: a
        // template's worker starts without credentials.
        EXPECT_TRUE(one.spawner->spawns[0].credentials.isEmpty());
        EXPECT_TRUE(one.ask->asked.isEmpty());
    }
}

// --- The keys question

TEST_F(WorkflowImportTest, AWorkflowsKeysLeaveOnlyAfterTheUserSaidYes)
{
    // notSent stands for a question that could not be put to the user at all. It has to end like a
    // no, and not leave the worker waiting.
    enum class Answer { yes, no, notSent };
    // Each pair joins a field of the n8n credential with the variable that holds its value. The
    // type name is what the user reads in the question, and the variable is what the worker
    // receives.
    const N8NConnectorMap::CredentialBinding openAI{u"openAiApi"_qs, {{u"apiKey"_qs, u"OPENAI_API_KEY"_qs}}};
    const N8NConnectorMap::CredentialBinding anthropic{u"anthropicApi"_qs, {{u"apiKey"_qs, u"ANTHROPIC_API_KEY"_qs}}};
    const N8NConnectorMap::CredentialBinding airtable{u"airtableTokenApi"_qs,
                                                      {{u"accessToken"_qs, u"AIRTABLE_TOKEN"_qs}, {u"baseId"_qs, u"AIRTABLE_BASE"_qs}}};
    // AIRTABLE_TOKEN is stored below and is absent from each handedOver map, since a binding with
    // one of its two variables is not handed over in part.
    const struct Case {
        const char* label;
        Answer answer;
        StringMap handedOver;
    } cases[] = {
        {"yes", Answer::yes, {{u"OPENAI_API_KEY"_qs, u"sk-open"_qs}, {u"ANTHROPIC_API_KEY"_qs, u"sk-ant"_qs}}},
        {"no", Answer::no, {}},
        {"a question that was not sent", Answer::notSent, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImportHarness one(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
        ASSERT_TRUE(one.serve());
        one.server.script("GET", kFlowTarget, testing::ScriptedReply::text(200, kFlowBody));
        // The order of the steps settles the order of the credential types in the brief, the
        // question's title and the refusal.
        one.reader->workflow = weeklyReport({{u"Draft"_qs, u"@n8n/n8n-nodes-langchain.openAi"_qs},
                                             {u"Review"_qs, u"@n8n/n8n-nodes-langchain.anthropic"_qs},
                                             {u"Store"_qs, u"n8n-nodes-base.airtable"_qs}});
        one.reader->bindings = {{u"@n8n/n8n-nodes-langchain.openAi"_qs, openAI},
                                {u"@n8n/n8n-nodes-langchain.anthropic"_qs, anthropic},
                                {u"n8n-nodes-base.airtable"_qs, airtable}};
        // Airtable's set is incomplete: neither of its variables may reach the worker.
        one.vault->keys = {{u"OPENAI_API_KEY"_qs, u"sk-open"_qs},
                           {u"ANTHROPIC_API_KEY"_qs, u"sk-ant"_qs},
                           {u"AIRTABLE_TOKEN"_qs, u"pat-air"_qs}};
        // Has to be set before the attach, because the question is asked while the import runs.
        one.ask->fails = c.answer == Answer::notSent;
        one.attach(QString(), kFlowURL);

        const QString brief = QString::fromUtf8(readFile(one.caseFolder() + u"__brief/AGENTS.md"));
        // The brief lists the names of the variables for the complete bindings, whatever the user
        // answers later, and leaves Airtable out altogether.
        EXPECT_TRUE(brief.contains(u"- openAiApi: OPENAI_API_KEY\n- anthropicApi: ANTHROPIC_API_KEY\n")) << brief.toStdString();
        EXPECT_FALSE(brief.contains(u"airtable", Qt::CaseInsensitive));
        const WorkTaskID automation = one.roots().first().id;
        if (c.answer != Answer::notSent) {
            ASSERT_EQ(one.ask->asked.size(), 1);
            // A reference into the list of questions, so it holds as long as no further question
            // is asked in this row.
            const ApprovalRequest& question = one.ask->asked.first();
            EXPECT_EQ(question.title, u"Give Weekly report the keys for openAiApi, anthropicApi?");
            // The question may name the credential types, but no stored value may show in its
            // title or its detail.
            EXPECT_FALSE(question.title.contains(u"sk-") || question.detail.contains(u"sk-"));
            EXPECT_TRUE(one.spawner->spawns.isEmpty()) << "the worker started before the answer";
            (void)one.import.resolve(QUuid::createUuid(), ApprovalDecision::Verdict::approve);
            // The import stands in front of the gateway for approvals: a decision whose id it does
            // not know has to be passed along, or other approvals would get no answer.
            EXPECT_EQ(one.gateway->passed.size(), 1) << "a decision about something else goes on";
            EXPECT_TRUE(one.import.resolve(question.id, c.answer == Answer::yes ? ApprovalDecision::Verdict::approve
                                                                                 : ApprovalDecision::Verdict::reject));
            // The boot goes on after resolve has returned, so it has to be let finish before the
            // next decision and the checks on the worker.
            one.settle();
            // Answered once: a second decision for the same question goes on like any other.
            (void)one.import.resolve(question.id, ApprovalDecision::Verdict::approve);
            one.settle();
            // One decision about something else and one repeat make two. The user's first answer
            // to the question is kept by the import and does not appear here.
            EXPECT_EQ(one.gateway->passed.size(), 2);
        }
        // One worker in each row, the one with the repeated yes included: the second decision may
        // not start another.
        ASSERT_EQ(one.spawner->spawns.size(), 1);
        EXPECT_EQ(one.spawner->spawns[0].credentials, c.handedOver);
        const WorkTask task = *one.manager->task(automation);
        // A no and an unsent question leave the same note, which names both types the worker has
        // to do without. Airtable is not in it, since nothing was asked about it.
        if (c.answer == Answer::yes) {
            EXPECT_FALSE(task.error);
        } else {
            EXPECT_EQ(task.error, TaskRefusal::missingCredentials({u"openAiApi"_qs, u"anthropicApi"_qs}).sentence());
        }
        EXPECT_EQ(one.import.pendingKeyQuestions(), 0);
    }
}

// --- A keys question left at a restart

const N8NConnectorMap::CredentialBinding kOpenAI{u"openAiApi"_qs, {{u"apiKey"_qs, u"OPENAI_API_KEY"_qs}}};

// The harness's import asks its keys question about one OpenAI step.
ApprovalRequest askAboutOpenAI(ImportHarness& h)
{
    // The harness has to be serving before this is called. The script, the reader and the key are
    // put in place first, since the attach reads them while it runs.
    h.server.script("GET", kFlowTarget, testing::ScriptedReply::text(200, kFlowBody));
    h.reader->workflow = weeklyReport({{u"Draft"_qs, u"@n8n/n8n-nodes-langchain.openAi"_qs}});
    h.reader->bindings = {{u"@n8n/n8n-nodes-langchain.openAi"_qs, kOpenAI}};
    h.vault->keys = {{u"OPENAI_API_KEY"_qs, u"sk-open"_qs}};
    h.attach(QString(), kFlowURL);
    // value(0) gives a default request when nothing was asked, instead of reading past the end, so
    // a caller can tell by the null id that no question went out.
    return h.ask->asked.value(0);
}

// The import of the next run: a new instance over the same folders, store and boots, which
// hears from the approvals store that `pending` are still waiting (none: it cannot tell).
std::unique_ptr<WorkflowImport> nextRun(ImportHarness& h, std::optional<QSet<QUuid>> pending)
{
    // The new instance takes over the ports and nothing else, so the questions the first import
    // remembers are unknown to it and have to come from the record on disk.
    auto next = std::make_unique<WorkflowImport>(h.clock);
    next->ports() = h.import.ports();
    // The coroutine reads the captured set out of the closure, which therefore has to outlive the
    // call; it does, because the port keeps it.
    next->ports().pendingQuestions = [pending]() -> QCoro::Task<std::optional<QSet<QUuid>>> { co_return pending; };
    return next;
}

TEST_F(WorkflowImportTest, AKeysQuestionLeftAtARestartIsAnsweredThroughTheNextRunsImport)
{
    // stillPending and storeReadable together make the store's answer: a set with the id, an empty
    // set, or nullopt. An empty set means the question is settled, and it is asked again under a
    // new id. A nullopt means the store cannot tell, and then nothing is asked, booted or removed.
    // noted says whether the task ends with the refusal of missing credentials.
    enum class After { yes, no, nothing };
    const struct Case {
        const char* label;
        bool stillPending;
        bool storeReadable;
        After answer;
        bool booted;
        StringMap handedOver;
        bool noted;
    } cases[] = {
        {"pending, then yes", true, true, After::yes, true, {{u"OPENAI_API_KEY"_qs, u"sk-open"_qs}}, false},
        {"pending, then no", true, true, After::no, true, {}, true},
        // Settled by the restart's approvals step, though nobody answered it: asked again.
        {"settled by the restart, asked again, then yes", false, true, After::yes, true,
         {{u"OPENAI_API_KEY"_qs, u"sk-open"_qs}}, false},
        {"an approvals store that cannot be read", false, false, After::nothing, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImportHarness one(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
        ASSERT_TRUE(one.serve());
        const ApprovalRequest question = askAboutOpenAI(one);
        ASSERT_FALSE(question.id.isNull());
        const QString record = one.import.waitingRecordPath(one.session, question.id);
        // The file name carries the question's id and the folder belongs to the case, which is how
        // a later run finds out what each record was about.
        EXPECT_EQ(record, one.caseFolder() + u"/keys-" + uuidText(question.id) + u".json");
        const QByteArray kept = readFile(record);
        // The record keeps the credential type and the names of the variables. The values are read
        // from the vault again after a yes.
        EXPECT_TRUE(kept.contains("OPENAI_API_KEY") && kept.contains("openAiApi")) << kept.toStdString();
        EXPECT_FALSE(kept.contains("sk-open")) << "a key value was written to the record";
        // Neither the group nor others may read the record, even though it holds names and no
        // values.
        EXPECT_FALSE(QFileInfo(record).permissions().testAnyFlags(QFileDevice::ReadOther | QFileDevice::ReadGroup));
        const WorkTaskID automation = one.roots().first().id;

        // The restart: this run's import is gone with its memory; the next one reads the record.
        std::unique_ptr<WorkflowImport> next =
            nextRun(one, c.storeReadable ? std::optional(c.stillPending ? QSet<QUuid>{question.id} : QSet<QUuid>{})
                                         : std::nullopt);
        // Resuming only restores or repeats the question. The worker has to wait for the answer
        // just as in the first run, which the checks below test before resolving.
        quillmar::tests::runWithin(next->resumeWaitingBoots());
        one.settle();
        QString answeredRecord = record;
        if (c.answer != After::nothing) {
            EXPECT_TRUE(one.spawner->spawns.isEmpty()) << "the worker started before the answer";
            EXPECT_EQ(next->pendingKeyQuestions(), 1);
            QUuid answered = question.id;
            // A settled question cannot be answered under its old id any more. The new one has the
            // same title, gets a record of its own, and the old record is removed, so that a
            // further restart finds one question and not two.
            if (!c.stillPending) {
                ASSERT_EQ(one.ask->asked.size(), 2);
                answered = one.ask->asked[1].id;
                EXPECT_NE(answered, question.id);
                EXPECT_EQ(one.ask->asked[1].title, question.title);
                EXPECT_FALSE(QFileInfo::exists(record)) << "the settled question's record stayed";
                answeredRecord = next->waitingRecordPath(one.session, answered);
                EXPECT_TRUE(QFileInfo::exists(answeredRecord)) << "the question asked again does not outlive a restart";
                // Being asked again is not an answer, so the task may not show a refusal yet.
                EXPECT_FALSE(one.manager->task(automation)->error);
            }
            // A true result means the import took the decision as its own; the old id would not do
            // in the row that asked again.
            EXPECT_TRUE(next->resolve(answered, c.answer == After::yes ? ApprovalDecision::Verdict::approve
                                                                         : ApprovalDecision::Verdict::reject));
            one.settle();
        }
        ASSERT_EQ(one.spawner->spawns.size(), c.booted ? 1 : 0);
        if (c.booted) {
            EXPECT_EQ(one.spawner->spawns[0].credentials, c.handedOver);
            EXPECT_EQ(next->pendingKeyQuestions(), 0);
            // A record left after the answer would bring the question back at the next start.
            EXPECT_FALSE(QFileInfo::exists(answeredRecord)) << "the record outlived its answer";
            // Answered once: a later decision on it goes on like any other.
            const qsizetype passed = one.gateway->passed.size();
            (void)next->resolve(question.id, ApprovalDecision::Verdict::approve);
            // A wrongly accepted second yes would boot in the background, so it gets the time to
            // do so before the worker count is checked once more.
            one.settle();
            EXPECT_EQ(one.gateway->passed.size(), passed + 1);
            EXPECT_EQ(one.spawner->spawns.size(), 1);
        } else {
            EXPECT_TRUE(QFileInfo::exists(record)) << "the record must wait for a start that can tell";
        }
        // A no after the restart leaves the same note as a no before it. Where the store could not
        // be read, the task stays without an error, as nothing was decided.
        EXPECT_EQ(one.manager->task(automation)->error,
                  c.noted ? std::optional(TaskRefusal::missingCredentials({u"openAiApi"_qs}).sentence()) : std::nullopt);
    }
}

TEST_F(WorkflowImportTest, AYesWhoseBootIsUnderWayAndACaseThatIsGoneAreNotBootedAgainByTheResume)
{
    // Answered yes in this run: the keys are being read when the start-up's resume comes, and
    // the approvals store no longer lists the question.
    const ApprovalRequest question = askAboutOpenAI(h);
    // There is no settle after this yes, on purpose: the boot has to be still open when the resume
    // below runs.
    ASSERT_TRUE(h.import.resolve(question.id, ApprovalDecision::Verdict::approve));
    // With an empty set the resume would take the question for one settled without an answer and
    // ask it again, unless it sees that this run is already dealing with it.
    h.import.ports().pendingQuestions = []() -> QCoro::Task<std::optional<QSet<QUuid>>> { co_return QSet<QUuid>{}; };
    quillmar::tests::runWithin(h.import.resumeWaitingBoots());
    h.settle();
    // One worker with the key shows that the resume neither started a second one nor took the keys
    // away from the first.
    ASSERT_EQ(h.spawner->spawns.size(), 1);
    EXPECT_EQ(h.spawner->spawns[0].credentials, (StringMap{{u"OPENAI_API_KEY"_qs, u"sk-open"_qs}}));
    EXPECT_FALSE(h.roots().first().error);
    EXPECT_FALSE(QFileInfo::exists(h.import.waitingRecordPath(h.session, question.id)));

    // A case deleted while its question waited: its record goes, and no worker is booted for it.
    ImportHarness gone(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
    // Uses a harness of its own, since the fixture's one has already spawned a worker and the
    // check below wants none at all.
    ASSERT_TRUE(gone.serve());
    const ApprovalRequest left = askAboutOpenAI(gone);
    // The case has to go after its question was recorded, so that a record is left which points at
    // a session the store no longer has.
    ASSERT_TRUE(gone.manager->deleteSession(gone.session));
    // The empty set is the answer that otherwise leads to asking again; here the deleted case has
    // to win over it.
    std::unique_ptr<WorkflowImport> next = nextRun(gone, QSet<QUuid>{});
    quillmar::tests::runWithin(next->resumeWaitingBoots());
    gone.settle();
    EXPECT_TRUE(gone.spawner->spawns.isEmpty());
    EXPECT_EQ(next->pendingKeyQuestions(), 0);
    EXPECT_FALSE(QFileInfo::exists(next->waitingRecordPath(gone.session, left.id)));
}

TEST(WorkflowImportRecords, ARecordThatDoesNotReadBackExactlyIsRefusedAndAsksNothing)
{
    enum class Names { itself, another };
    // The tail of a sound record, after its request, session and task members. The rows alter or
    // extend this tail, and the ids are put in front of it later because they differ from run to
    // run.
    const QString goodRest =
        u"\"title\":\"Weekly report\",\"credentials\":[{\"type\":\"openAiApi\",\"fields\":{\"apiKey\":\"OPENAI_API_KEY\"}}]"_qs;
    const struct Case {
        const char* label;
        QString rest;
        Names question = Names::itself;
        Names session = Names::itself;
        std::optional<QByteArray> raw = std::nullopt;
        bool link = false;
        bool askedAgain = false;
    } cases[] = {
        {"a sound record (the control)", goodRest, Names::itself, Names::itself, std::nullopt, false, true},
        {"a key twice", u"\"title\":\"Other\","_qs + goodRest},
        {"a key twice, one of them escaped", u"\"tit\\u006ce\":\"Other\","_qs + goodRest},
        {"a variable's field twice",
         u"\"title\":\"W\",\"credentials\":[{\"type\":\"openAiApi\",\"fields\":{\"apiKey\":\"A\",\"apiKey\":\"B\"}}]"_qs},
        {"not JSON", {}, Names::itself, Names::itself, QByteArray("{\"request\":")},
        {"another question than its file name", goodRest, Names::another},
        {"another case than its folder", goodRest, Names::itself, Names::another},
        {"a member more", goodRest + u",\"keys\":{\"OPENAI_API_KEY\":\"sk\"}"_qs},
        {"no credentials", u"\"title\":\"W\",\"credentials\":[]"_qs},
        {"an empty variable name",
         u"\"title\":\"W\",\"credentials\":[{\"type\":\"openAiApi\",\"fields\":{\"apiKey\":\"\"}}]"_qs},
        {"a credential type twice",
         u"\"title\":\"W\",\"credentials\":[{\"type\":\"t\",\"fields\":{\"a\":\"A\"}},{\"type\":\"t\",\"fields\":{\"b\":\"B\"}}]"_qs},
        {"a number for the title", u"\"title\":7,\"credentials\":[]"_qs},
        {"a link to a sound record", goodRest, Names::itself, Names::itself, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No server is started: the records are written by hand and nothing is fetched.
        ImportHarness one(sessions::SessionManager::memoryOnly(QStringLiteral("test")));
        const WorkTaskID task = one.addTask(u"Collect the numbers"_qs);
        const QUuid id = QUuid::createUuid();
        // One foreign id serves both rows that need a mismatch. It replaces the question's id in
        // one and the session's in the other, while the file name and folder keep the real ones.
        const QString other = uuidText(QUuid::createUuid());
        const QByteArray bytes =
            c.raw.value_or((u"{\"request\":\""_qs + (c.question == Names::itself ? uuidText(id) : other)
                            + u"\",\"session\":\""
                            + (c.session == Names::itself ? uuidText(one.session.rawValue()) : other)
                            + u"\",\"task\":\"" + uuidText(task.rawValue()) + u"\"," + c.rest + u'}')
                               .toUtf8());
        // No import has run in this case, so its folder does not exist yet and the record could
        // not be written without it.
        ASSERT_TRUE(QDir().mkpath(one.caseFolder()));
        const QString named = one.import.waitingRecordPath(one.session, id);
        const QString elsewhere = one.folder.filePath(u"elsewhere.json"_qs);
        {
            // The inner block closes the file before the resume reads it, so the bytes are on disk
            // by then. For the link row they go to the other place, and the link follows.
            QFile file(c.link ? elsewhere : named);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), bytes.size());
        }
        if (c.link) {
            // The linked record has the same content as the control, so the link itself is the one
            // reason left to refuse it.
            ASSERT_TRUE(QFile::link(elsewhere, named));
        }
        RuntimeLogCapture log;
        // Settled by the restart: a record that reads back is asked about again at once.
        std::unique_ptr<WorkflowImport> next = nextRun(one, QSet<QUuid>{});
        quillmar::tests::runWithin(next->resumeWaitingBoots());
        one.settle();
        // The search is for the start of the refusal line, so it finds the record's refusal among
        // the runtime's other log lines.
        const QStringList refused = log.lines.filter(u"workflow install: refused the keys question record "_qs);
        if (c.askedAgain) {
            EXPECT_TRUE(refused.isEmpty()) << refused.join(u'\n').toStdString();
            ASSERT_EQ(one.ask->asked.size(), 1);
            EXPECT_EQ(one.ask->asked[0].title, u"Give Weekly report the keys for openAiApi?");
            EXPECT_TRUE(one.spawner->spawns.isEmpty());
            EXPECT_FALSE(one.manager->task(task)->error);
            // The control's record is replaced when its question is asked again under a new id, so
            // the name written above has to be free.
            EXPECT_FALSE(QFileInfo::exists(named));
            EXPECT_EQ(next->pendingKeyQuestions(), 1);
            continue;
        }
        EXPECT_TRUE(one.ask->asked.isEmpty());
        // Exactly one line: the refusal is reported, and reported once, with the whole log printed
        // if it is not.
        ASSERT_EQ(refused.size(), 1) << log.lines.join(u'\n').toStdString();
        EXPECT_TRUE(refused[0].contains(u"nothing is booted from it")) << refused[0].toStdString();
        EXPECT_TRUE(one.spawner->spawns.isEmpty());
        // A refused record may not touch the task it names, because nothing in it can be relied
        // on, the task's id included.
        EXPECT_FALSE(one.manager->task(task)->error);
        EXPECT_EQ(next->pendingKeyQuestions(), 0);
        // Its id is no question of the import's: a yes to it goes on and boots nothing.
        (void)next->resolve(id, ApprovalDecision::Verdict::approve);
        one.settle();
        // The yes arrives at the gateway under its own id, which shows that the import made no
        // claim to it.
        EXPECT_EQ(one.gateway->passed, QList<QUuid>{id});
        EXPECT_TRUE(one.spawner->spawns.isEmpty());
    }
}

// --- The composed runtime

class OneAnswerFetcher final : public IWorkflowFetcher {
public:
    // The URL is taken by value, so the coroutine has its own copy and does not depend on the
    // caller's string. The answer is the same for each address, without a network, and the list
    // shows what was asked for.
    QCoro::Task<WorkflowFetch> fetch(QString rawURL) override
    {
        fetched.append(rawURL);
        co_return WorkflowFetch{WorkflowFetch::Outcome::fetched, kFlowBody};
    }
    QStringList fetched;
};

TEST(ComposedWorkflowImport, TheSessionCommandReachesTheImportWhoseStandInReaderRecognisesNoFile)
{
    RuntimeFixture fixture;
    const auto fetcher = std::make_shared<OneAnswerFetcher>();
    // No automation reader is passed here. The download then succeeds and the import still ends as
    // an unrecognised file, which is what the checks below look for.
    auto runtime = quillmar::runtime::tests::composeHosted({
        .basics = {fixture.clock, *fixture.defaults},
        .applicationSupport = fixture.folder.filePath(QStringLiteral("support")),
        .workflowFetcher = fetcher,
    });
    const auto manager = sessions::SessionManager::memoryOnly(QStringLiteral("test"));
    // The store has to be in place before the command runs, because the import looks up the case
    // and its tasks there.
    runtime->stores().setSessions(manager);
    const WorkSessionID session = WorkSessionID::random();
    manager->sessionOrCreate(session, QStringLiteral("Weekly numbers"), DeviceID::random(), std::nullopt, {},
                             fixture.clock.now());
    const WorkTaskID first = WorkTaskID::random();
    (void)manager->createTask(first, session, std::nullopt, QStringLiteral("Collect the numbers"), std::nullopt, {},
                              JobExecutor::agent(), WorkTaskStatus::draft, std::nullopt, std::nullopt, std::nullopt,
                              fixture.clock.now());
    RuntimeLogCapture log;
    quillmar::tests::runWithin(runtime->capabilityHost()->attachWorkflow(QString(), kFlowURL, session, fixture.clock.now()));
    EXPECT_EQ(fetcher->fetched, QStringList{kFlowURL});
    EXPECT_TRUE(log.lines.contains(u"critical workflow install failed to parse "_qs + kFlowURL));
    EXPECT_EQ(manager->task(first)->error, TaskRefusal::of(TaskRefusal::Kind::unrecognizedAutomationFile).sentence());
}

// A composed runtime whose import of a workflow that needs one stored key has asked its keys
// question on the approval path.
struct ComposedKeysQuestion : ::testing::Test, HubFixture {
    // A failed ASSERT leaves only this function and not the test that called it, so the callers
    // ask HasFatalFailure before they use the members set here.
    void askTheQuestion()
    {
        Environment environment = hubEnvironment();
        const auto vault = std::make_shared<RecordingCredentialVault>();
        vault->keys = {{u"OPENAI_API_KEY"_qs, u"sk-composed"_qs}};
        environment.credentialVault = vault;
        environment.workflowFetcher = std::make_shared<OneAnswerFetcher>();
        const auto reader = std::make_shared<ScriptedReader>();
        reader->workflow = weeklyReport({{u"Draft"_qs, u"@n8n/n8n-nodes-langchain.openAi"_qs}});
        reader->bindings = {{u"@n8n/n8n-nodes-langchain.openAi"_qs,
                             N8NConnectorMap::CredentialBinding{u"openAiApi"_qs, {{u"apiKey"_qs, u"OPENAI_API_KEY"_qs}}}}};
        environment.automationFileReader = reader;
        // Copied before the environment is moved into the runtime on the next line; afterwards it
        // could not be read from there.
        const QString support = environment.applicationSupport;
        runtime = composeRuntime(std::move(environment));
        openStores();
        session = sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_qs, DeviceID::random(), std::nullopt, {},
                                            clock.now())
                      .id;
        // The broadcaster may already hold requests, so the new one is recognised by the growth of
        // the list and then taken from its end.
        const qsizetype before = broadcaster->approvalRequests.size();
        quillmar::tests::runWithin(
            runtime->capabilityHost()->attachWorkflow(QString(), kFlowURL, session, clock.now()));
        // The question can reach the broadcaster after the attach has returned, so its arrival has
        // to be waited for.
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return broadcaster->approvalRequests.size() > before; }));
        question = broadcaster->approvalRequests.last();
        const QList<WorkTask> roots = WorkTaskTree(sessions->taskIndex().values()).roots(session);
        ASSERT_EQ(roots.size(), 1);
        automation = roots[0].id;
        // The path is put together from its parts, as the composed runtime's import is not at hand
        // here to be asked for it. It has to match the form that waitingRecordPath gives: a folder
        // for the case and a file for the question.
        record = SandboxPaths::stagingRoot(support) + u"/workflow-" + uuidText(session.rawValue()) + u"/keys-"
                 + uuidText(question.id) + u".json";
    }

    WorkSessionID session;
    ApprovalRequest question;
    WorkTaskID automation;
    QString record;
};

TEST_F(ComposedKeysQuestion, TheQuestionGoesOutOnTheApprovalPathAndItsRefusalReachesTheImport)
{
    askTheQuestion();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(question.title, u"Give Weekly report the keys for openAiApi?");
    // While the question is open the task shows no refusal, so the error checked below can only
    // come from the decision.
    EXPECT_FALSE(sessions->task(automation)->error);

    // The decision goes in through the runtime's approval service and not through the import's
    // resolve, which tests the connection between the two.
    quillmar::tests::runWithin(runtime->approvals().decideApproval(question.id, false));
    EXPECT_EQ(sessions->task(automation)->error, TaskRefusal::missingCredentials({u"openAiApi"_qs}).sentence());
}

// A question nobody answers in a running session ends as every approval does: the expiry
// sweep rejects it once its time to live is over, and the worker boots without keys.
TEST_F(ComposedKeysQuestion, AQuestionNobodyAnswersExpiresWithTheOtherApprovalsAndItsRecordGoes)
{
    askTheQuestion();
    if (HasFatalFailure())
        return;
    // The check has to stop the test, since the next line reads the optional's value.
    ASSERT_TRUE(question.expiresAt);
    EXPECT_EQ(*question.expiresAt, question.createdAt.addingSeconds(ApprovalService::kDefaultApprovalTTLSeconds));
    // Makes the later check mean something: the record was there and is removed by the expiry.
    ASSERT_TRUE(QFileInfo::exists(record));
    RuntimeLogCapture log;

    // One second before the end the sweep has to leave the question, its record and the task
    // alone.
    clock.advanceSeconds(ApprovalService::kDefaultApprovalTTLSeconds - 1);
    quillmar::tests::runWithin(runtime->approvals().sweepExpiredApprovals());
    EXPECT_TRUE(QFileInfo::exists(record));
    EXPECT_FALSE(sessions->task(automation)->error);

    // Two more seconds bring the clock to one second past the time to live, so the sweep that
    // follows finds the question expired.
    clock.advanceSeconds(2);
    quillmar::tests::runWithin(runtime->approvals().sweepExpiredApprovals());
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_EQ(sessions->task(automation)->error, TaskRefusal::missingCredentials({u"openAiApi"_qs}).sentence());
    // The line appears once, so two sweeps over the same question have not started the worker
    // twice.
    EXPECT_EQ(log.lines.filter(u"the keys were not given; the worker starts without them"_qs).size(), 1);
    EXPECT_TRUE(runtime->approvals().pendingApprovals().isEmpty());
}

struct RestartedKeysQuestion : ::testing::Test, StartupFixture {};

TEST_F(RestartedKeysQuestion, AQuestionPendingAtTheStopIsAskedAgainAtTheNextStartAndItsYesBootsTheWorker)
{
    const auto vault = std::make_shared<RecordingCredentialVault>();
    vault->keys = {{u"OPENAI_API_KEY"_qs, u"sk-restart"_qs}};
    const auto reader = std::make_shared<ScriptedReader>();
    reader->workflow = weeklyReport({{u"Draft"_qs, u"@n8n/n8n-nodes-langchain.openAi"_qs}});
    reader->bindings = {{u"@n8n/n8n-nodes-langchain.openAi"_qs, kOpenAI}};
    // Holds references to the locals above, which live longer than both runtimes. The two runs
    // share the vault and the reader, so the second can read the key that the first one asked
    // about.
    adjustEnvironment = [&](Environment& environment) {
        // The start-up's approvals step is the runtime's own: it settles what the stop left.
        environment.startup.owners.approvals = nullptr;
        environment.credentialVault = vault;
        environment.workflowFetcher = std::make_shared<OneAnswerFetcher>();
        environment.automationFileReader = reader;
    };
    // These outlive the first run's block: the second run is checked against the ids and the path
    // that the first one produced.
    WorkSessionID session;
    WorkTaskID automation;
    QUuid question;
    QString record;
    {
        // The first runtime is shut down and destroyed at the end of this block, before the second
        // is composed over the same folders.
        const std::unique_ptr<CompanionRuntime> first = composeStartup();
        ASSERT_TRUE(startAndSettle(*first));
        const std::shared_ptr<sessions::SessionManager> manager = first->stores().sessions();
        ASSERT_TRUE(manager);
        session = manager->sessionOrCreate(WorkSessionID::random(), u"Case"_qs, DeviceID::random(), std::nullopt, {},
                                           clock.now())
                      .id;
        // The start-up may have sent requests of its own kind already, so the count is taken right
        // before the attach.
        const qsizetype before = broadcaster->approvalRequests.size();
        quillmar::tests::runWithin(first->capabilityHost()->attachWorkflow(QString(), kFlowURL, session, clock.now()));
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return broadcaster->approvalRequests.size() > before; }));
        question = broadcaster->approvalRequests.last().id;
        const QList<WorkTask> roots = WorkTaskTree(manager->taskIndex().values()).roots(session);
        ASSERT_EQ(roots.size(), 1);
        automation = roots[0].id;
        record = SandboxPaths::stagingRoot(folder.filePath(u"support"_qs)) + u"/workflow-"
                 + uuidText(session.rawValue()) + u"/keys-" + uuidText(question) + u".json";
        // Without this record the second run would have nothing to ask again, so the test stops
        // here if it was not written.
        ASSERT_TRUE(QFileInfo::exists(record));
        (void)quillmar::tests::runWithin(first->startup().shutDown());
    }

    RuntimeLogCapture log;
    // Taken anew, because the broadcaster still holds the first run's question and the wait below
    // has to see the second one.
    const qsizetype before = broadcaster->approvalRequests.size();
    const std::unique_ptr<CompanionRuntime> second = composeStartup();
    ASSERT_TRUE(startAndSettle(*second));
    const std::shared_ptr<sessions::SessionManager> reopened = second->stores().sessions();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return broadcaster->approvalRequests.size() > before; }))
        << log.lines.join(u'\n').toStdString();
    // The new question replaces the old one: another id, the same title, the old record gone and a
    // new one under the new id.
    const ApprovalRequest again = broadcaster->approvalRequests.last();
    EXPECT_NE(again.id, question);
    EXPECT_EQ(again.title, u"Give Weekly report the keys for openAiApi?");
    EXPECT_FALSE(QFileInfo::exists(record));
    const QString kept = SandboxPaths::stagingRoot(folder.filePath(u"support"_qs)) + u"/workflow-"
                         + uuidText(session.rawValue()) + u"/keys-" + uuidText(again.id) + u".json";
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The log has to tie the repeat to the first question's id, and to say so once.
    EXPECT_EQ(log.lines.filter(u"the keys question "_qs + uuidText(question)
                               + u" ended with the last run unanswered; it is asked again")
                  .size(),
              1);
    EXPECT_FALSE(reopened->task(automation)->error) << "the question asked again is not a refusal";
    // The restart's own settling: the first question was not approved, and only the new one waits.
    const eventstore::EventStore store = *second->stores().store();
    const QList<PendingApprovalRecord> pending = quillmar::tests::runWithin(store.pendingApprovals());
    // If the restart had left the first question open there would be two here, and an answer to
    // the old one could still come in.
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].request.id, again.id);
    bool rejected = false;
    // Looks through up to ten decisions for one that meets all three conditions, so other
    // decisions in the store do no harm. The source sets this rejection apart from a no given by
    // the user.
    for (const ApprovalDecisionRecord& decision : quillmar::tests::runWithin(store.approvalDecisions(10)))
        rejected = rejected
                   || (decision.requestID == question && decision.verdict == u"reject"
                       && decision.source == ApprovalDecisionRecord::Source::interruptedByRestart);
    EXPECT_TRUE(rejected);

    // The yes to it reads the key and boots the worker; the auto-boot has no container engine
    // here to start it on.
    const qsizetype reads = vault->secretsAsked.count(u"OPENAI_API_KEY"_qs);
    quillmar::tests::runWithin(second->approvals().decideApproval(again.id, true));
    // The record is removed once the yes has been dealt with, which makes its absence the sign to
    // wait for before the vault and the log are checked.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !QFileInfo::exists(kept); }))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(vault->secretsAsked.count(u"OPENAI_API_KEY"_qs), reads + 1);
    EXPECT_EQ(log.lines.filter(u"auto-boot skipped: sandboxed runtimes unavailable"_qs).size(), 1);
    EXPECT_FALSE(reopened->task(automation)->error);
    // Looks at the whole log of the second run, the boot included, for the key's value.
    EXPECT_FALSE(log.lines.join(u'\n').contains(u"sk-restart"));
}

} // namespace
} // namespace quillmar::runtime::tests
