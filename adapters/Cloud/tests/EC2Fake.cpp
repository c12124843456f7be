/*
 * Runs an in-process HTTP server that answers EC2 Query API calls from images, security groups and
 * instances held in memory. A request is parsed into a record, its signature is checked by a
 * Python child process, then its form is checked; after that a queued canned reply goes out if one
 * waits for the action, else the action's handler reads or changes the lists and builds the XML.
 * The test's own calls work on the same lists through the shared State, so what a test adds shows
 * in replies, and what a request changes shows in the getters. Python 3 has to be at
 * /usr/bin/python3, or every request is refused as wrongly signed.
 */
#include "EC2Fake.h"

#include "QuillmarCore/Http/HttpResponder.h"
#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace quillmar::testing {


namespace {

using Params = QList<std::pair<QString, QString>>;

// Signature Version 4 as AWS publishes it, for the fake's independent check: reads the request
// as JSON on standard input and prints "ok" or why not.
constexpr char kSigV4Verifier[] = R"py(
import base64, hashlib, hmac, json, re, sys, urllib.parse

r = json.load(sys.stdin)
headers = {}
for name, value in r["headers"]:
    headers.setdefault(name.lower(), []).append(value)

def fail(why):
    print(why)
    sys.exit(1)

auth = headers.get("authorization", [""])[0]
m = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                 r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})", auth)
if not m:
    fail("no signature")
key_id, day, region, service, signed, signature = m.groups()
if key_id != r["accessKeyID"] or service != "ec2":
    fail("wrong credential")
amz_date = headers.get("x-amz-date", [""])[0]
if not re.fullmatch(r"\d{8}T\d{6}Z", amz_date) or not amz_date.startswith(day):
    fail("bad date")
body = base64.b64decode(r["body"])
payload = hashlib.sha256(body).hexdigest()
if headers.get("x-amz-content-sha256", [""])[0] != payload:
    fail("payload hash")
names = signed.split(";")
if names != sorted(names) or "host" not in names or "x-amz-date" not in names:
    fail("signed headers")
if ":" not in headers.get("host", [""])[0]:
    fail("the host header names no port")

def encode(text):
    return urllib.parse.quote(text, safe="-_.~")

target = r["target"]
path, _, query = target.partition("?")
segments = urllib.parse.unquote(path).split("/")
canonical_uri = "/".join(encode(segment) for segment in segments) or "/"
pairs = []
for piece in query.split("&") if query else []:
    name, _, value = piece.partition("=")
    pairs.append((encode(urllib.parse.unquote(name)), encode(urllib.parse.unquote(value))))
canonical_query = "&".join(n + "=" + v for n, v in sorted(pairs))
canonical_headers = ""
for name in names:
    if name not in headers:
        fail("signed header missing: " + name)
    value = ",".join(" ".join(v.strip().split()) for v in headers[name])
    canonical_headers += name + ":" + value + "\n"
canonical = "\n".join([r["method"], canonical_uri, canonical_query, canonical_headers, signed, payload])
scope = "/".join([day, region, service, "aws4_request"])
to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])

def mac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()

key = mac(mac(mac(mac(("AWS4" + r["secret"]).encode(), day), region), service), "aws4_request")
expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
if not hmac.compare_digest(expected, signature):
    fail("signature mismatch")
print("ok")
)py";

// Escapes the characters that have a meaning in markup, so a<b&c becomes a&lt;b&amp;c. Group names
// and descriptions may hold an ampersand, and unescaped it would make the reply malformed XML.
QString xml(const QString& text)
{
    return text.toHtmlEscaped();
}

// Escapes the text but writes the name as given, so the name must be a valid XML tag name.
QString element(const QString& name, const QString& text)
{
    return u'<' + name + u'>' + xml(text) + u"</" + name + u'>';
}

// The action names the root element: DescribeImages gives DescribeImagesResponse. The inner part
// goes in as it stands, so callers pass finished XML whose texts were escaped by element().
http::HttpReply xmlReply(const QString& action, const QString& inner)
{
    const QString body = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + action
        + u"Response xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">\n<requestId>"
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + u"</requestId>\n" + inner + u"\n</" + action
        + u"Response>\n";
    return http::HttpReply{200, {{"Content-Type", "text/xml;charset=UTF-8"}}, body.toUtf8()};
}

