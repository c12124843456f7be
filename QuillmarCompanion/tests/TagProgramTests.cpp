// The real program with a tagged session: it installs the hooks into its home and writes the
// discovery file; the pinned claude in a tagged folder has a read approved by the policy and a
// write held; SIGTERM denies the held call and removes the file; the next start records the
// held call as rejected by the restart. And a burst of hooks the policy allows, the program
// killed in the middle of it: no allow a client read is missing from the books; and hooks
// allowed while another process reads the stores in a loop: the program and its locks stay.

#include "CompanionProgram.h"

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "models/Workers/WorkerEvent.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "PrivateKeyring.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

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
        const std::optional<QString> gateway = program.waitForLine(kTagGateway, milliseconds(120000));
        ASSERT_TRUE(gateway) << program.errors().toStdString();
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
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
        // The call is held: claude waits on its hook. Claude itself may take many seconds to
        // come up on a loaded machine, so the hold is timed from its request to the model.
        const auto asked = [&] {
            const QList<quillmar::testing::RecordedRequest> requests = server.requests();
            return std::any_of(requests.cbegin(), requests.cend(), [](const quillmar::testing::RecordedRequest& request) {
                return request.body.contains("Make the file");
            });
        };
        QElapsedTimer waited;
        waited.start();
        while (!asked() && waited.elapsed() < 60000 && !writes.process.waitForFinished(100)) {
        }
        EXPECT_TRUE(asked());
        EXPECT_FALSE(writes.process.waitForFinished(4000));
        EXPECT_EQ(writes.process.state(), QProcess::Running);
        program.signal(SIGTERM);
        const QByteArray denied = writes.finish();
        EXPECT_TRUE(denied.contains("PreToolUse:Bash hook error")) << denied.constData();
        EXPECT_FALSE(QFileInfo::exists(writes.run.workFolder() + u"/made.txt"_s));
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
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
        const std::optional<QString> gateway = program.waitForLine(kTagGateway, milliseconds(120000));
        ASSERT_TRUE(gateway) << program.errors().toStdString();
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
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
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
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

// Raw loopback clients, each one held hook: every connection begun at once, each request
// written as its connection opens and its answer read as it comes, on one thread.
class HookBurst {
public:
    ~HookBurst()
    {
        for (const Client& client : m_clients) {
            if (client.fd >= 0)
                ::close(client.fd);
        }
    }

    // Begins a connection for each request; false when a socket could not be made.
    bool start(quint16 port, const QList<QByteArray>& requests)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const QByteArray& bytes : requests) {
            Client client;
            client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (client.fd < 0)
                return false;
            client.unsent = bytes;
            if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                && errno != EINPROGRESS)
                client.ended = true;
            m_clients.append(client);
        }
        return true;
    }

    // Writes and reads what it can, then goes on until `enough` says so, every connection has
    // its answer or has ended, or `limit` passed.
    void run(const std::function<bool()>& enough, milliseconds limit)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            std::vector<pollfd> polled;
            std::vector<qsizetype> which;
            for (qsizetype i = 0; i < m_clients.size(); ++i) {
                const Client& client = m_clients[i];
                if (client.ended || client.answer)
                    continue;
                polled.push_back(pollfd{client.fd, static_cast<short>(client.unsent.isEmpty() ? POLLIN : POLLOUT), 0});
                which.push_back(i);
            }
            if (polled.empty())
                return;
            const int wait = static_cast<int>(std::clamp<qint64>(limit.count() - waited.elapsed(), 0, 50));
            if (::poll(polled.data(), polled.size(), wait) <= 0)
                continue;
            for (std::size_t k = 0; k < polled.size(); ++k) {
                Client& client = m_clients[which[k]];
                if (polled[k].revents & (POLLERR | POLLNVAL)) {
                    client.ended = true;
                } else if (polled[k].revents & POLLOUT) {
                    const ssize_t wrote =
                        ::send(client.fd, client.unsent.constData(), size_t(client.unsent.size()), MSG_NOSIGNAL);
                    if (wrote > 0)
                        client.unsent.remove(0, wrote);
                    else if (errno != EAGAIN)
                        client.ended = true;
                } else if (polled[k].revents & (POLLIN | POLLHUP)) {
                    char buffer[4096];
                    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
                    if (got <= 0) {
                        client.ended = true;
                        continue;
                    }
                    client.received.append(buffer, got);
                    client.answer = bodyOf(client.received);
                    if (client.answer == kAllowBody)
                        ++m_allowed;
                }
            }
        } while (!enough() && waited.elapsed() < limit.count());
    }

    // The body of connection `i`'s answer once it came whole.
    [[nodiscard]] const std::optional<QByteArray>& answer(qsizetype i) const { return m_clients[i].answer; }
    [[nodiscard]] qsizetype allowedCount() const { return m_allowed; }
    [[nodiscard]] QList<qsizetype> allowed() const
    {
        QList<qsizetype> out;
        for (qsizetype i = 0; i < m_clients.size(); ++i) {
            if (m_clients[i].answer == kAllowBody)
                out.append(i);
        }
        return out;
    }
    [[nodiscard]] qsizetype size() const { return m_clients.size(); }

