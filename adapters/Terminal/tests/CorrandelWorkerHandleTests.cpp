// The Corrandel worker handle over the fake terminal-session server: real panes running sh
// and python3 in pseudo-terminals, and the fake terminal program attaching to them.

#include "adapters/Terminal/CorrandelWorkerHandle.h"

#include "adapters/Corrandel/CorrandelTerminalBridge.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Framework/AdapterError.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quillmar::terminal::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using corrandel::CorrandelReconcileOutcome;
using corrandel::CorrandelSurfaceID;
using corrandel::tests::FakeCorrandelServer;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using namespace Qt::StringLiterals;

QCoro::Task<QList<WorkerEvent>> drain(std::shared_ptr<adapters::WorkerEventStream> stream)
{
    QList<WorkerEvent> events;
    while (std::optional<WorkerEvent> event = co_await stream->next())
        events.append(*event);
    co_return events;
}

QStringList kinds(const QList<WorkerEvent>& events)
{
    QStringList names;
    for (const WorkerEvent& event : events)
        names.append(event.kind.caseName());
    return names;
}

const WorkerEventKind::FinishedTask* finished(const QList<WorkerEvent>& events)
{
    return events.isEmpty() ? nullptr : std::get_if<WorkerEventKind::FinishedTask>(&events.last().kind.value);
}

int count(const QByteArray& haystack, const QByteArray& needle)
{
    int found = 0;
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        ++found;
    return found;
}

// A test home with the fake server, its terminal program and a working folder, and one
// handle with everything its terminal printed.
struct World {
    QTemporaryDir home;
    QString socket = home.filePath(u"s/corrandel.sock"_s);
    std::unique_ptr<FakeCorrandelServer> server = std::make_unique<FakeCorrandelServer>(socket);
    QString program = server->installTerminalProgram(home.path());
    QString folder = home.filePath(u"work"_s);
    SystemClock clock;
    WorkerID worker = WorkerID::random();
    std::shared_ptr<CorrandelWorkerHandle> handle;
    QList<TerminalChunk> chunks;
    QByteArray output;

    World() { QDir().mkpath(folder); server->setRealPanes(true); }

    CorrandelWorkerHandle::Link link(QString binary = {}) const
    {
        const corrandel::CorrandelClient client(socket, 10);
        return {client, corrandel::CorrandelControl(client, u"work"_s, u"runtime"_s, home.path()),
                corrandel::CorrandelTerminalBridge{binary.isEmpty() ? program : binary, u"work"_s}};
    }

    std::shared_ptr<CorrandelWorkerHandle> make(CorrandelWorkerHandle::Launch launch,
                                                std::optional<QString> adopted = std::nullopt,
                                                std::optional<TerminalInbox::Location> inbox = std::nullopt,
                                                QString binary = {})
    {
        handle = std::make_shared<CorrandelWorkerHandle>(clock, worker, u"main"_s, AgentProvider::claudeCode, u"Shell"_s,
                                                         std::move(launch), link(binary), std::move(inbox), folder,
                                                         std::move(adopted));
        handle->setOnOutput([this](const TerminalChunk& chunk) {
            chunks.append(chunk);
            output += chunk.data;
        });
        return handle;
    }

    CorrandelWorkerHandle::Launch shell(QString marker = u"sleep"_s) const
    {
        return {u"/bin/sh"_s, {}, {{u"X"_s, u"from-the-launch"_s}, {u"PS1"_s, u"$ "_s}}, folder, std::move(marker)};
    }

    bool waitForOutput(const QByteArray& text, int milliseconds = 60000)
    {
        return waitUntil([&] { return output.contains(text); }, milliseconds);
    }
    QList<WorkerEvent> events() { return runWithin(drain(handle->events())); }
    int paneCloses() const
    {
        int closes = 0;
        for (const QByteArray& line : server->requests())
            closes += line.contains(R"("method":"pane.close")") ? 1 : 0;
        return closes;
    }
    // A real pane outside any layout, once its program printed `ready`.
    bool addPane(const QString& paneID, const QString& script, const QByteArray& ready)
    {
        if (!server->addRealPane(QJsonObject{{u"pane_id"_s, paneID}, {u"workspace_id"_s, u"w0"_s}, {u"tab_id"_s, u"t0"_s}},
                                 {u"/bin/sh"_s, u"-c"_s, script}, {}, folder))
            return false;
        const corrandel::CorrandelClient client(server->path(), 10);
        return waitUntil([&] { return runWithin(client.read(paneID)).text.toUtf8().contains(ready); });
    }
};

