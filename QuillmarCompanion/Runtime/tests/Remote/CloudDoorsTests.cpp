// Cloud boxes through a composed runtime against the stateful loopback EC2 and Hetzner fakes:
// creation with its refusals, the /32-only SSH rule, the door of a doorless box and its seal,
// the remote start through a recording port, the key files and the keychain copy; then
// sealing, reopening with the timed reseal on the manual clock, the start-up seal and the
// termination of a box. What the fakes hold afterwards is what the checks read.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Cloud/tests/EC2Fake.h"
#include "adapters/Cloud/tests/HetznerFake.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "QuillmarCore/Registry/EventBus.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingRemoteSpawn.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::runtime::tests;
using namespace Qt::StringLiterals;
using quillmar::testing::EC2Fake;
using quillmar::testing::HetznerFake;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;

const QString kHere = QStringLiteral("203.0.113.7");
const QString kBoxAddress = QStringLiteral("192.0.2.44");

class CloudDoorsTest : public quillmar::tests::PrivateKeyringTest, protected HubFixture {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        if (HasFatalFailure())
            return;
        addressServer.start();
        addressServer.script("GET", "/ip", ScriptedReply::text(200, kHere.toUtf8() + '\n'));
        defaults->setString(RemoteCloudService::kPublicAddressEndpointKey.toString(),
                            addressServer.url(QStringLiteral("/ip")).toString());
        defaults->setString(RemoteCloudService::kEC2EndpointKey.toString(), ec2.url().toString());
        defaults->setString(RemoteCloudService::kHetznerAPIBaseKey.toString(), hetzner.url().toString());
        ec2.addImage({QStringLiteral("ami-1"),
                      QStringLiteral("ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-20240601"),
                      QStringLiteral("2024-06-01T00:00:00.000Z")});
        ec2.setLaunchAddress(kBoxAddress);
        compose();
    }
    void TearDown() override
    {
        runtime.reset();
        const QString& keyring = networking::CompanionIdentityStore::service;
        for (const QStringView name : {CloudCredentialNames::kHetznerToken, CloudCredentialNames::kAWSAccessKeyID,
                                       CloudCredentialNames::kAWSSecretAccessKey, CloudCredentialNames::kAWSSessionToken})
            (void)QCoro::waitFor(keychain::deleteItem(keyring, byokAccount(name.toString())));
        for (const QString& instance : touchedInstances)
            (void)QCoro::waitFor(keychain::deleteItem(keyring, RemoteCloudService::boxSecretAccount(instance)));
    }

    void compose()
    {
        Environment environment = hubEnvironment();
        environment.credentialVault = std::make_shared<CredentialVault>();
        runtime = composeRuntime(std::move(environment));
        openStores();
        RemoteCloudService& cloud = service();
        cloud.ports().machineName = [] { return QStringLiteral("deskbox.local"); };
        spawn = std::make_shared<RecordingRemoteSpawn>();
        // Whether the pending record is there during the start, and the status sentence a
        // failed start leaves when told to.
        spawn->during = [this, &cloud] {
            pendingAtSpawn = cloud.pendingCloudInstanceByName().contains(spawn->cloudSpawns.constLast().name);
            if (leaves)
                runtime->status().setStatusMessage(*leaves);
        };
        cloud.ports().remoteSpawn = spawn;
        cloud.ports().buildContext = [this]() -> std::optional<QString> { return buildContext; };
        // ssh-keygen is the real one; the SSH probe answers as the test says.
        cloud.ports().boxRunner = process::CommandRunner(
            [this](QString executable, QStringList arguments, double timeout,
                   async::CancellationToken token) -> QCoro::Task<process::CommandResult> {
                if (executable.endsWith(u"/ssh-keygen") && unreadableKey) {
                    const QString path = arguments.constLast();
                    QFile privateKey(path);
                    QFile publicKey(path + u".pub"_s);
                    if (privateKey.open(QIODevice::WriteOnly) && publicKey.open(QIODevice::WriteOnly)) {
                        privateKey.write("\xff\xfe\xfd not text");
                        publicKey.write("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOnlyForTheTest quillmar-cloud-host\n");
                    }
                    co_return process::CommandResult{};
                }
                if (executable.endsWith(u"/ssh-keygen"))
                    co_return co_await process::CommandRunner::live().run(executable, arguments, timeout, token);
                sshProbes.append(arguments.join(u' '));
                if (!sshAnswers) {
                    clock.advanceSeconds(RemoteCloudService::kBoxSSHTimeout + 1);
                    co_return process::CommandResult{{}, QStringLiteral("Connection timed out"), 255};
                }
                co_return process::CommandResult{QStringLiteral("quillmar-ssh-ready\n"), {}, 0};
            });
    }

    RemoteCloudService& service() const { return runtime->remoteCloud(); }
    QString statusLine() const { return runtime->status().statusMessage().value_or(QString()); }

    static void store(QStringView name, const QString& value)
    {
        const keychain::KeychainStatus status = QCoro::waitFor(keychain::writeItem(
            networking::CompanionIdentityStore::service, byokAccount(name.toString()), value.toUtf8()));
        ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
    }
    static void storeAWS()
    {
        store(CloudCredentialNames::kAWSAccessKeyID, EC2Fake::kAccessKeyID.toString());
        store(CloudCredentialNames::kAWSSecretAccessKey, EC2Fake::kSecret.toString());
    }
    static std::optional<QString> boxSecret(const QString& instance)
    {
        const keychain::KeychainReadResult read = QCoro::waitFor(
            keychain::readItem(networking::CompanionIdentityStore::service, RemoteCloudService::boxSecretAccount(instance)));
        if (!read.status.isSuccess())
            return std::nullopt;
        return QString::fromUtf8(read.data);
    }

    static CloudServerRequest awsRequest(std::optional<QString> name = std::nullopt)
    {
        CloudServerRequest request;
        request.providerID = QStringLiteral("aws");
        request.apiToken = u"  "_s + EC2Fake::kAccessKeyID.toString() + u"\n"_s;
        request.apiSecret = EC2Fake::kSecret.toString();
        request.serverName = std::move(name);
        return request;
    }
    CloudServerSpawn spawnOf(CloudServerRequest request)
    {
        CloudServerSpawn made;
        made.request = std::move(request);
        made.recipe.role = QStringLiteral("Reviewer of pull requests");
        made.name = QStringLiteral("rev");
        made.credentials = StringMap{{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-test")}};
        return made;
    }
    bool create(CloudServerRequest request)
    {
        return quillmar::tests::runWithin(service().createCloudServer(spawnOf(std::move(request))));
    }
    void doorless(bool relay = true)
    {
        defaults->setBool(RemoteCloudService::kDoorlessCloudBoxesKey.toString(), true);
        defaults->setBool(RemoteCloudService::kRelayWorkersKey.toString(), relay);
    }
    // What the cloud key folder holds for boxes of that server name.
    static QStringList keyFilesOf(const QString& serverName)
    {
        const std::optional<QString> probe = SpawnKeys::cloudKeyPath(QStringLiteral("probe"));
        if (!probe)
            return {};
        return QDir(QFileInfo(*probe).path()).entryList({serverName + u"-*"_s}, QDir::Files | QDir::Hidden);
    }
    static QStringList rangesOf(const std::optional<EC2Fake::Group>& group)
    {
        QStringList out;
        if (group) {
            for (const EC2Fake::Permission& permission : group->permissions) {
                for (const EC2Fake::Range& range : permission.ranges)
                    out.append(range.cidr);
            }
        }
        return out;
    }
    std::optional<EC2Fake::Group> groupNamed(QStringView prefix) const
    {
        for (const EC2Fake::Group& group : ec2.groups()) {
            if (group.name.startsWith(prefix))
                return group;
        }
        return std::nullopt;
    }
    // A registered worker of a doorless box, as its metadata names it.
    Worker boxWorker(const QString& name, const PendingCloudInstance& box)
    {
        Worker worker = makeWorker(name);
        StringMap metadata = RemoteCloudService::cloudWorkerMetadata(box);
        metadata.insert(QStringLiteral("containerName"), name);
        worker.metadata = metadata;
        touchedInstances.append(box.instanceID);
        return worker;
    }
    // A running instance behind a door group that admits this computer (and more when told).
    PendingCloudInstance openBox(const QString& tag, QList<EC2Fake::Permission> more = {})
    {
        EC2Fake::Permission ssh;
        ssh.ranges.append(EC2Fake::Range{kHere + u"/32"_s, service().machineLabel()});
        more.prepend(ssh);
        const QString group = ec2.addGroup({{}, u"quillmar-box-"_s + tag, {}, more});
        EC2Fake::Instance instance;
        instance.publicAddress = kBoxAddress;
        instance.groupIDs = {group};
        const QString id = ec2.addInstance(instance);
        return PendingCloudInstance{u"aws"_s, id, u"us-east-1"_s,
                                    CloudBoxDoor{u"aws"_s, group, u"quillmar-box-"_s + tag, u"us-east-1"_s}};
    }
    void settle()
    {
        for (int spin = 0; spin < 30; ++spin)
            QCoreApplication::processEvents();
    }

    EC2Fake ec2;
    HetznerFake hetzner;
    ScriptedHttpServer addressServer;
    std::shared_ptr<RecordingRemoteSpawn> spawn;
    bool pendingAtSpawn = false;
    std::optional<QString> leaves;
    std::optional<QString> buildContext;
    bool sshAnswers = true;
    bool unreadableKey = false;
    QStringList sshProbes;
    QStringList touchedInstances;
};

// --- Creation

TEST_F(CloudDoorsTest, everyRefusalComesBeforeAnyProviderCallAndCreatesNothing)
{
    struct Case {
        const char* what;
        CloudServerRequest request;
        bool doorless = false;
        bool relay = true;
        bool noAddress = false;
        QString sentence;
    };
    CloudServerRequest gcp = awsRequest();
    gcp.providerID = QStringLiteral("gcp");
    CloudServerRequest blankSecret = awsRequest();
    blankSecret.apiSecret = QStringLiteral("   ");
    CloudServerRequest hetznerRequest;
    hetznerRequest.providerID = QStringLiteral("hetzner");
    hetznerRequest.apiToken = HetznerFake::kToken.toString();
    const Case cases[] = {
        {"unknown provider", gcp, false, true, false, u"Quillmar can’t create servers on “gcp” yet."_s},
        {"blank AWS secret", blankSecret, false, true, false,
         u"AWS needs both an access key ID and a secret access key."_s},
        {"doorless without the relay", awsRequest(), true, false, false,
         u"A doorless server needs “Cloud workers reach this computer through the relay”, which is off."_s},
        {"doorless at Hetzner", hetznerRequest, true, true, false,
         u"Quillmar can’t make a doorless server at Hetzner — it can’t create or change a firewall there"_s},
        {"doorless without an address", awsRequest(), true, true, true,
         u"Quillmar couldn’t work out this computer’s own public address, and a doorless server"_s},
        {"ordinary without an address", hetznerRequest, false, true, true,
         RemoteCloudService::kNoPublicAddress.toString()},
    };
    // The phone's request reaches the creation through the launch paths.
    EXPECT_FALSE(quillmar::tests::runWithin(runtime->launch().createCloudServer(spawnOf(gcp))));
    EXPECT_EQ(statusLine(), u"Quillmar can’t create servers on “gcp” yet."_s);
    for (const Case& c : cases) {
        defaults->setBool(RemoteCloudService::kDoorlessCloudBoxesKey.toString(), c.doorless);
        defaults->setBool(RemoteCloudService::kRelayWorkersKey.toString(), c.relay);
        defaults->setString(RemoteCloudService::kPublicAddressEndpointKey.toString(),
                            addressServer.url(c.noAddress ? u"/gone"_s : u"/ip"_s).toString());
        EXPECT_FALSE(create(c.request)) << c.what;
        EXPECT_TRUE(statusLine().startsWith(c.sentence)) << c.what << ": " << statusLine().toStdString();
        EXPECT_TRUE(statusLine().contains(u"othing was created") || !c.doorless || c.sentence.contains(u"yet"))
            << c.what;
    }
    EXPECT_TRUE(ec2.requests().isEmpty()) << ec2.actions().join(u' ').toStdString();
    EXPECT_TRUE(hetzner.log().isEmpty()) << hetzner.log().join(u", ").toStdString();
    EXPECT_TRUE(spawn->cloudSpawns.isEmpty());
    EXPECT_TRUE(service().openCloudDoorGroups().isEmpty());
    // Nothing the provider never accepted is stored.
    EXPECT_EQ(quillmar::tests::runWithin(service().cloudHostProvider(u"aws"_s)), nullptr);
}

TEST_F(CloudDoorsTest, anOrdinaryBoxAdmitsThisComputerAloneAndGetsTheWorkerWithItsKey)
{
    ASSERT_TRUE(create(awsRequest(u"  My Box, please!!"_s)));

    // Defaults kept where the request left region and size empty; the name slug.
    ASSERT_EQ(ec2.instances().size(), 1);
    const EC2Fake::Instance box = ec2.instances().constFirst();
    EXPECT_EQ(box.instanceType, u"t4g.small"_s);
    EXPECT_EQ(box.tags.value(u"Name"_s), u"my-box-please"_s);
    // No door: the shared group of this computer's /32, nothing wider, and no base images.
    EXPECT_EQ(groupNamed(u"quillmar-box-"), std::nullopt);
    QStringList admitted;
    for (const EC2Fake::Group& group : ec2.groups())
        admitted += rangesOf(group);
    EXPECT_EQ(admitted, QStringList{kHere + u"/32"_s});
    EXPECT_FALSE(box.userData.contains("docker pull"));
    EXPECT_TRUE(service().openCloudDoorGroups().isEmpty());

    ASSERT_EQ(spawn->cloudSpawns.size(), 1);
    const CloudBoxSpawn& started = spawn->cloudSpawns.constFirst();
    EXPECT_EQ(started.target.host, kBoxAddress);
    EXPECT_EQ(started.target.user, u"ubuntu"_s);
    EXPECT_TRUE(started.target.identity.contains(u"PRIVATE KEY")) << "the key text, not its path";
    EXPECT_EQ(started.name, u"rev"_s);
    EXPECT_EQ(started.hostLabel, u"my-box-please · us-east-1"_s);
    EXPECT_EQ(started.credentials.value(u"ANTHROPIC_API_KEY"_s), u"sk-test"_s);
    EXPECT_TRUE(pendingAtSpawn) << "registration finds the box's record during the start";
    EXPECT_EQ(service().pendingCloudInstanceByName().value(u"rev"_s).instanceID, box.id);
    // The request's credentials, trimmed, now work as stored ones; no key file is left.
    EXPECT_NE(quillmar::tests::runWithin(service().cloudHostProvider(u"aws"_s)), nullptr);
    EXPECT_TRUE(keyFilesOf(u"my-box-please"_s).isEmpty()) << keyFilesOf(u"my-box-please"_s).join(u' ').toStdString();
    EXPECT_EQ(boxSecret(box.id), std::nullopt) << "only a doorless box keeps its key";
}

TEST_F(CloudDoorsTest, aDoorlessBoxIsSealedOnceItsWorkerStartsAndKeepsItsKeyInTheKeychainOnly)
{
    doorless();
    QTemporaryDir context;
    ASSERT_TRUE(QDir(context.path()).mkpath(u"containers/agent-shim"_s));
    ASSERT_TRUE(QDir(context.path()).mkpath(u"containers/supervisor"_s));
    const auto write = [&](const QString& path, const QByteArray& text) {
        QFile file(context.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(u"containers/agent-shim/Dockerfile"_s, "FROM node:22-bookworm\n");
    write(u"containers/supervisor/Dockerfile"_s, "FROM python:3.12-slim\n");
    buildContext = context.path();

    ASSERT_TRUE(create(awsRequest(u"edge"_s)));
    const std::optional<EC2Fake::Group> door = groupNamed(u"quillmar-box-");
    ASSERT_TRUE(door);
    EXPECT_TRUE(rangesOf(door).isEmpty()) << rangesOf(door).join(u' ').toStdString();
    EXPECT_TRUE(ec2.actions().contains(u"RevokeSecurityGroupIngress"_s));
    const EC2Fake::Instance box = ec2.instances().constFirst();
    touchedInstances.append(box.id);
    EXPECT_EQ(box.groupIDs, QStringList{door->id});
    EXPECT_TRUE(box.userData.contains("docker pull node:22-bookworm"));
    EXPECT_TRUE(box.userData.contains("docker pull python:3.12-slim"));
    EXPECT_TRUE(statusLine().startsWith(u"The server has no inbound ports: port 22 is closed on "_s + door->name))
        << statusLine().toStdString();
    EXPECT_TRUE(service().openCloudDoorGroups().isEmpty());
    EXPECT_EQ(service().pendingCloudInstanceByName().value(u"rev"_s).door->groupID, door->id);
    const std::optional<QString> kept = boxSecret(box.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, spawn->cloudSpawns.constFirst().target.identity);
    EXPECT_TRUE(keyFilesOf(u"edge"_s).isEmpty());
    EXPECT_FALSE(statusLine().contains(u"PRIVATE KEY"));
}

TEST_F(CloudDoorsTest, aWorkerThatDoesNotStartLeavesTheBoxNamedAndItsDoorOpenToThisComputer)
{
    doorless();
    spawn->starts = false;
    leaves = u"Docker didn’t answer on the box."_s;
    EXPECT_FALSE(create(awsRequest(u"flaky"_s)));

    const EC2Fake::Instance box = ec2.instances().constFirst();
    touchedInstances.append(box.id);
    EXPECT_EQ(box.state, u"running"_s) << "the box is not terminated";
    const std::optional<EC2Fake::Group> door = groupNamed(u"quillmar-box-");
    ASSERT_TRUE(door);
    EXPECT_EQ(rangesOf(door), QStringList{kHere + u"/32"_s});
    EXPECT_EQ(statusLine(), u"The server "_s + box.id + u" was created at aws, but the worker didn’t start. "_s
                                + u"Docker didn’t answer on the box. Its SSH door ("_s + door->name
                                + u") is still open to this computer only, so you can look at it; deleting the "_s
                                  u"server removes the group with it."_s);
    EXPECT_FALSE(service().pendingCloudInstanceByName().contains(u"rev"_s));
    // Still admitting this computer, so still listed as open.
    EXPECT_TRUE(service().openCloudDoorGroups().contains(door->id));
    EXPECT_TRUE(boxSecret(box.id));
    EXPECT_TRUE(keyFilesOf(u"flaky"_s).isEmpty());
}

TEST_F(CloudDoorsTest, aFailedFirstSealLeavesTheDoorListedAsOpen)
{
    doorless();
    ec2.scriptNext(u"RevokeSecurityGroupIngress"_s,
                   EC2Fake::error(403, u"UnauthorizedOperation"_s, u"not allowed to revoke"_s));
    ASSERT_TRUE(create(awsRequest(u"stuck"_s)));

    const std::optional<EC2Fake::Group> door = groupNamed(u"quillmar-box-");
    ASSERT_TRUE(door);
    EXPECT_EQ(rangesOf(door), QStringList{kHere + u"/32"_s});
    EXPECT_TRUE(statusLine().startsWith(u"The server is running, but Quillmar couldn’t close its SSH door ("_s
                                        + door->name + u"): "_s))
        << statusLine().toStdString();
    EXPECT_TRUE(statusLine().endsWith(u"close port 22 on that group in the console, or delete the server."_s));
    // Once the worker registers, the settings list shows the box as open, not sealed.
    const PendingCloudInstance record = service().pendingCloudInstanceByName().value(u"rev"_s);
    runtime->fleet().directory().setWorkers({boxWorker(u"rev"_s, record)});
    const QList<RemoteCloudService::SealedCloudBox> boxes = service().workerCloudBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.constFirst().isOpen);
    EXPECT_EQ(defaults->stringList(RemoteCloudService::kOpenCloudBoxDoorsKey.toString()), QStringList{door->id});
}

TEST_F(CloudDoorsTest, aBoxThatNeverAcceptsSSHIsDiagnosedLeftRunningAndItsDoorDeleted)
{
    doorless();
    sshAnswers = false;
    EXPECT_FALSE(create(awsRequest(u"silent"_s)));

    // The diagnosis, from what the provider says of the box, follows the factory's error after
    // one space.
    const EC2Fake::Instance box = ec2.instances().constFirst();
    touchedInstances.append(box.id);
    const QString expected = u"Couldn’t create the server: "_s
                             + cloud::CloudProvisionError::timedOut(u"accepted SSH"_s, box.id).message() + u' ';
    EXPECT_TRUE(statusLine().startsWith(expected)) << statusLine().toStdString();
    EXPECT_TRUE(statusLine().sliced(expected.size()).startsWith(u"The box is running"_s)) << statusLine().toStdString();
    EXPECT_TRUE(ec2.actions().contains(u"DescribeSecurityGroups"_s)) << "the provider was asked about the box";
    EXPECT_EQ(sshProbes.size(), 1);
    EXPECT_EQ(box.state, u"running"_s);
    // The door's deletion was asked for; the provider keeps a group its running box holds, and
    // a door that still admits this computer stays listed as open.
    EXPECT_TRUE(ec2.actions().contains(u"DeleteSecurityGroup"_s));
    const std::optional<EC2Fake::Group> door = groupNamed(u"quillmar-box-");
    ASSERT_TRUE(door);
    EXPECT_TRUE(service().openCloudDoorGroups().contains(door->id));
    EXPECT_TRUE(keyFilesOf(u"silent"_s).isEmpty());
    EXPECT_TRUE(spawn->cloudSpawns.isEmpty());
    // The provider made the box: it is listed for termination, with the credentials that takes.
    ASSERT_EQ(service().leftCloudBoxes().size(), 1);
    EXPECT_EQ(service().leftCloudBoxes().constFirst().instanceID, box.id);
    EXPECT_EQ(service().leftCloudBoxes().constFirst().door->groupID, door->id);
    EXPECT_NE(quillmar::tests::runWithin(service().cloudHostProvider(u"aws"_s)), nullptr);
}

TEST_F(CloudDoorsTest, aKeyThatCannotBeReadBackStartsNothingAndLeavesNoKeyFile)
{
    unreadableKey = true;
    EXPECT_FALSE(create(awsRequest(u"garbled"_s)));
    const EC2Fake::Instance box = ec2.instances().constFirst();
    EXPECT_EQ(statusLine(), u"The server was created ("_s + box.id
                                + u") but its SSH key couldn’t be read back. Delete it at aws if you don’t want it."_s);
    EXPECT_TRUE(spawn->cloudSpawns.isEmpty());
    EXPECT_FALSE(service().pendingCloudInstanceByName().contains(u"rev"_s));
    EXPECT_TRUE(keyFilesOf(u"garbled"_s).isEmpty()) << keyFilesOf(u"garbled"_s).join(u' ').toStdString();
}

TEST_F(CloudDoorsTest, aHetznerBoxGetsAFirewallForThisComputersAddressAlone)
{
    CloudServerRequest request;
    request.providerID = QStringLiteral("hetzner");
    request.apiToken = HetznerFake::kToken.toString() + u"\n"_s;
    request.region = QStringLiteral("fsn1");
    request.size = QStringLiteral("");
    ASSERT_TRUE(create(request)) << statusLine().toStdString();

    ASSERT_EQ(hetzner.servers().size(), 1);
    const HetznerFake::Server server = hetzner.servers().constFirst();
    EXPECT_EQ(server.name, u"rev"_s);
    EXPECT_EQ(server.location, u"fsn1"_s);
    EXPECT_EQ(server.serverType, u"cx22"_s);
    ASSERT_EQ(hetzner.firewalls().size(), 1);
    EXPECT_EQ(hetzner.firewalls().constFirst().sources, QStringList{kHere + u"/32"_s});
    EXPECT_EQ(server.firewalls, QList<qint64>{hetzner.firewalls().constFirst().id});
    ASSERT_EQ(spawn->cloudSpawns.size(), 1);
    EXPECT_EQ(spawn->cloudSpawns.constFirst().target.host, u"127.0.0.1"_s);
    EXPECT_EQ(spawn->cloudSpawns.constFirst().hostLabel, u"rev · fsn1"_s);
    EXPECT_NE(quillmar::tests::runWithin(service().cloudHostProvider(u"hetzner"_s)), nullptr);
}

// A Hetzner box whose worker does not start stays listed (and running) until the row's
// Terminate, which deletes the server and then its firewall, asked again while Hetzner still
// holds it applied; one held longer than the asks stays listed and goes at the next sweep.
TEST_F(CloudDoorsTest, aHetznerBoxWhoseWorkerDidNotStartStaysListedUntilItAndItsFirewallAreGone)
{
    CloudServerRequest request;
    request.providerID = QStringLiteral("hetzner");
    request.apiToken = HetznerFake::kToken.toString();
    spawn->starts = false;
    // The pauses before a firewall is asked again run on the test's clock.
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [this] { clock.advanceSeconds(1); });

    for (const int held : {2, 100}) {
        SCOPED_TRACE(held);
        hetzner.holdFirewallsAfterDeletion(held);
        EXPECT_FALSE(create(request));
        ASSERT_EQ(hetzner.servers().size(), 1);
        const QString id = QString::number(hetzner.servers().constFirst().id);
        ASSERT_EQ(service().leftCloudBoxes().size(), 1);
        const RemoteCloudService::LeftCloudBox listed = service().leftCloudBoxes().constFirst();
        EXPECT_EQ(listed.provider, u"hetzner"_s);
        EXPECT_EQ(listed.instanceID, id);
        EXPECT_EQ(listed.label, u"rev"_s);
        EXPECT_FALSE(listed.ending);
        EXPECT_TRUE(listed.note.startsWith(u"The server "_s + id + u" was created at hetzner, but the worker didn’t start."_s))
            << listed.note.toStdString();
        EXPECT_TRUE(defaults->stringValue(RemoteCloudService::kLeftCloudBoxesKey.toString()).contains(id));

        ticker.start();
        const std::optional<QString> left =
            quillmar::tests::runWithin(service().terminateLeftCloudBox(u"hetzner"_s, id));
        ticker.stop();
        EXPECT_TRUE(hetzner.servers().isEmpty());
        if (held == 2) {
            EXPECT_EQ(left, std::nullopt) << left.value_or(QString()).toStdString();
            EXPECT_TRUE(hetzner.firewalls().isEmpty()) << hetzner.log().join(u", ").toStdString();
            EXPECT_EQ(hetzner.log().filter(u"DELETE /v1/firewalls/"_s).size(), 3);
            EXPECT_TRUE(service().leftCloudBoxes().isEmpty());
            continue;
        }
        // Not gone: not reported as done, the row says so and the box stays listed.
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->startsWith(u"Terminated the server, but its firewall "_s)) << left->toStdString();
        EXPECT_EQ(hetzner.firewalls().size(), 1);
        ASSERT_EQ(service().leftCloudBoxes().size(), 1);
        EXPECT_TRUE(service().leftCloudBoxes().constFirst().ending);
        EXPECT_EQ(service().leftCloudBoxes().constFirst().note, *left);
        // Released later, the next sweep finds it by its label and deletes it.
        hetzner.releaseFirewalls();
        quillmar::tests::runWithin(service().sweepLeftCloudBoxes());
        EXPECT_TRUE(hetzner.firewalls().isEmpty()) << hetzner.log().join(u", ").toStdString();
        EXPECT_TRUE(service().leftCloudBoxes().isEmpty());
        EXPECT_TRUE(defaults->stringValue(RemoteCloudService::kLeftCloudBoxesKey.toString()).isEmpty());
    }
}

