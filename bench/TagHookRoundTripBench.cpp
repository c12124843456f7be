// A tagged session's tool hook through the runtime's tag gateway, judged and answered by the
// tag policy gate, against the least the same answer can cost.
//
//   tagHookRoundTrip: the runtime started whole over file stores in a home of its own (the
//   start-up writes its starter policy.md and the tag hooks, starts the tag gateway and writes
//   its discovery file, from which the port and token are read as the hooks read them).
//   5 000 "/v1/hook" requests as the installed hook sends Claude Code's PreToolUse payload for
//   Bash `ls -la` (session id, a transcript of a few turns, the tagged folder), one after the
//   other, each on a fresh connection, through `GatewayService::startTagGateway`'s gateway and
//   `GatewayService::handleTagHook` (the session's worker, the gate's evaluation, the decision
//   recorded and the audit event committed, then the answer). Timed from the client's write to
//   the last byte of the "allow" body, the connection made before, from a thread of its own; the
//   session's worker is made by the warm-up.
//
//   bound: in the same run, interleaved with the gateway in blocks of 250, the same requests
//   to a bare `HttpServer` route answering at once, plus one `EventStore::append` and one
//   `EventStore::recordApprovalDecision` on the runtime's store each (GatewayRoundTrip.h).
//   Target: the gateway's p99 at most 2x the bound's.
//
//   held: then 20 tagged sessions each hold a hook the gate asks about (Bash `touch`: pending,
//   listed, sent to the phones, their connections open), and the same 5 000 hooks and their
//   bound again. Target: p99 at most 1.2x the first p99.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "GatewayRoundTrip.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using quillmar::tests::runTask;

namespace {

constexpr int kHooks = 5'000;
constexpr int kBlock = 250;
constexpr int kWarmUp = 200;
constexpr int kHeld = 20;
const QString kSession = QStringLiteral("5d0c7f1e-bench-session");
const QByteArray kAllow = gateways::HookGateway::allowal().body;

// A transcript of a few turns, as Claude Code keeps it, ending with the call being asked.
void writeTranscript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    for (int turn = 0; turn < 8; ++turn) {
        const QJsonObject user{{QStringLiteral("type"), QStringLiteral("user")},
                               {QStringLiteral("message"),
                                QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                            {QStringLiteral("content"), QStringLiteral("Step %1: look at the project again.").arg(turn)}}}};
        const QJsonArray content{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                        {QStringLiteral("text"), QStringLiteral("I'll list the files to see what changed since step %1.").arg(turn)}},
            QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")},
                        {QStringLiteral("name"), QStringLiteral("Bash")},
                        {QStringLiteral("input"), QJsonObject{{QStringLiteral("command"), QStringLiteral("ls -la")}}}}};
        const QJsonObject assistant{
            {QStringLiteral("type"), QStringLiteral("assistant")},
            {QStringLiteral("message"),
             QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}}}};
        file.write(QJsonDocument(user).toJson(QJsonDocument::Compact) + '\n');
        file.write(QJsonDocument(assistant).toJson(QJsonDocument::Compact) + '\n');
    }
}

