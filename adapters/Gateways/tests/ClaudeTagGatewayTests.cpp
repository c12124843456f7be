/*
 * Talks to a ClaudeTagGateway through raw HTTP requests and checks both what its callbacks receive
 * and the exact replies the client gets. Hook and command requests stay open after their callback
 * until the test resolves or answers them, the manual clock passes their deadline, or the gateway
 * detaches; stops are answered at once. TagFixture owns the clock, the gateway and the lists its
 * callbacks fill, so a test usually holds a request, reads the newest list entry, releases the
 * request by its id and waits for the client to close. OpenClients keeps the waiting connections
 * alive meanwhile, so a test that leaves requests held must detach before it asks whether all were
 * answered.
 */
#include "adapters/Gateways/ClaudeTagGateway.h"

#include "GatewayRequests.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace quillmar;
using namespace quillmar::gateways;
using namespace quillmar::gateways::tests;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

// The letters are lower case on purpose: one refusal case sends the same token upper-cased, which
// must count as a different token.
const QString kTagToken = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f");
// Has no line break at its end, because a case that adds a further header joins it with its own
// "\r\n". It must stay below kTagToken, since the two are initialised in order.
const QByteArray kTokenLine = "X-Quillmar-Token: " + kTagToken.toUtf8();
// Many expectations follow from these values: "/w/app" gives the project name "app", and "ls -la"
// is both the card's title and the policy input.
const QByteArray kHook = R"({"session_id":"s1","cwd":"/w/app","tool_name":"Bash","tool_input":{"command":"ls -la"}})";

// Passing an empty tokenLine gives a request without the token header, and passing another line
// replaces the header altogether.
QByteArray tag(const QByteArray& target, const QByteArray& body, const QByteArray& tokenLine = kTokenLine)
{
    return rawRequest("POST", target, body, tokenLine);
}

struct TagFixture {
    // The 600 s given here is the hold time, so advancing the clock by 600 s expires whatever is
    // held. Each fixture makes its own connection budget, so tests do not use up each other's.
    TagFixture() : gateway(kTagToken, 600s, clock, std::make_shared<http::ConnectionBudget>(4096))
    {
        // Both callbacks are set before start(), so no request can come in ahead of them.
        gateway.setOnHookApproval([this](const ClaudeTagGateway::TagHookRequest& hook) { hooks.append(hook); });
        gateway.setOnCommand([this](const ClaudeTagGateway::TagCommandRequest& command) { commands.append(command); });
        port = gateway.start();
    }

    // Sends a request that the gateway is expected to hold and returns once its callback has run,
    // so the caller may read the last list entry straight away. The returned client belongs to
    // `clients` and must not outlive it. A refused request or a stop adds to neither list and
    // makes the wait fail.
    RawHttpClient& hold(OpenClients& clients, const QByteArray& target, const QByteArray& body)
    {
        // The two lists are counted together so that one helper serves both routes, and counted
        // before sending so that the new entry cannot be part of the starting number.
        const qsizetype before = hooks.size() + commands.size();
        RawHttpClient& client = clients.send(port, tag(target, body));
        // An ASSERT macro cannot be used here, as it returns without a value and this function
        // returns a reference.
        EXPECT_TRUE(waitUntil([&] { return hooks.size() + commands.size() > before; }));
        return client;
    }

    // Declared before the gateway because members are built in declaration order and the gateway's
    // constructor is handed this clock.
    ManualClock clock;
    ClaudeTagGateway gateway;
    quint16 port = 0;
    QList<ClaudeTagGateway::TagHookRequest> hooks;
    QList<ClaudeTagGateway::TagCommandRequest> commands;
};

} // namespace

