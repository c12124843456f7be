// The LiveKit ingress against a scripted loopback server speaking its Twirp JSON API: the API
// base, the CreateIngress and DeleteIngress requests and their admin tokens field by field (the
// signature recomputed here), the replies that fail, both ingresses deleted (the WHIP one too
// when the RTMP one fails), and the watcher's room token and environment.

#include "QuillmarCore/FieldSessions/LiveKitIngress.h"

#include "LiveKitTokens.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <string_view>

namespace quillmar::field_sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::RecordedRequest;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;
using quillmar::tests::runWithin;

// The expected names derive from this id: its first 16 hex digits give the room
// "fs-1b4e28ba2fa111d2", and its first eight, in upper case, the ingress name "quillmar-1B4E28BA".
const QUuid kRoomSession(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s);
const QString kSecret = u"s3cret-signing-key-of-the-test"_s;
constexpr qint64 kNow = 1'767'000'100;
constexpr QByteArrayView kCreate = "/twirp/livekit.Ingress/CreateIngress";
constexpr QByteArrayView kDelete = "/twirp/livekit.Ingress/DeleteIngress";

// The qualified name is needed: this function hides the one of the same name in the enclosing
// namespace, so an unqualified call would find only itself. The check uses kSecret, so a token
// must come from an ingress holding that secret.
QJsonObject verifiedClaims(const QString& token) { return field_sessions::tests::verifiedClaims(token.toLatin1(), kSecret); }

// A body that is not a JSON object gives an empty object, which then fails the comparison with the
// expected fields.
QJsonObject bodyOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

class LiveKitIngressTest : public ::testing::Test {
protected:
    // The port has to be known before ingress() is called, because the default URL is built from
    // it.
    void SetUp() override { port = server.start(); }

    [[nodiscard]] LiveKitIngress ingress(const QString& url = {}) const
    {
        return LiveKitIngress(
            LiveKitCredentials{.url = url.isEmpty() ? u"ws://127.0.0.1:%1/"_s.arg(port) : url, .apiKey = u"APIkey1"_s,
                               .apiSecret = kSecret},
            clock);
    }
    // Both creates go to one target and are told apart by order alone: the first reply answers the
    // WHIP request and the second the RTMP one. Swapping them would hand each request the other's
    // id and address.
    void scriptCreates(const QJsonObject& whip, const QJsonObject& rtmp)
    {
        server.script("POST", kCreate.toByteArray(), ScriptedReply::json(200, whip));
        server.script("POST", kCreate.toByteArray(), ScriptedReply::json(200, rtmp));
        server.script("POST", kDelete.toByteArray(), ScriptedReply::json(200, {}));
    }
    void scriptGoodCreates()
    {
        scriptCreates({{u"ingress_id"_s, u"IN_whip"_s}, {u"url"_s, u"https://lk.example/w"_s}, {u"stream_key"_s, u"x"_s}},
                      {{u"ingress_id"_s, u"IN_rtmp"_s}, {u"url"_s, u"rtmps://lk.example/x/"_s}, {u"stream_key"_s, u"KEY"_s}});
    }
    // Matches keep the order in which the server lists its requests, which lets the tests take
    // index 0 as WHIP and index 1 as RTMP.
    [[nodiscard]] QList<RecordedRequest> requestsTo(QByteArrayView target) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : server.requests()) {
            if (request.target == target)
                found.append(request);
        }
        return found;
    }

    // The extra 0.75 s shows that token times are cut to whole seconds: "nbf" must be kNow, while
    // rounding would give kNow + 1.
    ManualClock clock{Date::fromUnixSeconds(static_cast<double>(kNow) + 0.75)};
    ScriptedHttpServer server;
    quint16 port = 0;
};

// A value of two spaces counts as missing, just as an absent or an empty one does.
TEST(LiveKitCredentialsLoad, allThreeValuesMustBeThereAndNotBlank)
{
    EXPECT_TRUE(LiveKitCredentials::from(u"wss://a"_s, u"k"_s, u"s"_s));
    EXPECT_FALSE(LiveKitCredentials::from(std::nullopt, u"k"_s, u"s"_s));
    EXPECT_FALSE(LiveKitCredentials::from(u"wss://a"_s, u"  "_s, u"s"_s));
    EXPECT_FALSE(LiveKitCredentials::from(u"wss://a"_s, u"k"_s, u""_s));
}

