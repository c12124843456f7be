// The ingest gateway's and egress proxy's start-up steps over recording servers: the main
// token kept in the keychain, the port preference and the one retry, the bind host and the
// addresses handed out, the per-worker tokens, the capability route, and the adoption that
// follows whatever happened.

#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCore/Egress/EgressPolicy.h"
#include "QuillmarCompanion/Runtime/Ports/IAdoption.h"
#include "QuillmarCompanion/Runtime/Gateways/SpeechTranscription.h"
#include "QuillmarCompanion/Runtime/Gateways/CapabilityService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/EgressProxies.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedGateways.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "PrivateKeyring.h"
#include "StartupFixture.h"
#include "QtPrinters.h"
#include "support/RecordingEgressProxies.h"
#include "support/RecordingIngestGateway.h"
#include "support/RecordingIngestGateways.h"
#include "support/RecordingCatalogMirror.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTest>
#include <QRegularExpression>
#include <QUuid>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

#include <stdexcept>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;

namespace {

using quillmar::runtime::tests::IngestStart;
using quillmar::runtime::tests::RecordingEgressProxies;
using quillmar::runtime::tests::RecordingEgressProxy;
using quillmar::runtime::tests::RecordingIngestGateway;
using quillmar::runtime::tests::RecordingIngestGateways;

// Runs the gateway service's start, mint, release and stop steps and checks what arrives at the
// servers, settings, keychain, status line and adoption port around it. Each Launch wires one
// service to recording servers; two Launch objects over the same settings and keyring act as two
// successive runs, sharing nothing else. A recording server's outcomes are scripted before the
// start that uses them. The later egress tests bind the real proxies instead and speak raw HTTP to
// the port they get. Token and grant writes finish after the call that causes them, so tests wait
// for the matching saving flag before reading the keychain.
const QString kService = networking::CompanionIdentityStore::service;

// Takes the place of the adoption port, counting calls and finishing at once. The count lets a
// test show that adoption began exactly once, even when both listen attempts failed or no gateway
// could be made.
class CountingAdoption final : public IAdoption {
public:
    int starts = 0;
    QCoro::Task<void> startWorkerAdoption() override
    {
        ++starts;
        co_return;
    }
};

// One launch: a gateway service over the recording servers and this test's settings.
struct Launch {
    // A null factory selects the recording one, so a test passes just what it replaces:
    // Launch(defaults, nullptr, realProxies) keeps the recording ingest side. The settings are
    // held by reference and must outlive the launch.
    explicit Launch(UserDefaults& defaults, std::shared_ptr<IIngestGateways> ingestGateways = nullptr,
                    std::shared_ptr<IEgressProxies> egressProxies = nullptr)
        : status(StatusService::Deps{.basics = {clock, defaults}})
    {
        ingest = std::make_shared<RecordingIngestGateways>();
        // The capture copies the shared pointer, so the factory holds the gateway itself and not
        // this Launch. The member is already set here, because default member initialisers run
        // before the constructor's body. The int argument is ignored, which is why a repeated
        // creation yields the same recorder.
        ingest->gateway = [next = next](int) -> std::shared_ptr<IIngestGateway> { return next; };
        GatewayService::IngressPorts& ports = gateways.ingressPorts();
        ports.defaults = &defaults;
        ports.status.bind(status);
        // When a test supplies its own factory, the ingest recorder still exists but is not bound,
        // so its tokens and deadlines then stay empty and say nothing about the launch.
        ports.ingest.bind(ingestGateways ? ingestGateways : ingest);
        ports.egress.bind(egressProxies ? egressProxies : egress);
        ports.speech.bind(std::make_shared<SpeechTranscription>(defaults, clock));
        ports.adoption.bind(adoption);
        ports.reattachIndex = index;
        // A catalog with a single route, so that the capability service's route count of 1 proves
        // it was filled from this mirror.
        ports.catalog = [] {
            auto mirror = std::make_shared<runtime::tests::RecordingCatalogMirror>();
            ModelRoute route;
            route.capability = u"reasoning"_s;
            mirror->routes = QList<ModelRoute>{route};
            return mirror;
        };
        ports.callbacks = [] {
            IngestCallbacks callbacks;
            // 299 is a status no other part of this setup gives, so getting it back shows that
            // this very callback reached the gateway.
            callbacks.onAutomationWebhook = [](QString, QString, QByteArray) -> QCoro::Task<int> { co_return 299; };
            return callbacks;
        };
    }

    RecordingIngestGateway& gateway() const { return *next; }
    // Folds "no message" into an empty string for easy comparison. A test that must tell the two
    // apart reads the status service's optional directly.
    QString statusLine() const { return status.statusMessage().value_or(QString()); }

    // The clock comes first because the status service is built from it, and both stand before the
    // gateway service so that they are destroyed after it. Keep this order when adding members.
    ManualClock clock;
    StatusService status;
    GatewayService gateways;
    // Every creation answers the one gateway.
    std::shared_ptr<RecordingIngestGateway> next = std::make_shared<RecordingIngestGateway>();
    std::shared_ptr<RecordingIngestGateways> ingest;
    std::shared_ptr<RecordingEgressProxies> egress = std::make_shared<RecordingEgressProxies>();
    std::shared_ptr<CountingAdoption> adoption = std::make_shared<CountingAdoption>();
    std::shared_ptr<BridgeWorkerIndex> index = std::make_shared<BridgeWorkerIndex>();
};

// Gives each test fresh settings in a temporary folder and a keychain cleared of the three items
// that the gateway service stores.
class IngressGateways : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // An item left by an earlier test would be taken for a stored one: a first launch would
        // reuse its token instead of making one. The result is dropped because an item that does
        // not exist is the normal case.
        for (const QString& key :
             QStringList{u"companion.ingestToken"_s, u"companion.workerIngestTokens"_s, u"companion.keptEgressGrants"_s})
            (void)QCoro::waitFor(keychain::deleteItem(kService, key));
    }

    // The folder is declared before the settings because their path is taken from it, and so that
    // it is removed after they are gone.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
};

using NoSessionBusIngressGateways = quillmar::tests::NoSessionBusTest;

