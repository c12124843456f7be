// The EC2 client against a loopback fake of the Query API that checks every signature and
// keeps groups, rules and instances: server creation with its image search and per-computer
// SSH group, the refusal mapping, and the security group roles (inspection, repair, doors),
// checked by what the fake holds afterwards as well as by what was asked.

#include "adapters/Cloud/AWSEC2Client.h"

#include "adapters/Cloud/CloudDoorError.h"
#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Cloud/EC2XMLNode.h"

#include "EC2Fake.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/Http/HttpClient.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace quillmar;
using namespace quillmar::cloud;
using namespace quillmar::testing;
using reachability::HostIngressFacts;
using reachability::IngressRepairPlan;
using reachability::SSHIngressRule;

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

// The source range clientOf hands to the client unless a test says otherwise. It is one host
// written with its "/32", the form create and openDoor insist on.
const QString kHere = QStringLiteral("203.0.113.7/32");
const QString kHereGroup = QStringLiteral("quillmar-runtime-ssh-203-0-113-7");
const QString kRegion = QStringLiteral("us-east-1");
const QString kNoble = QStringLiteral("ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-20240601");

// By default these are the keys the fake checks signatures with. Passing another secret yields a
// client whose requests are well formed but wrongly signed, which TheRefusalMapping uses.
AWSCredentials testCredentials(const QString& secret = EC2Fake::kSecret.toString())
{
    return AWSCredentials{EC2Fake::kAccessKeyID.toString(), secret, std::nullopt};
}

// The empty second argument is the performer, so these clients go through the real HTTP client to
// the fake's loopback URL. The fake has to outlive each request the client makes.
AWSEC2Client clientOf(const EC2Fake& fake, const QString& source = kHere, AWSEC2Client::Now now = {})
{
    return AWSEC2Client(testCredentials(), {}, fake.url(), source, std::move(now));
}

// A spec whose size and label lead to an arm64 noble search. Without networkGroup the client finds
// or makes its own SSH group; with one it launches into that group and makes no group calls. The
// user name "ignored" must not come back: the tests expect "ubuntu" in the resulting instance.
CloudHostSpec boxSpec(std::optional<QString> networkGroup = std::nullopt)
{
    return CloudHostSpec{QStringLiteral("box-1"), kRegion, QStringLiteral("t4g.small"), QStringLiteral("ubuntu-24.04"),
                         QStringLiteral("ignored"), std::move(networkGroup)};
}