// The extra part is finished XML placed after the return element; createGroup uses it to hand back
// the new group's id.
http::HttpReply returnTrue(const QString& action, const QString& extra = {})
{
    return xmlReply(action, u"<return>true</return>" + extra);
}

// "*" matches any run of characters, as EC2's filter values do.
bool globMatches(const QString& pattern, const QString& text)
{
    // The pattern is split at the stars before escaping, since escaping it whole would turn each
    // star into a literal one. For example a*-b.c becomes the pieces "a" and "-b.c", is escaped
    // piece by piece and joined with ".*", so the dot matches only a dot. The anchoring makes the
    // whole text match, so a pattern without a star must equal the name, case included.
    QStringList pieces = pattern.split(u'*');
    for (QString& piece : pieces)
        piece = QRegularExpression::escape(piece);
    return QRegularExpression(QRegularExpression::anchoredPattern(pieces.join(QStringLiteral(".*"))))
        .match(text)
        .hasMatch();
}

// Takes the first 17 of a UUID's 32 hex digits, so "sg-" gives an id of 20 characters. Nothing
// compares it with existing ids; uniqueness rests on the UUID's randomness.
QString newID(const QString& prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(17).toLower();
}

// What EC2 takes in a group name or description.
bool isGroupText(const QString& text)
{
    // The pattern also accepts an empty text, so createGroup turns empty values away before it
    // asks here.
    static const QRegularExpression allowed(QStringLiteral("^[a-zA-Z0-9 ._\\-:/()#,@\\[\\]+=&;{}!$*]*$"));
    return allowed.match(text).hasMatch();
}

// The four list elements are written even when they have no entries, while absent ports and empty
// range descriptions leave their elements out. A client under test thus meets both an empty list
// and a missing element.
QString permissionXML(const EC2Fake::Permission& permission)
{
    QString out = u"<item>" + element(QStringLiteral("ipProtocol"), permission.protocol);
    if (permission.fromPort)
        out += element(QStringLiteral("fromPort"), QString::number(*permission.fromPort));
    if (permission.toPort)
        out += element(QStringLiteral("toPort"), QString::number(*permission.toPort));
    out += QStringLiteral("<groups>");
    for (const QString& group : permission.groups)
        out += u"<item><userId>123456789012</userId>" + element(QStringLiteral("groupId"), group) + u"</item>";
    out += QStringLiteral("</groups><ipRanges>");
    for (const EC2Fake::Range& range : permission.ranges) {
        out += u"<item>" + element(QStringLiteral("cidrIp"), range.cidr);
        if (!range.description.isEmpty())
            out += element(QStringLiteral("description"), range.description);
        out += QStringLiteral("</item>");
    }
    out += QStringLiteral("</ipRanges><ipv6Ranges>");
    for (const QString& range : permission.ipv6Ranges)
        out += u"<item>" + element(QStringLiteral("cidrIpv6"), range) + u"</item>";
    out += QStringLiteral("</ipv6Ranges><prefixListIds>");
    for (const QString& list : permission.prefixLists)
        out += u"<item>" + element(QStringLiteral("prefixListId"), list) + u"</item>";
    return out + u"</prefixListIds></item>";
}

// The rules listed are the inbound ones; the egress element is empty for every group, as Group
// holds no outbound rules.
QString groupXML(const EC2Fake::Group& group)
{
    QString out = u"<item><ownerId>123456789012</ownerId>" + element(QStringLiteral("groupId"), group.id)
        + element(QStringLiteral("groupName"), group.name) + element(QStringLiteral("groupDescription"), group.description)
        + u"<vpcId>vpc-0default</vpcId><ipPermissions>";
    for (const EC2Fake::Permission& permission : group.permissions)
        out += permissionXML(permission);
    return out + u"</ipPermissions><ipPermissionsEgress/></item>";
}

QString groupSetXML(const EC2Fake::Instance& instance)
{
    QString out = QStringLiteral("<groupSet>");
    for (const QString& id : instance.groupIDs)
        out += u"<item>" + element(QStringLiteral("groupId"), id) + u"</item>";
    return out + u"</groupSet>";
}

