// The import of automations from the web with the real file reader: one of our own template
// files and an n8n export fetched from a loopback TLS server become their cases' automation
// tasks in a real session store, read back after it is reopened, with their files staged and
// their workers booted.

#include "WorkflowImportHarness.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationFileReader.h"

#include "QuillmarCore/Sessions/tests/SessionManagerTestSupport.h"

#include "QtPrinters.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// A file that cannot be opened reads as empty bytes, so an absent file and an empty one look alike
// here. The checks below therefore ask for content and not for mere existence.
QByteArray stagedFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines end in CRLF and the two steps use different list marks, "1." and "-". Both marks and
// the line ends have to be gone from the step names compared at the end, "Read the inbox" and
// "Write the digest".
const QByteArray kDigestFile = "---\r\nname: Morning digest\r\ndescription: Reads the inbox\r\n---\r\n"
                             "Keep it short.\r\n\r\n## Steps\r\n1. Read the inbox\r\n- Write the digest\r\n";
const QByteArray kWeeklyExport = R"({"name":"Weekly report","nodes":[
    {"name":"Start","type":"n8n-nodes-base.manualTrigger","parameters":{}},
    {"name":"Fetch the sheet","type":"n8n-nodes-base.googleSheets","parameters":{}}],
  "connections":{"Start":{"main":[[{"node":"Fetch the sheet","type":"main","index":0}]]}}})";

TEST(WorkflowImportReader, ATemplateAndAnN8nExportBecomeTasksThatReadBackFromTheReopenedStore)
{
    // Both harnesses work on this one machine's manager, so the two cases share a store and the
    // reopened tree has to keep them apart by session.
    sessions::tests::Machine machine;
    ImportHarness digest(machine.manager());
    ImportHarness weekly(machine.manager());
    if (!digest.serve() || !weekly.serve())
        GTEST_SKIP() << "openssl could not make the test certificates";
    // The reader has to be swapped before the first attach, otherwise the import would use the
    // harness's scripted reader and the real parsing would go untested.
    for (ImportHarness* h : {&digest, &weekly})
        h->import.ports().reader = std::make_shared<AutomationFileReader>();

    digest.server.script("GET", "/acme/flows/main/digest.md", testing::ScriptedReply::text(200, kDigestFile));
    digest.attach(QString(), u"https://raw.githubusercontent.com/acme/flows/main/digest.md"_s);
    weekly.server.script("GET", "/acme/flows/main/weekly.json",
                         testing::ScriptedReply::text(200, kWeeklyExport, "application/json"));
    weekly.attach(QString(), u"https://raw.githubusercontent.com/acme/flows/main/weekly.json"_s);

    // The staged files: the template's brief, the export's workflow and brief.
    EXPECT_TRUE(QString::fromUtf8(stagedFile(digest.caseFolder() + u"__brief/AGENTS.md")).contains(u"Keep it short."));
    // The workflow lies inside the case folder, while "__brief" is added to the folder's name
    // without a slash, so the brief lies in a folder beside it.
    EXPECT_FALSE(stagedFile(weekly.caseFolder() + u"/workflow.json").isEmpty());
    EXPECT_TRUE(QString::fromUtf8(stagedFile(weekly.caseFolder() + u"__brief/AGENTS.md")).contains(u"# Weekly report"));
    ASSERT_EQ(digest.spawner->spawns.size(), 1);
    EXPECT_EQ(digest.spawner->spawns[0].metadata.value(u"recipeID"_s), u"general");
    ASSERT_EQ(weekly.spawner->spawns.size(), 1);
    EXPECT_EQ(weekly.spawner->spawns[0].metadata.value(u"recipeID"_s), u"n8n-runner");

    // From here on the checks read the reopened manager, so a task that lived only in the first
    // manager's memory would fail them.
    const std::shared_ptr<sessions::SessionManager>& reopened = machine.restarted();
    const WorkTaskTree tree(reopened->taskIndex().values());
    // A template leaves one attachment, its brief; an export leaves two, the brief first and then
    // the workflow. The lists are compared with their order.
    const struct {
        const ImportHarness* harness;
        const char16_t* name;
        QList<QString> attachments;
        QStringList steps;
    } cases[] = {
        {&digest, u"Morning digest", {u"brief/AGENTS.md"_s}, {u"Read the inbox"_s, u"Write the digest"_s}},
        {&weekly, u"Weekly report", {u"brief/AGENTS.md"_s, u"inbox/workflow.json"_s}, {u"Start"_s, u"Fetch the sheet"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        const QList<WorkTask> roots = tree.roots(c.harness->session);
        ASSERT_EQ(roots.size(), 1);
        EXPECT_EQ(roots[0].name, QString::fromUtf16(c.name));
        EXPECT_EQ(roots[0].attachments, c.attachments);
        QStringList steps;
        for (const WorkTask& step : tree.children(roots[0]))
            steps << step.name;
        EXPECT_EQ(steps, c.steps);
    }
}

} // namespace
} // namespace quillmar::runtime::tests
