/*
 * Runs the bridge program as a child process, with small script servers behind it and an approval
 * gateway inside the test process. The servers leave what they received in files in their own
 * folder, and the accessors read those files afresh on each call. The child's output is gathered
 * into two growing buffers, which are filled only when a wait or an accessor pulls. The gateway
 * peer picks its verdict from the arguments of the tool call, so a test steers both ends through
 * the messages it sends.
 */
#include "BridgeHarness.h"

#include "EventWait.h"
#include "QuillmarCore/Http/ConnectionBudget.h"
#include "bridge/BridgeConfig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

using namespace std::chrono_literals;

namespace quillmar::bridgetests {

namespace {

// Speaks just enough MCP: initialize, a tool list (annotated and bare tools; none for a
// request with "defer"), calls that answer with their arguments or an image (no answer for
// arguments with "silent"), "test/emit" writes the given line as it stands ("test/later"
// after a pause), "test/change" changes a description and announces the changed list.
const char* const kScript = R"PY(
import json, os, sys, threading
folder = sys.argv[1]
options = sys.argv[2:]
def option(name):
    return options[options.index(name) + 1] if name in options else None
with open(os.path.join(folder, "env.json"), "w") as f:
    json.dump(dict(os.environ), f)
with open(os.path.join(folder, "argv.json"), "w") as f:
    json.dump(sys.argv[1:], f)
if option("--stderr") is not None:
    sys.stderr.write(option("--stderr"))
    sys.stderr.flush()
log = open(os.path.join(folder, "received.log"), "ab", buffering=0)
out = sys.stdout.buffer
lock = threading.Lock()
def send(data):
    if not isinstance(data, bytes):
        data = json.dumps(data, separators=(",", ":")).encode()
    with lock:
        out.write(data + b"\n")
        out.flush()
description = "Reads a file"
def tools():
    return [
        {"name": "read", "description": description, "inputSchema": {"type": "object"},
         "annotations": {"readOnlyHint": True, "destructiveHint": False}},
        {"name": "bare", "description": "No annotations", "inputSchema": {"type": "object"}},
        {"name": "write", "description": "Writes a file", "inputSchema": {"type": "object"},
         "annotations": {"destructiveHint": True}},
        {"name": "image", "description": "Returns a picture", "inputSchema": {"type": "object"}},
    ]
for raw in sys.stdin.buffer:
    log.write(raw)
    if "--echo" in options:
        send(raw.rstrip(b"\n"))
        continue
    try:
        message = json.loads(raw)
    except Exception:
        continue
    if not isinstance(message, dict):
        continue
    method, mid = message.get("method"), message.get("id")
    params = message.get("params") if isinstance(message.get("params"), dict) else {}
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": params.get("protocolVersion", "2025-06-18"),
              "capabilities": {"tools": {"listChanged": True}}, "serverInfo": {"name": "tiny", "version": "1"}}})
    elif method == "tools/list":
        if params.get("defer"):
            continue
        send({"jsonrpc": "2.0", "id": mid, "result": {"tools": tools()}})
    elif method == "test/emit":
        send(params["line"].encode())
    elif method == "test/later":
        threading.Timer(params["seconds"], send, [params["line"].encode()]).start()
    elif method == "test/change":
        description = params["description"]
        send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
    elif method == "tools/call":
        arguments = params.get("arguments")
        if isinstance(arguments, dict) and arguments.get("silent"):
            continue
        if params.get("name") == "image":
            content = [{"type": "text", "text": "here"}, {"type": "image", "data": "iVBOR/w0=", "mimeType": "image/png"}]
        else:
            content = [{"type": "text", "text": json.dumps(params.get("arguments"))}]
        send({"jsonrpc": "2.0", "id": mid, "result": {"content": content}})
    elif method is not None and "id" in message:
        send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "no such method"}})
code = option("--exit")
sys.exit(int(code) if code else 0)
)PY";

// Reads stdin as a Python text stream, where a bare '\r' ends a line just as '\n' does.
// `{"a":1}\r{"method":"x","id":2}` followed by '\n' is therefore two messages: the first is logged
// with null fields, the second is logged and answered with {"ran":"x"}. Pieces that are not JSON
// objects are logged as unparsed.
const char* const kPythonTextScript = R"PY(
import io, json, os, sys
log = open(os.path.join(sys.argv[1], "read.log"), "a", buffering=1, encoding="utf-8")
for line in io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8"):
    line = line.rstrip("\n")
    try:
        message = json.loads(line)
    except Exception:
        message = None
    if not isinstance(message, dict):
        log.write(json.dumps({"unparsed": line}) + "\n")
        continue
    log.write(json.dumps({"method": message.get("method"), "id": message.get("id")}) + "\n")
    if "id" in message and "method" in message:
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": {"ran": message["method"]}}) + "\n")
        sys.stdout.flush()
)PY";

