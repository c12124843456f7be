// The terminal service's reattachment after a restart against the terminal bridge alone:
// 100 listed workers with their own pane and two further tabs each (300 real panes of the
// fake terminal-session server) picked up and attached, until every pane has its terminal
// program attached, against 300 bare bridge attachments to the same panes: the median at
// most twice the bridge's.
// Run from a Release build: quillmar_corrandelreattachbench

#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/tests/support/RecordingAgents.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/CorrandelTerminalBridge.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace quillmar;
using namespace quillmar::runtime;
using corrandel::tests::FakeCorrandelServer;
// The fleet's wrapper of an attached adapter: the agent behind it is the terminal.
using quillmar::runtime::tests::StubAgent;

namespace {

constexpr int kWorkers = 100;
constexpr int kPanes = kWorkers * 3;

// Filled by main before the benchmarks run, because the library hands a benchmark function nothing
// but its state. The server is a local of main and not owned here, so it has to outlive the run.
struct Setup {
    FakeCorrandelServer* server = nullptr;
    QString program;
    QString folder;
    QList<Worker> workers;
    QStringList paneIDs;
};
Setup setup;

// Waits for exactly this number, not for at least this many, so the same helper serves the climb
// to 300 and the return to 0. The result is false if the number is not reached in time.
bool waitForAttached(int count)
{
    return quillmar::tests::waitUntil([&] { return setup.server->attachedTerminals() == count; }, 120000);
}

void reattach(benchmark::State& state)
{
    for (auto _ : state) {
        // The service's callbacks hold this map by reference, one to look an agent up and one to
        // add it, so it has to outlive the service.
        QHash<WorkerID, std::shared_ptr<IAgentAdapter>> attached;
        auto service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [&](const WorkerID& worker) { return attached.value(worker); },
            .workers = [] { return setup.workers; },
            .broadcaster = nullptr,
            .preview = nullptr,
            .renewWorkspaceLease = {},
            .host = nullptr,
            .shell = []() -> std::optional<QString> { return QStringLiteral("/bin/sh"); },
            .places = {.corrandel = [] { return extraterminals::localCorrandelPanes(true); }, .containerEngine = {}},
            .corrandel = {.switchedOn = [] { return true; },
                          .attach = [&](std::shared_ptr<adapters::AgentAdapter> adapter,
                                        CorrandelAttach request) -> QCoro::Task<void> {
                              // The agent is entered before the adapter starts, so a lookup made
                              // while the start is still suspended already finds it. The key is
                              // the worker's ID: 100 workers give 100 entries, however many panes
                              // each has.
                              attached.insert(request.reattachID, std::make_shared<StubAgent>(QStringLiteral("Attached"), adapter));
                              Worker worker;
                              worker.id = request.reattachID;
                              co_await adapter->start(worker, request.folder);
                          }},
        });
        quillmar::tests::runWithin(service->reattachCorrandelTerminals(), std::chrono::seconds(120));
        // The finished task alone does not show that the terminal programs have reached the
        // server, so this wait belongs to the measured time, as it does in bridgeAlone.
        const bool all = waitForAttached(kPanes);
        state.PauseTiming();
        if (!all || attached.size() != kWorkers)
            state.SkipWithError("not every pane was reattached");
        // Let go of every handle: their terminal programs end, the panes stay.
        service.reset();
        // The map shares ownership of the adapters, so dropping the service is not enough to
        // release them. The wait for 0 matters to the next repetition: 300 terminals left over
        // would satisfy its wait at once and give a time that is far too short.
        attached.clear();
        waitForAttached(0);
        state.ResumeTiming();
    }
}

void bridgeAlone(benchmark::State& state)
{
    // Names the same session whose socket path main gives to the fake server; another name would
    // not lead to these panes.
    const corrandel::CorrandelTerminalBridge bridge{setup.program, extraterminals::kCorrandelSession};
    for (auto _ : state) {
        std::vector<std::unique_ptr<corrandel::CorrandelTerminalAttachment>> attachments;
        for (const QString& pane : std::as_const(setup.paneIDs))
            attachments.push_back(corrandel::CorrandelTerminalAttachment::attach(
                bridge, pane, corrandel::CorrandelTerminalBridge::Mode::control(true), 120, 40));
        const bool all = waitForAttached(kPanes);
        state.PauseTiming();
        if (!all)
            state.SkipWithError("not every pane was attached");
        // Destroying the attachments is the teardown here. It is kept off the clock and followed
        // by the wait for 0, so each repetition starts with no terminal attached.
        attachments.clear();
        waitForAttached(0);
        state.ResumeTiming();
    }
}

} // namespace

// Wall time: the work is in the server and the terminal programs, not on this thread.
BENCHMARK(reattach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
// One iteration per repetition makes each of the five repetitions a single sample, and the
// reported median is taken over those five.
BENCHMARK(bridgeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // The session's socket lies below this folder, and a Unix socket path has room for only about
    // a hundred bytes, so the folder's name has to stay short.
    QTemporaryDir home(QStringLiteral("/tmp/qrb-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    // The program check, the session's socket and the panes' folder are the bench's own.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    // The socket path is worked out from the environment, so the variables above have to be set
    // first. Being declared after the folder, the server is destroyed before the folder is
    // removed.
    FakeCorrandelServer server(corrandel::CorrandelSocket::socketPath(extraterminals::kCorrandelSession));
    server.setRealPanes(true);
    setup.server = &server;
    setup.program = server.installTerminalProgram(home.path());
    setup.folder = home.path();
    for (int w = 0; w < kWorkers; ++w) {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("w%1").arg(w);
        setup.workers.append(worker);
        // The label is what ties a pane to its worker: prefix and ID for the worker's own pane,
        // the same text plus a tab suffix for the others. The ID must therefore be the one stored
        // in setup.workers.
        const QString label = corrandel::CorrandelPaneLabel::prefix + worker.id.description();
        const QStringList labels{label, label + QStringLiteral(":tab-one"), label + QStringLiteral(":tab-two")};
        for (int tab = 0; tab < labels.size(); ++tab) {
            const QString paneID = QStringLiteral("p%1-%2").arg(w).arg(tab);
            // `cat` without a file waits for input, so a pane prints nothing by itself and stays
            // alive through all repetitions of both benchmarks. With w = 7 and tab = 2 this is
            // pane p7-2, the second extra tab of worker w7.
            if (!server.addRealPane(QJsonObject{{QStringLiteral("pane_id"), paneID},
                                                {QStringLiteral("workspace_id"), QStringLiteral("w0")},
                                                {QStringLiteral("tab_id"), QString(u"t-" + paneID)},
                                                {QStringLiteral("label"), labels.at(tab)},
                                                {QStringLiteral("cwd"), home.path()}},
                                    {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec cat")}, {},
                                    home.path())) {
                std::fprintf(stderr, "cannot start a pane\n");
                return 2;
            }
            setup.paneIDs.append(paneID);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
