// The audit log's costs: appending events (one caller at a time, and many callers whose
// appends commit together), the latency of one append, and verifying a long chain.
//
// Batched appends are compared, in the same run, with the raw rate of inserting the very
// same rows 1000 per transaction through the sqlite3 C API. Verification is bounded by
// reading the rows and hashing them, so those two are measured alone on the same data.
// Targets: batched appends at least 0.95 of the raw rate, verification at least 0.9 of its
// bound (each "ratio" at least its "target").
//
// Run from a Release build: build-release/bench/quillmar_eventstorecorebench

#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/EventStore/EventChainHash.h"
#include "QuillmarCore/EventStore/EventStore.h"

#include "models/Coding/Coding.h"
#include "models/Workers/WorkerEvent.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

using namespace quillmar;
using namespace quillmar::database;
using namespace quillmar::eventstore;

namespace {

using quillmar::tests::runTask;

constexpr int kAppendCount = 20'000;
constexpr int kProducers = 20;
constexpr int kEventsPerProducer = 5'000;
constexpr int kLatencySamples = 2'000;
constexpr int kChainLength = 1'000'000;
const Date kStart = Date::fromUnixMilliseconds(1'700'000'000'000);

using Clock = std::chrono::steady_clock;

// A fresh folder, or QUILLMAR_BENCH_FOLDER to keep the unchained 1 000 000-event database
// between runs.
QDir benchFolder()
{
    static QTemporaryDir dir;
    const QByteArray kept = qgetenv("QUILLMAR_BENCH_FOLDER");
    return kept.isEmpty() ? QDir(dir.path()) : QDir(QString::fromLocal8Bit(kept));
}

WorkerEventKind typicalKind(int i)
{
    return WorkerEventKind::toolInvoked(QStringLiteral("toolu_01H8XQ4Z7M9V2K3L5N6P%1").arg(i),
                                        QStringLiteral("Edit"),
                                        QStringLiteral("src/parser.cpp: handle quoted paths in include lines"));
}

void removeDatabaseFiles(const QString& file);

WorkerEvent typicalEvent(int i, const WorkerID& worker, const TaskID& task)
{
    return WorkerEvent{randomUuid(), worker, i % 4 ? std::optional(task) : std::nullopt, typicalKind(i),
                       kStart.addingSeconds(i * 0.01), 0};
}

EventStore freshStore(const QString& name)
{
    const QString file = benchFolder().filePath(name);
    removeDatabaseFiles(file);
    return runTask(EventStore::open(file));
}

// One caller appending one event at a time, each awaited: one transaction per event.
void appendEvents(benchmark::State& state)
{
    const EventStore store = freshStore(QStringLiteral("append.sqlite"));
    const WorkerID worker = WorkerID::random();
    const TaskID task = TaskID::random();
    for (auto _ : state) {
        for (int i = 0; i < kAppendCount; ++i)
            benchmark::DoNotOptimize(runTask(store.append(typicalEvent(i, worker, task))));
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kAppendCount),
                                                    benchmark::Counter::kIsRate);
}

// One producer: sends its events as fast as it can, without waiting for each to be stored
// (as the event bus does), keeping at most kInFlight of them unanswered.
constexpr size_t kInFlight = 256;

QCoro::Task<int> produce(EventStore store, int count)
{
    const WorkerID worker = WorkerID::random();
    const TaskID task = TaskID::random();
    std::deque<QCoro::Task<WorkerEvent>> waiting;
    for (int i = 0; i < count; ++i) {
        waiting.push_back(store.append(typicalEvent(i, worker, task)));
        if (waiting.size() >= kInFlight) {
            co_await waiting.front();
            waiting.pop_front();
        }
    }
    for (; !waiting.empty(); waiting.pop_front())
        co_await waiting.front();
    co_return count;
}

struct StoredEventRow {
    QByteArray id, workerID, kind, timestamp, prevHash, entryHash;
    std::optional<QByteArray> taskID;
};

