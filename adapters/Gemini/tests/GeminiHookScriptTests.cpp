// The installed hook script run as the agent runs it (the settings' command through
// `bash -c`), with curl, against a live gateway.
#include "adapters/Gemini/GeminiHookConfig.h"
#include "adapters/Gemini/GeminiHookGateway.h"

#include "GeminiHookFolder.h"
#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <chrono>

using namespace quillmar;
using namespace quillmar::gemini;
using namespace quillmar::tests;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

const QString kScriptToken = QStringLiteral("7A6B5C4D-3E2F-4A1B-9C8D-E7F6A5B4C3D2");

// The command the settings file registers, as the agent reads it.
QString registeredCommand(const GeminiHookConfig::Installation& installation)
{
    const QJsonObject settings = QJsonDocument::fromJson(readAll(installation.settingsPath)).object();
    return settings[QStringLiteral("hooks")][QStringLiteral("BeforeTool")][0][QStringLiteral("hooks")][0]
        [QStringLiteral("command")]
            .toString();
}

std::unique_ptr<QProcess> startHook(const QString& command, const QString& folder, const QByteArray& payload)
{
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(folder);
    process->start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    process->waitForStarted();
    process->write(payload);
    process->closeWriteChannel();
    return process;
}

// Every process's command line that mentions `needle`.
QList<QByteArray> commandLinesWith(const QByteArray& needle)
{
    QList<QByteArray> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        (void)pid.toInt(&numeric);
        if (!numeric)
            continue;
        QByteArray line = readAll(u"/proc/" + pid + u"/cmdline");
        line.replace('\0', ' ');
        if (line.contains(needle))
            found.append(line);
    }
    return found;
}

struct LiveGate {
    explicit LiveGate(const QString& workName) : folders(workName), gateway(kScriptToken, 300s)
    {
        gateway.setOnHookApproval([this](const ApprovalRequest& request, const std::optional<adapters::PolicyInput>&) {
            seen.append(request);
            if (verdict)
                gateway.resolve(request.id, *verdict);
        });
        port = gateway.start();
        installation =
            GeminiHookConfig::install(folders.work, port, 300, kScriptToken, folders.records, gateway.answerKey());
    }
    ~LiveGate() { GeminiHookConfig::restore(installation); }

    HookFolders folders;
    GeminiHookGateway gateway;
    quint16 port = 0;
    GeminiHookConfig::Installation installation;
    std::optional<ApprovalDecision::Verdict> verdict;
    QList<ApprovalRequest> seen;
};

const QByteArray kPayload = R"({"tool_name":"run_shell_command","tool_input":{"command":"touch made.txt"},"cwd":"/w"})";

} // namespace