// A provider reply that names no address, or no server, still leaves the box it made listed
// for termination.
TEST_F(CloudDoorsTest, aBoxTheProviderMadeWithoutAnAddressOrAnIDIsListedForTermination)
{
    CloudServerRequest request;
    request.providerID = QStringLiteral("hetzner");
    request.apiToken = HetznerFake::kToken.toString();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [this] { clock.advanceSeconds(5); });
    ticker.start();

    hetzner.setLaunchAddress(std::nullopt);
    EXPECT_FALSE(create(request));
    hetzner.setLaunchAddress(kBoxAddress);
    hetzner.omitServerIDOnCreate(true);
    request.serverName = QStringLiteral("second");
    EXPECT_FALSE(create(request));
    ticker.stop();

    ASSERT_EQ(hetzner.servers().size(), 2);
    QStringList listed;
    for (const RemoteCloudService::LeftCloudBox& box : service().leftCloudBoxes())
        listed.append(box.instanceID);
    EXPECT_EQ(listed, (QStringList{QString::number(hetzner.servers().at(0).id),
                                   QString::number(hetzner.servers().at(1).id)}))
        << statusLine().toStdString();
    EXPECT_TRUE(spawn->cloudSpawns.isEmpty());
}

// --- Doors

TEST_F(CloudDoorsTest, aSealSaysWhetherTheServerIsLeftWithNoInboundPorts)
{
    storeAWS();
    const std::shared_ptr<const cloud::CloudHostProvider> client =
        quillmar::tests::runWithin(service().cloudHostProvider(u"aws"_s));
    ASSERT_NE(client, nullptr);
    const auto web = [](int sources) {
        EC2Fake::Permission permission;
        permission.fromPort = 443;
        permission.toPort = 443;
        for (int i = 0; i < sources; ++i)
            permission.ranges.append(EC2Fake::Range{u"198.51.100."_s + QString::number(i + 1) + u"/32"_s, {}});
        return permission;
    };
    struct Case {
        int others;
        QString sentence;
    };
    const Case cases[] = {
        {0, u"The server has no inbound ports: port 22 is closed on quillmar-box-s0 and nothing else was ever open. "
            u"Its worker reaches this computer by dialling out."_s},
        {1, u"Closed port 22 on quillmar-box-s1, but 1 other inbound source on that group Quillmar didn’t open are "
            u"still there, so the server is not doorless."_s},
        {2, u"Closed port 22 on quillmar-box-s2, but 2 other inbound sources on that group Quillmar didn’t open are "
            u"still there, so the server is not doorless."_s},
    };
    registry::EventSubscription events = bus->subscribe();
    for (const Case& c : cases) {
        const QString tag = u"s"_s + QString::number(c.others);
        const PendingCloudInstance box = openBox(tag, c.others ? QList{web(c.others)} : QList<EC2Fake::Permission>{});
        service().setCloudDoorOpen(box.door->groupID, true);
        EXPECT_EQ(quillmar::tests::runWithin(service().sealCloudBoxDoor(*box.door, client, box.instanceID)), c.sentence);
        EXPECT_FALSE(service().openCloudDoorGroups().contains(box.door->groupID));
        EXPECT_EQ(rangesOf(ec2.group(box.door->groupID)).size(), c.others);
        // Each seal is told as an event.
        const QList<WorkerEvent> published = events.takeAll();
        ASSERT_EQ(published.size(), 1);
        EXPECT_EQ(published.front().kind, WorkerEventKind::unknown(c.sentence));
    }
}