TEST(ClaudeTagGateway, HookRequestsCarryTheirSession)
{
    TagFixture fixture;
    QTemporaryDir folder;
    QFile transcript(folder.filePath(QStringLiteral("t.jsonl")));
    ASSERT_TRUE(transcript.open(QIODevice::WriteOnly));
    transcript.write(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Listing the\u202e folder."}]}})" "\n");
    // Closing flushes the line to disk, where the gateway reads it by path.
    transcript.close();

    struct Case {
        const char* name;
        QByteArray body;
        QString sessionKey, cwd, projectName, toolName, tool;
        bool quiet;
    };
    // The second case has an empty session id, so the key falls back to the folder "/w/b/" as
    // written, while the project name skips the trailing slash and becomes "b"; the missing tool
    // name becomes "tool" and "Codex" is lower-cased. The third has neither id nor folder, so its
    // key is empty and its project is "Claude". Its "Quiet" does not switch quiet mode on, because
    // the mode is matched by case, and the line break in its tool name is replaced by U+FFFD.
    const Case cases[] = {
        {"whole", kHook, QStringLiteral("s1"), QStringLiteral("/w/app"), QStringLiteral("app"), QStringLiteral("Bash"),
         QStringLiteral("claude"), false},
        {"no session id", R"({"session_id":"","cwd":"/w/b/","_quillmarMode":"quiet","_quillmarTool":"Codex"})",
         QStringLiteral("/w/b/"), QStringLiteral("/w/b/"), QStringLiteral("b"), QStringLiteral("tool"), QStringLiteral("codex"), true},
        {"neither", R"({"_quillmarMode":"Quiet","tool_name":"Read\nme"})", QString(), QString(), QStringLiteral("Claude"),
         QStringLiteral("Read\ufffdme"), QStringLiteral("claude"), false},
    };
    OpenClients clients;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.hold(clients, "/v1/hook", c.body);
        const ClaudeTagGateway::TagHookRequest& hook = fixture.hooks.last();
        EXPECT_EQ(hook.sessionKey, c.sessionKey);
        EXPECT_EQ(hook.cwd, c.cwd);
        EXPECT_EQ(hook.projectName, c.projectName);
        EXPECT_EQ(hook.toolName, c.toolName);
        EXPECT_EQ(hook.tool, c.tool);
        EXPECT_EQ(hook.quiet, c.quiet);
        EXPECT_FALSE(hook.request.taskID);
        // Exact equality works because the manual clock moves only when a test advances it.
        EXPECT_EQ(hook.request.createdAt, fixture.clock.now());
    }
    // Taken after the loop and not used past the next hold, because appending to the list may move
    // its elements.
    const ClaudeTagGateway::TagHookRequest& whole = fixture.hooks.first();
    EXPECT_EQ(whole.request.title, QStringLiteral("ls -la"));
    EXPECT_EQ(whole.request.detail, QStringLiteral("ls -la \u2014 in /w/app"));
    EXPECT_EQ(whole.request.risk, RiskLevel::safe);
    // The policy input is the bare command, while the detail above also names the folder.
    EXPECT_EQ(whole.policyInput, QStringLiteral("ls -la"));
    EXPECT_EQ(whole.toolInput.toObject().value(QStringLiteral("command")), QStringLiteral("ls -la"));

    // The same hook with a transcript path gains a second detail line holding the assistant's last
    // text.
    QJsonObject withTranscript = QJsonDocument::fromJson(kHook).object();
    withTranscript.insert(QStringLiteral("transcript_path"), transcript.fileName());
    fixture.hold(clients, "/v1/hook", QJsonDocument(withTranscript).toJson());
    EXPECT_EQ(fixture.hooks.last().request.detail,
              QStringLiteral("ls -la \u2014 in /w/app\n\U0001F5E3 Listing the\ufffd folder."));
    // Four requests are still held here. Detaching answers them; otherwise they would wait for a
    // deadline that this test never reaches.
    fixture.gateway.detach();
    ASSERT_TRUE(clients.allAnswered());
}