// Runs a task to its end and returns the error it threw, or nothing if it finished normally. Error
// has to be named by the caller while Task is deduced. An exception of another type is not caught
// here and fails the test, so asking for CloudDoorError also proves that it was not a
// CloudProvisionError.
template <typename Error, typename Task>
std::optional<Error> errorOf(Task task)
{
    try {
        tests::runWithin(std::move(task));
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

CloudProvisionError malformed(const QString& detail)
{
    return CloudProvisionError::malformedResponse(QStringLiteral("AWS"), detail);
}

// The content type stays text/plain even where a test passes XML. Such a reply is still parsed by
// its body: a RunInstances answer without an instance is refused for the missing id, not for its
// type.
http::HttpReply textReply(int status, QByteArray body)
{
    return http::HttpReply{status, {{"Content-Type", "text/plain"}}, std::move(body)};
}

// Relies on the fake's default permission, which covers port 22; cidrsOf shows such a rule as "22
// <cidr> <note>".
EC2Fake::Permission sshFrom(const QString& cidr, const QString& note = {})
{
    EC2Fake::Permission permission;
    permission.ranges.append(EC2Fake::Range{cidr, note});
    return permission;
}

EC2Fake::Permission portFrom(int port, const QString& cidr)
{
    // Starts from the port 22 permission and then moves both ends. Moving one alone would leave a
    // range between 22 and the new port instead of a single port.
    EC2Fake::Permission permission = sshFrom(cidr);
    permission.fromPort = port;
    permission.toPort = port;
    return permission;
}

QStringList cidrsOf(const std::optional<EC2Fake::Group>& group)
{
    QStringList out;
    if (!group)
        return out;
    for (const EC2Fake::Permission& permission : group->permissions) {
        for (const EC2Fake::Range& range : permission.ranges)
            out.append(QString::number(permission.fromPort.value_or(-1)) + u' ' + range.cidr + u' ' + range.description);
    }
    return out;
}

// With the id left empty, use the one addInstance returns. An empty state stands for an instance
// that EC2 reports without one.
EC2Fake::Instance instanceOf(const QString& state, std::optional<QString> address = std::nullopt,
                             QStringList groups = {}, QString id = {})
{
    EC2Fake::Instance instance;
    instance.id = std::move(id);
    instance.state = state;
    instance.publicAddress = std::move(address);
    instance.groupIDs = std::move(groups);
    return instance;
}

// Looks at the requests received so far and passes when there are none, so it belongs at the end
// of a test. It expects kRegion in each signature, so it does not suit a test that also calls
// another region.
void expectAllSigned(const EC2Fake& fake)
{
    for (const EC2Fake::Request& request : fake.requests()) {
        EXPECT_TRUE(request.signatureValid) << request.action.toStdString();
        EXPECT_EQ(request.region, kRegion);
        EXPECT_EQ(request.param(u"Version"), QStringLiteral("2016-11-15"));
    }
}

// ---- Server creation ----

TEST(AWSEC2Client, TheProviderItsDefaultsAndItsRoles)
{
    const AWSEC2Client client(testCredentials());
    EXPECT_EQ(client.providerID(), QStringLiteral("aws"));
    EXPECT_EQ(client.defaultSpec(QStringLiteral("box-1")),
              (CloudHostSpec{QStringLiteral("box-1"), kRegion, QStringLiteral("t4g.small"), QStringLiteral("ubuntu-24.04"),
                             QStringLiteral("ubuntu"), std::nullopt}));
    EXPECT_EQ(client.endpoint(QStringLiteral("eu-west-1")), QUrl(QStringLiteral("https://ec2.eu-west-1.amazonaws.com/")));
    // The client plays all three roles itself through its base classes. The cast gives the address
    // of the matching base part, which need not equal the address of the whole object. The
    // pointers are therefore valid no longer than the client.
    EXPECT_EQ(client.ingressInspector(), static_cast<const CloudHostIngressInspector*>(&client));
    EXPECT_EQ(client.ingressRepairer(), static_cast<const CloudHostIngressRepairer*>(&client));
    EXPECT_EQ(client.doorman(), static_cast<const CloudHostDoorman*>(&client));
    EXPECT_EQ(client.doorPrefix(), QStringLiteral("quillmar-box-"));

    const EC2Fake fake;
    // A base URL given to the constructor wins over the regional host for any region. The region
    // then shows in the signature, which is where expectAllSigned reads it.
    EXPECT_EQ(clientOf(fake).endpoint(QStringLiteral("eu-west-1")), fake.url());
}

TEST(AWSEC2Client, TheImageSearchFollowsTheSizeAndTheLabel)
{
    // The family before the dot is enough to decide, so a bare "c7g" or "m5" gets an answer too. A
    // leading g is no sign of arm64: g5.xlarge is amd64, while t4g.small, with its g after the
    // generation digit, is arm64.
    const std::pair<const char*, const char*> sizes[] = {
        {"t4g.small", "arm64"}, {"m6gd.large", "arm64"}, {"a1.medium", "arm64"}, {"c7g", "arm64"},
        {"t3.micro", "amd64"},  {"c7gn.large", "amd64"}, {"g5.xlarge", "amd64"}, {"m5", "amd64"},
    };
    for (const auto& [size, architecture] : sizes)
        EXPECT_EQ(AWSEC2Client::architecture(QString::fromLatin1(size)), QString::fromLatin1(architecture)) << size;

    // A label the client does not know, even an empty one, falls back to the noble release instead
    // of failing, so ubuntu-20.04 searches for noble-24.04.
    const std::pair<const char*, const char*> labels[] = {
        {"ubuntu-22.04", "jammy-22.04"},
        {"ubuntu-24.04", "noble-24.04"},
        {"ubuntu-20.04", "noble-24.04"},
        {"", "noble-24.04"},
    };
    for (const auto& [label, release] : labels)
        EXPECT_EQ(AWSEC2Client::ubuntuNamePattern(QString::fromLatin1(label), u"arm64"),
                  u"ubuntu/images/hvm-ssd*/ubuntu-" + QString::fromLatin1(release) + u"-arm64-server-*")
            << label;
}

TEST(AWSEC2Client, CreateLaunchesBehindASingleAddressGroupOfThisComputer)
{
    EC2Fake fake;
    fake.addImage({QStringLiteral("ami-0noble"), kNoble, QStringLiteral("2024-06-01T10:00:00.000Z")});
    // Another computer's group and a group of an unrelated name are never used.
    fake.addGroup({{}, QStringLiteral("quillmar-runtime-ssh-198-51-100-9"), {}, {sshFrom(QStringLiteral("198.51.100.9/32"))}});
    // This name begins with the whole name of this computer's group: "...-203-0-113-70" starts
    // with "...-203-0-113-7". A lookup by bare prefix would launch the box behind a rule for
    // another address.
    fake.addGroup({{}, QStringLiteral("quillmar-runtime-ssh-203-0-113-70"), {}, {sshFrom(QStringLiteral("203.0.113.70/32"))}});
    // The é takes two bytes in UTF-8, so the comparison with toUtf8() below catches user data that
    // was narrowed or encoded twice on its way.
    const QString userData = QStringLiteral("#cloud-config\nruncmd:\n  - echo é\n");

    // The client is a temporary, and its coroutine may use it until it ends. That holds because
    // runWithin finishes the task within the same full expression; storing the task and running it
    // on a later line would leave it with a destroyed client.
    const CloudInstance instance = tests::runWithin(clientOf(fake).create(boxSpec(), userData));
    // The order carries meaning. The image is looked up before any group is made,
    // CreateSecurityGroup supplies the id the next two calls need, and the rule is in place before
    // the instance starts.
    EXPECT_EQ(fake.actions(), (QStringList{QStringLiteral("DescribeImages"), QStringLiteral("DescribeSecurityGroups"),
                                           QStringLiteral("CreateSecurityGroup"),
                                           QStringLiteral("AuthorizeSecurityGroupIngress"), QStringLiteral("RunInstances")}));
    ASSERT_EQ(fake.instances().size(), 1);
    const EC2Fake::Instance launched = fake.instances().front();
    // The launch answer gives no address, so ipv4 is absent here; describe supplies it later. The
    // user is "ubuntu" although the spec asked for "ignored".
    EXPECT_EQ(instance, (CloudInstance{QStringLiteral("aws"), launched.id, std::nullopt, QStringLiteral("ubuntu")}));
    EXPECT_EQ(launched.imageID, QStringLiteral("ami-0noble"));
    EXPECT_EQ(launched.instanceType, QStringLiteral("t4g.small"));
    EXPECT_EQ(launched.userData, userData.toUtf8());
    EXPECT_EQ(launched.tags, (QMap<QString, QString>{{QStringLiteral("Name"), QStringLiteral("box-1")},
                                                     {QStringLiteral("role"), QStringLiteral("quillmar-runtime-host")},
                                                     {QStringLiteral("managed"), QStringLiteral("quillmar")}}));
    ASSERT_EQ(launched.groupIDs.size(), 1);
    const std::optional<EC2Fake::Group> group = fake.group(launched.groupIDs.front());
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, kHereGroup);
    EXPECT_EQ(cidrsOf(group), QStringList{QStringLiteral("22 203.0.113.7/32 Quillmar Companion")});
    const EC2Fake::Request images = fake.requests().front();
    EXPECT_EQ(images.param(u"Owner.1"), QStringLiteral("099720109477"));
    EXPECT_EQ(images.param(u"Filter.1.Value.1"),
              QStringLiteral("ubuntu/images/hvm-ssd*/ubuntu-noble-24.04-arm64-server-*"));
    EXPECT_EQ(images.param(u"Filter.2.Name"), QStringLiteral("state"));

    // The next box of this computer reuses the group as it stands.
    tests::runWithin(clientOf(fake).create(boxSpec(), userData));
    // The first launch took five actions, so mid(5) is the second launch alone.
    // CreateSecurityGroup and AuthorizeSecurityGroupIngress are missing from it: the group was
    // found with the right rule and is not authorized again.
    EXPECT_EQ(fake.actions().mid(5), (QStringList{QStringLiteral("DescribeImages"), QStringLiteral("DescribeSecurityGroups"),
                                                  QStringLiteral("RunInstances")}));
    EXPECT_EQ(fake.instances().back().groupIDs, launched.groupIDs);
    // Two groups seeded above and one made by the first launch.
    EXPECT_EQ(fake.groups().size(), 3);
    expectAllSigned(fake);
    // The secret is meant for computing signatures, so no parameter of any request may contain it,
    // the user data and tags included.
    for (const EC2Fake::Request& request : fake.requests()) {
        for (const auto& [name, value] : request.params)
            EXPECT_FALSE(value.contains(EC2Fake::kSecret)) << name.toStdString();
    }
}

// Each case bends one step of finding or making the SSH group, then checks both the outcome and
// the exact calls. The calls show where create stopped, above all whether RunInstances was still
// sent.
TEST(AWSEC2Client, TheSSHGroupPaths)
{
    struct Case {
        const char* what;
        // Runs on a fake that already holds the image, before create is called.
        std::function<void(EC2Fake&)> prepare;
        // The actions after DescribeImages, or the error.
        QStringList actions;
        // Empty when create is expected to succeed.
        std::optional<CloudProvisionErrorCode> error;
    };
    const QString describe = QStringLiteral("DescribeSecurityGroups");
    const QString create = QStringLiteral("CreateSecurityGroup");
    const QString authorize = QStringLiteral("AuthorizeSecurityGroupIngress");
    const QString run = QStringLiteral("RunInstances");
    const Case cases[] = {
        {"lookup refused, then made", [](EC2Fake& fake) { fake.scriptNext(QStringLiteral("DescribeSecurityGroups"), textReply(500, "")); },
         {describe, create, authorize, run}, std::nullopt},
        // The lookup failed, yet the group is there: EC2's refusal of the duplicate is the answer.
        {"lookup refused, group exists",
         [](EC2Fake& fake) {
             // The lookup fails, so the client tries to create the group and the fake refuses the
             // name as taken. Create ends there instead of launching behind a group whose rules it
             // was unable to read.
             fake.addGroup({{}, kHereGroup, {}, {sshFrom(kHere)}});
             fake.scriptNext(QStringLiteral("DescribeSecurityGroups"), textReply(503, "busy"));
         },
         {describe, create}, CloudProvisionErrorCode::apiRefused},
        {"rule already there",
         [](EC2Fake& fake) {
             // A duplicate rule means the wanted rule exists already, so this one refusal counts
             // as success and the launch goes on. The next case shows that another code at the
             // same step stops it.
             fake.scriptNext(QStringLiteral("AuthorizeSecurityGroupIngress"),
                             EC2Fake::error(400, QStringLiteral("InvalidPermission.Duplicate"), QStringLiteral("exists")));
         },
         {describe, create, authorize, run}, std::nullopt},
        {"rule refused",
         [](EC2Fake& fake) {
             fake.scriptNext(QStringLiteral("AuthorizeSecurityGroupIngress"),
                             EC2Fake::error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("no")));
         },
         {describe, create, authorize}, CloudProvisionErrorCode::apiRefused},
        {"created without an id",
         [](EC2Fake& fake) {
             // EC2 says true but names no group. Without an id there is nothing to authorize or to
             // launch into, so the reply counts as malformed.
             fake.scriptNext(QStringLiteral("CreateSecurityGroup"),
                             textReply(200, "<CreateSecurityGroupResponse><return>true</return></CreateSecurityGroupResponse>"));
         },
         {describe, create}, CloudProvisionErrorCode::malformedResponse},
        {"launched without an id",
         [](EC2Fake& fake) {
             fake.scriptNext(QStringLiteral("RunInstances"),
                             textReply(200, "<RunInstancesResponse><instancesSet/></RunInstancesResponse>"));
         },
         {describe, create, authorize, run}, CloudProvisionErrorCode::malformedResponse},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        // A fresh fake for each case, so that neither groups nor unused scripted replies reach the
        // next one.
        EC2Fake fake;
        fake.addImage({QStringLiteral("ami-0noble"), kNoble, QStringLiteral("2024-06-01T10:00:00.000Z")});
        entry.prepare(fake);
        const auto error = errorOf<CloudProvisionError>(clientOf(fake).create(boxSpec(), QStringLiteral("#cloud-config")));
        // Turns "no error" into nullopt, so one comparison covers the cases that succeed and those
        // that fail.
        EXPECT_EQ(error ? std::optional(error->code()) : std::nullopt, entry.error);
        // The first action is the DescribeImages common to all cases, which mid(1) drops.
        EXPECT_EQ(fake.actions().mid(1), entry.actions);
    }

    // The table compares codes; this part pins the wording. Both replies can be scripted at once
    // because each waits for its own action: the first create stops at CreateSecurityGroup and
    // leaves the RunInstances reply for the second, which makes its group normally and then meets
    // it.
    EC2Fake fake;
    fake.addImage({QStringLiteral("ami-0noble"), kNoble, QStringLiteral("2024-06-01T10:00:00.000Z")});
    fake.scriptNext(QStringLiteral("CreateSecurityGroup"),
                    textReply(200, "<CreateSecurityGroupResponse><return>true</return></CreateSecurityGroupResponse>"));
    fake.scriptNext(QStringLiteral("RunInstances"), textReply(200, "<RunInstancesResponse><instancesSet/></RunInstancesResponse>"));
    EXPECT_EQ(errorOf<CloudProvisionError>(clientOf(fake).create(boxSpec(), QString())),
              malformed(QStringLiteral("CreateSecurityGroup named no group.")));
    EXPECT_EQ(errorOf<CloudProvisionError>(clientOf(fake).create(boxSpec(), QString())),
              malformed(QStringLiteral("RunInstances named no instance.")));
}

