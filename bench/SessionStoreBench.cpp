// The session store's message costs: appending chat messages one transaction each (insert,
// full-text index and the per-worker trim), compared in the same run with inserting the
// same rows into a plain table without index or trim through the same store thread; and
// the latency of message searches over 50 000 stored messages.
//
// Run from a Release build: build-release/bench/quillmar_sessionstorebench

#include "QuillmarCore/Database/StoreOwner.h"
#include "QuillmarCore/SessionStore/SessionStore.h"

#include "models/Coding/Coding.h"
#include "models/Workers/ChatMessage.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <vector>

using namespace quillmar;
using namespace quillmar::database;
using namespace quillmar::sessionstore;

namespace {

using quillmar::tests::runTask;

constexpr int kAppendCount = 20'000;
constexpr int kWorkers = 50;
constexpr int kSearchWorkers = 50;
constexpr int kSearchMessagesPerWorker = 1'000;
constexpr int kSearches = 1'000;
constexpr size_t kInFlight = 256;
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

using Clock = std::chrono::steady_clock;

QDir benchFolder()
{
    static QTemporaryDir dir;
    return QDir(dir.path());
}

void removeDatabaseFiles(const QString& file)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(file + suffix);
}

// A vocabulary of made-up words, so that searches match a realistic share of messages.
const QStringList& vocabulary()
{
    static const QStringList words = [] {
        QStringList out;
        QRandomGenerator random(7);
        static const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyz";
        for (int i = 0; i < 3000; ++i) {
            QString word;
            const int length = 3 + static_cast<int>(random.bounded(7));
            for (int c = 0; c < length; ++c)
                word += QChar(letters[random.bounded(26)]);
            out.append(word);
        }
        return out;
    }();
    return words;
}

QString sentence(QRandomGenerator& random, int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i)
        out.append(vocabulary().at(static_cast<int>(random.bounded(static_cast<quint32>(vocabulary().size())))));
    return out.join(u' ');
}

struct Prepared {
    ChatMessage message;
    WorkSessionID sessionID;
    WorkerID workerID;
};

std::vector<Prepared> messages(int count, int workers, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<WorkerID> workerIDs;
    std::vector<WorkSessionID> sessionIDs;
    for (int w = 0; w < workers; ++w) {
        workerIDs.push_back(WorkerID::random());
        sessionIDs.push_back(WorkSessionID::random());
    }
    std::vector<Prepared> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const size_t w = static_cast<size_t>(i % workers);
        ChatMessage m;
        m.id = randomUuid();
        m.conversationID = workerIDs[w].rawValue();
        m.author = i % 3 ? ChatMessage::Author::worker(workerIDs[w]) : ChatMessage::Author::user(DeviceID::random());
        m.body = ChatMessage::Body::text(sentence(random, 12 + static_cast<int>(random.bounded(20))));
        m.sentAt = kStart.addingSeconds(i * 0.5);
        out.push_back({std::move(m), sessionIDs[w], workerIDs[w]});
    }
    return out;
}

// 20 000 appends over 50 workers, each awaited (one transaction each), then the same rows,
// coded the same way, into a plain table of another file through a store thread of its own.
void appendsAgainstPlainInserts(benchmark::State& state)
{
    const std::vector<Prepared> rows = messages(kAppendCount, kWorkers, 11);
    double storeRate = 0;
    double plainRate = 0;
    for (auto _ : state) {
        const QString file = benchFolder().filePath(QStringLiteral("append.sqlite"));
        removeDatabaseFiles(file);
        const SessionStore store = runTask(SessionStore::open(file, randomUuid()));
        auto start = Clock::now();
        for (const Prepared& row : rows)
            runTask(store.appendMessage(row.message, row.sessionID, row.workerID));
        storeRate = kAppendCount / std::chrono::duration<double>(Clock::now() - start).count();
        store.close();

        const QString plainFile = benchFolder().filePath(QStringLiteral("plain.sqlite"));
        removeDatabaseFiles(plainFile);
        StoreOwner plain(QStringLiteral("plain-store"), [plainFile] {
            DatabaseConfiguration configuration;
            configuration.preparationStatements = {QStringLiteral("PRAGMA journal_mode = WAL"),
                                                   QStringLiteral("PRAGMA temp_store = MEMORY")};
            Database database = Database::open(plainFile, std::move(configuration));
            database.write([](WriteTransaction& tx) {
                tx.execute(u"CREATE TABLE plain_messages (id TEXT, sessionID TEXT, workerID TEXT, author TEXT,"
                           u" sentAt DATETIME, json BLOB)");
            });
            return database;
        });
        start = Clock::now();
        for (const Prepared& row : rows) {
            const QByteArray json = encodeJson(row.message);
            const DatabaseValue sentAt(row.message.sentAt);
            const QString author = row.message.author.isWorker() ? QStringLiteral("worker") : QStringLiteral("user");
            runTask(plain.write([&row, json, sentAt, author](WriteTransaction& tx) {
                tx.execute(u"INSERT INTO plain_messages (id, sessionID, workerID, author, sentAt, json)"
                           u" VALUES (?, ?, ?, ?, ?, ?)",
                           {row.message.id, row.sessionID, row.workerID, author, sentAt, json});
            }));
        }
        plainRate = kAppendCount / std::chrono::duration<double>(Clock::now() - start).count();
        plain.close();
    }
    state.counters["store msgs/s"] = storeRate;
    state.counters["plain rows/s"] = plainRate;
    state.counters["plain/store"] = plainRate / storeRate;
}

QCoro::Task<int> fill(SessionStore store, const std::vector<Prepared>& rows)
{
    std::deque<QCoro::Task<void>> waiting;
    for (const Prepared& row : rows) {
        waiting.push_back(store.appendMessage(row.message, row.sessionID, row.workerID));
        if (waiting.size() >= kInFlight) {
            co_await waiting.front();
            waiting.pop_front();
        }
    }
    for (; !waiting.empty(); waiting.pop_front())
        co_await waiting.front();
    co_return static_cast<int>(rows.size());
}

// 1 000 searches of one to three words (limit 20, 3 per session) over 50 000 messages.
void searchLatency(benchmark::State& state)
{
    const QString file = benchFolder().filePath(QStringLiteral("search.sqlite"));
    removeDatabaseFiles(file);
    const SessionStore store = runTask(SessionStore::open(file, randomUuid()));
    runTask(fill(store, messages(kSearchWorkers * kSearchMessagesPerWorker, kSearchWorkers, 23)));
    QRandomGenerator random(5);
    std::vector<double> micros;
    double hits = 0;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < kSearches; ++i) {
            const QString text = sentence(random, 1 + static_cast<int>(random.bounded(3)));
            const auto start = Clock::now();
            hits += static_cast<double>(runTask(store.searchMessages(text, 20, 3)).size());
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median us"] = micros[micros.size() / 2];
    state.counters["p99 us"] = micros[micros.size() * 99 / 100];
    state.counters["hits/search"] = hits / static_cast<double>(state.iterations() * kSearches);
}

BENCHMARK(appendsAgainstPlainInserts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The store's results come back through the event loop.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.database.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
