#pragma once
// The replay marks of the local link kept across launches ("device-replay-marks.json" in the
// data folder, owner-only), so an envelope admitted before a restart stays refused after it.
//
// Writes are atomic (QSaveFile) and run on a thread of the file's own, one at a time: marks
// handed in while a write runs go into the next one, so a burst of admissions costs one or
// two writes, not one each. `save` resumes once a write holding the marks it was given has
// finished. Main thread only; the writing thread touches nothing but its own copy.

#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmar::link {
class ReplayGuard;
struct SenderMark;
}

namespace quillmar::transport {

class ReplayMarksFile : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "device-replay-marks.json";

    // Writes `text` to `path` whole, on the writing thread; an error text on failure.
    using Writer = std::function<std::optional<QString>(const QString& path, const QByteArray& text)>;

    explicit ReplayMarksFile(QString path, QObject* parent = nullptr);
    // For tests: `writer` in place of the atomic file replace.
    ReplayMarksFile(QString path, Writer writer, QObject* parent = nullptr);
    ~ReplayMarksFile() override;

    [[nodiscard]] const QString& path() const { return m_path; }

    // The stored marks; none for a missing file, and none (logged) for one that does not read.
    [[nodiscard]] QHash<DeviceID, link::SenderMark> load() const;
    // Adds the stored marks of senders `guard` has not seen: marks it already holds are newer.
    void restoreInto(link::ReplayGuard& guard) const;
    // Resumes once `marks`, or marks handed in later, are on disk, or their write failed. A
    // failure is logged once and reported once through `storageWarning`; admission goes on.
    QCoro::Task<void> save(QHash<DeviceID, link::SenderMark> marks);
    // Hands in `marks` without waiting; the number to pass to `written`. Marks handed in
    // during one turn of the event loop share a write.
    quint64 submit(QHash<DeviceID, link::SenderMark> marks);
    // Resumes once a write holding the marks of `generation` has finished, or failed.
    QCoro::Task<void> written(quint64 generation);
    // The generation of the last write finished (or failed); `writeFinished` says when it moves.
    [[nodiscard]] quint64 finishedGeneration() const { return m_finished; }

    // The file's text for `marks` (sorted keys, upper-case ids, wire dates), and back.
    [[nodiscard]] static QByteArray encode(const QHash<DeviceID, link::SenderMark>& marks);
    // Throws DecodingError.
    [[nodiscard]] static QHash<DeviceID, link::SenderMark> decode(QByteArrayView text);

Q_SIGNALS:
    void storageWarning(const QString& text);
    // A write of generation `generation` finished, or failed.
    void writeFinished(quint64 generation);

private:
    void startWrite();
    void finishWrite(quint64 generation, const std::optional<QString>& error);
    void wakeWaiters();

    QString m_path;
    Writer m_write;
    QThreadPool m_writer;
    // The generation of the newest marks handed in, of the write running and of the last
    // write finished.
    quint64 m_requested = 0;
    quint64 m_running = 0;
    quint64 m_finished = 0;
    bool m_writing = false;
    bool m_startQueued = false;
    bool m_warned = false;
    // Each waiting `written` call's handle, held by its frame: a frame destroyed while it
    // waits leaves an expired entry, and a wait is resumed once whatever finishes meanwhile.
    std::vector<std::weak_ptr<std::coroutine_handle<>>> m_waiters;
    // The newest marks handed in.
    QHash<DeviceID, link::SenderMark> m_pending;
};

} // namespace quillmar::transport
