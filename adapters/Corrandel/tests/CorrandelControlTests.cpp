/*
 * Drives CorrandelControl against a scripted fake server, first one operation at a time and then
 * as whole reconcile runs. A run pings, lists the panes, probes those that match a desired
 * surface, finds or creates a workspace if something must be created, and only then acts. Tests
 * script the fake's records or refusals, run the task through resultOf or runWithin, and compare
 * both the returned value and the requests the fake logged. Panes and desired surfaces meet
 * through the pane label, which is made from worker ID and tab, so the record helpers below must
 * agree on both.
 */
#include "adapters/Corrandel/CorrandelControl.h"
#include "adapters/Corrandel/tests/CorrandelPrinters.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::corrandel::tests::FakeCorrandelServer;
using quillmar::tests::q;
using namespace std::chrono_literals;

namespace {
// Apart from the namesakes of the other test sources of a unity batch.
namespace QUILLMAR_UNITY_ID {

constexpr auto kWait = 30s;

// Dereferenced while the program starts, so the text must be a valid ID. The first eight
// characters, 0A1B2C3D, and the full form are repeated in expected labels and failure messages
// below.
const WorkerID kA = *WorkerID::fromString(u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const WorkerID kB = *WorkerID::fromString(u"7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const WorkerID kC = *WorkerID::fromString(u"16FD2706-8BAF-433B-82EB-8C7FADA847DA");

// Keeps the socket path within the roughly 108 bytes that a Unix socket address holds on Linux.
// The folder disappears with the returned object, so it has to outlive the server listening in it.
QTemporaryDir socketFolder()
{
    return QTemporaryDir(QDir::tempPath() + QStringLiteral("/qcc-XXXXXX"));
}

// Exactly one of the two is set when resultOf returns, so comparing both with a table row also
// catches a value where an error was due.
template <typename T, typename Error>
struct Result {
    std::optional<T> value;
    std::optional<Error> error;
};

// Error comes first so that a caller names it and leaves T to be deduced from the task. Only that
// type is caught, which makes the choice part of the test: CorrandelControlError for what the
// server refused or answered oddly, CorrandelClientError for a failed exchange. The other kind
// leaves the test as an exception.
template <typename Error, typename T>
Result<T, Error> resultOf(QCoro::Task<T> task)
{
    Result<T, Error> result;
    try {
        result.value = quillmar::tests::runWithin(std::move(task), kWait);
    } catch (const Error& error) {
        result.error = error;
    }
    return result;
}

// The empty default tab stands for "main": a run on desired(kA) reports surfaceOf(kA), whose tab
// is "main". The marker is what a liveness probe looks for among the arguments of the pane's
// processes, so it normally equals the first word of the command.
DesiredWorkerSurface desired(const WorkerID& worker, const char* tab = "", const char* marker = "agent-bin")
{
    return DesiredWorkerSurface{worker,
                                q(tab),
                                q("/work/tree"),
                                {q("agent-bin"), q("--worker"), worker.description()},
                                {{q("QUILLMAR_SIGNAL_TOKEN"), q("t0k")}},
                                q(marker)};
}

// The label a pane must carry to be recognised as belonging to this worker and tab.
QString label(const WorkerID& worker, const char* tab = "main")
{
    return CorrandelPaneLabel::make(CorrandelSurfaceID(worker, q(tab)));
}

CorrandelSurfaceID surfaceOf(const WorkerID& worker, const char* tab = "main")
{
    return CorrandelSurfaceID(worker, q(tab));
}

// The tab ID is derived from the pane ID: pane "a" sits in "tab-a", which is the tab a respawn is
// expected to reuse.
QJsonObject paneRecord(const char* id, const std::optional<QString>& paneLabel, const char* workspace = "ws")
{
    QJsonObject record{{q("pane_id"), q(id)},
                       {q("workspace_id"), q(workspace)},
                       {q("tab_id"), QString(q("tab-") + q(id))},
                       {q("agent_status"), q("idle")}};
    // Without a label the key is left out altogether, as for a pane that somebody opened by hand;
    // a run counts such a pane as foreign.
    if (paneLabel)
        record.insert(q("label"), *paneLabel);
    return record;
}

// The shell, pid 300, is always listed. With an empty argv it is the only process, which makes the
// pane dead for a probe; otherwise the command follows as pid 301 with its arguments.
QJsonObject processRecord(const char* paneID, const QStringList& argv)
{
    QJsonArray processes{QJsonObject{{q("pid"), 300}, {q("name"), q("sh")}}};
    if (!argv.isEmpty())
        processes.append(QJsonObject{{q("pid"), 301}, {q("name"), argv.first()}, {q("argv"), QJsonArray::fromStringList(argv)}});
    return QJsonObject{{q("pane_id"), q(paneID)}, {q("shell_pid"), 300}, {q("foreground_processes"), processes}};
}

// The label decides whether a workspace is chosen. The active tab matters for a workspace that was
// just created, because its first surface goes into that tab.
QJsonObject workspaceRecord(const char* id, const char* workspaceLabel, const char* activeTab = "t0")
{
    return QJsonObject{{q("workspace_id"), q(id)}, {q("label"), q(workspaceLabel)}, {q("active_tab_id"), q(activeTab)}};
}

// Wraps a pane tree as a layout.apply answer. A null root gives a well-formed answer that contains
// no pane.
QJsonObject layoutResult(const QJsonValue& root)
{
    return QJsonObject{{q("type"), q("layout_apply")},
                       {q("layout"), QJsonObject{{q("workspace_id"), q("ws")}, {q("tab_id"), q("t")}, {q("root"), root}}}};
}

// Each request as its method and what it aims at, in order.
QStringList trail(const FakeCorrandelServer& server)
{
    QStringList out;
    for (const QByteArray& line : server.requests()) {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        const QJsonObject params = request.value(q("params")).toObject();
        QString entry = request.value(q("method")).toString();
        // The first of these keys found in a request is the one shown, since the entry then
        // contains "=" and the others are passed over. A request with both tab_id and workspace_id
        // would show just tab_id. Requests with none of them, such as ping or pane.list, appear as
        // the bare method.
        for (const char* key : {"tab_id", "workspace_id", "pane_id", "cwd"})
            if (params.contains(q(key)) && !entry.contains(u'='))
                entry += u' ' + q(key) + u'=' + params.value(q(key)).toString();
        out.append(entry);
    }
    return out;
}

// For tests where the order of methods matters but not their targets.
QStringList methodsOf(const FakeCorrandelServer& server)
{
    QStringList out;
    for (const QByteArray& line : server.requests())
        out.append(QJsonDocument::fromJson(line).object().value(q("method")).toString());
    return out;
}

class CorrandelControlTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a socket that
    // is not there.
    void SetUp() override { ASSERT_TRUE(m_server.isListening()); }

    // The order of these members matters: the server's path comes from the folder and the client's
    // path from the server. Destruction runs the other way, so the server is gone before its
    // folder is removed.
    QTemporaryDir m_folder = socketFolder();
    FakeCorrandelServer m_server{m_folder.filePath(q("s.sock"))};
    // The last argument is the home folder; it turns up as the cwd of a created workspace.
    CorrandelControl m_control{CorrandelClient(m_server.path(), 10), q("session-1"), q("local"), q("/home/u")};
};

TEST_F(CorrandelControlTest, PaneOperationsReturnTheServersAnswerAndRaiseItsRefusal)
{
    // One pane without a label is enough, because these operations address panes by ID.
    m_server.setPanes({paneRecord("a", std::nullopt)});
    using Error = CorrandelControlError;

    // The refusal arrives as an exception that keeps the server's code and message unchanged.
    const auto unknown = resultOf<Error>(m_control.sendText(q("nope"), q("ls")));
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(*unknown.error, Error::serverError(q("pane_not_found"), q("no pane nope")));

    const auto text = resultOf<Error>(m_control.sendText(q("a"), q("echo hi")));
    const auto keys = resultOf<Error>(m_control.sendKeys(q("a"), {q("C-c"), q("Enter")}));
    // Has to come last, as it removes the pane that the two sends before it need.
    const auto closed = resultOf<Error>(m_control.terminate(q("a")));
    for (const auto* answered : {&text, &keys, &closed}) {
        ASSERT_TRUE(answered->value);
        EXPECT_EQ(*answered->value, CorrandelResult{CorrandelResult::Ok{}});
    }
    EXPECT_TRUE(m_server.panes().isEmpty());

    const QList<QByteArray> lines = m_server.requests();
    // The refused send counts too. It is request 0, so the accepted text is request 1.
    ASSERT_EQ(lines.size(), 4);
    // The text goes as given: no line feed or key press is added.
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value(q("params")).toObject().value(q("text")).toString(),
              q("echo hi"));
    QStringList ids;
    for (const QByteArray& line : lines)
        ids.append(QJsonDocument::fromJson(line).object().value(q("id")).toString());
    // Text and keys share one request ID and closing has its own, so the ID tells the kind of
    // operation, not the single request.
    EXPECT_EQ(ids, (QStringList{q("quillmar:input"), q("quillmar:input"), q("quillmar:input"), q("quillmar:terminate")}));
}

TEST_F(CorrandelControlTest, EnsureWorkspaceTakesTheFirstExactLabelOrCreatesOne)
{
    using Workspace = CorrandelControl::Workspace;
    using Error = CorrandelControlError;
    // Each row sets either workspace or error, never both. methods is the full list of requests,
    // so it also shows where a failing call stopped.
    struct Case {
        const char* name;
        std::function<void(FakeCorrandelServer&)> script;
        // The second member is the tab of a workspace created by this very call. It stays empty
        // for a workspace that was found, so nobody's existing tab is taken over.
        std::optional<Workspace> workspace;
        std::optional<Error> error;
        QStringList methods;
    };
    const QStringList listOnly{q("workspace.list")};
    const QStringList listAndCreate{q("workspace.list"), q("workspace.create")};
    // Labels are compared with case: "Quillmar" is passed over although it is listed first. A
    // refused list becomes noWorkspace, with the server's answer quoted inside, and no create
    // follows, as the workspace might exist after all. A refused create is passed on as
    // serverError instead.
    const Case cases[] = {
        {"exact label wins",
         [](FakeCorrandelServer& s) { s.setWorkspaces({workspaceRecord("w-a", "Quillmar"), workspaceRecord("w-b", "quillmar")}); },
         Workspace{q("w-b"), std::nullopt}, std::nullopt, listOnly},
        {"first of two",
         [](FakeCorrandelServer& s) { s.setWorkspaces({workspaceRecord("w-a", "quillmar"), workspaceRecord("w-b", "quillmar")}); },
         Workspace{q("w-a"), std::nullopt}, std::nullopt, listOnly},
        {"created with its tab", [](FakeCorrandelServer&) {}, Workspace{q("w1"), q("t-w1")}, std::nullopt, listAndCreate},
        {"created with an empty tab",
         [](FakeCorrandelServer& s) {
             // An empty active_tab_id must come back as no tab; an empty string would later be
             // sent as a tab to fill.
             s.setResult(q("workspace.create"),
                         QJsonObject{{q("type"), q("workspace_created")}, {q("workspace"), workspaceRecord("w9", "quillmar", "")}});
         },
         Workspace{q("w9"), std::nullopt}, std::nullopt, listAndCreate},
        {"list refused", [](FakeCorrandelServer& s) { s.setError(q("workspace.list"), q("busy"), q("later")); }, std::nullopt,
         Error::noWorkspace(q("workspace.list answered error(code \"busy\", message \"later\")")), listOnly},
        {"list answered otherwise",
         [](FakeCorrandelServer& s) { s.setResult(q("workspace.list"), QJsonObject{{q("type"), q("ok")}}); }, std::nullopt,
         Error::noWorkspace(q("workspace.list answered ok")), listOnly},
        {"create refused", [](FakeCorrandelServer& s) { s.setError(q("workspace.create"), q("denied"), q("no")); },
         std::nullopt, Error::serverError(q("denied"), q("no")), listAndCreate},
        {"create answered otherwise",
         [](FakeCorrandelServer& s) { s.setResult(q("workspace.create"), QJsonObject{{q("type"), q("ok")}}); }, std::nullopt,
         Error::noWorkspace(q("workspace.create answered ok")), listAndCreate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and server per row, since scripted workspaces and logged requests would
        // otherwise carry over to the next one.
        const QTemporaryDir folder = socketFolder();
        FakeCorrandelServer server(folder.filePath(q("s.sock")));
        c.script(server);
        const CorrandelControl control(CorrandelClient(server.path(), 10), q("s"), q("r"), q("/home/u"));
        const auto result = resultOf<Error>(control.ensureWorkspace());
        EXPECT_EQ(result.value, c.workspace);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(methodsOf(server), c.methods);
        // Two methods mean that a create was sent, so its folder can be checked against the home
        // folder given to the control.
        if (c.methods.size() == 2) {
            EXPECT_EQ(trail(server).last(), q("workspace.create cwd=/home/u"));
        }
    }
}

TEST(CorrandelControlTabLabel, ShortIDThenTheTabsFirstEightCharacters)
{
    // The short ID is the first eight characters of the worker ID. An empty tab and "main" add
    // nothing to it.
    EXPECT_EQ(CorrandelControl::tabLabel(desired(kA)), q("quillmar \u00b7 0A1B2C3D"));
    EXPECT_EQ(CorrandelControl::tabLabel(desired(kA, "main")), q("quillmar \u00b7 0A1B2C3D"));
    // Eight characters of "build-and-test" are "build-an"; a shorter name such as "logs" is kept
    // whole.
    EXPECT_EQ(CorrandelControl::tabLabel(desired(kA, "build-and-test")), q("quillmar \u00b7 0A1B2C3D \u00b7 build-an"));
    EXPECT_EQ(CorrandelControl::tabLabel(desired(kA, "logs")), q("quillmar \u00b7 0A1B2C3D \u00b7 logs"));
    // Characters as the user sees them: an accent stays with its letter, a pair of
    // surrogates is one character.
    const QString accented = QString(q("e\u0301")).repeated(9);
    DesiredWorkerSurface composed = desired(kA);
    composed.tab = accented;
    // An e with a combining accent takes two UTF-16 units, so eight characters are 16 units, and
    // the ninth is dropped. Cutting at eight units would keep only four letters.
    EXPECT_EQ(CorrandelControl::tabLabel(composed), q("quillmar \u00b7 0A1B2C3D \u00b7 ") + accented.left(16));
    composed.tab = QString::fromUtf8("\xF0\x9F\x9A\x80").repeated(10);
    // Again 16 units for eight characters, here because each one is a surrogate pair.
    EXPECT_EQ(CorrandelControl::tabLabel(composed), q("quillmar \u00b7 0A1B2C3D \u00b7 ") + composed.tab.left(16));
}

TEST_F(CorrandelControlTest, OpenSurfaceTakesTheFirstListedPane)
{
    using Error = CorrandelControlError;
    // A split has no pane ID of its own; the first pane inside it is p7, and that one stands for
    // the surface.
    const QJsonObject split{{q("type"), q("split")},
                            {q("first"), QJsonObject{{q("type"), q("pane")}, {q("pane_id"), q("p7")}}},
                            {q("second"), QJsonObject{{q("type"), q("pane")}, {q("pane_id"), q("p8")}}}};
    struct Case {
        const char* name;
        std::function<void(FakeCorrandelServer&)> script;
        std::optional<QString> pane;
        std::optional<Error> error;
    };
    const Case cases[] = {
        {"two panes", [&](FakeCorrandelServer& s) { s.setResult(q("layout.apply"), layoutResult(split)); }, q("p7"),
         std::nullopt},
        {"no pane", [](FakeCorrandelServer& s) { s.setResult(q("layout.apply"), layoutResult(QJsonValue())); },
         std::nullopt, Error::layoutReturnedNoPane(kA.description())},
        {"refused", [](FakeCorrandelServer& s) { s.setError(q("layout.apply"), q("bad_cwd"), q("no such folder")); },
         std::nullopt, Error::serverError(q("bad_cwd"), q("no such folder"))},
        {"another result",
         [](FakeCorrandelServer& s) { s.setResult(q("layout.apply"), QJsonObject{{q("type"), q("ok")}}); }, std::nullopt,
         Error::unexpectedResult(q("ok"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir folder = socketFolder();
        FakeCorrandelServer server(folder.filePath(q("s.sock")));
        c.script(server);
        const CorrandelControl control(CorrandelClient(server.path(), 10), q("s"), q("r"), q("/home/u"));
        // The script replaces the answer to layout.apply, so the target tab does not need to exist
        // on this fake.
        const auto result = resultOf<Error>(control.openSurface(desired(kA, "build-and-test"), q("t3"), true));
        EXPECT_EQ(result.value, c.pane);
        EXPECT_EQ(result.error, c.error);
    }

    // The request: the tab replaced, the pane's label, folder, command and environment.
    m_server.setWorkspaces({workspaceRecord("ws", "quillmar", "t0")});
    // With false as last argument the ID goes out as workspace_id and no tab_id is sent.
    const auto opened = resultOf<Error>(m_control.openSurface(desired(kA, "build-and-test"), q("ws"), false));
    ASSERT_TRUE(opened.value) << (opened.error ? opened.error->rendering().toStdString() : std::string());
    const QJsonObject params = QJsonDocument::fromJson(m_server.requests().last()).object().value(q("params")).toObject();
    EXPECT_EQ(params.value(q("workspace_id")).toString(), q("ws"));
    EXPECT_FALSE(params.contains(q("tab_id")));
    EXPECT_EQ(params.value(q("tab_label")).toString(), q("quillmar \u00b7 0A1B2C3D \u00b7 build-an"));
    // The default of true makes a missing "focus" fail as well as a true one.
    EXPECT_FALSE(params.value(q("focus")).toBool(true));
    const QJsonObject root = params.value(q("root")).toObject();
    // The pane label carries the whole tab name, as it is what later runs match on; only the tab
    // label above is shortened.
    EXPECT_EQ(root.value(q("label")).toString(), label(kA, "build-and-test"));
    EXPECT_EQ(root.value(q("cwd")).toString(), q("/work/tree"));
    EXPECT_EQ(root.value(q("env")).toObject().value(q("QUILLMAR_SIGNAL_TOKEN")).toString(), q("t0k"));
    // The three words of the desired command: the program, "--worker" and the worker ID.
    EXPECT_EQ(root.value(q("command")).toArray().size(), 3);
}

TEST(CorrandelControlRemote, APaneEnvironmentIsNeverSentThroughSsh)
{
    // Shared with the runner, which is copied into the client, so that the test sees the same
    // counter.
    auto calls = std::make_shared<int>(0);
    const process::CommandRunner runner(process::CommandRunner::OptionsRunFunction(
        [calls](QString, QStringList, double, process::CommandOptions,
                async::CancellationToken) -> QCoro::Task<process::CommandResult> {
            ++*calls;
            co_return process::CommandResult{};
        }));
    const CorrandelClient remote(RemoteHost{q("h1"), 22, q("ops"), q("k")}, CorrandelClient::remoteSocketPath(q("s")),
                                 q("/usr/bin/nc"), runner, q("/usr/bin/ssh"), 10);
    const CorrandelControl control(remote, q("s"), q("r"), q("/home/u"));
    // The desired surface carries an environment variable. The error comes from the client and not
    // from the control, and the zero count below shows that it is raised before a process is
    // started.
    const auto opened = resultOf<CorrandelClientError>(control.openSurface(desired(kA), q("t1"), true));
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->code(), CorrandelClientErrorCode::transportFailed);
    EXPECT_EQ(*calls, 0);
}

TEST_F(CorrandelControlTest, RejectedMetadataAddsOneLineNamingTheWorker)
{
    m_server.setError(q("pane.report_metadata"), q("denied"), q("read-only"));
    // The existing entry proves that the report appends and does not replace the list.
    QStringList failures{q("earlier")};
    quillmar::tests::runWithin(m_control.reportMetadata(surfaceOf(kA, "logs"), q("p1"), &failures), kWait);
    // The line names the worker ID but not the tab: "logs" does not occur in it.
    EXPECT_EQ(failures, (QStringList{q("earlier"),
                                     q("metadata 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D: serverError(code \"denied\", "
                                       "message \"read-only\")")}));
    const QJsonObject params = QJsonDocument::fromJson(m_server.requests().last()).object().value(q("params")).toObject();
    EXPECT_EQ(QJsonDocument::fromJson(m_server.requests().last()).object().value(q("id")).toString(), q("quillmar:metadata"));
    EXPECT_EQ(params.value(q("pane_id")).toString(), q("p1"));

    // A failed exchange is absorbed the same way.
    const CorrandelControl absent(CorrandelClient(m_folder.filePath(q("none.sock")), 5), q("s"), q("r"), q("/"));
    QStringList none;
    // Nothing listens at that path, yet the call returns normally. The caller learns of the
    // failure from the list alone, so a run can go on after it.
    quillmar::tests::runWithin(absent.reportMetadata(surfaceOf(kA), q("p1"), &none), kWait);
    ASSERT_EQ(none.size(), 1);
    // The rest of the line depends on the temporary path, so only its start is compared.
    EXPECT_TRUE(none[0].startsWith(q("metadata 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D: serverNotRunning("))) << none[0].toStdString();
}

TEST_F(CorrandelControlTest, ProbeLivenessAsksOnlyPanesWithADesiredSurface)
{
    // "lost" gets no process record below, so its probe is refused by the server. "other" belongs
    // to a worker that is not among the wanted ones.
    m_server.setPanes({paneRecord("alive", label(kA)), paneRecord("empty", label(kB)), paneRecord("lost", label(kA, "x")),
                       paneRecord("other", label(kC))});
    m_server.setProcessInfo(q("alive"), processRecord("alive", {q("agent-bin"), q("--worker")}));
    m_server.setProcessInfo(q("empty"), processRecord("empty", {q("agent-bin")}));
    const QList<CorrandelWorkerPane> matched{
        {surfaceOf(kA), CorrandelPane::fromJSON(paneRecord("alive", label(kA)))},
        {surfaceOf(kB), CorrandelPane::fromJSON(paneRecord("empty", label(kB)))},
        {surfaceOf(kA, "x"), CorrandelPane::fromJSON(paneRecord("lost", label(kA, "x")))},
        {surfaceOf(kC), CorrandelPane::fromJSON(paneRecord("other", label(kC)))},
    };
    // The first of two desired surfaces with one ID gives the marker.
    const QList<DesiredWorkerSurface> wanted{desired(kA), desired(kB, "", ""), desired(kA, "x"), desired(kA, "", "never")};
    const CorrandelLivenessMap liveness =
        quillmar::tests::runWithin(m_control.probeLiveness(matched, wanted), kWait);
    // "alive" has the marker agent-bin among its arguments. If the later desired(kA, "", "never")
    // had won, it would be dead. "empty" is dead although a process runs there, because an empty
    // marker matches nothing. A refused probe gives unknown instead of dead, which protects the
    // pane from being replaced. "other" has no entry at all.
    EXPECT_EQ(liveness, (CorrandelLivenessMap{{q("alive"), CorrandelLiveness::alive},
                                              {q("empty"), CorrandelLiveness::dead},
                                              {q("lost"), CorrandelLiveness::unknown}}));
    // Probes follow the order of the matched panes, with one request for each.
    EXPECT_EQ(trail(m_server), (QStringList{q("pane.process_info pane_id=alive"), q("pane.process_info pane_id=empty"),
                                            q("pane.process_info pane_id=lost")}));
}

// ---------------------------------------------------------------------------------------
// The reconcile run

TEST(CorrandelReconcileOutcome, SummaryCountsEachRecord)
{
    // All seven counts are printed, zeros included, so the line keeps its shape.
    EXPECT_EQ(CorrandelReconcileOutcome().summary(),
              q("0 reused \u00b7 0 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 0 failed"));
    CorrandelReconcileOutcome outcome;
    outcome.reused = {{surfaceOf(kA), q("a")}, {surfaceOf(kB), q("b")}};
    outcome.failures = {q("metadata x")};
    EXPECT_EQ(outcome.summary(),
              q("2 reused \u00b7 0 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 1 failed"));
}

TEST(CorrandelReconcileRun, CarriesOutThePlanAndRecordsIt)
{
    using Outcome = CorrandelReconcileOutcome;
    // Fills in just the records that a row expects to differ from an empty outcome; the comparison
    // then also proves that the others stayed empty.
    const auto outcome = [](std::function<void(Outcome&)> fill) {
        Outcome o;
        fill(o);
        return o;
    };
    // Each run begins with these two requests, even if nothing is desired.
    const QString head = q("ping");
    const QString list = q("pane.list");
    struct Case {
        const char* name;
        std::function<void(FakeCorrandelServer&)> script;
        QList<DesiredWorkerSurface> desired;
        Outcome expected;
        QString summary;
        // The complete list of requests in order, so one request too many fails the row as surely
        // as a missing one.
        QStringList trail;
    };
    // The workspace is looked up only when a create is planned; reuse, respawn and a failed probe
    // leave it alone. In a new workspace the first surface takes the initial tab, t-w1, and the
    // next goes to workspace w1. An existing workspace offers no free tab, so both surfaces are
    // sent with workspace_id=ws.
    const Case cases[] = {
        {"only foreign panes",
         [](FakeCorrandelServer& s) { s.setPanes({paneRecord("f1", std::nullopt), paneRecord("f2", q("bash"))}); },
         {},
         outcome([](Outcome& o) { o.foreignPaneIDs = {q("f1"), q("f2")}; }),
         q("0 reused \u00b7 0 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 2 foreign \u00b7 0 failed"),
         {head, list}},
        {"one new surface, no workspace",
         [](FakeCorrandelServer&) {},
         {desired(kA)},
         outcome([](Outcome& o) { o.created = {{surfaceOf(kA), q("p1")}}; }),
         q("0 reused \u00b7 1 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 0 failed"),
         {head, list, q("workspace.list"), q("workspace.create cwd=/home/u"), q("layout.apply tab_id=t-w1"),
          q("pane.report_metadata pane_id=p1")}},
        {"two new surfaces, no workspace",
         [](FakeCorrandelServer&) {},
         {desired(kA), desired(kB, "logs")},
         outcome([](Outcome& o) { o.created = {{surfaceOf(kA), q("p1")}, {surfaceOf(kB, "logs"), q("p2")}}; }),
         q("0 reused \u00b7 2 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 0 failed"),
         {head, list, q("workspace.list"), q("workspace.create cwd=/home/u"), q("layout.apply tab_id=t-w1"),
          q("pane.report_metadata pane_id=p1"), q("layout.apply workspace_id=w1"), q("pane.report_metadata pane_id=p2")}},
        {"two new surfaces, existing workspace",
         [](FakeCorrandelServer& s) { s.setWorkspaces({workspaceRecord("ws", "quillmar", "t0")}); },
         {desired(kA), desired(kB)},
         outcome([](Outcome& o) { o.created = {{surfaceOf(kA), q("p1")}, {surfaceOf(kB), q("p2")}}; }),
         q("0 reused \u00b7 2 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 0 failed"),
         {head, list, q("workspace.list"), q("layout.apply workspace_id=ws"), q("pane.report_metadata pane_id=p1"),
          q("layout.apply workspace_id=ws"), q("pane.report_metadata pane_id=p2")}},
        {"alive pane reused",
         [](FakeCorrandelServer& s) {
             s.setPanes({paneRecord("a", label(kA))});
             // Carries the default marker agent-bin, so the pane counts as alive and only its
             // metadata is sent again.
             s.setProcessInfo(q("a"), processRecord("a", {q("agent-bin"), q("--worker")}));
         },
         {desired(kA)},
         outcome([](Outcome& o) { o.reused = {{surfaceOf(kA), q("a")}}; }),
         q("1 reused \u00b7 0 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 0 failed"),
         {head, list, q("pane.process_info pane_id=a"), q("pane.report_metadata pane_id=a")}},
        {"dead pane respawned in its tab",
         [](FakeCorrandelServer& s) {
             s.setPanes({paneRecord("a", label(kA))});
             // Only the shell is left, so the pane is dead and its command is applied to the
             // pane's own tab. In the next row the record is missing altogether; not knowing is
             // not the same as dead, so that pane is kept and merely recorded.
             s.setProcessInfo(q("a"), processRecord("a", {}));
         },
         {desired(kA)},
         outcome([](Outcome& o) { o.respawned = {{surfaceOf(kA), q("p1")}}; }),
         q("0 reused \u00b7 0 created \u00b7 1 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 0 failed"),
         {head, list, q("pane.process_info pane_id=a"), q("layout.apply tab_id=tab-a"), q("pane.report_metadata pane_id=p1")}},
        {"failed probe preserved",
         [](FakeCorrandelServer& s) { s.setPanes({paneRecord("a", label(kA))}); },
         {desired(kA)},
         outcome([](Outcome& o) { o.unestablished = {{surfaceOf(kA), q("a")}}; }),
         q("0 reused \u00b7 0 created \u00b7 0 respawned \u00b7 1 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 0 failed"),
         {head, list, q("pane.process_info pane_id=a")}},
        {"rejected layout, later actions still run",
         [](FakeCorrandelServer& s) {
             // The label of "o" is a valid one for a worker that is not desired, which makes it an
             // orphan. "f" has no label and is foreign, as would be one labelled "bash".
             s.setPanes({paneRecord("o", label(kC)), paneRecord("f", std::nullopt)});
             s.setError(q("layout.apply"), q("denied"), q("no"));
         },
         {desired(kA), desired(kB)},
         outcome([](Outcome& o) {
             o.orphans = {{surfaceOf(kC), q("o")}};
             o.foreignPaneIDs = {q("f")};
             // Both creates are tried and recorded in turn. The second aims at w1 although the
             // first was denied: the free tab is offered once, whether or not its layout was
             // accepted.
             o.failures = {q("create 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/main: serverError(code \"denied\", message \"no\")"),
                           q("create 7C9E6679-7425-40DE-944B-E07FC1F90AE7/main: serverError(code \"denied\", message \"no\")")};
         }),
         q("0 reused \u00b7 0 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 1 orphan \u00b7 1 foreign \u00b7 2 failed"),
         {head, list, q("workspace.list"), q("workspace.create cwd=/home/u"), q("layout.apply tab_id=t-w1"),
          q("layout.apply workspace_id=w1")}},
        {"rejected metadata after a create",
         [](FakeCorrandelServer& s) { s.setError(q("pane.report_metadata"), q("denied"), q("no")); },
         {desired(kA)},
         outcome([](Outcome& o) {
             // The pane exists, so it stays recorded as created while the failure is noted beside
             // it. The counts of a summary can therefore add up to more than the number of
             // surfaces.
             o.created = {{surfaceOf(kA), q("p1")}};
             o.failures = {q("metadata 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D: serverError(code \"denied\", message \"no\")")};
         }),
         q("0 reused \u00b7 1 created \u00b7 0 respawned \u00b7 0 unknown \u00b7 0 orphan \u00b7 0 foreign \u00b7 1 failed"),
         {head, list, q("workspace.list"), q("workspace.create cwd=/home/u"), q("layout.apply tab_id=t-w1"),
          q("pane.report_metadata pane_id=p1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir folder = socketFolder();
        FakeCorrandelServer server(folder.filePath(q("s.sock")));
        ASSERT_TRUE(server.isListening());
        c.script(server);
        const CorrandelControl control(CorrandelClient(server.path(), 10), q("s"), q("r"), q("/home/u"));
        const auto run = resultOf<CorrandelClientError>(control.reconcile(c.desired));
        // Refused layouts and metadata are part of the outcome, so a run with such failures still
        // returns a value.
        ASSERT_TRUE(run.value);
        EXPECT_EQ(*run.value, c.expected) << run.value->summary().toStdString() << " " << run.value->failures.join(u'|').toStdString();
        EXPECT_EQ(run.value->summary(), c.summary);
        EXPECT_EQ(trail(server), c.trail);
        // No run closes a pane: orphans and foreign panes are still there.
        EXPECT_FALSE(methodsOf(server).contains(q("pane.close")));
    }
}

TEST(CorrandelReconcileRun, RespawnedPaneRunsTheCommandInTheDeadPanesTab)
{
    const QTemporaryDir folder = socketFolder();
    FakeCorrandelServer server(folder.filePath(q("s.sock")));
    // One pane to be respawned and one orphan that the run must leave where it is.
    server.setPanes({paneRecord("a", label(kA)), paneRecord("o", label(kC))});
    server.setProcessInfo(q("a"), processRecord("a", {}));
    const CorrandelControl control(CorrandelClient(server.path(), 10), q("s"), q("r"), q("/home/u"));
    (void)quillmar::tests::runWithin(control.reconcile({desired(kA)}), kWait);

    const QList<QJsonObject> panes = server.panes();
    ASSERT_EQ(panes.size(), 2);
    // The orphan moves to the front because layout.apply replaced the dead pane "a" and its
    // successor p1 was added at the end.
    EXPECT_EQ(panes[0].value(q("pane_id")).toString(), q("o"));
    EXPECT_EQ(panes[1].value(q("pane_id")).toString(), q("p1"));
    EXPECT_EQ(panes[1].value(q("tab_id")).toString(), q("tab-a"));
    // A second run finds the new pane alive and only reports it.
    const CorrandelReconcileOutcome again = quillmar::tests::runWithin(control.reconcile({desired(kA)}), kWait);
    // No process record was scripted for p1, yet it is found alive, so the command sent with the
    // respawn really is the one a probe looks for. Repeating a run thus settles on reuse instead
    // of replacing panes again.
    EXPECT_EQ(again.reused, (QHash<CorrandelSurfaceID, QString>{{surfaceOf(kA), q("p1")}}));
    EXPECT_EQ(again.orphans, (QHash<CorrandelSurfaceID, QString>{{surfaceOf(kC), q("o")}}));
}

TEST(CorrandelReconcileRun, FailsBeforeAnyActionWhenTheServerOrWorkspaceFails)
{
    const QTemporaryDir folder = socketFolder();
    const CorrandelControl absent(CorrandelClient(folder.filePath(q("none.sock")), 5), q("s"), q("r"), q("/"));
    // The very first request fails, and the client's error comes through unchanged instead of
    // being listed among the failures.
    const auto none = resultOf<CorrandelClientError>(absent.reconcile({desired(kA)}));
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code(), CorrandelClientErrorCode::serverNotRunning);

    FakeCorrandelServer server(folder.filePath(q("s.sock")));
    server.setError(q("workspace.create"), q("denied"), q("no"));
    // An alive pane for kB makes one planned action a reuse, while kA has no pane and forces the
    // workspace step.
    server.setPanes({paneRecord("a", label(kB))});
    server.setProcessInfo(q("a"), processRecord("a", {q("agent-bin")}));
    const CorrandelControl control(CorrandelClient(server.path(), 10), q("s"), q("r"), q("/home/u"));
    // Unlike a refused layout, a refused workspace ends the run with an exception, since no
    // planned create could succeed without one.
    const auto refused = resultOf<CorrandelControlError>(control.reconcile({desired(kB), desired(kA)}));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, CorrandelControlError::serverError(q("denied"), q("no")));
    // The alive pane's reuse comes first in the plan, but no action runs before the workspace.
    EXPECT_EQ(methodsOf(server), (QStringList{q("ping"), q("pane.list"), q("pane.process_info"), q("workspace.list"),
                                              q("workspace.create")}));
}

// Takes the controls by value, so copies live in the coroutine frame for as long as both runs need
// them.
QCoro::Task<std::pair<CorrandelReconcileOutcome, CorrandelReconcileOutcome>> twoRuns(CorrandelControl first,
                                                                                     CorrandelControl second,
                                                                                     QList<DesiredWorkerSurface> wanted)
{
    // A QCoro task starts running when it is called, so both runs are under way before the first
    // co_await. Awaiting one before calling the other would put them in order here and prove
    // nothing about the control.
    QCoro::Task<CorrandelReconcileOutcome> one = first.reconcile(wanted);
    QCoro::Task<CorrandelReconcileOutcome> two = second.reconcile(wanted);
    CorrandelReconcileOutcome a = co_await std::move(one);
    CorrandelReconcileOutcome b = co_await std::move(two);
    co_return std::pair{std::move(a), std::move(b)};
}

TEST(CorrandelReconcileRun, RunsAgainstOneServerAreSerialised)
{
    const QTemporaryDir folder = socketFolder();
    FakeCorrandelServer server(folder.filePath(q("s.sock")));
    // Slow listings widen the window in which two unordered runs would both see no pane.
    server.setSlowAnswers(q("pane.list"), 200ms, 2);
    // Two controls with clients of their own: the order holds per server, not per value.
    const CorrandelControl first(CorrandelClient(server.path(), 10), q("s"), q("r"), q("/home/u"));
    // Shares nothing with the first control but the server's path, so the order can only be tied
    // to that.
    const CorrandelControl second(CorrandelClient(server.path(), 10), q("s"), q("r"), q("/home/u"));
    const auto [a, b] = quillmar::tests::runWithin(twoRuns(first, second, {desired(kA)}), kWait);

    // The run started first creates the pane. The second lists panes only afterwards, finds p1 and
    // reuses it, so one desired surface leads to one pane.
    EXPECT_EQ(a.created, (QHash<CorrandelSurfaceID, QString>{{surfaceOf(kA), q("p1")}}));
    EXPECT_EQ(b.reused, (QHash<CorrandelSurfaceID, QString>{{surfaceOf(kA), q("p1")}}));
    EXPECT_TRUE(b.created.isEmpty());
    EXPECT_EQ(server.panes().size(), 1);
    // Overlapping runs would each have found no workspace and created their own.
    EXPECT_EQ(methodsOf(server).count(q("workspace.create")), 1);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