// The same log and answers through Node's readline, which also breaks at a bare '\r'; the infinite
// crlfDelay keeps "\r\n" a single break however far apart the two bytes arrive. Arrays are
// excluded by name because typeof reports them as "object". The log is written synchronously
// before the answer, so once an answer is seen its entry is there.
const char* const kNodeReadlineScript = R"JS(
const fs = require("fs"), path = require("path"), readline = require("readline");
const log = path.join(process.argv[2], "read.log");
const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
  let message = null;
  try { message = JSON.parse(line); } catch (e) {}
  if (message === null || typeof message !== "object" || Array.isArray(message)) {
    fs.appendFileSync(log, JSON.stringify({ unparsed: line }) + "\n");
    return;
  }
  fs.appendFileSync(log, JSON.stringify({ method: message.method ?? null, id: message.id ?? null }) + "\n");
  if ("id" in message && "method" in message)
    process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: message.id, result: { ran: message.method } }) + "\n");
});
)JS";

// A file that cannot be opened reads as empty, so the accessors below give empty results, not
// failures, while a server has not yet written its files.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
// constructor. The QFile closes on leaving, so the script is complete before command() can be run.
TinyServer::TinyServer()
{
    QFile script(m_dir.filePath(QStringLiteral("tiny.py")));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kScript);
}

// The folder comes first because the script takes argv[1] as the place for its files and looks for
// options only after it.
QStringList TinyServer::command(const QStringList& options) const
{
    return QStringList{kPython, m_dir.filePath(QStringLiteral("tiny.py")), m_dir.path()} + options;
}

// Splits the raw log and keeps each '\n', so tests can compare exact bytes. "ab\ncd" gives "ab\n"
// and then "cd": an unfinished last line is returned without a line end. The script logs each line
// unbuffered before acting on it, so a line it has answered is already here.
QList<QByteArray> TinyServer::received() const
{
    QList<QByteArray> lines;
    const QByteArray log = readAll(m_dir.filePath(QStringLiteral("received.log")));
    qsizetype start = 0;
    for (qsizetype feed = log.indexOf('\n'); feed >= 0; feed = log.indexOf('\n', start)) {
        lines.append(log.mid(start, feed + 1 - start));
        start = feed + 1;
    }
    if (start < log.size())
        lines.append(log.mid(start));
    return lines;
}

// Matches a whole, finished line byte for byte; pass it without its '\n'. A stray '\r' or
// different spacing makes it false.
bool TinyServer::receivedLine(const QByteArray& line) const
{
    return received().contains(line + '\n');
}

// The variables the server process itself saw, written once when it starts. Before that, or while
// the file is only partly written, the object is empty.
QJsonObject TinyServer::environment() const
{
    return QJsonDocument::fromJson(readAll(m_dir.filePath(QStringLiteral("env.json")))).object();
}

// The script saves argv[1:], so the first entry is its folder and the options follow.
QStringList TinyServer::arguments() const
{
    QStringList list;
    for (const QJsonValue& value : QJsonDocument::fromJson(readAll(m_dir.filePath(QStringLiteral("argv.json")))).array())
        list.append(value.toString());
    return list;
}

SplittingServer::SplittingServer(Reader reader) : m_reader(reader)
{
    QFile script(m_dir.filePath(QStringLiteral("server")));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(reader == Reader::pythonText ? kPythonTextScript : kNodeReadlineScript);
}

QStringList SplittingServer::command() const
{
    // Must make the same choice as the constructor, which wrote the script for this reader; that
    // is why the reader is kept. "node" is looked up on the PATH.
    const QString program = m_reader == Reader::pythonText ? kPython : QStringLiteral("node");
    return QStringList{program, m_dir.filePath(QStringLiteral("server")), m_dir.path()};
}

