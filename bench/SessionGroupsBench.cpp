// The case list, read as the rail, the palette and the Sessions panel each read it on every
// redraw: what `CompanionRuntime::sessionGroups` derives (the sessions indexed by id, a later
// duplicate winning, handed with the workers and the tasks to `SessionGroup::groups`) over
// 1 000 sessions, 2 000 workers and 20 000 tasks, against a bound taken in the same run: one
// pass hashing the sessions by id and the tasks by id and by session, plus one stable sort of
// the workers by session id. Counters: both medians (milliseconds) and their ratio; the target
// is a ratio of at most 3.
//
// Run from a Release build: build-bench/bench/quillmar_sessiongroupsbench

#include "models/Sessions/SessionGroup.h"

#include <benchmark/benchmark.h>

#include <QHash>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

using namespace quillmar;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kSessions = 1'000;
constexpr int kWorkers = 2'000;
constexpr int kTasksPerSession = 20;
// Workers past this one belong to no session: each is a case of its own.
constexpr int kWorkersInSessions = 1'800;
constexpr int kSamples = 61;

double medianMilliseconds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2] * 1000.0;
}

struct Records {
    QList<Worker> workers;
    QList<WorkSession> sessions;
    QList<WorkTask> tasks;
};

Records makeRecords(Date now)
{
    static constexpr WorkerStatus kStatuses[] = {WorkerStatus::idle, WorkerStatus::working, WorkerStatus::waitingApproval,
                                                 WorkerStatus::paused, WorkerStatus::offline};
    static constexpr WorkTaskStatus kTaskStatuses[] = {WorkTaskStatus::done, WorkTaskStatus::running,
                                                       WorkTaskStatus::queued, WorkTaskStatus::waiting,
                                                       WorkTaskStatus::draft};
    Records records;
    QList<WorkSession> sessions;
    for (int s = 0; s < kSessions; ++s) {
        WorkSession session;
        session.id = WorkSessionID::random();
        session.name = QStringLiteral("Case %1").arg(s);
        session.updatedAt = now.addingSeconds(-s * 60.0);
        session.status = s % 7 == 0 ? WorkSessionStatus::paused : WorkSessionStatus::active;
        session.variables.insert(QStringLiteral("repo"), QStringLiteral("quillmar"));
        sessions.append(session);
    }
    for (int w = 0; w < kWorkers; ++w) {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("worker-%1").arg(w);
        worker.runtime = QStringLiteral("claude");
        worker.status = kStatuses[w % 5];
        worker.lastEventAt = now.addingSeconds(-w * 7.0);
        if (w < kWorkersInSessions) {
            WorkSession& session = sessions[(w * 37) % kSessions];
            worker.setSessionID(session.id);
            session.workerIDs.append(worker.id);
        }
        records.workers.append(worker);
    }
    // Per session: four roots of four children each; every fifth task is a run of its root.
    QList<WorkTask> tasks;
    for (const WorkSession& session : sessions) {
        QList<WorkTask> own;
        for (int t = 0; t < kTasksPerSession; ++t) {
            WorkTask task;
            task.id = WorkTaskID::random();
            task.sessionID = session.id;
            task.name = QStringLiteral("Step %1").arg(t);
            task.status = kTaskStatuses[t % 5];
            task.createdAt = now.addingSeconds(t);
            own.append(task);
        }
        for (int root = 0; root < kTasksPerSession; root += 5) {
            for (int child = root + 1; child < root + 5; ++child) {
                if (child == root + 4) {
                    own[child].runOf = own[root].id;
                    continue;
                }
                own[child].parentID = own[root].id;
                own[root].children.append(own[child].id);
            }
        }
        tasks.append(own);
    }
    records.sessions = sessions;
    records.tasks = tasks;
    return records;
}

// What any derivation of the list must at least do: index the sessions and the tasks once, and
// order the workers by their case.
qsizetype bound(const QList<Worker>& workers, const QList<WorkSession>& sessions, const QList<WorkTask>& tasks)
{
    QHash<WorkSessionID, const WorkSession*> sessionsByID;
    sessionsByID.reserve(sessions.size());
    for (const WorkSession& session : sessions)
        sessionsByID.insert(session.id, &session);
    QHash<WorkTaskID, const WorkTask*> tasksByID;
    tasksByID.reserve(tasks.size());
    QHash<WorkSessionID, QList<const WorkTask*>> tasksBySession;
    for (const WorkTask& task : tasks) {
        tasksByID.insert(task.id, &task);
        tasksBySession[task.sessionID].append(&task);
    }
    std::vector<std::pair<QUuid, const Worker*>> byCase;
    byCase.reserve(size_t(workers.size()));
    for (const Worker& worker : workers)
        byCase.emplace_back(worker.sessionID().value_or(WorkSessionID(worker.id.rawValue())).rawValue(), &worker);
    std::stable_sort(byCase.begin(), byCase.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return sessionsByID.size() + tasksByID.size() + tasksBySession.size() + qsizetype(byCase.size());
}

// The runtime's derivation, as it runs at every read.
QList<SessionGroup> derive(const Records& records)
{
    QHash<WorkSessionID, WorkSession> sessions;
    for (const WorkSession& session : records.sessions)
        sessions.insert(session.id, session);
    return SessionGroup::groups(records.workers, sessions, records.tasks);
}

void sessionGroups(benchmark::State& state)
{
    const Records records = makeRecords(Date::fromUnixSeconds(1'700'000'000.0));
    const QList<Worker>& workers = records.workers;
    const QList<WorkSession>& sessions = records.sessions;
    const QList<WorkTask>& tasks = records.tasks;

    double groupsMedian = 0;
    double boundMedian = 0;
    qsizetype cases = 0;
    for (auto _ : state) {
        std::vector<double> derived;
        std::vector<double> floor;
        for (int i = 0; i < kSamples; ++i) {
            auto started = Steady::now();
            const QList<SessionGroup> groups = derive(records);
            derived.push_back(std::chrono::duration<double>(Steady::now() - started).count());
            cases = groups.size();
            benchmark::DoNotOptimize(groups.constData());
            started = Steady::now();
            benchmark::DoNotOptimize(bound(workers, sessions, tasks));
            floor.push_back(std::chrono::duration<double>(Steady::now() - started).count());
        }
        groupsMedian = medianMilliseconds(std::move(derived));
        boundMedian = medianMilliseconds(std::move(floor));
    }
    state.counters["cases"] = double(cases);
    state.counters["sessionGroups_median_ms"] = groupsMedian;
    state.counters["bound_median_ms"] = boundMedian;
    state.counters["ratio"] = groupsMedian / boundMedian;
}

} // namespace

BENCHMARK(sessionGroups)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
