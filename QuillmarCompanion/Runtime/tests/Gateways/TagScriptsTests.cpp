// The installed tag scripts run by the real sh, with the real curl and jq, against the real
// tag gateway on loopback, in a home folder whose path holds a space.

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "adapters/Gateways/ClaudeTagGateway.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <optional>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::gateways;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

// Runs the installed shell scripts as child processes and compares their output byte for byte,
// while a gateway in the test process answers them. The fixture installs the scripts, starts the
// gateway, writes its port and token to the discovery file and tags one folder. A script gets its
// payload on standard input; the gateway's callbacks record what arrives and reply from the
// fixture's current verdict and reason. Tests therefore set these before a run and read the
// recorded lists after it. Because both ends share the test's event loop, waiting for a script
// must keep that loop running.
const QString kToken = QStringLiteral("0c9d7e52-44a1-4f0b-9d0e-5b7a1c3e2f10");
// Compared as a whole, final newline included. The script has to print this even when jq is
// missing, as one of the cases below checks.
const QByteArray kUnreachable =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Quillmar unreachable; denying (fail-closed)."}})"
    "\n";

// QJsonObject keeps its keys sorted and Compact adds no spaces, so the expected text has one fixed
// form, closed by a newline. Quotes inside a reason come out escaped: "Friday" becomes \"Friday\".
QByteArray claudeReply(const QString& decision, const QString& reason)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("hookSpecificOutput"),
                                      QJsonObject{{QStringLiteral("hookEventName"), QStringLiteral("PreToolUse")},
                                                  {QStringLiteral("permissionDecision"), decision},
                                                  {QStringLiteral("permissionDecisionReason"), reason}}}})
               .toJson(QJsonDocument::Compact)
        + "\n";
}

// A missing or unreadable file gives empty bytes, the same as an empty file. The scan of /proc
// relies on this for processes that have ended or belong to someone else.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The exit code means something only when finished is true; a script that ran out of time was
// killed.
struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The scripts installed into a fresh home, a tagged and an untagged folder, and the gateway.
struct TagScripts {
    TagScripts() : gateway(kToken, 600s)
    {
        // EXPECT rather than ASSERT, since a constructor cannot hold the return that ASSERT makes.
        EXPECT_TRUE(QDir().mkpath(home));
        EXPECT_TRUE(QDir().mkpath(tagged));
        EXPECT_TRUE(QDir().mkpath(untagged));
        TagInstall::installTagHooks(home);
        // The request is recorded before it is resolved, so a test finds it even while it is held.
        // With no verdict set nothing is resolved here, and the script goes on waiting until the
        // test resolves it.
        gateway.setOnHookApproval([this](const ClaudeTagGateway::TagHookRequest& hook) {
            hooks.append(hook);
            if (verdict)
                gateway.resolve(hook.request.id, *verdict, reason);
        });
        gateway.setOnSessionStop([this](const ClaudeTagGateway::TagStopEvent& stop) { stops.append(stop); });
        // Echoes the command and its arguments, so a test can read in the script's output what the
        // gateway received: "ping" with "hello" gives "heard ping: hello".
        gateway.setOnCommand([this](const ClaudeTagGateway::TagCommandRequest& command) {
            commands.append(command);
            gateway.answerCommand(command.id, u"heard " + command.command + u": " + command.args, true);
        });
        // The port is known only once the gateway has started, so the discovery file is written
        // after this.
        port = gateway.start();
        EXPECT_TRUE(TagInstall::writeTagGatewayDiscovery(home, port, kToken));
        tag(tagged);
    }

    [[nodiscard]] QString script(const QString& name) const { return TagInstall::hooksFolder(home) + u'/' + name; }

    // Hashes the path exactly as given. The script resolves links before it looks for a flag, so
    // the caller must pass a path that is already resolved.
    void tag(const QString& folder) const
    {
        const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex();
        QFile flag(TagInstall::tagFolder(home) + u'/' + QString::fromLatin1(digest) + u".on");
        EXPECT_TRUE(flag.open(QIODevice::WriteOnly));
        flag.write(folder.toUtf8() + "\n");
    }

    // Passing the sixth argument, even empty, selects the overload below, which does the work.
    [[nodiscard]] QProcess* start(const QString& name, const QByteArray& input, const QString& cwd,
                                  const QStringList& arguments = {}, const QString& path = {}) const
    {
        return start(name, input, cwd, arguments, path, {});
    }