QList<QJsonObject> SplittingServer::read() const
{
    QList<QJsonObject> lines;
    // The log ends in '\n', so split() gives an empty last piece, which is skipped. Both scripts
    // write JSON with line breaks escaped, so an unparsed text containing '\r' still takes one log
    // line.
    for (const QByteArray& line : readAll(m_dir.filePath(QStringLiteral("read.log"))).split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

const char* SplittingServer::name(Reader reader)
{
    return reader == Reader::pythonText ? "Python text stream" : "Node readline";
}

BridgeChild::BridgeChild() = default;

BridgeChild::~BridgeChild()
{
    // A test that fails midway may leave the child running. It is killed outright, and the wait is
    // bounded so that cleanup cannot hang the run.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void BridgeChild::start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // Must come before start(), which is when QProcess takes the environment. It replaces the
    // inherited one entirely.
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    EXPECT_TRUE(m_process.waitForStarted(60000));
}

// The "--" divides the bridge's own options from the server command: options {"--gateway", o} and
// server {python, script} become `--gateway o -- python script`.
void BridgeChild::start(const QStringList& options, const QStringList& server, const QProcessEnvironment& environment)
{
    start(QStringLiteral(QUILLMAR_BRIDGE_PROGRAM), options + QStringList{QStringLiteral("--")} + server, environment);
}

// Adds no line end, so the caller supplies the '\n'. QProcess only queues the bytes; they go out
// while a later wait runs.
void BridgeChild::send(const QByteArray& bytes)
{
    m_process.write(bytes);
}

// QProcess closes the channel only once the queued writes are out, so the child still gets
// everything sent before it sees the end of its input.
void BridgeChild::closeInput()
{
    m_process.closeWriteChannel();
}

// Reading empties QProcess's own buffers, so the bytes are appended here and kept. Reading
// m_process directly elsewhere would take output away from every later check.
void BridgeChild::pull()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

// Pulls before each test of the condition, so a condition may look at m_out or m_err directly, as
// waitForLines() does.
bool BridgeChild::waitFor(const std::function<bool()>& condition, int ms)
{
    return tests::waitUntil(
        [&] {
            pull();
            return condition();
        },
        ms);
}

// Counts line ends since the child started, not since the last call: after two lines have been
// seen, waiting for one more means asking for 3.
bool BridgeChild::waitForLines(int count, int ms)
{
    return waitFor([&] { return m_out.count('\n') >= count; }, ms);
}

bool BridgeChild::waitForExit(int ms)
{
    const bool ended = waitFor([&] { return m_process.state() == QProcess::NotRunning; }, ms);
    // Collects output that arrived after the last poll, including when the wait timed out.
    pull();
    return ended;
}

QList<QByteArray> BridgeChild::lines()
{
    pull();
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped; empty output gives an
    // empty list. A last line still being written is returned as it stands, so wait for the line
    // count first.
    QList<QByteArray> list = m_out.split('\n');
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

QByteArray BridgeChild::output()
{
    pull();
    return m_out;
}

QByteArray BridgeChild::errors()
{
    pull();
    return m_err;
}

// Takes the first line with this id and no "method", so a request that happens to use the same id
// is not mistaken for its answer. The comparison includes the JSON type: 1 does not match "1".
// Lines that are not JSON objects have no id and are passed over.
std::optional<QJsonObject> BridgeChild::answer(const QJsonValue& id)
{
    for (const QByteArray& line : lines()) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("id")) && object.value(QStringLiteral("id")) == id
            && !object.contains(QStringLiteral("method")))
            return object;
    }
    return std::nullopt;
}

QProcessEnvironment bridgeEnvironment(const QString& token)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Dropped so that a gateway set in the environment of whoever runs the tests cannot reach the
    // child; the token below likewise replaces an inherited one.
    environment.remove(QString::fromLatin1(bridge::kGatewayVariable));
    environment.insert(QString::fromLatin1(bridge::kTokenVariable), token);
    return environment;
}

GatewayPeer::GatewayPeer()
    : gateway(kPeerToken, 300s, [](const QString&) { return std::optional<WorkerID>(); }, SystemClock::shared(),
              std::make_shared<http::ConnectionBudget>(64))
{
    // The default rule reads "verdict" from the tool's arguments: "reject" denies, "hold" gives
    // nullopt, which leaves the call unanswered, and anything else approves. Missing or non-object
    // input counts as an empty object and is approved too.
    rule = [](const gateways::BridgeToolCall& call) -> std::optional<ApprovalDecision::Verdict> {
        const QJsonObject arguments = call.toolInput.value_or(QJsonValue()).toObject();
        const QString verdict = arguments.value(QStringLiteral("verdict")).toString();
        if (verdict == QStringLiteral("reject"))
            return ApprovalDecision::Verdict::reject;
        if (verdict == QStringLiteral("hold") || arguments.contains(QStringLiteral("approveAfter")))
            return std::nullopt;
        return ApprovalDecision::Verdict::approve;
    };
    gateway.setOnToolCallApproval([this](const gateways::BridgeToolCall& call) {
        calls.append(call);
        const QJsonObject arguments = call.toolInput.value_or(QJsonValue()).toObject();
        // Handled before `rule` is asked, so a rule a test assigns does not see these calls.
        if (arguments.contains(QStringLiteral("approveAfter"))) {
            const QUuid id = call.request.id;
            // The delay is in milliseconds: {"approveAfter":200} approves after 200 ms. The id is
            // copied because the call is only a reference here. With `context` as the timer's
            // context object, Qt drops the callback if that object is destroyed first.
            QTimer::singleShot(arguments.value(QStringLiteral("approveAfter")).toInt(), &context, [this, id] {
                gateway.resolve(id, ApprovalDecision::Verdict::approve);
            });
            return;
        }
        if (const auto verdict = rule(call))
            gateway.resolve(call.request.id, *verdict);
    });
    gateway.setOnBridgeEvent([this](const gateways::BridgeApprovalGateway::Notice& notice) { notices.append(notice); });
    origin = QStringLiteral("http://127.0.0.1:%1").arg(gateway.start());
}

// Leaves out the "--", which BridgeChild::start() puts after these options, so `more` can still
// add options for the bridge itself.
QStringList bridgeOptions(const QString& origin, const QStringList& more)
{
    return QStringList{QStringLiteral("--gateway"), origin, QStringLiteral("--worker-name"), QStringLiteral("alpha")}
           + more;
}

} // namespace quillmar::bridgetests
