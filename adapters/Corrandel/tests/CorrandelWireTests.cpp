/*
 * Pins the exact bytes sent to the server and the values read back from its answers. A request is
 * one JSON object with sorted members, ended by a newline. Answers go through decodeLine(), or
 * through decodeOutput(), which searches a longer output for the first line that is a reply; many
 * missing or mistyped members become defaults instead of failing the reply. The remaining tests
 * cover the parts beneath these: string literals, lenient integers, the walk over a layout tree
 * and the lines of a pane's text.
 */
#include "adapters/Corrandel/CorrandelWire.h"

#include "models/Coding/Coding.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cmath>
#include <limits>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::tests::q;

namespace {


using Command = CorrandelCommand;
using Query = CorrandelQuery;
using Result = CorrandelResult;

// Its first eight digits, 0F8FAD5B, are the short form expected in the title and the worker token
// below.
const WorkerID kWireWorker = *WorkerID::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");

// The only thing that varies is the environment, so the cases can show it filled and empty; folder
// and command are fixed, with a blank in the folder.
CorrandelLayoutPane pane(QMap<QString, QString> env)
{
    return {q("quillmar:0F8FAD5B-D9CB-469F-A165-70867728950E"), q("/w/a b"), {q("zsh"), q("-l")}, std::move(env)};
}

// Sets just two members. The source and display agent in the expected line are therefore defaults
// of the type, and the absent tokens show that an empty set is left out.
CorrandelDisplayMetadata bareMetadata()
{
    CorrandelDisplayMetadata metadata;
    metadata.paneID = q("p1");
    metadata.title = q("T/1");
    return metadata;
}

TEST(CorrandelRequest, CommandLinesByteForByte)
{
    // Members are sorted at each level, so the expected text does not follow the order of the
    // fields: the keys come before the pane ID, and the environment given as B then A is written A
    // then B. Text outside ASCII is written as UTF-8 and not escaped. Changing any member name or
    // its order changes the protocol bytes that these lines fix.
    const struct {
        Command command;
        const char* line;
    } cases[] = {
        {{Command::WorkspaceCreate{q("quillmar"), q("/home/u")}},
         R"({"id":"quillmar:t","method":"workspace.create","params":{"cwd":"/home/u","focus":false,"label":"quillmar"}})"},
        {{Command::SendText{q("p1"), q("echo \"hi\"\n")}},
         R"({"id":"quillmar:t","method":"pane.send_text","params":{"pane_id":"p1","text":"echo \"hi\"\n"}})"},
        {{Command::SendKeys{q("p1"), {q("C-c"), q("Enter")}}},
         R"({"id":"quillmar:t","method":"pane.send_keys","params":{"keys":["C-c","Enter"],"pane_id":"p1"}})"},
        {{Command::ClosePane{q("p1")}}, R"({"id":"quillmar:t","method":"pane.close","params":{"pane_id":"p1"}})"},
        {{Command::LayoutApply{CorrandelLayoutTarget::workspace(q("w1")), q("logs"),
                               pane({{q("QUILLMAR_B"), q("2")}, {q("QUILLMAR_A"), q("é")}}), true}},
         R"({"id":"quillmar:t","method":"layout.apply","params":{"focus":true,"root":{"command":["zsh","-l"],"cwd":"/w/a b","env":{"QUILLMAR_A":"é","QUILLMAR_B":"2"},"label":"quillmar:0F8FAD5B-D9CB-469F-A165-70867728950E","type":"pane"},"tab_label":"logs","workspace_id":"w1"}})"},
        // Replacing a tab: only "tab_id"; an empty env is left out.
        {{Command::LayoutApply{CorrandelLayoutTarget::replacingTab(q("t9")), q("main"), pane({}), false}},
         R"({"id":"quillmar:t","method":"layout.apply","params":{"focus":false,"root":{"command":["zsh","-l"],"cwd":"/w/a b","label":"quillmar:0F8FAD5B-D9CB-469F-A165-70867728950E","type":"pane"},"tab_id":"t9","tab_label":"main"}})"},
        {{Command::ReportMetadata{CorrandelDisplayMetadata(kWireWorker, q("p1"), q("s"), q("native"))}},
         "{\"id\":\"quillmar:t\",\"method\":\"pane.report_metadata\",\"params\":{\"display_agent\":\"quillmar-worker\","
         "\"pane_id\":\"p1\",\"source\":\"quillmar\",\"title\":\"Quillmar \xc2\xb7 0F8FAD5B\",\"tokens\":{\"runtime\":"
         "\"native\",\"session\":\"s\",\"worker\":\"0F8FAD5B\"}}}"},
        {{Command::ReportMetadata{bareMetadata()}},
         R"({"id":"quillmar:t","method":"pane.report_metadata","params":{"display_agent":"quillmar-worker","pane_id":"p1","source":"quillmar","title":"T/1"}})"},
    };
    for (const auto& c : cases) {
        const QByteArray line = CorrandelRequest::commandLine(c.command, q("quillmar:t"));
        // The table leaves out the newline that ends a request, so it is added here.
        EXPECT_EQ(line, QByteArray(c.line) + '\n');
        // The same bytes as the canonical writer gives the whole request object.
        const QJsonObject request{{q("id"), q("quillmar:t")}, {q("method"), c.command.method()}, {q("params"), c.command.params()}};
        EXPECT_EQ(line, canonicalJson(request) + '\n');
    }
}

