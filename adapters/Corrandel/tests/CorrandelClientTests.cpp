/*
 * Tests the client's one-line request and reply exchange over two routes: a local Unix socket, and
 * an ssh command that runs nc on the far host. Locally a fake server, or a raw listener with a
 * full queue, provides the faults; remotely a recording runner returns canned command results, and
 * a fixture with a loopback sshd runs the real chain. Most tests go through sendThrough, which
 * turns a thrown client error into data, so that a table row can state either a reply or the exact
 * error. Folders and servers are locals or fixture members that must outlive the exchange using
 * their socket.
 */
#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"

#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::corrandel::tests::FakeCorrandelServer;
using namespace std::chrono_literals;

namespace {

using Fault = FakeCorrandelServer::Fault;

// Longer than the 0.3, 10 and 20 s time-outs of the clients that do real I/O here, so an exchange
// that hangs ends with the client's own error before this wait runs out.
constexpr auto kWait = 30s;

// The line feed is part of the request. It is a separate ordinary literal because a raw string
// would hold a backslash and an n. The fake's requests() gives lines without it, so comparisons
// add it back.
const QByteArray kPing = R"({"id":"quillmar:t","method":"ping","params":{}})" "\n";

// A Unix socket address has room for only about 108 bytes of path on Linux, so the folder sits
// directly under the temporary path with a short name. The folder is removed with the returned
// object; callers hold it in a variable for as long as the socket is needed.
QTemporaryDir shortFolder()
{
    return QTemporaryDir(QDir::tempPath() + QStringLiteral("/qcc-XXXXXX"));
}

// The reply, or the client error the send failed with.
struct Outcome {
    std::optional<CorrandelReply> reply;
    std::optional<CorrandelClientError> error;
};

// On return exactly one field of the outcome is set. Exceptions other than CorrandelClientError
// are not caught here and reach the test itself.
Outcome sendThrough(const CorrandelClient& client, const QByteArray& line = kPing)
{
    Outcome outcome;
    try {
        outcome.reply = quillmar::tests::runWithin(client.send(line), kWait);
    } catch (const CorrandelClientError& error) {
        outcome.error = error;
    }
    return outcome;
}

// Gives -1 when there is no reply, when the reply carries no result, or when the result is not a
// pong. No test expects -1, so a failed exchange shows as a plain mismatch instead of a
// dereferenced empty optional.
qint64 pongProtocol(const Outcome& outcome)
{
    if (!outcome.reply || !outcome.reply->resultValue())
        return -1;
    const auto* pong = std::get_if<CorrandelResult::Pong>(&outcome.reply->resultValue()->value);
    return pong ? pong->identity.protocolVersion : -1;
}

TEST(CorrandelClient, LocalExchanges)
{
    const QTemporaryDir folder = shortFolder();
    FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
    ASSERT_TRUE(server.isListening());
    // Differs from CorrandelProtocolVersion::current, so a pong showing 17 proves that the number
    // was read from the reply and is not a default.
    server.setProtocolVersion(17);
    const CorrandelClient client(server.path(), 10);

    struct Case {
        const char* name;
        Fault fault;
        // Empty means that the exchange must succeed; the loop then checks the pong as well.
        std::optional<CorrandelClientError> error;
    };
    // The client quotes an unusable first line as the error detail, so this has to equal the
    // fake's event text exactly. It is far shorter than 300 characters and therefore appears
    // uncut.
    const QString eventLine = QStringLiteral(R"({"event":"pane_updated","data":{"pane_id":"p9"}})");
    const Case cases[] = {
        {"a reply", Fault::none, std::nullopt},
        {"a reply without a line feed before the end", Fault::unterminatedReply, std::nullopt},
        {"the first of two lines", Fault::twoReplies, std::nullopt},
        {"closed without answering", Fault::closeUnanswered,
         CorrandelClientError::transportFailed(QStringLiteral("the server closed without answering"))},
        {"a long line that is not JSON: its first 300 characters", Fault::nonReplyLine,
         CorrandelClientError::transportFailed(QString(300, u'x'))},
        {"an event first: only the first line is read", Fault::eventFirst,
         CorrandelClientError::transportFailed(eventLine)},
    };
    // One server and one client serve all rows, which lets the connection count after the loop
    // cover the whole table.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        server.setFault(item.fault);
        const Outcome outcome = sendThrough(client);
        EXPECT_EQ(outcome.error, item.error);
        if (!item.error) {
            EXPECT_EQ(pongProtocol(outcome), 17);
        }
    }
    // Every exchange closed its connection.
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
    // Six rows, six accepted connections: an exchange neither reuses a connection nor retries
    // after a fault. The check has to stand before the oversized exchange, which opens a seventh.
    EXPECT_EQ(server.acceptedConnections(), int(std::size(cases)));
    EXPECT_EQ(server.requests().first() + '\n', kPing);