    // The caller owns the returned process and hands it to finish(), which deletes it. An empty
    // path keeps the system's PATH.
    [[nodiscard]] QProcess* start(const QString& name, const QByteArray& input, const QString& cwd,
                                  const QStringList& arguments, const QString& path,
                                  const QList<std::pair<QString, QString>>& variables) const
    {
        auto* process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        // Settings from the shell that started the tests would otherwise move the log or the tag
        // folder out of the test's home.
        environment.remove(QStringLiteral("QUILLMAR_TAG_LOG"));
        environment.remove(QStringLiteral("QUILLMAR_TAG_DIR"));
        if (!path.isEmpty())
            environment.insert(QStringLiteral("PATH"), path);
        // Added after the removals, so a test can set QUILLMAR_TAG_LOG itself.
        for (const auto& [variable, value] : variables)
            environment.insert(variable, value);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(cwd);
        // The full path to sh needs no lookup, so the script starts even when PATH is a folder
        // that holds no sh. The script's path goes as one argument, its space intact.
        process->start(QStringLiteral("/bin/sh"), QStringList{script(name)} + arguments);
        process->write(input);
        // The channel closes once the written bytes have gone out; the script then sees the end of
        // its input.
        process->closeWriteChannel();
        return process;
    }

    // Takes over the process and deletes it, so the pointer must not be used afterwards.
    static ScriptRun finish(QProcess* process, int timeoutMs = 20000)
    {
        ScriptRun run;
        // Keeps the event loop running, which lets the gateway accept the script's request and
        // answer it during the wait.
        run.finished = waitUntil([&] { return process->state() == QProcess::NotRunning; }, timeoutMs);
        if (!run.finished)
            process->kill();
        // Collects a process that was just killed; for one that has already ended it returns at
        // once.
        process->waitForFinished(2000);
        run.exitCode = process->exitCode();
        run.out = process->readAllStandardOutput();
        run.err = process->readAllStandardError();
        delete process;
        return run;
    }

    ScriptRun run(const QString& name, const QByteArray& input, const QString& cwd, const QStringList& arguments = {},
                  const QString& path = {}) const
    {
        return finish(start(name, input, cwd, arguments, path));
    }

    [[nodiscard]] static QByteArray payload(const QString& cwd, const QJsonObject& extra = {})
    {
        // The command carries a text that is easy to search for, so the log can be checked for it
        // later.
        QJsonObject object{{QStringLiteral("session_id"), QStringLiteral("s-1")},
                           {QStringLiteral("cwd"), cwd},
                           {QStringLiteral("hook_event_name"), QStringLiteral("PreToolUse")},
                           {QStringLiteral("tool_name"), QStringLiteral("Bash")},
                           {QStringLiteral("tool_input"),
                            QJsonObject{{QStringLiteral("command"), QStringLiteral("cat secret-notes.txt")}}}};
        // An extra key replaces a default of the same name: session_id "s-7" takes the place of
        // "s-1", while turn_id is added beside the rest.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    [[nodiscard]] QString log() const { return TagInstall::tagFolder(home) + u"/tag-log.jsonl"; }

    // A folder of links to the tools the scripts use, without those named.
    [[nodiscard]] QString pathWithout(const QStringList& left) const
    {
        const QString bin = root.filePath(QStringLiteral("bin-") + left.join(u'-'));
        QDir().mkpath(bin);
        const QStringList tools{QStringLiteral("cat"), QStringLiteral("jq"), QStringLiteral("curl"),
                                QStringLiteral("sha1sum"), QStringLiteral("cut"), QStringLiteral("wc"),
                                QStringLiteral("mv"), QStringLiteral("date"), QStringLiteral("dirname"),
                                QStringLiteral("basename"), QStringLiteral("tr"), QStringLiteral("mkdir"),
                                QStringLiteral("chmod"), QStringLiteral("rm")};
        for (const QString& tool : tools) {
            if (!left.contains(tool))
                QFile::link(QStandardPaths::findExecutable(tool), bin + u'/' + tool);
        }
        return bin;
    }

    // Declared first because the paths below are built from it; it is also destroyed last, after
    // the gateway.
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home with space"));
    const QString tagged = root.filePath(QStringLiteral("work/tagged"));
    const QString untagged = root.filePath(QStringLiteral("work/untagged"));
    ClaudeTagGateway gateway;
    quint16 port = 0;
    // Empty means that a tagged call is held instead of answered.
    std::optional<ApprovalDecision::Verdict> verdict = ApprovalDecision::Verdict::approve;
    std::optional<QString> reason;
    QList<ClaudeTagGateway::TagHookRequest> hooks;
    QList<ClaudeTagGateway::TagStopEvent> stops;
    QList<ClaudeTagGateway::TagCommandRequest> commands;
};

} // namespace

