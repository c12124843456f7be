// The bridge between peers nobody here wrote: the MCP SDK's client as the agent and the
// reference server ("server-everything"), both pinned in tools/mcp-peers, with the
// companion's real approval gateway deciding. What the client sees while a call is held, when
// it cancels one, when it sends a batch, and what is left running after it shuts the bridge
// down.

#include "BridgeHarness.h"

#include "EventWait.h"
#include "bridge/MCPBridgeRouter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>

using namespace quillmar;
using namespace quillmar::bridge;
using namespace quillmar::bridgetests;

namespace {

const QString kPeers = QStringLiteral(QUILLMAR_MCP_PEERS_FOLDER);
const QString kAgentScript = QStringLiteral(QUILLMAR_BRIDGE_TESTS_FOLDER "/everything-agent.js");

bool processExists(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// One scenario of everything-agent.js: the SDK's client starts the bridge in front of the
// reference server and reports what it saw.
struct EverythingRun {
    EverythingRun()
    {
        // "hold" waits; the call marked "release" first approves every call held so far.
        peer.rule = [this](const gateways::BridgeToolCall& call) -> std::optional<ApprovalDecision::Verdict> {
            const QJsonObject arguments = call.toolInput.value_or(QJsonValue()).toObject();
            const QString verdict = arguments.value(QStringLiteral("verdict")).toString();
            if (verdict == QStringLiteral("hold")) {
                held.append(call.request.id);
                return std::nullopt;
            }
            if (arguments.contains(QStringLiteral("release"))) {
                for (const QUuid& id : std::as_const(held))
                    (void)peer.gateway.resolve(id, ApprovalDecision::Verdict::approve);
            }
            return verdict == QStringLiteral("reject") ? ApprovalDecision::Verdict::reject
                                                       : ApprovalDecision::Verdict::approve;
        };
    }

    QJsonObject run(const QString& scenario)
    {
        const QString server = kPeers + QStringLiteral("/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
        EXPECT_TRUE(QFile::exists(server)) << "run scripts/install-deps";
        QJsonObject environment;
        const QProcessEnvironment system = bridgeEnvironment();
        for (const QString& name : system.keys())
            environment.insert(name, system.value(name));
        const QStringList arguments = bridgeOptions(peer.origin, {QStringLiteral("--heartbeat"), QStringLiteral("0.1")})
                                      + QStringList{QStringLiteral("--"), QStringLiteral("node"), server,
                                                    QStringLiteral("stdio")};
        const QJsonObject spec{{QStringLiteral("command"), QStringLiteral(QUILLMAR_BRIDGE_PROGRAM)},
                               {QStringLiteral("args"), QJsonArray::fromStringList(arguments)},
                               {QStringLiteral("env"), environment}};
        QProcess node;
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node.start(QStringLiteral("node"), {kAgentScript, kPeers, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact)), scenario});
        EXPECT_TRUE(node.waitForStarted(60000));
        EXPECT_TRUE(tests::waitUntil([&] { return node.state() == QProcess::NotRunning; }, 90000)) << scenario.toStdString();
        EXPECT_EQ(node.exitCode(), 0) << scenario.toStdString();
        return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    }

    GatewayPeer peer;
    QList<QUuid> held;
};

QJsonObject answerTo(const QJsonObject& out, const QJsonValue& id)
{
    for (const QJsonValue& message : out.value(QStringLiteral("seen")).toArray())
        if (message.toObject().contains(QStringLiteral("id")) && message.toObject().value(QStringLiteral("id")) == id)
            return message.toObject();
    return {};
}

QString firstText(const QJsonObject& result)
{
    return result.value(QStringLiteral("content")).toArray().first().toObject().value(QStringLiteral("text")).toString();
}

// Every server process of the run has ended.
void expectNoServerLeft(const QJsonObject& out)
{
    const QJsonArray servers = out.value(QStringLiteral("serverPids")).toArray();
    ASSERT_FALSE(servers.isEmpty());
    for (const QJsonValue& pid : servers)
        EXPECT_TRUE(tests::waitUntil([&] { return !processExists(pid.toInteger()); }, 60000)) << pid.toInteger();
    EXPECT_FALSE(processExists(out.value(QStringLiteral("bridgePid")).toInteger()));
}

} // namespace

