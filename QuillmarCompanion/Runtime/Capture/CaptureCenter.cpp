/*
 * Takes in the phone's messages one at a time and turns media transfers into files an automation
 * event can claim. A begin opens a partial file and records it in the map of incoming transfers,
 * chunks append to it, and an end renames it and moves its path to the map of ready files. An
 * event then takes its files out of that map, passes them through the spool hook and goes on to
 * the submit hook. Chunks and ends for an unknown transfer are dropped, so a begin has to come
 * first. Live session queries read a third map, keyed by session id.
 */
#include "QuillmarCompanion/Runtime/Capture/CaptureCenter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

const QString kMissingMedia = QStringLiteral("A capture referenced media that didn't arrive; skipping that attachment.");

// The bytes live only as long as the returned array, so callers either keep it in a local or use
// its pointer within the same expression.
QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Takes the error as an argument because errno may change while a log line is being built; callers
// copy it first.
QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The prefix, the error's sentence and one final period (a sentence that has its own keeps it).
QString withReason(const QString& prefix, const QString& reason)
{
    QString out = prefix + reason;
    if (!reason.endsWith(u'.'))
        out += u'.';
    return out;
}

// Tests one UTF-16 unit at a time. NUL is included because system calls take the path as a C
// string, which would end there.
bool isNameSeparatorOrBreak(QChar c)
{
    return c == u'/' || c == u'\\' || c == u':' || c == QChar(u'\0') || text::isLineBreak(c);
}

// The whole buffer, through short writes; false on the first error.
bool writeAll(int fd, const QByteArray& data)
{
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // A write may take fewer bytes than asked: with 10 left and 4 taken, the next round starts
        // 4 further on with 6 left. Empty data makes no call and counts as written.
        const ssize_t wrote = ::write(fd, next, static_cast<size_t>(left));
        if (wrote < 0) {
            // Interrupted by a signal before any byte was written, so the same range is tried
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress and no error: going round again could loop forever.
        if (wrote == 0)
            return false;
        next += wrote;
        left -= wrote;
    }
    return true;
}

} // namespace

CaptureCenter::CaptureCenter(Deps deps, QObject* parent)
    : QObject(parent), m_hooks(std::move(deps.hooks)), m_parts(std::move(deps.parts)),
      m_stagingFolder(std::move(deps.stagingFolder)), m_maximumTransferBytes(deps.maximumTransferBytes)
{
    // Checks the member, not the argument, since the initialiser list has already moved the
    // function out of deps. The plain flag beside it is still readable.
    if (!deps.sweepAtStart || !m_stagingFolder)
        return;
    // A failure to name the folder must not stop construction; openStagingFolder asks again at the
    // first transfer.
    try {
        m_partialDir = m_stagingFolder();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"capture: no staging folder to sweep: " + messageOf(error);
        return;
    }
    // Nothing is made before the first transfer.
    if (QFileInfo(m_partialDir).isDir())
        sweepStagingFolder();
    else
        m_partialDir.clear();
}

CaptureCenter::~CaptureCenter()
{
    // Each entry owns an open descriptor and a partial file, and nothing else would release them.
    // Files already staged are not touched here.
    for (const Incoming& incoming : std::as_const(m_incoming)) {
        ::close(incoming.fd);
        ::unlink(nativePath(incoming.partialPath).constData());
    }
}

QString CaptureCenter::stagingFolderUnder(const QString& temporaryFolder)
{
    return temporaryFolder + u"/QuillmarCapture/partials";
}

QString CaptureCenter::sanitizedFileName(const QString& name)
{
    // Replaces one unit by one, so the length stays the same: "a/b:c.mov" becomes "a_b_c.mov".
    // Just an empty input yields the fallback name, as "/" alone becomes "_".
    QString out = name;
    for (QChar& c : out) {
        if (isNameSeparatorOrBreak(c))
            c = u'_';
    }
    return out.isEmpty() ? QStringLiteral("capture") : out;
}