TEST(TagScripts, TaggedCallsAreDecidedByTheGateway)
{
    TagScripts scripts;
    struct Case {
        const char* name;
        ApprovalDecision::Verdict verdict;
        std::optional<QString> reason;
        QByteArray expected;
    };
    const Case cases[] = {
        {"allowed", ApprovalDecision::Verdict::approve, std::nullopt,
         claudeReply(QStringLiteral("allow"), QStringLiteral("Approved from Quillmar"))},
        {"denied with a reason", ApprovalDecision::Verdict::reject, QStringLiteral("Not on a \"Friday\""),
         claudeReply(QStringLiteral("deny"), QStringLiteral("Not on a \"Friday\""))},
        {"denied without one", ApprovalDecision::Verdict::reject, std::nullopt,
         claudeReply(QStringLiteral("deny"), QStringLiteral("Denied from Quillmar"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripts.verdict = c.verdict;
        scripts.reason = c.reason;
        // The process runs in the untagged folder while the payload names the tagged one, so a
        // decision here shows that the payload's cwd counts.
        const ScriptRun run = scripts.run(QStringLiteral("quillmar-tag.sh"), TagScripts::payload(scripts.tagged), scripts.untagged);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.expected);
    }
    ASSERT_EQ(scripts.hooks.size(), 3);
    const ClaudeTagGateway::TagHookRequest& hook = scripts.hooks.first();
    EXPECT_EQ(hook.tool, QStringLiteral("claude"));
    EXPECT_EQ(hook.cwd, scripts.tagged);
    EXPECT_EQ(hook.policyInput, QStringLiteral("cat secret-notes.txt"));
    EXPECT_FALSE(hook.quiet);

    // The log has one line per call: when, which event, which tool, what was decided; never
    // what the tool was given.
    const QList<QByteArray> lines = bytesOf(scripts.log()).split('\n');
    // Three lines, each ended by a newline, split into four parts, the last one empty.
    ASSERT_EQ(lines.size(), 4);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // keys() comes sorted, so the order in which the script writes them does not matter; a fifth
    // key would fail.
    EXPECT_EQ(first.keys(), (QStringList{QStringLiteral("decision"), QStringLiteral("event"), QStringLiteral("tool"),
                                         QStringLiteral("ts")}));
    EXPECT_EQ(first.value(QStringLiteral("decision")), QStringLiteral("allow"));
    EXPECT_EQ(first.value(QStringLiteral("tool")), QStringLiteral("Bash"));
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value(QStringLiteral("decision")), QStringLiteral("deny"));
    EXPECT_FALSE(bytesOf(scripts.log()).contains("secret-notes"));
    // The mask keeps the two read bits for group and others; neither may be set.
    EXPECT_EQ(QFileInfo(scripts.log()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // Past its cap the log moves to ".1", replacing the one before; a log the settings name is
    // written instead of the default.
    const QByteArray full = bytesOf(scripts.log());
    const QString named = scripts.root.filePath(QStringLiteral("named log"));
    // Three lines are already longer than 100 bytes, so the next call has to move the log first.
    const QList<std::pair<QString, QString>> variables{{QStringLiteral("QUILLMAR_TAG_LOG_MAX_BYTES"), QStringLiteral("100")}};
    TagScripts::finish(scripts.start(QStringLiteral("quillmar-tag.sh"), TagScripts::payload(scripts.tagged), scripts.tagged,
                                     {}, {}, variables));
    // The old file holds just the earlier lines and the new one holds one, so the move comes
    // before the new line is written.
    EXPECT_EQ(bytesOf(scripts.log() + u".1"), full);
    EXPECT_EQ(bytesOf(scripts.log()).count('\n'), 1);
    TagScripts::finish(scripts.start(QStringLiteral("quillmar-tag.sh"), TagScripts::payload(scripts.tagged), scripts.tagged,
                                     {}, {}, {{QStringLiteral("QUILLMAR_TAG_LOG"), named}}));
    EXPECT_EQ(bytesOf(named).count('\n'), 1);
    // Still the one line from the run before: the call with a named log added nothing here.
    EXPECT_EQ(bytesOf(scripts.log()).count('\n'), 1);
}

TEST(TagScripts, UntaggedFoldersAreLeftToTheAgent)
{
    TagScripts scripts;
    // A link to the tagged folder is tagged; a folder beside it is not.
    ASSERT_TRUE(QFile::link(scripts.tagged, scripts.root.filePath(QStringLiteral("link"))));
    const ScriptRun linked = scripts.run(QStringLiteral("quillmar-tag.sh"),
                                         TagScripts::payload(scripts.root.filePath(QStringLiteral("link"))), scripts.untagged);
    EXPECT_EQ(scripts.hooks.size(), 1);
    EXPECT_EQ(linked.out, claudeReply(QStringLiteral("allow"), QStringLiteral("Approved from Quillmar")));
    // Without the log of the linked call, the check at the end shows that untagged calls write
    // none.
    QFile::remove(scripts.log());

    for (const QString& name : {QStringLiteral("quillmar-tag.sh"), QStringLiteral("quillmar-stop.sh"),
                                QStringLiteral("quillmar-session-start.sh")}) {
        SCOPED_TRACE(name.toStdString());
        // The other way round from the tagged cases: the process stands in the tagged folder but
        // the payload names the untagged one.
        const ScriptRun run = scripts.run(name, TagScripts::payload(scripts.untagged), scripts.tagged);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        // No output and exit code 0 give the agent no decision, so its own rules apply.
        EXPECT_EQ(run.out, QByteArray());
    }
    // The one request is from the linked call.
    EXPECT_EQ(scripts.hooks.size(), 1);
    EXPECT_TRUE(scripts.stops.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(scripts.log()));
}

TEST(TagScripts, TaggedCallsThatCannotBeAskedAreDenied)
{
    TagScripts scripts;
    ScriptedHttpServer garbage;
    const quint16 garbagePort = garbage.start();
    garbage.script("POST", "/v1/hook", ScriptedReply::text(200, "<html>not a decision</html>"));
    // Listening briefly and closing again yields a port number on which nothing answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    struct Case {
        const char* name;
        // Without a value there is no discovery file at all, which differs from a file that lacks
        // the port.
        std::optional<QJsonObject> discovery;
        QStringList missingTools;
        QByteArray expected;
    };
    const auto discovery = [](quint16 port, const QString& token) {
        return QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("token"), token}};
    };
    const Case cases[] = {
        {"no discovery file", std::nullopt, {}, kUnreachable},
        {"no port", QJsonObject{{QStringLiteral("token"), kToken}}, {}, kUnreachable},
        {"a closed port", discovery(closedPort, kToken), {}, kUnreachable},
        {"a reply that is no decision", discovery(garbagePort, kToken), {}, kUnreachable},
        {"a wrong token", discovery(scripts.port, QStringLiteral("guess")), {},
         claudeReply(QStringLiteral("deny"), ClaudeTagGateway::kBadTokenText)},
        {"no jq", discovery(scripts.port, kToken), {QStringLiteral("jq")}, kUnreachable},
        {"no curl", discovery(scripts.port, kToken), {QStringLiteral("curl")}, kUnreachable},
    };
    const QString gatewayFile = TagInstall::tagFolder(scripts.home) + u"/gateway.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file the fixture or the case before wrote, so that no case finds a working
        // port and token left over.
        QFile::remove(gatewayFile);
        if (c.discovery) {
            QFile file(gatewayFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(*c.discovery).toJson());
        }
        const QString path = c.missingTools.isEmpty() ? QString() : scripts.pathWithout(c.missingTools);
        const ScriptRun run =
            scripts.run(QStringLiteral("quillmar-tag.sh"), TagScripts::payload(scripts.tagged), scripts.tagged, {}, path);
        ASSERT_TRUE(run.finished);
        // The denial is in the JSON, not in the exit code, which stays 0.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.expected);
    }
    // The wrong token is turned down before the callback is reached, so even that case records no
    // hook.
    EXPECT_TRUE(scripts.hooks.isEmpty());
    // One request from the one case that names this port, so an unreadable reply is not tried
    // again.
    EXPECT_EQ(garbage.requests().size(), 1);
}

