// The remote and cloud service of a composed runtime: provider clients from requests and from
// credentials in a real keyring, the reachability diagnosis and firewall repair against the
// loopback EC2 fake and a scripted address endpoint, the launch facts of remote workers, and
// tunnel ports and boot watchdogs on the manual clock.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "adapters/Cloud/AWSEC2Client.h"
#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Cloud/tests/EC2Fake.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Reachability/RemoteReachability.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include "HubFixture.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <tuple>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::runtime::tests;
using quillmar::reachability::IngressRepairPlan;
using quillmar::reachability::ProviderEvidence;
using quillmar::reachability::RemoteDiagnosis;
using quillmar::reachability::SSHFailureSignature;
using quillmar::testing::EC2Fake;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

const QString kHereAddress = QStringLiteral("203.0.113.7");
// The part after the dot does not reach the rule label: the repair test expects "Quillmar
// Companion (deskbox)" from this name.
const QString kMachine = QStringLiteral("deskbox.local");

// The crew rules as a later service answers them: a brief naming the squad's lead and goal.
class RecordingCrew final : public ICrewCapacity {
public:
    // Answers at once with a fixed sentence built from the lead's ID, so a test can tell the brief
    // apart from the user's prompt in the text that results.
    QCoro::Task<std::optional<QString>> leadBrief(Squad squad, QString prompt, LaunchIntent) override
    {
        // Leader and prompt are kept as one string, such as "lead | ship it". That shows both
        // whose brief was asked for and whether the prompt had already been trimmed.
        asked.append(squad.leader.id + u" | " + prompt);
        co_return u"Lead " + squad.leader.id + u" with at most 2 at once.";
    }
    QStringList asked;
};

// The ID doubles as the name. Without a squad the contract's squad stays unset, which is the case
// where a launch keeps the prompt it was spawned with.
JobContract contractOf(const QString& id, bool withSquad)
{
    JobContract contract;
    contract.id = id;
    contract.name = id;
    if (withSquad) {
        contract.squad = Squad(std::nullopt, Squad::Role(QStringLiteral("lead"), std::nullopt, QStringLiteral("Leads")),
                               {Squad::Role(QStringLiteral("dev"), std::nullopt, QStringLiteral("Builds"), std::nullopt,
                                            {}, 3)});
    }
    return contract;
}

// Fills in the range and its note alone; whatever else the permission holds keeps the fake's
// defaults. An empty note stands for a rule that nobody labelled.
EC2Fake::Permission sshFrom(const QString& cidr, const QString& note = {})
{
    EC2Fake::Permission permission;
    permission.ranges.append(EC2Fake::Range{cidr, note});
    return permission;
}

QStringList rangesOf(const std::optional<EC2Fake::Group>& group)
{
    QStringList out;
    if (!group)
        return out;
    for (const EC2Fake::Permission& permission : group->permissions) {
        for (const EC2Fake::Range& range : permission.ranges)
            out.append(range.cidr + u' ' + range.description);
    }
    // Sorted so that comparisons do not depend on the order in which rules were added or replaced.
    out.sort();
    return out;
}