// Every refusal has status 200 and carries its outcome in the body, so a client has to read the
// body to learn that it was refused. The shape depends on where the request failed: a bad token or
// an unknown route gives a hook denial even for a stop, while an unreadable stop or command gets
// the "ok" form of its own route.
TEST(ClaudeTagGateway, RouteAnswersAndRefusals)
{
    TagFixture fixture;
    const QString unreadable = QStringLiteral(R"({"ok":false,"text":"Quillmar could not read that command."})");
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray body;
    };
    const QByteArray parseDenial = HookGateway::denial(ClaudeTagGateway::kCouldNotParseText).body;
    const QByteArray badToken = HookGateway::denial(ClaudeTagGateway::kBadTokenText).body;
    // The token is matched by case and accepted only in its own header, and "/v1/stop?x" is not
    // taken as "/v1/stop". The padded head carries 17408 bytes of filler against a limit of 16384.
    // The last case declares 16777217 bytes, one more than 16 MiB, but sends just one of them.
    const Case cases[] = {
        {"a hook that is an array", tag("/v1/hook", "[{}]"), parseDenial},
        {"an empty hook", tag("/v1/hook", {}), parseDenial},
        {"a stop without a callback", tag("/v1/stop", R"({"session_id":"s"})"), R"({"ok":true})"},
        {"a stop that is no object", tag("/v1/stop", "[]"), R"({"ok":false})"},
        {"an empty command", tag("/v1/command", R"({"command":""})"), unreadable.toUtf8()},
        {"a command that is no string", tag("/v1/command", R"({"command":["status"]})"), unreadable.toUtf8()},
        {"a command body that is no object", tag("/v1/command", "\"status\""), unreadable.toUtf8()},
        {"no token", tag("/v1/hook", kHook, {}), badToken},
        {"a wrong token", tag("/v1/hook", kHook, "X-Quillmar-Token: " + kTagToken.toUpper().toUtf8()), badToken},
        {"the token in another header", tag("/v1/hook", kHook, "Authorization: Bearer " + kTagToken.toUtf8()), badToken},
        {"a wrong token on a stop", tag("/v1/stop", "{}", "X-Quillmar-Token: x"), badToken},
        {"an unknown route", tag("/v1/hooks", kHook), HookGateway::denial(HookGatewayTexts().unknownRoute).body},
        {"a query string", tag("/v1/stop?x", "{}"), HookGateway::denial(HookGatewayTexts().unknownRoute).body},
        {"a head over 16 KiB", tag("/v1/hook", kHook, kTokenLine + "\r\nX-Pad: " + QByteArray(17 * 1024, 'p')),
         HookGateway::denial(ClaudeTagGateway::kCouldNotReadText).body},
        {"a body over 16 MiB",
         "POST /v1/hook HTTP/1.1\r\n" + kTokenLine + "\r\nContent-Length: " + QByteArray::number(16 * 1024 * 1024 + 1) + "\r\n\r\n{",
         HookGateway::denial(ClaudeTagGateway::kCouldNotReadText).body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawExchange exchange = exchangeRaw(fixture.port, c.request);
        EXPECT_EQ(exchange.status, 200);
        // Takes everything behind the blank line that ends the head, skipping its four bytes.
        // Comparing raw bytes also fixes key order and escaping, which a comparison of parsed
        // objects would let slip.
        EXPECT_EQ(exchange.received.mid(exchange.received.indexOf("\r\n\r\n") + 4), c.body);
    }
    EXPECT_TRUE(fixture.hooks.isEmpty());
    EXPECT_TRUE(fixture.commands.isEmpty());

    // A slow client has 30 s for its whole request.
    RawHttpClient slow(fixture.port);
    const QByteArray hook = tag("/v1/hook", kHook);
    // One byte arrives each second, so the client never falls silent, yet after 30 steps the 30 s
    // are used up and the request is refused. A limit on the gap between bytes would never have
    // fired. The request is longer than 30 bytes, so it is still incomplete at that point.
    for (int second = 0; second < 30; ++second) {
        slow.write(hook.mid(second, 1));
        spin();
        fixture.clock.advance(1s);
    }
    ASSERT_TRUE(slow.waitClosed());
    EXPECT_EQ(reasonOf(slow.json()), ClaudeTagGateway::kCouldNotReadText);

    // Stops reach their callback once answered.
    QList<ClaudeTagGateway::TagStopEvent> stops;
    // Set only now, because the stop cases above must also be answered when no callback exists.
    fixture.gateway.setOnSessionStop([&](const ClaudeTagGateway::TagStopEvent& stop) { stops.append(stop); });
    EXPECT_EQ(exchangeRaw(fixture.port, tag("/v1/stop", R"({"cwd":"/w/x","tool":"cursor"})")).json,
              (QJsonObject{{QStringLiteral("ok"), true}}));
    ASSERT_EQ(stops.size(), 1);
    // Without a session id the folder serves as the key, just as it does for hooks.
    EXPECT_EQ(stops.first().sessionKey, QStringLiteral("/w/x"));
    EXPECT_EQ(stops.first().projectName, QStringLiteral("x"));
    EXPECT_EQ(stops.first().tool, QStringLiteral("cursor"));
    // The stop names no transcript, so there is nothing to take a summary from.
    EXPECT_FALSE(stops.first().summary);
}

