// Picking up, at start-up, the panes workers of the last run left in the fake terminal-session
// server's real panes: which labels count, what is adopted, what comes back as an extra
// terminal, and what is left alone; and the one watch of the session's pane events.

#include "CorrandelPanesFixture.h"
#include "LogCapture.h"

#include <QDir>
#include <QFileInfo>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

class CorrandelReattachTest : public CorrandelPanesTest {
protected:
    // A pane whose shell printed `marker` before this run began.
    void addPane(const QString& paneID, const std::optional<QString>& label, const std::optional<QString>& agent = {},
                 const QString& marker = {})
    {
        const QString script = marker.isEmpty() ? u"exec sh"_s : u"echo "_s + marker + u"; exec sh"_s;
        ASSERT_TRUE(server.addRealPane(paneRecord(paneID, label, folder.path(), agent), {u"/bin/sh"_s, u"-c"_s, script},
                                       {{u"PS1"_s, u"$ "_s}}, folder.path()));
    }
    static QString labelOf(const WorkerID& worker, const QString& rest = {})
    {
        return u"quillmar:"_s + worker.description() + rest;
    }
    [[nodiscard]] QStringList tabsOf(const WorkerID& worker) const
    {
        QStringList tabs;
        for (const TerminalSession& session : service->containerSessions(worker).value_or(QList<TerminalSession>{}))
            tabs.append(session.id + u'=' + session.title);
        return tabs;
    }
};

