/*
 * Runs EC2 instances and the security groups that let SSH reach them, by posting signed form
 * requests and reading the XML replies. The asynchronous public methods hand a copy of the stored
 * connection and their arguments to coroutines in the unnamed namespace. Those list an action's
 * parameters and pass them to sendAction, which signs, sends and turns refused or unreadable
 * replies into CloudProvisionError. Several callers then look for an EC2 code meaning that the
 * wanted state already holds, and treat it as success. A door is created, may gain rules, has its
 * rules revoked and is then deleted; CloudBoxDoor carries the group id and region from step to
 * step.
 */
#include "adapters/Cloud/AWSEC2Client.h"

#include "adapters/Cloud/CloudDoorError.h"
#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Cloud/EC2XMLNode.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/Reachability/IPv4CIDR.h"

#include <QUuid>

#include <chrono>

namespace quillmar::cloud {

namespace {

using EC2Connection = AWSEC2Client::Connection;
using EC2Performer = AWSEC2Client::Performer;
using Pairs = AWSSigV4::Pairs;
using reachability::HostIngressFacts;
using reachability::SSHIngressRule;

const QString kAWS = QStringLiteral("AWS");
// Goes into the CloudInstance and CloudBoxDoor values built here, while kAWS is the name used in
// error messages.
const QString kAWSProviderID = QStringLiteral("aws");
const QString kUbuntuUser = QStringLiteral("ubuntu");
// The description put on the rule of a shared SSH group; rules added through the public methods
// carry the caller's note instead.
const QString kRuleNote = QStringLiteral("Quillmar Companion");
constexpr qsizetype kQuotedBytes = 300;
// EC2's longest group description.
constexpr qsizetype kDescriptionCharacters = 255;

// At most the first 300 bytes (a character cut at the end shows as a replacement), control
// characters removed, as a sentence may quote them.
QString quotedEC2Text(const QByteArray& bytes)
{
    // The cut is made on bytes before decoding, so a huge reply is never decoded whole. Trimming
    // comes last because removing control characters can leave blanks at the ends.
    return reachability::withoutControls(QString::fromUtf8(bytes.left(kQuotedBytes))).trimmed();
}

// Turns a non-2xx reply into the error to throw. Rejected credentials get their own kind; anything
// else becomes apiRefused with a detail such as "InvalidGroup.NotFound: <message>". The EC2 code
// has to stay in that text, because refusedWith finds it there.
CloudProvisionError ec2Refusal(int status, const QByteArray& body)
{
    const std::shared_ptr<const EC2XMLNode> tree = EC2XMLNode::parse(body);
    // A body that isn't XML, such as a proxy's HTML page, gives no tree and so an empty code. The
    // status alone then decides whether the credentials are blamed.
    const QString code = tree ? tree->firstText(u"Code").value_or(QString()) : QString();
    // The codes are tested beside the status because EC2 can report a credential problem under
    // another status, such as 400. A 401 or 403 counts whatever its code says, so it can't be
    // tolerated later as apiRefused.
    if (status == 401 || status == 403 || code == u"AuthFailure" || code == u"UnauthorizedOperation"
        || code == u"SignatureDoesNotMatch" || code.startsWith(u"InvalidClientTokenId"))
        return CloudProvisionError::credentialRejected(kAWS);
    const std::optional<QString> message = tree ? tree->firstText(u"Message") : std::nullopt;
    // Without a Message element the start of the raw body is quoted, so that the user still sees
    // something of what came back.
    const QString quotedMessage = message ? quotedEC2Text(message->toUtf8()) : quotedEC2Text(body);
    const QString quotedCode = quotedEC2Text(code.toUtf8());
    QString detail = quotedCode.isEmpty() ? quotedMessage : quotedCode + u": " + quotedMessage;
    // Reached only when both code and message are empty: a code alone already gives "Code: ",
    // which isn't blank.
    if (detail.trimmed().isEmpty())
        detail = QStringLiteral("No reason given.");
    return CloudProvisionError::apiRefused(kAWS, status, detail);
}

// The test of every tolerated EC2 code: a ec2Refusal whose detail names it.
bool refusedWith(const CloudProvisionError& error, QStringView code)
{
    // The kind is compared first, so a credential rejection never passes for a tolerated code. The
    // code is then searched for anywhere in the text, message included, so callers should pass a
    // full, distinctive code.
    return error.code() == CloudProvisionErrorCode::apiRefused && error.text().contains(code);
}

// Shared by the streaming read and the size check in sendAction, so both report the same error.
// The sentence spells the limit out and has to change together with EC2XMLNode::kMaxBodyBytes.
CloudProvisionError tooLarge()
{
    return CloudProvisionError::malformedResponse(kAWS, QStringLiteral("The reply was larger than 1 MiB."));
}

// An override replaces the whole URL, whatever the region. The region still goes into the
// signature in sendAction.
QUrl endpointOf(const EC2Connection& connection, const QString& region)
{
    if (connection.endpointOverride)
        return *connection.endpointOverride;
    return QUrl(u"https://ec2." + region + u".amazonaws.com/");
}

// The transport used when the connection has no performer. It returns the status unjudged, leaving
// sendAction to apply the same rules to both transports.
QCoro::Task<PerformedReply> performOverHTTP(http::HttpClientRequest request)
{
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
    PerformedReply reply;
    reply.status = response.status();
    try {
        // The limit is given to the read itself, so an oversized body is given up on without being
        // held in full. Only that error is translated; other HTTP errors pass through unchanged.
        reply.body = co_await response.readAll(EC2XMLNode::kMaxBodyBytes);
    } catch (const http::HttpClientError& error) {
        if (error.code() != http::HttpClientErrorCode::tooLarge)
            throw;
        throw tooLarge();
    }
    co_return reply;
}

// The performer is taken by reference, so it must outlive this coroutine. It does because
// sendAction keeps the connection in its own frame while it awaits the reply.
QCoro::Task<PerformedReply> performEC2(const EC2Performer& performer, http::HttpClientRequest request)
{
    // Not a conditional expression: GCC mishandles co_await in its branches.
    if (performer)
        co_return co_await performer(std::move(request));
    co_return co_await performOverHTTP(std::move(request));
}

// The root of the reply to one action; every other status is refused.
QCoro::Task<std::shared_ptr<const EC2XMLNode>> sendAction(EC2Connection connection, Pairs pairs, QString region)
{
    // The parameters of this coroutine are taken by value: its frame owns them while it is
    // suspended, even when the caller's variables are gone.
    http::HttpClientRequest request;
    request.method = "POST";
    request.url = endpointOf(connection, region);
    request.transferTimeout = std::chrono::seconds(60);
    request.headers.append(http::HttpHeader{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
    // Added here for all actions, so the lists built by the callers leave the version out. It must
    // be in the pairs before the body is formed from them.
    pairs.append({QStringLiteral("Version"), AWSEC2Client::kAPIVersion.toString()});
    request.body = AWSSigV4::formBody(pairs);
    // Signed now, not when the action was put together: EC2 refuses a signature more than a
    // few minutes old.
    const QDateTime time = connection.now ? connection.now() : QDateTime::currentDateTimeUtc();
    // The signature covers the request as it stands, body included, so URL, headers and body must
    // be complete by now and must not change afterwards. The region signed must be the one the
    // endpoint serves, or EC2 refuses the request.
    AWSSigV4::sign(request, connection.credentials, region, QStringLiteral("ec2"), time);

    const PerformedReply reply = co_await performEC2(connection.performer, std::move(request));
    // A performer may hand back any number, for example 0 when nothing answered. Such a value is
    // reported as a malformed reply rather than as a refusal by AWS.
    if (reply.status < 100 || reply.status > 599)
        throw CloudProvisionError::malformedResponse(kAWS, QStringLiteral("Not an HTTP reply."));
    // performOverHTTP has already limited its own read, but a supplied performer need not have.
    // The check stands before the status test so that ec2Refusal doesn't parse an oversized error
    // body.
    if (reply.body.size() > EC2XMLNode::kMaxBodyBytes)
        throw tooLarge();
    if (reply.status < 200 || reply.status > 299)
        throw ec2Refusal(reply.status, reply.body);
    std::shared_ptr<const EC2XMLNode> root = EC2XMLNode::parse(reply.body);
    if (!root)
        throw CloudProvisionError::malformedResponse(kAWS, QStringLiteral("The reply wasn’t readable XML."));
    co_return root;
}

// Sends the action; a ec2Refusal naming `tolerated` counts as success. Whether it was one.
QCoro::Task<bool> sendTolerating(EC2Connection connection, Pairs pairs, QString region, QString tolerated)
{
    // Only a refusal can be tolerated. Network errors, rejected credentials and malformed replies
    // always reach the caller, since none of them tells whether the wanted state holds.
    try {
        co_await sendAction(std::move(connection), std::move(pairs), std::move(region));
    } catch (const CloudProvisionError& error) {
        if (!refusedWith(error, tolerated))
            throw;
        co_return false;
    }
    co_return true;
}

// A missing child and a blank one both give an empty string, so callers need a single isEmpty test
// for either.
QString trimmedChildText(const EC2XMLNode& node, QStringView name)
{
    const EC2XMLNode* found = node.child(name);
    return found ? found->text.trimmed() : QString();
}

// Accepts a null node and treats a missing list as an empty one, so callers can loop without
// checks. The pointers lead into the parsed tree; the caller must hold its shared_ptr for as long
// as it uses them.
QList<const EC2XMLNode*> itemsOf(const EC2XMLNode* node, QStringView name)
{
    const EC2XMLNode* list = node ? node->child(name) : nullptr;
    return list ? list->items() : QList<const EC2XMLNode*>();
}

// The ranges, other groups and prefix lists a permission admits besides its IPv4 ranges.
qsizetype opaqueSources(const EC2XMLNode& permission)
{
    // These sources have no IPv4 range, so they can't become an SSHIngressRule and can't be
    // revoked by revokeEach. Callers count them to say that something beyond the listed rules gets
    // in.
    return itemsOf(&permission, u"ipv6Ranges").size() + itemsOf(&permission, u"groups").size()
        + itemsOf(&permission, u"prefixListIds").size();
}

// The groups of a DescribeSecurityGroups reply that have an id.
QList<std::pair<QString, const EC2XMLNode*>> groupsOf(const EC2XMLNode& root)
{
    QList<std::pair<QString, const EC2XMLNode*>> groups;
    // Entries without an id are dropped because the id is what later requests and the resulting
    // rules refer to. The paired pointers stay valid only while the caller holds the reply's root.
    for (const EC2XMLNode* group : itemsOf(&root, u"securityGroupInfo")) {
        const QString id = trimmedChildText(*group, u"groupId");
        if (!id.isEmpty())
            groups.append({id, group});
    }
    return groups;
}

// Each IPv4 range of the permission as a rule of `groupID`.
QList<SSHIngressRule> rangesOf(const QString& groupID, const EC2XMLNode& permission)
{
    QList<SSHIngressRule> rules;
    for (const EC2XMLNode* range : itemsOf(&permission, u"ipRanges")) {
        // An entry without a cidrIp is skipped, since no revoke request could name it. A missing
        // description simply becomes an empty one.
        const QString cidr = trimmedChildText(*range, u"cidrIp");
        if (!cidr.isEmpty())
            rules.append(SSHIngressRule{groupID, cidr, trimmedChildText(*range, u"description")});
    }
    return rules;
}

// Authorizing and revoking both build their permission here, so the two requests describe it
// alike: tcp, from port 22 to port 22, with one IPv4 range.
Pairs port22Pairs(const QString& action, const QString& groupID, const QString& range)
{
    return Pairs{
        {QStringLiteral("Action"), action},
        {QStringLiteral("GroupId"), groupID},
        {QStringLiteral("IpPermissions.1.IpProtocol"), QStringLiteral("tcp")},
        {QStringLiteral("IpPermissions.1.FromPort"), QStringLiteral("22")},
        {QStringLiteral("IpPermissions.1.ToPort"), QStringLiteral("22")},
        {QStringLiteral("IpPermissions.1.IpRanges.1.CidrIp"), range},
    };
}

// Adding a rule that is already there counts as success, so a caller can repeat the call after a
// failure whose outcome it doesn't know. The flag from sendTolerating, which would tell the two
// cases apart, is dropped.
QCoro::Task<> authorizeSSH(EC2Connection connection, QString groupID, QString range, QString note, QString region)
{
    Pairs pairs = port22Pairs(QStringLiteral("AuthorizeSecurityGroupIngress"), groupID, range);
    pairs.append({QStringLiteral("IpPermissions.1.IpRanges.1.Description"), note});
    co_await sendTolerating(std::move(connection), std::move(pairs), std::move(region),
                            QStringLiteral("InvalidPermission.Duplicate"));
}

// The rules revoked, in order; a rule already gone counts as revoked. A rule counts only
// when EC2 answered that the revoke took effect ("return" true). The first other failure is
// thrown, and what was revoked before it stays revoked.
QCoro::Task<QList<SSHIngressRule>> revokeEach(EC2Connection connection, QString groupID, QList<SSHIngressRule> rules,
                                              QString region)
{
    QList<SSHIngressRule> revoked;
    for (const SSHIngressRule& rule : std::as_const(rules)) {
        // Stays null when EC2 refuses with the tolerated code, because the assignment is then
        // skipped. The confirmation test below applies only to a reply that did arrive.
        std::shared_ptr<const EC2XMLNode> reply;
        try {
            // Connection and region are copied on each round, not moved, because the next rule
            // needs them again. The requests go out one after another, which keeps the result in
            // the order of the input.
            reply = co_await sendAction(connection,
                                        port22Pairs(QStringLiteral("RevokeSecurityGroupIngress"), groupID, rule.cidr),
                                        region);
        } catch (const CloudProvisionError& error) {
            if (!refusedWith(error, u"InvalidPermission.NotFound"))
                throw;
        }
        // A missing "return" element fails this test just as "false" does: an empty optional is
        // unequal to u"true".
        if (reply && reply->firstText(u"return") != u"true")
            throw CloudProvisionError::malformedResponse(
                kAWS, u"RevokeSecurityGroupIngress didn’t confirm that the rule for " + rule.cidr + u" is gone.");
        revoked.append(rule);
    }
    co_return revoked;
}

// EC2 takes group names and descriptions in printable ASCII only; a label may hold anything.
bool isGroupTextCharacter(char32_t c)
{
    static constexpr QStringView kPunctuation = u" ._-:/()#,@[]+=&;{}!$*";
    // The range test comes before the cast to 16 bits. Without it U+1002D would be cut to 0x002D
    // and pass for a hyphen.
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')
        || (c < 0x80 && kPunctuation.contains(QChar(static_cast<char16_t>(c))));
}

QString doorDescription(const QString& label)
{
    QString safe;
    // Walks whole code points, so a character stored as two UTF-16 units, such as an emoji,
    // becomes one hyphen and not two.
    for (const char32_t c : label.toUcs4())
        safe += isGroupTextCharacter(c) ? QString::fromUcs4(&c, 1) : QStringLiteral("-");
    const QString head = QStringLiteral("Quillmar door for ");
    const QString tail = QStringLiteral(" - opened to provision, then sealed");
    // Only the label is shortened, so the ending always survives. The head takes 18 characters and
    // the tail 35, which leaves 255 - 18 - 35 = 202 for the label.
    return head + safe.left(kDescriptionCharacters - head.size() - tail.size()) + tail;
}

// Eight lower-case hexadecimal digits.
QString randomSuffix()
{
    // Id128 prints the UUID as 32 hexadecimal digits without braces or hyphens, so the first eight
    // can go straight into a group name.
    return QUuid::createUuid().toString(QUuid::Id128).left(8).toLower();
}

// A group of the name this client gives an ordinary box's SSH group that admits port 22
// from single IPv4 hosts only.
bool admitsOnlySingleAddresses(const EC2XMLNode& group)
{
    for (const EC2XMLNode* permission : itemsOf(&group, u"ipPermissions")) {
        if (!AWSEC2Client::coversSSH(*permission))
            continue;
        // An IPv6 range, another group or a prefix list can't be checked as one IPv4 host, so a
        // single one of them rules the group out.
        if (opaqueSources(*permission) > 0)
            return false;
        // The group id is left empty because only the cidr of these temporary rules is read.
        for (const SSHIngressRule& rule : rangesOf(QString(), *permission)) {
            if (!reachability::IPv4CIDR::isSingleAddress(rule.cidr))
                return false;
        }
    }
    return true;
}

// Finds or creates the group that lets sshSource reach port 22, and returns its id. Boxes created
// from the same address share it, because its name is derived from that address.
QCoro::Task<QString> ensureSharedSSHGroup(EC2Connection connection, QString sshSource, QString region)
{
    const QString name = AWSEC2Client::sharedGroupName(sshSource);
    // A failed lookup is followed by a creation: should the group exist after all, EC2's
    // ec2Refusal of the duplicate is what the caller sees.
    bool nameTaken = false;
    try {
        const std::shared_ptr<const EC2XMLNode> found =
            co_await sendAction(connection,
                          [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("DescribeSecurityGroups")},
                                {QStringLiteral("Filter.1.Name"), QStringLiteral("group-name")},
                                {QStringLiteral("Filter.1.Value.1"), name},
                                {QStringLiteral("Filter.1.Value.2"), name + u"-*"}}; }(),
                          region);
        for (const auto& [id, group] : groupsOf(*found)) {
            const QString groupName = trimmedChildText(*group, u"groupName");
            // The names are compared again here, hyphen included: a name ending in "-203-0-113-7"
            // must not accept the group ending in "-203-0-113-70", while "-203-0-113-7-1a2b3c4d"
            // is one of its own variants.
            if (groupName != name && !groupName.startsWith(name + u'-'))
                continue;
            // Only the exact name blocks a creation under it; a suffixed variant doesn't. The flag
            // is set before the group is judged, so a widened group still marks its name as taken.
            nameTaken = nameTaken || groupName == name;
            if (admitsOnlySingleAddresses(*group))
                co_return id;
        }
    } catch (const std::exception&) {
    }

    // A group of that name someone widened is left alone; this box gets one beside it.
    const QString newName = nameTaken ? name + u'-' + randomSuffix() : name;
    const std::shared_ptr<const EC2XMLNode> created =
        co_await sendAction(connection,
                      [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("CreateSecurityGroup")},
                            {QStringLiteral("GroupName"), newName},
                            {QStringLiteral("GroupDescription"), QStringLiteral("SSH access for Quillmar runtime hosts")}}; }(),
                      region);
    const std::optional<QString> groupID = created->firstText(u"groupId");
    if (!groupID)
        throw CloudProvisionError::malformedResponse(kAWS, QStringLiteral("CreateSecurityGroup named no group."));
    // EC2 creates a group without inbound rules, so SSH stays shut until this call adds the one
    // for sshSource.
    co_await authorizeSSH(connection, *groupID, sshSource, kRuleNote, region);
    co_return *groupID;
}