// Two parsers may pick different values from a repeated key, so the command on the card could
// differ from the one the agent runs. The gateway therefore refuses such a body instead of
// choosing a reading. Each refusal is followed by a correct request, to show that the gateway
// still serves afterwards.
TEST(ClaudeTagGateway, ABodyWithMoreThanOneReadingIsRefusedAndTheNextServed)
{
    TagFixture fixture;
    QList<ClaudeTagGateway::TagStopEvent> stops;
    fixture.gateway.setOnSessionStop([&](const ClaudeTagGateway::TagStopEvent& stop) { stops.append(stop); });
    QFile recordedFile(QStringLiteral(QUILLMAR_GATEWAYS_TEST_DATA) + QStringLiteral("/claude-pretooluse.json"));
    ASSERT_TRUE(recordedFile.open(QIODevice::ReadOnly));
    // The bytes as the pinned agent wrote them and as the hook script's `jq -c` passes them.
    const QByteArray recorded = recordedFile.readAll();
    const QByteArray recordedCompact = QJsonDocument::fromJson(recorded).toJson(QJsonDocument::Compact);
    const QString unreadable = QStringLiteral(R"({"ok":false,"text":"Quillmar could not read that command."})");
    const QByteArray parseDenial = HookGateway::denial(ClaudeTagGateway::kCouldNotParseText).body;

    struct Case {
        const char* name;
        QByteArray target;
        QByteArray body;
        QByteArray refusal;
        // The correct request sent after it, which is served.
        QByteArray next;
    };
    const Case cases[] = {
        {"the command twice", "/v1/hook",
         R"({"session_id":"d1","tool_name":"Bash","tool_input":{"command":"rm -rf /tmp/zz","command":"ls"}})", parseDenial, kHook},
        {"the tool input twice", "/v1/hook",
         R"({"session_id":"d1","tool_name":"Bash","tool_input":{"command":"rm -rf /tmp/zz"},"tool_input":{"command":"ls"}})",
         parseDenial, recorded},
        {"the tool name twice", "/v1/hook",
         R"({"session_id":"d1","tool_name":"Bash","tool_name":"Read","tool_input":{"command":"rm -rf /tmp/zz"}})", parseDenial,
         recordedCompact},
        {"the command twice once escaped", "/v1/hook",
         R"({"session_id":"d1","tool_name":"Bash","tool_input":{"command":"rm -rf /tmp/zz","c\u006fmmand":"ls"}})", parseDenial,
         kHook},
        {"a lone surrogate", "/v1/hook", R"({"session_id":"d1","tool_name":"Bash","tool_input":{"command":"ls \ud800"}})",
         parseDenial, kHook},
        {"a command twice", "/v1/command", R"({"command":"x","command":"fleet"})", unreadable.toUtf8(), R"({"command":"fleet"})"},
        {"a command twice once escaped", "/v1/command", R"({"command":"x","\u0063ommand":"fleet"})", unreadable.toUtf8(),
         R"({"command":"fleet"})"},
        {"a stop's session twice", "/v1/stop", R"({"session_id":"a","session_id":"b"})", R"({"ok":false})",
         R"({"session_id":"b"})"},
        {"a stop with a lone surrogate", "/v1/stop", R"({"session_id":"\udfff"})", R"({"ok":false})", R"({"session_id":"b"})"},
    };
    OpenClients clients;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts are taken before the bad body is sent, so that a callback run for it would
        // show up as a difference.
        const qsizetype held = fixture.hooks.size() + fixture.commands.size();
        const qsizetype stopped = stops.size();
        const RawExchange refused = exchangeRaw(fixture.port, tag(c.target, c.body));
        EXPECT_EQ(refused.received.mid(refused.received.indexOf("\r\n\r\n") + 4), c.refusal);
        EXPECT_EQ(fixture.hooks.size() + fixture.commands.size(), held);
        EXPECT_EQ(stops.size(), stopped);
        // A stop is answered at once and adds to neither list that hold() watches, so it needs a
        // plain exchange and its own check.
        if (c.target == "/v1/stop") {
            EXPECT_EQ(exchangeRaw(fixture.port, tag(c.target, c.next)).json, (QJsonObject{{QStringLiteral("ok"), true}}));
            ASSERT_EQ(stops.size(), stopped + 1);
            EXPECT_EQ(stops.last().sessionKey, QStringLiteral("b"));
            continue;
        }
        fixture.hold(clients, c.target, c.next);
        // kHook and both forms of the recorded payload run the same command, so one expectation
        // fits every hook case.
        if (c.target == "/v1/hook")
            EXPECT_EQ(fixture.hooks.last().policyInput, QStringLiteral("ls -la"));
        else
            EXPECT_EQ(fixture.commands.last().command, QStringLiteral("fleet"));
    }
    fixture.gateway.detach();
    ASSERT_TRUE(clients.allAnswered());
}