    // More than the line buffer holds.
    server.setFault(Fault::oversizedLine);
    const Outcome oversized = sendThrough(client);
    ASSERT_TRUE(oversized.error);
    EXPECT_EQ(oversized.error->code(), CorrandelClientErrorCode::transportFailed);
    // Only the start of the detail is compared, which leaves the text inside the brackets free to
    // change.
    EXPECT_TRUE(oversized.error->detail().startsWith(QStringLiteral("lineTooLong("))) << oversized.error->detail().toStdString();
}

TEST(CorrandelClient, LocalPathsAndAMissingServer)
{
    // A path with a tilde is expanded against the home folder before connecting.
    FakeCorrandelServer home(QDir::homePath() + QStringLiteral("/c.sock"));
    ASSERT_TRUE(home.isListening());
    // No protocol was set on this fake, so its pong carries the current version.
    EXPECT_EQ(pongProtocol(sendThrough(CorrandelClient(QStringLiteral("~/c.sock"), 10))), CorrandelProtocolVersion::current);

    const QTemporaryDir folder = shortFolder();
    const QString missing = folder.filePath(QStringLiteral("none.sock"));
    // The folder exists but holds no socket, so the connect is refused at once. That counts as a
    // server that is not running, not as a failed transport, and the detail names the full path.
    EXPECT_EQ(sendThrough(CorrandelClient(missing, 10)).error,
              CorrandelClientError::serverNotRunning(QStringLiteral("no corrandel server at ") + missing));

    // Queries go out as their exact lines.
    const CorrandelClient client(home.path(), 10);
    // sendQuery builds the line itself, so sendThrough does not fit. The lambda is called on the
    // spot, which lets the outcome be const; it catches nothing, so a client error would leave the
    // test as an exception.
    const Outcome list = [&] {
        Outcome outcome;
        outcome.reply = quillmar::tests::runWithin(client.sendQuery(CorrandelQuery{CorrandelQuery::PaneList{}},
                                                                    QStringLiteral("quillmar:q")),
                                                   kWait);
        return outcome;
    }();
    ASSERT_TRUE(list.reply && list.reply->resultValue());
    EXPECT_TRUE(std::holds_alternative<CorrandelResult::PaneList>(list.reply->resultValue()->value));
    // The last request is taken because the ping through the tilde path reached this same fake
    // first.
    EXPECT_EQ(home.requests().last() + '\n',
              CorrandelRequest::queryLine(CorrandelQuery{CorrandelQuery::PaneList{}}, QStringLiteral("quillmar:q")));
}

TEST(CorrandelClient, ASilentServerFailsAfterTheTimeOutAndTheSocketIsClosed)
{
    const QTemporaryDir folder = shortFolder();
    FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
    server.setFault(Fault::silence);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendThrough(CorrandelClient(server.path(), 0.3)).error,
              CorrandelClientError::transportFailed(QStringLiteral("timed out after 0.3 s")));
    // Only a lower bound is checked: the error must not come before the 0.3 s have passed, while a
    // slow machine may take longer without failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The fake counts its open connections, so reaching 0 shows that the client closed its end
    // after giving up.
    EXPECT_TRUE(server.waitForOpenConnections(0, kWait));
}

