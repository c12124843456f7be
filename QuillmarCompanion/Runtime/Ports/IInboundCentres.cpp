// The automation centre's refusal of webhook posts when no automation engine is built in. A
// coroutine that logs keeps its frame here: Qt's logging macros hold an object of a type in an
// unnamed namespace, which a frame defined in a header must not.
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

namespace quillmar::runtime {

QCoro::Task<int> IAutomationCentre::handleWebhook(QString automationID, QString presentedToken, QByteArray body)
{
    Q_UNUSED(presentedToken);
    Q_UNUSED(body);
    qCInfo(lcRuntime).noquote() << u"webhook: refused for automation " + loggable(automationID)
            + u", no automation engine in this build";
    co_return 404;
}

// A coroutine defined here builds its task's storage once, not in every source that sees the
// port.
QCoro::Task<std::optional<Date>> IAutomationCentre::deadlineForWorker(WorkerID workerID)
{
    Q_UNUSED(workerID);
    co_return std::nullopt;
}

} // namespace quillmar::runtime