TEST(TagScripts, TheTokenIsOnNoCommandLine)
{
    TagScripts scripts;
    // Holds the call, so that its curl is still running while the processes are looked through.
    scripts.verdict.reset();
    QProcess* process = scripts.start(QStringLiteral("quillmar-tag.sh"), TagScripts::payload(scripts.tagged), scripts.tagged);
    ASSERT_TRUE(waitUntil([&] { return !scripts.hooks.isEmpty(); }, 60000));

    // Every process of this user while the call is held: the curl that waits among them.
    int curls = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        // Arguments are separated by zero bytes, but the path and the token each lie within one
        // argument, so a plain search finds them. Entries of /proc that are no process have no
        // such file and read as empty.
        const QByteArray cmdline = bytesOf(u"/proc/" + pid + u"/cmdline");
        if (cmdline.contains("/v1/hook"))
            ++curls;
        EXPECT_FALSE(cmdline.contains(kToken.toUtf8())) << cmdline.constData();
        EXPECT_FALSE(bytesOf(u"/proc/" + pid + u"/environ").contains(kToken.toUtf8()));
    }
    // Shows that the scan did see the waiting call; otherwise finding no token would prove
    // nothing.
    EXPECT_GE(curls, 1);
    // Releases the held script, which can then print its reply and end.
    scripts.gateway.resolve(scripts.hooks.first().request.id, ApprovalDecision::Verdict::approve);
    const ScriptRun run = TagScripts::finish(process);
    EXPECT_EQ(run.out, claudeReply(QStringLiteral("allow"), QStringLiteral("Approved from Quillmar")));
}