QString instanceXML(const EC2Fake::Instance& instance)
{
    QString out = u"<item>" + element(QStringLiteral("instanceId"), instance.id)
        + element(QStringLiteral("imageId"), instance.imageID);
    if (!instance.state.isEmpty())
        out += u"<instanceState><code>16</code>" + element(QStringLiteral("name"), instance.state) + u"</instanceState>";
    out += element(QStringLiteral("instanceType"), instance.instanceType);
    if (instance.publicAddress)
        out += element(QStringLiteral("ipAddress"), *instance.publicAddress);
    // The groups appear twice, as in EC2's replies: the instance's and its interface's.
    out += groupSetXML(instance) + u"<networkInterfaceSet><item>" + groupSetXML(instance)
        + u"</item></networkInterfaceSet>";
    return out + u"</item>";
}

} // namespace

// Returns the first value when a name occurs twice. A parameter sent with an empty value gives an
// empty string, not nullopt, and the numbered loops rely on that difference to find the end of a
// list.
std::optional<QString> EC2Fake::Request::param(QStringView name) const
{
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// Holds the server together with the data its handler works on. No lock guards the lists, which
// the handler and the test's own calls both touch, so both have to run on one thread.
class EC2Fake::State {
public:
    State() : server(http::HttpServerSettings{}, SystemClock::shared()) {}

    http::HttpServer server;
    QList<Image> images;
    QList<Group> groups;
    // Terminated instances stay in the list with their state changed, so a test can still look
    // them up.
    QList<Instance> instances;
    // Read at launch: a value makes a new instance running at that address, none makes it pending
    // without one. Instances already launched keep what they had.
    std::optional<QString> launchAddress;
    QList<Request> requests;
    // Canned replies by action name, each list used first in, first out. A list that has run empty
    // counts the same as none.
    QHash<QString, QList<http::HttpReply>> scripted;

    // Turns one HTTP request into its reply. The checks run from signature to request form to API
    // version, and the first that fails decides the error, so a badly signed request gets a 403
    // whatever else is wrong with it.
    http::HttpReply handle(const http::HttpRequest& request)
    {
        Request record;
        record.params = formPairs(request.body);
        record.action = record.param(u"Action").value_or(QString());
        record.amzDate = QString::fromUtf8(request.header("x-amz-date").value_or(QByteArray()));
        record.signatureValid = signatureValid(request, record.region);
        // Recorded before any check, so refused requests also show in requests() and actions(),
        // with signatureValid telling them apart.
        requests.append(record);

        if (!record.signatureValid)
            return error(403, QStringLiteral("SignatureDoesNotMatch"),
                         QStringLiteral("The request signature we calculated does not match the signature you "
                                        "provided. Check your AWS Secret Access Key and signing method."));
        // The content type is compared byte for byte, so another case or spacing of the charset
        // part is refused too.
        if (request.method != "POST" || request.target != "/"
            || request.header("content-type") != QByteArray("application/x-www-form-urlencoded; charset=utf-8"))
            return error(400, QStringLiteral("InvalidAction"), QStringLiteral("Not a Query API request."));
        if (record.param(u"Version") != u"2016-11-15")
            return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Unsupported Version."));
        // Looked up only after the checks, so a refused request does not use up a canned reply.
        // The reply stands in for the handler, which means the lists stay unchanged: a canned
        // RunInstances answer adds no instance. It also works for an action that answer() does not
        // know.
        if (auto queue = scripted.find(record.action); queue != scripted.end() && !queue->isEmpty())
            return queue->takeFirst();
        return answer(record);
    }

    // Splits the body into decoded name and value pairs, keeping their order and any repeats.
    // Splitting comes before decoding, so an encoded & or = inside a value does not cut it. Only
    // percent escapes are decoded; a plus sign stays a plus sign.
    static Params formPairs(const QByteArray& body)
    {
        Params pairs;
        for (const QByteArray& piece : body.split('&')) {
            if (piece.isEmpty())
                continue;
            // Only the first equals sign separates, so a=b=c gives the name a and the value b=c,
            // which keeps base64 padding whole. A piece with no equals sign becomes a name with an
            // empty value.
            const qsizetype equals = piece.indexOf('=');
            const QByteArray name = equals < 0 ? piece : piece.left(equals);
            const QByteArray value = equals < 0 ? QByteArray() : piece.mid(equals + 1);
            pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                          QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
        }
        return pairs;
    }

    // Checks the request as it arrived, Host header (with its port) and all, against the test's
    // key with a signer of its own: Python's hmac and hashlib following the published
    // Signature Version 4 steps, sharing no code with the client's signer. The region is read
    // from the credential scope.
    static bool signatureValid(const http::HttpRequest& request, QString& region)
    {
        const QString authorization = QString::fromUtf8(request.header("authorization").value_or(QByteArray()));
        static const QRegularExpression scope(QStringLiteral("Credential=[^/]+/\\d{8}/([^/]+)/"));
        // Set before the verdict is known, so the record has the region even when the signature is
        // refused. It is empty when the header has no readable credential scope.
        region = scope.match(authorization).captured(1);
        QJsonArray headers;
        for (const http::HttpHeader& header : request.headers)
            headers.append(QJsonArray{QString::fromLatin1(header.name), QString::fromUtf8(header.value)});
        // The keys are the ones the Python script reads, so a change on one side needs the same
        // change on the other. The body travels as base64 because JSON text cannot carry arbitrary
        // bytes, and the payload hash must be taken over the exact ones.
        const QJsonObject input{
            {QStringLiteral("method"), QString::fromLatin1(request.method)},
            {QStringLiteral("target"), QString::fromUtf8(request.target)},
            {QStringLiteral("headers"), headers},
            {QStringLiteral("body"), QString::fromLatin1(request.body.toBase64())},
            {QStringLiteral("accessKeyID"), kAccessKeyID.toString()},
            {QStringLiteral("secret"), kSecret.toString()},
        };
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kSigV4Verifier)});
        // The waits block the calling thread, up to 10 seconds for the start and 30 for the
        // result. An interpreter that does not start, or does not end in time, counts as an
        // invalid signature and logs no warning here.
        if (!python.waitForStarted(10000))
            return false;
        python.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
        // The script reads its input to the end before it parses it. Without closing the channel
        // it would wait for more, and the check would run into the timeout below.
        python.closeWriteChannel();
        if (!python.waitForFinished(30000))
            return false;
        const QByteArray verdict = python.readAllStandardOutput().trimmed();
        if (verdict != "ok")
            qWarning().noquote() << "EC2 fake: signature refused:" << verdict << python.readAllStandardError();
        // Both signs are needed: a refusal prints its reason and exits with 1, and a crash in the
        // script gives a non-zero exit code with no "ok".
        return python.exitCode() == 0 && verdict == "ok";
    }

    // The pointer leads into the list itself, so a change through it changes the stored group. It
    // must not be kept across anything that adds or removes groups, since that may move or destroy
    // the entry.
    Group* findGroup(const QString& id)
    {
        for (Group& group : groups) {
            if (group.id == id)
                return &group;
        }
        return nullptr;
    }

    Instance* findInstance(const QString& id)
    {
        for (Instance& instance : instances) {
            if (instance.id == id)
                return &instance;
        }
        return nullptr;
    }

    // Collects stem1, stem2 and so on, and stops at the first number that is missing: with
    // GroupId.1 and GroupId.3 present, only the first is returned. No entry at number 1 gives an
    // empty list.
    static QStringList numbered(const Request& request, const QString& stem)
    {
        QStringList values;
        for (int i = 1;; ++i) {
            const std::optional<QString> value = request.param(stem + QString::number(i));
            if (!value)
                return values;
            values.append(*value);
        }
    }

    // The filter values of the filter named `name`.
    static std::optional<QStringList> filter(const Request& request, const QString& name)
    {
        for (int i = 1;; ++i) {
            const std::optional<QString> filterName = request.param(u"Filter." + QString::number(i) + u".Name");
            if (!filterName)
                return std::nullopt;
            if (*filterName == name)
                return numbered(request, u"Filter." + QString::number(i) + u".Value.");
        }
    }

    // Reads the first permission and its first IPv4 range; protocol, both ports and the range must
    // be present. The range and its description come back through the reference arguments rather
    // than in the Permission, because changeIngress may add them to a stored permission instead.
    // On nullopt both arguments are left as they were.
    static std::optional<Permission> permissionOf(const Request& request, QString& range, QString& description)
    {
        const std::optional<QString> protocol = request.param(u"IpPermissions.1.IpProtocol");
        const std::optional<QString> from = request.param(u"IpPermissions.1.FromPort");
        const std::optional<QString> to = request.param(u"IpPermissions.1.ToPort");
        const std::optional<QString> cidr = request.param(u"IpPermissions.1.IpRanges.1.CidrIp");
        if (!protocol || !from || !to || !cidr)
            return std::nullopt;
        range = *cidr;
        description = request.param(u"IpPermissions.1.IpRanges.1.Description").value_or(QString());
        Permission permission;
        permission.protocol = *protocol;
        permission.fromPort = from->toInt();
        permission.toPort = to->toInt();
        return permission;
    }

    // Ranges play no part, so this finds the stored permission a range belongs to. An absent port
    // equals only another absent one, so a stored permission without ports never matches one from
    // permissionOf, which has both set.
    static bool samePorts(const Permission& a, const Permission& b)
    {
        return a.protocol == b.protocol && a.fromPort == b.fromPort && a.toPort == b.toPort;
    }

    // Action names are matched exactly, case included. The handlers build their root element from
    // request.action, which is why an unknown name is answered with the error form instead.
    http::HttpReply answer(const Request& request)
    {
        const QString& action = request.action;
        if (action == u"DescribeImages")
            return describeImages(request);
        if (action == u"DescribeSecurityGroups")
            return describeGroups(request);
        if (action == u"CreateSecurityGroup")
            return createGroup(request);
        if (action == u"AuthorizeSecurityGroupIngress" || action == u"RevokeSecurityGroupIngress")
            return changeIngress(request, action == u"AuthorizeSecurityGroupIngress");
        if (action == u"DeleteSecurityGroup")
            return deleteGroup(request);
        if (action == u"RunInstances")
            return runInstance(request);
        if (action == u"DescribeInstances")
            return describeInstances(request);
        if (action == u"TerminateInstances")
            return terminate(request);
        return error(400, QStringLiteral("InvalidAction"), u"The action " + action + u" is not valid for this web service.");
    }

    http::HttpReply describeImages(const Request& request)
    {
        // Without a name filter the pattern list is empty and no image matches, so the reply is an
        // empty set rather than all images.
        const QStringList patterns = filter(request, QStringLiteral("name")).value_or(QStringList());
        // Checked against the first owner in the request; with any other owner, or none, the reply
        // is still a 200 with an empty set.
        const bool canonical = request.param(u"Owner.1") == u"099720109477";
        QString out = QStringLiteral("<imagesSet>");
        for (const Image& image : std::as_const(images)) {
            const bool named = std::any_of(patterns.cbegin(), patterns.cend(),
                                           [&](const QString& pattern) { return globMatches(pattern, image.name); });
            if (!canonical || !named)
                continue;
            out += u"<item>" + element(QStringLiteral("imageId"), image.id)
                + element(QStringLiteral("name"), image.name) + u"<imageState>available</imageState>";
            if (image.creationDate)
                out += element(QStringLiteral("creationDate"), *image.creationDate);
            out += u"<blockDeviceMapping><item><deviceName>/dev/sda1</deviceName></item></blockDeviceMapping></item>";
        }
        return xmlReply(request.action, out + u"</imagesSet>");
    }

    // Group ids take precedence: when the request names any, the group-name filter is not applied.
    // One unknown id refuses the whole request, and the groups already gathered are dropped with
    // it.
    http::HttpReply describeGroups(const Request& request)
    {
        const QStringList ids = numbered(request, QStringLiteral("GroupId."));
        const std::optional<QStringList> names = filter(request, QStringLiteral("group-name"));
        QString out = QStringLiteral("<securityGroupInfo>");
        for (const QString& id : ids) {
            const Group* group = findGroup(id);
            if (!group)
                return error(400, QStringLiteral("InvalidGroup.NotFound"),
                             u"The security group '" + id + u"' does not exist");
            out += groupXML(*group);
        }
        if (ids.isEmpty()) {
            for (const Group& group : std::as_const(groups)) {
                const bool named = !names || std::any_of(names->cbegin(), names->cend(), [&](const QString& pattern) {
                    return globMatches(pattern, group.name);
                });
                if (named)
                    out += groupXML(group);
            }
        }
        return xmlReply(request.action, out + u"</securityGroupInfo>");
    }

    // Missing texts are reported first, then characters or length, then a name already taken. A
    // description of 255 characters passes and one of 256 does not. The new group starts with no
    // rules.
    http::HttpReply createGroup(const Request& request)
    {
        const QString name = request.param(u"GroupName").value_or(QString());
        const QString description = request.param(u"GroupDescription").value_or(QString());
        if (name.isEmpty() || description.isEmpty())
            return error(400, QStringLiteral("MissingParameter"), QStringLiteral("GroupName and GroupDescription are required."));
        if (!isGroupText(name) || !isGroupText(description) || description.size() > 255)
            return error(400, QStringLiteral("InvalidParameterValue"),
                         QStringLiteral("Value for parameter GroupDescription is invalid. Character sets beyond ASCII "
                                        "are not supported."));
        for (const Group& group : std::as_const(groups)) {
            if (group.name == name)
                return error(400, QStringLiteral("InvalidGroup.Duplicate"),
                             u"The security group '" + name + u"' already exists for VPC 'vpc-0default'");
        }
        Group group{newID(QStringLiteral("sg-")), name, description, {}};
        groups.append(group);
        return returnTrue(request.action, element(QStringLiteral("groupId"), group.id));
    }

    // Adds or removes one address range. Say a group allows range A on port 22: authorizing B on
    // the same port appends B to that permission, authorizing A again gives
    // InvalidPermission.Duplicate, and revoking A then B removes the ranges one by one and, with
    // the last, the permission itself.
    http::HttpReply changeIngress(const Request& request, bool authorize)
    {
        const QString id = request.param(u"GroupId").value_or(QString());
        Group* group = findGroup(id);
        if (!group)
            return error(400, QStringLiteral("InvalidGroup.NotFound"), u"The security group '" + id + u"' does not exist");
        QString cidr;
        QString description;
        const std::optional<Permission> asked = permissionOf(request, cidr, description);
        if (!asked)
            return error(400, QStringLiteral("MissingParameter"), QStringLiteral("IpPermissions are incomplete."));
        for (qsizetype p = 0; p < group->permissions.size(); ++p) {
            Permission& permission = group->permissions[p];
            if (!samePorts(permission, *asked))
                continue;
            for (qsizetype r = 0; r < permission.ranges.size(); ++r) {
                if (permission.ranges[r].cidr != cidr)
                    continue;
                if (authorize)
                    return error(400, QStringLiteral("InvalidPermission.Duplicate"),
                                 u"the specified rule \"peer: " + cidr + u", TCP, from port: 22, to port: 22, ALLOW\" "
                                                                         u"already exists");
                permission.ranges.removeAt(r);
                // A permission that still names groups, IPv6 ranges or prefix lists stays, since
                // those entries go on allowing traffic without an IPv4 range. Removing it ends the
                // life of the reference held above, so the method returns at once.
                if (permission.ranges.isEmpty() && permission.groups.isEmpty() && permission.ipv6Ranges.isEmpty()
                    && permission.prefixLists.isEmpty())
                    group->permissions.removeAt(p);
                return returnTrue(request.action);
            }
            // Reached only when no range of this permission equals the asked one, so the duplicate
            // check has already passed. A revoke goes on to later permissions with the same ports.
            if (authorize) {
                permission.ranges.append(Range{cidr, description});
                return returnTrue(request.action);
            }
        }
        if (!authorize)
            return error(400, QStringLiteral("InvalidPermission.NotFound"),
                         QStringLiteral("The specified rule does not exist in this security group."));
        // No stored permission has this protocol and these ports, so the range starts a new one.
        Permission added = *asked;
        added.ranges.append(Range{cidr, description});
        group->permissions.append(added);
        return returnTrue(request.action);
    }

    http::HttpReply deleteGroup(const Request& request)
    {
        const QString id = request.param(u"GroupId").value_or(QString());
        if (!findGroup(id))
            return error(400, QStringLiteral("InvalidGroup.NotFound"), u"The security group '" + id + u"' does not exist");
        // Every instance that is not terminated holds its groups, pending ones included. A test
        // therefore has to terminate the instance before its group can be deleted.
        for (const Instance& instance : std::as_const(instances)) {
            if (instance.state != u"terminated" && instance.groupIDs.contains(id))
                return error(400, QStringLiteral("DependencyViolation"), u"resource " + id + u" has a dependent object");
        }
        groups.removeIf([&](const Group& group) { return group.id == id; });
        return returnTrue(request.action);
    }

    // Fills a local instance and appends it only once every check has passed, so a refused launch
    // leaves the list as it was.
    http::HttpReply runInstance(const Request& request)
    {
        Instance instance;
        instance.id = newID(QStringLiteral("i-"));
        instance.state = launchAddress ? QStringLiteral("running") : QStringLiteral("pending");
        instance.publicAddress = launchAddress;
        instance.imageID = request.param(u"ImageId").value_or(QString());
        instance.instanceType = request.param(u"InstanceType").value_or(QString());
        instance.groupIDs = numbered(request, QStringLiteral("SecurityGroupId."));
        for (const QString& id : std::as_const(instance.groupIDs)) {
            if (!findGroup(id))
                return error(400, QStringLiteral("InvalidGroup.NotFound"), u"The security group '" + id + u"' does not exist");
        }
        const QByteArray encoded = request.param(u"UserData").value_or(QString()).toLatin1();
        instance.userData = QByteArray::fromBase64(encoded);
        // Decoding skips characters that are not base64, so it cannot report bad input; encoding
        // the result again and comparing does. "aGk=" decodes to "hi" and comes back the same,
        // while "aGk" without its padding comes back as "aGk=" and is refused. Absent user data
        // compares equal as empty. The limit applies to the encoded text: 16384 bytes encode to 4
        // * 5462 = 21848 characters.
        if (instance.userData.toBase64() != encoded || encoded.size() > 21848)
            return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid BASE64 encoding of user data."));
        // The loop ends at the first number without a key. A tag without a value is stored with an
        // empty one, and a repeated key keeps its last value.
        for (int i = 1; request.param(u"TagSpecification.1.Tag." + QString::number(i) + u".Key"); ++i) {
            const QString stem = u"TagSpecification.1.Tag." + QString::number(i);
            instance.tags.insert(*request.param(stem + u".Key"), request.param(stem + u".Value").value_or(QString()));
        }
        instances.append(instance);
        return xmlReply(request.action, u"<reservationId>r-0fake</reservationId><ownerId>123456789012</ownerId>"
                                        u"<groupSet/><instancesSet>"
                                            + instanceXML(instance) + u"</instancesSet>");
    }

    // Looks up by id when the request has one, else by public address. An unknown id is an error,
    // but an address nobody has gives an empty set, and so does a request with neither. Addresses
    // must be equal; stars are not expanded here.
    http::HttpReply describeInstances(const Request& request)
    {
        // The pointers lead into the instance list and hold because nothing changes it before the
        // reply is built.
        QList<const Instance*> found;
        if (const std::optional<QString> id = request.param(u"InstanceId.1")) {
            const Instance* instance = findInstance(*id);
            if (!instance)
                return error(400, QStringLiteral("InvalidInstanceID.NotFound"),
                             u"The instance ID '" + *id + u"' does not exist");
            found.append(instance);
        } else {
            const QStringList addresses = filter(request, QStringLiteral("ip-address")).value_or(QStringList());
            for (const Instance& instance : std::as_const(instances)) {
                if (instance.publicAddress && addresses.contains(*instance.publicAddress))
                    found.append(&instance);
            }
        }
        QString out = QStringLiteral("<reservationSet>");
        for (const Instance* instance : found)
            out += u"<item><reservationId>r-0fake</reservationId><instancesSet>" + instanceXML(*instance)
                + u"</instancesSet></item>";
        return xmlReply(request.action, out + u"</reservationSet>");
    }

    http::HttpReply terminate(const Request& request)
    {
        const QString id = request.param(u"InstanceId.1").value_or(QString());
        Instance* instance = findInstance(id);
        if (!instance)
            return error(400, QStringLiteral("InvalidInstanceID.NotFound"), u"The instance ID '" + id + u"' does not exist");
        // The stored state is terminated at once although the reply says shutting-down, so the
        // instance's groups can be deleted with the very next request. The public address is kept,
        // so a lookup by address still finds the instance.
        instance->state = QStringLiteral("terminated");
        return xmlReply(request.action, u"<instancesSet><item>" + element(QStringLiteral("instanceId"), id)
                                            + u"<currentState><code>32</code><name>shutting-down</name></currentState>"
                                              u"</item></instancesSet>");
    }
};