// A group counts as this computer's own by its rules, not by its name alone. Both seeded groups
// have a name the client would choose, and both let in more than the one address.
TEST(AWSEC2Client, AGroupOfThisComputerThatSomeoneWidenedIsLeftAlone)
{
    EC2Fake fake;
    fake.addImage({QStringLiteral("ami-0noble"), kNoble, QStringLiteral("2024-06-01T10:00:00.000Z")});
    // Admits the right address but also the members of another security group, so it is wider than
    // its address ranges show.
    EC2Fake::Permission opaque = sshFrom(kHere);
    opaque.groups.append(QStringLiteral("sg-0other"));
    const QString wide = fake.addGroup({{}, kHereGroup, {}, {sshFrom(kHere), sshFrom(QStringLiteral("0.0.0.0/0"))}});
    const QString viaGroup = fake.addGroup({{}, kHereGroup + u"-0a1b2c3d", {}, {opaque}});

    tests::runWithin(clientOf(fake).create(boxSpec(), QString()));
    const QString used = fake.instances().front().groupIDs.front();
    EXPECT_NE(used, wide);
    EXPECT_NE(used, viaGroup);
    const std::optional<EC2Fake::Group> made = fake.group(used);
    ASSERT_TRUE(made);
    // The plain name is taken by the widened group, and the fake refuses duplicates, so the new
    // group gets a random suffix of eight hex digits.
    EXPECT_TRUE(QRegularExpression(u"^" + kHereGroup + u"-[0-9a-f]{8}$").match(made->name).hasMatch()) << made->name.toStdString();
    EXPECT_EQ(cidrsOf(made), QStringList{QStringLiteral("22 203.0.113.7/32 Quillmar Companion")});
    // The wide group keeps both of its rules: the client passes it over and does not narrow it.
    EXPECT_EQ(fake.group(wide)->permissions.size(), 2);

    // Once made, the narrow group is the one found.
    tests::runWithin(clientOf(fake).create(boxSpec(), QString()));
    // The group found again is the one with the suffix, so the lookup has to go beyond the exact
    // name. Otherwise each launch would add one more group.
    EXPECT_EQ(fake.instances().back().groupIDs.front(), used);
}

TEST(AWSEC2Client, CreateRefusalsComeBeforeAnyRequest)
{
    EC2Fake fake;
    fake.addImage({QStringLiteral("ami-0noble"), kNoble, QStringLiteral("2024-06-01T10:00:00.000Z")});

    // 15,999 bytes of UTF-8 go, 16,000 do not; two-byte letters, so bytes are what counts.
    const QString fits = QString(7999, QChar(0xE9)) + u'a';
    // 7,999 letters of two bytes and one of a single byte make 15,999. The refused text below has
    // 8,000 letters, which is 16,000 bytes, although both strings are 8,000 characters long.
    ASSERT_EQ(fits.toUtf8().size(), 15999);
    tests::runWithin(clientOf(fake).create(boxSpec(), fits));
    EXPECT_EQ(fake.instances().front().userData, fits.toUtf8());
    // The count after the one successful launch. Comparing against it later proves that the
    // refused calls sent nothing.
    const qsizetype sent = fake.requests().size();
    EXPECT_EQ(errorOf<CloudProvisionError>(clientOf(fake).create(boxSpec(), QString(8000, QChar(0xE9)))),
              CloudProvisionError::invalidSpecField(QStringLiteral("cloud-init user data (over EC2’s 16 KB cap)")));

    // Near misses of the required form: two wider ranges, an address without "/32", a trailing
    // space, an IPv6 host and an empty string. The space shows that the source is compared as
    // given, without trimming.
    for (const char* source : {"0.0.0.0/0", "203.0.113.0/24", "203.0.113.7", "203.0.113.7/32 ", "2001:db8::1/128", ""}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(errorOf<CloudProvisionError>(clientOf(fake, QString::fromLatin1(source)).create(boxSpec(), QString())),
                  CloudProvisionError::notASingleAddress());
    }
    EXPECT_EQ(fake.requests().size(), sent);
    // The single group is the one the successful launch made.
    EXPECT_EQ(fake.groups().size(), 1);

    // A box in a group of the caller's choosing needs no SSH source of this client.
    const QString chosen = fake.addGroup({{}, QStringLiteral("their-group"), {}, {}});
    tests::runWithin(clientOf(fake, QStringLiteral("0.0.0.0/0")).create(boxSpec(chosen), QString()));
    EXPECT_EQ(fake.actions().mid(sent), (QStringList{QStringLiteral("DescribeImages"), QStringLiteral("RunInstances")}));
    EXPECT_EQ(fake.instances().back().groupIDs, QStringList{chosen});
    // An empty group id is refused once the image is known.
    EXPECT_EQ(errorOf<CloudProvisionError>(clientOf(fake).create(boxSpec(QString()), QString())),
              CloudProvisionError::invalidSpecField(QStringLiteral("security group id")));
    // The previous launch ended with RunInstances, so a last action of DescribeImages shows that
    // this attempt reached the image search and went no further.
    EXPECT_EQ(fake.actions().last(), QStringLiteral("DescribeImages"));
}