TEST(TagScripts, CodexAndCursorGetTheirOwnForms)
{
    TagScripts scripts;
    scripts.verdict = ApprovalDecision::Verdict::reject;
    scripts.reason = QStringLiteral("Ask me first");
    // The turn_id is what sets this payload apart from the plain one, and the gateway is then told
    // "codex" instead of "claude". The reply has the same form for both.
    const QByteArray codex =
        TagScripts::payload(scripts.tagged, {{QStringLiteral("turn_id"), QStringLiteral("t-1")}});
    EXPECT_EQ(scripts.run(QStringLiteral("quillmar-tag.sh"), codex, scripts.tagged).out,
              claudeReply(QStringLiteral("deny"), QStringLiteral("Ask me first")));

    // Here the command stands at the top level and the session is named by conversation_id, so the
    // script must map both: the checks below expect sessionKey "c-9" and the command as
    // policyInput.
    const QByteArray cursor = QJsonDocument(QJsonObject{{QStringLiteral("conversation_id"), QStringLiteral("c-9")},
                                                        {QStringLiteral("hook_event_name"), QStringLiteral("beforeShellExecution")},
                                                        {QStringLiteral("command"), QStringLiteral("rm -rf build")},
                                                        {QStringLiteral("cwd"), scripts.tagged}})
                                  .toJson(QJsonDocument::Compact);
    EXPECT_EQ(scripts.run(QStringLiteral("quillmar-tag-cursor.sh"), cursor, scripts.tagged).out,
              R"({"continue":true,"permission":"deny","userMessage":"Ask me first","agentMessage":"Ask me first"})" "\n");
    scripts.verdict = ApprovalDecision::Verdict::approve;
    EXPECT_EQ(scripts.run(QStringLiteral("quillmar-tag-cursor.sh"), cursor, scripts.tagged).out,
              R"({"continue":true,"permission":"allow"})" "\n");
    // A stop has nothing to decide, so the reply is an empty object; the gateway still records the
    // event.
    EXPECT_EQ(scripts.run(QStringLiteral("quillmar-stop-cursor.sh"), cursor, scripts.tagged).out, "{}\n");

    // One codex call and two cursor calls; the stop goes to its own list.
    ASSERT_EQ(scripts.hooks.size(), 3);
    EXPECT_EQ(scripts.hooks[0].tool, QStringLiteral("codex"));
    EXPECT_EQ(scripts.hooks[1].tool, QStringLiteral("cursor"));
    EXPECT_EQ(scripts.hooks[1].sessionKey, QStringLiteral("c-9"));
    EXPECT_EQ(scripts.hooks[1].policyInput, QStringLiteral("rm -rf build"));
    ASSERT_EQ(scripts.stops.size(), 1);
    EXPECT_EQ(scripts.stops[0].tool, QStringLiteral("cursor"));
}

