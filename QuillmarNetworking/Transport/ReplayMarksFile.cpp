/*
 * Keeps replay marks in a JSON file, writing on a single pool thread while all bookkeeping stays
 * on the object's own thread. `submit` stores the newest snapshot under a rising generation number
 * and queues a start; `startWrite` encodes it and hands it to the pool, and `finishWrite` comes
 * back through the event loop, starts the next write if newer marks are waiting, and wakes the
 * coroutines suspended in `written`. Both the queued start and the completion need a running event
 * loop. Reading is synchronous.
 */
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"

#include "QuillmarNetworking/Transport/TransportLogging.h"
#include "QuillmarNetworking/Transport/WaitSlot.h"

#include "protocol/Link/ReplayGuard.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/FileReplace.h"
#include "models/Foundation/RegularFile.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QMap>
#include <QPointer>

#include <utility>

namespace quillmar::transport {

namespace {

// Runs on the writing thread: the whole file in one atomic replace, owner only; a link at
// the name is refused, never written through.
std::optional<QString> writeFile(const QString& path, const QByteArray& text)
{
    const paths::FileReplace written =
        paths::replaceFile(path, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written.written())
        return written.sentence(path);
    return std::nullopt;
}

// One sender's mark as the file holds it.
struct StoredMark {
    link::SenderMark mark;

    void encode(JsonObjectWriter& out) const
    {
        // A plain JSON number read as a double loses units above 2^53: 9007199254740993 would come
        // back as 9007199254740992.
        out.write(u"sequence", ExactUInt64{mark.sequence});
        out.write(u"newest", mark.newest);
        out.write(u"opened", mark.opened);
    }
    static StoredMark decode(const JsonObjectReader& in)
    {
        return {link::SenderMark{in.required<ExactUInt64>(u"sequence").number, in.required<Date>(u"newest"),
                                 in.required<Date>(u"opened")}};
    }
};

} // namespace

ReplayMarksFile::ReplayMarksFile(QString path, QObject* parent) : ReplayMarksFile(std::move(path), writeFile, parent) {}

// The writer is called on the pool thread, so it must not touch anything that belongs to the
// object's thread.
ReplayMarksFile::ReplayMarksFile(QString path, Writer writer, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_write(std::move(writer))
{
    m_writer.setMaxThreadCount(1);
    m_writer.setObjectName(QStringLiteral("replay-marks"));
}

// The pool task uses `this` and `m_write`, so it has to end before the members go. This waits for
// a write already handed to the pool, not for a start still queued in the event loop.
ReplayMarksFile::~ReplayMarksFile() { m_writer.waitForDone(); }

// Read and written as text, which carries a mark above the signed 64-bit range exactly.
QByteArray ReplayMarksFile::encode(const QHash<DeviceID, link::SenderMark>& marks)
{
    QMap<QString, StoredMark> stored;
    for (auto it = marks.constBegin(); it != marks.constEnd(); ++it)
        stored.insert(toJson(it.key()).toString(), StoredMark{it.value()});
    return encodeJson(stored);
}

QHash<DeviceID, link::SenderMark> ReplayMarksFile::decode(QByteArrayView text)
{
    QHash<DeviceID, link::SenderMark> marks;
    const auto stored = decodeJson<QMap<QString, StoredMark>>(text);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        marks.insert(fromJson<DeviceID>(QJsonValue(it.key())), it->mark);
    return marks;
}

QHash<DeviceID, link::SenderMark> ReplayMarksFile::load() const
{
    const QFileInfo info(m_path);
    // `exists` follows links and is false for a dangling one. The second test sends that case on
    // to the refusal and its warning, so only a name with nothing at it counts as a quiet first
    // run.
    if (!info.exists() && !info.isSymLink())
        return {};
    // Marks read through a link planted at the name would be another file's: refused.
    const std::optional<QByteArray> text = paths::readRegularFile(m_path);
    if (!text) {
        qCWarning(lcTransport).noquote() << "replay marks: cannot read" << m_path
                                         << ": it is a symbolic link, not a regular file, or unreadable";
        return {};
    }
    // Decoding is all or nothing: one bad entry leaves the caller with no marks, not with some of
    // them.
    try {
        return decode(*text);
    } catch (const Error& error) {
        qCWarning(lcTransport).noquote() << "replay marks: the stored marks do not decode:" << error.message();
        return {};
    }
}

void ReplayMarksFile::restoreInto(link::ReplayGuard& guard) const
{
    // The guard's present marks win and the file only fills in senders it lacks. If the guard
    // holds sequence 12 for a device and the file 9, 12 stays.
    QHash<DeviceID, link::SenderMark> marks = guard.snapshot();
    const QHash<DeviceID, link::SenderMark> stored = load();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        if (!marks.contains(it.key()))
            marks.insert(it.key(), it.value());
    }
    guard.restore(std::move(marks));
}

// Completes when the write has ended, whether or not it succeeded; a failure is reported through
// `storageWarning`, not to the awaiting caller.
QCoro::Task<void> ReplayMarksFile::save(QHash<DeviceID, link::SenderMark> marks)
{
    co_await written(submit(std::move(marks)));
}

quint64 ReplayMarksFile::submit(QHash<DeviceID, link::SenderMark> marks)
{
    // Replaces the waiting snapshot without merging, so each one must be complete. Three calls in
    // one turn of the event loop return 1, 2 and 3 but cause one write, of the third, which
    // satisfies all three.
    m_pending = std::move(marks);
    const quint64 generation = ++m_requested;
    if (!m_writing && !m_startQueued) {
        m_startQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_startQueued = false;
                if (!m_writing && m_requested > m_finished)
                    startWrite();
            },
            Qt::QueuedConnection);
    }
    return generation;
}