// Follows one token and one port through two launches. The first finds neither, makes the token
// and is given port 48211; the second must read the same token from the keychain and ask for 48211
// itself.
TEST_F(IngressGateways, FirstLaunchMakesTheTokenAndThePortLaterLaunchesReuseThem)
{
    Launch first(defaults);
    first.gateway().outcomes = {quint16(48211)};
    QCoro::waitFor(first.gateways.startIngestGateway());
    const QString token = first.gateways.ingestToken();
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s).match(token).hasMatch());
    // The gateway must have been created with the very token that the service reports; a second
    // token made along the way would show up here as a difference.
    EXPECT_EQ(first.ingest->tokens, QStringList{token});
    EXPECT_EQ(first.ingest->deadlines, (QList<std::chrono::seconds>{std::chrono::seconds(300)}));
    EXPECT_EQ(QCoro::waitFor(keychain::readItem(kService, u"companion.ingestToken"_s)).data, token.toUtf8());
    EXPECT_FALSE(defaults.contains(u"companion.ingestToken"_s));
    // Nothing is stored yet, so the one attempt names no port and leaves the choice to the system.
    // The port that came back is then written as the preference for the next launch.
    EXPECT_EQ(first.gateway().starts, (QList<IngestStart>{{std::nullopt, u"127.0.0.1"_s}}));
    EXPECT_EQ(defaults.intValue(u"companion.ingestPort"_s, 0), 48211);
    EXPECT_EQ(first.gateways.ingestEndpoint(), u"ws://127.0.0.1:48211"_s);
    // The host URL is the address for boxes, so with sandboxes off there is none, although the
    // gateway itself is listening.
    EXPECT_EQ(first.gateways.ingestHostURL(), std::nullopt);
    EXPECT_EQ(first.statusLine(), u"Ingest gateway on 127.0.0.1:48211"_s);
    EXPECT_EQ(first.gateways.externalGateway(), first.next);
    EXPECT_EQ(first.adoption->starts, 1);
    // The runtime's callbacks are handed over once, before the gateway listens.
    EXPECT_EQ(first.gateway().callbackSets, 1);
    ASSERT_TRUE(first.gateway().callbacks.onAutomationWebhook);
    EXPECT_EQ(QCoro::waitFor(first.gateway().callbacks.onAutomationWebhook(u"a"_s, u"t"_s, "{}")), 299);
    ASSERT_TRUE(first.gateways.capabilityService());
    EXPECT_EQ(first.gateways.capabilityService()->routes().size(), 1);

    // The first launch is still alive here. That does no harm, because each launch has its own
    // recording gateway and no real port is bound.
    Launch second(defaults);
    second.gateway().outcomes = {quint16(48211)};
    QCoro::waitFor(second.gateways.startIngestGateway());
    EXPECT_EQ(second.gateways.ingestToken(), token);
    EXPECT_EQ(second.gateway().starts, (QList<IngestStart>{{quint16(48211), u"127.0.0.1"_s}}));
}

