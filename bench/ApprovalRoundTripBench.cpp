// An MCP bridge's tool call through the runtime's approval gateway and intake, answered by a
// rule of the user's policy file, against the least the same answer can cost.
//
//   approvalRoundTrip: the runtime started whole over file stores in a home of its own, its
//   "~/.quillmar/policy.md" holding "- auto-approve: /bench-target/". 5 000 "/v1/toolcall"
//   requests as the bridge sends them (Bearer token, a tool call whose arguments text names
//   "notes/bench-target.md", for a worker in the registry), one after the other, each on a
//   fresh connection, through `GatewayService::startBridgeGateway`'s gateway and
//   `ApprovalService::handleBridgeToolCall` (judged on the whole arguments, the decision
//   recorded and audited, then answered). Timed from the client's write to the last byte of the
//   "allow" body, the connection made before, from a thread of its own.
//
//   bound: in the same run, interleaved with the gateway in blocks of 250, the same requests
//   to a bare `HttpServer` route answering at once, plus one `EventStore::append` and one
//   `EventStore::recordApprovalDecision` on the runtime's store each (GatewayRoundTrip.h).
//   Between blocks the runtime's books of the answers given are let finish.
//   Target: the gateway's p99 at most 2x the bound's.
//
//   held: then 20 workers each hold a call the policy asks about (pending, listed, sent to the
//   phones, their connections open), and the same 5 000 calls and their bound again.
//   Target: p99 at most 1.2x the first p99. Counter: the growth of this process's VmRSS
//   while they are held, per held approval.
//
//   decided: then the 20 approved by this computer's decision (`decideApproval`) one after the
//   other: from the call to the client's read of its "allow" body, median and p99.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "GatewayRoundTrip.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using bench::SteadyClock;
using quillmar::tests::runTask;

namespace {

constexpr int kCalls = 5'000;
constexpr int kBlock = 250;
constexpr int kWarmUp = 200;
constexpr int kHeld = 20;
const QString kPolicy = QStringLiteral("## Quillmar Policy\n- auto-approve: /bench-target/\n");
const QString kBenchWorker = QStringLiteral("bench worker");
const QByteArray kAllow = gateways::HookGateway::allowal().body;

QByteArray toolCallBody(const QString& tool, const QString& arguments, const QString& workerName)
{
    const QJsonObject query{{QStringLiteral("tool"), tool},
                            {QStringLiteral("argumentsJSON"), arguments},
                            {QStringLiteral("risk"), QStringLiteral("caution")},
                            {QStringLiteral("pinChanged"), false},
                            {QStringLiteral("serverCommand"), QStringLiteral("npx notes")},
                            {QStringLiteral("workerName"), workerName}};
    return QJsonDocument(query).toJson(QJsonDocument::Compact);
}

Worker benchWorker(const QString& name)
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    worker.runtime = QStringLiteral("claude");
    worker.status = WorkerStatus::idle;
    return worker;
}