TEST_F(CloudDoorsTest, aReopenedDoorIsResealedFifteenMinutesAfterTheLastReopeningUnlessSealedByHand)
{
    storeAWS();
    const PendingCloudInstance record = openBox(u"r"_s);
    runtime->fleet().directory().setWorkers({boxWorker(u"rev"_s, record)});
    ASSERT_TRUE(boxSecret(record.instanceID) == std::nullopt);
    (void)QCoro::waitFor(keychain::writeItem(networking::CompanionIdentityStore::service,
                                             RemoteCloudService::boxSecretAccount(record.instanceID),
                                             "-----BEGIN OPENSSH PRIVATE KEY-----\nkey\n"));
    const auto box = [&] { return service().workerCloudBoxes().constFirst(); };
    const auto sealed = [&] { return rangesOf(ec2.group(record.door->groupID)).isEmpty(); };
    ASSERT_TRUE(quillmar::tests::runWithin(service().sealCloudBoxDoor(
                                               *record.door, quillmar::tests::runWithin(service().cloudHostProvider(u"aws"_s)),
                                               record.instanceID))
                    .startsWith(u"The server has no inbound ports"));

    // Reopened: the door admits this computer again, the command names the staged key.
    ASSERT_TRUE(quillmar::tests::runWithin(service().reopenCloudBoxDoor(box())));
    EXPECT_FALSE(sealed());
    EXPECT_TRUE(box().isOpen);
    const QString keyPath = *SpawnKeys::cloudKeyPath(record.instanceID);
    EXPECT_EQ(statusLine(), u"Opened rev’s SSH door to "_s + kHere + u" for 15 minutes. ssh -i "_s + keyPath
                                + u" ubuntu@"_s + kBoxAddress);
    EXPECT_EQ(QFileInfo(keyPath).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions{});

    // A second reopening ten minutes later replaces the reseal: it falls due from then.
    clock.advanceSeconds(600);
    settle();
    ASSERT_TRUE(quillmar::tests::runWithin(service().reopenCloudBoxDoor(box())));
    clock.advanceSeconds(600);
    settle();
    EXPECT_FALSE(sealed()) << "the first reopening's reseal was replaced";
    EXPECT_TRUE(service().hasPendingReseal(record.door->groupID));
    clock.advanceSeconds(300);
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return !box().isOpen; }));
    EXPECT_TRUE(sealed());
    EXPECT_FALSE(QFileInfo::exists(keyPath)) << "the staged key goes with the seal";
    EXPECT_FALSE(service().hasPendingReseal(record.door->groupID));

    // Sealed by hand after a reopening: no second seal follows 15 minutes later.
    ASSERT_TRUE(quillmar::tests::runWithin(service().reopenCloudBoxDoor(box())));
    quillmar::tests::runWithin(service().shutCloudBoxDoor(box()));
    EXPECT_TRUE(sealed());
    EXPECT_FALSE(service().hasPendingReseal(record.door->groupID));
    const qsizetype revokes = ec2.actions().count(u"RevokeSecurityGroupIngress"_s);
    clock.advanceSeconds(900);
    settle();
    EXPECT_EQ(ec2.actions().count(u"RevokeSecurityGroupIngress"_s), revokes);
}