// Turns a label such as "ubuntu-24.04" into the id of the newest matching image in the region. The
// size matters because an arm64 machine can't boot an amd64 image, nor the other way round.
QCoro::Task<QString> resolveUbuntuImage(EC2Connection connection, QString label, QString size, QString region)
{
    const QString pattern = AWSEC2Client::ubuntuNamePattern(label, AWSEC2Client::architecture(size));
    const std::shared_ptr<const EC2XMLNode> root =
        co_await sendAction(connection,
                      [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("DescribeImages")},
                            {QStringLiteral("Owner.1"), AWSEC2Client::kCanonicalOwnerID.toString()},
                            {QStringLiteral("Filter.1.Name"), QStringLiteral("name")},
                            {QStringLiteral("Filter.1.Value.1"), pattern},
                            {QStringLiteral("Filter.2.Name"), QStringLiteral("state")},
                            {QStringLiteral("Filter.2.Value.1"), QStringLiteral("available")}}; }(),
                      region);
    std::optional<QString> best;
    QString bestDate;
    // Searches at any depth, so items nested inside an image's own lists turn up too. Those
    // without an imageId are skipped.
    for (const EC2XMLNode* item : root->descendants(u"item")) {
        const std::optional<QString> imageID = item->firstText(u"imageId");
        if (!imageID)
            continue;
        // EC2 writes dates in ISO 8601 with the year first, so comparing the strings compares the
        // times: "2024-05-…" sorts before "2024-10-…". An image without a date counts as the
        // oldest.
        const QString date = item->firstText(u"creationDate").value_or(QString());
        // Strictly later only: of equal dates the first stays.
        if (!best || date > bestDate) {
            best = *imageID;
            bestDate = date;
        }
    }
    if (!best)
        throw CloudProvisionError::malformedResponse(kAWS, u"No Ubuntu " + label + u" image was published for "
                                                                   + size + u" in " + region + u'.');
    co_return *best;
}

