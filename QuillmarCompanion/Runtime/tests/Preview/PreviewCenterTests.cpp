// The preview centre over real dev servers (a python3 server started by the test, and, end to
// end, inside a worker's pseudo-terminal attached through the hub): ports sniffed from terminal
// output, the host a worker's server is reached at, the phone's requests replayed and their
// answers streamed back, and the ports that are refused because the worker does not own them.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"
#include "QuillmarCompanion/Runtime/Preview/SocketOwnership.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "adapters/Terminal/PTYWorkerHandle.h"

#include "protocol/Messages/Payload.h"

#include "models/Catalog/ModelCatalog.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;

// Script path fixed at build time. DevServer hands it straight to python3, while the hub test
// quotes it into a shell line; both pass port 0, so the system picks a free port and the tests
// have to read the real one from the server's output.
const QString kDevServer = QStringLiteral(QUILLMAR_PREVIEW_DEV_SERVER);

// What the phone received for one request, one line per payload, bodies by size.
struct Answer {
    // Entries look like "head 200", "chunk 0 1048576", then "end" or "end: text" when the exchange
    // failed. Tests compare whole lists, so an extra, missing or reordered payload shows up.
    QStringList log;
    StringMap headers;
    // Each chunk replaces the one before it, so this holds the whole body only when the answer
    // fits in a single chunk.
    QByteArray lastData;
    bool ended = false;

    // Reads the dev server's JSON description of the request it received. A body that isn't a JSON
    // object gives an empty object, so later lookups yield empty strings or 0 and the expectation
    // fails without a crash.
    [[nodiscard]] QJsonObject echo() const { return QJsonDocument::fromJson(lastData).object(); }
};

// The closure shares ownership of the answer, so a payload that arrives after the test has dropped
// its own pointer still has somewhere to go. Other payload kinds leave no line.
DeviceReply recorder(std::shared_ptr<Answer> answer)
{
    return DeviceReply([answer](Payload payload) -> QCoro::Task<void> {
        if (const auto* head = payload.as<Payload::PreviewResponseHeadCase>()) {
            answer->log.append(u"head %1"_s.arg(head->status));
            answer->headers = head->headers;
        } else if (const auto* chunk = payload.as<Payload::PreviewResponseChunkCase>()) {
            answer->log.append(u"chunk %1 %2"_s.arg(chunk->seq).arg(chunk->data.size()));
            answer->lastData = chunk->data;
        } else if (const auto* end = payload.as<Payload::PreviewResponseEndCase>()) {
            answer->log.append(end->error ? u"end: "_s + *end->error : u"end"_s);
            answer->ended = true;
        }
        co_return;
    });
}

// A python3 dev server started by the test; its port is read from its announcement.
class DevServer {
public:
    // Blocks until the server has announced itself: up to 5 seconds for the start, then at most 50
    // waits of 200 ms, about 10 seconds, for the first line. If either fails, port stays 0, which
    // PreviewProxyTest checks before anything else.
    DevServer()
    {
        m_process.setProgram(QStandardPaths::findExecutable(u"python3"_s));
        m_process.setArguments({kDevServer, u"0"_s});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return;
        // A read can deliver only part of a line, so the loop asks for a complete one. Reading at
        // the first bytes could cut the port number short.
        for (int i = 0; i < 50 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(200);
        announcement = QString::fromUtf8(m_process.readLine()).trimmed();
        // The port is the last space-separated word; text that isn't a number becomes 0. The whole
        // line is kept as well, because the fixture feeds it to the sniffer as if it were terminal
        // output.
        port = announcement.section(u' ', -1).toInt();
    }
    // Waiting after the kill lets the process be reaped and its port released before the QProcess
    // member is destroyed.
    ~DevServer()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }

    QString announcement;
    int port = 0;

private:
    QProcess m_process;
};

class PreviewCenterTest : public ::testing::Test {
protected:
    // Builds the centre on closures that read the fixture's members when they are called. A test
    // can therefore change engine, hostAddress, stamped or processes after construction and the
    // next call sees the new value.
    PreviewCenterTest()
    {
        PreviewCenter::Deps deps{.clock = SystemClock::shared()};
        // The port from the worker's record, the source besides sniffed output. A worker without
        // an entry gives no port, which differs from a stored port of 0.
        deps.stampedPreviewPort = [this](const WorkerID& worker) -> std::optional<qint64> {
            if (const auto found = stamped.constFind(worker); found != stamped.cend())
                return *found;
            return std::nullopt;
        };
        deps.containerCLIPath = [this] { return engine; };
        deps.sandboxHostAddress = [this] { return hostAddress; };
        // Writes one line per report, such as "5174 worker", with -1 standing for a report without
        // a port. The parameter hides the member of the same name, hence the explicit this in the
        // comparison.
        deps.onPortSniffed = [this](std::optional<qint64> port, WorkerID worker) -> QCoro::Task<void> {
            reported.append(u"%1 %2"_s.arg(port.value_or(-1)).arg(worker == this->worker ? u"worker"_s : u"other"_s));
            co_return;
        };
        deps.workerProcesses = [this](const WorkerID& asked) { return processes.value(asked); };
        // The centre gets a plain pointer to the task set and also its stop token, so cancelling
        // the set reaches both the launched tasks and whatever watches the token.
        deps.tasks = &tasks;
        deps.stop = tasks.token();
        centre = std::make_shared<PreviewCenter>(std::move(deps));
    }

