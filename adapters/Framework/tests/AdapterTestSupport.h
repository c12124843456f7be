#pragma once
// Shared by the adapter tests: a log that follows an adapter's event stream on the test's
// thread, a recorder of the callbacks (which run on the adapter's reader thread), and the
// run of a real agent program against the scripted model server.

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/ProcessAgentAdapter.h"
#include "adapters/Framework/tests/EventLog.h"
#include "adapters/Framework/tests/ScriptFolder.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "TaskWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <mutex>

namespace quillmar::tests {

using testing::AgentProgram;
using testing::AgentRun;
using testing::ScriptedModelServer;
using Verdict = ApprovalDecision::Verdict;

// The "method" of a JSON-RPC line.
inline QString method(const QJsonObject& line) { return line.value(QStringLiteral("method")).toString(); }

// The "method" of each line, in order.
inline QStringList methodsOf(const QList<QJsonObject>& lines)
{
    QStringList methods;
    for (const QJsonObject& line : lines)
        methods.append(method(line));
    return methods;
}

// The callbacks' arguments, gathered from the reader thread.
class CallbackLog {
public:
    // Sets both callbacks of the adapter to this log's.
    void attach(adapters::AgentAdapterBase& adapter)
    {
        adapter.setOnApprovalRequest(approvals());
        adapter.setOnChatMessage(chats());
    }
    adapters::ApprovalRequestHandler approvals()
    {
        return [this](const ApprovalRequest& request) {
            const std::lock_guard lock(m_mutex);
            m_approvals.append(request);
        };
    }
    adapters::ChatMessageHandler chats()
    {
        return [this](const ChatMessage& message) {
            const std::lock_guard lock(m_mutex);
            m_chats.append(std::get<ChatMessage::Body::Text>(message.body.value).text);
        };
    }
    [[nodiscard]] QList<ApprovalRequest> approvalRequests() const
    {
        const std::lock_guard lock(m_mutex);
        return m_approvals;
    }
    [[nodiscard]] QStringList chatTexts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_chats;
    }
    bool waitForApproval(int limitMs = 90000) const
    {
        return waitUntil([this] { return !approvalRequests().isEmpty(); }, limitMs);
    }

private:
    mutable std::mutex m_mutex;
    QList<ApprovalRequest> m_approvals;
    QStringList m_chats;
};

// The lines an adapter hands to its output sink, gathered from any thread.
class SentLines {
public:
    adapters::ProcessAgentAdapter::OutputSink sink()
    {
        return [this](const QByteArray& line) {
            const std::lock_guard lock(m_mutex);
            m_lines.append(line);
        };
    }
    [[nodiscard]] QList<QJsonObject> messages() const
    {
        const std::lock_guard lock(m_mutex);
        QList<QJsonObject> parsed;
        for (const QByteArray& line : m_lines)
            parsed.append(QJsonDocument::fromJson(line).object());
        return parsed;
    }

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_lines;
};

// Stops the adapter: its stream ends, nothing of its agent (the processes carrying
// `marker`) is left running, and its health settles at `settled` once the exit is reported.
inline void stopAndCheckEnd(adapters::AgentAdapter& adapter, const EventLog& log, const QByteArray& marker,
                            RuntimeHealth settled)
{
    runWithin(adapter.stop(), kTaskLimit);
    EXPECT_TRUE(log.waitForEnd());
    EXPECT_TRUE(waitUntil([&] { return processesMarkedWith(marker).isEmpty(); }, 60000))
        << "still running: " << processesMarkedWith(marker).size();
    EXPECT_TRUE(waitUntil([&] { return runWithin(adapter.health(), kTaskLimit) == settled; }, 60000));
}

// The JSON lines of a file (what a tapped agent was sent).
inline QList<QJsonObject> jsonLines(const QString& path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

inline QMap<QString, QString> environmentMap(const QProcessEnvironment& environment)
{
    QMap<QString, QString> map;
    for (const QString& key : environment.keys())
        map.insert(key, environment.value(key));
    return map;
}

// The scripted turn: the prompt "Make the marker file" makes the model call the shell tool
// with "touch marker.txt"; after the tool's result it answers "The marker file is in place.".
inline void scriptMarkerTurn(testing::ScriptedModelServer& server)
{
    testing::ModelRule after;
    after.userTextHolds = QStringLiteral("Make the marker file");
    after.toolResult = testing::ModelRule::ToolResult::present;
    after.text = QStringLiteral("The marker file is in place.");
    server.addRule(after);
    testing::ModelRule call;
    call.userTextHolds = QStringLiteral("Make the marker file");
    call.toolResult = testing::ModelRule::ToolResult::absent;
    call.text = QStringLiteral("I will create the marker file now.");
    call.shellCommand = QStringLiteral("touch marker.txt");
    server.addRule(call);
    server.setDefaultText(QStringLiteral("side answer"));
}

inline WorkerEventKind::FinishedTask finishedTask(bool success, std::optional<QString> summary = std::nullopt)
{
    return *WorkerEventKind::finishedTask(success, std::move(summary)).as<WorkerEventKind::FinishedTask>();
}

// A scripted answer: `text` for a user text holding `holds`.
inline testing::ModelRule textRule(const QString& holds, const QString& text)
{
    testing::ModelRule rule;
    rule.userTextHolds = holds;
    rule.text = text;
    return rule;
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file, its folders created.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline Worker testWorker()
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = QStringLiteral("Tester");
    worker.provider = AgentProvider::acp;
    return worker;
}

inline ApprovalDecision decisionFor(const ApprovalRequest& request, ApprovalDecision::Verdict verdict)
{
    ApprovalDecision decision;
    decision.requestID = request.id;
    decision.verdict = verdict;
    return decision;
}

} // namespace quillmar::tests
