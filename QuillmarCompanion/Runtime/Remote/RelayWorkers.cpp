// The settings panel's actions about relay workers: the switch that sends cloud workers
// through the relay, and forgetting one relay worker for good.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime {

namespace {

constexpr QStringView kRelayTurnedOff = u"relay workers turned off";
constexpr QStringView kRelayWorkerDeleted = u"worker deleted";

} // namespace

QCoro::Task<void> RemoteCloudService::setRelayWorkers(bool enabled)
{
    const QPointer<RemoteCloudService> self(this);
    // Stored before the check for an adoption centre, so the choice is kept even when there are no
    // channels to act on yet.
    m_deps.basics.defaults.setBool(kRelayWorkersKey.toString(), enabled);
    // Local copies of the port and the callback: the coroutine goes on using supervisors after a
    // wait, when m_deps may be gone with the service.
    const std::shared_ptr<ISupervisors> supervisors = m_deps.hostSpawns.supervisors;
    const std::function<void(QList<SupervisedWorker>)> show = m_deps.hostSpawns.showSupervisedWorkers;
    if (!supervisors || !supervisors->hasWorkerAdoption())
        co_return;
    if (enabled)
        co_await supervisors->reopenRelayChannels();
    else
        supervisors->closeRelayChannels(kRelayTurnedOff.toString());
    // Asked for after the channels were changed, so that the list shown is not an earlier one. No
    // answer is shown as an empty list.
    std::optional<QList<SupervisedWorker>> workers = co_await supervisors->supervisedWorkers();
    if (self && show)
        show(std::move(workers).value_or(QList<SupervisedWorker>{}));
}

QCoro::Task<void> RemoteCloudService::forgetSupervisedWorker(QString workerName)
{
    const QPointer<RemoteCloudService> self(this);
    const std::shared_ptr<ISupervisors> supervisors = m_deps.hostSpawns.supervisors;
    const std::function<void(QList<SupervisedWorker>)> show = m_deps.hostSpawns.showSupervisedWorkers;
    if (!supervisors)
        co_return;
    // Unlike setRelayWorkers, a missing adoption centre skips only this block; the list is still
    // fetched and shown.
    if (supervisors->hasWorkerAdoption()) {
        co_await supervisors->dropChannel(workerName, kRelayWorkerDeleted.toString());
        co_await supervisors->removeTrustRecord(workerName);
        // Saving comes last, because a store saved before the removal would still hold the
        // worker's record.
        co_await supervisors->persistTrustStore();
    }
    std::optional<QList<SupervisedWorker>> workers = co_await supervisors->supervisedWorkers();
    if (self && show)
        show(std::move(workers).value_or(QList<SupervisedWorker>{}));
}

} // namespace quillmar::runtime
