// The runtime's ingest gateway for real: composed and started over real stores, the gateway
// made by the composition, the test worker program as a child process, and plain HTTP
// requests for what a worker must be refused.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/IngestGateways.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "protocol/Messages/Payload.h"
#include "protocol/IngestFrames/IngestClientFrame.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"

#include "LogCapture.h"
#include "PrivateKeyring.h"
#include "StartupFixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTest>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;

namespace {

const QString kIngestService = networking::CompanionIdentityStore::service;

class IngestRuntime : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        for (const QString& key : QStringList{u"companion.ingestToken"_s, u"companion.workerIngestTokens"_s})
            (void)QCoro::waitFor(keychain::deleteItem(kIngestService, key));
        fixture = std::make_unique<runtime::tests::StartupFixture>();
    }

    void TearDown() override
    {
        for (QProcess* worker : workers) {
            worker->kill();
            worker->waitForFinished(2000);
            delete worker;
        }
        hub.reset();
    }

    // A runtime composed and started, with its ingest gateway listening on loopback.
    void startRuntime()
    {
        hub = fixture->composeStartup();
        ASSERT_TRUE(runtime::tests::StartupFixture::startAndSettle(*hub));
        quillmar::tests::runWithin(hub->gateways().startIngestGateway());
        ASSERT_TRUE(hub->gateways().ingestEndpoint()) << hub->statusMessage().value_or(QString()).toStdString();
        const QString endpoint = *hub->gateways().ingestEndpoint();
        port = quint16(endpoint.sliced(endpoint.lastIndexOf(u':') + 1).toUInt());
    }

    QProcess& runWorker(const QString& token, const QString& name, const QString& steps)
    {
        auto* worker = new QProcess;
        workers.append(worker);
        worker->setProcessChannelMode(QProcess::MergedChannels);
        worker->start(QStringLiteral(QUILLMAR_INGEST_WORKER),
                      {QString::number(port), token, u"stream"_s, name, steps});
        return *worker;
    }

    // The HTTP status of a registration of `name` with `token`.
    int registerStatus(const QString& token, const QString& name, const QString& target = u"/v1/ingest/register"_s)
    {
        RuntimeManifest manifest;
        manifest.id = u"com.example.worker"_s;
        manifest.name = u"Test worker"_s;
        manifest.provider = AgentProvider::external;
        manifest.sdkVersion = 3;
        QNetworkRequest request(QUrl(u"http://127.0.0.1:"_s + QString::number(port) + target));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        QNetworkAccessManager network;
        QNetworkReply* reply =
            network.post(request, encodeJson(IngestClientFrame{IngestClientFrame::Register{name, manifest}}));
        EXPECT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10'000));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        lastBody = reply->readAll();
        reply->deleteLater();
        return status;
    }

    // A paired phone's approval of the request.
    void approveFromAPhone(const QUuid& requestID)
    {
        ApprovalDecision decision;
        decision.requestID = requestID;
        decision.verdict = ApprovalDecision::Verdict::approve;
        const DeviceID phone = DeviceID::random();
        decision.decidedBy = phone;
        decision.decidedAt = fixture->clock.now();
        const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
        quillmar::tests::runWithin(hub->handleInbound(Payload::ApprovalDecisionCase{decision}, phone, noReply));
    }

    // Runs the event loop (where the gateway answers) until the worker program has ended.
    static bool finished(QProcess& worker)
    {
        return QTest::qWaitFor([&] { return worker.state() == QProcess::NotRunning; }, 20'000);
    }

    std::optional<Worker> listed(const QString& name) const
    {
        for (const Worker& worker : hub->stores().registry()->snapshot().workers)
            if (worker.name == name)
                return worker;
        return std::nullopt;
    }

    std::unique_ptr<runtime::tests::StartupFixture> fixture;
    std::unique_ptr<CompanionRuntime> hub;
    QList<QProcess*> workers;
    quint16 port = 0;
    QByteArray lastBody;
};

