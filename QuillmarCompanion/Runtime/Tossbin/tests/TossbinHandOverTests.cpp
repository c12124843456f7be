// Handing a Tossbin file to a worker: a real pseudo-terminal worker whose scripted program
// echoes what is typed, a worker without a terminal, and items that are not on this computer.

#include "TossbinFixture.h"

#include "adapters/Terminal/PTYWorkerHandle.h"

#include <QFileInfo>

namespace quillmar::runtime::tests {
namespace {

using TossbinHandOver = TossbinFixture;

TEST_F(TossbinHandOver, aTerminalWorkerGetsACopyAndItsPathTypedWithASpaceAndNoLineEnd)
{
    write(inFolder(u"notes final.txt"_s), "the notes");
    centre->rescan();
    const TossbinItem notes = item(u"notes final.txt"_s);

    const WorkerID worker = WorkerID::random();
    const QString staging = dir.filePath(u"worker/inbox"_s);
    // The stub echoes every byte it is given, made visible (a line end would show as ^M or
    // a new line), after it says it is ready.
    auto handle = std::make_shared<terminal::PTYWorkerHandle>(
        SystemClock::shared(), worker, u"main"_s, AgentProvider::claudeCode, u"Stub"_s,
        terminal::PTYWorkerHandle::Launch{u"/bin/sh"_s, {u"-c"_s, u"stty raw -echo; echo ready; exec cat -v"_s}, {},
                                          dir.path()},
        terminal::TerminalInbox::Location{.staging = staging, .agentDir = u"inbox"_s, .ephemeral = false}, dir.path());
    QByteArray output;
    handle->setOnOutput([&](const TerminalChunk& chunk) { output += chunk.data; });
    handle->startTerminal();
    ASSERT_TRUE(waitUntil([&] { return output.contains("ready"); }));
    fileHosts.insert(worker, handle);

    runWithin(centre->useTossbinItemInWorker(notes.id, worker));
    const QByteArray typed = "inbox/notes_final.txt ";
    ASSERT_TRUE(waitUntil([&] { return output.contains(typed); }));
    const QByteArray afterReady = output.mid(output.indexOf("ready") + 5).trimmed();
    EXPECT_EQ(afterReady + ' ', typed);
    EXPECT_FALSE(output.mid(output.indexOf(typed)).contains('\n'));
    EXPECT_FALSE(output.contains("^M"));
    EXPECT_EQ(read(QDir(staging).filePath(u"notes_final.txt"_s)), "the notes");
    // The Tossbin file stays.
    EXPECT_EQ(read(inFolder(u"notes final.txt"_s)), "the notes");
    EXPECT_TRUE(statusLines.isEmpty());
    handle->writeInput("\x04");
}

TEST_F(TossbinHandOver, aWorkerBehindTheIngestGatewayGetsACopyInItsInboxAndAPromptNamingIt)
{
    write(inFolder(u"scan 1.pdf"_s), "the scan");
    centre->rescan();
    const TossbinItem scan = item(u"scan 1.pdf"_s);
    const WorkerID worker = WorkerID::random();
    const QString inbox = dir.filePath(u"workspace/inbox"_s);
    externalInboxes.insert(worker, inbox);

    // Twice: two copies, the second under the next free name, each prompt naming its own.
    runWithin(centre->useTossbinItemInWorker(scan.id, worker));
    runWithin(centre->useTossbinItemInWorker(scan.id, worker));
    ASSERT_TRUE(waitUntil([&] { return externalPrompts.size() == 2; }));
    const QString w = worker.description().left(8);
    EXPECT_EQ(externalPrompts, (QStringList{w + u" A file was added to your workspace inbox: /app/inbox/scan 1.pdf"_s,
                                            w + u" A file was added to your workspace inbox: /app/inbox/scan 1-1.pdf"_s}));
    EXPECT_EQ(read(QDir(inbox).filePath(u"scan 1.pdf"_s)), "the scan");
    EXPECT_EQ(read(QDir(inbox).filePath(u"scan 1-1.pdf"_s)), "the scan");
    EXPECT_EQ(read(inFolder(u"scan 1.pdf"_s)), "the scan");
    EXPECT_TRUE(statusLines.isEmpty());

    // An inbox that cannot be made (a file is in its way): the status line, no prompt.
    const WorkerID blocked = WorkerID::random();
    write(dir.filePath(u"blocked"_s), "a file");
    externalInboxes.insert(blocked, dir.filePath(u"blocked/inbox"_s));
    runWithin(centre->useTossbinItemInWorker(scan.id, blocked));
    EXPECT_EQ(statusLines, QStringList{u"Couldn't add scan 1.pdf to the worker's inbox."_s});
    EXPECT_EQ(externalPrompts.size(), 2);
}

TEST_F(TossbinHandOver, everyOtherCaseEndsInItsStatusLineOrNothing)
{
    write(inFolder(u"doc.pdf"_s), "doc");
    centre->rescan();
    const TossbinItem doc = item(u"doc.pdf"_s);
    const WorkerID ordinary = WorkerID::random();

    // An item the phone holds, or one not known at all: nothing at all.
    const TossbinItem onPhone{QUuid::createUuid(), u"doc.pdf"_s, 3, clock.now(), false};
    runWithin(centre->handlePayload(Payload::TossbinCatalogCase{.items = {onPhone}, .fromMac = false}));
    runWithin(centre->useTossbinItemInWorker(onPhone.id, ordinary));
    runWithin(centre->useTossbinItemInWorker(QUuid::createUuid(), ordinary));
    EXPECT_TRUE(statusLines.isEmpty());

    // A worker without a terminal file host (not attached, or another kind).
    runWithin(centre->useTossbinItemInWorker(doc.id, ordinary));
    EXPECT_EQ(statusLines, QStringList{u"That worker can't receive a file right now."_s});

    // A terminal worker that takes no files (it has no inbox).
    const WorkerID noInbox = WorkerID::random();
    fileHosts.insert(noInbox, std::make_shared<terminal::PTYWorkerHandle>(
                                  SystemClock::shared(), noInbox, u"main"_s, AgentProvider::claudeCode, u"Stub"_s,
                                  terminal::PTYWorkerHandle::Launch{u"/bin/true"_s, {}, {}, dir.path()}, std::nullopt,
                                  dir.path()));
    runWithin(centre->useTossbinItemInWorker(doc.id, noInbox));
    EXPECT_EQ(statusLines.last(), u"Couldn't hand doc.pdf to that worker."_s);
    EXPECT_TRUE(QFileInfo::exists(inFolder(u"doc.pdf"_s)));
}

} // namespace
} // namespace quillmar::runtime::tests
