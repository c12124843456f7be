// The Hetzner client against a loopback fake of the Hetzner Cloud REST API: the requests it
// makes, the firewall every server gets, the status table and the replies it cannot read.

#include "adapters/Cloud/HetznerCloudClient.h"

#include "adapters/Cloud/CloudDoorError.h"
#include "adapters/Cloud/CloudProvisionError.h"
#include "models/Foundation/Clock.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::cloud;
using namespace quillmar::testing;

namespace {

// Searched for in targets, bodies, headers, error messages and log lines, so it must not look like
// anything else the tests send.
const QString kToken = QStringLiteral("hz-test-token-7f3a9c");
// A /32 covers a single IPv4 address, which is the one form of source that create() accepts.
const QString kSource = QStringLiteral("203.0.113.7/32");

// Builds a reply with a server in it. Leaving `ip` out omits the field altogether, while an empty
// string puts it in with no content; the client reads both as "no address yet". The labels matter
// to destroy(), which finds the firewall through them.
QJsonObject serverJSON(qint64 id, const QJsonValue& ip = QJsonValue::Undefined,
                       const QJsonObject& labels = QJsonObject())
{
    QJsonObject server{{QStringLiteral("id"), id}, {QStringLiteral("status"), QStringLiteral("initializing")},
                       {QStringLiteral("name"), QStringLiteral("box-1")}, {QStringLiteral("labels"), labels}};
    QJsonObject ipv4{{QStringLiteral("blocked"), false}};
    if (!ip.isUndefined())
        ipv4.insert(QStringLiteral("ip"), ip);
    server.insert(QStringLiteral("public_net"),
                  QJsonObject{{QStringLiteral("ipv4"), ipv4}, {QStringLiteral("ipv6"), QJsonValue::Null}});
    return QJsonObject{{QStringLiteral("server"), server}, {QStringLiteral("action"), QJsonObject()}};
}

// An omitted message and an empty one are different replies. Undefined leaves the field out, and
// QString() gives "", which the 422 row of the status table relies on.
QJsonObject errorJSON(const QString& code, const QJsonValue& message)
{
    QJsonObject error{{QStringLiteral("code"), code}};
    if (!message.isUndefined())
        error.insert(QStringLiteral("message"), message);
    return QJsonObject{{QStringLiteral("error"), error}};
}

// The fake: the documented routes under "/v1" on a scripted loopback server.
class HetznerFake {
public:
    HetznerFake() { m_server.start(); }

    // The path can be changed so that a test can give a base ending in "/".
    [[nodiscard]] QUrl base(const QString& path = QStringLiteral("/v1")) const { return m_server.url(path); }
    // With std::nullopt the client has no address to admit SSH from. It can still destroy a
    // server, but create() refuses.
    [[nodiscard]] HetznerCloudClient client(std::optional<QString> source = kSource) const
    {
        return HetznerCloudClient(kToken, std::move(source), base());
    }

    // Replies scripted for one route are given in the order they were added, and the last one goes
    // on answering. The tests use this to refuse a deletion twice and then accept it, or to refuse
    // it for good.
    void script(const QByteArray& method, const QByteArray& path, ScriptedReply reply)
    {
        m_server.script(method, "/v1" + path, std::move(reply));
    }
    // The three replies of a create that succeeds: the firewall, the server, and the update that
    // labels the firewall. The id in the PUT path must be the one in the first reply, since that
    // is where the client learns it.
    void scriptCreate(qint64 firewallID, const QJsonObject& serverReply)
    {
        script("POST", "/firewalls",
               ScriptedReply::json(201, {{QStringLiteral("firewall"),
                                          QJsonObject{{QStringLiteral("id"), firewallID},
                                                      {QStringLiteral("name"), QStringLiteral("quillmar-door-x")}}},
                                         {QStringLiteral("actions"), QJsonArray()}}));
        script("POST", "/servers", ScriptedReply::json(201, serverReply));
        script("PUT", "/firewalls/" + QByteArray::number(firewallID), ScriptedReply::json(200, {}));
    }
    // No firewall is labelled with the server.
    void scriptNoLeftFirewalls(qint64 serverID)
    {
        // Answers the search that destroy() makes when the server is already gone, here with an
        // empty list.
        script("GET", "/firewalls?label_selector=quillmar-server==" + QByteArray::number(serverID),
               ScriptedReply::json(200, {{QStringLiteral("firewalls"), QJsonArray()}}));
    }

    [[nodiscard]] QList<RecordedRequest> requests() const { return m_server.requests(); }
    // "METHOD target" of each request, in order.
    [[nodiscard]] QStringList log() const { return m_server.requestLines(); }

private:
    ScriptedHttpServer m_server;
};

// Runs the task while the manual clock moves on a second every millisecond of real time; the
// seconds that passed on it.
template <typename MakeTask>
qint64 runAdvancing(ManualClock& clock, MakeTask make)
{
    // Kept so that the result is the time passed during this run, whatever the clock showed
    // before.
    const std::chrono::nanoseconds start = clock.continuousNow();
    QTimer ticker;
    // The timer fires while runWithin() lets events be handled, so the clock moves on during the
    // task's pauses. A minute of pauses takes well under a second of real time.
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { clock.advanceSeconds(1); });
    ticker.start();
    tests::runWithin(make());
    // Whole seconds, counting also the ticks that passed while requests were under way. Callers
    // can therefore expect at least the sum of the pauses, not exactly that sum.
    return std::chrono::duration_cast<std::chrono::seconds>(clock.continuousNow() - start).count();
}

