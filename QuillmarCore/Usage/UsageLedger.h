#pragma once
// The one place usage runs live: the book in memory, changed by the rules of usage runs when a
// worker begins, reports or ends a run, and written whole to its file after every change that
// leaves it different. The book is touched only on the ledger's own thread, one operation at a
// time in the order they are handed in; callers await each. The thread starts with the first
// operation, and the file is read once, before that operation, as a regular file not reached
// through a link and of at most `kLargestFileBytes`; a missing, unreadable or undecodable file
// gives an empty book. One that could not be decoded is
// kept once beside as "<name>.unreadable" before the first save replaces it. Each save writes a
// fresh file beside the name and renames it over, so a reader never sees half a file and no
// link is written through; a failed save keeps the change in memory for the next save, with one
// warning line per run of failures. No operation fails.

#include "QuillmarCore/Usage/UsageBook.h"

#include "models/Usage/UsageCost.h"
#include "models/Usage/UsageRollup.h"
#include "models/Usage/UsageRunSignal.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QThread;

namespace quillmar {

class UsageLedger {
public:
    static constexpr qint64 kLargestFileBytes = 64LL * 1024 * 1024;

    // Starts the ledger's thread, whose first job loads the file; nothing is written here.
    UsageLedger(QString storeURL, qsizetype retention);
    // Runs the jobs already handed in, then ends the thread.
    ~UsageLedger();
    UsageLedger(const UsageLedger&) = delete;
    UsageLedger& operator=(const UsageLedger&) = delete;

    [[nodiscard]] const QString& storeURL() const { return m_storeURL; }
    [[nodiscard]] qsizetype retention() const { return m_retention; }

    // `begin` as `begin` does (its id dropped), `observe` with the signal's reading, `end`
    // ignoring the attribution.
    [[nodiscard]] QCoro::Task<void> apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution,
                                          Date at);
    // Closes the worker's open run and opens a new one from its last reading; the new run's
    // id, a fresh upper-case UUID.
    [[nodiscard]] QCoro::Task<QString> begin(WorkerID worker, UsageAttribution attribution, Date at);
    // Folds a cumulative reading into the worker's open run, opening one when it has none.
    [[nodiscard]] QCoro::Task<void> observe(WorkerUsage reading, WorkerID worker, UsageAttribution attribution,
                                            Date at);
    [[nodiscard]] QCoro::Task<void> end(WorkerID worker, Date at);

    // Every run, newest first.
    [[nodiscard]] QCoro::Task<QList<UsageRunRecord>> records();
    [[nodiscard]] QCoro::Task<UsageBook> book();
    // The worker's open run.
    [[nodiscard]] QCoro::Task<std::optional<UsageRunRecord>> record(WorkerID worker);
    // The completed runs of one solution; open runs never count.
    [[nodiscard]] QCoro::Task<UsageRollup> runsForSolution(QString solutionID, UsagePricingTable pricing);
    // The completed runs by solution; a run without a solution is in no group.
    [[nodiscard]] QCoro::Task<QHash<QString, UsageRollup>> rollup(UsagePricingTable pricing);

private:
    struct State;
    template <typename Result, typename Job>
    QCoro::Task<Result> onThread(Job job);
    // The ledger's thread, started by its first job: a ledger nobody asks runs none.
    void startThread();

    QString m_storeURL;
    qsizetype m_retention;
    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
    std::once_flag m_startOnce;
    std::atomic<bool> m_started{false};
};

} // namespace quillmar
