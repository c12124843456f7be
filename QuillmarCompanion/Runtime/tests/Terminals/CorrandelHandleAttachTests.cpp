// A Corrandel worker handle attached through the hub over the fake terminal-session server's
// real pane: a phone's attach gets the pane's text first, then live output, and the store the
// terminal's start and end.

#include "AttachFixture.h"
#include "support/QuietTerminals.h"

#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "protocol/Messages/Payload.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

// The one terminal the test attached, as the worker's own.
class OneTerminal final : public QuietTerminals {
public:
    std::shared_ptr<terminal::TerminalDriver> terminalDriver(WorkerID workerID, QString name) override
    {
        // The null check comes first because the handle is empty until the test body fills it. A
        // request for another worker, or for a terminal not named "main", gets null.
        return handle && workerID == handle->workerID() && name == u"main" ? handle : nullptr;
    }
    std::shared_ptr<terminal::CorrandelWorkerHandle> handle;
};

class CorrandelHandleAttachTest : public ::testing::Test, protected AttachFixture {
protected:
    CorrandelHandleAttachTest()
    {
        // The earlier hook is copied out before the assignment below replaces it. Calling
        // adjustEnvironment from inside the new lambda would make it call itself.
        const std::function<void(Environment&)> base = adjustEnvironment;
        adjustEnvironment = [this, base](Environment& environment) {
            base(environment);
            // Set after the base hook has run, so this value stands whatever the base put there.
            // The object is shared, so a handle stored in it later is seen through the environment
            // too.
            environment.workerTerminals = terminals;
        };
        server.setRealPanes(true);
    }

    std::shared_ptr<OneTerminal> terminals = std::make_shared<OneTerminal>();
    QTemporaryDir home;
    // Declared after home, whose directory holds the socket, so the server is destroyed before
    // that directory is removed.
    corrandel::tests::FakeCorrandelServer server{home.filePath(u"s/corrandel.sock"_s)};
};

TEST_F(CorrandelHandleAttachTest, thePhoneGetsThePaneTextThenLiveOutput)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    const WorkerID worker = WorkerID::random();
    const corrandel::CorrandelClient client(server.path(), 10);
    terminals->handle = std::make_shared<terminal::CorrandelWorkerHandle>(
        SystemClock::shared(), worker, u"main"_s, AgentProvider::claudeCode, u"Shell"_s,
        terminal::CorrandelWorkerHandle::Launch{u"/bin/sh"_s, {}, {{u"PS1"_s, u"$ "_s}}, tree, u"sh"_s},
        terminal::CorrandelWorkerHandle::Link{client, corrandel::CorrandelControl(client, u"work"_s, u"rt"_s, home.path()),
                                              {server.installTerminalProgram(home.path()), u"work"_s}},
        std::nullopt, tree);
    QList<TerminalChunk> live;
    // Set before the launch, so that chunks are recorded from the pane's first output on.
    terminals->handle->setOnOutput([&](const TerminalChunk& chunk) { live.append(chunk); });
    // Joins the chunks before searching, since a word such as "hello" may be split between two of
    // them.
    const auto all = [&] {
        QByteArray bytes;
        for (const TerminalChunk& chunk : live)
            bytes += chunk.data;
        return bytes;
    };

    // The launch reuses the ID the handle was built with. With a fresh ID, OneTerminal would not
    // match the worker and the attach below would find no terminal.
    const auto id = launch(terminals->handle, {.name = u"Shell"_s, .folder = tree, .reattachID = worker});
    ASSERT_EQ(id, worker);
    // The shell drops the empty quotes. The echoed keystrokes therefore read hel""lo, and "hello"
    // followed by a line end appears once the command has really run.
    terminals->handle->writeInput("echo hel\"\"lo\r");
    ASSERT_TRUE(waitUntil([&] { return all().contains("hello\r\n"); }));

    QList<Payload> replies;
    const DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000001").value();
    quillmar::tests::runWithin(hub->handleInbound(Payload::TerminalAttachCase{worker, u"main"_s}, device,
                                                  [&](Payload answer) -> QCoro::Task<void> {
                                                      replies.append(std::move(answer));
                                                      co_return;
                                                  }));
    ASSERT_EQ(replies.size(), 1);
    const auto* output = replies[0].as<Payload::TerminalOutputCase>();
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->_0.data.contains("hello"));
    // The reply bears the number of the last live chunk, so a chunk with a higher number is newer
    // than the text just sent.
    EXPECT_EQ(output->_0.seq, live.last().seq);

    // Live output after the pane's text continues its numbering; the pane's end is the worker's.
    const quint64 replayed = output->_0.seq;
    // This input goes through the hub as the phone's would, not straight to the handle. Its exit
    // ends the shell, and with it the pane.
    quillmar::tests::runWithin(hub->handleInbound(
        Payload::TerminalInputMessageCase{TerminalInput{worker, u"main"_s, "echo th\"\"ere; exit\r"_ba}}, device,
        [](Payload) -> QCoro::Task<void> { co_return; }));
    // The worker leaves the fleet after its pane has ended, so the output and the stored events
    // are checked after this wait.
    ASSERT_TRUE(waitUntil([&] { return !hub->fleet().adapters().contains(worker); }));
    ASSERT_GT(live.last().seq, replayed);
    EXPECT_TRUE(all().contains("there\r\n"));
    // The list is compared whole and in order: the attach and the two typed lines add no kinds of
    // their own.
    EXPECT_EQ(storedKinds(worker), (QStringList{u"startedTask"_s, u"finishedTask"_s}));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