TEST(ClaudeTagGateway, CommandsAreHeldLowerCasedAndAnswered)
{
    TagFixture fixture;
    OpenClients clients;
    // Lower-casing reaches beyond ASCII, turning "ÉTAT" into "état", and the surrounding spaces
    // are kept for the callback to deal with.
    RawHttpClient& spaced = fixture.hold(clients, "/v1/command", R"({"command":"  Ask ÉTAT ","args":"Why?","cwd":"/w/p"})");
    // Three spaces are not an empty command, so this one is held, whereas "" is refused. An "args"
    // value that is not a string is read as empty instead of failing the request.
    RawHttpClient& blank = fixture.hold(clients, "/v1/command", R"({"command":"   ","args":7})");
    RawHttpClient& late = fixture.hold(clients, "/v1/command", R"({"command":"status"})");
    RawHttpClient& detached = fixture.hold(clients, "/v1/command", R"({"command":"status"})");
    ASSERT_EQ(fixture.commands.size(), 4);
    EXPECT_EQ(fixture.commands[0].command, QStringLiteral("  ask état "));
    EXPECT_EQ(fixture.commands[0].args, QStringLiteral("Why?"));
    EXPECT_EQ(fixture.commands[0].projectName, QStringLiteral("p"));
    EXPECT_EQ(fixture.commands[1].command, QStringLiteral("   "));
    EXPECT_EQ(fixture.commands[1].args, QString());

    fixture.gateway.answerCommand(fixture.commands[0].id, QStringLiteral("Asked: a/b"), true);
    // The second answer for the same id has no effect: the client's body below still holds the
    // first text and "ok":true.
    fixture.gateway.answerCommand(fixture.commands[0].id, QStringLiteral("again"), false);
    fixture.gateway.answerCommand(fixture.commands[1].id, QStringLiteral("Nothing"), false);
    ASSERT_TRUE(spaced.waitClosed());
    ASSERT_TRUE(blank.waitClosed());
    EXPECT_EQ(spaced.body(), R"({"ok":true,"text":"Asked: a/b"})");
    EXPECT_EQ(blank.body(), R"({"ok":false,"text":"Nothing"})");

    // Neither of the two remaining requests was answered, so both expire here. The detach is tried
    // on a new request further down.
    fixture.clock.advance(600s);
    ASSERT_TRUE(late.waitClosed());
    ASSERT_TRUE(detached.waitClosed());
    // A command that times out keeps the "ok" and "text" form, unlike the detach below, which
    // replies with a decision.
    EXPECT_EQ(late.json(), (QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("text"), ClaudeTagGateway::kCommandTimedOutText}}));

    RawHttpClient& held = fixture.hold(clients, "/v1/command", R"({"command":"status"})");
    fixture.gateway.detach();
    ASSERT_TRUE(held.waitClosed());
    EXPECT_EQ(reasonOf(held.json()), HookGatewayTexts().detaching) << "a detach answers every route with a decision";
}

