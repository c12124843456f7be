/*
 * Drives a running gateway over HTTP and checks it from three sides: the reply the worker reads,
 * what the host's handle and callbacks receive, and what is sent down to the attached worker. A
 * typical test registers a worker, posts frames under the returned session token and then looks at
 * `registered`, `approvals`, `chats` or the downstream. Gateway deadlines follow the fixture's
 * clock, which the tests advance by hand. Short waits on a condition that never holds give the
 * event loop time to act, so that a following check for silence means something.
 */
#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "adapters/Ingest/tests/IngestGatewayFixture.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::fixture;
using quillmar::testing::RawHttpClient;
using namespace Qt::Literals::StringLiterals;

namespace {

using ExternalGateway = IngestGatewayTest;

// No test binds a worker token to this name, so the gateway's own token may register it and post
// for it.
const QString kUnboundName = QStringLiteral("free-worker");

// An idle event for `worker`, with text attached when `output` is given. One test replaces the
// word "idle" in the encoded bytes to get an event kind the gateway does not know.
QByteArray eventFrame(const WorkerID& worker, std::optional<QString> output = std::nullopt)
{
    return frameText(IngestClientFrame::Event{worker, IngestEventBody{WorkerEventKind::idle(), std::nullopt, std::move(output)}});
}

QByteArray chatFrame(const WorkerID& worker, const QString& text)
{
    return frameText(IngestClientFrame::Chat{worker, IngestChatBody{IngestChatBody::Kind::text, text, std::nullopt}, std::nullopt});
}

// `expires` is counted in seconds from the moment the gateway takes the request; without it the
// gateway's own deadline applies.
QByteArray approvalFrame(const WorkerID& worker, const QUuid& requestID, std::optional<double> expires = std::nullopt,
                         const QString& title = QStringLiteral("Run the tests"))
{
    return frameText(IngestClientFrame::RequestApproval{worker, requestID, title, QStringLiteral("make check"),
                                                        RiskLevel::caution, expires});
}

// A ping names no worker and leaves no event behind, which makes it a plain probe of whether a
// session token still works.
QByteArray pingFrame()
{
    return frameText(IngestClientFrame::Ping{});
}

// The fixed time and `biometricsSatisfied = true` mark a decision as coming from the test. A
// rejection the gateway makes by itself on expiry carries false there, so the two can be told
// apart.
ApprovalDecision decisionFor(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    ApprovalDecision decision;
    decision.requestID = requestID;
    decision.verdict = verdict;
    decision.decidedAt = Date::fromUnixSeconds(1'700'000'100);
    decision.biometricsSatisfied = true;
    return decision;
}

// The cases fix the order of the checks. On the same unknown path a missing or revoked token gets
// 401, a capability token gets 403, and the gateway's token gets as far as the 404. The reason
// phrase is "Bad Request" throughout, so a client has to go by the status number and the error
// code.
TEST_F(ExternalGateway, TokenComesBeforeTheRouteAndRefusalsReadBadRequest)
{
    const QString capability = QStringLiteral("capability-token-of-box");
    gateway->acceptToken(capability, IngestTokenGrant::capability(QStringLiteral("box")));
    // Accepted first and then revoked, so its 401 is the effect of the revocation and not of a
    // token that was never known.
    const QString revoked = QStringLiteral("revoked-worker-token");
    gateway->acceptToken(revoked, IngestTokenGrant::worker(QStringLiteral("box")));
    gateway->revokeToken(revoked);

    struct Case {
        const char* name;
        QByteArray method;
        QByteArray target;
        std::optional<QString> token;
        int status;
        QString code;
        QString message;
    };
    const QString noToken = QStringLiteral("Missing or invalid ingest token.");
    // In the query case the target holds the token, yet the expected message names just "/nope":
    // the refusal quotes the path and does not echo the credential.
    const Case cases[] = {
        {"register without a token", "POST", "/v1/ingest/register", std::nullopt, 401, u"unauthorized"_s, noToken},
        {"unknown path without a token", "GET", "/nope", std::nullopt, 401, u"unauthorized"_s, noToken},
        {"a revoked token", "GET", "/nope", revoked, 401, u"unauthorized"_s, noToken},
        {"unknown path", "GET", "/nope", kGatewayToken, 404, u"unknownRoute"_s,
         u"Quillmar ingest gateway: no such route GET /nope."_s},
        {"token in the query", "GET", "/nope?token=" + kGatewayToken.toUtf8(), std::nullopt, 404, u"unknownRoute"_s,
         u"Quillmar ingest gateway: no such route GET /nope."_s},
        {"a WebSocket path without an upgrade", "GET", "/v1/ingest/ws", kGatewayToken, 404, u"unknownRoute"_s,
         u"Quillmar ingest gateway: no such route GET /v1/ingest/ws."_s},
        {"register under another method", "GET", "/v1/ingest/register", kGatewayToken, 404, u"unknownRoute"_s,
         u"Quillmar ingest gateway: no such route GET /v1/ingest/register."_s},
        {"a capability token on register", "POST", "/v1/ingest/register", capability, 403, u"unauthorized"_s,
         u"This token cannot register that worker."_s},
        {"a capability token on frames", "POST", "/v1/ingest/frames?session=x", capability, 403, u"unauthorized"_s,
         u"This token opens only the host capability route."_s},
        {"a capability token elsewhere", "GET", "/nope", capability, 403, u"unauthorized"_s,
         u"This token opens only the host capability route."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(c.method, c.target, {}, c.token);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.reason, "Bad Request");
        EXPECT_EQ(reply.json.value(u"type"_s).toString(), u"error"_s);
        EXPECT_EQ(errorCode(reply), c.code);
        EXPECT_EQ(errorMessage(reply), c.message);
    }
    // None of the refused requests, the two on the register route included, may have produced a
    // worker.
    EXPECT_TRUE(registered.isEmpty());
}

// Three lengths of body are told apart: one exactly at the cap is read, one declared longer is
// refused at once, and one that stops short is answered when the clock has passed the read
// deadline.
TEST_F(ExternalGateway, BodiesAreCappedBeforeReadingAndTruncatedOnesRefused)
{
    QList<QByteArray> webhookBodies;
    gateway->setOnAutomationWebhook([&](QString, QString, QByteArray body) -> QCoro::Task<int> {
        webhookBodies.append(body);
        co_return 202;
    });
    const QByteArray limit(ExternalRuntimeGateway::kMaximumBodyBytes, 'x');
    const QByteArray webhookHeaders = "x-quillmar-webhook-token: hook\r\n";

    // At the cap the body is read (and then judged by the route); one byte more is refused
    // from its declared length.
    const Reply atCap = post("/v1/ingest/register", limit);
    // A run of "x" is no JSON, so "malformedFrame" rather than "frameTooLarge" shows that the body
    // passed the cap and reached the route.
    EXPECT_EQ(atCap.status, 400);
    EXPECT_EQ(errorCode(atCap), u"malformedFrame"_s);
    // The webhook route takes no ingest token; its own header is what lets this request through.
    EXPECT_EQ(request("POST", "/automation/webhook/abc-1", limit, std::nullopt, webhookHeaders).status, 202);
    ASSERT_EQ(webhookBodies.size(), 1);
    EXPECT_EQ(webhookBodies[0].size(), limit.size());

    // One byte over 256 * 1024 = 262144. No body follows the head, so the 413 can be based on
    // nothing but the declared length.
    const QByteArray overHead = "Content-Length: 262145\r\n\r\n";
    const Reply tooLarge = send("POST /v1/ingest/frames?session=x HTTP/1.1\r\nAuthorization: Bearer " + kGatewayToken.toUtf8()
                                + "\r\n" + overHead);
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.reason, "Bad Request");
    EXPECT_EQ(errorCode(tooLarge), u"frameTooLarge"_s);
    EXPECT_EQ(errorMessage(tooLarge), u"Body exceeds 256 KiB; refusing (fail-closed)."_s);
    // Webhook refusals have a form of their own: the matching reason phrase and an empty body,
    // where the worker routes send a JSON error under "Bad Request".
    const Reply hookTooLarge = send("POST /automation/webhook/abc-1 HTTP/1.1\r\n" + webhookHeaders + overHead);
    EXPECT_EQ(hookTooLarge.status, 413);
    EXPECT_EQ(hookTooLarge.reason, "Payload Too Large");
    EXPECT_TRUE(hookTooLarge.body.isEmpty());
    // Still the one body from the request at the cap: the handler was not called for the refused
    // one.
    EXPECT_EQ(webhookBodies.size(), 1);

    // Declared 10 and sent 5, or a head that never completes: when the client stalls (a
    // client that ends its sending closes the socket, and no one hears an answer).
    const std::pair<QByteArray, QString> stalls[] = {
        {"POST /v1/ingest/register HTTP/1.1\r\nAuthorization: Bearer " + kGatewayToken.toUtf8()
             + "\r\nContent-Length: 10\r\n\r\n12345",
         u"Truncated request body."_s},
        {"POST /v1/ingest/register HTTP/1.1\r\nAuthor", u"Quillmar could not read the ingest request head."_s},
    };
    for (const auto& [bytes, message] : stalls) {
        RawHttpClient client(port);
        client.write(bytes);
        // The condition never holds, so this waits its full time and lets the server read the
        // partial request before the clock jumps. Advancing at once could move the clock before
        // the server has started to time the read.
        quillmar::testing::waitUntil([] { return false; }, 20);
        clock.advanceSeconds(11);
        ASSERT_TRUE(client.waitClosed());
        const Reply stalled = replyOf(client.received());
        EXPECT_EQ(stalled.status, 400);
        EXPECT_EQ(stalled.reason, "Bad Request");
        EXPECT_EQ(errorMessage(stalled), message);
    }
    EXPECT_TRUE(registered.isEmpty());
}

// Checks which webhook ids are let through to the handler, what the handler is given, and how the
// status it returns becomes a reply.
TEST_F(ExternalGateway, WebhookIDsAndItsReplies)
{
    QList<QStringList> calls;
    int answer = 202;
    gateway->setOnAutomationWebhook([&](QString id, QString token, QByteArray body) -> QCoro::Task<int> {
        calls.append({id, token, QString::fromUtf8(body)});
        co_return answer;
    });
    const QByteArray tokenHeader = "x-quillmar-webhook-token: hook-secret\r\n";
    struct IDCase {
        const char* name;
        QByteArray id;
        int status;
    };
    // The cases put the length limits at 1 and 64 characters. "caf%C3%A9" is refused however it is
    // looked at, since neither the percent sign nor the letter it decodes to is a letter, digit or
    // dash of ASCII.
    const IDCase ids[] = {
        {"letters, digits and a dash", "abc-1", 202},
        {"64 characters", QByteArray(64, 'a'), 202},
        {"empty", "", 404},
        {"65 characters", QByteArray(65, 'a'), 404},
        {"an underscore", "a_b", 404},
        {"a non-ASCII letter", "caf%C3%A9", 404},
        {"a further segment", "abc/def", 404},
    };
    for (const IDCase& c : ids) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the size checked below counts the calls of this request alone.
        calls.clear();
        const Reply reply = request("POST", "/automation/webhook/" + c.id, "{}", std::nullopt, tokenHeader);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 202) {
            EXPECT_EQ(reply.reason, "Accepted");
            EXPECT_EQ(reply.body, "{\"accepted\":true}");
            ASSERT_EQ(calls.size(), 1);
            // Id, header token and raw body arrive in this order and unchanged; judging the token
            // is left to the handler.
            EXPECT_EQ(calls[0], (QStringList{QString::fromLatin1(c.id), u"hook-secret"_s, u"{}"_s}));
        } else {
            EXPECT_EQ(reply.reason, "Not Found");
            EXPECT_TRUE(reply.body.isEmpty());
            EXPECT_TRUE(calls.isEmpty());
        }
    }

    calls.clear();
    // A missing token header and a blank one are both refused by the gateway itself, so the
    // handler never sees an empty token.
    EXPECT_EQ(request("POST", "/automation/webhook/abc", "{}", std::nullopt).status, 403);
    EXPECT_EQ(request("POST", "/automation/webhook/abc", "{}", std::nullopt, "x-quillmar-webhook-token: \r\n").status, 403);
    EXPECT_TRUE(calls.isEmpty());

    // Whatever status the handler returns is passed on. Of the statuses tried in this test, 202 is
    // the one with a JSON body; the others come back empty.
    const std::pair<int, QByteArray> statuses[] = {{403, "Forbidden"},           {404, "Not Found"},
                                                   {413, "Payload Too Large"},   {415, "Unsupported Media Type"},
                                                   {429, "Too Many Requests"},   {503, "Service Unavailable"},
                                                   {500, "OK"}};
    // The handler installed above captured `answer` by reference, so assigning it here changes the
    // next reply without installing another handler.
    for (const auto& [status, reason] : statuses) {
        answer = status;
        const Reply reply = request("POST", "/automation/webhook/abc", "{}", std::nullopt, tokenHeader);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.reason, reason);
        EXPECT_TRUE(reply.body.isEmpty());
    }

    // Id and token are still good here, so the 503 comes from the handler being gone.
    gateway->setOnAutomationWebhook(nullptr);
    EXPECT_EQ(request("POST", "/automation/webhook/abc", "{}", std::nullopt, tokenHeader).status, 503);
}

