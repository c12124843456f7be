#pragma once
// The answers a paired phone gets about the files and pages of this Mac's workers: a
// screenshot a worker took, a page of a document in a worker's inbox, a file of a worker's or
// a case's outbox, and a worker's knowledge pages. The answering side of those members of
// `IAnswerSources`, which the port's forwarding owner hands to it. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IDeviceRequests.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "protocol/Messages/KnowledgeSnapshot.h"
#include "protocol/Messages/TerminalMessages.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class IFileAnswers {
public:
    virtual ~IFileAnswers() = default;

    [[nodiscard]] virtual QCoro::Task<std::optional<ScreenshotData>> screenshotData(QString reference) = 0;
    [[nodiscard]] virtual QCoro::Task<KnowledgeSnapshot> workerKnowledgeSnapshot(WorkerID worker) = 0;
    [[nodiscard]] virtual QCoro::Task<void> answerDocumentPage(DocumentPageRequestCase request,
                                                               DeviceReply reply, async::CancellationToken stop) = 0;
    [[nodiscard]] virtual QCoro::Task<void> answerOutboxFile(OutboxFileRequestCase request, DeviceReply reply,
                                                             async::CancellationToken stop) = 0;
    [[nodiscard]] virtual QCoro::Task<void> answerSessionFile(SessionFileRequestCase request,
                                                              DeviceReply reply, async::CancellationToken stop) = 0;
};

} // namespace quillmar::runtime