// Composes a whole runtime for each test and points its cloud service at two local servers, one
// playing EC2 and one playing the public address lookup. Credentials go through the keyring that
// the base class sets up, so the tests cover reading them back as well as using them.
class RemoteCloudTest : public quillmar::tests::PrivateKeyringTest, protected HubFixture {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be checked here before anything touches the keyring or the runtime.
        if (HasFatalFailure())
            return;
        addressServer.start();
        addressServer.script("GET", "/ip", ScriptedReply::text(200, kHereAddress.toUtf8() + '\n'));
        defaults->setString(RemoteCloudService::kPublicAddressEndpointKey.toString(),
                            addressServer.url(QStringLiteral("/ip")).toString());
        // Sends the EC2 client to the fake. A test that builds an AWS client without this setting
        // would address the real service.
        defaults->setString(RemoteCloudService::kEC2EndpointKey.toString(), ec2.url().toString());
        // The vault and the crew must be in the environment before it is moved into
        // composeRuntime. The ports further down belong to the service itself, so they can be
        // replaced only once the runtime exists.
        Environment environment = hubEnvironment();
        environment.credentialVault = std::make_shared<CredentialVault>();
        environment.crewCapacity = crew;
        runtime = composeRuntime(std::move(environment));
        openStores();
        service().ports().machineName = [] { return kMachine; };
        // The init-capture copies the shared pointer rather than capturing the fixture, so the
        // port owns a share of the mirror and does not depend on the fixture's lifetime.
        service().ports().catalog = [catalog = catalog] { return std::shared_ptr<ICatalogMirror>(catalog); };
    }
    void TearDown() override
    {
        // Removes the credentials by name so that none is left for the next test. The status is
        // dropped because many tests store some of these names or none, and a missing item is no
        // failure here.
        for (const QStringView name : {CloudCredentialNames::kHetznerToken, CloudCredentialNames::kAWSAccessKeyID,
                                       CloudCredentialNames::kAWSSecretAccessKey, CloudCredentialNames::kAWSSessionToken})
            (void)QCoro::waitFor(
                keychain::deleteItem(networking::CompanionIdentityStore::service, byokAccount(name.toString())));
    }

    // Dereferences the runtime on each call, so it must not be used once a test has reset the
    // runtime.
    RemoteCloudService& service() const { return runtime->remoteCloud(); }

    // Stored as the keyring holds it, blanks and all.
    static void store(QStringView name, const QString& value)
    {
        const keychain::KeychainStatus status = QCoro::waitFor(keychain::writeItem(
            networking::CompanionIdentityStore::service, byokAccount(name.toString()), value.toUtf8()));
        // A failed assertion here ends this helper, not the test that called it; the test is
        // marked as failed and runs on.
        ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
    }
    // Stores the key pair the fake knows, so that its signature check can pass. No session token
    // is stored, which makes these long-term credentials.
    static void storeAWS()
    {
        store(CloudCredentialNames::kAWSAccessKeyID, EC2Fake::kAccessKeyID.toString());
        store(CloudCredentialNames::kAWSSecretAccessKey, EC2Fake::kSecret.toString());
    }

    // Builds the client from what the keyring holds, unlike the overload that takes a request
    // carrying its own credentials.
    std::shared_ptr<const cloud::CloudHostProvider> stored(const QString& provider)
    {
        return quillmar::tests::runWithin(service().cloudHostProvider(provider));
    }
    // Fixes port 22 and the user ubuntu, so that tests vary just the failure, the host and the
    // hint. Without a hint the service has to find the box by its address.
    RemoteDiagnosis diagnose(SSHFailureSignature signature, const QString& host,
                             std::optional<CloudBoxHint> hint = std::nullopt)
    {
        return quillmar::tests::runWithin(
            service().diagnoseUnreachableBox(signature, host, 22, QStringLiteral("ubuntu"), std::move(hint)));
    }
    void setWorkers(QList<Worker> workers) { runtime->fleet().directory().setWorkers(std::move(workers)); }

    // A running box at the address whose only group admits another address of this computer
    // (written with its label) and, when asked, an unlabelled one.
    QString boxWithStaleRule(const QString& group, bool unlabelledToo = false)
    {
        // The note is the very label the service writes on its own rules. A repair can thus
        // recognise the rule as an earlier one of this computer and replace it.
        QList<EC2Fake::Permission> permissions{sshFrom(QStringLiteral("198.51.100.1/32"), service().machineLabel())};
        if (unlabelledToo)
            permissions = {sshFrom(QStringLiteral("198.51.100.2/32"))};
        // The group goes in before the instance, because the instance refers to it by the ID
        // returned here.
        const QString groupID = ec2.addGroup({{}, group, {}, permissions});
        EC2Fake::Instance instance;
        instance.state = QStringLiteral("running");
        // The diagnosis tests pass this same address as the unreachable host, so the box can be
        // found by address as well as by instance ID.
        instance.publicAddress = QStringLiteral("192.0.2.10");
        instance.groupIDs = {groupID};
        // Kept in the fixture because the return value is already taken by the group ID; tests put
        // it into their hints.
        boxID = ec2.addInstance(instance);
        return groupID;
    }

    EC2Fake ec2;
    ScriptedHttpServer addressServer;
    // Shared between the environment and the fixture, so a test can read what was asked after the
    // runtime has used it.
    std::shared_ptr<RecordingCrew> crew = std::make_shared<RecordingCrew>();
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    QString boxID;
};

// --- Provider clients

TEST(CloudProviderNames, areShownAsSentencesNameThem)
{
    // "aws" is written in capitals throughout, while another ID just gets its first letter raised:
    // "gcp" becomes "Gcp". IDs that already start with a capital pass unchanged, and an empty ID
    // stays empty.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("aws"), QStringLiteral("AWS")},         {QStringLiteral("hetzner"), QStringLiteral("Hetzner")},
        {QStringLiteral("Azure"), QStringLiteral("Azure")},     {QStringLiteral("gcp"), QStringLiteral("Gcp")},
        {QStringLiteral("AWS"), QStringLiteral("AWS")},         {QString(), QString()},
    };
    for (const auto& [id, shown] : cases)
        EXPECT_EQ(providerDisplayName(id), shown) << id.toStdString();
}

TEST_F(RemoteCloudTest, aRequestBuildsTheClientOfItsProviderOnlyWithCompleteCredentials)
{
    // An unset "built" means that no client may come back; otherwise it is the provider ID the
    // client must report.
    struct Case {
        QString provider;
        QString token;
        std::optional<QString> secret;
        std::optional<QString> built;
    };
    // Provider IDs match exactly, so "AWS" gets no client even with a full key pair. For aws, a
    // secret of three blanks counts as missing, just like an unset one. Hetzner needs no secret at
    // all.
    const Case cases[] = {
        {QStringLiteral("hetzner"), QStringLiteral("  tok \n"), std::nullopt, QStringLiteral("hetzner")},
        // A blank Hetzner token is the provider's to refuse.
        {QStringLiteral("hetzner"), QString(), std::nullopt, QStringLiteral("hetzner")},
        {QStringLiteral("aws"), QStringLiteral("AKID"), QStringLiteral("s3cret"), QStringLiteral("aws")},
        {QStringLiteral("aws"), QStringLiteral("AKID"), QStringLiteral("   "), std::nullopt},
        {QStringLiteral("aws"), QStringLiteral("AKID"), std::nullopt, std::nullopt},
        {QStringLiteral("AWS"), QStringLiteral("AKID"), QStringLiteral("s3cret"), std::nullopt},
        {QStringLiteral("gcp"), QStringLiteral("tok"), QStringLiteral("s3cret"), std::nullopt},
        {QString(), QStringLiteral("tok"), QStringLiteral("s3cret"), std::nullopt},
    };
    for (const Case& c : cases) {
        CloudServerRequest request;
        request.providerID = c.provider;
        request.apiToken = c.token;
        request.apiSecret = c.secret;
        const std::shared_ptr<const cloud::CloudHostProvider> client = service().cloudHostProvider(request);
        // Turns a null client into an empty optional, so that one comparison covers both the
        // refused and the built cases.
        EXPECT_EQ(client ? std::optional(client->providerID()) : std::nullopt, c.built)
            << c.provider.toStdString() << " " << c.secret.value_or(u"-"_s).toStdString();
    }
}