TEST_F(IngressGateways, PortPreferenceRetryBindHostAndStatus)
{
    // Each row sets the stored preferences, scripts the result of each listen attempt and states
    // what must follow. In the first row 4100 is asked for and fails, the retry asks for no
    // particular port and gets 51234, and the stored preference is still 4100: a fallback port
    // does not replace it.
    const struct Case {
        const char* name;
        std::optional<qint64> storedPort;
        std::optional<bool> sandboxes;
        std::optional<QString> hostAddress;
        // One entry per expected attempt, in order. An empty entry is an attempt that fails, and
        // two of them exhaust the single retry.
        QList<std::optional<quint16>> outcomes;
        QList<IngestStart> starts;
        QString status;
        std::optional<QString> hostURL;
        // The stored port after the start. With no usable preference the port obtained is stored
        // (-5 leads to 40000), and an oversized one is stored as clamped (70000 becomes 65535).
        std::optional<qint64> portAfter;
    } cases[] = {
        {"preferred port taken", 4100, {}, {}, {std::nullopt, quint16(51234)},
         {{quint16(4100), u"127.0.0.1"_s}, {std::nullopt, u"127.0.0.1"_s}}, u"Ingest gateway on 127.0.0.1:51234"_s, {}, 4100},
        {"both attempts fail", 4100, {}, {}, {std::nullopt, std::nullopt},
         {{quint16(4100), u"127.0.0.1"_s}, {std::nullopt, u"127.0.0.1"_s}},
         u"Ingest gateway failed to start: Address already in use"_s, {}, 4100},
        // A loopback bind address is the box itself inside a box: boxes are given the host's name there.
        {"sandboxes on, no address", {}, true, {}, {quint16(50001)}, {{std::nullopt, u"127.0.0.1"_s}},
         u"Ingest gateway on 127.0.0.1:50001 (sandboxes enabled)"_s, u"http://host.docker.internal:50001"_s, 50001},
        {"sandboxes on, blank address", {}, true, u"  "_s, {quint16(50002)}, {{std::nullopt, u"127.0.0.1"_s}},
         u"Ingest gateway on 127.0.0.1:50002 (sandboxes enabled)"_s, u"http://host.docker.internal:50002"_s, 50002},
        {"sandboxes on, another loopback address", {}, true, u"127.0.0.2"_s, {quint16(50004)},
         {{std::nullopt, u"127.0.0.2"_s}}, u"Ingest gateway on 127.0.0.2:50004 (sandboxes enabled)"_s,
         u"http://host.docker.internal:50004"_s, 50004},
        {"sandboxes on, own address", {}, true, u"10.0.2.2"_s, {quint16(50003)}, {{std::nullopt, u"10.0.2.2"_s}},
         u"Ingest gateway on 10.0.2.2:50003 (sandboxes enabled)"_s, u"http://10.0.2.2:50003"_s, 50003},
        {"port over the range is clamped", 70000, {}, {}, {quint16(65535)}, {{quint16(65535), u"127.0.0.1"_s}},
         u"Ingest gateway on 127.0.0.1:65535"_s, {}, 65535},
        {"a negative port is no preference", -5, {}, {}, {quint16(40000)}, {{std::nullopt, u"127.0.0.1"_s}},
         u"Ingest gateway on 127.0.0.1:40000"_s, {}, 40000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Settings of its own for each row, since a port stored by one row would become the
        // preference of the next. The keychain is shared between rows, so the main token of the
        // first row is reused by the later ones, which no check here depends on.
        QTemporaryDir own;
        UserDefaults settings(own.filePath(u"defaults.ini"_s));
        // An unset optional leaves the key out altogether. That is a different case from storing
        // zero or false, because the service then falls back to its own defaults.
        if (test.storedPort)
            settings.setInt(u"companion.ingestPort"_s, *test.storedPort);
        if (test.sandboxes)
            settings.setBool(u"companion.sandboxRuntimesEnabled"_s, *test.sandboxes);
        if (test.hostAddress)
            settings.setString(u"companion.sandboxHostAddress"_s, *test.hostAddress);
        Launch launch(settings);
        launch.gateway().outcomes = test.outcomes;
        QCoro::waitFor(launch.gateways.startIngestGateway());
        EXPECT_EQ(launch.gateway().starts, test.starts);
        EXPECT_EQ(launch.statusLine(), test.status);
        EXPECT_EQ(launch.gateways.ingestHostURL(), test.hostURL);
        // The presence of the key is tested first, because the fallback value 0 would otherwise
        // make a missing port look like a stored zero.
        EXPECT_EQ(settings.contains(u"companion.ingestPort"_s) ? std::optional<qint64>(settings.intValue(u"companion.ingestPort"_s, 0))
                                                              : std::nullopt,
                  test.portAfter);
        // An endpoint must exist exactly when the status line announces a listening gateway, so
        // the row where both attempts fail must leave none.
        EXPECT_EQ(launch.gateways.ingestEndpoint().has_value(), test.status.startsWith(u"Ingest gateway on"_s));
        EXPECT_EQ(launch.adoption->starts, 1);
    }
}

// The stored map is accepted as a whole or not at all: with "tok-b" mapped to the number 3, the
// well-formed "tok-a" is dropped as well and the gateway is given no worker token.
TEST_F(IngressGateways, WorkerTokensAcceptedOnlyWhenEveryValueIsText)
{
    const struct Case {
        const char* name;
        // Empty means that no keychain item is written for the row, which is what lets the map in
        // the settings be picked up.
        QByteArray keychain;
        std::optional<QString> legacy;
        QHash<QString, QString> tokens;
    } cases[] = {
        {"from the keychain", R"({"tok-a":"iris","tok-b":"juno"})", {}, {{u"tok-a"_s, u"iris"_s}, {u"tok-b"_s, u"juno"_s}}},
        {"a value that is no text drops them all", R"({"tok-a":"iris","tok-b":3})", {}, {}},
        {"moved from the settings file", {}, uR"({"tok-c":"kai"})"_s, {{u"tok-c"_s, u"kai"_s}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        (void)QCoro::waitFor(keychain::deleteItem(kService, u"companion.workerIngestTokens"_s));
        // The rows share one keychain item, so it is deleted before this point. Without that, the
        // map of an earlier row would still be found in the row that must start from the settings.
        if (!test.keychain.isEmpty()) {
            ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(kService, u"companion.workerIngestTokens"_s, test.keychain))
                            .isSuccess());
        }
        QTemporaryDir own;
        UserDefaults settings(own.filePath(u"defaults.ini"_s));
        if (test.legacy)
            settings.setString(u"companion.workerIngestTokens"_s, *test.legacy);
        Launch launch(settings);
        launch.gateway().outcomes = {quint16(40100)};
        QCoro::waitFor(launch.gateways.startIngestGateway());
        EXPECT_EQ(launch.gateways.workerIngestTokens(), test.tokens);
        // Tokens are accepted in the order of a hash, which is not fixed, so both lists are sorted
        // before they are compared.
        QStringList accepted = launch.gateway().accepted;
        accepted.sort();
        QStringList expected = test.tokens.keys();
        expected.sort();
        EXPECT_EQ(accepted, expected);
        // Each stored token opens its own worker's name alone.
        for (auto entry = test.tokens.cbegin(); entry != test.tokens.cend(); ++entry)
            EXPECT_TRUE(launch.gateway().grants.value(entry.key()) == IngestTokenGrant::worker(entry.value()));
        EXPECT_EQ(launch.statusLine(), u"Ingest gateway on 127.0.0.1:40100"_s);
        if (test.legacy) {
            // The move is complete when the start returns: the old key is gone and the keychain
            // holds the same bytes, which is why no saving flag is awaited before the read.
            EXPECT_FALSE(settings.contains(u"companion.workerIngestTokens"_s));
            EXPECT_EQ(QCoro::waitFor(keychain::readItem(kService, u"companion.workerIngestTokens"_s)).data,
                      test.legacy->toUtf8());
        }
    }
}

// The keychain item of worker tokens, once its writes are done.
QJsonObject storedWorkerTokens(const GatewayService& gateways)
{
    // Minting and releasing return before the keychain is written, so the event loop runs until
    // the save has ended. An EXPECT is used because a failing ASSERT returns without a value,
    // which a function with a result cannot do. A missing item parses to an empty object.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !gateways.savingWorkerIngestTokens(); }, 5000));
    const auto stored = QCoro::waitFor(keychain::readItem(kService, u"companion.workerIngestTokens"_s));
    return QJsonDocument::fromJson(stored.data).object();
}

// One live token per name, kept in the keychain as token to name and accepted again by the
// next launch; a capability token opens the capability route alone and is never stored;
// a release revokes both at once.
TEST_F(IngressGateways, WorkerTokensOnePerNameRevokedWhenReplacedOrReleased)
{
    // Set up before the first launch so that the check for leaked tokens at the end covers every
    // log line from the start onwards.
    runtime::tests::RuntimeLogCapture log;
    Launch first(defaults);
    first.gateway().outcomes = {quint16(40400)};
    QCoro::waitFor(first.gateways.startIngestGateway());
    RecordingIngestGateway& gateway = first.gateway();

    const std::optional<QString> older = first.gateways.mintIngestToken(u"box-1"_s);
    const std::optional<QString> newer = first.gateways.mintIngestToken(u"box-1"_s);
    const std::optional<QString> other = first.gateways.mintIngestToken(u"box-2"_s);
    ASSERT_TRUE(older && newer && other);
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s).match(*newer).hasMatch());
    EXPECT_NE(*older, *newer);
    // The first mint for a name has nothing to revoke; the second revokes the first one's token.
    // Minting for box-2 leaves box-1 alone, so the list holds one entry.
    EXPECT_EQ(gateway.revoked, QStringList{*older}) << "a second mint refuses the first";
    EXPECT_TRUE(gateway.grants.value(*newer) == IngestTokenGrant::worker(u"box-1"_s));
    EXPECT_TRUE(gateway.grants.value(*other) == IngestTokenGrant::worker(u"box-2"_s));
    EXPECT_EQ(first.gateways.workerIngestTokens(),
              (QHash<QString, QString>{{*newer, u"box-1"_s}, {*other, u"box-2"_s}}));

    const std::optional<QString> capability = first.gateways.mintCapabilityToken(u"box-1"_s);
    ASSERT_TRUE(capability);
    EXPECT_TRUE(gateway.grants.value(*capability) == IngestTokenGrant::capability(u"box-1"_s));
    // The capability token was minted just before this read, so its absence from the stored map
    // shows that it is held in memory and not written.
    EXPECT_EQ(storedWorkerTokens(first.gateways),
              (QJsonObject{{*newer, u"box-1"_s}, {*other, u"box-2"_s}}));
    EXPECT_FALSE(defaults.contains(u"companion.workerIngestTokens"_s));

    // A name whose worker is connected keeps its token.
    gateway.live.insert(u"box-2"_s);
    // A new token would mean revoking the one the connected worker came in with. The mint
    // therefore returns nothing and leaves the existing grant in place, as the next check shows.
    EXPECT_EQ(first.gateways.mintIngestToken(u"box-2"_s), std::nullopt);
    EXPECT_TRUE(gateway.grants.contains(*other));

    first.gateways.releaseIngestToken(u"box-1"_s);
    // The list grows in order of revocation: the token replaced by the second mint, then, on
    // release, the capability token followed by the worker token.
    EXPECT_EQ(gateway.revoked, (QStringList{*older, *capability, *newer}));
    EXPECT_EQ(storedWorkerTokens(first.gateways), (QJsonObject{{*other, u"box-2"_s}}));
    first.gateways.releaseIngestToken(u"nobody"_s);
    // Releasing a name that holds no token changes nothing, so the count stays at the three
    // revocations made above.
    EXPECT_EQ(gateway.revoked.size(), 3);

    // The next launch over the same keychain accepts the stored token for its name.
    Launch second(defaults);
    second.gateway().outcomes = {quint16(40400)};
    QCoro::waitFor(second.gateways.startIngestGateway());
    // Exactly one grant returns: box-1 was released, and the capability token was not stored. Only
    // the token of box-2 is left in the map for this launch to read.
    EXPECT_EQ(second.gateway().grants.size(), 1);
    EXPECT_TRUE(second.gateway().grants.value(*other) == IngestTokenGrant::worker(u"box-2"_s));

    const QString lines = log.lines.join(u'\n');
    // Covers the replaced and revoked tokens and the main one too, not just those still valid.
    for (const QString& token : {*older, *newer, *other, *capability, first.gateways.ingestToken()})
        EXPECT_FALSE(lines.contains(token)) << "a token reached the log";
    // Besides checking the message, this proves that the capture was receiving lines, without
    // which the search for tokens above would pass on an empty log.
    EXPECT_TRUE(lines.contains(u"box-2 has a live session"_s)) << lines.toStdString();
}