private:
    struct Client {
        int fd = -1;
        QByteArray unsent;
        QByteArray received;
        std::optional<QByteArray> answer;
        bool ended = false;
    };
    static inline const QByteArray kAllowBody = QByteArrayLiteral("{\"decision\":\"allow\"}");

    // The body of a reply once it came whole.
    static std::optional<QByteArray> bodyOf(const QByteArray& received)
    {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        static const QRegularExpression length(QStringLiteral("(?i)\\r\\ncontent-length: *(\\d+)"));
        const QRegularExpressionMatch found = length.match(QString::fromLatin1(received.left(headEnd + 2)));
        if (!found.hasMatch())
            return std::nullopt;
        const qsizetype size = found.captured(1).toLongLong();
        if (received.size() < headEnd + 4 + size)
            return std::nullopt;
        return received.mid(headEnd + 4, size);
    }

    QList<Client> m_clients;
    qsizetype m_allowed = 0;
};

// The hook's body as the installed hook sends Claude Code's PreToolUse of a Bash command.
QByteArray hookRequest(const QByteArray& token, const QString& cwd, const QString& command)
{
    const QJsonObject payload{{u"session_id"_s, u"burst-session"_s},
                              {u"cwd"_s, cwd},
                              {u"hook_event_name"_s, u"PreToolUse"_s},
                              {u"tool_name"_s, u"Bash"_s},
                              {u"tool_input"_s, QJsonObject{{u"command"_s, command}}},
                              {u"_quillmarTool"_s, u"claude"_s},
                              {u"_quillmarMode"_s, u"normal"_s}};
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    return "POST /v1/hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-quillmar-token: " + token
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The tag gateway the program's discovery file names: its port (0 when unreadable) and token.
std::pair<quint16, QByteArray> tagGatewayOf(const QString& userHome)
{
    QFile discovery(runtime::TagInstall::tagFolder(userHome) + u"/gateway.json"_s);
    if (!discovery.open(QIODevice::ReadOnly))
        return {0, {}};
    const QJsonObject found = QJsonDocument::fromJson(discovery.readAll()).object();
    return {static_cast<quint16>(found.value(u"port"_s).toInt()), found.value(u"token"_s).toString().toUtf8()};
}

// The session's opening hook, "ls first", answered alone (its worker filed first, so that
// the hooks after it are judged at once): whether it was allowed.
bool openingHookAllowed(quint16 port, const QByteArray& token, const QString& cwd)
{
    HookBurst opening;
    if (!opening.start(port, {hookRequest(token, cwd, u"ls first"_s)}))
        return false;
    opening.run([&] { return opening.answer(0).has_value(); }, milliseconds(10000));
    return opening.allowed().size() == 1;
}

// The policy-allowed commands among the decision rows, by command.
QHash<QString, ApprovalDecisionRecord> allowRows(const eventstore::EventStore& store)
{
    QHash<QString, ApprovalDecisionRecord> rows;
    for (const ApprovalDecisionRecord& row : quillmar::tests::runTask(store.approvalDecisions(10000))) {
        if (row.verdict == u"approve"_s && row.source == ApprovalDecisionRecord::Source::policyAuto)
            rows.insert(row.detail.section(u" \u2014 "_s, 0, 0), row);
    }
    return rows;
}

// The allowed commands (of `commands`) without a decision row, or without an audit event of
// the gate of their own: each row is paired with one "auto-approved" event stamped within a
// second of it (the row and the event are made as the hook is judged), none shared.
QStringList unrecordedAllows(const eventstore::EventStore& store, const QStringList& commands)
{
    const QHash<QString, ApprovalDecisionRecord> rows = allowRows(store);
    QStringList missing;
    QList<double> decided;
    for (const QString& command : commands) {
        if (const auto row = rows.constFind(command); row != rows.cend())
            decided.append(row->decidedAt.unixSeconds());
        else
            missing.append(command + u" (no row)"_s);
    }
    QList<double> audited;
    for (const WorkerEvent& event : quillmar::tests::runTask(store.recentEvents(100000))) {
        if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>(); unknown && unknown->label.startsWith(u"auto-approved"_s))
            audited.append(event.timestamp.unixSeconds());
    }
    std::sort(decided.begin(), decided.end());
    std::sort(audited.begin(), audited.end());
    // Rows in time order, each taking the earliest event left within its second: with windows
    // all one width, this pairs every row whenever any pairing does.
    qsizetype next = 0;
    for (const double at : std::as_const(decided)) {
        while (next < audited.size() && audited[next] < at - 1.0)
            ++next;
        if (next < audited.size() && audited[next] <= at + 1.0)
            ++next;
        else
            missing.append(u"an allow decided at %1 (no audit event)"_s.arg(at, 0, 'f', 3));
    }
    return missing;
}

