// A real claude worker against the scripted model server whose job contract requires a Report
// it never writes: the end of its turn nudges it, the model gets the nudge as its next prompt,
// and the rest of that turn's chain (here the queued prompt's delivery) does not run.

#include "NativeStartsFixture.h"

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::runtime::tests {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using AutoContinueClaudeTest = ScriptedClaudeTest<OwnConversationsBase>;

TEST_F(AutoContinueClaudeTest, aTurnWithoutItsReportIsNudgedAndEndsTheChain)
{
    const QString nudge = MessagingService::nudgeText({u"Report"_s});
    quillmar::testing::ModelRule first = quillmar::tests::textRule(u"Write the report"_s, u"I looked around."_s);
    // Held back, so the worker's folders are in place before its turn ends.
    first.fault = quillmar::testing::ModelFault::slow(1 << 20, 3s);
    // Held back too, so no later turn ends while the first one's chain is looked at.
    quillmar::testing::ModelRule nudged = quillmar::tests::textRule(u"[Quillmar] Your job isn"_s, u"Still on it."_s);
    nudged.fault = quillmar::testing::ModelFault::slow(1 << 20, 3s);
    server.addRule(nudged);
    server.addRule(first);
    const QString tree = gitWorkTree();
    ASSERT_TRUE(startHub());

    runWithin(starts().startWorkerInFolder(QString(), QString(), AgentProvider::claudeCode, tree, std::nullopt, {},
                                           std::nullopt, u"Write the report"_s),
              kStartLimit);
    ASSERT_EQ(hub->directory().workers().size(), 1) << statusLine().value_or(QString()).toStdString();
    const WorkerID worker = hub->directory().workers().first().id;
    const QString inbox = folder.filePath(u"nudged/inbox"_s);
    const QString outbox = folder.filePath(u"nudged/outbox"_s);
    ASSERT_TRUE(QDir().mkpath(inbox) && QDir().mkpath(outbox));
    quillmar::tests::writeFile(inbox + u"/_contract.json",
                               R"({"definition":{"outputs":[{"id":"report","label":"Report"}]}})");
    hub->directory().setInbox(inbox, worker);
    hub->directory().setOutbox(outbox, worker);
    const QString waiting = u"Queued: also tidy the notes"_s;
    hub->messaging().editTaskQueueByWorker(
        [&](MessagingService::QueueByWorker& queues) { queues[worker].append(QueuedPrompt{waiting, std::nullopt}); });
    ASSERT_EQ(storedKinds(worker).count(u"finishedTask"_s), 0) << "the first turn ended before the folders were set";

    // The nudge is the model's next prompt, word for word. The queued prompt, which the chain's
    // later step would have sent right after it, is still queued.
    ASSERT_TRUE(waitUntil([&] { return modelUserTexts(server).contains(nudge); }, 90000))
        << modelUserTexts(server).join(u"\n---\n").toStdString();
    EXPECT_EQ(hub->messaging().taskQueueByWorker().value(worker).size(), 1);
    EXPECT_FALSE(modelUserTexts(server).contains(waiting));
    EXPECT_EQ(hub->messaging().autoContinueCountByID().value(worker), 1);
    EXPECT_EQ(statusLine(), u"Nudged "_s + hub->directory().workers().first().name + u" to finish 1 deliverable(s).");
}

} // namespace
} // namespace quillmar::runtime::tests