TEST(CorrandelWorkerHandle, ThePaneOfTheSurfaceIsTheCreatedThenRespawnedThenReusedOne)
{
    const WorkerID worker = WorkerID::random();
    const CorrandelSurfaceID surface(worker, u"main"_s);
    const CorrandelSurfaceID other(WorkerID::random(), u"main"_s);
    struct Case {
        CorrandelReconcileOutcome outcome;
        std::optional<QString> pane;
    };
    CorrandelReconcileOutcome both;
    both.created.insert(surface, u"new"_s);
    both.reused.insert(surface, u"old"_s);
    CorrandelReconcileOutcome respawned;
    respawned.respawned.insert(surface, u"again"_s);
    respawned.reused.insert(surface, u"old"_s);
    CorrandelReconcileOutcome elsewhere;
    elsewhere.created.insert(other, u"theirs"_s);
    elsewhere.unestablished.insert(surface, u"unknown"_s);
    for (const Case& row : {Case{both, u"new"_s}, Case{respawned, u"again"_s}, Case{elsewhere, std::nullopt}})
        EXPECT_EQ(CorrandelWorkerHandle::paneIn(row.outcome, surface), row.pane);
}

// A run that gives no pane fails start with its first failure, or the handle's own text.
TEST(CorrandelWorkerHandle, NoPaneFailsStartWithTheRunsFirstFailure)
{
    World world;
    world.server->setError(u"layout.apply"_s, u"denied"_s, u"no layouts today"_s);
    world.make(world.shell());
    try {
        runWithin(world.handle->start({}, {}));
        ADD_FAILURE() << "start did not fail";
    } catch (const CorrandelSurfaceFailure& failure) {
        EXPECT_TRUE(failure.message().startsWith(u"create "_s)) << failure.message().toStdString();
    }

    // Nothing listens: start throws the client's error, and startTerminal ends the stream with it.
    World gone;
    gone.server.reset();
    gone.make(gone.shell());
    EXPECT_THROW(runWithin(gone.handle->start({}, {})), corrandel::CorrandelClientError);
    World stopped;
    stopped.server.reset();
    stopped.make(stopped.shell());
    stopped.handle->startTerminal();
    const QList<WorkerEvent> events = stopped.events();
    ASSERT_EQ(kinds(events), QStringList{u"finishedTask"_s});
    EXPECT_FALSE(finished(events)->success);
    EXPECT_FALSE(finished(events)->summary.value_or(QString()).isEmpty());

    // A terminal program that cannot start fails the attach.
    World unstartable;
    ASSERT_TRUE(unstartable.addPane(u"a1"_s, u"echo ready; exec sh"_s, "ready"));
    unstartable.make(unstartable.shell(), u"a1"_s, std::nullopt, unstartable.home.filePath(u"missing"_s));
    EXPECT_THROW(runWithin(unstartable.handle->start({}, {})), corrandel::CorrandelTerminalBridgeError);
}

// The worker's own pane created in its folder with its environment, typed into, resized,
// replayed and closed by the server when its program ends.
TEST(CorrandelWorkerHandle, AShellPaneRunsThroughTheHandle)
{
    World world;
    world.make(world.shell());
    // Before any attachment there is nowhere to type or resize, and nothing fails.
    world.handle->writeInput("echo early\r");
    world.handle->resize(10, 10);
    EXPECT_EQ(world.handle->backendLabel(), u"corrandel"_s);

    runWithin(world.handle->start({}, {}));
    EXPECT_EQ(world.handle->backendLabel(), u"corrandel "_s + world.handle->paneID().value_or(u"?"_s));
    EXPECT_EQ(world.handle->rootDirectory(), world.folder);
    EXPECT_EQ(world.handle->manifest().id, u"corrandel-claudeCode"_s);

    world.handle->writeInput("echo h\"\"i; pwd; echo \"$X\"\r");
    ASSERT_TRUE(world.waitForOutput("from-the-launch\r\n")) << world.output.toStdString();
    EXPECT_TRUE(world.output.contains("hi\r\n"));
    EXPECT_TRUE(world.output.contains(QByteArray(QDir(world.folder).canonicalPath().toUtf8() + "\r\n")));
    EXPECT_FALSE(world.output.contains("early"));
    for (qsizetype i = 1; i < world.chunks.size(); ++i)
        EXPECT_GT(world.chunks[i].seq, world.chunks[i - 1].seq);

    world.handle->resize(132, 43);
    world.handle->writeInput("stty size\r");
    ASSERT_TRUE(world.waitForOutput("43 132\r\n")) << world.output.toStdString();

    // The replay is the pane's screen under the last number, which it does not take. The
    // shell's prompt may still come while the replay is asked for: the replay's number is then
    // that chunk's, never one of its own.
    const quint64 last = world.chunks.last().seq;
    const QList<TerminalChunk> replay = runWithin(world.handle->replay());
    ASSERT_EQ(replay.size(), 1);
    EXPECT_TRUE(replay[0].data.contains("from-the-launch"));
    EXPECT_GE(replay[0].seq, last);
    EXPECT_TRUE(std::any_of(world.chunks.cbegin(), world.chunks.cend(),
                            [&](const TerminalChunk& chunk) { return chunk.seq == replay[0].seq; }));

    world.handle->writeInput("exit\r");
    const QList<WorkerEvent> events = world.events();
    EXPECT_EQ(kinds(events), (QStringList{u"startedTask"_s, u"finishedTask"_s}));
    ASSERT_NE(finished(events), nullptr);
    EXPECT_TRUE(finished(events)->success);
    EXPECT_EQ(std::get<WorkerEventKind::StartedTask>(events[0].kind.value).title, u"Terminal — Shell"_s);
}

