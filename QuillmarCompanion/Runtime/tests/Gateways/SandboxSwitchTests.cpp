// The sandboxed-runtimes switch over the real gateway service with recording servers, and the
// ingest readiness of the placement facts: each server stopped before the next one starts,
// what is gone in between, every proxy token dropped, the bind rule kept, two flips one after
// the other; the ingest token in the private keyring, blank or not.

#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCore/Egress/EgressPolicy.h"
#include "QuillmarCompanion/Runtime/Ports/IAdoption.h"
#include "QuillmarCompanion/Runtime/Gateways/SpeechTranscription.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "HubFixture.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "support/RecordingEgressProxies.h"
#include "support/RecordingIngestGateway.h"
#include "support/RecordingIngestGateways.h"
#include "support/FakeRuntimeFacts.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;

namespace {

using quillmar::tests::runWithin;
using SwitchLog = std::shared_ptr<QStringList>;

const QString kKeychainService = networking::CompanionIdentityStore::service;

// No worker to adopt: the switch tests look at the gateways alone.
class NoAdoption final : public IAdoption {
public:
    QCoro::Task<void> startWorkerAdoption() override { co_return; }
};

// The sandbox service and the real gateway service over the logged servers and this test's
// settings; `startUp` runs the start-up's two gateway steps.
struct SwitchBench {
    explicit SwitchBench(UserDefaults& settings) : defaults(settings), sandbox(deps(settings))
    {
        GatewayService::IngressPorts& ports = gateways.ingressPorts();
        ports.defaults = &defaults;
        ports.status.bind(status);
        ports.ingest.bind(ingest);
        ports.egress.bind(egress);
        ports.speech.bind(std::make_shared<SpeechTranscription>(defaults, clock));
        ports.adoption.bind(std::make_shared<NoAdoption>());
        ports.reattachIndex = std::make_shared<BridgeWorkerIndex>();
        sandbox.ports().broadcaster.bind(broadcaster);
        sandbox.ports().status.bind(status);
        sandbox.ports().gateways.bind(gateways);
        status.ports().runtimeFacts.bind(
            std::make_shared<ForwardedRuntimeFacts>(&sandbox, std::make_shared<quillmar::runtime::tests::FakeRuntimeFacts>()));
    }

    SandboxService::Deps deps(UserDefaults& settings)
    {
        SandboxService::Deps made;
        made.basics.emplace(ServiceBasics{clock, settings});
        return made;
    }

    // Each server writes its calls under its number and what the gateway service held when
    // it was started; a start takes a moment, so a flip that did not wait would show between
    // them.
    std::shared_ptr<IIngestGateway> loggedIngest(int number)
    {
        auto made =
            std::make_shared<runtime::tests::RecordingIngestGateway>(log, u"ingest "_s + QString::number(number));
        made->port = quint16(41000 + number);
        made->startTakes = std::chrono::milliseconds(20);
        made->startNote = [this]() -> QString {
            return gateways.ingestHostURL() ? u" with a host URL"_s : u" without a host URL"_s;
        };
        return made;
    }
    std::shared_ptr<IEgressProxy> loggedProxy(int number)
    {
        auto made = std::make_shared<runtime::tests::RecordingEgressProxy>(log, u"proxy "_s + QString::number(number));
        made->outcome = quint16(42000 + number);
        made->startTakes = std::chrono::milliseconds(20);
        made->startNote = [this]() -> QString {
            return (gateways.egressProxyURL() ? u" with a proxy URL, "_s : u" without a proxy URL, "_s)
                   + QString::number(gateways.egressProxyTokens().size()) + u" token(s)";
        };
        return made;
    }

    void startUp()
    {
        runWithin(gateways.startIngestGateway());
        runWithin(gateways.startEgressProxy());
    }

    UserDefaults& defaults;
    ManualClock clock;
    SwitchLog log = std::make_shared<QStringList>();
    std::shared_ptr<runtime::tests::FakeBroadcaster> broadcaster = std::make_shared<runtime::tests::FakeBroadcaster>(log);
    StatusService status{StatusService::Deps{.basics = {clock, defaults}}};
    GatewayService gateways;
    // Each creation a new gateway, numbered from 1.
    std::shared_ptr<runtime::tests::RecordingIngestGateways> ingest = [this] {
        auto made = std::make_shared<runtime::tests::RecordingIngestGateways>();
        made->gateway = [this](int number) { return loggedIngest(number); };
        return made;
    }();
    // Each creation a new proxy, numbered from 1.
    std::shared_ptr<runtime::tests::RecordingEgressProxies> egress = [this] {
        auto made = std::make_shared<runtime::tests::RecordingEgressProxies>();
        made->make = [this](int number) { return loggedProxy(number); };
        return made;
    }();
    SandboxService sandbox;
};

class SandboxSwitch : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        for (const QString& key : QStringList{u"companion.ingestToken"_s, u"companion.workerIngestTokens"_s})
            (void)QCoro::waitFor(keychain::deleteItem(kKeychainService, key));
    }

    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
};