// Location and server type differ from the client's defaults (nbg1 and cx22), so a request built
// from the defaults would be noticed. The last field appears in none of the expected request
// bodies.
CloudHostSpec boxSpec()
{
    return CloudHostSpec{QStringLiteral("box-1"), QStringLiteral("fsn1"), QStringLiteral("cx32"),
                         QStringLiteral("ubuntu-24.04"), QStringLiteral("quillmar"), QStringLiteral("sg-ignored")};
}

template <typename Task>
CloudProvisionError provisionErrorOf(Task task)
{
    try {
        tests::runWithin(std::move(task));
    } catch (const CloudProvisionError& error) {
        return error;
    }
    ADD_FAILURE() << "no CloudProvisionError";
    return CloudProvisionError::invalidSpecField(QStringLiteral("(none thrown)"));
}

// A body that is not JSON gives an empty object, so the checks on it fail as ordinary mismatches.
QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

TEST(HetznerCloudClient, TheProviderAndItsDefaults)
{
    const HetznerCloudClient client(kToken);
    EXPECT_EQ(client.providerID(), QStringLiteral("hetzner"));
    EXPECT_EQ(client.baseURL(), QUrl(QStringLiteral("https://api.hetzner.cloud/v1")));
    EXPECT_EQ(client.defaultSpec(QStringLiteral("box-1")),
              (CloudHostSpec{QStringLiteral("box-1"), QStringLiteral("nbg1"), QStringLiteral("cx22"),
                             QStringLiteral("ubuntu-24.04"), QStringLiteral("quillmar"), std::nullopt}));
    // This provider offers none of the three, and says so with a null pointer that callers have to
    // test for.
    EXPECT_EQ(client.ingressInspector(), nullptr);
    EXPECT_EQ(client.ingressRepairer(), nullptr);
    EXPECT_EQ(client.doorman(), nullptr);
}

TEST(HetznerCloudClient, CreateMakesTheServerBehindItsOwnSSHFirewall)
{
    HetznerFake fake;
    // Firewall 7 and server 42 are different numbers, so the paths and labels below show which id
    // went where.
    fake.scriptCreate(7, serverJSON(42));
    const QString userData = QStringLiteral("#cloud-config\nusers:\n  - name: quillmar\n");
    const CloudInstance instance = tests::runWithin(fake.client().create(boxSpec(), userData));
    // The address is empty because the reply had none; the server is usable as a result all the
    // same, and describe() reads the address later. The login comes from the spec.
    EXPECT_EQ(instance, (CloudInstance{QStringLiteral("hetzner"), QStringLiteral("42"), std::nullopt,
                                       QStringLiteral("quillmar")}));

    // The firewall comes first so that the server can be created with it already attached. The PUT
    // comes last because it writes the server's id, which is unknown until the second reply.
    ASSERT_EQ(fake.log(), (QStringList{QStringLiteral("POST /v1/firewalls"), QStringLiteral("POST /v1/servers"),
                                       QStringLiteral("PUT /v1/firewalls/7")}));
    const QList<RecordedRequest> requests = fake.requests();
    // The firewall names its server once the server exists.
    EXPECT_EQ(bodyOf(requests[2]).value(u"labels").toObject().value(u"quillmar-server"), QStringLiteral("42"));
    const QJsonObject firewall = bodyOf(requests[0]);
    // Just the start of the name is compared; what follows the last dash is left open.
    EXPECT_TRUE(firewall.value(u"name").toString().startsWith(u"quillmar-door-box-1-"));
    // Compares the whole list, so a second rule fails the test. A Hetzner firewall drops inbound
    // traffic that no rule admits, which leaves SSH from this one address.
    EXPECT_EQ(firewall.value(u"rules"),
              (QJsonArray{QJsonObject{{QStringLiteral("direction"), QStringLiteral("in")},
                                      {QStringLiteral("protocol"), QStringLiteral("tcp")},
                                      {QStringLiteral("port"), QStringLiteral("22")},
                                      {QStringLiteral("source_ips"), QJsonArray{kSource}},
                                      {QStringLiteral("description"),
                                       QStringLiteral("SSH from the computer that created this server")}}}));
    // The firewall is attached by the server's own create request, through its "firewalls" list,
    // and not from this side.
    EXPECT_FALSE(firewall.contains(u"apply_to"));

    const QJsonObject server = bodyOf(requests[1]);
    // The whole object is compared, so a field too many fails as well. The firewall's id appears
    // twice: as the text "7" in a label, which destroy() reads later, and as the number 7 in the
    // list that attaches it.
    EXPECT_EQ(server, (QJsonObject{
                          {QStringLiteral("name"), QStringLiteral("box-1")},
                          {QStringLiteral("server_type"), QStringLiteral("cx32")},
                          {QStringLiteral("image"), QStringLiteral("ubuntu-24.04")},
                          {QStringLiteral("location"), QStringLiteral("fsn1")},
                          {QStringLiteral("start_after_create"), true},
                          {QStringLiteral("user_data"), userData},
                          {QStringLiteral("labels"),
                           QJsonObject{{QStringLiteral("role"), QStringLiteral("quillmar-runtime-host")},
                                       {QStringLiteral("managed"), QStringLiteral("quillmar")},
                                       {QStringLiteral("quillmar-door"), QStringLiteral("7")}}},
                          {QStringLiteral("public_net"), QJsonObject{{QStringLiteral("enable_ipv4"), true},
                                                                     {QStringLiteral("enable_ipv6"), true}}},
                          {QStringLiteral("firewalls"), QJsonArray{QJsonObject{{QStringLiteral("firewall"), 7}}}},
                      }));
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
        // The token travels in the Authorization header and nowhere else.
        EXPECT_EQ(request.header("authorization"), "Bearer " + kToken.toUtf8());
        EXPECT_FALSE(request.target.contains(kToken.toUtf8()));
        EXPECT_FALSE(request.body.contains(kToken.toUtf8()));
        for (const http::HttpHeader& header : request.headers) {
            // HTTP header names do not depend on letter case, so the comparison ignores it. The
            // remaining headers are all searched for the token.
            if (header.name.compare("authorization", Qt::CaseInsensitive) != 0) {
                EXPECT_FALSE(header.value.contains(kToken.toUtf8())) << header.name.toStdString();
            }
        }
    }
}