// Inserts the rows 1000 per transaction with the sqlite3 C API alone, into a file with the
// same schema and the same journal mode; returns the rows per second.
double rawInsertRate(const std::vector<StoredEventRow>& rows)
{
    const QString file = benchFolder().filePath(QStringLiteral("raw.sqlite"));
    removeDatabaseFiles(file);
    {
        const Database schema = Database::open(file, {{QStringLiteral("PRAGMA journal_mode = WAL")}});
        EventStore::migrator().migrate(schema);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        qFatal("raw: cannot open");
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO events (id, workerID, taskID, kind, timestamp, prevHash, entryHash) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    const auto bindText = [insert](int index, const QByteArray& text) {
        sqlite3_bind_text(insert, index, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    const auto start = Clock::now();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i % 1000 == 0)
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const StoredEventRow& row = rows[i];
        bindText(1, row.id);
        bindText(2, row.workerID);
        if (row.taskID)
            bindText(3, *row.taskID);
        else
            sqlite3_bind_null(insert, 3);
        bindText(4, row.kind);
        bindText(5, row.timestamp);
        bindText(6, row.prevHash);
        bindText(7, row.entryHash);
        if (sqlite3_step(insert) != SQLITE_DONE)
            qFatal("raw: insert failed: %s", sqlite3_errmsg(db));
        sqlite3_reset(insert);
        if (i % 1000 == 999 || i + 1 == rows.size())
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    return static_cast<double>(rows.size()) / seconds;
}

// 20 producers at once at default durability: their appends commit in groups. The chain is
// verified afterwards, and the same rows are then inserted raw for the ratio.
void batchedAppendsAgainstRawInserts(benchmark::State& state)
{
    double batchedRate = 0;
    double rawRate = 0;
    for (auto _ : state) {
        const EventStore store = freshStore(QStringLiteral("batched.sqlite"));
        // Each producer on a thread of its own, where its results come back.
        std::vector<std::thread> producers;
        std::atomic<int> appended{0};
        const auto start = Clock::now();
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&] { appended += runTask(produce(store, kEventsPerProducer)); });
        for (auto& producer : producers)
            producer.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        batchedRate = appended.load() / seconds;

        state.PauseTiming();
        if (runTask(store.verifyChain()) != ChainVerification::intact(kProducers * kEventsPerProducer))
            state.SkipWithError("the chain did not verify");
        const Database side = Database::open(benchFolder().filePath(QStringLiteral("batched.sqlite")));
        const std::vector<StoredEventRow> rows = side.read([](ReadTransaction& tx) {
            std::vector<StoredEventRow> out;
            Statement r = tx.query(u"SELECT id, workerID, taskID, kind, timestamp, prevHash, entryHash\n"
                                   u"FROM events ORDER BY ordinal");
            while (r.step()) {
                out.push_back({r.utf8(0).toByteArray(), r.utf8(1).toByteArray(), r.utf8(3).toByteArray(),
                               r.utf8(4).toByteArray(), r.utf8(5).toByteArray(), r.utf8(6).toByteArray(),
                               r.isNull(2) ? std::nullopt : std::optional(r.utf8(2).toByteArray())});
            }
            return out;
        });
        rawRate = rawInsertRate(rows);
        state.ResumeTiming();
    }
    state.counters["events/s"] = batchedRate;
    state.counters["raw rows/s"] = rawRate;
    state.counters["ratio"] = batchedRate / rawRate;
    state.counters["target"] = 0.95;
}

// One producer alone: the time from the call to the committed result, per append.
void singleProducerLatency(benchmark::State& state)
{
    const EventStore store = freshStore(QStringLiteral("latency.sqlite"));
    const WorkerID worker = WorkerID::random();
    const TaskID task = TaskID::random();
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < kLatencySamples; ++i) {
            WorkerEvent event = typicalEvent(i, worker, task);
            const auto start = Clock::now();
            benchmark::DoNotOptimize(runTask(store.append(std::move(event))));
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50 us"] = micros[micros.size() / 2];
    state.counters["p99 us"] = micros[micros.size() * 99 / 100];
}

void removeDatabaseFiles(const QString& file)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(file + suffix);
}

// Whether a kept file holds all the events after exactly these migrations.
bool holdsWholeChain(const QString& file, const QStringList& migrations)
{
    if (!QFile::exists(file))
        return false;
    const Database kept = Database::open(file);
    return DatabaseMigrator::appliedMigrations(kept) == migrations
        && kept.read([](ReadTransaction& tx) { return tx.int64Value(u"SELECT COUNT(*) FROM events"); }) == kChainLength;
}

