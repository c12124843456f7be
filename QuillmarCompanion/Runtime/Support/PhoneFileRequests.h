#pragma once
// The phone's requests for files and pages: a worker's screenshot (re-encoded as a small
// JPEG), a page of a document in a worker's inbox (drawn as PNG on a thread of this object's
// own), a file of a worker's or a case's outbox, streamed as a head, chunks of at most 1 MiB
// and an end, and a worker's knowledge snapshot.
//
// Every path the phone names is checked against the folder it must lie in with its links
// resolved, and files are opened without following a link, since workers write into their
// inbox and outbox. A page or file request always ends with an end message: a refusal is a
// head and an end carrying the same sentence.
//
// Main thread only. It holds the runtime's worker directory and stores weakly and answers as
// if they were empty once they are gone; its destruction waits for renders still running.

#include "QuillmarCompanion/Runtime/Ports/IFileAnswers.h"

#include "QuillmarCore/Documents/DocumentPageRenderer.h"
#include "QuillmarCore/Knowledge/KnowledgePages.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <functional>

class QIODevice;

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class RuntimeStores;
class WorkerDirectory;

class PhoneFileRequests final : public IFileAnswers {
public:
    static constexpr qint64 kChunkSize = 0x100000;
    // A file of exactly this size is sent; one byte more is refused.
    static constexpr qint64 kLargestFile = 0x6400000;
    // A render still running after this long is given up.
    static constexpr std::chrono::seconds kRenderLimit{10};
    static constexpr int kScreenshotSide = 1200;
    static constexpr double kScreenshotQuality = 0.7;
    // How much of a rejected screenshot reference the log shows.
    static constexpr qsizetype kLoggedReferenceLength = 120;

    static constexpr QStringView kSourceGone = u"This document's source is no longer available.";
    static constexpr QStringView kNotRendered = u"This page couldn't be rendered.";
    static constexpr QStringView kFileGone = u"This document is no longer available on your computer.";
    static constexpr QStringView kTooLarge = u"This file is too large to open on your phone.";
    static constexpr QStringView kUnreadable = u"This document couldn't be read.";

    // Draws a page of an open document (extension lower case, page from 1); runs on a thread
    // of this object's.
    using PageRender = std::function<std::optional<documents::RenderedPage>(QIODevice&, const QString&, int)>;
    // The entry of a folder a file request names.
    using LocateFile = std::function<std::optional<QString>(const QString& folder, const QString& name)>;
    // The knowledge context the runtime recorded for a worker.
    using KnowledgeContext = std::function<std::optional<knowledge::QKFWorkerContext>(const WorkerID&)>;

    struct Deps {
        const Clock& clock;
        WorkerDirectory& workers;
        RuntimeStores& stores;
        // The folder screenshots are saved in; throws `PathError` when there is none.
        std::function<QString()> screenshotFolder;
        // Empty when the platform names none.
        std::function<QString()> applicationSupport;
        // None: no worker has a knowledge context.
        KnowledgeContext knowledgeContext = {};
        // None: `DocumentPageRenderer`.
        PageRender render = {};
        // None: `locateFile`.
        LocateFile locate = {};
    };

    explicit PhoneFileRequests(Deps deps);
    ~PhoneFileRequests() override;
    PhoneFileRequests(const PhoneFileRequests&) = delete;
    PhoneFileRequests& operator=(const PhoneFileRequests&) = delete;

    QCoro::Task<std::optional<ScreenshotData>> screenshotData(QString reference) override;
    QCoro::Task<KnowledgeSnapshot> workerKnowledgeSnapshot(WorkerID worker) override;
    QCoro::Task<void> answerDocumentPage(DocumentPageRequestCase request, DeviceReply reply,
                                         async::CancellationToken stop) override;
    QCoro::Task<void> answerOutboxFile(OutboxFileRequestCase request, DeviceReply reply,
                                       async::CancellationToken stop) override;
    QCoro::Task<void> answerSessionFile(SessionFileRequestCase request, DeviceReply reply,
                                        async::CancellationToken stop) override;

    // The file `filename` (a bare name) of `folder` as a head, chunks and an end. The end
    // carries the read sentence when fewer or more bytes came than the head announced. The
    // first part the reply could not send ends the stream there, with no end and no further
    // read.
    QCoro::Task<void> streamFile(QUuid requestID, QString folder, QString filename, DeviceReply reply);

    static QCoro::Task<void> refuseDocumentPage(QString sentence, QUuid requestID, DeviceReply reply);
    static QCoro::Task<void> refuseFile(QString sentence, QUuid requestID, DeviceReply reply);

    // The entry of exactly that name, else the first (hidden ones skipped, in name order) whose
    // name matches without regard to case; none when the folder cannot be listed.
    [[nodiscard]] static std::optional<QString> locateFile(const QString& folder, const QString& name);
    // The reference as the log shows it: at most `kLoggedReferenceLength` characters, control
    // characters escaped.
    [[nodiscard]] static QString loggedReference(const QString& reference);

private:
    // The page drawn on this object's thread, or none when that fails, takes longer than
    // `kRenderLimit` or `stop` is cancelled.
    QCoro::Task<std::optional<documents::RenderedPage>> renderDocumentPage(std::shared_ptr<QIODevice> file,
                                                                          QString extension, int page,
                                                                          async::CancellationToken stop);

    const Clock& m_clock;
    QPointer<WorkerDirectory> m_workers;
    QPointer<RuntimeStores> m_stores;
    std::function<QString()> m_screenshotFolder;
    std::function<QString()> m_applicationSupport;
    KnowledgeContext m_knowledgeContext;
    PageRender m_render;
    LocateFile m_locate;
    // Where renders report back; their reports die with it.
    QObject m_context;
    QThreadPool m_renders;
};

} // namespace quillmar::runtime