TEST(AWSEC2Client, TheNewestUbuntuImageIsChosen)
{
    using Images = QList<EC2Fake::Image>;
    // Images made here share one name, so the dates alone decide between them.
    const auto image = [](const char* id, std::optional<QString> date) {
        return EC2Fake::Image{QString::fromLatin1(id), kNoble, std::move(date)};
    };
    struct Case {
        const char* what;
        Images images;
        const char* chosen;
    };
    // The first two cases hold the same pair in both orders, so the position in EC2's list is
    // shown not to matter when dates differ. On equal dates the first listed image stays. An
    // undated image loses to a dated one but is still used when it is alone. A null "chosen"
    // stands for a search that finds nothing.
    const Case cases[] = {
        {"later date", {image("ami-may", u"2024-05-01T10:00:00.000Z"_s), image("ami-june", u"2024-06-01T10:00:00.000Z"_s)}, "ami-june"},
        {"earlier second", {image("ami-june", u"2024-06-01T10:00:00.000Z"_s), image("ami-may", u"2024-05-01T10:00:00.000Z"_s)}, "ami-june"},
        {"undated loses", {image("ami-undated", std::nullopt), image("ami-may", u"2024-05-01T10:00:00.000Z"_s)}, "ami-may"},
        {"equal dates", {image("ami-first", u"2024-05-01T10:00:00.000Z"_s), image("ami-second", u"2024-05-01T10:00:00.000Z"_s)}, "ami-first"},
        {"undated only", {image("ami-undated", std::nullopt)}, "ami-undated"},
        // A jammy image does not match a noble search.
        {"other release", {EC2Fake::Image{QStringLiteral("ami-jammy"), QStringLiteral("ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-arm64-server-1"), std::nullopt}}, nullptr},
        {"none", {}, nullptr},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        EC2Fake fake;
        for (const EC2Fake::Image& each : entry.images)
            fake.addImage(each);
        // A group chosen by the caller keeps the group calls out of the way, so the image search
        // is the only thing before the launch.
        const QString group = fake.addGroup({{}, QStringLiteral("chosen"), {}, {}});
        if (entry.chosen) {
            tests::runWithin(clientOf(fake).create(boxSpec(group), QString()));
            EXPECT_EQ(fake.instances().front().imageID, QString::fromLatin1(entry.chosen));
        } else {
            EXPECT_EQ(errorOf<CloudProvisionError>(clientOf(fake).create(boxSpec(group), QString())),
                      malformed(QStringLiteral("No Ubuntu ubuntu-24.04 image was published for t4g.small in us-east-1.")));
        }
    }

    // An image id is used as it is.
    EC2Fake fake;
    const QString group = fake.addGroup({{}, QStringLiteral("chosen"), {}, {}});
    CloudHostSpec spec = boxSpec(group);
    // An "ami-" id needs no search, so the spec goes straight to RunInstances and the fake needs
    // no image at all.
    spec.image = QStringLiteral("ami-0abc");
    tests::runWithin(clientOf(fake).create(spec, QString()));
    EXPECT_EQ(fake.actions(), QStringList{QStringLiteral("RunInstances")});
    EXPECT_EQ(fake.instances().front().imageID, QStringLiteral("ami-0abc"));
}

TEST(AWSEC2Client, TheRefusalMapping)
{
    const QString aws = QStringLiteral("AWS");
    const QByteArray noisy = "bad\x01" + QByteArray(400, 'x');
    // "bad", the control character and 296 x make 300 characters. The control character is
    // dropped, which leaves the 299 expected here, so it still counts toward the length kept.
    const QString cut = u"bad" + QString(296, u'x');
    // XML has no place for most control characters, but a tab is one.
    const QByteArray tabbed = "bad\t" + QByteArray(400, 'x');
    struct Case {
        const char* what;
        http::HttpReply reply;
        CloudProvisionError error;
    };
    // Statuses 401 and 403 mean a rejected credential whatever the body says; at 400 the error
    // code decides. Other refusals show code and message, and a code without a message is followed
    // by the raw body. Size is checked ahead of status: a 500 with too large a body is malformed,
    // not refused. The 200 case has kMaxBodyBytes of text plus seven bytes of tags, just over the
    // cap.
    const Case cases[] = {
        {"403 any code", EC2Fake::error(403, QStringLiteral("Blocked"), QStringLiteral("no")), CloudProvisionError::credentialRejected(aws)},
        {"401 empty", textReply(401, ""), CloudProvisionError::credentialRejected(aws)},
        {"400 InvalidClientTokenId", EC2Fake::error(400, QStringLiteral("InvalidClientTokenId"), QStringLiteral("bad key")),
         CloudProvisionError::credentialRejected(aws)},
        {"400 AuthFailure", EC2Fake::error(400, QStringLiteral("AuthFailure"), QStringLiteral("no")), CloudProvisionError::credentialRejected(aws)},
        {"400 UnauthorizedOperation", EC2Fake::error(400, QStringLiteral("UnauthorizedOperation"), QStringLiteral("no")),
         CloudProvisionError::credentialRejected(aws)},
        {"400 InvalidParameterValue", EC2Fake::error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Value (x) is invalid")),
         CloudProvisionError::apiRefused(aws, 400, QStringLiteral("InvalidParameterValue: Value (x) is invalid"))},
        {"code without message", textReply(400, "<Response><Errors><Error><Code>Odd</Code></Error></Errors></Response>"),
         CloudProvisionError::apiRefused(aws, 400, QStringLiteral("Odd: <Response><Errors><Error><Code>Odd</Code></Error></Errors></Response>"))},
        {"500 plain text", textReply(500, "Internal failure"), CloudProvisionError::apiRefused(aws, 500, QStringLiteral("Internal failure"))},
        {"500 empty", textReply(500, ""), CloudProvisionError::apiRefused(aws, 500, QStringLiteral("No reason given."))},
        {"long body cut and cleaned", textReply(500, noisy), CloudProvisionError::apiRefused(aws, 500, cut)},
        {"long code and message cut", EC2Fake::error(400, QString::fromLatin1(tabbed), QString::fromLatin1(tabbed)),
         CloudProvisionError::apiRefused(aws, 400, cut + u": " + cut)},
        {"200 not XML", textReply(200, "{\"ok\":true}"), malformed(QStringLiteral("The reply wasn’t readable XML."))},
        {"200 empty", textReply(200, ""), malformed(QStringLiteral("The reply wasn’t readable XML."))},
        {"200 over 1 MiB", textReply(200, "<a>" + QByteArray(EC2XMLNode::kMaxBodyBytes, 'x') + "</a>"),
         malformed(QStringLiteral("The reply was larger than 1 MiB."))},
        {"500 over 1 MiB", textReply(500, QByteArray(EC2XMLNode::kMaxBodyBytes + 1, 'x')),
         malformed(QStringLiteral("The reply was larger than 1 MiB."))},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        EC2Fake fake;
        fake.scriptNext(QStringLiteral("DescribeInstances"), entry.reply);
        const auto error = errorOf<CloudProvisionError>(clientOf(fake).describe(QStringLiteral("i-1"), kRegion));
        EXPECT_EQ(error, entry.error);
        // One request per case: a failed call is not repeated, whether it was a rejected key or a
        // server error.
        EXPECT_EQ(fake.requests().size(), 1);
    }

    // A wrong key is refused by EC2's signature check.
    EC2Fake fake;
    // The instance exists, so the refusal below can come from the signature alone and not from an
    // unknown id.
    fake.addInstance(instanceOf(QStringLiteral("running"), std::nullopt, {}, QStringLiteral("i-1")));
    const AWSEC2Client wrong(testCredentials(QStringLiteral("not-the-secret")), {}, fake.url(), kHere);
    const auto error = errorOf<CloudProvisionError>(wrong.describe(QStringLiteral("i-1"), kRegion));
    EXPECT_EQ(error, CloudProvisionError::credentialRejected(aws));
    // The message may reach a user or a log, so it must not quote the secret.
    EXPECT_FALSE(error->message().contains(QStringLiteral("not-the-secret")));
    EXPECT_FALSE(fake.requests().front().signatureValid);
}