// Checks the input, settles the image, then the security group, and launches last, since
// RunInstances needs both ids. The checks made up front spare the account a new group when the
// data could never be launched.
QCoro::Task<CloudInstance> createInstance(EC2Connection connection, QString sshSource, CloudHostSpec spec,
                                          QString userData)
{
    // Measured in UTF-8 bytes, not characters, and before base64, which adds about a third. A size
    // equal to the cap is refused too.
    const QByteArray userDataBytes = userData.toUtf8();
    if (userDataBytes.size() >= AWSEC2Client::kUserDataCap)
        throw CloudProvisionError::invalidSpecField(QStringLiteral("cloud-init user data (over EC2’s 16 KB cap)"));
    if (!spec.networkGroup)
        CloudHostDoorman::requireSingleAddress(sshSource);

    // Not a conditional expression: GCC mishandles co_await in its branches.
    QString imageID = spec.image;
    // An id starting with "ami-" is used as it is; anything else is taken for an Ubuntu label and
    // costs one extra request.
    if (!spec.image.startsWith(u"ami-"))
        imageID = co_await resolveUbuntuImage(connection, spec.image, spec.size, spec.region);
    QString groupID;
    // An absent group asks for the shared one. A group that is present but empty is an error, so a
    // blank setting doesn't quietly fall back to the shared group.
    if (!spec.networkGroup)
        groupID = co_await ensureSharedSSHGroup(connection, sshSource, spec.region);
    else if (spec.networkGroup->isEmpty())
        throw CloudProvisionError::invalidSpecField(QStringLiteral("security group id"));
    else
        groupID = *spec.networkGroup;

    // With minimum and maximum both 1, EC2 either starts exactly one instance or refuses the
    // request.
    const std::shared_ptr<const EC2XMLNode> root = co_await sendAction(
        connection,
        [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("RunInstances")},
              {QStringLiteral("ImageId"), imageID},
              {QStringLiteral("InstanceType"), spec.size},
              {QStringLiteral("MinCount"), QStringLiteral("1")},
              {QStringLiteral("MaxCount"), QStringLiteral("1")},
              {QStringLiteral("SecurityGroupId.1"), groupID},
              {QStringLiteral("UserData"), QString::fromLatin1(userDataBytes.toBase64())},
              {QStringLiteral("TagSpecification.1.ResourceType"), QStringLiteral("instance")},
              {QStringLiteral("TagSpecification.1.Tag.1.Key"), QStringLiteral("Name")},
              {QStringLiteral("TagSpecification.1.Tag.1.Value"), spec.name},
              {QStringLiteral("TagSpecification.1.Tag.2.Key"), QStringLiteral("role")},
              {QStringLiteral("TagSpecification.1.Tag.2.Value"), QStringLiteral("quillmar-runtime-host")},
              {QStringLiteral("TagSpecification.1.Tag.3.Key"), QStringLiteral("managed")},
              {QStringLiteral("TagSpecification.1.Tag.3.Value"), QStringLiteral("quillmar")}}; }(),
        spec.region);
    const std::optional<QString> instanceID = root->firstText(u"instanceId");
    if (!instanceID)
        throw CloudProvisionError::malformedResponse(kAWS, QStringLiteral("RunInstances named no instance."));
    // The reply to a launch often has no public address yet. The field is then empty, and describe
    // can be called later to read it.
    co_return CloudInstance{kAWSProviderID, *instanceID, root->firstText(u"ipAddress"), kUbuntuUser};
}