TEST_F(CloudDoorsTest, reopeningWithoutTheKeyStillOpensAndWithoutCredentialsChangesNothing)
{
    const PendingCloudInstance record = openBox(u"k"_s);
    runtime->fleet().directory().setWorkers({boxWorker(u"rev"_s, record)});
    const auto box = [&] { return service().workerCloudBoxes().constFirst(); };

    // No stored credentials: the provider is named and nothing is asked of it.
    EXPECT_FALSE(quillmar::tests::runWithin(service().reopenCloudBoxDoor(box())));
    EXPECT_EQ(statusLine(), u"Quillmar no longer has credentials for AWS, so it can’t reopen quillmar-box-k. Add the "_s
                            u"rule to port 22 in the console if you need in."_s);
    EXPECT_TRUE(ec2.requests().isEmpty());

    storeAWS();
    ASSERT_TRUE(quillmar::tests::runWithin(service().reopenCloudBoxDoor(box())));
    EXPECT_TRUE(statusLine().endsWith(u" Quillmar doesn’t have that box’s private key any more, so the open door "_s
                                      u"admits nobody it can be — you’ll need your own key on that box."_s))
        << statusLine().toStdString();
    EXPECT_TRUE(box().isOpen);
    EXPECT_TRUE(service().hasPendingReseal(record.door->groupID));
    EXPECT_FALSE(QFileInfo::exists(*SpawnKeys::cloudKeyPath(record.instanceID)));
}