TEST_F(RemoteCloudTest, storedCredentialsBuildAClientOnlyWhenNoneIsMissingOrBlank)
{
    // With an empty keyring neither provider gets a client. This also shows that no credential has
    // leaked in from an earlier test.
    EXPECT_EQ(stored(QStringLiteral("aws")), nullptr);
    EXPECT_EQ(stored(QStringLiteral("hetzner")), nullptr);

    // The credentials arrive one at a time, so each refusal has a single cause: first no secret,
    // then a blank one.
    store(CloudCredentialNames::kAWSAccessKeyID, EC2Fake::kAccessKeyID.toString());
    EXPECT_EQ(stored(QStringLiteral("aws")), nullptr);
    store(CloudCredentialNames::kAWSSecretAccessKey, QStringLiteral("   "));
    EXPECT_EQ(stored(QStringLiteral("aws")), nullptr);
    // A blank token is refused here, although the request overload passes an empty one on to the
    // provider. Stored blanks count as nothing stored.
    store(CloudCredentialNames::kHetznerToken, QStringLiteral(" \t "));
    EXPECT_EQ(stored(QStringLiteral("hetzner")), nullptr);
    EXPECT_EQ(stored(QStringLiteral("AWS")), nullptr);

    // Key and secret without a session token: the client signs with them, as the fake checks.
    store(CloudCredentialNames::kAWSSecretAccessKey, EC2Fake::kSecret.toString());
    const std::shared_ptr<const cloud::CloudHostProvider> aws = stored(QStringLiteral("aws"));
    ASSERT_NE(aws, nullptr);
    (void)quillmar::tests::runWithin(aws->ingressInspector()->sshIngress(
        std::nullopt, QStringLiteral("192.0.2.99"), QStringLiteral("us-east-1")));
    // Stops the test before constLast, which must not be called on an empty list.
    ASSERT_FALSE(ec2.requests().isEmpty());
    EXPECT_TRUE(ec2.requests().constLast().signatureValid);

    store(CloudCredentialNames::kHetznerToken, QStringLiteral("tok"));
    const std::shared_ptr<const cloud::CloudHostProvider> hetzner = stored(QStringLiteral("hetzner"));
    ASSERT_NE(hetzner, nullptr);
    // Hetzner's client offers no firewall inspection. The evidence gathered for it therefore says
    // "cannot inspect" rather than giving facts.
    EXPECT_EQ(hetzner->ingressInspector(), nullptr);
}

TEST_F(RemoteCloudTest, aNewBoxAdmitsSSHFromThisComputersAddressAloneAndNeedsIt)
{
    CloudServerRequest request;
    request.providerID = QStringLiteral("aws");
    request.apiToken = EC2Fake::kAccessKeyID.toString();
    request.apiSecret = EC2Fake::kSecret.toString();
    // The t4g instance types run on ARM, so the image registered below has to be an arm64 one for
    // the creation to find it.
    const cloud::CloudHostSpec spec{QStringLiteral("box-1"), QStringLiteral("us-east-1"), QStringLiteral("t4g.small"),
                                    QStringLiteral("ubuntu-24.04"), QStringLiteral("ubuntu"), std::nullopt};

    // A client built without an address creates nothing, and asks nothing of the provider.
    EXPECT_THROW(quillmar::tests::runWithin(service().cloudHostProvider(request)->create(spec, QString())),
                 Error);
    // No action at all may have reached the fake. A refusal after the first request could leave a
    // group or key behind at the provider.
    EXPECT_TRUE(ec2.actions().isEmpty()) << ec2.actions().join(u' ').toStdString();

    // This path looks up the public address first and builds it into the client, which is why the
    // same empty last argument to create works here and threw above.
    const RemoteCloudService::CreationClient made = quillmar::tests::runWithin(service().creationClient(request));
    ASSERT_NE(made.client, nullptr);
    // Registered under Ubuntu's own image naming, where "noble" is 24.04, so that the spec's
    // ubuntu-24.04 can be resolved.
    ec2.addImage({QStringLiteral("ami-1"),
                  QStringLiteral("ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-20240601"),
                  QStringLiteral("2024-06-01T00:00:00.000Z")});
    (void)quillmar::tests::runWithin(made.client->create(spec, QString()));
    // Collects the rules of every group in the fake, since the creation makes its own group and
    // the test does not know its ID.
    QStringList opened;
    for (const EC2Fake::Group& group : ec2.groups())
        opened += rangesOf(group);
    // Without this check the loop below would pass on an empty list, proving nothing about which
    // addresses were admitted.
    ASSERT_FALSE(opened.isEmpty());
    for (const QString& range : opened)
        EXPECT_TRUE(range.startsWith(kHereAddress + u"/32")) << range.toStdString();

    // No address, no client for a creation: the caller is told why.
    addressServer.script("GET", "/busy", ScriptedReply::text(503, "busy"));
    // Changed on a live service, so the endpoint has to be read at each lookup and not once at
    // composition.
    defaults->setString(RemoteCloudService::kPublicAddressEndpointKey.toString(),
                        addressServer.url(QStringLiteral("/busy")).toString());
    const RemoteCloudService::CreationClient refused = quillmar::tests::runWithin(service().creationClient(request));
    EXPECT_EQ(refused.client, nullptr);
    EXPECT_EQ(refused.refusal, RemoteCloudService::kNoPublicAddress.toString());
}

// --- Which box a worker name means