TEST(LiveKitApiBase, websocketSchemesBecomeHttpAndOnlyHttpsOrLoopbackHttpIsUsed)
{
    const ManualClock clock;
    const struct {
        QString url;
        std::optional<QString> base;
    } cases[] = {
        {u"wss://demo.livekit.cloud/"_s, u"https://demo.livekit.cloud"_s},
        {u"  wss://demo.livekit.cloud///\n"_s, u"https://demo.livekit.cloud"_s},
        {u"https://demo.livekit.cloud/base/"_s, u"https://demo.livekit.cloud/base"_s},
        {u"ws://127.0.0.1:7880"_s, u"http://127.0.0.1:7880"_s},
        {u"http://localhost:7880/"_s, u"http://localhost:7880"_s},
        // The admin tokens would cross the network in the clear.
        {u"ws://demo.example"_s, std::nullopt},
        {u"http://192.0.2.9:7880"_s, std::nullopt},
        {u"WSS://demo.livekit.cloud"_s, std::nullopt},
        {u"demo.livekit.cloud"_s, std::nullopt},
        {u"https://user:pw@demo.livekit.cloud"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.url.toStdString());
        const LiveKitIngress ingress(LiveKitCredentials{.url = each.url, .apiKey = u"k"_s, .apiSecret = u"s"_s}, clock);
        try {
            // This also catches a refused row that fails to throw, since a returned string never
            // equals an empty optional.
            EXPECT_EQ(ingress.apiBaseURL().toString(), each.base);
        } catch (const IngressError& error) {
            // A throw is right only for rows without a base, so a usable URL that is refused fails
            // here.
            EXPECT_FALSE(each.base);
            EXPECT_EQ(error.code(), IngressErrorCode::badURL);
            EXPECT_TRUE(error.message().startsWith(u"That LiveKit URL isn't usable \u2014 it should look like wss://"_s));
        }
    }
}

TEST_F(LiveKitIngressTest, createMakesAWhipAndAnRtmpIngressForTheSessionsRoomUnderAnAdminToken)
{
    scriptGoodCreates();
    LiveKitIngress made = ingress();
    const MentraIngestEndpoint endpoint = runWithin(made.createIngress(kRoomSession));
    // LiveKit gives no local read addresses, so both must be empty, and the path is the room's
    // name.
    EXPECT_EQ(endpoint, (MentraIngestEndpoint{.whip = u"https://lk.example/w"_s,
                                              .rtmp = u"rtmps://lk.example/x/KEY"_s,
                                              .rtspRead = std::nullopt,
                                              .hlsRead = std::nullopt,
                                              .path = u"fs-1b4e28ba2fa111d2"_s}));
    EXPECT_EQ(made.room(), u"fs-1b4e28ba2fa111d2"_s);
    EXPECT_EQ(made.whipIngressID(), u"IN_whip"_s);
    EXPECT_EQ(made.rtmpIngressID(), u"IN_rtmp"_s);

    const QList<RecordedRequest> creates = requestsTo(kCreate);
    ASSERT_EQ(creates.size(), 2);
    const QStringList inputs{u"WHIP_INPUT"_s, u"RTMP_INPUT"_s};
    // The loop relies on the WHIP request being sent before the RTMP one.
    for (qsizetype index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const RecordedRequest& request = creates[index];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // Whole objects are compared, so a missing field fails and so does an extra one.
        EXPECT_EQ(bodyOf(request), (QJsonObject{{u"input_type"_s, inputs[index]},
                                                {u"name"_s, u"quillmar-1B4E28BA"_s},
                                                {u"room_name"_s, u"fs-1b4e28ba2fa111d2"_s},
                                                {u"participant_identity"_s, u"glasses"_s},
                                                {u"participant_name"_s, u"Glasses"_s}}));
        // A missing header becomes an empty value and fails the assertion below instead of
        // dereferencing an empty optional.
        const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
        ASSERT_TRUE(authorization.startsWith("Bearer "));
        // "Bearer " is seven characters, so the token starts at index 7. The admin token lives ten
        // minutes from the clock's time: 1767000100 + 600 = 1767000700.
        EXPECT_EQ(verifiedClaims(QString::fromLatin1(authorization.sliced(7))),
                  (QJsonObject{{u"iss"_s, u"APIkey1"_s},
                               {u"nbf"_s, kNow},
                               {u"exp"_s, kNow + 600},
                               {u"video"_s, QJsonObject{{u"roomCreate"_s, true}, {u"ingressAdmin"_s, true}}}}));
        // The secret only signs: it must appear neither in the body nor in the header.
        EXPECT_FALSE(request.body.contains(kSecret.toUtf8()));
        EXPECT_FALSE(authorization.contains(kSecret.toUtf8()));
    }

    // Both ingresses go at the end, once.
    runWithin(made.deleteIngress());
    // The second call must send nothing, because the first one forgot both ids; the count of two
    // below covers both calls.
    runWithin(made.deleteIngress());
    const QList<RecordedRequest> deletes = requestsTo(kDelete);
    ASSERT_EQ(deletes.size(), 2);
    EXPECT_EQ(bodyOf(deletes[0]), (QJsonObject{{u"ingress_id"_s, u"IN_whip"_s}}));
    EXPECT_EQ(bodyOf(deletes[1]), (QJsonObject{{u"ingress_id"_s, u"IN_rtmp"_s}}));
    // Claims that verify show that the second delete carries a signed token as well.
    EXPECT_FALSE(verifiedClaims(QString::fromLatin1(deletes[1].header("Authorization")->sliced(7))).isEmpty());
    EXPECT_FALSE(made.room());
    EXPECT_FALSE(made.whipIngressID());
}

