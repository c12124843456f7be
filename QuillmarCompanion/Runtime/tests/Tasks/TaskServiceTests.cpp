// The workflow brief a run's worker reads, staged under a temporary Application Support.

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
namespace Brief = workspaces::WorkflowBrief;

// Stages workflow briefs through a TaskService rooted in a temporary folder and reads the
// AGENTS.md files back from disk. The tests cover where the file lands, how the text is trimmed
// and headed, and what is left on disk and in the log when nothing can be staged. The run id is
// fixed, so the expected folder name can be written out in full.
class TaskServiceTest : public ::testing::Test {
protected:
    [[nodiscard]] QString support() const { return folder.filePath(u"support"_s); }
    [[nodiscard]] QString staging() const { return support() + u"/Quillmar/Automation/staging"; }
    static QByteArray read(const QString& path)
    {
        QFile in(path);
        // A file that can't be opened reads the same as an empty one, so the blank-brief test
        // checks for the folder instead of calling this.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Must stay declared before service: members are initialised in this order, and service's
    // initialiser calls support(), which reads this folder.
    QTemporaryDir folder;
    TaskService service{TaskService::Deps{.applicationSupport = support()}};
    const QUuid run = QUuid::fromString(u"6f1c2a4e-0b7d-4c3e-9a21-5d8e7f6a1b2c"_s);
};

TEST_F(TaskServiceTest, TheBriefGoesIntoTheRunsOwnFolderAndReplacesAnOlderOne)
{
    // The folder name spells the run id in upper case without braces, although the id is parsed
    // from lower case.
    const QString brief = staging() + u"/workflow-6F1C2A4E-0B7D-4C3E-9A21-5D8E7F6A1B2C__brief/AGENTS.md";
    EXPECT_EQ(service.workflowBriefFolder(run) + u"/AGENTS.md", brief);

    const Brief::Origin origin = Brief::Synthesized{u"invoices.n8n.json"_s};
    service.stageWorkflowBrief(u"\n  1. Read the invoice.\n\n2. File it.  \n\n"_s, origin, run);
    EXPECT_EQ(read(brief), Brief::compose(u"1. Read the invoice.\n\n2. File it."_s, origin)->toUtf8());
    EXPECT_TRUE(read(brief).endsWith("2. File it.\n"));

    const Brief::Origin from = Brief::Template{u"Weekly \"digest\""_s, u"catalog/weekly"_s};
    // The same run gives the same path, so text left over from the first brief would break the
    // equality below.
    service.stageWorkflowBrief(u"Summarise the week."_s, from, run);
    EXPECT_EQ(read(brief), (Brief::preamble(from) + u"\nSummarise the week.\n").toUtf8());
}

TEST_F(TaskServiceTest, ABlankBriefWritesNothingAndAFailureIsLogged)
{
    service.stageWorkflowBrief(u" \n\t\n "_s, Brief::Synthesized{u"x"_s}, run);
    EXPECT_FALSE(QFileInfo::exists(service.workflowBriefFolder(run)));

    // The staging root cannot hold folders: the run goes on without a brief.
    QDir().mkpath(support() + u"/Quillmar/Automation"_s);
    // A plain file takes the place of the staging folder, so no run folder can be created beneath
    // it.
    QFile blocker(staging());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    quillmar::tests::LogCapture log(lcRuntime().categoryName());
    service.stageWorkflowBrief(u"Steps."_s, Brief::Synthesized{u"x"_s}, run);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(u"critical couldn't stage AGENTS.md: "_s)) << log.lines[0].toStdString();
    EXPECT_FALSE(log.lines[0].contains(u"Steps."_s));
}

} // namespace
} // namespace quillmar::runtime::tests
