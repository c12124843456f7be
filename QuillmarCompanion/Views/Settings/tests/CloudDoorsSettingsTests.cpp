// The settings hub's cloud box doors over a composed runtime against the stateful loopback EC2
// fake, with the provider's credentials in the private keyring: a seal without credentials
// changes nothing at the provider and says so, a seal leaves no port-22 rule and the row turns
// sealed, and "Let me in" opens port 22 to this computer's /32 alone. What the fake holds is
// what the checks read.

#include "QuillmarCompanion/Views/Settings/SettingsHub.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "adapters/Cloud/tests/EC2Fake.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"

#include "HubFixture.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

namespace quillmar::settingsviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::EC2Fake;
using quillmar::testing::ScriptedReply;
using quillmar::tests::runWithin;
// The fixture's runtime is a member named `runtime`.
namespace rt = quillmar::runtime;

// The servers are members of this class while the runtime belongs to the HubFixture base. C++
// destroys derived members before bases, so without the reset in TearDown the runtime would
// outlive the servers it talks to.
class SettingsDoorsTest : public quillmar::tests::PrivateKeyringTest, protected rt::tests::HubFixture {
protected:
    // The address server reports this as the computer's public address. The expected /32 range is
    // built from it, and the status sentence checked at the end repeats it.
    static inline const QString kHere = u"203.0.113.7"_s;

    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // A fatal failure in the base's SetUp returns from that function alone, so it has to be
        // asked about here before anything is composed without a keyring.
        if (HasFatalFailure())
            return;
        addressServer.start();
        addressServer.script("GET", "/ip", ScriptedReply::text(200, kHere.toUtf8() + '\n'));
        // Both endpoints are in the defaults before composeRuntime, so the runtime finds the
        // loopback servers from its first use.
        defaults->setString(rt::RemoteCloudService::kPublicAddressEndpointKey.toString(),
                            addressServer.url(u"/ip"_s).toString());
        defaults->setString(rt::RemoteCloudService::kEC2EndpointKey.toString(), ec2.url().toString());
        rt::Environment environment = hubEnvironment();
        // The vault reads the keyring that storeAWS writes to, which lets a test start without
        // credentials and add them halfway.
        environment.credentialVault = std::make_shared<rt::CredentialVault>();
        runtime = rt::composeRuntime(std::move(environment));
        openStores();
    }
    void TearDown() override
    {
        // The runtime goes first, while the keyring and both servers are still there for anything
        // it has to finish.
        runtime.reset();
        const QString& keyring = networking::CompanionIdentityStore::service;
        // The results are dropped on purpose: a test that never called storeAWS has no such items
        // to delete.
        for (const QStringView name : {rt::CloudCredentialNames::kAWSAccessKeyID,
                                       rt::CloudCredentialNames::kAWSSecretAccessKey})
            (void)QCoro::waitFor(keychain::deleteItem(keyring, rt::byokAccount(name.toString())));
        for (const QString& instance : instances)
            (void)QCoro::waitFor(
                keychain::deleteItem(keyring, rt::RemoteCloudService::boxSecretAccount(instance)));
    }

    // The names and values are the pair the fake accepts. A failed write returns from this helper
    // alone, and the test then fails at its next check of the provider.
    static void storeAWS()
    {
        for (const auto& [name, value] : {std::pair{rt::CloudCredentialNames::kAWSAccessKeyID, EC2Fake::kAccessKeyID},
                                          std::pair{rt::CloudCredentialNames::kAWSSecretAccessKey, EC2Fake::kSecret}}) {
            const keychain::KeychainStatus status = QCoro::waitFor(keychain::writeItem(
                networking::CompanionIdentityStore::service, rt::byokAccount(name.toString()),
                value.toString().toUtf8()));
            ASSERT_TRUE(status.isSuccess()) << status.errorText.toStdString();
        }
    }
    // A running instance behind a door group open on port 22 to this computer, and its worker.
    PendingCloudInstance openBox(const QString& worker)
    {
        EC2Fake::Permission ssh;
        // The range carries the runtime's own machine label, so the rule looks like one this
        // computer opened.
        ssh.ranges.append(EC2Fake::Range{kHere + u"/32"_s, runtime->remoteCloud().machineLabel()});
        const QString group = ec2.addGroup({{}, u"quillmar-box-d"_s, {}, {ssh}});
        EC2Fake::Instance instance;
        instance.publicAddress = u"192.0.2.44"_s;
        instance.groupIDs = {group};
        const QString id = ec2.addInstance(instance);
        // Noted at once, so that TearDown also clears this box's secret when a later step fails.
        instances.append(id);
        const PendingCloudInstance box{u"aws"_s, id, u"us-east-1"_s,
                                       CloudBoxDoor{u"aws"_s, group, u"quillmar-box-d"_s, u"us-east-1"_s}};
        Worker record = rt::tests::makeWorker(worker);
        // The metadata ties the worker record to the instance and its door; without it the hub
        // would have no cloud box to list under the worker's name.
        StringMap metadata = rt::RemoteCloudService::cloudWorkerMetadata(box);
        metadata.insert(u"containerName"_s, worker);
        record.metadata = metadata;
        runtime->fleet().directory().setWorkers({record});
        // The provider's rule and the runtime's record of an open door are two separate things.
        // The hub shows the row as open before any request is sent, so that state has to be set
        // here as well.
        runtime->remoteCloud().setCloudDoorOpen(group, true);
        return box;
    }
    // The port-22 sources the fake's group admits.
    QStringList sshSources(const QString& group) const
    {
        QStringList sources;
        // An unknown group gives an empty list, just as a sealed one does.
        if (const std::optional<EC2Fake::Group> held = ec2.group(group)) {
            for (const EC2Fake::Permission& permission : held->permissions) {
                if (permission.fromPort == 22)
                    for (const EC2Fake::Range& range : permission.ranges)
                        sources.append(range.cidr);
            }
        }
        return sources;
    }
    QString statusLine() const { return runtime->status().statusMessage().value_or(QString()); }

    EC2Fake ec2;
    quillmar::testing::ScriptedHttpServer addressServer;
    QStringList instances;
};