TEST_F(CorrandelReattachTest, labelledPanesOfListedWorkersAreAdoptedAndTheirTabsRestored)
{
    shell = std::nullopt;
    const WorkerID adopted = addWorker(u"alpha"_s).id;
    const WorkerID trailing = addWorker(u"bravo"_s).id;
    const WorkerID running = addWorker(u"charlie"_s).id;
    const WorkerID boxed =
        addWorker(u"delta"_s, {{u"host"_s, u"container"_s}, {u"containerName"_s, u"box-d"_s},
                               {u"sessionID"_s, WorkSessionID::random().description()}})
            .id;
    attached.insert(running, std::make_shared<StubTerminalAgent>(u"Bare"_s, folder.path(), u"bare"_s));
    const WorkerID unknown = WorkerID::random();

    // The main pane in lower-case letters, a Claude in it, its screen from the last run.
    addPane(u"p-alpha"_s, u"quillmar:"_s + adopted.description().toLower(), u"CLAUDE"_s, u"before-rest\"\"art"_s);
    addPane(u"p-alpha-tab"_s, labelOf(adopted, u":my-tab"_s));
    // A trailing colon is the main terminal; the second main pane of the same worker is not taken.
    addPane(u"p-bravo"_s, labelOf(trailing, u":"_s), u"codex"_s);
    addPane(u"p-bravo-2"_s, labelOf(trailing));
    // An attached worker: its main pane is left, its tabs come back, the tab with a colon as written.
    addPane(u"p-charlie"_s, labelOf(running));
    addPane(u"p-charlie-dev"_s, labelOf(running, u":dev-server"_s));
    addPane(u"p-charlie-colon"_s, labelOf(running, u":a:b"_s));
    // Tab names the phone could not give are not taken from the server either.
    addPane(u"p-charlie-long"_s, labelOf(running, u":"_s + QString(100, u'x')));
    addPane(u"p-charlie-esc"_s, labelOf(running, u":a\x1b[2Jb"_s));
    addPane(u"p-delta"_s, labelOf(boxed));
    // Nobody's, foreign, malformed, another prefix.
    addPane(u"p-unknown"_s, labelOf(unknown));
    addPane(u"p-foreign"_s, std::nullopt);
    addPane(u"p-malformed"_s, u"quillmar:not-a-uuid"_s);
    addPane(u"p-other"_s, u"other:"_s + adopted.description());
    const qsizetype panesBefore = server.panes().size();

    quillmar::tests::LogCapture log("com.quillmar.companion.runtime");
    runWithin(service->reattachCorrandelTerminals(), std::chrono::seconds(30));

    QStringList order;
    for (const CorrandelAttach& attach : std::as_const(attaches)) {
        order.append(attach.name);
        EXPECT_EQ(attach.role, u"external"_s);
        EXPECT_EQ(attach.folder, folder.path());
    }
    EXPECT_EQ(order, (QStringList{u"alpha"_s, u"bravo"_s, u"delta"_s}));
    ASSERT_EQ(attaches.size(), 3);
    EXPECT_EQ(attaches[0].metadata, (StringMap{{u"terminal"_s, u"corrandel"_s}, {u"host"_s, u"mac"_s}}));
    EXPECT_EQ(attaches[2].metadata,
              (StringMap{{u"terminal"_s, u"corrandel"_s}, {u"host"_s, u"container"_s}, {u"containerName"_s, u"box-d"_s}}));

    const auto handleOf = [&](const WorkerID& worker) {
        const std::shared_ptr<IAgentAdapter> adapter = attached.value(worker);
        return std::dynamic_pointer_cast<terminal::CorrandelWorkerHandle>(adapter ? adapter->agent() : nullptr);
    };
    const auto alpha = handleOf(adopted);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->paneID(), u"p-alpha"_s);
    EXPECT_EQ(alpha->launch().executable, u"/bin/zsh"_s);
    EXPECT_EQ(alpha->launch().processMarker, u"CLAUDE"_s);
    EXPECT_EQ(alpha->provider(), AgentProvider::external);
    ASSERT_NE(handleOf(trailing), nullptr);
    EXPECT_EQ(handleOf(trailing)->paneID(), u"p-bravo"_s);
    const auto delta = handleOf(boxed);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->launch().processMarker, u"box-d"_s);
    EXPECT_EQ(delta->rootDirectory(), std::nullopt);
    EXPECT_EQ(containers.value(boxed), u"box-d"_s);
    ASSERT_EQ(leases->asked.size(), 1);
    EXPECT_EQ(leases->asked[0].holder, u"box-d"_s);

    // No pane was made or closed: every pane is the one the last run left.
    EXPECT_EQ(requestsOf("layout.apply"), 0);
    EXPECT_EQ(requestsOf("pane.close"), 0);
    EXPECT_EQ(server.panes().size(), panesBefore);
    // The adopted pane's screen reaches the phone first, then live output through the same shell.
    ASSERT_TRUE(waitUntil([&] { return broadcaster->outputOf(adopted).contains("before-restart"); }))
        << broadcaster->outputOf(adopted).toStdString();
    alpha->writeInput("echo af\"\"ter\r");
    EXPECT_TRUE(waitUntil([&] { return broadcaster->outputOf(adopted).contains("after\r\n"); }));

    EXPECT_EQ(tagged, (QList<TaggedFolder>{{QFileInfo(folder.path()).canonicalFilePath(), adopted, u"alpha"_s}}));
    EXPECT_EQ(tabsOf(adopted), (QStringList{u"main=Terminal"_s, u"my-tab=Shell"_s}));
    EXPECT_EQ(tabsOf(running), (QStringList{u"main=Terminal"_s, u"dev-server=Shell"_s, u"a:b=Shell 2"_s}));
    EXPECT_EQ(tabsOf(trailing), QStringList{});
    EXPECT_EQ(attached.size(), 4);

    const QString lines = log.lines.join(u'\n');
    EXPECT_TRUE(lines.contains(u"adopted box-d but its session workspace is leased elsewhere"_s)) << lines.toStdString();
    EXPECT_TRUE(lines.contains(u"reattached corrandel terminal p-alpha \u2192 worker "_s + adopted.description()));
    EXPECT_TRUE(lines.contains(u"reattached corrandel tab p-charlie-colon \u2192 "_s + running.description() + u"/a:b"_s));
    EXPECT_EQ(lines.count(u"skipped"_s), 2) << lines.toStdString();
    EXPECT_FALSE(lines.contains(u"\x1b"_s));

    // Again: everything is attached and restored already, and nothing more happens.
    attaches.clear();
    runWithin(service->reattachCorrandelTerminals(), std::chrono::seconds(30));
    EXPECT_TRUE(attaches.isEmpty());
    EXPECT_EQ(tabsOf(running), (QStringList{u"main=Terminal"_s, u"dev-server=Shell"_s, u"a:b=Shell 2"_s}));
}