TEST_F(RemoteCloudTest, aWorkerNameGivesTheBoxOfItsPendingRecordElseOfItsMetadata)
{
    // The worker is made as "shown-both" while its metadata carries the container name "both". A
    // lookup for "both" can therefore succeed only through the metadata.
    const auto withMetadata = [](const QString& name, StringMap metadata) {
        Worker worker = makeWorker(QStringLiteral("shown-") + name);
        metadata.insert(QStringLiteral("containerName"), name);
        worker.metadata = std::move(metadata);
        return worker;
    };
    const QString provider = CloudWorkerKeys::kProvider.toString();
    const QString instance = CloudWorkerKeys::kInstanceID.toString();
    const QString region = CloudWorkerKeys::kRegion.toString();
    // A missing region is tolerated, a missing instance is not. An instance ID with a line break,
    // or a region with characters that no region has, voids the whole hint instead of just the bad
    // field.
    setWorkers({
        withMetadata(QStringLiteral("both"), {{provider, u"aws"_s}, {instance, u"i-meta"_s}, {region, u"us-east-2"_s}}),
        withMetadata(QStringLiteral("noregion"), {{provider, u"aws"_s}, {instance, u"i-2"_s}}),
        withMetadata(QStringLiteral("noinstance"), {{provider, u"aws"_s}, {region, u"us-east-2"_s}}),
        withMetadata(QStringLiteral("controls"), {{provider, u"aws"_s}, {instance, u"i-3\n"_s}}),
        withMetadata(QStringLiteral("hostlike"), {{provider, u"aws"_s}, {instance, u"i-4"_s}, {region, u"evil.example/x?"_s}}),
    });
    // Differs from the worker's metadata in provider, instance and region, so the result shows
    // which source won and that the two are never mixed.
    service().setPendingCloudInstance(QStringLiteral("both"),
                                      PendingCloudInstance{u"hetzner"_s, u"77"_s, u"nbg1"_s, std::nullopt});

    struct Case {
        std::optional<QString> name;
        std::optional<std::tuple<QString, QString, QString>> hint;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("both"), std::tuple{u"hetzner"_s, u"77"_s, u"nbg1"_s}},
        {QStringLiteral("noregion"), std::tuple{u"aws"_s, u"i-2"_s, QString()}},
        {QStringLiteral("noinstance"), std::nullopt},
        {QStringLiteral("controls"), std::nullopt},
        {QStringLiteral("hostlike"), std::nullopt},
        {QStringLiteral("nobody"), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<CloudBoxHint> hint = service().cloudBoxHint(c.name);
        std::optional<std::tuple<QString, QString, QString>> got;
        if (hint) {
            // A hint derived from records carries no client; the evidence step then takes its
            // credentials from the keyring.
            EXPECT_EQ(hint->client, nullptr);
            // An absent instance ID is flattened to an empty string so the three fields compare as
            // one tuple.
            got = std::tuple{hint->providerID, hint->instanceID.value_or(QString()), hint->region};
        }
        EXPECT_EQ(got, c.hint) << c.name.value_or(u"(none)"_s).toStdString();
    }
    // With the pending record gone, the metadata that it had hidden gives the answer again: i-meta
    // instead of 77.
    service().removePendingCloudInstance(QStringLiteral("both"));
    EXPECT_EQ(service().cloudBoxHint(u"both"_s)->instanceID, u"i-meta"_s);

    // What a registering worker's metadata gets from its record names the same box; a door's
    // keys only for a doorless box.
    const PendingCloudInstance doorless{u"aws"_s, u"i-9"_s, u"eu-west-1"_s,
                                        CloudBoxDoor{u"aws"_s, u"sg-9"_s, u"quillmar-box-x-1"_s, u"eu-west-1"_s}};
    EXPECT_EQ(RemoteCloudService::cloudWorkerMetadata(doorless),
              (StringMap{{provider, u"aws"_s}, {instance, u"i-9"_s}, {region, u"eu-west-1"_s},
                         {CloudWorkerKeys::kDoorGroup.toString(), u"sg-9"_s},
                         {CloudWorkerKeys::kDoorName.toString(), u"quillmar-box-x-1"_s}}));
    // The same box without a door and without a region. Feeding the resulting metadata back
    // through a worker checks that an empty region survives the round trip as an empty string and
    // does not void the hint.
    PendingCloudInstance ordinary = doorless;
    ordinary.door = std::nullopt;
    ordinary.region.clear();
    setWorkers({withMetadata(u"registered"_s, RemoteCloudService::cloudWorkerMetadata(ordinary))});
    const std::optional<CloudBoxHint> registered = service().cloudBoxHint(u"registered"_s);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->instanceID, u"i-9"_s);
    EXPECT_EQ(registered->region, QString());
}

// --- Diagnosis

TEST_F(RemoteCloudTest, failuresTheProviderCannotExplainAskNothing)
{
    // With credentials stored, the service could ask the provider. Otherwise the absence of
    // requests below would prove nothing.
    storeAWS();
    for (const SSHFailureSignature signature :
         {SSHFailureSignature::hostKeyChanged, SSHFailureSignature::authRefused, SSHFailureSignature::nameNotResolved}) {
        const RemoteDiagnosis diagnosis = diagnose(signature, QStringLiteral("192.0.2.10"));
        // The result must equal the plain diagnosis with no credential, no provider named and no
        // own address, so nothing was looked up on the way.
        EXPECT_EQ(diagnosis, reachability::RemoteReachability::diagnose(signature, u"192.0.2.10"_s, 22, u"ubuntu"_s,
                                                                        ProviderEvidence::noCredential(std::nullopt),
                                                                        std::nullopt, QString()));
    }
    EXPECT_TRUE(ec2.requests().isEmpty());
    EXPECT_TRUE(addressServer.requests().isEmpty());
}

