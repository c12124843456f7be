/*
 * Runs every operation on the trace list as a job on a one-thread pool, so the list and its file
 * need no lock. The constructor queues the load first, and later calls therefore see whatever the
 * file held. A change appends or clears, trims where needed and persists within a single job.
 * Persisting encodes the whole list, makes the folder, moves an unreadable file or a link aside
 * and then replaces the file atomically. A failed read or write ends as a log line, and the list
 * in memory stays usable.
 */
#include "QuillmarVoice/Traces/IntentTraceStore.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/RegularFile.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <utility>

QUILLMAR_LOGGING_CATEGORY(lcIntentTraces, QUILLMAR_LOG_COMPANION, "intent-traces")

namespace quillmar::voice {

using namespace Qt::StringLiterals;

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The execute bit is what lets the owner enter the folder.
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// What stands at a path, without following a link.
enum class Entry { missing, link, regular, other };

// Any lstat error counts as missing, so load then returns without a warning.
Entry entryAt(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Entry::missing;
    if (S_ISLNK(info.st_mode))
        return Entry::link;
    return S_ISREG(info.st_mode) ? Entry::regular : Entry::other;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates the file's folder when missing: its parents as the platform makes them, the folder
// itself owner-only. The reason it failed, or none.
std::optional<QString> makeFolder(const QString& folder)
{
    // A folder that is already there keeps its permissions; only one made here gets the owner-only
    // mode.
    if (QFileInfo(folder).isDir())
        return std::nullopt;
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return u"cannot create "_s + parent;
    // The second check accepts a folder that someone else created between the first check and this
    // call.
    if (!QDir().mkdir(folder, kOwnerOnlyFolder) && !QFileInfo(folder).isDir())
        return u"cannot create "_s + folder;
    return std::nullopt;
}

// The whole file in one atomic replace; the reason it failed, or none.
std::optional<QString> writeFile(const QString& path, const QByteArray& bytes)
{
    // Bytes go to a temporary file that commit renames into place, so until then the previous file
    // stays whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Set before the write, so the text does not first land in a file with a wider mode.
    file.setPermissions(kOwnerOnlyFile);
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelling, so that the reason reported is that of the failed write.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    // A file made before by other means keeps its mode through the rename.
    QFile::setPermissions(path, kOwnerOnlyFile);
    return std::nullopt;
}

// The future is taken by value, so the coroutine frame keeps it after the function that queued the
// job has returned.
template <typename T>
QCoro::Task<T> awaitJob(QFuture<T> job)
{
    if constexpr (std::is_void_v<T>)
        co_await job;
    else
        co_return co_await job;
}

} // namespace

// The store's thread and everything only it touches.
struct IntentTraceStore::Ring {
    Ring(qsizetype capacity, std::optional<QString> path) : capacity(capacity), path(std::move(path))
    {
        // A single thread gives both guarantees the store rests on: jobs run in the order queued,
        // and no two touch the list at once.
        thread.setMaxThreadCount(1);
        thread.setExpiryTimeout(-1);
        thread.setObjectName(u"intent-traces"_s);
    }

    // Queues `job` behind the jobs already queued; the future ends with it.
    template <typename T>
    QFuture<T> queue(std::function<T(Ring&)> job)
    {
        // QPromise can only be moved; sharing it lets the job's lambda be copied and keeps the
        // promise alive until the job has run.
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        // Holds a plain pointer to the Ring, which stays valid because the store's destructor
        // waits for the pool.
        thread.start([this, promise, job = std::move(job)] {
            if constexpr (std::is_void_v<T>)
                job(*this);
            else
                promise->addResult(job(*this));
            // Comes after the result is added, so whoever wakes on the future finds it there.
            promise->finish();
        });
        return future;
    }

    void load();
    void trim();
    void persist();
    void warnWrite(const QString& reason);

