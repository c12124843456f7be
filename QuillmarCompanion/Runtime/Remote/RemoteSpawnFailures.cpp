// What a failed remote start says, and the supervisor a worker that never started leaves on
// its host.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Foundation/Error.h"

#include <QPointer>

namespace quillmar::runtime {

QCoro::Task<QString> RemoteCloudService::describeRemoteStartFailure(std::exception_ptr error, RemoteHost host,
                                                                    QString workerName)
{
    // Holds a value only for the provider's unreachable code, so it is both the text to classify
    // and the test for whether a diagnosis is worth running.
    std::optional<QString> unreachable;
    QString description;
    try {
        if (error)
            std::rethrow_exception(error);
        description = QStringLiteral("the start ended without a reason");
    } catch (const VPSProviderError& failure) {
        if (failure.code() == VPSProviderErrorCode::unreachable)
            unreachable = failure.text();
        description = messageOf(failure);
    } catch (const std::exception& failure) {
        description = messageOf(failure);
    } catch (...) {
        description = QStringLiteral("an unknown error");
    }
    // Any other failure already has its reason, so it returns here without probing the host.
    if (!unreachable)
        co_return u"Remote start failed: " + description;

    const QPointer<RemoteCloudService> self(this);
    const reachability::SSHFailureSignature signature = reachability::classify(*unreachable);
    std::optional<reachability::RemoteDiagnosis> diagnosis;
    // A diagnosis that throws must not hide the failed start: the exception is logged, `diagnosis`
    // stays empty and the plain sentence below is used.
    try {
        std::optional<CloudBoxHint> hint = cloudBoxHint(workerName);
        diagnosis = co_await diagnoseUnreachableBox(signature, host.host, host.port, host.user, std::move(hint));
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"spawn remote: no diagnosis for " + loggable(workerName) + u": "
                                              + messageOf(failure);
    }
    if (!diagnosis)
        co_return u"Remote start failed: " + description;
    // The service may have been destroyed during the await. The sentence lives in the coroutine
    // and can still be returned, but the member may be written only while `self` holds.
    if (self)
        m_lastRemoteFailureClause = diagnosis->clause;
    co_return diagnosis->sentence;
}

// Whether the worker really never started is the caller's decision; only the container name and
// the supervisor port are checked here.
QCoro::Task<void> RemoteCloudService::removeSupervisorIfNeverStarted(std::optional<QString> containerName,
                                                                     QString workerName, RemoteHost host)
{
    if (!containerName || containerName->isEmpty())
        co_return;
    // This local shared pointer keeps the port alive across the await, even if the service lets go
    // of its own.
    const std::shared_ptr<ISupervisors> supervisors = m_deps.supervisors;
    if (!supervisors)
        co_return;
    co_await supervisors->removeRemoteSupervisor(*containerName, host);
    qCInfo(lcRuntime).noquote() << u"asked " + loggable(host.host) + u" to remove supervisor " + loggable(*containerName)
                                       + u" \u2014 " + loggable(workerName) + u" never started";
}

} // namespace quillmar::runtime