TEST_F(SettingsDoorsTest, SealAndLetMeInChangeTheProvidersRuleAndTheRowFollows)
{
    const PendingCloudInstance box = openBox(u"rev"_s);
    const QString group = box.door->groupID;
    RuntimeSettingsHub settings(*runtime);
    int changes = 0;
    QObject::connect(&settings, &SettingsHub::cloudBoxesChanged, [&] { ++changes; });
    // The row is fetched anew on each call, and value(0) gives a default row where the list is
    // empty, so a lost row fails a comparison and does not crash.
    const auto row = [&] { return settings.workerCloudBoxes().value(0); };
    ASSERT_EQ(settings.workerCloudBoxes().size(), 1);
    EXPECT_EQ(row(), (rt::CloudBoxRow{.workerName = u"rev"_s, .instanceID = box.instanceID, .isOpen = true}));

    // No credentials: the runtime's sentence, nothing asked of the provider, the row unchanged.
    runWithin(settings.sealCloudBoxNow(u"rev"_s));
    EXPECT_EQ(statusLine(), u"Quillmar no longer has credentials for AWS, so it couldn\u2019t shut quillmar-box-d. It "
                            u"is still open to this computer\u2019s address."_s);
    // The credentials are looked up before the network is touched, so the fake has seen no request
    // at all.
    EXPECT_TRUE(ec2.requests().isEmpty());
    EXPECT_TRUE(row().isOpen);
    EXPECT_EQ(changes, 0);

    storeAWS();
    runWithin(settings.sealCloudBoxNow(u"rev"_s));
    // The fake's rules are read as well as the row, since the row alone could turn sealed with
    // port 22 still open.
    EXPECT_TRUE(sshSources(group).isEmpty());
    EXPECT_FALSE(row().isOpen);
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(statusLine().startsWith(u"The server has no inbound ports"_s)) << statusLine().toStdString();

    // "Let me in": port 22 to this computer's address alone.
    runWithin(settings.reopenCloudBoxDoor(u"rev"_s));
    // The whole list is compared, so a second source or a repeated rule would fail as well.
    EXPECT_EQ(sshSources(group), QStringList{kHere + u"/32"_s});
    EXPECT_TRUE(row().isOpen);
    EXPECT_TRUE(statusLine().startsWith(u"Opened rev\u2019s SSH door to 203.0.113.7 for 15 minutes."_s))
        << statusLine().toStdString();
}

} // namespace
} // namespace quillmar::settingsviews::tests