// An adopted pane: its text first, no start event, and a stop that closes it once, keeps its
// id, and drops the open transfers but not the placed files.
TEST(CorrandelWorkerHandle, AnAdoptedPaneShowsItsTextFirstAndStopClosesItOnce)
{
    World world;
    ASSERT_TRUE(world.addPane(u"a1"_s, u"echo already there; exec sh"_s, "already there"));
    const QString staging = world.home.filePath(u"staging"_s);
    world.make(world.shell(), u"a1"_s, TerminalInbox::Location{staging, u"staging"_s, true});
    runWithin(world.handle->start({}, {}));
    EXPECT_EQ(world.handle->backendLabel(), u"corrandel a1"_s);
    ASSERT_FALSE(world.chunks.isEmpty());
    EXPECT_EQ(world.chunks[0].seq, 1u);
    EXPECT_TRUE(world.chunks[0].data.startsWith("already there"));

    world.handle->writeInput("echo l\"\"ive\r");
    ASSERT_TRUE(world.waitForOutput("live\r\n"));

    // Attaching again replaces the attachment: output still arrives once.
    runWithin(world.handle->start({}, {}));
    world.handle->writeInput("echo on\"\"ce\r");
    ASSERT_TRUE(world.waitForOutput("once\r\n"));
    EXPECT_TRUE(waitUntil([&] { return world.server->attachedTerminals() == 1; }));
    QByteArray live;
    for (const TerminalChunk& chunk : world.chunks)
        if (chunk.seq > 1)
            live += chunk.data;
    // Each attach begins with the screen's text; live output is never doubled.
    EXPECT_EQ(count(live, "once\r\n"), 1) << live.toStdString();

    const QUuid placed = QUuid::createUuid();
    ASSERT_TRUE(world.handle->beginFile(placed, u"done.txt"_s));
    world.handle->appendFile(placed, "done");
    ASSERT_TRUE(world.handle->finishFile(placed).has_value());
    const QUuid open = QUuid::createUuid();
    ASSERT_TRUE(world.handle->beginFile(open, u"half.txt"_s));
    world.handle->appendFile(open, "half");
    const QString scratch = world.handle->files().scratch();
    ASSERT_TRUE(QDir(scratch).exists());

    runWithin(world.handle->stop());
    EXPECT_EQ(kinds(world.events()), QStringList{});
    EXPECT_EQ(world.paneCloses(), 1);
    EXPECT_EQ(world.handle->paneID(), u"a1"_s);
    EXPECT_FALSE(QDir(scratch).exists());
    EXPECT_TRUE(QFile::exists(staging + u"/done.txt"_s));
    EXPECT_TRUE(waitUntil([&] { return world.server->attachedTerminals() == 0; }));
}

// Frames the terminal program prints itself: an empty output frame takes no number, and a
// closed frame with no reason ends the stream as "terminal closed".
TEST(CorrandelWorkerHandle, AClosedFrameEndsTheStreamAndEmptyOutputTakesNoNumber)
{
    World world;
    const QString script = world.home.filePath(u"frames"_s);
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(#!/bin/sh
printf '%s\n' '{"type":"terminal.frame","seq":1,"bytes":""}' '{"type":"terminal.frame","seq":2,"bytes":"eA=="}'
printf '%s\n' '{"type":"terminal.closed","reason":""}'
sleep 30
)");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    world.make(world.shell(), u"p9"_s, std::nullopt, script);
    runWithin(world.handle->start({}, {}));
    const QList<WorkerEvent> events = world.events();
    ASSERT_EQ(kinds(events), QStringList{u"finishedTask"_s});
    EXPECT_TRUE(finished(events)->success);
    EXPECT_EQ(finished(events)->summary, u"terminal closed"_s);
    ASSERT_EQ(world.chunks.size(), 1);
    EXPECT_EQ(world.chunks[0].data, "x");
    EXPECT_EQ(world.chunks[0].seq, 1u);
    runWithin(world.handle->stop());
}