TEST_F(RemoteCloudTest, theEvidenceSaysWhyNoProviderCouldTell)
{
    // No hint and nothing stored: no provider is named, and the address is still looked up.
    const RemoteDiagnosis none = diagnose(SSHFailureSignature::timedOut, QStringLiteral("192.0.2.10"));
    EXPECT_TRUE(none.sentence.contains(u"no credentials for that provider")) << none.sentence.toStdString();
    // This computer's address is of use for the advice even when no provider can be asked, so
    // exactly one lookup is expected.
    EXPECT_EQ(addressServer.requests().size(), 1);

    // A hint for a provider with nothing stored names it.
    const RemoteCloudService::ProviderFindings hinted = quillmar::tests::runWithin(service().gatherProviderEvidence(
        u"192.0.2.10"_s, CloudBoxHint{u"aws"_s, u"i-1"_s, u"us-east-1"_s, nullptr}));
    // The evidence carries the display name, "AWS", and not the ID "aws" from the hint.
    EXPECT_EQ(hinted.evidence, ProviderEvidence::noCredential(u"AWS"_s));
    EXPECT_EQ(hinted.repairer, nullptr);

    // Only the second provider's credentials, whose client cannot inspect.
    store(CloudCredentialNames::kHetznerToken, QStringLiteral("tok"));
    const RemoteCloudService::ProviderFindings hetzner =
        quillmar::tests::runWithin(service().gatherProviderEvidence(u"192.0.2.10"_s, std::nullopt));
    // Without a hint the service goes by which credentials are stored, and here Hetzner's are the
    // only ones.
    EXPECT_EQ(hetzner.evidence, ProviderEvidence::cannotInspect(u"Hetzner"_s));

    // A provider request that fails is evidence too, with the provider's reason.
    storeAWS();
    // Both providers have credentials by now, and the evidence names AWS, so the stored Hetzner
    // token does not get in the way of the provider that can inspect.
    ec2.scriptNext(QStringLiteral("DescribeInstances"),
                   EC2Fake::error(401, QStringLiteral("AuthFailure"), QStringLiteral("credentials were refused")));
    const RemoteCloudService::ProviderFindings failed =
        quillmar::tests::runWithin(service().gatherProviderEvidence(u"192.0.2.10"_s, std::nullopt));
    EXPECT_EQ(failed.evidence.kind, ProviderEvidence::Kind::askFailed);
    EXPECT_EQ(failed.evidence.provider, u"AWS"_s);
    EXPECT_EQ(failed.repairer, nullptr);
    // A valid signature shows that the failure came from the scripted reply and not from wrongly
    // read credentials.
    EXPECT_TRUE(ec2.requests().constLast().signatureValid);
}

TEST_F(RemoteCloudTest, aHintedBoxIsLookedUpByItsInstanceInItsRegionOrTheDefaultOne)
{
    storeAWS();
    boxWithStaleRule(QStringLiteral("box-group"));
    // An empty region falls back to us-east-1. The second case therefore has to report that region
    // although the hint gave none.
    for (const QString& region : {QStringLiteral("eu-west-1"), QString()}) {
        const RemoteCloudService::ProviderFindings found = quillmar::tests::runWithin(
            service().gatherProviderEvidence(u"192.0.2.10"_s, CloudBoxHint{u"aws"_s, boxID, region, nullptr}));
        EXPECT_EQ(found.evidence.kind, ProviderEvidence::Kind::facts);
        EXPECT_EQ(found.evidence.facts.identification,
                  reachability::HostIngressFacts::Identification::byInstanceID(boxID));
        EXPECT_EQ(found.region, region.isEmpty() ? u"us-east-1"_s : region);
        // Checks the region the request really went to, not just the one written into the
        // findings.
        EXPECT_EQ(ec2.requests().constLast().region, found.region);
        EXPECT_NE(found.repairer, nullptr);
    }
}

TEST_F(RemoteCloudTest, aFirewallMissingThisComputerIsRepairedOnlyWithTheSettingOn)
{
    storeAWS();
    const QString group = boxWithStaleRule(QStringLiteral("box-group"));
    // Taken before any diagnosis, so the run with the setting off can be compared with the
    // untouched rules.
    const QStringList before = rangesOf(ec2.group(group));
    const CloudBoxHint hint{u"aws"_s, boxID, u"us-east-1"_s, nullptr};

    // Off: the advice, and nothing changes at the provider.
    {
        // Set explicitly, so that this half does not depend on the setting's default.
        defaults->setBool(SpawnKeys::kRepairCloudFirewallKey.toString(), false);
        const RemoteDiagnosis advised = diagnose(SSHFailureSignature::timedOut, u"192.0.2.10"_s, hint);
        EXPECT_EQ(advised.cause, RemoteDiagnosis::Cause::addressNotPermitted);
        EXPECT_TRUE(advised.sentence.contains(u" Quillmar can’t change that rule for you — add 203.0.113.7/32"))
            << advised.sentence.toStdString();
        // Looks at the requests as well as the rules, since an attempt the provider turned down
        // would leave the rules unchanged too.
        EXPECT_FALSE(ec2.actions().contains(u"AuthorizeSecurityGroupIngress"_s));
        EXPECT_EQ(rangesOf(ec2.group(group)), before);
    }

    defaults->setBool(SpawnKeys::kRepairCloudFirewallKey.toString(), true);
    // Subscribed and captured after the run with the setting off, so the counts below concern the
    // repair alone.
    registry::EventSubscription events = bus->subscribe();
    RuntimeLogCapture log;
    const RemoteDiagnosis repaired = diagnose(SSHFailureSignature::timedOut, u"192.0.2.10"_s, hint);
    const QString label = service().machineLabel();
    EXPECT_EQ(label, u"Quillmar Companion (deskbox)"_s);
    EXPECT_EQ(rangesOf(ec2.group(group)), QStringList{u"203.0.113.7/32 "_s + label});
    const QString summary = u"Updated your firewall rule: port 22 now allows 203.0.113.7, removed 198.51.100.1."_s;
    EXPECT_TRUE(repaired.sentence.endsWith(u" " + summary + u" Try again.")) << repaired.sentence.toStdString();
    EXPECT_TRUE(repaired.clause.endsWith(u" — Quillmar updated the rule, try again"));
    // The cause stays the one that was found, even though the rule has since been changed. The
    // repair alters the wording, not the diagnosis.
    EXPECT_EQ(repaired.cause, RemoteDiagnosis::Cause::addressNotPermitted);
    EXPECT_EQ(log.lines.filter(u"firewall repair on " + group + u" at AWS (us-east-1): allowed 203.0.113.7/32 on "
                                   u"port 22, revoked 198.51.100.1/32")
                  .size(),
              1)
        << log.lines.join(u'\n').toStdString();
    // One notice, tied to no worker the directory knows.
    const QList<WorkerEvent> published = events.takeAll();
    ASSERT_EQ(published.size(), 1);
    // The notice travels as an event of unknown kind whose text is the same summary that the
    // sentence shows, so both must change together.
    EXPECT_EQ(published.front().kind, WorkerEventKind::unknown(summary));
}

