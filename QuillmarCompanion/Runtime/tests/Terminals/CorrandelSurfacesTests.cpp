// The pane surfaces of the terminal-session server from the runtime's side, over the fake
// server of this computer and, reached by ssh with nc, one under a loopback host account:
// when the server is usable, the surface reports, closing, reading and typing a line.

#include "CorrandelPanesFixture.h"
#include "LoopbackSshd.h"

#include "models/Sessions/WorkspaceLease.h"

#include <QDir>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// An answer holds either its value or a QString saying what failed. For a value this returns a
// fixed text, so a comparison with an expected message fails readably instead of throwing.
template <typename T>
QString failureOf(const CorrandelAnswer<T>& answer)
{
    const QString* failure = std::get_if<QString>(&answer);
    return failure ? *failure : u"(no failure)"_s;
}

// A host that passes the checks made before ssh runs: it is marked ok and lists both capabilities.
// Tests spoil or replace single fields, such as the user or the capability list.
VerifiedRuntimeHost hostNamed(const QString& name, QList<QString> capabilities = {u"terminal"_s, u"corrandel"_s})
{
    VerifiedRuntimeHost host;
    host.address = u"127.0.0.1"_s;
    host.user = u"quillmar"_s;
    host.identityFile = u"~/.ssh/id"_s;
    host.manifest.host = name;
    host.manifest.capabilities = std::move(capabilities);
    host.ok = true;
    return host;
}

// Starts from a local lease, changes its host and writes it into the session's metadata, which is
// where the lease is looked up again.
WorkSession sessionLeasedOn(const QString& host)
{
    WorkSession session;
    session.id = WorkSessionID::random();
    WorkspaceLease lease = WorkspaceLease::local(session.id);
    lease.host = host;
    session.metadata = lease.metadataEntries();
    return session;
}

class CorrandelSurfacesTest : public CorrandelPanesTest {
protected:
    // A worker whose own terminal is a pane of this computer's server, adopted.
    std::shared_ptr<terminal::CorrandelWorkerHandle> paneWorker(const Worker& worker, const QString& paneID)
    {
        const corrandel::CorrandelClient client(server.path(), 10);
        // The pane ID passed last binds the handle to an existing pane, so nothing is launched
        // here. The pane need not be in the server's list, which lets a test name one that is
        // gone.
        auto handle = std::make_shared<terminal::CorrandelWorkerHandle>(
            SystemClock::shared(), worker.id, u"main"_s, AgentProvider::external, worker.name,
            terminal::CorrandelWorkerHandle::Launch{u"/bin/sh"_s, {}, {}, folder.path(), u"sh"_s},
            terminal::CorrandelWorkerHandle::Link{client, corrandel::CorrandelControl(client, u"main"_s, u"external"_s, u"~"_s),
                                                  {program, u"quillmar"_s}},
            std::nullopt, folder.path(), paneID);
        // The handle is registered as the agent of the worker's adapter. Without this entry the
        // worker would count as having no terminal of its own.
        attached.insert(worker.id, std::make_shared<StubAgent>(u"Attached"_s, handle));
        return handle;
    }
};

TEST_F(CorrandelSurfacesTest, withoutTheSessionSocketEachOperationSaysCorrandelIsNotRunning)
{
    // The program is installed, but the session has no socket.
    ASSERT_TRUE(QFile::remove(server.path()));
    // The report's message adds the hint about installing. Closing a pane and sending a line,
    // below, give the shorter sentence.
    EXPECT_EQ(failureOf(runWithin(service->localCorrandelSurface())),
              u"corrandel isn't running on this computer \u2014 install it as the README says."_s);
    const CorrandelSurfaceTarget here = CorrandelSurfaceTarget::thisComputer();
    EXPECT_EQ(runWithin(service->closeCorrandelPane(here, u"p1"_s, std::nullopt)),
              u"corrandel isn't running on this computer."_s);
    EXPECT_EQ(runWithin(service->sendCorrandelLine(here, u"p1"_s, u"ls"_s)), u"corrandel isn't running on this computer."_s);
}

