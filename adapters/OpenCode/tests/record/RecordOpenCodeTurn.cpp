// Records every event the pinned OpenCode server sends while the adapter drives it through
// one scripted run against the scripted model server: a plain reply, a shell call approved
// once, the same call rejected, and a slow reply aborted by the stop command. Each event's
// data is stored, one per line, in the output file. The translator's tests replay it; run
// this again when the pinned program changes:
//
//     quillmar_record_opencode_turn adapters/OpenCode/tests/data/opencode-serve-turn.jsonl

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "adapters/OpenCode/OpenCodeAdapter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <mutex>

using namespace quillmar;
using namespace quillmar::testing;

namespace {

// Applies to each wait on its own, not to the complete run.
constexpr int kStepLimitMs = 120000;

ModelRule rule(const QString& holds, const QString& text, ModelRule::ToolResult result = ModelRule::ToolResult::any)
{
    ModelRule made;
    made.userTextHolds = holds;
    made.text = text;
    made.toolResult = result;
    return made;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }

    ScriptedModelServer server;
    server.start();
    server.addRule(rule(QStringLiteral("Say the greeting"), QStringLiteral("Scripted greeting 41")));
    // One prompt needs two rules. Without a tool result the model asks for the shell call; once
    // the result is present it answers with closing text, which lets the turn end instead of
    // asking for the call again.
    server.addRule(rule(QStringLiteral("Make the marker file"), QStringLiteral("The marker file is in place."),
                        ModelRule::ToolResult::present));
    ModelRule call = rule(QStringLiteral("Make the marker file"), QStringLiteral("I will create the marker file now."),
                          ModelRule::ToolResult::absent);
    call.shellCommand = QStringLiteral("touch marker.txt");
    server.addRule(call);
    ModelRule slow = rule(QStringLiteral("Tell a long story"), QString(400, u'z'));
    slow.fault = ModelFault::slow(4, std::chrono::milliseconds(100));
    server.addRule(slow);
    server.setDefaultText(QStringLiteral("side answer"));

    const AgentRun run(AgentProgram::openCode, server);
    QTemporaryDir records;
    // Guards `lines`, `approvals` and `finished`, which the adapter's callbacks write while `main`
    // waits on them.
    std::mutex mutex;
    QList<QByteArray> lines;
    QList<ApprovalRequest> approvals;
    int finished = 0;

    auto adapter = opencode::OpenCodeAdapter::create(agentProgramPath(AgentProgram::openCode));
    QMap<QString, QString> environment;
    for (const QString& key : run.environment().keys())
        environment.insert(key, run.environment().value(key));
    adapter->setExtraEnvironment(environment);
    adapter->setRecordsFolder(records.path());
    // Set before `start`, so the first events are recorded too. An event counts as an end if the
    // quoted name appears anywhere in its data.
    adapter->setEventTap([&](const QByteArray& data) {
        const std::lock_guard lock(mutex);
        lines.append(data);
        if (data.contains("\"session.idle\""))
            ++finished;
    });
    adapter->setOnApprovalRequest([&](const ApprovalRequest& request) {
        const std::lock_guard lock(mutex);
        approvals.append(request);
    });
    Worker worker;
    worker.id = WorkerID::random();
    QCoro::waitFor(adapter->start(worker, run.workFolder()));

    // Takes a reference so that the value is read under the lock. A copy would be read by the
    // caller before the lock is taken.
    const auto count = [&](auto& value) {
        const std::lock_guard lock(mutex);
        return qsizetype(value);
    };
    const auto approvalCount = [&] {
        const std::lock_guard lock(mutex);
        return approvals.size();
    };
    // A timeout exits before the output file is opened, so a failed run leaves an earlier
    // recording as it was.
    const auto step = [&](const char* what, const std::function<bool()>& done) {
        if (!waitUntil(done, kStepLimitMs)) {
            std::fprintf(stderr, "no %s in time\n", what);
            std::exit(1);
        }
    };

    QCoro::waitFor(adapter->send(QStringLiteral("Say the greeting")));
    step("reply", [&] { return count(finished) >= 1; });

    for (const auto verdict : {ApprovalDecision::Verdict::approve, ApprovalDecision::Verdict::reject}) {
        // Both counts are taken before sending. An approval that arrived during `send` would
        // otherwise be counted as old, and the step would wait for one that never comes.
        const qsizetype asked = approvalCount();
        const qsizetype ended = count(finished);
        QCoro::waitFor(adapter->send(QStringLiteral("Make the marker file")));
        step("approval", [&] { return approvalCount() > asked; });
        ApprovalDecision decision;
        {
            // The lock is released before `resolveApproval` is awaited, because callbacks that run
            // during that wait take the same mutex.
            const std::lock_guard lock(mutex);
            decision.requestID = approvals.last().id;
        }
        decision.verdict = verdict;
        QCoro::waitFor(adapter->resolveApproval(decision));
        step("turn end", [&] { return count(finished) > ended; });
    }

    const qsizetype ended = count(finished);
    QCoro::waitFor(adapter->send(QStringLiteral("Tell a long story")));
    // Waits until the model server has received the prompt, so that the stop interrupts a reply
    // under way and not a turn that hasn't reached the model.
    step("slow request", [&] { return !server.requests("/v1/chat/completions").isEmpty()
                                      && server.requests("/v1/chat/completions").last().body.contains("Tell a long story"); });
    // The condition is never true, so this is a plain half-second pause that lets part of the slow
    // reply through.
    waitUntil([] { return false; }, 500);
    QCoro::waitFor(adapter->handle(WorkerCommand::stop(worker.id)));
    // The abort is reported idle twice. With the three earlier turns that makes the five ends the
    // replay test expects, so waiting for one would cut the recording short.
    step("abort", [&] { return count(finished) >= ended + 2; });
    waitUntil([] { return false; }, 1000);
    QCoro::waitFor(adapter->stop());

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const std::lock_guard lock(mutex);
    // The replay splits the file at newlines, so an event's data must not contain one itself.
    for (const QByteArray& line : lines)
        out.write(line + '\n');
    std::fprintf(stdout, "%lld events\n", static_cast<long long>(lines.size()));
    return 0;
}