TEST_F(RemoteCloudTest, aRepairRevokesNoRuleThisComputerDidNotLabel)
{
    storeAWS();
    defaults->setBool(SpawnKeys::kRepairCloudFirewallKey.toString(), true);
    // Passing true leaves the unlabelled rule as the only one in the group, so there is nothing
    // this computer could recognise as its own.
    const QString group = boxWithStaleRule(QStringLiteral("shared-group"), true);
    RuntimeLogCapture log;
    const RemoteDiagnosis repaired =
        diagnose(SSHFailureSignature::timedOut, u"192.0.2.10"_s, CloudBoxHint{u"aws"_s, boxID, {}, nullptr});
    // The lone unlabelled rule may be another computer's: it stays, and nothing is removed.
    EXPECT_EQ(rangesOf(ec2.group(group)),
              (QStringList{u"198.51.100.2/32 "_s, u"203.0.113.7/32 "_s + service().machineLabel()}));
    EXPECT_TRUE(repaired.sentence.endsWith(u" Updated your firewall rule: port 22 now allows 203.0.113.7. Try again."))
        << repaired.sentence.toStdString();
    // The log line keeps its "revoked" part even when nothing was removed, and the list after it
    // is empty.
    EXPECT_EQ(log.lines.filter(u"on port 22, revoked "_s).size(), 1);
    EXPECT_TRUE(log.lines.filter(u"on port 22, revoked "_s).front().endsWith(u"revoked "_s));
}

TEST_F(RemoteCloudTest, aRefusedRepairSaysWhatWasTriedAndChangesNothing)
{
    storeAWS();
    defaults->setBool(SpawnKeys::kRepairCloudFirewallKey.toString(), true);
    const QString group = boxWithStaleRule(QStringLiteral("box-group"));
    const QStringList before = rangesOf(ec2.group(group));
    // Only the next call to add a rule fails. The calls that describe the box still answer
    // normally, so the diagnosis reaches the repair with real facts.
    ec2.scriptNext(QStringLiteral("AuthorizeSecurityGroupIngress"),
                   EC2Fake::error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("not allowed here")));
    registry::EventSubscription events = bus->subscribe();
    const RemoteDiagnosis refused =
        diagnose(SSHFailureSignature::timedOut, u"192.0.2.10"_s, CloudBoxHint{u"aws"_s, boxID, {}, nullptr});
    EXPECT_TRUE(refused.sentence.contains(u" Quillmar tried to add 203.0.113.7/32 to port 22 on " + group
                                          + u" and AWS refused: "))
        << refused.sentence.toStdString();
    EXPECT_TRUE(refused.sentence.contains(u"not allowed here")) << refused.sentence.toStdString();
    EXPECT_TRUE(refused.clause.endsWith(u" — and the rule couldn’t be updated"));
    // The old rule stays although it carries this computer's label. Access that exists is not
    // withdrawn when its replacement could not be added.
    EXPECT_EQ(rangesOf(ec2.group(group)), before);
    // A notice announces a change that was made, so a refused repair publishes none.
    EXPECT_TRUE(events.takeAll().isEmpty());
}

TEST_F(RemoteCloudTest, theRegistryHandlerExplainsAnSSHErrorWhileTheRuntimeLives)
{
    // Fetched while the runtime exists and kept beyond it, as a registry that outlives the runtime
    // would hold it.
    const RemoteCloudService::HostDiagnosis handler = service().hostDiagnosisHandler();
    // The handler takes ssh's own error text, here one that reports a host key, and has to work
    // out the kind of failure from it.
    const std::pair<QString, QString> live = quillmar::tests::runWithin(
        handler(u"192.0.2.10"_s, 22, u"ubuntu"_s, u"Host key verification failed."_s));
    EXPECT_TRUE(live.second.contains(u"different SSH host key")) << live.second.toStdString();
    // Destroys the service behind the handler. The handler must notice this and answer with two
    // empty strings rather than reach into the destroyed object.
    runtime.reset();
    const std::pair<QString, QString> gone = quillmar::tests::runWithin(
        handler(u"192.0.2.10"_s, 22, u"ubuntu"_s, u"ssh: connect to host: Connection timed out"_s));
    EXPECT_EQ(gone, (std::pair<QString, QString>{}));
}

// --- Launch facts of remote workers

