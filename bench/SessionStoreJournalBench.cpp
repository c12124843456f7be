// Serving journal pages from the session store: a page of 50 from a session holding 5 000
// journal entries (the supervisor's trim size), against reading the same session's 5 000
// rows alone through the same store thread in the same run. The target: one page costs at
// most 1.5 times the plain read.
//
// Run from a Release build: build-release/bench/quillmar_sessionstorejournalbench

#include "QuillmarCore/Database/StoreOwner.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "TaskWait.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <chrono>
#include <exception>
#include <optional>

using namespace quillmar;
using namespace quillmar::database;
using namespace quillmar::sessionstore;

namespace {

using quillmar::tests::runTask;

constexpr int kEntryCount = 5'000;
constexpr qsizetype kPageSize = 50;
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

using Clock = std::chrono::steady_clock;

// 5 000 entries of another machine's tenure, taken in as a peer's pages would be.
QList<SessionJournalEntry> entries()
{
    const QUuid tenure = randomUuid();
    const QUuid authority = randomUuid();
    QList<SessionJournalEntry> out;
    out.reserve(kEntryCount);
    for (int i = 1; i <= kEntryCount; ++i) {
        const SessionJournalEntry::Slot slot{tenure, static_cast<quint64>(i)};
        out.append(SessionJournalEntry{slot.entryID(), tenure, slot.ordinal, kStart.addingSeconds(i), authority,
                                       SessionJournalEntry::Kind::taskStatus,
                                       QByteArray(R"({"status":"running","task":"build the thing"})")});
    }
    return out;
}

void pageAgainstPlainRead(benchmark::State& state)
{
    QTemporaryDir dir;
    const SessionStore store =
        runTask(SessionStore::open(dir.filePath(QStringLiteral("journal.sqlite")), randomUuid()));
    const WorkSessionID session = WorkSessionID::random();
    const QList<SessionJournalEntry> stored = entries();
    if (runTask(store.absorbJournalEntries(session, stored)).applied.size() != kEntryCount) {
        state.SkipWithError("the journal was not filled");
        return;
    }
    const SessionJournalCursor middle{stored[kEntryCount / 2].tenure, stored[kEntryCount / 2].ordinal};

    double pageSeconds = 0;
    double readSeconds = 0;
    qint64 rounds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const SessionStore::JournalPage page = runTask(store.journalPage(session, middle, kPageSize));
        pageSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(page);

        start = Clock::now();
        const qint64 read = runTask(store.writer()->read([session](ReadTransaction& tx) {
            qint64 bytes = 0;
            Statement rows = tx.query(u"SELECT entryID, tenure, ordinal, at, kind, body FROM session_checkpoints\n"
                                      u"WHERE sessionID = ? AND tenure IS NOT NULL ORDER BY seq ASC",
                                      {session});
            while (rows.step()) {
                bytes += rows.text(0).size() + rows.text(1).size() + rows.int64(2) % 2 + rows.text(3).size()
                    + rows.text(4).size() + rows.blob(5).size();
            }
            return bytes;
        }));
        readSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(read);
        ++rounds;
    }
    state.counters["page ms"] = pageSeconds / double(rounds) * 1000;
    state.counters["plain read ms"] = readSeconds / double(rounds) * 1000;
    state.counters["page/read"] = pageSeconds / readSeconds;
    store.close();
}

} // namespace

BENCHMARK(pageAgainstPlainRead)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