// A keyring locked at the start: no main token is minted, none is stored over, and a worker
// token minted and released in that launch holds for it alone, never written over the stored
// map. Unlocked, the next start takes both as they were, and a mint then writes the map whole.
TEST_F(IngressGateways, ALockedKeyringAtTheStartMintsNothingAndWritesOverNothing)
{
    using quillmar::tests::PrivateKeyringControl;
    const QByteArray token = "0d6f5b8e-2c1a-4f3e-9b7d-5a4c3e2f1a0b";
    const QByteArray map = R"({"tok-a":"iris"})";
    // Both items are written before the keyring is locked, so that after unlocking they can be
    // compared byte for byte with what was put there.
    ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(kService, u"companion.ingestToken"_s, token)).isSuccess());
    ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(kService, u"companion.workerIngestTokens"_s, map)).isSuccess());
    runtime::tests::RuntimeLogCapture log;
    ASSERT_EQ(PrivateKeyringControl::lockLogin(), QString());
    {
        Launch locked(defaults);
        locked.gateway().outcomes = {quint16(40600)};
        QCoro::waitFor(locked.gateways.startIngestGateway());
        EXPECT_EQ(locked.gateways.ingestToken(), QString());
        EXPECT_EQ(locked.ingest->tokens, QStringList{QString()});
        EXPECT_TRUE(locked.gateways.workerIngestTokens().isEmpty());
        // Failing to read the stored tokens does not stop the start: the gateway listens and
        // reports its address as usual.
        EXPECT_EQ(locked.statusLine(), u"Ingest gateway on 127.0.0.1:40600"_s);
        const std::optional<QString> minted = locked.gateways.mintIngestToken(u"juno"_s);
        ASSERT_TRUE(minted);
        EXPECT_TRUE(locked.gateway().grants.value(*minted) == IngestTokenGrant::worker(u"juno"_s));
        // In an ordinary launch a mint begins a save. Here the stored map is unknown, and saving
        // would replace it with one holding only juno, losing iris, so no save may begin.
        EXPECT_FALSE(locked.gateways.savingWorkerIngestTokens());
        locked.gateways.releaseIngestToken(u"juno"_s);
        // A release normally rewrites the map too. Here that would write an empty map over the
        // stored one, so it must stay in memory as the mint did.
        EXPECT_FALSE(locked.gateways.savingWorkerIngestTokens());
    }
    ASSERT_EQ(PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_EQ(QCoro::waitFor(keychain::readItem(kService, u"companion.ingestToken"_s)).data, token);
    // Equal bytes show that neither the start, the mint nor the release wrote to the item while
    // its content could not be read.
    EXPECT_EQ(QCoro::waitFor(keychain::readItem(kService, u"companion.workerIngestTokens"_s)).data, map);
    // One line for each stored item that could not be read, rather than one for each later use of
    // the tokens.
    EXPECT_EQ(log.lines.filter(u"ingest token: the stored token could not be read"_s).size(), 1)
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines.filter(u"worker ingest tokens: the stored map could not be read"_s).size(), 1)
        << log.lines.join(u'\n').toStdString();

    Launch next(defaults);
    next.gateway().outcomes = {quint16(40600)};
    QCoro::waitFor(next.gateways.startIngestGateway());
    EXPECT_EQ(next.gateways.ingestToken(), QString::fromUtf8(token));
    EXPECT_EQ(next.gateways.workerIngestTokens(), (QHash<QString, QString>{{u"tok-a"_s, u"iris"_s}}));
    const std::optional<QString> minted = next.gateways.mintIngestToken(u"juno"_s);
    ASSERT_TRUE(minted);
    // Once the map has been read, saving is allowed again, and the write holds the earlier entry
    // beside the new one: tok-a for iris is still there after the mint for juno.
    EXPECT_EQ(storedWorkerTokens(next.gateways), (QJsonObject{{u"tok-a"_s, u"iris"_s}, {*minted, u"juno"_s}}));
}

// A keychain that cannot be written leaves the tokens good for this launch alone, with one
// warning, and never puts them in the settings file.
TEST_F(NoSessionBusIngressGateways, WorkerTokensWithoutAKeychainHoldForThisLaunch)
{
    runtime::tests::RuntimeLogCapture log;
    // This fixture has no settings of its own, unlike the keyring one, so the test makes them.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    Launch launch(defaults);
    launch.gateway().outcomes = {quint16(40500)};
    QCoro::waitFor(launch.gateways.startIngestGateway());
    const std::optional<QString> first = launch.gateways.mintIngestToken(u"box-1"_s);
    // Waiting between the two mints makes each one's save run and be refused separately. Two
    // refusals with one warning then show that the warning is not repeated; overlapping saves
    // would prove less.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launch.gateways.savingWorkerIngestTokens(); }, 5000));
    const std::optional<QString> second = launch.gateways.mintIngestToken(u"box-2"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launch.gateways.savingWorkerIngestTokens(); }, 5000));
    ASSERT_TRUE(first && second);
    // A failed save does not take the token back: the gateway goes on accepting both for as long
    // as this launch lasts.
    EXPECT_TRUE(launch.gateway().grants.contains(*first));
    EXPECT_TRUE(launch.gateway().grants.contains(*second));
    EXPECT_FALSE(defaults.contains(u"companion.workerIngestTokens"_s));
    EXPECT_EQ(log.lines.filter(u"worker ingest tokens: the keyring refused them"_s).size(), 1) << log.lines.join(u'\n').toStdString();
}

// Checks the two functions that the service installs on the gateway: one turns a worker's name
// into its id, the other answers capability requests.
TEST_F(IngressGateways, TheCapabilityRouteAndTheNameLookupReachTheRuntime)
{
    Launch launch(defaults);
    launch.gateway().outcomes = {quint16(40200)};
    const WorkerID iris = WorkerID::random();
    // The index is shared with the service, and this entry is the only known name; any other must
    // resolve to nothing rather than to a new id.
    launch.index->set(u"iris"_s, iris);
    QCoro::waitFor(launch.gateways.startIngestGateway());
    ASSERT_TRUE(launch.gateway().resolve);
    EXPECT_EQ(launch.gateway().resolve(u"iris"_s), iris);
    EXPECT_EQ(launch.gateway().resolve(u"nobody"_s), std::nullopt);
    ASSERT_TRUE(launch.gateway().capability);
    const QString reply = QCoro::waitFor(launch.gateway().capability(u"{\"prompt\":\"x\"}"_s, CapabilityRequester{}));
    // The request names no capability, so the answer is a JSON error returned as an ordinary
    // reply, not an exception. The text can be compared exactly because QJsonObject keeps its keys
    // sorted, putting "error" before "ok".
    EXPECT_EQ(reply, uR"({"error":"Missing required 'capability'.","ok":false})"_s);
}