// Hundreds of hooks the policy allows at once; the program killed once sixty allows were read.
// Every allow a client read has its decision row and its audit event after the restart, and the
// chain holds.
TEST_F(TagProgram, EveryAllowAnsweredBeforeAKillIsOnDiskAfterTheRestart)
{
    constexpr qsizetype kHooks = 600;
    constexpr qsizetype kKillAfter = 60;
    ProgramHome home;
    const QString userHome = home.path(u"home"_s);
    const QString cwd = home.path(u"home/burst"_s);
    QDir().mkpath(cwd);
    HookBurst burst;
    {
        Program program(home);
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
        const auto [port, token] = tagGatewayOf(userHome);
        ASSERT_NE(port, 0);

        ASSERT_TRUE(openingHookAllowed(port, token, cwd)) << program.errors().toStdString();

        QList<QByteArray> requests;
        for (qsizetype i = 0; i < kHooks; ++i)
            requests.append(hookRequest(token, cwd, u"ls probe-%1"_s.arg(i, 4, 10, QChar(u'0'))));
        ASSERT_TRUE(burst.start(port, requests));
        burst.run([&] { return burst.allowedCount() >= kKillAfter; }, milliseconds(120000));
        program.signal(SIGKILL);
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), -1);
        // What was sent before the kill is still read.
        burst.run([] { return false; }, milliseconds(2000));
    }
    const QList<qsizetype> allowed = burst.allowed();
    ASSERT_GE(allowed.size(), kKillAfter);
    // Killed in the middle of the burst.
    EXPECT_LT(allowed.size(), burst.size());

    // The restart brings the store back as it was left, and settles nothing else.
    runOnce(home);
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"_s));
    QStringList commands{u"ls first"_s};
    for (const qsizetype i : allowed)
        commands.append(u"ls probe-%1"_s.arg(i, 4, 10, QChar(u'0')));
    EXPECT_EQ(unrecordedAllows(store, commands), QStringList());
    EXPECT_TRUE(quillmar::tests::runTask(store.verifyChain()).isIntact());
    store.close();
}

// The POSIX record locks /proc/locks lists for the process `pid`.
qsizetype recordLocksOf(qint64 pid)
{
    QFile locks(u"/proc/locks"_s);
    if (!locks.open(QIODevice::ReadOnly))
        return -1;
    qsizetype held = 0;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: POSIX  ADVISORY  READ 1234 08:01:5678 128 128"
        if (fields.size() > 4 && fields[1] == "POSIX" && fields[4].toLongLong() == pid)
            ++held;
    }
    return held;
}