TEST_F(IngestRuntime, ABoxedWorkerRegistersIsCommandedAndAnsweredThenDeletedWithItsToken)
{
    startRuntime();
    hub->sandbox().pendingSandboxNames().insert(u"box-1"_s, sandbox::ContainerEngine::docker);
    const std::optional<QString> token = hub->gateways().mintIngestToken(u"box-1"_s);
    ASSERT_TRUE(token);
    registry::EventSubscription events = hub->stores().bus()->subscribe();

    QProcess& worker = runWorker(*token, u"box-1"_s, u"event,approval,await:decision,await:command"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(u"box-1"_s).has_value(); }, 15'000))
        << worker.readAll().toStdString();
    const WorkerID id = listed(u"box-1"_s)->id;
    EXPECT_FALSE(hub->sandbox().pendingSandboxNames().contains(u"box-1"_s));

    // The approval reaches the phones; the phone's decision goes back to the worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture->broadcaster->approvalRequests.isEmpty(); }, 10'000));
    const ApprovalRequest asked = fixture->broadcaster->approvalRequests.last();
    EXPECT_EQ(asked.workerID, id);
    approveFromAPhone(asked.id);

    // A phone command reaches it as a command frame.
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
    quillmar::tests::runWithin(
        hub->handleInbound(Payload::CommandCase{WorkerCommand::status(id)}, DeviceID::random(), noReply));
    ASSERT_TRUE(finished(worker));
    EXPECT_EQ(QString::fromUtf8(worker.readAll()),
              u"registered\nsent event\nsent requestApproval\nreceived decision approve\nreceived command\n"_s);

    // Its events entered the chain.
    bool idleSeen = false;
    for (const WorkerEvent& event : events.takeAll())
        idleSeen = idleSeen || (event.workerID == id && event.kind == WorkerEventKind::idle());
    EXPECT_TRUE(idleSeen);
    EXPECT_TRUE(quillmar::tests::runWithin(hub->stores().store()->verifyChain()).isIntact());

    // While its session is live, no second token is made for its name.
    EXPECT_EQ(hub->gateways().mintIngestToken(u"box-1"_s), std::nullopt);
    EXPECT_TRUE(hub->gateways().workerIngestTokens().contains(*token));

    // Deleting it ends its session and its token opens nothing any more.
    quillmar::tests::runWithin(hub->handleInbound(Payload::DeleteWorkerCase{id}, DeviceID::random(), noReply));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed(u"box-1"_s); }, 10'000));
    EXPECT_FALSE(hub->gateways().workerIngestTokens().contains(*token));
    EXPECT_EQ(registerStatus(*token, u"box-1"_s), 401);
}

// What an automation's run reads of this computer: the gateway's own token, which the start
// keeps in the keychain and not in the settings, counts for a box; a token an older version
// left in the settings is moved and counts the same.
TEST_F(IngestRuntime, AnAutomationsBoxFactsTakeTheGatewaysTokenFromTheKeychain)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "a token left in the settings" : "a token made by the start");
        hub.reset();
        (void)QCoro::waitFor(keychain::deleteItem(kIngestService, u"companion.ingestToken"_s));
        if (legacy)
            fixture->defaults->setString(u"companion.ingestToken"_s, u"0f5c3a52-legacy-token"_s);
        startRuntime();
        EXPECT_FALSE(fixture->defaults->contains(u"companion.ingestToken"_s));
        const HostFactInputs inputs = hub->hostFactInputs();
        EXPECT_TRUE(inputs.ingestTokenHeld);
        EXPECT_TRUE(hostRuntimeFacts(inputs).ingestTokenConfigured);
        if (legacy) {
            EXPECT_EQ(hub->gateways().ingestToken(), u"0f5c3a52-legacy-token"_s);
        }
    }
}