TEST(AWSEC2Client, DescribeAndTerminate)
{
    EC2Fake fake;
    const QString addressed = fake.addInstance(instanceOf(QStringLiteral("running"), QStringLiteral("198.51.100.4")));
    // Neither a state nor an address. Describe still succeeds and leaves ipv4 empty, as for a box
    // that has no address yet.
    const QString bare = fake.addInstance(instanceOf(QString()));
    const AWSEC2Client client = clientOf(fake);
    EXPECT_EQ(tests::runWithin(client.describe(addressed, kRegion)),
              (CloudInstance{QStringLiteral("aws"), addressed, QStringLiteral("198.51.100.4"), QStringLiteral("ubuntu")}));
    EXPECT_EQ(tests::runWithin(client.describe(bare, kRegion)),
              (CloudInstance{QStringLiteral("aws"), bare, std::nullopt, QStringLiteral("ubuntu")}));

    tests::runWithin(client.destroy(addressed, kRegion));
    // The fake keeps a terminated instance in its list with a new state, which is why it can still
    // be read here.
    EXPECT_EQ(fake.instances().front().state, QStringLiteral("terminated"));
    // An instance that no longer exists is terminated already; other refusals are not.
    EXPECT_NO_THROW(tests::runWithin(client.destroy(QStringLiteral("i-0gone"), kRegion)));
    // This instance is already terminated, yet a server error must still surface: only the answer
    // that the id is unknown counts as done.
    fake.scriptNext(QStringLiteral("TerminateInstances"), textReply(500, "busy"));
    EXPECT_EQ(errorOf<CloudProvisionError>(client.destroy(addressed, kRegion)),
              CloudProvisionError::apiRefused(QStringLiteral("AWS"), 500, QStringLiteral("busy")));
    expectAllSigned(fake);
}

TEST(AWSEC2Client, EveryRequestIsSignedWhenItIsSent)
{
    EC2Fake fake;
    fake.addImage({QStringLiteral("ami-0noble"), kNoble, QStringLiteral("2024-06-01T10:00:00.000Z")});
    int reads = 0;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // Each read of this clock is a minute after the one before: start, start + 60 s, and so on.
    // The lambda changes reads by reference, so the counter has to outlive the client.
    const AWSEC2Client client = clientOf(fake, kHere, [&reads, start] { return start.addSecs(60 * reads++); });
    tests::runWithin(client.create(boxSpec(), QString()));
    // An assertion rather than an expectation, because the loop below indexes the first five
    // requests.
    ASSERT_EQ(fake.requests().size(), 5);
    // One read for each request. A client that read the clock once at the start of create would
    // sign all five with the same time, and the later ones would grow stale while the earlier
    // calls run.
    EXPECT_EQ(reads, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fake.requests()[i].amzDate, AWSSigV4::amzTimestamp(start.addSecs(60 * i)));
    expectAllSigned(fake);
}

TEST(AWSEC2Client, APerformerStandsInForTheNetwork)
{
    QList<http::HttpClientRequest> seen;
    // Builds a performer that records each request and gives the same reply every time. It refers
    // to seen but keeps its own copy of the reply, so the reply may be a temporary while seen must
    // outlive the client.
    const auto answering = [&seen](PerformedReply reply) {
        return [&seen, reply](http::HttpClientRequest request) -> QCoro::Task<PerformedReply> {
            seen.append(request);
            // The coroutine is an inner lambda that captures nothing and takes the reply as a
            // parameter. Parameters are copied into the coroutine's frame, while captures stay in
            // the closure object, which may be gone by the time the coroutine resumes.
            return [](PerformedReply answer) -> QCoro::Task<PerformedReply> { co_return answer; }(reply);
        };
    };
    // No base URL is given here, so the request carries the real regional address and the
    // performer keeps it off the network.
    const AWSEC2Client client(testCredentials(), answering({200, "<r><ipAddress>192.0.2.9</ipAddress></r>"}));
    EXPECT_EQ(tests::runWithin(client.describe(QStringLiteral("i-9"), QStringLiteral("eu-west-1"))).ipv4,
              QStringLiteral("192.0.2.9"));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.front().url, QUrl(QStringLiteral("https://ec2.eu-west-1.amazonaws.com/")));
    EXPECT_EQ(seen.front().method, QByteArray("POST"));
    EXPECT_EQ(seen.front().transferTimeout, std::chrono::seconds(60));
    // The parameters stand in name order, Action, InstanceId.1, Version, and the form body is
    // compared byte for byte.
    EXPECT_EQ(seen.front().body, QByteArray("Action=DescribeInstances&InstanceId.1=i-9&Version=2016-11-15"));

    // Status 0 is what a PerformedReply holds when nobody set it. It is refused as no HTTP reply
    // even though the body is readable XML.
    EXPECT_EQ(errorOf<CloudProvisionError>(AWSEC2Client(testCredentials(), answering({0, "<r/>"})).describe(u"i-9"_s, kRegion)),
              malformed(QStringLiteral("Not an HTTP reply.")));
    // The size cap holds for a performer's reply too, although no HTTP client was there to limit
    // the read.
    EXPECT_EQ(errorOf<CloudProvisionError>(
                  AWSEC2Client(testCredentials(), answering({200, QByteArray(EC2XMLNode::kMaxBodyBytes + 1, ' ')}))
                      .describe(u"i-9"_s, kRegion)),
              malformed(QStringLiteral("The reply was larger than 1 MiB.")));
    // The transport's own failure passes through unchanged.
    const AWSEC2Client failing(testCredentials(), [](http::HttpClientRequest) -> QCoro::Task<PerformedReply> {
        return []() -> QCoro::Task<PerformedReply> {
            throw http::HttpClientError(http::HttpClientErrorCode::transport, QStringLiteral("Connection refused"));
            // Not reached, but its co_return is what makes the lambda a coroutine. Without it the
            // lambda would be an ordinary function that throws while the task is being made, not
            // when it is awaited.
            co_return PerformedReply{};
        }();
    });
    const auto transport = errorOf<http::HttpClientError>(failing.describe(u"i-9"_s, kRegion));
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->code(), http::HttpClientErrorCode::transport);
}

// ---- Inspection ----

TEST(AWSEC2Client, WhetherAPermissionAdmitsSSH)
{
    // Protocol -1 means all protocols, so its ports are ignored. For tcp, both ends must be
    // readable numbers before a rule can be ruled out: 23 to 30 does not admit SSH, but 30 with an
    // empty end does, as does an unreadable start with 21. In doubt, a tcp rule is reported as
    // open. Rules for udp, or without a protocol, do not count.
    const std::pair<const char*, bool> permissions[] = {
        {"<item><ipProtocol>-1</ipProtocol></item>", true},
        {"<item><ipProtocol>-1</ipProtocol><fromPort>80</fromPort><toPort>80</toPort></item>", true},
        {"<item><ipProtocol>tcp</ipProtocol><fromPort>0</fromPort><toPort>65535</toPort></item>", true},
        {"<item><ipProtocol> tcp </ipProtocol><fromPort>22</fromPort><toPort>22</toPort></item>", true},
        {"<item><ipProtocol>tcp</ipProtocol><fromPort>80</fromPort><toPort>80</toPort></item>", false},
        {"<item><ipProtocol>tcp</ipProtocol><fromPort>23</fromPort><toPort>30</toPort></item>", false},
        {"<item><ipProtocol>tcp</ipProtocol></item>", true},
        {"<item><ipProtocol>tcp</ipProtocol><fromPort>x</fromPort><toPort>21</toPort></item>", true},
        {"<item><ipProtocol>tcp</ipProtocol><fromPort>30</fromPort><toPort></toPort></item>", true},
        {"<item><ipProtocol>tcp</ipProtocol><fromPort>+22</fromPort><toPort>abc</toPort></item>", true},
        {"<item><ipProtocol>udp</ipProtocol><fromPort>22</fromPort><toPort>22</toPort></item>", false},
        {"<item><ipProtocol>udp</ipProtocol></item>", false},
        {"<item/>", false},
    };
    for (const auto& [text, admits] : permissions) {
        const std::shared_ptr<const EC2XMLNode> node = EC2XMLNode::parse(QByteArray(text));
        // Stops before the dereference if the text did not parse.
        ASSERT_TRUE(node) << text;
        EXPECT_EQ(AWSEC2Client::coversSSH(*node), admits) << text;
    }
}