QCoro::Task<CloudInstance> describeInstance(EC2Connection connection, QString instanceID, QString region)
{
    const std::shared_ptr<const EC2XMLNode> root =
        co_await sendAction(connection,
                      [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("DescribeInstances")},
                            {QStringLiteral("InstanceId.1"), instanceID}}; }(),
                      region);
    // The id is the caller's, not one read from the reply. The address stays empty until EC2
    // reports one.
    co_return CloudInstance{kAWSProviderID, instanceID, root->firstText(u"ipAddress"), kUbuntuUser};
}

// An instance EC2 no longer knows counts as terminated, so destroying it twice is not an error.
QCoro::Task<> terminateInstance(EC2Connection connection, QString instanceID, QString region)
{
    co_await sendTolerating(std::move(connection),
                            [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("TerminateInstances")},
                                  {QStringLiteral("InstanceId.1"), instanceID}}; }(),
                            std::move(region), QStringLiteral("InvalidInstanceID.NotFound"));
}

// The first instance of the first reservation that has one.
const EC2XMLNode* firstInstance(const EC2XMLNode& root)
{
    for (const EC2XMLNode* reservation : itemsOf(&root, u"reservationSet")) {
        const QList<const EC2XMLNode*> instances = itemsOf(reservation, u"instancesSet");
        if (!instances.isEmpty())
            return instances.front();
    }
    return nullptr;
}