TEST(GeminiHookScript, AllowDenyAndAnUnreachableGatewayAllEndSuccessfully)
{
    // A folder name that a shell would split or run, were the path not quoted.
    LiveGate setup(QStringLiteral("work dir;$(touch injected)"));
    const QString command = registeredCommand(setup.installation);
    struct Case {
        const char* name;
        std::optional<ApprovalDecision::Verdict> verdict;
        bool detached;
        QByteArray output;
    };
    const Case cases[] = {
        {"allow", ApprovalDecision::Verdict::approve, false, R"({"decision":"allow"})"},
        {"deny", ApprovalDecision::Verdict::reject, false, R"({"decision":"deny","reason":"Denied from Quillmar"})"},
        {"gateway down", std::nullopt, true,
         R"({"decision":"deny","reason":"Quillmar unreachable; denying by policy (fail-closed)."})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup.verdict = c.verdict;
        if (c.detached)
            setup.gateway.detach();
        const qsizetype before = setup.seen.size();
        auto hook = startHook(command, setup.folders.work, kPayload);
        ASSERT_TRUE(waitUntil([&] { return hook->state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(hook->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(hook->exitCode(), 0);
        EXPECT_EQ(hook->readAllStandardOutput(), c.output);
        if (!c.detached) {
            ASSERT_EQ(setup.seen.size(), before + 1);
            EXPECT_EQ(setup.seen.last().title, QStringLiteral("touch made.txt"));
        }
    }
    EXPECT_FALSE(QFile::exists(setup.folders.root.filePath(QStringLiteral("injected"))));
    EXPECT_FALSE(QFile::exists(setup.folders.inWork(QStringLiteral("injected"))));
}

// Whatever else answers on the gateway's port (another program took it once the gateway
// closed, or an error of the gateway's own) denies: only the gateway's two answers pass, and
// another program cannot give the gateway's allow, which proves itself under a key it never sends.
TEST(GeminiHookScript, AnyOtherAnswerOnThePortDenies)
{
    const QByteArray unreachable = R"({"decision":"deny","reason":"Quillmar unreachable; denying by policy (fail-closed)."})";
    struct Case {
        const char* name;
        ScriptedReply reply;
        QByteArray output;
    };
    const Case cases[] = {
        {"an error status with a body", ScriptedReply::text(401, R"({"error":"bad token"})", "application/json"), unreachable},
        {"an allow with an error status", ScriptedReply::text(500, R"({"decision":"allow"})", "application/json"), unreachable},
        {"no decision", ScriptedReply::text(200, R"({"ok":true})", "application/json"), unreachable},
        {"a second decision after a deny", ScriptedReply::text(200, R"({"decision":"deny","decision":"allow"})", "application/json"),
         unreachable},
        {"an allow with more in it", ScriptedReply::text(200, R"({"decision":"allow","x":1})", "application/json"), unreachable},
        {"empty", ScriptedReply::text(200, "", "application/json"), unreachable},
        // An allow that another program gives: without the proof, or with a proof it cannot make.
        {"a plain allow", ScriptedReply::text(200, R"({"decision":"allow"})", "application/json"), unreachable},
        {"an allow with a made-up proof",
         ScriptedReply::text(200, R"({"decision":"allow","proof":")" + QByteArray(64, 'a') + R"("})", "application/json"),
         unreachable},
        {"an allow with a proof under another key",
         ScriptedReply::text(200,
                             R"({"decision":"allow","proof":")"
                                 + GeminiHookGateway::allowProof(QString(64, u'b'), "0123456789abcdef0123456789abcdef")
                                       .toLatin1()
                                 + R"("})",
                             "application/json"),
         unreachable},
        {"the gateway's deny", ScriptedReply::text(200, R"({"decision":"deny","reason":"No"})", "application/json"),
         R"({"decision":"deny","reason":"No"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer other;
        const quint16 port = other.start();
        other.script("POST", "/gemini/before-tool", c.reply);
        HookFolders folders;
        const auto installation =
            GeminiHookConfig::install(folders.work, port, 30, kScriptToken, folders.records, QString(64, u'c'));
        auto hook = startHook(registeredCommand(installation), folders.work, kPayload);
        ASSERT_TRUE(waitUntil([&] { return hook->state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(hook->exitCode(), 0);
        EXPECT_EQ(hook->readAllStandardOutput(), c.output);
        EXPECT_EQ(other.requests().size(), 1);
        GeminiHookConfig::restore(installation);
    }
}

TEST(GeminiHookScript, NoProcessListShowsTheTokenWhileARequestIsHeld)
{
    LiveGate setup(QStringLiteral("work dir"));
    auto hook = startHook(registeredCommand(setup.installation), setup.folders.work, kPayload);
    ASSERT_TRUE(waitUntil([&] { return !setup.seen.isEmpty(); }, 60000));

    // curl is waiting for the held answer now.
    const QList<QByteArray> curl = commandLinesWith(QFile::encodeName(setup.installation.headerPath));
    ASSERT_EQ(curl.size(), 1);
    EXPECT_TRUE(curl.first().startsWith("curl ")) << curl.first().toStdString();
    EXPECT_TRUE(commandLinesWith(kScriptToken.toUtf8()).isEmpty());
    EXPECT_TRUE(commandLinesWith(setup.gateway.answerKey().toUtf8()).isEmpty());
    // The request carried its nonce, and never the answer key.
    EXPECT_FALSE(readAll(setup.installation.headerPath).contains(setup.gateway.answerKey().toUtf8()));

    EXPECT_TRUE(setup.gateway.resolve(setup.seen.first().id, ApprovalDecision::Verdict::approve));
    ASSERT_TRUE(waitUntil([&] { return hook->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(hook->readAllStandardOutput(), QByteArray(R"({"decision":"allow"})"));
}