EC2Fake::EC2Fake() : m_state(std::make_shared<State>())
{
    // The handler is kept by the server, which State owns. A shared pointer in it would make State
    // keep itself alive and the server would never stop. The lock holds State for the length of
    // one request, and once State is gone no reply is sent.
    std::weak_ptr<State> weak = m_state;
    m_state->server.handleAll([weak](const http::HttpRequest& request, const http::HttpResponder& responder) {
        if (auto state = weak.lock())
            responder.reply(state->handle(request));
    });
    // Port 0 lets the system pick a free port, so several instances can run side by side; url()
    // reads back the one chosen. The handler is set first so that it is there when the first
    // request comes.
    m_state->server.listen(0);
}

// Gives up this object's hold on State; the server goes with State when no request being handled
// still holds it.
EC2Fake::~EC2Fake() = default;

QUrl EC2Fake::url() const
{
    // The port falls back to 0 when the server reports none, which gives a URL no client can
    // connect to.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_state->server.port().value_or(0)));
}

void EC2Fake::setLaunchAddress(std::optional<QString> address)
{
    m_state->launchAddress = std::move(address);
}

void EC2Fake::addImage(Image image)
{
    m_state->images.append(std::move(image));
}

// Stores the group as given, without createGroup's checks on characters, length or duplicate
// names, so a test can set up groups that a request could not create.
QString EC2Fake::addGroup(Group group)
{
    if (group.id.isEmpty())
        group.id = newID(QStringLiteral("sg-"));
    if (group.description.isEmpty())
        group.description = QStringLiteral("made by the test");
    m_state->groups.append(group);
    return group.id;
}