HostIngressFacts factsWithout(HostIngressFacts::RunState state, HostIngressFacts::Identification identification,
                              QStringList groupIDs = {})
{
    // The last two members, the SSH rules and the flag for opaque sources, start out empty and
    // false; inspect fills them in for a running instance that has groups.
    return HostIngressFacts{std::move(state), std::move(identification), std::move(groupIDs), {}, false};
}

// Collects what decides whether SSH can reach a box: does the instance exist, does it run, and
// what do its groups admit on port 22. Each question can end the search early, and the facts then
// hold what was learned so far. An instance id takes precedence over the address.
QCoro::Task<HostIngressFacts> inspect(EC2Connection connection, std::optional<QString> instanceID, QString address,
                                      QString region)
{
    Pairs pairs;
    pairs.append({QStringLiteral("Action"), QStringLiteral("DescribeInstances")});
    if (instanceID) {
        pairs.append({QStringLiteral("InstanceId.1"), *instanceID});
    } else {
        pairs.append({QStringLiteral("Filter.1.Name"), QStringLiteral("ip-address")});
        pairs.append({QStringLiteral("Filter.1.Value.1"), address});
    }
    const HostIngressFacts::Identification identification = instanceID
        ? HostIngressFacts::Identification::byInstanceID(*instanceID)
        : HostIngressFacts::Identification::byAddress(address);

    std::shared_ptr<const EC2XMLNode> root;
    try {
        root = co_await sendAction(connection, std::move(pairs), region);
    } catch (const CloudProvisionError& error) {
        // Only this code means that the instance is gone. It leaves root null and becomes a
        // notFound fact, while other refusals are thrown, since they say nothing about the
        // instance.
        if (!refusedWith(error, u"InvalidInstanceID.NotFound"))
            throw;
    }
    if (!root)
        co_return factsWithout(HostIngressFacts::RunState::notFound(u"AWS no longer has an instance with the id "
                                                                     + instanceID.value_or(QString())),
                               identification);

    const EC2XMLNode* instance = firstInstance(*root);
    if (!instance)
        co_return factsWithout(HostIngressFacts::RunState::notFound(
                                   instanceID ? QString(u"AWS returned no instance for " + *instanceID + u" in " + region)
                                              : QString(u"no instance in " + region + u" has the address " + address)),
                               identification);

    QStringList groupIDs;
    // Group ids occur under the instance itself and again under its network interfaces. Searching
    // all descendants catches both, and the contains test keeps each id once.
    for (const EC2XMLNode* node : instance->descendants(u"groupId")) {
        const QString id = node->text.trimmed();
        if (!id.isEmpty() && !groupIDs.contains(id))
            groupIDs.append(id);
    }
    const EC2XMLNode* stateNode = instance->child(u"instanceState");
    QString state = stateNode ? trimmedChildText(*stateNode, u"name") : QString();
    if (state.isEmpty())
        state = QStringLiteral("unknown");
    // Groups are looked up for a running instance only; for any other state the ids are returned
    // without their rules.
    if (state != u"running")
        co_return factsWithout(HostIngressFacts::RunState::notRunning(state), identification, groupIDs);
    // The request below must name at least one group: without a GroupId, EC2 would list the
    // region's groups, and rules unrelated to this box would be reported.
    if (groupIDs.isEmpty())
        co_return factsWithout(HostIngressFacts::RunState::running(), identification);

    Pairs groupPairs;
    groupPairs.append({QStringLiteral("Action"), QStringLiteral("DescribeSecurityGroups")});
    // EC2 numbers list parameters from 1, so the first id is sent as GroupId.1.
    for (qsizetype i = 0; i < groupIDs.size(); ++i)
        groupPairs.append({u"GroupId." + QString::number(i + 1), groupIDs[i]});
    const std::shared_ptr<const EC2XMLNode> groups = co_await sendAction(connection, std::move(groupPairs), region);

    HostIngressFacts facts = factsWithout(HostIngressFacts::RunState::running(), identification, groupIDs);
    for (const auto& [id, group] : groupsOf(*groups)) {
        for (const EC2XMLNode* permission : itemsOf(group, u"ipPermissions")) {
            if (!AWSEC2Client::coversSSH(*permission))
                continue;
            // Rules from all groups go into one list, as EC2 admits traffic that any attached
            // group allows. Each rule keeps its group id, which a later revoke needs.
            facts.sshRules.append(rangesOf(id, *permission));
            facts.opaqueSSHSources = facts.opaqueSSHSources || opaqueSources(*permission) > 0;
        }
    }
    co_return facts;
}

