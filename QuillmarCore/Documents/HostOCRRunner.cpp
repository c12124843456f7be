/*
 * Moves text recognition off the caller's thread. `recognizeFiles` starts the worker thread at the
 * first job, posts the work to a context object living there and suspends until the job's promise
 * ends. The thread's event loop takes posted jobs one after another, and they share one recognizer
 * through `Shared`. Destroying the runner cancels the jobs and then joins the thread.
 */
#include "QuillmarCore/Documents/HostOCRRunner.h"

#include "QuillmarCore/Documents/HostOCR.h"
#include "models/Foundation/Logging.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <exception>

QUILLMAR_LOGGING_CATEGORY(lcHostOCRRunner, QUILLMAR_LOG_CORE, "host-ocr")

namespace quillmar::documents {

// What the thread's jobs share: touched on the runner's thread only.
struct HostOCRRunner::Shared {
    RecognizerFactory factory;
    std::unique_ptr<TextRecognizer> recognizer;
    bool failed = false;

    TextRecognizer* recognizerOnce()
    {
        // A factory that throws sets `failed`, so later jobs skip recognition instead of trying
        // again; one that returns null leaves it unset and is asked again at the next job.
        if (!recognizer && !failed) {
            try {
                recognizer = factory ? factory() : makeTesseractRecognizer();
            } catch (const std::exception& error) {
                failed = true;
                qCWarning(lcHostOCRRunner) << "host OCR: no recognizer:" << messageOf(error);
            }
        }
        return recognizer.get();
    }
};

HostOCRRunner::HostOCRRunner(RecognizerFactory factory) : m_shared(std::make_shared<Shared>())
{
    m_shared->factory = std::move(factory);
}

HostOCRRunner::~HostOCRRunner()
{
    // Cancelling comes before quit(), which does not interrupt a running job: wait() would
    // otherwise last until that job had gone through its remaining files.
    m_closing.cancel();
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    // Jobs still queued die with the context; their promises end their callers' waits.
    delete m_context;
    delete m_thread;
}

void HostOCRRunner::start()
{
    if (m_thread)
        return;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("host-ocr"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    // The recognizer ends on the thread that made it.
    QObject::connect(m_thread, &QThread::finished, m_context, [shared = m_shared] { shared->recognizer.reset(); },
                     Qt::DirectConnection);
    m_thread->start();
}

QCoro::Task<void> HostOCRRunner::recognizeFiles(QString folder, QStringList names, async::CancellationToken stop)
{
    if (stop.isCancelled() || names.isEmpty())
        co_return;
    start();
    // Stopped by the caller or by the runner's end, whichever comes first.
    const async::CancellationSource job(stop);
    // Held in the coroutine frame, so the link from the runner's end to this job lasts as long as
    // the wait below.
    const auto closing = std::make_shared<async::CancellationRegistration>(
        m_closing.token().onCancelled([job] { job.cancel(); }));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    QMetaObject::invokeMethod(
        m_context,
        [shared = m_shared, folder = std::move(folder), names = std::move(names), token = job.token(), promise] {
            if (TextRecognizer* recognizer = shared->recognizerOnce())
                HostOCR::run(folder, names, *recognizer, token);
            // Reached without a recognizer too: the caller then resumes with no sidecar written.
            promise->finish();
        },
        Qt::QueuedConnection);
    co_await done;
}

} // namespace quillmar::documents