QCoro::Task<void> ReplayMarksFile::written(quint64 generation)
{
    QPointer<ReplayMarksFile> self(this);
    // The object may be gone after a resume, so `self` is tested before `m_finished` is read. A
    // waiter for generation 5 woken by the end of 3 loops and registers a new slot.
    while (self && m_finished < generation) {
        // Not a signal wait: its wake-ups are queued, and one left over after the wait ended
        // resumed a frame that was gone.
        const auto slot = std::make_shared<std::coroutine_handle<>>();
        // The list holds only a weak reference; the coroutine frame owns the slot. If the frame is
        // destroyed while it waits, the slot goes with it and nothing is resumed.
        m_waiters.push_back(slot);
        WaitSlot wait{*slot};
        co_await wait;
    }
}

void ReplayMarksFile::wakeWaiters()
{
    // The list is taken out first, because a resumed coroutine can wait again and append to
    // `m_waiters` during the loop.
    const std::vector<std::weak_ptr<std::coroutine_handle<>>> waiters = std::exchange(m_waiters, {});
    const QPointer<ReplayMarksFile> self(this);
    for (const auto& waiter : waiters) {
        // The handle is cleared before the resume, so the same suspension cannot be resumed twice.
        if (const auto slot = waiter.lock(); slot && *slot)
            std::exchange(*slot, {}).resume();
        if (!self)
            return;
    }
}

void ReplayMarksFile::startWrite()
{
    m_writing = true;
    // Generation and text are fixed together here, so marks submitted during the write belong to a
    // later generation and the pool thread works on its own copies.
    m_running = m_requested;
    const quint64 generation = m_running;
    const QByteArray text = encode(m_pending);
    const QString path = m_path;
    // The destructor waits for the writer, so `this` outlives the task; a result posted
    // during destruction is dropped with the object's events.
    m_writer.start([this, path, text, generation] {
        std::optional<QString> error = m_write(path, text);
        QMetaObject::invokeMethod(
            this, [this, generation, error] { finishWrite(generation, error); }, Qt::QueuedConnection);
    });
}

void ReplayMarksFile::finishWrite(quint64 generation, const std::optional<QString>& error)
{
    m_writing = false;
    // Advances after a failed write too; otherwise the coroutines in `written` would wait on a
    // generation that never ends.
    m_finished = generation;
    if (error && !m_warned) {
        m_warned = true;
        qCWarning(lcTransport).noquote() << "replay marks: writing" << m_path << "failed:" << *error;
        Q_EMIT storageWarning(
            QStringLiteral("The local link's replay marks could not be saved: envelopes seen before a restart may be "
                           "accepted again after it. ")
            + *error);
    }
    // If 2 and 3 were submitted while 1 was being written, this starts one write for 3, and
    // `m_finished` goes from 1 straight to 3.
    if (m_requested > m_finished)
        startWrite();
    // A slot connected to `writeFinished` may delete this object, so the waiters are touched only
    // if it is still there.
    const QPointer<ReplayMarksFile> self(this);
    Q_EMIT writeFinished(generation);
    if (self)
        wakeWaiters();
}

} // namespace quillmar::transport

#include "moc_ReplayMarksFile.cpp"