// Makes a separate group for one box and opens port 22 in it for one range. The random suffix lets
// two doors for the same label exist side by side.
QCoro::Task<CloudBoxDoor> openDoorGroup(EC2Connection connection, QString label, QString range, QString note,
                                        QString region)
{
    const QString name = AWSEC2Client::doorGroupNameStem(label) + randomSuffix();
    const std::shared_ptr<const EC2XMLNode> created =
        co_await sendAction(connection,
                      [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("CreateSecurityGroup")},
                            {QStringLiteral("GroupName"), name},
                            {QStringLiteral("GroupDescription"), doorDescription(label)},
                            {QStringLiteral("TagSpecification.1.ResourceType"), QStringLiteral("security-group")},
                            {QStringLiteral("TagSpecification.1.Tag.1.Key"), QStringLiteral("role")},
                            {QStringLiteral("TagSpecification.1.Tag.1.Value"), QStringLiteral("quillmar-box-door")},
                            {QStringLiteral("TagSpecification.1.Tag.2.Key"), QStringLiteral("managed")},
                            {QStringLiteral("TagSpecification.1.Tag.2.Value"), QStringLiteral("quillmar")}}; }(),
                      region);
    const std::optional<QString> groupID = created->firstText(u"groupId");
    if (!groupID)
        throw CloudProvisionError::malformedResponse(kAWS, QStringLiteral("CreateSecurityGroup named no group."));
    CloudBoxDoor door{kAWSProviderID, *groupID, name, region};
    // A refused rule leaves the empty group in place: it admits nothing.
    co_await authorizeSSH(connection, door.groupID, range, note, door.region);
    co_return door;
}