void approvalRoundTrip(benchmark::State& state)
{
    bench::PassFigures figures;
    double decidedMedian = 0, decidedP99 = 0, rssPerHeld = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        bench::StartedBenchHub hub(dir, kPolicy);
        if (!hub.started) {
            state.SkipWithError("the runtime did not start");
            return;
        }
        runtime::GatewayService& gateways = hub.runtime->gateways();
        runtime::ApprovalService& approvals = hub.runtime->approvals();
        if (!gateways.bridgeGateway() || !gateways.bridgeGateway()->isListening() || !gateways.bridgeGatewayToken()) {
            state.SkipWithError("the bridge gateway did not start");
            return;
        }
        const quint16 port = gateways.bridgeGateway()->port().value_or(0);
        const QByteArray token = gateways.bridgeGatewayToken()->toUtf8();
        const QByteArray bearer = "Authorization: Bearer " + token;
        const bench::BareAllowRoute bare("/v1/toolcall", http::HttpTokenCheck{token, "authorization", http::TokenScheme::bearer});

        // The bench worker and the twenty that will hold a call, registered and so known to the
        // gateway by name.
        const Worker worker = benchWorker(kBenchWorker);
        std::vector<Worker> holders;
        for (int i = 0; i < kHeld; ++i)
            holders.push_back(benchWorker(QStringLiteral("held worker %1").arg(i)));
        runtime::FleetService::RegistryChange enrol = [&](registry::WorkerRegistry& registry) {
            registry.upsertWorker(worker);
            for (const Worker& holder : holders)
                registry.upsertWorker(holder);
            return true;
        };
        (void)runTask(hub.runtime->fleet().updateRegistry(false, std::move(enrol)));

        const auto approved = [&](int i) {
            const QString arguments =
                QStringLiteral(R"({"note":"entry %1","path":"notes/bench-target.md"})").arg(i, 5, 10, QLatin1Char('0'));
            return bench::postRequest("/v1/toolcall", toolCallBody(QStringLiteral("append_note"), arguments, kBenchWorker),
                                      bearer);
        };

        // Warm both roads, and see that the rule of the file is what answers.
        std::vector<double> warm;
        if (!bench::timeRoundTrips(port, approved, kWarmUp, kAllow, warm)
            || !bench::timeRoundTrips(bare.port(), approved, kWarmUp, kAllow, warm)) {
            state.SkipWithError("a warm-up call was not allowed");
            return;
        }
        bench::settleBooks(hub.store());
        const QList<ApprovalDecisionRecord> rows = runTask(hub.store().approvalDecisions(1));
        if (rows.isEmpty() || rows[0].source != ApprovalDecisionRecord::Source::policyAuto || !rows[0].matchedRuleID
            || !approvals.pendingApprovals().isEmpty()) {
            state.SkipWithError("the calls were not approved by the policy file's rule");
            return;
        }
        // The bound's audit event carries the same text.
        const QString auditLabel = bench::newestAuditLabel(hub.store());
        state.SetLabel(auditLabel.toStdString());

        bench::RoundTripPass first;
        if (!bench::measureAgainstBound(hub.store(), port, bare, approved, kCalls, kBlock, worker.id, auditLabel, first)) {
            state.SkipWithError("a call was not allowed");
            return;
        }

        // Twenty asked calls held.
        bench::settleBooks(hub.store());
        const qint64 rssBefore = bench::residentKiB();
        std::vector<QByteArray> asked;
        for (int i = 0; i < kHeld; ++i) {
            const QString arguments = QStringLiteral(R"({"path":"/tmp/bench/held-%1.txt","content":"held"})").arg(i);
            asked.push_back(bench::postRequest(
                "/v1/toolcall", toolCallBody(QStringLiteral("write_file"), arguments, holders[std::size_t(i)].name), bearer));
        }
        bench::HeldCalls held;
        if (!held.send(port, asked)
            || !bench::runUntil([&] { return hub.runtime->fleet().pendingApprovals().size() == kHeld; },
                                std::chrono::seconds(30))) {
            state.SkipWithError("the asked calls were not held");
            return;
        }
        bench::settleBooks(hub.store());
        const qint64 rssHeld = bench::residentKiB();

        bench::RoundTripPass second;
        if (!bench::measureAgainstBound(hub.store(), port, bare, approved, kCalls, kBlock, worker.id, auditLabel, second)) {
            state.SkipWithError("a call was not allowed while twenty were held");
            return;
        }

        // The twenty decided, one after the other.
        std::vector<QUuid> ids(static_cast<std::size_t>(kHeld));
        for (const ApprovalRequest& pending : approvals.pendingApprovals()) {
            for (std::size_t i = 0; i < holders.size(); ++i) {
                if (pending.workerID == holders[i].id)
                    ids[i] = pending.id;
            }
        }
        std::atomic<bool> read{false};
        std::thread reader([&] {
            held.readAll(std::chrono::seconds(30));
            read = true;
        });
        std::vector<SteadyClock::time_point> decidedAt;
        for (const QUuid& id : ids) {
            decidedAt.push_back(SteadyClock::now());
            runTask(approvals.decideApproval(id, true));
        }
        (void)bench::runUntil([&] { return read.load(); }, std::chrono::seconds(40));
        reader.join();
        std::vector<double> decided;
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::optional<SteadyClock::time_point> answered = held.answeredAt(i);
            if (!answered || held.body(i) != kAllow) {
                state.SkipWithError("a held call was not allowed by its decision");
                return;
            }
            decided.push_back(std::chrono::duration<double, std::milli>(*answered - decidedAt[i]).count());
        }

        figures = bench::PassFigures::of(first, second);
        decidedMedian = bench::quantile(decided, 0.5);
        decidedP99 = bench::quantile(decided, 0.99);
        rssPerHeld = double(rssHeld - rssBefore) / kHeld;
        bench::settleBooks(hub.store());
    }
    figures.count(state, "toolcall");
    state.counters["decision_to_answer_median_ms"] = decidedMedian;
    state.counters["decision_to_answer_p99_ms"] = decidedP99;
    state.counters["rss_kib_per_held"] = rssPerHeld;
}

BENCHMARK(approvalRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