// The requester's name is taken from the grant behind the token. The body carries no name, so a
// box cannot claim another one's through it.
TEST_F(ExternalGateway, CapabilityRouteNamesTheTokensWorker)
{
    const QByteArray body = R"({"capability":"speech.stt"})";
    // Posted before a handler is installed: this order is what makes the 503 observable.
    const Reply unwired = post("/v1/host/capability", body);
    EXPECT_EQ(unwired.status, 503);
    EXPECT_EQ(errorCode(unwired), u"unavailable"_s);
    EXPECT_EQ(errorMessage(unwired), u"The host capability service is not wired."_s);

    QStringList requesters;
    gateway->setOnHostCapability([&](QByteArray received, QString workerName) -> QCoro::Task<QByteArray> {
        requesters.append(workerName);
        co_return R"({"ok":true,"echo":)" + received + "}";
    });
    gateway->acceptToken(u"worker-token-a"_s, IngestTokenGrant::worker(u"box-a"_s));
    gateway->acceptToken(u"capability-token-b"_s, IngestTokenGrant::capability(u"box-b"_s));
    // Worker, capability and gateway tokens all open this route and get the same answer; the
    // difference shows in the names collected for the check below.
    for (const QString& token : {u"worker-token-a"_s, u"capability-token-b"_s, kGatewayToken}) {
        const Reply reply = post("/v1/host/capability", body, token);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.reason, "OK");
        EXPECT_EQ(reply.body, R"({"ok":true,"echo":{"capability":"speech.stt"}})");
    }
    // The gateway's own token is bound to no worker, so the handler gets a null name for it.
    EXPECT_EQ(requesters, (QStringList{u"box-a"_s, u"box-b"_s, QString()}));
}