TEST(AWSEC2Client, InspectionReadsThePort22RulesOfTheBoxGroups)
{
    EC2Fake fake;
    // The blanks around the range and the note must be gone in the reported rule. The peer group
    // added next cannot be written as an address range, so it shows up as opaqueSSHSources instead
    // of as a rule.
    EC2Fake::Permission viaGroup = sshFrom(QStringLiteral(" 192.0.2.0/24 "), QStringLiteral(" office "));
    viaGroup.groups.append(QStringLiteral("sg-0peer"));
    EC2Fake::Permission everything;
    // A rule for all traffic, which carries no ports. It covers port 22 all the same, so its range
    // must appear among the SSH rules.
    everything.protocol = QStringLiteral("-1");
    everything.fromPort.reset();
    everything.toPort.reset();
    everything.ranges.append({QStringLiteral("10.0.0.0/8"), {}});
    const QString open = fake.addGroup({{}, QStringLiteral("open"), {}, {sshFrom(QStringLiteral("0.0.0.0/0")), viaGroup}});
    // The 443 rule is open to everyone but must be left out; the rule for everything next to it
    // must be kept.
    const QString web = fake.addGroup({{}, QStringLiteral("web"), {}, {portFrom(443, QStringLiteral("0.0.0.0/0")), everything}});
    const QString running = fake.addInstance(instanceOf(QStringLiteral("running"), QStringLiteral("198.51.100.4"), {open, web}));
    const AWSEC2Client client = clientOf(fake);

    const HostIngressFacts facts = tests::runWithin(client.sshIngress(running, QString(), kRegion));
    // Groups come in the order the instance lists them, and rules follow group by group. The flag
    // at the end is true because of the peer group in the first one.
    EXPECT_EQ(facts, (HostIngressFacts{HostIngressFacts::RunState::running(),
                                       HostIngressFacts::Identification::byInstanceID(running),
                                       {open, web},
                                       {SSHIngressRule{open, QStringLiteral("0.0.0.0/0"), QString()},
                                        SSHIngressRule{open, QStringLiteral("192.0.2.0/24"), QStringLiteral("office")},
                                        SSHIngressRule{web, QStringLiteral("10.0.0.0/8"), QString()}},
                                       true}));
    // Both groups are asked for in a single call, as GroupId.1 and GroupId.2.
    EXPECT_EQ(fake.requests().last().param(u"GroupId.2"), web);
    // By address: the same facts, identified by the address.
    const HostIngressFacts byAddress =
        tests::runWithin(client.sshIngress(std::nullopt, QStringLiteral("198.51.100.4"), kRegion));
    EXPECT_EQ(byAddress.identification, HostIngressFacts::Identification::byAddress(QStringLiteral("198.51.100.4")));
    EXPECT_EQ(byAddress.sshRules, facts.sshRules);
    // The inspection by id took two requests, one for the instance and one for its groups, so
    // index 2 is the instance lookup of the inspection by address.
    EXPECT_EQ(fake.requests()[2].param(u"Filter.1.Name"), QStringLiteral("ip-address"));

    // Boxes that are not running, or not there, are not looked into further.
    const QString stopped = fake.addInstance(instanceOf(QStringLiteral("stopped"), std::nullopt, {open}));
    const QString stateless = fake.addInstance(instanceOf(QString(), std::nullopt, {web}));
    const QString groupless = fake.addInstance(instanceOf(QStringLiteral("running")));
    struct Case {
        std::optional<QString> id;
        QString address;
        HostIngressFacts::RunState state;
        QStringList groups;
    };
    // A stopped box still reports its groups, though their rules are not read, and a missing state
    // is reported as "unknown". A running box without groups has nothing further to ask for. An
    // unknown id and an address without an instance are facts of the kind notFound, not errors.
    const Case cases[] = {
        {stopped, {}, HostIngressFacts::RunState::notRunning(QStringLiteral("stopped")), {open}},
        {stateless, {}, HostIngressFacts::RunState::notRunning(QStringLiteral("unknown")), {web}},
        {groupless, {}, HostIngressFacts::RunState::running(), {}},
        {QStringLiteral("i-0gone"), {}, HostIngressFacts::RunState::notFound(QStringLiteral("AWS no longer has an instance with the id i-0gone")), {}},
        {std::nullopt, QStringLiteral("192.0.2.200"),
         HostIngressFacts::RunState::notFound(QStringLiteral("no instance in us-east-1 has the address 192.0.2.200")), {}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.id.value_or(entry.address).toStdString());
        const qsizetype before = fake.requests().size();
        const HostIngressFacts found = tests::runWithin(client.sshIngress(entry.id, entry.address, kRegion));
        EXPECT_EQ(found.state, entry.state);
        EXPECT_EQ(found.groupIDs, entry.groups);
        EXPECT_TRUE(found.sshRules.isEmpty());
        EXPECT_FALSE(found.opaqueSSHSources);
        // One request each: the DescribeSecurityGroups call is skipped in all of these cases.
        EXPECT_EQ(fake.actions().mid(before), QStringList{QStringLiteral("DescribeInstances")});
    }

    // A successful answer with an empty set is also notFound, but worded differently from the
    // refusal of an unknown id.
    fake.scriptNext(QStringLiteral("DescribeInstances"), textReply(200, "<DescribeInstancesResponse><reservationSet/></DescribeInstancesResponse>"));
    EXPECT_EQ(tests::runWithin(client.sshIngress(running, QString(), kRegion)).state,
              HostIngressFacts::RunState::notFound(u"AWS returned no instance for " + running + u" in us-east-1"));
    // A failed group lookup has to be an error. Returning facts without rules would read as a box
    // that admits nobody.
    fake.scriptNext(QStringLiteral("DescribeSecurityGroups"), textReply(500, "busy"));
    EXPECT_TRUE(errorOf<CloudProvisionError>(client.sshIngress(running, QString(), kRegion)));
    expectAllSigned(fake);
}

// ---- Repair ----

