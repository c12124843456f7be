/*
 * Runs the socket client, its line stream, the event parser and the event stream against real Unix
 * sockets in temporary folders, mostly served by a fake server whose replies and faults each test
 * chooses. Blocking calls throw their failure straight away, so they go through expectFailure;
 * streams are emptied by drain, which keeps the values and the closing failure apart. Session
 * names become paths by way of XDG_CONFIG_HOME, so tests that use names point that variable into
 * their own folder first. The server has to be set up before a client connects, and waits on it
 * are bounded by a common limit.
 */
#include "adapters/Corrandel/CorrandelEvent.h"
#include "adapters/Corrandel/CorrandelEventStream.h"
#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::corrandel::tests::FakeCorrandelServer;
using namespace std::chrono_literals;

namespace {

using Failure = CorrandelSocket::Failure;

// A ceiling for waits, not an expected duration. The deadline test also measures against it, so it
// must stay well above the 200 ms used there.
constexpr auto kLimit = 10s;

// A short folder for sockets: their paths must stay within 103 bytes.
QTemporaryDir socketFolder()
{
    // Qt replaces the six X with random characters, so runs side by side get separate folders. The
    // folder is deleted together with the returned object, which therefore has to outlive the
    // sockets inside it.
    return QTemporaryDir(QDir::tempPath() + QStringLiteral("/qcs-XXXXXX"));
}

// Sets an environment variable (or unsets it with none) for one scope.
class ScopedVariable {
public:
    // The initialisers read the old state before the body changes it. Only the pointer to the name
    // is kept, so the name must outlive the object, as a string literal does.
    ScopedVariable(const char* name, std::optional<QByteArray> value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        // An empty array and no value differ: the first sets the variable to an empty string, the
        // second removes it.
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        // Putting back an empty value for a variable that was unset would leave it defined, so the
        // two cases part here.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    // Needed beside the old value because qgetenv gives an empty array both for an unset and for
    // an empty variable.
    bool m_had;
    QByteArray m_old;
};

// A Unix socket file bound at `path`; listening or left stale (bound, then closed).
void bindSocketFile(const QString& path, bool listen, int* keep = nullptr)
{
    // ASSERT macros need a function that returns void, so the descriptor leaves through `keep`. A
    // failed assertion ends this helper only, not the calling test.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, because the copy below brings no terminator: the zeros after the path end it.
    // The path must be shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listen) {
        ASSERT_EQ(::listen(fd, 4), 0);
        // A listening caller has to pass `keep`; it then owns the descriptor and closes it when
        // done.
        ASSERT_NE(keep, nullptr);
        *keep = fd;
        // Leaves the descriptor open. In the other case the close that follows removes the
        // listener but not the file, since nothing unlinks it, and that is the stale state.
        return;
    }
    ::close(fd);
}

// Catches the socket's own failure type only; another exception passes through and fails the test
// in GoogleTest. A body that returns normally is reported as well, so a missing failure can't go
// unnoticed.
template <typename Body>
void expectFailure(Body&& body, const Failure& expected)
{
    try {
        body();
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure, expected) << failure.rendering().toStdString();
    }
}

// Everything the stream gives until it ends; the failure it ended with, if any.
template <typename T>
struct Drained {
    // What arrived before the end, kept even when the stream then failed.
    QList<T> values;
    // Null after a clean end, and also when draining stopped early at its count.
    std::exception_ptr failure;
};

// The stream is held by reference and must outlive the task. A negative `stopAfter` reads to the
// end; a positive one leaves the stream usable, so a second drain can go on where the first
// stopped. Zero would still take one value, as the count is looked at after appending.
template <typename T>
QCoro::Task<Drained<T>> drain(async::Stream<T>& stream, qsizetype stopAfter = -1)
{
    Drained<T> out;
    try {
        // An empty optional is the stream's normal end; a failure comes as an exception out of the
        // await instead.
        while (std::optional<T> value = co_await stream.next()) {
            out.values.append(std::move(*value));
            // Checked before the next await: with the wanted values in hand, another await could
            // hang on a server that has nothing more to send.
            if (stopAfter >= 0 && out.values.size() >= stopAfter)
                break;
        }
    } catch (...) {
        // Stored rather than passed on, so that the values collected so far still reach the test.
        out.failure = std::current_exception();
    }
    co_return out;
}

