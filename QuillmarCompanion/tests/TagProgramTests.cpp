// The real program with a tagged session: it installs the hooks into its home and writes the
// discovery file; the pinned claude in a tagged folder has a read approved by the policy and a
// write held; SIGTERM denies the held call and removes the file; the next start records the
// held call as rejected by the restart.

#include "CompanionProgram.h"

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "models/Workers/WorkerEvent.h"

#include "PrivateKeyring.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::AgentProgram;
using quillmar::testing::AgentRun;
using quillmar::testing::ModelRule;
using quillmar::testing::ScriptedModelServer;

class TagProgram : public quillmar::tests::PrivateKeyringTest {};

const QRegularExpression kTagGateway(u"^status: Tag gateway on 127\\.0\\.0\\.1:(\\d+)$"_s);

struct TaggedFolder {
    explicit TaggedFolder(const ScriptedModelServer& server, const QString& home) : run(AgentProgram::claude, server), home(home)
    {
        const QString resolved = QFileInfo(run.workFolder()).canonicalFilePath();
        const QByteArray digest = QCryptographicHash::hash(resolved.toUtf8(), QCryptographicHash::Sha1).toHex();
        writeFile(runtime::TagInstall::tagFolder(home) + u'/' + QString::fromLatin1(digest) + u".on", resolved.toUtf8() + "\n");
    }
    void start(const QString& prompt)
    {
        QProcessEnvironment environment = run.environment();
        environment.insert(u"HOME"_s, home);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.remove(QString::fromLatin1(variable));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(run.workFolder());
        process.start(quillmar::testing::agentProgramPath(AgentProgram::claude),
                      {u"-p"_s, prompt, u"--output-format"_s, u"stream-json"_s, u"--verbose"_s});
        process.closeWriteChannel();
    }
    QByteArray finish()
    {
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished(5000);
            ADD_FAILURE() << "claude did not finish";
        }
        return process.readAllStandardOutput();
    }
    AgentRun run;
    QString home;
    QProcess process;
};

TEST_F(TagProgram, AHeldCallIsDeniedAtStopAndRejectedByTheRestart)
{
    ScriptedModelServer server;
    for (const auto& [asked, command] : {std::pair{u"Make the file"_s, u"touch made.txt"_s},
                                         std::pair{u"List the files"_s, u"ls"_s}})
        server.addShellCallTurn(asked, command, u"On it."_s, u"All done here."_s);
    server.start();

    ProgramHome home;
    const QString userHome = home.path(u"home"_s);
    const QString discovery = runtime::TagInstall::tagFolder(userHome) + u"/gateway.json"_s;
    QProcessEnvironment environment = home.environment();
    environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
    QString log;
    {
        Program program(environment, {u"--headless"_s});
        const std::optional<QString> gateway = program.waitForLine(kTagGateway, milliseconds(20000));
        ASSERT_TRUE(gateway) << program.errors().toStdString();
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(20000))) << program.errors().toStdString();
        ASSERT_TRUE(QFileInfo::exists(discovery));
        EXPECT_EQ(QFileInfo(discovery).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFileDevice::Permissions{});

        TaggedFolder reads(server, userHome);
        reads.start(u"List the files, please."_s);
        const QByteArray listed = reads.finish();
        EXPECT_FALSE(listed.contains("hook error")) << listed.constData();
        EXPECT_FALSE(listed.contains("\"permission_denials\":[{")) << listed.constData();

        TaggedFolder writes(server, userHome);
        writes.start(u"Make the file, please."_s);
        // The call is held: claude waits on its hook.
        EXPECT_FALSE(writes.process.waitForFinished(4000));
        program.signal(SIGTERM);
        const QByteArray denied = writes.finish();
        EXPECT_TRUE(denied.contains("PreToolUse:Bash hook error")) << denied.constData();
        EXPECT_FALSE(QFileInfo::exists(writes.run.workFolder() + u"/made.txt"_s));
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(15000)));
        EXPECT_EQ(program.waitForExit(milliseconds(15000)), 0);
        log = program.errors();
        EXPECT_FALSE(QFileInfo::exists(discovery));
    }
    for (const QString& line : log.split(u'\n'))
        EXPECT_FALSE(line.contains(u"not present yet"_s) && line.contains(u"tag gateway"_s)) << line.toStdString();

    // The next start settles what was left waiting.
    log += runOnce(home);
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"_s));
    const QList<ApprovalDecisionRecord> decisions = quillmar::tests::runTask(store.approvalDecisions(50));
    const auto restart = std::find_if(decisions.cbegin(), decisions.cend(), [](const ApprovalDecisionRecord& row) {
        return row.source == ApprovalDecisionRecord::Source::interruptedByRestart;
    });
    ASSERT_NE(restart, decisions.cend()) << log.toStdString();
    EXPECT_EQ(restart->verdict, u"reject"_s);
    EXPECT_TRUE(std::any_of(decisions.cbegin(), decisions.cend(), [](const ApprovalDecisionRecord& row) {
        return row.source == ApprovalDecisionRecord::Source::policyAuto && row.verdict == u"approve"_s;
    }));
    EXPECT_TRUE(quillmar::tests::runTask(store.pendingApprovals()).isEmpty());
    EXPECT_TRUE(quillmar::tests::runTask(store.verifyChain()).isIntact());
    store.close();
}

