// An automation run served natively by the real claude against the scripted model server, whose
// reply is longer than the chat keeps for display and ends with its result block: the result
// reaches the run's knowledge note, and the finished step's summary is the reply's start.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "QuillmarCore/Automation/AutomationEngine.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// The notes the runs leave, as the knowledge owner would be given them.
class RecordingNotes final : public IAutomationNotes {
public:
    void writeSolutionNote(QString solutionID, QString title, QString body) override
    {
        notes.append({std::move(solutionID), std::move(title), std::move(body)});
    }
    struct Note {
        QString solutionID;
        QString title;
        QString body;
    };
    QList<Note> notes;
};

// The runtime's own conversations and automation centre, its notes recorded.
class LongReplyBase : public OwnConversationsBase {
protected:
    LongReplyBase()
    {
        adjustEnvironment = [inner = adjustEnvironment, notes = notes](Environment& environment) {
            inner(environment);
            environment.startup.owners.automation = nullptr;
            environment.automationNotes = notes;
        };
    }
    std::shared_ptr<RecordingNotes> notes = std::make_shared<RecordingNotes>();
};

using AutomationLongReplyTest = ScriptedClaudeTest<LongReplyBase>;

TEST_F(AutomationLongReplyTest, aResultPastTheChatsCutReachesTheRunsNote)
{
    QString prose;
    for (int line = 1; prose.size() <= MessagingService::kProseLimit + 500; ++line)
        prose += u"Checked invoice line "_s + QString::number(line) + u" against the ledger.\n"_s;
    const QString reply = prose + u"\n```quillmar-result\n{\"total\": 12}\n```"_s;
    server.addRule(quillmar::tests::textRule(u"Long report"_s, reply));
    defaults->setString(u"QuillmarNativeWorkspaceBase"_s, folder.filePath(u"native"_s));
    ASSERT_TRUE(startHub());
    AutomationCenter& centre = *hub->automation().center();
    ASSERT_TRUE(waitUntil([&] { return centre.engine() != nullptr; }));

    Automation automation;
    automation.id = u"long"_s;
    automation.name = u"Ledger check"_s;
    automation.enabled = true;
    automation.trigger = Trigger(u"manual"_s, std::nullopt, std::nullopt);
    automation.runtime = RuntimePreference::mac();
    automation.concurrency = Concurrency::parallel(2);
    automation.action.jobName = u"Ledger check"_s;
    automation.action.solutionID = u"sol-ledger"_s;
    automation.action.recipe.runtime = u"claude-code"_s;
    automation.action.promptTemplate = u"Long report, please."_s;
    automation.resultHandlers = {ResultHandler::writeKnowledge()};
    runWithin(centre.save(automation));
    runWithin(centre.runNow(automation.id));

    ASSERT_TRUE(waitUntil([&] { return !notes->notes.isEmpty(); }, 120000)) << statusLine().value_or(QString()).toStdString();
    const RecordingNotes::Note& note = notes->notes.constFirst();
    EXPECT_EQ(note.solutionID, u"sol-ledger"_s);
    // The summary is the start of the reply, as the chat shows it; the result is whole.
    EXPECT_TRUE(note.body.startsWith(u"Checked invoice line 1 against the ledger."_s)) << note.body.left(200).toStdString();
    EXPECT_TRUE(note.body.contains(u"```json\n{\n    \"total\": 12\n}\n```"_s)) << note.body.right(200).toStdString();
    EXPECT_LE(note.body.indexOf(u"```json"_s), AutomationService::kSummaryLimit + 2);
    const QList<ExecutionRecord> runs = runWithin(centre.engine()->runHistory(automation.id, 10));
    ASSERT_EQ(runs.size(), 1);
    ASSERT_TRUE(runs.first().verdict);
    EXPECT_EQ(runs.first().verdict->kind(), RunVerdict::Kind::succeeded);
}

} // namespace
} // namespace quillmar::runtime::tests