// Another process reading the stores the way a backup or the sqlite3 shell does, over and
// over, while two hundred hooks are allowed: the program stays up and keeps its locks, and
// every allow has its row and its audit event in a chain that holds.
TEST_F(TagProgram, StoresReadByAnotherProcessKeepTheProgramUpAndItsBooksWhole)
{
    constexpr qsizetype kHooks = 200;
    constexpr qsizetype kWave = 20;
    ProgramHome home;
    const QString userHome = home.path(u"home"_s);
    const QString cwd = home.path(u"home/readers"_s);
    QDir().mkpath(cwd);
    QStringList commands{u"ls first"_s};
    {
        Program program(home);
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
        // The start-up's own sweep of the data folder has run by "ready:".
        EXPECT_GT(recordLocksOf(program.pid()), 0) << "the program holds no lock on its stores";
        const auto [port, token] = tagGatewayOf(userHome);
        ASSERT_NE(port, 0);

        // Read-only connections opened and closed in a loop, each reading every table of both
        // stores through the shared-memory index.
        QProcess reader;
        reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString script = QStringLiteral(
            "import sqlite3, sys, time\n"
            "end = time.monotonic() + float(sys.argv[3])\n"
            "reads = 0\n"
            "while time.monotonic() < end:\n"
            "    for path in sys.argv[1:3]:\n"
            "        try:\n"
            "            db = sqlite3.connect('file:' + path + '?mode=ro', uri=True, timeout=1)\n"
            "            tables = db.execute(\"select name from sqlite_master where type = 'table'\").fetchall()\n"
            "            for (name,) in tables:\n"
            "                db.execute('select count(*) from \"' + name.replace('\"', '\"\"') + '\"').fetchone()\n"
            "            db.close()\n"
            "            reads += 1\n"
            "        except sqlite3.Error:\n"
            "            pass\n"
            "    time.sleep(0.005)\n"
            "print(reads)\n");
        reader.start(u"python3"_s, {u"-c"_s, script, home.dataFolder() + u"/quillmar.sqlite"_s,
                                   home.dataFolder() + u"/sessions.sqlite"_s, u"10"_s});
        ASSERT_TRUE(reader.waitForStarted(5000));

        ASSERT_TRUE(openingHookAllowed(port, token, cwd)) << program.errors().toStdString();
        // In waves, so that the hooks spread over the reader's run.
        for (qsizetype wave = 0; wave < kHooks / kWave; ++wave) {
            QList<QByteArray> requests;
            for (qsizetype i = wave * kWave; i < (wave + 1) * kWave; ++i) {
                commands.append(u"ls probe-%1"_s.arg(i, 4, 10, QChar(u'0')));
                requests.append(hookRequest(token, cwd, commands.last()));
            }
            HookBurst burst;
            ASSERT_TRUE(burst.start(port, requests));
            burst.run([&] { return burst.allowedCount() == requests.size(); }, milliseconds(120000));
            ASSERT_EQ(burst.allowedCount(), requests.size()) << "wave " << wave << ": " << program.errors().toStdString();
            QThread::msleep(250);
        }
        ASSERT_TRUE(reader.waitForFinished(120000));
        EXPECT_GT(reader.readAllStandardOutput().trimmed().toLongLong(), 100) << "the stores were hardly read";
        // A second after the last read the program is still up, with its locks.
        QThread::msleep(1500);
        EXPECT_EQ(::kill(static_cast<pid_t>(program.pid()), 0), 0) << "the program died: " << program.errors().toStdString();
        EXPECT_GT(recordLocksOf(program.pid()), 0);
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
    }
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"_s));
    EXPECT_EQ(unrecordedAllows(store, commands), QStringList());
    EXPECT_TRUE(quillmar::tests::runTask(store.verifyChain()).isIntact());
    store.close();
}

} // namespace
} // namespace quillmar::companion::tests