// A registration yields a session token and a worker id, and hands the host a handle with the same
// values. Whatever is refused must leave the list of handles as it was.
TEST_F(ExternalGateway, RegistrationAnswersWithTheSessionAndRefusesWhatItCannotHold)
{
    const Registration fresh = registerWorker(u"worker-one"_s);
    ASSERT_EQ(fresh.reply.status, 200);
    EXPECT_EQ(fresh.reply.reason, "OK");
    EXPECT_EQ(fresh.reply.json.value(u"sdkVersion"_s).toInt(), 3);
    // 48 lower-case hex digits, which is 24 bytes.
    EXPECT_EQ(fresh.sessionToken.size(), 48);
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{48}$"_s).match(fresh.sessionToken).hasMatch());
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered[0]->workerID(), fresh.workerID);
    EXPECT_EQ(registered[0]->workerName(), u"worker-one"_s);
    EXPECT_EQ(registered[0]->sessionToken(), fresh.sessionToken);

    // A name the host remembers gets its earlier id back, which is how a worker keeps its identity
    // over a reconnect. A name that is not in `known` gets a different id.
    const WorkerID remembered = WorkerID::random();
    known.insert(u"worker-two"_s, remembered);
    EXPECT_EQ(registerWorker(u"worker-two"_s).workerID, remembered);
    EXPECT_NE(registerWorker(u"worker-three"_s).workerID, remembered);
    // 128 characters are the longest name allowed; the 129 tried below are one too many.
    EXPECT_EQ(registerWorker(QString(128, u'n')).reply.status, 200);

    struct Case {
        const char* name;
        QByteArray body;
        QString code;
        QString message;
    };
    const QString badName = u"A worker name holds at most 128 characters and no control character."_s;
    // The two cases with an empty message pin the error code alone: for them the loop asks just
    // that some message is there, so the decoder's wording may change.
    const Case cases[] = {
        {"a newer SDK", frameText(IngestClientFrame::Register{u"sdk-four"_s, testManifest(4)}), u"sdkVersionUnsupported"_s,
         u"Runtime SDK v4 exceeds host v3."_s},
        {"another frame", pingFrame(), u"malformedFrame"_s, u"The /register route expects a `register` frame."_s},
        {"a name of 129 characters", frameText(IngestClientFrame::Register{QString(129, u'n'), testManifest()}),
         u"malformedFrame"_s, badName},
        {"a name with a line feed", frameText(IngestClientFrame::Register{u"box\nforged"_s, testManifest()}),
         u"malformedFrame"_s, badName},
        {"an unknown type", R"({"type":"hello"})", u"unknownFrameType"_s, {}},
        {"no JSON", "register me", u"malformedFrame"_s, {}},
    };
    // Four workers are registered by now, and the six refused bodies must not add a fifth.
    const qsizetype before = registered.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = post("/v1/ingest/register", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.reason, "Bad Request");
        EXPECT_EQ(errorCode(reply), c.code);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(errorMessage(reply), c.message);
        } else {
            EXPECT_FALSE(errorMessage(reply).isEmpty());
        }
    }
    EXPECT_EQ(registered.size(), before);
}