    // Runs before any member is destroyed. The closures hold this, so tasks are cancelled and then
    // waited for; one still running later would touch members that are gone.
    ~PreviewCenterTest() override
    {
        tasks.cancelAll();
        (void)quillmar::tests::runWithin(tasks.settled());
    }

    // Returns once handle has finished or the 60 second limit has passed, so callers can read the
    // log at once without polling. A fresh request id is made each time.
    std::shared_ptr<Answer> request(const WorkerID& to, const QString& path, StringMap headers = {},
                                    const QString& method = u"GET"_s, QByteArray body = {})
    {
        auto answer = std::make_shared<Answer>();
        PreviewRequest request{QUuid::createUuid(), to, method, path, std::move(headers), std::move(body)};
        quillmar::tests::runWithin(centre->handle(std::move(request), recorder(answer)), std::chrono::seconds(60));
        return answer;
    }

    // An engine whose "inspect" prints the text.
    void engineSays(const QByteArray& text)
    {
        // The text is placed inside single quotes in a shell script, so it must not contain one
        // itself. Double quotes and percent signs pass through unchanged, because printf receives
        // the text as an argument and not as its format. A subcommand other than inspect exits
        // with 2.
        engine = scripts.write(u"engine"_s, "[ \"$1\" = inspect ] || exit 2\nprintf '%s' '" + text + "'\n");
    }

    void sniff(const QByteArray& output) { centre->sniffPort(worker, output); }

    // Declared first so that it is destroyed last: the centre, declared at the end, keeps a
    // pointer to it.
    async::LaunchedTasks tasks;
    quillmar::tests::ScriptFolder scripts;
    const WorkerID worker = WorkerID::random();
    // Process ids counted as each worker's own. A worker not listed gets an empty list and so owns
    // no port through its processes.
    QHash<WorkerID, QList<qint64>> processes;
    QHash<WorkerID, qint64> stamped;
    // Path of the container tool; without a value the centre behaves as on a computer that has
    // none.
    std::optional<QString> engine;
    QString hostAddress = u"192.168.64.1"_s;
    QStringList reported;
    std::shared_ptr<PreviewCenter> centre;
};

TEST_F(PreviewCenterTest, portsAreSniffedFromTheOutputTail)
{
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        std::optional<int> port;
        // Counts calls of onPortSniffed, not matches in the text. The same URL printed twice gives
        // 1, while 3000 followed by a URL with 8080 gives 2.
        int reports;
    };
    // Sent twice, this puts 10000 bytes after the announcement, enough to push it out of the kept
    // output. The port must then come from what was remembered, not from a new scan.
    const QByteArray filler(5000, 'a');
    const QList<Case> cases = {
        {"a local URL, printed twice", {"  Local: http://localhost:5173/\r\n", "  Local: http://localhost:5173/\r\n"}, 5173, 1},
        {"below 1024", {"Server listening on port 80\n"}, std::nullopt, 0},
        {"above 65535", {"Server listening on port 70000\n"}, std::nullopt, 0},
        {"the lowest", {"Server listening on port 1024\n"}, 1024, 1},
        {"the highest", {"Server listening on port 65535\n"}, 65535, 1},
        {"a later URL wins", {"Listening on 3000\n", "ready at http://127.0.0.1:8080\n"}, 8080, 2},
        {"the URL pattern wins over a later word", {"http://localhost:3000\n", "Port 9000\n"}, 3000, 1},
        {"colour codes", {"Listening on \x1b[1m4000\x1b[0m\n"}, 4000, 1},
        {"a chunk cut inside a character", {"Listening on port 4321 \xE2\x82", "\xAC\n"}, std::nullopt, 0},
        {"the port outlives the tail", {"Listening on port 5174\n", filler, filler}, 5174, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        // All cases use the same worker. Without this, the 5173 found by the first case would
        // still be known when the second expects no port.
        centre->forget(worker, true);
        for (const QByteArray& chunk : c.chunks)
            sniff(chunk);
        // Reports are delivered by launched tasks, so counting them before the set is idle could
        // miss one.
        ASSERT_TRUE(waitUntil([&] { return tasks.running() == 0; }));
        EXPECT_EQ(centre->sniffedPort(worker), c.port);
        EXPECT_EQ(reported.size(), c.reports);
    }

    // Forgotten, the same announcement is news again.
    reported.clear();
    // The last case left 5174 known, and a repeated port isn't reported. Only because it has been
    // forgotten does the same line produce a report again.
    centre->forget(worker, false);
    sniff("Listening on port 5174\n");
    ASSERT_TRUE(waitUntil([&] { return tasks.running() == 0; }));
    EXPECT_EQ(reported, QStringList{u"5174 worker"_s});
}