QString CaptureCenter::cutFileName(const QString& name)
{
    qsizetype bytes = 0;
    qsizetype kept = 0;
    while (kept < name.size()) {
        // A surrogate pair is measured and kept as one character; splitting it would leave half a
        // character at the end of the name.
        const bool pair = name.at(kept).isHighSurrogate() && kept + 1 < name.size() && name.at(kept + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = QStringView(name).sliced(kept, units).toUtf8().size();
        // Stops before the character that would pass the limit. After 199 ASCII bytes, a two-byte
        // "é" would make 201, so the result has 199 bytes, not 200.
        if (bytes + size > kMaximumNameBytes)
            break;
        bytes += size;
        kept += units;
    }
    return name.first(kept);
}

void CaptureCenter::status(const QString& text) const
{
    if (m_hooks.onStatus)
        m_hooks.onStatus(text);
}

// Nothing survives a launch: partial and staged files an earlier run left are removed. The
// folder is this user's own, so nothing in it is followed, only unlinked.
void CaptureCenter::sweepStagingFolder() const
{
    // Hidden and system entries are asked for too, otherwise dot files, sockets and broken links
    // would be left behind.
    const QStringList names =
        QDir(m_partialDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray path = nativePath(m_partialDir + u'/' + name);
        struct stat info {};
        // lstat describes a link itself, not its target, so a link to a directory is unlinked like
        // a file. Real directories stay.
        if (::lstat(path.constData(), &info) == 0 && !S_ISDIR(info.st_mode))
            ::unlink(path.constData());
    }
}

std::optional<QString> CaptureCenter::openStagingFolder()
{
    // The remembered folder is checked again for each begin, because a temporary folder can be
    // removed while the program runs. When it is gone, the code below asks for it and makes it
    // anew.
    if (!m_partialDir.isEmpty() && QFileInfo(m_partialDir).isDir())
        return m_partialDir;
    if (!m_stagingFolder) {
        qCWarning(lcRuntime).noquote() << u"capture: no staging folder for device media";
        return std::nullopt;
    }
    QString folder;
    try {
        folder = m_stagingFolder();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"capture: no staging folder for device media: " + messageOf(error);
        return std::nullopt;
    }
    // mkpath also succeeds when the folder is already there, so this fails just when no usable
    // folder can be had.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        qCWarning(lcRuntime).noquote() << u"capture: the staging folder " + folder + u" could not be made";
        return std::nullopt;
    }
    // Remembered only after the folder exists, since partial and staged paths are both built from
    // this member.
    m_partialDir = folder;
    return m_partialDir;
}

QString CaptureCenter::partialPath(const QUuid& transferID) const
{
    // Needs openStagingFolder to have succeeded first; with an empty folder the path would begin
    // at the file system root.
    return m_partialDir + u'/' + uuidText(transferID);
}

std::optional<QString> CaptureCenter::stagedFile(const QUuid& transferID) const
{
    const auto found = m_ready.constFind(transferID);
    if (found == m_ready.cend())
        return std::nullopt;
    return *found;
}

QCoro::Task<void> CaptureCenter::handlePayload(Payload payload)
{
    // One message that fails is logged and ends here, so the caller can go on with the next one.
    // The payload is held by value, so it outlives the waits below.
    try {
        if (const auto* event = payload.as<Payload::AutomationEventMessageCase>()) {
            co_await settleAndSubmit(event->_0);
        } else if (const auto* begin = payload.as<Payload::CaptureMediaBeginMessageCase>()) {
            beginTransfer(begin->_0);
        } else if (const auto* chunk = payload.as<Payload::CaptureMediaChunkCase>()) {
            // Media messages are handled without a wait, so chunks reach the file in the order
            // they are handed in.
            appendChunk(chunk->transferID, chunk->data);
        } else if (const auto* end = payload.as<Payload::CaptureMediaEndCase>()) {
            endTransfer(end->transferID, end->cancelled);
        } else if (const auto* start = payload.as<Payload::CaptureSessionStartMessageCase>()) {
            co_await startSession(start->_0);
        } else if (const auto* frame = payload.as<Payload::CaptureFrameMessageCase>()) {
            keepFrame(frame->_0.sessionID, FieldFrame{frame->_0.seq, frame->_0.data});
        } else if (const auto* sessionEnd = payload.as<Payload::CaptureSessionEndCase>()) {
            co_await teardown(sessionEnd->sessionID);
        }
    } catch (...) {
        qCWarning(lcRuntime).noquote() << u"capture: a device message was not handled: "
                                              + describeFailure(std::current_exception());
    }
}

QCoro::Task<std::optional<CaptureIngestResult>> CaptureCenter::ingestCapture(BrowserCapture)
{
    co_return std::nullopt;
}

// Media transfers.

