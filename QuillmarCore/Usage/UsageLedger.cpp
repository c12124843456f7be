/*
 * Keeps the usage runs in memory and in one JSON file, with the work done on a single thread of
 * its own. A public call wraps its arguments in a job, onThread queues it, and the returned task
 * completes once the job has run against State. Jobs run one after another in queue order, so
 * State needs no lock. A job that changes runs asks UsageLedgerRules for a new map and hands it to
 * State::commit, which prunes it, compares it with the book and rewrites the file if anything
 * differs.
 */
#include "QuillmarCore/Usage/UsageLedger.h"

#include "models/Foundation/Logging.h"
#include "models/Foundation/RegularFile.h"
#include "models/Usage/UsageAggregation.h"
#include "models/Usage/UsageLedgerRules.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

QUILLMAR_LOGGING_CATEGORY(lcUsageLedger, QUILLMAR_LOG_CORE, "usage-ledger")

namespace quillmar {

namespace {

QString freshRunID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The bytes as a fresh file beside `path`, renamed over it: the name is replaced, a link at it
// included, never written through. The error's text, or none.
std::optional<QString> writeReplacing(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // Until the rename succeeds it is removed automatically, so the early returns leave no debris.
    QTemporaryFile file(folder + u"/." + QFileInfo(path).fileName() + u".XXXXXX");
    if (!file.open())
        return file.errorString();
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    // flush hands Qt's buffer to the system and fsync waits until the data is stored. Both come
    // before the rename, or a crash could leave the final name on a file with missing content.
    if (::fsync(file.handle()) != 0)
        return systemError(errno);
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return systemError(errno);
    file.setAutoRemove(false);
    return std::nullopt;
}

} // namespace

// What only the ledger's thread touches.
struct UsageLedger::State {
    QString storeURL;
    qsizetype retention = UsageLedgerRules::defaultRetention;
    UsageBook book;
    // The file at creation could not be decoded: it goes aside before the first save.
    bool keepAside = false;
    // The last save failed; its warning is written.
    bool failing = false;
    // Each run's text in the file as it stands in the book, made again only when the run
    // changes: a save writes every run, a change touches one or two.
    QHash<QString, QByteArray> runText;
    // The size of the last file made, room for the next.
    qsizetype lastFileSize = 0;

    void load()
    {
        // An absent file is no error: the book stays empty and keepAside stays false.
        const paths::Descriptor file(paths::openRegularFile(storeURL));
        if (!file.valid())
            return;
        const std::optional<QByteArray> bytes = paths::readRegularDescriptor(file.fd(), kLargestFileBytes);
        // A file that opens but yields no bytes is treated like one that does not decode: the book
        // starts empty and the file is marked to be moved.
        if (!bytes) {
            keepAside = true;
            return;
        }
        try {
            book = UsageBook::fromFileBytes(*bytes);
        } catch (const DecodingError&) {
            keepAside = true;
        }
    }

    void commit(UsageRunMap runs)
    {
        // Pruning comes before the comparison, so a change that retention removes again causes no
        // write.
        runs = UsageLedgerRules::prune(std::move(runs), retention);
        if (!forgetChangedText(runs))
            return;
        // The book takes the new runs before the save and keeps them if the save fails. As a save
        // writes the whole book, the next change carries them to disk as well.
        book.runs = std::move(runs);
        save();
    }

    // Whether `runs` differs from the book; the text of each run it changes or drops is
    // forgotten. Both maps are in key order, walked side by side.
    bool forgetChangedText(const UsageRunMap& runs)
    {
        bool changed = false;
        // With A, B, D in the book and A, C and a changed D in the new map, A is kept, B loses its
        // text, C counts as a change with no text to forget yet, and D loses its text so that it
        // is made again.
        auto old = book.runs.cbegin();
        auto now = runs.cbegin();
        while (old != book.runs.cend() || now != runs.cend()) {
            if (now == runs.cend() || (old != book.runs.cend() && old.key() < now.key())) {
                runText.remove(old.key());
                changed = true;
                ++old;
            } else if (old == book.runs.cend() || now.key() < old.key()) {
                changed = true;
                ++now;
            } else {
                if (!(old.value() == now.value())) {
                    runText.remove(old.key());
                    changed = true;
                }
                ++old;
                ++now;
            }
        }
        return changed;
    }