TEST(TagScripts, TheTagCommandAndTheSessionHooks)
{
    TagScripts scripts;
    // The space and the apostrophe would break a path that is not quoted properly in the scripts.
    const QString folder = scripts.root.filePath(QStringLiteral("work/it's new"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString ctl = QStringLiteral("quillmar-tag-ctl.sh");
    // The script itself refuses this; the count of one command further down shows that the gateway
    // did not hear of it.
    EXPECT_EQ(scripts.run(ctl, {}, folder, {QStringLiteral("claude"), QStringLiteral("ping hello")}).out,
              "This folder is not tagged. Run /tag on first.\n");
    EXPECT_TRUE(scripts.run(ctl, {}, folder, {QStringLiteral("claude"), QStringLiteral("on")}).out.startsWith("Tagged "));
    // The command must name its flag as the fixture's tag() does, or the hooks would not find it.
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex();
    EXPECT_EQ(bytesOf(TagInstall::tagFolder(scripts.home) + u'/' + QString::fromLatin1(digest) + u".on"),
              folder.toUtf8() + "\n");

    // The session start notes the session, so a command reaches the same worker as the hooks.
    const ScriptRun started = scripts.run(QStringLiteral("quillmar-session-start.sh"),
                                          TagScripts::payload(folder, {{QStringLiteral("session_id"), QStringLiteral("s-7")}}),
                                          folder);
    EXPECT_TRUE(started.out.startsWith("This folder is tagged for Quillmar"));
    // The command word arrives in lower case, while the text after it keeps its comma and spaces.
    EXPECT_EQ(scripts.run(ctl, {}, folder, {QStringLiteral("codex"), QStringLiteral("PING"), QStringLiteral("call me, maybe")}).out,
              "heard ping: call me, maybe\n");
    ASSERT_EQ(scripts.commands.size(), 1);
    // The command had no payload, so "s-7" can come only from what the session start noted for
    // this folder.
    EXPECT_EQ(scripts.commands[0].sessionKey, QStringLiteral("s-7"));
    EXPECT_EQ(scripts.commands[0].cwd, folder);
    EXPECT_EQ(scripts.commands[0].tool, QStringLiteral("codex"));

    // Quiet mode reaches the gateway with each call.
    scripts.run(ctl, {}, folder, {QStringLiteral("claude"), QStringLiteral("quiet")});
    scripts.run(QStringLiteral("quillmar-tag.sh"), TagScripts::payload(folder), folder);
    ASSERT_EQ(scripts.hooks.size(), 1);
    EXPECT_TRUE(scripts.hooks[0].quiet);

    // A stop reaches the gateway; a reply without text prints the one failure line.
    scripts.run(QStringLiteral("quillmar-stop.sh"), TagScripts::payload(folder), folder);
    ASSERT_EQ(scripts.stops.size(), 1);
    EXPECT_EQ(scripts.stops[0].cwd, folder);
    // Replaces the echoing handler. A command resolved with a verdict gets a reply that carries no
    // text to print.
    scripts.gateway.setOnCommand([&](const ClaudeTagGateway::TagCommandRequest& command) {
        scripts.gateway.resolve(command.id, ApprovalDecision::Verdict::reject);
    });
    EXPECT_EQ(scripts.run(ctl, {}, folder, {QStringLiteral("claude"), QStringLiteral("inbox")}).out,
              "Quillmar did not answer. Is the Quillmar companion running?\n");

    EXPECT_TRUE(scripts.run(ctl, {}, folder, {QStringLiteral("claude"), QStringLiteral("off")}).out.startsWith("Untagged "));
    // The pattern has a star on both sides of the digest, so it covers the flag and whatever else
    // is named after this folder, not just the ".on" file.
    EXPECT_TRUE(QDir(TagInstall::tagFolder(scripts.home)).entryList({u'*' + QString::fromLatin1(digest) + u'*'}).isEmpty());
}