TEST_F(CorrandelSurfacesTest, theLocalReportAsksForTheWorkersWhosePaneIsTheirOwnTerminal)
{
    // The first pane has a well-formed label for a worker nobody lists, which makes it an orphan.
    // The second has no label and is counted as foreign.
    server.setPanes({paneRecord(u"p1"_s, u"quillmar:"_s + WorkerID::random().description(), u"/srv"_s),
                     paneRecord(u"f1"_s, std::nullopt)});
    const Worker& inPane = addWorker(u"alpha"_s);
    (void)paneWorker(inPane, u"p-gone"_s);
    // Neither of these workers gets a row: bravo is attached, but its terminal is not a Corrandel
    // handle, and charlie has no adapter at all.
    attached.insert(addWorker(u"bravo"_s).id, std::make_shared<StubTerminalAgent>(u"Bare"_s, folder.path(), u"bare"_s));
    addWorker(u"charlie"_s);

    const auto report = runWithin(service->localCorrandelSurface());
    const auto* found = std::get_if<corrandel::HostSurfaceReport>(&report);
    ASSERT_NE(found, nullptr) << failureOf(report).toStdString();
    ASSERT_EQ(found->rows.size(), 1);
    // The folder and "sh" come from the handle's launch, where "sh" is the process marker, and
    // "main" is the terminal's name.
    EXPECT_EQ(found->rows[0].subject, (corrandel::HostWorkerSubject{workers[0].id, u"alpha"_s, u"claude"_s,
                                                                    folder.path(), u"sh"_s, u"main"_s}));
    // The handle names p-gone, which the server does not list. The worker keeps its row, with the
    // state absent, rather than dropping out of the report.
    EXPECT_EQ(found->rows[0].state, corrandel::CorrandelSurfaceState::absent());
    ASSERT_EQ(found->orphans.size(), 1);
    EXPECT_EQ(found->orphans[0].paneID, u"p1"_s);
    EXPECT_EQ(found->foreignPaneCount, 1);

    // A server error is its description.
    server.setError(u"pane.list"_s, u"busy"_s, u"try later"_s);
    // The failure is searched for the server's own message, so wording around it may change
    // without breaking the test.
    EXPECT_TRUE(failureOf(runWithin(service->localCorrandelSurface())).contains(u"try later"_s));
}