TEST_F(IngressGateways, WithoutAnIngestGatewayNothingIsStoredAndAdoptionStillStarts)
{
    // A build without an ingest gateway.
    const auto none = std::make_shared<RecordingIngestGateways>();
    // Makes the factory hand out no gateway at all. The start must then skip the endpoint and the
    // status message but still go on to adoption.
    none->present = false;
    Launch launch(defaults, none);
    QCoro::waitFor(launch.gateways.startIngestGateway());
    EXPECT_EQ(launch.gateways.externalGateway(), nullptr);
    EXPECT_EQ(launch.gateways.ingestEndpoint(), std::nullopt);
    // Reads the optional itself, since statusLine() would not tell a missing message from an empty
    // one.
    EXPECT_EQ(launch.status.statusMessage(), std::nullopt);
    EXPECT_EQ(launch.adoption->starts, 1);
}

TEST_F(IngressGateways, EgressProxyAddressesAndFailure)
{
    const struct Case {
        const char* name;
        bool sandboxes;
        std::optional<quint16> port;
        QString host;
        std::optional<QString> url;
        std::optional<QString> status;
    } cases[] = {
        {"loopback", false, quint16(3128), u"127.0.0.1"_s, u"http://127.0.0.1:3128"_s, {}},
        {"sandboxes", true, quint16(3129), u"127.0.0.1"_s, u"http://host.docker.internal:3129"_s, {}},
        {"failure", false, {}, u"127.0.0.1"_s, {}, u"Egress proxy failed to start: no free port"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir own;
        UserDefaults settings(own.filePath(u"defaults.ini"_s));
        settings.setBool(u"companion.sandboxRuntimesEnabled"_s, test.sandboxes);
        Launch launch(settings);
        launch.egress->next->outcome = test.port;
        QCoro::waitFor(launch.gateways.startEgressProxy());
        EXPECT_EQ(launch.egress->next->hosts, QStringList{test.host});
        EXPECT_EQ(launch.gateways.egressProxyURL(), test.url);
        EXPECT_EQ(launch.status.statusMessage(), test.status);
        // Checked in the failing row as well: the service holds on to the proxy object, with its
        // audit callback set, even when the proxy could not listen. The URL, not the object, tells
        // whether it is in use.
        EXPECT_EQ(launch.gateways.egressProxy(), launch.egress->next);
        EXPECT_TRUE(launch.egress->next->audit);
    }
    EXPECT_EQ(GatewayService::egressAuditLine({u"iris"_s, u"api.example.com"_s, false, u"not on the allow list"_s}),
              u"[Egress] deny worker=iris host=api.example.com \u2014 not on the allow list"_s);
    // The line break in the reason is written out as a backslash and an n, so one audit record
    // stays one log line and a reason cannot start a second line that looks like a record.
    EXPECT_EQ(GatewayService::egressAuditLine({u"juno"_s, u"pypi.org"_s, true, u"allowed\nforged"_s}),
              u"[Egress] allow worker=juno host=pypi.org \u2014 allowed\\nforged"_s);
}

// Setting the same endpoint twice signals once, and clearing it signals again. Clearing the host
// URL, which was not set, changes nothing, so the total is 2.
TEST_F(IngressGateways, PropertiesTellObserversOnlyOfChanges)
{
    Launch launch(defaults);
    QSignalSpy changes(&launch.gateways, &GatewayService::ingressChanged);
    launch.gateways.setIngestEndpoint(u"ws://127.0.0.1:1"_s);
    launch.gateways.setIngestEndpoint(u"ws://127.0.0.1:1"_s);
    EXPECT_EQ(changes.size(), 1);
    launch.gateways.setIngestEndpoint(std::nullopt);
    launch.gateways.setIngestHostURL(std::nullopt);
    EXPECT_EQ(changes.size(), 2);
}

// With no keychain to store it in, the main token cannot be carried over. Each launch makes its
// own and the gateway is created with that one; the settings file is not used as a substitute.
TEST_F(NoSessionBusIngressGateways, WithoutAKeychainEachLaunchHasATokenOfItsOwn)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    Launch first(defaults);
    first.gateway().outcomes = {quint16(40300)};
    QCoro::waitFor(first.gateways.startIngestGateway());
    Launch second(defaults);
    second.gateway().outcomes = {quint16(40300)};
    QCoro::waitFor(second.gateways.startIngestGateway());
    // A UUID in text form without braces has 36 characters: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(first.gateways.ingestToken().size(), 36);
    EXPECT_NE(first.gateways.ingestToken(), second.gateways.ingestToken());
    EXPECT_EQ(second.ingest->tokens, QStringList{second.gateways.ingestToken()});
    EXPECT_FALSE(defaults.contains(u"companion.ingestToken"_s));
    EXPECT_EQ(second.statusLine(), u"Ingest gateway on 127.0.0.1:40300"_s);
}