    // `book.fileBytes()`, each run's text taken from the cache or made and kept.
    QByteArray fileBytes()
    {
        // The date form has to match the one UsageBook::fromFileBytes reads with, or the next load
        // would reject the file.
        const CodingContext context{DateForm::iso8601Seconds};
        QByteArray out;
        out.reserve(lastFileSize + 4096);
        out.append("{\"runs\":");
        coding_detail::ObjectText members(out);
        for (auto run = book.runs.cbegin(); run != book.runs.cend(); ++run) {
            auto text = runText.constFind(run.key());
            if (text == runText.cend()) {
                // The text is built in a local first: if a value has no JSON form and the writer
                // throws, no partial text enters the cache.
                QByteArray made;
                writeJsonText(made, run.value(), context, nullptr);
                text = runText.insert(run.key(), std::move(made));
            }
            members.begin(run.key());
            members.bytes().append(*text);
            members.end();
        }
        members.finish();
        out.append('}');
        lastFileSize = out.size();
        return out;
    }

    void save()
    {
        std::optional<QString> error;
        try {
            // The bytes are made before any file is touched, so a failed encoding leaves an
            // unreadable file in place and still marked for keeping.
            const QByteArray bytes = fileBytes();
            keepUnreadableAside();
            error = writeReplacing(storeURL, bytes);
        } catch (const EncodingError&) {
            error = QStringLiteral("a run has a time or figure with no JSON form");
        }
        if (!error) {
            failing = false;
            return;
        }
        // One warning covers a row of failures; a successful save clears the flag, and a later
        // failure is logged again.
        if (!failing)
            qCWarning(lcUsageLedger) << "usage ledger: cannot save" << storeURL << "-" << *error;
        failing = true;
    }

    void keepUnreadableAside()
    {
        if (!keepAside)
            return;
        // Cleared so that the move is tried once; if the flag stayed set, the next save would move
        // the ledger's own new file aside.
        keepAside = false;
        const QString aside = storeURL + u".unreadable";
        if (std::rename(QFile::encodeName(storeURL).constData(), QFile::encodeName(aside).constData()) == 0)
            qCWarning(lcUsageLedger) << "usage ledger: kept the unreadable file aside as" << aside;
    }

    QString begin(const WorkerID& worker, const UsageAttribution& attribution, Date at)
    {
        // The id is made here, not by the rules, because the caller gets it back. observe passes
        // the maker instead and leaves its use to the rules.
        QString id = freshRunID();
        commit(UsageLedgerRules::begin(worker, attribution, at, id, book.runs));
        return id;
    }

    void observe(const WorkerUsage& reading, const WorkerID& worker, const UsageAttribution& attribution, Date at)
    {
        commit(UsageLedgerRules::observe(reading, worker, attribution, at, book.runs, freshRunID));
    }

    void end(const WorkerID& worker, Date at) { commit(UsageLedgerRules::close(worker, at, book.runs)); }