// The hook script's body for Claude Code's PreToolUse of a Bash command.
QByteArray hookBody(const QString& session, const QString& cwd, const QString& transcript, const QString& command)
{
    const QJsonObject payload{
        {QStringLiteral("session_id"), session},
        {QStringLiteral("transcript_path"), transcript},
        {QStringLiteral("cwd"), cwd},
        {QStringLiteral("permission_mode"), QStringLiteral("default")},
        {QStringLiteral("hook_event_name"), QStringLiteral("PreToolUse")},
        {QStringLiteral("tool_name"), QStringLiteral("Bash")},
        {QStringLiteral("tool_input"),
         QJsonObject{{QStringLiteral("command"), command}, {QStringLiteral("description"), QStringLiteral("Run a command")}}},
        {QStringLiteral("_quillmarTool"), QStringLiteral("claude")},
        {QStringLiteral("_quillmarMode"), QStringLiteral("normal")}};
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

void tagHookRoundTrip(benchmark::State& state)
{
    bench::PassFigures figures;
    for (auto _ : state) {
        QTemporaryDir dir;
        bench::StartedBenchHub hub(dir, std::nullopt);
        if (!hub.started) {
            state.SkipWithError("the runtime did not start");
            return;
        }
        runtime::GatewayService& gateways = hub.runtime->gateways();
        runtime::ApprovalService& approvals = hub.runtime->approvals();
        // The held pass opens its sessions all at once: room to file them in one burst.
        gateways.tagPorts().filingRate.burst = kHeld + 1;

        // The port and token as the hooks read them.
        QFile discovery(runtime::TagInstall::tagFolder(hub.home) + QStringLiteral("/gateway.json"));
        const QJsonObject found =
            discovery.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(discovery.readAll()).object() : QJsonObject();
        const auto port = static_cast<quint16>(found.value(QStringLiteral("port")).toInt());
        const QByteArray token = found.value(QStringLiteral("token")).toString().toUtf8();
        if (!gateways.tagGateway() || port == 0 || gateways.tagGateway()->port() != port || token.isEmpty()) {
            state.SkipWithError("the tag gateway did not start with its discovery file");
            return;
        }
        const QByteArray tokenLine = "X-Quillmar-Token: " + token;
        const bench::BareAllowRoute bare("/v1/hook", http::HttpTokenCheck{token, "x-quillmar-token", http::TokenScheme::plain});

        const QString folder = dir.filePath(QStringLiteral("app"));
        QDir().mkpath(folder);
        const QString transcript = dir.filePath(QStringLiteral("transcript.jsonl"));
        writeTranscript(transcript);
        const QByteArray listing = bench::postRequest("/v1/hook", hookBody(kSession, folder, transcript, QStringLiteral("ls -la")), tokenLine);
        const auto request = [&](int) { return listing; };

        // Warm both roads (the first hook makes the session's worker), and see that the gate
        // approved them itself.
        std::vector<double> warm;
        if (!bench::timeRoundTrips(port, request, kWarmUp, kAllow, warm)
            || !bench::timeRoundTrips(bare.port(), request, kWarmUp, kAllow, warm)) {
            state.SkipWithError("a warm-up hook was not allowed");
            return;
        }
        bench::settleBooks(hub.store());
        const WorkerID worker = gateways.tagWorkers().value(kSession);
        const QList<ApprovalDecisionRecord> rows = runTask(hub.store().approvalDecisions(1));
        if (worker.isNull() || rows.isEmpty() || rows[0].source != ApprovalDecisionRecord::Source::policyAuto
            || !approvals.pendingApprovals().isEmpty()) {
            state.SkipWithError("the hooks were not approved by the tag gate");
            return;
        }
        // The bound's audit event carries the same text.
        const QString auditLabel = bench::newestAuditLabel(hub.store());
        state.SetLabel(auditLabel.toStdString());

        bench::RoundTripPass first;
        if (!bench::measureAgainstBound(hub.store(), port, bare, request, kHooks, kBlock, worker, auditLabel, first)) {
            state.SkipWithError("a hook was not allowed");
            return;
        }

        // Twenty tagged sessions, each holding a hook the gate asks about.
        std::vector<QByteArray> asked;
        for (int i = 0; i < kHeld; ++i) {
            const QString session = QStringLiteral("held-session-%1").arg(i);
            const QString cwd = dir.filePath(QStringLiteral("held-%1").arg(i));
            QDir().mkpath(cwd);
            asked.push_back(bench::postRequest("/v1/hook", hookBody(session, cwd, transcript, QStringLiteral("touch notes.txt")), tokenLine));
        }
        bench::HeldCalls held;
        if (!held.send(port, asked)
            || !bench::runUntil([&] { return hub.runtime->fleet().pendingApprovals().size() == kHeld; },
                                std::chrono::seconds(30))) {
            state.SkipWithError("the asked hooks were not held");
            return;
        }
        bench::settleBooks(hub.store());

        bench::RoundTripPass second;
        if (!bench::measureAgainstBound(hub.store(), port, bare, request, kHooks, kBlock, worker, auditLabel, second)) {
            state.SkipWithError("a hook was not allowed while twenty were held");
            return;
        }
        if (gateways.tagGateway()->heldCount() != kHeld) {
            state.SkipWithError("the held hooks were answered");
            return;
        }

        figures = bench::PassFigures::of(first, second);
        bench::settleBooks(hub.store());
    }
    figures.count(state, "hook");
}

BENCHMARK(tagHookRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