// The worker tokens at the real gateway: a second mint refuses the first; a worker token
// registers its own name alone; a capability token opens the capability route alone, with its
// worker as the requester; the keychain's map opens the name again for the next runtime.
TEST_F(IngestRuntime, TokensOpenWhatTheirGrantSays)
{
    startRuntime();
    const std::optional<QString> older = hub->gateways().mintIngestToken(u"box-1"_s);
    const std::optional<QString> newer = hub->gateways().mintIngestToken(u"box-1"_s);
    const std::optional<QString> capability = hub->gateways().mintCapabilityToken(u"box-1"_s);
    ASSERT_TRUE(older && newer && capability);

    const struct Case {
        const char* name;
        QString token;
        QString worker;
        int status;
    } cases[] = {
        {"the replaced token", *older, u"box-1"_s, 401},
        {"a worker token for another name", *newer, u"box-2"_s, 403},
        {"a capability token on the register route", *capability, u"box-1"_s, 403},
        {"the main token for a name bound to a worker token", hub->gateways().ingestToken(), u"box-1"_s, 403},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(registerStatus(test.token, test.worker), test.status) << lastBody.toStdString();
    }
    EXPECT_TRUE(listed(u"box-1"_s) == std::nullopt);

    // The capability route answers the capability token, naming no capability here.
    EXPECT_EQ(registerStatus(*capability, u"box-1"_s, u"/v1/host/capability"_s), 200);
    EXPECT_TRUE(lastBody.contains("Missing required 'capability'.")) << lastBody.toStdString();

    // The gateway the sandbox switch makes again accepts this launch's tokens as they were.
    hub->gateways().stopIngestGateway();
    quillmar::tests::runWithin(hub->gateways().startIngestGateway());
    ASSERT_TRUE(hub->gateways().ingestEndpoint());
    const QString restarted = *hub->gateways().ingestEndpoint();
    port = quint16(restarted.sliced(restarted.lastIndexOf(u':') + 1).toUInt());
    EXPECT_EQ(registerStatus(*capability, u"box-1"_s, u"/v1/host/capability"_s), 200);
    EXPECT_EQ(registerStatus(*older, u"box-1"_s), 401);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub->gateways().savingWorkerIngestTokens(); }, 5000));
    hub.reset();
    fixture = std::make_unique<runtime::tests::StartupFixture>();
    startRuntime();
    EXPECT_EQ(hub->gateways().workerIngestTokens(), (QHash<QString, QString>{{*newer, u"box-1"_s}}));
    EXPECT_EQ(registerStatus(*capability, u"box-1"_s, u"/v1/host/capability"_s), 401) << "capability tokens are not kept";
    QProcess& worker = runWorker(*newer, u"box-1"_s, u"event"_s);
    ASSERT_TRUE(finished(worker));
    EXPECT_EQ(QString::fromUtf8(worker.readAll()), u"registered\nsent event\n"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(u"box-1"_s).has_value(); }, 10'000));
}

// Two workers ask with one request id: the second is refused at once, the first stays pending
// and alone receives the user's decision.
TEST_F(IngestRuntime, ARequestIDPendingFromAnotherWorkerIsRefusedAndNeitherSeesTheOthersDecision)
{
    startRuntime();
    const std::optional<QString> first = hub->gateways().mintIngestToken(u"box-a"_s);
    const std::optional<QString> second = hub->gateways().mintIngestToken(u"box-b"_s);
    ASSERT_TRUE(first && second);

    QProcess& asking = runWorker(*first, u"box-a"_s, u"approval,await:decision"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture->broadcaster->approvalRequests.isEmpty(); }, 15'000))
        << asking.readAll().toStdString();
    const ApprovalRequest asked = fixture->broadcaster->approvalRequests.last();
    ASSERT_TRUE(listed(u"box-a"_s));
    EXPECT_EQ(asked.workerID, listed(u"box-a"_s)->id);

    QProcess& reusing = runWorker(*second, u"box-b"_s, u"approval,await:decision"_s);
    ASSERT_TRUE(finished(reusing));
    EXPECT_EQ(QString::fromUtf8(reusing.readAll()), u"registered\nsent requestApproval\nreceived decision reject\n"_s);
    ASSERT_EQ(hub->approvals().pendingApprovalIndex().size(), 1);
    EXPECT_EQ(hub->approvals().pendingApprovalIndex().value(asked.id).workerID, asked.workerID);
    EXPECT_EQ(fixture->broadcaster->approvalRequests.size(), 1);
    EXPECT_EQ(asking.state(), QProcess::Running);

    approveFromAPhone(asked.id);
    ASSERT_TRUE(finished(asking));
    EXPECT_EQ(QString::fromUtf8(asking.readAll()), u"registered\nsent requestApproval\nreceived decision approve\n"_s);
}

// A worker that registers again keeps its worker and ends its earlier session; a session's
// end takes its approvals out of the runtime's pending ones at once.
TEST_F(IngestRuntime, ARegistrationAgainKeepsOneWorkerAndAnEndedSessionLeavesNothingPending)
{
    startRuntime();
    const std::optional<QString> token = hub->gateways().mintIngestToken(u"box-r"_s);
    ASSERT_TRUE(token);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(registerStatus(*token, u"box-r"_s), 200) << lastBody.toStdString();
    const QUuid registeredID(QJsonDocument::fromJson(lastBody).object().value(u"workerID"_s).toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(u"box-r"_s).has_value(); }, 10'000));

    quillmar::tests::LogCapture runtimeLog("com.quillmar.companion.runtime");
    QProcess& worker = runWorker(*token, u"box-r"_s, u"approval,detach"_s);
    ASSERT_TRUE(finished(worker));
    EXPECT_EQ(QString::fromUtf8(worker.readAll()), u"registered\nsent requestApproval\nsent detach\n"_s);
    // The request reached the runtime and was withdrawn with its session: asked of the phones
    // first, or, when the detach came while it was being judged or made pending, before any
    // phone was asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runtimeLog.lines.filter(u"withdrawn"_s).isEmpty(); }, 60'000))
        << runtimeLog.lines.join(u'\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return hub->approvals().pendingApprovalIndex().isEmpty(); }, 60'000));

    qsizetype named = 0;
    for (const Worker& listedWorker : hub->stores().registry()->snapshot().workers)
        named += listedWorker.name == u"box-r"_s ? 1 : 0;
    EXPECT_EQ(named, 1);
    EXPECT_EQ(listed(u"box-r"_s)->id.rawValue(), registeredID);
}