// The group ids are not looked up, so an instance may name groups that do not exist. An empty
// state is kept as well, and the reply then leaves the state element out.
QString EC2Fake::addInstance(Instance instance)
{
    if (instance.id.isEmpty())
        instance.id = newID(QStringLiteral("i-"));
    m_state->instances.append(instance);
    return instance.id;
}

void EC2Fake::scriptNext(const QString& action, http::HttpReply reply)
{
    m_state->scripted[action].append(std::move(reply));
}

// Returns a copy, so a list taken before an operation can be compared with one taken after it.
QList<EC2Fake::Group> EC2Fake::groups() const
{
    return m_state->groups;
}

std::optional<EC2Fake::Group> EC2Fake::group(const QString& id) const
{
    if (const Group* found = m_state->findGroup(id))
        return *found;
    return std::nullopt;
}

QList<EC2Fake::Instance> EC2Fake::instances() const
{
    return m_state->instances;
}

QList<EC2Fake::Request> EC2Fake::requests() const
{
    return m_state->requests;
}

// A request without an Action parameter appears as an empty string, so positions match those in
// requests().
QStringList EC2Fake::actions() const
{
    QStringList out;
    for (const Request& request : std::as_const(m_state->requests))
        out.append(request.action);
    return out;
}

// Unlike a successful reply, the root element is a plain Response without the action's name. The
// method is public and static, so a test can build a refusal with it and pass it to scriptNext.
http::HttpReply EC2Fake::error(int status, const QString& code, const QString& message)
{
    const QString body = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error>" + element(QStringLiteral("Code"), code)
        + element(QStringLiteral("Message"), message) + u"</Error></Errors><RequestID>"
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + u"</RequestID></Response>";
    return http::HttpReply{status, {{"Content-Type", "text/xml;charset=UTF-8"}}, body.toUtf8()};
}

} // namespace quillmar::testing