TEST_F(PreviewCenterTest, theHostComesFromTheContainersInspectAndIsKeptUntilForgotten)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> inspect;
        QString hostAddress;
        QString host;
    };
    const QList<Case> cases = {
        {"no container engine", std::nullopt, u"192.168.64.1"_s, u"localhost"_s},
        {"only the gateway and broadcast", "\"Gateway\": \"192.168.64.1\", \"Broadcast\": \"192.168.64.255\"",
         u"192.168.64.1"_s, u"127.0.0.1"_s},
        {"the Mac before the box", "via 192.168.64.1 at 192.168.64.7", u"192.168.64.1"_s, u"192.168.64.7"_s},
        {"another host address", "10.0.2.255 10.0.2.15 192.168.64.9", u"10.0.2.2"_s, u"10.0.2.15"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgetting drops the remembered host and the container name, so the name has to be set
        // again after it, not before.
        centre->forget(worker, true);
        centre->setContainerName(worker, u"quillmar-preview-0123abcd"_s);
        hostAddress = c.hostAddress;
        engine.reset();
        if (c.inspect)
            engineSays(*c.inspect);
        EXPECT_EQ(quillmar::tests::runWithin(centre->previewHost(worker)), c.host);
        // Kept: the engine is not asked again.
        engineSays("192.168.64.99");
        // The engine now prints a different address, so a second lookup would change the result in
        // every case. Equality shows that the first answer was remembered, including the
        // fallbacks.
        EXPECT_EQ(quillmar::tests::runWithin(centre->previewHost(worker)), c.host);
    }
    centre->forget(worker, true);
    EXPECT_EQ(centre->containerName(worker), std::nullopt);
    EXPECT_EQ(quillmar::tests::runWithin(centre->previewHost(worker)), u"localhost"_s);
    EXPECT_EQ(PreviewCenter::addressPrefix(u"192.168.64.1"_s), u"192.168.64."_s);
    // Empty parts vanish before the prefix is cut: the two remaining parts, 10 and 5, are both
    // kept, whereas a full address of four parts loses its last one.
    EXPECT_EQ(PreviewCenter::addressPrefix(u"10..5"_s), u"10.5."_s);
}

TEST_F(PreviewCenterTest, aContainersPublishedPortIsTakenOnlyOnLoopback)
{
    struct Case {
        const char* name;
        QByteArray answer;
        int status;
        std::optional<int> published;
    };
    const QList<Case> cases = {
        {"published on loopback", "127.0.0.1:41234\n", 0, 41234},
        {"on every address only", "0.0.0.0:41234\n[::]:41234\n", 0, std::nullopt},
        {"loopback after another address", "0.0.0.0:1\n127.0.0.1:5000\n", 0, 5000},
        {"no port", "127.0.0.1:70000\n", 0, std::nullopt},
        {"not published", "Error: no published port\n", 125, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script answers only the exact arguments "port box-1 5173/tcp" and exits with 2
        // otherwise, so a success also proves how the command line was built.
        const QString tool = scripts.write(u"ports"_s, "[ \"$1 $2 $3\" = \"port box-1 5173/tcp\" ] || exit 2\nprintf '%s' '"
                                                           + c.answer + "'\nexit " + QByteArray::number(c.status) + "\n");
        EXPECT_EQ(quillmar::tests::runWithin(
                      PreviewCenter::publishedPort(process::CommandRunner::live(), u"box-1"_s, tool, 5173)),
                  c.published);
    }
    // A name the engine would read as an option asks nothing.
    const QString tool = scripts.write(u"ports"_s, "printf '127.0.0.1:41234'\n");
    // This script would print a valid 41234 whatever it was asked, so an empty result can only
    // come from the name being turned down.
    EXPECT_EQ(quillmar::tests::runWithin(
                  PreviewCenter::publishedPort(process::CommandRunner::live(), u"--all"_s, tool, 5173)),
              std::nullopt);
}

class PreviewProxyTest : public PreviewCenterTest {
protected:
    // A request needs both a known port and a process that owns it, so the server's id is
    // registered and its announcement sniffed. The newline is added back because DevServer trimmed
    // it. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_GT(server.port, 0) << "the dev server did not announce a port";
        processes.insert(worker, {server.pid()});
        sniff(server.announcement.toUtf8() + "\n");
    }

    DevServer server;
};