TEST_F(CorrandelSurfacesTest, closingAPaneHereTellsOfAWorkerWithoutAdapterOnly)
{
    const WorkerID lone = addWorker(u"alpha"_s).id;
    const WorkerID live = addWorker(u"bravo"_s).id;
    attached.insert(live, std::make_shared<StubTerminalAgent>(u"Bare"_s, folder.path(), u"bare"_s));
    // The worker is the one named in the close request, and events is how many worker events the
    // close must publish.
    struct Row {
        const char* name;
        std::optional<WorkerID> worker;
        int events;
    };
    const CorrandelSurfaceTarget here = CorrandelSurfaceTarget::thisComputer();
    // An event needs a worker that is both listed and without an adapter. In the other three rows
    // the pane is closed just the same, but nothing is published.
    for (const Row& row : {Row{"a listed worker without adapter", lone, 1}, Row{"a live adapter", live, 0},
                           Row{"no worker", std::nullopt, 0}, Row{"an unlisted worker", WorkerID::random(), 0}}) {
        SCOPED_TRACE(row.name);
        published.clear();
        // Each row closes p1, so the pane has to be put back before the next one.
        server.setPanes({paneRecord(u"p1"_s, std::nullopt)});
        // The server keeps its requests across rows, so the difference is checked and not the
        // total.
        const int before = requestsOf("pane.close");
        // For closing a pane or sending a line, an empty optional means success and a string says
        // why it failed.
        EXPECT_EQ(runWithin(service->closeCorrandelPane(here, u"p1"_s, row.worker)), std::nullopt);
        EXPECT_EQ(requestsOf("pane.close") - before, 1);
        ASSERT_EQ(published.size(), row.events);
        if (row.events == 1) {
            EXPECT_EQ(published[0].workerID, lone);
            EXPECT_EQ(published[0].taskID, std::nullopt);
            EXPECT_EQ(published[0].kind, WorkerEventKind::finishedTask(true, u"Terminal closed"_s));
        }
    }
    // A refused close publishes nothing and says why.
    published.clear();
    server.setError(u"pane.close"_s, u"not_found"_s, u"no such pane"_s);
    // The worker passed is the one whose successful close published an event above, so an empty
    // list afterwards shows that the refusal held the event back.
    const std::optional<QString> refused = runWithin(service->closeCorrandelPane(here, u"p9"_s, lone));
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->isEmpty());
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(CorrandelSurfacesTest, aLineIsTypedThenOneEnterAndALineWithABreakOrControlIsNotSentAtAll)
{
    server.setPanes({paneRecord(u"p1"_s, std::nullopt)});
    const CorrandelSurfaceTarget here = CorrandelSurfaceTarget::thisComputer();
    EXPECT_EQ(runWithin(service->sendCorrandelLine(here, u"p1"_s, u"touch typed-here"_s)), std::nullopt);
    // The prefix matches both pane.send_text and pane.send_keys, so the list shows their order and
    // would also reveal a third send.
    QList<QByteArray> sends;
    for (const QByteArray& line : server.requests())
        if (line.contains(R"("method":"pane.send_)"))
            sends.append(line);
    ASSERT_EQ(sends.size(), 2);
    EXPECT_TRUE(sends[0].contains("pane.send_text") && sends[0].contains("touch typed-here")) << sends[0].toStdString();
    // Enter goes as a key press in a request of its own, after the text; the text request does not
    // carry the line end.
    EXPECT_TRUE(sends[1].contains("pane.send_keys") && sends[1].contains(R"(["Enter"])")) << sends[1].toStdString();

    const qsizetype before = server.requests().size();
    // A line feed, a carriage return, an escape sequence and U+2028. The last is a Unicode line
    // separator and not a control character, so a test for control characters alone would let it
    // through.
    for (const QString& text : {u"ls\nrm x"_s, u"ls\rrm x"_s, u"ls\x1b[A"_s, u"ls\u2028rm x"_s}) {
        EXPECT_EQ(runWithin(service->sendCorrandelLine(here, u"p1"_s, text)),
                  u"The line holds a line break or control character \u2014 nothing was sent."_s);
    }
    // Requests of every method are counted, so the text is refused before the server is asked
    // anything.
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(CorrandelSurfacesTest, aHostIsCheckedBeforeSshRuns)
{
    // Shared, because the runner's lambda keeps its own reference and lives as long as the
    // service, which is a fixture member and outlasts this test body.
    auto recording = std::make_shared<QStringList>();
    // Replaces the fixture's service with one whose command runner notes the program's name and
    // returns an empty result, so a call to ssh would show up in the list without a process being
    // started.
    service = std::make_shared<TerminalService>(TerminalService::Deps{
        .clock = SystemClock::shared(),
        .attached = {},
        .workers = {},
        .broadcaster = nullptr,
        .preview = nullptr,
        .renewWorkspaceLease = {},
        .host = nullptr,
        .shell = {},
        .places = {},
        .corrandel = {.sessions = [this] { return sessions; },
                      .registryWorkers = [this] { return registry; },
                      .runner = process::CommandRunner(
                          [recording](QString executable, QStringList, double,
                                      async::CancellationToken) -> QCoro::Task<process::CommandResult> {
                              recording->append(executable);
                              co_return process::CommandResult{};
                          })},
    });
    struct Row {
        const char* name;
        VerifiedRuntimeHost host;
        bool started;
        QString failure;
    };
    VerifiedRuntimeHost badUser = hostNamed(u"h1"_s);
    badUser.user = u"a b"_s;
    // The rows fail for different reasons: a missing capability, a registry that is not there yet,
    // and a user name with a space in it. The last expects just a part of the message.
    for (const Row& row :
         {Row{"no corrandel", hostNamed(u"h1"_s, {u"terminal"_s}), true,
              u"h1 doesn't have corrandel installed. Re-run provision-runtime-host.sh with --with-corrandel."_s},
          Row{"not started", hostNamed(u"h1"_s), false, u"Quillmar isn't running yet."_s},
          Row{"a user ssh would misread", badUser, true, u"ssh user"_s}}) {
        SCOPED_TRACE(row.name);
        // No list at all means the runtime has not started. An empty list means it has started and
        // has no workers, which is no failure.
        registry = row.started ? std::optional<QList<Worker>>(QList<Worker>{}) : std::nullopt;
        EXPECT_TRUE(failureOf(runWithin(service->hostCorrandelSurface(row.host))).contains(row.failure))
            << failureOf(runWithin(service->hostCorrandelSurface(row.host))).toStdString();
    }
    // Reading a pane takes a host directly as well and must make the same check of the user.
    EXPECT_TRUE(failureOf(runWithin(service->readCorrandelPane(badUser, u"p1"_s))).contains(u"ssh user"_s));
    // Checked after all the calls above, so it covers each refused report as well as the refused
    // read.
    EXPECT_TRUE(recording->isEmpty()) << recording->join(u' ').toStdString();
}

TEST(CorrandelSurfaceRules, aHostReportLooksForWorkersOfSessionsLeasedOnThatHost)
{
    const VerifiedRuntimeHost host = hostNamed(u"h1"_s);
    const WorkSession here = sessionLeasedOn(u"h1"_s);
    const WorkSession there = sessionLeasedOn(u"h2"_s);
    EXPECT_TRUE(corrandelsurfaces::isSessionLeased(here, host));
    EXPECT_FALSE(corrandelsurfaces::isSessionLeased(there, host));
    // A session without lease metadata belongs to no remote host.
    WorkSession plain;
    plain.id = WorkSessionID::random();
    EXPECT_FALSE(corrandelsurfaces::isSessionLeased(plain, host));

    const QSet<WorkSessionID> leased{here.id};
    // The ID is fresh on each call, so in the cases below it is the metadata that decides whether
    // a worker is looked for.
    const auto workerWith = [](std::optional<StringMap> metadata) {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = u"w"_s;
        worker.runtime = u"claude"_s;
        worker.metadata = std::move(metadata);
        return worker;
    };
    // The session ID is written in lower case on purpose: it has to be parsed and compared as an
    // ID, since comparing the strings could miss the session.
    const Worker listed = workerWith(StringMap{{u"sessionID"_s, here.id.description().toLower()},
                                               {u"workspacePath"_s, u"/srv/w"_s}});
    // On a host the folder is taken from workspacePath, and the process to look for is shim.js,
    // unlike the local report, which uses the handle's own marker.
    EXPECT_EQ(corrandelsurfaces::hostCorrandelSubject(listed, leased),
              (corrandel::HostWorkerSubject{listed.id, u"w"_s, u"claude"_s, u"/srv/w"_s, u"shim.js"_s, u"main"_s}));
    // No metadata, a session leased on another host, and an ID that cannot be parsed each yield no
    // subject rather than an error.
    for (const std::optional<StringMap>& metadata :
         {std::optional<StringMap>{}, std::optional<StringMap>{StringMap{{u"sessionID"_s, there.id.description()}}},
          std::optional<StringMap>{StringMap{{u"sessionID"_s, u"not-a-uuid"_s}}}})
        EXPECT_EQ(corrandelsurfaces::hostCorrandelSubject(workerWith(metadata), leased), std::nullopt);

    // The leading ~ is replaced with the home directory passed in: ~/.ssh/id with /home/me becomes
    // /home/me/.ssh/id.
    EXPECT_EQ(corrandelsurfaces::remoteHostOf(host, u"/home/me"_s).identityFile, u"/home/me/.ssh/id"_s);
}

// The host side for real: sshd under this user, nc on the host, and a fake server in the
// account's home at the session's socket.
TEST_F(CorrandelSurfacesTest, aHostIsReachedBySshAndNcForItsReportItsPanesTextAndClosing)
{
    if (!QFile::exists(u"/usr/bin/nc"_s))
        GTEST_SKIP() << "nc is missing (Debian package netcat-openbsd)";
    // A Unix socket's path must fit in about a hundred bytes. This base takes 14 and the part
    // below it 51, so 65 in all; a long temporary directory could push it over the limit.
    QTemporaryDir remoteHome(u"/tmp/qr-XXXXXX"_s);
    quillmar::tests::LoopbackSshd sshd(remoteHome.path());
    if (!sshd.started())
        GTEST_SKIP() << "no loopback sshd: " << sshd.problem().toStdString();
    // The path below the home directory has to be the one the service works out for the quillmar
    // session, or nc would find no socket there.
    corrandel::tests::FakeCorrandelServer hostServer(remoteHome.path()
                                                     + u"/.config/corrandel/sessions/quillmar/corrandel.sock"_s);
    ASSERT_TRUE(hostServer.isListening());

    const WorkSession leasedHere = sessionLeasedOn(u"h1"_s);
    const WorkSession leasedThere = sessionLeasedOn(u"h2"_s);
    // Both sessions are known to the service, so it is the host named in the lease that keeps the
    // second one's worker out of the report.
    sessions = QList<WorkSession>{leasedHere, leasedThere};
    Worker onHost;
    onHost.id = WorkerID::random();
    onHost.name = u"on-host"_s;
    onHost.metadata = StringMap{{u"sessionID"_s, leasedHere.id.description()}, {u"workspacePath"_s, u"/srv/w"_s}};
    Worker elsewhere = onHost;
    elsewhere.id = WorkerID::random();
    elsewhere.metadata = StringMap{{u"sessionID"_s, leasedThere.id.description()}};
    Worker sessionless = onHost;
    sessionless.id = WorkerID::random();
    sessionless.metadata = std::nullopt;
    // One worker belongs on this host, one is leased to h2 and one has no session. The report has
    // to pick out the first.
    registry = QList<Worker>{onHost, elsewhere, sessionless};
    hostServer.setPanes({paneRecord(u"hp1"_s, u"quillmar:"_s + onHost.id.description())});
    hostServer.setPaneText(u"hp1"_s, QJsonObject{{u"pane_id"_s, u"hp1"_s}, {u"text"_s, u"remote screen\n"_s},
                                                 {u"revision"_s, 7}, {u"truncated"_s, false}});

    // The worker list holds onHost and no adapters are attached. On this computer a close for such
    // a worker would publish an event, which gives the check after the close its meaning.
    service = std::make_shared<TerminalService>(TerminalService::Deps{
        .clock = SystemClock::shared(),
        .attached = {},
        .workers = [&] { return QList<Worker>{onHost}; },
        .broadcaster = nullptr,
        .preview = nullptr,
        .renewWorkspaceLease = {},
        .host = nullptr,
        .shell = {},
        .places = {},
        .corrandel = {.sessions = [this] { return sessions; },
                      .registryWorkers = [this] { return registry; },
                      .publish = [this](WorkerEvent event) { published.append(std::move(event)); },
                      .sshPath = sshd.ssh()},
    });
    // The name must stay h1 to match the lease. Port, user and key file come from the running
    // sshd, while the address remains the loopback one.
    VerifiedRuntimeHost host = hostNamed(u"h1"_s);
    host.port = sshd.port();
    host.user = sshd.user();
    host.identityFile = sshd.identityFile();

    const auto report = runWithin(service->hostCorrandelSurface(host), std::chrono::seconds(60));
    const auto* found = std::get_if<corrandel::HostSurfaceReport>(&report);
    ASSERT_NE(found, nullptr) << failureOf(report).toStdString();
    // A single row means that the workers leased elsewhere and without a session were left out.
    ASSERT_EQ(found->rows.size(), 1);
    EXPECT_EQ(found->rows[0].subject.worker, onHost.id);
    // The pane is matched to the worker through its label, which holds the worker's ID after the
    // quillmar prefix.
    EXPECT_EQ(found->rows[0].state.paneID(), u"hp1"_s);

    const auto text = runWithin(service->readCorrandelPane(host, u"hp1"_s), std::chrono::seconds(60));
    const auto* read = std::get_if<corrandel::CorrandelPaneText>(&text);
    ASSERT_NE(read, nullptr) << failureOf(text).toStdString();
    EXPECT_EQ(read->text, u"remote screen\n"_s);
    // The revision given to the fake server comes back unchanged along with the text.
    EXPECT_EQ(read->revision, 7);

    EXPECT_EQ(runWithin(service->closeCorrandelPane(CorrandelSurfaceTarget::onHost(host), u"hp1"_s, onHost.id),
                        std::chrono::seconds(60)),
              std::nullopt);
    EXPECT_TRUE(published.isEmpty()) << "a host's close tells nobody";
    // The pane is gone from the host's own server, so the close really went over ssh and was not
    // just reported as done.
    EXPECT_TRUE(hostServer.panes().isEmpty());
    // What ran on the host: nc on the session's socket, at "/usr/bin/nc" for want of a reported one.
    EXPECT_FALSE(hostServer.requests().isEmpty());
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