TEST_F(CloudDoorsTest, onlyWorkersNamingTheWholeDoorAreListedAndAStoredOpenDoorIsSealedAtStartUp)
{
    storeAWS();
    const PendingCloudInstance open = openBox(u"o"_s);
    const PendingCloudInstance other = openBox(u"p"_s);
    Worker noName = boxWorker(u"half"_s, other);
    noName.metadata->remove(CloudWorkerKeys::kDoorName.toString());
    Worker odd = boxWorker(u"odd"_s, other);
    odd.metadata->insert(CloudWorkerKeys::kInstanceID.toString(), u"1/../firewalls"_s);
    const QString stray = u"sg-nobodys"_s;

    // A restart with the door stored as open: listed open until the start-up seal has run.
    defaults->setStringList(RemoteCloudService::kOpenCloudBoxDoorsKey.toString(), {stray, open.door->groupID});
    compose();
    runtime->fleet().directory().setWorkers({boxWorker(u"rev"_s, open), noName, odd});
    const QList<RemoteCloudService::SealedCloudBox> before = service().workerCloudBoxes();
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before.constFirst().workerName, u"rev"_s);
    EXPECT_TRUE(before.constFirst().isOpen);
    EXPECT_EQ(runtime->openCloudDoorGroups(), (QSet<QString>{stray, open.door->groupID}));

    // The start-up's sweep of what an earlier run left seals it.
    runtime->status().setStatusMessage(u"before"_s);
    runtime->startup().owners().remoteHosts->sweepStagedSSHKeys(clock.now());
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return !service().workerCloudBoxes().constFirst().isOpen; }));
    EXPECT_TRUE(rangesOf(ec2.group(open.door->groupID)).isEmpty());
    EXPECT_FALSE(rangesOf(ec2.group(other.door->groupID)).isEmpty());
    EXPECT_FALSE(service().workerCloudBoxes().constFirst().isOpen);
    EXPECT_EQ(statusLine(), u"before"_s) << "the start-up seal shows nothing";
    // A group no current worker owns stays in the set.
    EXPECT_EQ(defaults->stringList(RemoteCloudService::kOpenCloudBoxDoorsKey.toString()), QStringList{stray});
}