// The six variables a boxed worker gets, each spawn's token registered with the policy that
// keeps boxes off this computer's services and the local network, and the token's release.
TEST_F(IngressGateways, EgressProxyEnvironmentRegistersOneTokenPerWorker)
{
    const struct Case {
        const char* name;
        std::optional<QString> hostAddress;
        std::optional<sandbox::ContainerEngine> engine;
        QString proxyHost;
        QString noProxy;
    } cases[] = {
        {"docker, loopback host", {}, sandbox::ContainerEngine::docker, u"host.docker.internal:3129"_s,
         u"127.0.0.1,localhost,127.0.0.1,host.docker.internal"_s},
        {"colima, own address", u"192.168.64.1"_s, sandbox::ContainerEngine::colima, u"192.168.64.1:3129"_s,
         u"127.0.0.1,localhost,192.168.64.1,host.docker.internal"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir own;
        UserDefaults settings(own.filePath(u"defaults.ini"_s));
        settings.setBool(u"companion.sandboxRuntimesEnabled"_s, true);
        if (test.hostAddress)
            settings.setString(u"companion.sandboxHostAddress"_s, *test.hostAddress);
        Launch launch(settings);
        RecordingEgressProxy& proxy = *launch.egress->next;
        // Before the proxy listens nothing is made.
        EXPECT_TRUE(launch.gateways.egressProxyEnvironment(u"iris"_s, test.engine, {}).isEmpty());
        // A call refused because no proxy is listening must not leave a token behind, as it would
        // name a box that never got the variables.
        EXPECT_TRUE(launch.gateways.egressProxyTokens().isEmpty());
        proxy.outcome = quint16(3129);
        QCoro::waitFor(launch.gateways.startEgressProxy());

        // Reached through the launch's own port, as the spawn reaches it.
        ForwardedGateways forwarded({.bridge = &launch.gateways});
        const QMap<QString, QString> environment = forwarded.egressProxyEnvironment(u"iris"_s, test.engine, {});
        ASSERT_EQ(launch.gateways.egressProxyTokens().size(), 1);
        const QString token = launch.gateways.egressProxyTokens().value(u"iris"_s);
        // Parsing and printing again gives the same text only for a canonical UUID: lower case,
        // hyphenated and without braces.
        EXPECT_TRUE(QUuid::fromString(token).toString(QUuid::WithoutBraces) == token);
        // The token travels as the password of the proxy URL, with the fixed user name quillmar,
        // which HTTP clients turn into a Basic credentials header.
        const QString url = u"http://quillmar:"_s + token + u'@' + test.proxyHost;
        EXPECT_EQ(environment, (QMap<QString, QString>{{u"HTTP_PROXY"_s, url},
                                                       {u"HTTPS_PROXY"_s, url},
                                                       {u"http_proxy"_s, url},
                                                       {u"https_proxy"_s, url},
                                                       {u"NO_PROXY"_s, test.noProxy},
                                                       {u"no_proxy"_s, test.noProxy}}));
        ASSERT_TRUE(proxy.registered.contains(token));
        EXPECT_EQ(proxy.registered.value(token).first, u"iris"_s);
        // value() returns a copy; binding the reference to a member of that temporary keeps it
        // alive to the end of the scope.
        const egress::EgressPolicy& policy = proxy.registered.value(token).second;
        EXPECT_TRUE(policy.denyPrivateNetworks);
        EXPECT_TRUE(policy.privateNetworkAllowedHosts.isEmpty());
        // An empty allow list means no restriction by host name. What holds a box back here is the
        // ban on private networks, which has no exceptions in this policy.
        EXPECT_TRUE(policy.allowedHosts.isEmpty());

        // A second spawn of the name leaves only its new token accepted.
        (void)forwarded.egressProxyEnvironment(u"iris"_s, test.engine, {});
        const QString second = launch.gateways.egressProxyTokens().value(u"iris"_s);
        EXPECT_NE(second, token);
        // The earlier token is unregistered when the name is given a new one, so a name has at
        // most one valid token at a time.
        EXPECT_EQ(proxy.unregistered, QStringList{token});
        forwarded.releaseEgressToken(u"nobody"_s);
        // A name without a token is ignored, so the list of unregistered tokens does not grow.
        EXPECT_EQ(proxy.unregistered, QStringList{token});
        forwarded.releaseEgressToken(u"iris"_s);
        EXPECT_EQ(proxy.unregistered, (QStringList{token, second}));
        EXPECT_TRUE(launch.gateways.egressProxyTokens().isEmpty());

        // Stopped (as the sandbox switch stops it): every token goes with the proxy.
        (void)launch.gateways.egressProxyEnvironment(u"juno"_s, test.engine, {});
        // Tokens belong to the proxy they were registered with. Stopping it clears the table, and
        // a later request for variables gives an empty map, as it does before the first start.
        launch.gateways.stopEgressProxy();
        EXPECT_TRUE(launch.gateways.egressProxyTokens().isEmpty());
        EXPECT_TRUE(launch.gateways.egressProxyEnvironment(u"juno"_s, test.engine, {}).isEmpty());
    }
}

// An image build's way out: a token of its own allowed the build's hosts alone, the hosts
// refused to it kept (each once; not what was allowed, not another name's) until it is closed
// and its token unregistered; none without hosts or before the proxy listens.
TEST_F(IngressGateways, ImageBuildProxyAllowsTheBuildsHostsAndKeepsItsRefusals)
{
    defaults.setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    Launch launch(defaults);
    RecordingEgressProxy& proxy = *launch.egress->next;
    ForwardedGateways forwarded({.bridge = &launch.gateways});
    const QString build = u"image build quillmar/agent:r-web"_s;
    const QStringList hosts{u"deb.debian.org"_s, u"registry.npmjs.org"_s};
    // The proxy is not listening yet, so there is no port to put in a URL and the build gets no
    // way out.
    EXPECT_FALSE(forwarded.openImageBuildProxy(build, u"10.0.2.2"_s, hosts));
    proxy.outcome = quint16(3129);
    QCoro::waitFor(launch.gateways.startEgressProxy());
    // An empty allow list would allow everything.
    EXPECT_FALSE(forwarded.openImageBuildProxy(build, u"10.0.2.2"_s, {}));
    // Neither refused attempt may leave a registered token, and this also makes the later
    // keys().constFirst() certain to be the build's.
    EXPECT_TRUE(proxy.registered.isEmpty());

    const std::optional<QString> url = forwarded.openImageBuildProxy(build, u"10.0.2.2"_s, hosts);
    ASSERT_TRUE(url);
    ASSERT_EQ(proxy.registered.size(), 1);
    const QString token = proxy.registered.keys().constFirst();
    // The host is the one passed in by the caller, not the address worked out for boxes; only the
    // port comes from the proxy.
    EXPECT_EQ(*url, u"http://quillmar:"_s + token + u"@10.0.2.2:3129"_s);
    EXPECT_EQ(proxy.registered.value(token).first, build);
    const egress::EgressPolicy& policy = proxy.registered.value(token).second;
    EXPECT_EQ(policy.allowedHosts, hosts);
    EXPECT_TRUE(policy.denyPrivateNetworks);
    EXPECT_TRUE(policy.privateNetworkAllowedHosts.isEmpty());
    // No worker's token: nothing of the boxes' changed.
    EXPECT_TRUE(launch.gateways.egressProxyTokens().isEmpty());

    // The recording proxy judges no requests, so the test calls the audit callback itself, in the
    // way a proxy reports each decision.
    ASSERT_TRUE(proxy.audit);
    proxy.audit({build, u"evil.example"_s, false, u"host not on allowlist"_s});
    proxy.audit({build, u"deb.debian.org"_s, true, u"ok"_s});
    proxy.audit({u"iris"_s, u"other.example"_s, false, u"host not on allowlist"_s});
    proxy.audit({build, u"evil.example"_s, false, u"host not on allowlist"_s});
    proxy.audit({build, u"10.0.0.1"_s, false, u"host blocked by policy"_s});
    // Of the five records, the allowed one and the one for iris are skipped and the second
    // evil.example adds nothing, which leaves two hosts in the order they were first refused.
    // Closing returns them and unregisters the token in one step.
    EXPECT_EQ(forwarded.closeImageBuildProxy(build), (QStringList{u"evil.example"_s, u"10.0.0.1"_s}));
    EXPECT_EQ(proxy.unregistered, QStringList{token});
    // Closed: later refusals are not kept for it.
    proxy.audit({build, u"late.example"_s, false, u"unknown proxy token"_s});
    // Closing a second time finds nothing: it returns an empty list and does not unregister the
    // token again.
    EXPECT_TRUE(forwarded.closeImageBuildProxy(build).isEmpty());
    EXPECT_EQ(proxy.unregistered, QStringList{token});
}

// Qt takes a plain function as its message handler, which cannot capture a local list, so the list
// is reached through this pointer. While it is null, messages are dropped.
QStringList* egressGatewayLog = nullptr;
void captureGatewayLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (egressGatewayLog)
        egressGatewayLog->append(message);
}