QCoro::Task<CloudDoorSeal> sealDoorGroup(EC2Connection connection, CloudBoxDoor door)
{
    std::shared_ptr<const EC2XMLNode> root;
    try {
        root = co_await sendAction(connection,
                             [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("DescribeSecurityGroups")},
                                   {QStringLiteral("GroupId.1"), door.groupID}}; }(),
                             door.region);
    } catch (const CloudProvisionError& error) {
        // A group that no longer exists admits nothing, so the result is an empty seal rather than
        // an error.
        if (!refusedWith(error, u"InvalidGroup.NotFound"))
            throw;
    }
    if (!root)
        co_return CloudDoorSeal{};

    // Only a reply that lists the group asked for says what it admits: one naming no group, or
    // another, leaves the door as it was.
    QList<std::pair<QString, const EC2XMLNode*>> listed = groupsOf(*root);
    listed.removeIf([&](const auto& group) { return group.first != door.groupID; });
    if (listed.isEmpty())
        throw CloudProvisionError::malformedResponse(
            kAWS, u"DescribeSecurityGroups didn’t list the group " + door.groupID + u".");
    QList<SSHIngressRule> toRevoke;
    int leftBehind = 0;
    for (const auto& [id, group] : std::as_const(listed)) {
        for (const EC2XMLNode* permission : itemsOf(group, u"ipPermissions")) {
            // Ranges that admit port 22 are queued for revoking; all else is only counted. With
            // two IPv4 ranges and one IPv6 range on tcp 22 and one IPv4 range on tcp 443, two
            // rules are queued and leftBehind is 1 + 1 = 2.
            const QList<SSHIngressRule> ranges = rangesOf(id, *permission);
            if (AWSEC2Client::coversSSH(*permission))
                toRevoke.append(ranges);
            else
                leftBehind += static_cast<int>(ranges.size());
            leftBehind += static_cast<int>(opaqueSources(*permission));
        }
    }
    QList<SSHIngressRule> revoked = co_await revokeEach(connection, door.groupID, std::move(toRevoke), door.region);
    co_return CloudDoorSeal{std::move(revoked), leftBehind};
}

// A group already gone counts as deleted. EC2 refuses to delete a group that is still attached to
// something, and that case gets its own error so the caller can tell it from other failures.
QCoro::Task<> deleteDoorGroup(EC2Connection connection, CloudBoxDoor door)
{
    try {
        co_await sendAction(std::move(connection),
                      [&] { return Pairs{{QStringLiteral("Action"), QStringLiteral("DeleteSecurityGroup")},
                            {QStringLiteral("GroupId"), door.groupID}}; }(),
                      door.region);
    } catch (const CloudProvisionError& error) {
        if (refusedWith(error, u"InvalidGroup.NotFound"))
            co_return;
        if (refusedWith(error, u"DependencyViolation"))
            throw CloudDoorError::stillInUse(door.groupID);
        throw;
    }
}

// A port of an ipPermissions item; none when it is missing or not a decimal integer.
std::optional<qlonglong> portOf(const EC2XMLNode& permission, QStringView name)
{
    const QString text = trimmedChildText(permission, name);
    const QStringView digits = text.startsWith(u'+') || text.startsWith(u'-') ? QStringView(text).mid(1) : text;
    bool ok = !digits.isEmpty();
    // Only ASCII digits after at most one sign are accepted: "-1" gives -1, while "22a" and a lone
    // "+" give none. A number too large for qlonglong clears ok during the conversion and gives
    // none as well.
    for (const QChar c : digits)
        ok = ok && c >= u'0' && c <= u'9';
    const qlonglong port = ok ? text.toLongLong(&ok) : 0;
    return ok ? std::optional<qlonglong>(port) : std::nullopt;
}

} // namespace

AWSEC2Client::AWSEC2Client(AWSCredentials credentials, EC2Performer performer, std::optional<QUrl> endpointOverride,
                           QString sshSourceCIDR, Now now)
    : m_connection{std::move(credentials), std::move(performer), std::move(endpointOverride), std::move(now)},
      m_sshSourceCIDR(std::move(sshSourceCIDR))
{
}

QString AWSEC2Client::providerID() const
{
    return kAWSProviderID;
}

QString AWSEC2Client::doorPrefix() const
{
    return kDoorGroupPrefix.toString();
}

CloudHostSpec AWSEC2Client::defaultSpec(const QString& name) const
{
    // These values fit together: "t4g.small" leads architecture to arm64, and the image is a label
    // that create resolves for that architecture. No network group is set, so the shared SSH group
    // is used.
    return CloudHostSpec{name, QStringLiteral("us-east-1"), QStringLiteral("t4g.small"), QStringLiteral("ubuntu-24.04"),
                         kUbuntuUser, std::nullopt};
}

QUrl AWSEC2Client::endpoint(const QString& region) const
{
    return endpointOf(m_connection, region);
}

QCoro::Task<CloudInstance> AWSEC2Client::create(CloudHostSpec spec, QString userData) const
{
    // The connection is copied into the coroutine, here and in the methods below, so a task
    // already started doesn't depend on this client staying alive.
    return createInstance(m_connection, m_sshSourceCIDR, std::move(spec), std::move(userData));
}