    [[nodiscard]] QList<UsageRunRecord> completed() const
    {
        return UsageAggregation::completedRuns(UsageLedgerRules::sortedRuns(book.runs));
    }
};

UsageLedger::UsageLedger(QString storeURL, qsizetype retention)
    : m_storeURL(std::move(storeURL)), m_retention(retention), m_state(std::make_shared<State>())
{
    // State can still be written from the constructing thread, since the ledger's thread has not
    // started.
    m_state->storeURL = m_storeURL;
    m_state->retention = m_retention;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("usage-ledger"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    // The book is read first, before any job; the thread starts with the first job.
    QMetaObject::invokeMethod(m_context, [state = m_state] { state->load(); }, Qt::QueuedConnection);
}

UsageLedger::~UsageLedger()
{
    // A thread that never started has no event loop to take the quit; the queued load is then
    // dropped with the context object.
    if (m_started.load(std::memory_order_acquire)) {
        // Queued behind the jobs handed in, so each of them runs and its caller resumes.
        QMetaObject::invokeMethod(m_context, [thread = m_thread] { thread->quit(); }, Qt::QueuedConnection);
        m_thread->wait();
    }
    // The context object belongs to the ledger's thread, so it may be deleted from here only once
    // that thread has ended or if it never ran.
    delete m_context;
    delete m_thread;
}

void UsageLedger::startThread()
{
    // Several callers may hand in a first job at once; call_once lets one of them start the thread
    // while the others wait.
    std::call_once(m_startOnce, [this] {
        m_thread->start();
        m_started.store(true, std::memory_order_release);
    });
}

template <typename Result, typename Job>
QCoro::Task<Result> UsageLedger::onThread(Job job)
{
    // A QPromise cannot be copied, so the job shares it. Holding the promise and the state by
    // shared pointer also lets the job finish if the caller drops its task.
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> done = promise->future();
    startThread();
    QMetaObject::invokeMethod(
        m_context,
        [state = m_state, promise, job = std::move(job)] {
            if constexpr (std::is_void_v<Result>)
                job(*state);
            else
                promise->addResult(job(*state));
            // Finishing comes after the job and its result, so a caller that resumes sees the
            // change already in the book and its save already attempted.
            promise->finish();
        },
        Qt::QueuedConnection);
    if constexpr (std::is_void_v<Result>)
        co_await done;
    else
        co_return co_await done;
}

QCoro::Task<void> UsageLedger::apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution, Date at)
{
    // The arguments move into the job, which may run after this function has returned; references
    // to the parameters would dangle.
    return onThread<void>([signal = std::move(signal), worker = std::move(worker),
                           attribution = std::move(attribution), at](State& state) {
        switch (signal.kind) {
        case UsageRunSignal::Kind::begin:
            (void)state.begin(worker, attribution, at);
            break;
        case UsageRunSignal::Kind::observe:
            // An observe signal without a reading changes nothing and leads to no save.
            if (signal.usage)
                state.observe(*signal.usage, worker, attribution, at);
            break;
        case UsageRunSignal::Kind::end:
            state.end(worker, at);
            break;
        }
    });
}

QCoro::Task<QString> UsageLedger::begin(WorkerID worker, UsageAttribution attribution, Date at)
{
    return onThread<QString>([worker = std::move(worker), attribution = std::move(attribution), at](State& state) {
        return state.begin(worker, attribution, at);
    });
}

QCoro::Task<void> UsageLedger::observe(WorkerUsage reading, WorkerID worker, UsageAttribution attribution, Date at)
{
    return onThread<void>([reading = std::move(reading), worker = std::move(worker),
                           attribution = std::move(attribution), at](State& state) {
        state.observe(reading, worker, attribution, at);
    });
}

QCoro::Task<void> UsageLedger::end(WorkerID worker, Date at)
{
    return onThread<void>([worker = std::move(worker), at](State& state) { state.end(worker, at); });
}

QCoro::Task<QList<UsageRunRecord>> UsageLedger::records()
{
    return onThread<QList<UsageRunRecord>>([](State& state) { return UsageLedgerRules::sortedRuns(state.book.runs); });
}

QCoro::Task<UsageBook> UsageLedger::book()
{
    // The caller gets its own copy, taken between two jobs, so later changes do not show in it.
    return onThread<UsageBook>([](State& state) { return state.book; });
}

QCoro::Task<std::optional<UsageRunRecord>> UsageLedger::record(WorkerID worker)
{
    return onThread<std::optional<UsageRunRecord>>(
        [worker = std::move(worker)](State& state) { return UsageLedgerRules::openRun(worker, state.book.runs); });
}

QCoro::Task<UsageRollup> UsageLedger::runsForSolution(QString solutionID, UsagePricingTable pricing)
{
    return onThread<UsageRollup>([solutionID = std::move(solutionID), pricing = std::move(pricing)](State& state) {
        // Sums are built from completed runs, whereas records and book hand out the runs still
        // open as well.
        QList<UsageRunRecord> runs = state.completed();
        runs.removeIf([&](const UsageRunRecord& run) { return run.attribution.solutionID != solutionID; });
        return UsageAggregation::rollup(runs, pricing);
    });
}

QCoro::Task<QHash<QString, UsageRollup>> UsageLedger::rollup(UsagePricingTable pricing)
{
    return onThread<QHash<QString, UsageRollup>>([pricing = std::move(pricing)](State& state) {
        return UsageAggregation::bySolution(state.completed(), pricing);
    });
}

} // namespace quillmar