// A listener whose queue holds no more connections: the client's connect would wait, so the
// exchange goes to the client's thread, where the connect waits within the time-out.
TEST(CorrandelClient, AFullServerQueueIsWaitedForWithinTheTimeOut)
{
    const QTemporaryDir folder = shortFolder();
    const QByteArray path = folder.filePath(QStringLiteral("q.sock")).toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, so the bytes after the copied path already end the string. This
    // needs a path shorter than sun_path.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    // A raw listener stands in for the fake server here because nothing may accept connections
    // until the test says so.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, raw, sizeof address), 0);
    // Even with a backlog of 0 Linux lets a connection queue up, so the loop below finds the real
    // limit by filling it.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> waiting;
    for (;;) {
        // Non-blocking, so that a full queue answers EAGAIN at once; a blocking connect would hang
        // the test at exactly the point it is looking for.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool queued = ::connect(fd, raw, sizeof address) == 0;
        ASSERT_TRUE(queued || errno == EAGAIN) << std::strerror(errno);
        if (!queued) {
            ::close(fd);
            break;
        }
        waiting.push_back(fd);
        // Stops the loop if the queue never reports itself full, for example on a kernel that
        // treats the backlog differently.
        ASSERT_LT(waiting.size(), 64u);
    }

    // The time-out covers connecting too: the client never gets a connection here, yet fails with
    // the same text as against a server that accepts and stays silent.
    EXPECT_EQ(sendThrough(CorrandelClient(QString::fromUtf8(path), 0.3)).error,
              CorrandelClientError::transportFailed(QStringLiteral("timed out after 0.3 s")));

    // The queue drains while the connect waits: the exchange then goes through.
    std::thread server([&] {
        // Gives the client started below time to get stuck in its connect before the queue drains.
        // 200 ms is far inside that client's 10 s.
        std::this_thread::sleep_for(200ms);
        // Closing the fillers first makes recv return 0 on their accepted ends. Left open, the
        // first of them would block the loop, since no filler ever sends anything.
        for (const int fd : waiting)
            ::close(fd);
        for (;;) {
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Reached when the listener is shut down below. Without this exit a client that never
            // connects would leave the thread in accept4 and the join waiting for ever.
            if (peer < 0)
                return;
            char line[512];
            // Fillers give 0 and are closed; the first peer with bytes is the client. One read is
            // enough for the short ping, whose content is not checked.
            const ssize_t count = ::recv(peer, line, sizeof line, 0);
            if (count > 0) {
                const QByteArray reply = R"({"id":"quillmar:t","result":{"type":"pong","version":"q","protocol":17,)"
                                         R"("capabilities":{"live_handoff":true,"detached_server_daemon":true}}})" "\n";
                ::send(peer, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
                ::close(peer);
                return;
            }
            ::close(peer);
        }
    });
    EXPECT_EQ(pongProtocol(sendThrough(CorrandelClient(QString::fromUtf8(path), 10))), 17);
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown before this wakes a pending accept4, so the join returns even when the exchange
    // above failed. The listener is closed only after the thread has stopped using it.
    server.join();
    ::close(listener);
}

// A runner that records its one call and answers with a given result.
struct RecordedRun {
    // Held by shared_ptr, because the runner is moved into the client while the test still reads
    // what was recorded.
    QString executable;
    QStringList arguments;
    double timeout = 0;
    process::CommandOptions options;
    int calls = 0;
};

// The lambda is a coroutine: its by-value parameters are copied into the coroutine frame, but
// record and result are reached through the closure, which must therefore live until the task has
// finished.
process::CommandRunner recordingRunner(std::shared_ptr<RecordedRun> record, process::CommandResult result)
{
    return process::CommandRunner(process::CommandRunner::OptionsRunFunction(
        [record, result](QString executable, QStringList arguments, double timeout, process::CommandOptions options,
                         async::CancellationToken) -> QCoro::Task<process::CommandResult> {
            ++record->calls;
            record->executable = executable;
            record->arguments = arguments;
            record->timeout = timeout;
            record->options = options;
            co_return result;
        }));
}

// A host that passes validation: host, port, user and identity file, in that order. Tests spoil
// one field of a copy at a time.
RemoteHost opsHost()
{
    return RemoteHost{QStringLiteral("h1"), 2222, QStringLiteral("ops"), QStringLiteral("k")};
}

CorrandelClient remoteClient(process::CommandRunner runner, RemoteHost host = opsHost(),
                             const QString& nc = QStringLiteral("/usr/bin/nc"))
{
    // The session name is fixed and valid, as remoteSocketPath throws on a bad one before any
    // client exists. The time-out of 30 is the value the recorded call is compared with.
    return CorrandelClient(std::move(host), CorrandelClient::remoteSocketPath(QStringLiteral("quillmar")), nc,
                           std::move(runner), QStringLiteral("/usr/bin/ssh"), 30);
}

TEST(CorrandelClient, RemoteArgumentsAndTheLineOnStandardInputOnly)
{
    const auto record = std::make_shared<RecordedRun>();
    // The apostrophe would need quoting on a command line. On standard input the line must arrive
    // byte for byte.
    const QByteArray line = R"({"id":"quillmar:t","method":"pane.send_text","params":{"text":"it's"}})" "\n";
    const CorrandelClient client = remoteClient(
        recordingRunner(record, {QStringLiteral(R"({"id":"quillmar:t","result":{"type":"ok"}})" "\n"), QString(), 0}),
        opsHost(), QStringLiteral("/opt/it's/nc"));
    const Outcome outcome = sendThrough(client, line);
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(*outcome.reply, CorrandelReply::result({CorrandelResult::Ok{}}));
    EXPECT_EQ(record->calls, 1);
    EXPECT_EQ(record->executable, QStringLiteral("/usr/bin/ssh"));
    EXPECT_EQ(record->timeout, 30);
    // "--" ends the options, so the destination cannot be read as one. The last argument is a
    // command for the remote shell: /opt/it's/nc becomes '/opt/it'\''s/nc', which closes the
    // quote, adds an escaped apostrophe and opens it again. "$HOME" is in double quotes so that
    // the remote shell expands it.
    EXPECT_EQ(record->arguments,
              (QStringList{QStringLiteral("-i"), QStringLiteral("k"), QStringLiteral("-p"), QStringLiteral("2222"),
                           QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                           QStringLiteral("StrictHostKeyChecking=accept-new"), QStringLiteral("-o"),
                           QStringLiteral("ConnectTimeout=15"), QStringLiteral("--"), QStringLiteral("ops@h1"),
                           QStringLiteral(R"('/opt/it'\''s/nc' -U -q 1 -w 5 "$HOME"/.config/corrandel/sessions/quillmar/corrandel.sock)")}));
    EXPECT_EQ(record->options.standardInput, line);
    // Command lines are visible in process lists, standard input is not, so no argument may carry
    // any of the request.
    for (const QString& argument : record->arguments)
        EXPECT_FALSE(argument.contains(QStringLiteral("send_text")));
}

TEST(CorrandelClient, RemoteOutcomes)
{
    const QString reply = QStringLiteral(R"({"id":"quillmar:t","result":{"type":"ok"}})");
    const QString ncMissing = QStringLiteral("nc: unix connect failed: No such file or directory");
    const QString refused = QStringLiteral("ssh: connect to host h1 port 2222: Connection refused");
    // Of these 1000 characters the last 300 are all b, so a cut from the wrong end would show up
    // as a's.
    const QString long1000 = QString(700, u'a') + QString(300, u'b');
    struct Case {
        const char* name;
        // Filled in as output, error output and exit status.
        process::CommandResult result;
        std::optional<CorrandelClientError> error;
    };
    // Exit status 0 alone does not make a success: "junk" without a reply and an nc complaint with
    // status 0 both fail. Unlike the local route, which reads just one line, this one searches the
    // whole output, so an event before the reply does no harm. The error text is trimmed:
    // ncMissing plus a line feed comes back as ncMissing.
    const Case cases[] = {
        {"an event, then the reply", {QStringLiteral(R"({"event":"pane_updated"})" "\n") + reply + u'\n', QString(), 0},
         std::nullopt},
        {"nc finds no socket", {QString(), ncMissing + u'\n', 1}, CorrandelClientError::serverNotRunning(ncMissing)},
        {"the host refuses ssh", {QString(), refused, 255}, CorrandelClientError::serverNotRunning(refused)},
        {"no output at all", {QString(), QString(), 0}, CorrandelClientError::transportFailed(QStringLiteral("empty"))},
        {"nothing out, but nc could not connect", {QString(), ncMissing, 0},
         CorrandelClientError::serverNotRunning(ncMissing)},
        {"output without a reply", {QStringLiteral("junk\n"), QString(), 0},
         CorrandelClientError::transportFailed(QStringLiteral("junk"))},
        {"a long error: its last 300 characters", {QString(), long1000, 1},
         CorrandelClientError::transportFailed(QString(300, u'b'))},
        {"stopped at the time-out", {QString(), QString(), 15}, CorrandelClientError::transportFailed(QString())},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto record = std::make_shared<RecordedRun>();
        const Outcome outcome = sendThrough(remoteClient(recordingRunner(record, item.result)));
        EXPECT_EQ(outcome.error, item.error);
        if (!item.error) {
            EXPECT_EQ(outcome.reply, CorrandelReply::result({CorrandelResult::Ok{}}));
        }
    }
}

TEST(CorrandelClient, UnsafeHostsAndSessionsNeverReachSsh)
{
    struct Case {
        const char* name;
        RemoteHost host;
        const char* field;
    };
    // Each copy has one bad field, so the field named by the error can only come from that one.
    RemoteHost user = opsHost();
    // Begins like an ssh option.
    user.user = QStringLiteral("-x");
    RemoteHost host = opsHost();
    host.host = QStringLiteral("a b");
    RemoteHost port = opsHost();
    port.port = 0;
    RemoteHost identity = opsHost();
    // The part after the line feed reads like an ssh configuration line of its own.
    identity.identityFile = QStringLiteral("k\nProxyCommand x");
    const Case cases[] = {
        {"user -x", user, "ssh user"},
        {"host a b", host, "ssh host"},
        {"port 0", port, "ssh port"},
        {"identity with a line feed", identity, "ssh identity file"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto record = std::make_shared<RecordedRun>();
        // Calls send directly, because a bad host raises VPSProviderError, which sendThrough does
        // not catch.
        try {
            (void)quillmar::tests::runWithin(remoteClient(recordingRunner(record, {}), item.host).send(kPing), kWait);
            ADD_FAILURE() << "sent";
        } catch (const VPSProviderError& error) {
            EXPECT_EQ(error.field(), QString::fromLatin1(item.field));
        }
        // Zero calls shows that the host is checked before any process is started.
        EXPECT_EQ(record->calls, 0);
    }

    EXPECT_EQ(CorrandelClient::remoteSocketPath(QStringLiteral("quillmar")),
              QStringLiteral(R"("$HOME"/.config/corrandel/sessions/quillmar/corrandel.sock)"));
    // Letters of both cases, digits, underscore and hyphen are accepted.
    EXPECT_NO_THROW((void)CorrandelClient::remoteSocketPath(QStringLiteral("Work_2-b")));
    // Covers shell syntax, the empty name, a space, path separators and a parent folder. The last
    // entry is the UTF-8 form of an accented letter, so letters outside ASCII are refused too. The
    // error is thrown while the path is built, without a task to wait for.
    for (const char* session : {"a;b", "", "a b", "$(id)", "a/b", "../x", "\xc3\xa9"}) {
        SCOPED_TRACE(session);
        try {
            (void)CorrandelClient::remoteSocketPath(QString::fromUtf8(session));
            ADD_FAILURE() << "accepted";
        } catch (const CorrandelClientError& error) {
            EXPECT_EQ(error.code(), CorrandelClientErrorCode::transportFailed);
        }
    }
}

TEST(CorrandelClient, CommandFailureDetail)
{
    // Error output wins over standard output when both have text; the next line shows the
    // fallback. Either is trimmed.
    EXPECT_EQ(commandFailureDetail(QStringLiteral("out"), QStringLiteral("  err \n")), QStringLiteral("err"));
    EXPECT_EQ(commandFailureDetail(QStringLiteral("\n out \n"), QString()), QStringLiteral("out"));
    EXPECT_EQ(commandFailureDetail(QString(), QString()), QString());
    // Trimming comes before the cut: taking the last 300 characters first would count the line
    // feed and leave only 299 z's.
    EXPECT_EQ(commandFailureDetail(QString(), QString(10, u'a') + QString(300, u'z') + u'\n'), QString(300, u'z'));
    // The match ignores case. A rejected key, two lines below, means that the host answered, so it
    // does not count as a missing server.
    EXPECT_TRUE(CorrandelClient::indicatesServerNotRunning(QStringLiteral("Connection REFUSED")));
    EXPECT_TRUE(CorrandelClient::indicatesServerNotRunning(QStringLiteral("nc: unix connect failed")));
    EXPECT_FALSE(CorrandelClient::indicatesServerNotRunning(QStringLiteral("Permission denied (publickey).")));
}

// The remote path for real: ssh to a loopback sshd, nc there on the fake server's socket.
class CorrandelRemoteTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and the test body is then not run, so the tests can rely on
    // m_sshd being started.
    void SetUp() override
    {
        if (!QFile::exists(QStringLiteral("/bin/nc")))
            GTEST_SKIP() << "nc is missing (Debian package netcat-openbsd)";
        m_sshd = std::make_unique<quillmar::tests::LoopbackSshd>(m_home.path());
        if (!m_sshd->started())
            GTEST_SKIP() << "no loopback sshd: " << m_sshd->problem().toStdString();
    }

    // Has to be what "$HOME" in remoteSocketPath("quillmar") expands to on the far side, which is
    // why it begins with the folder handed to the sshd.
    QString socketPath() const
    {
        return m_home.path() + QStringLiteral("/.config/corrandel/sessions/quillmar/corrandel.sock");
    }

    // Port 0 stands for the sshd's own port; another value aims the same client at a different
    // port.
    CorrandelClient client(int port = 0) const
    {
        return CorrandelClient(RemoteHost{QStringLiteral("127.0.0.1"), port ? port : m_sshd->port(), m_sshd->user(),
                                          m_sshd->identityFile()},
                               CorrandelClient::remoteSocketPath(QStringLiteral("quillmar")), QStringLiteral("/bin/nc"),
                               process::CommandRunner::live(), m_sshd->ssh(), 20);
    }

    // Declared before m_sshd and so destroyed after it: the folder outlives the sshd that was
    // given it.
    QTemporaryDir m_home = shortFolder();
    std::unique_ptr<quillmar::tests::LoopbackSshd> m_sshd;
};

TEST_F(CorrandelRemoteTest, APingThroughSshAndNc)
{
    FakeCorrandelServer server(socketPath());
    ASSERT_TRUE(server.isListening());
    server.setProtocolVersion(21);
    const Outcome pong = sendThrough(client());
    // The streamed detail is evaluated only when the check fails, which is when pong.error holds a
    // value.
    EXPECT_FALSE(pong.error) << pong.error->detail().toStdString();
    EXPECT_EQ(pongProtocol(pong), 21);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first() + '\n', kPing);

    // An event line before the reply is passed over.
    server.setFault(Fault::eventFirst);
    // Against a local client the same fault is an error, since that one reads a single line.
    EXPECT_EQ(pongProtocol(sendThrough(client())), 21);
}

TEST_F(CorrandelRemoteTest, NoServerAndAClosedSshPort)
{
    // No fake is started, so ssh succeeds and nc fails on the missing socket; its message has to
    // travel back through ssh to be classified.
    const Outcome none = sendThrough(client());
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code(), CorrandelClientErrorCode::serverNotRunning) << none.error->detail().toStdString();
    EXPECT_TRUE(none.error->detail().contains(QStringLiteral("No such file or directory")))
        << none.error->detail().toStdString();

    // Here ssh itself cannot connect. The code is the same as for a missing socket, and only the
    // detail tells the two apart.
    const Outcome closed = sendThrough(client(quillmar::tests::LoopbackSshd::freePort()));
    ASSERT_TRUE(closed.error);
    EXPECT_EQ(closed.error->code(), CorrandelClientErrorCode::serverNotRunning) << closed.error->detail().toStdString();
    EXPECT_TRUE(closed.error->detail().contains(QStringLiteral("Connection refused"))) << closed.error->detail().toStdString();
}

} // namespace