// The real proxy behind the start-up's step: it listens on loopback, refuses a box's request
// for this computer's own services, and stops taking a released token.
TEST_F(IngressGateways, TheStartedEgressProxyJudgesTheWorkersTokens)
{
    QStringList log;
    egressGatewayLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(captureGatewayLog);
    // Opens the info level for these categories, so that the proxy's audit lines reach the handler
    // and can be examined.
    QLoggingCategory::setFilterRules(u"com.quillmar.*.info=true"_s);

    defaults.setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    Launch launch(defaults, nullptr, std::make_shared<EgressProxies>());
    QCoro::waitFor(launch.gateways.startEgressProxy());
    ASSERT_TRUE(launch.gateways.egressProxyURL());
    // The host name in this URL is meant for boxes. The test itself connects on this computer and
    // takes just the port, which is whatever follows the last colon.
    const QString url = *launch.gateways.egressProxyURL();
    ASSERT_TRUE(url.startsWith(u"http://host.docker.internal:"_s)) << url.toStdString();
    const auto port = quint16(url.sliced(url.lastIndexOf(u':') + 1).toUInt());
    EXPECT_FALSE(launch.status.statusMessage().value_or(QString()).startsWith(u"Egress proxy failed"_s));

    // A real server on loopback as the target. A request that slipped through would be recorded
    // there, so its empty list at the end shows that the proxy refused before connecting, not that
    // nobody was listening.
    quillmar::testing::ScriptedHttpServer service;
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(service.start()) + "/";
    const auto ask = [&](const QByteArray& credentials) {
        quillmar::testing::RawHttpClient client(port);
        EXPECT_TRUE(client.connected());
        // The full URL in the request line is the form a client uses towards a proxy. The
        // credentials bring their own line end, so the final line break closes the header block
        // with or without them.
        client.write("GET " + target + " HTTP/1.1\r\n" + credentials + "\r\n");
        EXPECT_TRUE(client.waitClosed());
        return client.body();
    };
    // The credentials are judged before the target: without any, the answer says nothing about the
    // address being blocked.
    EXPECT_EQ(ask({}), "Quillmar's egress proxy refused this request: no proxy credentials offered");

    const QMap<QString, QString> environment =
        launch.gateways.egressProxyEnvironment(u"iris"_s, sandbox::ContainerEngine::docker, {});
    const QString token = launch.gateways.egressProxyTokens().value(u"iris"_s);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_TRUE(environment.value(u"HTTP_PROXY"_s).contains(token));
    const QByteArray credentials = "Proxy-Authorization: Basic " + QByteArray("quillmar:" + token.toUtf8()).toBase64() + "\r\n";
    // The token is accepted, so the refusal now comes from the policy, whose ban on private
    // networks covers 127.0.0.1.
    EXPECT_EQ(ask(credentials), "Quillmar's egress proxy refused this request: resolved to a blocked address");
    launch.gateways.releaseEgressToken(u"iris"_s);
    // The same header as before; only the release lies between the two answers, so a released
    // token stops working without a restart of the proxy.
    EXPECT_EQ(ask(credentials), "Quillmar's egress proxy refused this request: unknown proxy token");
    EXPECT_TRUE(service.requests().isEmpty());

    launch.gateways.stopEgressProxy();
    // The handler is put back before the pointer is cleared and before the list goes out of scope,
    // so no later message is appended to it.
    qInstallMessageHandler(previous);
    egressGatewayLog = nullptr;
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(log.contains(u"[Egress] deny worker=iris host=127.0.0.1 \u2014 resolved to a blocked address"_s))
        << log.join(u'\n').toStdString();
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(token)) << "a log line holds the token";
}

// The composed runtime's own proxy: the step listens on loopback with the URL boxes use, the
// spawn's variables carry a token it takes, and the sandbox switch makes a new proxy, on the same
// port, that knows no earlier token.
TEST_F(IngressGateways, TheComposedRuntimesProxyAndTheSandboxSwitch)
{
    runtime::tests::StartupFixture fixture;
    // Set before the runtime is composed, so that the first proxy already starts with the address
    // for boxes.
    fixture.defaults->setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    const auto hub = fixture.composeStartup();
    GatewayService& gateways = hub->gateways();
    QCoro::waitFor(gateways.startEgressProxy());
    ASSERT_TRUE(gateways.egressProxyURL());
    const QString url = *gateways.egressProxyURL();
    ASSERT_TRUE(url.startsWith(u"http://host.docker.internal:"_s)) << url.toStdString();
    EXPECT_FALSE(hub->statusMessage().value_or(QString()).startsWith(u"Egress proxy failed"_s));
    const auto firstPort = quint16(url.sliced(url.lastIndexOf(u':') + 1).toUInt());

    const QMap<QString, QString> environment =
        gateways.egressProxyEnvironment(u"iris"_s, sandbox::ContainerEngine::docker, {});
    const QString token = gateways.egressProxyTokens().value(u"iris"_s);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(environment.value(u"https_proxy"_s), u"http://quillmar:"_s + token + u'@' + url.sliced(7));
    EXPECT_TRUE(environment.value(u"NO_PROXY"_s).endsWith(u",host.docker.internal"_s));
    const QByteArray credentials = "Proxy-Authorization: Basic " + QByteArray("quillmar:" + token.toUtf8()).toBase64() + "\r\n";
    const auto ask = [&](quint16 port) {
        quillmar::testing::RawHttpClient client(port);
        // A link-local address given as a literal. The proxy refuses it by its host alone, with
        // another reason than the one for an address found blocked after resolving.
        client.write("CONNECT 169.254.169.254:80 HTTP/1.1\r\n" + credentials + "\r\n");
        EXPECT_TRUE(client.waitClosed());
        return client.body();
    };
    EXPECT_EQ(ask(firstPort), "Quillmar's egress proxy refused this request: host blocked by policy");

    QCoro::waitFor(hub->sandbox().setSandboxRuntimesEnabled(false));
    EXPECT_TRUE(gateways.egressProxyTokens().isEmpty());
    ASSERT_TRUE(gateways.egressProxyURL());
    const QString second = *gateways.egressProxyURL();
    EXPECT_TRUE(second.startsWith(u"http://127.0.0.1:"_s)) << second.toStdString();
    // The credentials are those accepted before the switch. That they are now unknown shows the
    // new proxy did not inherit the old one's registrations.
    EXPECT_EQ(ask(quint16(second.sliced(second.lastIndexOf(u':') + 1).toUInt())), "Quillmar's egress proxy refused this request: unknown proxy token");
    // The new proxy takes the port of the first, which it let go of.
    EXPECT_EQ(quint16(second.sliced(second.lastIndexOf(u':') + 1).toUInt()), firstPort);
}