// --- Termination

TEST_F(CloudDoorsTest, terminationRemovesTheBoxItsKeyAndItsDoorInTheRegionUsedForIt)
{
    storeAWS();
    const PendingCloudInstance record = openBox(u"t"_s);
    touchedInstances.append(record.instanceID);
    (void)QCoro::waitFor(keychain::writeItem(networking::CompanionIdentityStore::service,
                                             RemoteCloudService::boxSecretAccount(record.instanceID), "key"));
    service().setCloudDoorOpen(record.door->groupID, true);
    CloudBoxDoor regionless = *record.door;
    regionless.region.clear();

    const std::optional<QString> note = quillmar::tests::runWithin(
        service().terminateCloudBox(u"aws"_s, record.instanceID, QString(), regionless));
    EXPECT_EQ(note, std::nullopt) << note.value_or(QString()).toStdString();
    EXPECT_EQ(ec2.instances().constFirst().state, u"terminated"_s);
    EXPECT_EQ(ec2.group(record.door->groupID), std::nullopt);
    for (const EC2Fake::Request& request : ec2.requests()) {
        if (request.action == u"DeleteSecurityGroup" || request.action == u"TerminateInstances") {
            EXPECT_EQ(request.region, u"us-east-1"_s) << request.action.toStdString();
        }
    }
    EXPECT_EQ(boxSecret(record.instanceID), std::nullopt);
    EXPECT_FALSE(service().openCloudDoorGroups().contains(record.door->groupID));
    // Worker removal terminates through this service.
    EXPECT_EQ(runtime->supervision().ports().removal.remoteWorkers.shared().get(),
              static_cast<IRemoteWorkers*>(&service()));
}