QCoro::Task<CloudInstance> AWSEC2Client::describe(QString instanceID, QString region) const
{
    return describeInstance(m_connection, std::move(instanceID), std::move(region));
}

QCoro::Task<> AWSEC2Client::destroy(QString instanceID, QString region) const
{
    return terminateInstance(m_connection, std::move(instanceID), std::move(region));
}

QCoro::Task<HostIngressFacts> AWSEC2Client::sshIngress(std::optional<QString> instanceID, QString address,
                                                       QString region) const
{
    return inspect(m_connection, std::move(instanceID), std::move(address), std::move(region));
}

QCoro::Task<> AWSEC2Client::allowSSH(QString groupID, QString range, QString note, QString region) const
{
    return authorizeSSH(m_connection, std::move(groupID), std::move(range), std::move(note), std::move(region));
}

QCoro::Task<QList<SSHIngressRule>> AWSEC2Client::revokeSSH(QString groupID, QList<SSHIngressRule> rules,
                                                           QString region) const
{
    return revokeEach(m_connection, std::move(groupID), std::move(rules), std::move(region));
}

QCoro::Task<CloudBoxDoor> AWSEC2Client::createDoor(QString named, QString to, QString note, QString region) const
{
    return openDoorGroup(m_connection, std::move(named), std::move(to), std::move(note), std::move(region));
}

QCoro::Task<> AWSEC2Client::addDoorRule(CloudBoxDoor door, QString to, QString note) const
{
    // The region comes from the door, because a security group id is only valid in the region
    // where the group was created.
    const QString region = door.region;
    return authorizeSSH(m_connection, std::move(door.groupID), std::move(to), std::move(note), region);
}

QCoro::Task<CloudDoorSeal> AWSEC2Client::revokeDoorRules(CloudBoxDoor door) const
{
    return sealDoorGroup(m_connection, std::move(door));
}

QCoro::Task<> AWSEC2Client::deleteDoor(CloudBoxDoor door) const
{
    return deleteDoorGroup(m_connection, std::move(door));
}

QString AWSEC2Client::architecture(QStringView size)
{
    const qsizetype dot = size.indexOf(u'.');
    const QStringView family = dot < 0 ? size : size.left(dot);
    // The family is the part before the dot, or the whole string without one. So "t4g.small" gives
    // "t4g" and arm64, "m7gd.large" gives "m7gd" and arm64, and "t3.micro" gives amd64.
    const bool arm = family == u"a1" || family.endsWith(u'g') || family.endsWith(u"gd");
    return arm ? QStringLiteral("arm64") : QStringLiteral("amd64");
}

QString AWSEC2Client::ubuntuNamePattern(QStringView label, QStringView architecture)
{
    // Only 22.04 is looked for; any other label selects 24.04.
    const bool jammy = label.contains(u"22.04");
    const QString release = jammy ? QStringLiteral("jammy-22.04") : QStringLiteral("noble-24.04");
    return u"ubuntu/images/hvm-ssd*/ubuntu-" + release + u'-' + architecture + u"-server-*";
}

QString AWSEC2Client::doorGroupNameStem(QStringView label)
{
    // ASCII letters and digits only: EC2 refuses a group name beyond printable ASCII.
    QString slug;
    qsizetype characters = 0;
    for (const char32_t c : label.toString().toLower().toUcs4()) {
        // Stops after 48 code points, which bounds the length of the name.
        if (characters++ == 48)
            break;
        // Lower-casing came first, so capitals are kept as small letters: "Büro 7" becomes
        // "b-ro-7". Only an empty label falls back to "box"; one made of symbols alone becomes
        // hyphens.
        const bool keep = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
        slug += keep ? QChar(static_cast<char16_t>(c)) : QChar(u'-');
    }
    if (slug.isEmpty())
        slug = QStringLiteral("box");
    return kDoorGroupPrefix.toString() + slug + u'-';
}

QString AWSEC2Client::sharedGroupName(QStringView singleAddress)
{
    // The address as four plain decimal numbers, so "203.000.113.7/32" names the same group.
    const std::optional<reachability::IPv4CIDR::Range> range = reachability::IPv4CIDR::parse(singleAddress);
    const quint32 address = range ? range->address : 0;
    return kSecurityGroupName.toString() + u'-' + QString::number(address >> 24) + u'-' + QString::number((address >> 16) & 0xFF)
        + u'-' + QString::number((address >> 8) & 0xFF) + u'-' + QString::number(address & 0xFF);
}

bool AWSEC2Client::coversSSH(const EC2XMLNode& permission)
{
    const QString protocol = trimmedChildText(permission, u"ipProtocol");
    // EC2 writes "-1" for all protocols; such a permission covers every port, so its port fields
    // aren't consulted.
    if (protocol == u"-1")
        return true;
    if (protocol != u"tcp")
        return false;
    const std::optional<qlonglong> from = portOf(permission, u"fromPort");
    const std::optional<qlonglong> to = portOf(permission, u"toPort");
    // A permission whose ports cannot be read is taken to admit SSH: reading it as closed
    // would hide a way in.
    if (!from || !to)
        return true;
    // Both ends are inclusive: 22 to 22 and 0 to 65535 cover SSH, 80 to 443 doesn't.
    return *from <= 22 && *to >= 22;
}

} // namespace quillmar::cloud