// A box made with the proxy's address and a token in its variables, whose pane outlives the
// program: the next start's proxy listens on the same port and, once the box is reclaimed,
// takes its token again with the endpoint pinned for it; the grant lives in the keyring alone
// and goes with the box. A box of the last run that did not come back loses its grant.
TEST_F(IngressGateways, AReclaimedBoxKeepsItsWayOutThroughTheProxyAfterARestart)
{
    quillmar::testing::ScriptedHttpServer models;
    quillmar::testing::ScriptedHttpServer other;
    const quint16 modelsPort = models.start();
    const quint16 otherPort = other.start();
    // Both servers would answer the same request, so a missing answer from the second can only be
    // the proxy's refusal and not an unknown path.
    for (quillmar::testing::ScriptedHttpServer* server : {&models, &other})
        server->script("GET", "/ping", quillmar::testing::ScriptedReply::text(200, "pong"));
    // Maps one host name and port to a loopback address for a box. It opens that single endpoint
    // through a policy that otherwise refuses private networks.
    const QList<egress::PinnedEndpoint> pinned{
        {HostResources::kBoxModelHostName.toString(), int(modelsPort), u"127.0.0.1"_s}};
    const QString kept = u"qm-term-kept"_s;
    const QString gone = u"qm-term-gone"_s;
    const auto storedGrants = [] {
        return QCoro::waitFor(keychain::readItem(kService, u"companion.keptEgressGrants"_s)).data;
    };

    // Declared outside the block because the tokens and the port must outlive the first launch to
    // be compared with what the second one restores.
    QString token;
    QString goneToken;
    quint16 port = 0;
    {
        Launch first(defaults, nullptr, std::make_shared<EgressProxies>());
        QCoro::waitFor(first.gateways.startEgressProxy());
        ASSERT_TRUE(first.gateways.egressProxyURL());
        port = quint16(QUrl(*first.gateways.egressProxyURL()).port());
        EXPECT_EQ(defaults.intValue(u"companion.egressPort"_s, 0), port);
        for (const QString& box : {kept, gone}) {
            ASSERT_FALSE(first.gateways.egressProxyEnvironment(box, std::nullopt, pinned).isEmpty());
            // Keeping comes after the variables are made, since it is the token made by that call
            // that is stored, together with the pinned endpoints.
            first.gateways.keepEgressGrant(box, pinned);
        }
        token = first.gateways.egressProxyTokens().value(kept);
        goneToken = first.gateways.egressProxyTokens().value(gone);
        // The save must end before the block does. Otherwise the launch could be destroyed with
        // the grant unwritten, and the next one would have nothing to reclaim.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !first.gateways.savingKeptEgressGrants(); }, 10000));
        EXPECT_TRUE(storedGrants().contains(token.toUtf8()));
        // The program ends with the boxes still running; nothing of it is stopped.
    }
    // The file is searched as raw bytes, so the token would be found under any key.
    QFile settings(folder.filePath(u"defaults.ini"_s));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settings.readAll().contains(token.toUtf8())) << "a box's token is in the settings file";

    Launch second(defaults, nullptr, std::make_shared<EgressProxies>());
    // The box is named before the proxy starts, because the start decides which stored grants to
    // take up. The other box is not named, so its grant is dropped from the keyring.
    second.gateways.reclaimEgressGrant(kept);
    QCoro::waitFor(second.gateways.startEgressProxy());
    ASSERT_TRUE(second.gateways.egressProxyURL());
    // The port must be the same one, because the running box has it fixed in its variables and
    // cannot be told of another.
    ASSERT_EQ(QUrl(*second.gateways.egressProxyURL()).port(), port);
    EXPECT_EQ(second.gateways.egressProxyTokens().value(kept), token);
    EXPECT_EQ(second.gateways.keptEgressGrantPorts(), (QHash<QString, quint16>{{kept, port}}));

    const auto ask = [&](const QString& box, const QByteArray& target) {
        const QString boxToken = box == kept ? token : goneToken;
        quillmar::testing::RawHttpClient client(port);
        EXPECT_TRUE(client.connected());
        const QByteArray host = QUrl(QString::fromUtf8(target)).authority().toUtf8();
        // Asks the server to close after its answer; the client waits for that close before it
        // reads, so a connection kept open would run into the time limit.
        client.write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nProxy-Authorization: Basic "
                     + QByteArray("quillmar:" + boxToken.toUtf8()).toBase64() + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(client.waitClosed(20000));
        return client.received();
    };
    const QByteArray toModels =
        "http://" + HostResources::kBoxModelHostName.toUtf8() + ":" + QByteArray::number(modelsPort) + "/ping";
    const QByteArray toOther = "http://127.0.0.1:" + QByteArray::number(otherPort) + "/ping";
    const QByteArray answer = ask(kept, toModels);
    EXPECT_TRUE(answer.contains("pong")) << answer.toStdString();
    // This target is on the same loopback address but a different port, and it is refused: the
    // pinned endpoint opens one destination, not the whole address.
    EXPECT_TRUE(ask(kept, toOther).contains("refused this request"));
    EXPECT_TRUE(ask(gone, toModels).contains("unknown proxy token"));
    // Three requests were made and one arrived, the one from the reclaimed box to its pinned
    // endpoint.
    EXPECT_EQ(models.requests().size(), 1);
    EXPECT_TRUE(other.requests().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.gateways.savingKeptEgressGrants(); }, 10000));
    EXPECT_FALSE(storedGrants().contains(goneToken.toUtf8()));
    EXPECT_TRUE(storedGrants().contains(token.toUtf8()));

    // The box ends: its grant goes from the proxy and the keyring.
    second.gateways.releaseEgressToken(kept);
    EXPECT_TRUE(ask(kept, toModels).contains("unknown proxy token"));
    // Still one: the request after the release was stopped at the proxy and did not reach the
    // server.
    EXPECT_EQ(models.requests().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.gateways.savingKeptEgressGrants(); }, 10000));
    EXPECT_FALSE(storedGrants().contains(token.toUtf8()));
}

// When another program holds the proxy's old port, the proxy listens on a new one and a
// reclaimed box, whose variables name the old port, is told its way out is gone.
TEST_F(IngressGateways, ABoxWhoseProxyPortIsTakenIsToldItsWayOutIsGone)
{
    const QString box = u"qm-term-kept"_s;
    quint16 port = 0;
    {
        Launch first(defaults, nullptr, std::make_shared<EgressProxies>());
        QCoro::waitFor(first.gateways.startEgressProxy());
        ASSERT_TRUE(first.gateways.egressProxyURL());
        port = quint16(QUrl(*first.gateways.egressProxyURL()).port());
        ASSERT_FALSE(first.gateways.egressProxyEnvironment(box, std::nullopt, {}).isEmpty());
        first.gateways.keepEgressGrant(box, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !first.gateways.savingKeptEgressGrants(); }, 10000));
        // Stopped explicitly so that the port is free for the other listener. Stopping does not
        // remove the stored grant, which the second launch still finds together with its port.
        first.gateways.stopEgressProxy();
    }
    // Holds the old port until the end of the test, so the second launch's proxy cannot get it and
    // must listen elsewhere.
    QTcpServer taker;
    ASSERT_TRUE(taker.listen(QHostAddress::LocalHost, port));

    Launch second(defaults, nullptr, std::make_shared<EgressProxies>());
    second.gateways.reclaimEgressGrant(box);
    QCoro::waitFor(second.gateways.startEgressProxy());
    ASSERT_TRUE(second.gateways.egressProxyURL());
    EXPECT_NE(QUrl(*second.gateways.egressProxyURL()).port(), port);
    // The message names the old port, the one in the box's variables, and not the new one, since
    // that is the address the box goes on trying.
    EXPECT_EQ(second.statusLine(), u"The box \u201Cqm-term-kept\u201D has no way out after the restart: the egress proxy "
                                   u"could not get its port "_s
                                       + QString::number(port) + u" back. End it and open a new one."_s);
    // A token accepted on a port the box does not know would be of no use, so the reclaimed grant
    // is not registered and no port is listed for it.
    EXPECT_FALSE(second.gateways.egressProxyTokens().contains(box));
    EXPECT_TRUE(second.gateways.keptEgressGrantPorts().isEmpty());
    // The old port stays the one asked for first.
    EXPECT_EQ(defaults.intValue(u"companion.egressPort"_s, 0), port);
}

} // namespace
