// Session recovery after a restart over file stores.
//
//   recovery: 200 listed workers with 350 stored chat messages each and 2 000 open runs
//   (agent runs, ten per worker, in sessions the manager reloads), a session manager opened
//   anew over the store file as at start-up, and `CompanionRuntime::recoverSessions` run once
//   (adoption, container index, chat, planning and applying an action to every run).
//   Counters: the whole recovery and, apart, the 200 reads of the newest 200 messages per
//   worker on the same manager (milliseconds; the target for the whole is under 1 000 in
//   Release).

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "BenchTiming.h"
#include "TaskWait.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <deque>

using namespace quillmar;

namespace {

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;
using quillmar::tests::runTask;

constexpr int kWorkers = 200;
constexpr int kMessagesPerWorker = 350;
constexpr int kRunsPerWorker = 10;
constexpr std::size_t kInFlight = 256;

QList<Worker> makeWorkers()
{
    QList<Worker> workers;
    for (int i = 0; i < kWorkers; ++i) {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("worker-%1").arg(i);
        worker.runtime = QStringLiteral("claude");
        worker.metadata = StringMap{{QStringLiteral("containerName"), QStringLiteral("box-%1").arg(i)}};
        workers.append(worker);
    }
    return workers;
}

QCoro::Task<void> fillMessages(sessionstore::SessionStore store, QList<Worker> workers, Date start)
{
    std::deque<QCoro::Task<void>> waiting;
    for (const Worker& worker : workers) {
        for (int i = 0; i < kMessagesPerWorker; ++i) {
            ChatMessage message;
            message.id = randomUuid();
            message.conversationID = worker.id.rawValue();
            message.author = ChatMessage::Author::worker(worker.id);
            message.body = ChatMessage::Body::text(QStringLiteral("progress note %1 of %2").arg(i).arg(worker.name));
            message.sentAt = start.addingSeconds(i);
            waiting.push_back(store.appendMessage(message, *worker.sessionID(), worker.id));
            if (waiting.size() >= kInFlight) {
                co_await waiting.front();
                waiting.pop_front();
            }
        }
    }
    for (; !waiting.empty(); waiting.pop_front())
        co_await waiting.front();
}

void recovery(benchmark::State& state)
{
    double recoveryMs = 0;
    double readsMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        ManualClock clock;
        // The hub over the tests' harness; the last run wrote the session store it opens.
        runtime::tests::HubHarness harness(dir.path(), clock);
        const QString sessionsFile = harness.filePath(QStringLiteral("sessions.sqlite"));
        const QUuid authority = harness.sessionAuthority;
        const DeviceID owner = DeviceID::random();

        // The last run: a session per worker, its open runs and its chat.
        QList<Worker> workers = makeWorkers();
        {
            const auto before = runTask(sessions::SessionManager::open(sessionsFile, authority));
            for (Worker& worker : workers) {
                const WorkSession session = before->ensureSessionForWorker(worker, owner, std::nullopt, false, clock.now());
                worker.setSessionID(session.id);
                for (int r = 0; r < kRunsPerWorker; ++r)
                    before->startRun(session.id, worker.id, ExecutorKind::agent, QStringLiteral("container"),
                                     QStringLiteral("%1-%2").arg(worker.name).arg(r), clock.now());
            }
            (void)runTask(before->flushPending());
            runTask(fillMessages(*before->store(), workers, clock.now()));
        }

        const auto runtime = harness.compose();
        harness.openStores(runtime->stores());
        const std::shared_ptr<registry::WorkerRegistry> registry = harness.registry;
        for (qsizetype i = 0; i < workers.size(); ++i) {
            // Every other worker is listed without its session, so adoption files it.
            if (i % 2 == 0)
                workers[i].setSessionID(std::nullopt);
            registry->upsertWorker(workers[i]);
        }
        const std::shared_ptr<sessions::SessionManager> manager = harness.sessions;
        (void)runTask(runtime->fleet().syncRegistry(false));
        state.ResumeTiming();

        auto started = SteadyClock::now();
        runTask(runtime->recoverSessions());
        recoveryMs = millisecondsSince(started);

        started = SteadyClock::now();
        qsizetype read = 0;
        for (const Worker& worker : workers)
            read += runTask(manager->workerMessages(worker.id, runtime::SessionService::kRestoredMessagesPerWorker)).size();
        readsMs = millisecondsSince(started);
        benchmark::DoNotOptimize(read);
        state.PauseTiming();
        (void)runTask(manager->flushPending());
        (void)runTask(registry->flushPending());
        state.ResumeTiming();
    }
    state.counters["recovery_ms"] = recoveryMs;
    state.counters["message_reads_ms"] = readsMs;
}

BENCHMARK(recovery)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