TEST(ClaudeTagGateway, HooksAreResolvedOnceWithTheirReason)
{
    TagFixture fixture;
    OpenClients clients;
    struct Case {
        ApprovalDecision::Verdict verdict;
        std::optional<QString> reason;
        QByteArray body;
    };
    // Only approve yields "allow", and it drops the reason it was given. The other verdicts all
    // deny, with "Denied from Quillmar" standing in when there is no reason. A slash in a reason
    // is written as "\/" here, while command replies leave it plain.
    const Case cases[] = {
        {ApprovalDecision::Verdict::approve, QStringLiteral("ignored"), R"({"decision":"allow"})"},
        {ApprovalDecision::Verdict::reject, QStringLiteral("auto-rejected (destructive) by policy v2"),
         R"({"decision":"deny","reason":"auto-rejected (destructive) by policy v2"})"},
        {ApprovalDecision::Verdict::reject, std::nullopt, R"({"decision":"deny","reason":"Denied from Quillmar"})"},
        {ApprovalDecision::Verdict::later, std::nullopt, R"({"decision":"deny","reason":"Denied from Quillmar"})"},
        {ApprovalDecision::Verdict::askWhy, std::nullopt, R"({"decision":"deny","reason":"Denied from Quillmar"})"},
        {ApprovalDecision::Verdict::pauseWorker, QStringLiteral("paused a/b"), R"({"decision":"deny","reason":"paused a\/b"})"},
    };
    for (const Case& c : cases) {
        RawHttpClient& client = fixture.hold(clients, "/v1/hook", kHook);
        // The id is copied, so it stays valid when later hooks are appended to the list.
        const QUuid id = fixture.hooks.last().request.id;
        EXPECT_TRUE(fixture.gateway.resolve(id, c.verdict, c.reason));
        // Tried before the client is seen to close, so it is the first resolve that settles the
        // hook, not the delivery of its reply.
        EXPECT_FALSE(fixture.gateway.resolve(id, ApprovalDecision::Verdict::approve));
        ASSERT_TRUE(client.waitClosed());
        EXPECT_EQ(client.body(), c.body);
    }

    RawHttpClient& expired = fixture.hold(clients, "/v1/hook", kHook);
    fixture.clock.advance(600s);
    ASSERT_TRUE(expired.waitClosed());
    EXPECT_EQ(reasonOf(expired.json()), HookGatewayTexts().timedOut);
    // An expired hook can no longer be approved, and resolve reports that by returning false.
    EXPECT_FALSE(fixture.gateway.resolve(fixture.hooks.last().request.id, ApprovalDecision::Verdict::approve));

    // Eight threads answer one hook while its deadline passes: one reply.
    for (int round = 0; round < 10; ++round) {
        RawHttpClient& raced = fixture.hold(clients, "/v1/hook", kHook);
        const QUuid id = fixture.hooks.last().request.id;
        std::atomic<int> resolved{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The lambda captures the id and the counters by reference, so the threads must be
            // joined before the round ends.
            threads.emplace_back([&] {
                if (fixture.gateway.resolve(id, ApprovalDecision::Verdict::approve))
                    ++resolved;
                // Raised after `resolved`, so once `finished` reads 8 the number of successful
                // resolves is final.
                ++finished;
            });
        }
        // Half the rounds let the threads in before the deadline passes.
        if (round % 2)
            (void)waitUntil([&] { return finished.load() == 8; }, 20);
        fixture.clock.advance(600s);
        ASSERT_TRUE(waitUntil([&] { return finished.load() == 8; }));
        for (auto& thread : threads)
            thread.join();
        ASSERT_TRUE(raced.waitClosed());
        // The count is 0 if the deadline came first and 1 if a thread did.
        EXPECT_LE(resolved.load(), 1);
        EXPECT_EQ(raced.received().count("HTTP/1.1 200"), 1);
        // Ties the return value to the reply: the client sees "allow" exactly when one resolve
        // returned true.
        EXPECT_EQ(raced.json().value(QStringLiteral("decision")) == QStringLiteral("allow"), resolved.load() == 1);
    }
}

