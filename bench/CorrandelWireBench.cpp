// The Corrandel wire against the coding layer alone. Decoding a pane_list reply of 200 panes
// parses the line once and reads the records from the parsed value, so it should stay
// within twice the bare parse of the same line. The command line of a layout with a
// 30-entry environment is the coding writer's text of the request plus a UTF-8 check and a
// line feed, so it should stay within 1.5 times the writer alone on the same members.
#include "adapters/Corrandel/CorrandelWire.h"

#include "models/Coding/Coding.h"

#include <benchmark/benchmark.h>

using namespace quillmar;
using namespace quillmar::corrandel;

namespace {

// Both decoding benchmarks take their input from here, so they read identical bytes. The text is
// joined by hand, without the coding layer's writer, and ends without a line feed.
QByteArray paneListLine()
{
    // This opening leaves the outer object, the result object and the array unclosed; the "]}}"
    // after the loop closes them in that order.
    QByteArray line = R"({"id":"quillmar:panes","result":{"type":"pane_list","panes":[)";
    for (int i = 0; i < 200; ++i) {
        // JSON allows no comma after the last element, so the separator goes in front of each pane
        // but the first.
        if (i > 0)
            line += ',';
        const QByteArray n = QByteArray::number(i);
        // The index goes into the ids, label, title and both paths, so no two panes are equal:
        // pane 7 gets "pane-7", "tab-7" and "/home/user/src/project7/sub". The dash in the title
        // is not ASCII, so the parser also meets multi-byte text.
        line += R"({"pane_id":"pane-)" + n + R"(","workspace_id":"ws-quillmar","tab_id":"tab-)" + n
                + R"(","label":"quillmar:0F8FAD5B-D9CB-469F-A165-70867728950E:tab-)" + n
                + R"(","title":"zsh — /home/user/src/project)" + n + R"(","agent":"claude","agent_status":"busy",)"
                + R"("cwd":"/home/user/src/project)" + n + R"(","foreground_cwd":"/home/user/src/project)" + n + R"(/sub"})";
    }
    line += "]}}";
    return line;
}

void decodePaneList(benchmark::State& state)
{
    // Built before the loop, so the cost of joining the text stays out of the timing.
    const QByteArray line = paneListLine();
    for (auto _ : state)
        benchmark::DoNotOptimize(CorrandelResponse::decodeLine(line));
    // Iterations times the length of one line. The parse benchmark counts the same way, so their
    // byte rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * line.size());
}

// The baseline for decodePaneList: what that one takes beyond this is the cost of turning the
// parsed value into records.
void parsePaneListAlone(benchmark::State& state)
{
    const QByteArray line = paneListLine();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseJson(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * line.size());
}

// Both encoding benchmarks start from this command, so a change here reaches the two sides
// together.
CorrandelCommand layoutCommand()
{
    CorrandelLayoutPane pane;
    pane.label = QStringLiteral("quillmar:0F8FAD5B-D9CB-469F-A165-70867728950E");
    pane.cwd = QStringLiteral("/home/user/src/project");
    pane.command = {QStringLiteral("/usr/local/bin/claude"), QStringLiteral("--output-format"),
                    QStringLiteral("stream-json"), QStringLiteral("--verbose")};
    for (int i = 0; i < 30; ++i)
        pane.env.insert(QStringLiteral("QUILLMAR_VARIABLE_%1").arg(i), QStringLiteral("/home/user/.quillmar/value/%1").arg(i));
    return {CorrandelCommand::LayoutApply{CorrandelLayoutTarget::workspace(QStringLiteral("ws-quillmar")),
                                          QStringLiteral("main"), pane, false}};
}

// The same members as the layout's request, as records of the coding layer.
struct Root {
    // Root is filled by position from braces, and its first three members are all strings:
    // swapping two of them would still compile and put values under the wrong names.
    QString type;
    QString label;
    QString cwd;
    QStringList command;
    // A QMap iterates in key order, not insertion order, so QUILLMAR_VARIABLE_10 comes before
    // QUILLMAR_VARIABLE_2.
    QMap<QString, QString> env;
    // The names written here and in the two records below must match the real request's, because
    // codingWriterAlone compares the whole text.
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"type", type);
        out.write(u"label", label);
        out.write(u"cwd", cwd);
        out.write(u"command", command);
        out.write(u"env", env);
    }
    static Root decode(const JsonObjectReader& in)
    {
        return {in.required<QString>(u"type"), in.required<QString>(u"label"), in.required<QString>(u"cwd"),
                in.required<QStringList>(u"command"), in.required<QMap<QString, QString>>(u"env")};
    }
};

struct Params {
    QString tabLabel;
    bool focus = false;
    Root root;
    QString workspaceID;
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"tab_label", tabLabel);
        out.write(u"focus", focus);
        out.write(u"root", root);
        out.write(u"workspace_id", workspaceID);
    }
    static Params decode(const JsonObjectReader& in)
    {
        // Braces evaluate their elements left to right and fill the members in declaration order,
        // so these reads must keep that order.
        return {in.required<QString>(u"tab_label"), in.required<bool>(u"focus"), in.required<Root>(u"root"),
                in.required<QString>(u"workspace_id")};
    }
};

struct Request {
    QString id;
    QString method;
    Params params;
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"id", id);
        out.write(u"method", method);
        out.write(u"params", params);
    }
    static Request decode(const JsonObjectReader& in)
    {
        return {in.required<QString>(u"id"), in.required<QString>(u"method"), in.required<Params>(u"params")};
    }
};

void layoutCommandLine(benchmark::State& state)
{
    const CorrandelCommand command = layoutCommand();
    const QString id = QStringLiteral("quillmar:layout");
    for (auto _ : state)
        benchmark::DoNotOptimize(CorrandelRequest::commandLine(command, id));
}

// Checks once, before the timing, that the mirrored records give the same text as the real
// request; otherwise the two timings would be of different work.
void codingWriterAlone(benchmark::State& state)
{
    const CorrandelCommand command = layoutCommand();
    // A reference into `command`, which therefore has to live as long as `apply` is used. std::get
    // throws if the command holds another alternative.
    const auto& apply = std::get<CorrandelCommand::LayoutApply>(command.value);
    // The nested braces follow the nesting of Request, Params and Root. The values come from the
    // command itself; only the id, the method and the type are spelled out again.
    const Request request{QStringLiteral("quillmar:layout"), QStringLiteral("layout.apply"),
                          {apply.tabLabel, apply.focus,
                           {QStringLiteral("pane"), apply.pane.label, apply.pane.cwd, apply.pane.command, apply.pane.env},
                           std::get<CorrandelLayoutTarget::Workspace>(apply.target.value).workspaceID}};
    // The writer's text lacks the line feed, so it is added for the comparison only. After
    // SkipWithError the loop below runs no iterations, and the benchmark is reported as an error
    // instead of a time.
    if (encodeJson(request) + '\n' != CorrandelRequest::commandLine(command, request.id))
        state.SkipWithError("the writer's text differs from the command line");
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJson(request));
}

} // namespace

BENCHMARK(decodePaneList)->Unit(benchmark::kMicrosecond);
BENCHMARK(parsePaneListAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(layoutCommandLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(codingWriterAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