TEST_F(RemoteCloudTest, aLaunchIntentIsFiledForTheRegistration)
{
    LaunchService& launch = runtime->launch();
    const WorkSessionID session = WorkSessionID::random();
    const auto record = [&](std::optional<LaunchIntent> intent, const QString& name, std::optional<QString> prompt) {
        quillmar::tests::runWithin(service().recordPendingRemoteLaunch(std::move(intent), name, std::move(prompt)));
    };
    // Written before the launch is recorded, blanks or not, so the checks below can tell whether
    // recording replaces it.
    service().setPendingPrompt(u"w1"_s, u"as the spawn wrote it"_s);

    // Without an intent nothing is filed, not even the prompt that came with it.
    record(std::nullopt, u"w1"_s, u"ignored"_s);
    EXPECT_TRUE(launch.pendingLaunchHintByName().isEmpty());

    LaunchIntent intent;
    intent.sessionID = session;
    intent.solutionID = u"sol"_s;
    intent.solutionDisplayName = u"Quarterly report"_s;
    record(intent, u"w1"_s, u"  write it \n"_s);
    // The launch service files its hints under the slug of the name, while the pending prompts of
    // the remote service are kept under the name itself.
    const QString key = Worker::nameSlug(u"w1"_s);
    EXPECT_EQ(launch.pendingSessionHintByName().value(key), (PendingSessionHint{session, u"Quarterly report"_s}));
    // The prompt is trimmed before it is filed as the intent: "  write it \n" becomes "write it".
    EXPECT_EQ(launch.pendingIntentByName().value(key), u"write it"_s);
    EXPECT_EQ(launch.pendingLaunchHintByName().value(key), intent);
    // An intent without a contract leaves the spawn's prompt as it was; only a lead's brief
    // replaces it.
    EXPECT_EQ(service().pendingPromptByName().value(u"w1"_s), u"as the spawn wrote it"_s);
    EXPECT_TRUE(crew->asked.isEmpty());

    // A display name that repeats the worker's name titles nothing; a blank prompt is no intent.
    LaunchIntent plain;
    plain.solutionDisplayName = u"w2"_s;
    record(plain, u"w2"_s, u"   "_s);
    const QString key2 = Worker::nameSlug(u"w2"_s);
    EXPECT_FALSE(launch.pendingSessionHintByName().contains(key2));
    EXPECT_FALSE(launch.pendingIntentByName().contains(key2));
    // The launch itself is still filed, even when there is neither a title nor a prompt to file
    // beside it.
    EXPECT_EQ(launch.pendingLaunchHintByName().value(key2), plain);

    service().notePendingRuntimeHost(u"w1"_s, u"host-1"_s);
    EXPECT_EQ(launch.registrationNotes().runtimeHost.take(u"w1"_s), u"host-1"_s);
    // Noted a second time because take has just removed the first note. Otherwise the check after
    // forgetting would pass on an entry that was already gone.
    service().notePendingRuntimeHost(u"w1"_s, u"host-1"_s);
    service().forgetPendingRemoteLaunch(u"w1"_s);
    EXPECT_FALSE(launch.pendingSessionHintByName().contains(key));
    EXPECT_FALSE(launch.pendingIntentByName().contains(key));
    EXPECT_FALSE(launch.pendingLaunchHintByName().contains(key));
    EXPECT_FALSE(launch.registrationNotes().runtimeHost.contains(u"w1"_s));
    // Forgetting w1 must leave the entries of w2 alone, since several remote launches can be
    // pending together.
    EXPECT_TRUE(launch.pendingLaunchHintByName().contains(key2));
}

TEST_F(RemoteCloudTest, aCrewContractMakesTheLeadsBriefTheFirstPrompt)
{
    catalog->contracts = {{u"crew@1"_s, contractOf(u"crew@1"_s, true)}, {u"solo@1"_s, contractOf(u"solo@1"_s, false)}};
    const auto recordContract = [&](RemoteCloudService& owner, const QString& contract, const QString& name,
                                    const QString& prompt) {
        LaunchIntent intent;
        intent.contractID = contract;
        owner.setPendingPrompt(name, prompt);
        quillmar::tests::runWithin(owner.recordPendingRemoteLaunch(intent, name, prompt));
        return owner.pendingPromptByName().value(name);
    };
    // The brief comes first, then a separator, then the trimmed prompt. With a blank prompt, as in
    // the next case, the separator is left out as well.
    EXPECT_EQ(recordContract(service(), u"crew@1"_s, u"a"_s, u" ship it "_s),
              u"Lead lead with at most 2 at once.\n\n---\n\nship it"_s);
    EXPECT_EQ(recordContract(service(), u"crew@1"_s, u"b"_s, u"  "_s), u"Lead lead with at most 2 at once."_s);
    // The crew sees the trimmed prompt, which may be empty, and it is asked even when the user
    // typed nothing.
    EXPECT_EQ(crew->asked, (QStringList{u"lead | ship it"_s, u"lead | "_s}));
    // A contract without a crew, or one the catalog lacks, keeps the spawn's prompt.
    EXPECT_EQ(recordContract(service(), u"solo@1"_s, u"c"_s, u"do it"_s), u"do it"_s);
    EXPECT_EQ(recordContract(service(), u"gone@1"_s, u"d"_s, u"do it"_s), u"do it"_s);
    // Still the two calls from above: neither the contract without a squad nor the unknown one may
    // reach the crew service.
    EXPECT_EQ(crew->asked.size(), 2);

    // Without the crew service the prompt stays, with one log line.
    RemoteCloudService standIn(RemoteCloudService::Deps{.basics = {clock, *defaults}});
    standIn.ports().launchNotes.bind(runtime->launch());
    standIn.ports().catalog = [catalog = catalog] { return std::shared_ptr<ICatalogMirror>(catalog); };
    RuntimeLogCapture log;
    EXPECT_EQ(recordContract(standIn, u"crew@1"_s, u"e"_s, u"ship it"_s), u"ship it"_s);
    EXPECT_EQ(recordContract(standIn, u"crew@1"_s, u"f"_s, u"ship it"_s), u"ship it"_s);
    // Two launches went without a brief, yet the log holds a single line: the warning is given
    // once per service, not once per launch.
    EXPECT_EQ(log.lines.filter(u"crew: "_s).size(), 1);
}