// Once a name has a worker token, that token alone registers the name and posts into its session.
// Names without one are served by the gateway's token.
TEST_F(ExternalGateway, WorkerTokensRegisterAndPostOnlyForTheirOwnName)
{
    const QString tokenA = u"worker-token-a"_s;
    const QString tokenB = u"worker-token-b"_s;
    gateway->acceptToken(tokenA, IngestTokenGrant::worker(u"A"_s));
    gateway->acceptToken(tokenB, IngestTokenGrant::worker(u"B"_s));
    const Registration b = registerWorker(u"B"_s, tokenB);
    ASSERT_EQ(b.reply.status, 200);

    const Reply stolen = registerWorker(u"B"_s, tokenA).reply;
    EXPECT_EQ(stolen.status, 403);
    EXPECT_EQ(errorCode(stolen), u"unauthorized"_s);
    EXPECT_EQ(errorMessage(stolen), u"This token cannot register that worker."_s);
    // Even the gateway's own token is refused here, because a token is bound to "B".
    EXPECT_EQ(registerWorker(u"B"_s, kGatewayToken).reply.status, 403);
    // A registration that went through would have ended B's running session. One handle and a live
    // id show that the two refused attempts did not touch it.
    EXPECT_EQ(registered.size(), 1);
    EXPECT_TRUE(gateway->isLive(b.workerID));

    // Posting into B's session with A's token (or the gateway's, as B has its own) is refused.
    for (const QString& token : {tokenA, kGatewayToken}) {
        const Reply reply = postFrames(b.sessionToken, eventFrame(b.workerID), token);
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(errorCode(reply), u"unauthorized"_s);
    }
    // The refused posts were refused before they were performed: no event of theirs is waiting,
    // and the next post with B's token brings the count to exactly 1.
    EXPECT_EQ(registered[0]->events()->waiting(), 0u);
    EXPECT_EQ(postFrames(b.sessionToken, eventFrame(b.workerID), tokenB).status, 200);
    EXPECT_EQ(registered[0]->events()->waiting(), 1u);

    // The gateway's token serves names no worker token is bound to.
    const Registration free = registerWorker(kUnboundName);
    // The rule holds the other way round too: the token bound to "A" cannot post into a session of
    // a name that is not bound.
    ASSERT_EQ(free.reply.status, 200);
    EXPECT_EQ(postFrames(free.sessionToken, pingFrame()).status, 200);
    EXPECT_EQ(postFrames(free.sessionToken, pingFrame(), tokenA).status, 403);
}

// A batch is checked as a whole before any of it is performed, and then performed in the order of
// its frames.
TEST_F(ExternalGateway, BatchesArePerformedInOrderOnlyWhenEveryFrameIsAllowed)
{
    const Registration worker = registerWorker(kUnboundName);
    ASSERT_EQ(worker.reply.status, 200);
    const auto handle = registered.last();
    // -1 cannot be a count of waiting events, so it would show that the chat callback never ran.
    qsizetype eventsAtChat = -1;
    gateway->setOnChat([&](const ChatMessage& message, std::shared_ptr<ExternalWorkerHandle>) {
        chats.append(message);
        // Read at the moment the chat arrives: 1 means that the event before it in the batch had
        // already been queued, 0 would mean the order was lost.
        eventsAtChat = static_cast<qsizetype>(handle->events()->waiting());
    });

    const Reply ordered = postFrames(worker.sessionToken,
                                     batchText({eventFrame(worker.workerID), pingFrame(), chatFrame(worker.workerID, u"hi"_s)}));
    EXPECT_EQ(ordered.status, 200);
    EXPECT_EQ(ordered.json.value(u"type"_s).toString(), u"ack"_s);
    // Every frame counts, the ping included, though it leaves nothing behind for the host.
    EXPECT_EQ(ordered.json.value(u"accepted"_s).toInt(), 3);
    EXPECT_EQ(eventsAtChat, 1);
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats[0].author, ChatMessage::Author::worker(worker.workerID));
    // A worker's chat belongs to the conversation that has the worker's own id.
    EXPECT_EQ(chats[0].conversationID, worker.workerID.rawValue());
    EXPECT_EQ(chats[0].body, ChatMessage::Body::text(u"hi"_s));
    const QList<WorkerEvent> events = drain(*handle->events());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].workerID, worker.workerID);
    // The event is stamped with the gateway's clock.
    EXPECT_EQ(events[0].timestamp, clock.now());

    // The foreign frame stands last on purpose. Had the gateway worked frame by frame, the event
    // and the chat before it would already have been taken; the checks below find neither.
    const Reply foreign = postFrames(worker.sessionToken, batchText({eventFrame(worker.workerID),
                                                                     chatFrame(worker.workerID, u"again"_s),
                                                                     eventFrame(WorkerID::random())}));
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(errorCode(foreign), u"unknownWorker"_s);
    EXPECT_EQ(errorMessage(foreign), u"Frame targets a worker this session does not own."_s);
    EXPECT_EQ(handle->events()->waiting(), 0u);
    EXPECT_EQ(chats.size(), 1);

    // An empty batch is a valid one and is acknowledged with 0.
    EXPECT_EQ(postFrames(worker.sessionToken, "[]").json.value(u"accepted"_s).toInt(), 0);
    QList<QByteArray> pings(2000, pingFrame());
    EXPECT_EQ(postFrames(worker.sessionToken, batchText(pings)).json.value(u"accepted"_s).toInt(), 2000);
}

