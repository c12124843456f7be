// A Live Terminal box in a pane of the fake terminal-session server, on real Podman, outlives
// the program: after the restart its pane is adopted again and the box, whose proxy variables
// were fixed when it was made, still goes out through the new runtime's egress proxy to the
// model server granted to it (a loopback stand-in), and is refused another host.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Terminals/SandboxTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Sandbox/tests/CurlBoxFixture.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "protocol/Messages/Payload.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

struct EnvironmentVariable {
    EnvironmentVariable(const char* name, const QByteArray& value)
        : name(name), saved(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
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

class CorrandelBoxRestartTest : public sandboxtest::CurlBoxFixture, protected AttachFixture {
protected:
    CorrandelBoxRestartTest()
    {
        const std::function<void(Environment&)> base = adjustEnvironment;
        adjustEnvironment = [base](Environment& environment) {
            base(environment);
            environment.startup.owners.terminals = nullptr;
        };
        defaults->setBool(StartupService::kTerminalsKey.toString(), true);
        // Boxes reach the proxy by this computer's name for them.
        defaults->setBool(GatewayService::kSandboxesEnabledKey.toString(), true);
        server.setRealPanes(true);
        models.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
        other.script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    }

    void SetUp() override
    {
        CurlBoxFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        (void)runWithin(keychain::deleteItem(networking::CompanionIdentityStore::service,
                                             GatewayService::kKeptEgressGrantsKey.toString()));
    }

    void type(const WorkerID& worker, const QByteArray& bytes)
    {
        const DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000003"_s).value();
        runWithin(hub->handleInbound(Payload::TerminalInputMessageCase{TerminalInput{worker, u"main"_s, bytes}}, device,
                                     [](Payload) -> QCoro::Task<void> { co_return; }));
    }

    [[nodiscard]] QString screen(const QString& paneID) const
    {
        try {
            return runWithin(corrandel::CorrandelClient(server.path(), 10).read(paneID)).text;
        } catch (const std::exception&) {
            return {};
        }
    }

    // Asks from the box's shell, through its own proxy variables, for the model server and for
    // another host of this computer; each answer's status code follows its name and the run's
    // mark.
    void askFromTheBox(const WorkerID& worker, const QString& mark)
    {
        const QString models = u"http://"_s + HostResources::kBoxModelHostName.toString() + u':'
                               + QString::number(modelsPort) + u"/ping"_s;
        const QString beyond = u"http://127.0.0.1:"_s + QString::number(otherPort) + u"/ping"_s;
        // This computer's loopback is among the names the box goes to directly; here it is sent
        // through the proxy all the same.
        QString line;
        for (const auto& [name, target] : {std::pair{u"models"_s, models}, std::pair{u"other"_s, beyond}})
            line += u"echo \"" + mark + u"-" + name
                    + u"=$(curl -s --noproxy '' --max-time 20 -o /dev/null -w '%{http_code}' " + target + u")\"; ";
        type(worker, (line + u"\r"_s).toUtf8());
    }

    QTemporaryDir home{u"/tmp/qc-XXXXXX"_s};
    EnvironmentVariable homeVariable{"HOME", QFile::encodeName(home.path())};
    EnvironmentVariable configVariable{"XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s))};
    corrandel::tests::FakeCorrandelServer server{corrandel::CorrandelSocket::socketPath(u"quillmar"_s)};
    QString program = server.installTerminalProgram(home.path());
    quillmar::testing::ScriptedHttpServer models;
    quillmar::testing::ScriptedHttpServer other;
    quint16 modelsPort = models.start();
    quint16 otherPort = other.start();
};

TEST_F(CorrandelBoxRestartTest, theReattachedBoxStillGoesOutToItsModelServerAndNowhereElse)
{
    // The model server this computer's settings name for the native workers.
    EnvironmentVariable baseURL{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + QByteArray::number(modelsPort)};
    ASSERT_TRUE(startHub());
    hub->sandbox().setContainerEngine(sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, m_podman});
    runWithin(hub->gateways().startEgressProxy());
    ASSERT_TRUE(hub->gateways().egressProxyURL());
    const int proxyPort = QUrl(*hub->gateways().egressProxyURL()).port();
    const std::shared_ptr<IWorkerTerminals> terminals = hub->router().ports().terminals.shared();
    const std::optional<WorkerID> worker =
        runWithin(terminals->openTerminalWorker(AgentProvider::external, u"sh"_s, QString(),
                                                TerminalHost::container(curlImage()), std::nullopt, std::nullopt, {}),
                  std::chrono::seconds(90));
    ASSERT_TRUE(worker);
    const QString box = sandboxterminals::containerName(*worker);
    const auto cleanup = qScopeGuard([&] { podman({u"rm"_s, u"--force"_s, u"--time"_s, u"1"_s, box}, 60000); });
    const auto pane = std::dynamic_pointer_cast<terminal::CorrandelWorkerHandle>(
        hub->fleet().adapters().value(*worker).adapter->agent());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pane->paneID().has_value(); }));
    const QString paneID = *pane->paneID();
    ASSERT_TRUE(waitUntil([&] { return !hub->gateways().savingKeptEgressGrants(); }, 10000));
    EXPECT_EQ(hub->gateways().keptEgressGrantPorts().value(box), proxyPort);

    // The typed line holds the marks too: an answer is a mark and its three digits.
    const auto answered = [&](const QString& mark) {
        return QRegularExpression(mark + u"-other=\\d{3}"_s).match(screen(paneID)).hasMatch();
    };
    askFromTheBox(*worker, u"before"_s);
    ASSERT_TRUE(waitUntil([&] { return answered(u"before"_s); }, 90000)) << screen(paneID).toStdString();
    EXPECT_TRUE(screen(paneID).contains(u"before-models=200"_s)) << screen(paneID).toStdString();
    EXPECT_TRUE(screen(paneID).contains(u"before-other=403"_s)) << screen(paneID).toStdString();

    // The program dies with its box and pane running: its listeners go with the process, so the
    // first runtime's proxy is closed, and the runtime is let go of without its shutdown.
    hub->gateways().stopEgressProxy();
    (void)hub.release();

    hub = composeStartup();
    ASSERT_TRUE(startAndSettle(*hub, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return hub->fleet().adapters().contains(*worker); }, 60000));
    // The start-up's egress proxy step, which follows the reattachment.
    runWithin(hub->gateways().startEgressProxy());
    ASSERT_TRUE(hub->gateways().egressProxyTokens().contains(box)) << hub->statusMessage().value_or(QString()).toStdString();
    EXPECT_EQ(QUrl(hub->gateways().egressProxyURL().value_or(QString())).port(), proxyPort);

    askFromTheBox(*worker, u"after"_s);
    ASSERT_TRUE(waitUntil([&] { return answered(u"after"_s); }, 90000)) << screen(paneID).toStdString();
    const QString shown = screen(paneID);
    EXPECT_TRUE(shown.contains(u"after-models=200"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"after-other=403"_s)) << shown.toStdString();
    EXPECT_EQ(models.requests().size(), 2);
    EXPECT_TRUE(other.requests().isEmpty());

    // Removing the worker ends its box, and its grant goes from the proxy and the keyring.
    runWithin(hub->supervision().removeWorker(*worker), std::chrono::seconds(60));
    EXPECT_FALSE(hub->gateways().egressProxyTokens().contains(box));
    ASSERT_TRUE(waitUntil([&] { return !hub->gateways().savingKeptEgressGrants(); }, 10000));
    EXPECT_TRUE(hub->gateways().keptEgressGrantPorts().isEmpty());
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