// A local peer inventing session ids: every Stop answered, a burst's worth filed and then
// about one a second, a hook of a new session past that asked to try again, logged once.
TEST_F(TagProgram, AFloodOfUnknownSessionsIsFiledAtABoundedRate)
{
    ProgramHome home;
    const QString userHome = home.path(u"home"_s);
    QString log;
    int filed = 0;
    {
        Program program(home.environment(), {u"--headless"_s});
        const std::optional<QString> gateway = program.waitForLine(kTagGateway, milliseconds(20000));
        ASSERT_TRUE(gateway) << program.errors().toStdString();
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(20000))) << program.errors().toStdString();
        const auto port = static_cast<quint16>(kTagGateway.match(*gateway).captured(1).toUInt());
        QFile discovery(runtime::TagInstall::tagFolder(userHome) + u"/gateway.json"_s);
        ASSERT_TRUE(discovery.open(QIODevice::ReadOnly));
        const QByteArray token = QJsonDocument::fromJson(discovery.readAll()).object().value(u"token"_s).toString().toUtf8();
        const auto post = [&](const QByteArray& path, const QString& session, const QByteArray& rest) {
            const QByteArray body = "{\"session_id\":\"" + session.toUtf8() + "\",\"cwd\":\"/work/" + session.toUtf8() + "\"" + rest + "}";
            return quillmar::testing::exchangeRaw(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                                            "application/json\r\nx-quillmar-token: " + token
                                                            + "\r\nContent-Length: " + QByteArray::number(body.size())
                                                            + "\r\nConnection: close\r\n\r\n" + body);
        };
        QElapsedTimer elapsed;
        elapsed.start();
        constexpr int kStops = 60;
        for (int i = 0; i < kStops; ++i) {
            const quillmar::testing::RawExchange answer = post("/v1/stop", u"flood-"_s + QString::number(i), {});
            ASSERT_EQ(answer.status, 200) << i;
            ASSERT_EQ(answer.json, (QJsonObject{{u"ok"_s, true}})) << answer.received.constData();
        }
        // A hook of yet another session meets the bucket empty (a second's refill aside).
        bool retry = false;
        for (int i = 0; i < 5 && !retry; ++i) {
            const quillmar::testing::RawExchange answer =
                post("/v1/hook", u"late-"_s + QString::number(i), R"(,"tool_name":"Bash","tool_input":{"command":"ls"})");
            retry = answer.json.value(u"decision"_s).toString() == u"deny"_s
                    && answer.json.value(u"reason"_s).toString().contains(u"try again in a moment"_s);
        }
        EXPECT_TRUE(retry);
        const qint64 seconds = elapsed.elapsed() / 1000 + 1;
        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(15000)));
        EXPECT_EQ(program.waitForExit(milliseconds(15000)), 0);
        log = program.errors();

        const eventstore::EventStore store =
            quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"_s));
        for (const WorkerEvent& event : quillmar::tests::runTask(store.recentEvents(500)))
            filed += event.kind.as<WorkerEventKind::FinishedTask>() ? 1 : 0;
        store.close();
        EXPECT_GE(filed, 5);
        EXPECT_LE(filed, 5 + seconds) << seconds << " s";
    }
    EXPECT_EQ(log.count(u"new sessions arrive faster"_s), 1) << log.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