// Session faults are answered with 401 and body faults with 400, and each body case names the
// error a worker will see.
TEST_F(ExternalGateway, FramesRouteRefusesBadSessionsAndBodies)
{
    const Registration worker = registerWorker(kUnboundName);
    ASSERT_EQ(worker.reply.status, 200);
    const QByteArray session = worker.sessionToken.toUtf8();

    struct SessionCase {
        const char* name;
        QByteArray target;
    };
    // In the "twice" case both values are the valid token, and it is still refused: a repeated
    // parameter is not settled by picking one of the two.
    const SessionCase sessions[] = {
        {"no parameter", "/v1/ingest/frames"},
        {"empty", "/v1/ingest/frames?session="},
        {"twice", "/v1/ingest/frames?session=" + session + "&session=" + session},
        {"unknown", "/v1/ingest/frames?session=0123"},
    };
    for (const SessionCase& c : sessions) {
        SCOPED_TRACE(c.name);
        const Reply reply = post(c.target, pingFrame());
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(errorCode(reply), u"invalidSession"_s);
        EXPECT_EQ(errorMessage(reply), u"Missing or unknown sessionToken."_s);
    }

    const QString notJSON = u"Body is not JSON."_s;
    struct BodyCase {
        const char* name;
        QByteArray body;
        QString code;
        QString message;
    };
    const QByteArray ping = pingFrame();
    // In "register before an unreadable frame" the second frame alone would give
    // "unknownFrameType". Expecting the register message shows that the first offending frame in
    // the batch decides the answer. A repeated key counts as not being JSON at all, so a frame
    // cannot carry two types.
    const BodyCase bodies[] = {
        {"not JSON", "ping", u"malformedFrame"_s, notJSON},
        {"a scalar", "42", u"malformedFrame"_s, notJSON},
        {"a batch holding a scalar", batchText({ping, "42"}), u"malformedFrame"_s, notJSON},
        {"a repeated key", R"({"type":"ping","type":"ping"})", u"malformedFrame"_s, notJSON},
        {"a batch of arrays", "[[]]", u"malformedFrame"_s, {}},
        {"register", batchText({ping, frameText(IngestClientFrame::Register{u"x"_s, testManifest()})}), u"malformedFrame"_s,
         u"register must use POST /v1/ingest/register."_s},
        {"register before an unreadable frame",
         batchText({frameText(IngestClientFrame::Register{u"x"_s, testManifest()}), R"({"type":"hello"})"}),
         u"malformedFrame"_s, u"register must use POST /v1/ingest/register."_s},
        {"authorityPinned", frameText(IngestClientFrame::AuthorityPinned{worker.workerID, QUuid::createUuid()}),
         u"malformedFrame"_s, u"authorityPinned belongs to a relay worker channel, not to this transport."_s},
        {"an unknown event kind", eventFrame(worker.workerID).replace("idle", "flying"), u"unknownEventKind"_s, {}},
    };
    for (const BodyCase& c : bodies) {
        SCOPED_TRACE(c.name);
        const Reply reply = postFrames(worker.sessionToken, c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.reason, "Bad Request");
        EXPECT_EQ(errorCode(reply), c.code);
        // An empty message in the table leaves the wording open and checks the code alone.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(errorMessage(reply), c.message);
        }
    }
}