// The capability route of the gateway the runtime makes names the worker its token was
// minted for, with the folders the fleet recorded under that name when the request comes.
TEST(IngestGatewayPort, TheCapabilityRequesterIsTheTokensWorkerWithItsFolders)
{
    Worker local;
    local.id = WorkerID::random();
    local.name = u"desk-1"_s;
    Worker boxed;
    boxed.id = WorkerID::random();
    boxed.name = u"box-7"_s;
    Worker twin;
    twin.id = WorkerID::random();
    twin.name = u"twin"_s;
    Worker twinAgain = twin;
    twinAgain.id = WorkerID::random();
    WorkerDirectory directory;
    directory.setWorkers({local, boxed, twin, twinAgain});
    directory.setInbox(u"/home/u/cases/a/inbox"_s, local.id);
    directory.setOutbox(u"/home/u/cases/a/outbox"_s, local.id);
    directory.setInbox(u"/tmp/quillmar-1/box-7-ab12"_s, boxed.id);
    directory.setOutbox(u"/tmp/quillmar-1/box-7-ab12__outbox"_s, boxed.id);
    directory.setInbox(u"/home/u/twin/inbox"_s, twin.id);

    const struct {
        QString name;
        QString inbox;
        QString outbox;
    } rows[] = {
        {u"desk-1"_s, u"/home/u/cases/a/inbox"_s, u"/home/u/cases/a/outbox"_s},
        {u"box-7"_s, u"/tmp/quillmar-1/box-7-ab12"_s, u"/tmp/quillmar-1/box-7-ab12__outbox"_s},
        {u"twin"_s, {}, {}},
        {u"nobody"_s, {}, {}},
    };
    for (const auto& row : rows) {
        const CapabilityRequester requester = IngestGateways::requesterIn(directory, row.name);
        EXPECT_EQ(requester.workerName, row.name);
        EXPECT_EQ(requester.inbox, row.inbox) << row.name.toStdString();
        EXPECT_EQ(requester.outbox, row.outbox) << row.name.toStdString();
        EXPECT_TRUE(requester.staging.isEmpty());
    }

    ManualClock clock;
    IngestGateways gateways(clock, [&](const QString& name) { return IngestGateways::requesterIn(directory, name); });
    const std::shared_ptr<IIngestGateway> gateway = gateways.create(u"main-token"_s, std::chrono::seconds(300));
    QList<CapabilityRequester> requesters;
    gateway->setHostCapability([&](QString, CapabilityRequester requester) -> QCoro::Task<QString> {
        requesters.append(requester);
        co_return u"{\"ok\":true}"_s;
    });
    gateway->acceptToken(u"cap-token"_s, IngestTokenGrant::capability(u"box-7"_s));
    const quint16 port = quillmar::tests::runWithin(gateway->start(std::nullopt, u"127.0.0.1"_s));
    QNetworkRequest request(QUrl(u"http://127.0.0.1:"_s + QString::number(port) + u"/v1/host/capability"_s));
    request.setRawHeader("Authorization", "Bearer cap-token");
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QNetworkAccessManager network;
    QNetworkReply* reply = network.post(request, "{}");
    ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10'000));
    EXPECT_EQ(reply->readAll(), "{\"ok\":true}");
    reply->deleteLater();
    ASSERT_EQ(requesters.size(), 1);
    EXPECT_EQ(requesters[0].workerName, u"box-7"_s);
    EXPECT_EQ(requesters[0].inbox, u"/tmp/quillmar-1/box-7-ab12"_s);
    EXPECT_EQ(requesters[0].outbox, u"/tmp/quillmar-1/box-7-ab12__outbox"_s);
    gateway->stop();
}

} // namespace