TEST_F(SandboxSwitch, flippingOnStopsEachServerBeforeItsSuccessorStartsAndDropsEveryProxyToken)
{
    SwitchBench bench(defaults);
    bench.startUp();
    bench.gateways.setEgressProxyTokens({{u"iris"_s, u"tok-a"_s}, {u"juno"_s, u"tok-b"_s}});
    // Started while sandboxes were off: a token, but no address a box could use.
    EXPECT_FALSE(bench.sandbox.placementFacts().ingestReady);
    bench.log->clear();

    runWithin(bench.sandbox.setSandboxRuntimesEnabled(true));

    EXPECT_EQ(*bench.log, (QStringList{
                              u"ingest 1 stop"_s,
                              u"ingest 2 start on 127.0.0.1 without a host URL"_s,
                              u"proxy 1 stop"_s,
                              u"proxy 2 start on 127.0.0.1 without a proxy URL, 0 token(s)"_s,
                          }));
    EXPECT_TRUE(defaults.boolValue(u"companion.sandboxRuntimesEnabled"_s, false));
    // The default sandbox host address is loopback: the gateways bind it, and boxes name
    // this computer as they see it.
    EXPECT_EQ(bench.gateways.ingestHostURL(), u"http://host.docker.internal:41002"_s);
    EXPECT_EQ(bench.gateways.ingestEndpoint(), u"ws://127.0.0.1:41002"_s);
    EXPECT_EQ(bench.gateways.egressProxyURL(), u"http://host.docker.internal:42002"_s);
    EXPECT_TRUE(bench.gateways.egressProxyTokens().isEmpty());
    // The new gateway is made with the launch's token, kept in the keychain.
    ASSERT_EQ(bench.ingest->tokens.size(), 2);
    EXPECT_EQ(bench.ingest->tokens[0], bench.ingest->tokens[1]);
    EXPECT_TRUE(bench.sandbox.placementFacts().ingestReady);
    EXPECT_EQ(bench.status.statusMessage(), u"Ingest gateway on 127.0.0.1:41002 (sandboxes enabled)"_s);
}

TEST_F(SandboxSwitch, twoQuickFlipsRunOneAfterTheOtherAndEndOnTheSecond)
{
    defaults.setString(u"companion.sandboxHostAddress"_s, u"10.0.2.2"_s);
    SwitchBench bench(defaults);
    bench.startUp();
    bench.log->clear();

    QCoro::Task<void> on = bench.sandbox.setSandboxRuntimesEnabled(true);
    QCoro::Task<void> off = bench.sandbox.setSandboxRuntimesEnabled(false);
    runWithin(std::move(off));
    runWithin(std::move(on));

    // Never every interface: the sandbox host address while on, loopback while off.
    EXPECT_EQ(*bench.log, (QStringList{
                              u"ingest 1 stop"_s,
                              u"ingest 2 start on 10.0.2.2 without a host URL"_s,
                              u"proxy 1 stop"_s,
                              u"proxy 2 start on 10.0.2.2 without a proxy URL, 0 token(s)"_s,
                              u"ingest 2 stop"_s,
                              u"ingest 3 start on 127.0.0.1 without a host URL"_s,
                              u"proxy 2 stop"_s,
                              u"proxy 3 start on 127.0.0.1 without a proxy URL, 0 token(s)"_s,
                          }));
    EXPECT_FALSE(defaults.boolValue(u"companion.sandboxRuntimesEnabled"_s, true));
    EXPECT_EQ(bench.gateways.ingestHostURL(), std::nullopt);
    EXPECT_EQ(bench.gateways.egressProxyURL(), u"http://127.0.0.1:42003"_s);
    EXPECT_FALSE(bench.sandbox.placementFacts().ingestReady);
}

TEST_F(SandboxSwitch, ingestIsReadyWithAnAddressForBoxesAndATokenThatIsNotBlank)
{
    const struct Case {
        const char* name;
        bool sandboxes;
        QByteArray token;
        bool ready;
    } cases[] = {
        {"sandboxes off, a token", false, "tok-1", false},
        {"sandboxes on, a token", true, "tok-1", true},
        {"sandboxes on, a blank token", true, "   ", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(kKeychainService, u"companion.ingestToken"_s, test.token)).isSuccess());
        QTemporaryDir own;
        UserDefaults settings(own.filePath(u"defaults.ini"_s));
        settings.setBool(u"companion.sandboxRuntimesEnabled"_s, test.sandboxes);
        SwitchBench bench(settings);
        runWithin(bench.gateways.startIngestGateway());
        EXPECT_EQ(bench.gateways.ingestToken(), QString::fromUtf8(test.token));
        EXPECT_EQ(bench.gateways.ingestHostURL().has_value(), test.sandboxes);
        EXPECT_EQ(bench.sandbox.placementFacts().ingestReady, test.ready);
    }
}

} // namespace
