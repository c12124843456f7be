// Records what the pinned claude program posts to the tag gateway's hooks during one turn
// against the scripted model server (the turn runs one shell command, then ends with text):
// the PreToolUse payload, the Stop payload and the session's transcript. The gateway's tests
// read these files; run this again when the pinned program changes:
//
//     quillmar_record_tag_hooks adapters/Gateways/tests/data

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace quillmar::testing;

namespace {

// Wraps one shell command in the nested form the settings use. The Stop entry takes the whole
// object; the PreToolUse entry takes just the inner list, since it must place a matcher beside it.
QJsonObject hook(const QString& command)
{
    return QJsonObject{{QStringLiteral("hooks"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("command")},
                                               {QStringLiteral("command"), command}}}}};
}

// An unreadable file and an empty one look the same to the caller, and main treats both as a
// failed recording.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Returns 2 for wrong usage and 1 for a failed run, recording or write. Nothing goes to the output
// folder until the turn has ended well and all three recordings hold bytes, so a failed turn
// leaves earlier recordings as they were.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    // The program keeps its sessions under HOME: a home of its own, never the user's.
    const QTemporaryDir home;
    // Must come before the program starts, since a child process takes its environment at launch.
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(variable, QFile::encodeName(home.path()));

    ScriptedModelServer server;
    server.start();
    // Both rules wait for the same user text and differ in the tool result. The first request has
    // none and gets the "ls -la" call; the follow-up carries its output and gets the closing text.
    // The conditions exclude each other, so the order of adding them does not decide.
    ModelRule after;
    after.userTextHolds = QStringLiteral("List the folder");
    after.toolResult = ModelRule::ToolResult::present;
    after.text = QStringLiteral("The folder holds the notes file.");
    server.addRule(after);
    ModelRule call;
    call.userTextHolds = QStringLiteral("List the folder");
    call.toolResult = ModelRule::ToolResult::absent;
    call.text = QStringLiteral("Listing the folder first.");
    call.shellCommand = QStringLiteral("ls -la");
    server.addRule(call);

    const AgentRun run(AgentProgram::claude, server);
    const QDir work(run.workFolder());
    writeAll(work.filePath(QStringLiteral("notes.txt")), "notes\n");
    // Each hook's "cat" copies the payload from its standard input into one of these files. The
    // single quotes in the command keep a path with spaces in one piece.
    const QString pre = work.filePath(QStringLiteral("pretooluse.json"));
    const QString stop = work.filePath(QStringLiteral("stop.json"));
    const QJsonObject settings{
        {QStringLiteral("hooks"),
         QJsonObject{{QStringLiteral("PreToolUse"),
                      QJsonArray{QJsonObject{{QStringLiteral("matcher"), QStringLiteral("*")},
                                             {QStringLiteral("hooks"), hook(QStringLiteral("cat > '%1'").arg(pre))[QStringLiteral("hooks")]}}}},
                     {QStringLiteral("Stop"), QJsonArray{hook(QStringLiteral("cat > '%1'").arg(stop))}}}}};
    const QString settingsPath = work.filePath(QStringLiteral("hook-settings.json"));
    writeAll(settingsPath, QJsonDocument(settings).toJson());

    // The -p option runs a single turn without a terminal, where nobody could answer a permission
    // prompt; allowing Bash up front lets the scripted command run.
    const AgentRunResult result = run.run({QStringLiteral("-p"), QStringLiteral("List the folder, please."),
                                           QStringLiteral("--settings"), settingsPath, QStringLiteral("--allowedTools"),
                                           QStringLiteral("Bash")});
    if (!result.finished || result.exitCode != 0) {
        std::fprintf(stderr, "claude failed (%d): %s\n", result.exitCode, result.err.constData());
        return 1;
    }
    const QByteArray preToolUse = readAll(pre);
    const QByteArray stopped = readAll(stop);
    // The Stop payload names the transcript, so the program's folder layout need not be known. If
    // the payload is no JSON the path is empty, and the check below catches it.
    const QString transcriptPath =
        QJsonDocument::fromJson(stopped).object().value(QStringLiteral("transcript_path")).toString();
    // Read before main returns, because the temporary home is deleted with its object.
    const QByteArray transcript = readAll(transcriptPath);
    if (preToolUse.isEmpty() || stopped.isEmpty() || transcript.isEmpty()) {
        std::fprintf(stderr, "a hook did not run or the transcript is missing\n");
        return 1;
    }
    // Creates the output folder itself with any missing parents. A failure here shows up in the
    // first write.
    output.mkpath(QStringLiteral("."));
    // Evaluation stops at the first failed write, so files before it may already be replaced.
    if (!writeAll(output.filePath(QStringLiteral("claude-pretooluse.json")), preToolUse)
        || !writeAll(output.filePath(QStringLiteral("claude-stop.json")), stopped)
        || !writeAll(output.filePath(QStringLiteral("claude-transcript.jsonl")), transcript)) {
        std::fprintf(stderr, "could not write to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
