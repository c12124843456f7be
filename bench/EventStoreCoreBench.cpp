// The audit log's two costs: appending an event (one write transaction each) and verifying
// a long chain. Verification is bounded by reading the rows and hashing them, so those two
// are measured alone on the same data for comparison.
//
// Run from a Release build: build-release/bench/quillmar_eventstorecorebench

#include "QuillmarCore/Database/DatabaseMigrator.h"
#include "QuillmarCore/EventStore/EventChainHash.h"
#include "QuillmarCore/EventStore/EventStore.h"

#include "models/Coding/Coding.h"
#include "models/Workers/WorkerEvent.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <memory>

using namespace quillmar;

namespace {

constexpr int kAppendCount = 100'000;
constexpr int kChainLength = 1'000'000;
const Date kStart = Date::fromUnixMilliseconds(1'700'000'000'000);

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

void appendEvents(benchmark::State& state)
{
    const QString file = benchFolder().filePath(QStringLiteral("append.sqlite"));
    QFile::remove(file);
    QFile::remove(file + u"-wal");
    QFile::remove(file + u"-shm");
    const EventStore store = EventStore::open(file);
    const WorkerID worker = WorkerID::random();
    const TaskID task = TaskID::random();
    for (auto _ : state) {
        for (int i = 0; i < kAppendCount; ++i) {
            benchmark::DoNotOptimize(store.append(
                WorkerEvent{randomUuid(), worker, i % 4 ? std::optional(task) : std::nullopt, typicalKind(i),
                            kStart.addingSeconds(i * 0.01), 0}));
        }
    }
    state.SetItemsProcessed(state.iterations() * kAppendCount);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kAppendCount),
                                                    benchmark::Counter::kIsRate);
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
            (void)EventStore::open(copyOfUnchained());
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
        benchmark::DoNotOptimize(EventStore::open(path));
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kChainLength),
                                                  benchmark::Counter::kIsRate);
}

void verifyChain(benchmark::State& state)
{
    const EventStore store = EventStore::open(chainPath());
    for (auto _ : state) {
        const ChainVerification result = store.verifyChain();
        if (result != ChainVerification::intact(kChainLength))
            state.SkipWithError("the chain did not verify");
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kChainLength),
                                                  benchmark::Counter::kIsRate);
}

// The first half of the bound: the same rows read in one read transaction, nothing hashed.
void readChainRows(benchmark::State& state)
{
    const EventStore store = EventStore::open(chainPath());
    for (auto _ : state) {
        const qint64 bytes = store.writer().read([](ReadTransaction& tx) {
            qint64 total = 0;
            Statement rows = tx.query(u"SELECT ordinal, id, workerID, taskID, kind, timestamp, prevHash, entryHash\n"
                                      u"FROM events ORDER BY ordinal ASC");
            while (rows.step()) {
                total += rows.int64(0);
                for (int column = 1; column < 8; ++column)
                    total += rows.utf8(column).size();
            }
            return total;
        });
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kChainLength),
                                                  benchmark::Counter::kIsRate);
}

// The second half: SHA-256 of as many link messages of the same sizes, chained, in memory.
void hashChainMessages(benchmark::State& state)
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
    event_chain::LinkHasher hasher;
    for (auto _ : state) {
        event_chain::Digest previous{};
        for (int i = 0; i < kChainLength; ++i) {
            const Message& m = messages[static_cast<size_t>(i) % messages.size()];
            previous = hasher.entryHash(QByteArrayView(reinterpret_cast<const char*>(previous.data()), 32), m.id,
                                        m.worker, m.task, m.kind, 1'700'000'000'000 + i * 10);
            benchmark::DoNotOptimize(event_chain::hexText(previous));
        }
        benchmark::DoNotOptimize(previous);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kChainLength),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(appendEvents)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(backfillChainOnOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(verifyChain)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readChainRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hashChainMessages)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Migration notes would only interleave with the table.
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.database.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