// --- Tunnel ports and boot watchdogs

TEST_F(RemoteCloudTest, tunnelPortsAreNeverOneHeldOrBusyAndAFullRangeFails)
{
    // Each draw now yields offset zero, the first port of the range. The second allocation can
    // succeed only if it moves on from a port that is already held.
    service().ports().uniformBelow = [](quint32) { return quint32(0); };
    const std::optional<int> first = service().allocateTunnelPort(u"a"_s);
    const std::optional<int> second = service().allocateTunnelPort(u"b"_s);
    EXPECT_EQ(first, RemoteCloudService::kFirstTunnelPort);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    // Every port but one busy on this computer: that one is drawn.
    service().ports().portIsFree = [](int port) { return port == 43210; };
    // Found although the draw still starts at the first port, so the search goes through the range
    // instead of giving up after a few tries.
    EXPECT_EQ(service().allocateTunnelPort(u"c"_s), 43210);
    // None free: the draw fails and holds nothing.
    service().ports().portIsFree = [](int) { return false; };
    // Attached after three successful allocations, so any signal counted here would come from the
    // failed one.
    QSignalSpy changed(&service(), &RemoteCloudService::remoteTunnelPortsChanged);
    EXPECT_EQ(service().allocateTunnelPort(u"d"_s), std::nullopt);
    EXPECT_EQ(changed.size(), 0);
    // The ports of a, b and c; the failed draw for d left no entry behind.
    EXPECT_EQ(service().remoteTunnelPorts().size(), 3);

    // The secure source and the loopback check draw inside the range.
    service().ports().uniformBelow = nullptr;
    // An empty function puts the built-in source and check back in use, so the result can be
    // tested only against the bounds of the range.
    service().ports().portIsFree = nullptr;
    const std::optional<int> drawn = service().allocateTunnelPort(u"e"_s);
    ASSERT_TRUE(drawn);
    EXPECT_GE(*drawn, RemoteCloudService::kFirstTunnelPort);
    EXPECT_LE(*drawn, RemoteCloudService::kLastTunnelPort);
}

TEST_F(RemoteCloudTest, aRemoteBootIsGivenUpUnlessItReportedRecentProgress)
{
    // The age is counted back from the manual clock, so a negative one gives a date in the future:
    // -3600 is one hour ahead.
    const auto progress = [&](const QString& name, RemoteBootStage stage, double ageSeconds) {
        RemoteBootProgress boot;
        boot.workerName = name;
        boot.stage = stage;
        boot.updatedAt = clock.now().addingSeconds(-ageSeconds);
        return boot;
    };
    // Moves the clock on by 180 seconds, the length of one watch. The watchers resume through the
    // event loop, so it is run several times to let them finish before anything is checked.
    const auto passOneWait = [&] {
        clock.advanceSeconds(180);
        for (int spin = 0; spin < 20; ++spin)
            QCoreApplication::processEvents();
    };
    struct Case {
        QString name;
        std::optional<RemoteBootProgress> boot;
        bool keptAfterOneWait;
    };
    // Ages are as of the start, and the wait adds 180 seconds: "stale" goes from 820 to 1000 and
    // is given up, "moving" from 10 to 190 and is kept. "ready" is only 180 old by then but is
    // given up too, so its stage counts as well as its age.
    const Case cases[] = {
        {u"stale"_s, progress(u"stale"_s, RemoteBootStage::buildingImage, 1000 - 180), false},
        {u"moving"_s, progress(u"moving"_s, RemoteBootStage::buildingImage, 10), true},
        {u"ready"_s, progress(u"ready"_s, RemoteBootStage::ready, 0), false},
        // A date after now is no progress seen: it would keep the spawn pending for ever.
        {u"future"_s, progress(u"future"_s, RemoteBootStage::buildingImage, -3600), false},
        {u"silent"_s, std::nullopt, false},
    };
    // Makes the allocations independent of which ports happen to be in use on the machine running
    // the test.
    service().ports().portIsFree = [](int) { return true; };
    for (const Case& c : cases) {
        // The name and the port are in place before the watch starts, because giving up a boot has
        // to clear both.
        service().addPendingRemoteName(c.name);
        (void)service().allocateTunnelPort(c.name);
        if (c.boot)
            service().setRemoteBoot(*c.boot);
        service().watchRemoteBoot(c.name);
    }
    // A relay worker holds no port: giving it up frees nobody else's.
    service().addPendingRemoteName(u"relay"_s);
    service().watchRemoteBoot(u"relay"_s);

    passOneWait();
    for (const Case& c : cases) {
        EXPECT_EQ(service().pendingRemoteNames().contains(c.name), c.keptAfterOneWait) << c.name.toStdString();
        // A worker that is given up loses its port together with its pending entry; otherwise the
        // range would slowly fill with ports nobody uses.
        EXPECT_EQ(service().remoteTunnelPorts().contains(c.name), c.keptAfterOneWait) << c.name.toStdString();
    }
    EXPECT_FALSE(service().pendingRemoteNames().contains(u"relay"_s));
    // The names are compared as a whole, so a port left behind under a name outside the table
    // would show up too.
    EXPECT_EQ(service().remoteTunnelPorts().keys(), QList<QString>{u"moving"_s});

    // The moving boot stops moving: given up at a later wait.
    for (int wait = 0; wait < 5 && service().pendingRemoteNames().contains(u"moving"_s); ++wait)
        passOneWait();
    EXPECT_FALSE(service().pendingRemoteNames().contains(u"moving"_s));
    EXPECT_TRUE(service().remoteTunnelPorts().isEmpty());
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
