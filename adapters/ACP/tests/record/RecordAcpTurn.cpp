// Records what a pinned agent program writes in its Agent Client Protocol mode during one
// turn against the scripted model server: the turn asks for a shell command, the
// permission request is answered with the first allow-once option, and the turn ends with
// text. Every line the agent writes is stored, one per line, in the output file. The
// translator's tests replay these files; run this again when a pinned program changes:
//
//     quillmar_record_acp_turn claude-agent-acp adapters/ACP/tests/data/claude-agent-acp-turn.jsonl
//     quillmar_record_acp_turn gemini adapters/ACP/tests/data/gemini-acp-turn.jsonl

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>

using namespace quillmar::testing;

namespace {

void writeMessage(QProcess& agent, const QJsonObject& message)
{
    // The newline ends the message, as each one takes exactly one line. Compact JSON holds no raw
    // line breaks, since those inside strings are escaped.
    agent.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

// The id comes back in the agent's response, and the loop in main uses it to tell which step has
// finished: 0 for initialize, 1 for session/new, 2 for session/prompt.
QJsonObject request(int id, const char* method, const QJsonObject& params)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("method"), QString::fromLatin1(method)},
                       {QStringLiteral("params"), params}};
}

} // namespace

// Exits with 2 for a wrong argument count, 1 when the agent can't start, the output can't be
// opened or the turn didn't finish, and 0 for a finished turn.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s claude-agent-acp|gemini OUTPUT\n", argv[0]);
        return 2;
    }
    const QByteArray which(argv[1]);
    const AgentProgram program = which == "gemini" ? AgentProgram::gemini : AgentProgram::claudeAgentAcp;

    ScriptedModelServer server;
    server.start();
    // Both rules look for the same user text and differ only in whether the request already
    // carries a tool result. The first model request has none, so it gets the shell command; the
    // one after the command has run does, so it gets the closing text. Without that split the
    // model would keep asking for the command.
    ModelRule after;
    after.userTextHolds = QStringLiteral("Make the marker file");
    after.toolResult = ModelRule::ToolResult::present;
    after.text = QStringLiteral("The marker file is in place.");
    server.addRule(after);
    ModelRule call;
    call.userTextHolds = QStringLiteral("Make the marker file");
    call.toolResult = ModelRule::ToolResult::absent;
    call.text = QStringLiteral("I will create the marker file now.");
    call.shellCommand = QStringLiteral("touch marker.txt");
    server.addRule(call);
    // Answers requests that neither rule matches, so an extra question from the agent still gets a
    // reply.
    server.setDefaultText(QStringLiteral("side answer"));

    const AgentRun run(program, server);
    QProcess agent;
    QProcessEnvironment environment = run.environment();
    // claude-agent-acp refuses to run its agent as root outside a sandbox.
    environment.insert(QStringLiteral("IS_SANDBOX"), QStringLiteral("1"));
    agent.setProcessEnvironment(environment);
    agent.setWorkingDirectory(run.workFolder());
    // Standard error stays apart because every line of standard output is recorded and parsed as a
    // protocol message.
    agent.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments;
    // Gemini needs options to enter protocol mode and pick its model; claude-agent-acp is started
    // with no arguments.
    if (program == AgentProgram::gemini)
        arguments = {QStringLiteral("--acp"), QStringLiteral("-m"), AgentRun::modelFor(program)};
    agent.start(agentProgramPath(program), arguments);
    if (!agent.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", argv[1]);
        return 1;
    }

    // The conversation opens here, and each later request is sent only when the response to the
    // one before arrives. File access and terminals are declined, so the agent has to do that work
    // itself; the loop below can answer nothing but permission requests.
    writeMessage(agent, request(0, "initialize",
                                QJsonObject{{QStringLiteral("protocolVersion"), 1},
                                            {QStringLiteral("clientCapabilities"),
                                             QJsonObject{{QStringLiteral("fs"),
                                                          QJsonObject{{QStringLiteral("readTextFile"), false},
                                                                      {QStringLiteral("writeTextFile"), false}}},
                                                         {QStringLiteral("terminal"), false}}}}));
    QList<QByteArray> lines;
    QByteArray buffer;
    bool done = false;
    // One limit of two minutes for the whole conversation, not for each message.
    const QDeadlineTimer deadline(120000);
    while (!done && !deadline.hasExpired() && agent.state() == QProcess::Running) {
        // No event loop runs, so this call is what moves data in and out of the process. Its
        // result is ignored: after 200 ms of silence the loop just checks the deadline and the
        // process state again.
        agent.waitForReadyRead(200);
        buffer += agent.readAllStandardOutput();
        qsizetype feed;
        // A read may end in the middle of a line or hold several. From "a\nb" the line "a" is
        // taken, and "b" stays in the buffer until its newline comes.
        while ((feed = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(feed);
            buffer.remove(0, feed + 1);
            // Stored before parsing, so lines that aren't JSON or that need no answer are recorded
            // too. Such text parses to an empty object, which matches no branch below.
            lines.append(line);
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            const QJsonValue id = message.value(QStringLiteral("id"));
            const QString method = message.value(QStringLiteral("method")).toString();
            if (method == QStringLiteral("session/request_permission")) {
                QString chosen;
                // The options are searched by kind because the agent chooses the ids; the first
                // allow_once option wins.
                for (const auto& option : message.value(QStringLiteral("params")).toObject().value(QStringLiteral("options")).toArray()) {
                    if (option.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("allow_once")) {
                        chosen = option.toObject().value(QStringLiteral("optionId")).toString();
                        break;
                    }
                }
                // The id is passed back as the JSON value it came as, so a text id works as well
                // as a number.
                writeMessage(agent, QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                                {QStringLiteral("id"), id},
                                                {QStringLiteral("result"),
                                                 QJsonObject{{QStringLiteral("outcome"),
                                                              QJsonObject{{QStringLiteral("outcome"), QStringLiteral("selected")},
                                                                          {QStringLiteral("optionId"), chosen}}}}}});
            } else if (method.isEmpty() && id.toInt(-1) == 0) {
                // The response to initialize. The empty method matters, since the agent numbers
                // its own requests and could use 0 as well. The default of -1 matters too:
                // notifications carry no id, and a default of 0 would take them for this response.
                writeMessage(agent, request(1, "session/new",
                                            QJsonObject{{QStringLiteral("cwd"), run.workFolder()},
                                                        {QStringLiteral("mcpServers"), QJsonArray()}}));
            } else if (method.isEmpty() && id.toInt(-1) == 1) {
                // The session id exists only in this response, and the prompt has to name it.
                const QString session = message.value(QStringLiteral("result")).toObject().value(QStringLiteral("sessionId")).toString();
                // The prompt text must contain the text both model rules look for, or the server
                // would give its default answer and no command would be asked for.
                writeMessage(agent, request(2, "session/prompt",
                                            QJsonObject{{QStringLiteral("sessionId"), session},
                                                        {QStringLiteral("prompt"),
                                                         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                                {QStringLiteral("text"), QStringLiteral("Make the marker file")}}}}}));
            } else if (method.isEmpty() && id.toInt(-1) == 2) {
                // The response to the prompt marks the end of the turn. Complete lines already in
                // the buffer are still recorded before the outer loop stops.
                done = true;
            }
        }
    }
    // The agent doesn't exit by itself when a turn ends, so it is killed, and its exit code plays
    // no part in the result.
    agent.kill();
    agent.waitForFinished(5000);
    if (qEnvironmentVariableIsSet("QUILLMAR_RECORD_STDERR"))
        std::fprintf(stderr, "%s\n", agent.readAllStandardError().right(4000).constData());

    // The folder differs on every run: it is written as a fixed placeholder.
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    // Each line is copied, so the replacement leaves the list as it was. The file is written for
    // an unfinished turn as well, which shows how far the agent got.
    for (QByteArray line : lines) {
        line.replace(run.workFolder().toUtf8(), "/work/folder");
        out.write(line + '\n');
    }
    std::fprintf(stderr, "%s: %lld lines, turn %s\n", argv[1], static_cast<long long>(lines.size()),
                 done ? "finished" : "NOT finished");
    return done ? 0 : 1;
}