TEST(CorrandelRequest, QueryLinesByteForByte)
{
    // An optional parameter that is unset is left out, while one that is set but empty is written:
    // PaneList{} has no workspace_id and PaneList{QString()} sends "". A negative line count goes
    // out as given, with no floor applied.
    const struct {
        Query query;
        const char* line;
    } cases[] = {
        {{Query::Ping{}}, R"({"id":"quillmar:t","method":"ping","params":{}})"},
        {{Query::SessionSnapshot{}}, R"({"id":"quillmar:t","method":"session.snapshot","params":{}})"},
        {{Query::WorkspaceList{}}, R"({"id":"quillmar:t","method":"workspace.list","params":{}})"},
        {{Query::PaneList{}}, R"({"id":"quillmar:t","method":"pane.list","params":{}})"},
        {{Query::PaneList{QString()}}, R"({"id":"quillmar:t","method":"pane.list","params":{"workspace_id":""}})"},
        {{Query::PaneList{q("w/1")}}, R"({"id":"quillmar:t","method":"pane.list","params":{"workspace_id":"w/1"}})"},
        {{Query::PaneProcessInfo{q("p1")}}, R"({"id":"quillmar:t","method":"pane.process_info","params":{"pane_id":"p1"}})"},
        {{Query::AgentList{}}, R"({"id":"quillmar:t","method":"agent.list","params":{}})"},
        {{Query::PaneRead{q("p1"), 40}},
         R"({"id":"quillmar:t","method":"pane.read","params":{"format":"text","lines":40,"pane_id":"p1","source":"visible","strip_ansi":true}})"},
        {{Query::PaneRead{q("p1"), -3}},
         R"({"id":"quillmar:t","method":"pane.read","params":{"format":"text","lines":-3,"pane_id":"p1","source":"visible","strip_ansi":true}})"},
        {{Query::PaneRead{q("p\"1"), std::nullopt}},
         R"({"id":"quillmar:t","method":"pane.read","params":{"format":"text","pane_id":"p\"1","source":"visible","strip_ansi":true}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CorrandelRequest::queryLine(c.query, q("quillmar:t")), QByteArray(c.line) + '\n');
    // The ID is escaped like any other string: the quote and the backslash gain a backslash, the
    // slash does not, and the accented letter becomes two UTF-8 bytes.
    EXPECT_EQ(CorrandelRequest::queryLine({Query::Ping{}}, q("q\"\\/\u00e9")),
              QByteArray("{\"id\":\"q\\\"\\\\/\xc3\xa9\",\"method\":\"ping\",\"params\":{}}\n"));
}