// The 1 000 000-event chain, written as a database from before the chain existed. It is
// never opened as a store (that would migrate it): each back-fill runs on a fresh copy. A
// kept file that does not hold the whole chain (an interrupted run) is written again.
const QString& unchainedPath()
{
    static const QString path = [] {
        const QString file = benchFolder().filePath(QStringLiteral("unchained.sqlite"));
        if (holdsWholeChain(file, {QStringLiteral("v1")}))
            return file;
        removeDatabaseFiles(file);
        const Database database = Database::open(file, {{QStringLiteral("PRAGMA journal_mode = WAL")}});
        EventStore::migrator().migrate(database, QStringLiteral("v1"));
        const WorkerID worker = WorkerID::random();
        const TaskID task = TaskID::random();
        database.write([&](WriteTransaction& tx) {
            for (int i = 0; i < kChainLength; ++i) {
                tx.execute(u"INSERT INTO events (id, workerID, taskID, kind, timestamp) VALUES (?, ?, ?, ?, ?)",
                           {randomUuid(), worker, i % 4 ? DatabaseValue(task) : DatabaseValue(),
                            DatabaseValue::utf8(encodeJson(typicalKind(i))), kStart.addingSeconds(i * 0.01)});
            }
        });
        return file;
    }();
    return path;
}

// A fresh copy of the unchained database, ready for its first opening as a store.
QString copyOfUnchained()
{
    const QString file = benchFolder().filePath(QStringLiteral("chain.sqlite"));
    removeDatabaseFiles(file);
    if (!QFile::copy(unchainedPath(), file))
        qFatal("the unchained database could not be copied");
    return file;
}

// The chain after its back-fill, for the verification and read figures: the one the
// back-fill figure left, else a new one.
const QString& chainPath()
{
    static const QString path = [] {
        const QString file = benchFolder().filePath(QStringLiteral("chain.sqlite"));
        if (!holdsWholeChain(file, {QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3")}))
            runTask(EventStore::open(copyOfUnchained())).close();
        return file;
    }();
    return path;
}

void backfillChainOnOpen(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = copyOfUnchained();
        state.ResumeTiming();
        runTask(EventStore::open(path)).close();
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kChainLength),
                                                  benchmark::Counter::kIsRate);
}

std::int64_t readRows(ReadTransaction& tx)
{
    std::int64_t total = 0;
    Statement rows = tx.query(u"SELECT ordinal, id, workerID, taskID, kind, timestamp, prevHash, entryHash\n"
                              u"FROM events ORDER BY ordinal ASC");
    while (rows.step()) {
        total += rows.int64(0);
        for (int column = 1; column < 8; ++column)
            total += rows.utf8(column).size();
    }
    return total;
}

// SHA-256 of as many link messages of the same sizes, chained, in memory.
void hashMessages()
{
    struct Message {
        QByteArray id, worker, task, kind;
    };
    std::vector<Message> messages;
    for (int i = 0; i < 1000; ++i) {
        messages.push_back({uuidText(randomUuid()).toUtf8(), WorkerID::random().description().toUtf8(),
                            i % 4 ? TaskID::random().description().toUtf8() : QByteArray(),
                            encodeJson(typicalKind(i))});
    }
    chain::LinkHasher hasher;
    chain::Digest previous{};
    for (int i = 0; i < kChainLength; ++i) {
        const Message& m = messages[static_cast<size_t>(i) % messages.size()];
        previous = hasher.entryHash(QByteArrayView(reinterpret_cast<const char*>(previous.data()), 32), m.id, m.worker,
                                    m.task, m.kind, 1'700'000'000'000 + i * 10);
        benchmark::DoNotOptimize(chain::hexText(previous));
    }
    benchmark::DoNotOptimize(previous);
}

// Verification of the whole chain through the store, against its bound measured in the
// same run: reading the rows (one read transaction, nothing hashed) plus hashing as many
// messages. The ratio is bound time / verification time.
void verifyChainAgainstItsBound(benchmark::State& state)
{
    const EventStore store = runTask(EventStore::open(chainPath()));
    const Database side = Database::open(chainPath());
    double verifySeconds = 0;
    double boundSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (runTask(store.verifyChain()) != ChainVerification::intact(kChainLength))
            state.SkipWithError("the chain did not verify");
        verifySeconds += std::chrono::duration<double>(Clock::now() - start).count();

        state.PauseTiming();
        start = Clock::now();
        benchmark::DoNotOptimize(side.read(readRows));
        hashMessages();
        boundSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.ResumeTiming();
    }
    const auto rows = static_cast<double>(state.iterations() * kChainLength);
    state.counters["rows/s"] = rows / verifySeconds;
    state.counters["bound rows/s"] = rows / boundSeconds;
    state.counters["ratio"] = boundSeconds / verifySeconds;
    state.counters["target"] = 0.9;
}

BENCHMARK(batchedAppendsAgainstRawInserts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(singleProducerLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(appendEvents)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(backfillChainOnOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(verifyChainAgainstItsBound)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The store's results come back through the event loop.
    QCoreApplication app(argc, argv);
    // Migration notes would only interleave with the table.
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.database.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