void CaptureCenter::beginTransfer(const CaptureMediaBegin& begin)
{
    // A begin for a transfer under way starts it again from nothing.
    if (m_incoming.contains(begin.transferID))
        cancelTransfer(begin.transferID, {});
    // Cleaned first, then cut, so the limit is measured on the bytes that will really be in the
    // staged name.
    const QString name = cutFileName(sanitizedFileName(begin.filename));
    if (!openStagingFolder()) {
        status(u"Couldn't stage the incoming capture " + text::withVisibleMarks(name) + u'.');
        return;
    }
    // Named by the transfer id alone. A repeated begin arrives at the same path, which is why the
    // earlier transfer is cancelled and its file unlinked first: the exclusive open below refuses
    // an existing file.
    const QString partial = partialPath(begin.transferID);
    // Never through a link, never over a file that is there already, readable by this user only.
    const int fd = ::open(nativePath(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        qCWarning(lcRuntime).noquote() << u"capture: the partial file of " + loggable(name) + u" did not open: "
                                              + systemErrorText(error);
        status(u"Couldn't stage the incoming capture " + text::withVisibleMarks(name) + u'.');
        return;
    }
    // Inserted only once the file is open, so every entry holds a valid descriptor. The cancel,
    // the end and the destructor rely on that when they close it.
    m_incoming.insert(begin.transferID, Incoming{.fd = fd,
                                                 .partialPath = partial,
                                                 .filename = name,
                                                 .contentType = begin.contentType,
                                                 .declaredBytes = begin.totalBytes,
                                                 .written = 0});
}

void CaptureCenter::appendChunk(const QUuid& transferID, const QByteArray& data)
{
    const auto found = m_incoming.find(transferID);
    if (found == m_incoming.end())
        return;
    // Worked out before writing, so a chunk that goes over never reaches the file. With 100 bytes
    // declared and 90 written, a chunk of 10 is accepted and one of 11 cancels the transfer.
    const qint64 total = found->written + data.size();
    if (total > m_maximumTransferBytes || total > found->declaredBytes) {
        // The text is built from the entry before the call removes it. Afterwards the iterator is
        // dead, hence the immediate return; later chunks of this transfer find no entry and are
        // ignored.
        cancelTransfer(transferID,
                       u"Capture too large \u2014 canceled " + text::withVisibleMarks(found->filename) + u'.');
        return;
    }
    if (!writeAll(found->fd, data)) {
        // A file with a hole in it is no capture.
        const int error = errno;
        qCWarning(lcRuntime).noquote() << u"capture: a chunk of " + loggable(found->filename)
                                              + u" was not written: " + systemErrorText(error);
        cancelTransfer(transferID,
                       u"Couldn't stage the incoming capture " + text::withVisibleMarks(found->filename) + u'.');
        return;
    }
    // Moves on only after the whole chunk is in the file.
    found->written = total;
}

void CaptureCenter::cancelTransfer(const QUuid& transferID, const QString& statusText)
{
    // The caller must know the transfer is there: for an unknown id, take returns a default entry
    // with descriptor -1 and an empty path.
    const Incoming incoming = m_incoming.take(transferID);
    ::close(incoming.fd);
    ::unlink(nativePath(incoming.partialPath).constData());
    if (!statusText.isEmpty())
        status(statusText);
}

void CaptureCenter::endTransfer(const QUuid& transferID, bool cancelled)
{
    const auto found = m_incoming.constFind(transferID);
    if (found == m_incoming.cend())
        return;
    // Copied out because erasing ends the iterator's life. From here on, this function alone must
    // close the descriptor and see to the partial file.
    const Incoming incoming = *found;
    m_incoming.erase(found);
    const QByteArray partial = nativePath(incoming.partialPath);
    // The result matters because close can report a write error that earlier writes did not. errno
    // is copied at once and is read only if the close failed.
    const bool closed = ::close(incoming.fd) == 0;
    const int closeError = errno;
    if (cancelled) {
        ::unlink(partial.constData());
        return;
    }
    if (!closed) {
        qCWarning(lcRuntime).noquote() << u"capture: " + loggable(incoming.filename)
                                              + u" was not written whole: " + systemErrorText(closeError);
        ::unlink(partial.constData());
        return;
    }
    // The transfer id leads the staged name, so no sender's name can leave the folder; an
    // existing file (or link) of that name is never replaced.
    const QString staged = m_partialDir + u'/' + uuidText(transferID) + u'-' + incoming.filename;
    // A rename within one folder makes the file appear under its staged name in one step. On
    // failure the partial file is dropped, and an event that refers to this transfer is told its
    // media didn't arrive.
    if (::renameat2(AT_FDCWD, partial.constData(), AT_FDCWD, nativePath(staged).constData(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        qCInfo(lcRuntime).noquote() << u"capture: " + loggable(incoming.filename)
                                           + u" was not staged: " + systemErrorText(error);
        ::unlink(partial.constData());
        return;
    }
    // Recorded after the rename, so a path is offered for claiming only once its file is in place.
    m_ready.insert(transferID, staged);
}

// Automation events from the phone.

QCoro::Task<void> CaptureCenter::settleAndSubmit(AutomationEvent event)
{
    // The centre may be destroyed during the spool wait; this pointer then turns null, and members
    // must not be touched.
    const QPointer<CaptureCenter> self(this);
    QList<EventAttachment> kept;
    for (EventAttachment& attachment : event.attachments) {
        const std::optional<QUuid> transferID = attachment.captureTransferID();
        if (!transferID) {
            // Attachments that don't refer to a transfer pass through unchanged, in their original
            // order.
            kept.append(std::move(attachment));
            continue;
        }
        // Taken, so a transfer is claimed once.
        const std::optional<QString> staged = m_ready.contains(*transferID)
                                                  ? std::optional<QString>(m_ready.take(*transferID))
                                                  : std::nullopt;
        // Also reached when one event names the same transfer twice: the first attachment took the
        // path, so the second finds none.
        if (!staged) {
            status(kMissingMedia);
            continue;
        }
        if (m_hooks.spoolFile) {
            // A copy in this coroutine keeps the hook alive through the wait, even if the centre
            // and its hooks go away.
            const auto spoolFile = m_hooks.spoolFile;
            std::optional<EventAttachment> spooled;
            QString failure;
            try {
                spooled = co_await spoolFile(*staged);
            } catch (...) {
                failure = describeFailure(std::current_exception());
            }
            // The path was already taken from the ready map, so no one else would remove the file.
            if (!self) {
                ::unlink(nativePath(*staged).constData());
                co_return;
            }
            // A failed copy costs the event that one attachment, not the event itself.
            if (spooled)
                kept.append(std::move(*spooled));
            else
                status(withReason(QStringLiteral("Couldn't stage a capture into the automation spool: "), failure));
        }
        // The spool holds its own copy.
        ::unlink(nativePath(*staged).constData());
    }
    // The event goes on with whatever was kept, even if that is nothing.
    event.attachments = std::move(kept);
    if (!m_hooks.submitEvent)
        co_return;
    const auto submit = m_hooks.submitEvent;
    co_await submit(std::move(event));
}

// Field sessions (the starts and ends: CaptureCenterSessions.cpp).

QList<LiveFieldSession> CaptureCenter::liveSessions() const
{
    QList<LiveFieldSession> out;
    for (auto live = m_liveSessions.cbegin(); live != m_liveSessions.cend(); ++live) {
        const IFieldCoordinator& coordinator = **live;
        out.append(LiveFieldSession{live.key(), coordinator.solutionID(), coordinator.turns(), coordinator.startedAt()});
    }
    // Hash order is arbitrary, so sessions are sorted by start time, oldest first. The id text
    // settles equal times and keeps the list in the same order between calls.
    std::sort(out.begin(), out.end(), [](const LiveFieldSession& a, const LiveFieldSession& b) {
        if (a.startedAt != b.startedAt)
            return a.startedAt < b.startedAt;
        return uuidText(a.sessionID) < uuidText(b.sessionID);
    });
    return out;
}

void CaptureCenter::observeLiveSessions(QObject* context, std::function<void()> changed)
{
    // Tying the connection to the context ends it when that object is destroyed. The callback must
    // not be empty, since calling an empty function throws.
    connect(this, &CaptureCenter::liveSessionsChanged, context, [changed = std::move(changed)] { changed(); });
}

std::shared_ptr<IFieldCoordinator> CaptureCenter::coordinator(const QUuid& sessionID) const
{
    // Null when the session is not live. The caller shares ownership, so a coordinator it holds
    // outlasts the session's removal from the map.
    return m_liveSessions.value(sessionID);
}

} // namespace quillmar::runtime

#include "moc_CaptureCenter.cpp"
