/*
 * Answers a phone's requests for screenshots, document pages, outbox files and worker knowledge.
 * Each page or file request narrows in steps: an ID is looked up to give a folder, the name gives
 * a path in it, and openConfined gives the handle from which the bytes are read. A failure before
 * the head goes out leaves through refuseDocumentPage or refuseFile; once a file's head is sent,
 * trouble can only be told in its end message. Pages are drawn on a pool of two threads, and the
 * result comes back through a RenderWait that is touched only on the main thread.
 */
#include "QuillmarCompanion/Runtime/Support/PhoneFileRequests.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Documents/JpegThumbnail.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"
#include "QuillmarCore/Workspaces/StagedPathRules.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <cstdlib>

namespace quillmar::runtime {

namespace {

using workspaces::StagedPathRules;
using OpenFailure = StagedPathRules::OpenFailure;

// The outcome of one render, settled once on the main thread: by the render's report, by the
// time limit or by the stop. The waiting frame is resumed from a queued call, never from inside
// the timer or the report that settles it, and not at all once the frame is gone.
struct RenderWait {
    // Stays empty for a failed render, a passed time limit and a stop alike, so the caller can't
    // tell these apart.
    std::optional<documents::RenderedPage> result;
    // Plain bool without a lock: the pool and the stop callback post their outcome to the context
    // instead of calling settle from their own thread.
    bool settled = false;
    // Points at the handle slot that the waiting frame owns. When the frame is destroyed the slot
    // goes with it, lock() gives null, and a late outcome resumes nothing.
    std::weak_ptr<std::coroutine_handle<>> waiter;