TEST(BridgeEverything, APingPassesWhileACallIsHeldAndACancelledCallNeverReachesTheServer)
{
    EverythingRun run;
    const QJsonObject out = run.run(QStringLiteral("held"));

    // The ping was answered while the call still waited for its approval.
    EXPECT_TRUE(out.value(QStringLiteral("pingWhileHeld")).toBool());
    EXPECT_LT(out.value(QStringLiteral("pingMs")).toDouble(), 2000.0);
    EXPECT_TRUE(out.value(QStringLiteral("held")).toString().startsWith(QStringLiteral("rejected"))) << out.value(QStringLiteral("held")).toString().toStdString();

    // Approved after the agent cancelled it, the call was never forwarded: no progress of the
    // server's and no answer under its token, which the SDK makes its id; its heartbeats
    // ended with the cancellation.
    QJsonValue heldToken(QJsonValue::Undefined);
    bool beatAfterEcho = false;
    bool echoAnswered = false;
    for (const QJsonValue& value : out.value(QStringLiteral("seen")).toArray()) {
        const QJsonObject message = value.toObject();
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        if (message.value(QStringLiteral("method")) == QStringLiteral("notifications/progress") && heldToken.isUndefined())
            heldToken = params.value(QStringLiteral("progressToken"));
        if (!heldToken.isUndefined() && params.value(QStringLiteral("progressToken")) == heldToken) {
            EXPECT_EQ(params.value(QStringLiteral("message")), MCPBridgeRouter::kHeartbeatText);
            beatAfterEcho = beatAfterEcho || echoAnswered;
        }
        if (firstText(message.value(QStringLiteral("result")).toObject()) == QStringLiteral("Echo: after"))
            echoAnswered = true;
    }
    ASSERT_FALSE(heldToken.isUndefined());
    EXPECT_TRUE(answerTo(out, heldToken).isEmpty());
    EXPECT_FALSE(beatAfterEcho);
    EXPECT_TRUE(echoAnswered);
    ASSERT_EQ(run.held.size(), 1);
    ASSERT_EQ(run.peer.calls.size(), 3);

    // The late call: the bridge's heartbeats, then the server's own steps above them, as they
    // reached the client (whose SDK hands its handler a step only after a turn of its event
    // loop, so it may miss the last one when the answer follows at once).
    QJsonArray progress;
    for (const QJsonValue& value : out.value(QStringLiteral("seen")).toArray()) {
        const QJsonObject message = value.toObject();
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        if (message.value(QStringLiteral("method")) == QStringLiteral("notifications/progress")
            && params.value(QStringLiteral("progressToken")) != heldToken)
            progress.append(params);
    }
    ASSERT_GE(progress.size(), 4);
    EXPECT_FALSE(out.value(QStringLiteral("progress")).toArray().isEmpty());
    EXPECT_EQ(progress.first().toObject().value(QStringLiteral("message")), MCPBridgeRouter::kHeartbeatText);
    double last = 0;
    int serverSteps = 0;
    for (const QJsonValue& step : progress) {
        const double value = step.toObject().value(QStringLiteral("progress")).toDouble();
        EXPECT_GT(value, last) << QJsonDocument(progress).toJson(QJsonDocument::Compact).constData();
        last = value;
        if (step.toObject().contains(QStringLiteral("total"))) {
            ++serverSteps;
            EXPECT_LE(value, step.toObject().value(QStringLiteral("total")).toDouble());
        }
    }
    EXPECT_EQ(serverSteps, 3) << QJsonDocument(progress).toJson(QJsonDocument::Compact).constData();
    EXPECT_EQ(last, progress.last().toObject().value(QStringLiteral("total")).toDouble());
    EXPECT_TRUE(firstText(out.value(QStringLiteral("late")).toObject()).startsWith(QStringLiteral("Long running operation completed")));
    expectNoServerLeft(out);
}

TEST(BridgeEverything, ABatchIsAnsweredElementByElement)
{
    EverythingRun run;
    const QJsonObject out = run.run(QStringLiteral("batch"));
    EXPECT_EQ(answerTo(out, QStringLiteral("b1")).value(QStringLiteral("result")), QJsonObject());
    EXPECT_FALSE(answerTo(out, QStringLiteral("b2")).value(QStringLiteral("result")).toObject().value(QStringLiteral("tools")).toArray().isEmpty());
    EXPECT_EQ(firstText(answerTo(out, QStringLiteral("b3")).value(QStringLiteral("result")).toObject()), QStringLiteral("Echo: first"));
    const QJsonObject denied = answerTo(out, QStringLiteral("b4")).value(QStringLiteral("result")).toObject();
    EXPECT_TRUE(denied.value(QStringLiteral("isError")).toBool());
    EXPECT_EQ(firstText(denied), MCPBridgeRouter::denyMessage(QStringLiteral("echo"), gateways::BridgeApprovalGateway::kDeniedText, false));
    EXPECT_EQ(answerTo(out, QStringLiteral("b5")).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")), -32602);
    // The two calls were asked in the batch's order.
    ASSERT_EQ(run.peer.calls.size(), 2);
    EXPECT_TRUE(run.peer.calls[0].policyInput.contains(QStringLiteral("first")));
    expectNoServerLeft(out);
}

TEST(BridgeEverything, NoServerOutlivesItsBridge)
{
    for (const QString& scenario : {QStringLiteral("close"), QStringLiteral("sigterm")}) {
        SCOPED_TRACE(scenario.toStdString());
        EverythingRun run;
        const QJsonObject out = run.run(scenario);
        expectNoServerLeft(out);
        if (scenario == QStringLiteral("sigterm")) {
            // The bridge closed the server's input and ended with it: this server ends at the
            // end of its input, with status 0.
            EXPECT_EQ(out.value(QStringLiteral("bridgeExit")).toObject().value(QStringLiteral("code")), 0)
                << QJsonDocument(out.value(QStringLiteral("bridgeExit")).toObject()).toJson().constData();
        }
    }
}