TEST_F(CorrandelReattachTest, nothingHappensOffWithoutPanesOrWhenTheListingFails)
{
    const WorkerID worker = addWorker(u"alpha"_s).id;
    struct Row {
        const char* name;
        bool on;
        bool panes;
        bool failing;
        int listings;
    };
    for (const Row& row : {Row{"switched off", false, true, false, 0}, Row{"no panes", true, false, false, 1},
                           Row{"a failed listing", true, true, true, 1}}) {
        SCOPED_TRACE(row.name);
        corrandel::tests::FakeCorrandelServer::Fault fault = row.failing
                                                                 ? corrandel::tests::FakeCorrandelServer::Fault::closeUnanswered
                                                                 : corrandel::tests::FakeCorrandelServer::Fault::none;
        server.setFault(fault);
        server.setPanes(row.panes ? QList<QJsonObject>{paneRecord(u"p1"_s, labelOf(worker), folder.path())}
                                  : QList<QJsonObject>{});
        switchedOn = row.on;
        const int before = requestsOf("pane.list");
        runWithin(service->reattachCorrandelTerminals(), std::chrono::seconds(30));
        EXPECT_EQ(requestsOf("pane.list") - before, row.listings);
        EXPECT_TRUE(attaches.isEmpty());
        EXPECT_TRUE(attached.isEmpty());
    }
}

TEST_F(CorrandelReattachTest, theWatchStartsOnceCountsPaneChangesAndClearsItselfWhenTheStreamFails)
{
    switchedOn = false;
    service->startCorrandelEventWatch();
    EXPECT_FALSE(service->hasCorrandelEventWatch());

    switchedOn = true;
    service->startCorrandelEventWatch();
    service->startCorrandelEventWatch();
    ASSERT_TRUE(service->hasCorrandelEventWatch());
    ASSERT_TRUE(server.waitForSubscriptions(1, std::chrono::seconds(60)));
    EXPECT_EQ(server.subscribedConnections(), 1);

    // Created, closed and exited panes count; updated ones, agent states and others do not.
    server.pushEvents(R"({"event":"pane_updated","data":{"pane_id":"p1"}})" "\n"
                      R"({"event":"pane_created","data":{"pane_id":"p1","label":"x"}})" "\n"
                      R"({"event":"agent_status_changed","data":{"pane_id":"p1","status":"busy"}})" "\n"
                      R"({"event":"something_else"})" "\n"
                      R"({"event":"pane_exited","data":{"pane_id":"p1"}})" "\n"
                      R"({"event":"pane_closed","data":{"pane_id":"p1"}})" "\n");
    ASSERT_TRUE(waitUntil([&] { return service->corrandelSurfaceRevision() == 3; }));
    server.pushEvents(R"({"event":"pane_updated","data":{"pane_id":"p1"}})" "\n");
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(service->corrandelSurfaceRevision(), 3u);

    // A line longer than any event fails the stream: one log line, and the watch is gone.
    quillmar::tests::LogCapture log("com.quillmar.companion.runtime");
    server.pushEvents(QByteArray(5 * 1024 * 1024, 'x') + '\n');
    ASSERT_TRUE(waitUntil([&] { return !service->hasCorrandelEventWatch(); }, 60000));
    EXPECT_EQ(log.lines.filter(u"corrandel event stream ended: "_s).size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(service->corrandelSurfaceRevision(), 3u);
}

TEST(CorrandelReattachRules, onlyAnAbsoluteFolderThatResolvesIsTagged)
{
    QTemporaryDir folder;
    const QString link = folder.filePath(u"link"_s);
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"real"_s));
    ASSERT_TRUE(QFile::link(folder.filePath(u"real"_s), link));
    const QString real = QFileInfo(folder.filePath(u"real"_s)).canonicalFilePath();
    struct Row {
        std::optional<QString> cwd;
        std::optional<QString> tagged;
    };
    for (const Row& row : {Row{link, real}, Row{real, real}, Row{u"real"_s, std::nullopt}, Row{u""_s, std::nullopt},
                           Row{std::nullopt, std::nullopt}, Row{folder.filePath(u"missing"_s), std::nullopt}}) {
        SCOPED_TRACE(row.cwd.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(corrandelreattach::taggableFolder(row.cwd), row.tagged);
    }
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
