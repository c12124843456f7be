#pragma once
// The thread text recognition runs on: files that came with an automation are decoded and
// recognised here, never on the main thread. One job at a time, in the order handed in; the
// recognizer is made on the thread at the first job and kept for the next.

#include "QuillmarCore/Async/CancellationToken.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QObject;
class QThread;

namespace quillmar::documents {

class TextRecognizer;

class HostOCRRunner {
public:
    using RecognizerFactory = std::function<std::unique_ptr<TextRecognizer>()>;

    // Tesseract unless told otherwise. The thread starts at the first job.
    explicit HostOCRRunner(RecognizerFactory factory = {});
    // Cancels the job running, drops those waiting (their callers resume) and ends the thread.
    ~HostOCRRunner();
    HostOCRRunner(const HostOCRRunner&) = delete;
    HostOCRRunner& operator=(const HostOCRRunner&) = delete;

    // `HostOCR::run` over the names of `folder` on the thread; resumes the caller on its own
    // thread once it ended. Throws nothing.
    [[nodiscard]] QCoro::Task<void> recognizeFiles(QString folder, QStringList names, async::CancellationToken stop);

private:
    struct Shared;
    void start();

    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
    async::CancellationSource m_closing;
};

} // namespace quillmar::documents
