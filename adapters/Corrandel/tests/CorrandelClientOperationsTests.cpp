/*
 * Runs the client's operations against a scripted server on a Unix socket and checks both what
 * they return and which requests reached the server. A test scripts panes, process records or
 * fixed answers first, then runs the client's coroutine to its end through a helper that keeps
 * either the value or the client error. The reports build on the smaller operations: a probe, then
 * a pane listing, then process queries for one pane after another, so the recorded request order
 * shows where a report stopped. The server's record grows over a whole test, so request counts and
 * positions include earlier calls.
 */
#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Corrandel/CorrandelTopology.h"
#include "adapters/Corrandel/tests/CorrandelPrinters.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"

#include "LogCapture.h"
#include "LoopbackSshd.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::corrandel::tests::FakeCorrandelServer;
using quillmar::tests::q;
using namespace std::chrono_literals;

namespace {
// Apart from the namesakes of the other test sources of a unity batch.
namespace QUILLMAR_UNITY_ID {

using State = CorrandelSurfaceState;

// Longer than each time-out given to a client below (10, 20 and 25), so a silent server shows up
// as the client's own error before this wait runs out.
constexpr auto kWait = 30s;

// Dereferenced unchecked, so each text has to parse as a worker ID. The four have to stay
// distinct, because the expected rows and orphans tell panes apart by worker.
const WorkerID kA = *WorkerID::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
const WorkerID kB = *WorkerID::fromString(u"7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const WorkerID kC = *WorkerID::fromString(u"16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const WorkerID kD = *WorkerID::fromString(u"A8098C1A-F86E-11DA-BD1A-00112444BE1E");

// The folder name is short because a Unix socket's path has to fit in roughly a hundred bytes, and
// the ssh test puts several more folders beneath it. The X's are replaced by random characters, so
// tests running side by side get folders of their own.
QTemporaryDir socketFolder()
{
    return QTemporaryDir(QDir::tempPath() + QStringLiteral("/qco-XXXXXX"));
}

// The operation's result, or the client error it failed with.
template <typename T>
struct Outcome {
    // After outcomeOf exactly one of the two is set, so a test can compare both and catch a value
    // where an error was due.
    std::optional<T> value;
    std::optional<CorrandelClientError> error;
};

// Blocks until the task is done. Only a CorrandelClientError becomes part of the outcome; any
// other exception leaves this function and fails the test, so an error of the wrong type can't
// pass for an expected one.
template <typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = quillmar::tests::runWithin(std::move(task), kWait);
    } catch (const CorrandelClientError& error) {
        outcome.error = error;
    }
    return outcome;
}

// A pane as the server lists it. Without a label or a cwd the key is left out altogether, not sent
// as null or as an empty text, which is how the tests get foreign panes and orphans without a
// folder.
QJsonObject paneRecord(const QString& id, const std::optional<QString>& label, const char* workspace = "ws1",
                       const char* cwd = nullptr)
{
    QJsonObject record{{QStringLiteral("pane_id"), id},
                       {QStringLiteral("workspace_id"), QString::fromLatin1(workspace)},
                       {QStringLiteral("tab_id"), QString(QStringLiteral("tab-") + id)},
                       {QStringLiteral("agent_status"), QStringLiteral("idle")}};
    if (label)
        record.insert(QStringLiteral("label"), *label);
    if (cwd)
        record.insert(QStringLiteral("cwd"), QString::fromUtf8(cwd));
    return record;
}

// A shell without argv and a second process with the given one. The names are fixed to zsh and
// node, so a marker such as "claude" can come only from argv: {"node", "claude"} holds it, {"vim"}
// doesn't.
QJsonObject processRecord(const QString& paneID, const QStringList& argv)
{
    QJsonArray processes;
    processes.append(QJsonObject{{QStringLiteral("pid"), 300}, {QStringLiteral("name"), QStringLiteral("zsh")}});
    processes.append(QJsonObject{{QStringLiteral("pid"), 301},
                                 {QStringLiteral("name"), QStringLiteral("node")},
                                 {QStringLiteral("argv"), QJsonArray::fromStringList(argv)}});
    return QJsonObject{{QStringLiteral("pane_id"), paneID},
                       {QStringLiteral("shell_pid"), 300},
                       {QStringLiteral("foreground_processes"), processes}};
}

// Built by the client's own label code, so these tests check how labels are matched but don't pin
// how they are spelled.
QString label(const WorkerID& worker, const char* tab = "main")
{
    return CorrandelPaneLabel::make(CorrandelSurfaceID(worker, q(tab)));
}

// An empty tab stands for the main surface: subject(kA, "claude") is matched with the pane
// labelled for kA and "main". An empty marker leaves nothing to look for in the pane's processes,
// so that subject costs no query.
HostWorkerSubject subject(const WorkerID& worker, const char* marker, const char* tab = "")
{
    return HostWorkerSubject{worker, q("w"), q("claude"), std::nullopt, q(marker), q(tab)};
}

// The request lines' methods and ids, in order.
QStringList methodsAndIDs(const FakeCorrandelServer& server)
{
    QStringList out;
    for (const QByteArray& line : server.requests()) {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        // The pane is the third part and is empty for requests without one, so their entries end
        // in a space, as in "ping quillmar:probe ".
        out.append(request.value(QStringLiteral("method")).toString() + u' ' + request.value(QStringLiteral("id")).toString()
                   + u' ' + request.value(QStringLiteral("params")).toObject().value(QStringLiteral("pane_id")).toString());
    }
    return out;
}

class CorrandelOperationsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a server that couldn't listen
    // is reported here and not as a row of client errors.
    void SetUp() override { ASSERT_TRUE(m_server.isListening()); }

