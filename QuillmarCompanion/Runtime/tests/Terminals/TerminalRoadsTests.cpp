// The phone's terminal roads through a started runtime, its terminals owned by the real
// owner: a worker whose adapter is a pseudo-terminal handle gets an extra shell in its folder,
// typed into, replayed and closed again.

#include "AttachFixture.h"

#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Terminal/PTYWorkerHandle.h"
#include "protocol/Messages/Payload.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

class TerminalRoadsTest : public ::testing::Test, protected AttachFixture {
protected:
    TerminalRoadsTest()
    {
        qputenv("SHELL", "/bin/bash");
        const std::function<void(Environment&)> base = adjustEnvironment;
        adjustEnvironment = [base](Environment& environment) {
            base(environment);
            adapters::HostEnvironment::Setup setup;
            // No login shell to read: the environment is this one alone.
            setup.processEnvironment = [] {
                return adapters::Environment{{u"PATH"_s, qEnvironmentVariable("PATH")},
                                             {u"SHELL"_s, u"/nonexistent/shell"_s}};
            };
            environment.hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(setup));
        };
    }

    QList<Payload> inbound(Payload payload)
    {
        QList<Payload> replies;
        quillmar::tests::runWithin(hub->handleInbound(std::move(payload), device,
                                                      [&](Payload answer) -> QCoro::Task<void> {
                                                          replies.append(std::move(answer));
                                                          co_return;
                                                      }),
                                   std::chrono::seconds(20));
        return replies;
    }

    const DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000002").value();
};

TEST_F(TerminalRoadsTest, anExtraShellOpensTypesReplaysAndCloses)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    const WorkerID worker = WorkerID::random();
    auto own = std::make_shared<terminal::PTYWorkerHandle>(
        SystemClock::shared(), worker, u"main"_s, AgentProvider::claudeCode, u"Shell"_s,
        terminal::PTYWorkerHandle::Launch{u"/bin/sh"_s, {u"-c"_s, u"read x"_s}, {}, tree}, std::nullopt, tree);
    ASSERT_EQ(launch(own, {.name = u"Shell"_s, .folder = tree, .reattachID = worker}), worker);
    EXPECT_EQ(hub->terminalWorkers().size(), 1);

    QList<TerminalChunk> window;
    QObject::connect(hub.get(), &CompanionRuntime::terminalOutput, hub.get(),
                     [&](const TerminalChunk& chunk) { window.append(chunk); });
    inbound(Payload::TerminalOpenCase{worker, u"extra"_s, std::nullopt});
    ASSERT_NE(hub->terminalDriver(worker, u"extra"_s), nullptr);
    EXPECT_EQ(hub->terminalSessions(worker),
              (QList<TerminalSession>{{u"main"_s, u"Terminal"_s, false}, {u"extra"_s, u"Shell"_s, false}}));

    inbound(Payload::TerminalInputMessageCase{TerminalInput{worker, u"extra"_s, "pwd; echo h\"\"i\r"_ba}});
    const QByteArray folder = QFileInfo(tree).canonicalFilePath().toUtf8();
    const auto typed = [&] {
        QByteArray all;
        for (const TerminalChunk& chunk : window)
            if (chunk.sessionID == u"extra")
                all += chunk.data;
        return all;
    };
    ASSERT_TRUE(waitUntil([&] { return typed().contains(folder) && typed().contains("hi\r\n"); }));
    for (qsizetype index = 1; index < window.size(); ++index)
        EXPECT_GT(window[index].seq, window[index - 1].seq);

    const QList<Payload> replayed = inbound(Payload::TerminalAttachCase{worker, u"extra"_s});
    ASSERT_FALSE(replayed.isEmpty());
    const auto* replay = replayed.last().as<Payload::TerminalOutputCase>();
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(replay->_0.seq, window.last().seq);

    inbound(Payload::TerminalCloseCase{worker, u"extra"_s});
    EXPECT_EQ(hub->terminalDriver(worker, u"extra"_s), nullptr);
    EXPECT_EQ(hub->terminalSessions(worker), (QList<TerminalSession>{{u"main"_s, u"Terminal"_s, false}}));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
