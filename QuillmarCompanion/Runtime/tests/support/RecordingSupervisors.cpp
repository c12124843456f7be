/*
 * Plays the supervisors' port: most calls write a line to the shared log when one is given, and
 * answers come from fields the test sets. Two of those fields also change as calls come in:
 * `workers` loses the entry whose trust record is removed, and `channels` follows drops, closes
 * and reopens. Both are optional, and a call that finds one unset leaves it unset, so a test opts
 * in to that bookkeeping.
 */
#include "RecordingSupervisors.h"

namespace quillmar::runtime::tests {

RecordingSupervisors::RecordingSupervisors() = default;
RecordingSupervisors::RecordingSupervisors(CallLog log) : log(std::move(log)) {}
RecordingSupervisors::~RecordingSupervisors() = default;

void RecordingSupervisors::note(const QString& line)
{
    if (log)
        log->append(line);
}

QCoro::Task<std::optional<QList<SupervisedWorker>>> RecordingSupervisors::supervisedWorkers()
{
    note(QStringLiteral("supervisedWorkers"));
    // A copy: returning the member itself would move it out.
    std::optional<QList<SupervisedWorker>> answer = workers;
    co_return answer;
}

QCoro::Task<SupervisorStopOutcome> RecordingSupervisors::stopOrphanedSupervisor(QString containerName)
{
    note(u"stopOrphanedSupervisor " + containerName);
    SupervisorStopOutcome answer = outcome;
    co_return answer;
}

bool RecordingSupervisors::hasWorkerAdoption() const
{
    return adoption;
}

QCoro::Task<void> RecordingSupervisors::dropChannel(QString containerName, QString reason)
{
    QString line = u"dropChannel " + containerName + u" | " + reason;
    // One `remove` both drops the channel and tells whether it was held: with "a" held, dropping
    // it twice in a row adds the suffix to the second line only.
    if (channels && !channels->remove(containerName))
        line += u" | none held";
    note(line);
    co_return;
}

QCoro::Task<void> RecordingSupervisors::removeTrustRecord(QString containerName)
{
    note(u"removeTrustRecord " + containerName);
    // Takes out every listed worker of that name, so later listings and reopens no longer include
    // it.
    if (workers)
        workers->removeIf([&](const SupervisedWorker& worker) { return worker.name == containerName; });
    co_return;
}

QCoro::Task<void> RecordingSupervisors::persistTrustStore()
{
    note(QStringLiteral("persistTrustStore"));
    co_return;
}

QCoro::Task<SupervisedStart> RecordingSupervisors::startSupervisorOnThisMac(QString workerName)
{
    note(u"startSupervisorOnThisMac " + workerName);
    // With no answer set, the base class decides; the call is logged by then, so it shows either
    // way.
    if (!supervised)
        co_return co_await ISupervisors::startSupervisorOnThisMac(std::move(workerName));
    SupervisedStart answer = *supervised;
    co_return answer;
}

QCoro::Task<SupervisedStart> RecordingSupervisors::startSupervisorOnBox(QString workerName, RemoteHost host,
                                                                        QString hostLabel, QString serverHost)
{
    note(u"startSupervisorOnBox " + workerName + u" as " + hostLabel);
    if (!supervised)
        co_return co_await ISupervisors::startSupervisorOnBox(std::move(workerName), std::move(host),
                                                              std::move(hostLabel), std::move(serverHost));
    SupervisedStart answer = *supervised;
    co_return answer;
}

// Not logged; worker "w1" gives "supervisor-w1".
QString RecordingSupervisors::supervisorContainerName(const QString& workerName) const
{
    return u"supervisor-" + workerName;
}

QCoro::Task<std::optional<SpawnIdentity>> RecordingSupervisors::mintSpawnIdentity(QString workerName, QString)
{
    note(u"mintSpawnIdentity " + workerName);
    co_return minted;
}

void RecordingSupervisors::closeRelayChannels(const QString& reason)
{
    note(u"closeRelayChannels " + reason);
    // Empties the set but leaves it engaged, so tracking goes on and a later drop is noted as
    // "none held".
    if (channels)
        channels->clear();
}

QCoro::Task<void> RecordingSupervisors::openSpawnChannel(QString workerName)
{
    note(u"openSpawnChannel " + workerName);
    co_return;
}

QCoro::Task<void> RecordingSupervisors::removeRemoteSupervisor(QString containerName, RemoteHost)
{
    note(u"removeRemoteSupervisor " + containerName);
    co_return;
}

QCoro::Task<void> RecordingSupervisors::reopenRelayChannels()
{
    note(QStringLiteral("reopenRelayChannels"));
    // Adds to the channels held without clearing them first, so one whose worker is no longer
    // listed stays. Without a listing nothing is opened.
    if (channels && workers) {
        for (const SupervisedWorker& worker : std::as_const(*workers))
            channels->insert(worker.name);
    }
    co_return;
}

} // namespace quillmar::runtime::tests