TEST_F(LiveKitIngressTest, theRtmpStreamKeyIsJoinedWithOneSlashAndTheWhipKeyIsIgnored)
{
    scriptCreates({{u"ingress_id"_s, u"W"_s}, {u"url"_s, u"https://lk.example/w"_s}, {u"stream_key"_s, u"WK"_s}},
                  {{u"ingress_id"_s, u"R"_s}, {u"url"_s, u"rtmp://lk.example/live"_s}, {u"stream_key"_s, u"RK"_s}});
    LiveKitIngress made = ingress();
    const MentraIngestEndpoint endpoint = runWithin(made.createIngress(kRoomSession));
    EXPECT_EQ(endpoint.whip, u"https://lk.example/w"_s);
    EXPECT_EQ(endpoint.rtmp, u"rtmp://lk.example/live/RK"_s);
}

TEST_F(LiveKitIngressTest, refusedAndMisshapenRepliesFailAndAFailedRtmpRequestDeletesTheWhipIngress)
{
    // This reply has no stream key and still counts as a good WHIP ingress, so the rows using it
    // get as far as the RTMP request.
    const QJsonObject whip{{u"ingress_id"_s, u"IN_whip"_s}, {u"url"_s, u"https://lk.example/w"_s}};
    // The body is 380 bytes and the error keeps the first 300, which are 280 of 'a' and 20 of 'b'.
    // The change of letter makes a cut at the wrong place show.
    const QByteArray longBody = QByteArray(280, 'a') + QByteArray(100, 'b');
    // No RTMP reply means the WHIP request itself must fail. The status is the HTTP one for a
    // refused request and 0 when a 200 reply has the wrong shape.
    const struct {
        const char* name;
        ScriptedReply whipReply;
        std::optional<ScriptedReply> rtmpReply;
        IngressErrorCode code;
        int status;
    } cases[] = {
        {"401", ScriptedReply::text(401, "unauthorized"), std::nullopt, IngressErrorCode::server, 401},
        {"403 long", ScriptedReply::text(403, longBody), std::nullopt, IngressErrorCode::server, 403},
        {"not JSON", ScriptedReply::text(200, "<html>"), std::nullopt, IngressErrorCode::malformedResponse, 0},
        {"no id", ScriptedReply::json(200, {{u"url"_s, u"https://x/w"_s}}), std::nullopt,
         IngressErrorCode::malformedResponse, 0},
        {"no url", ScriptedReply::json(200, {{u"ingress_id"_s, u"I"_s}}), std::nullopt,
         IngressErrorCode::malformedResponse, 0},
        {"rtmp 500", ScriptedReply::json(200, whip), ScriptedReply::text(500, "boom"), IngressErrorCode::server, 500},
        {"rtmp empty url", ScriptedReply::json(200, whip),
         ScriptedReply::json(200, {{u"ingress_id"_s, u"R"_s}, {u"url"_s, u""_s}}), IngressErrorCode::malformedResponse,
         0},
        {"rtmp url unparseable", ScriptedReply::json(200, whip),
         ScriptedReply::json(200, {{u"ingress_id"_s, u"R"_s}, {u"url"_s, u"rtmp://lk example/x"_s}}),
         IngressErrorCode::malformedResponse, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Each row gets a server of its own, so neither unused replies nor recorded requests carry
        // over into the next row's list of deletes.
        ScriptedHttpServer peer;
        const quint16 peerPort = peer.start();
        peer.script("POST", kCreate.toByteArray(), each.whipReply);
        if (each.rtmpReply)
            peer.script("POST", kCreate.toByteArray(), *each.rtmpReply);
        peer.script("POST", kDelete.toByteArray(), ScriptedReply::json(200, {}));
        LiveKitIngress made(
            LiveKitCredentials{.url = u"http://127.0.0.1:%1"_s.arg(peerPort), .apiKey = u"k"_s, .apiSecret = kSecret},
            clock);
        // The error is kept outside the try block, so a row that throws nothing is reported by the
        // assertion below rather than passing unnoticed.
        std::optional<IngressError> failure;
        try {
            runWithin(made.createIngress(kRoomSession));
        } catch (const IngressError& error) {
            failure = error;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), each.code);
        EXPECT_EQ(failure->status(), each.status);
        if (each.status == 403) {
            EXPECT_EQ(failure->detail(), QString::fromLatin1(longBody.first(300)));
            EXPECT_EQ(failure->message(), u"LiveKit refused the request (403): "_s + QString::fromLatin1(longBody.first(300)));
        }
        if (each.code == IngressErrorCode::malformedResponse) {
            EXPECT_EQ(failure->message(), u"LiveKit answered in a shape Quillmar didn't expect."_s);
        }
        // A failed start must leave no room and no ids behind, even in rows where the WHIP ingress
        // had been made.
        EXPECT_FALSE(made.room());
        EXPECT_FALSE(made.whipIngressID());
        EXPECT_FALSE(made.rtmpIngressID());
        QStringList deleted;
        for (const RecordedRequest& request : peer.requests()) {
            if (request.target == kDelete)
                deleted.append(bodyOf(request).value(u"ingress_id").toString());
        }
        // Comparing through string_view compares the text; two plain char pointers would be
        // compared by address. In this row the RTMP reply named an ingress, "R", before its
        // address proved unusable, so both ingresses must be deleted. When the WHIP request fails
        // there is nothing to delete.
        const bool bothMade = std::string_view(each.name) == "rtmp url unparseable";
        const QStringList expected = bothMade ? QStringList{u"IN_whip"_s, u"R"_s}
                                              : (each.rtmpReply ? QStringList{u"IN_whip"_s} : QStringList());
        EXPECT_EQ(deleted, expected);
        // The room was forgotten with the failure, so no watcher token can be made for it.
        EXPECT_THROW((void)made.workerEnvironment(u"w"_s, std::nullopt, std::nullopt), IngressError);
    }
}