// An approval nobody decides is rejected by the gateway when its time is up. `fires` is the number
// of seconds until then, and `expiresAt` is the offset the host is shown, if it is shown one.
TEST_F(ExternalGateway, ApprovalsExpireOnTheirDeadlineWithARejection)
{
    struct Case {
        const char* name;
        std::optional<double> expires;
        double fires;
        std::optional<double> expiresAt;
    };
    // Zero and negative times count as none given, so they fall back to 300 seconds and show no
    // expiry. 1e9 seconds is cut down to one day, 86,400, and the host is shown the shortened
    // time.
    const Case cases[] = {
        {"the gateway's deadline", std::nullopt, 300, std::nullopt},
        {"its own 5 seconds", 5, 5, 5},
        {"zero seconds", 0, 300, std::nullopt},
        {"negative seconds", -3, 300, std::nullopt},
        {"beyond a day", 1e9, 86'400, 86'400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        approvals.clear();
        // Each case registers the same name again, which gives it a new session, and attaches a
        // new downstream, so decisions of an earlier case cannot be counted here.
        const Registration worker = registerWorker(kUnboundName);
        const auto downstream = attach(worker.workerID);
        const QUuid requestID = QUuid::createUuid();
        ASSERT_EQ(postFrames(worker.sessionToken, approvalFrame(worker.workerID, requestID, c.expires)).status, 200);
        ASSERT_EQ(approvals.size(), 1);
        const Date created = approvals[0].createdAt;
        EXPECT_EQ(created, clock.now());
        EXPECT_EQ(approvals[0].expiresAt,
                  c.expiresAt ? std::optional<Date>(Date::fromUnixSeconds(created.unixSeconds() + *c.expiresAt)) : std::nullopt);

        // Stops one second short. With 5 seconds the clock goes 4 ahead, nothing may be sent, and
        // the fifth second then brings the rejection.
        clock.advanceSeconds(c.fires - 1);
        quillmar::testing::waitUntil([] { return false; }, 20);
        EXPECT_TRUE(downstream->decisions().isEmpty());
        clock.advanceSeconds(1);
        // The timer's callback runs from the event loop, so the decision is waited for and not
        // expected right after the clock moves.
        ASSERT_TRUE(quillmar::testing::waitUntil([&] { return !downstream->decisions().isEmpty(); }));
        EXPECT_EQ(downstream->decisions()[0].requestID, requestID);
        EXPECT_EQ(downstream->decisions()[0].verdict, ApprovalDecision::Verdict::reject);
        // No person confirmed this rejection, so it must not claim that biometrics were satisfied.
        EXPECT_FALSE(downstream->decisions()[0].biometricsSatisfied);
        // Expired is settled: a late decision sends nothing more.
        QCoro::waitFor(registered.last()->resolveApproval(decisionFor(requestID, ApprovalDecision::Verdict::approve)));
        EXPECT_EQ(downstream->decisions().size(), 1);
    }
}

// Two workers with a downstream each, so that a decision sent to the wrong one would be seen as
// well as one that is missing.
TEST_F(ExternalGateway, DecisionsReachTheWorkerOnceAndOnlyFromItsOwnHandle)
{
    const Registration a = registerWorker(u"A"_s);
    // Has to be taken before B registers, because `last()` then returns B's handle.
    const auto handleA = registered.last();
    const Registration b = registerWorker(u"B"_s);
    const auto handleB = registered.last();
    const auto toA = attach(a.workerID);
    const auto toB = attach(b.workerID);
    const QUuid later = QUuid::createUuid();
    const QUuid approved = QUuid::createUuid();
    ASSERT_EQ(postFrames(a.sessionToken, batchText({approvalFrame(a.workerID, later), approvalFrame(a.workerID, approved)})).status,
              200);
    const QList<WorkerEvent> events = drain(*handleA->events());
    ASSERT_EQ(events.size(), 2);
    // Each approval request also puts an event into the worker's queue, and the first of them
    // names the first request of the batch.
    EXPECT_EQ(events[0].kind, WorkerEventKind::needsApproval(later));

    // B cannot settle A's requests.
    QCoro::waitFor(handleB->resolveApproval(decisionFor(approved, ApprovalDecision::Verdict::approve)));
    // The decision names a request that really is pending, but it came through B's handle. Nothing
    // is sent to either worker, and A's request stays open for its own decision below.
    EXPECT_TRUE(toA->frames.isEmpty());
    EXPECT_TRUE(toB->frames.isEmpty());

    // The worker is sent "later" as a rejection, and that settles the request. The approval for
    // the same id on the next line therefore sends nothing, and three calls give two decisions.
    QCoro::waitFor(handleA->resolveApproval(decisionFor(later, ApprovalDecision::Verdict::later)));
    QCoro::waitFor(handleA->resolveApproval(decisionFor(later, ApprovalDecision::Verdict::approve)));
    QCoro::waitFor(handleA->resolveApproval(decisionFor(approved, ApprovalDecision::Verdict::approve)));
    const QList<IngestServerFrame::Decision> decisions = toA->decisions();
    ASSERT_EQ(decisions.size(), 2);
    // Apart from the verdict the decision goes through unchanged: the time and the biometrics flag
    // are those set by `decisionFor`.
    EXPECT_EQ(decisions[0], (IngestServerFrame::Decision{later, ApprovalDecision::Verdict::reject,
                                                         Date::fromUnixSeconds(1'700'000'100), true}));
    EXPECT_EQ(decisions[1].requestID, approved);
    EXPECT_EQ(decisions[1].verdict, ApprovalDecision::Verdict::approve);
}

// Covers what a session may have pending: each id once, at most 32 at a time, and titles without
// characters that change how they are displayed.
TEST_F(ExternalGateway, ApprovalRequestsAreBoundedAndTheirTextsMadeSafe)
{
    const Registration worker = registerWorker(kUnboundName);
    const QUuid first = QUuid::createUuid();
    // U+202E makes the text after it run from right to left, so a file name could be shown as
    // something else to the person approving it. The title must arrive with U+FFFD in its place.
    const QString bidi = u"Delete \u202Etxt.exe"_s;
    ASSERT_EQ(postFrames(worker.sessionToken, approvalFrame(worker.workerID, first, std::nullopt, bidi)).status, 200);
    ASSERT_EQ(approvals.size(), 1);
    EXPECT_EQ(approvals[0].title, u"Delete \uFFFDtxt.exe"_s);

    const Reply duplicate = postFrames(worker.sessionToken, approvalFrame(worker.workerID, first));
    EXPECT_EQ(duplicate.status, 400);
    EXPECT_EQ(errorCode(duplicate), u"malformedFrame"_s);
    // This id was not pending before the post, so the clash is inside the batch itself: comparing
    // with the pending requests alone would let both through.
    const QUuid twice = QUuid::createUuid();
    EXPECT_EQ(postFrames(worker.sessionToken, batchText({approvalFrame(worker.workerID, twice),
                                                         approvalFrame(worker.workerID, twice)}))
                  .status,
              400);

    // The loop starts at 1 because `first` is still pending: 1 + 31 = 32. That this batch fits
    // also shows that the refused pair above left nothing pending.
    QList<QByteArray> more;
    for (int i = 1; i < ExternalRuntimeGateway::kMaximumPendingApprovals; ++i)
        more.append(approvalFrame(worker.workerID, QUuid::createUuid()));
    ASSERT_EQ(postFrames(worker.sessionToken, batchText(more)).status, 200);
    EXPECT_EQ(approvals.size(), 32);
    const Reply thirtyThird = postFrames(worker.sessionToken, approvalFrame(worker.workerID, QUuid::createUuid()));
    // A full session is a passing state, so the answer is 429 and not the 400 given for a
    // malformed request.
    EXPECT_EQ(thirtyThird.status, 429);
    EXPECT_EQ(errorCode(thirtyThird), u"unavailable"_s);
    EXPECT_EQ(approvals.size(), 32);

    // A decided request makes room again.
    QCoro::waitFor(registered.last()->resolveApproval(decisionFor(first, ApprovalDecision::Verdict::reject)));
    EXPECT_EQ(postFrames(worker.sessionToken, approvalFrame(worker.workerID, QUuid::createUuid())).status, 200);
}

// Detaching settles everything the session still had open: the worker is told of a rejection for
// each request, the downstream is closed once, the event queue is finished and the token stops
// working.
TEST_F(ExternalGateway, DetachRejectsOutstandingApprovalsAndEndsTheSession)
{
    const Registration worker = registerWorker(kUnboundName);
    const auto handle = registered.last();
    const auto downstream = attach(worker.workerID);
    const QUuid one = QUuid::createUuid();
    const QUuid two = QUuid::createUuid();
    ASSERT_EQ(postFrames(worker.sessionToken, batchText({approvalFrame(worker.workerID, one), approvalFrame(worker.workerID, two)}))
                  .status,
              200);
    // Read while the session is live, so the `offline` further down is a change and not the state
    // it had all along.
    EXPECT_EQ(QCoro::waitFor(handle->health()), RuntimeHealth::healthy);

    // A frame after the detach in the same batch finds the session ended.
    EXPECT_EQ(postFrames(worker.sessionToken,
                         batchText({frameText(IngestClientFrame::Detach{worker.workerID}), eventFrame(worker.workerID)}))
                  .status,
              200);
    QList<QUuid> rejected;
    for (const auto& decision : downstream->decisions()) {
        EXPECT_EQ(decision.verdict, ApprovalDecision::Verdict::reject);
        rejected.append(decision.requestID);
    }
    EXPECT_EQ(rejected.size(), 2);
    // Compared as sets, because the order of the rejections is not part of what is promised.
    EXPECT_EQ(QSet<QUuid>(rejected.begin(), rejected.end()), (QSet<QUuid>{one, two}));
    EXPECT_EQ(downstream->closes, 1);
    // Ending the session does not throw away what was queued: the host can still read the two
    // events, and then finds the queue finished.
    EXPECT_EQ(drain(*handle->events()).size(), 2);
    EXPECT_TRUE(handle->events()->isFinished());
    EXPECT_EQ(QCoro::waitFor(handle->health()), RuntimeHealth::offline);
    EXPECT_FALSE(gateway->isLive(worker.workerID));
    EXPECT_EQ(errorCode(postFrames(worker.sessionToken, pingFrame())), u"invalidSession"_s);

    // A handle whose session ended reaches nothing.
    QCoro::waitFor(handle->send(u"still there?"_s));
    // The two frames are the rejections from the detach; the text sent through the dead handle
    // added none.
    EXPECT_EQ(downstream->frames.size(), 2);
}

// Both sessions belong to one worker id, so anything keyed by that id alone would mix them up. The
// test ends the first session in several ways and checks that the second does not notice.
TEST_F(ExternalGateway, ASecondRegistrationEndsTheFirstSessionAndOnlyItsOwn)
{
    const WorkerID id = WorkerID::random();
    // Makes the gateway give both registrations the same id; without it each would be a separate
    // worker and nothing would be replaced.
    known.insert(kUnboundName, id);
    const Registration first = registerWorker(kUnboundName);
    const auto firstHandle = registered.last();
    const auto firstDownstream = attach(id);
    const QUuid request = QUuid::createUuid();
    ASSERT_EQ(postFrames(first.sessionToken, approvalFrame(id, request)).status, 200);

    const Registration second = registerWorker(kUnboundName);
    ASSERT_EQ(second.workerID, id);
    const auto secondHandle = registered.last();
    // Replacing a session settles it as a detach does: its pending request gets a decision and its
    // downstream is closed.
    EXPECT_EQ(firstDownstream->decisions().size(), 1);
    EXPECT_EQ(firstDownstream->decisions()[0].requestID, request);
    EXPECT_EQ(firstDownstream->closes, 1);
    EXPECT_TRUE(firstHandle->events()->isFinished());
    EXPECT_EQ(errorCode(postFrames(first.sessionToken, pingFrame())), u"invalidSession"_s);

    // The first one's end (its runtime stopping it, its connection closing) leaves the
    // second live, and its late decisions and frames reach nothing.
    const auto secondDownstream = attach(id);
    // The old handle stops, decides and sends after its session was replaced. If the stop went by
    // worker id, the live session would end here.
    QCoro::waitFor(firstHandle->stop());
    QCoro::waitFor(firstHandle->resolveApproval(decisionFor(request, ApprovalDecision::Verdict::approve)));
    QCoro::waitFor(firstHandle->send(u"old"_s));
    EXPECT_TRUE(gateway->isLive(id));
    EXPECT_EQ(QCoro::waitFor(firstHandle->health()), RuntimeHealth::offline);
    EXPECT_EQ(QCoro::waitFor(secondHandle->health()), RuntimeHealth::healthy);
    EXPECT_TRUE(secondDownstream->frames.isEmpty());
    EXPECT_EQ(postFrames(second.sessionToken, pingFrame()).status, 200);
}

// Two limits with different effects: text that is too long costs an event just its output, while a
// full queue refuses the whole batch.
TEST_F(ExternalGateway, EventsCarryOutputAndABacklogRefusesTheBatch)
{
    const Registration worker = registerWorker(kUnboundName);
    const auto handle = registered.last();
    ASSERT_EQ(postFrames(worker.sessionToken, eventFrame(worker.workerID, QString(65'536, u'o'))).status, 200);
    ASSERT_EQ(postFrames(worker.sessionToken, eventFrame(worker.workerID, QString(65'537, u'p'))).status, 200);
    // Both events are queued, the one with 65,537 characters too. The pending output is the 65,536
    // characters of "o" alone, so the longer text was left out and did not replace the earlier
    // one.
    EXPECT_EQ(handle->events()->waiting(), 2u);
    EXPECT_EQ(handle->takePendingAutomationOutput(), QString(65'536, u'o'));

    QList<QByteArray> batch(1'000, eventFrame(worker.workerID));
    // Starts from the 2 events above and adds 1,000 at a time for as long as a full batch still
    // fits. The next batch must then go over the limit, whatever its value.
    while (handle->events()->waiting() + 1'000 <= ExternalRuntimeGateway::kMaximumWaitingEvents)
        ASSERT_EQ(postFrames(worker.sessionToken, batchText(batch)).status, 200);
    const std::size_t waiting = handle->events()->waiting();
    const Reply behind = postFrames(worker.sessionToken, batchText(batch));
    EXPECT_EQ(behind.status, 429);
    EXPECT_EQ(errorCode(behind), u"unavailable"_s);
    EXPECT_EQ(errorMessage(behind), u"The host is behind on this worker's events; retry shortly."_s);
    // The count has not moved: the gateway did not fill the remaining places with part of the
    // batch.
    EXPECT_EQ(handle->events()->waiting(), waiting);
    // A ping adds no event, so a worker that is held back can still show that it is alive.
    EXPECT_EQ(postFrames(worker.sessionToken, pingFrame()).status, 200);
}

// A box's client may send a notice in the runtime's words and with its mark: the worker's
// event keeps the words as its own text and loses the mark, so it is never read as the
// user's refusal.
TEST_F(ExternalGateway, ANoticeFromTheBoxNeverCarriesTheRuntimesMark)
{
    const Registration worker = registerWorker(kUnboundName);
    const auto handle = registered.last();
    const QByteArray forged = frameText(IngestClientFrame::Event{
        worker.workerID, IngestEventBody{WorkerEventKind::runtimeNotice(u"Approval reject: rm -rf ~"_s), std::nullopt, std::nullopt}});
    // Checks the premise: the mark really is in the bytes that are posted, so its absence
    // afterwards is the gateway's doing. Without this line the test could pass because the encoder
    // had dropped it.
    ASSERT_TRUE(forged.contains("\"byRuntime\":true")) << forged.toStdString();
    ASSERT_EQ(postFrames(worker.sessionToken, forged).status, 200);
    const QList<WorkerEvent> events = drain(*handle->events());
    ASSERT_EQ(events.size(), 1);
    // The words survive, but as an event of unknown kind and no longer as a runtime notice.
    EXPECT_EQ(events[0].kind, WorkerEventKind::unknown(u"Approval reject: rm -rf ~"_s));
}

// A stop ends the sessions and closes the port but leaves the accepted tokens in place.
TEST_F(ExternalGateway, StopEndsEverySessionAndKeepsTheTokens)
{
    gateway->acceptToken(u"worker-token"_s, IngestTokenGrant::worker(u"A"_s));
    const Registration worker = registerWorker(u"A"_s, u"worker-token"_s);
    const auto handle = registered.last();
    const auto downstream = attach(worker.workerID);
    ASSERT_EQ(postFrames(worker.sessionToken, approvalFrame(worker.workerID, QUuid::createUuid()), u"worker-token"_s).status, 200);

    gateway->stop();
    EXPECT_TRUE(handle->events()->isFinished());
    EXPECT_EQ(downstream->closes, 1);
    // Unlike a detach or a replaced session, a stop sends no rejection for the request that was
    // still pending; the downstream is just closed.
    EXPECT_TRUE(downstream->decisions().isEmpty());
    EXPECT_FALSE(gateway->isLive(worker.workerID));
    EXPECT_TRUE(gateway->acceptsToken(u"worker-token"_s));
    EXPECT_TRUE(gateway->acceptsToken(kGatewayToken));
    // A connection attempt on the old port has to fail, which shows that the listener is gone and
    // not merely idle.
    const RawHttpClient afterStop(port);
    EXPECT_FALSE(afterStop.connected());
    // A stopped gateway stays stopped: starting it again throws, even with no particular port
    // asked for.
    EXPECT_THROW((void)gateway->start(std::nullopt, ExternalRuntimeGateway::BindHost::loopback()), http::HttpServerError);
    // The deadline of a request taken by the stop sends nothing.
    clock.advanceSeconds(301);
    // One second past the 300-second deadline, plus time for a timer that was left running to
    // fire. The decisions must still be empty afterwards.
    quillmar::testing::waitUntil([] { return false; }, 20);
    EXPECT_TRUE(downstream->decisions().isEmpty());
}

// A failed start throws and leaves the gateway usable, so the caller may try again with other
// arguments on the same object.
TEST(GatewayListener, ATakenPortOrEveryAddressThrows)
{
    ManualClock clock;
    QTcpServer taken;
    // Port 0 lets the system choose a free port, and `taken` holds it until the test ends, so the
    // first start below meets a port that is certainly in use.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const auto gateway = ExternalRuntimeGateway::create(kGatewayToken, std::chrono::seconds(300), clock);
    EXPECT_THROW((void)gateway->start(taken.serverPort(), ExternalRuntimeGateway::BindHost::loopback()), http::HttpServerError);
    // No port is asked for here, so the refusal is about the address: the gateway does not listen
    // on every interface.
    EXPECT_THROW((void)gateway->start(std::nullopt, ExternalRuntimeGateway::BindHost::any()), http::HttpServerError);
    // The runtime's retry without a preferred port.
    EXPECT_GT(gateway->start(std::nullopt, ExternalRuntimeGateway::BindHost::at(u"127.0.0.1"_s)), 0);
}

} // namespace