TEST(CorrandelRequest, QueriesHashAndCompareByCaseAndPayload)
{
    const Query a{Query::PaneRead{q("p1"), 40}};
    EXPECT_EQ(a, (Query{Query::PaneRead{q("p1"), 40}}));
    // Equal queries must hash alike, or a hash container would fail to find a stored one.
    EXPECT_EQ(qHash(a), qHash(Query{Query::PaneRead{q("p1"), 40}}));
    EXPECT_NE(a, (Query{Query::PaneRead{q("p1"), std::nullopt}}));
    // An unset workspace and an empty one are different requests on the wire, so they must differ
    // as keys too.
    EXPECT_NE((Query{Query::PaneList{}}), (Query{Query::PaneList{QString()}}));
    EXPECT_NE((Query{Query::Ping{}}), (Query{Query::AgentList{}}));
    // Neither case has a payload, so the hash has to take in which case it is.
    EXPECT_NE(qHash(Query{Query::Ping{}}), qHash(Query{Query::AgentList{}}));
    // Comparison goes by kind before value, so 1 and true do not merge as they would after a
    // conversion to a number.
    EXPECT_NE(CorrandelParamValue::integer(1), CorrandelParamValue::boolean(true));
}

TEST(CorrandelRequest, JsonStringLiterals)
{
    // Control characters below U+0020 are escaped, with the short forms for tab, newline and
    // carriage return. DEL, U+2028 and the slash stay as they are. A null string gives the same
    // two quotes as an empty one.
    const std::pair<QString, QString> cases[] = {
        {q("\u0001"), q(R"("\u0001")")},   {q("\u001f"), q(R"("\u001f")")}, {q("a\tb"), q(R"("a\tb")")},
        {q("\n\r"), q(R"("\n\r")")},       {q("\""), q(R"("\"")")},         {q("\\"), q(R"("\\")")},
        {q("/"), q(R"("/")")},             {q("\u007f"), q("\"\u007f\"")},  {q("é"), q("\"é\"")},
        {q("\u2028"), q("\"\u2028\"")},    {QString(), q("\"\"")},
    };
    for (const auto& [text, literal] : cases)
        EXPECT_EQ(jsonStringLiteral(text), literal) << literal.toStdString();
}

// ---------------------------------------------------------------------------------------
// Replies

CorrandelReply result(Result::Value value) { return CorrandelReply::result({std::move(value)}); }

CorrandelPane paneRecord(const char* id)
{
    CorrandelPane out;
    out.paneID = q(id);
    return out;
}

CorrandelServerIdentity identity(const char* version, qint64 protocol, std::optional<bool> live, std::optional<bool> detached)
{
    return {q(version), protocol, live, detached};
}

// Compares whole replies, so a field that the line does not mention must keep the default it has
// in a freshly made value.
TEST(CorrandelResponse, DecodesLinesAsTheServerWritesThem)
{
    // Despite the variable's name it has no label: the line sends the number 5 there, which is not
    // a string and is ignored. The null agent status is dropped in the same way.
    CorrandelPane labelled = paneRecord("p1");
    labelled.tabID = q("t1");
    labelled.cwd = q("/w");
    labelled.title = q("zsh");
    CorrandelPane full = paneRecord("p2");
    full.workspaceID = q("w1");
    full.label = q("quillmar:x");
    full.agent = q("claude");
    full.agentStatus = q("busy");
    full.foregroundCwd = q("/w/sub");

    // The line gives the shell PID as the string "42" and the first process the PID 7.9, read as
    // 42 and 7. The second process has a PID out of range and an argument list with a number in
    // it, so the PID is 0 and the list empty; the third sends "-0.5", which as a string is no
    // integer, and gets 0 too.
    CorrandelPaneProcessInfo info;
    info.paneID = q("p1");
    info.shellPID = 42;
    info.foregroundProcesses = {{7, q("claude"), {q("claude"), q("-p")}, q("/w")}, {0, QString(), {}, std::nullopt},
                                {0, QString(), {}, std::nullopt}};

    // The IDs come from a split nested in the second branch of another, read first branch before
    // second.
    CorrandelLayout layout{q("w1"), q("t1"), q("p2"), {q("p1"), q("p2"), q("p3")}};
    // Shared by two cases that write the counts differently, as "+3" and 2.0 and as 3 and "2", and
    // that must decode alike.
    CorrandelWorkspace workspace{q("w1"), q("quillmar"), q("t1"), 3, 2};

    // An empty reply stands for a line that is no reply: broken JSON or UTF-8, a top level or
    // result that is not an object, or a type that is not a string. An error object wins over a
    // result beside it, but an error of another kind is ignored. A known type whose body is
    // missing, and an unknown type, are kept as Unmodelled. A list with one entry that is not an
    // object is emptied as a whole. For flags, 1 and 0 count as true and false, and 2 is no flag.
    const struct {
        QByteArray line;
        std::optional<CorrandelReply> reply;
    } cases[] = {
        {R"({"id":"x","result":{"type":"ok"}})", result(Result::Ok{})},
        {R"({"result":{"type":"pane_list"}})", result(Result::PaneList{})},
        {R"({"result":{"type":"pane_list","panes":{"pane_id":"p1"}}})", result(Result::PaneList{})},
        {R"({"result":{"type":"pane_list","panes":[{"pane_id":"p1"},3]}})", result(Result::PaneList{})},
        {R"({"result":{"type":"pane_list","panes":[{"pane_id":"p1","tab_id":"t1","label":5,"cwd":"/w","title":"zsh","agent_status":null},)"
         R"({"pane_id":"p2","workspace_id":"w1","label":"quillmar:x","agent":"claude","agent_status":"busy","foreground_cwd":"/w/sub"}]}})",
         result(Result::PaneList{{labelled, full}})},
        {R"({"result":{"type":"pane_read"}})", result(Result::Unmodelled{q("pane_read")})},
        {R"({"result":{"type":"pane_read","read":{"pane_id":"p1","text":"a\nb","revision":"7","truncated":1}}})",
         result(Result::PaneText{{q("p1"), q("a\nb"), 7, true}})},
        {R"({"result":{"type":"pane_read","read":{"text":5,"revision":1.5,"truncated":2}}})",
         result(Result::PaneText{{QString(), QString(), 1, false}})},
        {R"({"error":{}})", CorrandelReply::failure({})},
        {R"({"error":{"code":"no_pane","message":"pane p9 is gone"},"result":{"type":"ok"}})",
         CorrandelReply::failure({q("no_pane"), q("pane p9 is gone")})},
        {R"({"error":{"code":3,"message":["x"]}})", CorrandelReply::failure({})},
        {R"({"error":"boom","result":{"type":"ok"}})", result(Result::Ok{})},
        {R"({"error":null})", std::nullopt},
        {R"({"result":{"type":7}})", std::nullopt},
        {R"({"result":{}})", std::nullopt},
        {R"({"result":[{"type":"ok"}]})", std::nullopt},
        {R"({"result":"ok"})", std::nullopt},
        {R"([{"result":{"type":"ok"}}])", std::nullopt},
        {R"("ok")", std::nullopt},
        {R"({"result":{"type":"mystery","x":1}})", result(Result::Unmodelled{q("mystery")})},
        {R"({"result":{"type":""}})", result(Result::Unmodelled{QString()})},
        {R"({"result":{"type":"pong","protocol":"19"}})", result(Result::Pong{identity("", 19, std::nullopt, std::nullopt)})},
        {R"({"result":{"type":"pong","version":"0.9","protocol":19.9,"capabilities":{"live_handoff":true,"detached_server_daemon":0}}})",
         result(Result::Pong{identity("0.9", 19, true, false)})},
        {R"({"result":{"type":"pong","capabilities":[true]}})", result(Result::Pong{identity("", 0, std::nullopt, std::nullopt)})},
        {R"({"result":{"type":"pong","protocol":1e300,"capabilities":{"live_handoff":"yes","detached_server_daemon":2}}})",
         result(Result::Pong{identity("", 0, std::nullopt, std::nullopt)})},
        {R"({"result":{"type":"pane_process_info","process_info":{"pane_id":"p1","shell_pid":"42","foreground_processes":[)"
         R"({"pid":7.9,"name":"claude","argv":["claude","-p"],"cwd":"/w"},{"pid":1e300,"argv":["a",1]},{"pid":"-0.5"}]}}})",
         result(Result::PaneProcessInfo{info})},
        {R"({"result":{"type":"pane_process_info","process_info":{"shell_pid":"9223372036854775808","foreground_processes":[{"pid":1},"x"]}}})",
         result(Result::PaneProcessInfo{{}})},
        {R"({"result":{"type":"pane_process_info","process_info":"p1"}})", result(Result::Unmodelled{q("pane_process_info")})},
        {R"({"result":{"type":"layout_apply","layout":{"workspace_id":"w1","tab_id":"t1","focused_pane_id":"p2","root":)"
         R"({"type":"split","first":{"type":"pane","pane_id":"p1"},"second":{"type":"split","first":{"type":"pane","pane_id":"p2"},)"
         R"("second":{"type":"pane","pane_id":"p3"}}}}}})",
         result(Result::LayoutApplied{layout})},
        {R"({"result":{"type":"layout_apply","layout":[]}})", result(Result::Unmodelled{q("layout_apply")})},
        {R"({"result":{"type":"workspace_list","workspaces":[{"workspace_id":"w1","label":"quillmar","active_tab_id":"t1","tab_count":"+3","pane_count":2.0}]}})",
         result(Result::WorkspaceList{{workspace}})},
        {R"({"result":{"type":"workspace_list","workspaces":[null]}})", result(Result::WorkspaceList{})},
        {R"({"result":{"type":"workspace_created","workspace":{"workspace_id":"w1","label":"quillmar","active_tab_id":"t1","tab_count":3,"pane_count":"2"}}})",
         result(Result::WorkspaceCreated{workspace})},
        {R"({"result":{"type":"workspace_created"}})", result(Result::Unmodelled{q("workspace_created")})},
        // Not JSON, or not only JSON.
        {"{\"result\":{\"type\":\"ok\xff\"}}", std::nullopt},
        {"{\"result\":{\"type\":\"\xed\xa0\x80\"}}", std::nullopt},
        {R"({"result":{"type":"ok"})", std::nullopt},
        {R"({"result":{"type":"ok"}} {})", std::nullopt},
        {"", std::nullopt},
        {"\x00\x01\x02", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const std::optional<CorrandelReply> reply = CorrandelResponse::decodeLine(c.line);
        // Checked apart from the value, so the output tells a line wrongly accepted or refused
        // from one decoded to the wrong content.
        EXPECT_EQ(reply.has_value(), c.reply.has_value());
        EXPECT_TRUE(reply == c.reply);
    }
}

TEST(CorrandelResponse, ErrorBodyIsOnlyAFailures)
{
    EXPECT_EQ(CorrandelReply::failure({q("c"), q("m")}).errorBody(), (CorrandelErrorBody{q("c"), q("m")}));
    // A result has no error body, and the empty optional keeps that apart from a failure whose
    // code and message are blank.
    EXPECT_EQ(result(Result::Ok{}).errorBody(), std::nullopt);
}

// A chain of `depth` splits whose innermost first branch is pane "deep"; every split's
// second branch is a pane of its level, so a walk that stops early still shows where.
QByteArray nestedSplits(int depth)
{
    // Opens three objects, which the three braces at the end close; the root value is written in
    // between.
    QByteArray line = R"({"result":{"type":"layout_apply","layout":{"root":)";
    for (int i = 0; i < depth; ++i)
        line += R"({"type":"split","first":)";
    line += R"({"type":"pane","pane_id":"deep"})";
    // Closes the innermost split first, so the numbers fall from depth - 1 to 0, and s0 belongs to
    // the root. With a depth of 1 the root holds deep and s0.
    for (int i = depth - 1; i >= 0; --i)
        line += R"(,"second":{"type":"pane","pane_id":"s)" + QByteArray::number(i) + "\"}}";
    line += "}}}";
    return line;
}

TEST(CorrandelResponse, OversizedAndDeepReplies)
{
    // 10 000 panes.
    QByteArray many = R"({"result":{"type":"pane_list","panes":[)";
    // The comma goes before each entry but the first, as a trailing one would not be valid JSON.
    for (int i = 0; i < 10'000; ++i)
        many += (i ? R"(,{"pane_id":"p)" : R"({"pane_id":"p)") + QByteArray::number(i) + R"(","agent_status":"idle"})";
    many += "]}}";
    const auto panes = CorrandelResponse::decodeLine(many);
    ASSERT_TRUE(panes);
    const auto* list = std::get_if<Result::PaneList>(&panes->resultValue()->value);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->panes.size(), 10'000);
    // The last ID as well as the count, so a list cut short or out of order at its end is noticed.
    EXPECT_EQ(list->panes.last().paneID, q("p9999"));

    // Nesting the parser refuses is no reply, however deep.
    EXPECT_FALSE(CorrandelResponse::decodeLine(nestedSplits(100'000)));

    // Within what parses, the walk stops 256 levels below the root.
    const auto deep = CorrandelResponse::decodeLine(nestedSplits(400));
    ASSERT_TRUE(deep);
    const auto* applied = std::get_if<Result::LayoutApplied>(&deep->resultValue()->value);
    ASSERT_TRUE(applied);
    // Split i lies at level i with the root at 0, and its pane at level i + 1. s254 at level 255
    // is still taken and s255 at level 256 is not, which leaves s254 down to s0, 255 panes. The
    // rest is dropped silently, with no failure.
    ASSERT_EQ(applied->layout.paneIDs.size(), 255);
    EXPECT_EQ(applied->layout.paneIDs.first(), q("s254")) << "depth-first: the deepest reachable second branch first";
    EXPECT_EQ(applied->layout.paneIDs.last(), q("s0"));

    // With 255 splits the innermost pane lies at level 255, the last one visited, so nothing is
    // lost: 255 second branches and deep make 256.
    const auto shallow = CorrandelResponse::decodeLine(nestedSplits(255));
    ASSERT_TRUE(shallow);
    const QStringList ids = std::get<Result::LayoutApplied>(shallow->resultValue()->value).layout.paneIDs;
    ASSERT_EQ(ids.size(), 256);
    EXPECT_EQ(ids.first(), q("deep"));
}

QJsonObject paneNode(const char* id)
{
    return {{q("type"), q("pane")}, {q("pane_id"), q(id)}};
}

// An undefined side leaves its member out, which is how a split with a single branch is made.
QJsonObject split(const QJsonValue& first, const QJsonValue& second)
{
    QJsonObject node{{q("type"), q("split")}};
    if (!first.isUndefined())
        node.insert(q("first"), first);
    if (!second.isUndefined())
        node.insert(q("second"), second);
    return node;
}

TEST(CorrandelLayout, CollectsPaneIDsDepthFirst)
{
    // A node is judged by its type: a pane gives its ID, a split is entered, and anything else
    // gives nothing, even when it holds a first branch or a pane ID. An array in place of a node
    // is not searched. One bad branch does not spoil the other, so the split beside a stack still
    // yields p2.
    const struct {
        QJsonValue node;
        QStringList ids;
    } cases[] = {
        {split(paneNode("p1"), split(paneNode("p2"), paneNode("p3"))), {q("p1"), q("p2"), q("p3")}},
        {split(split(paneNode("p1"), paneNode("p2")), paneNode("p3")), {q("p1"), q("p2"), q("p3")}},
        {split(QJsonValue::Undefined, paneNode("p2")), {q("p2")}},
        {split(QJsonObject{{q("type"), q("stack")}, {q("first"), paneNode("x")}}, paneNode("p2")), {q("p2")}},
        {split(QJsonObject{{q("pane_id"), q("x")}}, QJsonArray{paneNode("y")}), {}},
        {QJsonObject{{q("type"), q("pane")}, {q("pane_id"), 5}}, {}},
        {QJsonObject{{q("type"), 1}}, {}},
        {q("p1"), {}},
        {QJsonValue(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CorrandelLayout::collectPaneIDs(c.node), c.ids);
}

TEST(CorrandelLayout, AHundredThousandLevelsReturn)
{
    // Every level is kept alive here and released outermost first: Qt frees a nested value by
    // recursion, which such a tree would overflow, and that is not the walk under test.
    QList<QJsonObject> levels;
    // One pane and 100 000 splits around it.
    levels.reserve(100'001);
    levels.append(paneNode("deep"));
    // Copying the previous object into the next one shares its data, since Qt's JSON containers
    // are implicitly shared, so the chain does not grow with the square of its depth.
    for (int i = 0; i < 100'000; ++i)
        levels.append(split(levels.last(), QJsonValue::Undefined));
    // The one pane lies 100 000 levels down, past where the walk stops, so an empty list is the
    // right answer; the point is that the call returns at all.
    EXPECT_TRUE(CorrandelLayout::collectPaneIDs(levels.last()).isEmpty());
    // Removing from the end drops the outermost level while the list still holds the next one, so
    // each removal frees a single level.
    while (!levels.isEmpty())
        levels.removeLast();
}

TEST(CorrandelResponse, DecodesTheFirstReplyInAnOutput)
{
    // Lines end not only at \n and \r\n but also at vertical tab, form feed, U+0085, U+2028 and
    // U+2029, and blanks around a line are ignored. Events and noise ahead of the reply are passed
    // over. The first reply decides even when it is a failure and a good result follows.
    const struct {
        QString output;
        CorrandelReply reply;
    } cases[] = {
        {q(R"({"event":"pane.output","pane_id":"p1"})"
           "\n"
           R"({"result":{"type":"ok"}})"
           "\n"),
         result(Result::Ok{})},
        {q("{\"event\":1}\r\n\r\n  {\"result\":{\"type\":\"ok\"}}\t \r\n"), result(Result::Ok{})},
        {q("noise\u2028{\"result\":{\"type\":\"pong\",\"protocol\":19}}\u2029"),
         result(Result::Pong{identity("", 19, std::nullopt, std::nullopt)})},
        {q("a\vb\f\u0085{\"result\":{\"type\":\"ok\"}}"), result(Result::Ok{})},
        {q("{\"error\":{\"code\":\"first\"}}\n{\"result\":{\"type\":\"ok\"}}"), CorrandelReply::failure({q("first"), QString()})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        // The output is a QString here, so the separators outside ASCII arrive as single
        // characters and not as UTF-8 bytes.
        EXPECT_TRUE(CorrandelResponse::decodeOutput(c.output) == c.reply);
    }
}

TEST(CorrandelResponse, OutputWithoutAReplyFailsWithItsStartOrAsEmpty)
{
    using Code = CorrandelResponse::DecodeFailureCode;
    // Longer than the 300 characters that a failure keeps, so the cut is visible.
    const QString thousand(1000, u'x');
    // Output made of blanks and line ends alone counts as empty. Otherwise the failure keeps the
    // start of the whole output, trimmed at both ends and cut to 300 characters; the two blanks
    // before the inner line break stay. An object with a type of 7 does not count as a reply, so
    // the search goes past it and fails.
    const struct {
        QString output;
        Code code;
        QString start;
    } cases[] = {
        {QString(), Code::empty, QString()},
        {q("\n \t\r\n\u2028  \n"), Code::empty, QString()},
        {thousand, Code::notAReply, thousand.left(300)},
        {q("\n  bash: corrandel: command not found  \n{\"result\":{\"type\":7}}\n"), Code::notAReply,
         q("bash: corrandel: command not found  \n{\"result\":{\"type\":7}}")},
        {q("{\"result\":[]}"), Code::notAReply, q("{\"result\":[]}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.left(60).toStdString());
        // Three things are checked on the exception, which a plain EXPECT_THROW could not reach;
        // the line after the call reports a decode that wrongly succeeds.
        try {
            (void)CorrandelResponse::decodeOutput(c.output);
            ADD_FAILURE() << "decoded";
        } catch (const CorrandelResponse::DecodeFailure& failure) {
            EXPECT_EQ(failure.code(), c.code);
            EXPECT_EQ(failure.start(), c.start);
            EXPECT_FALSE(failure.message().isEmpty());
        }
    }
}

TEST(CorrandelWire, JsonIntegers)
{
    // The ends of the signed 64-bit range, where a string may still be accepted and one step
    // further must be refused.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Numbers are cut towards zero, so -19.9 gives -19 and -0.5 gives 0. Strings are stricter: one
    // optional sign and ASCII digits, with no blanks, fraction or exponent, though leading zeros
    // pass. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that a whole
    // literal is not passed through one. -9223372036854774784 is the first double above -2^63 and
    // is the lowest one accepted here. Booleans, null, undefined and arrays are no integers.
    const struct {
        QJsonValue value;
        std::optional<qint64> integer;
    } cases[] = {
        {19, 19},
        {19.9, 19},
        {-19.9, -19},
        {-0.5, 0},
        {q("+19"), 19},
        {q("-3"), -3},
        {q("007"), 7},
        {q(" 19"), std::nullopt},
        {q("19 "), std::nullopt},
        {q("1e3"), std::nullopt},
        {q("1.0"), std::nullopt},
        {q("-0.5"), std::nullopt},
        {QString(), std::nullopt},
        {q("+"), std::nullopt},
        {q("-"), std::nullopt},
        {q("+-1"), std::nullopt},
        {q("\uff11\uff19"), std::nullopt},
        {q("9223372036854775807"), max},
        {q("9223372036854775808"), std::nullopt},
        {q("-9223372036854775808"), min},
        {q("-9223372036854775809"), std::nullopt},
        {q("99999999999999999999999"), std::nullopt},
        {parseJson("9223372036854775807"), max},
        // A number cannot tell -2^63 from a literal beyond the range rounded to it.
        {parseJson("-9223372036854775808"), std::nullopt},
        {parseJson("-9223372036854775807"), min + 1},
        {parseJson("9223372036854775808"), std::nullopt},
        {parseJson("-9223372036854775809"), std::nullopt},
        {-9223372036854774784.0, -9223372036854774784LL},
        {parseJson("1e300"), std::nullopt},
        {parseJson("-1e300"), std::nullopt},
        {parseJson("9007199254740993"), 9007199254740993LL},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {true, std::nullopt},
        {QJsonValue(), std::nullopt},
        {QJsonValue::Undefined, std::nullopt},
        {QJsonArray{1}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The value is printed with a failure because the table has no names for its cases.
        EXPECT_EQ(jsonInteger(c.value), c.integer) << ::testing::PrintToString(c.value);
    }
}

TEST(CorrandelWire, PaneTextLinesDropTrailingBlankLines)
{
    // Only blank lines at the end go; those at the start or in the middle keep their place, so
    // "\n\nx" gives three lines. The text is split at \n alone, and a carriage return stays part
    // of its line. Text that is blank throughout gives an empty list, not a list with one empty
    // line.
    const std::pair<QString, QStringList> cases[] = {
        {q("a\nb\n\n  \n"), {q("a"), q("b")}},
        {q("a\n\t \n"), {q("a")}},
        {q("a\r\nb\r"), {q("a\r"), q("b\r")}},
        {q("\n\nx"), {QString(), QString(), q("x")}},
        {q("  \n"), {}},
        {QString(), {}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ((CorrandelPaneText{q("p1"), text, 0, false}.lines()), lines) << text.toStdString();
}

} // namespace