// Gives nothing both for a clean end and for a foreign exception, but the latter also marks the
// test as failed, so the two can't be mixed up.
std::optional<Failure> failureOf(const std::exception_ptr& failure)
{
    if (!failure)
        return std::nullopt;
    try {
        // An exception_ptr can't be looked into directly; throwing it again is the way to get at
        // its type.
        std::rethrow_exception(failure);
    } catch (const Failure& socketFailure) {
        return socketFailure;
    } catch (...) {
        ADD_FAILURE() << "another failure";
    }
    return std::nullopt;
}

// Polls every 5 ms and blocks the thread without running Qt events, so it suits conditions that
// come true outside this thread's event loop. The condition is tried before the clock, hence at
// least once even with a limit of zero.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(CorrandelSocket, SessionSocketPaths)
{
    const QString home = QDir::homePath();
    struct Case {
        const char* name;
        // No value unsets the variable for the case; an empty array leaves it set but empty.
        std::optional<QByteArray> xdg;
        QString expected;
    };
    const Case cases[] = {
        {"set", QByteArray("/x"), QStringLiteral("/x/corrandel/sessions/s/corrandel.sock")},
        {"unset", std::nullopt, home + QStringLiteral("/.config/corrandel/sessions/s/corrandel.sock")},
        // Empty or relative counts as unset: never "/corrandel/…" or the working folder.
        {"empty", QByteArray(), home + QStringLiteral("/.config/corrandel/sessions/s/corrandel.sock")},
        {"relative", QByteArray("cfg"), home + QStringLiteral("/.config/corrandel/sessions/s/corrandel.sock")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Lives for one pass of the loop, so each case starts from the environment the test found.
        const ScopedVariable xdg("XDG_CONFIG_HOME", item.xdg);
        EXPECT_EQ(CorrandelSocket::socketPath(QStringLiteral("s")), item.expected);
    }
    // A leading tilde is expanded once, at construction.
    EXPECT_EQ(CorrandelSocket(QStringLiteral("~/a.sock")).path(), home + QStringLiteral("/a.sock"));
}

// The check goes by the kind of file alone and doesn't try to connect: a regular file is not a
// server, while a stale socket file still counts as one.
TEST(CorrandelSocket, ServerRunningTestLooksOnlyForASocketFile)
{
    const QTemporaryDir folder = socketFolder();
    // Has to come before the first call of `at`, because the session path is worked out from the
    // variable.
    const ScopedVariable xdg("XDG_CONFIG_HOME", folder.path().toUtf8());
    const auto at = [](const char* session) { return CorrandelSocket::socketPath(QString::fromLatin1(session)); };
    // Binding a socket doesn't create folders, so the parents are made first. "missing" is left
    // out on purpose and has not even a folder.
    for (const char* session : {"file", "live", "stale"})
        QDir().mkpath(QFileInfo(at(session)).path());
    QFile regular(at("file"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    int listening = -1;
    bindSocketFile(at("live"), true, &listening);
    bindSocketFile(at("stale"), false);

    EXPECT_FALSE(CorrandelSocket::isServerRunning(QStringLiteral("missing")));
    EXPECT_FALSE(CorrandelSocket::isServerRunning(QStringLiteral("file")));
    EXPECT_TRUE(CorrandelSocket::isServerRunning(QStringLiteral("live")));
    // Nobody listens here, yet the answer is true. Only a connect tells the difference: the next
    // test gets notRunning for such a file.
    EXPECT_TRUE(CorrandelSocket::isServerRunning(QStringLiteral("stale")));
    ::close(listening);
}

TEST(CorrandelSocket, ConnectFailures)
{
    const QTemporaryDir folder = socketFolder();
    const QString stale = folder.filePath(QStringLiteral("stale.sock"));
    bindSocketFile(stale, false);
    const QString missing = folder.filePath(QStringLiteral("missing.sock"));

    // 103 bytes still go to the system (nothing there); 104 never do.
    const QString base = folder.path() + u'/';
    // The length is counted in UTF-8 bytes, and each added letter is one byte. With a base of
    // "/tmp/qcs-abcdef/", which has 16 bytes, 87 letters make 103 and 88 make 104.
    const QString at103 = base + QString(103 - base.toUtf8().size(), u'a');
    const QString at104 = base + QString(104 - base.toUtf8().size(), u'a');
    ASSERT_EQ(at103.toUtf8().size(), 103);

    struct Case {
        const char* name;
        QString path;
        Failure expected;
    };
    // An absent file and a file without a listener both mean that no server runs. The path that is
    // too long keeps its error number, so a caller can tell it from a server that is merely down.
    const Case cases[] = {
        {"missing file", missing, Failure::notRunning(missing)},
        {"socket file without a listener", stale, Failure::notRunning(stale)},
        {"103 bytes", at103, Failure::notRunning(at103)},
        {"104 bytes", at104, Failure::cannotConnect(at104, ENAMETOOLONG)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        CorrandelSocket socket(item.path);
        expectFailure([&] { socket.connect(); }, item.expected);
        // A failed connect must leave no descriptor behind, or the calls below would work on a
        // half-made connection.
        EXPECT_EQ(socket.descriptor(), -1);
        // Not connected: a send fails as not running, a read gives nothing.
        expectFailure([&] { socket.send("{}\n"); }, Failure::notRunning(socket.path()));
        NDJSONLineBuffer buffer;
        EXPECT_EQ(socket.readLine(buffer), std::nullopt);
    }

    // Root passes folder permissions, so the refusal below can't be provoked as root.
    if (::geteuid() != 0) {
        // A folder without search rights on the way.
        QDir().mkpath(folder.filePath(QStringLiteral("closed")));
        // This file is never created: the folder without rights must stop the lookup before its
        // absence can show, giving EACCES and not notRunning. The rights are given back afterwards
        // so that the temporary folder can be removed.
        const QString inside = folder.filePath(QStringLiteral("closed/s.sock"));
        ::chmod(folder.filePath(QStringLiteral("closed")).toUtf8().constData(), 0);
        CorrandelSocket socket(inside);
        expectFailure([&] { socket.connect(); }, Failure::cannotConnect(inside, EACCES));
        ::chmod(folder.filePath(QStringLiteral("closed")).toUtf8().constData(), 0700);
    }
}

TEST(CorrandelSocket, ASecondConnectKeepsTheFirstConnection)
{
    const QTemporaryDir folder = socketFolder();
    FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
    ASSERT_TRUE(server.isListening());
    CorrandelSocket socket(server.path());
    socket.connect();
    const int first = socket.descriptor();
    EXPECT_GE(first, 0);
    socket.connect();
    EXPECT_EQ(socket.descriptor(), first);
    // An equal descriptor is not proof enough, as the system hands out freed numbers again. The
    // server's count of accepted connections shows that no second one was made.
    EXPECT_TRUE(server.waitForOpenConnections(1, kLimit));
    EXPECT_EQ(server.acceptedConnections(), 1);
    socket.close();
    // Closing twice is allowed and changes nothing.
    socket.close();
    EXPECT_EQ(socket.descriptor(), -1);
    EXPECT_TRUE(server.waitForOpenConnections(0, kLimit));
}

TEST(CorrandelSocket, ReadOneLineTakesTheFirstOrTheUnterminatedRest)
{
    const QTemporaryDir folder = socketFolder();
    FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
    ASSERT_TRUE(server.isListening());
    // The line feed stands outside the raw string, where a backslash and an n would stay two plain
    // characters.
    const QByteArray ping = R"({"id":"quillmar:t","method":"ping","params":{}})" "\n";
    struct Case {
        const char* name;
        FakeCorrandelServer::Fault fault;
        bool answered;
    };
    const Case cases[] = {
        {"two lines in one read: the first", FakeCorrandelServer::Fault::twoReplies, true},
        {"a reply without a line feed, then the end", FakeCorrandelServer::Fault::unterminatedReply, true},
        {"closed with nothing sent", FakeCorrandelServer::Fault::closeUnanswered, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Chosen before the client connects, so that the server already behaves this way when the
        // request comes in.
        server.setFault(item.fault);
        CorrandelSocket socket(server.path());
        // Without a deadline, a reply that never came would hang the test here instead of failing
        // it.
        socket.setDeadline(std::chrono::steady_clock::now() + kLimit);
        socket.connect();
        socket.send(ping);
        // A new buffer for each case, so bytes left from one connection can't pass as the reply of
        // the next.
        NDJSONLineBuffer buffer;
        const std::optional<QString> line = socket.readLine(buffer);
        if (!item.answered) {
            EXPECT_EQ(line, std::nullopt);
            continue;
        }
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->startsWith(QStringLiteral(R"({"id":"quillmar:t","result":{)"))) << line->toStdString();
        EXPECT_FALSE(line->contains(u'\n'));
        // No unfinished bytes may stay behind, not even for the reply without a line feed: the end
        // of the connection turns that rest into a line.
        EXPECT_TRUE(buffer.pending().isEmpty());
    }
}

TEST(CorrandelSocket, ReadsAreBoundedByTheDeadline)
{
    const QTemporaryDir folder = socketFolder();
    FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
    server.setFault(FakeCorrandelServer::Fault::silence);
    CorrandelSocket socket(server.path());
    // A point in time, not a span for each call: the connect and the send already use up part of
    // the 200 ms.
    socket.setDeadline(std::chrono::steady_clock::now() + 200ms);
    socket.connect();
    socket.send("{}\n");
    NDJSONLineBuffer buffer;
    const auto start = std::chrono::steady_clock::now();
    expectFailure([&] { (void)socket.readLine(buffer); }, Failure::readFailed(ETIMEDOUT));
    // The bound is loose on purpose. It shows that the read gave up by itself without failing on a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
}

TEST(CorrandelSocket, LineStreamYieldsEveryLineAndEndsWhenClosedFromAnotherThread)
{
    const QTemporaryDir folder = socketFolder();
    FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
    // Both events sit in one string with a line feed between them, so the server gets them as a
    // single entry.
    server.setSubscriptionEvents({R"({"event":"a"})" "\n" R"({"event":"b"})"});
    // Shared because the closing thread below holds on to the socket too.
    auto socket = std::make_shared<CorrandelSocket>(server.path());
    socket->connect();
    socket->send(CorrandelEventStream::subscriptionLine({}));
    async::Stream<QString> lines = socket->lines();
    ASSERT_TRUE(server.waitForSubscriptions(1, kLimit));
    // Two lines arriving in one read both come, in order, after the reply.
    const Drained<QString> first = quillmar::tests::runWithin(drain(lines, 3), kLimit);
    // The reply to the subscription comes through as a line like the others; this level doesn't
    // interpret what it reads. Three values are asked for, since a fourth would wait for the
    // close.
    EXPECT_EQ(first.values, (QList<QString>{QStringLiteral(R"({"id":"quillmar:events","result":{"type":"ok"}})"),
                                            QStringLiteral(R"({"event":"a"})"), QStringLiteral(R"({"event":"b"})")}));

    // The reader is blocked now; a close from elsewhere wakes it and the stream ends cleanly.
    std::thread closer([socket] {
        // Gives the drain below time to start waiting, so the close meets a blocked reader.
        std::this_thread::sleep_for(50ms);
        socket->close();
    });
    const Drained<QString> rest = quillmar::tests::runWithin(drain(lines), kLimit);
    // Joined before the thread object goes away, as destroying a joinable std::thread ends the
    // program.
    closer.join();
    EXPECT_TRUE(rest.values.isEmpty());
    // A close on our own side is a normal end, not a read failure.
    EXPECT_FALSE(rest.failure);
    EXPECT_TRUE(server.waitForOpenConnections(0, kLimit));
}

TEST(CorrandelSocket, LineStreamEndsWithTheBuffersFailureOnAnOverlongLine)
{
    const QTemporaryDir folder = socketFolder();
    FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
    server.setFault(FakeCorrandelServer::Fault::oversizedLine);
    auto socket = std::make_shared<CorrandelSocket>(server.path());
    socket->connect();
    socket->send("{}\n");
    async::Stream<QString> lines = socket->lines();
    const Drained<QString> drained = quillmar::tests::runWithin(drain(lines), kLimit);
    // Must be fatal: throwing a null exception_ptr again on the next line would be undefined.
    ASSERT_TRUE(drained.failure);
    // This failure belongs to the line buffer and reaches the consumer unwrapped, so failureOf,
    // which knows the socket's type only, would not accept it.
    EXPECT_THROW(std::rethrow_exception(drained.failure), NDJSONLineBuffer::Failure);
    // The line stream closed the socket as it ended.
    EXPECT_EQ(socket->descriptor(), -1);
}

TEST(CorrandelSocket, AServerRunByAnotherUserGetsNothing)
{
    // Starting a process under another user ID takes root, so the test is skipped for ordinary
    // users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as nobody";
    if (!QFile::exists(QStringLiteral("/usr/bin/setpriv")) || !QFile::exists(QStringLiteral("/bin/nc")))
        GTEST_SKIP() << "needs setpriv (util-linux) and nc (netcat-openbsd)";
    // nobody must be able to make its socket there: outside the test's private home.
    QTemporaryDir folder(qEnvironmentVariable("QUILLMAR_OUTER_TMPDIR", QStringLiteral("/tmp")) + QStringLiteral("/qcs-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ::chmod(folder.path().toUtf8().constData(), 0777);
    const QString path = folder.filePath(QStringLiteral("s.sock"));
    QProcess listener;
    listener.start(QStringLiteral("/usr/bin/setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/bin/nc"), QStringLiteral("-lU"), path});
    ASSERT_TRUE(listener.waitForStarted(60000));
    // A started process has not necessarily bound its socket yet, so the file itself is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).exists(); }))
        << listener.readAllStandardError().toStdString();

    CorrandelSocket socket(path);
    // File permissions don't hold root back, so EACCES here tells of the client turning down the
    // listener's user, not of the system barring the path.
    expectFailure([&] { socket.connect(); }, Failure::cannotConnect(path, EACCES));
    EXPECT_EQ(socket.descriptor(), -1);
    // The refused connection ended nc, which had nothing to print.
    EXPECT_TRUE(listener.waitForFinished(60000));
    // nc prints what it receives, so empty output shows that not a single byte was sent before the
    // refusal.
    EXPECT_EQ(listener.readAllStandardOutput(), QByteArray());
    // Reached with a live process only if the wait above ran out.
    if (listener.state() != QProcess::NotRunning) {
        listener.kill();
        listener.waitForFinished(5000);
    }
}

QString t(const char* text)
{
    return QString::fromUtf8(text);
}

// A null pointer means that the field is absent; an empty literal would give a present but empty
// string.
std::optional<QString> maybe(const char* text)
{
    if (!text)
        return std::nullopt;
    return t(text);
}

using E = CorrandelEvent;
// Short builders for the expected events. A null label or agent stands for a field the line didn't
// carry.
E created(const char* pane, const char* label) { return E{E::PaneCreated{t(pane), maybe(label)}}; }
E closed(const char* pane) { return E{E::PaneClosed{t(pane)}}; }
E exited(const char* pane) { return E{E::PaneExited{t(pane)}}; }
E updated(const char* pane) { return E{E::PaneUpdated{t(pane)}}; }
E status(const char* pane, const char* agent, const char* state) { return E{E::AgentStatusChanged{t(pane), maybe(agent), t(state)}}; }
E other(const char* name) { return E{E::Other{t(name)}}; }

TEST(CorrandelEvent, EventLines)
{
    struct Case {
        const char* line;
        // No value means that the line is not an event. The reply to the subscription falls under
        // this as it has no "event" key.
        std::optional<CorrandelEvent> expected;
    };
    // The rows fix the order of lookup. An object under "data" is the source, else the top level;
    // within the source its own key goes before the nested "pane". So label "top" wins over
    // "inner", and "p4" over the outer "top". A missing pane ID gives an empty string and not a
    // rejection, and event names are matched by exact case.
    const Case cases[] = {
        {R"({"event":"pane_created","data":{"pane":{"pane_id":"p1","label":"x"}}})", created("p1", "x")},
        {R"({"event":"pane_created","data":{"pane_id":"p1","label":"top","pane":{"label":"inner"}}})",
         created("p1", "top")},
        {R"({"event":"pane_created","data":{"pane_id":"p1"}})", created("p1", nullptr)},
        {R"({"event":"pane_closed","pane_id":"p2"})", closed("p2")},
        {R"({"event":"pane_exited"})", exited("")},
        {R"({"event":"pane_updated","data":{"pane_id":"p4"},"pane_id":"top"})", updated("p4")},
        {R"({"event":"pane_agent_status_changed","data":{"pane_id":"p3"}})",
         status("p3", nullptr, "unknown")},
        {R"({"event":"pane_agent_status_changed","data":{"pane_id":"p3","agent":"codex","agent_status":"busy","pane":{"agent":"no"}}})",
         status("p3", "codex", "busy")},
        {R"({"event":"tab_focused","pane_id":"p5"})", other("tab_focused")},
        {R"({"event":"Pane_Closed"})", other("Pane_Closed")},
        // A number is not a pane id: the nested pane is tried next, then the empty string.
        {R"({"event":"pane_closed","pane_id":7,"pane":{"pane_id":"p6"}})", closed("p6")},
        {R"({"event":"pane_closed","pane_id":7})", closed("")},
        // "data" that is not an object: the top level is the source.
        {R"({"event":"pane_closed","data":"x","pane_id":"p7"})", closed("p7")},
        {"not json", std::nullopt},
        {R"(["event","pane_closed"])", std::nullopt},
        {"{}", std::nullopt},
        {R"({"event":3})", std::nullopt},
        {R"({"id":"quillmar:events","result":{"type":"ok"}})", std::nullopt},
        {R"({"event":"pane_closed","pane_id":"p1"} trailing)", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.line);
        EXPECT_EQ(CorrandelEvent::parse(QString::fromUtf8(item.line)), item.expected);
    }
    EXPECT_EQ((created("p1", nullptr)).paneID(), QStringLiteral("p1"));
    // Events of other kinds give no pane ID at all, which differs from the empty string of a pane
    // event without one.
    EXPECT_EQ(other("x").paneID(), std::nullopt);
}

// Gives each test its own configuration folder, so that session names lead to sockets inside it.
class CorrandelEventStreamTest : public ::testing::Test {
protected:
    // Checked here because fatal assertions can't be used in a constructor, where the folder is
    // made.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    // Spells the path out instead of asking socketPath, so a change in the layout shows up as a
    // failed connection.
    QString sessionSocket(const QString& session) const
    {
        return m_folder.path() + QStringLiteral("/corrandel/sessions/") + session + QStringLiteral("/corrandel.sock");
    }

    // Must be declared before the variable, whose initialiser reads the folder's path. Destruction
    // runs the other way: the environment is restored first, then the folder goes.
    QTemporaryDir m_folder = socketFolder();
    ScopedVariable m_xdg{"XDG_CONFIG_HOME", m_folder.path().toUtf8()};
};

TEST_F(CorrandelEventStreamTest, SubscribesAndDeliversEveryEventLine)
{
    FakeCorrandelServer server(sessionSocket(QStringLiteral("quillmar")));
    server.setSubscriptionEvents({R"({"event":"pane_created","data":{"pane_id":"p1","label":"quillmar:w"}})",
                                  "garbage", R"({"event":"pane_exited","data":{"pane_id":"p1"}})"},
                                 true);
    CorrandelEventStream stream(QStringLiteral("quillmar"));
    async::Stream<CorrandelEvent> events = stream.events();
    const Drained<CorrandelEvent> drained = quillmar::tests::runWithin(drain(events), kLimit);
    // The "garbage" line is skipped: it neither ends the stream nor reaches the consumer.
    EXPECT_FALSE(drained.failure);
    EXPECT_EQ(drained.values, (QList<E>{created("p1", "quillmar:w"), exited("p1")}));
    ASSERT_EQ(server.requests().size(), 1);
    // Compared byte for byte, so key order counts. Subscriptions name their types with a dot,
    // "pane.created", whereas the events come back with an underscore, "pane_created".
    EXPECT_EQ(server.requests().first(),
              QByteArray(R"({"id":"quillmar:events","method":"events.subscribe","params":{"subscriptions":[)"
                         R"({"type":"pane.created"},{"type":"pane.closed"},{"type":"pane.exited"},{"type":"pane.updated"}]}})"));
    // An empty list of types is sent as it is, not replaced by the four defaults above.
    EXPECT_EQ(CorrandelEventStream::subscriptionLine({}),
              QByteArray(R"({"id":"quillmar:events","method":"events.subscribe","params":{"subscriptions":[]}})" "\n"));
}

TEST_F(CorrandelEventStreamTest, DroppingTheStreamClosesTheSocket)
{
    FakeCorrandelServer server(sessionSocket(QStringLiteral("s")));
    CorrandelEventStream stream(QStringLiteral("s"));
    {
        // The inner scope ends this stream while the object that made it lives on, so its socket
        // can still be examined.
        async::Stream<CorrandelEvent> events = stream.events();
        // Nothing has been read from the stream yet: asking for the events is enough to connect
        // and subscribe.
        ASSERT_TRUE(server.waitForSubscriptions(1, kLimit));
        EXPECT_GE(stream.socket()->descriptor(), 0);
    }
    // Checked without a wait, so the close has to be finished when the stream's destructor
    // returns.
    EXPECT_EQ(stream.socket()->descriptor(), -1);
    EXPECT_TRUE(server.waitForOpenConnections(0, kLimit));
}

// A failed connect isn't thrown by events(); it waits in the stream and comes out on the first
// read.
TEST_F(CorrandelEventStreamTest, AConnectFailureEndsTheStreamBeforeAnythingIsSent)
{
    CorrandelEventStream stream(QStringLiteral("absent"));
    async::Stream<CorrandelEvent> events = stream.events();
    const Drained<CorrandelEvent> drained = quillmar::tests::runWithin(drain(events), kLimit);
    EXPECT_TRUE(drained.values.isEmpty());
    EXPECT_EQ(failureOf(drained.failure), Failure::notRunning(sessionSocket(QStringLiteral("absent"))));
}

TEST_F(CorrandelEventStreamTest, AConsumerThatFallsBehindEndsTheStreamInsteadOfGrowingIt)
{
    FakeCorrandelServer server(sessionSocket(QStringLiteral("s")));
    CorrandelEventStream stream(QStringLiteral("s"));
    async::Stream<CorrandelEvent> events = stream.events();
    ASSERT_TRUE(server.waitForSubscriptions(1, kLimit));
    QByteArray burst;
    // Has to exceed maxUndeliveredEvents, or there is no backlog to overflow. The running number
    // in the pane ID makes gaps and swaps visible later.
    for (int i = 0; i < 6000; ++i)
        burst += R"({"event":"pane_updated","data":{"pane_id":"p)" + QByteArray::number(i) + "\"}}\n";
    server.pushEvents(burst);
    // This thread runs its events but takes none: the stream closes the socket for the backlog.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // Events are processed here instead of sleeping, so the stream's work on this thread goes on
    // while its values stay untaken.
    while (server.openConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(server.openConnections(), 0);
    const Drained<CorrandelEvent> drained = quillmar::tests::runWithin(drain(events), kLimit);
    // The events already queued come out first and the failure after them, so a late consumer
    // still gets what was accepted.
    EXPECT_EQ(failureOf(drained.failure), Failure::readFailed(ENOBUFS));
    // What came before the end is the start of the burst, whole and in order.
    ASSERT_FALSE(drained.values.isEmpty());
    EXPECT_LE(drained.values.size(), CorrandelEventStream::maxUndeliveredEvents);
    // The value at index i must be pane "p" followed by i: a lost first event would already show
    // at index 0 as "p1".
    for (qsizetype i = 0; i < drained.values.size(); ++i)
        ASSERT_EQ(drained.values[i], (E{E::PaneUpdated{QStringLiteral("p") + QString::number(i)}}));
}

} // namespace