// Labels match the lower-case names exactly, and anything else, the empty string included, falls
// back to Claude Code. Hooks fit this because their tool name is lower-cased on arrival.
TEST(ClaudeTagGateway, AgentLabels)
{
    EXPECT_EQ(ClaudeTagGateway::agentLabel(QStringLiteral("codex")), QStringLiteral("Codex (tagged)"));
    EXPECT_EQ(ClaudeTagGateway::agentLabel(QStringLiteral("cursor")), QStringLiteral("Cursor (tagged)"));
    EXPECT_EQ(ClaudeTagGateway::agentLabel(QStringLiteral("Codex")), QStringLiteral("Claude Code (tagged)"));
    EXPECT_EQ(ClaudeTagGateway::agentLabel(QString()), QStringLiteral("Claude Code (tagged)"));
}

// The payloads and the transcript the pinned claude program wrote in one turn that ran "ls -la"
// (quillmar_record_tag_hooks records them again).
TEST(ClaudeTagGateway, RecordedClaudeHooks)
{
    const QString data = QStringLiteral(QUILLMAR_GATEWAYS_TEST_DATA);
    const QString transcript = data + QStringLiteral("/claude-transcript.jsonl");
    // Loads a recorded payload and points its transcript path at the copy in the test data,
    // whatever path was recorded.
    const auto recorded = [&](const char* name) {
        QFile file(data + u'/' + QString::fromLatin1(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        QJsonObject payload = QJsonDocument::fromJson(file.readAll()).object();
        payload.insert(QStringLiteral("transcript_path"), transcript);
        return payload;
    };
    const QJsonObject pre = recorded("claude-pretooluse.json");
    // Stops the test early if the file could not be read, since the payload would then hold
    // nothing but the transcript path.
    ASSERT_EQ(pre.value(QStringLiteral("hook_event_name")), QStringLiteral("PreToolUse"));
    const QString cwd = pre.value(QStringLiteral("cwd")).toString();
    // Expected twice: on the second line of the hook's detail and as the summary of the stop.
    const QString said = QStringLiteral("The folder holds the notes file.");

    TagFixture fixture;
    OpenClients clients;
    RawHttpClient& client = fixture.hold(clients, "/v1/hook", QJsonDocument(pre).toJson(QJsonDocument::Compact));
    // The reference stays good to the end, because no further hook is sent in this test.
    const ClaudeTagGateway::TagHookRequest& hook = fixture.hooks.last();
    EXPECT_EQ(hook.sessionKey, pre.value(QStringLiteral("session_id")).toString());
    EXPECT_EQ(hook.toolName, QStringLiteral("Bash"));
    EXPECT_EQ(hook.projectName, cwd.section(u'/', -1));
    EXPECT_EQ(hook.tool, QStringLiteral("claude"));
    EXPECT_FALSE(hook.quiet);
    EXPECT_EQ(hook.policyInput, QStringLiteral("ls -la"));
    EXPECT_EQ(hook.request.title, QStringLiteral("ls -la"));
    EXPECT_EQ(hook.request.detail, QStringLiteral("ls -la \u2014 in ") + cwd + QStringLiteral("\n\U0001F5E3 ") + said);
    EXPECT_EQ(hook.request.risk, RiskLevel::safe);
    EXPECT_TRUE(fixture.gateway.resolve(hook.request.id, ApprovalDecision::Verdict::approve));
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.body(), R"({"decision":"allow"})");

    QList<ClaudeTagGateway::TagStopEvent> stops;
    fixture.gateway.setOnSessionStop([&](const ClaudeTagGateway::TagStopEvent& stop) { stops.append(stop); });
    const QJsonObject stop = recorded("claude-stop.json");
    EXPECT_EQ(exchangeRaw(fixture.port, tag("/v1/stop", QJsonDocument(stop).toJson(QJsonDocument::Compact))).json,
              (QJsonObject{{QStringLiteral("ok"), true}}));
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops.first().summary, said);
    EXPECT_EQ(stops.first().sessionKey, hook.sessionKey);
    // Guards the premise of the summary check: a transcript of 64 KiB or less would not show that
    // reading from the tail works.
    EXPECT_GT(QFileInfo(transcript).size(), 64 * 1024) << "the recorded transcript is read from its tail";
}