    // The first outcome wins and later ones are dropped. If the limit passes at 10 seconds and the
    // render reports at 12, the page that arrives second is discarded here.
    void settle(QObject* context, std::optional<documents::RenderedPage> outcome)
    {
        if (settled)
            return;
        settled = true;
        result = std::move(outcome);
        QMetaObject::invokeMethod(
            context,
            [waiter = waiter] {
                const std::shared_ptr<std::coroutine_handle<>> slot = waiter.lock();
                // The slot is emptied before the frame resumes, so the same handle can't be
                // resumed twice. The local shared pointer keeps the slot's storage alive even if
                // the frame finishes and frees its own reference during resume().
                if (slot && *slot)
                    std::exchange(*slot, {}).resume();
            },
            Qt::QueuedConnection);
    }
};

// Suspends a coroutine and leaves its handle in a slot that belongs to someone else. The slot must
// outlive the suspension, and whoever takes the handle out is the one to resume it.
struct SlotAwaiter {
    std::coroutine_handle<>& slot;
    bool ready;
    [[nodiscard]] bool await_ready() const noexcept { return ready; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { slot = handle; }
    void await_resume() const noexcept {}
};

// Gatekeeper for names that get joined to a folder. "b.pdf" and "..b" pass, while "a/b.pdf", ".."
// and an empty name fail. The comparison with QFileInfo's own file name catches whatever else the
// platform would read as a directory part.
bool isBareName(const QString& name)
{
    return !name.isEmpty() && name != u".." && !name.contains(u'/') && !name.contains(QChar(u'\0'))
           && QFileInfo(name).fileName() == name;
}

QString canonicalOr(const QString& folder)
{
    // canonicalFilePath is empty for a path that doesn't exist, so a missing folder falls back to
    // its cleaned spelling rather than to an empty string.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

} // namespace

// The clock is kept by reference and must outlive this object. An empty render or locate function
// is replaced here, so later code calls both without testing them, while the folder and knowledge
// functions are stored as given.
PhoneFileRequests::PhoneFileRequests(Deps deps)
    : m_clock(deps.clock),
      m_workers(&deps.workers),
      m_stores(&deps.stores),
      m_screenshotFolder(std::move(deps.screenshotFolder)),
      m_applicationSupport(std::move(deps.applicationSupport)),
      m_knowledgeContext(std::move(deps.knowledgeContext)),
      m_render(deps.render ? std::move(deps.render)
                           : PageRender([](QIODevice& device, const QString& extension, int page) {
                                 return documents::DocumentPageRenderer::render(device, extension, page);
                             })),
      m_locate(deps.locate ? std::move(deps.locate) : LocateFile(&PhoneFileRequests::locateFile))
{
    // At most two pages are drawn at once; further renders queue in the pool.
    m_renders.setMaxThreadCount(2);
    m_renders.setObjectName(QStringLiteral("quillmar.documentpages"));
}

PhoneFileRequests::~PhoneFileRequests()
{
    // Also waits for a render that was already given up at its limit, since nothing interrupts the
    // renderer itself. This runs before any member is destroyed, while the context that renders
    // report to still exists.
    m_renders.waitForDone();
}

QString PhoneFileRequests::loggedReference(const QString& reference)
{
    QString out;
    for (const QChar c : QStringView(reference).first(std::min(reference.size(), kLoggedReferenceLength))) {
        if (c == u'\n')
            out += u"\\n";
        else if (c == u'\r')
            out += u"\\r";
        else if (c == u'\t')
            out += u"\\t";
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            out += u"\\u{" + QString::number(c.unicode(), 16) + u'}';
        else
            out += c;
    }
    return out;
}

QCoro::Task<std::optional<ScreenshotData>> PhoneFileRequests::screenshotData(QString reference)
{
    QString folder;
    try {
        folder = canonicalOr(m_screenshotFolder());
    } catch (const Error& error) {
        qCWarning(lcRuntime).noquote() << u"[Screenshot] no screenshot folder: " + error.message();
        co_return std::nullopt;
    }
    // Checked apart from the opening below so that a reference outside the folder is logged,
    // whereas a file that merely fails to open returns nothing without a log line.
    if (!StagedPathRules::confine(reference, folder)) {
        qCWarning(lcRuntime).noquote() << u"[Screenshot] rejected out-of-directory reference: "
                                              + loggedReference(reference);
        co_return std::nullopt;
    }
    auto opened = StagedPathRules::openConfined(reference, folder);
    if (!std::holds_alternative<StagedPathRules::ConfinedFile>(opened))
        co_return std::nullopt;
    StagedPathRules::ConfinedFile& file = std::get<StagedPathRules::ConfinedFile>(opened);
    const QByteArray bytes = file.file->readAll();
    // readAll returns whatever it got and doesn't report a failure itself, so the device's error
    // is asked for before the bytes are decoded.
    if (file.file->error() != QFileDevice::NoError)
        co_return std::nullopt;
    std::optional<QByteArray> jpeg = documents::jpegThumbnail(bytes, kScreenshotSide, kScreenshotQuality);
    if (!jpeg)
        co_return std::nullopt;
    const QString stem = QFileInfo(reference).completeBaseName();
    // A UUID written without braces is 36 characters long, so a file name that starts with the
    // worker's ID yields it whatever follows. A shorter or different stem parses to the null UUID
    // and gets a random one, which matches no known worker.
    QUuid worker(QStringView(stem).first(std::min<qsizetype>(36, stem.size())));
    if (worker.isNull())
        worker = QUuid::createUuid();
    co_return ScreenshotData{.reference = reference,
                             .workerID = WorkerID(worker),
                             .imageData = std::move(*jpeg),
                             .mimeType = QStringLiteral("image/jpeg"),
                             .capturedAt = m_clock.now()};
}

QCoro::Task<KnowledgeSnapshot> PhoneFileRequests::workerKnowledgeSnapshot(WorkerID worker)
{
    std::optional<knowledge::QKFWorkerContext> context;
    if (m_knowledgeContext)
        context = m_knowledgeContext(worker);
    // A worker without a recorded context, or a runtime without a context function, still gets a
    // snapshot, built from an empty context.
    co_return knowledge::workerKnowledgeSnapshot(worker, context, m_clock.now());
}

// The end is sent only after the head's reply has been awaited, which keeps the two in order. The
// parameters are taken by value because the coroutine's frame must own them across both waits.
QCoro::Task<void> PhoneFileRequests::refuseDocumentPage(QString sentence, QUuid requestID, DeviceReply reply)
{
    Payload head = Payload::DocumentPageResponseHeadCase{
        .requestID = requestID, .status = QStringLiteral("error"), .pixelWidth = 0, .pixelHeight = 0, .error = sentence};
    co_await reply(std::move(head));
    Payload end = Payload::DocumentPageResponseEndCase{.requestID = requestID, .error = sentence};
    co_await reply(std::move(end));
}

QCoro::Task<void> PhoneFileRequests::refuseFile(QString sentence, QUuid requestID, DeviceReply reply)
{
    Payload head = Payload::OutboxFileResponseHeadCase{
        .requestID = requestID, .status = QStringLiteral("error"), .byteSize = 0, .error = sentence};
    co_await reply(std::move(head));
    Payload end = Payload::OutboxFileResponseEndCase{.requestID = requestID, .error = sentence};
    co_await reply(std::move(end));
}

QCoro::Task<void> PhoneFileRequests::answerDocumentPage(Payload::DocumentPageRequestCase request, DeviceReply reply,
                                                        async::CancellationToken stop)
{
    const QUuid id = request.requestID;
    std::optional<QString> inbox;
    // Null once the directory is destroyed, in which case the request ends as if the worker were
    // unknown. The inbox path is copied out, so later changes to the directory, while this answer
    // is suspended, don't affect it.
    if (m_workers) {
        const auto found = m_workers->inboxByID().constFind(request.workerID);
        if (found != m_workers->inboxByID().constEnd())
            inbox = *found;
    }
    const std::optional<QString> path =
        inbox ? StagedPathRules::resolveInboxPath(request.file, *inbox) : std::optional<QString>();
    // Lower case is what the renderer expects: "Plan.PDF" gives "pdf". The format is checked
    // before the file is opened, so an unsupported kind costs no open.
    const QString extension = path ? QFileInfo(*path).suffix().toLower() : QString();
    if (!path || !documents::DocumentPageRenderer::isPageFormat(extension)) {
        const QString sentence = kSourceGone.toString();
        co_await refuseDocumentPage(sentence, id, std::move(reply));
        co_return;
    }
    auto opened = StagedPathRules::openConfined(*path, *inbox);
    if (const OpenFailure* failure = std::get_if<OpenFailure>(&opened)) {
        // Only an unreadable file is told as a failed page; every other reason shares the sentence
        // of a missing source.
        const QString sentence = *failure == OpenFailure::unreadable ? kNotRendered.toString() : kSourceGone.toString();
        co_await refuseDocumentPage(sentence, id, std::move(reply));
        co_return;
    }
    std::shared_ptr<QIODevice> file = std::move(std::get<StagedPathRules::ConfinedFile>(opened).file);
    // Clamped before narrowing so that a huge number can't wrap around: page 0 or -3 draws page 1,
    // and anything above INT_MAX becomes INT_MAX. A page past the document's end is left to the
    // renderer.
    const int page = static_cast<int>(std::clamp<qint64>(request.page, 1, INT_MAX));
    const std::optional<documents::RenderedPage> rendered =
        co_await renderDocumentPage(std::move(file), extension, page, stop);
    if (!rendered) {
        const QString sentence = kNotRendered.toString();
        co_await refuseDocumentPage(sentence, id, std::move(reply));
        co_return;
    }
    Payload head = Payload::DocumentPageResponseHeadCase{.requestID = id,
                                                         .status = QStringLiteral("ok"),
                                                         .pixelWidth = rendered->pixelWidth,
                                                         .pixelHeight = rendered->pixelHeight,
                                                         .error = std::nullopt};
    co_await reply(std::move(head));
    quint64 seq = 0;
    // The page is complete in memory, so no read can fail between chunks. A PNG of 2,621,440 bytes
    // goes out from offsets 0, 1,048,576 and 2,097,152 as two full chunks and one of 524,288
    // bytes, with seq 0, 1 and 2.
    for (qsizetype offset = 0; offset < rendered->png.size(); offset += kChunkSize) {
        const qsizetype length = std::min(kChunkSize, rendered->png.size() - offset);
        Payload chunk = Payload::DocumentPageResponseChunkCase{
            .requestID = id, .seq = seq++, .data = rendered->png.sliced(offset, length)};
        co_await reply(std::move(chunk));
    }
    Payload end = Payload::DocumentPageResponseEndCase{.requestID = id, .error = std::nullopt};
    co_await reply(std::move(end));
}

// Only finds the worker's outbox; the name is checked and the file opened in streamFile. The token
// isn't used: a stream ends early when a part can't be sent.
QCoro::Task<void> PhoneFileRequests::answerOutboxFile(Payload::OutboxFileRequestCase request, DeviceReply reply,
                                                      async::CancellationToken)
{
    std::optional<QString> outbox;
    if (m_workers) {
        const auto found = m_workers->outboxByID().constFind(request.workerID);
        if (found != m_workers->outboxByID().constEnd())
            outbox = *found;
    }
    if (!outbox) {
        const QString sentence = kFileGone.toString();
        co_await refuseFile(sentence, request.requestID, std::move(reply));
        co_return;
    }
    co_await streamFile(request.requestID, *outbox, request.filename, std::move(reply));
}

QCoro::Task<void> PhoneFileRequests::answerSessionFile(Payload::SessionFileRequestCase request, DeviceReply reply,
                                                       async::CancellationToken)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_stores ? m_stores->sessions() : nullptr;
    const QString support = m_applicationSupport ? m_applicationSupport() : QString();
    // The session must be known to the manager before its ID is turned into a folder. An empty
    // support folder is refused as well, because the outbox path is built on it.
    if (!manager || !manager->session(request.sessionID) || support.isEmpty()) {
        const QString sentence = kFileGone.toString();
        co_await refuseFile(sentence, request.requestID, std::move(reply));
        co_return;
    }
    const QString folder = workspaces::SessionWorkspace::make(request.sessionID, support).outboxFolder();
    co_await streamFile(request.requestID, folder, request.filename, std::move(reply));
}

QCoro::Task<void> PhoneFileRequests::streamFile(QUuid requestID, QString folder, QString filename, DeviceReply reply)
{
    // The name is tested before m_locate sees it, because locating joins it to the folder.
    const std::optional<QString> located = isBareName(filename) ? m_locate(folder, filename) : std::nullopt;
    if (!located) {
        const QString sentence = kFileGone.toString();
        co_await refuseFile(sentence, requestID, std::move(reply));
        co_return;
    }
    auto opened = StagedPathRules::openConfined(*located, folder, kLargestFile);
    if (const OpenFailure* failure = std::get_if<OpenFailure>(&opened)) {
        // A missing file is the default sentence, so a failure reason without a branch of its own
        // is told that way.
        QString sentence = kFileGone.toString();
        if (*failure == OpenFailure::tooLarge)
            sentence = kTooLarge.toString();
        else if (*failure == OpenFailure::unreadable)
            sentence = kUnreadable.toString();
        co_await refuseFile(sentence, requestID, std::move(reply));
        co_return;
    }
    StagedPathRules::ConfinedFile file = std::move(std::get<StagedPathRules::ConfinedFile>(opened));
    // The size announced here is the one taken at opening and is binding for the loop below, even
    // if a worker is still writing to the file.
    Payload head = Payload::OutboxFileResponseHeadCase{
        .requestID = requestID, .status = QStringLiteral("ok"), .byteSize = file.size, .error = std::nullopt};
    // A phone that is gone takes nothing more: the rest of the file is not read.
    if (!co_await reply.send(std::move(head)))
        co_return;
    quint64 seq = 0;
    qint64 sent = 0;
    bool failed = false;
    // Never more than the head announced; a short or failed read is told at the end.
    while (sent < file.size) {
        // For a file of 1,500,000 bytes this asks for 1,048,576 and then 451,424. A read may
        // return less than asked; the loop goes on from sent, so chunks can be shorter and seq
        // counts chunks, not offsets.
        QByteArray data = file.file->read(std::min(kChunkSize, file.size - sent));
        if (data.isEmpty()) {
            failed = file.file->error() != QFileDevice::NoError;
            break;
        }
        // Counted before data is moved into the chunk, which leaves it without its bytes.
        sent += data.size();
        Payload chunk = Payload::OutboxFileChunkCase{.requestID = requestID, .seq = seq++, .data = std::move(data)};
        if (!co_await reply.send(std::move(chunk)))
            co_return;
    }
    file.file->close();
    std::optional<QString> error;
    // Catches a file that shrank without a read error: announced at 1,500,000 and cut to
    // 1,200,000, it gives an empty read with failed still false, and the totals differ. An empty
    // file skips the loop and ends without an error.
    if (failed || sent != file.size)
        error = kUnreadable.toString();
    Payload end = Payload::OutboxFileResponseEndCase{.requestID = requestID, .error = std::move(error)};
    co_await reply(std::move(end));
}

std::optional<QString> PhoneFileRequests::locateFile(const QString& folder, const QString& name)
{
    const QString exact = QDir(folder).filePath(name);
    // exists() follows links and is false for a dangling one, so isSymLink keeps such an entry as
    // the match instead of letting a differently cased neighbour take its place. A hidden file is
    // found here by its exact name, though the listing below leaves it out.
    if (QFileInfo::exists(exact) || QFileInfo(exact).isSymLink())
        return exact;
    QDir dir(folder);
    if (!dir.exists())
        return std::nullopt;
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& entry : entries) {
        // A request for "REPORT.pdf" finds "Report.pdf", and the returned path carries the entry's
        // real spelling.
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return std::nullopt;
}

QCoro::Task<std::optional<documents::RenderedPage>>
PhoneFileRequests::renderDocumentPage(std::shared_ptr<QIODevice> file, QString extension, int page,
                                      async::CancellationToken stop)
{
    auto wait = std::make_shared<RenderWait>();
    // This frame holds the only lasting strong reference to the slot, while wait is shared with
    // the pool task, the timer and the stop callback. Those may outlive the frame and then find
    // the slot gone.
    const auto slot = std::make_shared<std::coroutine_handle<>>();
    wait->waiter = slot;
    // The pool is drained before the context goes, so a render always has it to report to.
    QObject* context = &m_context;
    // The task takes its own copy of the render function and never touches this object's members,
    // since it runs beside the main thread. The file is moved in, so the pool thread is the one
    // using it.
    m_renders.start([render = m_render, file = std::move(file), extension, page, wait, context]() mutable {
        std::optional<documents::RenderedPage> result;
        try {
            result = render(*file, extension, page);
        } catch (const std::exception&) {
            // An exception leaving a pool thread would end the program. Turned into an empty
            // result, it reaches the waiter at once instead of after the time limit.
            result = std::nullopt;
        }
        // Lets go of the file before the report is posted, so it isn't held until the pool
        // discards the task.
        file.reset();
        QMetaObject::invokeMethod(
            context, [wait, context, result = std::move(result)]() mutable { wait->settle(context, std::move(result)); },
            Qt::QueuedConnection);
    });
    async::ClockTimer limit(m_clock);
    // The limit runs from the moment of queueing, so time spent waiting for one of the two threads
    // counts toward it. Giving up frees the caller but not the thread, which stays busy until the
    // renderer returns.
    limit.start(kRenderLimit, [wait, context] { wait->settle(context, std::nullopt); });
    // Posted rather than settled directly, so the state changes on the context's thread whichever
    // thread cancels, and not before this frame has suspended.
    const async::CancellationRegistration stopped = stop.onCancelled([wait, context] {
        QMetaObject::invokeMethod(
            context, [wait, context] { wait->settle(context, std::nullopt); }, Qt::QueuedConnection);
    });
    SlotAwaiter awaiter{*slot, false};
    // Always suspends. Each outcome resumes through a queued call on this thread, which can't run
    // before the handle is in the slot.
    co_await awaiter;
    co_return std::move(wait->result);
}

} // namespace quillmar::runtime