TEST_F(CloudDoorsTest, terminationWithoutUsableCredentialsOrRecordNamesWhatIsLeftRunning)
{
    const PendingCloudInstance record = openBox(u"n"_s);
    store(CloudCredentialNames::kAWSAccessKeyID, EC2Fake::kAccessKeyID.toString());
    struct Case {
        QString provider;
        QString instance;
        QString sentence;
    };
    const Case cases[] = {
        {u"aws"_s, record.instanceID,
         u"Deleted the worker, but Quillmar no longer has AWS keys — instance "_s + record.instanceID
             + u" is still running. Terminate it in the console."_s},
        {u"hetzner"_s, u"4242"_s,
         u"Deleted the worker, but Quillmar no longer has a Hetzner token — server 4242 is still running. Delete it "_s
         u"in the console."_s},
        {u"linode"_s, u"77"_s,
         u"Deleted the worker, but Quillmar can’t terminate servers at “linode” — 77 may still be running."_s},
        {u"hetzner"_s, u"1/../../firewalls/9"_s,
         u"Deleted the worker, but its cloud server’s record isn’t usable, so Quillmar didn’t terminate anything — "_s
         u"check the provider’s console."_s},
    };
    for (const Case& c : cases) {
        const std::optional<QString> note =
            quillmar::tests::runWithin(service().terminateCloudBox(c.provider, c.instance, std::nullopt, record.door));
        EXPECT_EQ(note, c.sentence);
        EXPECT_EQ(statusLine(), c.sentence);
    }
    EXPECT_TRUE(ec2.requests().isEmpty());
    EXPECT_TRUE(hetzner.log().isEmpty());
    EXPECT_EQ(ec2.instances().constFirst().state, u"running"_s);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