    // The order of these three members matters: the folder has to exist before the server opens
    // its socket in it, and the client takes its path from the server. Destruction runs the other
    // way, so the folder goes last.
    QTemporaryDir m_folder = socketFolder();
    FakeCorrandelServer m_server{m_folder.filePath(QStringLiteral("s.sock"))};
    CorrandelClient m_client{m_server.path(), 10};
};

// Each case states a value or an error and leaves the other empty; both are compared, so a refused
// version must not return an identity as well.
TEST(CorrandelClientProbe, ChecksTheAnswerAndTheVersion)
{
    // A pong without capabilities. The two flags of the identity then stay empty, which is
    // different from a server that says false.
    const QJsonObject bare{{QStringLiteral("type"), QStringLiteral("pong")},
                           {QStringLiteral("version"), QStringLiteral("0.9")},
                           {QStringLiteral("protocol"), 19}};
    // The server's protocol comes first and the client's second: 18 against 19 is behind, 20
    // against 19 is ahead.
    const auto behind = CorrandelCompatibility::Verdict::serverBehind(18, 19);
    const auto ahead = CorrandelCompatibility::Verdict::serverAhead(20, 19);
    struct Case {
        const char* name;
        std::function<void(FakeCorrandelServer&)> script;
        std::optional<CorrandelServerIdentity> identity;
        std::optional<CorrandelClientError> error;
    };
    const Case cases[] = {
        {"19 with capabilities", [](FakeCorrandelServer&) {},
         CorrandelServerIdentity{q("fake-corrandel"), 19, true, true}, std::nullopt},
        {"19 without capabilities", [&](FakeCorrandelServer& s) { s.setResult(q("ping"), bare); },
         CorrandelServerIdentity{q("0.9"), 19, std::nullopt, std::nullopt}, std::nullopt},
        // A local client has no host name for the sentence.
        {"18", [](FakeCorrandelServer& s) { s.setProtocolVersion(18); }, std::nullopt,
         CorrandelClientError::protocolMismatch(behind, *CorrandelCompatibility::explanation(behind, QString()))},
        {"20", [](FakeCorrandelServer& s) { s.setProtocolVersion(20); }, std::nullopt,
         CorrandelClientError::protocolMismatch(ahead, *CorrandelCompatibility::explanation(ahead, QString()))},
        {"an ok", [](FakeCorrandelServer& s) { s.setResult(q("ping"), {{QStringLiteral("type"), QStringLiteral("ok")}}); },
         std::nullopt, CorrandelClientError::unexpectedResult(q("ok"))},
        {"an error reply", [](FakeCorrandelServer& s) { s.setError(q("ping"), q("busy"), q("the server is busy")); },
         std::nullopt, CorrandelClientError::serverError(q("busy"), q("the server is busy"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and server for each case keep one script from leaking into the next and
        // let the request count below start from zero.
        const QTemporaryDir folder = socketFolder();
        FakeCorrandelServer server(folder.filePath(QStringLiteral("s.sock")));
        c.script(server);
        // The temporary client lives until the end of this full expression, and outcomeOf finishes
        // the task within it. A task stored in a variable first would be left with a destroyed
        // client.
        const Outcome<CorrandelServerIdentity> probed = outcomeOf(CorrandelClient(server.path(), 10).probe());
        EXPECT_EQ(probed.value, c.identity);
        EXPECT_EQ(probed.error, c.error);
        // One request even when the probe fails, so there is no second attempt. The assertion also
        // guards the first() that follows.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first(), QByteArray(R"({"id":"quillmar:probe","method":"ping","params":{}})"));
    }
    // The cases above take their expected sentence from explanation() itself and would follow any
    // change of wording, so the text is pinned here once. The empty host name accounts for the two
    // spaces after "on".
    EXPECT_EQ(CorrandelCompatibility::explanation(behind, QString()),
              q("corrandel on  speaks protocol 18; this build of Quillmar speaks 19. Upgrade corrandel on the host and "
                "restart its server."));
}

TEST_F(CorrandelOperationsTest, PanesReadsAndProcessInfo)
{
    // A record with nothing but its id decodes to the defaults.
    m_server.setPanes({paneRecord(q("p1"), label(kA), "ws1", "/home/a"), QJsonObject{{QStringLiteral("pane_id"), q("p2")}},
                       paneRecord(q("p3"), std::nullopt, "ws2")});
    // Revision and truncated differ from zero and false, so a field that was dropped in decoding
    // would show in the comparison below.
    m_server.setPaneText(q("p1"), {{QStringLiteral("pane_id"), q("p1")},
                                   {QStringLiteral("text"), q("$ ls\n")},
                                   {QStringLiteral("revision"), 7},
                                   {QStringLiteral("truncated"), true}});
    m_server.setProcessInfo(q("p1"), processRecord(q("p1"), {q("node"), q("claude")}));

    const Outcome<QList<CorrandelPane>> all = outcomeOf(m_client.panes());
    ASSERT_TRUE(all.value);
    ASSERT_EQ(all.value->size(), 3);
    EXPECT_EQ(all.value->at(0).label, label(kA));
    EXPECT_EQ(all.value->at(0).cwd, q("/home/a"));
    // Only the ID is set, so the comparison covers the default of each compared field. The status
    // is checked by itself because its default is the word "unknown" and not an empty text.
    CorrandelPane bare;
    bare.paneID = q("p2");
    EXPECT_EQ(all.value->at(1), bare);
    EXPECT_EQ(all.value->at(1).agentStatus, q("unknown"));
    EXPECT_EQ(m_server.requests().last(), QByteArray(R"({"id":"quillmar:panes","method":"pane.list","params":{}})"));

    // The workspace travels in the request's params, and of the three panes only p3 is in ws2.
    const Outcome<QList<CorrandelPane>> second = outcomeOf(m_client.paneList(q("ws2")));
    ASSERT_TRUE(second.value);
    ASSERT_EQ(second.value->size(), 1);
    EXPECT_EQ(second.value->first().paneID, q("p3"));
    EXPECT_EQ(m_server.requests().last(),
              QByteArray(R"({"id":"quillmar:panes","method":"pane.list","params":{"workspace_id":"ws2"}})"));

    const Outcome<CorrandelPaneText> text = outcomeOf(m_client.read(q("p1")));
    EXPECT_EQ(text.value, (CorrandelPaneText{q("p1"), q("$ ls\n"), 7, true}));
    // The server records its lines without the line break, while queryLine returns the line as
    // sent, so the break is added before comparing.
    EXPECT_EQ(m_server.requests().last() + '\n',
              CorrandelRequest::queryLine(CorrandelQuery{CorrandelQuery::PaneRead{q("p1"), std::nullopt}}, q("quillmar:read")));
    // Without a line count the key is missing from the request; with 40 it is sent as a number.
    EXPECT_FALSE(m_server.requests().last().contains("lines"));
    EXPECT_TRUE(outcomeOf(m_client.paneRead(q("p1"), 40)).value);
    EXPECT_TRUE(m_server.requests().last().contains(R"("lines":40)"));

    const Outcome<CorrandelPaneProcessInfo> info = outcomeOf(m_client.paneProcessInfo(q("p1")));
    ASSERT_TRUE(info.value);
    EXPECT_EQ(info.value->shellPID, 300);
    EXPECT_TRUE(info.value->carries(q("claude")));
    EXPECT_EQ(m_server.requests().last(),
              QByteArray(R"({"id":"quillmar:process-info","method":"pane.process_info","params":{"pane_id":"p1"}})"));

    // Answers of another kind and error replies.
    EXPECT_EQ(outcomeOf(m_client.processInfo(q("gone"))).error,
              CorrandelClientError::serverError(q("pane_not_found"), q("no pane gone")));
    // A well-formed answer of the wrong kind. The error describes what came instead, here with the
    // number of panes in it.
    QJsonObject list{{QStringLiteral("type"), QStringLiteral("pane_list")},
                     {QStringLiteral("panes"), QJsonArray{paneRecord(q("x"), std::nullopt), paneRecord(q("y"), std::nullopt)}}};
    m_server.setResult(q("pane.read"), list);
    EXPECT_EQ(outcomeOf(m_client.read(q("p1"))).error, CorrandelClientError::unexpectedResult(q("paneList(2 panes)")));
    // A fixed result takes precedence over the panes set at the start, and so does the fixed error
    // below over p1's process record.
    m_server.setResult(q("pane.list"), {{QStringLiteral("type"), QStringLiteral("ok")}});
    EXPECT_EQ(outcomeOf(m_client.panes()).error, CorrandelClientError::unexpectedResult(q("ok")));
    m_server.setError(q("pane.process_info"), q("internal"), q("it broke"));
    EXPECT_EQ(outcomeOf(m_client.processInfo(q("p1"))).error, CorrandelClientError::serverError(q("internal"), q("it broke")));
}

TEST_F(CorrandelOperationsTest, TopologyProbesListsAndSorts)
{
    // Asked for kA and kB, whose main surfaces are meant: p1 matches kA, p2 is kA's "logs" and
    // therefore an orphan, p3 has a label of another form and is foreign, and kB has no pane.
    m_server.setPanes({paneRecord(q("p1"), label(kA)), paneRecord(q("p2"), label(kA, "logs")),
                       paneRecord(q("p3"), q("otherprogram:1"))});
    // Worker IDs stand for their main surfaces.
    const Outcome<CorrandelTopologyReport> report = outcomeOf(m_client.topology(QList<WorkerID>{kA, kB}));
    ASSERT_TRUE(report.value);
    EXPECT_EQ(report.value->summary(), q("1 matched \u00b7 1 orphaned \u00b7 1 absent \u00b7 1 foreign"));
    EXPECT_EQ(report.value->matched.first().surface, CorrandelSurfaceID(kA, q("main")));
    EXPECT_EQ(report.value->absentWorkers(), QList<WorkerID>{kB});
    EXPECT_EQ(methodsAndIDs(m_server), (QStringList{q("ping quillmar:probe "), q("pane.list quillmar:panes ")}));

    // A failed probe ends it before any listing.
    m_server.setProtocolVersion(18);
    const Outcome<CorrandelTopologyReport> refused =
        outcomeOf(m_client.topology(QList<CorrandelSurfaceID>{CorrandelSurfaceID(kA, q("logs"))}));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), CorrandelClientErrorCode::protocolMismatch);
    // Two requests from the first report and one ping from this one; a fourth would mean that the
    // panes were listed despite the refused version.
    EXPECT_EQ(m_server.requests().size(), 3);
}

TEST_F(CorrandelOperationsTest, AHostReportAsksOnePaneAtATimeAndSurvivesFailedQueries)
{
    // One pane for each way a row can turn out: pA runs the marker inside a path argument, pA2
    // runs something else, pB's subject has no marker, and pC's query fails. The pane o1 belongs
    // to kD but to its "old" tab, so kD's main surface is absent while o1 is an orphan. With no
    // label, f1 is foreign.
    m_server.setPanes({paneRecord(q("pA"), label(kA)), paneRecord(q("o1"), label(kD, "old"), "ws1", "/srv/old"),
                       paneRecord(q("pB"), label(kB)), paneRecord(q("f1"), std::nullopt), paneRecord(q("pC"), label(kC, "logs")),
                       paneRecord(q("pA2"), label(kA, "x"))});
    m_server.setProcessInfo(q("pA"), processRecord(q("pA"), {q("/usr/bin/node"), q("/opt/claude/cli.js")}));
    m_server.setProcessInfo(q("pA2"), processRecord(q("pA2"), {q("vim")}));
    // pC has no process record: its query gets an error reply.
    const QList<HostWorkerSubject> subjects{subject(kA, "claude"), subject(kB, ""), subject(kC, "codex", "logs"),
                                            subject(kA, "claude", "x"), subject(kD, "claude")};

    quillmar::tests::LogCapture log("com.quillmar.companion.corrandel");
    const Outcome<HostSurfaceReport> report = outcomeOf(m_client.surfaceReport(subjects));
    ASSERT_TRUE(report.value) << report.error->message().toStdString();
    // Rows follow the order of the subjects. A failed query and a query not made both end as
    // unobserved, whereas stale needs an answer that lacks the marker.
    const HostSurfaceReport expected{{{subjects[0], State::attached(q("pA"))},
                                      {subjects[1], State::unobserved(q("pB"))},
                                      {subjects[2], State::unobserved(q("pC"))},
                                      {subjects[3], State::stale(q("pA2"))},
                                      {subjects[4], State::absent()}},
                                     {{kD, q("old"), q("o1"), q("/srv/old")}},
                                     1};
    EXPECT_EQ(*report.value, expected);
    // B's empty marker: no query.
    EXPECT_EQ(methodsAndIDs(m_server),
              (QStringList{q("ping quillmar:probe "), q("pane.list quillmar:panes "),
                           q("pane.process_info quillmar:process-info pA"), q("pane.process_info quillmar:process-info pC"),
                           q("pane.process_info quillmar:process-info pA2")}));
    // Only pC's failed query is logged; pB, which wasn't asked, leaves no line.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().contains(q("pane pC failed")) && log.lines.first().contains(q("no pane pC")))
        << log.lines.first().toStdString();
}

TEST_F(CorrandelOperationsTest, AHostReportWithoutSubjectsStillProbesAndLists)
{
    m_server.setPanes({paneRecord(q("p1"), label(kA)), paneRecord(q("f1"), std::nullopt)});
    const Outcome<HostSurfaceReport> report = outcomeOf(m_client.hostReport({}));
    ASSERT_TRUE(report.value);
    // With no subjects every labelled pane is an orphan. Its cwd is empty because p1's record has
    // none.
    EXPECT_EQ(*report.value, (HostSurfaceReport{{}, {{kA, q("main"), q("p1"), std::nullopt}}, 1}));
    EXPECT_EQ(methodsAndIDs(m_server), (QStringList{q("ping quillmar:probe "), q("pane.list quillmar:panes ")}));

    // A failed listing ends the report.
    m_server.setError(q("pane.list"), q("busy"), q("later"));
    // Unlike a failed process query, which costs one row its state, a failed listing leaves
    // nothing to report on and becomes the error of the whole call.
    EXPECT_EQ(outcomeOf(m_client.hostReport({subject(kA, "claude")})).error,
              CorrandelClientError::serverError(q("busy"), q("later")));
}

TEST_F(CorrandelOperationsTest, ServerTextInAFailedQueryIsLoggedEscaped)
{
    m_server.setPanes({paneRecord(q("p1"), label(kA))});
    // The decoded message holds a real line break. Written out as it is, it would split the log
    // entry and its second half would look like an entry of its own.
    m_server.setError(q("pane.process_info"), q("x"), q("first\nforged: line"));
    quillmar::tests::LogCapture log("com.quillmar.companion.corrandel");
    const Outcome<HostSurfaceReport> report = outcomeOf(m_client.hostReport({subject(kA, "claude")}));
    ASSERT_TRUE(report.value);
    EXPECT_EQ(report.value->rows.first().state, State::unobserved(q("p1")));
    ASSERT_EQ(log.lines.size(), 1);
    // No raw line break may remain, yet the start of the message has to be there, so dropping the
    // server's text altogether wouldn't pass either.
    EXPECT_FALSE(log.lines.first().contains(u'\n')) << log.lines.first().toStdString();
    EXPECT_TRUE(log.lines.first().contains(q("first"))) << log.lines.first().toStdString();
}

// A server that answers the first process query late and the rest never: the report still
// comes at its deadline, long before the client's own time-out would have let it.
TEST_F(CorrandelOperationsTest, AHostReportEndsAtItsDeadline)
{
    m_server.setPanes({paneRecord(q("p1"), label(kA)), paneRecord(q("p2"), label(kB)), paneRecord(q("p3"), label(kC))});
    // All three panes would turn out attached if they were answered, so an unobserved row can come
    // only from the deadline.
    for (const char* id : {"p1", "p2", "p3"})
        m_server.setProcessInfo(q(id), processRecord(q(id), {q("claude")}));
    m_server.setSlowAnswers(q("pane.process_info"), 2s, 1);
    const CorrandelClient patient(m_server.path(), 25);
    const QList<HostWorkerSubject> subjects{subject(kA, "claude"), subject(kB, "claude"), subject(kC, "claude")};

    const auto start = std::chrono::steady_clock::now();
    // The first answer comes after about 2 s and attaches p1. The query for p2 starts then and is
    // still open at 3.5 s, when the report ends, so p2 and p3 stay unobserved.
    const Outcome<HostSurfaceReport> report = outcomeOf(patient.hostReport(subjects, 3.5));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(report.value) << report.error->message().toStdString();
    EXPECT_EQ(report.value->rows, (QList<HostSurfaceRow>{{subjects[0], State::attached(q("p1"))},
                                                         {subjects[1], State::unobserved(q("p2"))},
                                                         {subjects[2], State::unobserved(q("p3"))}}));
    // p3 was never asked.
    EXPECT_EQ(methodsAndIDs(m_server).mid(2), (QStringList{q("pane.process_info quillmar:process-info p1"),
                                                           q("pane.process_info quillmar:process-info p2")}));
    // Far above 3.5 s to allow for a slow machine, yet below the client's time-out of 25: waiting
    // that out for p2 would take about 27 s.
    EXPECT_LT(took, 20s);
}

// The same report from a host reached by ssh, nc there on the server's socket.
TEST(CorrandelHostReportOverSsh, IsTheLocalReport)
{
    // The ssh server runs on this same machine, so looking for nc here also answers for the remote
    // side.
    if (!QFile::exists(QStringLiteral("/bin/nc")))
        GTEST_SKIP() << "nc is missing (Debian package netcat-openbsd)";
    const QTemporaryDir home = socketFolder();
    quillmar::tests::LoopbackSshd sshd(home.path());
    if (!sshd.started())
        GTEST_SKIP() << "no loopback sshd: " << sshd.problem().toStdString();
    // This has to be the path that remoteSocketPath gives for "quillmar" under the login's home,
    // or the remote nc would find no socket.
    FakeCorrandelServer server(home.path() + QStringLiteral("/.config/corrandel/sessions/quillmar/corrandel.sock"));
    ASSERT_TRUE(server.isListening());
    server.setPanes({paneRecord(q("p1"), label(kA)), paneRecord(q("p2"), label(kB)), paneRecord(q("o1"), label(kC), "ws1", "/srv"),
                     paneRecord(q("f1"), std::nullopt)});
    server.setProcessInfo(q("p1"), processRecord(q("p1"), {q("claude")}));
    server.setProcessInfo(q("p2"), processRecord(q("p2"), {q("zsh")}));
    // Gives one row each of attached, stale and absent, while kC's pane, which no subject asks
    // for, is the orphan.
    const QList<HostWorkerSubject> subjects{subject(kA, "claude"), subject(kB, "claude"), subject(kD, "claude")};

    const CorrandelClient remote(RemoteHost{QStringLiteral("127.0.0.1"), sshd.port(), sshd.user(), sshd.identityFile()},
                                 CorrandelClient::remoteSocketPath(QStringLiteral("quillmar")), QStringLiteral("/bin/nc"),
                                 process::CommandRunner::live(), sshd.ssh(), 20);
    const Outcome<HostSurfaceReport> overSsh = outcomeOf(remote.hostReport(subjects));
    ASSERT_TRUE(overSsh.value) << overSsh.error->message().toStdString();
    const Outcome<HostSurfaceReport> local = outcomeOf(CorrandelClient(server.path(), 10).hostReport(subjects));
    ASSERT_TRUE(local.value);
    // Nothing is scripted between the two reports, so a difference can come only from the way the
    // server was reached. The states checked next keep two equally wrong reports from passing.
    EXPECT_EQ(*overSsh.value, *local.value);
    EXPECT_EQ(overSsh.value->rows.first().state, State::attached(q("p1")));
    EXPECT_EQ(overSsh.value->rows.at(1).state, State::stale(q("p2")));
    // Four for each report: the probe, the listing and the process queries for p1 and p2. The
    // subject for kD has no pane and so no query.
    EXPECT_EQ(server.requests().size(), 8);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