TEST_F(LiveKitIngressTest, theWatchersEnvironmentHoldsTheStoredUrlAndASixHourRoomToken)
{
    // The spaces and the slash are deliberate: requests must reach the trimmed address, while the
    // watcher must receive the stored text unchanged.
    const QString stored = u" ws://127.0.0.1:%1/ "_s.arg(port);
    LiveKitIngress made = ingress(stored);
    try {
        (void)made.workerEnvironment(u"quillmar-watcher-1B4E28BA"_s, std::nullopt, std::nullopt);
        // Reached only when the call above throws nothing, which would mean a token was made
        // before any room existed.
        ADD_FAILURE() << "a token before the room";
    } catch (const IngressError& error) {
        EXPECT_EQ(error.code(), IngressErrorCode::notStarted);
        EXPECT_EQ(error.message(), u"No LiveKit room has been created for this session yet."_s);
    }
    scriptGoodCreates();
    runWithin(made.createIngress(kRoomSession));

    // An empty model name counts as none, so only the two LiveKit entries appear. QMap returns its
    // keys sorted, which puts the token before the URL.
    const QMap<QString, QString> bare = made.workerEnvironment(u"quillmar-watcher-1B4E28BA"_s, u""_s, std::nullopt);
    EXPECT_EQ(bare.keys(), (QStringList{u"LIVEKIT_TOKEN"_s, u"LIVEKIT_URL"_s}));
    EXPECT_EQ(bare.value(u"LIVEKIT_URL"_s), stored);
    // Six hours are 21600 s, so the token ends at 1767000100 + 21600 = 1767021700. It opens this
    // one room, to watch only: publishing media and data are both explicitly denied.
    EXPECT_EQ(verifiedClaims(bare.value(u"LIVEKIT_TOKEN"_s)),
              (QJsonObject{{u"iss"_s, u"APIkey1"_s},
                           {u"sub"_s, u"quillmar-watcher-1B4E28BA"_s},
                           {u"nbf"_s, kNow},
                           {u"exp"_s, kNow + 21600},
                           {u"video"_s, QJsonObject{{u"room"_s, u"fs-1b4e28ba2fa111d2"_s},
                                                    {u"roomJoin"_s, true},
                                                    {u"canSubscribe"_s, true},
                                                    {u"canPublish"_s, false},
                                                    {u"canPublishData"_s, false}}}}));

    // With a model and a prompt given, each adds one entry to the two LiveKit ones, which makes
    // four.
    const QMap<QString, QString> full = made.workerEnvironment(u"w"_s, u"gpt-vision"_s, u"Watch the dials"_s);
    EXPECT_EQ(full.value(u"QUILLMAR_VISION_MODEL"_s), u"gpt-vision"_s);
    EXPECT_EQ(full.value(u"QUILLMAR_JOB_PROMPT"_s), u"Watch the dials"_s);
    EXPECT_EQ(full.size(), 4);

    // Deleting the ingresses forgets the room too, so asking for an environment fails again as it
    // did before the start.
    runWithin(made.deleteIngress());
    EXPECT_THROW((void)made.workerEnvironment(u"w"_s, std::nullopt, std::nullopt), IngressError);
}

} // namespace
} // namespace quillmar::field_sessions::tests
