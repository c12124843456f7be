// A worker's history page of 1 000 task sections refreshed with its 300 newest events over 30
// tasks, against the floor of one read of the page and one atomic write of the refreshed
// page. The refresh applies its sections in memory and writes the page once.
#include "QuillmarCore/Knowledge/QKFJournal.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

using namespace quillmar;
using namespace quillmar::knowledge;

namespace {

constexpr int kPageSections = 1000;
constexpr int kTasks = 30;
constexpr int kEventsPerTask = 10;

// Counts seconds from a fixed UTC midnight, so the page's times are the same on every run: at(75)
// is 00:01:15.
Date at(int second)
{
    return Date::fromDateTime(QDateTime(QDate(2025, 3, 4), QTime(0, 0), QTimeZone::utc()).addSecs(second));
}

Worker benchWorker()
{
    Worker worker;
    worker.id = WorkerID(QUuid::createUuid());
    worker.name = QStringLiteral("Night Shift");
    return worker;
}

// 300 events: each task started, then nine tool calls.
QList<WorkerEvent> recentEvents()
{
    QList<WorkerEvent> events;
    for (int task = 0; task < kTasks; ++task) {
        // One id is shared by the ten events of a task, which ties them together. It is random, so
        // it differs on every call.
        const TaskID id(QUuid::createUuid());
        for (int n = 0; n < kEventsPerTask; ++n) {
            WorkerEvent event;
            event.id = QUuid::createUuid();
            event.taskID = id;
            event.kind = n == 0 ? WorkerEventKind::startedTask(QStringLiteral("Task %1").arg(task))
                                : WorkerEventKind::toolInvoked(QStringLiteral("t%1").arg(n), QStringLiteral("bash"),
                                                               QStringLiteral("make target%1").arg(n));
            // Time and ordinal rise together without a gap or repeat across tasks: task 2, event 3
            // gets second 23 and ordinal 23, and the last event gets 299.
            event.timestamp = at(task * kEventsPerTask + n);
            event.ordinal = quint64(task * kEventsPerTask + n);
            events.append(event);
        }
    }
    return events;
}

// A history page of earlier tasks, each section a few lines long.
QByteArray earlierPage(const QString& id)
{
    QList<QKFFormat::Section> sections;
    // The number appears in decimal and again as eight hex digits, which keeps the titles
    // distinct: n = 255 gives "Earlier task 255 (000000ff)".
    for (int n = 0; n < kPageSections; ++n)
        sections.append({QStringLiteral("Earlier task %1 (%2)").arg(n).arg(n, 8, 16, QLatin1Char('0')),
                         QStringLiteral("- 00:00:01 Started task: Earlier task %1\n- 00:00:02 Invoked bash: make\n"
                                        "- 00:00:03 Finished task \u2014 success")
                             .arg(n)});
    return QKFFormat::render(QStringLiteral("history"), id, QStringLiteral("Night Shift \u2014 history"), std::nullopt,
                             at(0), {}, sections)
        .toUtf8();
}

// Members are initialised in declaration order and depend on it: the store opens inside the
// temporary directory, and the page path is built from the store's root. The directory is declared
// first, so it is destroyed last.
struct Folder {
    QTemporaryDir dir;
    QKFStore store = QKFStore::open(dir.path());
    QString page = store.root() + QStringLiteral("/workers/night-shift/history.md");
    QByteArray earlier = earlierPage(QStringLiteral("workers/night-shift/history"));

    // Puts the page back to its unrefreshed bytes. QFile creates no missing directories, so the
    // worker's folder has to exist before this is called.
    void reset() const
    {
        QFile file(page);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(earlier);
    }
};

void BM_RefreshHistory(benchmark::State& state)
{
    Folder folder;
    (void)folder.store.workerFolder(QStringLiteral("Night Shift"));
    const QKFJournal journal(folder.store);
    const Worker worker = benchWorker();
    const QList<WorkerEvent> events = recentEvents();
    for (auto _ : state) {
        // The reset stays off the clock. Without it, every iteration after the first would refresh
        // a page that already holds these events.
        state.PauseTiming();
        folder.reset();
        state.ResumeTiming();
        // 400 seconds is 00:06:40, later than the newest event at 00:04:59.
        journal.writeHistory(worker, events, at(400));
    }
}

// The floor: the page read once and the refreshed page written once, atomically.
void BM_ReadAndWriteOnce(benchmark::State& state)
{
    Folder folder;
    (void)folder.store.workerFolder(QStringLiteral("Night Shift"));
    folder.reset();
    // One untimed refresh produces the bytes that the timed loop writes, so the floor pays for
    // output of real size but not for working it out.
    QKFJournal(folder.store).writeHistory(benchWorker(), recentEvents(), at(400));
    const QByteArray final = folder.store.readPage(QStringLiteral("workers/night-shift/history.md")).value_or(QString()).toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        // Each timed read sees the earlier page again, not the refreshed one the previous
        // iteration committed.
        folder.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(folder.store.readPage(QStringLiteral("workers/night-shift/history.md")));
        // QSaveFile writes to a temporary file, and commit() renames it over the page, so the cost
        // of an atomic replacement is part of the floor.
        QSaveFile file(folder.page);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(final);
            benchmark::DoNotOptimize(file.commit());
        }
    }
}

} // namespace

BENCHMARK(BM_RefreshHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWriteOnce)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