    const qsizetype capacity;
    const std::optional<QString> path;
    // Oldest at index 0; trim cuts from that end.
    QList<IntentTrace> traces;
    // The file there did not read: it is moved beside before the first write replaces it.
    bool keepAside = false;
    // Set by the first failed write and not reset, so later failures in the same store are silent.
    bool warnedWrite = false;
    // Declared last and so destroyed first: the pool finishes its jobs while the members above
    // still exist.
    QThreadPool thread;
};

void IntentTraceStore::Ring::load()
{
    if (!path)
        return;
    const QString& file = *path;
    const Entry entry = entryAt(file);
    if (entry == Entry::missing)
        return;
    if (entry == Entry::link) {
        keepAside = true;
        qCWarning(lcIntentTraces).noquote() << "load: a link stands at" << file << "and is not followed";
        return;
    }
    // keepAside stays false here, so a folder in the place is not moved; later writes fail and are
    // reported by warnWrite.
    if (entry == Entry::other) {
        qCWarning(lcIntentTraces).noquote() << "load:" << file << "is not a regular file; the traces stay in memory";
        return;
    }
    const paths::Descriptor descriptor(paths::openRegularFile(file));
    if (!descriptor.valid()) {
        keepAside = true;
        qCWarning(lcIntentTraces).noquote() << "load:" << file << "cannot be opened:" << errnoText();
        return;
    }
    const std::optional<QByteArray> bytes = paths::readRegularDescriptor(descriptor.fd(), kLargestFileBytes);
    if (!bytes) {
        keepAside = true;
        qCWarning(lcIntentTraces).noquote() << "load:" << file << "cannot be read or is larger than"
                                            << kLargestFileBytes << "bytes";
        return;
    }
    // An empty file counts as an empty list: no warning, and nothing to keep aside.
    if (bytes->isEmpty())
        return;
    try {
        // The assignment happens only when the whole file decodes, so one bad trace leaves the
        // list empty rather than half filled.
        traces = decodeJson<QList<IntentTrace>>(*bytes, DateForm::iso8601Seconds);
    } catch (const DecodingError& error) {
        // The path into the file only: the description may quote what the user said.
        keepAside = true;
        qCWarning(lcIntentTraces).noquote() << "load:" << file << "does not read as traces at"
                                            << (error.codingPath().isEmpty() ? u"the top"_s : error.codingPath());
        return;
    }
    // Shortens the list in memory only; the file keeps its length until the next persist.
    trim();
}

void IntentTraceStore::Ring::trim()
{
    // With 500 traces and a capacity of 200, the first 300 go.
    if (traces.size() > capacity)
        traces.remove(0, traces.size() - capacity);
}

void IntentTraceStore::Ring::warnWrite(const QString& reason)
{
    if (std::exchange(warnedWrite, true))
        return;
    qCWarning(lcIntentTraces).noquote() << "persist:" << *path << "was not written:" << reason
                                        << "; the traces stay in memory";
}

void IntentTraceStore::Ring::persist()
{
    if (!path)
        return;
    QByteArray bytes;
    try {
        // Encoded before the disk is touched, so a trace that cannot be encoded leaves the old
        // file as it was.
        bytes = encodeJson(traces, DateForm::iso8601Seconds);
    } catch (const EncodingError& error) {
        warnWrite(u"a trace has no JSON form at "_s + error.codingPath());
        return;
    }
    const QString& file = *path;
    if (const std::optional<QString> failure = makeFolder(QFileInfo(file).absolutePath())) {
        warnWrite(*failure);
        return;
    }
    // A link planted meanwhile is moved aside too: the atomic write would go through it.
    if (keepAside || entryAt(file) == Entry::link) {
        const QString aside = file + u".unreadable"_s;
        // rename moves a link itself, not its target, and replaces an earlier file of that name.
        // ENOENT means the file has gone meanwhile, so there is nothing to keep.
        if (std::rename(QFile::encodeName(file).constData(), QFile::encodeName(aside).constData()) != 0 &&
            errno != ENOENT) {
            warnWrite(u"the unreadable file cannot be kept as "_s + aside + u": "_s + errnoText());
            // keepAside is still set, so the file is not overwritten and the next persist tries
            // the move again.
            return;
        }
        // Cleared only after the move, or the next write would push the good file aside as well.
        keepAside = false;
    }
    if (const std::optional<QString> failure = writeFile(file, bytes))
        warnWrite(*failure);
}

std::optional<QString> IntentTraceStore::defaultFileURL()
{
    const QString path = paths::inApplicationSupport(u"QuillmarVoice/intent-traces.json");
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// Capacities of 0 and -3 both become 1. The Ring is built from the two members before it, so
// m_ring must stay declared after them.
IntentTraceStore::IntentTraceStore(qint64 capacity, std::optional<QString> fileURL)
    : m_capacity(capacity > 1 ? qsizetype(capacity) : 1), m_fileURL(std::move(fileURL)),
      m_ring(std::make_unique<Ring>(m_capacity, m_fileURL))
{
    (void)m_ring->queue<void>([](Ring& ring) { ring.load(); });
}

IntentTraceStore::~IntentTraceStore()
{
    // Queued jobs use the Ring, and waiting also means that a recorded trace has been through its
    // write before the store is gone.
    m_ring->thread.waitForDone();
}

QCoro::Task<void> IntentTraceStore::record(IntentTrace trace)
{
    // A plain function, not a coroutine: the job is in the queue before the task is returned.
    // Append, trim and write share one job, so a concurrent all() cannot see the list over its
    // capacity.
    return awaitJob(m_ring->queue<void>([trace = std::move(trace)](Ring& ring) {
        ring.traces.append(trace);
        ring.trim();
        ring.persist();
    }));
}

QCoro::Task<QList<IntentTrace>> IntentTraceStore::all()
{
    // The list is copied on the store's thread, so the caller's copy is unaffected by later jobs.
    return awaitJob(m_ring->queue<QList<IntentTrace>>([](Ring& ring) { return ring.traces; }));
}

QCoro::Task<void> IntentTraceStore::clear()
{
    return awaitJob(m_ring->queue<void>([](Ring& ring) {
        ring.traces.clear();
        ring.persist();
    }));
}

QCoro::Task<void> IntentTraceStore::persist()
{
    return awaitJob(m_ring->queue<void>([](Ring& ring) { ring.persist(); }));
}

} // namespace quillmar::voice
