// The pinned claude program with the tag hooks installed into its home (a path with a space)
// and the real tag gateway: a tagged folder's tool calls are decided by the gateway, an
// untagged folder keeps the program's own permission rules.

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "adapters/Gateways/ClaudeTagGateway.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::gateways;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {
// The tag scripts' tests beside these in a unity batch have a token of their own.
namespace QUILLMAR_UNITY_ID {

const QString kToken = QStringLiteral("5a1f0e8c-3b2d-4c6e-9f70-1d2c3b4a5e6f");

struct ClaudeTurn {
    bool finished = false;
    QByteArray out;
};

struct TaggedClaude {
    TaggedClaude() : gateway(kToken, 600s)
    {
        server.addShellCallTurn(QStringLiteral("Make the file"), QStringLiteral("touch made.txt"), QStringLiteral("Making it."),
                                QStringLiteral("Finished."));
        server.start();

        QDir().mkpath(home);
        TagInstall::installTagHooks(home);
        gateway.setOnHookApproval([this](const ClaudeTagGateway::TagHookRequest& hook) {
            hooks.append(hook);
            gateway.resolve(hook.request.id, verdict, reason);
        });
        port = gateway.start();
    }

    void tag(const QString& folder) const
    {
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        const QByteArray digest = QCryptographicHash::hash(resolved.toUtf8(), QCryptographicHash::Sha1).toHex();
        QFile flag(TagInstall::tagFolder(home) + u'/' + QString::fromLatin1(digest) + u".on");
        ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
        flag.write(resolved.toUtf8() + "\n");
    }

    // One turn in a fresh working folder; the gateway answers while it runs.
    ClaudeTurn turn(const AgentRun& run, const QString& prompt = QStringLiteral("Make the file, please.")) const
    {
        QProcessEnvironment environment = run.environment();
        environment.insert(QStringLiteral("HOME"), home);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.remove(QString::fromLatin1(variable));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(run.workFolder());
        process.start(agentProgramPath(AgentProgram::claude),
                      {QStringLiteral("-p"), prompt, QStringLiteral("--output-format"),
                       QStringLiteral("stream-json"), QStringLiteral("--verbose")});
        process.closeWriteChannel();
        ClaudeTurn turn;
        turn.finished = waitUntil([&] { return process.state() == QProcess::NotRunning; }, 90000);
        if (!turn.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        turn.out = process.readAllStandardOutput();
        return turn;
    }

    ScriptedModelServer server;
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home with space"));
    ClaudeTagGateway gateway;
    quint16 port = 0;
    ApprovalDecision::Verdict verdict = ApprovalDecision::Verdict::approve;
    std::optional<QString> reason;
    QList<ClaudeTagGateway::TagHookRequest> hooks;
};

TEST(TagClaude, TheGatewayDecidesInATaggedFolder)
{
    TaggedClaude claude;
    ASSERT_TRUE(TagInstall::writeTagGatewayDiscovery(claude.home, claude.port, kToken));
    struct Case {
        const char* name;
        ApprovalDecision::Verdict verdict;
        bool gatewayUp;
        bool made;
        QByteArray said;
    };
    const Case cases[] = {
        {"allowed", ApprovalDecision::Verdict::approve, true, true, {}},
        {"denied", ApprovalDecision::Verdict::reject, true, false, "PreToolUse:Bash hook error: Not this time"},
        {"gateway down", ApprovalDecision::Verdict::approve, false, false,
         "PreToolUse:Bash hook error: Quillmar unreachable; denying (fail-closed)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentRun run(AgentProgram::claude, claude.server);
        claude.tag(run.workFolder());
        claude.verdict = c.verdict;
        claude.reason = QStringLiteral("Not this time");
        if (!c.gatewayUp)
            TagInstall::removeTagGatewayDiscovery(claude.home);
        const qsizetype before = claude.hooks.size();
        const ClaudeTurn turn = claude.turn(run);
        ASSERT_TRUE(turn.finished);
        EXPECT_EQ(QFileInfo::exists(run.workFolder() + u"/made.txt"), c.made) << turn.out.constData();
        EXPECT_EQ(claude.hooks.size(), before + (c.gatewayUp ? 1 : 0));
        if (!c.said.isEmpty()) {
            EXPECT_TRUE(turn.out.contains(c.said)) << turn.out.constData();
        }
        // An allowed call asks no one else; a denied one is refused by the hook alone.
        EXPECT_EQ(turn.out.contains("\"permission_denials\":[{"), !c.made) << turn.out.constData();
        EXPECT_EQ(turn.out.contains("\"refused_by\":\"hook\""), !c.made) << turn.out.constData();
    }
    ASSERT_FALSE(claude.hooks.isEmpty());
    EXPECT_EQ(claude.hooks.first().policyInput, QStringLiteral("touch made.txt"));
    EXPECT_EQ(claude.hooks.first().tool, QStringLiteral("claude"));
}

TEST(TagClaude, AnUntaggedFolderKeepsTheProgramsOwnPermissionRequest)
{
    TaggedClaude claude;
    ASSERT_TRUE(TagInstall::writeTagGatewayDiscovery(claude.home, claude.port, kToken));
    const AgentRun run(AgentProgram::claude, claude.server);
    const ClaudeTurn turn = claude.turn(run);
    ASSERT_TRUE(turn.finished);
    EXPECT_TRUE(claude.hooks.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(run.workFolder() + u"/made.txt"));
    EXPECT_TRUE(turn.out.contains("\"permission_denials\":[{")) << turn.out.constData();
    EXPECT_FALSE(turn.out.contains("hook error")) << turn.out.constData();
    EXPECT_FALSE(turn.out.contains("\"refused_by\":\"hook\"")) << turn.out.constData();
}

TEST(TagClaude, TheTagCommandRunsTheControlScript)
{
    TaggedClaude claude;
    const AgentRun run(AgentProgram::claude, claude.server);
    const ClaudeTurn turn = claude.turn(run, QStringLiteral("/tag on"));
    ASSERT_TRUE(turn.finished);
    const QString folder = QFileInfo(run.workFolder()).canonicalFilePath();
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex();
    EXPECT_TRUE(QFileInfo::exists(TagInstall::tagFolder(claude.home) + u'/' + QString::fromLatin1(digest) + u".on"))
        << turn.out.constData();
    // The script's answer reaches the model as the command's text.
    const QList<RecordedRequest> asked = claude.server.requests("/v1/messages");
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked.last().body.contains(QByteArray("Tagged " + folder.toUtf8()))) << asked.last().body.right(2000).constData();

    // With the companion down, a tagged folder can still be untagged: the command is the
    // user's own, not a tool call the gate holds.
    const ClaudeTurn off = claude.turn(run, QStringLiteral("/tag off"));
    ASSERT_TRUE(off.finished);
    EXPECT_FALSE(QFileInfo::exists(TagInstall::tagFolder(claude.home) + u'/' + QString::fromLatin1(digest) + u".on"))
        << off.out.constData();
    EXPECT_TRUE(claude.hooks.isEmpty());
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