TEST_F(PreviewProxyTest, pathsAndHeadersReachTheWorkersServerAndOnlyItsAnswerComesBack)
{
    struct Case {
        QString path;
        QString target;
    };
    // The target is what the server saw on its request line. A space becomes %20 and the two UTF-8
    // bytes of é become %C3%A9. "@evil" must get its slash: directly after "localhost:port" it
    // would turn that part into user information and evil into the host. A URL inside the query is
    // left alone.
    const QList<Case> cases = {
        {u"index.html"_s, u"/index.html"_s},
        {u"/"_s, u"/"_s},
        // The network layer sends a path's leading slashes as one; it stays a path.
        {u"//x"_s, u"/x"_s},
        {u"/a?b=c"_s, u"/a?b=c"_s},
        {u"/a b"_s, u"/a%20b"_s},
        {u"/caf\u00e9"_s, u"/caf%C3%A9"_s},
        {u"//evil.example/x"_s, u"/evil.example/x"_s},
        {u"@evil"_s, u"/@evil"_s},
        {u"/x?next=http://evil.example/"_s, u"/x?next=http://evil.example/"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto answer = request(worker, c.path);
        ASSERT_EQ(answer->log.value(0), u"head 200"_s);
        EXPECT_EQ(answer->echo().value(u"target"_s).toString(), c.target);
        // Checked for each path, since a path that was taken for an address would show up as a
        // different host here.
        EXPECT_EQ(answer->echo().value(u"headers"_s).toObject().value(u"host"_s).toString(),
                  u"localhost:%1"_s.arg(server.port));
    }

    // Hop-by-hop and length headers are dropped both ways, whatever their case; cookies the
    // server sets reach the phone but are never sent back.
    const StringMap sent = {{u"HOST"_s, u"evil.example"_s},     {u"Content-Length"_s, u"99"_s},
                            {u"te"_s, u"trailers"_s},           {u"Transfer-Encoding"_s, u"chunked"_s},
                            {u"CONNECTION"_s, u"x-keep"_s},     {u"X-Keep"_s, u"1"_s}};
    const auto answer = request(worker, u"/echo"_s, sent, u"POST"_s, "hello");
    const QJsonObject seen = answer->echo().value(u"headers"_s).toObject();
    EXPECT_EQ(seen.value(u"host"_s).toString(), u"localhost:%1"_s.arg(server.port));
    // The phone claimed 99, but the body "hello" has 5 bytes; the length is worked out anew from
    // the body that is sent.
    EXPECT_EQ(seen.value(u"content-length"_s).toString(), u"5"_s);
    EXPECT_FALSE(seen.contains(u"te"_s));
    EXPECT_FALSE(seen.contains(u"transfer-encoding"_s));
    // The HTTP client may send a Connection header of its own, so only the phone's value is ruled
    // out, not the header.
    EXPECT_NE(seen.value(u"connection"_s).toString(), u"x-keep"_s);
    EXPECT_EQ(seen.value(u"x-keep"_s).toString(), u"1"_s);
    EXPECT_EQ(answer->echo().value(u"bodyLength"_s).toInt(), 5);
    // Header names are compared in lower case, because the map keeps the spelling it was given and
    // a lookup for one spelling could miss another.
    QStringList names = answer->headers.keys();
    for (QString& name : names)
        name = name.toLower();
    EXPECT_FALSE(names.contains(u"content-length"_s));
    EXPECT_TRUE(names.contains(u"set-cookie"_s));
    EXPECT_TRUE(names.contains(u"x-dev"_s));
    const auto again = request(worker, u"/echo"_s);
    EXPECT_FALSE(again->echo().value(u"headers"_s).toObject().contains(u"cookie"_s));

    // A redirect is passed on, not followed.
    const auto moved = request(worker, u"/redirect"_s);
    // An empty body produces no chunk line, so the head is followed directly by the end. Had the
    // redirect been followed, the log would begin with the 200 from /echo.
    EXPECT_EQ(moved->log, (QStringList{u"head 302"_s, u"end"_s}));
    EXPECT_EQ(moved->headers.value(u"Location"_s), u"/echo"_s);
}

TEST_F(PreviewProxyTest, bodiesGoInWholeChunksUpToTheLimit)
{
    // Builds the expected log: count full chunks numbered from 0, then one shorter chunk if last
    // is above 0. For 2.5 MiB, chunks(2, 524288) gives chunks 0 and 1 of 1048576 bytes and chunk 2
    // of 524288.
    const auto chunks = [](int count, qint64 last) {
        QStringList log{u"head 200"_s};
        for (int i = 0; i < count; ++i)
            log.append(u"chunk %1 %2"_s.arg(i).arg(PreviewCenter::kChunkBytes));
        if (last > 0)
            log.append(u"chunk %1 %2"_s.arg(count).arg(last));
        return log;
    };
    const QString refusal = u"end: Preview response exceeded 64 MB — refusing to buffer."_s;
    struct Case {
        qint64 size;
        QStringList log;
    };
    const qint64 limit = PreviewCenter::kMaximumResponseBytes;
    // The limit itself is allowed: 64 chunks of 1 MiB and a plain end. One byte more still
    // delivers those 64 chunks, since they are streamed before the excess is known, and then ends
    // with the refusal; the extra byte is not sent.
    const QList<Case> cases = {
        {0, chunks(0, 0) << u"end"_s},
        {1024 * 1024, chunks(1, 0) << u"end"_s},
        {1024 * 1024 * 5 / 2, chunks(2, 512 * 1024) << u"end"_s},
        {limit, chunks(64, 0) << u"end"_s},
        {limit + 1, chunks(64, 0) << refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(request(worker, u"/size/%1"_s.arg(c.size))->log, c.log);
    }
    // The server may close before or after the first body bytes are taken: either way the
    // exchange ends with the reach text.
    const auto cut = request(worker, u"/cut"_s)->log;
    ASSERT_FALSE(cut.isEmpty());
    // Only the last line is compared, since a head or chunk may come before it. The first 61
    // characters stop right after "localhost", so the port and the system's own error wording play
    // no part.
    EXPECT_EQ(cut.last().left(61),
              u"end: This computer couldn't reach the dev server on localhost:%1 — "_s.arg(server.port).left(61));
}

TEST_F(PreviewProxyTest, onlyPortsTheWorkerOwnsAreReached)
{
    const QString noServer = u"end: No dev-server is running for this worker yet."_s;
    // No port at all: only the end.
    EXPECT_EQ(request(WorkerID::random(), u"/"_s)->log, QStringList{noServer});

    // The server answers its worker, but a worker whose record names its port and whose own
    // process is another one does not reach it.
    QProcess sleeper;
    // A live process that listens on nothing, which gives the stranger a real process id that does
    // not hold the server's port.
    sleeper.start(u"/bin/sleep"_s, {u"30"_s});
    ASSERT_TRUE(sleeper.waitForStarted());
    const WorkerID stranger = WorkerID::random();
    // The port is known from the record alone, without sniffing, so the refusal that follows comes
    // from the ownership check and not from a missing port. The phone gets the same text in both
    // situations.
    stamped.insert(stranger, server.port);
    processes.insert(stranger, {sleeper.processId()});
    EXPECT_EQ(request(stranger, u"/"_s)->log, QStringList{noServer});
    EXPECT_EQ(request(worker, u"/"_s)->log.value(0), u"head 200"_s);

    // A server of this program (as the gateways are) named in a worker's output is not the
    // worker's, though the worker's own server runs beside it.
    testing::ScriptedHttpServer gateway;
    // This server listens inside the test process itself, whose id is not in the printer's list.
    // The printer's listed process does listen, but on another port, so owning some port is not
    // enough.
    const quint16 gatewayPort = gateway.start();
    gateway.script("GET", "/", testing::ScriptedReply::text(200, "gateway"));
    const WorkerID printer = WorkerID::random();
    processes.insert(printer, {server.pid()});
    centre->sniffPort(printer, u"ready on http://localhost:%1/\n"_s.arg(gatewayPort).toUtf8());
    // Sniffing records the port without asking who holds it; ownership is checked when a request
    // comes in.
    EXPECT_EQ(centre->sniffedPort(printer), int(gatewayPort));
    EXPECT_EQ(request(printer, u"/"_s)->log, QStringList{noServer});
    EXPECT_TRUE(gateway.requests().isEmpty());

    // The local model server's id goes to its fixed address unchecked; with nothing there,
    // the phone gets the reach text.
    if (SocketOwnership::listeningSockets(LocalModelServer::kPort).isEmpty()) {
        const QStringList log = request(LocalModelServer::previewWorkerID(), u"/v1/models"_s)->log;
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith(u"end: This computer couldn't reach the dev server on 127.0.0.1:11434 — "_s)) << log[0].toStdString();
    }
    sleeper.kill();
    sleeper.waitForFinished();
}

// What the phone received on its sockets, one line per payload.
DeviceReply socketRecorder(std::shared_ptr<QStringList> log)
{
    // A close becomes "close", "close 1000" or "close: text", depending on which of code and
    // reason are present, so a plain "close" proves that both are absent. Binary data is logged by
    // size only.
    return DeviceReply([log](Payload payload) -> QCoro::Task<void> {
        if (const auto* data = payload.as<Payload::PreviewSocketDataCase>()) {
            log->append(data->isText ? u"text "_s + QString::fromUtf8(data->data)
                                     : u"binary %1"_s.arg(data->data.size()));
        } else if (const auto* close = payload.as<Payload::PreviewSocketCloseCase>()) {
            QString line = u"close"_s;
            if (close->code)
                line += u" %1"_s.arg(*close->code);
            if (close->reason)
                line += u": "_s + *close->reason;
            log->append(line);
        }
        co_return;
    });
}

// The WebSocket dev server, started by the test and counted as the worker's own process.
class PreviewSocketTest : public PreviewCenterTest {
protected:
    // Starts the server on a free port and gives it a log file for what it sees. The final
    // assertion checks that its announcement was understood, since otherwise each open would fail
    // for lack of a port.
    void SetUp() override
    {
        serverLog = folder.filePath(u"socket.log"_s);
        server.setProgram(QStringLiteral(QUILLMAR_PREVIEW_SOCKET_SERVER));
        server.setArguments({u"0"_s, serverLog});
        server.start();
        ASSERT_TRUE(server.waitForStarted(60000));
        ASSERT_TRUE(server.waitForReadyRead(60000));
        const QByteArray announcement = server.readLine();
        processes.insert(worker, {server.processId()});
        sniff(announcement);
        ASSERT_TRUE(centre->sniffedPort(worker));
    }
    void TearDown() override
    {
        server.kill();
        server.waitForFinished(3000);
    }

    // Reads the file afresh on each call and gives an empty list while it can't be opened. The
    // server writes from another process, so a test has to wait for a line before relying on it.
    [[nodiscard]] QStringList serverLines() const
    {
        QFile file(serverLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Looks at all lines since the server started, so a line from an earlier socket also satisfies
    // it. Choose a start that hasn't occurred yet in the test.
    bool serverSaw(const QString& start, int limit = 10000)
    {
        return waitUntil(
            [&] {
                const QStringList lines = serverLines();
                return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(start); });
            },
            limit);
    }
    // Returns when openSocket has finished, but the returned log keeps filling as messages arrive,
    // so callers wait on it before comparing.
    std::shared_ptr<QStringList> open(const QUuid& id, const QString& path = u"/"_s, StringMap headers = {})
    {
        auto log = std::make_shared<QStringList>();
        quillmar::tests::runWithin(centre->openSocket(id, worker, path, std::move(headers), socketRecorder(log)));
        return log;
    }
    void send(const QUuid& id, const QByteArray& data, bool isText = true)
    {
        quillmar::tests::runWithin(centre->sendSocketData(id, isText, data));
    }

    QTemporaryDir folder;
    QString serverLog;
    QProcess server;
};

TEST_F(PreviewSocketTest, messagesGoBothWaysAndClosesReachThePhoneOnce)
{
    // No port: the close at once, without a code.
    auto unknown = std::make_shared<QStringList>();
    quillmar::tests::runWithin(centre->openSocket(QUuid::createUuid(), WorkerID::random(), u"/"_s, {}, socketRecorder(unknown)));
    EXPECT_EQ(*unknown, QStringList{u"close: No dev-server is running."_s});

    // Only the three allowed headers pass, in any case; the path gets its slash.
    const QUuid first = QUuid::createUuid();
    const auto phone = open(first, u"chat?room=1"_s,
                            {{u"Origin"_s, u"http://phone.example"_s},
                             {u"COOKIE"_s, u"a=1"_s},
                             {u"sec-websocket-protocol"_s, u"chat"_s},
                             {u"Authorization"_s, u"Bearer secret"_s},
                             {u"User-Agent"_s, u"phone"_s}});
    ASSERT_TRUE(serverSaw(u"open /chat "_s));
    const QString opened = serverLines().first();
    // A log line reads "open", the path, then the headers as JSON. Taking everything from the
    // third field on keeps the JSON whole even when it contains spaces.
    const QJsonObject headers = QJsonDocument::fromJson(opened.section(u' ', 2).toUtf8()).object();
    EXPECT_EQ(headers.value(u"origin"_s).toString(), u"http://phone.example"_s);
    EXPECT_EQ(headers.value(u"cookie"_s).toString(), u"a=1"_s);
    EXPECT_EQ(headers.value(u"sec-websocket-protocol"_s).toString(), u"chat"_s);
    EXPECT_FALSE(headers.contains(u"authorization"_s));
    EXPECT_NE(headers.value(u"user-agent"_s).toString(), u"phone"_s);

    // Quick sends arrive in order; text that is not UTF-8 arrives with replacement characters.
    send(first, "one");
    send(first, "two");
    send(first, "three");
    // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes one U+FFFD and "ok" survives. The
    // server's log shows the same text, so the replacement happens before sending.
    send(first, "\xff\xfeok");
    send(first, QByteArray(5, '\0'), false);
    ASSERT_TRUE(waitUntil([&] { return phone->size() == 5; }));
    EXPECT_EQ(*phone, (QStringList{u"text one"_s, u"text two"_s, u"text three"_s, u"text \ufffd\ufffdok"_s, u"binary 5"_s}));
    EXPECT_EQ(serverLines().mid(1), (QStringList{u"text one"_s, u"text two"_s, u"text three"_s,
                                                u"text \ufffd\ufffdok"_s, u"binary 5"_s}));

    // The phone's close (its code and reason unused) closes with 1000; the phone hears one close.
    quillmar::tests::runWithin(centre->closeSocket(first));
    ASSERT_TRUE(serverSaw(u"closed 1000"_s));
    // The trailing space is where a reason would follow, so the exact comparison shows that the
    // server received none.
    EXPECT_EQ(serverLines().last(), u"closed 1000 "_s);
    ASSERT_TRUE(waitUntil([&] { return phone->size() == 6; }));
    EXPECT_EQ(phone->last(), u"close"_s);

    // The dev server's close with a code and reason reaches the phone without either.
    const QUuid second = QUuid::createUuid();
    const auto closedByServer = open(second);
    // The test server takes this text as an order to close with code 1000 and reason "bye", and
    // does not echo it.
    send(second, "close 1000 bye");
    ASSERT_TRUE(waitUntil([&] { return !closedByServer->isEmpty(); }));
    EXPECT_EQ(*closedByServer, QStringList{u"close"_s});
    EXPECT_EQ(centre->openSockets(), 0);

    // Data for an id never opened is dropped unanswered.
    const qsizetype linesBefore = serverLines().size();
    send(QUuid::createUuid(), "nobody");
    // Absence can't be waited for, so the test allows a stray message some time to reach the
    // server's log before comparing the count.
    QTest::qWait(100);
    EXPECT_EQ(serverLines().size(), linesBefore);

    // Forgetting the worker closes its sockets with 1001.
    const QUuid third = QUuid::createUuid();
    const auto forgotten = open(third);
    // The echoed ping proves that the connection is up in both directions. Forgetting the worker
    // earlier might end the attempt before there was a connection to close with 1001.
    send(third, "ping");
    ASSERT_TRUE(waitUntil([&] { return forgotten->size() == 1; }));
    centre->forget(worker, true);
    ASSERT_TRUE(serverSaw(u"closed 1001"_s));
    ASSERT_TRUE(waitUntil([&] { return forgotten->size() == 2; }));
    EXPECT_EQ(forgotten->last(), u"close"_s);
}

TEST_F(PreviewSocketTest, oversizedAndOverqueuedSocketsCloseAndOneLoopServesAnId)
{
    // A message larger than an envelope carries closes the socket: one close, nothing else.
    const QUuid big = QUuid::createUuid();
    const auto bigLog = open(big);
    // Asks the server for a message of 3145728 bytes, which is 3 MiB. The server sees 1009, the
    // WebSocket code for a message that is too big, while the phone gets a close without any part
    // of the data.
    send(big, "big 3145728");
    ASSERT_TRUE(waitUntil([&] { return !bigLog->isEmpty(); }));
    EXPECT_TRUE(serverSaw(u"closed 1009"_s));
    EXPECT_EQ(*bigLog, QStringList{u"close"_s});

    // More sends queued than a socket holds close it.
    const QUuid flood = QUuid::createUuid();
    const auto floodLog = open(flood);
    // The bound is inclusive, so one more send is made than the queue may hold.
    for (int i = 0; i <= PreviewCenter::kMaximumQueuedSends; ++i)
        send(flood, "x");
    ASSERT_TRUE(waitUntil([&] { return !floodLog->isEmpty(); }));
    QTest::qWait(100);
    // Some echoes may reach the phone before the close, so the log's length isn't fixed. What must
    // hold is that the close comes last and only once.
    EXPECT_EQ(floodLog->last(), u"close"_s);
    EXPECT_EQ(floodLog->count(u"close"_s), 1);

    // A second open of an id ends the first connection; one loop answers.
    const QUuid twice = QUuid::createUuid();
    const auto firstLog = open(twice);
    ASSERT_TRUE(waitUntil([&] { return serverLines().count() >= 1; }));
    const qsizetype opensBefore = serverLines().filter(u"open "_s).size();
    const auto secondLog = open(twice);
    ASSERT_TRUE(waitUntil([&] { return serverLines().filter(u"open "_s).size() > opensBefore; }));
    send(twice, "hello");
    ASSERT_TRUE(waitUntil([&] { return !secondLog->isEmpty(); }));
    QTest::qWait(100);
    // The replaced connection ends silently: its phone gets no close, because the id is still in
    // use and a close would seem to concern the new connection.
    EXPECT_TRUE(firstLog->isEmpty());
    EXPECT_EQ(*secondLog, QStringList{u"text hello"_s});
    EXPECT_EQ(centre->openSockets(), 1);

    // The runtime's stop ends the loop: no task is left.
    tasks.cancelAll();
    ASSERT_TRUE(waitUntil([&] { return tasks.running() == 0; }));
}

TEST_F(PreviewSocketTest, aCloseDuringTheHostLookupLeavesNoConnection)
{
    // The worker runs in a container whose engine answers slowly and names no address.
    engine = scripts.write(u"slow-engine"_s, "sleep 1\necho none\n");
    centre->setContainerName(worker, u"quillmar-preview-0123abcd"_s);
    const QUuid id = QUuid::createUuid();
    auto log = std::make_shared<QStringList>();
    // The task is kept instead of being waited for, so it is still inside the one-second engine
    // lookup when the close arrives. Waiting here would open the socket first and test an ordinary
    // close.
    QCoro::Task<void> opening = centre->openSocket(id, worker, u"/"_s, {}, socketRecorder(log));
    quillmar::tests::runWithin(centre->closeSocket(id));
    quillmar::tests::runWithin(std::move(opening));
    EXPECT_EQ(*log, QStringList{u"close"_s});
    QTest::qWait(200);
    // The close was recorded during the lookup, so once the lookup ends the open must give up
    // before it connects; the server's log would show an "open" line otherwise.
    EXPECT_TRUE(serverLines().filter(u"open "_s).isEmpty());
    EXPECT_EQ(centre->openSockets(), 0);
}

// A box's server is reached at the port its engine publishes on 127.0.0.1, held by the
// engine's forwarder and not by any process of the worker's.
TEST_F(PreviewProxyTest, aBoxsServerIsReachedAtItsPublishedLoopbackPort)
{
    // This worker has no entry in processes, so it could not pass the ownership check made for a
    // plain worker's port.
    const WorkerID box = WorkerID::random();
    engine = scripts.write(u"engine"_s, "[ \"$1 $2 $3\" = \"port quillmar-box 5173/tcp\" ] || exit 2\necho 127.0.0.1:"
                                            + QByteArray::number(server.port) + "\n");
    centre->setContainerName(box, u"quillmar-box"_s);
    centre->sniffPort(box, "  Local:   http://localhost:5173/\n");
    const auto answer = request(box, u"/echo"_s);
    ASSERT_EQ(answer->log.value(0), u"head 200"_s) << answer->log.join(u" | "_s).toStdString();
    EXPECT_EQ(answer->echo().value(u"headers"_s).toObject().value(u"host"_s).toString(),
              u"127.0.0.1:%1"_s.arg(server.port));

    // A port the box does not publish is not reached through the fallback address either.
    centre->forget(box, false);
    centre->setContainerName(box, u"quillmar-box"_s);
    // Now the box prints the real port, where a server does listen on this computer. The script
    // knows only 5173/tcp and exits with 2, so there is no mapping and the request ends without a
    // head.
    centre->sniffPort(box, "  Local:   http://localhost:" + QByteArray::number(server.port) + "/\n");
    ASSERT_EQ(centre->sniffedPort(box), server.port);
    EXPECT_TRUE(request(box, u"/echo"_s)->log.value(0).startsWith(u"end: "_s));
}

TEST_F(PreviewProxyTest, aServerRefusingTheSocketHandshakeClosesItOnce)
{
    auto log = std::make_shared<QStringList>();
    const QUuid id = QUuid::createUuid();
    // The plain HTTP server answers /echo as an ordinary request and not with a protocol switch,
    // so the WebSocket handshake fails.
    quillmar::tests::runWithin(centre->openSocket(id, worker, u"/echo"_s, {}, socketRecorder(log)));
    ASSERT_TRUE(waitUntil([&] { return !log->isEmpty(); }));
    QTest::qWait(100);
    EXPECT_EQ(*log, QStringList{u"close"_s});
    EXPECT_EQ(centre->openSockets(), 0);
}

// End to end: the dev server runs in the worker's own pseudo-terminal, its output takes the
// terminal owner's road to the sniffer, and the phone's requests come through the hub.
class PreviewThroughHubTest : public ::testing::Test, protected AttachFixture {
protected:
    std::shared_ptr<Answer> inbound(const WorkerID& worker, const QString& path)
    {
        auto answer = std::make_shared<Answer>();
        const PreviewRequest request{QUuid::createUuid(), worker, u"GET"_s, path, {}, {}};
        // The hub may return before the answer has been streamed, so the end payload is awaited
        // separately. EXPECT is used because ASSERT can't be used in a function that returns a
        // value.
        quillmar::tests::runWithin(
            hub->handleInbound(Payload::PreviewRequestMessageCase{request}, device, recorder(answer)));
        EXPECT_TRUE(waitUntil([&] { return answer->ended; }, 60000));
        return answer;
    }

    const DeviceID device = DeviceID::fromString(u"5E1D0000-0000-4000-8000-000000000003").value();
};

TEST_F(PreviewThroughHubTest, theWorkersServerIsReachedAndALaterOneOnceSniffed)
{
    ASSERT_TRUE(startHub());
    const auto terminals = std::dynamic_pointer_cast<TerminalService>(hub->router().ports().terminals.shared());
    ASSERT_NE(terminals, nullptr);
    const QString tree = gitWorkTree();
    const WorkerID worker = WorkerID::random();
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    // Starts a server in the background, waits for a line of input, then replaces the shell with a
    // second server. Both ask for port 0 and the first keeps running, so their ports differ.
    const QString script = u"\"%1\" \"%2\" 0 & read go; exec \"%1\" \"%2\" 0"_s.arg(python, kDevServer);
    auto handle = std::make_shared<terminal::PTYWorkerHandle>(
        SystemClock::shared(), worker, u"main"_s, AgentProvider::claudeCode, u"Shell"_s,
        terminal::PTYWorkerHandle::Launch{u"/bin/sh"_s, {u"-c"_s, script}, {}, tree}, std::nullopt, tree);
    // Set before the launch, because output that came earlier would miss the sniffer and the
    // announcement is printed only once.
    handle->setOnOutput(terminals->outputHandler(TerminalService::Route::ownPTY, handle));
    ASSERT_EQ(launch(handle, {.name = u"Shell"_s, .folder = tree, .reattachID = worker}), worker);

    // Gives the port the answering server names for itself, or 0 while no request succeeds. That
    // tells the two servers apart, which a status of 200 alone would not.
    const auto servedPort = [&] {
        const auto answer = inbound(worker, u"/echo"_s);
        return answer->log.value(0) == u"head 200" ? answer->echo().value(u"port"_s).toInt() : 0;
    };
    int first = 0;
    ASSERT_TRUE(waitUntil([&] { return (first = servedPort()) > 0; }, 60000));

    handle->writeInput("go\r");
    int second = 0;
    ASSERT_TRUE(waitUntil([&] { return (second = servedPort()) != first; }, 60000));
    EXPECT_GT(second, 0);
    // The record keeps the port for later runs.
    EXPECT_TRUE(waitUntil([&] {
        for (const Worker& known : hub->fleet().directory().workers()) {
            if (known.id == worker)
                return known.previewPort() == second;
        }
        return false;
    }));
}

TEST_F(PreviewThroughHubTest, aSocketToTheWorkersServerRelaysUntilTheStop)
{
    ASSERT_TRUE(startHub());
    const auto terminals = std::dynamic_pointer_cast<TerminalService>(hub->router().ports().terminals.shared());
    ASSERT_NE(terminals, nullptr);
    const QString tree = gitWorkTree();
    const QString serverLog = folder.filePath(u"socket.log"_s);
    const WorkerID worker = WorkerID::random();
    auto handle = std::make_shared<terminal::PTYWorkerHandle>(
        SystemClock::shared(), worker, u"main"_s, AgentProvider::claudeCode, u"Shell"_s,
        terminal::PTYWorkerHandle::Launch{QStringLiteral(QUILLMAR_PREVIEW_SOCKET_SERVER), {u"0"_s, serverLog}, {}, tree},
        std::nullopt, tree);
    handle->setOnOutput(terminals->outputHandler(TerminalService::Route::ownPTY, handle));
    ASSERT_EQ(launch(handle, {.name = u"Shell"_s, .folder = tree, .reattachID = worker}), worker);
    // The port reaches the worker's record some time after the launch. A socket opened before that
    // would be closed at once for lack of a port.
    ASSERT_TRUE(waitUntil([&] {
        for (const Worker& known : hub->fleet().directory().workers()) {
            if (known.id == worker)
                return known.previewPort().has_value();
        }
        return false;
    }));

    auto phone = std::make_shared<QStringList>();
    // Each payload goes through the hub's inbound road with a recorder on the same log, so the log
    // gathers replies to both the open and the data.
    const auto inboundSocket = [&](Payload payload) {
        quillmar::tests::runWithin(hub->handleInbound(std::move(payload), device, socketRecorder(phone)));
    };
    const QUuid id = QUuid::createUuid();
    inboundSocket(Payload::PreviewSocketOpenCase{.socketID = id, .workerID = worker, .path = u"/live"_s, .headers = {}});
    inboundSocket(Payload::PreviewSocketDataCase{.socketID = id, .isText = true, .data = "hello"});
    ASSERT_TRUE(waitUntil([&] { return !phone->isEmpty(); }));
    EXPECT_EQ(*phone, QStringList{u"text hello"_s});

    // The stop ends the socket's loop with the other launched tasks.
    quillmar::tests::runWithin(hub->startup().shutDown());
    // The socket is deliberately left open, so its loop is still running when the shutdown begins;
    // a loop that ignored the stop would be counted here.
    EXPECT_EQ(hub->startup().launched().running(), 0);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