TEST(HetznerCloudClient, CreateRefusalsComeBeforeAnyRequest)
{
    HetznerFake fake;
    // Everything is scripted to succeed, so a request that slipped past a refusal would be
    // answered and would show in the count at the end.
    fake.scriptCreate(7, serverJSON(42));

    // 31,999 bytes of UTF-8 go; 32,000 do not (two-byte letters, so bytes are counted).
    const QString fits = QString(15999, QChar(0xE9)) + u'a';
    // The letter é is one QChar but two bytes in UTF-8: 15,999 x 2 + 1 = 31,999.
    ASSERT_EQ(fits.toUtf8().size(), 31999);
    tests::runWithin(fake.client().create(boxSpec(), fits));
    // A create sends three requests, so the one before the last is the POST of the server.
    EXPECT_EQ(bodyOf(fake.requests().at(fake.requests().size() - 2)).value(u"user_data").toString(), fits);
    // The baseline for the last check: nothing below may add to it.
    const int sent = static_cast<int>(fake.requests().size());

    // 16,000 characters, but 32,000 bytes. A check that counted characters would let this through.
    const CloudProvisionError tooLong = provisionErrorOf(fake.client().create(boxSpec(), QString(16000, QChar(0xE9))));
    EXPECT_EQ(tooLong.code(), CloudProvisionErrorCode::invalidSpecField);
    EXPECT_EQ(tooLong.text(), QStringLiteral("cloud-init user data (over Hetzner’s 32 KB cap)"));

    // SSH is admitted from exactly one IPv4 host or the server is not made.
    const std::optional<QString> sources[] = {std::nullopt,
                                              QStringLiteral("203.0.113.0/24"),
                                              QStringLiteral("203.0.113.7"),
                                              QStringLiteral("0.0.0.0/0"),
                                              QStringLiteral("2001:db8::1/128"),
                                              QString()};
    for (const std::optional<QString>& source : sources) {
        SCOPED_TRACE(source.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(provisionErrorOf(fake.client(source).create(boxSpec(), QStringLiteral("#cloud-config"))),
                  CloudProvisionError::notASingleAddress());
    }
    EXPECT_EQ(fake.requests().size(), sent);
}

// What is cleaned up depends on whether a server may exist. A clear refusal means none was made,
// so the firewall is deleted. A 2xx that cannot be read leaves that open, so the firewall is kept.
TEST(HetznerCloudClient, AFailedCreateRemovesOnlyAFirewallNoServerHolds)
{
    // The two replies answer the first and second request. A row whose first reply fails never
    // gets to serverReply, which is scripted to succeed so that going on by mistake would show in
    // the log.
    struct Case {
        const char* what;
        ScriptedReply firewallReply;
        ScriptedReply serverReply;
        CloudProvisionErrorCode code;
        QStringList log;
    };
    // In the last row the id is the text "7" and not a number. Without a firewall id the client
    // makes no server and has nothing to delete, so the log ends after one request.
    const Case cases[] = {
        {"server refused",
         ScriptedReply::json(201, {{QStringLiteral("firewall"), QJsonObject{{QStringLiteral("id"), 7}}}}),
         ScriptedReply::json(422, errorJSON(QStringLiteral("invalid_input"), QStringLiteral("invalid server type"))),
         CloudProvisionErrorCode::apiRefused,
         {QStringLiteral("POST /v1/firewalls"), QStringLiteral("POST /v1/servers"),
          QStringLiteral("DELETE /v1/firewalls/7")}},
        // A 2xx may mean a server exists: its firewall stays with it, and the server of that
        // name is looked for.
        {"server reply unreadable",
         ScriptedReply::json(201, {{QStringLiteral("firewall"), QJsonObject{{QStringLiteral("id"), 7}}}}),
         ScriptedReply::json(201, {{QStringLiteral("action"), QJsonObject()}}), CloudProvisionErrorCode::malformedResponse,
         {QStringLiteral("POST /v1/firewalls"), QStringLiteral("POST /v1/servers"),
          QStringLiteral("GET /v1/servers?name=box-1")}},
        {"firewall refused", ScriptedReply::json(403, errorJSON(QStringLiteral("forbidden"), QStringLiteral("no"))),
         ScriptedReply::json(201, serverJSON(42)), CloudProvisionErrorCode::credentialRejected,
         {QStringLiteral("POST /v1/firewalls")}},
        {"firewall reply unreadable",
         ScriptedReply::json(201, {{QStringLiteral("firewall"), QJsonObject{{QStringLiteral("id"), QStringLiteral("7")}}}}),
         ScriptedReply::json(201, serverJSON(42)), CloudProvisionErrorCode::malformedResponse,
         {QStringLiteral("POST /v1/firewalls")}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        HetznerFake fake;
        fake.script("POST", "/firewalls", entry.firewallReply);
        fake.script("POST", "/servers", entry.serverReply);
        // Scripted for each row, so a deletion that should not happen would be answered and would
        // appear in the log.
        fake.script("DELETE", "/firewalls/7", ScriptedReply::text(204, ""));
        EXPECT_EQ(provisionErrorOf(fake.client().create(boxSpec(), QStringLiteral("#cloud-config"))).code(),
                  entry.code);
        EXPECT_EQ(fake.log(), entry.log);
    }

    // The server of that name, made all the same, is named in the error so it can be ended.
    HetznerFake made;
    made.script("POST", "/firewalls",
                ScriptedReply::json(201, {{QStringLiteral("firewall"), QJsonObject{{QStringLiteral("id"), 7}}}}));
    made.script("POST", "/servers", ScriptedReply::json(201, {{QStringLiteral("action"), QJsonObject()}}));
    // The same unreadable create as in the table, but now the search by name finds a server.
    made.script("GET", "/servers?name=box-1",
                ScriptedReply::json(200, {{QStringLiteral("servers"),
                                           QJsonArray{QJsonObject{{QStringLiteral("id"), 42},
                                                                  {QStringLiteral("name"), QStringLiteral("box-1")}}}}}));
    const CloudProvisionError unnamed = provisionErrorOf(made.client().create(boxSpec(), QStringLiteral("#cloud-config")));
    EXPECT_EQ(unnamed.code(), CloudProvisionErrorCode::malformedResponse);
    // The error keeps its code and gains the id, the one trace of a server that exists although
    // create() failed.
    EXPECT_EQ(unnamed.instanceID(), QStringLiteral("42"));
}

TEST(HetznerCloudClient, EveryStatusOutsideTwoHundredsIsRefused)
{
    // Longer than the detail may be, with two control characters near the start.
    const QByteArray longBody = "oops\x01\n" + QByteArray(400, 'z');
    // The cut comes at 300 characters and the control characters go as well: "oops", the two of
    // them and 294 letters make 300, and 298 are left.
    const QString longDetail = u"oops" + QString(294, u'z');
    struct Case {
        int status;
        ScriptedReply reply;
        CloudProvisionError error;
    };
    const QString hetzner = QStringLiteral("Hetzner");
    // A 401 and a 403 mean a rejected credential whatever the body holds. The other statuses carry
    // a detail: the message if it has one, "No reason given." if the message or the body is empty.
    // Control characters are removed and not replaced by spaces, so "line one\nline\ttwo" becomes
    // "line onelinetwo".
    const Case cases[] = {
        {401, ScriptedReply::json(401, errorJSON(QStringLiteral("unauthorized"), QStringLiteral("unable to authenticate"))),
         CloudProvisionError::credentialRejected(hetzner)},
        {403, ScriptedReply::text(403, ""), CloudProvisionError::credentialRejected(hetzner)},
        {404, ScriptedReply::json(404, errorJSON(QStringLiteral("not_found"), QStringLiteral("server not found"))),
         CloudProvisionError::apiRefused(hetzner, 404, QStringLiteral("server not found"))},
        {422, ScriptedReply::json(422, errorJSON(QStringLiteral("invalid_input"), QString())),
         CloudProvisionError::apiRefused(hetzner, 422, QStringLiteral("No reason given."))},
        {500, ScriptedReply::text(500, ""), CloudProvisionError::apiRefused(hetzner, 500, QStringLiteral("No reason given."))},
        {500, ScriptedReply::text(500, longBody), CloudProvisionError::apiRefused(hetzner, 500, longDetail)},
        // An error object without a message: the body's start is the detail.
        {503, ScriptedReply::text(503, "{\"error\":{\"code\":\"unavailable\"}}", "application/json"),
         CloudProvisionError::apiRefused(hetzner, 503, QStringLiteral("{\"error\":{\"code\":\"unavailable\"}}"))},
        {409, ScriptedReply::json(409, errorJSON(QStringLiteral("conflict"), QStringLiteral("line one\nline\ttwo"))),
         CloudProvisionError::apiRefused(hetzner, 409, QStringLiteral("line onelinetwo"))},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.status);
        HetznerFake fake;
        fake.script("GET", "/servers/42", entry.reply);
        // describe() makes a single request, so the scripted status is the one thing that can
        // decide the outcome.
        const CloudProvisionError error = provisionErrorOf(fake.client().describe(QStringLiteral("42"), QString()));
        EXPECT_EQ(error, entry.error);
        // The wording is compared as well as the value, so the text a person reads is pinned too.
        EXPECT_EQ(error.message(), entry.error.message());
        EXPECT_FALSE(error.message().contains(kToken));
    }
    EXPECT_EQ(CloudProvisionError::apiRefused(hetzner, 500, QStringLiteral("No reason given.")).message(),
              QStringLiteral("Hetzner refused to create the server (HTTP 500). No reason given."));
}

TEST(HetznerCloudClient, DescribeReadsTheServerAndItsAddress)
{
    // `ipv4` is looked at just for the readable rows; the others must end in an error.
    struct Case {
        const char* what;
        QByteArray body;
        std::optional<QString> ipv4;
        bool readable;
    };
    const auto json = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    // An address that is missing, null or empty means the server has none yet, and the reply still
    // counts as read. A field of the wrong type, such as 5 for the ip or "x" for public_net, makes
    // the whole reply unreadable. The id must be a whole number, so "42" as text and 42.5 are both
    // refused.
    const Case cases[] = {
        {"address", json(serverJSON(42, QStringLiteral("198.51.100.4"))), QStringLiteral("198.51.100.4"), true},
        {"empty address", json(serverJSON(42, QStringLiteral(""))), std::nullopt, true},
        {"no address", json(serverJSON(42)), std::nullopt, true},
        {"null ipv4", R"({"server":{"id":42,"public_net":{"ipv4":null}}})", std::nullopt, true},
        {"no public_net", R"({"server":{"id":42}})", std::nullopt, true},
        {"no server", R"({"servers":[]})", std::nullopt, false},
        {"null server", R"({"server":null})", std::nullopt, false},
        {"text id", R"({"server":{"id":"42"}})", std::nullopt, false},
        {"fractional id", R"({"server":{"id":42.5}})", std::nullopt, false},
        {"no id", R"({"server":{"status":"running"}})", std::nullopt, false},
        {"number ip", R"({"server":{"id":42,"public_net":{"ipv4":{"ip":5}}}})", std::nullopt, false},
        {"text public_net", R"({"server":{"id":42,"public_net":"x"}})", std::nullopt, false},
        {"not json", "<html>ok</html>", std::nullopt, false},
        {"empty", "", std::nullopt, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        HetznerFake fake;
        fake.script("GET", "/servers/42", ScriptedReply::text(200, entry.body, "application/json"));
        if (entry.readable) {
            // The reply names no user; the login "quillmar" comes from the client. The region is
            // passed but does not appear in the scripted path.
            EXPECT_EQ(tests::runWithin(fake.client().describe(QStringLiteral("42"), QStringLiteral("nbg1"))),
                      (CloudInstance{QStringLiteral("hetzner"), QStringLiteral("42"), entry.ipv4,
                                     QStringLiteral("quillmar")}));
        } else {
            // One error for all of these, whichever field was at fault.
            EXPECT_EQ(provisionErrorOf(fake.client().describe(QStringLiteral("42"), QString())),
                      CloudProvisionError::malformedResponse(QStringLiteral("Hetzner"),
                                                             QStringLiteral("The reply had no server object in it.")));
        }
    }
}

TEST(HetznerCloudClient, ServerIDsAndTheRequestAddress)
{
    HetznerFake fake;
    fake.script("GET", "/servers/42", ScriptedReply::json(200, serverJSON(42)));
    // Next to plain non-numbers these are forms that a lenient reader might take for 42:
    // surrounding spaces, an exponent, hexadecimal and Arabic-Indic digits. The last has 20 digits
    // and does not fit in 64 bits, whose signed maximum is 9,223,372,036,854,775,807.
    for (const char* id : {"abc", "", "1e3", " 42", "42 ", "4 2", "+", "0x2A", "٤٢", "99999999999999999999"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(provisionErrorOf(fake.client().describe(QString::fromUtf8(id), QString())),
                  CloudProvisionError::invalidSpecField(QStringLiteral("Hetzner server id")));
        // destroy() checks the id just as describe() does, before it sends anything.
        EXPECT_EQ(provisionErrorOf(fake.client().destroy(QString::fromUtf8(id), QString())),
                  CloudProvisionError::invalidSpecField(QStringLiteral("Hetzner server id")));
    }
    // GET /servers/42 is scripted, so an id wrongly read as 42 would have been answered and
    // counted.
    EXPECT_TRUE(fake.requests().isEmpty());

    // The integer is asked for, and the instance names the id the reply gives.
    for (const char* id : {"42", "+42", "042"})
        EXPECT_EQ(tests::runWithin(fake.client().describe(QString::fromLatin1(id), QString())).instanceID,
                  QStringLiteral("42"));
    // A base address ending in "/" gives no double slash.
    tests::runWithin(HetznerCloudClient(kToken, kSource, fake.base(QStringLiteral("/v1/")))
                         .describe(QStringLiteral("42"), QString()));
    // Three ids and the base with its closing slash all led to the same line: "+42" and "042" are
    // sent as the integer 42, not as they were typed.
    EXPECT_EQ(fake.log(), QStringList(4, QStringLiteral("GET /v1/servers/42")));
    EXPECT_EQ(fake.requests().front().header("authorization"), "Bearer " + kToken.toUtf8());
    // A GET has no body, so it names no content type.
    EXPECT_FALSE(fake.requests().front().header("content-type"));
}

TEST(HetznerCloudClient, TheTokenCrossesTheNetworkOnlyOverHTTPS)
{
    // Not loopback and not https: the HTTP client sends nothing.
    const HetznerCloudClient plain(kToken, kSource, QUrl(QStringLiteral("http://192.0.2.1/v1")));
    // Caught by hand because this is the HTTP client's own error and not a CloudProvisionError,
    // which is what provisionErrorOf() looks for.
    try {
        tests::runWithin(plain.describe(QStringLiteral("42"), QString()));
        ADD_FAILURE() << "sent";
    } catch (const http::HttpClientError& error) {
        EXPECT_EQ(error.code(), http::HttpClientErrorCode::insecureCredential);
        EXPECT_FALSE(error.message().contains(kToken));
    }
}

TEST(HetznerCloudClient, DestroyDeletesTheServerThenItsFirewall)
{
    // The label "quillmar-door" is the one link from the server to its firewall, here to number 7.
    const QJsonObject withDoor = serverJSON(42, QStringLiteral("198.51.100.4"),
                                            {{QStringLiteral("managed"), QStringLiteral("quillmar")},
                                             {QStringLiteral("quillmar-door"), QStringLiteral("7")}});
    const QJsonObject action{{QStringLiteral("action"), QJsonObject{{QStringLiteral("id"), 13}}}};
    // With the server gone its label cannot be read, so the search runs the other way, by the
    // label "quillmar-server" that create() wrote on the firewall.
    const QStringList gone{QStringLiteral("GET /v1/servers/42"),
                           QStringLiteral("GET /v1/firewalls?label_selector=quillmar-server==42")};
    // The read comes first because the label disappears with the server. The firewall goes last,
    // since Hetzner does not delete one that is still applied.
    const QStringList full{QStringLiteral("GET /v1/servers/42"), QStringLiteral("DELETE /v1/servers/42"),
                           QStringLiteral("DELETE /v1/firewalls/7")};
    struct Case {
        const char* what;
        ScriptedReply read;
        ScriptedReply deletion;
        ScriptedReply firewallDeletion;
        QStringList log;
    };
    // A 404 at any of the steps counts as done and not as a failure. In the third row the server
    // vanishes between the read and the deletion, and the firewall is still deleted, because its
    // id was read before.
    const Case cases[] = {
        {"all there", ScriptedReply::json(200, withDoor), ScriptedReply::json(200, action),
         ScriptedReply::text(204, ""), full},
        {"server already gone", ScriptedReply::json(404, errorJSON(QStringLiteral("not_found"), QStringLiteral("x"))),
         ScriptedReply::json(200, action), ScriptedReply::text(204, ""), gone},
        {"server gone meanwhile", ScriptedReply::json(200, withDoor),
         ScriptedReply::json(404, errorJSON(QStringLiteral("not_found"), QStringLiteral("x"))),
         ScriptedReply::text(204, ""), full},
        {"firewall already gone", ScriptedReply::json(200, withDoor), ScriptedReply::json(200, action),
         ScriptedReply::json(404, errorJSON(QStringLiteral("not_found"), QStringLiteral("x"))), full},
        // A server without the label keeps whatever firewalls someone else gave it.
        {"no door label", ScriptedReply::json(200, serverJSON(42)), ScriptedReply::json(200, action),
         ScriptedReply::text(204, ""), {QStringLiteral("GET /v1/servers/42"), QStringLiteral("DELETE /v1/servers/42")}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        HetznerFake fake;
        fake.script("GET", "/servers/42", entry.read);
        fake.script("DELETE", "/servers/42", entry.deletion);
        fake.script("DELETE", "/firewalls/7", entry.firewallDeletion);
        // Scripted for all rows, so a search that was not needed would be answered and would show
        // as an extra line in the log.
        fake.scriptNoLeftFirewalls(42);
        // Built without a source address, which only a create needs.
        EXPECT_NO_THROW(tests::runWithin(fake.client(std::nullopt).destroy(QStringLiteral("42"), QStringLiteral("nbg1"))));
        EXPECT_EQ(fake.log(), entry.log);
    }

    // Twice: the second finds nothing to delete.
    HetznerFake twice;
    twice.script("GET", "/servers/42", ScriptedReply::json(200, withDoor));
    // Added second for the same route, so it answers the second destroy().
    twice.script("GET", "/servers/42", ScriptedReply::json(404, errorJSON(QStringLiteral("not_found"), QStringLiteral("x"))));
    twice.script("DELETE", "/servers/42", ScriptedReply::json(200, action));
    twice.script("DELETE", "/firewalls/7", ScriptedReply::text(204, ""));
    twice.scriptNoLeftFirewalls(42);
    tests::runWithin(twice.client().destroy(QStringLiteral("42"), QString()));
    tests::runWithin(twice.client().destroy(QStringLiteral("42"), QString()));
    // The first run takes the full path and the second the path for a missing server; neither
    // throws.
    EXPECT_EQ(twice.log(), full + gone);

    // A server already gone whose firewall was left: found by its label and deleted.
    HetznerFake left;
    left.script("GET", "/servers/42", ScriptedReply::json(404, errorJSON(QStringLiteral("not_found"), QStringLiteral("x"))));
    // The entries hold nothing but an id, which is all the deletion needs.
    left.script("GET", "/firewalls?label_selector=quillmar-server==42",
                ScriptedReply::json(200, {{QStringLiteral("firewalls"),
                                           QJsonArray{QJsonObject{{QStringLiteral("id"), 7}}}}}));
    left.script("DELETE", "/firewalls/7", ScriptedReply::text(204, ""));
    tests::runWithin(left.client().destroy(QStringLiteral("42"), QString()));
    EXPECT_EQ(left.log(), gone + QStringList{QStringLiteral("DELETE /v1/firewalls/7")});
}

TEST(HetznerCloudClient, DestroyFailures)
{
    const QJsonObject withDoor =
        serverJSON(42, QJsonValue::Undefined, {{QStringLiteral("quillmar-door"), QStringLiteral("7")}});
    const QJsonObject unauthorized = errorJSON(QStringLiteral("unauthorized"), QStringLiteral("unable to authenticate"));

    // A 401 fails whether it answers the read or the deletion.
    for (const bool onRead : {true, false}) {
        HetznerFake fake;
        // When the read is accepted, the 401 scripted for the deletion decides the outcome.
        fake.script("GET", "/servers/42", onRead ? ScriptedReply::json(401, unauthorized) : ScriptedReply::json(200, withDoor));
        fake.script("DELETE", "/servers/42", ScriptedReply::json(401, unauthorized));
        EXPECT_EQ(provisionErrorOf(fake.client().destroy(QStringLiteral("42"), QString())),
                  CloudProvisionError::credentialRejected(QStringLiteral("Hetzner")));
        // One request when the read is refused, two when the deletion is. The firewall is not
        // touched in either case, as the server may still be running behind it.
        EXPECT_EQ(fake.log().size(), onRead ? 1 : 2);
    }

    // Hetzner holds a deleted server's firewall applied for a while: it is asked again after a
    // growing pause, and is deleted once released.
    {
        HetznerFake fake;
        fake.script("GET", "/servers/42", ScriptedReply::json(200, withDoor));
        fake.script("DELETE", "/servers/42", ScriptedReply::json(200, {}));
        // The error that is worth asking again about: Hetzner lets go of the firewall some time
        // after the server is deleted.
        const ScriptedReply inUse =
            ScriptedReply::json(422, errorJSON(QStringLiteral("resource_in_use"), QStringLiteral("firewall is still in use")));
        // Two refusals and then success, given in this order.
        fake.script("DELETE", "/firewalls/7", inUse);
        fake.script("DELETE", "/firewalls/7", inUse);
        fake.script("DELETE", "/firewalls/7", ScriptedReply::text(204, ""));
        ManualClock clock;
        const qint64 waited = runAdvancing(clock, [&] {
            // The pauses are taken on the manual clock handed in here, so the test does not wait
            // for them in real time.
            return HetznerCloudClient(kToken, kSource, fake.base(), {}, &clock).destroy(QStringLiteral("42"), QString());
        });
        // Two refused asks and the one that succeeds; nothing is sent after that.
        EXPECT_EQ(fake.log().filter(QStringLiteral("DELETE /v1/firewalls/7")).size(), 3);
        // Pauses of 1 s and then 2 s.
        EXPECT_GE(waited, 3);
    }

    // Still held, or refused, after every ask: the server is gone, but the deletion is not
    // reported as done.
    const struct {
        const char* what;
        ScriptedReply reply;
        CloudDoorErrorCode code;
    } leftCases[] = {
        {"still applied",
         ScriptedReply::json(422, errorJSON(QStringLiteral("resource_in_use"), QStringLiteral("firewall is still in use"))),
         CloudDoorErrorCode::stillInUse},
        {"refused", ScriptedReply::text(500, ""), CloudDoorErrorCode::leftBehind},
    };
    for (const auto& entry : leftCases) {
        SCOPED_TRACE(entry.what);
        // Bounded: eight asks with pauses of 1, 2, 4, 8 and then 16 s, about a minute in all.
        HetznerFake fake;
        fake.script("GET", "/servers/42", ScriptedReply::json(200, withDoor));
        fake.script("DELETE", "/servers/42", ScriptedReply::json(200, {}));
        // Scripted once and repeated for each ask, so the firewall is never released.
        fake.script("DELETE", "/firewalls/7", entry.reply);
        // Set up before the run, so the warning logged during it is caught.
        tests::LogCapture log("com.quillmar.companion.cloud");
        ManualClock clock;
        // Set from inside the task. It stays empty if destroy() ends without an error, and the
        // check after the run then fails.
        std::optional<CloudDoorError> failure;
        // The task uses the locals by reference through this lambda, so the lambda has to outlive
        // it. runAdvancing() holds it as a parameter until the task is done.
        const qint64 waited = runAdvancing(clock, [&]() -> QCoro::Task<> {
            try {
                // The client is a temporary, and waiting for the task in the same statement keeps
                // it alive until destroy() ends.
                co_await HetznerCloudClient(kToken, kSource, fake.base(), {}, &clock)
                    .destroy(QStringLiteral("42"), QString());
            } catch (const CloudDoorError& error) {
                failure = error;
            }
        });
        ASSERT_TRUE(failure);
        // Eight asks have seven pauses between them: 1 + 2 + 4 + 8 + 16 + 16 + 16 = 63 seconds.
        EXPECT_GE(waited, 63);
        // Leaves room for the ticks that pass during the requests, while a further run of long
        // pauses would go over it.
        EXPECT_LT(waited, 120);
        // Both rows are asked about the same number of times; the code tells whether the firewall
        // was still applied or the deletion was refused for another reason.
        EXPECT_EQ(failure->code(), entry.code);
        // Names the firewall, so that it can be found and removed by hand.
        EXPECT_EQ(failure->text(), QStringLiteral("firewall 7"));
        EXPECT_EQ(fake.log().filter(QStringLiteral("DELETE /v1/firewalls/7")).size(), HetznerCloudClient::kFirewallDeleteAttempts);
        // One warning for the whole series, not one per refused ask.
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines.front().startsWith(u"warning firewall 7 left behind: Hetzner refused"))
            << log.lines.front().toStdString();
        EXPECT_FALSE(log.lines.front().contains(kToken));
    }
}

TEST(HetznerCloudClient, APerformerStandsInForTheNetwork)
{
    QList<http::HttpClientRequest> seen;
    const HetznerCloudClient client(
        kToken, kSource, HetznerCloudClient::defaultBaseURL(),
        [&seen](http::HttpClientRequest request) -> QCoro::Task<PerformedReply> {
            // Keeps a copy for the checks below, as the request itself is moved on in the next
            // statement.
            seen.append(request);
            // The task comes from an inner lambda that captures nothing and takes the request as a
            // parameter. Its coroutine frame then owns all it needs, and does not depend on the
            // outer lambda's captures.
            return [](http::HttpClientRequest) -> QCoro::Task<PerformedReply> {
                co_return PerformedReply{200, R"({"server":{"id":9}})"};
            }(std::move(request));
        });
    EXPECT_EQ(tests::runWithin(client.describe(QStringLiteral("9"), QString())).instanceID, QStringLiteral("9"));
    ASSERT_EQ(seen.size(), 1);
    // The default base and the path are joined as for a real call, but the performer answers, so
    // nothing goes out on the network.
    EXPECT_EQ(seen.front().url, QUrl(QStringLiteral("https://api.hetzner.cloud/v1/servers/9")));
    EXPECT_EQ(seen.front().method, QByteArray("GET"));
    // The limit is part of the request, so a performer sees the same 60 seconds that the HTTP
    // client would get.
    EXPECT_EQ(seen.front().transferTimeout, std::chrono::seconds(60));
}

// The JSON reader stops at its nesting bound: a reply nested far deeper, closed or not, is a
// reply that could not be read, whether it came as success or as refusal.
TEST(HetznerCloudClient, ARepliesDepthIsBoundedWhileItIsRead)
{
    // 150,000 arrays opened inside "server" and never closed.
    const QByteArray deep = R"({"server":)" + QByteArray("[").repeated(150000);
    // Closed properly, this is valid JSON, so the depth is the one reason left for not reading it.
    const QByteArray closed = deep + QByteArray("]").repeated(150000) + "}";
    for (const QByteArray& body : {deep, closed}) {
        SCOPED_TRACE(body.size());
        HetznerFake fake;
        fake.script("GET", "/servers/9", ScriptedReply::text(200, body, "application/json"));
        // The same body as a refusal, to show that the detail of an error is read under the same
        // bound.
        fake.script("GET", "/servers/10", ScriptedReply::text(422, body, "application/json"));
        EXPECT_EQ(provisionErrorOf(fake.client().describe(QStringLiteral("9"), QString())).code(),
                  CloudProvisionErrorCode::malformedResponse);
        // The status alone proves the refusal, so an unreadable body does not turn it into
        // malformedResponse.
        EXPECT_EQ(provisionErrorOf(fake.client().describe(QStringLiteral("10"), QString())).code(),
                  CloudProvisionErrorCode::apiRefused);
    }
}