TEST(AWSEC2Client, RepairAddsThisComputerFirstThenRevokesOnlyItsGroupsStaleRules)
{
    EC2Fake fake;
    // The group starts with the rule the plan calls stale. The rule called gone is not in it, and
    // the foreign one belongs to another group.
    const QString group = fake.addGroup({{}, QStringLiteral("box"), {}, {sshFrom(QStringLiteral("203.0.113.7/32"), QStringLiteral("L"))}});
    const QString other = fake.addGroup({{}, QStringLiteral("other"), {}, {sshFrom(QStringLiteral("192.0.2.4/32"))}});
    const SSHIngressRule stale{group, QStringLiteral("203.0.113.7/32"), QStringLiteral("L")};
    const SSHIngressRule gone{group, QStringLiteral("203.0.113.8/32"), QStringLiteral("L")};
    const SSHIngressRule foreign{other, QStringLiteral("192.0.2.4/32"), QString()};
    const AWSEC2Client client = clientOf(fake);

    const QList<SSHIngressRule> revoked = tests::runWithin(client.repairSSHIngress(
        IngressRepairPlan{group, QStringLiteral("198.51.100.9/32"), {stale, foreign, gone}, QStringLiteral("L")}, kRegion));
    // The rule that was already gone is listed as revoked, since the result is the same. The
    // foreign rule is skipped because the plan is for one group.
    EXPECT_EQ(revoked, (QList<SSHIngressRule>{stale, gone}));
    // The new rule is added before any old one goes, so the box is not left without a way in if
    // the repair stops midway. There are two revokes, one for each rule of this group.
    EXPECT_EQ(fake.actions(), (QStringList{QStringLiteral("AuthorizeSecurityGroupIngress"),
                                           QStringLiteral("RevokeSecurityGroupIngress"),
                                           QStringLiteral("RevokeSecurityGroupIngress")}));
    EXPECT_EQ(cidrsOf(fake.group(group)), QStringList{QStringLiteral("22 198.51.100.9/32 L")});
    EXPECT_EQ(cidrsOf(fake.group(other)), QStringList{QStringLiteral("22 192.0.2.4/32 ")});

    // Refused before any call: a range wider than one host, one without "/32", a plan that
    // revokes what it adds.
    const IngressRepairPlan unsound[] = {
        {group, QStringLiteral("198.51.100.0/24"), {}, {}},
        {group, QStringLiteral("198.51.100.9"), {}, {}},
        {group, QStringLiteral("198.51.100.9/32"), {SSHIngressRule{group, QStringLiteral("198.51.100.9/32"), {}}}, {}},
        {QString(), QStringLiteral("198.51.100.9/32"), {}, {}},
    };
    // When nothing is thrown, value_or supplies an error with a different code, so a missing
    // refusal fails the comparison instead of dereferencing an empty optional.
    for (const IngressRepairPlan& plan : unsound)
        EXPECT_EQ(errorOf<CloudProvisionError>(client.repairSSHIngress(plan, kRegion)).value_or(malformed({})).code(),
                  CloudProvisionErrorCode::invalidSpecField);
    EXPECT_EQ(fake.requests().size(), 3);

    // Repeating the repair finds its rule there; a refused rule revokes nothing.
    const qsizetype before = fake.requests().size();
    // The rule is there from the first repair, so EC2 refuses it as a duplicate. That counts as
    // added, and with nothing stale in the plan the result is empty.
    EXPECT_TRUE(tests::runWithin(client.repairSSHIngress(
                                     IngressRepairPlan{group, QStringLiteral("198.51.100.9/32"), {}, QStringLiteral("L")}, kRegion))
                    .isEmpty());
    // Another refusal at the same step is not forgiven. The repair ends before its first revoke,
    // so the rule the plan wanted to drop stays and access by it goes on.
    fake.scriptNext(QStringLiteral("AuthorizeSecurityGroupIngress"),
                    EC2Fake::error(400, QStringLiteral("RulesPerSecurityGroupLimitExceeded"), QStringLiteral("too many")));
    const SSHIngressRule current{group, QStringLiteral("198.51.100.9/32"), QStringLiteral("L")};
    EXPECT_EQ(errorOf<CloudProvisionError>(client.repairSSHIngress(
                  IngressRepairPlan{group, QStringLiteral("198.51.100.10/32"), {current}, QStringLiteral("L")}, kRegion)),
              CloudProvisionError::apiRefused(QStringLiteral("AWS"), 400,
                                              QStringLiteral("RulesPerSecurityGroupLimitExceeded: too many")));
    EXPECT_EQ(fake.actions().mid(before), QStringList(2, QStringLiteral("AuthorizeSecurityGroupIngress")));
    EXPECT_EQ(cidrsOf(fake.group(group)), QStringList{QStringLiteral("22 198.51.100.9/32 L")});
    expectAllSigned(fake);
}

// ---- Doors ----

TEST(AWSEC2Client, DoorGroupNames)
{
    // ASCII letters become lower case and each other unsuitable character becomes one dash,
    // without merging: the space and # of "My Box #1" give two. The slug is cut at 48 characters,
    // and an empty label becomes "box".
    const std::pair<QString, QString> labels[] = {
        {QStringLiteral("My Box #1"), QStringLiteral("my-box--1")},
        {QString(60, u'a'), QString(48, u'a')},
        {QStringLiteral("!!!"), QStringLiteral("---")},
        {QString(), QStringLiteral("box")},
        // EC2 takes ASCII only in a group name.
        {QStringLiteral("Café Ω"), QStringLiteral("caf---")},
    };
    for (const auto& [label, slug] : labels)
        EXPECT_EQ(AWSEC2Client::doorGroupNameStem(label), u"quillmar-box-" + slug + u'-') << label.toStdString();
}

TEST(AWSEC2Client, ADoorAdmitsOneAddressUntilItIsSealed)
{
    EC2Fake fake;
    const AWSEC2Client client = clientOf(fake);
    const CloudBoxDoor door = tests::runWithin(
        client.openDoor(QStringLiteral("My Box #1 — “test”"), QStringLiteral("203.0.113.5/32"), QStringLiteral("Quillmar Companion (mac)"), kRegion));
    EXPECT_EQ(door.providerID, QStringLiteral("aws"));
    EXPECT_EQ(door.region, kRegion);
    // After the 1 come four dashes for space, long dash, space and opening quote. After "test"
    // come one for the closing quote and one that ends the stem, followed by eight random hex
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^quillmar-box-my-box--1----test--[0-9a-f]{8}$")).match(door.groupName).hasMatch())
        << door.groupName.toStdString();
    const std::optional<EC2Fake::Group> made = fake.group(door.groupID);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, door.groupName);
    // The description keeps case, spaces and # and replaces just what is not ASCII: the long dash
    // and both curly quotes each become a plain dash.
    EXPECT_EQ(made->description, QStringLiteral("Quillmar door for My Box #1 - -test- - opened to provision, then sealed"));
    EXPECT_EQ(cidrsOf(made), QStringList{QStringLiteral("22 203.0.113.5/32 Quillmar Companion (mac)")});
    const EC2Fake::Request creation = fake.requests().front();
    EXPECT_EQ(creation.param(u"TagSpecification.1.ResourceType"), QStringLiteral("security-group"));
    EXPECT_EQ(creation.param(u"TagSpecification.1.Tag.1.Value"), QStringLiteral("quillmar-box-door"));
    EXPECT_EQ(creation.param(u"TagSpecification.1.Tag.2.Value"), QStringLiteral("quillmar"));
    // Every door gets a name of its own.
    EXPECT_NE(tests::runWithin(client.openDoor(QStringLiteral("My Box #1 — “test”"), QStringLiteral("203.0.113.5/32"), {}, kRegion)).groupName,
              door.groupName);

    // Sealing revokes the port 22 rules and counts what it leaves.
    EC2Fake::Permission v6 = portFrom(443, QStringLiteral("198.51.100.0/24"));
    // The 443 permission now has two ranges, one IPv4 and one IPv6, which matters for the count of
    // what sealing leaves.
    v6.ipv6Ranges.append(QStringLiteral("2001:db8::/32"));
    fake.addGroup({QStringLiteral("sg-0mixed"), door.groupName + u"x", {}, {sshFrom(QStringLiteral("192.0.2.1/32")), sshFrom(QStringLiteral("192.0.2.2/32")), v6}});
    tests::runWithin(client.reopenDoor(door, QStringLiteral("198.51.100.20/32"), QStringLiteral("again")));
    // Reopening for an address the door already admits succeeds. The seal below therefore lists
    // that address once.
    tests::runWithin(client.reopenDoor(door, QStringLiteral("198.51.100.20/32"), QStringLiteral("again")));
    const CloudDoorSeal seal = tests::runWithin(client.sealDoor(door));
    EXPECT_EQ(seal, (CloudDoorSeal{{SSHIngressRule{door.groupID, QStringLiteral("203.0.113.5/32"), QStringLiteral("Quillmar Companion (mac)")},
                                    SSHIngressRule{door.groupID, QStringLiteral("198.51.100.20/32"), QStringLiteral("again")}},
                                   0}));
    EXPECT_TRUE(fake.group(door.groupID)->permissions.isEmpty());
    // A copy that points at another group. The client judges ownership by the provider and the
    // group name in this record, so the copy is still accepted.
    CloudBoxDoor mixed = door;
    mixed.groupID = QStringLiteral("sg-0mixed");
    const CloudDoorSeal mixedSeal = tests::runWithin(client.sealDoor(mixed));
    EXPECT_EQ(mixedSeal.revoked.size(), 2);
    // Counts ranges, not permissions: the single 443 permission has one IPv4 and one IPv6 range.
    EXPECT_EQ(mixedSeal.leftBehind, 2);
    // One line although two ranges remain, because cidrsOf does not show IPv6.
    EXPECT_EQ(cidrsOf(fake.group(mixed.groupID)), QStringList{QStringLiteral("443 198.51.100.0/24 ")});
    // A rule gone meanwhile counts as revoked; a group gone gives an empty seal.
    fake.addGroup({QStringLiteral("sg-0racing"), door.groupName + u"y", {}, {sshFrom(QStringLiteral("192.0.2.3/32"))}});
    fake.scriptNext(QStringLiteral("RevokeSecurityGroupIngress"),
                    EC2Fake::error(400, QStringLiteral("InvalidPermission.NotFound"), QStringLiteral("gone")));
    mixed.groupID = QStringLiteral("sg-0racing");
    EXPECT_EQ(tests::runWithin(client.sealDoor(mixed)).revoked.size(), 1);
    mixed.groupID = QStringLiteral("sg-0never");
    EXPECT_EQ(tests::runWithin(client.sealDoor(mixed)), CloudDoorSeal{});
    expectAllSigned(fake);
}