// A paused owner takes no output; the pane's program waits behind the terminal program, and
// after the resume every byte arrives once, in order.
TEST(CorrandelWorkerHandle, APausedOwnerHoldsThePanesProgramAndLosesNothing)
{
    World world;
    world.make(world.shell());
    runWithin(world.handle->start({}, {}));
    world.handle->pauseOutput();
    world.handle->writeInput("head -c 16000000 /dev/zero | tr '\\0' Q; echo E\"\"ND\r");
    quillmar::tests::waitUntil([] { return false; }, 300);
    const qsizetype taken = world.output.size();
    quillmar::tests::waitUntil([] { return false; }, 2000);
    EXPECT_EQ(world.output.size(), taken);
    world.handle->resumeOutput();
    ASSERT_TRUE(world.waitForOutput("END\r\n", 60000));
    EXPECT_GE(count(world.output, "Q"), 16000000);
    for (qsizetype i = 1; i < world.chunks.size(); ++i)
        ASSERT_EQ(world.chunks[i].seq, world.chunks[i - 1].seq + 1);
    runWithin(world.handle->stop());
}

TEST(CorrandelWorkerHandle, HealthIsTheMarkerInThePanesForegroundAndUnknownWithoutAServer)
{
    World world;
    world.make(world.shell(u"sleep"_s));
    runWithin(world.handle->start({}, {}));
    EXPECT_EQ(runWithin(world.handle->health()), RuntimeHealth::offline);
    world.handle->writeInput("sleep 30\r");
    EXPECT_TRUE(waitUntil([&] { return runWithin(world.handle->health()) == RuntimeHealth::healthy; }));

    World unmarked;
    unmarked.make(unmarked.shell(QString()));
    runWithin(unmarked.handle->start({}, {}));
    unmarked.handle->writeInput("sleep 30\r");
    EXPECT_TRUE(waitUntil([&] { return unmarked.output.contains("sleep 30"); }));
    EXPECT_EQ(runWithin(unmarked.handle->health()), RuntimeHealth::offline);

    world.server.reset();
    EXPECT_EQ(runWithin(world.handle->health()), RuntimeHealth::unknown);
}

// The paste rule of the pseudo-terminal handle, over a pane whose program switched it.
TEST(CorrandelWorkerHandle, APromptOfSeveralLinesIsPastedOnlyWhenThePaneTakesPastes)
{
    static constexpr const char* kReader = R"(
import os, sys, tty
tty.setraw(0)
os.read(0, 1)
sys.stdout.write("\x1b[?2004h" if sys.argv[2] == "on" else "\x1b[?2004l")
sys.stdout.write("ready\r\n")
sys.stdout.flush()
while True:
    data = os.read(0, 4096)
    if not data:
        break
    with open(sys.argv[1], "ab") as out:
        out.write(data)
)";
    for (const bool on : {true, false}) {
        World world;
        const QString read = world.home.filePath(u"read"_s);
        world.make({u"/usr/bin/python3"_s, {u"-c"_s, QString::fromLatin1(kReader), read, on ? u"on"_s : u"off"_s},
                    {}, world.folder, u"python3"_s});
        runWithin(world.handle->start({}, {}));
        // The program switches only once attached: the switch is followed from the live
        // output (the pane's text holds no escape sequences).
        world.handle->writeInput("g");
        ASSERT_TRUE(world.waitForOutput("ready"));
        if (on) {
            runWithin(world.handle->send(u"a\nb"_s));
            world.handle->writeInput("~END~");
            QByteArray got;
            ASSERT_TRUE(waitUntil([&] {
                QFile file(read);
                got = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                return got.endsWith("~END~");
            })) << got.toStdString();
            EXPECT_TRUE(got.contains("\x1b[200~a\rb\x1b[201~\r")) << got.toStdString();
        } else {
            EXPECT_THROW(runWithin(world.handle->send(u"a\nb"_s)), adapters::AdapterError);
            world.handle->writeInput("~END~");
            QByteArray got;
            ASSERT_TRUE(waitUntil([&] {
                QFile file(read);
                got = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                return got.endsWith("~END~");
            }));
            EXPECT_FALSE(got.contains("a\rb")) << got.toStdString();
        }
        runWithin(world.handle->stop());
    }
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::terminal::tests
