// A worker whose terminal is a pane of the fake terminal-session server survives a restart of
// the runtime: a second runtime composed and started over the same stores finds the pane by
// its label, rebinds the worker to it, and the phone's input reaches the same shell.

#include "AttachFixture.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "protocol/Messages/Payload.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

struct EnvironmentVariable {
    EnvironmentVariable(const char* name, const QByteArray& value) : name(name), saved(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentVariable()
    {
        if (had)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }
    const char* name;
    QByteArray saved;
    bool had;
};

class CorrandelRestartTest : public ::testing::Test, protected AttachFixture {
protected:
    CorrandelRestartTest()
    {
        const std::function<void(Environment&)> base = adjustEnvironment;
        adjustEnvironment = [base](Environment& environment) {
            base(environment);
            // The terminal start-up steps are the composition's own.
            environment.startup.owners.terminals = nullptr;
        };
        defaults->setBool(StartupService::kTerminalsKey.toString(), true);
        server.setRealPanes(true);
    }

    void type(const WorkerID& worker, const QByteArray& bytes)
    {
        const DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000001").value();
        quillmar::tests::runWithin(hub->handleInbound(Payload::TerminalInputMessageCase{TerminalInput{worker, u"main"_s, bytes}},
                                                      device, [](Payload) -> QCoro::Task<void> { co_return; }));
    }

    [[nodiscard]] QString screen(const QString& paneID) const
    {
        try {
            return quillmar::tests::runWithin(corrandel::CorrandelClient(server.path(), 10).read(paneID)).text;
        } catch (const std::exception&) {
            return {};
        }
    }

    [[nodiscard]] int requestsOf(const QByteArray& method) const
    {
        const QByteArray wanted = QByteArray(R"("method":")") + method + '"';
        int count = 0;
        for (const QByteArray& line : server.requests())
            count += line.contains(wanted) ? 1 : 0;
        return count;
    }

    QTemporaryDir home{u"/tmp/qc-XXXXXX"_s};
    EnvironmentVariable homeVariable{"HOME", QFile::encodeName(home.path())};
    EnvironmentVariable configVariable{"XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s))};
    corrandel::tests::FakeCorrandelServer server{corrandel::CorrandelSocket::socketPath(u"quillmar"_s)};
    QString program = server.installTerminalProgram(home.path());
};

TEST_F(CorrandelRestartTest, aWorkersPaneOutlivesTheRuntimeAndTheSameShellAnswersAfterwards)
{
    ASSERT_TRUE(startHub());
    const QString tree = gitWorkTree();
    const WorkerID worker = WorkerID::random();
    const corrandel::CorrandelClient client(server.path(), 10);
    auto handle = std::make_shared<terminal::CorrandelWorkerHandle>(
        SystemClock::shared(), worker, u"main"_s, AgentProvider::external, u"Shell"_s,
        terminal::CorrandelWorkerHandle::Launch{u"/bin/sh"_s, {}, {{u"PS1"_s, u"$ "_s}}, tree, u"sh"_s},
        terminal::CorrandelWorkerHandle::Link{client, corrandel::CorrandelControl(client, u"main"_s, u"external"_s, u"~"_s),
                                              {program, u"quillmar"_s}},
        std::nullopt, tree);
    ASSERT_EQ(launch(handle, {.name = u"Shell"_s, .folder = tree, .reattachID = worker}), worker);
    ASSERT_TRUE(handle->paneID().has_value());
    const QString paneID = *handle->paneID();
    ASSERT_EQ(server.panes().size(), 1);

    type(worker, "KEPT=across-the-restart; export KEPT\r");
    ASSERT_TRUE(waitUntil([&] { return screen(paneID).contains(u"export KEPT"_s); }));

    // The program ends without stopping its workers, as a killed one does: the first runtime
    // is let go of without its shutdown or its destructor (which ends the event pumps, and a
    // pump's end stops its worker, closing the pane). The server keeps the pane.
    handle.reset();
    (void)hub.release();
    ASSERT_EQ(server.panes().size(), 1);

    hub = composeStartup();
    ASSERT_TRUE(startAndSettle(*hub, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return hub->fleet().adapters().contains(worker); }, 60000))
        << "listed: " << hub->directory().workers().size() << " listings: " << requestsOf("pane.list") << " closes: " << requestsOf("pane.close")
        << " panes: " << server.panes().size();
    const auto adopted = std::dynamic_pointer_cast<terminal::CorrandelWorkerHandle>(
        hub->fleet().adapters().value(worker).adapter->agent());
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->paneID(), paneID);
    ASSERT_TRUE(waitUntil([&] { return server.attachedTerminals() == 1; }));

    type(worker, "echo value=$KEPT\r");
    EXPECT_TRUE(waitUntil([&] { return screen(paneID).contains(u"value=across-the-restart"_s); }))
        << screen(paneID).toStdString();
    // One pane all along: the restart made none.
    EXPECT_EQ(requestsOf("layout.apply"), 1);
    EXPECT_EQ(server.panes().size(), 1);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