// A seal counts only on what EC2 showed: a describe that lists no group, or another one, or
// cannot be read, and a revoke not confirmed, all fail and leave the rule where it was.
TEST(AWSEC2Client, ASealThatEC2DoesNotConfirmFailsAndLeavesTheDoorOpen)
{
    // About 900,000 bytes of opening tags, which is under the 1 MiB cap, so the unclosed reply
    // gets as far as the parser and its nesting is what must be survived. The closed variant adds
    // 1,050,000 bytes of end tags and goes over the cap.
    const QByteArray deep = "<DescribeSecurityGroupsResponse>" + QByteArray("<item>").repeated(150000);
    const struct Case {
        const char* what;
        const char* action;
        http::HttpReply reply;
    } cases[] = {
        {"an empty describe", "DescribeSecurityGroups", textReply(200, "<DescribeSecurityGroupsResponse/>")},
        {"a describe of another group", "DescribeSecurityGroups",
         textReply(200, "<DescribeSecurityGroupsResponse><securityGroupInfo><item><groupId>sg-0other</groupId>"
                        "</item></securityGroupInfo></DescribeSecurityGroupsResponse>")},
        {"a describe 150000 levels deep, unclosed", "DescribeSecurityGroups", textReply(200, deep)},
        {"a describe 150000 levels deep, closed", "DescribeSecurityGroups",
         textReply(200, deep + QByteArray("</item>").repeated(150000) + "</DescribeSecurityGroupsResponse>")},
        {"a revoke that says false", "RevokeSecurityGroupIngress",
         textReply(200, "<RevokeSecurityGroupIngressResponse><return>false</return></RevokeSecurityGroupIngressResponse>")},
        {"an empty revoke", "RevokeSecurityGroupIngress", textReply(200, "<RevokeSecurityGroupIngressResponse/>")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        EC2Fake fake;
        const AWSEC2Client client = clientOf(fake);
        const QString id = fake.addGroup({{}, QStringLiteral("quillmar-box-box-0a1b2c3d"), {}, {sshFrom(kHere)}});
        // The provider and the name prefix have to be right here. Otherwise sealDoor would refuse
        // the door with a CloudDoorError before sending the request that the scripted reply is
        // waiting for.
        const CloudBoxDoor door{QStringLiteral("aws"), id, QStringLiteral("quillmar-box-box-0a1b2c3d"), kRegion};
        fake.scriptNext(QString::fromLatin1(entry.action), entry.reply);
        const std::optional<CloudProvisionError> error = errorOf<CloudProvisionError>(client.sealDoor(door));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), CloudProvisionErrorCode::malformedResponse);
        // A scripted reply stands in for the fake's own handling, so the rule is still there, and
        // an error is the truthful answer.
        EXPECT_EQ(cidrsOf(fake.group(id)).size(), 1);
    }
}

TEST(AWSEC2Client, DoorRefusalsAndDeletion)
{
    EC2Fake fake;
    const AWSEC2Client client = clientOf(fake);
    for (const char* range : {"203.0.113.0/24", "203.0.113.5", "0.0.0.0/0", "203.0.113.5/32/1"}) {
        SCOPED_TRACE(range);
        EXPECT_EQ(errorOf<CloudProvisionError>(client.openDoor(QStringLiteral("box"), QString::fromLatin1(range), {}, kRegion)),
                  CloudProvisionError::notASingleAddress());
    }
    const QString ours = fake.addGroup({{}, QStringLiteral("quillmar-box-box-0a1b2c3d"), {}, {sshFrom(kHere)}});
    const CloudBoxDoor door{QStringLiteral("aws"), ours, QStringLiteral("quillmar-box-box-0a1b2c3d"), kRegion};
    EXPECT_EQ(errorOf<CloudProvisionError>(client.reopenDoor(door, QStringLiteral("203.0.113.0/24"), {})),
              CloudProvisionError::notASingleAddress());

    // Both records carry the id of a real door group. One names another provider and the other a
    // group without the door prefix, and either is enough to refuse.
    const CloudBoxDoor foreign[] = {
        {QStringLiteral("hetzner"), ours, door.groupName, kRegion},
        {QStringLiteral("aws"), ours, QStringLiteral("default"), kRegion},
    };
    for (const CloudBoxDoor& other : foreign) {
        SCOPED_TRACE(other.groupName.toStdString());
        // The fallback stillInUse has a different code, so a call that throws nothing fails the
        // check.
        EXPECT_EQ(errorOf<CloudDoorError>(client.reopenDoor(other, kHere, {})).value_or(CloudDoorError::stillInUse({})).code(),
                  CloudDoorErrorCode::notOursToChange);
        EXPECT_EQ(errorOf<CloudDoorError>(client.sealDoor(other)).value_or(CloudDoorError::stillInUse({})).code(),
                  CloudDoorErrorCode::notOursToChange);
        EXPECT_EQ(errorOf<CloudDoorError>(client.discardDoor(other)).value_or(CloudDoorError::stillInUse({})).code(),
                  CloudDoorErrorCode::notOursToChange);
    }
    // Covers everything above: bad ranges and foreign doors are refused from the arguments alone.
    // Seeding the fake with addGroup is not a request.
    EXPECT_TRUE(fake.requests().isEmpty());

    // Still attached to a box that has not gone yet; deleted once it has; gone already.
    const QString box = fake.addInstance(instanceOf(QStringLiteral("shutting-down"), std::nullopt, {ours}));
    // A box that is shutting down still holds its group, so the deletion is refused and the error
    // names the group. The caller can try again later.
    EXPECT_EQ(errorOf<CloudDoorError>(client.discardDoor(door)), CloudDoorError::stillInUse(ours));
    EXPECT_TRUE(fake.group(ours));
    // Moves the box to terminated, which releases the group and lets the next call delete it.
    tests::runWithin(client.destroy(box, kRegion));
    tests::runWithin(client.discardDoor(door));
    EXPECT_FALSE(fake.group(ours));
    // Discarding a door twice is no error, so an interrupted cleanup can simply be run again.
    EXPECT_NO_THROW(tests::runWithin(client.discardDoor(door)));
    fake.scriptNext(QStringLiteral("DeleteSecurityGroup"), textReply(500, "busy"));
    EXPECT_TRUE(errorOf<CloudProvisionError>(client.discardDoor(door)));

    // A rule refused after the group was made: the error, and the empty group stays.
    fake.scriptNext(QStringLiteral("AuthorizeSecurityGroupIngress"), textReply(500, "busy"));
    // The group is created first and its rule added second, so a failure in between leaves a group
    // behind.
    EXPECT_TRUE(errorOf<CloudProvisionError>(client.openDoor(QStringLiteral("late"), kHere, {}, kRegion)));
    const QList<EC2Fake::Group> groups = fake.groups();
    // The earlier door group was deleted above, so the one group left is the one this failed call
    // made.
    ASSERT_EQ(groups.size(), 1);
    EXPECT_TRUE(groups.front().name.startsWith(u"quillmar-box-late-"));
    // Without a rule the leftover group admits nobody.
    EXPECT_TRUE(groups.front().permissions.isEmpty());
    expectAllSigned(fake);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
